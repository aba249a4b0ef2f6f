// Orderings and symbolic factorisation: valid permutations on a table of
// graphs, factor structures checked against an independent elimination game,
// hand-worked orders and partitions, the subscript-space bound, and the
// one-based variants agreeing with the zero-based ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "solver/sparse/orderings.h"
#include "solver/sparse/tests/graph_fixtures.h"

namespace {

using namespace sparse_test;
using sparse::AdjacencyGraph;
using sparse::FactorStructure;
using sparse::OrderKind;

struct GraphCase {
    std::string name;
    Adjacency adjacency;
};

std::vector<GraphCase> graph_table() {
    return {
        {"single node", Adjacency(1)},
        {"path 17", path_graph(17)},
        {"grid 9x7", grid_graph(9, 7, 1, false)},
        {"grid 3-D 5x4x3 faces", grid_graph(5, 4, 3, false)},
        {"grid 3-D 4x4x4 hexahedral stencil", grid_graph(4, 4, 4, true)},
        {"disconnected grid + path + isolated",
         disjoint_union(disjoint_union(grid_graph(6, 5, 1, false), path_graph(4)), Adjacency(2))},
        {"no edges", Adjacency(6)},
    };
}

// Column structure of the factor as sets of row positions.
std::vector<std::set<std::int32_t>> factor_columns(const FactorStructure& f, int base) {
    std::vector<std::set<std::int32_t>> cols(f.n);
    for (int k = 0; k < f.n; ++k) {
        int count = f.col_start[k + 1] - f.col_start[k];
        for (int i = 0; i < count; ++i) cols[k].insert(f.subscripts[f.sub_start[k] - base + i] - base);
    }
    return cols;
}

TEST(Orderings, DirectOrderingsGiveValidPermutationsAndExactStructures) {
    for (const GraphCase& c : graph_table()) {
        for (OrderKind kind : {OrderKind::kNestedDissection, OrderKind::kMinimumDegree}) {
            AdjacencyGraph g = to_graph(c.adjacency);
            int n = g.n;
            std::vector<std::int32_t> order(n), inverse(n);
            FactorStructure f;
            sparse::order_and_factor<0>(g, kind, order.data(), inverse.data(), f);
            SCOPED_TRACE(c.name + (kind == OrderKind::kNestedDissection ? " ND" : " QMD"));
            ASSERT_TRUE(is_permutation_of_n(order));
            for (int p = 0; p < n; ++p) EXPECT_EQ(inverse[order[p]], p);
            // The graph given to the orderings comes back unchanged.
            EXPECT_EQ(g.col_index, to_graph(c.adjacency).col_index);
            EXPECT_EQ(g.row_start, to_graph(c.adjacency).row_start);
            auto expected = elimination_game(c.adjacency, order);
            auto got = factor_columns(f, 0);
            EXPECT_EQ(got, expected);
            std::int32_t fill = 0;
            for (const auto& col : expected) fill += static_cast<std::int32_t>(col.size());
            EXPECT_EQ(f.n_mat, fill);
            EXPECT_LE(f.n_sub, fill + 1);
        }
    }
}

TEST(Orderings, OneBasedVariantsAgreeWithZeroBased) {
    for (const GraphCase& c : graph_table()) {
        for (OrderKind kind : {OrderKind::kNestedDissection, OrderKind::kMinimumDegree}) {
            SCOPED_TRACE(c.name);
            AdjacencyGraph g0 = to_graph(c.adjacency, 0);
            AdjacencyGraph g1 = to_graph(c.adjacency, 1);
            int n = g0.n;
            std::vector<std::int32_t> o0(n), i0(n), o1(n), i1(n);
            FactorStructure f0;
            sparse::ScalarFactor f1;
            sparse::order_and_factor<0>(g0, kind, o0.data(), i0.data(), f0);
            sparse::order_and_factor<1>(g1, kind, o1.data(), i1.data(), f1);
            EXPECT_EQ(o0, o1);
            EXPECT_EQ(i0, i1);
            EXPECT_EQ(f0.n_mat, f1.n_mat);
            EXPECT_EQ(f0.n_sub, f1.n_sub);
            EXPECT_EQ(f1.col_start[0], 1);
            EXPECT_EQ(f1.col_start[n] - 1, f1.n_mat);
            for (int k = 0; k <= n; ++k) {
                EXPECT_EQ(f0.col_start[k] + 1, f1.col_start[k]);
                EXPECT_EQ(f0.sub_start[k] + 1, f1.sub_start[k]);
            }
            for (int j = 0; j < f0.n_sub; ++j) EXPECT_EQ(f0.subscripts[j] + 1, f1.subscripts[j]);
        }
        AdjacencyGraph g0 = to_graph(c.adjacency, 0);
        AdjacencyGraph g1 = to_graph(c.adjacency, 1);
        int n = g0.n;
        std::vector<std::int32_t> o0(n), o1(n), x0(n + 1), x1(n + 1);
        std::int32_t b0 = 0, b1 = 0;
        sparse::order_one_way_dissection<0>(n, g0, 5.0, o0.data(), b0, x0.data());
        sparse::order_one_way_dissection<1>(n, g1, 5.0, o1.data(), b1, x1.data());
        EXPECT_EQ(o0, o1);
        EXPECT_EQ(b0, b1);
        EXPECT_EQ(x0, x1);
    }
}

TEST(Orderings, MinimumDegreeOnAStarBreaksTiesByCurrentOrder) {
    // Centre 0 with leaves 1..4: leaves go first in order until the centre's
    // degree drops to the threshold 1 after three leaves, which moves the
    // search back to the centre before the last leaf.
    Adjacency star(5);
    for (int leaf = 1; leaf <= 4; ++leaf) connect(star, 0, leaf);
    AdjacencyGraph g = to_graph(star);
    std::vector<std::int32_t> order(5), inverse(5);
    sparse::order_qmd<0>(5, g, order.data(), inverse.data());
    EXPECT_EQ(order, (std::vector<std::int32_t>{1, 2, 3, 0, 4}));
}

TEST(Orderings, NestedDissectionOfAShallowComponentNumbersItWhole) {
    // K4: every root has two levels; the pseudo-peripheral search moves to node 1
    // (first of the last level) and the reversed level list is the order.
    Adjacency k4(4);
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) connect(k4, i, j);
    AdjacencyGraph g = to_graph(k4);
    std::vector<std::int32_t> mask(4), order(4), xls(5), ls(4);
    sparse::order_nested_dissection<0>(4, g, mask.data(), order.data(), xls.data(), ls.data());
    EXPECT_EQ(order, (std::vector<std::int32_t>{3, 2, 0, 1}));
}

