// Entry points of the deck reader: the reading phase that the run driver
// calls, and the same reading on a given store and stream for tests.
#pragma once

#include <istream>

#include "translate/deck/deck_state.h"

namespace deck {

// Reads a whole deck into d.store: resets the translator state, then runs
// every line through the command loop. The store must have been created.
void read_deck(DeckContext& d, LineSource& deck);

// The reading phase of a run: reads the run's deck (shell run files) into the
// run's store, with the shell's window services. A faulty command is passed
// over, and a Cancel at a question ends the process; false, after a stop box
// that names the deck, when a read of the deck failed.
bool read_model_phase();

// The reader's process-wide context of the current run.
DeckContext& deck_context();

}  // namespace deck
