// End-to-end runs of the solvers over names of their problem that hold what
// the run did not make, over failures at the end of a run, and over the
// problem's locks:
// - a name the run writes (the temporary file, the report, the diagnostic
//   log, a result file) that holds a symbolic link to another file, a FIFO,
//   a folder or a socket ends the run at once with the name, exit code 1,
//   every entry of the folder (and the file a link leads to) as it was, and
//   no open waits on a FIFO; a stale temporary file of a stopped run is
//   taken over, and one with another name (a hard link) is replaced, the
//   other name's file kept;
// - the status word says "finished" only when the run exits 0: a seek that
//   fails at the end leaves it "running" and is said as a seek;
// - an older result file that the run may not write is said as the write it
//   refuses and kept;
// - a link put at a result file's name while the run writes the file is
//   never written through: the run ends with the file's name, the file the
//   link leads to as it was; a restart from a result file with a second name
//   (a hard link, or a symbolic link at the name) goes on in a file of its
//   own, the other name as it was; a result file or report moved aside and
//   a link put at its name after the run's last write to it ends the run
//   as changed, never as solved;
// - a link at a result file's name that another user put in a folder
//   others may write is not followed;
// - the master file's lock is held on a descriptor open for writing, a lock
//   refused for another reason than the file system's keeping none is said,
//   and a run on a problem that does not exist takes no lock to look.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/db_schema.h"
#include "second_name.h"
#include "small_solver_models.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

const std::map<std::string, std::function<void(const TempDir&)>>& builders() {
    static const std::map<std::string, std::function<void(const TempDir&)>> b = {
        {"statsolve", smallmodels::build_statics},
        {"freqsolve", smallmodels::build_frequency},
        {"heatsolve", smallmodels::build_thermal},
    };
    return b;
}

RunResult run(const std::string& program, const TempDir& dir, const std::vector<std::string>& args = {"m"},
              const std::vector<std::string>& env = {}, const std::function<void(int)>& started = {}) {
    std::vector<std::string> words = args;
    words.push_back("-batch");
    return testsupport::run_program(testsupport::program_path(program), words, "", dir.path(), env, 60, started);
}

// Every entry of a folder by name: its kind and what it holds (a regular
// file's bytes, a link's target), never opening anything but regular files.
std::map<std::string, std::string> look(const std::string& folder) {
    std::map<std::string, std::string> seen;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return seen;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            const auto bytes = testsupport::read_file(path);
            seen[name] = "file " + std::string(bytes.begin(), bytes.end());
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
            seen[name] = "link " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        } else {
            seen[name] = "other " + std::to_string(st.st_mode & S_IFMT);
        }
    }
    ::closedir(d);
    return seen;
}

std::string changes(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
    std::string said;
    for (const auto& [f, seen] : after)
        if (!before.count(f)) said += f + " made; ";
        else if (before.at(f) != seen) said += f + " changed; ";
    for (const auto& [f, seen] : before)
        if (!after.count(f)) said += f + " removed; ";
    return said;
}

#ifdef FAIL_CALL_SHIM
std::vector<std::string> fail_env(const std::string& ops, const std::string& files, int at, int error, bool once) {
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + FAIL_CALL_SHIM, "FAIL_CALL_OPS=" + ops,
                                    "FAIL_CALL_FILES=" + files, "FAIL_CALL_AT=" + std::to_string(at),
                                    "FAIL_CALL_ERRNO=" + std::to_string(error)};
    if (once) env.push_back("FAIL_CALL_ONCE=1");
    return env;
}
#define REQUIRE_FAIL_CALL_SHIM() (void)0
#else
std::vector<std::string> fail_env(const std::string&, const std::string&, int, int, bool) { return {}; }
#define REQUIRE_FAIL_CALL_SHIM() \
    GTEST_SKIP() << "no call-failing library in a sanitizer build (its run-time must be loaded first)"
#endif

// ---- names that hold what the run did not make

enum class Holds { LinkToMaster, LinkElsewhere, Fifo, Folder, Socket };