TEST(Orderings, NestedDissectionOfAPathCutsAtTheMiddle) {
    // Path 0-1-...-6: root 0 gives 7 levels (peripheral already); the middle
    // level 3 has node 3, whose neighbour 4 is in the next level: separator {3},
    // numbered last.
    AdjacencyGraph g = to_graph(path_graph(7));
    std::vector<std::int32_t> mask(7), order(7), xls(8), ls(7);
    sparse::order_nested_dissection<0>(7, g, mask.data(), order.data(), xls.data(), ls.data());
    EXPECT_EQ(order.back(), 3);
}

TEST(Orderings, HandWorkedExactOrders) {
    // 3x3 grid, node y*3+x. Nested dissection: root 0 has five levels whose last
    // is {8} alone, so the root moves to 8 (five levels again: kept). Middle level
    // 2 = {2,4,6}, each with a neighbour in level 3 = {1,3}: separator 2,4,6.
    // Component {0,1,3} from root 0: levels {0},{1,3}; node 1 has the fewest
    // unmasked neighbours (1, ties keep the first), its levels {1},{0},{3} are
    // deeper, separator {0}; then {1} and {3} alone. Component {5,7,8} from 5:
    // levels {5},{8},{7}, separator {8}; then {5} and {7}. Numbered
    // 2,4,6,0,1,3,8,5,7 and reversed.
    //
    // 4-cycle 0-1-3-2-0 under minimum degree: all degrees 2, node 0 goes first;
    // the update leaves 1 and 2 at degree 2 = threshold, and the search moves to
    // the last such reach node, 2, which is eliminated next; 1 and 3 then drop
    // to degree 1 and the search moves to 3 (the later of the two in order).
    Adjacency cycle(4);
    connect(cycle, 0, 1);
    connect(cycle, 1, 3);
    connect(cycle, 3, 2);
    connect(cycle, 2, 0);
    struct Case {
        const char* name;
        Adjacency a;
        OrderKind kind;
        std::vector<std::int32_t> order;
    };
    const Case cases[] = {
        {"nested dissection, 3x3 grid",
         grid_graph(3, 3, 1, false),
         OrderKind::kNestedDissection,
         {7, 5, 8, 3, 1, 0, 6, 4, 2}},
        {"nested dissection, path of 7", path_graph(7), OrderKind::kNestedDissection, {6, 4, 5, 2, 0, 1, 3}},
        {"minimum degree, 4-cycle", cycle, OrderKind::kMinimumDegree, {0, 2, 3, 1}},
        {"minimum degree, path of 5", path_graph(5), OrderKind::kMinimumDegree, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        for (int base : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (base ? " one-based" : " zero-based"));
            AdjacencyGraph g = to_graph(c.a, base);
            const int n = g.n;
            std::vector<std::int32_t> order(n), inverse(n);
            if (base == 0) {
                FactorStructure f;
                sparse::order_and_factor<0>(g, c.kind, order.data(), inverse.data(), f);
            } else {
                sparse::ScalarFactor f;
                sparse::order_and_factor<1>(g, c.kind, order.data(), inverse.data(), f);
            }
            EXPECT_EQ(order, c.order);
        }
    }
}

