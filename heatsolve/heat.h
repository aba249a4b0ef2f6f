// The thermal program's routines: loading, structure and method, model and
// matrix spill, element and face terms, assembly with prescribed temperatures,
// the scalar solvers, the report, the temperature result file with restart,
// and the main routine with its time steps and Newton-Raphson iterations.
// Every routine works on the process-wide `heat` state (heat_state.h).
#pragma once

#include <cstdint>
#include <vector>

#include "heatsolve/heat_state.h"
#include "solver/elements/assembly_loop.h"
#include "solver/frame/solver_main.h"

namespace heatsolve {

// ---- loading (heat_load.cpp)
void heat_load_model();
void heat_read_options();
void heat_read_materials();
void heat_read_elements();
void heat_number_nodes();
void heat_initial_temperatures(std::vector<double>& T);
void heat_midside_to_hierarchical(std::vector<double>& T);

// ---- structure (heat_structure.cpp)
void heat_build_structure();
// Chooses the solution structure from the variants (printed with -info).
void heat_choose_method();
// Memory, in bytes, that the direct and the iterative method need (64-bit,
// saturating), from the counts of k11, k12, k22, the current one-block
// structure and the two-block variant.
struct HeatMemoryEstimate {
    std::uint64_t direct = 0;
    std::uint64_t iterative = 0;
};
HeatMemoryEstimate heat_memory_estimate();
// What a first-order run's direct method holds with the one-block factor
// structure `b2` (its values in double precision): k11 in double precision,
// the factor, its work arrays, the loop's vectors and the node order.
std::uint64_t heat_first_order_direct_bytes(const sparse::ScalarFactor& b2);
enum class HeatMethod { kDirect, kIterativeMemory, kIterativeIneffective };
// The method for a direct need of `direct_bytes` against the memory figure
// (all ones when unknown): direct when it fits and, in a first-order run, the
// direct factor holds at most sparse::kDirectFactorLimit entries; else
// iterative, for too little memory or for the size of the problem.
HeatMethod heat_method_for(std::uint64_t direct_bytes, std::uint64_t memory, int order, std::int32_t direct_n_mat);
// Pair of corner nodes per midside unknown; fatal "Improper mesh near element
// %d" when two elements give one unknown different ends.
frame::MidsideEdgeTable midside_build_edge_table_heat();
// Equation of each unknown position of a record (corners, then edge unknowns).
int heat_elem_equations(const std::uint32_t* r, std::int32_t* eq);

// ---- spill (heat_structure.cpp)
void heat_spill_model_arrays();
void heat_reload_model_arrays();
void heat_free_model_arrays();
void heat_alloc_model_arrays();
void heat_alloc_matrix_arrays();
void heat_reload_matrix_structures();
void heat_respill_matrices();

// ---- element terms (heat_elements.cpp)
struct ThermalElementState {
    int element_number = 0;
    int family = 0;
    int node_count = 0;     // geometry positions
    int unknown_count = 0;  // n
    int group_index = 0;
    int material_index = 0;
    int real_constant_index = 0;
    int temperatures_known = 0;
    double coords[21][3] = {};
    double heat_generation = 0.0;
    int heat_generation_curve = -1;
    double temperatures[20] = {};
    double previous_temperatures[20] = {};
};
ThermalElementState& thermal_element();
// Upper triangle, row by row: entry (i, j), i <= j, of an n x n matrix.
inline int packed_index(int i, int j, int n) { return i * (n - 1) - i * (i - 1) / 2 + j; }
// Conduction (+ capacity / dt in transient runs) of the current element, with
// its generation and residual load.
void heat_element_conduction(double* K, double* F);
// Nodal gradients and fluxes (three doubles each per node position).
void heat_element_gradient(double (*gradient)[3], double (*flux)[3]);
// Face loads of the current element: `kind` 0 heat flux, 1 convection, 2 radiation.
void heat_face_loads(int kind, const std::uint32_t* record, const std::vector<std::uint8_t>& epr,
                     const std::int32_t* equations, double* K, double* F);

// Properties and curves (heat_assembly.cpp).
double temperature_curve_factor(int curve, double T);
double time_curve_factor(int curve, double t);
double heat_property_at(const frame::MaterialTriplet& p, double T);
void heat_conductivity(int material, double T, double k[3]);

// ---- assembly (heat_assembly.cpp)
// The scalar system (one-based graphs) as the element scatter sees it; its
// loads are summed in double precision into heat.rhs.
struct HeatSystem : elements::SystemScatter<1, 1, elements::LoadRounding::kRoundTerm, double> {
    void add_load(const double* v, std::int32_t i) const;
    void add_element(const double* blocks, const double* loads, const std::int32_t* unknowns, int m) const;
};
HeatSystem heat_system();
void heat_assemble();
void heat_scatter_vector(double value, std::int32_t i);
void heat_scatter_matrix(double value, std::int32_t i, std::int32_t j);
std::vector<double> heat_flux_recovery(const std::vector<double>& T);
// The first field of a steady run held by radiation and films alone (no
// held temperature), in place of the solution of its first system, which
// is assembled at T = 0 where radiation to a cold ambient holds nearly
// nothing: uniform, at the level where the heat that enters balances what
// the films and the radiation take out, so that radiation's tangent carries
// the flux from the first Newton-Raphson step on. A steady radiating run
// that holds temperatures starts from them: its free corner unknowns at the
// highest held temperature or radiation ambient. False, with `x` as it
// was, for every other system (and for a body that loses heat even at
// absolute zero).
bool heat_start_field(double* x);

// ---- solution (heat_solve.cpp)
// Solves the assembled system into x and checks that the rounding of the
// conductances leaves the field right to 1e-5 of its range: a field beyond
// it is refused as an improper model at once, unless the step iterates, whose
// iterates on the way are no answer (see heat_judge_rounding).
void heat_solve(double* x, double tol);
// Refuses, as an improper model, the field of the last heat_solve when its
// rounding check found it beyond the bound: called once an iterating step
// has converged, on the field it reports.
void heat_judge_rounding();
void heat_matvec_system(double* y, const double* v);
double vecd_norm2(const double* v, std::int64_t n);

// ---- report and status words (heat_report.cpp)
int report_info_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void heat_report_header();
void heat_report_tolerance();
void heat_report_step(const std::vector<double>& T, bool saved, bool printed);
void heat_time_log(double total, double loading, double assembly, double solution, double output);
void mas_write_status_heat(int status);
void mas_write_results_heat(int seconds);
// Status block: the model size, and in a transient run two time lines.
void progress_show_model_size_heat();
// Transient runs: the start and final times and the current step's time.
void progress_show_times();

// ---- temperature result file (heat_results.cpp)
// Ends the run with "Improper mesh, properties, or boundary conditions" when
// a node record of these values would not be finite as the file holds it:
// every record of a step is checked so before hto_open changes the file.
void hto_check_record(double temperature, const float* gradient_flux);
void hto_open();
void hto_write_node(std::int32_t node, double temperature, const float* gradient_flux);
void hto_end_step();
void hto_read_restart_temperatures(std::vector<double>& T);
// Refuses ("Too many time steps (%d)") a run whose time steps the result file
// cannot hold: more steps than its directory's slot count, or more node
// records of saved steps than its i32 record numbers reach.
void hto_check_step_count(std::int32_t node_count);

// ---- main routine (heat_main.cpp)
void nr_history_reset();
int nr_history_add(double ratio);
void heat_analysis(frame::PhaseTimes& times);
// The thermal program's seams for the shared main routine.
const frame::SolverProgram& heat_program();

}  // namespace heatsolve
