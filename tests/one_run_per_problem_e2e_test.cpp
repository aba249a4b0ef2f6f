// End-to-end runs of two programs on one problem at once: the first run is
// held at a known point in the middle of its writes (a preloaded library
// stops it there) while the second starts. The second ends at once, saying
// that the problem is in use, with exit code 1, and touches no file of the
// problem (no report, no temporary file, no status word, no result file);
// the first then completes with the results of a run alone. The same holds
// for every solver and resconv, and between them, since they share one lock.
// A lock held by the test itself refuses each program the same way (also
// under the sanitizers); a lock file that is a symbolic link, a folder or a
// FIFO refuses the run with the reason and is never followed or waited on; a
// problem that does not exist leaves no lock file; a file system that keeps
// no locks refuses nothing. In a folder where the user can make no file (so
// no lock file either) the model's master file holds the problem: a second
// run there is refused all the same, and a run that cannot make its
// temporary file there leaves the master file's status as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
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

// A lock file that is no regular file: the run is refused with the reason,
// touching nothing, and a FIFO does not hold it up.
struct StrangeLock {
    const char* program;
    const char* kind;  // "link", "folder" or "fifo"
    const char* said;
};
void PrintTo(const StrangeLock& c, std::ostream* os) { *os << c.program << "_" << c.kind; }

const StrangeLock kStrange[] = {
    {"statsolve", "link", "Unable to open file m.lock - Too many levels of symbolic links"},
    {"heatsolve", "link", "Unable to open file m.lock - Too many levels of symbolic links"},
    {"resconv", "link", "Cannot create file m.lock: Too many levels of symbolic links"},
    {"statsolve", "folder", "Unable to open file m.lock - Is a directory"},
    {"statsolve", "fifo", "Unable to open file m.lock - Not a regular file"},
    {"freqsolve", "fifo", "Unable to open file m.lock - Not a regular file"},
    {"resconv", "fifo", "Cannot create file m.lock: Not a regular file"},
};

class LockFileNotAFile : public ::testing::TestWithParam<StrangeLock> {};

TEST_P(LockFileNotAFile, RefusesTheRunWithTheReasonAndIsNotFollowed) {
    const StrangeLock& c = GetParam();
    const Program& p = programs().at(c.program);
    TempDir dir;
    p.build(dir);
    const std::string kind = c.kind, lock = dir.file("m.lock");
    const int made = kind == "link"     ? ::symlink("elsewhere", lock.c_str())
                     : kind == "folder" ? ::mkdir(lock.c_str(), 0755)
                                        : ::mkfifo(lock.c_str(), 0644);
    ASSERT_EQ(made, 0);
    const auto before = look(dir);  // the regular files only: a FIFO is not read
    const RunResult r = testsupport::run_program(testsupport::program_path(c.program), {"m", "-batch"}, "",
                                                 dir.path(), {}, 20);
    EXPECT_FALSE(r.timed_out);
    expect_refused(r, c.said);
    EXPECT_EQ(changes(before, look(dir)), "");
    EXPECT_FALSE(testsupport::file_exists(dir.file("elsewhere")));
}

INSTANTIATE_TEST_SUITE_P(Programs, LockFileNotAFile, ::testing::ValuesIn(kStrange),
                         [](const auto& info) { return std::string(info.param.program) + "_" + info.param.kind; });

// A problem that does not exist is refused by the solver's own open of its
// master file (which the report says), and leaves no lock file behind.
TEST(NoSuchProblem, LeavesNoLockFile) {
    for (const char* program : {"statsolve", "freqsolve", "heatsolve"}) {
        TempDir dir;
        const RunResult r = testsupport::run_program(testsupport::program_path(program), {"nosuch", "-batch"}, "",
                                                     dir.path(), {}, 60);
        EXPECT_EQ(r.exit_code, 1) << program << "\n" << r.err;
        EXPECT_FALSE(has(r.err, "in use")) << program << "\n" << r.err;
        EXPECT_FALSE(testsupport::file_exists(dir.file("nosuch.lock"))) << program;
    }
}

// A folder that takes no new file (the lock file's making refused, as in a
// read-only folder, and no lock file there) refuses a run alone nothing: the
// master file's lock (or, for resconv without one, none) holds the problem.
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

// A file system that keeps no locks (flock fails with ENOLCK on the lock
// file and the master file alike) refuses nothing: the run goes on as it
// would without a lock.
class FileSystemWithoutLocks : public ::testing::TestWithParam<const char*> {};

