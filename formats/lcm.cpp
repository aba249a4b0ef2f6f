// Encoding of the ".LCM" mode-shape layout (see lcm.h).
#include "formats/lcm.h"

#include <cstring>

#include "formats/endian.h"

namespace formats {

void lcm_encode_header(const LcmHeader& h, std::uint8_t out[kLcmHeaderBytes]) {
    for (int i = 0; i < 15; ++i) le_put_i32(out + 4 * i, h.w[i]);
}

void lcm_decode_header(const std::uint8_t in[kLcmHeaderBytes], LcmHeader& h) {
    for (int i = 0; i < 15; ++i) h.w[i] = le_get_i32(in + 4 * i);
}

void lcm_encode_mode_entry(const LcmModeEntry& e, std::uint8_t out[kLcmModeEntryBytes]) {
    le_put_i32(out, e.first);
    le_put_f32(out + 4, e.frequency);
    le_put_u32(out + 8, e.third);
}

void lcm_decode_mode_entry(const std::uint8_t in[kLcmModeEntryBytes], LcmModeEntry& e) {
    e.first = le_get_i32(in);
    e.frequency = le_get_f32(in + 4);
    e.third = le_get_u32(in + 8);
}

void lcm_encode_node(const LcmNodeRecord& n, std::uint8_t out[kLcmRecordSize]) {
    std::memset(out, 0, kLcmRecordSize);
    le_put_i32(out, n.node);
    for (int k = 0; k < 6; ++k) le_put_f64(out + 4 + 8 * k, n.value[k]);
}

void lcm_decode_node(const std::uint8_t in[kLcmRecordSize], LcmNodeRecord& n) {
    n.node = le_get_i32(in);
    for (int k = 0; k < 6; ++k) n.value[k] = le_get_f64(in + 4 + 8 * k);
}

}  // namespace formats
