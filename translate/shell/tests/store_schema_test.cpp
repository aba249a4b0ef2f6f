// Tests of the 22-table schema: page sizes of every table, the master-table
// defaults read back through the store, files created only on first access,
// and the removal of all 22 files when the store shuts.
#include <gtest/gtest.h>

#include <filesystem>

#include "translate/shell/store_schema.h"
#include "translate/shell/tests/temp_dir.h"

using namespace shell;
using shell_test::read_file;
using shell_test::TempDir;
using shell_test::word_at;

namespace {

// Test cases name a table by number and extension, with the page size expected in its file. W is
// the table's word count per record, at 4 bytes a word: W from 65 to 96 gives 384 bytes and W = 97
// gives 512.
struct PageCase {
    int table;
    const char* ext;
    std::int32_t page;  // 4 W rounded up to 128
};

const PageCase kPages[] = {
    {TBL_MAS, ".MAS", 384},  {TBL_NOD, ".NOD", 128},  {TBL_CSY, ".CSY", 256},  {TBL_ELE, ".ELE", 384},
    {TBL_EGR, ".EGR", 128},  {TBL_EG1, ".EG1", 128},  {TBL_RLC, ".RLC", 640},  {TBL_MAT, ".MAT", 640},
    {TBL_DSP, ".DSP", 256},  {TBL_LOD, ".LOD", 1792}, {TBL_EPR, ".EPR", 512},  {TBL_MSH, ".MSH", 128},
    {TBL_LIN, ".LIN", 128},  {TBL_ARE, ".ARE", 256},  {TBL_VOL, ".VOL", 896},  {TBL_SUB, ".SUB", 768},
    {TBL_INI, ".INI", 256},  {TBL_ICT, ".ICT", 384},  {TBL_ITC, ".ITC", 4096}, {TBL_BML, ".BML", 6528},
    {TBL_PSR, ".PSR", 1792}, {TBL_ILC, ".ILC", 128},
};

TEST(StoreSchema, EveryTableHasItsExtensionAndPageSize) {
    // The folder is declared before the store, so it is destroyed after it, once the store has let
    // go of its files.
    TempDir dir;
    ModelStore s;
    const std::int32_t capacity = 1000;  // small, so the node-sized files stay small
    model_store_create(s, dir.file("plate%"), capacity);
    for (const PageCase& c : kPages) {
        (void)store_get_int(s, c.table, 1, 1);  // first access creates the file
        const std::string path = dir.file(std::string("plate%") + c.ext);
        EXPECT_EQ(store_table_path(s, c.table), path);
        // The file is read while the store is still open, so the header must already be on disk
        // after the first access. A missing file reads as empty, and word_at then returns -999,
        // which fails the check instead of reading past the end.
        auto b = read_file(path);
        // The header's first word, at byte 0, is the page size in bytes; the second, at byte 4, is
        // the table's record limit.
        EXPECT_EQ(word_at(b, 0), c.page) << c.ext;
        EXPECT_EQ(word_at(b, 4), schema_max_records(c.table, capacity)) << c.ext;
    }
    // The limits of these three tables follow the capacity given at creation. The next-to-last
    // check below shows a table whose limit, 5010, exceeds that capacity of 1000.
    EXPECT_EQ(schema_max_records(TBL_NOD, capacity), capacity);
    EXPECT_EQ(schema_max_records(TBL_ELE, capacity), capacity);
    EXPECT_EQ(schema_max_records(TBL_EPR, capacity), capacity);
    EXPECT_EQ(schema_max_records(TBL_ITC, capacity), 5010);
    store_shut(s);
    for (const PageCase& c : kPages)
        EXPECT_FALSE(std::filesystem::exists(dir.file(std::string("plate%") + c.ext))) << c.ext;
    // An empty folder also rules out leftover files under names the table does not list.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(StoreSchema, CreatesOnlyTheMasterTableWithSeventyRecords) {
    TempDir dir;
    ModelStore s;
    model_store_create(s, dir.file("plate%"), kRecordCapacity);
    // A count and a highest record number that are both 70 mean that the master records have no
    // gaps.
    EXPECT_EQ(store_record_count(s, TBL_MAS), 70);
    EXPECT_EQ(store_highest_record(s, TBL_MAS), 70);
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path().filename().string());
    // This must be an ASSERT: with an empty list, files[0] below would read out of range.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], "plate%.MAS");
    EXPECT_EQ(store_record_count(s, TBL_NOD), 0);
    store_shut(s);
}