TEST_P(FileSystemWithoutLocks, RunsAsWithoutALock) {
    REQUIRE_FAIL_CALL_SHIM();
    const Program& p = programs().at(GetParam());
    TempDir dir;
    p.build(dir);
    const std::string log = "FAIL_CALL_LOG=" + dir.file("calls.log");
    std::vector<std::string> env = call_env("flock", ".lock,.MAS", 1, log.c_str());
    env.push_back("FAIL_CALL_ERRNO=" + std::to_string(ENOLCK));
    const RunResult r = run(p.name, dir, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.err, p.name == std::string("resconv") ? "Translation completed" : "Problem solved")) << r.err;
    // The lock was asked for (and failed) at least once.
    EXPECT_TRUE(has(testsupport::read_text(dir.file("calls.log")), "l"));
}

INSTANTIATE_TEST_SUITE_P(Programs, FileSystemWithoutLocks, ::testing::Values("statsolve", "heatsolve", "resconv"),
                         [](const auto& info) { return std::string(info.param); });

// ---- A temporary file that another process rewrote while a run was held
// before its first read of it: the run ends with a read error of the
// temporary file, never on a signal or on what the bytes would make of the
// model.

class RewrittenTemporaryFile : public ::testing::TestWithParam<const char*> {};

TEST_P(RewrittenTemporaryFile, EndsTheRunWithAReadError) {
    REQUIRE_FAIL_CALL_SHIM();
    const Program& p = programs().at(GetParam());
    TempDir dir;
    p.build(dir);
    bool rewritten = false;
    const RunResult r = run(p.name, dir, call_env("read", ".tmp", 1, "FAIL_CALL_STOP=1"), [&](int pid) {
        if (testsupport::wait_until_stopped(pid, 20)) {
            // Another process's bytes in place of the run's, the length kept.
            const std::string tmp = dir.file("m.tmp");
            const std::vector<std::uint8_t> bytes(testsupport::read_file(tmp).size(), 0xFF);
            const int fd = ::open(tmp.c_str(), O_WRONLY | O_CLOEXEC);
            rewritten = fd >= 0 && !bytes.empty() &&
                        ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
            if (fd >= 0) ::close(fd);
        }
        ::kill(pid, SIGCONT);
    });
    ASSERT_TRUE(rewritten) << r.err;
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(has(r.err, "Error while reading from a temporary file")) << r.err;
    EXPECT_TRUE(has(r.err, "changed by another process")) << r.err;
    EXPECT_FALSE(testsupport::file_exists(dir.file("m.tmp")));
}

INSTANTIATE_TEST_SUITE_P(Programs, RewrittenTemporaryFile, ::testing::Values("statsolve", "freqsolve", "heatsolve"),
                         [](const auto& info) { return std::string(info.param); });

// ---- A folder where the user can make no file: another user's folder
// (mode 0755) whose files are the user's own and writable. As root the runs
// are made as "nobody" (through setpriv) from copies of the programs that
// user can reach; otherwise the user's own folder is made read-only (mode
// 0555).

class OtherUsersFolder {
   public:
    static constexpr uid_t kNobody = 65534;

    OtherUsersFolder() : root_(::geteuid() == 0) {
        if (!root_) {
            usable_ = true;
            return;
        }
        if (::access(kSetpriv, X_OK) != 0) return;
        std::error_code ec;
        std::filesystem::permissions(bin_.path(), std::filesystem::perms(0755), ec);
        std::vector<std::pair<std::string, std::string>> copies;
        for (const char* p : {"statsolve", "freqsolve", "heatsolve", "resconv"})
            copies.emplace_back(testsupport::program_path(p), bin_.file(p));
#ifdef FAIL_CALL_SHIM
        copies.emplace_back(FAIL_CALL_SHIM, bin_.file("fail_call.so"));
#endif
        for (const auto& [from, to] : copies) {
            std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
            if (ec || ::chmod(to.c_str(), 0755) != 0) return;
        }
        usable_ = true;
    }
    bool usable() const { return usable_; }

    // The folder's files become the user's, the folder itself no longer
    // takes a new file from the user.
    void lock_out(const TempDir& dir) const {
        if (root_) {
            for (const std::string& f : testsupport::list_files(dir.path()))
                ASSERT_EQ(::lchown(dir.file(f).c_str(), kNobody, kNobody), 0) << f;
            ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        } else {
            ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
        }
    }
    void let_in(const TempDir& dir) const { ::chmod(dir.path().c_str(), root_ ? 0700 : 0755); }

