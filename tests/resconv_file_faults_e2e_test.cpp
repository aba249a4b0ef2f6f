// End-to-end runs of resconv whose file calls fail or are cut short by a kill,
// made by a preloaded library: an input that is there but cannot be opened or
// read, a clean-up that cannot remove a file, renames that fail while a pair
// of outputs is put in place, and a kill at points through the writes and
// renames followed by the next run. Whatever happens, each output's name
// holds its older file or this run's whole file, and every other file left
// beside them is named in what the run says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "result_inputs.h"
#include "testsupport/ansys_result_writer.h"
#include "testsupport/model_builder.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::RstImage;
using testsupport::RunResult;
using testsupport::TempDir;
using Bytes = std::vector<std::uint8_t>;

const std::vector<std::string> kOutputs = {"m.HTO", "m.LCD", "m.LCM", "m.STE"};
const char* const kOlder = "older results\n";

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

std::vector<std::pair<std::string, RstImage>> all_inputs() {
    return {{"m.rst", testsupport::rst_result_image(testresults::element_results())},
            {"m.mode", testsupport::rst_mode_image(testresults::modal_results())},
            {"m.rth", testsupport::rst_result_image(testresults::thermal_results())}};
}

// Writes the inputs named (all three when `names` is empty) and an older
// file under each output's name.
void prepare(const TempDir& dir, const std::vector<std::string>& names = {}) {
    for (const auto& [name, image] : all_inputs())
        if (names.empty() || std::find(names.begin(), names.end(), name) != names.end()) {
            ASSERT_TRUE(image.write(dir.file(name)));
        }
    for (const std::string& out : kOutputs) ASSERT_TRUE(testsupport::write_text(dir.file(out), kOlder));
}

RunResult resconv(const TempDir& dir, const std::vector<std::string>& env = {}) {
    return testsupport::run_program(testsupport::program_path("resconv"), {"m", "-batch"}, "", dir.path(), env, 60);
}

// The outputs of a clean run over all three inputs.
const std::map<std::string, Bytes>& reference() {
    static const std::map<std::string, Bytes> files = [] {
        std::map<std::string, Bytes> f;
        TempDir dir;
        for (const auto& [name, image] : all_inputs()) image.write(dir.file(name));
        if (resconv(dir).exit_code != 0) return f;
        for (const std::string& out : kOutputs) f[out] = testsupport::read_file(dir.file(out));
        return f;
    }();
    return files;
}

// What is wrong with the files of `dir` after a run that said `said`: each
// output's name holds its older file (or nothing, when `older` is false) or
// the reference output, and every other file that is not an input is named
// in `said`.
std::string check_left(const TempDir& dir, const std::string& said, bool older = true) {
    std::string wrong;
    for (const std::string& f : testsupport::list_files(dir.path())) {
        if (f == "m.rst" || f == "m.mode" || f == "m.rth" || f == "m.rmg" || f == "m.lock") continue;
        if (std::find(kOutputs.begin(), kOutputs.end(), f) != kOutputs.end()) {
            const Bytes got = testsupport::read_file(dir.file(f));
            const bool is_older = older && testsupport::read_text(dir.file(f)) == kOlder;
            if (!is_older && got != reference().at(f)) wrong += f + " is neither its older file nor whole; ";
        } else if (!has(said, f)) {
            wrong += f + " is left unsaid; ";
        }
    }
    return wrong;
}

std::string state_of(const TempDir& dir, const std::string& out) {
    const std::vector<std::string> files = testsupport::list_files(dir.path());
    if (std::find(files.begin(), files.end(), out) == files.end()) return "missing";
    if (testsupport::read_text(dir.file(out)) == kOlder) return "older";
    return testsupport::read_file(dir.file(out)) == reference().at(out) ? "new" : "other";
}

#ifdef FAIL_CALL_SHIM
std::vector<std::string> shim(const std::string& ops, const std::string& files, int at, int error = EIO,
                              bool once = false) {
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + FAIL_CALL_SHIM, "FAIL_CALL_OPS=" + ops,
                                    "FAIL_CALL_FILES=" + files, "FAIL_CALL_AT=" + std::to_string(at),
                                    "FAIL_CALL_ERRNO=" + std::to_string(error)};
    if (once) env.push_back("FAIL_CALL_ONCE=1");
    return env;
}
#endif

