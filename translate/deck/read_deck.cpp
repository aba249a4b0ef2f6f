// The reading phase: one context for the run, the shell's services wired to
// the reader's needs, and the loop over the lines of the deck.
#include "translate/deck/deck.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "translate/deck/companion.h"
#include "translate/deck/csys.h"
#include "translate/deck/deck_reader.h"
#include "translate/deck/handlers.h"
#include "translate/shell/run.h"
#include "translate/shell/services.h"
#include "translate/shell/shell_state.h"

namespace deck {

DeckContext& deck_context() {
    static DeckContext context;
    return context;
}

void read_deck(DeckContext& d, LineSource& deck) {
    d.saved.clear();
    d.cmd = CommandFields{};
    d.last_shown.clear();
    d.repeat_work = 0;
    d.repeat_work_told = false;
    deck_reset_state(d);
    d.materials = MaterialTables{};
    std::fill(std::begin(d.area_keypoints), std::end(d.area_keypoints), 0);
    deck_run_file(d, deck);
    csys_finish(d);
    deck_notes_end(d);
}

bool read_model_phase() {
    DeckContext& d = deck_context();
    shell::RunFiles& run = shell::run_files();
    d.store = &shell::run_store();
    d.ts.node_limit = d.ts.element_limit = run.record_capacity;
    d.ts.real_constants_given = 0;
    d.ui.show_word = [&run](const std::string& word) {
        shell::shell_write_text(word, 4, 5, run.status_colours[3], run.status_colours[8]);
    };
    d.ui.stop_box = [](const std::string& text) { shell::shell_message(text, shell::BoxKind::Stop); };
    d.ui.ask_ok = [](const std::string& text) {
        int answer = 0;
        shell::shell_ask(text, shell::BoxKind::OkCancelQuestion, answer);
        return answer == shell::ANSWER_OK;
    };
    d.ui.abort = [] { shell::translate_abort(1); };
    d.ui.note = [](const std::string& text) { shell::shell_message(text, shell::BoxKind::Ok); };
    LineSource src;
    src.file = run.deck;
    aux_find_files(d, run.job_name, run.deck);
    read_deck(d, src);
    if (src.read_error != 0) {
        // A deck that could not be read to its end is not a model: the run
        // fails and the command file is not written.
        d.reading = nullptr;
        shell::shell_message("Ansys input file " + run.input_name + " cannot be read: " + std::strerror(src.read_error),
                             shell::BoxKind::Stop);
        return false;
    }
    // A companion file that cannot be read fails the run the same way, after
    // the box that names it.
    const bool companions_read = aux_read_files(d);
    // What the companion command files' commands held back is told as the
    // deck's is.
    if (companions_read) deck_notes_end(d, "companion file line");
    // The deck's line source ends here; a note written later has no line.
    d.reading = nullptr;
    return companions_read;
}

}  // namespace deck
