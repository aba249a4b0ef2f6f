// Tests of the test helpers themselves: the program runner (exit codes,
// signals, both output streams, standard input, environment, files left),
// TempDir's clean-up, a text cut into lines, and the builder's tables read back by the codec.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/table_file.h"
#include "testsupport/db_builder.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

// Exercises the test helpers against results known beforehand. sh() passes a script to /bin/sh
// through run_program inside a TempDir, and the runner tests compare the exit code, signal,
// streams and files that come back. Builder tests write tables and read them with the codec, or
// expect the write to fail. The tests on PATH and CI change the environment of the test process
// itself, so a KeptVariable must be made before the first change; it puts the old value back when
// the test ends.
RunResult sh(const std::string& script, const std::string& input, const std::string& cwd,
             const std::vector<std::string>& env = {}) {
    return testsupport::run_program("/bin/sh", {"-c", script}, input, cwd, env);
}

TEST(RunProgram, CapturesExitCodeStreamsAndFiles) {
    TempDir dir;
    // The word read from standard input comes back on both streams under different prefixes, so
    // mixed-up streams would show.
    RunResult r = sh("read a; echo out:$a; echo err:$a >&2; echo x > left.txt; exit 3", "hello\n", dir.path());
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "out:hello\n");
    EXPECT_EQ(r.err, "err:hello\n");
    EXPECT_EQ(r.files, std::vector<std::string>{"left.txt"});
}

TEST(RunProgram, LargeInputAndOutputDoNotBlock) {
    // More than a pipe buffer each way: the runner must feed and drain at once.
    TempDir dir;
    std::string input(300000, 'a');
    input += '\n';
    // Standard output stays open while the last cat fills standard error. A runner that read one
    // stream to its end before the other would wait for ever, as would one that waited for the
    // exit before reading.
    RunResult r = sh("cat > in.txt; cat in.txt; cat in.txt >&2", input, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, input);
    EXPECT_EQ(r.err, input);
}

TEST(RunProgram, SignalAndEnvironment) {
    TempDir dir;
    // $$ is the shell's own process, so the program that was started is itself ended by the
    // signal. It then has no exit code, and -1 stands in that place.
    RunResult r = sh("kill -TERM $$", "", dir.path());
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_EQ(r.signal, SIGTERM);
    // printf adds no line end, and the inner quotes keep the value with its space as one argument.
    r = sh("printf %s \"$SUITE_PROBE\"", "", dir.path(), {"SUITE_PROBE=set here"});
    EXPECT_EQ(r.out, "set here");
}

TEST(RunProgram, ProgramsKeepTheDefaultBrokenPipeAction) {
    // The runner ignores broken pipes itself; a program it starts (after the
    // first run changed that) must still end quietly on one.
    TempDir dir;
    sh("true", "", dir.path());
    // head leaves after one line and yes is ended by the broken pipe. An ignored signal stays
    // ignored across exec: yes would then see a write error and report it on standard error.
    RunResult r = sh("yes | head -n 1", "", dir.path());
    EXPECT_EQ(r.out, "y\n");
    EXPECT_EQ(r.err, "");
}

TEST(RunProgram, MissingProgramExits127) {
    TempDir dir;
    // A program that cannot be started gives 127, the code a shell uses for a command it does not
    // find.
    RunResult r = testsupport::run_program(dir.file("nothing"), {}, "", dir.path());
    EXPECT_EQ(r.exit_code, 127);
}

TEST(TempDirTest, RemovedWithItsContent) {
    std::string path;
    {
        TempDir dir;
        path = dir.path();
        // With an empty path the last check would hold without any folder having been removed.
        ASSERT_FALSE(path.empty());
        ASSERT_TRUE(testsupport::write_text(dir.file("a.txt"), "x"));
        EXPECT_EQ(testsupport::list_files(path), std::vector<std::string>{"a.txt"});
    }
    EXPECT_FALSE(testsupport::file_exists(path));
}