#define REQUIRE_FAIL_CALL_SHIM()                                                                              \
    do {                                                                                                      \
        if (!kHaveShim) GTEST_SKIP() << "no call-failing library in a sanitizer build (its run-time must be " \
                                        "loaded first)";                                                      \
    } while (0)

#ifdef FAIL_CALL_SHIM
constexpr bool kHaveShim = true;
#else
constexpr bool kHaveShim = false;
std::vector<std::string> shim(const std::string&, const std::string&, int, int = EIO, bool = false) { return {}; }
#endif

// ---- An input that is there but cannot be opened or read is a failure of
// its own input: said with its name and the system's reason, its outputs'
// older files kept, the other inputs converted, exit code 1. Alone, it is
// said the same way (not as a missing result file).

struct UnreadableInput {
    const char* name;
    const char* input;
    bool alone;  // the only input
    std::vector<std::string> env;
    const char* message;
    bool loop = false;  // the input is a symbolic link to itself (no library needed)
};
void PrintTo(const UnreadableInput& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> read_fails(const char* file, int bytes) {
#ifdef FAIL_READ_SHIM
    return {std::string("LD_PRELOAD=") + FAIL_READ_SHIM, std::string("FAIL_READ_PATH=") + file,
            "FAIL_READ_BYTES=" + std::to_string(bytes)};
#else
    (void)file;
    (void)bytes;
    return {};
#endif
}

const UnreadableInput kUnreadable[] = {
    {"ThermalNotPermitted", "m.rth", false, shim("open", "m.rth", 1, EACCES),
     "Cannot open ANSYS result file m.rth: Permission denied\n"},
    {"StructuralNotPermitted", "m.rst", false, shim("open", "m.rst", 1, EACCES),
     "Cannot open ANSYS result file m.rst: Permission denied\n"},
    {"ModesFailingToOpen", "m.mode", false, shim("open", "m.mode", 1, EIO),
     "Cannot open ANSYS result file m.mode: Input/output error\n"},
    {"OnlyInputNotPermitted", "m.rth", true, shim("open", "m.rth", 1, EACCES),
     "Cannot open ANSYS result file m.rth: Permission denied\n"},
    {"StructuralReadFailing", "m.rst", false, read_fails("m.rst", 200),
     "Cannot read ANSYS result file m.rst: read error: Input/output error\n"},
    {"ModesALinkToItself", "m.mode", false, {},
     "Cannot open ANSYS result file m.mode: Too many levels of symbolic links\n", true},
};

class ResconvUnreadableInput : public ::testing::TestWithParam<UnreadableInput> {};

TEST_P(ResconvUnreadableInput, IsAFailureOfItsOwnOutputs) {
    const UnreadableInput& c = GetParam();
    if (!c.loop) REQUIRE_FAIL_CALL_SHIM();
    ASSERT_FALSE(reference().empty());
    TempDir dir;
    prepare(dir, c.alone ? std::vector<std::string>{c.input} : std::vector<std::string>{});
    if (c.loop) {
        ASSERT_EQ(std::remove(dir.file(c.input).c_str()), 0);
        ASSERT_EQ(::symlink(c.input, dir.file(c.input).c_str()), 0);
    }
    const RunResult r = resconv(dir, c.env);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    EXPECT_FALSE(has(r.err, "Translation completed")) << r.err;
    EXPECT_FALSE(has(r.err, "does not exist")) << r.err;
    const std::map<std::string, std::vector<std::string>> outputs_of = {
        {"m.rst", {"m.LCD", "m.STE"}}, {"m.mode", {"m.LCM"}}, {"m.rth", {"m.HTO"}}};
    for (const std::string& out : kOutputs) {
        const auto& own = outputs_of.at(c.input);
        const bool kept = c.alone || std::find(own.begin(), own.end(), out) != own.end();
        EXPECT_EQ(state_of(dir, out), kept ? "older" : "new") << out;
    }
    EXPECT_EQ(check_left(dir, r.err), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ResconvUnreadableInput, ::testing::ValuesIn(kUnreadable),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A file that the run cannot remove (an older file moved aside, a
// temporary file of a refused conversion) is said with its name and reason.

TEST(ResconvCleanUp, OlderFilesThatCannotBeRemovedAreSaid) {
    REQUIRE_FAIL_CALL_SHIM();
    ASSERT_FALSE(reference().empty());
    TempDir dir;
    prepare(dir);
    const RunResult r = resconv(dir, shim("unlink", ".old.", 1));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.err, "Translation completed")) << r.err;
    int left = 0;
    for (const std::string& f : testsupport::list_files(dir.path()))
        if (f.find(".old.") != std::string::npos) {
            ++left;
            EXPECT_TRUE(has(r.err, "Cannot remove file " + f + ": Input/output error\n")) << r.err;
            EXPECT_EQ(testsupport::read_text(dir.file(f)), kOlder) << f;
        }
    EXPECT_EQ(left, 4) << r.err;
    for (const std::string& out : kOutputs) EXPECT_EQ(state_of(dir, out), "new") << out;
}

TEST(ResconvCleanUp, TemporaryFileOfARefusedConversionThatCannotBeRemovedIsSaid) {
    REQUIRE_FAIL_CALL_SHIM();
    TempDir dir;
    testsupport::RstFileDescription damaged = testresults::thermal_results();
    damaged.sets[0].nodal[2] = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(testsupport::rst_result_image(damaged).write(dir.file("m.rth")));
    ASSERT_TRUE(testsupport::write_text(dir.file("m.HTO"), kOlder));
    const RunResult r = resconv(dir, shim("unlink", ".part", 1));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(has(r.err, "File m.rth has invalid format")) << r.err;
    EXPECT_TRUE(has(r.err, "Cannot remove file m.HTO.part: Input/output error\n")) << r.err;
    EXPECT_EQ(testsupport::read_text(dir.file("m.HTO")), kOlder);
}

// ---- Renames that fail while the structural pair is put in place: the pair
// is put back when it can be; when the put-back fails too, the run says what
// each name holds and where the older file is, never "left as it was" for a
// name that is not.

struct FailedPlacing {
    const char* name;
    int at;     // the first rename that fails (renames 1-4: .LCD aside, .LCD placed, .STE aside, .STE placed)
    bool once;  // only that one fails (a passing fault) or every later one too (a file system turned read-only)
    const char* lcd;  // what m.LCD holds after the run
    const char* ste;
    std::vector<std::string> said;  // parts of the message
};
void PrintTo(const FailedPlacing& c, std::ostream* os) { *os << c.name; }

const FailedPlacing kFailedPlacings[] = {
    {"ThirdRenameOnce", 3, true, "older", "older",
     {"Cannot replace file m.STE: Read-only file system; m.LCD is left as it was\n"}},
    {"FromTheSecondRenameOn", 2, false, "missing", "older",
     {"Cannot replace file m.LCD: Read-only file system; m.LCD is missing, its older file is m.LCD.old.",
      "; m.STE is left as it was\n"}},
    {"FromTheThirdRenameOn", 3, false, "new", "older",
     {"Cannot replace file m.STE: Read-only file system; m.LCD holds this run's results, its older file is "
      "m.LCD.old."}},
    {"FromTheFourthRenameOn", 4, false, "new", "missing",
     {"Cannot replace file m.STE: Read-only file system; m.LCD holds this run's results, its older file is "
      "m.LCD.old.",
      "; m.STE is missing, its older file is m.STE.old."}},
};

class ResconvFailedPlacing : public ::testing::TestWithParam<FailedPlacing> {};

TEST_P(ResconvFailedPlacing, SaysWhatEachNameHolds) {
    REQUIRE_FAIL_CALL_SHIM();
    const FailedPlacing& c = GetParam();
    ASSERT_FALSE(reference().empty());
    TempDir dir;
    prepare(dir, {"m.rst"});
    const RunResult r = resconv(dir, shim("rename", ".LCD,.STE", c.at, EROFS, c.once));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    for (const std::string& part : c.said) EXPECT_TRUE(has(r.err, part)) << r.err;
    EXPECT_EQ(state_of(dir, "m.LCD"), c.lcd);
    EXPECT_EQ(state_of(dir, "m.STE"), c.ste);
    EXPECT_EQ(check_left(dir, r.err), "");
    for (const std::string& f : testsupport::list_files(dir.path())) {
        if (f.find(".old.") != std::string::npos) {
            EXPECT_EQ(testsupport::read_text(dir.file(f)), kOlder) << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ResconvFailedPlacing, ::testing::ValuesIn(kFailedPlacings),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- An older output the user made read-only (a run by a user who is not
// root, who may write the folder) is not replaced: its group is refused
// while nothing has moved, with the reason, and the pair keeps its older
// files; the other inputs' outputs are replaced.

TEST(ResconvReadOnlyOlderOutput, IsNotReplaced) {
    ASSERT_FALSE(reference().empty());
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (uid == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody || !testsupport::program_on_path("setpriv"))
            GTEST_SKIP() << "no user but root to run as, or no setpriv";
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    TempDir dir;
    prepare(dir);
    ASSERT_EQ(::chmod(dir.file("m.STE").c_str(), 0444), 0);
    RunResult r;
    if (uid == ::geteuid()) {
        r = resconv(dir);
    } else {
        // From a copy of the program that the user can reach, in a folder
        // whose files are that user's.
        const std::string copy = dir.file("resconv");
        std::error_code ec;
        std::filesystem::copy_file(testsupport::program_path("resconv"), copy, ec);
        ASSERT_FALSE(ec) << ec.message();
        ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
        for (const std::string& f : testsupport::list_files(dir.path()))
            ASSERT_EQ(::chown(dir.file(f).c_str(), uid, gid), 0) << f;
        r = testsupport::run_program(testsupport::find_on_path("setpriv"),
                                     {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                                      "--clear-groups", copy, "m", "-batch"},
                                     "", dir.path(), {"HOME=" + dir.path()}, 60);
        std::remove(copy.c_str());
    }
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(has(r.err, "Cannot replace file m.STE: Permission denied")) << r.err;
    EXPECT_EQ(state_of(dir, "m.STE"), "older");
    EXPECT_EQ(state_of(dir, "m.LCD"), "older");
    EXPECT_EQ(state_of(dir, "m.LCM"), "new");
    EXPECT_EQ(state_of(dir, "m.HTO"), "new");
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("m.STE").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(check_left(dir, r.err), "");
}

// ---- A kill at points through the writes, renames and removals of a run
// over older outputs: each output's name holds its older file or the new
// whole one, or is missing with the older file under another name. The next
// run clears what the kill left: converting again, it leaves exactly the
// new outputs; with nothing to convert (only a probed file), every output's
// name holds its older file or the killed run's whole one, the structural
// pair both of one run, and nothing else.

std::vector<std::string> kill_at(int n) {
    std::vector<std::string> env = shim("write,rename,unlink", ".LCD,.STE,.LCM,.HTO", n);
    env.push_back("FAIL_CALL_KILL=1");
    return env;
}

// Copies the files with their times, as the folder stood (the record of a
// killed run knows its files by length and time of last change).
void copy_dir(const TempDir& from, const TempDir& to) {
    for (const std::string& f : testsupport::list_files(from.path())) {
        ASSERT_TRUE(testsupport::write_file(to.file(f), testsupport::read_file(from.file(f))));
        struct stat st {};
        ASSERT_EQ(::stat(from.file(f).c_str(), &st), 0);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, to.file(f).c_str(), times, 0), 0);
    }
}

TEST(ResconvKilled, NextRunClearsWhatTheKillLeft) {
    REQUIRE_FAIL_CALL_SHIM();
    ASSERT_FALSE(reference().empty());
    // The counted calls of a whole run.
    TempDir counted;
    prepare(counted);
    std::vector<std::string> env = kill_at(0);
    env.push_back("FAIL_CALL_LOG=" + counted.file("calls.log"));
    ASSERT_EQ(resconv(counted, env).exit_code, 0);
    const std::string calls = testsupport::read_text(counted.file("calls.log"));
    // The first, middle and last write, every rename (where names move) and
    // the first removal after them.
    std::vector<int> points;
    const std::size_t first_write = calls.find('w'), last_write = calls.rfind('w');
    ASSERT_NE(first_write, std::string::npos) << calls;
    for (std::size_t i : {first_write, (first_write + last_write) / 2, last_write})
        points.push_back(static_cast<int>(i) + 1);
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i] == 'r') points.push_back(static_cast<int>(i) + 1);
    const std::size_t removal = calls.find('u', calls.find('r'));
    ASSERT_NE(removal, std::string::npos) << calls;
    points.push_back(static_cast<int>(removal) + 1);
    ASSERT_EQ(points.size(), 12u) << calls;
    for (int n : points) {
        SCOPED_TRACE("killed at call " + std::to_string(n) + " of " + calls);
        TempDir dir;
        prepare(dir);
        const RunResult killed = resconv(dir, kill_at(n));
        ASSERT_EQ(killed.signal, 9) << killed.err;
        // A missing name has its older file aside.
        for (const std::string& out : kOutputs)
            if (state_of(dir, out) == "missing") {
                bool aside = false;
                for (const std::string& f : testsupport::list_files(dir.path()))
                    aside = aside || (f.rfind(out + ".old.", 0) == 0 && testsupport::read_text(dir.file(f)) == kOlder);
                EXPECT_TRUE(aside) << out;
            } else {
                EXPECT_NE(state_of(dir, out), "other") << out;
            }

        TempDir again, idle;
        copy_dir(dir, again);
        const RunResult rerun = resconv(again);
        EXPECT_EQ(rerun.exit_code, 0) << rerun.err;
        std::vector<std::string> expected = {"m.lock", "m.mode", "m.rst", "m.rth"};
        expected.insert(expected.end(), kOutputs.begin(), kOutputs.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(rerun.files, expected) << rerun.err;
        for (const std::string& out : kOutputs) EXPECT_EQ(state_of(again, out), "new") << out;

        copy_dir(dir, idle);
        for (const char* input : {"m.rst", "m.mode", "m.rth"}) std::remove(idle.file(input).c_str());
        ASSERT_TRUE(testsupport::write_text(idle.file("m.rmg"), "probed\n"));
        const RunResult idle_run = resconv(idle);
        EXPECT_EQ(idle_run.exit_code, 0) << idle_run.err;
        expected = {"m.lock", "m.rmg"};
        expected.insert(expected.end(), kOutputs.begin(), kOutputs.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(idle_run.files, expected) << idle_run.err;
        EXPECT_EQ(check_left(idle, idle_run.err), "");
        EXPECT_EQ(state_of(idle, "m.LCD"), state_of(idle, "m.STE")) << "the pair is split";
    }
}

// ---- Older files of the structural pair: a kill amid the pair's renames,
// then a run with nothing to convert. The pair goes back to its older files,
// an empty older .LCD as well as any other.

struct KilledAmidThePair {
    const char* name;
    int rename;  // the rename of .LCD or .STE the kill comes at (1 .LCD aside, 2 .LCD placed, 3 .STE aside)
};
void PrintTo(const KilledAmidThePair& c, std::ostream* os) { *os << c.name; }

const KilledAmidThePair kAmidThePair[] = {
    {"BeforeTheNewLcdIsPlaced", 2},
    {"AfterTheNewLcdIsPlaced", 3},
    {"WithTheOlderSteAside", 4},
};

class ResconvKilledAmidThePair : public ::testing::TestWithParam<KilledAmidThePair> {};

TEST_P(ResconvKilledAmidThePair, EmptyOlderLcdGoesBackWithItsSte) {
    REQUIRE_FAIL_CALL_SHIM();
    TempDir dir;
    prepare(dir, {"m.rst"});
    ASSERT_TRUE(testsupport::write_text(dir.file("m.LCD"), ""));
    std::vector<std::string> env = shim("rename", ".LCD,.STE", GetParam().rename);
    env.push_back("FAIL_CALL_KILL=1");
    const RunResult killed = resconv(dir, env);
    ASSERT_EQ(killed.signal, 9) << killed.err;
    ASSERT_EQ(std::remove(dir.file("m.rst").c_str()), 0);
    ASSERT_TRUE(testsupport::write_text(dir.file("m.rmg"), "probed\n"));
    const RunResult next = resconv(dir);
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_TRUE(testsupport::file_exists(dir.file("m.LCD")));
    EXPECT_EQ(testsupport::read_text(dir.file("m.LCD")), "");
    EXPECT_EQ(state_of(dir, "m.STE"), "older");
    EXPECT_EQ(next.files, (std::vector<std::string>{"m.HTO", "m.LCD", "m.LCM", "m.STE", "m.lock", "m.rmg"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ResconvKilledAmidThePair, ::testing::ValuesIn(kAmidThePair),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A kill after the new .LCD is placed and before the older .STE moves
// aside, then a statsolve run of the problem, which writes both files anew,
// then a run with nothing structural to convert: the recovery finds that
// the names hold files written since the kill and puts nothing back over
// them; the pair stays statsolve's, and the older .LCD left aside is said.

// One hexahedron clamped at z = 0, its top pulled by a force of run `run`.
void build_block(const TempDir& dir, int run) {
    testsupport::ModelBuilder b(dir.path());
    testsupport::build_hexahedron_block(b, 1);
    b.group(1, 45);
    b.material(1, {.young = 2.0e5, .poisson = 0.3});
    for (int i = 0; i <= 1; ++i)
        for (int j = 0; j <= 1; ++j) {
            b.support(testsupport::block_node(1, i, j, 0), 111);
            b.force(testsupport::block_node(1, i, j, 1), {1.0 + run, 0.5, -1.0 / run}, 1);
        }
    b.case_word(1, 0);
    b.active(1);
    ASSERT_TRUE(b.write());
}

RunResult statsolve(const TempDir& dir) {
    return testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path(), {}, 60);
}

TEST(ResconvKilledThenSolved, RecoveryPutsNoOlderFileOverTheSolversPair) {
    REQUIRE_FAIL_CALL_SHIM();
    TempDir dir;
    build_block(dir, 1);
    ASSERT_EQ(statsolve(dir).exit_code, 0);
    ASSERT_TRUE(all_inputs()[0].second.write(dir.file("m.rst")));
    std::vector<std::string> env = shim("rename", ".LCD,.STE", 3);
    env.push_back("FAIL_CALL_KILL=1");
    const RunResult killed = resconv(dir, env);
    ASSERT_EQ(killed.signal, 9) << killed.err;
    ASSERT_TRUE(testsupport::file_exists(dir.file("m.LCD.journal")));
    ASSERT_TRUE(testsupport::file_exists(dir.file("m.STE.part")));

    build_block(dir, 2);
    ASSERT_EQ(statsolve(dir).exit_code, 0);
    const Bytes lcd = testsupport::read_file(dir.file("m.LCD")), ste = testsupport::read_file(dir.file("m.STE"));
    ASSERT_EQ(std::remove(dir.file("m.rst").c_str()), 0);
    ASSERT_TRUE(all_inputs()[1].second.write(dir.file("m.mode")));
    const RunResult next = resconv(dir);
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_TRUE(testsupport::read_file(dir.file("m.LCD")) == lcd) << "m.LCD is not statsolve's";
    EXPECT_TRUE(testsupport::read_file(dir.file("m.STE")) == ste) << "m.STE is not statsolve's";
    EXPECT_FALSE(testsupport::file_exists(dir.file("m.LCD.journal")));
    EXPECT_FALSE(testsupport::file_exists(dir.file("m.STE.part")));
    // The older .LCD aside stays, and is said.
    std::string aside;
    for (const std::string& f : testsupport::list_files(dir.path()))
        if (f.rfind("m.LCD.old.", 0) == 0) aside = f;
    ASSERT_FALSE(aside.empty());
    EXPECT_TRUE(has(next.err, "Older file " + aside + " of a stopped run is left: m.LCD, m.STE written since it stopped"))
        << next.err;
}

// ---- Files beside the outputs that look like older files moved aside but
// that this program did not make (a user's backups) are neither removed nor
// put under an output's name.

TEST(ResconvRecovery, LeavesFilesItDidNotMake) {
    ASSERT_FALSE(reference().empty());
    TempDir dir;
    prepare(dir, {"m.mode"});
    ASSERT_EQ(std::remove(dir.file("m.HTO").c_str()), 0);
    ASSERT_TRUE(testsupport::write_text(dir.file("m.LCM.old.backup"), "user's copy of m.LCM\n"));
    ASSERT_TRUE(testsupport::write_text(dir.file("m.HTO.old.backup"), "user's copy of m.HTO\n"));
    const RunResult r = resconv(dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(state_of(dir, "m.LCM"), "new");
    EXPECT_EQ(testsupport::read_text(dir.file("m.LCM.old.backup")), "user's copy of m.LCM\n");
    EXPECT_EQ(testsupport::read_text(dir.file("m.HTO.old.backup")), "user's copy of m.HTO\n");
    EXPECT_EQ(r.files, (std::vector<std::string>{"m.HTO.old.backup", "m.LCD", "m.LCM", "m.LCM.old.backup", "m.STE",
                                                 "m.lock", "m.mode"}));
}

}  // namespace