struct Strange {
    const char* program;
    const char* name;  // the name the run writes
    Holds holds;
    const char* said;
    std::vector<std::string> args = {"m"};
};

void PrintTo(const Strange& c, std::ostream* os) { *os << c.program << " " << c.name; }

// Makes `path` hold what `holds` says (what stood there goes first); the
// file a link leads elsewhere is `elsewhere`.
bool make(const std::string& path, Holds holds, const std::string& elsewhere) {
    std::remove(path.c_str());
    switch (holds) {
    case Holds::LinkToMaster: return ::symlink("m.MAS", path.c_str()) == 0;
    case Holds::LinkElsewhere: return ::symlink(elsewhere.c_str(), path.c_str()) == 0;
    case Holds::Fifo: return ::mkfifo(path.c_str(), 0644) == 0;
    case Holds::Folder: return ::mkdir(path.c_str(), 0755) == 0;
    case Holds::Socket: {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        if (s < 0 || path.size() >= sizeof a.sun_path) return false;
        std::strcpy(a.sun_path, path.c_str());
        const bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return bound;
    }
    }
    return false;
}

const char* const kTmp = "Unable to create a temporary file: m.tmp - Not a regular file";

const Strange kStrange[] = {
    {"statsolve", "m.tmp", Holds::LinkToMaster, kTmp},
    {"freqsolve", "m.tmp", Holds::LinkToMaster, kTmp},
    {"heatsolve", "m.tmp", Holds::LinkElsewhere, kTmp},
    {"statsolve", "m.tmp", Holds::Fifo, kTmp},
    {"freqsolve", "m.tmp", Holds::Socket, kTmp},
    {"statsolve", "m.OUT", Holds::Fifo, "Unable to create file m.OUT - Not a regular file"},
    {"freqsolve", "m.OUT", Holds::LinkToMaster, "Unable to create file m.OUT - Not a regular file"},
    {"heatsolve", "m.OUT", Holds::Folder, "Unable to create file m.OUT - Not a regular file"},
    {"statsolve", "m.bbx", Holds::Fifo, "Unable to create file m.bbx - Not a regular file", {"m", "-info"}},
    {"statsolve", "m.STE", Holds::Fifo, "Unable to create file m.STE - Not a regular file"},
    {"statsolve", "m.LCD", Holds::Folder, "Unable to create file m.LCD - Not a regular file"},
    {"freqsolve", "m.LCM", Holds::Fifo, "Unable to create file m.LCM - Not a regular file"},
    {"heatsolve", "m.HTO", Holds::Fifo, "Unable to create file m.HTO - Not a regular file"},
};

class NameHoldsNoFileOfTheRun : public ::testing::TestWithParam<Strange> {};

TEST_P(NameHoldsNoFileOfTheRun, EndsTheRunAtOnceTouchingNothing) {
    const Strange& c = GetParam();
    TempDir dir, other;
    builders().at(c.program)(dir);
    // An older run's files, and someone else's file in another folder.
    const RunResult first = run(c.program, dir);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    ASSERT_TRUE(testsupport::write_text(other.file("theirs.dat"), "someone else's file\n"));
    ASSERT_TRUE(make(dir.file(c.name), c.holds, other.file("theirs.dat")));
    const auto before = look(dir.path());
    const auto theirs = look(other.path());
    const RunResult r = run(c.program, dir, c.args);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(has(r.err, c.said)) << r.err;
    EXPECT_EQ(changes(before, look(dir.path())), "");
    EXPECT_EQ(changes(theirs, look(other.path())), "");
}

INSTANTIATE_TEST_SUITE_P(Solvers, NameHoldsNoFileOfTheRun, ::testing::ValuesIn(kStrange), [](const auto& info) {
    std::string name = std::string(info.param.program) + "_" + info.param.name + "_" +
                       std::to_string(static_cast<int>(info.param.holds));
    for (char& ch : name)
        if (ch == '.') ch = '_';
    return name;
});

