// Layout of the mode-shape file "<problem>.LCM": 60-byte records; a header
// record, a table of 200 mode slots sorted by frequency (from byte 60), a
// table of 200 participation triples in the same order (from byte 2460), then
// one block of node records per stored mode from record 82, in the order the
// modes were found. All words little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace formats {

constexpr std::int32_t kLcmRecordSize = 60;
constexpr std::int32_t kLcmSlots = 200;
constexpr std::int32_t kLcmFirstRecord = 82;          // first node record of a new file
constexpr std::int64_t kLcmSlotTable = 60;            // byte offset of the mode table
constexpr std::int64_t kLcmParticipationTable = 2460; // byte offset of the participation table
constexpr std::size_t kLcmSlotBytes = 12;
constexpr std::size_t kLcmHeaderBytes = 60;

struct LcmHeader {
    std::int32_t last_record = kLcmFirstRecord - 1;  // w0
    std::int32_t record_size = kLcmRecordSize;        // w1
    std::int32_t slot_count = kLcmSlots;              // w2
    std::int32_t highest_node = 0;                    // w3
    std::int32_t analysis = 2;                        // w4: frequency analysis
    std::int32_t node_count = 0;                      // w5
    std::int32_t w6 = 2;
    std::int32_t w7 = 0;
    std::int32_t slot_bytes = static_cast<std::int32_t>(kLcmSlotBytes);  // w8
    std::int32_t w9 = 1;
    std::int32_t modes_stored = 0;                    // w10
    std::int32_t rigid_modes = 0;                     // w11
    float total_mass = 0.0f;                          // w12
};

// One entry of the mode table, and its participation triple.
struct LcmSlot {
    std::int32_t first = 0;  // first record of the mode's block
    float frequency = 0.0f;  // Hz
    float participation[3] = {};  // pX, pY, pZ
};

struct LcmNodeRecord {
    std::int32_t node = 0;
    double translation[3] = {};
    double rotation[3] = {};
};

void lcm_encode_header(const LcmHeader& h, std::uint8_t out[kLcmHeaderBytes]);
void lcm_decode_header(const std::uint8_t in[kLcmHeaderBytes], LcmHeader& h);
// The mode-table entry k (12 bytes) and its participation triple (12 bytes).
void lcm_encode_slot(const LcmSlot& s, std::uint8_t slot[kLcmSlotBytes], std::uint8_t triple[kLcmSlotBytes]);
void lcm_decode_slot(const std::uint8_t slot[kLcmSlotBytes], const std::uint8_t triple[kLcmSlotBytes], LcmSlot& s);
void lcm_encode_node(const LcmNodeRecord& n, std::uint8_t out[kLcmRecordSize]);
void lcm_decode_node(const std::uint8_t in[kLcmRecordSize], LcmNodeRecord& n);
inline std::int64_t lcm_record_offset(std::int32_t r) { return static_cast<std::int64_t>(r - 1) * kLcmRecordSize; }

// Layout of the nodal-mass file "<problem>.DD3": a 40-byte header (offset of
// the kind table 40, highest node number H, node count, corner-node count),
// a kind per node number 1..H (0 none, 1 mass, 7 mass and rotary inertia),
// then the entries of the nodes with a kind in increasing node number: the
// mass (f32), followed for kind 7 by the packed inertia xx, xy, xz, yy, yz, zz.
constexpr std::size_t kDd3HeaderBytes = 40;
constexpr std::int32_t kDd3Mass = 1;
constexpr std::int32_t kDd3MassInertia = 7;

struct Dd3Header {
    std::int32_t table_offset = static_cast<std::int32_t>(kDd3HeaderBytes);
    std::int32_t highest_node = 0;
    std::int32_t node_count = 0;
    std::int32_t corner_count = 0;
};

void dd3_encode_header(const Dd3Header& h, std::uint8_t out[kDd3HeaderBytes]);
void dd3_decode_header(const std::uint8_t in[kDd3HeaderBytes], Dd3Header& h);
// Bytes of one entry of the given kind (4 or 28; 0 for kind 0).
inline std::size_t dd3_entry_bytes(std::int32_t kind) {
    return kind == kDd3MassInertia ? 28 : kind == kDd3Mass ? 4 : 0;
}

}  // namespace formats
