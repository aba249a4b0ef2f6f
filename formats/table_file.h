// The paged table-file layout of the problem database: page arithmetic, the
// header, descriptor and index pages, checks against the file size, and a plain
// reading and writing side over stdio. Front ends (the solvers' table reader,
// the translator's record store) keep their own caches and error policies and
// share only this codec. All words are 32-bit little-endian; offsets 64-bit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "formats/endian.h"

namespace formats {

// Pages are the record size rounded up to this many bytes.
constexpr std::uint32_t kTablePageUnit = 128;
// Words of the header page that carry meaning.
constexpr std::uint32_t kTableHeaderWords = 9;
// Descriptor pair of every record word: type 1, width 4 bytes.
constexpr std::uint32_t kTableFieldType = 1;
constexpr std::uint32_t kTableFieldWidth = 4;
// Descriptor-page count that the solvers' reader assumes for every table.
constexpr std::uint32_t kSolverDescriptorPages = 2;

// P = 4W rounded up to a multiple of 128 bytes; 0 when W is 0 or the page
// would not fit 32 bits.
std::uint32_t table_page_size(std::uint32_t words);
// D = ceil(8W / P): pages of (type, width) pairs, P / 8 pairs per page.
std::uint32_t table_descriptor_pages(std::uint32_t words, std::uint32_t page_size);
// X = ceil(R / (P / 4)): pages of the index, one word per record number.
std::uint64_t table_index_pages(std::uint64_t max_records, std::uint32_t page_size);

// Geometry of one table file. Page n (1-based) lies at byte (n - 1) x P.
struct TableLayout {
    std::uint32_t words = 0;             // W, words per record including word 0
    std::uint32_t page_size = 0;         // P
    std::uint32_t max_records = 0;       // R, index slots
    std::uint32_t descriptor_pages = 0;  // D
    std::uint64_t index_pages = 0;       // X
};

// Layout with D = ceil(8W / P) (the writing side's rule).
TableLayout table_layout(std::uint32_t words, std::uint32_t max_records);
// Layout with a given page size and descriptor-page count (the solvers read
// every table with D = 2 and take P from the header).
TableLayout table_layout_with(std::uint32_t page_size, std::uint32_t max_records, std::uint32_t descriptor_pages);

// Byte offset of the first index word: (D + 1) x P.
std::uint64_t table_index_offset(const TableLayout& t);
// Byte offset of the index word of record number r (1-based).
std::uint64_t table_index_word_offset(const TableLayout& t, std::uint32_t record);
// Byte offset of the data pages' origin: slot s lies at origin + s x P, which
// is (D + X) x P; slot 1 is therefore page D + X + 2.
std::uint64_t table_data_origin(const TableLayout& t);
// Byte offset of data slot s (1-based): (D + X + s) x P.
std::uint64_t table_slot_offset(const TableLayout& t, std::uint64_t slot);
// Size of a file with `slots` data pages.
std::uint64_t table_file_size(const TableLayout& t, std::uint64_t slots);
// Number of whole data slots that a file of `file_size` bytes holds.
std::uint64_t table_slots_in_file(const TableLayout& t, std::uint64_t file_size);

// The nine header words.
struct TableHeader {
    std::uint32_t page_size = 0;    // word 0, P
    std::uint32_t max_records = 0;  // word 1, R
    std::uint32_t words = 0;        // word 2, W
    std::uint32_t reserved3 = 0;    // word 3
    std::uint32_t in_use = 0;       // word 4, data pages allocated and not freed
    std::uint32_t free_count = 0;   // word 5
    std::uint32_t free_head = 0;    // word 6, first free slot, 0 = none
    std::uint32_t reserved7 = 0;    // word 7
    std::uint32_t highest = 0;      // word 8, highest record number in use
};

// Writes the header into the first 36 bytes of `page` and zeroes the rest.
void table_encode_header(const TableHeader& h, std::span<std::uint8_t> page);
// Decodes the leading words present in `bytes` (up to nine); missing words
// stay 0. Returns the number of whole words decoded.
std::uint32_t table_decode_header(std::span<const std::uint8_t> bytes, TableHeader* h);
// A header for a new, empty table of this layout.
TableHeader table_new_header(const TableLayout& t);

// Fills descriptor page `index` (0-based, below D) of a table of W words:
// pairs (1, 4) for the words that fall on this page, zeros after the last.
// Wide tables are built one page at a time.
void table_encode_descriptor_page(std::uint32_t words, std::uint32_t page_size, std::uint32_t index,
                                  std::span<std::uint8_t> page);

// Checks of a header against the layout rules and the file's size; each
// returns true when the file can hold what the header claims.
// Page size: a non-zero multiple of 128.
bool table_page_size_valid(std::uint32_t page_size);
// The whole index lies inside the file.
bool table_index_fits(const TableLayout& t, std::uint64_t file_size);
// Records in use: no more than the index slots, and that many data pages
// lie inside the file.
bool table_in_use_valid(const TableLayout& t, std::uint64_t in_use, std::uint64_t file_size);
// Data slot s (1-based) lies wholly inside the file.
bool table_slot_fits(const TableLayout& t, std::uint64_t slot, std::uint64_t file_size);

// Size of an open stream in bytes (the position is kept); -1 on failure.
std::int64_t stream_size(std::FILE* f);
// Seeks with a 64-bit offset from the start; false on failure.
bool stream_seek(std::FILE* f, std::uint64_t offset);

// Outcome of the plain reading and writing side.
enum class TableStatus {
    ok,
    absent,       // record number without a data slot or outside the index
    no_file,      // cannot be opened or created
    end_of_file,  // a read ran past the end of the file
    io_error,     // the stream failed
    bad_format,   // the file contradicts its own header or size
    full,         // every index slot holds a record
};

// Plain reading side: opens a table, validates header and index against the
// file size, reads records by number.
struct TableReader {
    std::FILE* file = nullptr;
    TableLayout layout;
    TableHeader header;
    std::uint64_t file_size = 0;
    std::vector<std::uint32_t> index;  // data slot of record r at index[r - 1]
};

// Opens `path` read-only. `descriptor_pages` 0 takes D = ceil(8W / P) from the
// header's words; otherwise the given D is used.
TableStatus table_reader_open(TableReader& r, const std::string& path, std::uint32_t descriptor_pages = 0);
// Reads the whole page of record r (1-based) into `page` (P bytes). A page
// whose word 0 is not r is bad_format.
TableStatus table_reader_read(TableReader& r, std::uint32_t record, std::vector<std::uint8_t>& page);
void table_reader_close(TableReader& r);

// Plain writing side: creates a table file and creates, deletes and fills
// records by the layout's rules; the index is kept in memory and written
// through.
struct TableWriter {
    std::FILE* file = nullptr;
    TableLayout layout;
    TableHeader header;
    std::vector<std::uint32_t> index;  // data slot of record r at index[r - 1]
};

// Creates (replacing) `path`: header with zero counters, descriptor pages,
// zero index pages. `descriptor_pages` 0 computes D = ceil(8W / P).
TableStatus table_writer_create(TableWriter& w, const std::string& path, std::uint32_t words, std::uint32_t max_records,
                                std::uint32_t descriptor_pages = 0);
// Creates record r (1-based); an existing record is kept as it is. Full when
// every slot is in use; absent when r is outside 1..R.
TableStatus table_writer_create_record(TableWriter& w, std::uint32_t record);
// Deletes record r: index word 0, page onto the free list, highest lowered.
TableStatus table_writer_delete_record(TableWriter& w, std::uint32_t record);
// Writes `values` into words first .. first + n - 1 of a present record
// (word 0 is the record number). Words outside the record are refused (absent).
TableStatus table_writer_put_words(TableWriter& w, std::uint32_t record, std::uint32_t first_word,
                                   std::span<const std::uint32_t> values);
// Reads words of a present record.
TableStatus table_writer_get_words(TableWriter& w, std::uint32_t record, std::uint32_t first_word,
                                   std::span<std::uint32_t> values);
// Closes; with `rewrite_header` the header gets the in-memory counters, else
// the header written at creation stays.
TableStatus table_writer_close(TableWriter& w, bool rewrite_header);

// Counter steps of the writing side, for front ends with their own page
// handling. Slot for a new record: the free-list head when there is one (the
// caller then reads that page's word 0 as `next_free` and commits), else
// in_use + 1; 0 when in_use has reached R.
std::uint32_t table_next_slot(const TableHeader& h);
void table_commit_slot(TableHeader& h, std::uint32_t slot, std::uint32_t next_free);
// Puts `slot` at the head of the free list; returns the word to write into
// the freed page's word 0 (the previous head).
std::uint32_t table_release_slot(TableHeader& h, std::uint32_t slot);

}  // namespace formats
