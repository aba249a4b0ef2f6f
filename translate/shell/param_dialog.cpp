// Parameter dialogs: the dialog procedure over the dialog's controls, and the
// dialog routines that show a dialog as prompts on the input (a field's line,
// the radio buttons' line, then OK or Cancel). End of input cancels.
#include "translate/shell/param_dialog.h"

#include <charconv>
#include <string_view>

#include "platform/platform.h"
#include "translate/shell/services.h"
#include "translate/shell/shell_state.h"

namespace shell {
namespace {

// The same timer number and 1000 ms period as the clock timer started with the window, so killing
// and setting it here acts on that one timer.
constexpr int kClockTimer = 1;
const char* const kCaption = "Translator input parameters";

struct DialogTexts {
    const char* fields[2];
    const char* group;
    const char* choices[4];
};

// An id other than the first two gets the offsets-only texts, just as dialog_choice_count gives it
// 0. Its group is null, so callers check the count before they read group or choices.
const DialogTexts& texts_of(int id) {
    static const DialogTexts trans1{{"Input node offset:    ", "Input element offset: "},
                                    "Data file format",
                                    {"Format 1", "Format 2", "Format 3", "Format 4"}};
    static const DialogTexts trans2{{"Input node offset:    ", "Input element offset: "},
                                    "Renumber flag  ",
                                    {"Keep nodes and elements order same as input",
                                     "Order input nodes and elements sequentially", nullptr, nullptr}};
    static const DialogTexts trans3{{"Node offset    ", "Element offset "}, nullptr, {}};
    return id == DIALOG_TRANS1 ? trans1 : id == DIALOG_TRANS2 ? trans2 : trans3;
}

// The result is a view into the caller's text and must not outlive it. A carriage return is
// dropped only at the end, where a line ended by CR LF leaves one: "  7\t\r" gives "7".
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The whole text as a 32-bit integer with an optional sign; a blank text is
// 0. Text after the number, or a number out of range, is refused.
bool whole_number(std::string_view text, std::int32_t& value) {
    text = trimmed(text);
    if (text.empty()) {
        value = 0;
        return true;
    }
    // from_chars accepts a minus sign but no plus, so the plus is taken off here. A digit must
    // then follow, otherwise "+-5" would be read as -5.
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    }
    std::int32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Both checks are needed: "12abc" parses as 12 but stops before the end of the text, while
    // 3000000000 is all digits but does not fit 32 bits. The caller's value is untouched on
    // refusal.
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    value = v;
    return true;
}

// Index into field_text and field_valid, or -1 for a control that is not a field, which lets the
// dialog procedure go on to the buttons.
int field_index(int control) { return control == CONTROL_NODE_OFFSET ? 0 : control == CONTROL_ELEMENT_OFFSET ? 1 : -1; }

std::string not_a_number(const ParameterDialog& dialog, int f) {
    return std::string(trimmed(texts_of(dialog.id).fields[f])) + " \"" + std::string(trimmed(dialog.field_text[f])) +
           "\" is not a whole number";
}

// Moves the clock's start forward by the time the dialog was open, so that this time does not
// count as elapsed. With a start of 40, an opening at 100 and a close at 130, the start becomes 70
// and the clock still shows 60. The timer is restarted only if the opening had stopped it.
void close_dialog(ParameterDialog& dialog) {
    ShellWindow& w = shell_state().window;
    dialog.open = false;
    w.clock_start += platform::now_seconds() - dialog.opened_at;
    if (dialog.timer_was_running) {
        platform::set_timer(kClockTimer, 1000, shell_clock_tick);
        w.timer_running = true;
    }
}

// ---------------------------------------------------------------- prompts

enum class Reply { Answer, Keep, End };

// Sorts an input line into an answer, a blank line that keeps the shown value, or the end of
// input. The reply itself stays untrimmed, so whoever parses it has to accept blanks around it.
Reply ask(const std::string& prompt, std::string& reply) {
    if (!platform::prompt_line(prompt, reply)) return Reply::End;
    return trimmed(reply).empty() ? Reply::Keep : Reply::Answer;
}

// One line per field; a text that is not a whole number is said and asked again.
bool prompt_fields(ParameterDialog& dialog) {
    const DialogTexts& t = texts_of(dialog.id);
    for (int f = 0; f < 2; ++f) {
        for (;;) {
            // Read from the record for each prompt, so the brackets show the offset in force, for
            // example "Input node offset: [0]". A refused text leaves that offset as it was.
            const std::int32_t shown = f == 0 ? dialog.node_offset : dialog.element_offset;
            std::string reply;
            const Reply r = ask(std::string(kCaption) + ": " + std::string(trimmed(t.fields[f])) + " [" +
                                    std::to_string(shown) + "] - a whole number, empty keeps it",
                                reply);
            if (r == Reply::End) return false;
            if (r == Reply::Keep) break;
            dialog.field_text[f] = reply;
            // The text goes through the dialog procedure as a typed field would, which sets the
            // offset and the valid mark together.
            shell_dialog_proc(dialog, DIALOG_COMMAND, f == 0 ? CONTROL_NODE_OFFSET : CONTROL_ELEMENT_OFFSET, 0);
            if (dialog.field_valid[f]) break;
            platform::write_line(not_a_number(dialog, f));
            // Puts the field back to the offset still in force before asking again. Without this,
            // an empty line next would leave the refused text marked invalid, and OK would not
            // close the dialog.
            dialog.field_text[f] = std::to_string(shown);
            dialog.field_valid[f] = true;
        }
    }
    return true;
}

// False means only that the input ended. A dialog without radio buttons returns true before its
// null group text is touched.
bool prompt_choice(ParameterDialog& dialog) {
    const int n = dialog_choice_count(dialog.id);
    if (n == 0) return true;
    const DialogTexts& t = texts_of(dialog.id);
    std::string prompt = std::string(kCaption) + ": " + std::string(trimmed(t.group)) + ":";
    for (int j = 0; j < n; ++j) prompt += (j ? ", " : " ") + std::to_string(j + 1) + " " + t.choices[j];
    for (;;) {
        std::string reply;
        const Reply r = ask(prompt + " [" + std::to_string(dialog.choice) + "] - a number, empty keeps it", reply);
        if (r == Reply::End) return false;
        if (r == Reply::Keep) return true;
        std::int32_t j = 0;
        // A number from 1 to n becomes the control of that button: 3 gives 1102, which the dialog
        // procedure turns back into choice 3. Zero, larger numbers and other text are asked again.
        if (whole_number(reply, j) && j >= 1 && j <= n) {
            shell_dialog_proc(dialog, DIALOG_COMMAND, CONTROL_FIRST_CHOICE + j - 1, 0);
            return true;
        }
        platform::write_line("Please answer a number from 1 to " + std::to_string(n));
    }
}

// OK (also an empty line) or Cancel.
int prompt_button(const ParameterDialog& dialog) {
    std::string prompt = std::string(kCaption) + ": " + std::string(trimmed(texts_of(dialog.id).fields[0])) + " " +
                         std::to_string(dialog.node_offset) + ", " +
                         std::string(trimmed(texts_of(dialog.id).fields[1])) + " " +
                         std::to_string(dialog.element_offset);
    // The group text is null when there are no choices, so it is read only behind this test.
    if (dialog_choice_count(dialog.id) > 0)
        prompt += ", " + std::string(trimmed(texts_of(dialog.id).group)) + " " + std::to_string(dialog.choice);
    prompt += " [OK/Cancel]";
    for (;;) {
        std::string reply;
        const Reply r = ask(prompt, reply);
        // The end of input has to leave the loop, since asking again could get no answer. It
        // counts as Cancel, whereas an empty line accepts the values shown.
        if (r == Reply::End) return CONTROL_CANCEL;
        if (r == Reply::Keep) return CONTROL_OK;
        const platform::Answer a = platform::parse_answer(reply, platform::Buttons::OkCancel);
        if (a == platform::Answer::Ok) return CONTROL_OK;
        if (a == platform::Answer::Cancel) return CONTROL_CANCEL;
        platform::write_line("Please answer OK or Cancel");
    }
}

// Shows the dialog modally until OK or Cancel closes it.
ParameterDialog run_dialog(int id) {
    ParameterDialog dialog;
    shell_dialog_open(dialog, id);
    // The dialog is opened and cancelled through the same procedure even when nobody can answer,
    // so the results and the clock end up as after any Cancel.
    if (shell_state().window.silent) {
        platform::show_plain_line(std::string(kCaption) + ": no answer in a batch run - Cancel");
        shell_dialog_proc(dialog, DIALOG_COMMAND, CONTROL_CANCEL, 0);
        return dialog;
    }
    while (dialog.open) {
        // Cancel stands unless both prompts succeed, so an end of input in a field or in the
        // choice skips the button prompt and closes the dialog.
        int button = CONTROL_CANCEL;
        if (prompt_fields(dialog) && prompt_choice(dialog)) button = prompt_button(dialog);
        shell_dialog_proc(dialog, DIALOG_COMMAND, button, 0);
    }
    return dialog;
}

}  // namespace