// A stale temporary file of a stopped run is taken over and removed at the
// end; one with another name (a hard link to a file of the user's) is
// replaced, never emptied: the other name's file keeps its bytes.
class StaleTemporaryFile : public ::testing::TestWithParam<const char*> {};

TEST_P(StaleTemporaryFile, IsTakenOverAndAHardLinkedOneReplaced) {
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "hard link" : "stale file");
        TempDir dir;
        builders().at(GetParam())(dir);
        const std::string kept = "the user's own file\n";
        ASSERT_TRUE(testsupport::write_text(dir.file("keep.dat"), kept));
        if (linked)
            ASSERT_EQ(::link(dir.file("keep.dat").c_str(), dir.file("m.tmp").c_str()), 0);
        else
            ASSERT_TRUE(testsupport::write_text(dir.file("m.tmp"), "left by a stopped run"));
        const RunResult r = run(GetParam(), dir);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_FALSE(testsupport::file_exists(dir.file("m.tmp")));
        EXPECT_EQ(testsupport::read_text(dir.file("keep.dat")), kept);
    }
}

INSTANTIATE_TEST_SUITE_P(Solvers, StaleTemporaryFile, ::testing::Values("statsolve", "freqsolve", "heatsolve"),
                         [](const auto& info) { return std::string(info.param); });

// The calls of kinds `ops` on the files `files` in a whole run of `program`
// on its small model.
std::size_t counted_calls(const std::string& program, const std::string& ops, const std::string& files) {
    TempDir dir;
    builders().at(program)(dir);
    std::vector<std::string> env = fail_env(ops, files, 0, 0, false);
    env.push_back("FAIL_CALL_LOG=" + dir.file("calls.log"));
    const RunResult whole = run(program, dir, {"m"}, env);
    EXPECT_EQ(whole.exit_code, 0) << whole.err;
    return testsupport::read_file(dir.file("calls.log")).size();
}

// ---- the status word after a failed end

struct StatusCase {
    const char* program;
    formats::db::MasField status;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.program; }

class SeekFailingAtTheEnd : public ::testing::TestWithParam<StatusCase> {};

