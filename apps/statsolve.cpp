// statsolve: the linear static solver. A thin main that connects the phases of
// the element library and the sparse solver to the frame's model loader and
// main routine, and starts the two-thread solver frame with the program's title.
#include "solver/elements/assembly.h"
#include "solver/elements/integration.h"
#include "solver/elements/properties.h"
#include "solver/elements/stress_recovery.h"
#include "solver/frame/gui.h"
#include "solver/frame/model.h"
#include "solver/frame/results.h"
#include "solver/frame/solver_main.h"
#include "solver/sparse/case_matrices.h"
#include "solver/sparse/graphs.h"
#include "solver/sparse/solve.h"
#include "solver/sparse/state.h"

int main(int argc, char** argv) {
    frame::model.hooks.real_constant_value = elements::real_constant_value;
    frame::model.hooks.sparse_setup = sparse::sparse_setup;
    sparse::g_sparse.number_midside_edges = frame::midside_number_edges;

    frame::StaticPhases& p = frame::solver_main_state.phases;
    p.elem_init_tables = elements::elem_init_tables;
    p.case_alloc_matrices = sparse::case_alloc_matrices;
    p.swap_load_graphs = sparse::swap_load_graphs;
    p.case_compact_matrices = sparse::case_compact_matrices;
    p.solve_equations = sparse::solve_equations;

    // The assembly fills the sparse library's matrices without linking it.
    sparse::SparseState& sp = sparse::g_sparse;
    elements::assemble_bind_matrices(
        {&sp.k11, &sp.k12, &sp.k22, &sp.rc11, &sp.rc12, &sp.cct11, &sp.rotation_scale});
    p.assemble_load_case = elements::assemble_load_case;
    p.report_load_case = frame::report_load_case;
    frame::results.stress_recover = elements::stress_recover_load_case;
    return frame::solver_start(argc, argv, "Verdan/Ostrel Static Solver", frame::solver_main);
}
