// Tests of the solvers' progress window on the memory back end: the range
// stack and percent cache (bar positions as posted), captions, the status
// lines and the time line at their cells of the 70 x 16 grid.
#include "solver/frame/progress.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "solver/frame/database.h"
#include "solver/frame/gui.h"

namespace {

std::int64_t g_now = 1000;
std::int64_t fake_clock() { return g_now; }

// Layout of the 70 x 16 client area with h = 1: x0 = 2, x1 = 68, the time
// line on row 14 (columns 35..67), bar 1 on row 13 with its caption on row
// 12, bar 2 on row 10, the version text from row 7.
class Progress : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 1000;
        platform::set_clock(fake_clock);
        frame::gui_state.title = "Verdan/Ostrel Static Solver";
        ASSERT_TRUE(platform::open_window({"Verdan/Ostrel Static Solver", 70, 16}, platform::Backend::Memory));
        frame::progress_window.reset();
        frame::progress_init();
    }
    void TearDown() override {
        platform::close_window();
        platform::set_clock(nullptr);
    }
    // Bar positions posted since the last call.
    std::vector<int> new_positions() {
        std::vector<int> all = platform::bar_history(frame::progress_window.record[0].bar);
        std::vector<int> out(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        return out;
    }
    std::size_t seen_ = 0;
};

TEST_F(Progress, LayoutOfTheWindow) {
    const frame::ProgressWindow& w = frame::progress_window;
    EXPECT_EQ(w.x0, 2);
    EXPECT_EQ(w.x1, 68);
    EXPECT_EQ(w.inner_width, 66);
    EXPECT_EQ(w.bar_height, 1);
    EXPECT_EQ(w.time_y, 14);
    EXPECT_EQ(w.bar1_y, 13);
    EXPECT_EQ(w.caption1_y, 12);
    EXPECT_EQ(w.bar2_y, 10);
    EXPECT_EQ(w.caption2_y, 9);
    EXPECT_EQ(w.version_y, 7);
    EXPECT_EQ(platform::screen_text(7, 2, 52), "Verdan/Ostrel Static Solver,  Version 2.9 (2004/180)");
    EXPECT_NE(platform::screen_text(8, 2, 10), std::string(10, ' '));  // the notice line
    // Both bars stay hidden until their first fraction.
    EXPECT_FALSE(platform::control_visible(w.record[0].bar));
    EXPECT_FALSE(platform::control_visible(w.record[1].bar));
}

TEST_F(Progress, FractionsPostWholePercentChanges) {
    struct Case {
        const char* name;
        double range_a, range_b;  // active range under the parent [0, 1]
        std::vector<double> fractions;
        std::vector<int> positions;  // the first 0 is the bar appearing
    };
    const Case cases[] = {
        {"a smaller fraction is not shown", 0, 1, {0.1, 0.05, 0.3}, {0, 1000, 3000}},
        {"a fraction of 0 clears the cache", 0, 1, {0.5, 0.0, 0.2}, {0, 5000, 0, 2000}},
        {"a sub-range scales the fraction", 0.4, 0.9, {0.5}, {0, 6500}},
        {"the same percent is sent once", 0, 1, {0.101, 0.105, 0.109, 0.11}, {0, 1010, 1100}},
        {"the end of the range", 0.5, 1, {1.0}, {0, 10000}},
    };
    for (const Case& c : cases) {
        frame::progress_set_caption("Phase");
        new_positions();
        frame::progress_set_range(c.range_a, c.range_b);
        for (double f : c.fractions) frame::progress_set_fraction(f);
        EXPECT_EQ(new_positions(), c.positions) << c.name;
        EXPECT_TRUE(platform::control_visible(frame::progress_window.record[0].bar)) << c.name;
    }
}

TEST_F(Progress, BarShowsThePercentOfTheWholePhase) {
    frame::progress_set_caption("Solution of equations");
    frame::progress_set_range(0.4, 0.9);
    frame::progress_set_fraction(0.5);
    EXPECT_EQ(platform::screen_text(13, 2 + 31, 3), "65%");
    EXPECT_EQ(platform::screen_text(12, 2, 21), "Solution of equations");
}

TEST_F(Progress, NestedRangesAndThePercentBack) {
    // Outer routine takes [0.2, 0.6]; a nested one brackets [0.5, 1] of it.
    frame::progress_set_caption("Phase");
    frame::progress_set_range(0.2, 0.6);
    frame::progress_push();
    frame::progress_set_range(0.5, 1.0);  // [0.4, 0.6] of the phase
    frame::progress_set_fraction(0.5);    // 50 %
    EXPECT_NEAR(frame::progress_get_fraction(), 0.5, 1e-12);
    frame::progress_pop();                                     // back to [0.2, 0.6]
    EXPECT_NEAR(frame::progress_get_fraction(), 0.75, 1e-12);  // (0.5 - 0.2) / 0.4
    frame::progress_set_fraction(0.25);                        // 30 %: below the shown 50 %, not sent
    EXPECT_NEAR(frame::progress_get_fraction(), 0.75, 1e-12);
    frame::progress_set_fraction(1.0);  // 60 %
    EXPECT_EQ(platform::get_bar_position(frame::progress_window.record[0].bar), 6000);
    // A popped stack refills its bottom with [0, 1].
    for (int i = 0; i < 8; ++i) frame::progress_pop();
    frame::progress_set_range(0.0, 0.5);
    frame::progress_set_fraction(1.0);                        // 50 %: not above 60 %
    EXPECT_NEAR(frame::progress_get_fraction(), 1.0, 1e-12);  // clamped from 1.2
}

