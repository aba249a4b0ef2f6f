// Structure variants and the choice of method: the automatic rule on both
// sides of its factor-size threshold, the forcing option bits, the cases in
// which only the direct method is possible, tie-breaking between the two
// direct orderings and the double-precision option on every variant.
#include <gtest/gtest.h>

#include <string>

#include "solver/frame/swapfile.h"
#include "solver/sparse/tests/system_fixture.h"
#include "solver/sparse/variants.h"

namespace {

using namespace sparse_test;
using sparse::g_sparse;

// Node graph of an n x n x n hexahedral mesh.
Adjacency hex_mesh(int n) { return grid_graph(n + 1, n + 1, n + 1, true); }

struct ChoiceCase {
    const char* name;
    int mesh;  // elements per edge
    std::uint32_t options;
    int order;
    bool shells;
    bool shared_with_continuity;
    bool expect_iterative;
};

class MethodChoice : public ::testing::Test {
protected:
    void TearDown() override { frame::tmp_close_delete(); }
};

TEST_F(MethodChoice, RuleAndOptionBits) {
    // A 16-element mesh has a direct factor of more than kDirectFactorLimit
    // blocks, an 8-element mesh far fewer; both have a usable two-block partition.
    const ChoiceCase cases[] = {
        {"small solid model: direct", 8, 0, 1, false, false, false},
        {"large solid model: iterative", 16, 0, 1, false, false, true},
        {"large model, direct forced", 16, 0x01, 1, false, false, false},
        {"small model, iterative forced", 8, 0x02, 1, false, false, true},
        {"large model with shells: direct", 16, 0, 1, true, false, false},
        {"large second-order model: direct", 16, 0, 2, false, false, false},
        {"second-order model, iterative forced", 8, 0x02, 2, false, false, true},
        {"continuity with shared nodes, iterative forced: direct", 8, 0x02, 1, false, true, false},
        {"continuity with shared nodes, large: direct", 16, 0, 1, false, true, false},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_state("choice");
        g_sparse.order = c.order;
        g_sparse.shells = c.shells;
        if (c.shared_with_continuity) {
            g_sparse.shared_count = 4;
            g_sparse.continuity = true;
        }
        Adjacency a = hex_mesh(c.mesh);
        setup_first_order(a, c.options);
        EXPECT_EQ(sparse::sparse_is_iterative(), c.expect_iterative);
        EXPECT_EQ(g_sparse.variants[1].unusable, c.shared_with_continuity ? 1 : 0);
        if (!c.expect_iterative) {
            // The direct structure covers the whole matrix with the sparser ordering.
            EXPECT_EQ(g_sparse.b1.n, 0);
            EXPECT_EQ(g_sparse.b2.n, g_sparse.k11.n);
            EXPECT_EQ(g_sparse.b2.n_mat, std::min(g_sparse.variants[0].b2.n_mat, g_sparse.variants[2].b2.n_mat));
        } else {
            EXPECT_EQ(g_sparse.perm_pos, g_sparse.variants[1].perm_pos);
        }
        if (c.mesh == 16) {
            EXPECT_GT(std::min(g_sparse.variants[0].b2.n_mat, g_sparse.variants[2].b2.n_mat),
                      sparse::kDirectFactorLimit);
        }
        if (c.mesh == 8) {
            EXPECT_LT(std::max(g_sparse.variants[0].b2.n_mat, g_sparse.variants[2].b2.n_mat),
                      sparse::kDirectFactorLimit);
        }
    }
}

TEST_F(MethodChoice, MinimumDegreeWinsTies) {
    // Complete graph: every ordering fills completely, so the counts tie.
    Adjacency k6(6);
    for (int i = 0; i < 6; ++i)
        for (int j = i + 1; j < 6; ++j) connect(k6, i, j);
    fresh_state("tie");
    setup_first_order(k6, 0);
    EXPECT_EQ(g_sparse.variants[0].b2.n_mat, 15);
    EXPECT_EQ(g_sparse.variants[2].b2.n_mat, 15);
    EXPECT_EQ(g_sparse.perm_pos, g_sparse.variants[2].perm_pos);
    EXPECT_NE(g_sparse.perm_pos, g_sparse.variants[0].perm_pos);
}

TEST_F(MethodChoice, EmptyFirstBlockMakesDirectTheOnlyMethod) {
    // A 30-node path is one component below 50 nodes: the whole path is the
    // dissector, block 1 is empty, variant 2 is a copy of variant 1.
    fresh_state("empty");
    setup_first_order(path_graph(30), 0x02);
    EXPECT_EQ(g_sparse.variants[1].b1.n, 0);
    EXPECT_EQ(g_sparse.variants[2].perm_pos, g_sparse.variants[1].perm_pos);
    EXPECT_FALSE(sparse::sparse_is_iterative());
}

TEST_F(MethodChoice, DoublePrecisionOptionReachesEveryVariant) {
    fresh_state("dbl");
    setup_first_order(hex_mesh(6), 0x20);
    for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(g_sparse.variants[v].b1.is_double, 1) << v;
        EXPECT_EQ(g_sparse.variants[v].b2.is_double, 1) << v;
    }
}

}  // namespace
