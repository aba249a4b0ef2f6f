// The command-file writer: header lines, table counts and progress, and the
// model sections TITLE, EGROUP, RCONST, ND/SCALE, CSMATRIX and EL with their
// ACTSET lines. The writer reads the store only.
#pragma once

#include <cstdint>
#include <string>

#include "translate/geo/geo_state.h"

namespace geo {

// Writes the whole file to g.out (not closed here). False when a write failed;
// g.write_errno then holds the reason.
bool geo_write_file(GeoState& g);

// The second header line for a date and time.
std::string geo_date_line(int year, int month, int day, int hour, int minute, int second);

// Table counts of the store and the progress divisor.
void geo_count_tables(GeoState& g);

// Sections.
void geo_write_title(GeoState& g);
void geo_write_groups(GeoState& g);
void geo_write_rconst(GeoState& g);
void geo_write_nodes(GeoState& g);
void geo_write_csys(GeoState& g);
void geo_write_elements(GeoState& g);
// ACTSET lines for the coordinate system, temperature and time curve.
void geo_actset_cs(GeoState& g);
void geo_actset_tp(GeoState& g);
void geo_actset_tc(GeoState& g);

// Property sections (writer_props.cpp).
void geo_write_curves(GeoState& g);
void geo_write_materials(GeoState& g);
void geo_write_nl_gs(GeoState& g);
// Nodal constraints and values (writer_nodal.cpp).
void geo_write_nodal_values(GeoState& g);
// Coupled sets and constraint equations (writer_couplings.cpp).
void geo_write_couplings(GeoState& g);
// Loads by load case with their PEL lines, face loads, inertia loads
// (writer_loads.cpp).
void geo_write_loads(GeoState& g);
void geo_write_pressures(GeoState& g, std::int32_t load_case);
void geo_write_face_loads(GeoState& g);
void geo_write_inertia(GeoState& g);
// Initial conditions, superelements, options, analysis (writer_options.cpp).
void geo_write_initial(GeoState& g);
void geo_write_superelements(GeoState& g);
void geo_write_options(GeoState& g);
void geo_write_analysis(GeoState& g);
// The writing phase of a run: writes the run's command file and closes it; a
// failed write ends the run with a message and exit code 1.
bool write_phase();

}  // namespace geo
