// Encoding and decoding of the nodal-mass file ".DD3" header (see dd3.h).
#include "formats/dd3.h"

#include "formats/record_codec.h"

namespace formats {

namespace {

// The header's field table (byte offset, member).
template <class Io, class H>
void dd3_header_fields(Io& io, H& h) {
    io(0, h.table_offset);
    io(4, h.highest_node);
    io(8, h.node_count);
    io(12, h.corner_count);
    for (int k = 0; k < 6; ++k) io(16 + 4 * static_cast<std::size_t>(k), h.reserved[k]);
}

}  // namespace

void dd3_encode_header(const Dd3Header& h, std::uint8_t out[kDd3HeaderBytes]) {
    encode_record(h, out, kDd3HeaderBytes, [](auto& io, auto& r) { dd3_header_fields(io, r); });
}

void dd3_decode_header(const std::uint8_t in[kDd3HeaderBytes], Dd3Header& h) {
    decode_record(in, h, [](auto& io, auto& r) { dd3_header_fields(io, r); });
}

}  // namespace formats
