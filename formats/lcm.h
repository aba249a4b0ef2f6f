// Layout of the mode-shape file "<problem>.LCM": 60-byte records, a header
// record of 15 words, a mode table of 12-byte entries, and per mode one block
// of node records. The mode-table size and the first node record differ
// between writers and are read from the header and the caller's layout.
// All words little-endian; offsets are 64-bit here. Encoders and decoders
// follow the field-table convention of record_codec.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace formats {

constexpr std::int32_t kLcmRecordSize = 60;
constexpr std::size_t kLcmHeaderBytes = 60;
constexpr int kLcmHeaderWords = 15;
constexpr std::size_t kLcmModeEntryBytes = 12;
constexpr std::int32_t kLcmFormat = 2;              // word 6 of every writer
constexpr std::int32_t kLcmKindFrequency = 2;       // word 4: a frequency analysis
constexpr std::int32_t kLcmParticipationTable = 1;  // word 9 of the solver's files, which hold the participation table

// Header words w0 .. w14 (indexes into LcmHeader::w). The solver writes all
// of them; the result translator writes w0 to w6 and leaves the rest 0.
enum LcmHeaderWord : int {
    kLcmWordRecords = 0,     // records in the file (the solver: last record in use; next block at w0 + 1)
    kLcmWordRecordSize = 1,  // 60
    kLcmWordModeSlots = 2,   // entries of the mode table
    kLcmWordHighestNode = 3,
    kLcmWordKind = 4,  // analysis kind (kLcmKindFrequency from the solver)
    kLcmWordNodeCount = 5,
    kLcmWordFormat = 6,         // kLcmFormat
    kLcmWordReserved7 = 7,      // 0
    kLcmWordEntryBytes = 8,     // bytes of a mode-table entry (12)
    kLcmWordParticipation = 9,  // kLcmParticipationTable from the solver; 0 from the translator (no such table)
    kLcmWordModesStored = 10,   // modes in the mode table
    kLcmWordRigidModes = 11,    // rigid-body modes of the run
    kLcmWordTotalMass = 12,     // total mass of the model, an f32 (lcm_total_mass)
    kLcmWordReserved13 = 13,    // 0
    kLcmWordReserved14 = 14,    // 0
};

struct LcmHeader {
    std::int32_t w[kLcmHeaderWords] = {};
};
// Word 12 holds an f32: its value and its setter.
inline float lcm_total_mass(const LcmHeader& h) {
    float m;
    std::memcpy(&m, &h.w[kLcmWordTotalMass], sizeof m);
    return m;
}
inline void lcm_set_total_mass(LcmHeader& h, float m) { std::memcpy(&h.w[kLcmWordTotalMass], &m, sizeof m); }

// One mode-table entry: first node record of the mode, its frequency in Hz
// and a third word (a second frequency, or 0), kept as raw bits.
struct LcmModeEntry {
    std::int32_t first = 0;
    float frequency = 0.0f;
    std::uint32_t third = 0;
};

struct LcmNodeRecord {
    std::int32_t node = 0;
    double value[6] = {};  // translations x, y, z, rotations x, y, z
};

// Codecs in the convention of formats/record_codec.h.
void lcm_encode_header(const LcmHeader& h, std::uint8_t out[kLcmHeaderBytes]);
void lcm_decode_header(const std::uint8_t in[kLcmHeaderBytes], LcmHeader& h);
// Byte offset of mode-table entry m (0-based).
inline std::int64_t lcm_mode_entry_offset(std::int32_t m) {
    return static_cast<std::int64_t>(kLcmHeaderBytes) + static_cast<std::int64_t>(kLcmModeEntryBytes) * m;
}
void lcm_encode_mode_entry(const LcmModeEntry& e, std::uint8_t out[kLcmModeEntryBytes]);
void lcm_decode_mode_entry(const std::uint8_t in[kLcmModeEntryBytes], LcmModeEntry& e);
// Byte offset of 1-based record r.
inline std::int64_t lcm_record_offset(std::int32_t r) { return static_cast<std::int64_t>(r - 1) * kLcmRecordSize; }
void lcm_encode_node(const LcmNodeRecord& n, std::uint8_t out[kLcmRecordSize]);
void lcm_decode_node(const std::uint8_t in[kLcmRecordSize], LcmNodeRecord& n);

}  // namespace formats
