// End-to-end runs of two programs on one problem at once: the first run is
// held at a known point in the middle of its writes (a preloaded library
// stops it there) while the second starts. The second ends at once, saying
// that the problem is in use, with exit code 1, and touches no file of the
// problem (no report, no temporary file, no status word, no result file);
// the first then completes with the results of a run alone. The same holds
// for every solver and resconv, and between them, since they share one lock.
// A lock held by the test itself refuses each program the same way (also
// under the sanitizers); a lock file that is a symbolic link refuses the run
// and is never followed; a folder that takes no lock file refuses nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "result_inputs.h"
#include "small_solver_models.h"
#include "testsupport/ansys_result_writer.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// ANSYS results of problem "m" for resconv: all three inputs and an older
// file under each output's name.
void build_results(const TempDir& dir) {
    ASSERT_TRUE(testsupport::rst_result_image(testresults::element_results()).write(dir.file("m.rst")));
    ASSERT_TRUE(testsupport::rst_mode_image(testresults::modal_results()).write(dir.file("m.mode")));
    ASSERT_TRUE(testsupport::rst_result_image(testresults::thermal_results()).write(dir.file("m.rth")));
    for (const char* out : {"m.LCD", "m.STE", "m.LCM", "m.HTO"})
        ASSERT_TRUE(testsupport::write_text(dir.file(out), "older results\n"));
}

// A program, what it needs in the folder, the files it writes and where a
// run of it is held: the first call of a kind on the files named.
struct Program {
    const char* name;
    std::function<void(const TempDir&)> build;
    std::vector<std::string> results;
    const char* held_ops;
    const char* held_files;
};

const std::map<std::string, Program>& programs() {
    static const std::map<std::string, Program> p = {
        {"statsolve", {"statsolve", smallmodels::build_statics, {"m.LCD", "m.STE"}, "write", ".LCD"}},
        {"freqsolve", {"freqsolve", smallmodels::build_frequency, {"m.LCM", "m.DD3"}, "write", ".LCM"}},
        {"heatsolve", {"heatsolve", smallmodels::build_thermal, {"m.HTO"}, "write", ".HTO"}},
        // Held at its first rename: the structural pair half-way into place.
        {"resconv", {"resconv", build_results, {"m.LCD", "m.STE", "m.LCM", "m.HTO"}, "rename", ".LCD"}},
    };
    return p;
}

RunResult run(const std::string& program, const TempDir& dir, const std::vector<std::string>& env = {},
              const std::function<void(int)>& started = {}) {
    return testsupport::run_program(testsupport::program_path(program), {"m", "-batch"}, "", dir.path(), env, 120,
                                     started);
}

// Every file of the folder with what could show that it was touched.
struct Seen {
    std::vector<std::uint8_t> bytes;
    ino_t inode = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const Seen&) const = default;
};
std::map<std::string, Seen> look(const TempDir& dir) {
    std::map<std::string, Seen> files;
    for (const std::string& f : testsupport::list_files(dir.path())) {
        struct stat sb {};
        if (::lstat(dir.file(f).c_str(), &sb) != 0) continue;
        files[f] = Seen{testsupport::read_file(dir.file(f)), sb.st_ino,
                        sb.st_mtim.tv_sec * 1000000000LL + sb.st_mtim.tv_nsec,
                        sb.st_ctim.tv_sec * 1000000000LL + sb.st_ctim.tv_nsec};
    }
    return files;
}

std::string changes(const std::map<std::string, Seen>& before, const std::map<std::string, Seen>& after) {
    std::string said;
    for (const auto& [f, seen] : after)
        if (!before.count(f)) said += f + " made; ";
        else if (!(before.at(f) == seen)) said += f + " touched; ";
    for (const auto& [f, seen] : before)
        if (!after.count(f)) said += f + " removed; ";
    return said;
}

// The result files of a run of `p` alone.
std::map<std::string, std::vector<std::uint8_t>> results_alone(const Program& p) {
    TempDir dir;
    p.build(dir);
    const RunResult r = run(p.name, dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const std::string& f : p.results) files[f] = testsupport::read_file(dir.file(f));
    return files;
}

void expect_refused(const RunResult& r, const std::string& said) {
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(has(r.err, said)) << r.err;
    EXPECT_FALSE(has(r.err, "Problem solved")) << r.err;
    EXPECT_FALSE(has(r.err, "Translation completed")) << r.err;
}

#ifdef FAIL_CALL_SHIM
std::vector<std::string> call_env(const std::string& ops, const std::string& files, int at, const char* how) {
    return {std::string("LD_PRELOAD=") + FAIL_CALL_SHIM, "FAIL_CALL_OPS=" + ops, "FAIL_CALL_FILES=" + files,
            "FAIL_CALL_AT=" + std::to_string(at), how};
}
#define REQUIRE_FAIL_CALL_SHIM() (void)0
#else
std::vector<std::string> call_env(const std::string&, const std::string&, int, const char*) { return {}; }
#define REQUIRE_FAIL_CALL_SHIM() \
    GTEST_SKIP() << "no call-failing library in a sanitizer build (its run-time must be loaded first)"
#endif

// ---- Two real runs: the first held in the middle of its writes.

