// Element stress file writer (see ste_file.h). The header check follows the
// layout's reuse rules; every write is checked, and the final flush and close
// are checked as writes, so that a full disk is never a silent loss.
#include "solver/elements/ste_file.h"

#include <cstring>

#include "formats/endian.h"
#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/model.h"

namespace elements {

SteFileState ste_file;

namespace {

constexpr std::size_t kHeaderBytes = 4 * formats::kSteHeaderWords;

frame::TableDescriptor& descriptor() {
    frame::TableDescriptor& t = frame::db_state.ste;
    t.ext = ".STE";
    return t;
}

[[noreturn]] void write_error() { frame::db_error_write(descriptor()); }

void seek(std::int64_t offset) {
    if (std::fseek(ste_file.stream, static_cast<long>(offset), SEEK_SET) != 0) write_error();
}

void write_bytes(const void* p, std::size_t n) {
    if (n && std::fwrite(p, 1, n, ste_file.stream) != n) write_error();
}

void write_i32(std::int32_t v) {
    std::uint8_t b[4];
    formats::le_put_i32(b, v);
    write_bytes(b, 4);
}

void close_checked() {
    std::FILE* f = ste_file.stream;
    ste_file.stream = nullptr;
    descriptor().stream = nullptr;
    const bool flushed = std::fflush(f) == 0;
    const bool closed = std::fclose(f) == 0;
    if (!flushed || !closed) write_error();
}

// Block offset of the next case must stay within the file's 32-bit offsets.
void check_block_fits(std::int64_t offset) {
    if (!formats::ste_block_fits(offset, ste_case_bytes()))
        frame::fatal_error("The element stress file %s%s would exceed 2 GB", frame::db_base_name().c_str(), ".STE");
}

}  // namespace

int ste_node_positions(const std::uint32_t* record, int nodes_with_coords) {
    int count = nodes_with_coords;
    frame::elem_node_order(record, &count);
    return count;
}

std::int64_t ste_case_bytes() {
    const frame::ModelState& md = frame::model;
    std::int64_t bytes = 0;
    const std::uint32_t* rec = md.elements.data();
    const bool second_run = md.element_order == 2;
    for (int i = 0; i < md.element_count; ++i, frame::elem_next(&rec)) {
        const int kind = frame::elem_kind(rec);
        const int corners = frame::elem_corner_count(rec);
        int nc = corners;
        if (!frame::elem_is_rotational(rec) && frame::elem_is_second_order(rec) && second_run)
            nc += frame::elem_midside_count(rec) + (frame::elem_has_extra_node(rec) ? 1 : 0);
        const int n = ste_node_positions(rec, nc);
        switch (kind) {
        case frame::kKindTetra:
        case frame::kKindHexa:
        case frame::kKindWedge:
        case frame::kKindPlaneTri:
        case frame::kKindPlaneQuad: bytes += 116 + 32 * n; break;
        case frame::kKindShellTri:
        case frame::kKindShellQuad: bytes += 236 + 60 * n; break;
        case frame::kKindBeam: bytes += 28 + 48 * 2; break;
        case frame::kKindTruss: bytes += 44; break;
        default: break;
        }
    }
    return bytes;
}

void ste_create() {
    const frame::ModelState& md = frame::model;
    const std::string path = frame::db_problem_file(".STE");
    ste_file.stream = std::fopen(path.c_str(), "w+b");
    if (!ste_file.stream) frame::db_error_create(descriptor());
    descriptor().stream = ste_file.stream;
    ste_file.header = formats::ste_new_header(md.highest_element, md.element_count, md.node_count);
    std::uint8_t header_bytes[kHeaderBytes];
    formats::ste_encode_header(ste_file.header, header_bytes);
    write_bytes(header_bytes, sizeof header_bytes);
    const std::vector<std::uint8_t> zeros(4 * (static_cast<std::size_t>(formats::kSteCaseSlots) + md.highest_element),
                                          0);
    write_bytes(zeros.data(), zeros.size());
    ste_file.new_block = true;
    ste_file.block_offset = formats::ste_data_offset(ste_file.header);
    check_block_fits(ste_file.block_offset);
}

namespace {

bool read_at(std::int64_t offset, void* p, std::size_t n) {
    return std::fseek(ste_file.stream, static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fread(p, 1, n, ste_file.stream) == n;
}

// The header words that must match the loaded model and its block length.
bool header_fits_model(const formats::SteHeader& H) {
    using namespace formats;
    const frame::ModelState& md = frame::model;
    return H.w[kSteWordHeaderLength] == kSteHeaderWords && H.w[kSteWordCaseTable] >= kSteCaseSlots &&
           H.w[kSteWordNodeCount] == md.node_count && H.w[kSteWordElementCount] == md.element_count &&
           H.w[kSteWordHighestElement] == md.highest_element && H.w[kSteWordElementTable] == md.highest_element &&
           static_cast<std::int64_t>(H.w[kSteWordBlockWords]) * 4 == ste_case_bytes() &&
           H.w[kSteWordCasesStored] >= 0 && H.w[kSteWordCasesStored] <= kSteCaseSlots;
}

// The first element that has a record starts at word offset 0 of a block.
bool first_record_at_block_start(const formats::SteHeader& H) {
    const frame::ModelState& md = frame::model;
    const std::uint32_t* rec = md.elements.data();
    for (int i = 0; i < md.element_count; ++i, frame::elem_next(&rec)) {
        const int kind = frame::elem_kind(rec);
        if (kind == frame::kKindSpring || kind == frame::kKindMass) continue;
        std::uint8_t e[4];
        return read_at(formats::ste_element_entry_offset(H, md.element_map[i] + 1), e, sizeof e) &&
               formats::le_get_i32(e) == 1;
    }
    return true;
}

// The case table of an older file, every slot of which must point at one of
// its stored blocks.
bool read_usable_slots(const formats::SteHeader& H, std::int64_t size, std::int32_t slots[formats::kSteCaseSlots]) {
    std::uint8_t table[4 * formats::kSteCaseSlots];
    if (!read_at(formats::ste_slot_offset(0), table, sizeof table)) return false;
    for (int k = 0; k < formats::kSteCaseSlots; ++k) slots[k] = formats::le_get_i32(table + 4 * k);
    return formats::ste_slots_usable(slots, H, size);
}

}  // namespace

void ste_open_case() {
    const int c = frame::model.current_case;  // slot of load case c + 1
    const std::string path = frame::db_problem_file(".STE");
    ste_file.stream = std::fopen(path.c_str(), "r+b");
    if (!ste_file.stream) {
        ste_create();
        return;
    }
    descriptor().stream = ste_file.stream;
    std::fseek(ste_file.stream, 0, SEEK_END);
    const std::int64_t size = std::ftell(ste_file.stream);
    // An older file is reused only when its header fits the model and every
    // case stored in it can be read; anything else starts the file anew.
    formats::SteHeader& H = ste_file.header;
    std::uint8_t header_bytes[kHeaderBytes];
    bool ok = read_at(0, header_bytes, sizeof header_bytes);
    if (ok) {
        formats::ste_decode_header(header_bytes, H);
        ok = header_fits_model(H) && first_record_at_block_start(H);
    }
    std::int32_t slots[formats::kSteCaseSlots] = {};
    ok = ok && read_usable_slots(H, size, slots);
    if (ok) {
        // A stored case is overwritten in place; a new one follows the stored blocks.
        ste_file.new_block = slots[c] == 0;
        ste_file.block_offset =
            ste_file.new_block
                ? formats::ste_data_offset(H) + 4 * static_cast<std::int64_t>(H.w[formats::kSteWordCasesStored]) *
                                                    H.w[formats::kSteWordBlockWords]
                : slots[c];
        ok = ste_file.block_offset <= size;
    }
    if (!ok) {
        std::fclose(ste_file.stream);
        ste_file.stream = nullptr;
        ste_create();
        return;
    }
    check_block_fits(ste_file.block_offset);
    seek(ste_file.block_offset);
}

void ste_write_words(const float* words, int count) {
    std::vector<std::uint8_t> b(4 * static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) formats::le_put_f32(&b[4 * static_cast<std::size_t>(k)], words[k]);
    write_bytes(b.data(), b.size());
}

void ste_close_case(std::int64_t block_bytes, const std::vector<std::int32_t>& element_table) {
    using namespace formats;
    SteHeader& H = ste_file.header;
    if (ste_file.new_block) {
        if (H.w[kSteWordBlockWords] == 0) {
            H.w[kSteWordBlockWords] = static_cast<std::int32_t>(block_bytes / 4);
            seek(4 * kSteHeaderWords + 4 * static_cast<std::int64_t>(H.w[kSteWordCaseTable]));
            for (std::int32_t e = 0; e < H.w[kSteWordElementTable]; ++e)
                write_i32(static_cast<std::size_t>(e) < element_table.size()
                              ? element_table[static_cast<std::size_t>(e)]
                              : 0);
        }
        seek(ste_slot_offset(frame::model.current_case));
        write_i32(static_cast<std::int32_t>(ste_file.block_offset));
        ++H.w[kSteWordCasesStored];
        std::uint8_t header_bytes[kHeaderBytes];
        ste_encode_header(H, header_bytes);
        seek(0);
        write_bytes(header_bytes, sizeof header_bytes);
    }
    close_checked();
}

}  // namespace elements