    // Runs `program` on problem "m" as the user; with `held_files`, held at
    // its first write of those files (which needs the call-failing library).
    RunResult run(const std::string& program, const TempDir& dir, const char* held_files = nullptr,
                  const std::function<void(int)>& started = {}) const {
        std::vector<std::string> env;
#ifdef FAIL_CALL_SHIM
        if (held_files)
            env = {"LD_PRELOAD=" + (root_ ? bin_.file("fail_call.so") : std::string(FAIL_CALL_SHIM)),
                   "FAIL_CALL_OPS=write", std::string("FAIL_CALL_FILES=") + held_files, "FAIL_CALL_AT=1",
                   "FAIL_CALL_STOP=1"};
#else
        (void)held_files;
#endif
        if (!root_) return testsupport::run_program(testsupport::program_path(program), {"m", "-batch"}, "",
                                                    dir.path(), env, 120, started);
        const std::string id = std::to_string(kNobody);
        return testsupport::run_program(kSetpriv,
                                        {"--reuid=" + id, "--regid=" + id, "--clear-groups", bin_.file(program),
                                         "m", "-batch"},
                                        "", dir.path(), env, 120, started);
    }

   private:
    static constexpr const char* kSetpriv = "/usr/bin/setpriv";
    bool root_;
    bool usable_ = false;
    TempDir bin_;
};

// The folder after a whole run of `p` made by the test: every file of the
// problem there (the lock file gone), and a leftover temporary file when
// asked.
void lay_out_run_folder(const Program& p, const TempDir& dir, bool leftover_tmp) {
    p.build(dir);
    const RunResult first = run(p.name, dir);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    ASSERT_EQ(::unlink(dir.file("m.lock").c_str()), 0);
    if (leftover_tmp) {
        ASSERT_TRUE(testsupport::write_text(dir.file("m.tmp"), "left by a killed run\n"));
    }
}

const Pair kPairsWithoutLockFile[] = {
    {"statsolve", "statsolve"}, {"statsolve", "freqsolve"}, {"freqsolve", "statsolve"},
    {"heatsolve", "heatsolve"}, {"statsolve", "resconv"},
};

class TwoRunsWithoutLockFile : public ::testing::TestWithParam<Pair> {};

TEST_P(TwoRunsWithoutLockFile, SecondIsRefusedTouchingNothingAndFirstCompletesWhole) {
    REQUIRE_FAIL_CALL_SHIM();
    const OtherUsersFolder user;
    if (!user.usable()) GTEST_SKIP() << "no way to run as another user here";
    const Program& first = programs().at(GetParam().first);
    const Program& second = programs().at(GetParam().second);
    const auto alone = results_alone(first);
    TempDir dir;
    if (second.name == std::string("resconv")) build_results(dir);
    lay_out_run_folder(first, dir, true);
    user.lock_out(dir);
    RunResult refused;
    std::string touched = "the first run was never held";
    const RunResult held = user.run(first.name, dir, first.held_files, [&](int pid) {
        if (testsupport::wait_until_stopped(pid)) {
            const auto before = look(dir);
            refused = user.run(second.name, dir);
            touched = changes(before, look(dir));
        }
        ::kill(pid, SIGCONT);
    });
    user.let_in(dir);
    expect_refused(refused, "Problem m is in use by another run");
    EXPECT_EQ(refused.signal, 0);
    EXPECT_EQ(touched, "");
    EXPECT_EQ(held.exit_code, 0) << held.err;
    EXPECT_EQ(held.signal, 0);
    EXPECT_FALSE(testsupport::file_exists(dir.file("m.lock")));
    for (const auto& [f, bytes] : alone) EXPECT_TRUE(testsupport::read_file(dir.file(f)) == bytes) << f;
}

INSTANTIATE_TEST_SUITE_P(Programs, TwoRunsWithoutLockFile, ::testing::ValuesIn(kPairsWithoutLockFile),
                         [](const auto& info) {
                             return std::string(info.param.first) + "_then_" + info.param.second;
                         });

// Without a leftover temporary file a solver there cannot make one: the run
// ends saying so, and the master file keeps the status word it had (the
// finished status of the run before), not "running".
TEST(RunWithoutLockFile, ThatCannotMakeItsTemporaryFileKeepsTheMasterFile) {
    const OtherUsersFolder user;
    if (!user.usable()) GTEST_SKIP() << "no way to run as another user here";
    for (const char* program : {"statsolve", "freqsolve", "heatsolve"}) {
        TempDir dir;
        lay_out_run_folder(programs().at(program), dir, false);
        const auto master = testsupport::read_file(dir.file("m.MAS"));
        user.lock_out(dir);
        const RunResult r = user.run(program, dir);
        user.let_in(dir);
        EXPECT_EQ(r.exit_code, 1) << program << "\n" << r.err;
        EXPECT_TRUE(has(r.err, "Unable to create a temporary file")) << program << "\n" << r.err;
        EXPECT_TRUE(testsupport::read_file(dir.file("m.MAS")) == master) << program;
    }
}

}  // namespace
