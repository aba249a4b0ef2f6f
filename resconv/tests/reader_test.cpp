// Tests of the result-file reader: the two record forms and absent records,
// the routine map and element-type table, and refusals of records that do
// not fit the file. Files are made by testsupport's result-file writer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "resconv/reader.h"
#include "testsupport/ansys_result_writer.h"
#include "testsupport/temp_dir.h"

namespace {

using resconv::RstError;
using resconv::RstFile;
using testsupport::RstImage;
using testsupport::TempDir;

// Opens the image as a file of the temporary folder.
struct OpenImage {
    // Failures here are only recorded, so the constructor goes on and the test still runs after a
    // failed write or open. Both byte orders are expected to open, so a refusal has to come from a
    // later read and not from rst_open.
    OpenImage(const RstImage& img, bool little_endian = false) {
        EXPECT_TRUE(img.write(dir.file("t.rst"), little_endian));
        EXPECT_TRUE(resconv::rst_open(file, dir.file("t.rst")));
    }
    ~OpenImage() { resconv::rst_close(file); }
    // The destructor body closes the file before either member is destroyed. As dir is declared
    // first it goes last, so the folder object outlives the file object.
    TempDir dir;
    RstFile file;
};

// Returns the message of a thrown RstError, or the empty string when nothing is thrown. Searching
// the empty string for a fault text gives npos, so a missing refusal fails the test. Exceptions of
// other types pass through.
std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const RstError& e) {
        return e.message;
    }
    return "";
}

TEST(RstRecord, IntegerAndRealRecordsAndAbsentPointers) {
    RstImage img;
    const std::int64_t ints = img.append_ints({7, -8, 9});
    const std::int64_t reals = img.append_reals({1.5, -2.25, 3.0, 4.0, 5.0, 1e300});
    OpenImage o(img);
    // The heads as the record form states them: C = 3, L = 16; C = 0, L = 52.
    EXPECT_EQ(img.word(ints), 16u);
    // The second head word is the count for integers and zero for reals. The first is a byte
    // length that includes this word: 4 + 4 x 3 = 16 for three integers, 4 + 8 x 6 = 52 for six
    // reals.
    EXPECT_EQ(img.word(ints + 1), 3u);
    EXPECT_EQ(img.word(reals), 52u);
    EXPECT_EQ(img.word(reals + 1), 0u);
    EXPECT_EQ(resconv::rst_read_ints(o.file, ints, "test"), (std::vector<std::int32_t>{7, -8, 9}));
    EXPECT_EQ(resconv::rst_read_reals(o.file, reals, "test"), (std::vector<double>{1.5, -2.25, 3.0, 4.0, 5.0, 1e300}));
    // The two records were appended one after the other, so the successor of the first must be the
    // pointer of the second.
    EXPECT_EQ(resconv::rst_peek_record(o.file, ints).next, reals);
    // Asking for fewer values than the record holds is accepted and gives the leading ones, here
    // two of six.
    EXPECT_EQ(resconv::rst_read_reals_count(o.file, reals, 2, "test"), (std::vector<double>{1.5, -2.25}));
    // Zero and negative pointers both mean an absent record, which reads as empty instead of
    // throwing.
    for (std::int64_t p : {0, -5}) {
        EXPECT_TRUE(resconv::rst_read_ints(o.file, p, "test").empty());
        EXPECT_FALSE(resconv::rst_peek_record(o.file, p).present);
    }
}

struct BadRecord {
    const char* name;
    std::function<std::int64_t(RstImage&)> make;  // returns the pointer to read
    const char* message;
};
void PrintTo(const BadRecord& c, std::ostream* os) { *os << c.name; }

class RstRecordRefusals : public ::testing::TestWithParam<BadRecord> {};

// Each case builds its own image and must be refused with a message that holds both the file's
// path and the text of its fault.
TEST_P(RstRecordRefusals, NameTheFileAndTheFault) {
    RstImage img;
    const std::int64_t p = GetParam().make(img);
    OpenImage o(img);
    // The read asks for three reals, so a case that starts from three valid reals fails only
    // through the word it alters.
    const std::string m = failure([&] { resconv::rst_read_reals_count(o.file, p, 3, "test"); });
    EXPECT_NE(m.find(o.dir.file("t.rst")), std::string::npos) << m;
    EXPECT_NE(m.find(GetParam().message), std::string::npos) << m;
}

