// Matrix graphs built from element records: corner coupling, rotation
// pseudo-nodes of rotational elements, the extra couplings of rotation
// continuity at shared nodes, the constraint rows, and the set-up's results.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "solver/frame/model.h"
#include "solver/frame/swapfile.h"
#include "solver/sparse/graphs.h"
#include "solver/sparse/tests/system_fixture.h"

namespace {

using frame::model;
using sparse::g_sparse;

void add_element(std::uint32_t kind, std::vector<std::int32_t> nodes, bool rotational) {
    model.elements.push_back(frame::elem_pack_word0(kind, 0, 0));
    model.elements.push_back(frame::elem_pack_word1(0, 0, static_cast<std::uint32_t>(nodes.size()),
                                                    rotational ? frame::kRecordRotational : 0u));
    for (std::int32_t v : nodes) model.elements.push_back(static_cast<std::uint32_t>(v));
    ++model.element_count;
}

// Rows of the parked k11 graph as sets (strict upper triangle stored; both
// triangles rebuilt here).
std::vector<std::set<int>> k11_rows() {
    sparse::BlockMatrixD& k = g_sparse.k11;
    sparse::graph_alloc(k);
    sparse::blockmat_reload_graph(k);
    std::vector<std::set<int>> rows(k.n);
    for (int r = 0; r < k.n; ++r)
        for (int e = k.row_start[r]; e < k.row_start[r + 1]; ++e) {
            EXPECT_GT(k.col_index[e], r);
            rows[r].insert(k.col_index[e]);
            rows[k.col_index[e]].insert(r);
        }
    return rows;
}

class ModelGraphs : public ::testing::Test {
protected:
    void SetUp() override {
        sparse_test::fresh_state("graphs");
        model = frame::ModelState();
        model.element_order = 1;
        model.active_count = 1;
    }
    void TearDown() override {
        frame::tmp_close_delete();
        model = frame::ModelState();
    }
};

TEST_F(ModelGraphs, ModelWithoutRotationalElements) {
    // Trusses 0-1, 1-2, 2-3: a chain; no pseudo-nodes, no constraint rows.
    model.corner_count = 4;
    model.nodes_without_rotations = 4;
    add_element(frame::kKindTruss, {0, 1}, false);
    add_element(frame::kKindTruss, {1, 2}, false);
    add_element(frame::kKindTruss, {2, 3}, false);
    const frame::SparseCounts counts = sparse::sparse_setup();
    EXPECT_EQ(g_sparse.k11.n, 4);
    EXPECT_EQ(g_sparse.k11.n_adj, 3);
    EXPECT_EQ(k11_rows(), (std::vector<std::set<int>>{{1}, {0, 2}, {1, 3}, {2}}));
    EXPECT_EQ(g_sparse.rc11.n, 0);
    EXPECT_EQ(g_sparse.cct11.n, 0);
    EXPECT_EQ(counts.first_block_rows, 4);
    EXPECT_EQ(counts.system_node_count, 4);
    EXPECT_EQ(counts.element_order, 1);
    EXPECT_EQ(g_sparse.order, 1);
}

TEST_F(ModelGraphs, SharedNodeWithAndWithoutContinuity) {
    // Nodes 0, 1 without rotations, node 2 shared, node 3 structural only.
    // Trusses 0-2 and 1-2, beam 2-3; pseudo-nodes: 4 (of node 2), 5 (of node 3).
    struct Case {
        bool continuity;
        std::vector<std::set<int>> rows;
        int rc11_rows;
    };
    const Case cases[] = {
        {false, {{2}, {2}, {0, 1, 3, 4, 5}, {2, 4, 5}, {2, 3, 5}, {2, 3, 4}}, 0},
        {true, {{1, 2, 4}, {0, 2, 4}, {0, 1, 3, 4, 5}, {2, 4, 5}, {0, 1, 2, 3, 5}, {2, 3, 4}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.continuity);
        sparse_test::fresh_state("graphs2");
        model = frame::ModelState();
        model.element_order = 1;
        model.active_count = 1;
        model.corner_count = 4;
        model.nodes_without_rotations = 2;
        model.shared_corner_count = 1;
        model.structural_corner_count = 1;
        model.continuity = c.continuity;
        add_element(frame::kKindTruss, {0, 2}, false);
        add_element(frame::kKindTruss, {1, 2}, false);
        add_element(frame::kKindBeam, {2, 3}, true);
        sparse::sparse_setup();
        EXPECT_EQ(g_sparse.k11.n, 6);
        EXPECT_EQ(k11_rows(), c.rows);
        EXPECT_EQ(g_sparse.rc11.n, c.rc11_rows);
        EXPECT_EQ(g_sparse.variants[1].unusable, c.continuity ? 1 : 0);
        if (c.continuity) {
            EXPECT_EQ(std::vector<std::int32_t>(g_sparse.rc11.col_index.begin(), g_sparse.rc11.col_index.end()),
                      (std::vector<std::int32_t>{0, 1, 2}));
            EXPECT_EQ(g_sparse.cct11.n, 1);
            EXPECT_EQ(g_sparse.cct11.n_adj, 0);
        }
    }
}

// The row builder keeps the first of repeated columns; the structural graphs
// are zero-based with sorted rows in a fixed room, the thermal ones one-based
// and growing, with each row's columns in the order they were added (their
// order is what the orderings see, so sorting them would change results).
TEST(RowBuilder, KeepsEachColumnOncePerRowInEitherForm) {
    const std::vector<std::vector<std::int32_t>> adds = {{3, 1, 3, 2}, {}, {0, 0}, {2, 1, 2}};
    auto build = [&](auto& b) {
        for (std::int32_t r = 0; r < static_cast<std::int32_t>(adds.size()); ++r) {
            b.begin(r);
            for (std::int32_t c : adds[static_cast<std::size_t>(r)]) b.add(c);
        }
    };
    {
        sparse::AdjacencyGraph g;
        sparse::RowBuilder<0> b(g, 4, 4, 10, frame::kInternalK11GraphRoom);
        build(b);
        b.finish(true);
        EXPECT_EQ(g.n, 4);
        EXPECT_EQ(g.n_adj, 6);
        EXPECT_EQ(g.row_start, (std::vector<std::int32_t>{0, 3, 3, 4, 6}));
        EXPECT_EQ(g.col_index, (std::vector<std::int32_t>{1, 2, 3, 0, 1, 2}));
    }
    {
        sparse::AdjacencyGraph g;
        sparse::RowBuilder<1> b(g, 4, 4, sparse::RowBuilder<1>::kGrow, frame::kInternalK11GraphRoom);
        build(b);
        b.finish(false);
        EXPECT_EQ(g.n, 4);
        EXPECT_EQ(g.n_adj, 6);
        EXPECT_EQ(g.row_start, (std::vector<std::int32_t>{1, 4, 4, 5, 7}));
        EXPECT_EQ(g.col_index, (std::vector<std::int32_t>{4, 2, 3, 1, 3, 2}));
    }
}

}  // namespace
