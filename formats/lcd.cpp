// Encoding and checks of the ".LCD" nodal results layout (see lcd.h). The
// header check guards reuse of an existing file: a file that does not belong
// to the model, or whose slots disagree with each other, is written anew.
#include "formats/lcd.h"

#include <algorithm>
#include <cstring>

#include "formats/endian.h"

namespace formats {

LcdHeader lcd_new_header(std::int32_t node_count, std::int32_t highest_node) {
    LcdHeader h;
    h.node_count = node_count;
    h.highest_node = highest_node;
    return h;
}

void lcd_encode_header(const LcdHeader& h, std::uint8_t out[kLcdHeaderBytes]) {
    std::memset(out, 0, kLcdHeaderBytes);
    const std::int32_t w[7] = {h.next_record, h.record_size, h.slot_count, h.highest_node,
                               h.cases_stored, h.node_count, h.format};
    for (int i = 0; i < 7; ++i) le_put_i32(out + 4 * i, w[i]);
    for (int c = 0; c < kLcdSlots; ++c) {
        le_put_i32(out + 80 + 8 * c, h.slot[c].first);
        le_put_i32(out + 84 + 8 * c, h.slot[c].count);
    }
}

void lcd_decode_header(const std::uint8_t in[kLcdHeaderBytes], LcdHeader& h) {
    h.next_record = le_get_i32(in);
    h.record_size = le_get_i32(in + 4);
    h.slot_count = le_get_i32(in + 8);
    h.highest_node = le_get_i32(in + 12);
    h.cases_stored = le_get_i32(in + 16);
    h.node_count = le_get_i32(in + 20);
    h.format = le_get_i32(in + 24);
    for (int c = 0; c < kLcdSlots; ++c) {
        h.slot[c].first = le_get_i32(in + 80 + 8 * c);
        h.slot[c].count = le_get_i32(in + 84 + 8 * c);
    }
}

bool lcd_header_usable(const LcdHeader& h, std::int32_t node_count, std::int32_t highest_node,
                       std::int64_t file_size) {
    if (h.record_size != kLcdRecordSize || h.slot_count < kLcdSlots || h.format != kLcdFormat ||
        h.node_count != node_count || h.highest_node != highest_node)
        return false;
    if (h.next_record < kLcdFirstRecord || h.cases_stored < 0 || h.cases_stored > kLcdSlots) return false;
    // Stored blocks: each holds node_count records, lies between the first data
    // record and the next free record, inside the file, and overlaps no other.
    struct Span {
        std::int64_t first, end;
    };
    Span spans[kLcdSlots];
    int stored = 0;
    for (int c = 0; c < kLcdSlots; ++c) {
        const LcdSlot& s = h.slot[c];
        if (s.count == 0) continue;  // not stored: its block goes to the next free record
        if (s.count != node_count || s.first < kLcdFirstRecord) return false;
        const std::int64_t end = static_cast<std::int64_t>(s.first) + s.count;  // one past the last record
        if (end > h.next_record) return false;
        if (lcd_record_offset(s.first) + static_cast<std::int64_t>(s.count) * kLcdRecordSize > file_size)
            return false;
        spans[stored++] = {s.first, end};
    }
    if (stored != h.cases_stored) return false;
    std::sort(spans, spans + stored, [](const Span& a, const Span& b) { return a.first < b.first; });
    for (int i = 1; i < stored; ++i)
        if (spans[i].first < spans[i - 1].end) return false;
    return true;
}

void lcd_encode_node(const LcdNodeRecord& n, std::uint8_t out[kLcdRecordSize]) {
    std::memset(out, 0, kLcdRecordSize);
    le_put_u32(out, n.node);
    for (int k = 0; k < 6; ++k) le_put_f64(out + 4 + 8 * k, n.displacement[k]);
    for (int k = 0; k < 6; ++k) le_put_f32(out + 52 + 4 * k, n.force[k]);
    le_put_f32(out + 76, n.force7);
}

void lcd_decode_node(const std::uint8_t in[kLcdRecordSize], LcdNodeRecord& n) {
    n.node = le_get_u32(in);
    for (int k = 0; k < 6; ++k) n.displacement[k] = le_get_f64(in + 4 + 8 * k);
    for (int k = 0; k < 6; ++k) n.force[k] = le_get_f32(in + 52 + 4 * k);
    n.force7 = le_get_f32(in + 76);
}

}  // namespace formats
