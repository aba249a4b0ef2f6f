// Answers typed or piped to the translators' questions and file prompts: a
// line ends as a deck line does; a line, however long, is one answer; and a
// question left at the end of the input, or at a read error, says what it
// took.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/case_name.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t p = 0; (p = text.find(part, p)) != std::string::npos; p += part.size()) ++n;
    return n;
}

// Two element types without a suite element: two questions, each answered
// Ok, before the deck's one supported element is written.
const char* const kTwoQuestions = "ET,1,PLANE25\nET,2,SHELL181\nET,3,42\nN,1\nN,2,1\nN,3,1,1\nTYPE,3\nE,1,2,3,3\n";

struct AnswerEndCase {
    const char* name;
    const char* answers;
};

void PrintTo(const AnswerEndCase& c, std::ostream* os) { *os << c.name; }

class AnswerLineEnds : public ::testing::TestWithParam<AnswerEndCase> {};

TEST_P(AnswerLineEnds, EndOneAnswerEach) {
    TempDir dir;
    ASSERT_TRUE(testsupport::write_text(dir.file("two.inp"), kTwoQuestions));
    const RunResult r =
        testsupport::run_program(testsupport::program_path("modconv"), {"two.inp"}, GetParam().answers, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(occurrences(r.err, "is not supported"), 2u) << r.err;
    EXPECT_EQ(r.err.find("Please answer"), std::string::npos) << r.err;
    EXPECT_NE(testsupport::read_text(dir.file("two.GEO")).find("EL,1,SF,,4,1,2,3,3,"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Modconv, AnswerLineEnds,
                         ::testing::Values(AnswerEndCase{"line feeds", "Ok\nOk\n"},
                                           AnswerEndCase{"carriage returns", "Ok\rOk\r"},
                                           AnswerEndCase{"carriage return line feeds", "Ok\r\nOk\r\n"},
                                           AnswerEndCase{"two carriage returns and a line feed", "Ok\r\r\nOk\r\r\n"},
                                           AnswerEndCase{"line feed carriage returns", "Ok\n\rOk\n\r"},
                                           AnswerEndCase{"a carriage return, then a line feed", "Ok\rOk\n"},
                                           AnswerEndCase{"the last answer without its end", "Ok\r\nOk"}),
                         testsupport::NamedCase{});

// A line longer than the longest answer is one answer, however long: one
// that names no button, or one path that will not do. The question or the
// prompt says so once and takes the next line as the next answer.
struct LongLineCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    const char* deck;   // written as two.inp when given
    const char* after;  // the input after the long line
    const char* told;   // said once, for the long line
    const char* not_told;
    int exit_code;
};

void PrintTo(const LongLineCase& c, std::ostream* os) { *os << c.name; }

class LongAnswerLine : public ::testing::TestWithParam<LongLineCase> {};

TEST_P(LongAnswerLine, IsOneAnswer) {
    const LongLineCase& c = GetParam();
    TempDir dir;
    if (c.deck) {
        ASSERT_TRUE(testsupport::write_text(dir.file("two.inp"), c.deck));
    }
    // Two longest answers and a byte, bytes of nothing as an endless input gives.
    const std::string input = std::string(2 * 4096 + 1, '\0') + c.after;
    const RunResult r =
        testsupport::run_program(testsupport::program_path(c.program), c.args, input, dir.path(), {}, 60);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_LT(r.err.size(), 4000u);  // the answer is not echoed
    EXPECT_EQ(occurrences(r.err, c.told), 1u) << r.err;
    EXPECT_EQ(r.err.find(c.not_told), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Translators, LongAnswerLine,
    ::testing::Values(LongLineCase{"modconv question", "modconv", {"two.inp"}, kTwoQuestions, "\nOk\r\nOk\n",
                                   "Please answer OK or Cancel", "No valid answer", 0},
                      LongLineCase{"modconv file prompt", "modconv", {}, nullptr, "\n\n", "Path too long.",
                                   "chosen in 3 tries", 1},
                      LongLineCase{"resconv question", "resconv", {"missing"}, nullptr, "\rcancel\n",
                                   "Please answer Retry or Cancel", "No valid answer", 1},
                      LongLineCase{"resconv file prompt", "resconv", {}, nullptr, "\r\n\r\n", "Path too long.",
                                   "chosen in 3 tries", 1}),
    testsupport::NamedCase{});

// An input that never ends a line (/dev/zero) is no input of answers: past a
// bound its unended line is one answer that names no button, or one path
// too long, and the input is taken as ended, so that the question or prompt
// ends the run instead of reading for ever.
struct EndlessCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    const char* told;
};

void PrintTo(const EndlessCase& c, std::ostream* os) { *os << c.name; }

class EndlessInput : public ::testing::TestWithParam<EndlessCase> {};

TEST_P(EndlessInput, EndsTheRun) {
    const EndlessCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" < /dev/zero", testsupport::program_path(c.program)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The limit only keeps a reader that never gives up from holding the suite.
    const RunResult r = testsupport::run_program("/bin/sh", args, "", dir.path(), {}, 60);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_LT(r.err.size(), 4000u);  // the answers are not echoed
    EXPECT_EQ(occurrences(r.err, c.told), 1u) << r.err;
    EXPECT_TRUE(testsupport::list_files(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Translators, EndlessInput,
    ::testing::Values(EndlessCase{"modconv question", "modconv", {"missing.cdb"}, "End of input - answered Cancel"},
                      EndlessCase{"modconv file prompt", "modconv", {}, "Path too long."},
                      EndlessCase{"resconv question", "resconv", {"missing"}, "End of input - answered Cancel"},
                      EndlessCase{"resconv file prompt", "resconv", {}, "Path too long."}),
    testsupport::NamedCase{});

// The end of the input at a question takes the negative answer and says so,
// as a batch run and three answers that name no button do.
struct EndOfInputCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    const char* deck;     // written as x.cdb when given
    const char* answers;  // all the input there is
    const char* question;
};

void PrintTo(const EndOfInputCase& c, std::ostream* os) { *os << c.name; }

class EndOfInput : public ::testing::TestWithParam<EndOfInputCase> {};

TEST_P(EndOfInput, AtAQuestionIsTold) {
    const EndOfInputCase& c = GetParam();
    TempDir dir;
    if (c.deck) {
        ASSERT_TRUE(testsupport::write_text(dir.file("x.cdb"), c.deck));
    }
    const RunResult r = testsupport::run_program(testsupport::program_path(c.program), c.args, c.answers, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::size_t asked = r.err.find(c.question);
    ASSERT_NE(asked, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nEnd of input - answered Cancel\n", asked), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Translators, EndOfInput,
    ::testing::Values(EndOfInputCase{"modconv missing deck, no input",
                                     "modconv",
                                     {"missing.cdb"},
                                     nullptr,
                                     "",
                                     "Ansys input file does not exist"},
                      EndOfInputCase{"modconv element type, input ends after the first answer",
                                     "modconv",
                                     {"x.cdb"},
                                     kTwoQuestions,
                                     "Ok\n",
                                     "Elements type=    SHELL181 is not supported"},
                      EndOfInputCase{"resconv missing results, input ends after an answer that names no button",
                                     "resconv",
                                     {"missing"},
                                     nullptr,
                                     "perhaps\n",
                                     "Please answer Retry or Cancel"}),
    testsupport::NamedCase{});

// A read error on the input ends it as its end does: the question being
// answered takes Cancel and says so, and what was read of its answer before
// the error is no answer. The error comes from a preloaded library, which
// fails every read of standard input after a number of bytes, or only the
// first such read, after which reading would go on.
struct InputErrorCase {
    const char* name;
    int fail_after;  // bytes of "Ok\nOk\n" read before a read fails
    bool once;       // only one read fails
    const char* question;
    std::size_t asked;  // element-type questions asked in all
};

void PrintTo(const InputErrorCase& c, std::ostream* os) { *os << c.name; }

class InputReadError : public ::testing::TestWithParam<InputErrorCase> {};

TEST_P(InputReadError, EndsTheInput) {
#ifndef FAIL_READ_SHIM
    GTEST_SKIP() << "no read-failure library in a sanitizer build (its run-time must be loaded first)";
#else
    const InputErrorCase& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(testsupport::write_text(dir.file("two.inp"), kTwoQuestions));
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + FAIL_READ_SHIM,
                                    "FAIL_STDIN_BYTES=" + std::to_string(c.fail_after)};
    if (c.once) env.push_back("FAIL_STDIN_ONCE=1");
    const RunResult r =
        testsupport::run_program(testsupport::program_path("modconv"), {"two.inp"}, "Ok\nOk\n", dir.path(), env, 60);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(occurrences(r.err, "is not supported"), c.asked) << r.err;
    const std::size_t asked = r.err.find(c.question);
    ASSERT_NE(asked, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nEnd of input - answered Cancel\n", asked), std::string::npos) << r.err;
    EXPECT_FALSE(testsupport::file_exists(dir.file("two.GEO")));
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Modconv, InputReadError,
    ::testing::Values(InputErrorCase{"every read fails within the second answer", 5, false,
                                     "Elements type=    SHELL181 is not supported", 2},
                      InputErrorCase{"one read fails within the second answer", 5, true,
                                     "Elements type=    SHELL181 is not supported", 2},
                      InputErrorCase{"one read fails before the first answer's line end", 2, true,
                                     "Elements type=          25 is not supported", 1},
                      InputErrorCase{"every read fails from the first", 0, false,
                                     "Elements type=          25 is not supported", 1}),
    testsupport::NamedCase{});

// An input left non-blocking by another program is no different: a read that
// finds no byte yet waits for the answers, which come half a second after the
// question.
TEST(ModconvAnswers, NonBlockingInputWaitsForTheAnswers) {
    TempDir dir;
    ASSERT_TRUE(testsupport::write_text(dir.file("two.inp"), kTwoQuestions));
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::fcntl(in[0], F_SETFL, ::fcntl(in[0], F_GETFL) | O_NONBLOCK), 0);
    const std::string program = testsupport::program_path("modconv"), err_path = dir.file("err.txt");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(127);
        ::dup2(in[0], 0);
        ::dup2(err, 2);
        ::close(in[0]);
        ::close(in[1]);
        ::execl(program.c_str(), program.c_str(), "two.inp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const char answers[] = "Ok\nOk\n";
    const ssize_t written = ::write(in[1], answers, sizeof answers - 1);
    ::close(in[1]);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 600 && (done = ::waitpid(pid, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "modconv did not end";
    }
    EXPECT_EQ(written, static_cast<ssize_t>(sizeof answers - 1));
    const std::string err = testsupport::read_text(err_path);
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << err;
    EXPECT_EQ(occurrences(err, "is not supported"), 2u) << err;
    EXPECT_EQ(err.find("End of input"), std::string::npos) << err;
    EXPECT_NE(testsupport::read_text(dir.file("two.GEO")).find("EL,1,SF,,4,1,2,3,3,"), std::string::npos);
}

}  // namespace