int dialog_choice_count(int id) { return id == DIALOG_TRANS1 ? 4 : id == DIALOG_TRANS2 ? 2 : 0; }

void shell_dialog_open(ParameterDialog& dialog, int id) {
    ShellWindow& w = shell_state().window;
    // Clears whatever an earlier use left in the record, so the id and clock notes must be set
    // after it. The opening message comes last because it looks up the number of radio buttons by
    // id.
    dialog = ParameterDialog{};
    dialog.id = id;
    dialog.opened_at = platform::now_seconds();
    dialog.timer_was_running = w.timer_running;
    if (w.timer_running) {
        platform::kill_timer(kClockTimer);
        w.timer_running = false;
    }
    shell_dialog_proc(dialog, DIALOG_INIT, 0, 0);
}

// Keeps field texts, marks, buttons and results in step. A caller that changes field_text must
// send that field's command afterwards, because OK looks only at the marks and does not read the
// texts again.
int shell_dialog_proc(ParameterDialog& dialog, int message, int wparam, long) {
    if (message == DIALOG_INIT) {
        dialog.open = true;
        for (int f = 0; f < 2; ++f) {
            dialog.field_text[f] = "0";
            dialog.field_valid[f] = true;
        }
        dialog.node_offset = dialog.element_offset = 0;
        for (bool& c : dialog.checked) c = false;
        // Only a dialog with radio buttons has the first one checked, but choice is 1 in all
        // three.
        dialog.checked[0] = dialog_choice_count(dialog.id) > 0;
        dialog.choice = 1;
        return 1;
    }
    // Commands to a closed dialog are ignored, so a second OK or Cancel cannot add the open time
    // to the clock twice.
    if (message != DIALOG_COMMAND || !dialog.open) return 0;
    // The control's number is in the low 16 bits, as in a window command message; 0x000103E9 and
    // 0x03E9 both mean control 1001.
    const int control = wparam & 0xFFFF;
    if (const int f = field_index(control); f >= 0) {
        std::int32_t v = 0;
        dialog.field_valid[f] = whole_number(dialog.field_text[f], v);
        if (dialog.field_valid[f]) (f == 0 ? dialog.node_offset : dialog.element_offset) = v;
        return 1;
    }
    const int j = control - CONTROL_FIRST_CHOICE;
    // The bound is this dialog's own count: control 1102 is a choice in TRANS1 but is not handled
    // in TRANS2. Lower control numbers give a negative j and fall through to OK and Cancel.
    if (j >= 0 && j < dialog_choice_count(dialog.id)) {
        for (int k = 0; k < 4; ++k) dialog.checked[k] = k == j;
        dialog.choice = j + 1;
        return 1;
    }
    if (control == CONTROL_OK) {
        for (int f = 0; f < 2; ++f)
            if (!dialog.field_valid[f]) {
                shell_message(not_a_number(dialog, f), BoxKind::Stop);
                return 1;
            }
        dialog.ok = 1;
        close_dialog(dialog);
        return 1;
    }
    if (control == CONTROL_CANCEL) {
        // Only the offsets are cleared; choice keeps the button last picked, so callers have to
        // look at ok first.
        dialog.node_offset = dialog.element_offset = 0;
        dialog.ok = 0;
        close_dialog(dialog);
        return 1;
    }
    return 0;
}