TEST(OneWayDissection, ChainOf200WithSpacing5) {
    AdjacencyGraph g = to_graph(path_graph(200));
    std::vector<std::int32_t> order(200), xblk(201);
    std::int32_t nblks = 0;
    sparse::order_one_way_dissection<0>(200, g, 5.0, order.data(), nblks, xblk.data());
    ASSERT_TRUE(is_permutation_of_n(order));
    ASSERT_EQ(nblks, 41);
    EXPECT_EQ(xblk[0], 0);
    EXPECT_EQ(xblk[41], 200);
    EXPECT_EQ(xblk[40], 161);
    std::set<std::int32_t> dissector(order.begin() + 161, order.end());
    std::set<std::int32_t> expected;
    for (int v = 4; v <= 194; v += 5) expected.insert(v);
    EXPECT_EQ(dissector, expected);
    // Every other block is one run of consecutive chain nodes between dissector nodes.
    for (int b = 0; b < 40; ++b) {
        std::vector<std::int32_t> run(order.begin() + xblk[b], order.begin() + xblk[b + 1]);
        std::sort(run.begin(), run.end());
        ASSERT_FALSE(run.empty());
        EXPECT_EQ(run.back() - run.front() + 1, static_cast<int>(run.size()));
        EXPECT_TRUE(run.front() == 0 || expected.count(run.front() - 1));
        EXPECT_TRUE(run.back() == 199 || expected.count(run.back() + 1));
    }
}

TEST(OneWayDissection, SmallComponentsAreSingleBlocks) {
    struct Case {
        std::string name;
        Adjacency a;
        std::int32_t blocks;
    };
    const Case cases[] = {
        {"no edges: one block per node", Adjacency(7), 7},
        {"49-node grid", grid_graph(7, 7, 1, false), 1},
        {"49-node path", path_graph(49), 1},
        {"two 49-node pieces", disjoint_union(path_graph(49), grid_graph(7, 7, 1, false)), 2},
    };
    for (const Case& c : cases) {
        AdjacencyGraph g = to_graph(c.a);
        int n = g.n;
        std::vector<std::int32_t> order(n), xblk(n + 1);
        std::int32_t nblks = 0;
        sparse::order_one_way_dissection<0>(n, g, 5.0, order.data(), nblks, xblk.data());
        EXPECT_EQ(nblks, c.blocks) << c.name;
        EXPECT_TRUE(is_permutation_of_n(order)) << c.name;
        EXPECT_EQ(xblk[nblks], n);
    }
}

