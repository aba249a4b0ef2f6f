// End-to-end runs of the two translators on the files they make under fixed
// names while another process moves those names: modconv's store tables,
// read back through the run's own descriptors when their names are moved
// away; the temporary name of a command file or of resconv's outputs,
// swapped for a link before it is put in place, which ends the run saying
// so and never puts the link under the output's name; temporary command
// files a killed run left, removed by the next run of the same output and
// no other file; and another user's store lock file, locked through a
// descriptor open for reading.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "result_inputs.h"
#include "testsupport/ansys_result_writer.h"
#include "testsupport/case_name.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Four nodes, one quadrilateral of a supported type and a material: every
// section the store's node, element and material tables feed.
const char* const kDeck = "/PREP7\nET,1,42\nMP,EX,1,2.1E11\nN,1\nN,2,1\nN,3,1,1\nN,4,0,1\nE,1,2,3,4\n";

#ifdef FAIL_CALL_SHIM
// The run stops (SIGSTOP) before its first call of kind `op` on a file whose
// name holds `files`.
std::vector<std::string> stop_at(const std::string& op, const std::string& files) {
    return {std::string("LD_PRELOAD=") + FAIL_CALL_SHIM, "FAIL_CALL_OPS=" + op, "FAIL_CALL_FILES=" + files,
            "FAIL_CALL_AT=1", "FAIL_CALL_STOP=1"};
}
#define REQUIRE_FAIL_CALL_SHIM() (void)0
#else
std::vector<std::string> stop_at(const std::string&, const std::string&) { return {}; }
#define REQUIRE_FAIL_CALL_SHIM() \
    GTEST_SKIP() << "no call-failing library in a sanitizer build (its run-time must be loaded first)"
#endif

// Runs `program` in `dir` with `args` and -batch; `act` is called while the
// run is held (see stop_at), and false is kept in `held` when it never was.
RunResult run_held(const std::string& program, const TempDir& dir, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const std::function<void()>& act, bool& held) {
    std::vector<std::string> words = args;
    words.push_back("-batch");
    held = false;
    return testsupport::run_program(testsupport::program_path(program), words, "", dir.path(), env, 60, [&](int pid) {
        if (testsupport::wait_until_stopped(pid, 20)) {
            held = true;
            act();
        }
        ::kill(pid, SIGCONT);
    });
}

// The one file of `dir` whose name starts with `head` and ends with `tail`.
std::string only_file(const TempDir& dir, const std::string& head, const std::string& tail) {
    std::string found;
    for (const std::string& f : testsupport::list_files(dir.path()))
        if (f.size() >= head.size() + tail.size() && f.rfind(head, 0) == 0 &&
            f.compare(f.size() - tail.size(), tail.size(), tail) == 0)
            found = f;
    return found;
}

