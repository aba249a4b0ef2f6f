// Encoding and decoding of the ".LCM" mode-shape layout (see lcm.h): one
// field table per record.
#include "formats/lcm.h"

#include "formats/record_codec.h"

namespace formats {

namespace {

// Field tables of the three records (byte offset, member).
template <class Io, class H>
void lcm_header_fields(Io& io, H& h) {
    // Word i lies at byte 4i, so the 15 words fill bytes 0 to 59 and leave no gap in the record.
    // Word 12, the mass, passes through as the integer holding its bits, at byte 48.
    for (int i = 0; i < kLcmHeaderWords; ++i) io(4 * static_cast<std::size_t>(i), h.w[i]);
}

template <class Io, class E>
void lcm_mode_entry_fields(Io& io, E& e) {
    io(0, e.first);
    io(4, e.frequency);
    io(8, e.third);
}

template <class Io, class N>
void lcm_node_fields(Io& io, N& n) {
    io(0, n.node);
    // The doubles start at byte 4 without padding, so the struct cannot be copied as a block.
    // Value 5 ends at byte 51; encoding leaves bytes 52 to 59 at 0 and decoding ignores them.
    for (int k = 0; k < 6; ++k) io(4 + 8 * static_cast<std::size_t>(k), n.value[k]);
}

}  // namespace

void lcm_encode_header(const LcmHeader& h, std::uint8_t out[kLcmHeaderBytes]) {
    // The generic lambda lets one table serve both directions: here r is const and io writes, in
    // the decoder r is mutable and io reads.
    encode_record(h, out, kLcmHeaderBytes, [](auto& io, auto& r) { lcm_header_fields(io, r); });
}
void lcm_decode_header(const std::uint8_t in[kLcmHeaderBytes], LcmHeader& h) {
    decode_record(in, h, [](auto& io, auto& r) { lcm_header_fields(io, r); });
}
void lcm_encode_mode_entry(const LcmModeEntry& e, std::uint8_t out[kLcmModeEntryBytes]) {
    encode_record(e, out, kLcmModeEntryBytes, [](auto& io, auto& r) { lcm_mode_entry_fields(io, r); });
}
void lcm_decode_mode_entry(const std::uint8_t in[kLcmModeEntryBytes], LcmModeEntry& e) {
    decode_record(in, e, [](auto& io, auto& r) { lcm_mode_entry_fields(io, r); });
}
void lcm_encode_node(const LcmNodeRecord& n, std::uint8_t out[kLcmRecordSize]) {
    encode_record(n, out, kLcmRecordSize, [](auto& io, auto& r) { lcm_node_fields(io, r); });
}
void lcm_decode_node(const std::uint8_t in[kLcmRecordSize], LcmNodeRecord& n) {
    decode_record(in, n, [](auto& io, auto& r) { lcm_node_fields(io, r); });
}

}  // namespace formats
