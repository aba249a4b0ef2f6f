// Tests of the report's page machinery: the page header's layout, form feeds
// between pages, page breaks announced by report_need_lines, writes after the
// close and after the error entry, the analysis header's lines, and the
// rounding of the time log.
#include <gtest/gtest.h>

#include <regex>

#include "solver/frame/database.h"
#include "solver/frame/diaglog.h"
#include "solver/frame/fatal.h"
#include "solver/frame/model.h"
#include "solver/frame/report.h"
#include "solver/frame/swapfile.h"
#include "testsupport/temp_dir.h"

namespace {

using namespace frame;
using testsupport::TempDir;

const std::string kDashes(78, '-');

class Report : public ::testing::Test {
protected:
    void SetUp() override {
        db_state.problem_path = dir.file("beam");
        db_state.base_offset = db_base_name_offset(db_state.problem_path);
        db_state.path_set = true;
        reset_report();
    }
    void TearDown() override {
        report_close();
        reset_report();
        db_state.path_set = false;
        db_state.problem_path.clear();
    }
    static void reset_report() {
        report_state.stream = nullptr;
        report_state.page = -1;
        report_state.lines = 0;
        report_state.date.clear();
        report_state.path.clear();
        report_state.ended = false;
        fatal_state.error_written = false;
    }
    // The closed report with every date replaced by "DATE".
    std::string text() {
        report_close();
        std::string t = testsupport::read_text(dir.file("beam.OUT"));
        return std::regex_replace(t, std::regex("[0-9]{2}-[A-Z][a-z]{2}-[0-9]{4}"), "DATE");
    }
    static std::string header(int page) {
        char line[128];
        std::snprintf(line, sizeof line, "\n %-56s %s   Page%4d\n", "Verdan/Ostrel Static Solver 2.9 (2004/180)",
                      "DATE", page);
        return std::string(page > 1 ? "\f" : "") + "\n" + kDashes + line + kDashes + "\n\n\n";
    }
    TempDir dir;
};

TEST_F(Report, FirstPageHasNoFormFeedAndTheSecondHasOne) {
    report_open();
    EXPECT_EQ(report_printf("first %d\n", 1), 8);
    report_open();  // every call starts a page
    report_printf("second\n");
    EXPECT_EQ(text(), header(1) + "first 1\n" + header(2) + "second\n");
}

TEST_F(Report, PageHeaderLayout) {
    report_open();
    std::string t = text();
    // Line 2: one blank, the title in 56 columns, a blank, the date, three
    // blanks, "Page" and the number in four columns: 78 characters.
    std::size_t start = t.find('\n', 1) + 1;
    std::string line = t.substr(start, t.find('\n', start) - start);
    EXPECT_EQ(line.size(), 1 + 56 + 1 + 4 + 3 + 4 + 4u);
    EXPECT_EQ(line.substr(57), " DATE   Page   1");
    EXPECT_EQ(report_state.lines, 1);
}

TEST_F(Report, DateIsDayMonthFourDigitYear) {
    report_open();
    EXPECT_TRUE(std::regex_match(report_state.date,
                                 std::regex("[0-3][0-9]-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-20[0-9]{2}")))
        << report_state.date;
}

TEST_F(Report, FormFeedInTheTextStartsAPage) {
    report_open();
    report_printf("a\fb\n");
    EXPECT_EQ(text(), header(1) + "a" + header(2) + "b\n");
}

TEST_F(Report, NeedLinesBreaksAtFiftySeven) {
    struct Case {
        int used, need;
        bool new_page;
    };
    const Case cases[] = {{40, 20, true}, {36, 20, false}, {37, 20, true}, {1, 56, true}, {1, 55, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.used << " + " << c.need);
        reset_report();
        report_open();
        for (int i = 1; i < c.used; ++i) report_printf("\n");
        ASSERT_EQ(report_state.lines, c.used);
        report_need_lines(c.need);
        EXPECT_EQ(report_state.page, c.new_page ? 2 : 1);
        report_close();
    }
}

TEST_F(Report, WritesAfterCloseAreDroppedAndNothingReopens) {
    report_open();
    report_printf("done\n");
    report_close();
    std::string before = testsupport::read_text(dir.file("beam.OUT"));
    EXPECT_EQ(report_printf("Terminated by user.\n"), 0);
    report_open();
    report_new_page();
    EXPECT_EQ(testsupport::read_text(dir.file("beam.OUT")), before);
}

// The error entry that ends a run is the report's last text: what the other
// thread still writes of a load case after it is dropped.
TEST_F(Report, NothingFollowsTheErrorEntry) {
    report_open();
    report_printf("Load Case 2\n");
    report_error("Terminated by user");
    const std::string entry = testsupport::read_text(dir.file("beam.OUT"));
    const std::string last = "        *** ERROR ***\n\nTerminated by user.\n";
    ASSERT_GE(entry.size(), last.size());
    ASSERT_EQ(entry.substr(entry.size() - last.size()), last) << entry;
    EXPECT_EQ(report_printf(" Total Strain Energy: %d\n", 1), 0);
    report_need_lines(60);
    report_new_page();
    report_close();
    EXPECT_EQ(testsupport::read_text(dir.file("beam.OUT")), entry);
}

TEST_F(Report, NotOpenWritesNothing) {
    EXPECT_EQ(report_printf("x\n"), 0);
    EXPECT_FALSE(testsupport::file_exists(dir.file("beam.OUT")));
}

TEST_F(Report, AnalysisHeaderLines) {
    report_open();
    AnalysisHeader h;
    h.model_kind = 1;
    h.element_order = 2;
    h.shared_corner_nodes = true;
    h.rotation_continuity = false;
    h.elements = 12;
    h.corner_nodes = 345;
    h.dof = 6789;
    report_analysis_header(h);
    std::string t = text();
    EXPECT_NE(t.find("\n\n\n    Linear static analysis (axisymmetric model)\n"
                     "    Second order elements\n"
                     "    Without rotation continuity constraints\n"
                     "    between continuum and structural elements\n"
                     "\n    Number of elements                              =     12\n"
                     "    Number of corner nodes                          =    345\n"
                     "    Number of degrees of freedom                    =   6789\n\n"),
              std::string::npos)
        << t;
}

TEST_F(Report, AnalysisHeaderWithoutSharedNodes) {
    report_open();
    AnalysisHeader h;
    h.model_kind = 7;
    h.element_order = 1;
    report_analysis_header(h);
    std::string t = text();
    EXPECT_NE(t.find("    Linear static analysis\n    First order elements\n\n    Number of elements"),
              std::string::npos)
        << t;
}

std::string padded(const char* label) {
    std::string t = label;
    t.resize(47, ' ');
    return "    " + t + " = ";
}

TEST_F(Report, TimeLogBlock) {
    report_open();
    report_time_log(10.8, 2.6, 3.5, 3.5, 1.2);
    // The temporary file's used space, whatever earlier tests left in it.
    tmp_seek(0, 2);
    char used[32];
    std::snprintf(used, sizeof used, "%6ld", static_cast<long>(tmp_tell() / 1024));
    const std::string blanks(17, ' ');
    const std::string rule = blanks + "=================================\n";
    std::string expected = header(1) + "\n\n\n" + rule + blanks + "S O L U T I O N   T I M E   L O G\n" + rule +
                           "\n\n\n" + padded("Loading data base") + "     3 sec\n" + padded("Assemblage of matrices") +
                           "     4 sec\n" + padded("Solution of equations") + "     3 sec\n" +
                           padded("Calculation of stresses") + "     1 sec\n" + "\n" +
                           padded("T O T A L  S O L U T I O N  T I M E") + "    11 sec\n\n" + "\n\n" +
                           padded("Disk space used") + used + " KB\n";
    EXPECT_EQ(text(), expected);
}

TEST_F(Report, TimeLogStartsAPageWhenTwentyLinesDoNotFit) {
    report_open();
    for (int i = 1; i < 40; ++i) report_printf("\n");
    report_time_log(1, 0, 0, 0, 0);
    EXPECT_EQ(report_state.page, 2);
}

TEST(FaceAngles, PerfectCubesGiveOnlyTheMaximumLine) {
    // Two unit cubes: 6 faces x 4 corners of 90 degrees each.
    FaceAngleStats s;
    for (int element : {1, 2})
        for (int i = 0; i < 24; ++i) face_angles_add(s, 90.0, element);
    EXPECT_EQ(face_angles_text(s), "Maximum face angle: 90.00 degrees, element 1\n");
}

TEST(FaceAngles, SharesBeyondThresholds) {
    // Four angles: 150 (element 3), 30 (4), 10 (5), 90 (6). Maximum 150; one
    // angle in four (25 %) lies above 120 .. 145, none above 150. Minimum 10
    // (30 came first, then 10 went below it); 25 % below 15, none below 10.
    FaceAngleStats s;
    face_angles_add(s, 150.0, 3);
    face_angles_add(s, 30.0, 4);
    face_angles_add(s, 10.0, 5);
    face_angles_add(s, 90.0, 6);
    std::string expected = "Maximum face angle: 150.00 degrees, element 3\n";
    for (int t = 120; t <= 145; t += 5)
        expected += "     25.% face angles greater than " + std::to_string(t) + " degrees\n";
    expected += "\nMinimum face angle: 10 degrees, element 5\n";
    expected += "     25.% face angles less than 15 degrees\n";
    EXPECT_EQ(face_angles_text(s), expected);
}

TEST(FaceAngles, NothingAboveOrBelowSixtyWritesNothing) {
    FaceAngleStats s;
    for (int i = 0; i < 3; ++i) face_angles_add(s, 60.0, 1);  // equilateral triangle
    EXPECT_EQ(face_angles_text(s), "");
}

TEST_F(Report, AnalysisHeaderWithInfoLogsTheFaceAngles) {
    // A unit cube (element 5: 24 right angles) and a planar right isosceles
    // triangle (element 10, taken as a shell: both sides, 90, 45 and 45
    // degrees each). The first right angle is the maximum; 45 the minimum.
    OptionWord saved_options = model.options;
    model.options = kOptionInfo;
    model.coords = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    model.elements = {elem_pack_word0(kKindHexa, 0, 0),     elem_pack_word1(0, 0, 8, 0), 0, 1, 2, 3, 4, 5, 6, 7,
                      elem_pack_word0(kKindPlaneTri, 0, 0), elem_pack_word1(0, 0, 3, 0), 8, 9, 10};
    model.element_map = {4, 9};
    report_open();
    report_analysis_header(AnalysisHeader{});  // with -info it ends with the face angles
    info_log_close();
    std::string decoded;
    ASSERT_TRUE(diag_log_decode(testsupport::read_text(dir.file("beam.bbx")), diag_log_key(), decoded));
    EXPECT_EQ(decoded, "Maximum face angle: 90.00 degrees, element 5\n\nMinimum face angle: 45 degrees, element 10\n");
    model.options = saved_options;
    model.coords.clear();
    model.elements.clear();
    model.element_map.clear();
}

struct RoundCase {
    double total, loading, assembly, solution, stresses;
    double r_total, r_loading, r_assembly, r_solution, r_stresses;
};

TEST(TimeLog, RoundingAndExcessRule) {
    const RoundCase cases[] = {
        // Rounded parts 3 + 4 + 4 + 1 = 12 exceed the total 11: solution 4 - 1.
        {10.8, 2.6, 3.5, 3.5, 1.2, 11, 3, 4, 3, 1},
        // Parts 1 + 1 + 1 + 1 = 4 within the total 5: unchanged.
        {5.4, 1.4, 1.4, 1.4, 1.4, 5, 1, 1, 1, 1},
        // Halves round up.
        {2.5, 0.5, 0.5, 0.5, 0.4, 3, 1, 1, 1, 0},
        // Parts 1 + 1 + 0 + 0 exceed the total 1, and the solution time is 0
        // already: no time goes negative, the assembly time gives the second.
        {1.4, 0.5, 0.5, 0.0, 0.4, 1, 1, 0, 0, 0},
        // Excess 3 against a solution time of 1: stresses give the other 2.
        {3.2, 0.6, 0.6, 0.6, 2.6, 3, 1, 1, 0, 1},
    };
    for (const auto& c : cases) {
        TimeLogSeconds t = report_round_times(c.total, c.loading, c.assembly, c.solution, c.stresses);
        EXPECT_EQ(t.total, c.r_total);
        EXPECT_EQ(t.loading, c.r_loading);
        EXPECT_EQ(t.assembly, c.r_assembly);
        EXPECT_EQ(t.solution, c.r_solution);
        EXPECT_EQ(t.stresses, c.r_stresses);
    }
}

}  // namespace
