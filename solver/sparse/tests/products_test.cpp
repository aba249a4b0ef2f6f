// Sparse block products against the same matrices written out densely: the
// symmetric product through a permutation of the rows, and the coupling
// products and their transposes, adding and subtracting.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "solver/sparse/products.h"

namespace {

using namespace sparse;
// Small block-sparse matrices are filled with seeded random values, the same values are scattered
// into dense row-major arrays, and the sparse products must agree with the dense ones. set_graph
// lays out the compressed rows, random_values supplies blocks and vectors, and dense_times gives
// the reference for expect_near. Output vectors start from nonzero constants, so a product that
// overwrote its output instead of accumulating would show. The literals 9 and 6 follow from B = 3:
// a full block has 3 * 3 values, a packed symmetric one 6.
constexpr int B = 3;

std::vector<double> random_values(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    std::vector<double> v(n);
    for (double& x : v) x = u(gen);
    return v;
}

// Rows 0 .. n - 1 each coupled to a few later rows (or to columns of another space).
template <typename M>
void set_graph(M& m, std::int32_t n, const std::vector<std::vector<std::int32_t>>& cols) {
    // Expects an m with an empty col_index, since columns are appended, and one list in cols per
    // row, empty ones included. The lists {1, 3}, {2, 4}, {}, {4}, {} give row_start 0, 2, 4, 4,
    // 5, 5.
    m.n = n;
    m.row_start.assign(1, 0);
    for (const auto& row : cols) {
        m.col_index.insert(m.col_index.end(), row.begin(), row.end());
        m.row_start.push_back(std::int32_t(m.col_index.size()));
    }
    m.n_adj = std::int32_t(m.col_index.size());
}

std::vector<double> dense_times(const std::vector<double>& a, std::size_t rows, std::size_t cols,
                                const std::vector<double>& x) {
    std::vector<double> y(rows, 0.0);
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) y[i] += a[i * cols + j] * x[j];
    return y;
}

void expect_near(const std::vector<double>& got, const std::vector<double>& want) {
    // A size mismatch leaves only this helper, before the loop could index past the shorter
    // vector; the calling test carries on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << i;
}

TEST(SparseProducts, SymmetricProductThroughARowPermutation) {
    const std::int32_t n = 5;
    SymMatrix<float, B> a;
    // Each pair is stored once, with the column above the row, so the product itself has to supply
    // the mirrored half.
    set_graph(a, n, {{1, 3}, {2, 4}, {}, {4}, {}});
    std::vector<double> v = random_values(std::size_t(a.n_adj) * 9 + std::size_t(n) * 6, 1);
    // Five pairs take the first 45 of the 75 values and the five diagonal blocks take the
    // remaining 30.
    a.offdiag.assign(v.begin(), v.begin() + a.n_adj * 9);
    a.diag.assign(v.begin() + a.n_adj * 9, v.end());
    const std::vector<std::int32_t> at = {3, 0, 4, 1, 2};  // row r's vector stands at at[r]
    const std::size_t size = std::size_t(n) * B;
    std::vector<double> dense(size * size, 0.0);
    auto put = [&](std::int32_t r, int p, std::int32_t c, int q, double x) {
        // Writes the entry and its mirror at the permuted places. Row 0 stands at 3, so its
        // component p = 1 is dense row 10.
        dense[(std::size_t(at[r]) * B + p) * size + std::size_t(at[c]) * B + q] = x;
        dense[(std::size_t(at[c]) * B + q) * size + std::size_t(at[r]) * B + p] = x;
    };
    for (std::int32_t r = 0; r < n; ++r) {
        // Values are read back from a, after their rounding to float, so the reference holds
        // exactly what the product sees.
        for (int p = 0; p < B; ++p)
            for (int q = p; q < B; ++q) put(r, p, r, q, a.diag[6 * std::size_t(r) + blk::packed<B>(p, q)]);
        for (std::int32_t e = a.row_start[r]; e < a.row_start[r + 1]; ++e)
            for (int p = 0; p < B; ++p)
                for (int q = 0; q < B; ++q) put(r, p, a.col_index[e], q, a.offdiag[9 * std::size_t(e) + B * p + q]);
    }
    const std::vector<double> u = random_values(size, 2);
    std::vector<double> y(size, 1.0);
    sym_product_add(a, u.data(), y.data(), [&](std::int32_t r) { return at[std::size_t(r)]; });
    std::vector<double> want = dense_times(dense, size, size, u);
    for (double& w : want) w += 1.0;
    expect_near(y, want);
}

TEST(SparseProducts, CouplingProductsAndTransposesAddAndSubtract) {
    const std::int32_t rows = 3, cols = 4;
    Coupling<double, B> c;
    // Columns index a separate space of four, so column 0 in row 0 is legitimate and nothing is
    // mirrored. Row 1 is empty on purpose.
    set_graph(c, rows, {{0, 2}, {}, {1, 2, 3}});
    c.blocks = random_values(std::size_t(c.n_adj) * 9, 3);
    const std::size_t nr = std::size_t(rows) * B, nc = std::size_t(cols) * B;
    std::vector<double> dense(nr * nc, 0.0), dense_t(nc * nr, 0.0);
    for (std::int32_t r = 0; r < rows; ++r)
        for (std::int32_t e = c.row_start[r]; e < c.row_start[r + 1]; ++e)
            for (int p = 0; p < B; ++p)
                for (int q = 0; q < B; ++q) {
                    const double x = c.blocks[9 * std::size_t(e) + B * p + q];
                    // For e = 1 (row 0, column 2) with p = 1 and q = 2, blocks[14] goes to i = 1,
                    // j = 8.
                    const std::size_t i = std::size_t(r) * B + p, j = std::size_t(c.col_index[e]) * B + q;
                    dense[i * nc + j] = x;
                    dense_t[j * nr + i] = x;
                }
    const std::vector<double> u = random_values(nc, 4), w = random_values(nr, 5);
    const std::vector<double> cu = dense_times(dense, nr, nc, u), ctw = dense_times(dense_t, nc, nr, w);
    for (int sign : {1, -1}) {
        std::vector<double> y(nr, 0.5), z(nc, 0.25);
        if (sign > 0) {
            coupling_product(c, u.data(), y.data());
            coupling_product_t(c, w.data(), z.data());
        } else {
            coupling_product<true>(c, u.data(), y.data());
            coupling_product_t<true>(c, w.data(), z.data());
        }
        std::vector<double> want_y(nr), want_z(nc);
        for (std::size_t i = 0; i < nr; ++i) want_y[i] = 0.5 + sign * cu[i];
        for (std::size_t j = 0; j < nc; ++j) want_z[j] = 0.25 + sign * ctw[j];
        expect_near(y, want_y);
        expect_near(z, want_z);
    }
    // Both products in one pass: the same sums, bit for bit.
    std::vector<double> y(nr, 0.5), z(nc, 0.25), y_apart(nr, 0.5), z_apart(nc, 0.25);
    // Equality is exact here, so the combined pass has to add the terms of each sum in the same
    // order as the separate ones; reordering its loops can fail this even when the result stays
    // within 1e-6.
    coupling_products_add(c, u.data(), y.data(), w.data(), z.data());
    coupling_product(c, u.data(), y_apart.data());
    coupling_product_t(c, w.data(), z_apart.data());
    EXPECT_EQ(y, y_apart);
    EXPECT_EQ(z, z_apart);
}

}  // namespace
