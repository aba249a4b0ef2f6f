// Parameter dialogs: the dialog procedure driven by its messages (fields,
// radio buttons, OK and Cancel, refused field texts, the clock while open),
// and the dialogs shown as prompts on a scripted input.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "translate/shell/param_dialog.h"
#include "translate/shell/tests/memory_window.h"

namespace shell {
namespace {

using shell_test::MemoryWindow;

// Time that fake_clock reports. It moves only when a test assigns it, so the length of an open
// dialog is exact.
std::int64_t g_now = 0;
std::int64_t fake_clock() { return g_now; }

// Fixture for the dialog tests. It adds to the memory window the clean-up of timer 1 and a helper
// that types into an offset field.
class Dialog : public MemoryWindow {
protected:
    void TearDown() override {
        // Timer 1 is killed before the base clean-up, so that a test which ends with it running
        // does not hand it on to the next one.
        platform::kill_timer(1);
        MemoryWindow::TearDown();
    }
    // Types the text into field 1001 or 1002 and sends the field's command.
    static void type(ParameterDialog& d, int control, const std::string& text) {
        // Control 1001 gives index 0 and 1002 gives index 1; another control would index a wrong
        // field. The text must be stored before the command is sent, because the command carries
        // no text.
        d.field_text[control - CONTROL_NODE_OFFSET] = text;
        // The command counts as handled (1) even when the text is refused; the refusal shows in
        // field_valid instead.
        EXPECT_EQ(shell_dialog_proc(d, DIALOG_COMMAND, control, 0), 1);
    }
};

struct ProcCase {
    const char* name;
    int dialog;
    // An empty string sends no command at all, while a string of blanks is typed and must be read
    // as 0.
    std::string node, element;  // typed into the fields ("" = left as opened)
    int button;                 // radio button pressed (0 = none)
    int close;                  // OK or Cancel
    // Offsets expected after closing, not those typed: a cancelled dialog gives 0 for both.
    std::int32_t node_offset, element_offset;
    int choice, ok;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProcCase. Without it a failure would print the bytes of the struct.
void PrintTo(const ProcCase& c, std::ostream* os) { *os << c.name; }

class DialogResults : public Dialog, public ::testing::WithParamInterface<ProcCase> {};

TEST_P(DialogResults, OkAndCancel) {
    const ProcCase& c = GetParam();
    ParameterDialog d;
    shell_dialog_open(d, c.dialog);
    ASSERT_TRUE(d.open);
    if (!c.node.empty()) type(d, CONTROL_NODE_OFFSET, c.node);
    if (!c.element.empty()) type(d, CONTROL_ELEMENT_OFFSET, c.element);
    // Pressed after the typing and before closing, so a case also shows that a choice leaves the
    // typed offsets alone.
    if (c.button) {
        EXPECT_EQ(shell_dialog_proc(d, DIALOG_COMMAND, c.button, 0), 1);
    }
    EXPECT_EQ(shell_dialog_proc(d, DIALOG_COMMAND, c.close, 0), 1);
    EXPECT_FALSE(d.open);
    EXPECT_EQ(d.node_offset, c.node_offset);
    EXPECT_EQ(d.element_offset, c.element_offset);
    EXPECT_EQ(d.choice, c.choice);
    EXPECT_EQ(d.ok, c.ok);
}

// Buttons 1100 to 1103 give choices 1 to 4. In CancelGivesZeroOffsets 15 and 4 are typed and 1101
// is pressed: Cancel takes both offsets back to 0 and sets ok to 0, but the choice stays 2.
INSTANTIATE_TEST_SUITE_P(
    Messages, DialogResults,
    ::testing::Values(ProcCase{"OkTakesTheTypedOffsets", DIALOG_TRANS2, "15", "-3", 0, CONTROL_OK, 15, -3, 1, 1},
                      ProcCase{"OkWithFieldsAsOpened", DIALOG_TRANS3, "", "", 0, CONTROL_OK, 0, 0, 1, 1},
                      ProcCase{"BlankFieldIsZero", DIALOG_TRANS3, "   ", " +7 ", 0, CONTROL_OK, 0, 7, 1, 1},
                      ProcCase{"CancelGivesZeroOffsets", DIALOG_TRANS2, "15", "4", 1101, CONTROL_CANCEL, 0, 0, 2, 0},
                      ProcCase{"SecondRenumberChoice", DIALOG_TRANS2, "", "", 1101, CONTROL_OK, 0, 0, 2, 1},
                      ProcCase{"FirstFormat", DIALOG_TRANS1, "1", "2", 1100, CONTROL_OK, 1, 2, 1, 1},
                      ProcCase{"SecondFormat", DIALOG_TRANS1, "", "", 1101, CONTROL_OK, 0, 0, 2, 1},
                      ProcCase{"ThirdFormat", DIALOG_TRANS1, "", "", 1102, CONTROL_OK, 0, 0, 3, 1},
                      ProcCase{"FourthFormat", DIALOG_TRANS1, "", "", 1103, CONTROL_OK, 0, 0, 4, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dialog, OpeningShowsZerosAndTheFirstButton) {
    ParameterDialog d;
    // A choice left from before must be overwritten by opening; starting at 3 makes a missing
    // reset visible.
    d.choice = 3;
    shell_dialog_open(d, DIALOG_TRANS1);
    EXPECT_EQ(d.field_text[0], "0");
    EXPECT_EQ(d.field_text[1], "0");
    EXPECT_EQ(d.choice, 1);
    EXPECT_EQ(d.ok, 0);
    EXPECT_TRUE(d.checked[0]);
    // A radio button unchecks the others.
    shell_dialog_proc(d, DIALOG_COMMAND, 1102, 0);
    const bool want[] = {false, false, true, false};
    for (int j = 0; j < 4; ++j) EXPECT_EQ(d.checked[j], want[j]) << "button " << 1100 + j;
}

TEST_F(Dialog, ButtonsTheDialogDoesNotHaveAreNotHandled) {
    ParameterDialog d;
    shell_dialog_open(d, DIALOG_TRANS2);
    // This dialog has two choices, so the third button is answered with 0, meaning not handled,
    // and must not change the choice.
    EXPECT_EQ(shell_dialog_proc(d, DIALOG_COMMAND, 1102, 0), 0);
    EXPECT_EQ(shell_dialog_proc(d, DIALOG_COMMAND, 1005, 0), 0);
    // The OK control number counts only together with DIALOG_COMMAND; with another message the
    // dialog must stay open.
    EXPECT_EQ(shell_dialog_proc(d, 0x0200, CONTROL_OK, 0), 0);
    EXPECT_EQ(d.choice, 1);
    EXPECT_TRUE(d.open);
}

// A field is read whole: a number followed by other text, a number beyond
// 32 bits or a word keeps the offset and stops OK until it is mended.
TEST_F(Dialog, FieldThatIsNotAWholeNumberIsRefused) {
    // "+-4" and "- 4" fail because one sign must stand directly before the digits, whereas blanks
    // around the whole number, as in " +7 ", are accepted.
    for (const char* text : {"12abc", "abc", "1.5", "99999999999", "+-4", "- 4"}) {
        SCOPED_TRACE(text);
        ParameterDialog d;
        shell_dialog_open(d, DIALOG_TRANS2);
        // A valid 8 goes in first, so that keeping the old offset can be told from falling back to
        // 0.
        type(d, CONTROL_NODE_OFFSET, "8");
        type(d, CONTROL_NODE_OFFSET, text);
        EXPECT_FALSE(d.field_valid[0]);
        EXPECT_EQ(d.node_offset, 8);
        const std::string message = "Input node offset: \"" + std::string(text) + "\" is not a whole number";
        // Counted after the typing, so the one extra line expected below is the one that OK
        // causes.
        const size_t said = count_recorded(message);
        shell_dialog_proc(d, DIALOG_COMMAND, CONTROL_OK, 0);
        EXPECT_TRUE(d.open);
        EXPECT_EQ(d.ok, 0);
        EXPECT_EQ(count_recorded(message), said + 1);
        type(d, CONTROL_NODE_OFFSET, "12");
        shell_dialog_proc(d, DIALOG_COMMAND, CONTROL_OK, 0);
        EXPECT_FALSE(d.open);
        EXPECT_EQ(d.node_offset, 12);
        EXPECT_EQ(d.ok, 1);
    }
}

// The clock leaves out the time the dialog was open; its timer stops while
// the dialog is open and runs again afterwards.
TEST_F(Dialog, ClockSkipsTheTimeTheDialogWasOpen) {
    platform::set_clock(fake_clock);
    ShellWindow& w = shell_state().window;
    for (int close : {CONTROL_OK, CONTROL_CANCEL}) {
        // The dialog is open from 100 to 107, so the start moves from 40 to 47. The elapsed time
        // is then 60 both before opening and after closing.
        w.clock_start = 40;
        w.timer_running = true;
        g_now = 100;
        ParameterDialog d;
        shell_dialog_open(d, DIALOG_TRANS3);
        EXPECT_FALSE(w.timer_running);
        g_now = 107;
        shell_dialog_proc(d, DIALOG_COMMAND, close, 0);
        EXPECT_EQ(w.clock_start, 47) << close;
        EXPECT_TRUE(w.timer_running) << close;
    }
}

// One prompted dialog: the answers typed, the results expected and a line that must have been
// written.
struct PromptCase {
    const char* name;
    int kind;  // translator kind: chooses the dialog
    // One line for each question: node offset, element offset, the choice if the dialog has one,
    // then OK or Cancel. An empty line takes the default.
    std::string input;
    std::int32_t node_offset, element_offset;
    int choice, ok;
    std::string said;  // a line the dialog wrote
};
void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class DialogPrompts : public Dialog, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(DialogPrompts, AnswersOnTheInput) {
    const PromptCase& c = GetParam();
    // The kind must be set first, since shell_parameters has no argument that tells it which
    // dialog to show.
    shell_state().phases.kind = c.kind;
    answer_with(c.input);
    // Neither 0 nor 1, so the check fails if the call leaves ok unset.
    int ok = -1;
    shell_parameters(ok);
    const ParameterResults& r = shell_parameter_results();
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.node_offset, c.node_offset);
    EXPECT_EQ(r.element_offset, c.element_offset);
    EXPECT_EQ(r.choice, c.choice);
    EXPECT_TRUE(recorded(c.said)) << c.said;
}

// In TextIsAskedAgain "12abc" is refused and 5 answers the repeated question; the empty lines then
// give element offset 0, choice 1 and OK. In EndOfInputCancels the input ends at the second
// question, so even the 15 already given comes back as 0.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DialogPrompts,
    ::testing::Values(
        PromptCase{"RenumberDialogForKind12", 12, "15\n7\n2\n\n", 15, 7, 2, 1,
                   "Translator input parameters: Renumber flag: 1 Keep nodes and elements order same as input, 2 "
                   "Order input nodes and elements sequentially [1]"},
        PromptCase{"FormatDialogForKind1", 1, "\n\n4\nok\n", 0, 0, 4, 1, "Data file format"},
        PromptCase{"OffsetsOnlyForOtherKinds", 10, "3\n4\nOK\n", 3, 4, 1, 1,
                   "Translator input parameters: Node offset 3, Element offset 4 [OK/Cancel]"},
        PromptCase{"TextIsAskedAgain", 12, "12abc\n5\n\n\n\n", 5, 0, 1, 1,
                   "Input node offset: \"12abc\" is not a whole number"},
        PromptCase{"ChoiceOutOfRangeIsAskedAgain", 12, "\n\n3\n2\n\n", 0, 0, 2, 1,
                   "Please answer a number from 1 to 2"},
        PromptCase{"CancelGivesZeroOffsets", 13, "15\n7\n2\nc\n", 0, 0, 2, 0, "[OK/Cancel]"},
        PromptCase{"EndOfInputCancels", 12, "15\n", 0, 0, 1, 0, "Input element offset: [0]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dialog, SilentDialogEndsCancelledWithALine) {
    shell_state().window.silent = true;
    // These answers would give 15, 7, 2 and OK if they were read, so zeros prove that a silent
    // dialog leaves the input alone.
    answer_with("15\n7\n2\n\n");
    // Each starting value differs from the one expected, so all four must be written by the call.
    std::int32_t node = 9, element = 9;
    int choice = 3, ok = 1;
    shell_dialog_trans2(node, element, choice, ok);
    EXPECT_EQ(node, 0);
    EXPECT_EQ(element, 0);
    EXPECT_EQ(choice, 1);
    EXPECT_EQ(ok, 0);
    EXPECT_TRUE(recorded("Translator input parameters: no answer in a batch run - Cancel"));
}

}  // namespace
}  // namespace shell
