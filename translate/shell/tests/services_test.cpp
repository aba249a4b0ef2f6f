// Tests of the shell's window services through the platform's memory back end:
// text at row and column in colours, clearing, silent mode, the progress bar,
// the clock, boxes with their answer codes read from the input, file dialogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "testsupport/case_name.h"
#include "translate/shell/services.h"
#include "translate/shell/shell_state.h"
#include "translate/shell/tests/memory_window.h"
#include "translate/shell/tests/temp_dir.h"

using namespace shell;
using shell_test::TempDir;

namespace {

// Time in seconds that both clocks below report; tests set it directly.
std::int64_t g_now = 0;
std::int64_t fake_clock() { return g_now; }
// Adds 5 before returning, so with g_now at 100 the first reading is 105 and the second 110.
std::int64_t stepping_clock() { return g_now += 5; }

class Services : public shell_test::MemoryWindow {};

TEST_F(Services, TextLandsAtRowAndColumnInItsColours) {
    // Rows and columns passed to the shell count from 1, those of the platform's screen functions
    // from 0, hence the "- 1" in the checks.
    struct {
        const char* text;
        int row, column, fg, bg;
    } cases[] = {
        {"Creating VERDAN database", 3, 5, 8, 0}, {"AB", 1, 1, 3, 4}, {"end", 14, 69, 9, 2}, {"x", 7, 30, 11, 5}};
    for (const auto& c : cases) {
        shell_write_text(c.text, c.row, c.column, c.fg, c.bg);
        const int len = static_cast<int>(std::strlen(c.text));
        EXPECT_EQ(platform::screen_text(c.row - 1, c.column - 1, len), c.text);
        EXPECT_EQ(platform::screen_foreground(c.row - 1, c.column - 1), shell_colour(c.fg)) << c.text;
        // The foreground is checked at the first cell and the background at the last. "end" at
        // column 69 covers cells 68 to 70, so the background is read at 70.
        EXPECT_EQ(platform::screen_background(c.row - 1, c.column - 1 + len - 1), shell_colour(c.bg)) << c.text;
    }
    // The loop compares the screen with shell_colour itself and would pass with a wrong table, so
    // some colours are pinned here by value.
    EXPECT_EQ(shell_colour(3), (platform::Rgb{255, 0, 0}));
    EXPECT_EQ(shell_colour(9), (platform::Rgb{0, 200, 0}));
    EXPECT_EQ(shell_colour(0), (platform::Rgb{192, 192, 192}));
    EXPECT_EQ(shell_colour(12), platform::kBlack);
}

// A write changes only its own cells: two characters over four older ones
// leave the third and fourth in place.
TEST_F(Services, WriteOverOlderTextKeepsTheCellsBeyondIt) {
    // Column 5 is cell 4, so "ABCD" fills cells 4 to 7. The second write covers 4 and 5, and cell
    // 6 must keep both its C and its colour 1.
    shell_write_text("ABCD", 3, 5, 1, 0);
    shell_write_text("xy", 3, 5, 3, 0);
    EXPECT_EQ(platform::screen_text(2, 4, 4), "xyCD");
    EXPECT_EQ(platform::screen_foreground(2, 4), shell_colour(3));
    EXPECT_EQ(platform::screen_foreground(2, 6), shell_colour(1));
}

TEST_F(Services, ClearingBlanksTheRectangleOnly) {
    shell_write_text("Analyzing the input data  ", 3, 5, 8, 0);
    shell_write_text("PLANE42", 4, 5, 3, 0);
    shell_write_text("kept", 5, 5, 1, 0);
    // The arguments are first row, first column, last row, last column. Rows 3 and 4 are blanked,
    // and row 5 just below must survive.
    shell_clear_area(3, 5, 4, 65);
    EXPECT_EQ(platform::screen_text(2, 4, 26), std::string(26, ' '));
    EXPECT_EQ(platform::screen_text(3, 4, 7), std::string(7, ' '));
    EXPECT_EQ(platform::screen_text(4, 4, 4), "kept");
}

// Silent mode draws no window text and asks nobody, but a box, a question (with
// the answer taken), a dialog and a status line each leave one plain line.
TEST_F(Services, SilentModeLeavesOneLinePerBoxQuestionAndStatus) {
    // Set before the first call, since each service is expected to act on the flag as it stands
    // when called.
    shell_state().window.silent = true;
    shell_write_text("hidden", 3, 5, 1, 0);
    EXPECT_EQ(platform::screen_text(2, 4, 6), std::string(6, ' '));
    EXPECT_TRUE(nothing_recorded());
    const struct {
        const char* name;
        std::function<void()> call;
        int answer_after;
        // The whole line expected. Line breaks and runs of blanks in the text become one blank,
        // and trailing blanks are dropped, so the case texts contain both.
        const char* line;
    } cases[] = {
        {"stop box",
         [] { shell_message("Nodes in NUMOFF,NODE=           3\r Nodes in NBLOCK =           2", BoxKind::Stop); }, 0,
         "Nodes in NUMOFF,NODE= 3 Nodes in NBLOCK = 2"},
        {"retry or cancel question",
         [] {
             int a = 0;
             shell_ask("Ansys input file does not exist\rPress Retry to continue\rPress Cancel to quit",
                       BoxKind::RetryCancel, a);
             // The caller's variable is still 0 after the call, although the recorded line names
             // Cancel as the answer taken.
             EXPECT_EQ(a, 0);
         },
         0,
         "Ansys input file does not exist Press Retry to continue Press Cancel to quit - answered Cancel (no answer in "
         "a batch run)"},
        {"yes or no question with a caption",
         [] {
             int a = 0;
             shell_ask_c("Request for program termination\nDo you wish to terminate the program", "Brenholt",
                         BoxKind::YesNo, a);
         },
         0,
         "Brenholt: Request for program termination Do you wish to terminate the program - answered No (no answer "
         "in a batch run)"},
        {"open dialog",
         [] {
             // A refused dialog must leave the caller's file name as it was, so the name starts
             // with a recognisable text.
             std::string name = "kept";
             EXPECT_FALSE(shell_file_dialog(name, 1));
             EXPECT_EQ(name, "kept");
         },
         0, "Input Ansys File: no file can be chosen in a batch run - Translation Terminated"},
        {"status line", [] { shell_status("Analyzing the input data  ", 3, 5, 8, 0); }, 0, "Analyzing the input data"},
    };
    answer_with("yes\nretry\n");  // never read
    for (const auto& c : cases) {
        // Recorded lines pile up over the cases, so each case is measured against the count just
        // before its call.
        const std::size_t before = platform::recorded_lines().size();
        c.call();
        const std::vector<std::string> lines = platform::recorded_lines();
        // Exactly one new line is required, which also makes lines.back() the line of this case.
        ASSERT_EQ(lines.size(), before + 1) << c.name;
        EXPECT_EQ(lines.back(), c.line) << c.name;
    }
    // A question kind without a box shows nothing, silent or not.
    const std::size_t before = platform::recorded_lines().size();
    // 3 is an arbitrary start value that must come back unchanged, because no box means no answer.
    int answer = 3;
    shell_ask("unknown kind", static_cast<BoxKind>(99), answer);
    EXPECT_EQ(answer, 3);
    EXPECT_EQ(platform::recorded_lines().size(), before);
    // The status line above was aimed at this same place, so blanks here show that it too drew
    // nothing in silent mode.
    EXPECT_EQ(platform::screen_text(2, 4, 6), std::string(6, ' '));
    // The progress bar is an exception to the silence: its text is still drawn. It stands one row
    // below the row given, so row 5 is read back as index 5 and not 4.
    shell_progress_bar(5, 45, 20, 100, 50);
    EXPECT_EQ(platform::screen_text(5, 44, 14), " 50% Completed");
}

// The text changes only when the number of filled cells does. With 20 cells for 100, 37 fills 7
// cells (7 / 20 of 10000 is 3500); 39 still fills 7, so the text stays at 37%. 150 lies beyond the
// total and changes nothing.
TEST_F(Services, ProgressBarMovesWithItsFilledCells) {
    struct {
        int done;
        const char* text;
        int position;  // filled cells / 20, as 0..10000
    } steps[] = {{0, "  0% Completed", 0},      {4, "  0% Completed", 0},     {5, "  5% Completed", 500},
                 {37, " 37% Completed", 3500},  {39, " 37% Completed", 3500}, {150, " 37% Completed", 3500},
                 {100, "100% Completed", 10000}};
    for (const auto& s : steps) {
        shell_progress_bar(5, 45, 20, 100, s.done);
        EXPECT_EQ(platform::screen_text(5, 44, 14), s.text) << "done " << s.done;
        EXPECT_EQ(platform::get_bar_position(shell_state().window.bar_control), s.position) << "done " << s.done;
    }
    // The handle is copied here because removing the bar below sets bar_control to 0.
    const platform::Control bar = shell_state().window.bar_control;
    // Seven steps leave four positions: a step that fills no further cell, or is out of range,
    // sends nothing to the control.
    EXPECT_EQ(platform::bar_history(bar), (std::vector<int>{0, 500, 3500, 10000}));
    // A total of 0 takes the bar away: its text is blanked, and the state must not keep an active
    // flag or an old handle.
    shell_progress_bar(5, 45, 20, 0, 0);
    EXPECT_EQ(platform::screen_text(5, 44, 14), std::string(14, ' '));
    EXPECT_FALSE(shell_state().window.bar_active);
    EXPECT_EQ(shell_state().window.bar_control, 0);
}

TEST_F(Services, ClockShowsElapsedTimeOnTheBottomRow) {
    platform::set_clock(fake_clock);
    shell_state().window.clock_start = 1000;
    // 4725 is 3725 seconds after the start: 1 hour, 2 minutes and 5 seconds. 359999 seconds is the
    // longest time that fits two digits for the hours.
    struct {
        std::int64_t now;
        const char* text;
    } ticks[] = {
        {1000, "Elapsed Time  00:00:00"}, {4725, "Elapsed Time  01:02:05"}, {1000 + 359999, "Elapsed Time  99:59:59"}};
    for (const auto& t : ticks) {
        g_now = t.now;
        shell_clock_tick();
        EXPECT_EQ(platform::screen_text(12, 33, 22), t.text);
    }
    shell_state().window.silent = true;
    // A tick that still drew would now show 00:00:01, so the old text proves that the silent clock
    // leaves the screen alone.
    g_now = 1001;
    shell_clock_tick();
    EXPECT_EQ(platform::screen_text(12, 33, 22), "Elapsed Time  99:59:59");
}

TEST_F(Services, BoxTimeIsLeftOutOfTheClock) {
    g_now = 100;
    // The box takes one reading when it opens and the next when it closes, 5 seconds apart, so the
    // start moves from 50 to 55. A further reading in between would make it 60.
    platform::set_clock(stepping_clock);  // every reading is 5 seconds later
    shell_state().window.clock_start = 50;
    int answer = 0;
    answer_with("yes\n");
    shell_ask("Continue?", BoxKind::YesNo, answer);
    EXPECT_EQ(answer, ANSWER_YES);
    EXPECT_EQ(shell_state().window.clock_start, 55);
}

struct AskCase {
    BoxKind kind;
    const char* input;
    // -1 means that the caller's variable is left untouched, which is what happens when no valid
    // answer comes.
    int answer;         // starting answer is -1
    const char* shown;  // part of the box line, "" for none
};

// Answers are taken in upper or lower case and as a single first letter. An empty line is no
// default here. Three unsuitable lines end the question, so the "yes" on the fourth line of the
// "ok" case is never taken.
const AskCase kAsks[] = {
    {BoxKind::RetryCancel, "Retry\n", ANSWER_RETRY, "[Retry/Cancel]"},
    {BoxKind::RetryCancel, "cancel\n", ANSWER_CANCEL, "[Retry/Cancel]"},
    {BoxKind::YesNo, "y\n", ANSWER_YES, "[Yes/No]"},
    {BoxKind::YesNo, "NO\n", ANSWER_NO, "[Yes/No]"},
    {BoxKind::YesNoQuestion, "yes\n", ANSWER_YES, "[Yes/No]"},
    {BoxKind::OkCancel, "ok\n", ANSWER_OK, "[OK/Cancel]"},
    {BoxKind::OkCancelWarning, "c\n", ANSWER_CANCEL, "[OK/Cancel]"},
    {BoxKind::RetryCancelWarning, "r\n", ANSWER_RETRY, "[Retry/Cancel]"},
    {BoxKind::OkCancelQuestion, "o\n", ANSWER_OK, "[OK/Cancel]"},
    {BoxKind::Ok, "", ANSWER_OK, "[OK]"},
    {BoxKind::Stop, "", ANSWER_OK, "[OK]"},
    {BoxKind::RetryCancel, "", -1, "[Retry/Cancel]"},
    {BoxKind::YesNo, "\n", -1, "[Yes/No]"},
    {BoxKind::YesNo, "maybe\nno\n", ANSWER_NO, "Please answer"},
    {BoxKind::RetryCancel, "Ok\nOk\nOk\nOk\nretry\n", -1, "No valid answer in 3 lines - answered Cancel"},
    {BoxKind::YesNo, "ok\nok\nok\nyes\n", -1, "No valid answer in 3 lines - answered No"},
    {static_cast<BoxKind>(99), "yes\n", -1, ""},
};

// There is no default label, so a compiler that checks switches over enums can point out a kind
// added later.
std::string kind_name(BoxKind kind) {
    switch (kind) {
    case BoxKind::Ok: return "Ok";
    case BoxKind::Stop: return "Stop";
    case BoxKind::OkCancel: return "OkCancel";
    case BoxKind::RetryCancel: return "RetryCancel";
    case BoxKind::YesNo: return "YesNo";
    case BoxKind::YesNoQuestion: return "YesNoQuestion";
    case BoxKind::OkCancelWarning: return "OkCancelWarning";
    case BoxKind::RetryCancelWarning: return "RetryCancelWarning";
    case BoxKind::OkCancelQuestion: return "OkCancelQuestion";
    }
    // Reached for the value 99, which is cast to BoxKind in the last case and matches no
    // enumerator.
    return "Unknown";
}

// PrintToString shows the line breaks in the typed text as escapes, which keeps the description of
// a case on one line.
void PrintTo(const AskCase& c, std::ostream* os) {
    *os << kind_name(c.kind) << ", typed " << testing::PrintToString(c.input);
}

// Inherits the window set-up from Services and takes its cases from kAsks.
class ServicesAsk : public Services, public ::testing::WithParamInterface<AskCase> {};

TEST_P(ServicesAsk, AnswerCodes) {
    const AskCase& c = GetParam();
    answer_with(c.input);
    int answer = -1;
    shell_ask("Ansys input file does not exist\rPress Retry to continue\rPress Cancel to quit", c.kind, answer);
    EXPECT_EQ(answer, c.answer);
    // An empty expected text marks the kind without a box; there the whole record must be empty,
    // not just lack one line.
    if (*c.shown) {
        EXPECT_TRUE(recorded(c.shown));
        // Checks that the carriage return in the question was written as a blank.
        EXPECT_TRUE(recorded("Ansys input file does not exist Press Retry"));
    } else {
        EXPECT_TRUE(nothing_recorded());
    }
}

// Named by the kind and the answer typed.
INSTANTIATE_TEST_SUITE_P(Kinds, ServicesAsk, ::testing::ValuesIn(kAsks),
                         [](const ::testing::TestParamInfo<AskCase>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // typed text is converted. The result "case" is treated as nothing
                             // typed, and the index added at the end keeps names unique.
                             const std::string typed = testsupport::case_name(info.param.input);
                             return kind_name(info.param.kind) + "_" +
                                    (typed == "case" ? std::string("no_answer") : typed) + "_" +
                                    std::to_string(info.index);
                         });

TEST_F(Services, QuestionWithCaptionAndMessages) {
    answer_with("yes\n");
    int answer = 0;
    shell_ask_c("Request for program termination\nDo you wish to terminate the program", "Brenholt", BoxKind::YesNo,
                answer);
    EXPECT_EQ(answer, ANSWER_YES);
    EXPECT_TRUE(recorded("Brenholt: Request for program termination Do you wish"));
    // Set back to 0 so that the next call, which must not answer, can be seen to leave it alone.
    answer = 0;
    // The same kind gives an answer through shell_ask in the cases above; with a caption it is not
    // offered and the variable keeps its value.
    shell_ask_c("not offered with a caption", "Brenholt", BoxKind::OkCancelQuestion, answer);
    EXPECT_EQ(answer, 0);
    shell_message("Count mismatch", BoxKind::Stop);
    EXPECT_TRUE(recorded("Count mismatch [OK]"));
}

TEST_F(Services, OpenDialogChecksTheDeckAndSaveDialogOnlyNamesTheFile) {
    TempDir dir;
    const std::string empty = dir.file("empty.cdb"), deck = dir.file("plate.cdb"), out = dir.file("out.txt");
    // Creates the file with no bytes in it, which the open dialog must refuse although opening it
    // succeeds.
    std::ofstream(empty).close();
    // The temporary stream is closed at the end of the statement, so the deck's bytes are in the
    // file before the dialog looks at it.
    std::ofstream(deck) << "/PREP7\n";
    // Three choices in turn: the empty file gives "Zero bytes read.", the directory "File open
    // failed.", and the deck is accepted. Two refusals still fit within the dialog's three tries.
    answer_with(empty + "\n" + dir.path() + "\n" + deck + "\n");
    std::string name;
    ASSERT_TRUE(shell_file_dialog(name, 1));
    EXPECT_EQ(name, deck);
    EXPECT_TRUE(recorded("Zero bytes read."));
    EXPECT_TRUE(recorded("File open failed."));
    EXPECT_TRUE(recorded("Input Ansys File"));

    answer_with(out + "\n");
    ASSERT_TRUE(shell_file_dialog(name, 2));
    EXPECT_EQ(name, out);
    EXPECT_FALSE(std::filesystem::exists(out));  // nothing is written into the chosen file
    EXPECT_TRUE(recorded("Save Converted VERDAN Input File As"));

    // With no input left the dialog ends as cancelled, and the name must keep the value set on the
    // next line.
    answer_with("");
    name = "unchanged";
    EXPECT_FALSE(shell_file_dialog(name, 2));
    EXPECT_EQ(name, "unchanged");
    EXPECT_TRUE(recorded("Translation Terminated"));
    // Only 1 (open) and 2 (save) name a dialog here; 3 is answered with false.
    EXPECT_FALSE(shell_file_dialog(name, 3));
}

// Names that never open keep the open dialog asking only a few times: the
// dialog then ends as cancelled and says why.
TEST_F(Services, OpenDialogStopsAfterAFewChoicesThatCannotBeRead) {
    std::string input;
    // Each line is taken as a file name that does not exist. Twenty are offered, far more than the
    // three tries, so the input cannot be what ends the dialog.
    for (int i = 0; i < 20; ++i) input += "Retry\n";
    answer_with(input);
    const std::size_t before = platform::recorded_lines().size();
    std::string name = "kept";
    EXPECT_FALSE(shell_file_dialog(name, 1));
    EXPECT_EQ(name, "kept");
    const std::vector<std::string> all = platform::recorded_lines();
    // Cuts off the lines recorded before the call, so that the count below covers this dialog
    // alone.
    const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("File open failed. [OK]")), 3) << lines.size();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "No file that can be read was chosen in 3 tries - Translation Terminated");
}

TEST_F(Services, BeepAndStopLabel) {
    // The count is compared with its value before the call, so beeps from other tests do not
    // matter.
    const int before = platform::beep_count();
    shell_beep();
    EXPECT_EQ(platform::beep_count(), before + 1);
    shell_button(3, 13, 59, "  Stop   ");
    EXPECT_EQ(platform::screen_text(12, 58, 9), "  Stop   ");
    // The negative number takes the label away: the nine cells that held it must be blank again.
    shell_button(-3, 13, 59, "  Stop   ");
    EXPECT_EQ(platform::screen_text(12, 58, 9), std::string(9, ' '));
}

}  // namespace
