// Encoding of the nodal-mass file ".DD3" header (see dd3.h).
#include "formats/dd3.h"

#include <cstring>

#include "formats/endian.h"

namespace formats {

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
