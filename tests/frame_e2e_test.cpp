// End-to-end checks of the solver frame through the built statsolve: how the
// problem name is found, the messages of missing and damaged databases, exit
// code 1 after a fatal error, and the report entry and files the run leaves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/table_file.h"
#include "testsupport/db_builder.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

const std::string kBanner = "\n\n        *** ERROR ***\n\n";

// A master table of 81 words (P = 384) as the pre-processor writes it.
void write_master(const TempDir& dir, const std::string& name) {
    testsupport::ProblemBuilder p(dir.path(), name);
    auto& mas = p.table(".MAS", 81, 70);
    for (std::uint32_t r = 1; r <= 25; ++r) mas.record(r);
    ASSERT_TRUE(p.write());
}

RunResult statsolve(const TempDir& dir, const std::vector<std::string>& args) {
    // Settings go to a folder of their own, never into the user's.
    return testsupport::run_program(testsupport::program_path("statsolve"), args, "", dir.path(),
                                    {"XDG_CONFIG_HOME=" + dir.path() + "/config"}, 120);
}

struct StartCase {
    const char* what;
    std::vector<std::string> args;
    const char* x_bat;    // nullptr: no X.BAT
    bool master;          // write beam.MAS
    bool damage_master;   // page size word changed to 256
    std::string message;  // in the box and, when a report exists, its entry
    bool report;          // beam.OUT holds the entry
};

TEST(FrameEndToEnd, ProblemNameAndDatabaseFailures) {
    const StartCase cases[] = {
        {"no name and no X.BAT", {}, nullptr, false, false, "Unable to open problem data base", false},
        {"empty X.BAT", {}, "", false, false, "Unable to open problem data base", false},
        {"missing master table", {"beam"}, nullptr, false, false, "Unable to open file beam.MAS", true},
        {"extension appended, not replaced",
         {"beam.MAS"},
         nullptr,
         true,
         false,
         "Unable to open file beam.MAS.MAS",
         false},
        {"X.BAT line keeps its quotes", {}, "\"beam\"\r\n", true, false, "Unable to open file \"beam\".MAS", false},
        {"master table of another page size", {"beam"}, nullptr, true, true, "File beam.MAS has invalid format", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.master) write_master(dir, "beam");
        if (c.damage_master) {
            auto f = testsupport::read_file(dir.file("beam.MAS"));
            formats::le_put_u32(&f[0], 256);
            ASSERT_TRUE(testsupport::write_file(dir.file("beam.MAS"), f));
        }
        if (c.x_bat) {
            ASSERT_TRUE(testsupport::write_text(dir.file("X.BAT"), c.x_bat));
        }
        RunResult r = statsolve(dir, c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.report) {
            std::string report = testsupport::read_text(dir.file("beam.OUT"));
            std::size_t at = report.find(kBanner);
            ASSERT_NE(at, std::string::npos) << report;
            EXPECT_EQ(report.substr(at), kBanner + c.message + ".\n");
        }
    }
}

TEST(FrameEndToEnd, NoReportBeforeTheProblemIsNamed) {
    TempDir dir;
    RunResult r = statsolve(dir, {});
    EXPECT_EQ(r.exit_code, 1);
    for (const auto& f : r.files) EXPECT_EQ(f.find(".OUT"), std::string::npos) << f;
}

// X.BAT as a named pipe: the worker waits in it for the problem name while
// the test closes the window (SIGINT, SIGTERM or SIGHUP). The pipe's writing
// end stays open until the program has ended, so the worker can never go on
// by itself: only the close path can end the run.
TEST(FrameEndToEnd, ClosedWindowBeforeTheProblemIsNamed) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        ASSERT_EQ(::mkfifo(dir.file("X.BAT").c_str(), 0600), 0);
        int writer = -1;
        auto close_window = [&](int pid) {
            // The open succeeds once the worker has the pipe open for reading.
            for (int i = 0; i < 30000 && writer < 0; ++i) {
                writer = ::open(dir.file("X.BAT").c_str(), O_WRONLY | O_NONBLOCK);
                if (writer < 0) ::usleep(1000);
            }
            ::kill(pid, sig);
        };
        RunResult r = testsupport::run_program(testsupport::program_path("statsolve"), {}, "", dir.path(),
                                               {"XDG_CONFIG_HOME=" + dir.path() + "/config"}, 60, close_window);
        if (writer >= 0) ::close(writer);
        ASSERT_GE(writer, 0) << "the worker never opened X.BAT";
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exit_code, 1);
        // Said as a close at any other moment; without a problem there is no
        // report to take the entry.
        EXPECT_NE(r.err.find("Terminated by user"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Unable to open problem data base"), std::string::npos) << r.err;
        for (const auto& f : r.files) EXPECT_EQ(f.find(".OUT"), std::string::npos) << f;
    }
}

}  // namespace
