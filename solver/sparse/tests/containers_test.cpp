// Sparse containers: graph cut, transpose and block extraction, permutation
// utilities, byte estimates, and parking every container on the temporary file
// and reading it back bit for bit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "solver/frame/swapfile.h"
#include "solver/sparse/containers.h"
#include "solver/sparse/orderings.h"
#include "solver/sparse/tests/graph_fixtures.h"

namespace {

using namespace sparse;
using sparse_test::to_graph;

class SwapFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string p = std::string(::testing::TempDir()) + "cont_" + std::to_string(::getpid());
        frame::tmp_create(p.c_str());
    }
    void TearDown() override { frame::tmp_close_delete(); }
};

template <typename V>
void fill_pattern(V& v, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1e3, 1e3);
    for (auto& x : v) x = static_cast<typename V::value_type>(u(gen));
}

template <typename V>
bool same_bits(const V& a, const V& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(typename V::value_type)) == 0;
}

TEST_F(SwapFixture, ContainersSurviveAParkBitForBit) {
    AdjacencyGraph g = to_graph(sparse_test::grid_graph(5, 4, 2, true));
    graph_keep_upper(g);
    shrink_array(g.col_index, std::size_t(g.n_adj));

    BlockMatrixD k;
    static_cast<AdjacencyGraph&>(k) = g;
    blockmat_alloc_values(k);
    fill_pattern(k.offdiag, 1);
    fill_pattern(k.diag, 2);
    fill_pattern(k.rhs, 3);
    BlockMatrixF kf;
    static_cast<AdjacencyGraph&>(kf) = g;
    blockmat_alloc_values(kf);
    fill_pattern(kf.offdiag, 4);
    fill_pattern(kf.diag, 5);
    fill_pattern(kf.rhs, 6);
    CouplingMatrixF c;
    static_cast<AdjacencyGraph&>(c) = g;
    coupling_alloc_values(c);
    fill_pattern(c.blocks, 7);
    FactorStructure f;
    f.n = 6;
    f.n_mat = 9;
    f.n_sub = 7;
    f.is_double = 1;
    factor_alloc(f);
    std::iota(f.col_start.begin(), f.col_start.end(), 0);
    std::iota(f.sub_start.begin(), f.sub_start.end(), 3);
    std::iota(f.subscripts.begin(), f.subscripts.end(), 11);
    fill_pattern(f.offdiag_d, 8);
    fill_pattern(f.diag_d, 9);
    ScalarMatrixF sm;
    static_cast<AdjacencyGraph&>(sm) = to_graph(sparse_test::path_graph(5), 1);
    blockmat_alloc_values(sm);
    fill_pattern(sm.offdiag, 10);
    fill_pattern(sm.diag, 11);
    fill_pattern(sm.rhs, 12);

    const BlockMatrixD k0 = k;
    const BlockMatrixF kf0 = kf;
    const CouplingMatrixF c0 = c;
    const FactorStructure f0 = f;
    const ScalarMatrixF sm0 = sm;

    blockmat_swap_out(k);
    blockmat_swap_out(kf);
    coupling_swap_out(c);
    factor_swap_out_structure(f);
    factor_swap_out_values(f);
    blockmat_swap_out(sm);
    blockmat_free(k);
    blockmat_free(kf);
    coupling_free(c);
    factor_free(f);
    blockmat_free(sm);
    EXPECT_TRUE(k.row_start.empty() && k.diag.empty());
    EXPECT_EQ(k.n, k0.n);  // counts and positions survive a free

    // Read back in an order different from the writes.
    factor_alloc(f);
    factor_reload(f);
    blockmat_alloc(sm);
    blockmat_reload(sm);
    coupling_alloc(c);
    coupling_reload(c);
    blockmat_alloc(k);
    blockmat_reload(k);
    blockmat_alloc(kf);
    blockmat_reload(kf);

    EXPECT_TRUE(same_bits(k.row_start, k0.row_start) && same_bits(k.col_index, k0.col_index));
    EXPECT_TRUE(same_bits(k.offdiag, k0.offdiag) && same_bits(k.diag, k0.diag) && same_bits(k.rhs, k0.rhs));
    EXPECT_TRUE(same_bits(kf.offdiag, kf0.offdiag) && same_bits(kf.diag, kf0.diag) && same_bits(kf.rhs, kf0.rhs));
    EXPECT_TRUE(same_bits(c.blocks, c0.blocks) && same_bits(c.col_index, c0.col_index));
    EXPECT_TRUE(same_bits(f.col_start, f0.col_start) && same_bits(f.sub_start, f0.sub_start) &&
                same_bits(f.subscripts, f0.subscripts));
    EXPECT_TRUE(same_bits(f.offdiag_d, f0.offdiag_d) && same_bits(f.diag_d, f0.diag_d));
    EXPECT_TRUE(same_bits(sm.row_start, sm0.row_start) && same_bits(sm.offdiag, sm0.offdiag) &&
                same_bits(sm.diag, sm0.diag) && same_bits(sm.rhs, sm0.rhs));
}

