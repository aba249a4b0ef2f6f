// Encoding and decoding of the temperature result file's header, directory
// slots and node records, and the checked reader of one saved step. Assumes a
// binary stream opened by the caller; every offset is checked against its size.
#include "formats/hto.h"

#include "formats/endian.h"
#include "formats/table_file.h"

namespace formats {

void hto_encode_header(const HtoHeader& h, std::span<std::uint8_t, kHtoRecordSize> out) {
    std::uint8_t* p = out.data();
    le_put_i32(p + 0, h.record_size);
    le_put_i32(p + 4, h.slots);
    le_put_i32(p + 8, h.last_step);
    le_put_i32(p + 12, h.saved_steps);
    le_put_i32(p + 16, h.reserved);
    le_put_i32(p + 20, h.node_count);
    le_put_i32(p + 24, h.highest_node);
    le_put_i32(p + 28, h.element_count);
    le_put_i32(p + 32, h.highest_element);
    le_put_f32(p + 36, h.start_time);
    le_put_i32(p + 40, h.steady_state);
    le_put_f32(p + 44, h.last_time);
}

HtoHeader hto_decode_header(std::span<const std::uint8_t, kHtoRecordSize> in) {
    const std::uint8_t* p = in.data();
    HtoHeader h;
    h.record_size = le_get_i32(p + 0);
    h.slots = le_get_i32(p + 4);
    h.last_step = le_get_i32(p + 8);
    h.saved_steps = le_get_i32(p + 12);
    h.reserved = le_get_i32(p + 16);
    h.node_count = le_get_i32(p + 20);
    h.highest_node = le_get_i32(p + 24);
    h.element_count = le_get_i32(p + 28);
    h.highest_element = le_get_i32(p + 32);
    h.start_time = le_get_f32(p + 36);
    h.steady_state = le_get_i32(p + 40);
    h.last_time = le_get_f32(p + 44);
    return h;
}

void hto_encode_slot(const HtoSlot& s, std::span<std::uint8_t, kHtoSlotBytes> out) {
    le_put_i32(out.data(), s.first_record);
    le_put_f32(out.data() + 4, s.time);
}

HtoSlot hto_decode_slot(std::span<const std::uint8_t, kHtoSlotBytes> in) {
    return HtoSlot{le_get_i32(in.data()), le_get_f32(in.data() + 4)};
}

void hto_encode_node(const HtoNodeRecord& n, std::span<std::uint8_t, kHtoRecordSize> out) {
    std::uint8_t* p = out.data();
    for (auto& b : out) b = 0;
    le_put_i32(p + 0, n.node);
    le_put_f32(p + 4, n.flux_x);
    le_put_f32(p + 8, n.temperature);
    le_put_f32(p + 12, n.flux_y);
    le_put_f32(p + 16, n.gradient[0]);
    le_put_f32(p + 20, n.gradient[1]);
    le_put_f32(p + 24, n.gradient[2]);
    le_put_f32(p + 28, n.reaction_heat);
    le_put_f32(p + 32, n.flux_z);
    le_put_f32(p + 36, n.second_value);
}

HtoNodeRecord hto_decode_node(std::span<const std::uint8_t, kHtoRecordSize> in) {
    const std::uint8_t* p = in.data();
    HtoNodeRecord n;
    n.node = le_get_i32(p + 0);
    n.flux_x = le_get_f32(p + 4);
    n.temperature = le_get_f32(p + 8);
    n.flux_y = le_get_f32(p + 12);
    n.gradient[0] = le_get_f32(p + 16);
    n.gradient[1] = le_get_f32(p + 20);
    n.gradient[2] = le_get_f32(p + 24);
    n.reaction_heat = le_get_f32(p + 28);
    n.flux_z = le_get_f32(p + 32);
    n.second_value = le_get_f32(p + 36);
    return n;
}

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

HtoStatus hto_read_step(std::FILE* f, const HtoModelCounts& counts, std::int32_t step,
                        std::vector<float>& temperature, std::vector<std::uint8_t>& present) {
    std::uint8_t rec[kHtoRecordSize];
    HtoStatus st = read_at(f, 0, rec, kHtoRecordSize);
    if (st != HtoStatus::ok) return st;
    HtoHeader h = hto_decode_header(std::span<const std::uint8_t, kHtoRecordSize>(rec, kHtoRecordSize));
    if (h.record_size != static_cast<std::int32_t>(kHtoRecordSize)) return HtoStatus::bad_format;
    if (h.node_count != counts.node_count || h.highest_node != counts.highest_node ||
        h.element_count != counts.element_count)
        return HtoStatus::mismatch;
    if (step < 1 || step > h.last_step) return HtoStatus::no_step;

    std::int64_t size = stream_size(f);
    if (size < 0) return HtoStatus::read_error;
    const auto file_size = static_cast<std::uint64_t>(size);
    // The step's slot must lie inside the directory and the file.
    if (h.slots < 0 || step > h.slots) return HtoStatus::bad_format;
    std::uint64_t slot_at = hto_slot_offset(static_cast<std::uint64_t>(step));
    if (slot_at + kHtoSlotBytes > file_size) return HtoStatus::bad_format;
    std::uint8_t slot_bytes[kHtoSlotBytes];
    st = read_at(f, slot_at, slot_bytes, kHtoSlotBytes);
    if (st != HtoStatus::ok) return st;
    HtoSlot slot = hto_decode_slot(std::span<const std::uint8_t, kHtoSlotBytes>(slot_bytes, kHtoSlotBytes));
    if (slot.first_record == 0) return HtoStatus::no_step;
    // The block must start after the directory and end inside the file.
    if (slot.first_record < 0 ||
        static_cast<std::uint64_t>(slot.first_record) < hto_first_node_record(static_cast<std::uint64_t>(h.slots)))
        return HtoStatus::bad_format;
    std::uint64_t first = hto_record_offset(static_cast<std::uint64_t>(slot.first_record));
    std::uint64_t bytes = static_cast<std::uint64_t>(counts.node_count) * kHtoRecordSize;
    if (first + bytes > file_size) return HtoStatus::bad_format;

    temperature.assign(static_cast<std::size_t>(counts.highest_node > 0 ? counts.highest_node : 0), 0.0f);
    present.assign(temperature.size(), 0);
    if (!stream_seek(f, first)) return HtoStatus::read_error;
    for (std::int32_t i = 0; i < counts.node_count; ++i) {
        std::size_t got = std::fread(rec, 1, kHtoRecordSize, f);
        if (got != kHtoRecordSize) return std::ferror(f) ? HtoStatus::read_error : HtoStatus::end_of_file;
        std::int32_t node = le_get_i32(rec + 0);
        if (node < 1 || node > counts.highest_node) return HtoStatus::bad_format;
        temperature[static_cast<std::size_t>(node - 1)] = le_get_f32(rec + 8);
        present[static_cast<std::size_t>(node - 1)] = 1;
    }
    return HtoStatus::ok;
}

}  // namespace formats
