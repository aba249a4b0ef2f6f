// The paged table-file codec: layout arithmetic, header and descriptor pages,
// size checks, and the plain stdio reading and writing sides. Assumes 64-bit
// file offsets (fseeko/ftello) and a layout whose pages are multiples of 128.
#include "formats/table_file.h"

#include <sys/types.h>
#include <algorithm>
#include <cerrno>
#include <limits>

namespace formats {

// Rounds the record up to whole page units: with 128-byte units, 33 words are 132 bytes and get a
// 256-byte page. The sum is done in 64 bits, and 0 is returned when the page size exceeds 32 bits,
// which table_writer_create turns into bad_format.
std::uint32_t table_page_size(std::uint32_t words) {
    std::uint64_t bytes = 4ull * words;
    std::uint64_t p = (bytes + kTablePageUnit - 1) / kTablePageUnit * kTablePageUnit;
    if (p > std::numeric_limits<std::uint32_t>::max()) return 0;
    return static_cast<std::uint32_t>(p);
}

// Each word of a record has an 8-byte descriptor, so a 256-byte page describes 32 words and a
// 33-word record needs 2 pages.
std::uint32_t table_descriptor_pages(std::uint32_t words, std::uint32_t page_size) {
    if (page_size == 0) return 0;
    std::uint64_t bytes = 8ull * words;
    return static_cast<std::uint32_t>((bytes + page_size - 1) / page_size);
}

// The index holds one 4-byte slot number per possible record. A 256-byte page holds 64 of them, so
// 100 records need 2 pages. A page too small for one entry gives 0 instead of a division by zero.
std::uint64_t table_index_pages(std::uint64_t max_records, std::uint32_t page_size) {
    std::uint64_t per_page = page_size / 4;
    if (per_page == 0) return 0;
    return (max_records + per_page - 1) / per_page;
}

TableLayout table_layout(std::uint32_t words, std::uint32_t max_records) {
    TableLayout t;
    t.words = words;
    // The page size has to be set before the two page counts, which are derived from it.
    t.page_size = table_page_size(words);
    t.max_records = max_records;
    t.descriptor_pages = table_descriptor_pages(words, t.page_size);
    t.index_pages = table_index_pages(max_records, t.page_size);
    return t;
}

TableLayout table_layout_with(std::uint32_t page_size, std::uint32_t max_records, std::uint32_t descriptor_pages) {
    TableLayout t;
    // Without a record length to go by, the whole page counts as words; table_reader_open replaces
    // this with the header's value.
    t.words = page_size / 4;
    t.page_size = page_size;
    t.max_records = max_records;
    t.descriptor_pages = descriptor_pages;
    t.index_pages = table_index_pages(max_records, page_size);
    return t;
}

// The index follows the header page and the descriptor pages: with 2 descriptor pages of 256 bytes
// it starts at 768.
std::uint64_t table_index_offset(const TableLayout& t) {
    return (static_cast<std::uint64_t>(t.descriptor_pages) + 1) * t.page_size;
}

std::uint64_t table_index_word_offset(const TableLayout& t, std::uint32_t record) {
    // Records count from 1, so record 3 of an index at 768 has its word at 776. Callers check that
    // the record is at least 1 before coming here.
    return table_index_offset(t) + 4ull * (record - 1ull);
}

// The header page is left out of the sum on purpose, because slots count from 1. With 256-byte
// pages, 2 descriptor and 2 index pages, the origin is 1024 and slot 1 lands at 1280, right after
// the five leading pages.
std::uint64_t table_data_origin(const TableLayout& t) { return (t.descriptor_pages + t.index_pages) * t.page_size; }

std::uint64_t table_slot_offset(const TableLayout& t, std::uint64_t slot) {
    return table_data_origin(t) + slot * t.page_size;
}

// The end of the given slot's page, hence the smallest file that holds it. For 0 slots it is the
// end of the index pages, 1280 in the example above.
std::uint64_t table_file_size(const TableLayout& t, std::uint64_t slots) {
    return table_slot_offset(t, slots) + t.page_size;
}

std::uint64_t table_slots_in_file(const TableLayout& t, std::uint64_t file_size) {
    std::uint64_t first = table_slot_offset(t, 1);
    if (t.page_size == 0 || file_size < first) return 0;
    // Counts whole pages and drops a partial one at the end: 1900 bytes with slot 1 at 1280 give
    // 620 / 256 = 2 slots.
    return (file_size - first) / t.page_size;
}

void table_encode_header(const TableHeader& h, std::span<std::uint8_t> page) {
    std::fill(page.begin(), page.end(), std::uint8_t{0});
    // The order of this list is the order of the words in the file and must match the pointer list
    // in table_decode_header.
    const std::uint32_t w[kTableHeaderWords] = {h.page_size,  h.max_records, h.words,     h.reserved3, h.in_use,
                                                h.free_count, h.free_head,   h.reserved7, h.highest};
    for (std::uint32_t i = 0; i < kTableHeaderWords && 4 * i + 4 <= page.size(); ++i)
        le_put_u32(page.data() + 4 * i, w[i]);
}

// Returns how many words the input held. Shorter input is accepted: 10 bytes decode 2 words, and
// the other fields keep their defaults.
std::uint32_t table_decode_header(std::span<const std::uint8_t> bytes, TableHeader* h) {
    *h = TableHeader{};
    std::uint32_t* w[kTableHeaderWords] = {&h->page_size,  &h->max_records, &h->words,     &h->reserved3, &h->in_use,
                                           &h->free_count, &h->free_head,   &h->reserved7, &h->highest};
    std::uint32_t n = 0;
    for (; n < kTableHeaderWords && 4 * n + 4 <= bytes.size(); ++n) *w[n] = le_get_u32(bytes.data() + 4 * n);
    return n;
}

TableHeader table_new_header(const TableLayout& t) {
    TableHeader h;
    h.page_size = t.page_size;
    h.max_records = t.max_records;
    h.words = t.words;
    return h;
}

void table_encode_descriptor_page(std::uint32_t words, std::uint32_t page_size, std::uint32_t index,
                                  std::span<std::uint8_t> page) {
    std::fill(page.begin(), page.end(), std::uint8_t{0});
    std::uint64_t per_page = page_size / 8;
    // Page `index` continues where the previous one stopped. For 33 words and 256-byte pages, page
    // 1 starts at word 32 and gets a single entry; the rest of it stays 0.
    std::uint64_t first = per_page * index;
    for (std::uint64_t k = 0; k < per_page && first + k < words && 8 * k + 8 <= page.size(); ++k) {
        le_put_u32(page.data() + 8 * k, kTableFieldType);
        le_put_u32(page.data() + 8 * k + 4, kTableFieldWidth);
    }
}

bool table_page_size_valid(std::uint32_t page_size) { return page_size != 0 && page_size % kTablePageUnit == 0; }

bool table_index_fits(const TableLayout& t, std::uint64_t file_size) {
    // Asks for the index words themselves, not for the full last index page.
    return table_index_offset(t) + 4ull * t.max_records <= file_size;
}

bool table_in_use_valid(const TableLayout& t, std::uint64_t in_use, std::uint64_t file_size) {
    if (in_use > t.max_records) return false;
    // With no record in use there is no data page to require, so a file that ends within its last
    // index page still passes.
    if (in_use == 0) return true;
    return table_file_size(t, in_use) <= file_size;
}

bool table_slot_fits(const TableLayout& t, std::uint64_t slot, std::uint64_t file_size) {
    // Slot 0 means "no slot" and is refused here; callers that accept an absent record test for 0
    // first.
    return slot >= 1 && table_file_size(t, slot) <= file_size;
}

// Moves to the end and back, so the caller's position is kept on success. A negative result means
// failure.
std::int64_t stream_size(std::FILE* f) {
    off_t here = ftello(f);
    if (here < 0) return -1;
    if (fseeko(f, 0, SEEK_END) != 0) return -1;
    off_t end = ftello(f);
    if (fseeko(f, here, SEEK_SET) != 0) return -1;
    return end;
}

bool stream_seek(std::FILE* f, std::uint64_t offset) {
    // The offset is compared before the cast, as a value beyond off_t's range would change in the
    // conversion.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

namespace {

// Reads n bytes at `offset`; end_of_file for a short read at the end.
TableStatus read_at(std::FILE* f, std::uint64_t offset, void* buf, std::size_t n) {
    // Seeking before each transfer also meets the stdio rule that a stream open for update needs a
    // positioning call between writing and reading.
    if (!stream_seek(f, offset)) return TableStatus::io_error;
    if (std::fread(buf, 1, n, f) != n) return std::ferror(f) ? TableStatus::io_error : TableStatus::end_of_file;
    return TableStatus::ok;
}

TableStatus write_at(std::FILE* f, std::uint64_t offset, const void* buf, std::size_t n) {
    if (!stream_seek(f, offset)) return TableStatus::io_error;
    if (std::fwrite(buf, 1, n, f) != n) return TableStatus::io_error;
    return TableStatus::ok;
}

TableStatus write_word_at(std::FILE* f, std::uint64_t offset, std::uint32_t value) {
    std::uint8_t b[4];
    le_put_u32(b, value);
    return write_at(f, offset, b, 4);
}

}  // namespace

// Once the file is open, a failure still leaves it open in `r`, with the fields read so far. It is
// released by table_reader_close or by the next open.
TableStatus table_reader_open(TableReader& r, const std::string& path, std::uint32_t descriptor_pages) {
    table_reader_close(r);
    r.file = std::fopen(path.c_str(), "rb");
    if (!r.file) return TableStatus::no_file;
    std::int64_t size = stream_size(r.file);
    if (size < 0) return TableStatus::io_error;
    r.file_size = static_cast<std::uint64_t>(size);
    std::uint8_t head[4 * kTableHeaderWords];
    if (TableStatus s = read_at(r.file, 0, head, sizeof head); s != TableStatus::ok) return s;
    table_decode_header(head, &r.header);
    const TableHeader& h = r.header;
    // This check precedes the layout arithmetic, which relies on a nonzero page size, and makes
    // sure that a record fits its page.
    if (!table_page_size_valid(h.page_size) || h.words == 0 || 4ull * h.words > h.page_size)
        return TableStatus::bad_format;
    // A nonzero argument overrides the derived count, for files whose descriptor area has another
    // length; the index and data positions move with it.
    std::uint32_t d = descriptor_pages ? descriptor_pages : table_descriptor_pages(h.words, h.page_size);
    r.layout = table_layout_with(h.page_size, h.max_records, d);
    r.layout.words = h.words;
    // Testing the index against the file size first keeps the allocation below within the size of
    // the file, whatever record count the header states.
    if (!table_index_fits(r.layout, r.file_size) || !table_in_use_valid(r.layout, h.in_use, r.file_size))
        return TableStatus::bad_format;
    std::vector<std::uint8_t> raw(4ull * h.max_records);
    if (!raw.empty()) {
        if (TableStatus s = read_at(r.file, table_index_offset(r.layout), raw.data(), raw.size()); s != TableStatus::ok)
            return s;
    }
    r.index.assign(h.max_records, 0);
    for (std::uint32_t i = 0; i < h.max_records; ++i) {
        std::uint32_t slot = le_get_u32(raw.data() + 4ull * i);
        // Slot numbers are checked once here, so table_reader_read can use them without another
        // bounds test. A 0 entry stays as an absent record.
        if (slot != 0 && !table_slot_fits(r.layout, slot, r.file_size)) return TableStatus::bad_format;
        r.index[i] = slot;
    }
    return TableStatus::ok;
}

TableStatus table_reader_read(TableReader& r, std::uint32_t record, std::vector<std::uint8_t>& page) {
    if (!r.file) return TableStatus::no_file;
    if (record < 1 || record > r.index.size() || r.index[record - 1] == 0) return TableStatus::absent;
    page.resize(r.layout.page_size);
    if (TableStatus s = read_at(r.file, table_slot_offset(r.layout, r.index[record - 1]), page.data(), page.size());
        s != TableStatus::ok)
        return s;
    // The first word of a data page repeats its record number, which catches an index entry
    // leading to another record's page.
    if (le_get_u32(page.data()) != record) return TableStatus::bad_format;
    return TableStatus::ok;
}

void table_reader_close(TableReader& r) {
    if (r.file) std::fclose(r.file);
    r = TableReader{};
}

TableStatus table_writer_create(TableWriter& w, const std::string& path, std::uint32_t words, std::uint32_t max_records,
                                std::uint32_t descriptor_pages) {
    // A writer still open is closed without its header being rewritten, so finish it with
    // table_writer_close before reusing `w`.
    if (w.file) std::fclose(w.file);
    w = TableWriter{};
    if (words == 0) return TableStatus::bad_format;
    w.layout = table_layout(words, max_records);
    if (w.layout.page_size == 0) return TableStatus::bad_format;
    if (descriptor_pages) w.layout.descriptor_pages = descriptor_pages;
    w.header = table_new_header(w.layout);
    w.index.assign(max_records, 0);
    // This mode empties an existing file and also allows reading, which the free chain and
    // table_writer_get_words need.
    w.file = std::fopen(path.c_str(), "w+b");
    if (!w.file) return TableStatus::no_file;
    std::vector<std::uint8_t> page(w.layout.page_size);
    table_encode_header(w.header, page);
    if (std::fwrite(page.data(), 1, page.size(), w.file) != page.size()) return TableStatus::io_error;
    for (std::uint32_t d = 0; d < w.layout.descriptor_pages; ++d) {
        table_encode_descriptor_page(words, w.layout.page_size, d, page);
        if (std::fwrite(page.data(), 1, page.size(), w.file) != page.size()) return TableStatus::io_error;
    }
    std::fill(page.begin(), page.end(), std::uint8_t{0});
    // Zero index words mark all records absent. After these pages the file is as long as
    // table_file_size gives for 0 slots, so slot 1 begins at its end.
    for (std::uint64_t x = 0; x < w.layout.index_pages; ++x)
        if (std::fwrite(page.data(), 1, page.size(), w.file) != page.size()) return TableStatus::io_error;
    return std::fflush(w.file) == 0 ? TableStatus::ok : TableStatus::io_error;
}

std::uint32_t table_next_slot(const TableHeader& h) {
    if (h.in_use >= h.max_records) return 0;
    // Freed slots are reused before the file grows. With none free, the used slots are exactly 1
    // to in_use, so in_use + 1 is the next page. After slot 2 of 3 is released the next slot is 2,
    // then 4. The 0 returned above means full.
    return h.free_head != 0 ? h.free_head : h.in_use + 1;
}

// Kept apart from table_next_slot so that the header changes after the page and index writes have
// succeeded. `next_free` matters just for a slot taken from the head of the free chain.
void table_commit_slot(TableHeader& h, std::uint32_t slot, std::uint32_t next_free) {
    if (slot != 0 && slot == h.free_head) {
        h.free_head = next_free;
        if (h.free_count > 0) --h.free_count;
    }
    ++h.in_use;
}

// The caller must store the returned old head in the first word of the freed page, which links the
// chain. Releasing 2 and then 5 gives head 5, page 5 holding 2 and page 2 holding 0.
std::uint32_t table_release_slot(TableHeader& h, std::uint32_t slot) {
    std::uint32_t previous = h.free_head;
    h.free_head = slot;
    if (h.in_use > 0) --h.in_use;
    ++h.free_count;
    return previous;
}

TableStatus table_writer_create_record(TableWriter& w, std::uint32_t record) {
    if (!w.file) return TableStatus::no_file;
    if (record < 1 || record > w.layout.max_records) return TableStatus::absent;
    // Creating a record that exists succeeds and leaves its contents alone.
    if (w.index[record - 1] != 0) return TableStatus::ok;
    std::uint32_t slot = table_next_slot(w.header);
    if (slot == 0) return TableStatus::full;
    std::uint32_t next_free = 0;
    // The link to the next free slot lies in the page about to be overwritten, so it has to be
    // read first.
    if (slot == w.header.free_head) {
        std::uint8_t b[4];
        if (TableStatus s = read_at(w.file, table_slot_offset(w.layout, slot), b, 4); s != TableStatus::ok) return s;
        next_free = le_get_u32(b);
    }
    std::vector<std::uint8_t> page(w.layout.page_size, 0);
    le_put_u32(page.data(), record);
    // The page goes out before the index word, so a failed page write leaves the index not naming
    // it. Writing the full page also clears what a deleted record left there.
    if (TableStatus s = write_at(w.file, table_slot_offset(w.layout, slot), page.data(), page.size());
        s != TableStatus::ok)
        return s;
    if (TableStatus s = write_word_at(w.file, table_index_word_offset(w.layout, record), slot); s != TableStatus::ok)
        return s;
    table_commit_slot(w.header, slot, next_free);
    w.index[record - 1] = slot;
    w.header.highest = std::max(w.header.highest, record);
    return TableStatus::ok;
}

TableStatus table_writer_delete_record(TableWriter& w, std::uint32_t record) {
    if (!w.file) return TableStatus::no_file;
    if (record < 1 || record > w.layout.max_records || w.index[record - 1] == 0) return TableStatus::absent;
    std::uint32_t slot = w.index[record - 1];
    // The file's index word is cleared before anything in memory changes; if that fails, the
    // record still exists for this writer.
    if (TableStatus s = write_word_at(w.file, table_index_word_offset(w.layout, record), 0); s != TableStatus::ok)
        return s;
    w.index[record - 1] = 0;
    // Deleting the highest record searches downwards for the next one present: with records 1, 4
    // and 7, deleting 7 gives 4. When none is left the result is 0.
    if (record == w.header.highest) {
        std::uint32_t r = record - 1;
        while (r > 0 && w.index[r - 1] == 0) --r;
        w.header.highest = r;
    }
    std::uint32_t previous = table_release_slot(w.header, slot);
    return write_word_at(w.file, table_slot_offset(w.layout, slot), previous);
}

// `first_word` counts from 0, and word 0 is the record number that table_reader_read compares, so
// values written there must keep it.
TableStatus table_writer_put_words(TableWriter& w, std::uint32_t record, std::uint32_t first_word,
                                   std::span<const std::uint32_t> values) {
    if (!w.file) return TableStatus::no_file;
    if (record < 1 || record > w.layout.max_records || w.index[record - 1] == 0) return TableStatus::absent;
    // The first test keeps the subtraction from wrapping. With 33 words and a start of 30, up to 3
    // values fit; a start of 33 is accepted with no values.
    if (first_word > w.layout.words || values.size() > w.layout.words - first_word) return TableStatus::absent;
    std::vector<std::uint8_t> bytes(4 * values.size());
    for (std::size_t i = 0; i < values.size(); ++i) le_put_u32(bytes.data() + 4 * i, values[i]);
    return write_at(w.file, table_slot_offset(w.layout, w.index[record - 1]) + 4ull * first_word, bytes.data(),
                    bytes.size());
}

TableStatus table_writer_get_words(TableWriter& w, std::uint32_t record, std::uint32_t first_word,
                                   std::span<std::uint32_t> values) {
    if (!w.file) return TableStatus::no_file;
    if (record < 1 || record > w.layout.max_records || w.index[record - 1] == 0) return TableStatus::absent;
    if (first_word > w.layout.words || values.size() > w.layout.words - first_word) return TableStatus::absent;
    std::vector<std::uint8_t> bytes(4 * values.size());
    if (TableStatus s = read_at(w.file, table_slot_offset(w.layout, w.index[record - 1]) + 4ull * first_word,
                                bytes.data(), bytes.size());
        s != TableStatus::ok)
        return s;
    // `values` is filled after the whole read has succeeded, so a failure leaves it unchanged.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = le_get_u32(bytes.data() + 4 * i);
    return TableStatus::ok;
}

// Record counts, the free chain's head and the highest record are kept in memory and reach the
// file here, if `rewrite_header` is set. Otherwise the file keeps the header from
// table_writer_create.
TableStatus table_writer_close(TableWriter& w, bool rewrite_header) {
    if (!w.file) return TableStatus::no_file;
    TableStatus status = TableStatus::ok;
    if (rewrite_header) {
        std::vector<std::uint8_t> page(w.layout.page_size);
        table_encode_header(w.header, page);
        status = write_at(w.file, 0, page.data(), page.size());
    }
    // The file is closed even if the header write failed, and that earlier error is kept. Closing
    // flushes buffered data, so its failure counts as a write error.
    if (std::fclose(w.file) != 0 && status == TableStatus::ok) status = TableStatus::io_error;
    w.file = nullptr;
    return status;
}

}  // namespace formats
