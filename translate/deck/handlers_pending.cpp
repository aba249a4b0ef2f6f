// Handlers whose commands are recognised but take no action yet: each one
// ignores its command, so that the dispatch already has their place.
#include "translate/deck/handlers.h"

namespace deck {

void cmd_amesh(DeckContext&, int) {}
void cmd_cs(DeckContext&, int) {}
void cmd_cscir(DeckContext&, int) {}
void cmd_csdele(DeckContext&, int) {}
void cmd_cskp(DeckContext&, int) {}
void cmd_local(DeckContext&, int) {}
void cmd_cp(DeckContext&, int) {}
void cmd_cpdele(DeckContext&, int) {}
void cmd_cplgen(DeckContext&, int) {}
void cmd_cpngen(DeckContext&, int) {}
void cmd_cpsgen(DeckContext&, int) {}
void cmd_ce(DeckContext&, int) {}
void cmd_cecmod(DeckContext&, int) {}
void cmd_cedele(DeckContext&, int) {}
void cmd_engen(DeckContext&, int) {}
void cmd_egen(DeckContext&, int) {}
void cmd_ngen(DeckContext&, int) {}
void cmd_nscale(DeckContext&, int) {}
void cmd_fill(DeckContext&, int) {}
void cmd_symm(DeckContext&, int) {}

}  // namespace deck
