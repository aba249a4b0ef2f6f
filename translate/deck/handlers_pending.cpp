// Handlers whose commands are recognised but take no action yet: each one
// ignores its command, so that the dispatch already has their place.
#include "translate/deck/handlers.h"

namespace deck {

void cmd_a(DeckContext&, int) {}
void cmd_acel(DeckContext&, int) {}
void cmd_amesh(DeckContext&, int) {}
void cmd_d(DeckContext&, int) {}
void cmd_f(DeckContext&, int) {}
void cmd_nodal_dele(DeckContext&, int) {}
void cmd_nt(DeckContext&, int) {}
void cmd_hflow(DeckContext&, int) {}
void cmd_q(DeckContext&, int) {}
void cmd_qdele(DeckContext&, int) {}
void cmd_qgen(DeckContext&, int) {}
void cmd_t(DeckContext&, int) {}
void cmd_tdele(DeckContext&, int) {}
void cmd_tgen(DeckContext&, int) {}
void cmd_ep(DeckContext&, int) {}
void cmd_epdele(DeckContext&, int) {}
void cmd_epgen(DeckContext&, int) {}
void cmd_ec(DeckContext&, int) {}
void cmd_ecdele(DeckContext&, int) {}
void cmd_ecgen(DeckContext&, int) {}
void cmd_qe(DeckContext&, int) {}
void cmd_qedele(DeckContext&, int) {}
void cmd_qegen(DeckContext&, int) {}
void cmd_toffst(DeckContext&, int) {}
void cmd_tref(DeckContext&, int) {}
void cmd_tunif(DeckContext&, int) {}
void cmd_sf(DeckContext&, int) {}
void cmd_sfbeam(DeckContext&, int) {}
void cmd_sfe(DeckContext&, int) {}
void cmd_cgloc(DeckContext&, int) {}
void cmd_cgom(DeckContext&, int) {}
void cmd_dcgom(DeckContext&, int) {}
void cmd_domega(DeckContext&, int) {}
void cmd_omega(DeckContext&, int) {}
void cmd_mp(DeckContext&, int) {}
void cmd_mpdata(DeckContext&, int) {}
void cmd_mpdele(DeckContext&, int) {}
void cmd_mpdres(DeckContext&, int) {}
void cmd_mptemp(DeckContext&, int) {}
void cmd_mptgen(DeckContext&, int) {}
void cmd_mptres(DeckContext&, int) {}
void cmd_property(DeckContext&, int) {}
void cmd_k(DeckContext&, int) {}
void cmd_kdele(DeckContext&, int) {}
void cmd_kgen(DeckContext&, int) {}
void cmd_kmodif(DeckContext&, int) {}
void cmd_knode(DeckContext&, int) {}
void cmd_l(DeckContext&, int) {}
void cmd_ldele(DeckContext&, int) {}
void cmd_cesize(DeckContext&, int) {}

}  // namespace deck
