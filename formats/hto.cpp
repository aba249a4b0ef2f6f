// Encoding and decoding of the temperature result file's header, directory
// slots and node records, and the checked reader of one saved step. Assumes a
// binary stream opened by the caller; every offset is checked against its size.
#include "formats/hto.h"

#include <algorithm>

#include "formats/endian.h"
#include "formats/record_codec.h"
#include "formats/table_file.h"

namespace formats {

namespace {

// Field tables of the three records (byte offset, member).
template <class Io, class H>
void hto_header_fields(Io& io, H& h) {
    // Twelve 4-byte fields at offsets 0 to 44 fill the 48-byte record exactly. The one list serves
    // both encoding and decoding, so the two directions cannot drift apart.
    io(0, h.record_size);
    io(4, h.slots);
    io(8, h.last_step);
    io(12, h.saved_steps);
    io(16, h.reserved);
    io(20, h.node_count);
    io(24, h.highest_node);
    io(28, h.element_count);
    io(32, h.highest_element);
    io(36, h.start_time);
    io(40, h.steady_state);
    io(44, h.last_time);
}

template <class Io, class S>
void hto_slot_fields(Io& io, S& s) {
    io(0, s.first_record);
    io(4, s.time);
}

// The flux components are not adjacent: x is at byte 4, y at 12 and z at 32. hto_read_opened_step
// takes the node number and temperature straight from bytes 0 and 8, so moving either field means
// changing that loop too. Bytes 40 to 47 belong to no field.
template <class Io, class N>
void hto_node_fields(Io& io, N& n) {
    io(0, n.node);
    io(4, n.flux_x);
    io(8, n.temperature);
    io(12, n.flux_y);
    for (int k = 0; k < 3; ++k) io(16 + 4 * static_cast<std::size_t>(k), n.gradient[k]);
    io(28, n.reaction_heat);
    io(32, n.flux_z);
    io(36, n.second_value);
}

}  // namespace

// The array bound in the parameter is not enforced by the language, which passes a plain pointer;
// the caller must supply all 48 bytes.
void hto_encode_header(const HtoHeader& h, std::uint8_t out[kHtoRecordSize]) {
    encode_record(h, out, kHtoRecordSize, [](auto& io, auto& r) { hto_header_fields(io, r); });
}
void hto_decode_header(const std::uint8_t in[kHtoRecordSize], HtoHeader& h) {
    decode_record(in, h, [](auto& io, auto& r) { hto_header_fields(io, r); });
}
void hto_encode_slot(const HtoSlot& s, std::uint8_t out[kHtoSlotBytes]) {
    encode_record(s, out, kHtoSlotBytes, [](auto& io, auto& r) { hto_slot_fields(io, r); });
}
void hto_decode_slot(const std::uint8_t in[kHtoSlotBytes], HtoSlot& s) {
    decode_record(in, s, [](auto& io, auto& r) { hto_slot_fields(io, r); });
}
void hto_encode_node(const HtoNodeRecord& n, std::uint8_t out[kHtoRecordSize]) {
    encode_record(n, out, kHtoRecordSize, [](auto& io, auto& r) { hto_node_fields(io, r); });
}
void hto_decode_node(const std::uint8_t in[kHtoRecordSize], HtoNodeRecord& n) {
    decode_record(in, n, [](auto& io, auto& r) { hto_node_fields(io, r); });
}

// Six 8-byte slots fill one 48-byte record, so rounding up to a multiple of 6 keeps the node
// records aligned: 1 and 6 steps give 6 slots, 7 give 12. Zero or negative counts give 6.
std::int32_t hto_directory_slots(std::int64_t steps) {
    if (steps < 1) steps = 1;
    return static_cast<std::int32_t>(6 * ((steps + 5) / 6));
}

namespace {

// Reads n bytes at `offset`; distinguishes a short file from a stream error.
HtoStatus read_at(std::FILE* f, std::uint64_t offset, std::uint8_t* buffer, std::size_t n) {
    if (!stream_seek(f, offset)) return HtoStatus::read_error;
    std::size_t got = std::fread(buffer, 1, n, f);
    if (got == n) return HtoStatus::ok;
    return std::ferror(f) ? HtoStatus::read_error : HtoStatus::end_of_file;
}

}  // namespace

HtoStatus hto_check_directory(std::FILE* f, const HtoHeader& h, std::int32_t node_count, std::uint64_t file_size) {
    // Negative counts are refused before the casts below, which would turn them into huge unsigned
    // values.
    if (h.slots < 0 || node_count < 0) return HtoStatus::bad_format;
    // A last step beyond the directory is cut to its size, and a negative one to zero: with 6
    // slots and last step 9, six slots are checked.
    const std::int32_t named = std::min(h.slots, std::max(h.last_step, 0));
    const std::uint64_t block_bytes = static_cast<std::uint64_t>(node_count) * kHtoRecordSize;
    // The first record that the next filled slot may name.
    std::uint64_t free_from = hto_first_node_record(static_cast<std::uint64_t>(h.slots));
    std::uint8_t dir[4096];
    constexpr std::int32_t kPerRead = static_cast<std::int32_t>(sizeof dir / kHtoSlotBytes);
    // Reads the directory in chunks of up to 512 slots (4096 / 8), so its size never dictates the
    // buffer.
    for (std::int32_t s0 = 0; s0 < named; s0 += kPerRead) {
        const std::int32_t n = std::min(kPerRead, named - s0);
        // s0 is 0-based but slot offsets take a 1-based step: s0 = 0 gives byte 48, s0 = 512 gives
        // 4144.
        const std::uint64_t at = hto_slot_offset(static_cast<std::uint64_t>(s0) + 1);
        const std::size_t bytes = static_cast<std::size_t>(n) * kHtoSlotBytes;
        if (at + bytes > file_size) return HtoStatus::bad_format;
        const HtoStatus st = read_at(f, at, dir, bytes);
        if (st != HtoStatus::ok) return st;
        for (std::int32_t k = 0; k < n; ++k) {
            HtoSlot slot;
            hto_decode_slot(&dir[static_cast<std::size_t>(k) * kHtoSlotBytes], slot);
            // An empty slot leaves free_from as it was, so gaps between saved steps are allowed.
            if (slot.first_record == 0) continue;
            if (slot.first_record < 0 || static_cast<std::uint64_t>(slot.first_record) < free_from)
                return HtoStatus::bad_format;
            const auto first = static_cast<std::uint64_t>(slot.first_record);
            // The test above guarantees first is at least 2, so the 1-based offset cannot wrap.
            // With 6 slots and 10 nodes, a block at record 3 spans bytes 96 to 576 and the next
            // may start at record 13.
            if (hto_record_offset(first) + block_bytes > file_size) return HtoStatus::bad_format;
            free_from = first + static_cast<std::uint64_t>(node_count);
        }
    }
    return HtoStatus::ok;
}

HtoStatus hto_open_steps(HtoSteps& s, std::FILE* f, const HtoModelCounts& counts) {
    // Clears what an earlier use of s left behind, since the early returns below fill it only in
    // part.
    s = HtoSteps{};
    s.file = f;
    s.counts = counts;
    std::uint8_t rec[kHtoRecordSize];
    HtoStatus st = read_at(f, 0, rec, kHtoRecordSize);
    if (st != HtoStatus::ok) return st;
    HtoHeader& h = s.header;
    hto_decode_header(rec, h);
    if (h.record_size != static_cast<std::int32_t>(kHtoRecordSize)) return HtoStatus::bad_format;
    if (h.node_count != counts.node_count || h.highest_node != counts.highest_node ||
        h.element_count != counts.element_count)
        return HtoStatus::mismatch;
    const std::int64_t size = stream_size(f);
    if (size < 0) return HtoStatus::read_error;
    s.file_size = static_cast<std::uint64_t>(size);
    // A refused directory does not fail the open: ok here means only that the header fits the
    // model.
    s.directory = h.slots < 0 ? HtoStatus::bad_format : hto_check_directory(f, h, counts.node_count, s.file_size);
    return HtoStatus::ok;
}

HtoStatus hto_read_opened_step(const HtoSteps& s, std::int32_t step, std::vector<float>& temperature,
                               std::vector<std::uint8_t>& present) {
    const HtoHeader& h = s.header;
    std::FILE* f = s.file;
    if (step < 1 || step > h.last_step) return HtoStatus::no_step;
    // The step's slot must lie inside the directory and the file.
    if (h.slots < 0 || step > h.slots) return HtoStatus::bad_format;
    const std::uint64_t slot_at = hto_slot_offset(static_cast<std::uint64_t>(step));
    if (slot_at + kHtoSlotBytes > s.file_size) return HtoStatus::bad_format;
    // Tested after the step range, so a step outside 1..last step reports no_step even when the
    // directory was refused.
    if (s.directory != HtoStatus::ok) return s.directory;
    std::uint8_t slot_bytes[kHtoSlotBytes];
    // The slot is read again because HtoSteps keeps only the outcome of the directory check, not
    // the slots.
    HtoStatus st = read_at(f, slot_at, slot_bytes, kHtoSlotBytes);
    if (st != HtoStatus::ok) return st;
    HtoSlot slot;
    hto_decode_slot(slot_bytes, slot);
    if (slot.first_record == 0) return HtoStatus::no_step;
    // The block must start after the directory and end inside the file.
    if (slot.first_record < 0 ||
        static_cast<std::uint64_t>(slot.first_record) < hto_first_node_record(static_cast<std::uint64_t>(h.slots)))
        return HtoStatus::bad_format;
    const HtoModelCounts& counts = s.counts;
    std::uint64_t first = hto_record_offset(static_cast<std::uint64_t>(slot.first_record));
    std::uint64_t bytes = static_cast<std::uint64_t>(counts.node_count) * kHtoRecordSize;
    if (first + bytes > s.file_size) return HtoStatus::bad_format;

    // The outputs are untouched until here; a failure further down leaves them partly filled.
    // Numbers without a record keep 0.0 and a present mark of 0, which tells them from a real zero
    // temperature.
    temperature.assign(static_cast<std::size_t>(counts.highest_node > 0 ? counts.highest_node : 0), 0.0f);
    present.assign(temperature.size(), 0);
    if (!stream_seek(f, first)) return HtoStatus::read_error;
    std::uint8_t rec[kHtoRecordSize];
    for (std::int32_t i = 0; i < counts.node_count; ++i) {
        std::size_t got = std::fread(rec, 1, kHtoRecordSize, f);
        if (got != kHtoRecordSize) return std::ferror(f) ? HtoStatus::read_error : HtoStatus::end_of_file;
        std::int32_t node = le_get_i32(rec + 0);
        // This check keeps the index node - 1 inside both vectors. A node number that occurs twice
        // is accepted, and the later record wins.
        if (node < 1 || node > counts.highest_node) return HtoStatus::bad_format;
        temperature[static_cast<std::size_t>(node - 1)] = le_get_f32(rec + 8);
        present[static_cast<std::size_t>(node - 1)] = 1;
    }
    return HtoStatus::ok;
}

// Each call repeats the header and directory checks; to read several steps, open once and call
// hto_read_opened_step for each.
HtoStatus hto_read_step(std::FILE* f, const HtoModelCounts& counts, std::int32_t step, std::vector<float>& temperature,
                        std::vector<std::uint8_t>& present) {
    HtoSteps s;
    const HtoStatus st = hto_open_steps(s, f, counts);
    if (st != HtoStatus::ok) return st;
    return hto_read_opened_step(s, step, temperature, present);
}

}  // namespace formats