TEST(TextLines, CutAtLineEnds) {
    using Lines = std::vector<std::string>;
    const struct {
        const char* what;
        std::string text;
        Lines lines;
    } cases[] = {
        {"empty text", "", {}},
        {"last line without an end", "a\nbc", {"a", "bc"}},
        {"last line with an end", "a\nbc\n", {"a", "bc"}},
        {"blank lines kept", "\n\nx\n\n", {"", "", "x", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(testsupport::lines_of(c.text), c.lines) << c.what;
}

TEST(TextLines, LinesStartingWithAnyPrefixKeepTheirOrder) {
    // "D" is shorter than "DND" and so does not begin with it; "CPEQN,1" begins with both "CP" and
    // "CPEQN".
    const std::vector<std::string> lines = {"DND,1", "N,2", "DNDX", "CP,3", "D", "CPEQN,1"};
    // A line that begins with two of the prefixes is taken once.
    EXPECT_EQ(testsupport::lines_starting_with(lines, {"CP", "DND", "CPEQN"}),
              (std::vector<std::string>{"DND,1", "DNDX", "CP,3", "CPEQN,1"}));
    EXPECT_TRUE(testsupport::lines_starting_with(lines, {"X"}).empty());
    EXPECT_TRUE(testsupport::lines_starting_with(lines, {}).empty());
}

TEST(ProblemBuilderTest, WritesEveryTableUnderTheProblemName) {
    TempDir dir;
    testsupport::ProblemBuilder p(dir.path(), "plate");
    p.table(".MAS", 81, 70).set_i32(2, 33, 1);
    // Place n of a record starts at byte 4 * n, so from place 1 the value 1.5 is at byte 4 and -2
    // at byte 8.
    p.table(".NOD", 32, 1000).set_reals(7, 1, {1.5f, -2.0f, 0.0f});
    ASSERT_TRUE(p.write());
    EXPECT_EQ(testsupport::list_files(dir.path()), (std::vector<std::string>{"plate.MAS", "plate.NOD"}));
    formats::TableReader r;
    ASSERT_EQ(formats::table_reader_open(r, dir.file("plate.NOD")), formats::TableStatus::ok);
    std::vector<std::uint8_t> page;
    ASSERT_EQ(formats::table_reader_read(r, 7, page), formats::TableStatus::ok);
    EXPECT_EQ(formats::le_get_f32(&page[4]), 1.5f);
    EXPECT_EQ(formats::le_get_f32(&page[8]), -2.0f);
    // Record 7 is the only one filled: the highest number is 7, but one record is in use.
    EXPECT_EQ(r.header.highest, 7u);
    EXPECT_EQ(r.header.in_use, 1u);
    formats::table_reader_close(r);
}

TEST(ProblemBuilderTest, RecordOutsideTheTableFailsTheWrite) {
    TempDir dir;
    testsupport::TableBuilder t(".EGR", 32, 5);
    // Asking for record 6 of a table of 5 does not stop the test here; the error is kept and makes
    // write() return false.
    t.record(6);
    EXPECT_FALSE(t.write(dir.file("p.EGR")));
}

// Programs are found on PATH by name only.
TEST(ProgramOnPath, FindsExecutablesByName) {
    EXPECT_TRUE(testsupport::program_on_path("sh"));
    EXPECT_FALSE(testsupport::program_on_path("no-such-program-of-the-suite"));
    // The file is there and can be run, yet a name with a slash is refused.
    EXPECT_FALSE(testsupport::program_on_path("/bin/sh"));
    EXPECT_FALSE(testsupport::program_on_path(""));
}

// Restores an environment variable as it was when it was made.
class KeptVariable {
public:
    explicit KeptVariable(const char* name) : name_(name) {
        const char* v = std::getenv(name);
        // Tells an unset variable from an empty one, which the destructor must restore
        // differently.
        had_ = v != nullptr;
        // Copied, because a later setenv may change or free the text getenv points to.
        if (had_) old_ = v;
    }
    ~KeptVariable() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    // A copy would restore the variable a second time, perhaps over a newer value.
    KeptVariable(const KeptVariable&) = delete;
    KeptVariable& operator=(const KeptVariable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// Restores CI as it was when the test started.
class CiVariable : public ::testing::Test {
    // As a member of the fixture it is made before the test body and destroyed after it, also when
    // an assertion leaves the body early.
    KeptVariable ci_{"CI"};
};

// A peer is run from the first folder of PATH that holds it, wherever that is.
TEST(ProgramOnPath, PeerIsFoundInTheFirstFolderOfPathThatHoldsIt) {
    KeptVariable path("PATH");
    TempDir dir;
    const std::string empty = dir.file("empty"), first = dir.file("first"), second = dir.file("second");
    for (const std::string& d : {empty, first, second}) ASSERT_EQ(sh("mkdir " + d, "", dir.path()).exit_code, 0);
    for (const std::string& d : {first, second})
        ASSERT_EQ(sh("printf '#!/bin/sh\\necho %s\\n' " + d + " > " + d + "/peer-of-the-suite && chmod +x " + d +
                         "/peer-of-the-suite",
                     "", dir.path())
                      .exit_code,
                  0);
    // Set only after the scripts above, which need mkdir and chmod from the usual PATH. The peer
    // itself needs just /bin/sh and its built-in echo. The empty folder comes first to show that
    // the search goes on past it.
    setenv("PATH", (empty + ":" + first + ":" + second).c_str(), 1);
    EXPECT_EQ(testsupport::find_on_path("peer-of-the-suite"), first + "/peer-of-the-suite");
    const RunResult r = testsupport::run_program(testsupport::find_on_path("peer-of-the-suite"), {}, "", dir.path());
    // The script prints the folder it was written to, which proves that the copy in first was run
    // and not the one in second.
    EXPECT_EQ(r.out, first + "\n");
    setenv("PATH", empty.c_str(), 1);
    EXPECT_EQ(testsupport::find_on_path("peer-of-the-suite"), "");
    EXPECT_FALSE(testsupport::program_on_path("peer-of-the-suite"));
}

// A function of its own, since a fatal failure returns from the function it occurs in and
// EXPECT_FATAL_FAILURE needs a statement to run.
void require_missing_peer() { TESTSUPPORT_REQUIRE_PEER("no-such-peer-of-the-suite"); }

TEST_F(CiVariable, MissingPeerFailsInCi) {
    setenv("CI", "true", 1);
    EXPECT_FATAL_FAILURE(require_missing_peer(), "no-such-peer-of-the-suite is not installed");
}

TEST_F(CiVariable, OnlyANonEmptyValueMeansCi) {
    unsetenv("CI");
    EXPECT_FALSE(testsupport::running_in_ci());
    // Set but empty must count the same as unset.
    setenv("CI", "", 1);
    EXPECT_FALSE(testsupport::running_in_ci());
}

}  // namespace