// Each of the last eight seeks on the master file and the temporary file of
// a whole run fails once with ENOSPC: a run that exits 1 leaves the status
// word "running" (2) and says the seek; one that exits 0 says "finished".
TEST_P(SeekFailingAtTheEnd, LeavesTheStatusRunningUnlessTheRunCompletes) {
    REQUIRE_FAIL_CALL_SHIM();
    const StatusCase& c = GetParam();
    const std::size_t calls = counted_calls(c.program, "lseek", "m.MAS,m.tmp");
    ASSERT_GE(calls, 8u);
    for (std::size_t at = calls - 7; at <= calls; ++at) {
        SCOPED_TRACE("seek " + std::to_string(at) + " of " + std::to_string(calls));
        TempDir dir;
        builders().at(c.program)(dir);
        const RunResult r = run(c.program, dir, {"m"}, fail_env("lseek", "m.MAS,m.tmp", static_cast<int>(at), ENOSPC, true));
        const std::int32_t status = testsupport::read_mas_word(dir.file("m.MAS"), c.status);
        if (r.exit_code == 0) {
            EXPECT_EQ(status, 0);
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(status, 2) << r.err;
            EXPECT_FALSE(has(r.err, "Unexpected end of file")) << r.err;
            EXPECT_TRUE(has(r.err, "Error while seeking in file m.MAS - disk full") ||
                        has(r.err, "temporary file"))
                << r.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Solvers, SeekFailingAtTheEnd,
                         ::testing::Values(StatusCase{"statsolve", formats::db::mas::kRunStatus},
                                           StatusCase{"freqsolve", formats::db::mas::kFreqRunStatus},
                                           StatusCase{"heatsolve", formats::db::MasField{18, 21}}),
                         [](const auto& info) { return std::string(info.param.program); });

// ---- an older result file the run may not write

// The thermal model of smallmodels::build_thermal made a restart from t = 0.5.
void build_thermal_restart(const TempDir& dir) {
    testsupport::HeatModel m(dir, "m");
    m.material(2.0, 1.5, 1.0);
    m.transient(0.0, 1.0, 0.1, 20.0, false);
    const testsupport::Bar bar = testsupport::build_bar(m, 3, 1.0, false);
    testsupport::fix_station(m, bar, 0.0, 100.0);
    m.restart(true);
    m.start_time(0.5);
    ASSERT_TRUE(m.write());
}

struct RefusedOlder {
    const char* program;
    const char* file;  // whose opening for writing is refused (as for a read-only file)
    bool restart;      // heatsolve: a restart from the older file
};
void PrintTo(const RefusedOlder& c, std::ostream* os) { *os << c.program << " " << c.file; }

class OlderResultNotWritable : public ::testing::TestWithParam<RefusedOlder> {};

TEST_P(OlderResultNotWritable, IsSaidAsTheWriteItRefusesAndKept) {
    REQUIRE_FAIL_CALL_SHIM();
    const RefusedOlder& c = GetParam();
    TempDir dir;
    builders().at(c.program)(dir);
    const RunResult first = run(c.program, dir);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    if (c.restart) build_thermal_restart(dir);
    // The result files as they were (the report and the status word say
    // why the run ended).
    const auto results = [&dir] {
        auto seen = look(dir.path());
        std::erase_if(seen, [](const auto& entry) {
            return entry.first != "m.LCD" && entry.first != "m.STE" && entry.first != "m.HTO";
        });
        return seen;
    };
    const auto before = results();
    ASSERT_TRUE(before.count(c.file));
    const RunResult r = run(c.program, dir, {"m"}, fail_env("open", c.file, 1, EACCES, true));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(has(r.err, std::string("Error while writing to file ") + c.file + " - permission denied")) << r.err;
    EXPECT_EQ(changes(before, results()), "");
}

INSTANTIATE_TEST_SUITE_P(Solvers, OlderResultNotWritable,
                         ::testing::Values(RefusedOlder{"statsolve", "m.STE", false},
                                           RefusedOlder{"statsolve", "m.LCD", false},
                                           RefusedOlder{"heatsolve", "m.HTO", true}),
                         [](const auto& info) {
                             return std::string(info.param.program) + "_" + (info.param.file + 2);
                         });

// ---- a link put at a result file's name during the run

struct LinkDuringRun {
    const char* program;
    const char* held_at;  // the run is held at a write to this file
    bool last_write;      // at its last write to it, else at its first
    const char* swapped;  // the name moved aside then, a link to another folder's file put in its place
};
void PrintTo(const LinkDuringRun& c, std::ostream* os) {
    *os << c.program << " " << c.held_at << (c.last_write ? " last " : " first ") << c.swapped;
}

class LinkPutInDuringTheRun : public ::testing::TestWithParam<LinkDuringRun> {};

// The run is held at its first write to a result file (the stream's first
// write: the file is open, later units follow) or at its last (after every
// earlier look at the names), the file or the report moved aside and a link
// to a file in another folder put at its name. The run never writes the
// linked file and never ends as solved: it ends with the name, exit code 1,
// and the link stays as it was put.
TEST_P(LinkPutInDuringTheRun, IsNeverWrittenThrough) {
    REQUIRE_FAIL_CALL_SHIM();
    const LinkDuringRun& c = GetParam();
    const std::size_t at = c.last_write ? counted_calls(c.program, "write", c.held_at) : 1;
    ASSERT_GT(at, 0u);
    TempDir dir, other;
    builders().at(c.program)(dir);
    const std::string victim = other.file("victim"), name = dir.file(c.swapped);
    const std::string held = "not the run's file\n";
    ASSERT_TRUE(testsupport::write_text(victim, held));
    std::vector<std::string> env = fail_env("write", c.held_at, static_cast<int>(at), 0, false);
    env.push_back("FAIL_CALL_STOP=1");
    bool swapped = false;
    const RunResult r = run(c.program, dir, {"m"}, env, [&](int pid) {
        swapped = testsupport::wait_until_stopped(pid) && ::rename(name.c_str(), (name + ".aside").c_str()) == 0 &&
                  ::symlink(victim.c_str(), name.c_str()) == 0;
        ::kill(pid, SIGCONT);
    });
    ASSERT_TRUE(swapped);
    EXPECT_EQ(testsupport::read_text(victim), held);
    char target[4096];
    const ssize_t n = ::readlink(name.c_str(), target, sizeof target);
    EXPECT_EQ(std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0), victim);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_FALSE(has(r.err, "Problem solved")) << r.err;
    EXPECT_TRUE(has(r.err, std::string("Error while writing to file ") + c.swapped + " - changed by another process"))
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(Solvers, LinkPutInDuringTheRun,
                         ::testing::Values(LinkDuringRun{"statsolve", "m.LCD", false, "m.LCD"},
                                           LinkDuringRun{"statsolve", "m.STE", false, "m.STE"},
                                           LinkDuringRun{"freqsolve", "m.LCM", false, "m.LCM"},
                                           LinkDuringRun{"heatsolve", "m.HTO", false, "m.HTO"},
                                           LinkDuringRun{"statsolve", "m.LCD", true, "m.LCD"},
                                           LinkDuringRun{"statsolve", "m.STE", true, "m.STE"},
                                           LinkDuringRun{"statsolve", "m.LCD", true, "m.OUT"},
                                           LinkDuringRun{"freqsolve", "m.LCM", true, "m.LCM"},
                                           LinkDuringRun{"freqsolve", "m.DD3", true, "m.DD3"},
                                           LinkDuringRun{"heatsolve", "m.HTO", true, "m.HTO"},
                                           LinkDuringRun{"heatsolve", "m.HTO", true, "m.OUT"}),
                         [](const auto& info) {
                             return std::string(info.param.program) + "_" + (info.param.held_at + 2) +
                                    (info.param.last_write ? "_last_" : "_first_") + (info.param.swapped + 2);
                         });

// ---- a link that another user put in a folder others may write

struct ForeignLink {
    const char* name;
    mode_t folder_mode;  // the problem's folder
    bool folder_nobody;  // the folder belongs to the other user
    bool refused;
};
void PrintTo(const ForeignLink& c, std::ostream* os) { *os << c.name; }

class LinkOfAnotherUser : public ::testing::TestWithParam<ForeignLink> {};

// An older ".LCD" whose name is a symbolic link that belongs to another user
// (nobody): in a folder others may write (sticky or not) that the other user
// does not own, the link is not followed: the run ends refused, the link
// and the private file it leads to as they were, and no copy of that file
// made. In the user's own folder, or in the folder of the link's owner, it
// is followed as usual and the copy keeps the file's private bits.
TEST_P(LinkOfAnotherUser, IsFollowedOnlyAsTheSystemWould) {
    const ForeignLink& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs the super-user";
    constexpr uid_t kNobody = 65534;
    TempDir dir, elsewhere;
    smallmodels::build_statics(dir);
    ASSERT_EQ(run("statsolve", dir).exit_code, 0);
    const std::string name = dir.file("m.LCD"), target = elsewhere.file("m.LCD");
    ASSERT_EQ(::chmod(name.c_str(), 0600), 0);
    ASSERT_TRUE(testsupport::give_second_name(name, target, true));
    ASSERT_EQ(::lchown(name.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), c.folder_mode), 0);
    if (c.folder_nobody) {
        ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
    }
    const auto target_bytes = testsupport::read_file(target);
    const RunResult r = run("statsolve", dir);
    ASSERT_EQ(::chown(dir.path().c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
    EXPECT_TRUE(testsupport::read_file(target) == target_bytes);
    struct stat st {};
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    if (c.refused) {
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_TRUE(has(r.err, "Error while reading file m.LCD - permission denied")) << r.err;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
        EXPECT_FALSE(testsupport::file_exists(name + ".copy"));
    } else {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, LinkOfAnotherUser,
                         ::testing::Values(ForeignLink{"sticky_world_writable", 01777, false, true},
                                           ForeignLink{"world_writable", 0777, false, true},
                                           ForeignLink{"own_private_folder", 0755, false, false},
                                           ForeignLink{"sticky_folder_of_the_link_owner", 01777, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a restart from a result file with a second name

// After a whole run of ten steps, the result file gets a second name (a hard
// link, or it is moved to another folder and a symbolic link left at its
// name); a restart from t = 0.5 keeps steps 1 to 5 as they were, computes
// steps 6 to 10 as the whole run did, and writes them all into a file of
// its own at the name; the other name holds the older file as it was. A
// restart killed while it copies the older file leaves the name as it was
// (the next restart still finds every older step) and its copy goes.
TEST(RestartFromAFileWithASecondName, GoesOnInAFileOfItsOwn) {
    for (const bool symbolic : {false, true})
        for (const bool killed : {false, true}) {
            SCOPED_TRACE(std::string(symbolic ? "symbolic link" : "hard link") + (killed ? ", killed in the copy" : ""));
#ifndef FAIL_CALL_SHIM
            if (killed) continue;  // no call-failing library in a sanitizer build
#endif
            TempDir dir, elsewhere;
            smallmodels::build_thermal(dir);
            const RunResult whole = run("heatsolve", dir);
            ASSERT_EQ(whole.exit_code, 0) << whole.err;
            const std::string name = dir.file("m.HTO");
            const std::string other = symbolic ? elsewhere.file("m.HTO") : dir.file("bak.HTO");
            ASSERT_TRUE(testsupport::give_second_name(name, other, symbolic));
            const auto older = testsupport::read_file(other);
            build_thermal_restart(dir);
            if (killed) {
                struct stat was {}, now {};
                ASSERT_EQ(::lstat(name.c_str(), &was), 0);
                std::vector<std::string> env = fail_env("write", "m.HTO", 1, 0, true);
                env.push_back("FAIL_CALL_KILL=1");
                EXPECT_NE(run("heatsolve", dir, {"m"}, env).exit_code, 0);
                ASSERT_EQ(::lstat(name.c_str(), &now), 0) << "the name was removed";
                EXPECT_TRUE(now.st_dev == was.st_dev && now.st_ino == was.st_ino) << "the name holds another file";
                EXPECT_TRUE(testsupport::read_file(name) == older) << "the name's file changed";
            }
            const RunResult restart = run("heatsolve", dir);
            ASSERT_EQ(restart.exit_code, 0) << restart.err;
            EXPECT_FALSE(testsupport::file_exists(name + ".copy")) << "a copy left behind";
            EXPECT_TRUE(testsupport::read_file(other) == older) << "the other name's file changed";
            struct stat st {};
            ASSERT_EQ(::lstat(name.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << "not a file of the run's own";
            const formats::HtoHeader h = testsupport::read_hto_header(other);
            ASSERT_EQ(h.last_step, 10);
            EXPECT_EQ(testsupport::read_hto_header(name).last_step, 10);
            EXPECT_EQ(testsupport::read_hto_header(name).saved_steps, 10);
            for (int step = 1; step <= 10; ++step) {
                SCOPED_TRACE("step " + std::to_string(step));
                const auto want = testsupport::read_hto_step(other, h.node_count, h.highest_node, h.element_count, step);
                const auto got = testsupport::read_hto_step(name, h.node_count, h.highest_node, h.element_count, step);
                ASSERT_EQ(got.size(), want.size());
                ASSERT_FALSE(want.empty());
                for (const auto& [node, t] : want) {
                    // The kept steps as they were; the new ones as the whole run
                    // computed them from its double start (the restart starts
                    // from the file's floats).
                    if (step <= 5)
                        EXPECT_EQ(got.at(node), t) << "node " << node;
                    else
                        EXPECT_NEAR(got.at(node), t, 1e-4 * std::fabs(t)) << "node " << node;
                }
            }
        }
}

// ---- the locks

// The descriptors of process `pid` that name `path` and hold a lock, with
// their open flags.
std::vector<int> locking_descriptors_flags(int pid, const std::string& path) {
    std::vector<int> flags;
    const std::string proc = "/proc/" + std::to_string(pid);
    for (int fd = 0; fd < 256; ++fd) {
        char target[4096];
        const ssize_t n = ::readlink((proc + "/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target, static_cast<std::size_t>(n)) != path) continue;
        std::ifstream info(proc + "/fdinfo/" + std::to_string(fd));
        std::string line;
        int open_flags = -1;
        bool locked = false;
        while (std::getline(info, line)) {
            if (line.rfind("flags:", 0) == 0) open_flags = static_cast<int>(std::stol(line.substr(6), nullptr, 8));
            if (line.rfind("lock:", 0) == 0 && has(line, "FLOCK")) locked = true;
        }
        if (locked) flags.push_back(open_flags);
    }
    return flags;
}

// Held at its first write of a result file, a run holds the master file's
// lock on a descriptor open for reading and writing, which a file system
// that makes flock of byte-range locks (NFS) needs for an exclusive lock.
TEST(MasterFileLock, IsHeldOnADescriptorOpenForWriting) {
    REQUIRE_FAIL_CALL_SHIM();
    TempDir dir;
    smallmodels::build_statics(dir);
    std::vector<int> flags;
    bool stopped = false;
    std::vector<std::string> env = fail_env("write", ".LCD", 1, 0, false);
    env.push_back("FAIL_CALL_STOP=1");
    const RunResult r = run("statsolve", dir, {"m"}, env, [&](int pid) {
        stopped = testsupport::wait_until_stopped(pid);
        if (stopped) flags = locking_descriptors_flags(pid, dir.file("m.MAS"));
        ::kill(pid, SIGCONT);
    });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_EQ(flags[0] & O_ACCMODE, O_RDWR);
}

// The master file's lock refused for another reason than the file system's
// keeping none: the run is refused with the reason, touching nothing.
TEST(MasterFileLock, RefusedForAnotherReasonIsSaid) {
    REQUIRE_FAIL_CALL_SHIM();
    for (const char* program : {"statsolve", "heatsolve"}) {
        SCOPED_TRACE(program);
        TempDir dir;
        builders().at(program)(dir);
        const auto before = look(dir.path());
        const RunResult r = run(program, dir, {"m"}, fail_env("flock", "m.MAS", 1, EIO, true));
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_TRUE(has(r.err, "Unable to lock file m.MAS - Input/output error")) << r.err;
        auto after = look(dir.path());
        after.erase("m.lock");
        auto was = before;
        was.erase("m.lock");
        EXPECT_EQ(changes(was, after), "");
    }
}

// A solver on a problem that does not exist takes no lock on its lock file
// to see whether another run holds it (which would refuse a run that starts
// meanwhile); one that another process holds still refuses it as in use.
TEST(MissingProblem, TakesNoLockToLook) {
    REQUIRE_FAIL_CALL_SHIM();
    for (const char* program : {"statsolve", "freqsolve", "heatsolve"}) {
        SCOPED_TRACE(program);
        TempDir dir;
        ASSERT_TRUE(testsupport::write_text(dir.file("nosuch.lock"), ""));
        std::vector<std::string> env = fail_env("flock", "nosuch.lock", 0, 0, false);
        env.push_back("FAIL_CALL_LOG=" + dir.file("calls.log"));
        const RunResult r = run(program, dir, {"nosuch"}, env);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_FALSE(has(r.err, "in use")) << r.err;
        EXPECT_TRUE(has(r.err, "nosuch.MAS")) << r.err;
        EXPECT_EQ(testsupport::read_text(dir.file("calls.log")), "") << "flock calls on the lock file";

        const int fd = ::open(dir.file("nosuch.lock").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        const RunResult held = run(program, dir, {"nosuch"});
        ::close(fd);
        EXPECT_EQ(held.exit_code, 1);
        EXPECT_TRUE(has(held.err, "Problem nosuch is in use by another run")) << held.err;
    }
}

}  // namespace
