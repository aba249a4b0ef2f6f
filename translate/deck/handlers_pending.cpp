// Handlers whose commands are recognised but take no action yet: each one
// ignores its command, so that the dispatch already has their place.
#include "translate/deck/handlers.h"

namespace deck {

void cmd_amesh(DeckContext&, int) {}

}  // namespace deck
