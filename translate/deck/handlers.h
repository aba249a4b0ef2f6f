// Handlers of the deck commands. Each reads the current command's fields
// (d.cmd) through the field readers and writes through the record store;
// a refused command stores nothing further and reports nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
// Node access: node_get gives fields 2-4 and the system of field 5 and
// returns 1 (point zeros, system untouched) when the node does not exist;
// node_put stores a point given in a system as global coordinates (fields
// 2-4 and 6-8, field 5 = 0), creating the record; a point of a system that is
// not defined is stored as given. It stores nothing and returns false for a
// node outside the table.
int node_get(DeckContext& d, std::int32_t node, float point[3], std::int32_t& system);
bool node_put(DeckContext& d, std::int32_t node, const float point[3], std::int32_t system);
// Field-range transfer between a record and d.record_buffer, integer or real
// by the table's field kinds; tables and fields without a kind are not moved.
void rec_read_fields(DeckContext& d, int table, std::int32_t record, int first, int last);
void rec_write_fields(DeckContext& d, int table, std::int32_t record, int first, int last);

// Elements shared by the element commands and the generators: the record
// (fields 1-5, 41 and the nodes) and the link of a real set to its type.
void store_element(DeckContext& d, std::int32_t e, std::int32_t type, std::int32_t mat, std::int32_t real,
                   const std::vector<std::int32_t>& nodes, std::int32_t ecs);
void real_set_link(DeckContext& d, std::int32_t real, std::int32_t type);

// Coordinate systems (the transforms themselves are in csys.h).
void cmd_local(DeckContext& d, int);  // LOCAL and CLOCAL
void cmd_cs(DeckContext& d, int);
void cmd_cskp(DeckContext& d, int);
void cmd_csdele(DeckContext& d, int);
void cmd_cscir(DeckContext& d, int);

// Node and element generators.
void cmd_ngen(DeckContext& d, int);
void cmd_fill(DeckContext& d, int);
void cmd_nscale(DeckContext& d, int);
void cmd_symm(DeckContext& d, int);
void cmd_egen(DeckContext& d, int);
void cmd_engen(DeckContext& d, int);
// The reflection copier, reached by no deck command: fields 2-6 of d.cmd give
// the kind of reflection (1-4), node increment, first and last element and step.
void elem_reflect_copy(DeckContext& d);

// Coupled sets and constraint equations.
void cmd_cp(DeckContext& d, int);
void cmd_cpngen(DeckContext& d, int);
void cmd_cplgen(DeckContext& d, int);
void cmd_cpsgen(DeckContext& d, int);
void cmd_cpdele(DeckContext& d, int);
void cmd_ce(DeckContext& d, int);
void cmd_cedele(DeckContext& d, int);
void cmd_cecmod(DeckContext& d, int);

// Real constants.
void cmd_r(DeckContext& d, int);
void cmd_rmore(DeckContext& d, int);
void cmd_rmodif(DeckContext& d, int);
void cmd_rdele(DeckContext& d, int);
void cmd_rlblock(DeckContext& d, int);

// Materials: slot of a property label (0 unknown; poisson = 1 for slots 4-6)
// and the temperature-table number of a material's property (0 when the
// tables are full).
int mat_property_slot(const std::string& label, int& poisson);
std::int32_t mat_table_number(DeckContext& d, std::int32_t material, int slot);

// Commands of the deck. Loads, face loads, temperatures and inertia loads are
// in handlers_loads.cpp, materials in handlers_mat.cpp, keypoints, lines and
// areas in handlers_geom.cpp, the area mesher (AMESH) in mesh_area.cpp.
void cmd_a(DeckContext&, int);
void cmd_acel(DeckContext&, int);
void cmd_amesh(DeckContext&, int);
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
// True for the ANSYS element numbers that A and AMESH accept (area elements).
bool area_element_type(std::int32_t ansys);

}  // namespace deck

namespace deck {
// 1 supported, -1 convertible to the closest suite element, 0 not supported.
int elem_support(std::int32_t number);
// True when a line met inside a data block is a command or comment line that
// belongs to the deck loop (its first non-blank character is a letter, "/",
// "*" or "!"), or is blank.
bool block_line_ends_block(const std::string& line);
// Refuses a block command whose format line (`line`, read when `have_format`)
// cannot be read, with a box that quotes it. A command line in the format
// line's place is handed back to the deck loop, and there, as at the end of
// the file, every further repetition of the command would be refused the
// same way.
void block_format_refused(DeckContext& d, const char* block, LineSource* src, bool have_format, std::string& line);
// Tells (as a note) that a data line of a block was skipped, with its deck line
// number, the block's name, the reason and the start of the line.
void block_line_skipped(DeckContext& d, const char* block, const std::string& line, const std::string& why,
                        const std::string& what = "skipped");
}  // namespace deck
