// Load-case matrices on the process-wide sparse state. Every load case writes
// its values to the same file slot (fixed by the first save), so the temporary
// file grows only once however many load cases run.
#include "solver/sparse/case_matrices.h"

#include "solver/frame/swapfile.h"
#include "solver/sparse/state.h"

namespace sparse {

void case_alloc_matrices() {
    SparseState& s = g_sparse;
    blockmat_alloc(s.k11);
    coupling_alloc(s.k12);
    blockmat_alloc(s.k22);
    coupling_alloc(s.rc11);
    coupling_alloc(s.rc12);
    blockmat_alloc(s.cct11);
}

void swap_load_graphs() {
    SparseState& s = g_sparse;
    blockmat_reload_graph(s.k11);
    if (s.order == 2) {
        coupling_reload_graph(s.k12);
        blockmat_reload_graph(s.k22);
    }
    coupling_reload_graph(s.rc11);
    coupling_reload_graph(s.rc12);
    blockmat_reload_graph(s.cct11);
}

void swap_save_matrices() {
    SparseState& s = g_sparse;
    if (s.values_slot < 0) {
        frame::tmp_seek(0, 2);
        s.values_slot = frame::tmp_tell();
    } else {
        frame::tmp_seek(s.values_slot, 0);
    }
    blockmat_swap_out_values(s.k11);
    coupling_swap_out_values(s.k12);
    blockmat_swap_out_values(s.k22);
    coupling_swap_out_values(s.rc11);
    coupling_swap_out_values(s.rc12);
    blockmat_swap_out_values(s.cct11);
}

void swap_load_matrices() {
    SparseState& s = g_sparse;
    blockmat_reload_values(s.k11);
    coupling_reload_values(s.k12);
    blockmat_reload_values(s.k22);
    coupling_reload_values(s.rc11);
    coupling_reload_values(s.rc12);
    blockmat_reload_values(s.cct11);
}

void case_compact_matrices() {
    SparseState& s = g_sparse;
    swap_save_matrices();
    blockmat_free(s.k11);
    coupling_free(s.k12);
    blockmat_free(s.k22);
    coupling_free(s.rc11);
    coupling_free(s.rc12);
    blockmat_free(s.cct11);
    case_alloc_matrices();
    swap_load_graphs();
    swap_load_matrices();
}

}  // namespace sparse