void shell_dialog_trans1(std::int32_t& node_offset, std::int32_t& element_offset, int& choice, int& ok) {
    const ParameterDialog d = run_dialog(DIALOG_TRANS1);
    node_offset = d.node_offset;
    element_offset = d.element_offset;
    choice = d.choice;
    ok = d.ok;
}

void shell_dialog_trans2(std::int32_t& node_offset, std::int32_t& element_offset, int& choice, int& ok) {
    const ParameterDialog d = run_dialog(DIALOG_TRANS2);
    node_offset = d.node_offset;
    element_offset = d.element_offset;
    choice = d.choice;
    ok = d.ok;
}

void shell_dialog_trans3(std::int32_t& node_offset, std::int32_t& element_offset, int& ok) {
    const ParameterDialog d = run_dialog(DIALOG_TRANS3);
    node_offset = d.node_offset;
    element_offset = d.element_offset;
    ok = d.ok;
}

// One record for the whole process, overwritten by each shell_parameters call; copy what must
// outlast the next one.
ParameterResults& shell_parameter_results() {
    static ParameterResults results;
    return results;
}

void shell_parameters(int& ok) {
    ParameterResults& r = shell_parameter_results();
    // Set beforehand because the offsets-only dialog returns no choice, which would otherwise be
    // left from an earlier call.
    r.choice = 1;
    r.ok = 0;
    const int kind = shell_state().phases.kind;
    if (kind == 1)
        shell_dialog_trans1(r.node_offset, r.element_offset, r.choice, r.ok);
    else if (kind >= 11 && kind <= 13)
        shell_dialog_trans2(r.node_offset, r.element_offset, r.choice, r.ok);
    else
        shell_dialog_trans3(r.node_offset, r.element_offset, r.ok);
    ok = r.ok;
}

}  // namespace shell