TEST_F(SwapFixture, EmptyAndUnallocatedContainersWriteOnlyWhatTheyHold) {
    // Only initialised: writes nothing, positions stay -1.
    BlockMatrixF none;
    blockmat_init(none);
    blockmat_swap_out(none);
    EXPECT_EQ(none.graph_pos, -1);
    EXPECT_EQ(none.values_pos, -1);
    EXPECT_EQ(frame::tmp_tell(), 0);

    // An extracted block with n = 0: one row start, no values.
    AdjacencyGraph src = to_graph(sparse_test::path_graph(4));
    std::vector<std::int32_t> order{0, 1, 2, 3};
    BlockMatrixF empty;
    graph_extract_block_base<0>(empty, src, order.data(), order.data(), 2, 2);
    EXPECT_EQ(empty.n, 0);
    EXPECT_EQ(empty.n_adj, 0);
    ASSERT_EQ(empty.row_start.size(), 1u);
    EXPECT_EQ(empty.row_start[0], 0);
    blockmat_swap_out(empty);
    EXPECT_EQ(empty.graph_pos, 0);
    EXPECT_EQ(empty.values_pos, -1);
    EXPECT_EQ(frame::tmp_tell(), 4);
    blockmat_reload_values(empty);  // position -1 reads nothing
    EXPECT_TRUE(empty.diag.empty());
}

TEST(GraphOperations, KeepUpperHalvesASortedSymmetricGraph) {
    for (int base : {0, 1}) {
        AdjacencyGraph g = to_graph(sparse_test::grid_graph(4, 3, 2, false), base);
        AdjacencyGraph full = g;
        if (base == 0)
            graph_keep_upper(g);
        else
            graph_keep_upper_1based(g);
        EXPECT_EQ(g.n_adj * 2, full.n_adj);
        EXPECT_EQ(g.row_start[g.n] - base, g.n_adj);
        // Exactly the entries with column > row, in their original order.
        std::vector<std::int32_t> expected;
        for (int r = 0; r < full.n; ++r)
            for (int k = full.row_start[r] - base; k < full.row_start[r + 1] - base; ++k)
                if (full.col_index[k] - base > r) expected.push_back(full.col_index[k]);
        EXPECT_EQ(std::vector<std::int32_t>(g.col_index.begin(), g.col_index.begin() + g.n_adj), expected);
    }
    AdjacencyGraph none;
    graph_keep_upper(none);
    EXPECT_EQ(none.n_adj, 0);
}

TEST(GraphOperations, TransposeListsSourceRowsAscending) {
    // Rows with unsorted columns; columns 3 and above are dropped for m = 3.
    AdjacencyGraph src;
    src.n = 3;
    src.row_start = {0, 3, 4, 7};
    src.col_index = {2, 0, 5, 1, 1, 0, 2};
    src.n_adj = 7;
    AdjacencyGraph t;
    graph_transpose(t, 3, src);
    EXPECT_EQ(t.n, 3);
    EXPECT_EQ(t.row_start, (std::vector<std::int32_t>{0, 2, 4, 6}));
    EXPECT_EQ(std::vector<std::int32_t>(t.col_index.begin(), t.col_index.begin() + 6),
              (std::vector<std::int32_t>{0, 2, 1, 2, 0, 2}));
}

