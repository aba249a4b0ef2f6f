// Answers typed or piped to the translators' questions and file prompts: a
// line ends as a deck line does; an input that never ends a line still gives
// up after three answers; and a question left at the end of the input says
// what it took.
#include <gtest/gtest.h>

#include <string>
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

// An input that never ends a line (/dev/zero): each 4 kB of it is one answer
// that names no button, or one path that will not do, so the question or the
// prompt gives up after three and the run ends.
struct EndlessCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    const char* told;
};

void PrintTo(const EndlessCase& c, std::ostream* os) { *os << c.name; }

class EndlessInput : public ::testing::TestWithParam<EndlessCase> {};

TEST_P(EndlessInput, EndsTheRunAfterThreeAnswers) {
    const EndlessCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" < /dev/zero", testsupport::program_path(c.program)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The limit only keeps a reader that never gives up from holding the suite.
    const RunResult r = testsupport::run_program("/bin/sh", args, "", dir.path(), {}, 30);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_LT(r.err.size(), 4000u);  // the answers are not echoed
    EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
    EXPECT_TRUE(testsupport::list_files(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Translators, EndlessInput,
    ::testing::Values(
        EndlessCase{"modconv question", "modconv", {"missing.cdb"}, "No valid answer in 3 lines - answered Cancel"},
        EndlessCase{"modconv file prompt",
                    "modconv",
                    {},
                    "No file that can be read was chosen in 3 tries - Translation Terminated"},
        EndlessCase{"resconv question", "resconv", {"missing"}, "No valid answer in 3 lines - answered Cancel"},
        EndlessCase{"resconv file prompt",
                    "resconv",
                    {},
                    "No file that can be read was chosen in 3 tries - Translation Terminated"}),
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

}  // namespace
