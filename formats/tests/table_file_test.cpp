// Tests of the table-file codec: little-endian words, page arithmetic against
// hand-worked layouts, descriptor pages, the writing side's slot rules and the
// reading side's checks of damaged files.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/table_file.h"
#include "testsupport/db_builder.h"
#include "testsupport/temp_dir.h"

namespace {

using formats::TableStatus;
using testsupport::TempDir;

// Takes plain int literals and narrows each to a byte by a cast, so expected bytes can be listed
// as {0xFE, 0xFF} without a narrowing error in the braces.
std::vector<std::uint8_t> bytes_of(std::initializer_list<int> v) {
    std::vector<std::uint8_t> b;
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return b;
}

// One buffer serves each step, so a step checks just the bytes its own put has written: two for
// u16, four for u32, i32 and f32, eight for f64 and u64. The expected bytes are spelled out
// because a put and a get that shared the same wrong order would still round-trip.
TEST(LittleEndian, WordsHaveTheirByteOrder) {
    std::uint8_t b[8] = {};
    formats::le_put_u32(b, 0x04030201u);
    EXPECT_EQ(std::vector<std::uint8_t>(b, b + 4), bytes_of({1, 2, 3, 4}));
    // In two's complement -2 is 0xFFFFFFFE, so the low byte FE comes first.
    formats::le_put_i32(b, -2);
    EXPECT_EQ(std::vector<std::uint8_t>(b, b + 4), bytes_of({0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(formats::le_get_i32(b), -2);
    formats::le_put_f32(b, 1.0f);  // IEEE single 1.0 = 0x3F800000
    EXPECT_EQ(std::vector<std::uint8_t>(b, b + 4), bytes_of({0x00, 0x00, 0x80, 0x3F}));
    formats::le_put_f64(b, -2.0);  // IEEE double -2.0 = 0xC000000000000000
    EXPECT_EQ(std::vector<std::uint8_t>(b, b + 8), bytes_of({0, 0, 0, 0, 0, 0, 0, 0xC0}));
    EXPECT_EQ(formats::le_get_f64(b), -2.0);
    formats::le_put_u16(b, 0xBEEF);
    EXPECT_EQ(b[0], 0xEF);
    EXPECT_EQ(b[1], 0xBE);
    formats::le_put_u64(b, 0x0102030405060708ull);
    EXPECT_EQ(b[0], 8);
    EXPECT_EQ(b[7], 1);
}

// One row: the table's words per record and record capacity, then the layout expected from them.
// Page counts of the index and byte offsets are 64-bit because large tables pass 4 GB.
struct LayoutCase {
    const char* what;
    std::uint32_t words, records;
    std::uint32_t page, descriptors;
    std::uint64_t index_pages, index_offset, slot1_offset;
};

// The rules behind the rows: P is 4 x words rounded up to a multiple of 128, D = ceil(8 x words /
// P) pages hold the descriptors, and X = ceil(records / (P / 4)) pages hold one 4-byte index entry
// per record. One header page comes first, so the index starts at (1 + D) x P and slot 1 at (1 + D
// + X) x P. For 12 words and 100 records: X = ceil(100 / 32) = 4 and slot 1 is at 6 x 128 = 768.
TEST(TableLayout, HandWorkedLayouts) {
    const LayoutCase cases[] = {
        // 12 words: P = 128, D = ceil(96 / 128) = 1, index from byte 2P.
        {"12-word table", 12, 100, 128, 1, 4, 256, (1 + 4 + 1) * 128},
        // 32 words, 2,048,000 records: X = 2048000 / 32 = 64000; first data page
        // 64004, at byte 64003 x 128 = 8,192,384.
        {"node table", 32, 2048000, 128, 2, 64000, 384, 8192384},
        // 81 words, 70 records: P = 384, D = ceil(648 / 384) = 2, X = 1, data at 4P.
        {"master table", 81, 70, 384, 2, 1, 1152, 1536},
        // 33 words: 132 bytes round up to 256; D = ceil(264 / 256) = 2.
        {"just over a unit", 33, 64, 256, 2, 1, 768, 1024},
        // 320 words: P = 1280, D = 2560 / 1280 = 2; X = ceil(1000 / 320) = 4.
        {"wide table", 320, 1000, 1280, 2, 4, 3840, (2 + 4 + 1) * 1280ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        formats::TableLayout t = formats::table_layout(c.words, c.records);
        EXPECT_EQ(t.page_size, c.page);
        EXPECT_EQ(t.descriptor_pages, c.descriptors);
        EXPECT_EQ(t.index_pages, c.index_pages);
        EXPECT_EQ(formats::table_index_offset(t), c.index_offset);
        EXPECT_EQ(formats::table_slot_offset(t, 1), c.slot1_offset);
        // Slots count from 1 and lie one page apart, so slot 3 is two pages after slot 1.
        EXPECT_EQ(formats::table_slot_offset(t, 3), c.slot1_offset + 2ull * c.page);
    }
}

// Here the descriptor page count is given instead of derived from the record length, and the first
// argument is the page size in bytes, not a word count.
TEST(TableLayout, SolverReadingUsesTwoDescriptorPages) {
    // The solvers place slot s at ((R - 1) div (P / 4) + 4) x P + (s - 1) x P.
    formats::TableLayout t = formats::table_layout_with(128, 100, formats::kSolverDescriptorPages);
    EXPECT_EQ(formats::table_index_offset(t), 3u * 128);
    // The integer division rounds down: 99 / 32 = 3, so slot 1 is at 7 x 128 = 896. That equals
    // one header page, two descriptor pages and ceil(100 / 32) = 4 index pages, since (R - 1) div
    // n + 1 is ceil(R / n).
    EXPECT_EQ(formats::table_slot_offset(t, 1), ((100 - 1) / 32 + 4) * 128u);
}

TEST(TableLayout, OffsetsBeyondFourGigabytes) {
    // 2,048,000 slots of 4096 bytes end past 2^32: no 32-bit wrap.
    formats::TableLayout t = formats::table_layout(1024, 2048000);
    // 1024 words give P = 4096, D = 2 and X = 2048000 / 1024 = 2000. The last slot has 1 + 2 +
    // 2000 + 2047999 pages before it, which is the sum written here. The ull suffix keeps the
    // product in 64 bits; it comes to 8,396,808,192.
    std::uint64_t expected = (2ull + 2000 + 2048000) * 4096;
    EXPECT_EQ(formats::table_slot_offset(t, 2048000), expected);
    EXPECT_GT(expected, 0xFFFFFFFFull);
}

// Each word of a record has an 8-byte pair (1, 4), so a 384-byte page holds 48 pairs and 81 - 48 =
// 33 are left for page 1.
TEST(TableDescriptorPages, PairsRunAcrossPagesAndStopAtTheLastWord) {
    // 81 words on 384-byte pages: 48 pairs on the first page, 33 on the second.
    std::vector<std::uint8_t> page(384, 0xAA);
    formats::table_encode_descriptor_page(81, 384, 0, page);
    for (int k = 0; k < 48; ++k) {
        EXPECT_EQ(formats::le_get_u32(&page[8 * k]), 1u);
        EXPECT_EQ(formats::le_get_u32(&page[8 * k + 4]), 4u);
    }
    // The buffer still holds the 48 pairs of page 0. The encoder has to clear the bytes from 8 x
    // 33 = 264 onwards, or 15 old pairs would follow the last word.
    formats::table_encode_descriptor_page(81, 384, 1, page);
    for (int k = 0; k < 33; ++k) EXPECT_EQ(formats::le_get_u32(&page[8 * k]), 1u);
    for (std::size_t i = 8 * 33; i < page.size(); ++i) ASSERT_EQ(page[i], 0) << i;
}

// A 32-word table of 100 records holding records 1 and 3: P = 128, D = 2,
// X = 4; slots 1 and 2 at bytes 7P and 8P; file size 9P.
TEST(TableWriter, FileBytesMatchTheLayout) {
    TempDir dir;
    testsupport::TableBuilder b(".NOD", 32, 100);
    // Setting a field also creates the record. Word w lies at byte 4w of the data page, so word 31
    // is at byte 124; word 0 is the record's own number.
    b.set_f32(1, 1, 2.5f).set_i32(3, 31, -7);
    ASSERT_TRUE(b.write(dir.file("p.NOD")));
    auto f = testsupport::read_file(dir.file("p.NOD"));
    // Three pages of header and descriptors, four of index and two of data. The size is asserted
    // first because the checks below index straight into the bytes.
    ASSERT_EQ(f.size(), 9u * 128);
    const std::uint32_t header[9] = {128, 100, 32, 0, 2, 0, 0, 0, 3};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(formats::le_get_u32(&f[4 * i]), header[i]) << "header word " << i;
    EXPECT_EQ(formats::le_get_u32(&f[128]), 1u);  // first descriptor pair
    EXPECT_EQ(formats::le_get_u32(&f[128 + 4]), 4u);
    // The entry of record r is at 3P + 4(r - 1) and holds a slot number, with 0 for a record that
    // does not exist. Record 3 gets slot 2, not 3: slots are handed out as records are created.
    EXPECT_EQ(formats::le_get_u32(&f[3 * 128]), 1u);  // index of record 1
    EXPECT_EQ(formats::le_get_u32(&f[3 * 128 + 4]), 0u);
    EXPECT_EQ(formats::le_get_u32(&f[3 * 128 + 8]), 2u);  // index of record 3
    EXPECT_EQ(formats::le_get_u32(&f[7 * 128]), 1u);      // record 1's number
    EXPECT_EQ(formats::le_get_f32(&f[7 * 128 + 4]), 2.5f);
    EXPECT_EQ(formats::le_get_u32(&f[8 * 128]), 3u);
    EXPECT_EQ(formats::le_get_i32(&f[8 * 128 + 124]), -7);
}

TEST(TableWriter, FreeListReusesTheLastFreedSlotFirst) {
    TempDir dir;
    formats::TableWriter w;
    ASSERT_EQ(formats::table_writer_create(w, dir.file("t.LIN"), 12, 20), TableStatus::ok);
    // The numbers are out of order on purpose: slots 1, 2 and 3 go to records 3, 9 and 5 in order
    // of creation.
    for (std::uint32_t r : {3u, 9u, 5u}) ASSERT_EQ(formats::table_writer_create_record(w, r), TableStatus::ok);
    EXPECT_EQ(w.index[3 - 1], 1u);
    EXPECT_EQ(w.index[9 - 1], 2u);
    EXPECT_EQ(w.index[5 - 1], 3u);
    // Removing the highest record makes the writer find the largest number still in use, which is
    // 5, not 8. Slot 2 becomes the head of the free list.
    ASSERT_EQ(formats::table_writer_delete_record(w, 9), TableStatus::ok);
    EXPECT_EQ(w.header.highest, 5u);
    EXPECT_EQ(w.header.in_use, 2u);
    EXPECT_EQ(w.header.free_count, 1u);
    EXPECT_EQ(w.header.free_head, 2u);
    ASSERT_EQ(formats::table_writer_delete_record(w, 3), TableStatus::ok);
    EXPECT_EQ(w.header.free_head, 1u);  // freed slot 1 now heads the list, then slot 2
    // Free slots are used before the file grows. Record 7 takes slot 1 and leaves slot 2 as head;
    // record 11 then takes slot 2, and head and count return to 0.
    ASSERT_EQ(formats::table_writer_create_record(w, 7), TableStatus::ok);
    EXPECT_EQ(w.index[7 - 1], 1u);
    EXPECT_EQ(w.header.free_head, 2u);
    ASSERT_EQ(formats::table_writer_create_record(w, 11), TableStatus::ok);
    EXPECT_EQ(w.index[11 - 1], 2u);
    EXPECT_EQ(w.header.free_head, 0u);
    EXPECT_EQ(w.header.free_count, 0u);
    EXPECT_EQ(w.header.in_use, 3u);
    EXPECT_EQ(w.header.highest, 11u);
    // The reused page was zeroed: only its record number remains.
    std::uint32_t words[12];
    ASSERT_EQ(formats::table_writer_get_words(w, 7, 0, words), TableStatus::ok);
    EXPECT_EQ(words[0], 7u);
    for (int i = 1; i < 12; ++i) EXPECT_EQ(words[i], 0u);
    ASSERT_EQ(formats::table_writer_close(w, true), TableStatus::ok);
}

TEST(TableWriter, ExistingRecordKeepsItsFieldsAndOutOfRangeIsRefused) {
    TempDir dir;
    formats::TableWriter w;
    ASSERT_EQ(formats::table_writer_create(w, dir.file("t.MAS"), 81, 70), TableStatus::ok);
    ASSERT_EQ(formats::table_writer_create_record(w, 7), TableStatus::ok);
    // The array length sets how many words are written, starting at the given word.
    const std::uint32_t v[] = {42};
    ASSERT_EQ(formats::table_writer_put_words(w, 7, 5, v), TableStatus::ok);
    // Creating a record that exists succeeds and changes nothing: the count stays 1 and word 5
    // keeps its 42.
    ASSERT_EQ(formats::table_writer_create_record(w, 7), TableStatus::ok);
    EXPECT_EQ(w.header.in_use, 1u);
    std::uint32_t got[1];
    ASSERT_EQ(formats::table_writer_get_words(w, 7, 5, got), TableStatus::ok);
    EXPECT_EQ(got[0], 42u);
    // Records run from 1 to 70 and words from 0 to 80. A number outside these ranges and a record
    // not yet created give the same status, absent.
    EXPECT_EQ(formats::table_writer_create_record(w, 0), TableStatus::absent);
    EXPECT_EQ(formats::table_writer_create_record(w, 71), TableStatus::absent);
    EXPECT_EQ(formats::table_writer_put_words(w, 8, 1, v), TableStatus::absent);
    EXPECT_EQ(formats::table_writer_put_words(w, 7, 81, v), TableStatus::absent);  // past the last word
    const std::uint32_t two[] = {1, 2};
    // The start word 80 is valid, but two words would also cover word 81, so the whole range has
    // to be checked, not just its start.
    EXPECT_EQ(formats::table_writer_put_words(w, 7, 80, two), TableStatus::absent);
    EXPECT_EQ(formats::table_writer_close(w, false), TableStatus::ok);
    // Without the header rewrite the counters on disk stay those of creation.
    auto f = testsupport::read_file(dir.file("t.MAS"));
    // Byte 16 is header word 4, the records in use. It is 1 in memory at this point but still 0 on
    // disk.
    EXPECT_EQ(formats::le_get_u32(&f[16]), 0u);
}

TEST(TableReader, ReadsBackWhatTheBuilderWrote) {
    TempDir dir;
    // 64 words fill a 256-byte page, so word 63 is at byte 252. Multiples of 0.25 this small are
    // exact in a float, which allows the plain equality check below.
    testsupport::TableBuilder b(".ELE", 64, 50);
    for (std::uint32_t r : {2u, 17u, 40u}) b.set_words(r, 1, {r * 10, r * 10 + 1}).set_f32(r, 63, 0.25f * r);
    ASSERT_TRUE(b.write(dir.file("p.ELE")));
    formats::TableReader rd;
    ASSERT_EQ(formats::table_reader_open(rd, dir.file("p.ELE")), TableStatus::ok);
    EXPECT_EQ(rd.header.in_use, 3u);
    EXPECT_EQ(rd.header.highest, 40u);
    // Passed in empty and reused for each read; the reader gives it the size of a page.
    std::vector<std::uint8_t> page;
    for (std::uint32_t r : {2u, 17u, 40u}) {
        ASSERT_EQ(formats::table_reader_read(rd, r, page), TableStatus::ok);
        EXPECT_EQ(formats::le_get_u32(&page[0]), r);
        EXPECT_EQ(formats::le_get_u32(&page[4]), r * 10);
        EXPECT_EQ(formats::le_get_u32(&page[8]), r * 10 + 1);
        EXPECT_EQ(formats::le_get_f32(&page[252]), 0.25f * r);
    }
    // Record 3 is within range but has no slot, while 0 and 51 lie outside 1 to 50. The caller
    // sees absent in each case.
    EXPECT_EQ(formats::table_reader_read(rd, 3, page), TableStatus::absent);
    EXPECT_EQ(formats::table_reader_read(rd, 0, page), TableStatus::absent);
    EXPECT_EQ(formats::table_reader_read(rd, 51, page), TableStatus::absent);
    formats::table_reader_close(rd);
}

// Damage applied to a valid 32-word, 100-record file with records 1 and 3
// (P = 128; header at 0, index at 3P, slots 1 and 2 at 7P and 8P).
struct Damage {
    // The lambdas in the rows capture nothing, so they convert to this plain function pointer.
    // Where the open is expected to fail, read3_status is not compared.
    const char* what;
    void (*apply)(std::vector<std::uint8_t>&);
    TableStatus open_status;
    TableStatus read3_status;  // reading record 3 when the open succeeded
};

TEST(TableReader, DamagedFilesAreRejected) {
    // The numbers behind the rows: the file is 9P = 1152 bytes, with two data pages after byte 7P.
    // Three records in use or an index entry naming slot 3 would need a page at 9P, past the end,
    // and losing 64 bytes cuts slot 2 short. A wrong record number inside a data page passes the
    // open and shows up when that record is read.
    const Damage cases[] = {
        {"page size not a multiple of 128", [](auto& f) { formats::le_put_u32(&f[0], 100); }, TableStatus::bad_format,
         TableStatus::ok},
        {"page size zero", [](auto& f) { formats::le_put_u32(&f[0], 0); }, TableStatus::bad_format, TableStatus::ok},
        {"short header", [](auto& f) { f.resize(20); }, TableStatus::end_of_file, TableStatus::ok},
        {"records in use beyond the index", [](auto& f) { formats::le_put_u32(&f[16], 101); }, TableStatus::bad_format,
         TableStatus::ok},
        {"records in use beyond the data pages", [](auto& f) { formats::le_put_u32(&f[16], 3); },
         TableStatus::bad_format, TableStatus::ok},
        {"index longer than the file", [](auto& f) { formats::le_put_u32(&f[4], 0x7FFFFFFF); }, TableStatus::bad_format,
         TableStatus::ok},
        {"index slot past the end of the file", [](auto& f) { formats::le_put_u32(&f[3 * 128 + 8], 3); },
         TableStatus::bad_format, TableStatus::ok},
        {"truncated data page", [](auto& f) { f.resize(f.size() - 64); }, TableStatus::bad_format, TableStatus::ok},
        {"data page of another record", [](auto& f) { formats::le_put_u32(&f[8 * 128], 4); }, TableStatus::ok,
         TableStatus::bad_format},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory and a newly built file for each row, so damage does not add up.
        TempDir dir;
        testsupport::TableBuilder b(".NOD", 32, 100);
        b.record(1);
        b.record(3);
        ASSERT_TRUE(b.write(dir.file("p.NOD")));
        auto f = testsupport::read_file(dir.file("p.NOD"));
        c.apply(f);
        ASSERT_TRUE(testsupport::write_file(dir.file("p.NOD"), f));
        formats::TableReader rd;
        EXPECT_EQ(formats::table_reader_open(rd, dir.file("p.NOD")), c.open_status);
        if (c.open_status == TableStatus::ok) {
            std::vector<std::uint8_t> page;
            EXPECT_EQ(formats::table_reader_read(rd, 3, page), c.read3_status);
        }
        // Reached after a refused open as well, so closing must accept a reader that did not open.
        formats::table_reader_close(rd);
    }
}

TEST(TableReader, MissingFile) {
    TempDir dir;
    formats::TableReader rd;
    // A missing file has its own status, which lets a caller tell it from a damaged one.
    EXPECT_EQ(formats::table_reader_open(rd, dir.file("none.NOD")), TableStatus::no_file);
}

}  // namespace
