// Encoding of the mode-shape file ".LCM" and the nodal-mass file ".DD3"
// headers, table entries and node records (see lcm.h).
#include "formats/lcm.h"

#include <cstring>

#include "formats/endian.h"

namespace formats {

void lcm_encode_header(const LcmHeader& h, std::uint8_t out[kLcmHeaderBytes]) {
    std::memset(out, 0, kLcmHeaderBytes);
    const std::int32_t w[12] = {h.last_record, h.record_size, h.slot_count, h.highest_node, h.analysis, h.node_count,
                                h.w6,          h.w7,          h.slot_bytes, h.w9,           h.modes_stored, h.rigid_modes};
    for (int k = 0; k < 12; ++k) le_put_i32(out + 4 * k, w[k]);
    le_put_f32(out + 48, h.total_mass);
}

void lcm_decode_header(const std::uint8_t in[kLcmHeaderBytes], LcmHeader& h) {
    std::int32_t* w[12] = {&h.last_record, &h.record_size, &h.slot_count, &h.highest_node, &h.analysis, &h.node_count,
                           &h.w6,          &h.w7,          &h.slot_bytes, &h.w9,           &h.modes_stored, &h.rigid_modes};
    for (int k = 0; k < 12; ++k) *w[k] = le_get_i32(in + 4 * k);
    h.total_mass = le_get_f32(in + 48);
}

void lcm_encode_slot(const LcmSlot& s, std::uint8_t slot[kLcmSlotBytes], std::uint8_t triple[kLcmSlotBytes]) {
    le_put_i32(slot, s.first);
    le_put_f32(slot + 4, s.frequency);
    le_put_i32(slot + 8, 0);
    for (int k = 0; k < 3; ++k) le_put_f32(triple + 4 * k, s.participation[k]);
}

void lcm_decode_slot(const std::uint8_t slot[kLcmSlotBytes], const std::uint8_t triple[kLcmSlotBytes], LcmSlot& s) {
    s.first = le_get_i32(slot);
    s.frequency = le_get_f32(slot + 4);
    for (int k = 0; k < 3; ++k) s.participation[k] = le_get_f32(triple + 4 * k);
}

void lcm_encode_node(const LcmNodeRecord& n, std::uint8_t out[kLcmRecordSize]) {
    std::memset(out, 0, kLcmRecordSize);
    le_put_i32(out, n.node);
    for (int k = 0; k < 3; ++k) {
        le_put_f64(out + 4 + 8 * k, n.translation[k]);
        le_put_f64(out + 28 + 8 * k, n.rotation[k]);
    }
}

void lcm_decode_node(const std::uint8_t in[kLcmRecordSize], LcmNodeRecord& n) {
    n.node = le_get_i32(in);
    for (int k = 0; k < 3; ++k) {
        n.translation[k] = le_get_f64(in + 4 + 8 * k);
        n.rotation[k] = le_get_f64(in + 28 + 8 * k);
    }
}

void dd3_encode_header(const Dd3Header& h, std::uint8_t out[kDd3HeaderBytes]) {
    std::memset(out, 0, kDd3HeaderBytes);
    le_put_i32(out, h.table_offset);
    le_put_i32(out + 4, h.highest_node);
    le_put_i32(out + 8, h.node_count);
    le_put_i32(out + 12, h.corner_count);
}

void dd3_decode_header(const std::uint8_t in[kDd3HeaderBytes], Dd3Header& h) {
    h.table_offset = le_get_i32(in);
    h.highest_node = le_get_i32(in + 4);
    h.node_count = le_get_i32(in + 8);
    h.corner_count = le_get_i32(in + 12);
}

}  // namespace formats
