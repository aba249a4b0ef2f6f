// Tests of the load-case assembly pieces: the scatter of a structural
// element's blocks into the node and rotation rows (reading exactly its own
// blocks) and the end-release check of empty rotation diagonals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/elements/assembly.h"
#include "solver/frame/model.h"

namespace {

using namespace elements;

// A shell quadrilateral (8 block-nodes, 36 blocks) on nodes 0..3 with rotations:
// every block must land once, and nothing past the 36th block may be read.
TEST(Assembly, StructuralScatterReadsExactlyItsBlocks) {
    frame::ModelState& md = frame::model;
    md = frame::ModelState();
    md.corner_count = 4;
    md.nodes_without_rotations = 0;
    md.structural_corner_count = 4;
    sparse::BlockMatrixD k11;
    k11.n = 8;
    // Full upper graph over 8 rows.
    k11.row_start.push_back(0);
    for (int i = 0; i < 8; ++i) {
        for (int j = i + 1; j < 8; ++j) k11.col_index.push_back(j);
        k11.row_start.push_back(static_cast<std::int32_t>(k11.col_index.size()));
    }
    k11.n_adj = static_cast<std::int32_t>(k11.col_index.size());
    k11.offdiag.assign(9 * static_cast<std::size_t>(k11.n_adj), 0.0);
    k11.diag.assign(6 * 8, 0.0);
    k11.rhs.assign(3 * 8, 0.0f);
    assembly.reset();
    AssemblyMatrices m;
    m.k11 = &k11;
    assemble_bind_matrices(m);
    std::vector<std::uint32_t> rec = {frame::elem_pack_word0(frame::kKindShellQuad, 0, 0),
                                      frame::elem_pack_word1(0, 0, 4, frame::kRecordRotational),
                                      0,
                                      1,
                                      2,
                                      3};
    static ElementMatrix em;
    static ElementLoadVector el;
    for (int b = 0; b < kMaxBlocks; ++b)
        for (int t = 0; t < 9; ++t) em.block[b][t] = b < 36 ? b + 1 : 1e300;  // poison beyond the element
    for (int p = 0; p < kMaxBlockNodes; ++p)
        for (int t = 0; t < 3; ++t) el.load[p][t] = p < 8 ? p + 1 : 1e30;
    ElementState& st = elem_state();
    st.matrix = &em;
    st.loads = &el;
    st.element_nodes = 4;
    assemble_scatter_element(rec.data());
    for (double v : k11.offdiag) EXPECT_LT(std::fabs(v), 100.0);
    for (double v : k11.diag) EXPECT_LT(std::fabs(v), 100.0);
    // Block-node 2a is node a (row a), 2a + 1 its rotations (row a + 4).
    // Diagonal of node 1's translations: block (2, 2) = index 2 x 8 - 1 + 0 = 15, value 16.
    EXPECT_EQ(k11.diag[6 * 1], 16.0);
    // Block (0, 1) = node 0 with its own rotations: row 0, column 4, value 2.
    EXPECT_EQ(k11.offdiag[9 * 3], 2.0);  // row 0 columns 1, 2, 3, 4 -> position 3
    // Loads: block-node 3 (rotations of node 1) goes to row 5.
    EXPECT_EQ(k11.rhs[3 * 5], 4.0f);
    EXPECT_EQ(k11.rhs[3 * 1], 3.0f);
}

TEST(Assembly, ReleaseCheckFixesUnloadedEmptyRotationsAndRefusesLoadedOnes) {
    struct Case {
        double diag[6];
        float load[3];
        int ok;
        double xx_after;
    };
    const Case cases[] = {
        {{0, 0, 0, 5, 0, 5}, {0, 0, 0}, 1, 1.0},
        {{0, 0, 0, 5, 0, 5}, {2, 0, 0}, 0, 0.0},
        {{3, 0, 0, 5, 0, 5}, {2, 0, 0}, 1, 3.0},
    };
    for (const Case& c : cases) {
        double d[6];
        std::copy(c.diag, c.diag + 6, d);
        EXPECT_EQ(release_diag_fix(d, c.load), c.ok);
        if (c.ok) {
            EXPECT_EQ(d[0], c.xx_after);
        }
    }
}

}  // namespace
