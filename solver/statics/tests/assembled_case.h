// A problem database's first load case assembled in this process as
// statsolve assembles it (tables opened, temporary file made, model loaded and
// set up, the case's matrices built and compacted), the whole assembled
// system as one dense matrix, and the reset of the process-wide state
// between tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/elements/assembly.h"
#include "solver/elements/element_state.h"
#include "solver/elements/integration.h"
#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/model.h"
#include "solver/frame/progress.h"
#include "solver/frame/report.h"
#include "solver/frame/swapfile.h"
#include "solver/sparse/case_matrices.h"
#include "solver/sparse/containers.h"
#include "solver/sparse/state.h"
#include "solver/statics/static_main.h"

namespace assembled_test {

using sparse::g_sparse;

// Clears every piece of process-wide state a run leaves (tables, temporary
// file, model, report, assembly, sparse state).
inline void reset_process_state() {
    frame::db_state.reset();
    frame::model.reset();
    frame::g_swap.reset();
    frame::progress_window.reset();
    frame::report_state.reset();
    frame::fatal_state.quiet = true;
    elements::assembly.reset();
    elements::elements_state().reset();
    g_sparse = sparse::SparseState();
}

// Loads the problem `problem_path` (a written database), sets up its
// structure and assembles load case 1 as statsolve does.
inline void assemble_first_case(const std::string& problem_path) {
    elements::elem_init_tables();
    frame::db_open_problem(problem_path.c_str());
    frame::tmp_create(frame::db_state.problem_path.c_str());
    statics::static_load_model();
    frame::model.current_case = 0;
    sparse::case_alloc_matrices();
    sparse::swap_load_graphs();
    sparse::SparseState& s = g_sparse;
    elements::assemble_bind_matrices({&s.k11, &s.k12, &s.k22, &s.rc11, &s.rc12, &s.cct11, &s.rotation_scale});
    elements::assemble_load_case();
    sparse::case_compact_matrices();
}

struct Dense {
    int n = 0;
    std::vector<double> a;
    explicit Dense(int size) : n(size), a(static_cast<std::size_t>(size) * size, 0.0) {}
    double& at(int i, int j) { return a[static_cast<std::size_t>(i) * n + j]; }
    double at(int i, int j) const { return a[static_cast<std::size_t>(i) * n + j]; }
};

// Cholesky factor in place (lower triangle); false at the first pivot that
// is not positive against the largest diagonal entry.
inline bool cholesky(Dense& d) {
    double largest = 0.0;
    for (int i = 0; i < d.n; ++i) largest = std::max(largest, std::fabs(d.at(i, i)));
    for (int k = 0; k < d.n; ++k) {
        double p = d.at(k, k);
        for (int t = 0; t < k; ++t) p -= d.at(k, t) * d.at(k, t);
        if (!(p > 1e-12 * largest)) return false;
        p = std::sqrt(p);
        d.at(k, k) = p;
        for (int i = k + 1; i < d.n; ++i) {
            double v = d.at(i, k);
            for (int t = 0; t < k; ++t) v -= d.at(i, t) * d.at(k, t);
            d.at(i, k) = v / p;
        }
    }
    return true;
}

// x = A^-1 b with the factor of `cholesky`.
inline std::vector<double> cholesky_solve(const Dense& l, std::vector<double> b) {
    for (int i = 0; i < l.n; ++i) {
        for (int t = 0; t < i; ++t) b[i] -= l.at(i, t) * b[t];
        b[i] /= l.at(i, i);
    }
    for (int i = l.n - 1; i >= 0; --i) {
        for (int t = i + 1; t < l.n; ++t) b[i] -= l.at(t, i) * b[t];
        b[i] /= l.at(i, i);
    }
    return b;
}

// The whole assembled system, k11 rows first, from the stored values.
inline Dense assembled_system() {
    const sparse::BlockMatrixD& k11 = g_sparse.k11;
    const sparse::CouplingMatrixD& k12 = g_sparse.k12;
    const sparse::BlockMatrixD& k22 = g_sparse.k22;
    const int n1 = k11.n, n2 = k22.n;
    Dense d(3 * (n1 + n2));
    auto put = [&](int bi, int bj, const auto* block) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                d.at(3 * bi + r, 3 * bj + c) += block[3 * r + c];
                d.at(3 * bj + c, 3 * bi + r) += block[3 * r + c];
            }
    };
    auto put_diag = [&](int bi, const auto* packed) {
        // xx, xy, xz, yy, yz, zz
        static constexpr int kRow[6] = {0, 0, 0, 1, 1, 2}, kCol[6] = {0, 1, 2, 1, 2, 2};
        for (int t = 0; t < 6; ++t) {
            d.at(3 * bi + kRow[t], 3 * bi + kCol[t]) = packed[t];
            d.at(3 * bi + kCol[t], 3 * bi + kRow[t]) = packed[t];
        }
    };
    for (int i = 0; i < n1; ++i) {
        put_diag(i, &k11.diag[6 * static_cast<std::size_t>(i)]);
        for (int e = k11.row_start[i]; e < k11.row_start[i + 1]; ++e)
            put(i, k11.col_index[e], &k11.offdiag[9 * static_cast<std::size_t>(e)]);
        for (int e = k12.row_start[i]; e < k12.row_start[i + 1]; ++e)
            put(i, n1 + k12.col_index[e], &k12.blocks[9 * static_cast<std::size_t>(e)]);
    }
    for (int i = 0; i < n2; ++i) {
        put_diag(n1 + i, &k22.diag[6 * static_cast<std::size_t>(i)]);
        for (int e = k22.row_start[i]; e < k22.row_start[i + 1]; ++e)
            put(n1 + i, n1 + k22.col_index[e], &k22.offdiag[9 * static_cast<std::size_t>(e)]);
    }
    return d;
}

// The assembled right-hand side, k11 rows first, as the system holds it.
inline std::vector<double> assembled_rhs() {
    std::vector<double> b(g_sparse.k11.rhs.begin(), g_sparse.k11.rhs.end());
    b.insert(b.end(), g_sparse.k22.rhs.begin(), g_sparse.k22.rhs.end());
    return b;
}

}  // namespace assembled_test