INSTANTIATE_TEST_SUITE_P(Records, RstRecordRefusals,
                         ::testing::Values(BadRecord{"PointerBeyondTheEnd", [](RstImage& i) { return i.end() + 10; },
                                                     "beyond the end"},
                                           BadRecord{"LengthPastTheEnd",
                                                     [](RstImage& i) {
                                                         const std::int64_t p = i.append_reals({1, 2, 3});
                                                         // The length word now claims a thousand reals, 8004
                                                         // bytes, though only three were appended.
                                                         i.word(p) = 4 + 8 * 1000;
                                                         return p;
                                                     },
                                                     "runs past the end"},
                                           BadRecord{"CountDisagreesWithLength",
                                                     [](RstImage& i) {
                                                         const std::int64_t p = i.append_ints({1, 2, 3});
                                                         // The length stays 16, which fits three integers,
                                                         // while a count of five would need 4 + 4 x 5 = 24.
                                                         i.word(p + 1) = 5;
                                                         return p;
                                                     },
                                                     "damaged"},
                                           BadRecord{"IntegersWhereRealsBelong",
                                                     [](RstImage& i) {
                                                         return i.append_ints({1, 2, 3});
                                                     },
                                                     "holds integers"},
                                           BadRecord{"FewerValuesThanNeeded",
                                                     [](RstImage& i) {
                                                         // This record is sound in itself and is refused only
                                                         // because two values are fewer than the three
                                                         // requested.
                                                         return i.append_reals({1, 2});
                                                     },
                                                     "3 expected"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RstResultHeader, OtherByteOrderAndNonResultFilesAreRefused) {
    testsupport::RstFileDescription desc;
    desc.dof_codes = {1, 2, 3};
    desc.node_numbers = {1, 2};
    const RstImage img = testsupport::rst_result_image(desc);
    {
        // The same image as in the next block, written in the other byte order, so that order
        // alone causes the refusal.
        OpenImage o(img, true);
        EXPECT_NE(failure([&] { resconv::rst_read_result_header(o.file, 1); }).find("little-endian"),
                  std::string::npos);
    }
    {
        OpenImage o(img);
        EXPECT_EQ(failure([&] { resconv::rst_read_result_header(o.file, 1); }), "");
        EXPECT_EQ(o.file.header.node_count, 2);
        EXPECT_EQ(o.file.header.dofs_per_node, 3);
        EXPECT_EQ(o.file.dof_codes, (std::vector<std::int32_t>{1, 2, 3}));
    }
    // The image holds one three-integer record and nothing else, so the file opens but its header
    // cannot be read.
    RstImage short_header;
    short_header.put_ints(103, {1, 2, 3});
    OpenImage o(short_header);
    EXPECT_NE(failure([&] { resconv::rst_read_result_header(o.file, 1); }).find("no valid result header"),
              std::string::npos);
}

struct RoutineCase {
    int routine;
    int code;
};

// Some routine numbers map to themselves, such as 45, and others are translated, such as 63 to 64.
// Several may share one code: 5, 95 and 107 all give 45. Zero is the answer for 6 and 105 as well
// as for 0, 109 and negative numbers.
TEST(RstRoutineMap, CodesOfRoutines) {
    const RoutineCase cases[] = {{1, 1},    {5, 45},   {6, 0},    {21, 21}, {45, 45}, {51, 11},
                                 {63, 64},  {78, 37},  {91, 91},  {95, 45}, {99, 91}, {105, 0},
                                 {106, 42}, {107, 45}, {108, 42}, {0, 0},   {109, 0}, {-3, 0}};
    for (const RoutineCase& c : cases) EXPECT_EQ(resconv::rst_routine_code(c.routine), c.code) << c.routine;
}

TEST(RstElementTypes, EachTypeFromItsOwnRecordAndUnusedNumbersUndefined) {
    testsupport::RstFileDescription desc;
    desc.dof_codes = {1};
    desc.node_numbers = {1};
    desc.types = {{1, 45, 8, 8}, {3, 63, 4, 4}};  // type 2 has no record
    testsupport::RstLayout lay;
    const RstImage img = testsupport::rst_result_image(desc, &lay);
    OpenImage o(img);
    resconv::rst_read_result_header(o.file, 1);
    const auto g = resconv::rst_read_geometry_header(o.file);
    const auto t = resconv::rst_read_element_types(o.file, g);
    // The table is indexed by type number, so the highest number, 3, needs four entries. The
    // assertion stops the test before a shorter table could be indexed out of bounds.
    ASSERT_EQ(t.size(), 4u);
    EXPECT_TRUE(t[1].defined);
    EXPECT_EQ(t[1].code, 45);
    EXPECT_EQ(t[1].nodes, 8);
    EXPECT_FALSE(t[2].defined);
    EXPECT_EQ(t[2].code, 0);
    // Type 3 was described with routine 63, and the table holds the translated code 64.
    EXPECT_EQ(t[3].code, 64);
    EXPECT_EQ(t[3].result_nodes, 4);
}

}  // namespace