TEST(GraphOperations, DropRepeatsPacksSortedRows) {
    // Row 0 repeats a column, row 1 is empty, row 2 is one column thrice,
    // row 3 has no repeat.
    AdjacencyGraph g;
    g.n = 4;
    g.row_start = {0, 4, 4, 7, 9};
    g.col_index = {1, 2, 2, 3, 0, 0, 0, 1, 2};
    g.n_adj = 9;
    graph_drop_repeats(g);
    EXPECT_EQ(g.n_adj, 6);
    EXPECT_EQ(g.row_start, (std::vector<std::int32_t>{0, 3, 3, 4, 6}));
    EXPECT_EQ(std::vector<std::int32_t>(g.col_index.begin(), g.col_index.begin() + g.n_adj),
              (std::vector<std::int32_t>{1, 2, 3, 0, 1, 2}));
}

TEST(GraphOperations, ExtractBlockAndCouplingRenumberByPosition) {
    // Path 0-1-2-3-4 with order (position -> node) 4, 0, 2, 1, 3: positions
    // [0, 2) are nodes 4 and 0, positions [2, 5) nodes 2, 1, 3. In the block,
    // node 2 meets nodes 1 and 3 (columns 1, 2), node 1 meets node 2 (column 0),
    // node 3 meets node 2 (column 0).
    AdjacencyGraph src = to_graph(sparse_test::path_graph(5));
    std::vector<std::int32_t> order{4, 0, 2, 1, 3}, inv(5);
    perm_invert(inv.data(), order.data(), 5);
    AdjacencyGraph blockg;
    graph_extract_block_base<0>(blockg, src, inv.data(), order.data(), 2, 5);
    EXPECT_EQ(blockg.n, 3);
    EXPECT_EQ(std::vector<std::int32_t>(blockg.row_start.begin(), blockg.row_start.end()),
              (std::vector<std::int32_t>{0, 2, 3, 4}));
    EXPECT_EQ(std::vector<std::int32_t>(blockg.col_index.begin(), blockg.col_index.begin() + blockg.n_adj),
              (std::vector<std::int32_t>{1, 2, 0, 0}));
    AdjacencyGraph coupling;
    graph_extract_coupling_base<0>(coupling, src, inv.data(), order.data(), 2);
    // node 4 couples to node 3 (position 4 -> column 2); node 0 to node 1 (position 3 -> column 1)
    EXPECT_EQ(std::vector<std::int32_t>(coupling.row_start.begin(), coupling.row_start.end()),
              (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(coupling.col_index[0], 2);
    EXPECT_EQ(coupling.col_index[1], 1);
}

TEST(PermUtilities, ScatterThenGatherRestoresRecords) {
    std::vector<std::int32_t> order{3, 0, 4, 1, 2, 5};
    const std::vector<double> records{10, 11, 12, 13, 14, 15};
    std::vector<double> r = records;
    perm_scatter_records(r.data(), sizeof(double), 6, order.data());
    // record i moved to position order[i]
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r[order[i]], records[i]);
    perm_gather_records(r.data(), sizeof(double), 6, order.data());
    EXPECT_EQ(r, records);
    EXPECT_EQ(order, (std::vector<std::int32_t>{3, 0, 4, 1, 2, 5}));  // order unchanged
}

TEST(PermUtilitiesDeath, NonPermutationsAreInternalError1) {
    std::vector<std::int32_t> repeated{1, 1, 0};
    std::vector<std::int32_t> outside{0, 3, 1};
    std::vector<int> r(3);
    EXPECT_EXIT(perm_scatter_records(r.data(), sizeof(int), 3, repeated.data()), ::testing::ExitedWithCode(1),
                "Internal error #1");
    EXPECT_EXIT(perm_gather_records(r.data(), sizeof(int), 3, outside.data()), ::testing::ExitedWithCode(1),
                "Internal error #1");
}

TEST(PermUtilitiesDeath, FindColumnOutsideItsRangeIsInternalError8) {
    std::vector<std::int32_t> cols{4, 7, 9};
    EXPECT_EQ(csr_find_column(7, cols.data(), 0, 3), 1);
    EXPECT_EXIT(csr_find_column(7, cols.data(), 2, 2), ::testing::ExitedWithCode(1), "Internal error #8");
    EXPECT_EXIT(csr_find_column(5, cols.data(), 0, 3), ::testing::ExitedWithCode(1), "Internal error #8");
}

TEST(PermUtilities, SortHandlesExtremeValues) {
    std::vector<std::int32_t> v{5, INT32_MIN, 0, INT32_MAX, -3};
    sort_ints(v.data(), 5);
    EXPECT_EQ(v, (std::vector<std::int32_t>{INT32_MIN, -3, 0, 5, INT32_MAX}));
}

TEST(ByteEstimates, MatchTheCountingRules) {
    FactorStructure f;
    f.n = 10;
    f.n_mat = 20;
    f.n_sub = 30;
    EXPECT_EQ(factor_bytes(f), 1160u);  // 720 + 320 + 120
    f.is_double = 1;
    EXPECT_EQ(factor_bytes(f), 72u * 20 + 56u * 10 + 120);
    AdjacencyGraph g;
    g.n = 10;
    g.n_adj = 20;
    EXPECT_EQ(blockmat_bytes_f32(g), 280u + 800u);
    EXPECT_EQ(blockmat_bytes_f64(g), 520u + 1520u);
    EXPECT_EQ(coupling_bytes_f32(g), 4u * (10 + 200));
    // Sizes beyond 32 bits are not wrapped.
    f.n_mat = 100000000;
    EXPECT_GT(factor_bytes(f), 7000000000ull);
}

// Counts of a model past the 32-bit indexes, taken in 64 bits and never
// wrapped (nothing is allocated).
TEST(ByteEstimates, CountsPastThirtyTwoBits) {
    constexpr std::int64_t kMax = sparse::kLargestFactorCount;
    EXPECT_EQ(kMax, 2147483647);
    // 120 subscripts a row: 17.9 million rows still fit, 18 million do not.
    EXPECT_EQ(sparse::subscript_room(120, 17895697), 2147483640);
    EXPECT_LE(sparse::subscript_room(120, 17895697), kMax);
    EXPECT_EQ(sparse::subscript_room(120, 18000000), 2160000000);
    EXPECT_GT(sparse::subscript_room(120, INT32_MAX), kMax);
    EXPECT_EQ(sparse::subscript_room(120, INT32_MAX), 120ll * INT32_MAX);
    // A column start at the last index is kept; one past it is refused, also
    // when the count alone is past 32 bits.
    EXPECT_EQ(sparse::next_column_start(kMax - 5, 5), kMax);
    EXPECT_EQ(sparse::next_column_start(kMax - 5, 6), -1);
    EXPECT_EQ(sparse::next_column_start(0, 5000000000ll), -1);
    EXPECT_EQ(sparse::next_column_start(1000, 0), 1000);
    // Bytes of a double factor of 5e9 blocks, 2e7 columns and 3e9
    // subscripts: 360e9 + 1.12e9 + 12e9, exactly.
    EXPECT_EQ(sparse::factor_bytes_of(true, 20000000, 5000000000ull, 3000000000ull), 373120000000ull);
    EXPECT_EQ(sparse::factor_bytes_of(false, 20000000, 5000000000ull, 3000000000ull),
              36ull * 5000000000ull + 32ull * 20000000 + 12000000000ull);
    // The largest counts a factor holds.
    FactorStructure f;
    f.is_double = 1;
    f.n = INT32_MAX;
    f.n_mat = INT32_MAX;
    f.n_sub = INT32_MAX;
    EXPECT_EQ(factor_bytes(f), (72ull + 56 + 4) * 2147483647ull);
}

}  // namespace
