// Tests of the solvers' start-up: command-line splitting and rebuilding,
// the saved window placement, a run of a test main routine on the worker
// thread, and the closed-window path (report entry, exit code 1).
#include "solver/frame/gui.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/platform.h"
#include "solver/frame/database.h"
#include "solver/frame/progress.h"
#include "testsupport/temp_dir.h"

namespace {

using Words = std::vector<std::string>;

TEST(CommandLine, SplitIntoWords) {
    struct Case {
        const char* line;
        Words words;
    };
    const Case cases[] = {
        {"statsolve \"my model\" -info", {"statsolve", "\"my model\"", "-info"}},
        {"statsolve \"my model -info", {"statsolve", "\"my model -info"}},  // unmatched quote
        {"statsolve  model   -info", {"statsolve", "model", "-info"}},      // runs of blanks
        {"  statsolve model  ", {"statsolve", "model"}},
        {"a\tb c", {"a\tb", "c"}},                                 // a tab is ordinary
        {"x 'say \"hi\" now' y", {"x", "'say \"hi\" now'", "y"}},  // other quote inside a run
        {"a\"b c\"d e", {"a\"b c\"d", "e"}},                       // a run inside a word
        {"a \"\" b", {"a", "\"\"", "b"}},
        {"", {}},
        {"     ", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(frame::split_command_line(c.line), c.words) << c.line;
}

TEST(CommandLine, RebuiltFromArguments) {
    struct Case {
        Words args;
        const char* line;
    };
    const Case cases[] = {
        {{"statsolve", "model", "-info"}, "statsolve model -info"},
        {{"/opt/bin/statsolve", "my model"}, "/opt/bin/statsolve \"my model\""},
        {{"statsolve", "say \"hi\" now"}, "statsolve 'say \"hi\" now'"},
        {{"statsolve", ""}, "statsolve \"\""},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        Words copy = c.args;
        for (std::string& a : copy) argv.push_back(a.data());
        std::string line = frame::build_command_line(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(line, c.line);
        // Splitting gives the arguments back, a quoted one with its quotes.
        EXPECT_EQ(frame::split_command_line(line).size(), c.args.size()) << line;
    }
}

TEST(Placement, ParsedFromFiveNumbers) {
    struct Case {
        const char* text;
        bool ok;
        frame::WindowPlacement expected;
    };
    const Case cases[] = {
        {"1 100 200 -32000 -31000", true, {1, 100, 200, -32000, -31000}},
        {"2 5 6 7 8 extra", true, {2, 5, 6, 7, 8}},
        {"1 2 3 4", false, {}},
        {"one two three four five", false, {}},
        {" 3\t-7 +8 9 10", true, {3, -7, 8, 9, 10}},
        {"1 2147483647 -2147483648 0 0", true, {1, 2147483647, -2147483647 - 1, 0, 0}},
        {"1 2147483648 2 3 4", false, {}},  // beyond int: not a number
        {"1 2 3 4 x5", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        frame::WindowPlacement p;
        ASSERT_EQ(frame::gui_parse_placement(c.text, p), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(frame::gui_format_placement(p), frame::gui_format_placement(c.expected)) << c.text;
    }
}

using testsupport::TempDir;

struct ConfigHome {
    TempDir dir;
    std::string old;
    bool had;
    ConfigHome() {
        const char* x = std::getenv("XDG_CONFIG_HOME");
        had = x != nullptr;
        if (x) old = x;
        ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    }
    ~ConfigHome() {
        if (had)
            ::setenv("XDG_CONFIG_HOME", old.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
};

TEST(Placement, SavedPositionOrCentred) {
    ConfigHome home;
    // First run: nothing stored, the 70 x 16 window is centred on 80 x 24
    // and the position is saved.
    frame::gui_restore_placement(frame::kShowNormal, 80, 24);
    EXPECT_EQ(frame::gui_format_placement(frame::gui_state.placement), "1 5 4 -1 -1");
    std::string stored;
    ASSERT_TRUE(platform::settings_read(frame::kPlacementKey, frame::kPlacementValue, stored));
    EXPECT_EQ(stored, "1 5 4 -1 -1");
    // A moved window opens where it was left.
    ASSERT_TRUE(platform::settings_write(frame::kPlacementKey, frame::kPlacementValue, "1 30 2 -1 -1"));
    frame::gui_restore_placement(frame::kShowNormal, 200, 60);
    EXPECT_EQ(frame::gui_format_placement(frame::gui_state.placement), "1 30 2 -1 -1");
    // A value without five numbers leaves the window centred.
    ASSERT_TRUE(platform::settings_write(frame::kPlacementKey, frame::kPlacementValue, "1 30 2"));
    frame::gui_restore_placement(frame::kShowNormal, 100, 30);
    EXPECT_EQ(frame::gui_format_placement(frame::gui_state.placement), "1 15 7 -1 -1");
}

// The test main routine records what it received.
std::atomic<bool> g_on_worker{false};
Words g_words;
int g_argc = -1;

int record_words(int argc, char** argv) {
    g_on_worker = platform::on_worker_thread();
    g_argc = argc;
    g_words.clear();
    for (int i = 0; i < argc; ++i) g_words.emplace_back(argv[i]);
    frame::progress_init();  // controls are made through the window thread
    frame::progress_set_caption("Reading model");
    return 0;
}

TEST(StartUp, WorkerRunsTheMainRoutineWithTheWords) {
    ConfigHome home;
    frame::gui_state.title = "Verdan/Ostrel Static Solver";
    frame::gui_state.main_routine = record_words;
    EXPECT_EQ(frame::win_main("statsolve \"my model\" -info", frame::kShowNormal, platform::Backend::Memory), 0);
    EXPECT_TRUE(g_on_worker);
    EXPECT_EQ(g_words, (Words{"statsolve", "\"my model\"", "-info"}));
    EXPECT_EQ(platform::screen_text(12, 2, 13), "Reading model");
    EXPECT_EQ(platform::get_title(), "Verdan/Ostrel Static Solver");
    platform::close_window();
    // A command line without words calls the routine with none.
    EXPECT_EQ(frame::win_main("", frame::kShowNormal, platform::Backend::Memory), 0);
    EXPECT_EQ(g_argc, 0);
    platform::close_window();
}

TEST(StartUp, WindowThatCannotBeMadeEndsWithOne) {
    g_argc = -1;
    frame::gui_state.main_routine = record_words;
    frame::gui_state.client_width = 0;
    EXPECT_EQ(frame::win_main("statsolve model", frame::kShowNormal, platform::Backend::Memory), 1);
    frame::gui_state.client_width = 70;
    EXPECT_EQ(g_argc, -1);  // the main routine never ran
}

int fails(int, char**) { return 3; }

TEST(StartUpDeathTest, ExitCodeIsTheMainRoutinesResult) {
    ConfigHome home;
    char prog[] = "statsolve";
    char* argv[] = {prog, nullptr};
    EXPECT_EXIT(frame::solver_start(1, argv, "Verdan/Ostrel Static Solver", fails), ::testing::ExitedWithCode(3), "");
}

int wait_for_close(int, char**) {
    ::kill(::getpid(), SIGTERM);
    for (;;) ::pause();  // the worker is neither asked to stop nor waited for
}

TEST(StartUpDeathTest, ClosedWindowWritesTerminatedByUserAndExitsWithOne) {
    ConfigHome home;
    TempDir dir;
    const std::string problem = dir.path() + "/MODEL";
    EXPECT_EXIT(
        {
            frame::db_state.problem_path = problem;
            frame::db_state.base_offset = frame::db_base_name_offset(problem);
            frame::db_state.path_set = true;
            frame::gui_state.title = "Verdan/Ostrel Static Solver";
            frame::gui_state.main_routine = wait_for_close;
            int code = frame::win_main("statsolve MODEL", frame::kShowNormal, platform::Backend::Memory);
            platform::exit_process(code);
        },
        ::testing::ExitedWithCode(1), "");
    std::ifstream report(problem + ".OUT");
    std::string text((std::istreambuf_iterator<char>(report)), {});
    EXPECT_NE(text.find("        *** ERROR ***\n\nTerminated by user.\n"), std::string::npos) << text;
}

TEST(StartUpDeathTest, ClosedWindowBeforeTheProblemIsKnownExitsWithOne) {
    ConfigHome home;
    TempDir dir;
    // The close is said as at any other moment; without a problem there is
    // no report to take the entry, and no file is made.
    EXPECT_EXIT(
        {
            if (::chdir(dir.path().c_str()) != 0) std::_Exit(9);
            frame::db_state.path_set = false;
            frame::gui_state.title = "Verdan/Ostrel Static Solver";
            frame::gui_state.main_routine = wait_for_close;
            int code = frame::win_main("statsolve", frame::kShowNormal, platform::Backend::Transcript);
            platform::exit_process(code);
        },
        ::testing::ExitedWithCode(1),
        ::testing::AllOf(::testing::HasSubstr("\nTerminated by user\n"),
                         ::testing::Not(::testing::HasSubstr("Unable to open"))));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
