// freqsolve: natural frequencies and mode shapes. A thin main that wires the
// element library and the sparse solver into the frame's model loader with
// the frequency options and policies, and starts the two-thread solver frame
// with the program's title and its main routine.
#include "freqsolve/freqsolve.h"
#include "solver/elements/assembly.h"
#include "solver/elements/integration.h"
#include "solver/elements/properties.h"
#include "solver/frame/gui.h"
#include "solver/frame/model.h"
#include "solver/frame/report.h"
#include "solver/sparse/graphs.h"
#include "solver/sparse/state.h"

namespace {

int freq_routine(int argc, char** argv) {
    elements::elem_init_tables();
    return freqsolve::freq_main(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    frame::ModelHooks& h = frame::model.hooks;
    h.real_constant_value = elements::real_constant_value;
    h.sparse_setup = sparse::sparse_setup;
    h.read_options = freqsolve::model_read_options_freq;
    h.mass_inertia_rotational = true;
    h.accept_second_prescribed = true;
    sparse::g_sparse.number_midside_edges = frame::midside_number_edges;
    // The frequency solution always uses the factor of the whole corner matrix.
    sparse::g_sparse.direct_only = true;

    frame::ReportState& r = frame::report_state;
    r.program_title = "Verdan/Ostrel Frequency Solver 2.9 (2004/180)";
    r.date_format = "%d-%b-%y";
    r.status.analysis_kind = 2;
    r.status.status_byte = 88;
    r.status.seconds_byte = 64;
    r.status.write_energy = false;

    sparse::SparseState& sp = sparse::g_sparse;
    elements::assemble_bind_matrices(
        {&sp.k11, &sp.k12, &sp.k22, &sp.rc11, &sp.rc12, &sp.cct11, &sp.rotation_scale});
    return frame::solver_start(argc, argv, "Verdan/Ostrel Frequency Solver", freq_routine);
}
