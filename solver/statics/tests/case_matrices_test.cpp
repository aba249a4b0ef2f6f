// Load-case matrices: the compaction returns every value bit for bit, and all
// load cases share one file slot, so the file grows only at the first save.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "solver/frame/swapfile.h"
#include "solver/sparse/case_matrices.h"
#include "solver/sparse/tests/system_fixture.h"

namespace {

using namespace sparse_test;
using sparse::g_sparse;

// Runs once with corner nodes alone and once with midside nodes, comparing the matrices after
// compaction with copies taken before it, then compacts again with one changed value.
TEST(CaseMatrices, CompactionKeepsValuesAndTheSlotIsReused) {
    for (int order : {1, 2}) {
        SCOPED_TRACE(order);
        fresh_state("case");
        int n1 = 0;
        Adjacency a = grid_with_midsides(4, 3, n1);
        // First order drops the midside graph and counts every node as a corner: the 4 by 3 grid
        // gives n1 = 12, so all 36 right-hand side values go to k11.
        if (order == 1) a = grid_graph(4, 3, 1, false), n1 = static_cast<int>(a.size());
        if (order == 1)
            setup_first_order(a, 0);
        else
            setup_second_order(a, n1, 0);
        // Vector equality also compares lengths, so entries beyond n_adj would count in the
        // col_index check below.
        sparse::shrink_array(g_sparse.k11.col_index, std::size_t(g_sparse.k11.n_adj));
        fill_system(a, n1, SystemValues{});
        std::vector<float> b = random_rhs(3 * static_cast<int>(a.size()), 1);
        g_sparse.k11.rhs.assign(b.begin(), b.begin() + 3 * n1);
        if (order == 2) g_sparse.k22.rhs.assign(b.begin() + 3 * n1, b.end());
        // Graphs are parked by the set-up.
        sparse::blockmat_swap_out_graph(g_sparse.k11);
        sparse::coupling_swap_out_graph(g_sparse.k12);
        sparse::blockmat_swap_out_graph(g_sparse.k22);

        // Compaction works on g_sparse itself, so the expected values must be copied out first.
        const sparse::BlockMatrixD k11 = g_sparse.k11;
        const sparse::CouplingMatrixD k12 = g_sparse.k12;
        const sparse::BlockMatrixD k22 = g_sparse.k22;
        sparse::case_compact_matrices();
        EXPECT_EQ(g_sparse.k11.offdiag, k11.offdiag);
        EXPECT_EQ(g_sparse.k11.diag, k11.diag);
        EXPECT_EQ(g_sparse.k11.rhs, k11.rhs);
        EXPECT_EQ(g_sparse.k11.col_index, k11.col_index);
        EXPECT_EQ(g_sparse.k12.blocks, k12.blocks);
        EXPECT_EQ(g_sparse.k22.offdiag, k22.offdiag);
        EXPECT_EQ(g_sparse.k22.diag, k22.diag);
        EXPECT_EQ(g_sparse.k22.rhs, k22.rhs);
        if (order == 1) {
            // Without midside nodes these two matrices have no values to save, and their file
            // position stays at -1.
            EXPECT_EQ(g_sparse.k12.values_pos, -1);
            EXPECT_EQ(g_sparse.k22.values_pos, -1);
        }

        // A second load case rewrites the same slot.
        frame::tmp_seek(0, 2);
        const std::int64_t size = frame::tmp_tell();
        const std::int64_t slot = g_sparse.values_slot;
        // The changed entry tells a fresh save from a reload of the first case's values, which
        // would return the old number.
        g_sparse.k11.rhs[0] += 1.0f;
        sparse::case_compact_matrices();
        frame::tmp_seek(0, 2);
        EXPECT_EQ(frame::tmp_tell(), size);
        EXPECT_EQ(g_sparse.values_slot, slot);
        EXPECT_EQ(g_sparse.k11.rhs[0], k11.rhs[0] + 1.0f);
        // The next order calls fresh_state with the same name, so this pass's file is removed
        // first.
        frame::tmp_close_delete();
    }
}

}  // namespace