bool is_link(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// ---- A store table moved away from its name while the run is under way
// (held at the first open of the element groups' table, which the analysis
// makes after the deck is read): the command file still holds every line
// the table feeds, as many as a run alone writes (the deck's four nodes, one
// element, one material), or the run ends naming the table's file.

struct MovedTable {
    const char* name;
    const char* table;  // the table's file, moved away
    const char* line;   // a line of the command file it feeds
};
void PrintTo(const MovedTable& c, std::ostream* os) { *os << c.name; }

const MovedTable kMovedTables[] = {
    {"nodes", "plate%.NOD", "\nND,"},
    {"elements", "plate%.ELE", "\nEL,"},
    {"materials", "plate%.MAT", "\nMPROP,"},
};

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class StoreTableMovedAway : public ::testing::TestWithParam<MovedTable> {};

TEST_P(StoreTableMovedAway, IsReadBackThroughTheRunsOwnFile) {
    REQUIRE_FAIL_CALL_SHIM();
    const MovedTable& c = GetParam();
    TempDir alone, dir, aside;
    ASSERT_TRUE(testsupport::write_text(alone.file("plate.cdb"), kDeck));
    const RunResult whole = testsupport::run_program(testsupport::program_path("modconv"), {"plate.cdb", "-batch"},
                                                     "", alone.path(), {}, 60);
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    const int lines = count_of(testsupport::read_text(alone.file("plate.GEO")), c.line);
    ASSERT_GT(lines, 0);
    ASSERT_TRUE(testsupport::write_text(dir.file("plate.cdb"), kDeck));
    bool held = false, moved = false;
    const RunResult r = run_held("modconv", dir, {"plate.cdb"}, stop_at("open", ".EG1"), [&] {
        moved = std::rename(dir.file(c.table).c_str(), aside.file("moved").c_str()) == 0;
    }, held);
    ASSERT_TRUE(held && moved) << r.err;
    const std::string geo = testsupport::read_text(dir.file("plate.GEO"));
    if (r.exit_code == 0) {
        EXPECT_EQ(count_of(geo, c.line), lines) << geo;
    } else {
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_TRUE(has(r.err, c.table)) << r.err;
        EXPECT_FALSE(has(r.err, "Translation completed")) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, StoreTableMovedAway, ::testing::ValuesIn(kMovedTables), testsupport::NamedCase());

// ---- The temporary file of an output swapped for a link to a file
// elsewhere while the run is held: at its writes (before the run looks at
// the name for its rename) or at the rename itself. The run ends saying the
// file was changed by another process; the output's name holds the older
// file (or nothing), never the link, and the link's target is untouched.

struct SwappedPart {
    const char* name;
    const char* program;
    const char* op;        // the call the run is held at, on the first file whose name holds `files`
    const char* files;
    const char* part;      // the temporary name's start and end
    const char* part_end;
    const char* output;    // the output's name (its older file holds "older")
};
void PrintTo(const SwappedPart& c, std::ostream* os) { *os << c.name; }

const SwappedPart kSwappedParts[] = {
    {"modconv at its writes", "modconv", "write", ".part", "plate.GEO.", ".part", "plate.GEO"},
    {"modconv at its rename", "modconv", "rename", ".part", "plate.GEO.", ".part", "plate.GEO"},
    {"resconv at its writes", "resconv", "write", "LCD.part", "m.LCD.part", "", "m.LCD"},
    {"resconv at its rename", "resconv", "rename", "LCD.part", "m.LCD.part", "", "m.LCD"},
};

class SwappedTemporaryFile : public ::testing::TestWithParam<SwappedPart> {};

TEST_P(SwappedTemporaryFile, EndsTheRunAndNeverPutsTheLinkInPlace) {
    REQUIRE_FAIL_CALL_SHIM();
    const SwappedPart& c = GetParam();
    const bool modconv = std::string(c.program) == "modconv";
    TempDir dir, elsewhere;
    if (modconv) {
        ASSERT_TRUE(testsupport::write_text(dir.file("plate.cdb"), kDeck));
    } else {
        ASSERT_TRUE(testsupport::rst_result_image(testresults::element_results()).write(dir.file("m.rst")));
    }
    ASSERT_TRUE(testsupport::write_text(dir.file(c.output), "older"));
    const std::string target = elsewhere.file("target");
    ASSERT_TRUE(testsupport::write_text(target, "kept"));
    bool held = false, swapped = false;
    const std::vector<std::string> args = modconv ? std::vector<std::string>{"plate.cdb"} : std::vector<std::string>{"m"};
    const RunResult r = run_held(c.program, dir, args, stop_at(c.op, c.files), [&] {
        const std::string part = only_file(dir, c.part, c.part_end);
        if (part.empty()) return;
        swapped = std::rename(dir.file(part).c_str(), elsewhere.file("moved").c_str()) == 0 &&
                  ::symlink(target.c_str(), dir.file(part).c_str()) == 0;
    }, held);
    ASSERT_TRUE(held && swapped) << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(has(r.err, "changed by another process")) << r.err;
    EXPECT_FALSE(has(r.err, "Translation completed")) << r.err;
    EXPECT_FALSE(is_link(dir.file(c.output)));
    EXPECT_EQ(testsupport::read_text(dir.file(c.output)), "older");
    EXPECT_EQ(testsupport::read_text(target), "kept");
}

INSTANTIATE_TEST_SUITE_P(Outputs, SwappedTemporaryFile, ::testing::ValuesIn(kSwappedParts),
                         testsupport::NamedCase());

// ---- Temporary command files left in the folder: a killed run's (a
// regular file named for the same output and a process that is gone) goes
// with the next run of that output; a live process's, another output's, a
// name of another pattern and a link stay.

// A process number no process has now.
long gone_process() {
    for (long pid = 4000000; pid > 1000; pid -= 7919)
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return pid;
    return 0;
}

TEST(StaleTemporaryCommandFiles, AKilledRunsGoesAndNothingElse) {
    TempDir dir, elsewhere;
    ASSERT_TRUE(testsupport::write_text(dir.file("plate.cdb"), kDeck));
    const long gone = gone_process();
    ASSERT_NE(gone, 0);
    const std::string dead = std::to_string(gone), live = std::to_string(::getpid());
    const std::string stale = "plate.GEO." + dead + ".part", stale_second = "plate.GEO." + dead + "-1.part";
    const std::vector<std::string> kept = {"plate.GEO." + live + ".part", "other.GEO." + dead + ".part",
                                           "plate.GEO.x" + dead + ".part", "plate.GEO." + dead + ".partial"};
    for (const std::string& f : kept) ASSERT_TRUE(testsupport::write_text(dir.file(f), "kept"));
    for (const std::string& f : {stale, stale_second}) ASSERT_TRUE(testsupport::write_text(dir.file(f), "killed"));
    const std::string link = "plate.GEO." + std::to_string(gone - 1) + ".part";
    ASSERT_TRUE(testsupport::write_text(elsewhere.file("target"), "kept"));
    ASSERT_EQ(::symlink(elsewhere.file("target").c_str(), dir.file(link).c_str()), 0);
    const RunResult r = testsupport::run_program(testsupport::program_path("modconv"), {"plate.cdb", "-batch"}, "",
                                                 dir.path(), {}, 60);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(testsupport::file_exists(dir.file(stale)));
    EXPECT_FALSE(testsupport::file_exists(dir.file(stale_second)));
    for (const std::string& f : kept) EXPECT_EQ(testsupport::read_text(dir.file(f)), "kept") << f;
    EXPECT_TRUE(is_link(dir.file(link)));
    EXPECT_EQ(testsupport::read_text(elsewhere.file("target")), "kept");
}

// ---- Another user's store lock file: root's (mode 0644) in a folder every
// user may write. A run of "nobody" locks it through a descriptor open for
// reading: it translates while no one holds the lock, and is refused while a
// run of root does.

struct ForeignLock {
    const char* name;
    bool held;  // a run of root holds the lock
    int exit_code;
    const char* said;
};
void PrintTo(const ForeignLock& c, std::ostream* os) { *os << c.name; }

const ForeignLock kForeignLocks[] = {
    {"left by root", false, 0, "Translation completed"},
    {"held by a run of root", true, 1, "The command file plate.GEO is in use by another run"},
};

class AnotherUsersStoreLock : public ::testing::TestWithParam<ForeignLock> {};

TEST_P(AnotherUsersStoreLock, IsLockedWithoutWriteAccess) {
    const ForeignLock& c = GetParam();
    constexpr uid_t kNobody = 65534;
    const char* const setpriv = "/usr/bin/setpriv";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave a lock file another user may not write";
    if (::access(setpriv, X_OK) != 0) GTEST_SKIP() << "no setpriv to run as another user";
    TempDir bin, dir;
    // A copy of the program the other user can reach, in a folder everyone may write.
    const std::string program = bin.file("modconv");
    std::error_code ec;
    std::filesystem::copy_file(testsupport::program_path("modconv"), program, ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(bin.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ASSERT_TRUE(testsupport::write_text(dir.file("plate.cdb"), kDeck));
    ASSERT_EQ(::chmod(dir.file("plate.cdb").c_str(), 0644), 0);
    const std::string lock = dir.file("plate%.lock");
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchmod(fd, 0644), 0);
    if (c.held) {
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    const std::string id = std::to_string(kNobody);
    const RunResult r = testsupport::run_program(
        setpriv, {"--reuid=" + id, "--regid=" + id, "--clear-groups", program, "plate.cdb", "-batch"}, "",
        dir.path(), {}, 60);
    ::close(fd);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_TRUE(has(r.err, c.said)) << r.err;
    EXPECT_FALSE(has(r.err, "permission denied")) << r.err;
    EXPECT_EQ(testsupport::file_exists(dir.file("plate.GEO")), c.exit_code == 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, AnotherUsersStoreLock, ::testing::ValuesIn(kForeignLocks), testsupport::NamedCase());

}  // namespace
