// Layout of the nodal-mass file "<problem>.DD3": a 40-byte header (offset of
// the kind table 40, highest node number H, node count, corner-node count,
// six zero words), a kind per node number 1..H (0 none, 1 mass, 7 mass and
// rotary inertia), then the entries of the nodes with a kind in increasing
// node number: the mass (f32), followed for kind 7 by the packed inertia xx,
// xy, xz, yy, yz, zz. The header codec follows the field-table convention of
// record_codec.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace formats {

constexpr std::size_t kDd3HeaderBytes = 40;
constexpr std::int32_t kDd3Mass = 1;
constexpr std::int32_t kDd3MassInertia = 7;

// The header's ten words.
struct Dd3Header {
    std::int32_t table_offset = static_cast<std::int32_t>(kDd3HeaderBytes);  // w0: byte offset of the kind table
    std::int32_t highest_node = 0;                                           // w1: H
    std::int32_t node_count = 0;                                             // w2
    std::int32_t corner_count = 0;                                           // w3
    std::int32_t reserved[6] = {};                                           // w4 .. w9: 0
};

void dd3_encode_header(const Dd3Header& h, std::uint8_t out[kDd3HeaderBytes]);
void dd3_decode_header(const std::uint8_t in[kDd3HeaderBytes], Dd3Header& h);
// Bytes of one entry of the given kind (4 or 28; 0 for kind 0).
inline std::size_t dd3_entry_bytes(std::int32_t kind) {
    return kind == kDd3MassInertia ? 28 : kind == kDd3Mass ? 4 : 0;
}

}  // namespace formats