TEST_F(Progress, FractionBackWithNothingShownIsZero) {
    frame::progress_set_caption("Phase");
    frame::progress_set_range(0.4, 0.9);
    EXPECT_EQ(frame::progress_get_fraction(), 0.0);
    frame::progress_set_fraction(0.5);
    EXPECT_NEAR(frame::progress_get_fraction(), 0.5, 1e-12);
    // An empty range has no fraction (no division by zero).
    frame::progress_set_range(0.5, 0.5);
    EXPECT_EQ(frame::progress_get_fraction(), 0.0);
}

TEST_F(Progress, CaptionHidesTheBarAndResetsRanges) {
    frame::progress_set_caption("Building the matrix");
    frame::progress_set_range(0.5, 1.0);
    frame::progress_set_fraction(0.5);
    frame::progress_done("Problem solved");
    EXPECT_FALSE(platform::control_visible(frame::progress_window.record[0].bar));
    EXPECT_EQ(platform::screen_text(12, 2, 20), "Problem solved      ");
    for (const frame::ProgressRange& r : frame::progress_window.record[0].range) {
        EXPECT_EQ(r.lo, 0.0);
        EXPECT_EQ(r.hi, 1.0);
    }
    // The bar comes back from 0 with the next phase's first fraction.
    new_positions();
    frame::progress_set_fraction(0.2);
    EXPECT_EQ(new_positions(), (std::vector<int>{0, 2000}));
    // An empty caption only removes the line.
    frame::progress_set_caption("%s", "");
    EXPECT_EQ(platform::screen_text(12, 2, 20), std::string(20, ' '));
}

TEST_F(Progress, StatusLinesOfOneLoadCase) {
    frame::progress_show_model_size(1, 12, 30);
    EXPECT_EQ(platform::screen_text(6, 2, 28), "12 elements, 30 corner nodes");
    EXPECT_EQ(platform::screen_text(7, 2, 20), std::string(20, ' '));  // version text gone
    frame::progress_show_load_case(1);
    EXPECT_EQ(platform::screen_text(7, 2, 20), std::string(20, ' '));
    frame::progress_show_dof(12, 30, 90);
    EXPECT_EQ(platform::screen_text(6, 2, 39), "12 elements, 30 corner nodes, 90 D.O.F.");
    EXPECT_EQ(frame::progress_window.block_height, 2);
}

TEST_F(Progress, StatusLinesOfSeveralLoadCases) {
    frame::progress_show_model_size(3, 12, 30);
    EXPECT_EQ(platform::screen_text(5, 2, 28), "12 elements, 30 corner nodes");
    frame::progress_show_load_case(1);
    EXPECT_EQ(platform::screen_text(6, 2, 13), "Load Case:  1");
    frame::progress_show_load_case(12);
    EXPECT_EQ(platform::screen_text(6, 2, 13), "Load Case: 12");
    EXPECT_EQ(frame::progress_window.block_height, 3);
}

TEST_F(Progress, ElapsedTimeLine) {
    g_now = 1000 + 3725;  // one hour, two minutes, five seconds
    frame::progress_update_time();
    EXPECT_EQ(platform::screen_text(14, 47, 21), "Elapsed Time 01:02:05");
    g_now = 1000 + 59;
    frame::progress_update_time();
    EXPECT_EQ(platform::screen_text(14, 47, 21), "Elapsed Time 00:00:59");
    // The clock changes every second: it stays out of the transcript.
    for (const std::string& line : platform::recorded_lines())
        EXPECT_EQ(line.find("Elapsed"), std::string::npos) << line;
}

TEST_F(Progress, ScenarioLine) {
    struct Case {
        int number, kind;
        const char* text;  // right-aligned, ending at column 43
    };
    const Case cases[] = {{3, 1, "Design Scenario Set: 3"}, {4, 3, " Optimization Loop: 4"}, {5, 2, ""}};
    int number = 0, kind = 0;
    frame::progress_create_scenario_line(&number, &kind);
    EXPECT_EQ(platform::screen_text(2, 0, 44), std::string(44, ' '));
    for (const Case& c : cases) {
        frame::progress_set_scenario(c.number, c.kind);
        std::string expected = std::string(44 - std::string(c.text).size(), ' ') + c.text;
        EXPECT_EQ(platform::screen_text(2, 0, 44), expected) << c.kind;
    }
}

TEST_F(Progress, TitleNamesTheProblem) {
    frame::db_state.problem_path = "/data/runs/BRACKET";
    frame::db_state.base_offset = frame::db_base_name_offset(frame::db_state.problem_path);
    frame::progress_set_title();
    EXPECT_EQ(platform::get_title(), "Verdan/Ostrel Static Solver - BRACKET");
    frame::db_state.problem_path.clear();
    frame::db_state.base_offset = 0;
}

TEST_F(Progress, TranscriptOfAPhase) {
    frame::progress_set_caption("Calculation of stresses");
    for (int i = 1; i <= 20; ++i) frame::progress_set_fraction(i / 20.0);
    frame::progress_done("Problem solved");
    std::vector<std::string> lines = platform::recorded_lines();
    std::vector<std::string> tail(lines.end() - 12, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Calculation of stresses", "10%", "20%", "30%", "40%", "50%", "60%",
                                              "70%", "80%", "90%", "100%", "Problem solved"}));
}

}  // namespace
