// statsolve's middle: each active load case (at most 50, in increasing order)
// is assembled, solved and reported in three timed phases. The model arrays
// go to the temporary file while the matrices are assembled and solved and
// come back for the stresses.
#include "solver/statics/static_main.h"

#include <vector>

#include "solver/elements/assembly.h"
#include "solver/elements/constraints.h"
#include "solver/elements/element_energy.h"
#include "solver/elements/integration.h"
#include "solver/elements/properties.h"
#include "solver/elements/stress_recovery.h"
#include "solver/frame/diaglog.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model.h"
#include "solver/frame/model_swap.h"
#include "solver/frame/progress.h"
#include "solver/frame/report.h"
#include "solver/frame/results.h"
#include "solver/frame/swapfile.h"
#include "solver/sparse/case_matrices.h"
#include "solver/sparse/graphs.h"
#include "solver/sparse/state.h"
#include "solver/sparse/system.h"
#include "solver/statics/solve.h"

namespace statics {

using frame::model;

void static_load_model() {
    model.hooks.real_constant_value = elements::real_constant_value;
    model.hooks.sparse_setup = sparse::sparse_setup;
    frame::model_load();
}

namespace {

// The database number of the node of system row `row` (0 for none).
int row_node_number(std::int32_t row) {
    // The node numbers wait on the temporary file while the case is solved.
    if (model.node_map.empty()) {
        frame::swap_alloc_model();
        frame::swap_load_model();
    }
    return frame::node_number(elements::asm_row_node(row));
}

// A motion without energy that the supports and the held free rotations of
// released ends leave (several nodes moving together) makes the stiffness
// singular: an improper model. The diagnostic log names the node that
// moves most in it.
void refuse_mechanism(std::int32_t row) {
    const int number = row_node_number(row);
    if (number != 0) frame::info_log("Node %d moves without energy, with others\n", number);
    frame::error_improper_model();
}

// A motion whose energy the assembled stiffness holds only to a few
// thousand roundings or cannot tell from zero (a body whose turns only
// springs of some 1e-12 to 1e-14 of its stiffness hold): the solution along
// it cannot be right to the run's precision. The diagnostic log names the node that moves most in it.
void refuse_unresolved(std::int32_t row) {
    const int number = row_node_number(row);
    if (number != 0)
        frame::info_log("Node %d moves with an energy that the rounding of the stiffness does not resolve\n",
                        number);
    frame::fatal_error("%s", kBeyondPrecision);
}

// The energies of motions of the system summed element by element, with
// their midside ties expanded and their rotations in the model's units. A
// motion of the corner rows alone (the corner factor's, where a
// second-order system is solved by the loops) is the system's motion with
// its midside amplitudes at zero: the corner matrix is the whole
// stiffness on such motions, so that its energy is the one summed.
// Its energy is none where it lies within kMotionRoundingUnits roundings of
// the elements' stiffness on the motion, the bound the assembled stiffness'
// motions are judged by: a mechanism's motion, as the factor's steps leave
// it, keeps a deformation of that rounding's size (two bricks that share an
// edge: 48 and 59 roundings); a plate 100,000 times thinner than wide bends
// with 94. The same bound on the elements' stiffness on the motion's
// deformation tells a deformation that holds energy of its own from one
// without (a released beam end's free rotation).
bool element_energy(const std::vector<std::vector<double>>& motions, std::vector<sparse::SummedEnergy>& sums) {
    const sparse::SparseState& s = sparse::g_sparse;
    const std::size_t length = 3 * static_cast<std::size_t>(model.system_node_count);
    const std::size_t corners = 3 * static_cast<std::size_t>(s.k11.n);
    for (const std::vector<double>& z : motions)
        if (z.size() != length && z.size() != corners) return false;
    // The model waits on the temporary file while the case is solved: it
    // goes back there once the elements are summed.
    const bool parked = model.elements.empty();
    if (parked) {
        frame::swap_alloc_model();
        frame::swap_load_model();
    }
    std::vector<std::vector<double>> x(motions);
    std::vector<const double*> at;
    for (std::vector<double>& v : x) {
        v.resize(length, 0.0);
        elements::midside_ties_expand(v.data());
        at.push_back(v.data());
    }
    const std::vector<elements::MotionEnergy> e =
        elements::motion_energies(at, s.rotation_scale, model.corner_count, s.k11.n);
    if (parked) frame::swap_free_model();
    sums.assign(motions.size(), sparse::SummedEnergy{});
    for (std::size_t k = 0; k < e.size(); ++k) {
        sums[k].energy = static_cast<double>(e[k].energy);
        sums[k].without_energy =
            elements::energy_within_rounding(e[k].energy, sparse::kMotionRoundingUnits * e[k].motion_scale);
        sums[k].deformation_without_energy =
            elements::energy_within_rounding(e[k].energy, sparse::kMotionRoundingUnits * e[k].stiffness_scale);
        if (e[k].energy_magnitude > 0.0L && e[k].motion_scale > 0.0L)
            sums[k].holding_share = static_cast<double>((e[k].energy_stiffness / e[k].energy_magnitude) /
                                                        (e[k].motion_scale / e[k].motion_length));
    }
    return true;
}

}  // namespace

void static_analysis(frame::PhaseTimes& t) {
    // The assembly fills the sparse library's matrices of each case.
    sparse::SparseState& sp = sparse::g_sparse;
    sp.mechanism_found = refuse_mechanism;
    sp.motion_unresolved = refuse_unresolved;
    sp.element_energy = element_energy;
    elements::assemble_bind_matrices(
        {&sp.k11, &sp.k12, &sp.k22, &sp.rc11, &sp.rc12, &sp.cct11, &sp.rotation_scale, &sp.continuity_own});

    std::vector<double> x;
    for (int c = 0; c < frame::kMaxLoadCases; ++c) {
        if (!model.active[c]) continue;
        model.current_case = c;
        frame::progress_show_load_case(c + 1);
        const double ta = frame::elapsed_seconds();
        sparse::case_alloc_matrices();
        sparse::swap_load_graphs();
        frame::progress_set_caption("Building the matrix");
        frame::progress_set_fraction(0.0);
        elements::assemble_load_case();
        frame::swap_free_model();
        sparse::case_compact_matrices();
        t.assembly += frame::elapsed_seconds() - ta;

        const double tb = frame::elapsed_seconds();
        frame::progress_set_caption("Solution of equations");
        frame::progress_set_fraction(0.0);
        frame::guarded_assign(x, 3 * static_cast<std::size_t>(model.system_node_count), 0.0);
        statics::solve_equations(x.data());
        elements::midside_ties_expand(x.data());
        frame::debug_checkpoint(0);
        t.solution += frame::elapsed_seconds() - tb;

        const double tc = frame::elapsed_seconds();
        frame::progress_set_caption("Calculation of stresses");
        frame::progress_set_fraction(0.0);
        frame::swap_alloc_model();
        frame::swap_load_model();
        frame::report_load_case(x.data(), elements::stress_recover_load_case);
        std::vector<double>().swap(x);
        t.results += frame::elapsed_seconds() - tc;
    }
}

void static_time_log(const frame::PhaseTimes& t) {
    frame::report_time_log(t.total, t.loading, t.assembly, t.solution, t.results);
}

const frame::SolverProgram& static_program() {
    static const frame::SolverProgram program = [] {
        frame::SolverProgram p;
        p.title = "Verdan/Ostrel Static Solver";
        p.info_bits = frame::kOptionInfo | frame::kOptionDisplTable;
        p.init_tables = elements::elem_init_tables;
        p.create_temporary = frame::tmp_create;
        p.load_model = static_load_model;
        p.report_header = frame::report_model_header;
        p.analysis = static_analysis;
        p.time_log = static_time_log;
        p.write_status = frame::mas_write_status;
        p.write_results = frame::mas_write_results;
        p.result_files = {".LCD", ".STE"};
        return p;
    }();
    return program;
}

}  // namespace statics
