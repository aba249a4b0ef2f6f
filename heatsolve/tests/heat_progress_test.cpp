// The thermal program's status block on the memory back end: a transient
// run's three lines (model size, start and final times, the current step's
// time with its share of the interval and a blank tail that clears a longer
// earlier text), a steady run's single line.
#include <gtest/gtest.h>

#include <string>

#include "heatsolve/heat.h"
#include "platform/platform.h"
#include "solver/frame/gui.h"
#include "solver/frame/progress.h"

namespace {

using heatsolve::heat;

// 70 x 16 cells with line height 1: the version text, and so the bottom of
// the status block, starts at row 7; the lines start at column 2.
class HeatProgress : public ::testing::Test {
protected:
    void SetUp() override {
        frame::gui_state.title = "Verdan/Ostrel Thermal Solver";
        ASSERT_TRUE(platform::open_window({"Verdan/Ostrel Thermal Solver", 70, 16}, platform::Backend::Memory));
        frame::progress_window.reset();
        frame::progress_init();
        heat = heatsolve::HeatRunState();
        frame::model.element_count = 12;
        heat.corner_count = 30;
    }
    void TearDown() override {
        platform::close_window();
        heat = heatsolve::HeatRunState();
        frame::model = frame::ModelState();
    }
};

TEST_F(HeatProgress, TransientRunShowsThreeLines) {
    heat.transient = 1;
    heat.start_time = 0.5f;
    heat.final_time = 2.5f;
    heatsolve::progress_show_model_size_heat();
    EXPECT_EQ(frame::progress_window.block_height, 4);
    EXPECT_EQ(platform::screen_text(4, 2, 28), "12 elements, 30 corner nodes");
    heat.time = 1.0;
    heatsolve::progress_show_times();
    const auto& status = frame::progress_window.status;
    EXPECT_EQ(platform::get_control_text(status[1]), "Starting Time = 0.5,  Final Time = 2.5");
    EXPECT_EQ(platform::get_control_text(status[2]), "Time of Current Step = 1          (25%)" + std::string(10, ' '));
    EXPECT_EQ(platform::screen_text(5, 2, 38), "Starting Time = 0.5,  Final Time = 2.5");
    EXPECT_EQ(platform::screen_text(6, 2, 39), "Time of Current Step = 1          (25%)");
    heat.time = 2.5;
    heatsolve::progress_show_times();
    EXPECT_EQ(platform::get_control_text(status[2]), "Time of Current Step = 2.5        (100%)" + std::string(10, ' '));
}

TEST_F(HeatProgress, SteadyRunShowsTheModelSizeOnly) {
    heatsolve::progress_show_model_size_heat();
    EXPECT_EQ(frame::progress_window.block_height, 2);
    EXPECT_EQ(platform::screen_text(6, 2, 28), "12 elements, 30 corner nodes");
    heatsolve::progress_show_times();
    EXPECT_EQ(frame::progress_window.status[1], 0);
    EXPECT_EQ(frame::progress_window.status[2], 0);
}

}  // namespace
