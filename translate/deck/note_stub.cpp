// Temporary: notes go to the stop box until the reader's own note service lands.
#include "translate/deck/deck_reader.h"
namespace deck {
void deck_note(DeckContext& d, const std::string& text) {
  if (d.ui.stop_box) d.ui.stop_box(text);
}
}  // namespace deck