TEST(OneWayDissection, PartitionSeparatesTheBlocks) {
    // On a 3-D grid no two blocks other than the last (the dissector) are adjacent.
    for (bool full : {false, true}) {
        Adjacency a = grid_graph(12, 10, 9, full);
        AdjacencyGraph g = to_graph(a);
        int n = g.n;
        std::vector<std::int32_t> order(n), xblk(n + 1), block_of(n);
        std::int32_t nblks = 0;
        sparse::order_one_way_dissection<0>(n, g, 2.0, order.data(), nblks, xblk.data());
        ASSERT_TRUE(is_permutation_of_n(order));
        ASSERT_GT(nblks, 2);
        for (int b = 0; b < nblks; ++b)
            for (int p = xblk[b]; p < xblk[b + 1]; ++p) block_of[order[p]] = b;
        for (int v = 0; v < n; ++v)
            for (int w : a[v])
                if (block_of[v] != nblks - 1 && block_of[w] != nblks - 1) {
                    EXPECT_EQ(block_of[v], block_of[w]);
                }
    }
}

TEST(SymbolicFactor, SubscriptSpaceMustExceedTheCountInUse) {
    // Path 0-1-2 in natural order: columns 0 and 1 hold one subscript each
    // (rows 1 and 2), both stored, so two subscripts are in use.
    struct Case {
        std::int32_t space;
        int result;
    };
    for (Case c : {Case{2, 1}, Case{3, 0}, Case{120, 0}}) {
        AdjacencyGraph g = to_graph(path_graph(3));
        std::vector<std::int32_t> order{0, 1, 2}, inverse{0, 1, 2};
        FactorStructure f;
        f.n = 3;
        f.n_sub = c.space;
        sparse::factor_alloc_structure(f);
        EXPECT_EQ((sparse::symbolic_factor<0>(3, g, order.data(), inverse.data(), f)), c.result) << c.space;
        if (c.result != 0) continue;
        EXPECT_EQ(f.n_mat, 2);
        EXPECT_EQ(f.n_sub, 2);
        EXPECT_EQ(std::vector<std::int32_t>(f.col_start.begin(), f.col_start.end()),
                  (std::vector<std::int32_t>{0, 1, 2, 2}));
        EXPECT_EQ(f.subscripts[0], 1);
        EXPECT_EQ(f.subscripts[1], 2);
        EXPECT_EQ(f.sub_start[0], 0);
        EXPECT_EQ(f.sub_start[1], 1);
    }
}

// A star numbered from its centre fills to a dense triangle: n (n - 1) / 2
// blocks below the diagonal, whose columns share their subscripts, so that
// a factor past the 32-bit block count takes little memory to reach. Its
// count is refused, not wrapped to a small or negative one.
TEST(SymbolicFactor, BlockCountPastThirtyTwoBitsIsRefused) {
    struct Case {
        std::int32_t n;
        int result;
        std::int64_t blocks;
    };
    // 65536 x 65535 / 2 = 2147450880 fits below 2^31; one node more does not.
    for (Case c : {Case{65536, 0, 2147450880ll}, Case{65537, 2, 0}}) {
        SCOPED_TRACE(c.n);
        AdjacencyGraph g;
        g.n = c.n;
        g.n_adj = 2 * (c.n - 1);
        g.row_start.resize(std::size_t(c.n) + 1);
        g.col_index.resize(std::size_t(g.n_adj));
        // The centre's neighbours in descending order: each goes in at the
        // head of the column's sorted list.
        g.row_start[0] = 0;
        for (std::int32_t j = 0; j < c.n - 1; ++j) g.col_index[std::size_t(j)] = c.n - 1 - j;
        for (std::int32_t i = 1; i < c.n; ++i) {
            g.row_start[std::size_t(i)] = c.n - 1 + (i - 1);
            g.col_index[std::size_t(c.n - 1 + (i - 1))] = 0;
        }
        g.row_start[std::size_t(c.n)] = g.n_adj;
        std::vector<std::int32_t> order(std::size_t(c.n)), inverse(std::size_t(c.n));
        for (std::int32_t i = 0; i < c.n; ++i) order[std::size_t(i)] = inverse[std::size_t(i)] = i;
        FactorStructure f;
        f.n = c.n;
        f.n_sub = c.n + 1;
        sparse::factor_alloc_structure(f);
        ASSERT_EQ((sparse::symbolic_factor<0>(c.n, g, order.data(), inverse.data(), f)), c.result);
        if (c.result == 0) {
            EXPECT_EQ(f.n_mat, c.blocks);
            EXPECT_EQ(f.n_sub, c.n - 1);
        }
    }
}

}  // namespace
