// The coarse space of the Schur-complement loop on small systems, against a
// dense reference: a grid of nodes, columns of it taken as separators
// (block 2) and the columns between them as block 1, the conduction matrix
// of the grid with a small film on every node. Its coarse matrix E must be
// Zt S Z of the dense Schur complement S = K22 - K21 K11^-1 K12 for the parts
// it chose, its factor within the values it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "heatsolve/coarse_space.h"

namespace {

using heatsolve::CoarseOutcome;
using heatsolve::CoarseSpace;
using heatsolve::CoarseSystem;

using Dense = std::vector<std::vector<double>>;

// x := A^-1 x by Gaussian elimination (A symmetric positive definite).
void dense_solve(Dense a, std::vector<double>& x) {
    const std::size_t n = x.size();
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t i = k + 1; i < n; ++i) {
            const double f = a[i][k] / a[k][k];
            for (std::size_t j = k; j < n; ++j) a[i][j] -= f * a[k][j];
            x[i] -= f * x[k];
        }
    for (std::size_t k = n; k-- > 0;) {
        for (std::size_t j = k + 1; j < n; ++j) x[k] -= a[k][j] * x[j];
        x[k] /= a[k][k];
    }
}

// A grid of `width` x `columns` nodes; the columns in `separators` are block
// 2, the others block 1. Conductances vary from edge to edge.
struct GridSystem {
    std::int32_t nb1 = 0, n2 = 0;
    Dense k11, k12, k22;  // k12: nb1 x n2
    sparse::AdjacencyGraph b2g, b12;
    std::vector<double> diag2, off2, coupling;
    std::vector<std::int32_t> slab;
    std::int32_t slabs = 0;

    GridSystem(int width, int columns, const std::set<int>& separators) {
        std::vector<int> position(static_cast<std::size_t>(width * columns));
        std::vector<bool> second(position.size());
        std::vector<int> slab_of_column(static_cast<std::size_t>(columns), -1);
        for (int c = 0; c < columns; ++c) {
            const bool sep = separators.count(c) > 0;
            if (!sep && (c == 0 || separators.count(c - 1) > 0)) slab_of_column[static_cast<std::size_t>(c)] = slabs++;
            if (!sep && c > 0 && separators.count(c - 1) == 0)
                slab_of_column[static_cast<std::size_t>(c)] = slab_of_column[static_cast<std::size_t>(c) - 1];
            for (int r = 0; r < width; ++r) {
                const std::size_t v = static_cast<std::size_t>(c * width + r);
                second[v] = sep;
                position[v] = sep ? n2++ : nb1++;
                if (!sep) slab.push_back(slab_of_column[static_cast<std::size_t>(c)]);
            }
        }
        k11.assign(static_cast<std::size_t>(nb1), std::vector<double>(static_cast<std::size_t>(nb1), 0.0));
        k22.assign(static_cast<std::size_t>(n2), std::vector<double>(static_cast<std::size_t>(n2), 0.0));
        k12.assign(static_cast<std::size_t>(nb1), std::vector<double>(static_cast<std::size_t>(n2), 0.0));
        auto at = [&](std::size_t a, std::size_t b) -> double& {
            const std::size_t pa = static_cast<std::size_t>(position[a]), pb = static_cast<std::size_t>(position[b]);
            if (second[a] && second[b]) return k22[pa][pb];
            if (!second[a] && !second[b]) return k11[pa][pb];
            return second[a] ? k12[pb][pa] : k12[pa][pb];
        };
        for (std::size_t v = 0; v < position.size(); ++v) at(v, v) += 0.01;
        auto edge = [&](std::size_t a, std::size_t b) {
            const double g = 1.0 + 0.3 * std::sin(0.7 * static_cast<double>(a) + 1.3 * static_cast<double>(b));
            at(a, a) += g;
            at(b, b) += g;
            at(a, b) -= g;
            if (second[a] == second[b]) at(b, a) -= g;
        };
        for (int c = 0; c < columns; ++c)
            for (int r = 0; r < width; ++r) {
                const std::size_t v = static_cast<std::size_t>(c * width + r);
                if (r + 1 < width) edge(v, v + 1);
                if (c + 1 < columns) edge(v, v + static_cast<std::size_t>(width));
            }
        // The one-based graphs with their values.
        b2g.n = n2;
        b2g.row_start.assign(1, 1);
        for (std::int32_t i = 0; i < n2; ++i) {
            diag2.push_back(k22[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)]);
            for (std::int32_t j = i + 1; j < n2; ++j)
                if (k22[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] != 0.0) {
                    b2g.col_index.push_back(j + 1);
                    off2.push_back(k22[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]);
                }
            b2g.row_start.push_back(static_cast<std::int32_t>(b2g.col_index.size()) + 1);
        }
        b2g.n_adj = static_cast<std::int32_t>(b2g.col_index.size());
        b12.n = nb1;
        b12.row_start.assign(1, 1);
        for (std::int32_t i = 0; i < nb1; ++i) {
            for (std::int32_t j = 0; j < n2; ++j)
                if (k12[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] != 0.0) {
                    b12.col_index.push_back(j + 1);
                    coupling.push_back(k12[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]);
                }
            b12.row_start.push_back(static_cast<std::int32_t>(b12.col_index.size()) + 1);
        }
        b12.n_adj = static_cast<std::int32_t>(b12.col_index.size());
    }

    CoarseSystem system() const {
        CoarseSystem s;
        s.nb1 = nb1;
        s.n2 = n2;
        s.b2g = &b2g;
        s.block2_diag = diag2.data();
        s.block2_offdiag = off2.data();
        s.b12 = &b12;
        s.coupling = coupling.data();
        s.slab = &slab;
        s.slabs = slabs;
        s.block1_solve = [this](double* v) {
            std::vector<double> x(v, v + nb1);
            dense_solve(k11, x);
            std::copy(x.begin(), x.end(), v);
        };
        s.room = 1e9;
        return s;
    }

    // Zt S Z for the parts of c.
    Dense coarse_matrix(const CoarseSpace& c) const {
        const std::size_t m = static_cast<std::size_t>(c.count);
        Dense e(m, std::vector<double>(m, 0.0));
        for (std::size_t p = 0; p < m; ++p) {
            // S z_p = K22 z_p - K21 K11^-1 K12 z_p.
            std::vector<double> z(static_cast<std::size_t>(n2)), w(static_cast<std::size_t>(nb1), 0.0);
            for (std::size_t j = 0; j < z.size(); ++j) z[j] = static_cast<std::size_t>(c.part[j]) == p ? 1.0 : 0.0;
            for (std::size_t i = 0; i < w.size(); ++i)
                for (std::size_t j = 0; j < z.size(); ++j) w[i] += k12[i][j] * z[j];
            dense_solve(k11, w);
            for (std::size_t j = 0; j < z.size(); ++j) {
                double sz = 0.0;
                for (std::size_t l = 0; l < z.size(); ++l) sz += k22[j][l] * z[l];
                for (std::size_t i = 0; i < w.size(); ++i) sz -= k12[i][j] * w[i];
                e[static_cast<std::size_t>(c.part[j])][p] += sz;
            }
        }
        return e;
    }
};