struct Pair {
    const char* first;
    const char* second;
};
void PrintTo(const Pair& c, std::ostream* os) { *os << c.first << "_then_" << c.second; }

const Pair kPairs[] = {
    {"statsolve", "statsolve"}, {"freqsolve", "freqsolve"}, {"heatsolve", "heatsolve"}, {"resconv", "resconv"},
    // Solvers share the temporary file, statsolve and resconv the structural pair.
    {"statsolve", "freqsolve"}, {"statsolve", "resconv"},   {"resconv", "heatsolve"},
};

class TwoRunsOfOneProblem : public ::testing::TestWithParam<Pair> {};

TEST_P(TwoRunsOfOneProblem, SecondIsRefusedTouchingNothingAndFirstCompletesWhole) {
    REQUIRE_FAIL_CALL_SHIM();
    const Program& first = programs().at(GetParam().first);
    const Program& second = programs().at(GetParam().second);
    const auto alone = results_alone(first);
    TempDir dir;
    first.build(dir);
    // A solver is refused before it reads its model: only resconv's inputs
    // must be there for its probe.
    if (second.name != first.name && second.name == std::string("resconv")) second.build(dir);
    RunResult refused;
    std::string touched = "the first run was never held";
    const RunResult held = run(first.name, dir, call_env(first.held_ops, first.held_files, 1, "FAIL_CALL_STOP=1"),
                               [&](int pid) {
                                   if (testsupport::wait_until_stopped(pid)) {
                                       const auto before = look(dir);
                                       refused = run(second.name, dir);
                                       touched = changes(before, look(dir));
                                   }
                                   ::kill(pid, SIGCONT);
                               });
    expect_refused(refused, "Problem m is in use by another run");
    EXPECT_EQ(touched, "");
    EXPECT_EQ(held.exit_code, 0) << held.err;
    for (const auto& [f, bytes] : alone) EXPECT_TRUE(testsupport::read_file(dir.file(f)) == bytes) << f;
}

INSTANTIATE_TEST_SUITE_P(Programs, TwoRunsOfOneProblem, ::testing::ValuesIn(kPairs), [](const auto& info) {
    return std::string(info.param.first) + "_then_" + info.param.second;
});

// ---- What stands under the lock file's name: a lock held by another
// process refuses the run, as does a symbolic link (never followed); once
// the lock is free the same folder runs whole.

class ProblemLockedByAnother : public ::testing::TestWithParam<const char*> {};

TEST_P(ProblemLockedByAnother, RefusesTheRunTouchingNothing) {
    const Program& p = programs().at(GetParam());
    TempDir dir;
    p.build(dir);
    const int fd = ::open(dir.file("m.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const auto before = look(dir);
    expect_refused(run(p.name, dir), "Problem m is in use by another run");
    EXPECT_EQ(changes(before, look(dir)), "");
    ::close(fd);
    const RunResult free_run = run(p.name, dir);
    EXPECT_EQ(free_run.exit_code, 0) << free_run.err;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProblemLockedByAnother,
                         ::testing::Values("statsolve", "freqsolve", "heatsolve", "resconv"),
                         [](const auto& info) { return std::string(info.param); });

struct LinkedLock {
    const char* program;
    const char* said;
};
void PrintTo(const LinkedLock& c, std::ostream* os) { *os << c.program; }

const LinkedLock kLinked[] = {
    {"statsolve", "Unable to open file m.lock"},
    {"heatsolve", "Unable to open file m.lock"},
    {"resconv", "Cannot create file m.lock: Too many levels of symbolic links"},
};

class LockFileALink : public ::testing::TestWithParam<LinkedLock> {};

TEST_P(LockFileALink, RefusesTheRunAndIsNotFollowed) {
    const LinkedLock& c = GetParam();
    const Program& p = programs().at(c.program);
    TempDir dir;
    p.build(dir);
    ASSERT_EQ(::symlink("elsewhere", dir.file("m.lock").c_str()), 0);
    const auto before = look(dir);
    expect_refused(run(p.name, dir), c.said);
    EXPECT_EQ(changes(before, look(dir)), "");
    EXPECT_FALSE(testsupport::file_exists(dir.file("elsewhere")));
}

INSTANTIATE_TEST_SUITE_P(Programs, LockFileALink, ::testing::ValuesIn(kLinked),
                         [](const auto& info) { return std::string(info.param.program); });

// A folder that takes no new file (the lock file's making refused, as in a
// read-only folder, and no lock file there) refuses nothing: the run goes on
// as it would without a lock.
class FolderWithoutLockFile : public ::testing::TestWithParam<const char*> {};

TEST_P(FolderWithoutLockFile, RunsAsWithoutALock) {
    REQUIRE_FAIL_CALL_SHIM();
    const Program& p = programs().at(GetParam());
    TempDir dir;
    p.build(dir);
    std::vector<std::string> env = call_env("open", ".lock", 1, "FAIL_CALL_ONCE=1");
    env.push_back("FAIL_CALL_ERRNO=" + std::to_string(EACCES));
    const RunResult r = run(p.name, dir, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(testsupport::file_exists(dir.file("m.lock")));
}

INSTANTIATE_TEST_SUITE_P(Programs, FolderWithoutLockFile, ::testing::Values("statsolve", "resconv"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
