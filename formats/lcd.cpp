// Encoding and checks of the ".LCD" nodal results layout (see lcd.h). The
// header check guards reuse of an existing file: a file that does not belong
// to the model, or whose slots disagree with each other, is written anew.
#include "formats/lcd.h"

#include <algorithm>
#include <cstring>

#include "formats/endian.h"
#include "formats/record_codec.h"

namespace formats {

LcdHeader lcd_new_header(std::int32_t node_count, std::int32_t highest_node) {
    LcdHeader h;
    h.node_count = node_count;
    h.highest_node = highest_node;
    return h;
}

namespace {

// Field tables (byte offset, member) of the header area and of a node record.
template <class Io, class H>
void lcd_header_fields(Io& io, H& h) {
    io(0, h.next_record);
    io(4, h.record_size);
    io(8, h.slot_count);
    io(12, h.highest_node);
    io(16, h.cases_stored);
    io(20, h.node_count);
    io(24, h.format);
    for (std::size_t c = 0; c < kLcdSlots; ++c) {
        io(80 + 8 * c, h.slot[c].first);
        io(84 + 8 * c, h.slot[c].count);
    }
}

template <class Io, class N>
void lcd_node_fields(Io& io, N& n) {
    io(0, n.node);
    for (std::size_t k = 0; k < 6; ++k) io(4 + 8 * k, n.displacement[k]);
    for (std::size_t k = 0; k < 6; ++k) io(52 + 4 * k, n.force[k]);
    io(76, n.force7);
}

}  // namespace

void lcd_encode_header(const LcdHeader& h, std::uint8_t out[kLcdHeaderBytes]) {
    encode_record(h, out, kLcdHeaderBytes, [](auto& io, auto& r) { lcd_header_fields(io, r); });
}

void lcd_decode_header(const std::uint8_t in[kLcdHeaderBytes], LcdHeader& h) {
    decode_record(in, h, [](auto& io, auto& r) { lcd_header_fields(io, r); });
}

bool lcd_header_usable(const LcdHeader& h, std::int32_t node_count, std::int32_t highest_node, std::int64_t file_size) {
    if (h.record_size != kLcdRecordSize || h.slot_count != kLcdSlots || h.format != kLcdFormat ||
        h.node_count != node_count || h.highest_node != highest_node || node_count <= 0)
        return false;
    if (h.cases_stored < 0 || h.cases_stored > kLcdSlots) return false;
    // Stored blocks: each holds node_count records from the first data record
    // on and overlaps no other.
    struct Span {
        std::int64_t first, end;
    };
    Span spans[kLcdSlots];
    int stored = 0;
    for (int c = 0; c < kLcdSlots; ++c) {
        const LcdSlot& s = h.slot[c];
        if (s.count == 0) {
            if (s.first != 0) return false;
            continue;
        }
        if (s.count != node_count || s.first < kLcdFirstRecord) return false;
        spans[stored++] = {s.first, static_cast<std::int64_t>(s.first) + s.count};  // end: one past the last record
    }
    if (stored != h.cases_stored) return false;
    std::sort(spans, spans + stored, [](const Span& a, const Span& b) { return a.first < b.first; });
    for (int i = 1; i < stored; ++i)
        if (spans[i].first < spans[i - 1].end) return false;
    // Each new block is written at the next free record, which then moves one
    // record past its end; blocks that no slot names any more stay counted
    // below it.
    const std::int64_t last_end = stored > 0 ? spans[stored - 1].end : kLcdFirstRecord;
    if (h.next_record < kLcdFirstRecord || (stored > 0 && h.next_record < last_end + 1)) return false;
    return file_size >= lcd_counted_bytes(h);
}

std::int64_t lcd_counted_bytes(const LcdHeader& h) {
    return lcd_record_offset(h.next_record > kLcdFirstRecord ? h.next_record - 1 : kLcdFirstRecord);
}

std::int32_t lcd_free_block(const LcdHeader& h, std::int32_t node_count) {
    // Candidates: the first data record and the record after each stored
    // block's unused record.
    std::int64_t candidates[kLcdSlots + 1];
    int n = 0;
    candidates[n++] = kLcdFirstRecord;
    for (const LcdSlot& s : h.slot)
        if (s.count != 0) candidates[n++] = static_cast<std::int64_t>(s.first) + s.count + 1;
    std::sort(candidates, candidates + n);
    for (int i = 0; i < n; ++i) {
        const std::int64_t first = candidates[i], end = first + node_count + 1;
        if (end > h.next_record) continue;
        bool free = true;
        for (const LcdSlot& s : h.slot)
            if (s.count != 0 && first < static_cast<std::int64_t>(s.first) + s.count + 1 && s.first < end) free = false;
        if (free) return static_cast<std::int32_t>(first);
    }
    return h.next_record;
}

bool lcd_file_reusable(const std::uint8_t bytes[kLcdHeaderBytes], std::int32_t node_count, std::int32_t highest_node,
                       std::int64_t file_size) {
    LcdHeader h;
    lcd_decode_header(bytes, h);
    std::uint8_t again[kLcdHeaderBytes];
    lcd_encode_header(h, again);
    return std::memcmp(again, bytes, kLcdHeaderBytes) == 0 && lcd_header_usable(h, node_count, highest_node, file_size);
}

void lcd_encode_node(const LcdNodeRecord& n, std::uint8_t out[kLcdRecordSize]) {
    encode_record(n, out, kLcdRecordSize, [](auto& io, auto& r) { lcd_node_fields(io, r); });
}

void lcd_decode_node(const std::uint8_t in[kLcdRecordSize], LcdNodeRecord& n) {
    decode_record(in, n, [](auto& io, auto& r) { lcd_node_fields(io, r); });
}

}  // namespace formats