struct CoarseCase {
    const char* name;
    std::set<int> separators;
    int part_size;
    double factor_limit;
};
void PrintTo(const CoarseCase& c, std::ostream* os) { *os << c.name; }
class CoarseSpaceOf : public ::testing::TestWithParam<CoarseCase> {};

// E, from its factor, equals Zt S Z of the dense Schur complement, and the
// factor's envelope holds no more values than given.
TEST_P(CoarseSpaceOf, MatchesTheDenseSchurComplementOnItsParts) {
    const CoarseCase& k = GetParam();
    const GridSystem g(6, 15, k.separators);
    CoarseSystem s = g.system();
    s.part_size = k.part_size;
    s.factor_limit = k.factor_limit;
    CoarseSpace c;
    ASSERT_EQ(heatsolve::coarse_space_make(s, c), CoarseOutcome::kMade);
    ASSERT_TRUE(c.built);
    EXPECT_LE(static_cast<double>(c.values), k.factor_limit);
    EXPECT_EQ(static_cast<std::int64_t>(c.chol.size()), c.values);
    std::vector<int> size(static_cast<std::size_t>(c.count), 0);
    for (const std::int32_t p : c.part) {
        ASSERT_GE(p, 0);
        ASSERT_LT(p, c.count);
        ++size[static_cast<std::size_t>(p)];
    }
    for (const int n : size) EXPECT_GT(n, 0);
    const Dense e = g.coarse_matrix(c);
    const std::size_t m = static_cast<std::size_t>(c.count);
    double scale = 0.0;
    for (const auto& row : e)
        for (const double v : row) scale = std::max(scale, std::fabs(v));
    auto factor = [&](std::size_t i, std::size_t l) {
        const std::int32_t r = static_cast<std::int32_t>(i), col = static_cast<std::int32_t>(l);
        return col >= c.first[i] ? c.chol[static_cast<std::size_t>(c.at(r, col))] : 0.0;
    };
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            double llt = 0.0;
            for (std::size_t l = 0; l <= j; ++l) llt += factor(i, l) * factor(j, l);
            EXPECT_NEAR(llt, e[i][j], 1e-11 * scale) << "E(" << i << ", " << j << ")";
        }
}

