// The block-size-generic numerics against dense reference answers: the
// Cholesky factorisation and triangular solves for scalar (B = 1, zero- and
// one-based structures) and node-block (B = 3) matrices in single and double
// storage, the conjugate-gradient iteration on the same systems, and a
// non-finite curvature ending the run instead of passing for a solution.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "solver/sparse/block.h"
#include "solver/sparse/factor.h"
#include "solver/sparse/orderings.h"
#include "solver/sparse/pcg.h"
#include "solver/sparse/tests/graph_fixtures.h"

namespace {

using namespace sparse_test;

// A dense symmetric positive definite matrix of n nodes with B unknowns
// each, coupled along the graph's edges: diagonal blocks (deg + 1) I plus a
// small symmetric part, neighbour blocks -I/2 plus a small unsymmetric part
// (the block of (j, i) is the transpose of (i, j)). Diagonally dominant.
template <int B>
std::vector<double> dense_matrix(const Adjacency& a) {
    const int n = static_cast<int>(a.size()) * B;
    std::vector<double> m(std::size_t(n) * n, 0.0);
    auto at = [&](int r, int c) -> double& { return m[std::size_t(r) * n + c]; };
    for (int i = 0; i < static_cast<int>(a.size()); ++i) {
        for (int p = 0; p < B; ++p)
            for (int q = 0; q < B; ++q)
                at(B * i + p, B * i + q) = (p == q ? double(a[i].size()) + 1.0 : 0.0) + 0.05 * ((p + q + i) % 3);
        for (int j : a[i]) {
            if (j < i) continue;
            for (int p = 0; p < B; ++p)
                for (int q = 0; q < B; ++q) {
                    const double v = (p == q ? -0.5 : 0.0) + 0.03 * ((2 * p + q + i + j) % 4);
                    at(B * i + p, B * j + q) = v;
                    at(B * j + q, B * i + p) = v;
                }
        }
    }
    return m;
}

std::vector<double> dense_solve(std::vector<double> m, std::vector<double> b) {
    const int n = static_cast<int>(b.size());
    for (int k = 0; k < n; ++k) {
        for (int r = k + 1; r < n; ++r) {
            const double f = m[std::size_t(r) * n + k] / m[std::size_t(k) * n + k];
            for (int c = k; c < n; ++c) m[std::size_t(r) * n + c] -= f * m[std::size_t(k) * n + c];
            b[r] -= f * b[k];
        }
    }
    for (int k = n - 1; k >= 0; --k) {
        double v = b[k];
        for (int c = k + 1; c < n; ++c) v -= m[std::size_t(k) * n + c] * b[c];
        b[k] = v / m[std::size_t(k) * n + k];
    }
    return b;
}

std::vector<double> right_hand_side(int count) {
    std::vector<double> b(count);
    for (int k = 0; k < count; ++k) b[k] = std::sin(1.0 + k) + 0.25 * (k % 5);
    return b;
}

// Node order of the last sparse_factor_solve (position -> node).
std::vector<std::int32_t> g_last_order;

// Orders and factorises the dense matrix through the sparse structure and
// solves; returns x in node numbering.
template <int B, int Base>
std::vector<double> sparse_factor_solve(const Adjacency& a, const std::vector<double>& m, const std::vector<double>& b,
                                        int is_double, int& result) {
    const int nodes = static_cast<int>(a.size());
    const int n = nodes * B;
    sparse::AdjacencyGraph g = to_graph(a, Base);
    std::vector<std::int32_t> order(nodes), inverse(nodes);
    sparse::Factor<B> f;
    sparse::order_and_factor<Base>(g, sparse::OrderKind::kMinimumDegree, order.data(), inverse.data(), f);
    f.is_double = is_double;
    sparse::factor_alloc_values(f);
    auto put = [&](auto& off, auto& diag) {
        using S = typename std::decay_t<decltype(off)>::value_type;
        std::fill(off.begin(), off.end(), S(0));
        for (int p = 0; p < nodes; ++p) {
            const int i = order[p];
            for (int r = 0; r < B; ++r)
                for (int c = r; c < B; ++c)
                    diag[std::size_t(p) * B * (B + 1) / 2 + sparse::blk::packed<B>(r, c)] =
                        static_cast<S>(m[std::size_t(B * i + r) * n + B * i + c]);
            const int shift = f.sub_start[p] - f.col_start[p];
            for (int k = f.col_start[p] - Base; k < f.col_start[p + 1] - Base; ++k) {
                const int j = order[f.subscripts[shift + k] - Base];
                for (int r = 0; r < B; ++r)
                    for (int c = 0; c < B; ++c)
                        off[std::size_t(k) * B * B + B * r + c] =
                            static_cast<S>(m[std::size_t(B * i + r) * n + B * j + c]);
            }
        }
    };
    if (is_double)
        put(f.offdiag_d, f.diag_d);
    else
        put(f.offdiag_f, f.diag_f);
    result = sparse::factor_cholesky<B, Base>(f);
    g_last_order = order;
    std::vector<double> xp(n);
    for (int p = 0; p < nodes; ++p)
        for (int r = 0; r < B; ++r) xp[B * p + r] = b[B * order[p] + r];
    // The solve's two-lane and four-lane kernels give the same bits.
    const std::vector<double> bp = xp;
    sparse::factor_solve_lanes<B, Base>(f, xp.data(), false);
    if (result == 0 && sparse::factor_solve_has_wide_lanes()) {
        std::vector<double> wide = bp;
        sparse::factor_solve_lanes<B, Base>(f, wide.data(), true);
        EXPECT_EQ(std::memcmp(wide.data(), xp.data(), xp.size() * sizeof(double)), 0);
    }
    std::vector<double> x(n);
    for (int p = 0; p < nodes; ++p)
        for (int r = 0; r < B; ++r) x[B * order[p] + r] = xp[B * p + r];
    return x;
}

struct FactorCase {
    std::string name;
    Adjacency graph;
    int is_double;
    std::vector<double> (*solve)(const Adjacency&, const std::vector<double>&, const std::vector<double>&, int, int&);
    std::vector<double> (*matrix)(const Adjacency&);
    double tolerance;
};

Adjacency cliques_through_separator(int side, int separator) {
    Adjacency a(2 * side + separator);
    const int s0 = 2 * side;
    for (int half : {0, 1})
        for (int i = half * side; i < (half + 1) * side; ++i) {
            for (int j = i + 1; j < (half + 1) * side; ++j) connect(a, i, j);
            for (int j = s0; j < s0 + separator; ++j) connect(a, i, j);
        }
    for (int i = s0; i < s0 + separator; ++i)
        for (int j = i + 1; j < s0 + separator; ++j) connect(a, i, j);
    return a;
}

std::vector<FactorCase> factor_cases() {
    std::vector<FactorCase> cases;
    struct Graph {
        const char* name;
        Adjacency a;
    };
    const Graph graphs[] = {
        {"path17", path_graph(17)}, {"grid6x5", grid_graph(6, 5, 1, false)}, {"hex4x3x3", grid_graph(4, 3, 3, true)}};
    // Two cliques of 150 nodes, each joined to all of a 140-node clique: wide
    // supernodes whose updates take more than one chunk of columns and rows.
    const Adjacency wide = cliques_through_separator(150, 140);
    for (int d : {0, 1}) {
        const std::string storage = d ? "_double" : "_single";
        const double tol = d ? 1e-11 : 1e-5;
        cases.push_back(
            {"wide_cliques_scalar_zero_based" + storage, wide, d, sparse_factor_solve<1, 0>, dense_matrix<1>, tol});
        cases.push_back(
            {"wide_cliques_scalar_one_based" + storage, wide, d, sparse_factor_solve<1, 1>, dense_matrix<1>, tol});
    }
    for (const Graph& g : graphs)
        for (int d : {0, 1}) {
            const std::string storage = d ? "_double" : "_single";
            const double tol = d ? 1e-11 : 1e-5;
            cases.push_back({std::string(g.name) + "_scalar_zero_based" + storage, g.a, d, sparse_factor_solve<1, 0>,
                             dense_matrix<1>, tol});
            cases.push_back({std::string(g.name) + "_scalar_one_based" + storage, g.a, d, sparse_factor_solve<1, 1>,
                             dense_matrix<1>, tol});
            cases.push_back({std::string(g.name) + "_node_blocks" + storage, g.a, d,
                             sparse_factor_solve<sparse::kNodeBlock, 0>, dense_matrix<sparse::kNodeBlock>, tol});
        }
    return cases;
}

void PrintTo(const FactorCase& c, std::ostream* os) { *os << c.name; }

class GenericFactor : public ::testing::TestWithParam<FactorCase> {};

TEST_P(GenericFactor, SolvesLikeTheDenseElimination) {
    const FactorCase& c = GetParam();
    const std::vector<double> m = c.matrix(c.graph);
    const int n = static_cast<int>(std::sqrt(double(m.size())) + 0.5);
    const std::vector<double> b = right_hand_side(n);
    const std::vector<double> expected = dense_solve(m, b);
    int result = -1;
    const std::vector<double> x = c.solve(c.graph, m, b, c.is_double, result);
    ASSERT_EQ(result, 0);
    double scale = 0.0;
    for (double v : expected) scale = std::max(scale, std::abs(v));
    for (int k = 0; k < n; ++k) EXPECT_NEAR(x[k], expected[k], c.tolerance * scale) << k;
}

INSTANTIATE_TEST_SUITE_P(Structures, GenericFactor, ::testing::ValuesIn(factor_cases()),
                         [](const ::testing::TestParamInfo<FactorCase>& i) { return i.param.name; });

// A pivot that is not positive stops the factorisation at its block column:
// the result counts the columns from that one to the end, whether the column
// starts a supernode or lies inside one.
struct PivotCase {
    std::string name;
    Adjacency graph;
    int node;  // node whose first diagonal entry becomes -1
    int is_double;
    // Returns the factor's result and sets the count expected from the node's position.
    int (*factor)(const Adjacency&, int, int, int&);
};

template <int B, int Base>
int factor_with_negative_pivot(const Adjacency& a, int node, int is_double, int& expected) {
    std::vector<double> m = dense_matrix<B>(a);
    const int n = static_cast<int>(a.size()) * B;
    m[std::size_t(B * node) * n + B * node] = -1.0;
    int result = 0;
    sparse_factor_solve<B, Base>(a, m, right_hand_side(n), is_double, result);
    int position = -1;
    for (int p = 0; p < static_cast<int>(g_last_order.size()); ++p)
        if (g_last_order[p] == node) position = p;
    expected = static_cast<int>(a.size()) - position;
    return result;
}

std::vector<PivotCase> pivot_cases() {
    std::vector<PivotCase> cases;
    const Adjacency wide = cliques_through_separator(150, 140);
    const Adjacency hex = grid_graph(4, 3, 3, true);
    for (int d : {0, 1}) {
        const std::string storage = d ? "_double" : "_single";
        cases.push_back({"wide_cliques_first_node_scalar" + storage, wide, 0, d, factor_with_negative_pivot<1, 0>});
        cases.push_back(
            {"wide_cliques_separator_scalar_one_based" + storage, wide, 370, d, factor_with_negative_pivot<1, 1>});
        cases.push_back({"hex_node_blocks" + storage, hex, 17, d, factor_with_negative_pivot<sparse::kNodeBlock, 0>});
    }
    return cases;
}

void PrintTo(const PivotCase& c, std::ostream* os) { *os << c.name; }

class GenericFactorPivot : public ::testing::TestWithParam<PivotCase> {};

TEST_P(GenericFactorPivot, CountsTheColumnsFromTheFailedPivot) {
    const PivotCase& c = GetParam();
    int expected = -1;
    const int result = c.factor(c.graph, c.node, c.is_double, expected);
    EXPECT_EQ(result, expected);
}

INSTANTIATE_TEST_SUITE_P(Pivots, GenericFactorPivot, ::testing::ValuesIn(pivot_cases()),
                         [](const ::testing::TestParamInfo<PivotCase>& i) { return i.param.name; });

// Supernodes of a hand-made structure: columns 0-2 nest (lists {1, 2, 5},
// {2, 5}, {5}), column 3 does not continue them ({4, 5}), 3-5 nest again; a
// column list that matches its successor's only in length does not join.
template <int Base>
void check_supernodes() {
    sparse::Factor<1> f;
    f.n = 7;
    const std::vector<std::vector<int>> lists = {{1, 2, 6}, {2, 6}, {6}, {4, 5, 6}, {5, 6}, {6}, {}};
    std::int32_t at = 0;
    for (const auto& l : lists) {
        f.col_start.push_back(at + Base);
        f.sub_start.push_back(static_cast<std::int32_t>(f.subscripts.size()) + Base);
        for (int r : l) f.subscripts.push_back(r + Base);
        at += static_cast<std::int32_t>(l.size());
    }
    f.col_start.push_back(at + Base);
    f.sub_start.push_back(static_cast<std::int32_t>(f.subscripts.size()) + Base);
    EXPECT_EQ((sparse::factor_supernodes<1, Base>(f)), (std::vector<std::int32_t>{0, 3, 7}));
    // Column 2 ends in row 5 instead of 6: it no longer continues column 1.
    f.subscripts[5] = 5 + Base;
    EXPECT_EQ((sparse::factor_supernodes<1, Base>(f)), (std::vector<std::int32_t>{0, 2, 3, 7}));
}

TEST(GenericFactorSupernodes, RunsOfNestingColumns) {
    check_supernodes<0>();
    check_supernodes<1>();
}

// A not-a-number on the diagonal stops the factorisation at that column.
TEST(GenericFactorRefusal, NotANumberPivotIsNotCompleted) {
    const Adjacency a = path_graph(5);
    std::vector<double> m = dense_matrix<1>(a);
    m[2 * 5 + 2] = std::nan("");
    int result = 0;
    sparse_factor_solve<1, 1>(a, m, right_hand_side(5), 1, result);
    EXPECT_GT(result, 0);
}

// The iteration with the dense operator and no preconditioner reaches the
// dense answer for either block size.
template <int B>
void check_pcg(const Adjacency& a) {
    const std::vector<double> m = dense_matrix<B>(a);
    const int n = static_cast<int>(a.size()) * B;
    const std::vector<double> b = right_hand_side(n);
    const std::vector<double> expected = dense_solve(m, b);
    auto apply = [&](double* y, const double* u) {
        for (int r = 0; r < n; ++r) {
            double v = 0.0;
            for (int c = 0; c < n; ++c) v += m[std::size_t(r) * n + c] * u[c];
            y[r] = v;
        }
    };
    auto identity = [&](double* z, const double* r) { std::copy(r, r + n, z); };
    std::vector<double> x(n, 0.0), r = b;
    sparse::PcgLoop loop;
    loop.rows = static_cast<std::int32_t>(a.size());
    loop.cap = 10 * n;
    const int it = sparse::pcg_iterate<B>(loop, x.data(), r, sparse::block_norm<B>(b.data(), loop.rows), 1e-12, apply,
                                          identity, [](double*) {});
    EXPECT_GT(it, 1);
    EXPECT_LE(it, n + 1);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(x[k], expected[k], 1e-9) << k;
}

TEST(GenericPcg, ScalarRowsReachTheDenseAnswer) { check_pcg<1>(grid_graph(6, 5, 1, false)); }
TEST(GenericPcg, NodeBlockRowsReachTheDenseAnswer) { check_pcg<sparse::kNodeBlock>(grid_graph(4, 3, 3, true)); }

// A diagonal operator of n unknowns whose stiffnesses rise geometrically
// from 1 to `kappa`, its load 1 on every unknown: the condition number is
// kappa and the solution 1 / k_i. With `outliers` the lowest that many
// stiffnesses are replaced by ones far below the rest (1e-6 of the bulk's
// lowest, 1e-5, ...): the condition number is that much larger, while
// conjugate gradients converge about as fast as on the bulk alone, a step
// or two more for each outlier.
struct DiagonalSystem {
    std::vector<double> k, b;
    DiagonalSystem(int n, double kappa, int outliers = 0) : k(std::size_t(n)), b(std::size_t(n), 1.0) {
        for (int i = 0; i < n; ++i) k[std::size_t(i)] = std::pow(kappa, double(i) / (n - 1));
        for (int i = 0; i < outliers; ++i) k[std::size_t(i)] = std::pow(10.0, i - 6);
    }
    int size() const { return int(k.size()); }
};

// The forecast's condition number from a loop's own alpha and beta: inside
// the spectrum at every step (it never overstates kappa), never falling,
// and kappa itself (to 1e-6) once the loop has taken three times as many
// steps as the system has distinct stiffnesses: in exact arithmetic the
// Ritz values are the stiffnesses after as many steps; in rounding the
// extreme ones are found a little later.
TEST(LoopForecast, ConditionFromTheLoopsCoefficientsReachesTheSpectrumsOwn) {
    for (const double kappa : {10.0, 1e3, 1e6}) {
        const DiagonalSystem sys(24, kappa);
        const int n = sys.size();
        std::vector<double> r = sys.b, d = r, q(r.size());
        sparse::LoopForecast forecast;
        double rr = sparse::block_dot<1>(r.data(), r.data(), n), beta = 0.0, last = 1.0;
        for (int step = 0; step < 3 * n && rr > 0.0; ++step) {
            for (int i = 0; i < n; ++i) q[std::size_t(i)] = sys.k[std::size_t(i)] * d[std::size_t(i)];
            const double alpha = rr / sparse::block_dot<1>(d.data(), q.data(), n);
            for (int i = 0; i < n; ++i) r[std::size_t(i)] -= alpha * q[std::size_t(i)];
            forecast.add(alpha, beta);
            const double c = forecast.condition();
            EXPECT_LE(c, kappa * (1.0 + 1e-6)) << "kappa " << kappa << ", step " << step;
            EXPECT_GE(c, last * (1.0 - 1e-6)) << "kappa " << kappa << ", step " << step;
            last = c;
            const double next = sparse::block_dot<1>(r.data(), r.data(), n);
            beta = next / rr;
            rr = next;
            for (int i = 0; i < n; ++i) d[std::size_t(i)] = r[std::size_t(i)] + beta * d[std::size_t(i)];
        }
        EXPECT_NEAR(forecast.condition(), kappa, 1e-6 * kappa) << "kappa " << kappa;
    }
}

// A loop with an alternative (a direct factor) hands its iterate back once
// the steps its forecast still needs cost more than that alternative, and
// goes on to its test where they do not. Costs are in steps of the loop:
// a loop that converges within the alternative's cost is never given up,
// also where its few outlying stiffnesses make the forecast, which counts
// the whole condition number, many times the steps it takes; and one whose
// spectrum keeps it far from its test is given up long before the steps it
// would take. Either way x is the loop's own iterate: converged to the
// closed form b_i / k_i, or handed back short of it.
struct ForecastCase {
    const char* name;
    double kappa;
    int outliers;
    double alternative_steps;
    bool handed_back;
};

void PrintTo(const ForecastCase& c, std::ostream* os) { *os << c.name; }

class GenericPcgForecast : public ::testing::TestWithParam<ForecastCase> {};

TEST_P(GenericPcgForecast, GivesUpOnlyWhereTheStepsLeftCostMoreThanTheAlternative) {
    const ForecastCase& c = GetParam();
    const DiagonalSystem sys(400, c.kappa, c.outliers);
    const int n = sys.size();
    auto apply = [&](double* y, const double* u) {
        for (int i = 0; i < n; ++i) y[i] = sys.k[std::size_t(i)] * u[i];
    };
    auto identity = [n](double* z, const double* v) { std::copy(v, v + n, z); };
    constexpr double tol = 1e-10;
    // The steps the loop takes to its test without the alternative.
    std::vector<double> x(std::size_t(n), 0.0), r = sys.b;
    sparse::PcgLoop plain;
    plain.rows = n;
    plain.cap = 100000;
    const double bn = sparse::block_norm<1>(sys.b.data(), n);
    const int full = sparse::pcg_iterate<1>(plain, x.data(), r, bn, tol, apply, identity, [](double*) {});

    std::fill(x.begin(), x.end(), 0.0);
    r = sys.b;
    bool short_of_test = false;
    sparse::PcgLoop loop = plain;
    loop.cap_returns = true;
    loop.step_cost = 1.0;
    loop.alternative_cost = c.alternative_steps;
    loop.stopped_short = &short_of_test;
    const int it = sparse::pcg_iterate<1>(loop, x.data(), r, bn, tol, apply, identity, [](double*) {});
    EXPECT_EQ(short_of_test, c.handed_back) << "after " << it << " of " << full << " steps";
    double worst = 0.0;
    for (int i = 0; i < n; ++i) worst = std::max(worst, std::fabs(x[std::size_t(i)] * sys.k[std::size_t(i)] - 1.0));
    if (c.handed_back) {
        EXPECT_LT(it, full / 2);
        EXPECT_GT(worst, 1e-6);
    } else {
        EXPECT_EQ(it, full);
        EXPECT_LT(worst, 1e-8);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loops, GenericPcgForecast,
    ::testing::Values(ForecastCase{"well_conditioned_converges_within_the_alternative", 10.0, 0, 200.0, false},
                      ForecastCase{"outliers_converge_within_the_alternative", 10.0, 3, 200.0, false},
                      ForecastCase{"ill_conditioned_but_alternative_dearer", 1e6, 0, 1e9, false},
                      ForecastCase{"ill_conditioned_and_alternative_cheaper", 1e6, 0, 50.0, true}),
    [](const ::testing::TestParamInfo<ForecastCase>& i) { return std::string(i.param.name); });

// An operator that gives not-a-number or infinity is an improper model: the
// run ends with the message, the start vector is never handed back.
struct BadOperator {
    const char* name;
    double value;
};

void PrintTo(const BadOperator& c, std::ostream* os) { *os << c.name; }

class GenericPcgRefusal : public ::testing::TestWithParam<BadOperator> {};

TEST_P(GenericPcgRefusal, NonFiniteCurvatureIsFatal) {
    const double bad = GetParam().value;
    auto run = [bad] {
        std::vector<double> x(4, 0.0), r = {1.0, 2.0, 3.0, 4.0};
        sparse::PcgLoop loop;
        loop.rows = 4;
        sparse::pcg_iterate<1>(
            loop, x.data(), r, 5.0, 1e-8, [bad](double* y, const double*) { std::fill(y, y + 4, bad); },
            [](double* z, const double* v) { std::copy(v, v + 4, z); }, [](double*) {});
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "Improper mesh, properties, or boundary conditions");
}

INSTANTIATE_TEST_SUITE_P(Values, GenericPcgRefusal,
                         ::testing::Values(BadOperator{"not_a_number", std::nan("")},
                                           BadOperator{"infinity", INFINITY}),
                         [](const ::testing::TestParamInfo<BadOperator>& i) { return std::string(i.param.name); });

}  // namespace
