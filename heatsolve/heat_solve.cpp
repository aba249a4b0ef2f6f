// Solution of the thermal system of one Newton-Raphson iteration. The corner
// block k11 is factorised by the sparse library's Cholesky in single precision
// on the one-based factor structure chosen at loading, and its conjugate-gradient loop with k11's
// double-precision values as operator and that factor as preconditioner
// recovers double accuracy. Second-order runs add the hierarchical unknowns
// through a conjugate-gradient loop on their Schur complement with a diagonal
// preconditioner, and find the corner unknowns by back-substitution.
#include <cmath>
#include <cstring>

#include "heatsolve/heat.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/progress.h"
#include "solver/frame/swapfile.h"
#include "solver/sparse/factor.h"
#include "solver/sparse/pcg.h"

namespace heatsolve {

namespace {

using frame::fatal_error;

struct SolverWork {
    std::vector<std::int32_t> inverse;  // node -> position
    std::vector<std::int32_t> order;    // position -> node
    std::vector<double> scratch;        // one vector of k11.n in the node order
};
SolverWork g_work;

// Position in `offdiag` of row `row` (0-based) of column `col`; the search stays
// within the column's own subscripts.
std::int32_t factor_entry(const sparse::ScalarFactor& f, std::int32_t col, std::int32_t row) {
    const std::int32_t count =
        f.col_start[static_cast<std::size_t>(col) + 1] - f.col_start[static_cast<std::size_t>(col)];
    const std::int32_t s0 = f.sub_start[static_cast<std::size_t>(col)] - 1;
    for (std::int32_t t = 0; t < count; ++t)
        if (f.subscripts[static_cast<std::size_t>(s0 + t)] == row + 1)
            return f.col_start[static_cast<std::size_t>(col)] - 1 + t;
    frame::internal_error(9);
}

void factor_fill() {
    HeatRunState& h = heat;
    sparse::ScalarFactor& f = h.factor;
    std::fill(f.offdiag_f.begin(), f.offdiag_f.end(), 0.0f);
    const auto& inv = g_work.inverse;
    for (std::int32_t i = 0; i < h.k11.n; ++i)
        f.diag_f[static_cast<std::size_t>(inv[static_cast<std::size_t>(i)])] =
            static_cast<float>(h.k11.diag[static_cast<std::size_t>(i)]);
    for (std::int32_t i = 0; i < h.k11.n; ++i)
        for (std::int32_t k = h.k11.row_start[static_cast<std::size_t>(i)] - 1;
             k < h.k11.row_start[static_cast<std::size_t>(i) + 1] - 1; ++k) {
            std::int32_t a = inv[static_cast<std::size_t>(i)];
            std::int32_t b = inv[static_cast<std::size_t>(h.k11.col_index[static_cast<std::size_t>(k)] - 1)];
            if (a > b) std::swap(a, b);
            f.offdiag_f[static_cast<std::size_t>(factor_entry(f, a, b))] =
                static_cast<float>(h.k11.offdiag[static_cast<std::size_t>(k)]);
        }
}

// Cholesky factorisation of the corner block in its single-precision storage.
void factor_block(sparse::ScalarFactor& f) {
    if (f.n == 0) return;
    const double t0 = frame::elapsed_seconds();
    if (sparse::factor_cholesky<1, 1>(f) != 0) fatal_error("Improper mesh, properties, or boundary conditions");
    report_info_printf("Triangularization time = %.0f sec\n", frame::elapsed_seconds() - t0);
}

void factor_solve(const sparse::ScalarFactor& f, double* v) { sparse::factor_solve<1, 1>(f, v); }

double dot(const double* a, const double* b, std::int64_t n) {
    long double s = 0.0L;
    for (std::int64_t i = 0; i < n; ++i) s += static_cast<long double>(a[i]) * b[i];
    return static_cast<double>(s);
}

// y = K11 v in node numbering (double values).
void matvec_k11(double* y, const double* v) {
    const auto& k = heat.k11;
    for (std::int32_t i = 0; i < k.n; ++i) y[i] = k.diag[static_cast<std::size_t>(i)] * v[i];
    for (std::int32_t i = 0; i < k.n; ++i)
        for (std::int32_t q = k.row_start[static_cast<std::size_t>(i)] - 1;
             q < k.row_start[static_cast<std::size_t>(i) + 1] - 1; ++q) {
            const std::int32_t c = k.col_index[static_cast<std::size_t>(q)] - 1;
            const double a = k.offdiag[static_cast<std::size_t>(q)];
            y[i] += a * v[c];
            y[c] += a * v[i];
        }
}

// v := K11^-1 v (node numbering) with the factor alone.
void corner_factor_solve(double* v) {
    const std::int32_t n = heat.k11.n;
    double* w = g_work.scratch.data();
    for (std::int32_t i = 0; i < n; ++i) w[g_work.inverse[static_cast<std::size_t>(i)]] = v[i];
    factor_solve(heat.factor, w);
    for (std::int32_t i = 0; i < n; ++i) v[i] = w[g_work.inverse[static_cast<std::size_t>(i)]];
}

// Preconditioned conjugate gradients on K11 (node numbering): x from b, with
// k11's double-precision values as operator and the factor as preconditioner.
void pcg_corner(double* x, const double* b, double tol, const char* label, bool trace) {
    const std::int32_t n = heat.k11.n;
    if (trace) report_info_printf("%s\n", label);
    std::vector<double> r;
    frame::guarded_assign(r, static_cast<std::size_t>(n), 0.0);
    matvec_k11(r.data(), x);
    for (std::int32_t i = 0; i < n; ++i) r[static_cast<std::size_t>(i)] = b[i] - r[static_cast<std::size_t>(i)];
    const double bn = std::sqrt(dot(b, b, n));
    if (bn * tol >= std::sqrt(dot(r.data(), r.data(), n))) return;
    if (bn == 0.0) {
        std::fill(x, x + n, 0.0);
        return;
    }
    sparse::PcgLoop loop;
    loop.rows = n;
    loop.cap = 5000;
    sparse::pcg_iterate<1>(
        loop, x, r, bn, tol, [](double* y, const double* v) { matvec_k11(y, v); },
        [](double* z, const double* v) {
            std::copy(v, v + heat.k11.n, z);
            corner_factor_solve(z);
        },
        [](double*) {});
}

// v := K11^-1 v to double accuracy (factor solve corrected by the loop).
void corner_solve(double* v) {
    const std::int32_t n = heat.k11.n;
    std::vector<double> b(v, v + n);
    corner_factor_solve(v);
    pcg_corner(v, b.data(), 1e-10, "", false);
}

// y = S v = (K22 - K21 K11^-1 K12) v; w is work space of k11.n.
void matvec_midside_schur(double* y, const double* v, double* w) {
    const HeatRunState& h = heat;
    const auto& k22 = h.k22;
    for (std::int32_t i = 0; i < k22.n; ++i) y[i] = k22.diag[static_cast<std::size_t>(i)] * v[i];
    for (std::int32_t i = 0; i < k22.n; ++i)
        for (std::int32_t q = k22.row_start[static_cast<std::size_t>(i)] - 1;
             q < k22.row_start[static_cast<std::size_t>(i) + 1] - 1; ++q) {
            const std::int32_t c = k22.col_index[static_cast<std::size_t>(q)] - 1;
            const double a = k22.offdiag[static_cast<std::size_t>(q)];
            y[i] += a * v[c];
            y[c] += a * v[i];
        }
    const auto& k12 = h.k12;
    std::fill(w, w + h.k11.n, 0.0);
    for (std::int32_t i = 0; i < k12.n; ++i)
        for (std::int32_t q = k12.row_start[static_cast<std::size_t>(i)] - 1;
             q < k12.row_start[static_cast<std::size_t>(i) + 1] - 1; ++q)
            w[i] += k12.blocks[static_cast<std::size_t>(q)] * v[k12.col_index[static_cast<std::size_t>(q)] - 1];
    corner_solve(w);
    for (std::int32_t i = 0; i < k12.n; ++i)
        for (std::int32_t q = k12.row_start[static_cast<std::size_t>(i)] - 1;
             q < k12.row_start[static_cast<std::size_t>(i) + 1] - 1; ++q)
            y[k12.col_index[static_cast<std::size_t>(q)] - 1] -= k12.blocks[static_cast<std::size_t>(q)] * w[i];
}

void solve_second_order(double* x, double tol) {
    HeatRunState& h = heat;
    const std::int32_t n1 = h.k11.n, n2 = h.k22.n;
    double* x1 = x;
    double* x2 = x + n1;
    std::vector<double> b1(h.k11.rhs.begin(), h.k11.rhs.end());
    frame::progress_set_range(0.0, 0.3);
    std::copy(b1.begin(), b1.end(), x1);
    corner_solve(x1);
    frame::progress_set_range(0.3, 1.0);
    report_info_printf("2a:\n");
    std::vector<double> b2(h.k22.rhs.begin(), h.k22.rhs.end()), r;
    for (std::int32_t i = 0; i < h.k12.n; ++i)
        for (std::int32_t k = h.k12.row_start[static_cast<std::size_t>(i)] - 1;
             k < h.k12.row_start[static_cast<std::size_t>(i) + 1] - 1; ++k)
            b2[static_cast<std::size_t>(h.k12.col_index[static_cast<std::size_t>(k)] - 1)] -=
                h.k12.blocks[static_cast<std::size_t>(k)] * x1[i];
    std::fill(x2, x2 + n2, 0.0);
    std::vector<double> w(static_cast<std::size_t>(n1));
    r = b2;
    const double bn = std::sqrt(dot(b2.data(), b2.data(), n2));
    if (bn > 0.0) {
        // Schur complement of the corner block, diagonal preconditioner.
        sparse::PcgLoop loop;
        loop.rows = n2;
        loop.cap = 5000;
        sparse::pcg_iterate<1>(
            loop, x2, r, bn, tol, [&](double* y, const double* v) { matvec_midside_schur(y, v, w.data()); },
            [&](double* z, const double* v) {
                for (std::int32_t i = 0; i < n2; ++i) z[i] = v[i] / h.k22.diag[static_cast<std::size_t>(i)];
            },
            [](double*) {});
    }
    std::copy(b1.begin(), b1.end(), x1);
    for (std::int32_t i = 0; i < h.k12.n; ++i)
        for (std::int32_t k = h.k12.row_start[static_cast<std::size_t>(i)] - 1;
             k < h.k12.row_start[static_cast<std::size_t>(i) + 1] - 1; ++k)
            x1[i] -= h.k12.blocks[static_cast<std::size_t>(k)] * x2[h.k12.col_index[static_cast<std::size_t>(k)] - 1];
    corner_solve(x1);
}

}  // namespace

double vecd_norm2(const double* v, std::int64_t n) { return std::sqrt(dot(v, v, n)); }

void heat_matvec_system(double* y, const double* v) {
    const HeatRunState& h = heat;
    const std::int32_t n1 = h.k11.n;
    matvec_k11(y, v);
    const auto& k22 = h.k22;
    double* y2 = y + n1;
    const double* v2 = v + n1;
    for (std::int32_t i = 0; i < k22.n; ++i) y2[i] = k22.diag[static_cast<std::size_t>(i)] * v2[i];
    for (std::int32_t i = 0; i < k22.n; ++i)
        for (std::int32_t q = k22.row_start[static_cast<std::size_t>(i)] - 1;
             q < k22.row_start[static_cast<std::size_t>(i) + 1] - 1; ++q) {
            const std::int32_t c = k22.col_index[static_cast<std::size_t>(q)] - 1;
            y2[i] += k22.offdiag[static_cast<std::size_t>(q)] * v2[c];
            y2[c] += k22.offdiag[static_cast<std::size_t>(q)] * v2[i];
        }
    const auto& k12 = h.k12;
    for (std::int32_t i = 0; i < k12.n; ++i)
        for (std::int32_t q = k12.row_start[static_cast<std::size_t>(i)] - 1;
             q < k12.row_start[static_cast<std::size_t>(i) + 1] - 1; ++q) {
            const std::int32_t c = k12.col_index[static_cast<std::size_t>(q)] - 1;
            y[i] += k12.blocks[static_cast<std::size_t>(q)] * v2[c];
            y2[c] += k12.blocks[static_cast<std::size_t>(q)] * v[i];
        }
}

void heat_solve(double* x, double tol) {
    HeatRunState& h = heat;
    const std::int32_t n = h.k11.n;
    frame::progress_push();
    frame::progress_set_range(0.0, 1.0);
    // Order and factor structure from the temporary file.
    frame::guarded_resize(g_work.inverse, static_cast<std::size_t>(n));
    frame::guarded_resize(g_work.order, static_cast<std::size_t>(n));
    frame::guarded_resize(g_work.scratch, static_cast<std::size_t>(n));
    frame::tmp_seek(h.perm_pos, 0);
    if (n) frame::tmp_read(g_work.inverse.data(), 4, static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t p = g_work.inverse[static_cast<std::size_t>(i)];
        if (p < 0 || p >= n) frame::internal_error(1);
        g_work.order[static_cast<std::size_t>(p)] = i;
    }
    sparse::factor_alloc_structure(h.factor);
    sparse::factor_reload_structure(h.factor);
    sparse::factor_alloc_values(h.factor);
    factor_fill();
    frame::progress_set_range(0.0, 0.95);
    factor_block(h.factor);
    frame::progress_set_range(0.0, 1.0);
    if (h.order > 1) {
        solve_second_order(x, tol);
    } else {
        std::vector<double> b(h.k11.rhs.begin(), h.k11.rhs.end());
        std::fill(x, x + n, 0.0);
        pcg_corner(x, b.data(), tol, "1a:", true);
    }
    frame::progress_set_fraction(1.0);
    sparse::factor_free(h.factor);
    std::vector<std::int32_t>().swap(g_work.inverse);
    std::vector<std::int32_t>().swap(g_work.order);
    std::vector<double>().swap(g_work.scratch);
    frame::progress_pop();
}

}  // namespace heatsolve