INSTANTIATE_TEST_SUITE_P(
    Grids, CoarseSpaceOf,
    ::testing::Values(
        // One part per separator column.
        CoarseCase{"ThinSeparators", {1, 3, 5, 7, 9, 11, 13}, 150, 1e9},
        // Parts of 4 cut from each column, joined in pairs across the
        // block-1 columns until the envelope holds 20 values.
        CoarseCase{"JoinedAcrossBlockOne", {1, 3, 5, 7, 9, 11, 13}, 4, 20},
        // A separator three columns thick: its middle column touches no
        // block-1 node, and parts of 4 put its nodes' neighbours in other
        // parts, whose entries of S Z come from block 2's own matrix alone.
        CoarseCase{"ThickSeparator", {1, 3, 5, 6, 7, 9, 11, 13}, 4, 1e9},
        CoarseCase{"ThickSeparatorJoined", {1, 3, 5, 6, 7, 9, 11, 13}, 4, 20}),
    [](const auto& info) { return std::string(info.param.name); });

// Parts that meet nowhere (separators with no block-1 piece between any two
// of them and no entries across) cannot be joined: where E's envelope is
// still too large, the space is not made, and the loop keeps block 2's
// factor alone.
TEST(CoarseSpace, PartsThatMeetNowhereAreNotJoined) {
    GridSystem g(6, 15, {1, 3, 5, 7, 9, 11, 13});
    // No coupling: every block-2 column stands alone.
    for (std::int32_t& s : g.b12.row_start) s = 1;
    g.b12.col_index.clear();
    g.b12.n_adj = 0;
    CoarseSystem s = g.system();
    s.factor_limit = 3;
    CoarseSpace c;
    EXPECT_EQ(heatsolve::coarse_space_make(s, c), CoarseOutcome::kTooFewParts);
    EXPECT_FALSE(c.built);
}

// The factor's limit is 8 values an unknown of block 2; E in full keeps
// within it up to floor(sqrt(8 n2)) parts, where the joining ends at the
// latest.
TEST(CoarseSpace, TheFactorKeepsWithinEightValuesAnUnknown) {
    for (const std::int32_t n2 : {0, 1, 2, 100, 14994, 108000, 225000, 1 << 28}) {
        EXPECT_EQ(heatsolve::coarse_factor_limit(n2), 8.0 * n2);
        const std::int64_t most = heatsolve::coarse_most_parts(n2);
        EXPECT_LE(most * most, 8LL * n2) << n2;
        EXPECT_GT((most + 1) * (most + 1), 8LL * n2) << n2;
    }
}

// The search for an item in a row's list stays within the row: an item of
// the next row is not found for this one.
TEST(CoarseSpace, RowListSearchStaysInItsRow) {
    heatsolve::RowLists l;
    l.n = 3;
    l.row_start = {0, 2, 4, 5};
    l.col_index = {7, 3, 5, 9, 3};
    l.n_adj = 5;
    EXPECT_EQ(l.find(0, 3), 1);
    EXPECT_EQ(l.find(0, 5), -1);  // the first of row 1
    EXPECT_EQ(l.find(1, 3), -1);  // the only one of row 2
    EXPECT_EQ(l.find(2, 3), 4);
    EXPECT_EQ(l.find(2, 9), -1);  // before the row
}

// The envelope factor against the closed form of 2 x 2 and 3 x 3 matrices,
// and an indefinite matrix refused.
TEST(CoarseSpace, EnvelopeFactorMatchesTheDenseCholesky) {
    CoarseSpace c;
    // [4 2 0; 2 5 3; 0 3 10]: rows hold columns 0..0, 0..1, 1..2.
    c.count = 3;
    c.first = {0, 0, 1};
    c.row_at = {0, 1, 3, 5};
    c.chol = {4, 2, 5, 3, 10};
    ASSERT_TRUE(heatsolve::coarse_factor(c));
    // L = [2; 1 2; 0 1.5 sqrt(10 - 2.25)].
    const std::vector<double> expected = {2, 1, 2, 1.5, std::sqrt(7.75)};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(c.chol[i], expected[i], 1e-15) << i;
    CoarseSpace d;
    d.count = 2;
    d.first = {0, 0};
    d.row_at = {0, 1, 3};
    d.chol = {1, 2, 1};  // [1 2; 2 1]: eigenvalues 3 and -1
    EXPECT_FALSE(heatsolve::coarse_factor(d));
}

}  // namespace
