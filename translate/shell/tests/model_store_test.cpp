// Tests of the record store: file layout worked out by hand, field placement
// with the master table's shift, record life (create, delete, free-list reuse,
// highest record), range checks, caches against uncached files, failures, shut.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "testsupport/case_name.h"
#include "translate/shell/model_store.h"
#include "translate/shell/tests/temp_dir.h"

using namespace shell;
using shell_test::read_file;
using shell_test::TempDir;
using shell_test::word_at;

namespace {

// The spare table's extension: a table of one small record that spill()
// writes to, numbered after the tables a test opens.
const std::string kSpare = ".SPR";

// Opens the store under `base` with the tables' extensions and the spare
// table after them.
void open_with_spare(ModelStore& s, const std::string& base, std::vector<std::string> exts) {
    store_define_table(s, static_cast<int>(exts.size()) + 1, 1, 1);
    exts.push_back(kSpare);
    store_open(s, base, exts);
}

// A store in dir with one table defined under the given number (and the spare).
void open_one(ModelStore& s, const TempDir& dir, int table, std::int32_t max_records, std::int32_t words) {
    store_define_table(s, table, max_records, words);
    std::vector<std::string> exts;
    for (int t = 1; t <= table; ++t) exts.push_back(".T" + std::to_string(t / 10) + std::to_string(t % 10));
    open_with_spare(s, dir.file("job%"), exts);
}

// Writes back every chunk the store holds, as a run's store does when its
// cache is full (nothing else writes a table's pages to its file): with no
// room left, the chunk that a record of the spare table takes in first
// pushes out all others.
void spill(ModelStore& s) {
    int spare = 1;
    while (spare < kStoreTableLimit && s.tables[spare].ext != kSpare) ++spare;
    ASSERT_EQ(s.tables[spare].ext, kSpare);
    s.cache_limit = 0;
    store_put_int(s, spare, 1, 1, 1);
}

struct LayoutCase {
    const char* name;
    int table;
    std::int32_t words, max_records;
    std::int64_t page, index_at, slot1_at;  // worked out by hand
};

// P = 4W rounded up to 128, D = ceil(8W / P), I = ceil(R / (P / 4));
// index at (1 + D) P, slot s at (D + I + s) P.
const LayoutCase kLayouts[] = {
    {"12 words: one descriptor page", 2, 12, 400, 128, 256, 1920},
    {"node-sized table", 2, 32, 2048000, 128, 384, 8192384},
    {"master table", 1, 81, 70, 384, 1152, 1536},
    {"curves", 2, 1024, 5010, 4096, 12288, 32768},
    {"beam loads: descriptors beyond one work page", 2, 1602, 10, 6528, 19584, 26112},
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class StoreLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(StoreLayout, FileHoldsHeaderDescriptorsIndexAndRecordPage) {
    const LayoutCase& c = GetParam();
    TempDir dir;
    std::string path;
    std::vector<unsigned char> b;
    {
        ModelStore s;
        open_one(s, dir, c.table, c.max_records, c.words);
        const int key = c.table == TBL_MAS ? 0 : 1;
        store_put_int(s, c.table, 3, key, 1);
        path = store_table_path(s, c.table);
        spill(s);
        b = read_file(path);
        store_shut(s);
    }
    ASSERT_EQ(static_cast<std::int64_t>(b.size()), c.slot1_at + c.page);
    const std::int32_t header[9] = {static_cast<std::int32_t>(c.page), c.max_records, c.words, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(word_at(b, 4 * i), header[i]) << "header word " << i;
    // First and last descriptor pair, and nothing after the last one.
    EXPECT_EQ(word_at(b, c.page), 1);
    EXPECT_EQ(word_at(b, c.page + 4), 4);
    EXPECT_EQ(word_at(b, c.page + 8 * (c.words - 1)), 1);
    EXPECT_EQ(word_at(b, c.page + 8 * (c.words - 1) + 4), 4);
    if (c.page + 8 * c.words < c.index_at) {
        EXPECT_EQ(word_at(b, c.page + 8 * c.words), 0);
    }
    // Record 3 lives in slot 1.
    EXPECT_EQ(word_at(b, c.index_at), 0);
    EXPECT_EQ(word_at(b, c.index_at + 8), 1);
    EXPECT_EQ(word_at(b, c.slot1_at), 3);
}

INSTANTIATE_TEST_SUITE_P(Tables, StoreLayout, ::testing::ValuesIn(kLayouts), testsupport::NamedCase());

TEST(ModelStore, FieldsLandInTheirWordsWithTheMasterShift) {
    TempDir dir;
    ModelStore s;
    store_define_table(s, 1, 70, 81);
    store_define_table(s, 2, 400, 12);
    open_with_spare(s, dir.file("job%"), {".MAS", ".LIN"});
    store_put_int(s, 1, 3, 0, 3);  // master: field 0 is the key
    store_put_int(s, 2, 3, 1, 3);
    store_put_int(s, 1, 3, 5, 77);
    store_put_int(s, 2, 3, 5, 77);
    store_put_real(s, 2, 3, 12, 2.5f);
    EXPECT_EQ(store_get_int(s, 1, 3, 5), 77);
    EXPECT_EQ(store_get_int(s, 1, 3, 1), 0);  // an ordinary field in the master table
    EXPECT_FLOAT_EQ(store_get_real(s, 2, 3, 12), 2.5f);
    EXPECT_EQ(store_get_int(s, 2, 3, 1), 3);  // field 1 is the record number
    const std::string mas = store_table_path(s, 1), lin = store_table_path(s, 2);
    spill(s);
    auto m = read_file(mas), l = read_file(lin);
    store_shut(s);
    EXPECT_EQ(word_at(m, 1536 + 4 * 5), 77);  // master field 5 = word 5
    EXPECT_EQ(word_at(l, 1920 + 4 * 4), 77);  // other tables: field 5 = word 4
    float f;
    std::int32_t w = word_at(l, 1920 + 4 * 11);
    std::memcpy(&f, &w, 4);
    EXPECT_EQ(f, 2.5f);
}

TEST(ModelStore, AbsentRecordsDropWritesAndReadZero) {
    TempDir dir;
    ModelStore s;
    open_one(s, dir, 2, 100, 10);
    store_put_int(s, 2, 7, 5, 42);
    EXPECT_EQ(store_get_int(s, 2, 7, 5), 0);
    store_put_int(s, 2, 7, 1, 1);
    EXPECT_EQ(store_get_int(s, 2, 7, 5), 0);  // the dropped write did not survive
    store_put_int(s, 2, 7, 5, 42);
    store_put_int(s, 2, 7, 1, 99);  // creating again keeps the record and its fields
    EXPECT_EQ(store_record_count(s, 2), 1);
    EXPECT_EQ(store_get_int(s, 2, 7, 5), 42);
    EXPECT_EQ(store_get_int(s, 2, 7, 1), 7);
    std::int32_t out[3] = {9, 9, 9};
    store_get_ints(s, 2, 8, 2, 3, out);
    EXPECT_EQ(out[0] | out[1] | out[2], 0);
}

TEST(ModelStore, ArraysOfIntsAndReals) {
    TempDir dir;
    ModelStore s;
    open_one(s, dir, 2, 100, 10);
    store_put_int(s, 2, 4, 1, 1);
    const std::int32_t ints[3] = {-5, 6, 2147483647};
    const float reals[2] = {1.5f, -0.25f};
    store_put_ints(s, 2, 4, 2, 3, ints);
    store_put_reals(s, 2, 4, 9, 2, reals);
    std::int32_t gi[3];
    float gr[2];
    store_get_ints(s, 2, 4, 2, 3, gi);
    store_get_reals(s, 2, 4, 9, 2, gr);
    EXPECT_EQ(gi[0], -5);
    EXPECT_EQ(gi[1], 6);
    EXPECT_EQ(gi[2], 2147483647);
    EXPECT_EQ(gr[0], 1.5f);
    EXPECT_EQ(gr[1], -0.25f);
    store_get_ints(s, 2, 4, 2, 0, gi);  // count 0 writes nothing
    EXPECT_EQ(gi[0], -5);
}

TEST(ModelStore, DeletedSlotsAreReusedLastFreedFirst) {
    TempDir dir;
    std::string path;
    std::vector<unsigned char> b;
    {
        ModelStore s;
        open_one(s, dir, 2, 100, 12);
        for (std::int32_t r : {3, 9, 5}) store_put_int(s, 2, r, 1, 1);  // slots 1, 2, 3
        store_put_int(s, 2, 3, 2, 55);
        store_put_int(s, 2, 9, 1, 0);
        EXPECT_EQ(store_highest_record(s, 2), 5);
        EXPECT_EQ(store_record_count(s, 2), 2);
        store_put_int(s, 2, 12, 1, 1);             // takes slot 2, which 9 had
        store_put_int(s, 2, 3, 1, 0);              // frees slot 1
        store_put_int(s, 2, 5, 1, 0);              // frees slot 3: list 3 -> 1
        store_put_int(s, 2, 20, 1, 1);             // slot 3
        store_put_int(s, 2, 21, 1, 1);             // slot 1
        store_put_int(s, 2, 22, 1, 1);             // list empty: new slot 4
        EXPECT_EQ(store_get_int(s, 2, 21, 2), 0);  // nothing left over from record 3
        EXPECT_EQ(store_record_count(s, 2), 4);
        EXPECT_EQ(store_highest_record(s, 2), 22);
        path = store_table_path(s, 2);
        spill(s);
        b = read_file(path);
        store_shut(s);
    }
    const std::int64_t index = 256, data = (1 + 4) * 128;  // D = 1, I = 4
    auto slot_of = [&](int r) { return word_at(b, index + 4 * (r - 1)); };
    EXPECT_EQ(slot_of(12), 2);
    EXPECT_EQ(slot_of(20), 3);
    EXPECT_EQ(slot_of(21), 1);
    EXPECT_EQ(slot_of(22), 4);
    for (int r : {3, 5, 9}) EXPECT_EQ(slot_of(r), 0) << r;
    EXPECT_EQ(word_at(b, data + 1 * 128), 21);
    EXPECT_EQ(word_at(b, data + 2 * 128), 12);
    EXPECT_EQ(word_at(b, data + 3 * 128), 20);
    EXPECT_EQ(word_at(b, data + 4 * 128), 22);
}

TEST(ModelStore, HighestRecordFollowsDeletionsDownward) {
    TempDir dir;
    ModelStore s;
    open_one(s, dir, 2, 100, 4);
    for (std::int32_t r : {4, 10, 7}) store_put_int(s, 2, r, 1, 1);
    EXPECT_EQ(store_highest_record(s, 2), 10);
    const std::int32_t after[][3] = {{10, 7, 2}, {4, 7, 1}, {7, 0, 0}};  // deleted, highest, in use
    for (const auto& a : after) {
        store_put_int(s, 2, a[0], 1, 0);
        EXPECT_EQ(store_highest_record(s, 2), a[1]) << "after deleting " << a[0];
        EXPECT_EQ(store_record_count(s, 2), a[2]) << "after deleting " << a[0];
    }
    store_put_int(s, 2, 7, 1, 0);  // deleting an absent record changes nothing
    EXPECT_EQ(store_record_count(s, 2), 0);
}

TEST(ModelStore, FullTableRefusesNewRecords) {
    TempDir dir;
    ModelStore s;
    open_one(s, dir, 2, 2, 4);
    store_put_int(s, 2, 1, 1, 1);
    store_put_int(s, 2, 2, 1, 1);
    store_put_int(s, 2, 2, 3, 8);
    EXPECT_EQ(store_record_count(s, 2), 2);
    store_put_int(s, 2, 1, 1, 0);
    store_put_int(s, 2, 1, 1, 1);  // a freed slot can be taken again
    EXPECT_EQ(store_record_count(s, 2), 2);
    EXPECT_EQ(store_get_int(s, 2, 2, 3), 8);
}

struct RangeCase {
    const char* name;
    std::int32_t record;
    int first, count;
};

// Calls outside the table: nothing written, zeros read, neighbours untouched.
const RangeCase kRanges[] = {
    {"record 0", 0, 2, 1},           {"record above maximum", 11, 2, 1},      {"negative record", -3, 2, 1},
    {"field above record", 5, 7, 1}, {"field 0 outside the master", 5, 0, 1}, {"range past the end", 5, 5, 3},
    {"negative count", 5, 2, -1},    {"lowest field number", 5, INT_MIN, 1},  {"highest field number", 5, INT_MAX, 1},
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class StoreRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(StoreRanges, AreIgnored) {
    const RangeCase& c = GetParam();
    TempDir dir;
    ModelStore s;
    open_one(s, dir, 2, 10, 6);
    for (std::int32_t r : {4, 5, 6}) {
        store_put_int(s, 2, r, 1, 1);
        for (int f = 2; f <= 6; ++f) store_put_int(s, 2, r, f, 100 * r + f);
    }
    std::vector<std::int32_t> ones(c.count > 0 ? c.count : 1, -1);
    store_put_ints(s, 2, c.record, c.first, c.count, ones.data());
    if (c.count == 1) store_put_int(s, 2, c.record, c.first, -1);
    std::vector<std::int32_t> got(c.count > 0 ? c.count : 1, 7);
    store_get_ints(s, 2, c.record, c.first, c.count, got.data());
    if (c.count > 0) {
        for (std::int32_t g : got) EXPECT_EQ(g, 0);
    }
    for (std::int32_t r : {4, 5, 6})
        for (int f = 2; f <= 6; ++f)
            EXPECT_EQ(store_get_int(s, 2, r, f), 100 * r + f) << "record " << r << " field " << f;
    EXPECT_EQ(store_record_count(s, 2), 3);
}

INSTANTIATE_TEST_SUITE_P(Calls, StoreRanges, ::testing::ValuesIn(kRanges), testsupport::NamedCase());

// A count far beyond the record is refused before the caller's values are
// read or a buffer is sized from it.
TEST(ModelStore, OversizedCountsAreRefusedBeforeTheValuesAreRead) {
    TempDir dir;
    ModelStore s;
    open_one(s, dir, 2, 10, 6);
    store_put_int(s, 2, 5, 1, 1);
    store_put_int(s, 2, 5, 3, 33);
    const std::int32_t three[3] = {-1, -1, -1};
    const float reals[1] = {-1.0f};
    store_put_ints(s, 2, 5, 2, INT_MAX, three);
    store_put_reals(s, 2, 5, 2, INT_MAX / 2, reals);
    std::int32_t got[6] = {7, 7, 7, 7, 7, 7};
    store_get_ints(s, 2, 5, 1, 6, got);
    EXPECT_EQ(got[0], 5);
    EXPECT_EQ(got[1], 0);
    EXPECT_EQ(got[2], 33);
    EXPECT_EQ(got[5], 0);
    // A read longer than the record gives zeros for the whole count.
    std::vector<std::int32_t> wide(7, 7);
    store_get_ints(s, 2, 5, 1, 7, wide.data());
    EXPECT_EQ(wide, std::vector<std::int32_t>(7, 0));
}

// Field 1 of an ordinary table is the record-number word; a real written there
// replaces it (the handlers never do this), and the record stays present.
TEST(ModelStore, RealIntoTheKeyFieldOverwritesTheRecordNumberWord) {
    TempDir dir;
    ModelStore s;
    open_one(s, dir, 2, 10, 6);
    store_put_int(s, 2, 4, 1, 1);
    store_put_int(s, 2, 4, 2, 12);
    store_put_real(s, 2, 4, 1, 1.0f);
    EXPECT_EQ(store_get_int(s, 2, 4, 1), 0x3F800000);  // the bits of 1.0f
    EXPECT_EQ(store_get_int(s, 2, 4, 2), 12);
    EXPECT_EQ(store_record_count(s, 2), 1);
    store_put_real(s, 2, 6, 1, 1.0f);  // never creates
    EXPECT_EQ(store_record_count(s, 2), 1);
}

// A table without a defined layout whose file exists (left by an earlier
// store that ended without removing it) takes page size, record count and
// width from that file's header.
TEST(ModelStore, UndefinedTableTakesItsLayoutFromAnExistingFile) {
    TempDir dir;
    std::string path;
    {
        ModelStore a;
        open_one(a, dir, 2, 400, 12);
        store_put_int(a, 2, 3, 1, 1);
        path = store_table_path(a, 2);
        spill(a);
        const auto left = read_file(path);
        store_shut(a);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(left.data()), static_cast<std::streamsize>(left.size()));
    }
    ModelStore b;
    open_with_spare(b, dir.file("job%"), {".T01", ".T02"});
    store_put_int(b, 2, 400, 1, 1);
    store_put_int(b, 2, 400, 12, 21);
    store_put_int(b, 2, 401, 1, 1);  // beyond the 400 records of the header
    store_put_int(b, 1, 1, 0, 1);    // no layout and no file: ignored
    EXPECT_EQ(store_get_int(b, 2, 400, 12), 21);
    EXPECT_EQ(store_record_count(b, 2), 1);
    EXPECT_EQ(store_record_count(b, 1), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("job%.T01")));
    spill(b);
    auto bytes = read_file(path);
    store_shut(b);
    ASSERT_EQ(bytes.size(), 2048u);  // P = 128, D = 1, I = 13, one data slot
    EXPECT_EQ(word_at(bytes, 0), 128);
    EXPECT_EQ(word_at(bytes, 256 + 4 * 399), 1);  // record 400 in slot 1
    EXPECT_EQ(word_at(bytes, 1920), 400);
}

// One scenario of creations, interleaved field writes, deletion of the held
// record, reuse of freed slots and array writes.
void scenario(ModelStore& s, int t) {
    for (std::int32_t r = 1; r <= 12; ++r) {
        store_put_int(s, t, r, 1, 1);
        store_put_int(s, t, r, 2, r * 11);
        store_put_real(s, t, r, 3, r * 0.5f);
    }
    for (std::int32_t r = 12; r >= 1; r -= 3) store_put_int(s, t, r, 4, -r);
    store_put_int(s, t, 7, 1, 0);  // held page dropped
    store_put_int(s, t, 2, 1, 0);
    store_put_int(s, t, 40, 1, 1);  // reuses slot of 2
    const std::int32_t v[4] = {1, 2, 3, 4};
    store_put_ints(s, t, 40, 5000, 4, v);
    store_put_int(s, t, 41, 1, 1);  // reuses slot of 7
    store_put_int(s, t, 41, 5471, 9);
    store_put_int(s, t, 12, 1, 0);
    for (std::int32_t r = 1; r <= 41; ++r) (void)store_get_int(s, t, r, 2);
}

// The chunk cache changes when bytes reach the file, never which bytes: a
// store whose cache holds a single chunk (every switch of chunk writes one
// back and reads another) leaves files equal to those of a store that keeps
// everything in memory until its cache is emptied at the end.
TEST(ModelStore, CacheSizeNeverChangesTheFiles) {
    const struct {
        const char* name;
        std::int32_t words;
    } cases[] = {{"pages of 21,888 bytes, one per chunk", 5472}, {"pages of 128 bytes, 512 per chunk", 20}};
    for (const auto& c : cases) {
        TempDir big_dir, small_dir;
        ModelStore big, small;
        small.cache_limit = 1;  // room for one chunk at a time
        for (ModelStore* s : {&big, &small}) {
            for (int t = 1; t <= 3; ++t) store_define_table(*s, t, 50000, c.words);
            open_with_spare(*s, (s == &big ? big_dir : small_dir).file("job%"), {".AAA", ".BBB", ".CCC"});
            scenario(*s, 2);
            (void)store_get_int(*s, 1, 1, 1);
            scenario(*s, 3);
            for (std::int32_t r = 1; r <= 40000; r += 997) {  // far apart: a chunk each
                store_put_int(*s, 2, r, 1, 1);
                store_put_int(*s, 2, r, 2, r);
                store_put_int(*s, 3, r + 1, 1, 1);
            }
            store_put_int(*s, 2, 39881, 1, 0);  // the highest one goes again
        }
        for (int t = 2; t <= 3; ++t) {
            EXPECT_EQ(store_highest_record(big, t), store_highest_record(small, t)) << c.name;
            for (std::int32_t r = 1; r <= 40000; r += 997)
                for (int f : {1, 2, 3}) EXPECT_EQ(store_get_int(big, t, r, f), store_get_int(small, t, r, f)) << c.name;
        }
        EXPECT_EQ(store_highest_record(big, 2), 38884) << c.name;
        const std::string a = store_table_path(big, 2), b = store_table_path(small, 2);
        const std::string a3 = store_table_path(big, 3), b3 = store_table_path(small, 3);
        spill(big);
        spill(small);
        EXPECT_GT(small.file_reads, big.file_reads) << c.name;
        auto fa = read_file(a), fb = read_file(b);
        ASSERT_GT(fa.size(), 0u) << c.name;
        EXPECT_TRUE(fa == fb) << c.name << ": " << fa.size() << " and " << fb.size() << " bytes";
        EXPECT_TRUE(read_file(a3) == read_file(b3)) << c.name;
        store_shut(big);
        store_shut(small);
    }
}

// Writing records one after another costs system calls by the chunk, not by
// the record or the field: 20,000 records of 128-byte pages, ten fields each,
// read back twice, in a table of 2,048,000 records.
TEST(ModelStore, SystemCallsFollowChunksNotRecords) {
    TempDir dir;
    ModelStore s;
    open_one(s, dir, 2, 2048000, 32);
    const std::int64_t reads0 = s.file_reads, writes0 = s.file_writes;
    const std::int32_t n = 20000;
    for (std::int32_t r = 1; r <= n; ++r) {
        store_put_int(s, 2, r, 1, 1);
        for (int f = 2; f <= 11; ++f) store_put_int(s, 2, r, f, r + f);
    }
    for (int pass = 0; pass < 2; ++pass)
        for (std::int32_t r = 1; r <= n; ++r) EXPECT_EQ(store_get_int(s, 2, r, 11), r + 11);
    spill(s);
    // 20,000 pages of 128 bytes are 40 chunks of data; the index adds one,
    // the spare table's new file two.
    EXPECT_LE(s.file_writes - writes0, 50);
    EXPECT_LE(s.file_reads - reads0, 50);
    store_shut(s);
    // A sparse numbering: the highest record's index is found without a walk
    // through the empty index chunks.
    ModelStore t;
    TempDir dir2;
    open_one(t, dir2, 2, 2048000, 32);
    store_put_int(t, 2, 3, 1, 1);
    store_put_int(t, 2, 2000000, 1, 1);
    const std::int64_t before = t.file_reads;
    store_put_int(t, 2, 2000000, 1, 0);
    EXPECT_EQ(store_highest_record(t, 2), 3);
    EXPECT_EQ(t.file_reads, before);
    store_shut(t);
}

std::string g_failed_file;
void record_failure(const ModelStore& s) { g_failed_file = s.failed_file; }

TEST(ModelStore, FileThatCannotBeCreatedIsAFailure) {
    TempDir dir;
    ModelStore s;
    s.on_failure = record_failure;
    g_failed_file.clear();
    store_define_table(s, 1, 10, 4);
    store_open(s, dir.file("missing/job%"), {".MAS"});
    store_put_int(s, 1, 1, 0, 1);
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(g_failed_file, dir.file("missing/job%.MAS"));
    EXPECT_EQ(store_get_int(s, 1, 1, 0), 0);
}

struct DamageCase {
    const char* name;
    std::int64_t size;       // bytes of the file
    std::int32_t header[9];  // first nine words
    bool damaged;
};

// Table of 12 words and 400 records: P = 128, D = 1, I = 13, slot 1 at 1920.
const DamageCase kDamaged[] = {
    {"intact", 2048, {128, 400, 12, 0, 0, 0, 0, 0, 0}, false},
    {"shorter than a header", 10, {128, 400, 12, 0, 0, 0, 0, 0, 0}, true},
    {"index cut short", 1000, {128, 400, 12, 0, 0, 0, 0, 0, 0}, true},
    {"other page size", 2048, {256, 400, 12, 0, 0, 0, 0, 0, 0}, true},
    {"other record count", 2048, {128, 401, 12, 0, 0, 0, 0, 0, 0}, true},
    {"more records than pages", 2048, {128, 400, 12, 0, 2, 0, 0, 0, 1}, true},
    {"free list beyond the file", 2048, {128, 400, 12, 0, 0, 1, 7, 0, 0}, true},
    {"negative counter", 2048, {128, 400, 12, 0, -1, 0, 0, 0, 0}, true},
};

TEST(ModelStore, ExistingFileIsOpenedOnlyWhenItsHeaderFitsTheFile) {
    for (const DamageCase& c : kDamaged) {
        TempDir dir;
        std::vector<unsigned char> bytes(static_cast<size_t>(c.size), 0);
        for (int i = 0; i < 9 && 4 * i + 4 <= c.size; ++i) formats::le_put_i32(bytes.data() + 4 * i, c.header[i]);
        {
            std::FILE* f = std::fopen(dir.file("job%.T02").c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        ModelStore s;
        open_one(s, dir, 2, 400, 12);
        store_put_int(s, 2, 3, 1, 1);
        EXPECT_EQ(s.failed, c.damaged) << c.name;
        EXPECT_EQ(store_get_int(s, 2, 3, 1), c.damaged ? 0 : 3) << c.name;
        store_shut(s);
    }
}

void exit_on_failure(const ModelStore& s) {
    std::fprintf(stderr, "store failed: %s: %s\n", s.failed_file.c_str(), std::strerror(s.failed_errno));
    std::_Exit(3);
}

// Creates an 8 MB table under a 64 kB file-size limit.
void fill_beyond_limit(const TempDir& dir) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {};
    lim.rlim_cur = lim.rlim_max = 65536;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    ModelStore s;
    s.on_failure = exit_on_failure;
    open_one(s, dir, 2, 2048000, 32);
    store_put_int(s, 2, 1, 1, 1);
    std::_Exit(0);
}

TEST(ModelStoreDeathTest, WriteErrorIsReportedNotDropped) {
    TempDir dir;
    EXPECT_EXIT(fill_beyond_limit(dir), ::testing::ExitedWithCode(3), "store failed: .*job%\\.T02: File too large");
}

TEST(ModelStore, ShutDeletesFilesAndLaterCallsDoNothing) {
    TempDir dir;
    ModelStore s;
    store_define_table(s, 1, 10, 4);
    store_define_table(s, 2, 10, 4);
    store_open(s, dir.file("job%"), {".MAS", ".NOD"});
    store_put_int(s, 1, 1, 0, 1);
    ASSERT_TRUE(std::filesystem::exists(dir.file("job%.MAS")));
    store_shut(s);
    EXPECT_FALSE(std::filesystem::exists(dir.file("job%.MAS")));
    store_put_int(s, 2, 1, 1, 1);  // a worker still running after the abort
    store_put_int(s, 1, 2, 0, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("job%.NOD")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("job%.MAS")));
    EXPECT_EQ(store_get_int(s, 1, 1, 0), 0);
}

TEST(ModelStore, UndefinedTablesIgnoreEveryCall) {
    TempDir dir;
    ModelStore s;
    store_define_table(s, 1, 10, 4);
    store_open(s, dir.file("job%"), {".MAS", ".NOD"});
    store_put_int(s, 2, 1, 1, 1);
    EXPECT_EQ(store_get_int(s, 2, 1, 1), 0);
    EXPECT_EQ(store_record_count(s, 2), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("job%.NOD")));
    store_put_int(s, 101, 1, 1, 1);
    EXPECT_EQ(store_get_int(s, 0, 1, 1), 0);
}

}  // namespace