// At the full capacity every table takes records anywhere in its range.
TEST(StoreSchema, EveryTableAtFullCapacity) {
    TempDir dir;
    ModelStore s;
    model_store_create(s, dir.file("plate%"), kRecordCapacity);
    // Tables are numbered from 1 while kSchema is indexed from 0, hence t - 1 in the message. The
    // loop starts at 2 and leaves out the first table.
    for (int t = 2; t <= kSchemaTables; ++t) {
        const std::int32_t last = schema_max_records(t, kRecordCapacity);
        // Only the last record is written, so the highest record must jump straight to the limit
        // without the ones before it being filled.
        store_put_int(s, t, last, 1, 1);
        EXPECT_EQ(store_highest_record(s, t), last) << kSchema[t - 1].ext;
    }
    store_put_int(s, TBL_ELE, 2048000, 1, 1);
    // Field 96 is the last that fits the table's 384-byte page, since 96 * 4 = 384.
    store_put_int(s, TBL_ELE, 2048000, 96, 5);
    // A low record is written after a very high one, so the order of writes is not ascending.
    store_put_int(s, TBL_ELE, 17, 1, 1);
    EXPECT_EQ(store_get_int(s, TBL_ELE, 2048000, 96), 5);
    EXPECT_EQ(store_get_int(s, TBL_ELE, 17, 1), 17);
    // Record 18 was never written and must read as 0, though records on both sides of it exist.
    EXPECT_EQ(store_get_int(s, TBL_ELE, 18, 1), 0);
    store_shut(s);
}

struct IntDefaultCase {
    std::int32_t record;
    int field;
    std::int32_t value;
};
// Field 0 of records 1 and 70 is expected to hold the record's own number. Rows with value 0 pin
// down fields that must read as zero.
const IntDefaultCase kInts[] = {
    {1, 0, 1},     {1, 1, 32},     {1, 79, 32},  {1, 80, 124},   {1, 81, 0},  {2, 80, 124},   {3, 11, 811},
    {3, 69, 2604}, {3, 63, 0},     {5, 18, 16},  {5, 79, 1},     {7, 24, 20}, {10, 22, 8000}, {12, 20, 386},
    {13, 3, 300},  {17, 7, 30000}, {18, 41, 30}, {23, 1, 11101}, {41, 2, 15}, {40, 1, 0},     {70, 0, 70},
};
struct RealDefaultCase {
    std::int32_t record;
    int field;
    float value;
};
const RealDefaultCase kReals[] = {
    {5, 14, 1.0E-6f}, {5, 15, 1.0E10f}, {5, 31, 273.0f}, {5, 61, 1.0f},  {7, 35, 0.001f},  {10, 29, 1.0E8f},
    {12, 18, 1.0E7f}, {13, 5, 0.01f},   {16, 8, 360.0f}, {16, 9, 90.0f}, {17, 3, 1.0E-4f}, {41, 12, 0.5f},
};

TEST(StoreSchema, MasterDefaults) {
    TempDir dir;
    ModelStore s;
    model_store_create(s, dir.file("plate%"), kRecordCapacity);
    for (const auto& c : kInts)
        EXPECT_EQ(store_get_int(s, TBL_MAS, c.record, c.field), c.value) << c.record << "/" << c.field;
    // Equality is exact, without a tolerance: no arithmetic is involved, and both sides are floats
    // that must be the same value.
    for (const auto& c : kReals)
        EXPECT_EQ(store_get_real(s, TBL_MAS, c.record, c.field), c.value) << c.record << "/" << c.field;
    store_shut(s);
}

}  // namespace
