// Handlers of the deck commands. Each reads the current command's fields
// (d.cmd) through the field readers and writes through the record store;
// a refused command stores nothing further and reports nothing.
#pragma once

#include <cstdint>
#include <string>

#include "translate/deck/deck_state.h"

namespace deck {

// Translator state at the start of a run; writes the two built-in systems.
void deck_reset_state(DeckContext& d);

// Attributes, analysis type, NUMOFF, next load case.
void cmd_attribute(DeckContext& d, int kind);  // 1 CSYS, 2 TYPE, 3 MAT, 4 REAL
void cmd_kan(DeckContext& d, int);
void cmd_antype(DeckContext& d, int);
void cmd_numoff(DeckContext& d, int);
void cmd_lwrite(DeckContext& d, int);

// Element types.
void cmd_et(DeckContext& d, int);
void cmd_etdele(DeckContext& d, int);
void cmd_keyop(DeckContext& d, int);
int elem_ansys_number(DeckContext& d, int k);

// Elements.
void cmd_e(DeckContext& d, int k);  // 1 E, 2 EN
void cmd_edele(DeckContext& d, int);
void cmd_emore(DeckContext& d, int);
void cmd_emodif(DeckContext& d, int);
void cmd_eblock(DeckContext& d, int);

// Nodes.
void cmd_n(DeckContext& d, int);
void cmd_nblock(DeckContext& d, int);
void cmd_ndele(DeckContext& d, int);
// Global Cartesian point of a point given in system n: 0 done, 2 system undefined.
int csys_to_global(DeckContext& d, int n, float p[3]);
// Node access: node_get gives fields 2-4 and the system of field 5 and
// returns 1 (point zeros, system untouched) when the node does not exist;
// node_put stores a point given in a system as global coordinates (fields
// 2-4 and 6-8, field 5 = 0), creating the record; an undefined system leaves
// the point as given.
int node_get(DeckContext& d, std::int32_t node, float point[3], std::int32_t& system);
void node_put(DeckContext& d, std::int32_t node, const float point[3], std::int32_t system);
// Field-range transfer between a record and d.record_buffer, integer or real
// by the table's field kinds; tables and fields without a kind are not moved.
void rec_read_fields(DeckContext& d, int table, std::int32_t record, int first, int last);
void rec_write_fields(DeckContext& d, int table, std::int32_t record, int first, int last);

// Real constants.
void cmd_r(DeckContext& d, int);
void cmd_rmore(DeckContext& d, int);
void cmd_rmodif(DeckContext& d, int);
void cmd_rdele(DeckContext& d, int);
void cmd_rlblock(DeckContext& d, int);

// Commands that are recognised and have their place in the dispatch; their
// handlers take no action yet and ignore the command.
void cmd_a(DeckContext&, int);
void cmd_acel(DeckContext&, int);
void cmd_amesh(DeckContext&, int);
void cmd_cs(DeckContext&, int);
void cmd_cscir(DeckContext&, int);
void cmd_csdele(DeckContext&, int);
void cmd_cskp(DeckContext&, int);
void cmd_local(DeckContext&, int);
void cmd_cp(DeckContext&, int);
void cmd_cpdele(DeckContext&, int);
void cmd_cplgen(DeckContext&, int);
void cmd_cpngen(DeckContext&, int);
void cmd_cpsgen(DeckContext&, int);
void cmd_ce(DeckContext&, int);
void cmd_cecmod(DeckContext&, int);
void cmd_cedele(DeckContext&, int);
void cmd_engen(DeckContext&, int);
void cmd_egen(DeckContext&, int);
void cmd_d(DeckContext&, int);
void cmd_f(DeckContext&, int);
void cmd_nodal_dele(DeckContext&, int kind);
void cmd_nt(DeckContext&, int);
void cmd_hflow(DeckContext&, int);
void cmd_q(DeckContext&, int);
void cmd_qdele(DeckContext&, int);
void cmd_qgen(DeckContext&, int);
void cmd_t(DeckContext&, int);
void cmd_tdele(DeckContext&, int);
void cmd_tgen(DeckContext&, int);
void cmd_ep(DeckContext&, int);
void cmd_epdele(DeckContext&, int);
void cmd_epgen(DeckContext&, int);
void cmd_ec(DeckContext&, int);
void cmd_ecdele(DeckContext&, int);
void cmd_ecgen(DeckContext&, int);
void cmd_qe(DeckContext&, int);
void cmd_qedele(DeckContext&, int);
void cmd_qegen(DeckContext&, int);
void cmd_toffst(DeckContext&, int);
void cmd_tref(DeckContext&, int);
void cmd_tunif(DeckContext&, int);
void cmd_sf(DeckContext&, int);
void cmd_sfbeam(DeckContext&, int);
void cmd_sfe(DeckContext&, int);
void cmd_cgloc(DeckContext&, int);
void cmd_cgom(DeckContext&, int);
void cmd_dcgom(DeckContext&, int);
void cmd_domega(DeckContext&, int);
void cmd_omega(DeckContext&, int);
void cmd_mp(DeckContext&, int);
void cmd_mpdata(DeckContext&, int);
void cmd_mpdele(DeckContext&, int);
void cmd_mpdres(DeckContext&, int);
void cmd_mptemp(DeckContext&, int);
void cmd_mptgen(DeckContext&, int);
void cmd_mptres(DeckContext&, int);
void cmd_property(DeckContext&, int);
void cmd_k(DeckContext&, int);
void cmd_kdele(DeckContext&, int);
void cmd_kgen(DeckContext&, int);
void cmd_kmodif(DeckContext&, int);
void cmd_knode(DeckContext&, int);
void cmd_l(DeckContext&, int);
void cmd_ldele(DeckContext&, int kind);
void cmd_cesize(DeckContext&, int);
void cmd_ngen(DeckContext&, int);
void cmd_nscale(DeckContext&, int);
void cmd_fill(DeckContext&, int);
void cmd_symm(DeckContext&, int);

}  // namespace deck

namespace deck {
// 1 supported, -1 convertible to the closest suite element, 0 not supported.
int elem_support(std::int32_t number);
// Forgets a cached transform of system n (after the system changed).
void csys_drop_cached(DeckContext& d, int n);
// True when a line met inside a data block is a command or comment line that
// belongs to the deck loop (its first non-blank character is a letter, "/",
// "*" or "!"), or is blank.
bool block_line_ends_block(const std::string& line);
// Tells (as a note) that a data line of a block was skipped, with its deck line
// number, the block's name, the reason and the start of the line.
void block_line_skipped(DeckContext& d, const char* block, const std::string& line, const std::string& why,
                        const std::string& what = "skipped");
}  // namespace deck
