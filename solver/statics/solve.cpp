// Load-case solution: the four preconditioned conjugate-gradient loops (one
// shared iteration, four operator/preconditioner pairs) and the first- and
// second-order drivers, over the factor and projection of solver/sparse/system.h. Expects the matrices of the
// load case in memory (k11 graph upper triangle) and the temporary file open.
#include "solver/statics/solve.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>
#include <vector>

#include "solver/elements/assembly.h"
#include "solver/frame/diaglog.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/fatal.h"
#include "solver/frame/kernels.h"
#include "solver/frame/progress.h"
#include "solver/sparse/factor.h"
#include "solver/sparse/pcg.h"
#include "solver/sparse/precond_2a.h"
#include "solver/sparse/products.h"
#include "solver/sparse/variants.h"

namespace statics {

using namespace sparse;

// The static analysis works on node blocks.
constexpr int kB = kNodeBlock;
constexpr int kBlock = kB * kB;
// A normalized residual above this leaves the load unbalanced: no solution.
constexpr double kNoSolutionResidual = 0.5;
// A first-order loop stops on its own running residual, kept by updates; the
// true residual of its solution, b - K x formed anew, stays within a few
// tolerances of it unless the system is singular to double precision (a
// load along a motion without energy makes x grow until the updates lose
// it). Beyond this many tolerances the run has no solution.
constexpr double kDriftedTolerances = 100.0;

namespace {

using Vec = std::vector<double>;

Vec make_vec(std::size_t rows) { return make_block_vector<kB>(rows); }

template <typename T>
double norm(const T* v, std::int32_t rows) {
    return block_norm<kB>(v, rows);
}
double max_length(const double* v, std::int32_t rows) { return block_max_length<kB>(v, rows); }

bool has_constraints() { return g_sparse.rc11.n > 0; }

}  // namespace

// ---------------------------------------------------------------- operators

void matvec_k11(double* y, const double* u) {
    const SparseState& s = g_sparse;
    const std::int32_t* inv = s.factor_inv_perm.data();
    std::fill(y, y + kB * std::size_t(s.k11.n), 0.0);
    sym_product_add(s.k11, u, y, [inv](std::int32_t r) { return inv[r]; });
}

void matvec_block2_schur(double* y, const double* u, double* work) {
    const SparseState& s = g_sparse;
    if (s.b1.n == 0) {
        matvec_k11(y, u);
        return;
    }
    std::fill(y, y + kB * std::size_t(s.b2g.n), 0.0);
    sym_product_add(s.b2g, u, y);
    std::fill(work, work + kB * std::size_t(s.b1.n), 0.0);
    coupling_product(s.b12, u, work);
    factor_solve(s.b1, work);
    coupling_product_t<true>(s.b12, work, y);
}

void precond_block2(double* z, const double* r) {
    const SparseState& s = g_sparse;
    std::copy(r, r + kB * std::size_t(s.b2.n), z);
    factor_solve(s.b2, z);
}

// ---------------------------------------------------------------- loops

namespace {

void loop_end() {
    frame::progress_set_fraction(1.0);
    frame::mem_status(nullptr);
}

}  // namespace

// The start of the loops without constraint rows (1b, 2b): the residual of the
// start x, then nothing to do when it already meets the tolerance, the zero
// solution for a zero right-hand side, else the iteration.
template <typename Rhs, typename Apply, typename Precond>
int run_unprojected(const char* name, std::int32_t n, double* x, const Rhs* c, double tol, Apply apply, Precond precond,
                    bool cap_returns = false) {
    Vec r = make_vec(std::size_t(n));
    apply(r.data(), x);
    for (std::size_t k = 0; k < std::size_t(n) * kB; ++k) r[k] = double(c[k]) - r[k];
    const double r0 = norm(c, n);
    const double rn = norm(r.data(), n);
    int it = 0;
    if (rn <= r0 * tol) {
    } else if (r0 == 0.0) {
        std::fill(x, x + kB * std::size_t(n), 0.0);
    } else {
        PcgLoop loop;
        loop.rows = n;
        loop.cap = g_sparse.iteration_cap;
        loop.cap_returns = cap_returns;
        it = pcg_iterate<kB>(loop, x, r, r0, tol, apply, precond, [](double*) {});
    }
    loop_end();
    return it;
}

// Scalar multiply-adds of one step of loop 1a under the two-block
// preconditioner: the product with k11 (each off-diagonal block twice) and
// the sweep, which solves with block 2's factor twice and block 1's once,
// forward and back, and multiplies by the coupling twice.
double two_block_step_cost() {
    const SparseState& s = g_sparse;
    constexpr double kBlockValues = kB * kB;
    return kBlockValues * (2.0 * s.k11.n_adj + s.k11.n + 2.0 * (2.0 * s.b2.n_mat + s.b1.n_mat) + 2.0 * s.b12.n_adj);
}

// The direct variant's numeric factorisation, in a loop step's multiply-adds.
double direct_factor_cost(int variant) {
    return factorisation_cost(double(kB) * kB * kB * g_sparse.variants[variant].b2.multiply_adds);
}

int pcg_1a(double* x, const float* b, double tol, bool* stopped_short, bool judge_cost) {
    SparseState& s = g_sparse;
    const std::int32_t n = s.k11.n;
    frame::info_log("1a:\n");
    frame::progress_set_fraction(0.0);
    const bool proj = has_constraints();
    if (proj) constraint_project_first_order(x, true);
    Vec r = make_vec(std::size_t(n));
    matvec_k11(r.data(), x);
    for (std::size_t k = 0; k < std::size_t(n) * kB; ++k) r[k] = double(b[k]) - r[k];
    double r0 = norm(b, n);
    double rn = norm(r.data(), n);
    frame::info_log("r0 = %.5g, rn = %.5g\n", r0, rn);
    int it = 0;
    if (rn <= r0 * tol) {
    } else if (r0 == 0.0 && !proj) {
        std::fill(x, x + kB * std::size_t(n), 0.0);
    } else {
        PcgLoop loop;
        loop.rows = n;
        loop.project = proj;
        loop.cap = s.iteration_cap;
        loop.step_test = true;
        if (stopped_short) {
            loop.cap_returns = true;
            loop.stopped_short = stopped_short;
            if (judge_cost && s.direct_fallback >= 0) {
                loop.step_cost = two_block_step_cost();
                loop.alternative_cost = direct_factor_cost(s.direct_fallback);
            }
        }
        it = pcg_iterate<kB>(loop, x, r, r0 == 0.0 ? rn : r0, tol, matvec_k11, precond_two_block,
                             [](double* v) { constraint_project_first_order(v, false); });
    }
    loop_end();
    return it;
}

int pcg_1b(double* x2, const float* c, double tol) {
    SparseState& s = g_sparse;
    const std::int32_t n = s.b2.n;
    frame::info_log("1b:\n");
    frame::progress_set_fraction(0.0);
    Vec work = make_vec(std::size_t(s.b1.n));
    auto apply = [&](double* y, const double* u) { matvec_block2_schur(y, u, work.data()); };
    // A second-order run's corner start is judged by the refinement that
    // follows the loops: at the bound it hands its iterate on.
    return run_unprojected("1b", n, x2, c, tol, apply, precond_block2, s.order == 2);
}

namespace {

// A k22 diagonal block without a factor (not positive definite) leaves the
// second-order loops without their preconditioner: an improper model.
MidsideBlocks midside_blocks() {
    MidsideBlocks m;
    if (!m.factor()) frame::error_improper_model();
    return m;
}

// The preconditioner of loop 2a: the two-block sweep on the corners (in
// factor numbering), the k22 diagonal blocks on the midside nodes, side by
// side.
Precond2a loop_2a_precond() {
    Precond2a p(Precond2aSweep::kSideBySide);
    if (!p.set_up()) frame::error_improper_model();
    return p;
}

void project_second_order(double* v) { constraint_project_second_order(v, false); }

}  // namespace

int pcg_2a(double* x, double tol, double delta) {
    SparseState& s = g_sparse;
    const std::int32_t n1 = s.k11.n;
    const std::int32_t n = n1 + s.k22.n;
    frame::info_log("2a:\n");
    frame::progress_set_fraction(0.0);
    Precond2a p2a = loop_2a_precond();
    auto precond = [&p2a](double* z, const double* rr) { p2a.apply(z, rr); };
    const bool proj = has_constraints();
    if (proj) constraint_project_second_order(x, true);
    Vec r = make_vec(std::size_t(n));
    matvec_system(r.data(), x);
    for (std::int32_t i = 0; i < n1; ++i)
        for (int t = 0; t < kB; ++t)
            r[kB * std::size_t(i) + t] = double(s.k11.rhs[kB * std::size_t(i) + t]) - r[kB * std::size_t(i) + t];
    for (std::int32_t i = 0; i < s.k22.n; ++i)
        for (int t = 0; t < kB; ++t) {
            std::size_t k = kB * std::size_t(n1 + i) + t;
            r[k] = double(s.k22.rhs[kB * std::size_t(i) + t]) - r[k];
        }
    double r0 = std::hypot(norm(s.k11.rhs.data(), n1), s.k22.rhs.empty() ? 0.0 : norm(s.k22.rhs.data(), s.k22.n));
    double rn = norm(r.data(), n);
    int it = 0;
    if (r0 == 0.0 && !proj) {
        std::fill(x, x + kB * std::size_t(n), 0.0);
    } else if (rn == 0.0) {
        // the (projected) start is the solution already
    } else {
        PcgLoop loop;
        loop.rows = n;
        loop.project = proj;
        loop.cap = s.iteration_cap;
        loop.cap_returns = true;  // the refinement that follows judges the iterate
        loop.dx_test = true;
        loop.delta = delta;
        loop.dx_rows = n1;
        loop.raise_reference = proj;
        it = pcg_iterate<kB>(loop, x, r, r0 == 0.0 ? rn : r0, tol, matvec_system, precond, project_second_order);
    }
    loop_end();
    return it;
}

void matvec_midside_schur(double* y, const double* u, double* work) {
    // y = K22 u - K21 K11^-1 K12 u; work holds k11.n corner 3-vectors.
    SparseState& s = g_sparse;
    const std::int32_t n1 = s.k11.n;
    std::fill(work, work + kB * std::size_t(n1), 0.0);
    coupling_product(s.k12, u, work);
    solve_corner_block(work);
    std::fill(y, y + kB * std::size_t(s.k22.n), 0.0);
    sym_product_add(s.k22, u, y);
    coupling_product_t<true>(s.k12, work, y);
}

int pcg_2b(double* x, double tol) {
    SparseState& s = g_sparse;
    const std::int32_t n1 = s.k11.n;
    const std::int32_t n = s.k22.n;
    frame::info_log("2b:\n");
    frame::progress_set_fraction(0.0);
    const MidsideBlocks blocks = midside_blocks();
    double* x1 = x;
    double* x2 = x + kB * std::size_t(n1);
    // c = k22 rhs - K21 x1
    Vec c = make_vec(std::size_t(n));
    for (std::size_t k = 0; k < std::size_t(n) * kB; ++k) c[k] = s.k22.rhs[k];
    coupling_product_t<true>(s.k12, x1, c.data());
    Vec work = make_vec(std::size_t(n1));
    auto apply = [&](double* y, const double* u) { matvec_midside_schur(y, u, work.data()); };
    auto precond = [&blocks](double* z, const double* rr) { blocks.solve(z, rr); };
    return run_unprojected("2b", n, x2, c.data(), tol, apply, precond, true);
}

// ---------------------------------------------------------------- drivers

void solve_corner_block(double* x1) {
    // Only used with the direct structure (block 1 empty): x1 = B2^-1 x1 through the node order.
    CornerSweep corner;
    corner.apply(x1, x1);
}

void solve_pcg_1a(double* x, double tol) { pcg_1a(x, g_sparse.k11.rhs.data(), tol, nullptr); }

namespace {

// Releases the installed structure's factors, coupling and block-2 matrix;
// they keep their counts and temporary-file places.
void release_structure() {
    SparseState& s = g_sparse;
    factor_free(s.b1);
    factor_free(s.b2);
    coupling_free(s.b12);
    blockmat_free(s.b2g);
}

// The system solved with the direct variant's factor, in that variant's
// order, from a zero start. x and k11's right-hand side come in the
// two-block variant's factor numbering, its structure released, and leave
// in the direct variant's. The factorisation runs in a memory trial: where
// it (or the solution) runs out of memory, all it took is released, the
// two-block structure is made again, x and the right-hand side are as they
// came, and false is returned.
bool solve_direct(int variant, double* x, double tol) {
    SparseState& s = g_sparse;
    const std::int32_t n = s.k11.n;
    const std::size_t len = kB * std::size_t(n);
    const Vec iterate(x, x + len);
    frame::ProgressState& bar = *frame::progress_window.active;
    frame::ProgressRange ranges[frame::ProgressState::kDepth];
    std::copy(std::begin(bar.range), std::end(bar.range), ranges);
    perm_gather_records(s.k11.rhs.data(), 12, n, s.factor_inv_perm.data());
    bool scattered = false;
    try {
        const frame::MemoryTrial trial;
        sparse_install_variant(variant);
        factor_prepare();
        std::fill(x, x + len, 0.0);
        perm_scatter_records(s.k11.rhs.data(), 12, n, s.factor_inv_perm.data());
        scattered = true;
        solve_pcg_1a(x, tol);
        return true;
    } catch (const frame::MemoryShort&) {
    } catch (const std::bad_alloc&) {
    }
    if (scattered) perm_gather_records(s.k11.rhs.data(), 12, n, s.factor_inv_perm.data());
    release_structure();
    sparse_install_variant(kVariantTwoBlocks);
    factor_prepare();
    perm_scatter_records(s.k11.rhs.data(), 12, n, s.factor_inv_perm.data());
    std::copy(iterate.begin(), iterate.end(), x);
    std::copy(std::begin(ranges), std::end(ranges), bar.range);
    return false;
}

// Loop 1a under the two-block preconditioner where the direct factor would
// fit the memory too (`direct_fallback`): a loop that stops short of its
// test (its forecast steps cost more than the direct factorisation, or the
// iteration bound) gives the two-block structure up, and the system is
// factored whole, in the direct variant's order, and solved again, where
// what the direct solution holds, its factor counted in double precision
// (small pivots make the factorisation switch to it), fits the memory left
// once the two-block factor is released. Where it does not (a memory limit
// that the run's own arrays have come near), or the factorisation runs out
// of memory all the same, the two-block factor is made again and the loop
// goes on from its iterate to its test or its bound, as it would without
// the direct variant; a loop that meets its bound there without its test
// ends the run for want of the memory the direct factor needs. x and k11's
// right-hand side are in the installed variant's factor numbering on entry
// and on return.
void solve_pcg_1a_or_direct(double* x, double tol) {
    SparseState& s = g_sparse;
    bool short_of_test = false;
    const int it = pcg_1a(x, s.k11.rhs.data(), tol, s.direct_fallback >= 0 ? &short_of_test : nullptr);
    if (!short_of_test) return;
    const int variant = s.direct_fallback;
    s.direct_fallback = -1;
    const char* why = it >= s.iteration_cap ? "cannot reach its tolerance"
                                            : "would cost more than the direct factorisation";
    release_structure();
    const std::uint64_t need = direct_solution_bytes(s.variants[variant].b2, true);
    const std::uint64_t left = frame::mem_status(nullptr)->figure[0];
    if (need > left) {
        frame::info_log("The iterative method %s; the direct method needs %llu KB, %llu KB are left: the "
                        "iterative method goes on\n",
                        why, static_cast<unsigned long long>(need >> 10), static_cast<unsigned long long>(left >> 10));
        factor_prepare();
    } else {
        frame::info_log("The iterative method %s: the direct method is used\n", why);
        if (solve_direct(variant, x, tol)) return;
        frame::info_log("The direct factorisation ran out of memory: the iterative method goes on\n");
    }
    pcg_1a(x, s.k11.rhs.data(), tol, &short_of_test, false);
    if (!short_of_test) return;
    frame::info_log("The iterative method cannot reach its tolerance; the direct method needs more memory than "
                    "the run has\n");
    frame::out_of_memory();
}

}  // namespace

void solve_block_elimination(double* x, double tol) {
    SparseState& s = g_sparse;
    const std::int32_t nb1 = s.b1.n;
    const std::int32_t nb2 = s.b2.n;
    const float* b = s.k11.rhs.data();
    for (std::size_t k = 0; k < std::size_t(nb1) * kB; ++k) x[k] = b[k];
    factor_solve(s.b1, x);
    std::vector<float> copy;
    float* c = s.k11.rhs.data() + kB * std::size_t(nb1);
    if (nb1 > 0) {
        alloc_array(copy, std::size_t(nb2) * kB);
        std::copy(c, c + kB * std::size_t(nb2), copy.begin());
        c = copy.data();
    }
    const CouplingMatrixF& e12 = s.b12;
    for (std::int32_t i = 0; i < e12.n; ++i)
        for (std::int32_t e = e12.row_start[i]; e < e12.row_start[i + 1]; ++e) {
            double t[kB] = {};
            blk::mul_t_add<kB>(e12.blocks.data() + kBlock * std::size_t(e), x + kB * std::size_t(i), t);
            float* cj = c + kB * std::size_t(e12.col_index[e]);
            for (int q = 0; q < kB; ++q) cj[q] = static_cast<float>(cj[q] - t[q]);
        }
    double* x2 = x + kB * std::size_t(nb1);
    pcg_1b(x2, c, tol);
    for (std::size_t k = 0; k < std::size_t(nb1) * kB; ++k) x[k] = b[k];
    coupling_product<true>(e12, x2, x);
    factor_solve(s.b1, x);
}

void solve_first_order(double* x, double tol) {
    SparseState& s = g_sparse;
    const std::int32_t n = s.k11.n;
    frame::progress_push();
    frame::progress_set_range(0.0, 0.001);
    factor_prepare();
    std::fill(x, x + kB * std::size_t(n), 0.0);
    perm_scatter_records(s.k11.rhs.data(), 12, n, s.factor_inv_perm.data());
    if (s.order == 2 && has_constraints()) {
        for (std::size_t k = 0; k < std::size_t(n) * kB; ++k) x[k] = s.k11.rhs[k];
        factor_solve(s.b2, x);
    } else if (s.order == 1) {
        solve_pcg_1a_or_direct(x, tol);
    } else {
        solve_block_elimination(x, tol);
    }
    perm_gather_records(x, 24, n, s.factor_inv_perm.data());
    perm_gather_records(s.k11.rhs.data(), 12, n, s.factor_inv_perm.data());
    blockmat_free(s.b2g);
    frame::progress_pop();
}

void solve_second_order_whole(double* x, double tol) {
    SparseState& s = g_sparse;
    frame::progress_push();
    frame::progress_set_range(0.0, 0.1);
    solve_first_order(x, std::pow(tol, 0.6));
    frame::progress_set_range(0.1, 1.0);
    double m = max_length(x, s.k11.n);
    std::fill(x + kB * std::size_t(s.k11.n), x + kB * std::size_t(s.k11.n + s.k22.n), 0.0);
    pcg_2a(x, std::pow(tol, 0.6), m * std::pow(tol, 0.8));
    frame::progress_pop();
}

void solve_second_order_split(double* x, double tol) {
    SparseState& s = g_sparse;
    const std::int32_t n1 = s.k11.n;
    frame::progress_set_range(0.0, 0.3);
    solve_first_order(x, std::pow(tol, 0.6));
    frame::progress_set_range(0.3, 1.0);
    frame::progress_push();
    frame::progress_set_range(0.0, 0.65);
    std::fill(x + kB * std::size_t(n1), x + kB * std::size_t(n1 + s.k22.n), 0.0);
    pcg_2b(x, std::pow(tol, 0.6));
    for (std::size_t k = 0; k < std::size_t(n1) * kB; ++k) x[k] = s.k11.rhs[k];
    coupling_product<true>(s.k12, x + kB * std::size_t(n1), x);
    solve_corner_block(x);
    frame::progress_set_range(0.65, 1.0);
    double m = max_length(x, n1);
    pcg_2a(x, std::pow(tol, 0.4), m * std::pow(tol, 0.8));
    frame::progress_pop();
}

namespace {

// Refinement of a second-order solution: at most this many steps, done once
// a correction is this small against the largest displacement (the factor's
// corrections are cheap, the loops' are not) or no longer half the one
// before (the rounding of the extended sums is reached), and a solution
// whose last correction is above the limit is refused.
constexpr int kRefinementSteps = 10;
constexpr double kRefinedTo = 1e-10;
constexpr double kLoopsRefinedTo = 1e-8;
constexpr double kRefinementLimit = 1e-6;
// Each correction of a system with rotation-continuity rows: conjugate
// gradients on the constraints' null space, preconditioned by the factor of
// the penalised system, to this residual against the correction's load or
// this many iterations (the refinement judges what they reach).
constexpr double kCorrectionTolerance = 1e-10;
constexpr int kCorrectionIterations = 100;
// Each correction of the loops: loop 2a from zero until the energy of its
// last steps says that its error is below this part of the correction.
constexpr double kLoopCorrectionEnergy = 1e-4;
constexpr int kLoopCorrectionDelay = 10;

// The factor's rounding (or the loops' stop), amplified by the condition of
// a thin or slender model, leaves errors far above double precision: refine
// with residuals summed in extended precision, each turned into its
// correction by `correct`, until the correction is negligible against the
// solution (relative sizes, whatever the load's scale). A system too
// ill-conditioned for that to converge has no solution to give; `stalled`
// ends the run when it does not.
template <typename Correct>
void refine_second_order(double* x, double refined_to, Correct correct, void (*stalled)()) {
    const std::int32_t n = g_sparse.k11.n + g_sparse.k22.n;
    const std::size_t len = kB * std::size_t(n);
    Vec r = make_vec(std::size_t(n));
    double correction = 0.0, largest = 0.0, before = 0.0;
    for (int step = 0; step < kRefinementSteps; ++step) {
        system_residual_extended(x, r.data());
        correct(r.data(), n);
        for (std::size_t k = 0; k < len; ++k) x[k] += r[k];
        correction = max_length(r.data(), n);
        largest = max_length(x, n);
        frame::info_log("Refinement %d: correction %.3g of the largest displacement\n", step + 1,
                        largest > 0.0 ? correction / largest : 0.0);
        if (correction <= refined_to * largest || (step > 0 && correction > 0.5 * before)) break;
        before = correction;
    }
    if (correction > kRefinementLimit * largest) stalled();
}

// The residual v projected onto the constraints' null space when the model
// has rotation-continuity rows, copied to r; v zeroed. Returns |r|.
double take_residual(double* v, std::int32_t n, Vec& r) {
    r.assign(v, v + kB * std::size_t(n));
    if (has_constraints()) constraint_project_second_order(r.data(), false);
    std::fill(v, v + kB * std::size_t(n), 0.0);
    return norm(r.data(), n);
}

// v = the correction d for the residual v: K d = v without constraint rows;
// with them, d on the null space of the constraints and K d = v there.
void direct_correction(double* v, std::int32_t n) {
    if (!has_constraints()) {
        system_factor_solve(v);
        return;
    }
    Vec r;
    const double r0 = take_residual(v, n, r);
    if (r0 == 0.0) return;
    PcgLoop loop;
    loop.rows = n;
    loop.project = true;
    loop.cap = kCorrectionIterations;
    loop.cap_returns = true;
    auto precond = [n](double* z, const double* rr) {
        std::copy(rr, rr + kB * std::size_t(n), z);
        system_factor_solve(z);
    };
    pcg_iterate<kB>(loop, v, r, r0, kCorrectionTolerance, matvec_system, precond, project_second_order);
}

// The same through loop 2a, for a system whose factor does not fit the memory.
void loop_correction(double* v, std::int32_t n) {
    Vec r;
    const double r0 = take_residual(v, n, r);
    if (r0 == 0.0) return;
    frame::info_log("2a:\n");
    Precond2a p2a = loop_2a_precond();
    auto precond = [&p2a](double* z, const double* rr) { p2a.apply(z, rr); };
    PcgLoop loop;
    loop.rows = n;
    loop.project = has_constraints();
    loop.cap = g_sparse.iteration_cap;
    loop.cap_returns = true;
    loop.energy_tol = kLoopCorrectionEnergy;
    loop.energy_delay = kLoopCorrectionDelay;
    pcg_iterate<kB>(loop, v, r, r0, kLoopCorrectionEnergy, matvec_system, precond, project_second_order);
}

// The loops (loop 2a's preconditioner) cannot reach the solution of every
// system that the whole factor solves (a plate a thousand times thinner than
// wide): such a run needs the memory of that factor.
[[noreturn]] void loops_stalled() {
    frame::info_log("The loops cannot reach the solution; the second-order system's factor needs more memory than "
                    "the run has\n");
    frame::out_of_memory();
}

}  // namespace

void solve_second_order_direct(double* x) {
    SparseState& s = g_sparse;
    const std::int32_t n = s.k11.n + s.k22.n;
    const std::size_t len = kB * std::size_t(n);
    frame::progress_push();
    frame::progress_set_range(0.0, 0.95);
    if (!system_factor_prepare()) frame::error_improper_model();
    cct11_assemble_and_factor();
    frame::progress_set_range(0.95, 1.0);
    // The start: zero, or the nearest vector that meets the rotation-
    // continuity rows; the first correction is the solution.
    std::fill(x, x + len, 0.0);
    if (has_constraints()) constraint_project_second_order(x, true);
    Vec r = make_vec(std::size_t(n));
    system_residual_extended(x, r.data());
    direct_correction(r.data(), n);
    for (std::size_t k = 0; k < len; ++k) x[k] += r[k];
    refine_second_order(x, kRefinedTo, direct_correction, frame::error_improper_model);
    system_factor_release();
    frame::progress_set_fraction(1.0);
    frame::progress_pop();
}

void solve_second_order(double* x, double tol) {
    if (g_sparse.whole_direct) {
        solve_second_order_direct(x);
        return;
    }
    if (g_sparse.b1.n == 0 && !has_constraints())
        solve_second_order_split(x, tol);
    else
        solve_second_order_whole(x, tol);
    frame::progress_push();
    refine_second_order(x, kLoopsRefinedTo, loop_correction, loops_stalled);
    frame::progress_pop();
}

void scale_rotations(double* x) {
    SparseState& s = g_sparse;
    for (std::int32_t r = s.corner_count; r < s.k11.n; ++r)
        for (int t = 0; t < kB; ++t) x[kB * std::size_t(r) + t] *= s.rotation_scale;
}

// The residual of the solution, in units of the right-hand side; 0 for a
// zero right-hand side. Logs the diagnostic lines under `log`. With
// rotation-continuity rows the residual is K x - b + Chat^T lambda, the part
// of K x - b that the rows' forces cannot balance (the residual projected
// onto the rows' null space), and the multipliers lambda of that balance,
// in the units of the unscaled rows, go to the reactions.
double solver_residual_check(const double* x, bool log) {
    SparseState& s = g_sparse;
    const std::int32_t n1 = s.k11.n;
    const std::int32_t n = n1 + s.k22.n;
    const double b = norm(s.k11.rhs.data(), n1) + (s.k22.rhs.empty() ? 0.0 : norm(s.k22.rhs.data(), s.k22.n));
    const double bn = b == 0.0 ? 1.0 : b;
    Vec r = make_vec(std::size_t(n));
    matvec_system(r.data(), x);
    for (std::int32_t i = 0; i < n1; ++i)
        for (int t = 0; t < kB; ++t) r[kB * std::size_t(i) + t] -= s.k11.rhs[kB * std::size_t(i) + t];
    for (std::int32_t i = 0; i < s.k22.n && !s.k22.rhs.empty(); ++i)
        for (int t = 0; t < kB; ++t) r[kB * std::size_t(n1 + i) + t] -= s.k22.rhs[kB * std::size_t(i) + t];
    if (has_constraints()) {
        std::vector<double>& lambda = elements::assembly.continuity_multipliers;
        frame::guarded_assign(lambda, kB * std::size_t(s.rc11.n), 0.0);
        constraint_project_second_order(r.data(), false, lambda.data());
        for (double& l : lambda) l = -l / s.rotation_scale;
    }
    const double residual = norm(r.data(), n) / bn;
    if (log) frame::info_log("Normalized residual: %.5g\n", residual);
    if (log && has_constraints()) {
        Vec t(x, x + kB * std::size_t(n));
        constraint_project_second_order(t.data(), true);
        for (std::size_t k = 0; k < t.size(); ++k) t[k] -= x[k];
        double xn = norm(x, n);
        frame::info_log("Constrain violation: %.5g\n", xn > 0.0 ? norm(t.data(), n) / xn : 0.0);
    }
    return b == 0.0 ? 0.0 : residual;
}

void solve_equations(double* x) {
    SparseState& s = g_sparse;
    frame::progress_set_range(0.0, 1.0);
    if (s.order == 1)
        solve_first_order(x, kEps);
    else
        solve_second_order(x, kEps);
    // A solve that ends on a value that is not a number is no solution.
    if (!all_finite(x, kB * std::size_t(s.system_node_count))) frame::error_improper_model();
    // Nor is one that leaves most of the load unbalanced (a solve that
    // stopped at its zero start).
    const double residual = solver_residual_check(x, (s.options & kOptionInfo) != 0);
    if (!(residual <= kNoSolutionResidual)) frame::error_improper_model();
    if (s.order == 1 && residual > kDriftedTolerances * kEps) {
        frame::info_log("The loop's solution leaves %.3g of the load unbalanced\n", residual);
        frame::error_improper_model();
    }
    solver_release();
    free_array(s.factor_perm);
    free_array(s.factor_inv_perm);
    if (s.rotation_scale != 1.0) scale_rotations(x);
}

}  // namespace statics
