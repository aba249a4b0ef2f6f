// The translator's parameter dialogs, which the translation itself never
// opens: node and element offsets and, by dialog, a choice of radio buttons.
// The dialog is a record of its controls and a dialog procedure that reacts
// to the opening and to the commands of its controls; on Linux it is shown
// as prompts on the input, one line per control, as the other dialogs are.
#pragma once

#include <cstdint>
#include <string>

namespace shell {

// Dialogs: "TRANS1" (translator kind 1: offsets and four data-file formats),
// "TRANS2" (kinds 11 to 13: offsets and a renumber flag of two choices),
// "TRANS3" (other kinds: offsets only).
enum ParameterDialogId { DIALOG_TRANS1 = 1, DIALOG_TRANS2 = 2, DIALOG_TRANS3 = 3 };

// Messages of the dialog procedure: the opening, and a command of a control
// (wparam the control's number).
enum DialogMessage { DIALOG_INIT = 0x0110, DIALOG_COMMAND = 0x0111 };

// Controls: OK, Cancel, the node and element offset fields, radio buttons
// 1100 + j (j = 0 .. 3).
enum DialogControl {
    CONTROL_OK = 1,
    CONTROL_CANCEL = 2,
    CONTROL_NODE_OFFSET = 1001,
    CONTROL_ELEMENT_OFFSET = 1002,
    CONTROL_FIRST_CHOICE = 1100
};

struct ParameterDialog {
    int id = DIALOG_TRANS3;
    bool open = false;
    // The two fields as typed (the text of controls 1001 and 1002), and
    // whether that text is a whole number; a blank field is 0.
    std::string field_text[2];
    bool field_valid[2] = {true, true};
    bool checked[4] = {};  // radio buttons 1100 .. 1103
    // Results: offsets, choice 1 to 4, ok 1 for OK and 0 for Cancel.
    std::int32_t node_offset = 0, element_offset = 0;
    int choice = 1;
    int ok = 0;
    // The clock while the dialog is open.
    std::int64_t opened_at = 0;
    bool timer_was_running = false;
};

// Number of radio buttons of a dialog (4, 2 or 0).
int dialog_choice_count(int id);

// Opens the dialog: notes the time, stops the clock's timer and sends the
// opening message. The dialog routines below do this first.
void shell_dialog_open(ParameterDialog& dialog, int id);

// The dialog procedure of the three dialogs; returns 1 when it handled the
// message. Opening: both fields "0", button 1100 checked, choice 1. A field's
// command reads its text as a whole number (a text that is not one leaves
// the offset as it was and marks the field). Radio button 1100 + j unchecks
// the others and sets the choice to j + 1. OK takes the typed offsets (ok 1)
// unless a field does not hold a whole number: then it says so and the
// dialog stays open; Cancel gives offsets 0 (ok 0). Both close the dialog,
// add the time it was open to the clock's start and restart its timer.
int shell_dialog_proc(ParameterDialog& dialog, int message, int wparam, long lparam);

// Show one dialog each and return its results. In silent mode nothing can be
// answered: one plain line says so and the dialog ends as cancelled.
void shell_dialog_trans1(std::int32_t& node_offset, std::int32_t& element_offset, int& choice, int& ok);
void shell_dialog_trans2(std::int32_t& node_offset, std::int32_t& element_offset, int& choice, int& ok);
void shell_dialog_trans3(std::int32_t& node_offset, std::int32_t& element_offset, int& ok);

// Results of the last shell_parameters.
struct ParameterResults {
    std::int32_t node_offset = 0, element_offset = 0;
    int choice = 1;
    int ok = 0;
};
ParameterResults& shell_parameter_results();

// Shows the dialog of the translator kind (1: "TRANS1", 11 to 13: "TRANS2",
// other kinds "TRANS3") after setting choice 1 and ok 0; ok as the dialog
// ended, the other results in shell_parameter_results().
void shell_parameters(int& ok);

}  // namespace shell
