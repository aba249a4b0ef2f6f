// Element stress file writer (see ste_file.h). An older file is reused only
// when it is what this run would have written for the model; every write is
// checked, and the final flush and close are checked as writes. A case's
// records reach the file before the header names them, so that a run ended
// by a write error keeps the cases completed before (a new file without any
// is removed); a case stored before is un-named while its block is written
// again.
#include "solver/elements/ste_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "formats/endian.h"
#include "formats/table_file.h"
#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model.h"
#include "solver/frame/results.h"

namespace elements {

SteFileState ste_file;

namespace {

constexpr std::size_t kHeaderBytes = 4 * formats::kSteHeaderWords;

frame::TableDescriptor& descriptor() {
    frame::TableDescriptor& t = frame::db_state.ste;
    t.ext = ".STE";
    return t;
}

std::string path() { return frame::db_problem_file(".STE"); }

[[noreturn]] void write_error() {
    frame::result_file_write_error(ste_file.stream, path());
}

void seek(std::int64_t offset) {
    if (!formats::stream_seek(ste_file.stream, static_cast<std::uint64_t>(offset))) write_error();
}

void write_bytes(const void* p, std::size_t n) {
    if (n && std::fwrite(p, 1, n, ste_file.stream) != n) write_error();
}

void write_i32(std::int32_t v) {
    std::uint8_t b[4];
    formats::le_put_i32(b, v);
    write_bytes(b, 4);
}

// Block offset of the next case must stay within the file's 32-bit offsets.
void check_block_fits(std::int64_t offset) {
    if (!formats::ste_block_fits(offset, ste_case_bytes()))
        frame::fatal_error("The element stress file %s%s would exceed 2 GB", frame::db_base_name().c_str(), ".STE");
}

// The header and the case table as `ste_file` holds them, as one piece of
// the file's start.
struct TablesBytes {
    std::uint8_t bytes[kHeaderBytes + 4 * formats::kSteCaseSlots];
};
TablesBytes tables_bytes() {
    // A model without element records has one empty block at the start of
    // the data, which every stored case names: word 6 counts those cases.
    formats::SteHeader& H = ste_file.header;
    if (H.w[formats::kSteWordBlockWords] == 0) {
        H.w[formats::kSteWordCasesStored] = 0;
        for (const std::int32_t slot : ste_file.slots) H.w[formats::kSteWordCasesStored] += slot != 0;
    }
    TablesBytes t;
    formats::ste_encode_header(ste_file.header, t.bytes);
    for (int k = 0; k < formats::kSteCaseSlots; ++k)
        formats::le_put_i32(t.bytes + kHeaderBytes + 4 * k, ste_file.slots[k]);
    return t;
}

}  // namespace

int ste_node_positions(const std::uint32_t* record, int nodes_with_coords) {
    int count = nodes_with_coords;
    frame::elem_node_order(record, &count);
    return count;
}

std::int64_t ste_record_bytes(const std::uint32_t* rec) {
    const frame::ModelState& md = frame::model;
    const int corners = frame::elem_corner_count(rec);
    int nc = corners;
    if (!frame::elem_is_rotational(rec) && frame::elem_is_second_order(rec) && md.element_order == 2)
        nc += frame::elem_midside_count(rec) + (frame::elem_has_extra_node(rec) ? 1 : 0);
    const int n = ste_node_positions(rec, nc);
    switch (frame::elem_kind(rec)) {
    case frame::kKindTetra:
    case frame::kKindHexa:
    case frame::kKindWedge:
    case frame::kKindPlaneTri:
    case frame::kKindPlaneQuad: return 4 * static_cast<std::int64_t>(formats::ste_solid_words(n));
    case frame::kKindShellTri:
    case frame::kKindShellQuad: return 4 * static_cast<std::int64_t>(formats::ste_shell_words(n));
    case frame::kKindBeam: return 4 * static_cast<std::int64_t>(formats::ste_beam_words(2));
    case frame::kKindTruss: return 4 * static_cast<std::int64_t>(formats::kSteTrussWords);
    default: return 0;
    }
}

std::int64_t ste_case_bytes() {
    const frame::ModelState& md = frame::model;
    std::int64_t bytes = 0;
    const std::uint32_t* rec = md.elements.data();
    for (int i = 0; i < md.element_count; ++i, frame::elem_next(&rec)) bytes += ste_record_bytes(rec);
    return bytes;
}

std::vector<std::int32_t> ste_element_table() {
    const frame::ModelState& md = frame::model;
    std::vector<std::int32_t> table;
    frame::guarded_assign(table, static_cast<std::size_t>(std::max(md.highest_element, 0)), 0);
    std::int64_t at = 0;
    const std::uint32_t* rec = md.elements.data();
    for (int i = 0; i < md.element_count; ++i, frame::elem_next(&rec)) {
        const std::int64_t bytes = ste_record_bytes(rec);
        const std::int32_t number = md.element_map[static_cast<std::size_t>(i)] + 1;
        if (bytes > 0 && number >= 1 && number <= md.highest_element)
            table[static_cast<std::size_t>(number - 1)] = static_cast<std::int32_t>(at / 4 + 1);
        at += bytes;
    }
    return table;
}

void ste_create() {
    const frame::ModelState& md = frame::model;
    ste_file.stream = frame::result_file_create(path());
    if (!ste_file.stream) frame::db_error_create(descriptor());
    for (std::int32_t& slot : ste_file.slots) slot = 0;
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

// The older file's length when it was opened.
std::int64_t older_size = 0;

// Reads `n` bytes at byte `offset` of the older file: false when the file
// ends before them; a failed read ends the run, the file kept as it is, and
// so does a read that ends early within the length the file had when it was
// opened (the file changed under the run).
bool read_at(std::int64_t offset, void* p, std::size_t n) {
    if (!formats::stream_seek(ste_file.stream, static_cast<std::uint64_t>(offset)))
        frame::result_file_read_error(ste_file.stream, path());
    if (std::fread(p, 1, n, ste_file.stream) == n) return true;
    if (std::ferror(ste_file.stream)) frame::result_file_read_error(ste_file.stream, path());
    if (offset + static_cast<std::int64_t>(n) <= older_size) {
        errno = 0;
        frame::result_file_read_error(ste_file.stream, path());
    }
    return false;
}

// The header words are those a run writes for the loaded model, apart from
// the stored-case count; the block length is the model's. A model whose
// block does not fit the file's 32-bit offsets has no file to reuse.
bool header_fits_model(const formats::SteHeader& H) {
    using namespace formats;
    const frame::ModelState& md = frame::model;
    SteHeader want = ste_new_header(md.highest_element, md.element_count, md.node_count);
    const std::int64_t block_bytes = ste_case_bytes();
    if (!ste_block_fits(ste_data_offset(want), block_bytes)) return false;
    want.w[kSteWordCasesStored] = H.w[kSteWordCasesStored];
    want.w[kSteWordBlockWords] = static_cast<std::int32_t>(block_bytes / 4);
    for (int k = 0; k < kSteHeaderWords; ++k)
        if (H.w[k] != want.w[k]) return false;
    return H.w[kSteWordCasesStored] >= 0 && H.w[kSteWordCasesStored] <= kSteCaseSlots;
}

// The element table is the one this run writes for the model.
bool element_table_fits_model(const formats::SteHeader& H) {
    const std::vector<std::int32_t> want = ste_element_table();
    std::vector<std::uint8_t> table;
    frame::guarded_assign(table, 4 * want.size(), std::uint8_t{0});
    if (!table.empty() && !read_at(formats::ste_element_entry_offset(H, 1), table.data(), table.size())) return false;
    for (std::size_t e = 0; e < want.size(); ++e)
        if (formats::le_get_i32(&table[4 * e]) != want[e]) return false;
    return true;
}

// The case table of an older file: each stored case has a block of its own,
// and the file ends with the last stored block.
bool read_usable_slots(const formats::SteHeader& H, std::int64_t size, std::int32_t slots[formats::kSteCaseSlots]) {
    std::uint8_t table[4 * formats::kSteCaseSlots];
    if (!read_at(formats::ste_slot_offset(0), table, sizeof table)) return false;
    for (int k = 0; k < formats::kSteCaseSlots; ++k) slots[k] = formats::le_get_i32(table + 4 * k);
    return formats::ste_slots_usable(slots, H, size);
}

}  // namespace

namespace {

// Opens the older file when it is what this run writes for the model, every
// case stored in it can be read and it holds every block it counts (bytes
// after them are cut off); false, with nothing open, when there is no file
// or it is not one to reuse. A file that is there but cannot be opened or
// read ends the run and keeps what it holds.
bool open_older() {
    ste_file.stream = frame::result_file_reopen(path());
    if (!ste_file.stream) return false;
    const std::int64_t size = formats::stream_size(ste_file.stream);
    if (size < 0) frame::result_file_read_error(ste_file.stream, path());
    older_size = size;
    formats::SteHeader& H = ste_file.header;
    std::uint8_t header_bytes[kHeaderBytes];
    bool ok = read_at(0, header_bytes, sizeof header_bytes);
    if (ok) {
        formats::ste_decode_header(header_bytes, H);
        ok = header_fits_model(H) && element_table_fits_model(H);
    }
    ok = ok && read_usable_slots(H, size, ste_file.slots);
    if (!ok) {
        std::fclose(ste_file.stream);
        ste_file.stream = nullptr;
        return false;
    }
    frame::result_file_kept(path(), size);
    // Bytes after the counted blocks (of a unit that a run ended in before
    // naming it) belong to no case.
    const std::int64_t counted = formats::ste_counted_bytes(H);
    if (size > counted) {
        if (std::fflush(ste_file.stream) != 0 || ::ftruncate(::fileno(ste_file.stream), static_cast<off_t>(counted)) != 0)
            write_error();
        frame::result_file_kept(path(), counted);
    }
    return true;
}

}  // namespace

void ste_open_case() {
    const int c = frame::model.current_case;  // slot of load case c + 1
    if (!open_older()) ste_create();
    frame::lcd_open_file();
    formats::SteHeader& H = ste_file.header;
    if (ste_file.slots[c] != 0) {
        // A stored case is overwritten in place.
        ste_file.new_block = false;
        ste_file.block_offset = ste_file.slots[c];
    } else {
        // A new one goes into a counted block that no case names, else after
        // the counted blocks (a new file's first block, or the one empty
        // block of a model without element records, at the data's start).
        ste_file.new_block = true;
        ste_file.block_offset = formats::ste_free_block(ste_file.slots, H);
    }
    check_block_fits(ste_file.block_offset);
    // Until the block written again in place is whole, its slot reads as not
    // stored; the block keeps its place among the counted blocks (word 6).
    // A case that only one of the two files names is un-named in it, in the
    // same commit.
    bool ste_named[formats::kSteCaseSlots];
    bool unnamed = false;
    for (int k = 0; k < formats::kSteCaseSlots; ++k) {
        ste_named[k] = ste_file.slots[k] != 0 && k != c && frame::lcd_names_case(k);
        if (ste_file.slots[k] != 0 && !ste_named[k]) {
            ste_file.slots[k] = 0;
            unnamed = true;
        }
    }
    if (unnamed) {
        const TablesBytes t = tables_bytes();
        frame::result_file_stage(ste_file.stream, path(), {{0, t.bytes, sizeof t.bytes}}, false);
    }
    // The case itself is not named in either file until its blocks are whole.
    ste_named[c] = true;
    frame::lcd_begin_case(ste_named);
    seek(ste_file.block_offset);
}

void ste_write_words(const float* words, int count) {
    std::vector<std::uint8_t> b(4 * static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) formats::le_put_f32(&b[4 * static_cast<std::size_t>(k)], words[k]);
    write_bytes(b.data(), b.size());
}

void ste_close_case(std::int64_t block_bytes) {
    using namespace formats;
    SteHeader& H = ste_file.header;
    if (ste_file.new_block) {
        if (H.w[kSteWordBlockWords] == 0 && block_bytes > 0) {
            // The first block of a new file: the element table comes with
            // it, before anything names the block. (A model without element
            // records keeps the table of zeros the file was made with.)
            H.w[kSteWordBlockWords] = static_cast<std::int32_t>(block_bytes / 4);
            const std::vector<std::int32_t> element_table = ste_element_table();
            seek(4 * kSteHeaderWords + 4 * static_cast<std::int64_t>(H.w[kSteWordCaseTable]));
            for (std::int32_t e = 0; e < H.w[kSteWordElementTable]; ++e)
                write_i32(static_cast<std::size_t>(e) < element_table.size()
                              ? element_table[static_cast<std::size_t>(e)]
                              : 0);
        }
        if (ste_file.block_offset == ste_counted_bytes(H)) ++H.w[kSteWordCasesStored];
    }
    ste_file.slots[frame::model.current_case] = static_cast<std::int32_t>(ste_file.block_offset);
    // The slot and the header name the block in the commit that names the
    // case in ".LCD" too; the case is complete and the files keep it
    // whatever follows.
    if (std::fflush(ste_file.stream) != 0) write_error();
    const TablesBytes t = tables_bytes();
    frame::result_file_stage(ste_file.stream, path(), {{0, t.bytes, sizeof t.bytes}}, true);
}

}  // namespace elements
