// Solution of the thermal system of one Newton-Raphson iteration. The corner
// block k11 is ordered at loading either as one block (direct method) or as
// two blocks by one-way dissection (iterative method); the diagonal blocks are
// factorised by the sparse library's Cholesky in double precision on their
// one-based structures.
// Direct method: a conjugate-gradient loop with k11's double-precision values
// as operator and the complete factor as preconditioner recovers double
// accuracy. Second-order runs add the hierarchical unknowns through a loop on
// their Schur complement with a diagonal preconditioner and find the corner
// unknowns by back-substitution; once those loops have cost as much as the
// whole system's factorisation (when that factor fits the memory), k11, k12
// and k22 are factorised together in double precision and that factor
// preconditions conjugate gradients on the whole system for the rest of the
// run.
// Iterative method: block 1 is eliminated with its factor and a loop on the
// Schur complement of block 1, preconditioned by block 2's factor (and,
// where the chain of separators would make that loop slow, by a coarse
// space on them), finds the block-2 unknowns. Second-order runs start from the corner solution and
// iterate the whole system, preconditioned by a symmetric block Gauss-Seidel
// sweep with the two factors and the k22 diagonal.
// Either way the solution is then refined: residuals summed in extended
// precision on the rows that no prescribed temperature fixes, corrections
// solved by the same path, until the correction is negligible against the
// range of the temperatures.
// The two-block loop spends most of its iterations before its residual
// starts falling fast, at every start: its first solution is taken to a
// tight tolerance, so that one refinement pass confirms it, and the
// refinement's corrections and the rounding check's estimate, which need
// few digits, loosely, each from the projection of its right-hand side on
// the first loop's search directions.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <new>


#include "heatsolve/coarse_space.h"
#include "heatsolve/heat.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/progress.h"
#include "solver/frame/swapfile.h"
#include "solver/sparse/factor.h"
#include "solver/sparse/graphs.h"
#include "solver/sparse/pcg.h"
#include "solver/sparse/union_find.h"

namespace heatsolve {

namespace {

using frame::fatal_error;

// Iteration bound of every loop: at it the loop hands back its iterate, and
// the refinement judges the solution.
constexpr int kIterationCap = 5000;
// A loop of the present solution reached kIterationCap short of its
// tolerance (see loop_capped).
bool g_loop_capped = false;
// The refusal of a solution whose refinement stopped shrinking its
// corrections while its loops ran to their bound short of their tolerance:
// the iteration, not the model, stopped converging.
constexpr const char* kIterationRefusal = "The equations could not be solved: the iteration could not continue";
// The refusal of a system whose convection and radiation hold its level
// more weakly than the rounding of its conductances resolves.
constexpr const char* kLevelRefusal =
    "Improper mesh, properties, or boundary conditions: convection and radiation hold the temperatures' level more "
    "weakly than the rounding of the conductances resolves";

// The present system's level is held by films or radiation weaker than the hold that
// precision resolves with certainty (check_held_level): where its solution
// fails, it is refused for that precision.
bool g_weak_hold = false;
[[noreturn]] void improper_model() {
    if (g_weak_hold) fatal_error("%s", kLevelRefusal);
    frame::error_improper_model();
}

// The refinement: done when a correction is at most kRefineDone of the range
// of the temperatures; a refinement that stops shrinking its corrections
// (each at least half the last) or reaches kRefinePasses leaves a solution
// accepted only while its last correction is at most kRefineAccepted of the
// range.
constexpr double kRefineDone = 1e-10;
constexpr double kRefineAccepted = 1e-7;
constexpr int kRefinePasses = 30;
// The largest move of the answer that the rounding of the assembled
// conductances may leave, of the temperature range, and the margin of the
// measured error over its estimate (see check_conductance_rounding).
constexpr double kRoundingBound = 1e-5;
constexpr double kRoundingMargin = 3.0;
// The first-order two-block method (see heat_solve): its first solution's
// loop tolerance, and that of the refinement's corrections and of the
// rounding check's estimate.
constexpr double kTwoBlockFirstTol = 1e-9;
constexpr double kTwoBlockLaterTol = 1e-4;
// The rounding check solved at a looser tolerance solves again at the
// run's own once its estimate is within this factor of the bound.
constexpr double kRoundingLooseGuard = 10.0;
// The largest residual of a solution, relative to the right-hand side.
constexpr double kResidualLimit = 1e-2;
// The weakest hold of a system without a held temperature (see
// check_held_level), first and second order.
constexpr double kWeakestHold = 1e-13;
constexpr double kWeakestHoldSecondOrder = 1e-10;

struct SolverWork {
    std::vector<std::int32_t> inverse;  // node -> position
    std::vector<std::int32_t> order;    // position -> node
    std::vector<double> scratch;        // one vector of k11.n in the node order
    // The two-block structure's coupling values (by b12's entries) and block
    // 2's matrix (by b2g's diagonal and entries), in double precision: they
    // enter the operator of the Schur-complement loop, whose answer is as
    // accurate as they are.
    std::vector<double> coupling, block2_diag, block2_offdiag;
};
SolverWork g_work;

// The search directions of the first Schur-complement loop of the present
// factors, kept for the later loops of the same system (the refinement's
// corrections, the rounding check's estimate): each of those starts from
// the projection of its right-hand side on them. The loop's slow start is
// its search for the extreme parts of the spectrum, which the first loop's
// directions span: from that start the later loops converge in a fraction
// of the iterations. The directions are conjugate in the operator, so the
// projection is a sum of one term per direction; kept in single
// precision, as a start needs no more. Only where each later loop starts
// changes: it stops on its own residual, as the first one does.
struct SchurDirections {
    std::vector<float> w;           // `count` directions of `n` values, one after the other
    std::vector<double> curvature;  // w_i . S w_i
    std::int32_t n = 0;
    int count = 0;
    int room = 0;        // directions the first loop may keep
    bool taken = false;  // the first loop has run: later loops start from what it kept
};
SchurDirections g_directions;

// The most directions kept, and the share they may take of the memory left
// to the run beside the vectors that the rest of the solution allocates
// (the refinement's, the rounding check's and the loops', fewer than
// kSolutionVectorBytes per unknown).
constexpr int kKeptDirections = 400;
constexpr double kKeptDirectionsMemoryShare = 0.25;
constexpr double kSolutionVectorBytes = 256.0;

void directions_free() {
    SchurDirections& k = g_directions;
    std::vector<float>().swap(k.w);
    std::vector<double>().swap(k.curvature);
    k = SchurDirections();
}

int no_log(const char*, ...) { return 0; }

// Calls f(row, column, position) for every stored entry of a one-based graph
// (row and column 0-based, position into its value array).
template <class G, class F>
void for_each_entry(const G& g, F&& f) {
    for (std::int32_t i = 0; i < g.n; ++i)
        for (std::int32_t q = g.row_start[static_cast<std::size_t>(i)] - 1;
             q < g.row_start[static_cast<std::size_t>(i) + 1] - 1; ++q)
            f(i, g.col_index[static_cast<std::size_t>(q)] - 1, q);
}

// Position in `offdiag` of row `row` (0-based) of column `col`; the search stays
// within the column's own subscripts.
std::int32_t factor_entry(const sparse::ScalarFactor& f, std::int32_t col, std::int32_t row) {
    const std::int32_t count =
        f.col_start[static_cast<std::size_t>(col) + 1] - f.col_start[static_cast<std::size_t>(col)];
    const std::int32_t s0 = f.sub_start[static_cast<std::size_t>(col)] - 1;
    for (std::int32_t t = 0; t < count; ++t)
        if (f.subscripts[static_cast<std::size_t>(s0 + t)] == row + 1)
            return f.col_start[static_cast<std::size_t>(col)] - 1 + t;
    frame::internal_error(frame::kInternalMissingFactorBlock);
}

// Position of column `col` (0-based) in row `row` of a one-based graph.
std::int32_t row_entry(const sparse::AdjacencyGraph& g, std::int32_t row, std::int32_t col) {
    for (std::int32_t q = g.row_start[static_cast<std::size_t>(row)] - 1;
         q < g.row_start[static_cast<std::size_t>(row) + 1] - 1; ++q)
        if (g.col_index[static_cast<std::size_t>(q)] == col + 1) return q;
    frame::internal_error(frame::kInternalMissingFactorBlock);
}

// Value p of a factor's diagonal or off-diagonal array, in its precision.
void factor_put(sparse::ScalarFactor& f, bool diagonal, std::int32_t p, double v) {
    const std::size_t i = static_cast<std::size_t>(p);
    if (f.is_double)
        (diagonal ? f.diag_d : f.offdiag_d)[i] = v;
    else
        (diagonal ? f.diag_f : f.offdiag_f)[i] = static_cast<float>(v);
}

// Values of the two factors (in their precision), the coupling and block 2's
// matrix from k11, in the node order.
void factor_fill() {
    HeatRunState& h = heat;
    HeatStructure& s = h.current;
    const std::int32_t nb1 = s.b1.n;
    for (sparse::ScalarFactor* f : {&s.b1, &s.b2}) {
        std::fill(f->offdiag_f.begin(), f->offdiag_f.end(), 0.0f);
        std::fill(f->offdiag_d.begin(), f->offdiag_d.end(), 0.0);
    }
    frame::guarded_assign(g_work.coupling, static_cast<std::size_t>(s.b12.n_adj), 0.0);
    frame::guarded_assign(g_work.block2_diag, static_cast<std::size_t>(s.b2g.n), 0.0);
    frame::guarded_assign(g_work.block2_offdiag, static_cast<std::size_t>(s.b2g.n_adj), 0.0);
    const auto& inv = g_work.inverse;
    for (std::int32_t i = 0; i < h.k11.n; ++i) {
        const std::int32_t p = inv[static_cast<std::size_t>(i)];
        const double v = h.k11.diag[static_cast<std::size_t>(i)];
        if (p < nb1) {
            factor_put(s.b1, true, p, v);
        } else {
            factor_put(s.b2, true, p - nb1, v);
            if (s.b2g.n > 0) g_work.block2_diag[static_cast<std::size_t>(p - nb1)] = v;
        }
    }
    for_each_entry(h.k11, [&](std::int32_t i, std::int32_t c, std::int32_t q) {
        std::int32_t lo = inv[static_cast<std::size_t>(i)];
        std::int32_t hi = inv[static_cast<std::size_t>(c)];
        if (lo > hi) std::swap(lo, hi);
        const double v = h.k11.offdiag[static_cast<std::size_t>(q)];
        if (hi < nb1) {
            factor_put(s.b1, false, factor_entry(s.b1, lo, hi), v);
        } else if (lo < nb1) {
            g_work.coupling[static_cast<std::size_t>(row_entry(s.b12, lo, hi - nb1))] = v;
        } else {
            factor_put(s.b2, false, factor_entry(s.b2, lo - nb1, hi - nb1), v);
            if (s.b2g.n > 0)
                g_work.block2_offdiag[static_cast<std::size_t>(row_entry(s.b2g, lo - nb1, hi - nb1))] = v;
        }
    });
}

// Cholesky factorisation of one block in its storage; false when a pivot is
// not positive.
bool factor_block(sparse::ScalarFactor& f) {
    if (f.n == 0) return true;
    const double t0 = frame::elapsed_seconds();
    if (sparse::factor_cholesky<1, 1>(f) != 0) return false;
    report_info_printf("Triangularization time = %.0f sec\n", frame::elapsed_seconds() - t0);
    return true;
}

void factor_solve(const sparse::ScalarFactor& f, double* v) { sparse::factor_solve<1, 1>(f, v); }

// A fingerprint of the assembled system's values (k11, k12, k22, held rows
// included through their diagonals): two independent 64-bit mixes of every
// value's bits, in order.
void system_fingerprint(std::uint64_t out[2]) {
    const HeatRunState& h = heat;
    std::uint64_t a = 0x243F6A8885A308D3ull, b = 0x13198A2E03707344ull;
    auto mix = [&](const auto& values) {
        for (const auto v : values) {
            const double d = static_cast<double>(v);
            std::uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            a = (a ^ bits) * 0x100000001B3ull;
            a ^= a >> 29;
            b = (b + bits) * 0x9E3779B97F4A7C15ull;
            b ^= b >> 31;
        }
        a = (a ^ values.size()) * 0x100000001B3ull;
        b = (b + values.size()) * 0x9E3779B97F4A7C15ull;
    };
    mix(h.k11.diag);
    mix(h.k11.offdiag);
    mix(h.k12.blocks);
    mix(h.k22.diag);
    mix(h.k22.offdiag);
    out[0] = a;
    out[1] = b;
}

// A transient run's step whose system is the one its saved factors were
// made from (the same values bit for bit, as a linear run's steps of one
// increment assemble): true when they are read back in place of factorising.
bool factors_saved_for(const std::uint64_t fingerprint[2]) {
    const HeatRunState& h = heat;
    return h.transient && h.factored_saved && fingerprint[0] == h.factored_system[0] &&
           fingerprint[1] == h.factored_system[1];
}

// Keeps the values of a transient run's freshly made factors on the
// temporary file (in the room the first ones took) with the fingerprint of
// their system.
void save_factors(std::initializer_list<sparse::ScalarFactor*> factors, const std::uint64_t fingerprint[2]) {
    HeatRunState& h = heat;
    if (!h.transient) return;
    if (h.factored_saved)
        for (sparse::ScalarFactor* f : factors)
            if (f->values_pos >= 0) {
                frame::tmp_seek(f->values_pos, 0);
                break;
            }
    if (!h.factored_saved) frame::tmp_seek(0, 2);
    for (sparse::ScalarFactor* f : factors) sparse::factor_swap_out_values(*f);
    h.factored_system[0] = fingerprint[0];
    h.factored_system[1] = fingerprint[1];
    h.factored_saved = true;
}

// The run has the whole second-order system's factor structure: it has one,
// and the direct method (one corner block) is the chosen structure.
bool whole_factor_possible() { return heat.whole.n > 0 && heat.current.b1.n == 0; }

// The run solves with the whole factor: possible and taken.
bool whole_factor_in_use() { return whole_factor_possible() && heat.whole_chosen; }

// Adds `iterations` of a loop on the whole or the hierarchical unknowns to
// the run's loop work: each takes about two passes over the corner factor
// and one over each matrix.
void note_loop_work(int iterations) {
    HeatRunState& h = heat;
    const double per_iteration = 4.0 * h.current.b2.n_mat + 2.0 * (h.k11.n_adj + h.k12.n_adj + h.k22.n_adj) +
                                 h.k11.n + h.k22.n;
    h.loop_work += std::max(iterations, 0) * per_iteration;
}

// Reads back the inverse order of n unknowns kept at `pos` of the temporary
// file (g_work.inverse) and builds the order from it (g_work.order), with
// room for n in g_work.scratch.
void read_node_order(std::int64_t pos, std::int32_t n) {
    frame::guarded_resize(g_work.inverse, static_cast<std::size_t>(n));
    frame::guarded_resize(g_work.order, static_cast<std::size_t>(n));
    frame::guarded_resize(g_work.scratch, static_cast<std::size_t>(n));
    frame::tmp_seek(pos, 0);
    if (n) frame::tmp_read(g_work.inverse.data(), 4, static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t p = g_work.inverse[static_cast<std::size_t>(i)];
        if (p < 0 || p >= n) frame::internal_error(frame::kInternalNotAPermutation);
        g_work.order[static_cast<std::size_t>(p)] = i;
    }
}

// The whole second-order system's factor: its inverse order read back, its
// values filled from k11, k12 and k22 in double precision and factorised, or
// read back when a transient run saved them for the same system.
void prepare_whole_factor() {
    HeatRunState& h = heat;
    sparse::ScalarFactor& f = h.whole;
    const std::int32_t n1 = h.k11.n, n = n1 + h.k22.n;
    read_node_order(h.whole_perm_pos, n);
    sparse::factor_alloc_structure(f);
    sparse::factor_reload_structure(f);
    sparse::factor_free_values(f);
    f.is_double = 1;
    sparse::factor_alloc_values(f);
    std::uint64_t fingerprint[2];
    system_fingerprint(fingerprint);
    if (factors_saved_for(fingerprint)) {
        sparse::factor_reload_values(f);
        return;
    }
    const auto& inv = g_work.inverse;
    for (std::int32_t i = 0; i < n; ++i)
        f.diag_d[static_cast<std::size_t>(inv[static_cast<std::size_t>(i)])] =
            i < n1 ? h.k11.diag[static_cast<std::size_t>(i)] : h.k22.diag[static_cast<std::size_t>(i - n1)];
    std::fill(f.offdiag_d.begin(), f.offdiag_d.end(), 0.0);
    auto put = [&](std::int32_t i, std::int32_t c, double v) {
        std::int32_t lo = inv[static_cast<std::size_t>(i)], hi = inv[static_cast<std::size_t>(c)];
        if (lo > hi) std::swap(lo, hi);
        f.offdiag_d[static_cast<std::size_t>(factor_entry(f, lo, hi))] = v;
    };
    for_each_entry(h.k11, [&](std::int32_t i, std::int32_t c, std::int32_t q) {
        put(i, c, h.k11.offdiag[static_cast<std::size_t>(q)]);
    });
    for_each_entry(h.k22, [&](std::int32_t i, std::int32_t c, std::int32_t q) {
        put(n1 + i, n1 + c, h.k22.offdiag[static_cast<std::size_t>(q)]);
    });
    for_each_entry(h.k12, [&](std::int32_t i, std::int32_t c, std::int32_t q) {
        put(i, n1 + c, h.k12.blocks[static_cast<std::size_t>(q)]);
    });
    if (!factor_block(f)) improper_model();
    save_factors({&f}, fingerprint);
}

void coarse_prepare(const std::uint64_t fingerprint[2], bool repeated);

// Reads the node order and the chosen structure back, fills and factorises
// the blocks (block 1 in the first part of the progress range, block 2 after
// it, up to 0.1 for the iterative structure and 0.95 for the direct one).
// A second-order run that has the whole system's factor makes that one alone.
void prepare_factors() {
    HeatRunState& h = heat;
    if (whole_factor_possible() && !h.whole_chosen && h.loop_work > h.whole_work) h.whole_chosen = true;
    if (whole_factor_in_use()) {
        prepare_whole_factor();
        return;
    }
    HeatStructure& s = h.current;
    const std::int32_t n = h.k11.n;
    read_node_order(s.perm_pos, n);
    for (sparse::ScalarFactor* f : {&s.b1, &s.b2}) {
        sparse::factor_alloc_structure(*f);
        sparse::factor_reload_structure(*f);
    }
    sparse::graph_alloc(s.b12);
    sparse::coupling_reload_graph(s.b12);
    if (s.b1.n > 0) {
        sparse::graph_alloc(s.b2g);
        sparse::blockmat_reload_graph(s.b2g);
    }
    // The factors are double precision. A thin plate's or a slender bar's
    // axial conductances are far smaller than its transverse ones, and a
    // system without a held temperature is a conduction matrix, singular on
    // a constant field, plus films that may be smaller still: a
    // single-precision factor rounds either away, and preconditions the
    // loops with a matrix that is no longer the system's, or not definite.
    const double split = n > 0 ? static_cast<double>(s.b1.n) / n : 0.0;
    for (sparse::ScalarFactor* f : {&s.b1, &s.b2}) {
        sparse::factor_free_values(*f);
        f->is_double = 1;
        sparse::factor_alloc_values(*f);
    }
    factor_fill();
    std::uint64_t fingerprint[2];
    system_fingerprint(fingerprint);
    const bool repeated = factors_saved_for(fingerprint);
    if (repeated) {
        sparse::factor_reload_values(s.b1);
        sparse::factor_reload_values(s.b2);
    } else {
        frame::progress_set_range(0.0, split);
        bool factored = factor_block(s.b1);
        frame::progress_set_range(split, 1.0);
        factored = factored && factor_block(s.b2);
        if (!factored) improper_model();
        save_factors({&s.b1, &s.b2}, fingerprint);
    }
    if (s.b1.n > 0) coarse_prepare(fingerprint, repeated);
}

void release_factors() {
    HeatStructure& s = heat.current;
    sparse::factor_free(s.b1);
    sparse::factor_free(s.b2);
    sparse::coupling_free(s.b12);
    sparse::blockmat_free(s.b2g);
    sparse::factor_free(heat.whole);
    std::vector<std::int32_t>().swap(g_work.inverse);
    std::vector<std::int32_t>().swap(g_work.order);
    std::vector<double>().swap(g_work.scratch);
    std::vector<double>().swap(g_work.coupling);
    std::vector<double>().swap(g_work.block2_diag);
    std::vector<double>().swap(g_work.block2_offdiag);
    directions_free();
}

double dot(const double* a, const double* b, std::int64_t n) {
    long double s = 0.0L;
    for (std::int64_t i = 0; i < n; ++i) s += static_cast<long double>(a[i]) * b[i];
    return static_cast<double>(s);
}

// The loop settings shared by every loop of this file: the bound, and the
// iteration lines into the report with -info.
sparse::PcgLoop make_loop(std::int32_t rows, bool trace = true) {
    sparse::PcgLoop loop;
    loop.rows = rows;
    loop.cap = kIterationCap;
    loop.cap_returns = true;
    loop.log = trace ? report_info_printf : no_log;
    return loop;
}

void loop_end() {
    frame::progress_set_fraction(1.0);
    frame::mem_status(nullptr);
}

// Notes a loop that took `steps` steps and left the residual r of `n`
// values against the reference norm `bn`: one that ran to its bound with
// the residual above its tolerance stopped short of it.
void loop_capped(int steps, const std::vector<double>& r, std::int64_t n, double bn, double tol) {
    if (steps >= kIterationCap && !(dot(r.data(), r.data(), n) <= tol * tol * bn * bn)) g_loop_capped = true;
}

// y = K11 v in node numbering (double values).
void matvec_k11(double* y, const double* v) {
    const auto& k = heat.k11;
    for (std::int32_t i = 0; i < k.n; ++i) y[i] = k.diag[static_cast<std::size_t>(i)] * v[i];
    for_each_entry(k, [&](std::int32_t i, std::int32_t c, std::int32_t q) {
        const double a = k.offdiag[static_cast<std::size_t>(q)];
        y[i] += a * v[c];
        y[c] += a * v[i];
    });
}

// v := K11^-1 v (node numbering) with the complete factor alone (direct structure).
void corner_factor_solve(double* v) {
    const std::int32_t n = heat.k11.n;
    double* w = g_work.scratch.data();
    for (std::int32_t i = 0; i < n; ++i) w[g_work.inverse[static_cast<std::size_t>(i)]] = v[i];
    factor_solve(heat.current.b2, w);
    for (std::int32_t i = 0; i < n; ++i) v[i] = w[g_work.inverse[static_cast<std::size_t>(i)]];
}

// Preconditioned conjugate gradients on K11 (node numbering): x from b, with
// k11's double-precision values as operator and the complete factor as
// preconditioner.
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
    const int steps = sparse::pcg_iterate<1>(
        make_loop(n, trace), x, r, bn, tol, [](double* y, const double* v) { matvec_k11(y, v); },
        [](double* z, const double* v) {
            std::copy(v, v + heat.k11.n, z);
            corner_factor_solve(z);
        },
        [](double*) {});
    loop_capped(steps, r, n, bn, tol);
}

// v := K11^-1 v to double accuracy (factor solve corrected by the loop).
void corner_solve(double* v) {
    const std::int32_t n = heat.k11.n;
    std::vector<double> b(v, v + n);
    corner_factor_solve(v);
    pcg_corner(v, b.data(), 1e-10, "", false);
}

// ---------------------------------------------------------------------------
// Two-block structure: operators in the node order.

// y = (K22 - K21 K11^-1 K12) v over block 2 (block 1 through its factor); w
// is work space of b1.n.
void matvec_block2_schur(double* y, const double* v, double* w) {
    const HeatStructure& s = heat.current;
    const auto& g = s.b2g;
    for (std::int32_t i = 0; i < g.n; ++i) y[i] = g_work.block2_diag[static_cast<std::size_t>(i)] * v[i];
    for_each_entry(g, [&](std::int32_t i, std::int32_t c, std::int32_t q) {
        const double a = g_work.block2_offdiag[static_cast<std::size_t>(q)];
        y[i] += a * v[c];
        y[c] += a * v[i];
    });
    std::fill(w, w + s.b1.n, 0.0);
    for_each_entry(s.b12, [&](std::int32_t i, std::int32_t j, std::int32_t q) {
        w[i] += g_work.coupling[static_cast<std::size_t>(q)] * v[j];
    });
    factor_solve(s.b1, w);
    for_each_entry(s.b12, [&](std::int32_t i, std::int32_t j, std::int32_t q) {
        y[j] -= g_work.coupling[static_cast<std::size_t>(q)] * w[i];
    });
}

// out = symmetric block Gauss-Seidel sweep with the two factors on `in`
// (k11.n doubles in the node order).
void precond_two_block(double* out, const double* in) {
    const HeatStructure& s = heat.current;
    const std::int32_t nb1 = s.b1.n, n = nb1 + s.b2.n;
    double* out2 = out + nb1;
    std::copy(in, in + n, out);
    factor_solve(s.b2, out2);
    for_each_entry(s.b12, [&](std::int32_t i, std::int32_t j, std::int32_t q) {
        out[i] -= g_work.coupling[static_cast<std::size_t>(q)] * out2[j];
    });
    factor_solve(s.b1, out);
    std::copy(in + nb1, in + n, out2);
    for_each_entry(s.b12, [&](std::int32_t i, std::int32_t j, std::int32_t q) {
        out2[j] -= g_work.coupling[static_cast<std::size_t>(q)] * out[i];
    });
    factor_solve(s.b2, out2);
}

// Room for the first loop's directions of n values: as many as a share of
// the memory left to the run beside the solution's own vectors holds, up to
// kKeptDirections; none when that memory is not known or the arrays cannot
// be had.
void directions_reserve(std::int32_t n) {
    SchurDirections& k = g_directions;
    directions_free();
    k.taken = true;
    k.n = n;
    if (n <= 0) return;
    frame::MemoryStatus status;
    frame::mem_status(&status);
    const std::uint64_t room = status.figure[0];
    if (room == frame::kMemoryUnknown) return;
    const double unknowns = static_cast<double>(heat.k11.n) + static_cast<double>(heat.k22.n);
    const double spare = static_cast<double>(room) - kSolutionVectorBytes * unknowns;
    if (!(spare > 0.0)) return;
    const double fits = kKeptDirectionsMemoryShare * spare / (sizeof(float) * static_cast<double>(n));
    const int count = static_cast<int>(std::min<double>(kKeptDirections, std::floor(fits)));
    if (count < 1) return;
    // Reserved, not filled: a loop of few iterations touches the room of
    // the directions it keeps only.
    try {
        k.w.reserve(static_cast<std::size_t>(count) * static_cast<std::size_t>(n));
        k.curvature.reserve(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        directions_free();
        k.taken = true;
        k.n = n;
        return;
    }
    k.room = count;
}

// Keeps direction d of the first loop and its curvature d . S d (q = S d),
// while there is room.
void directions_keep(const double* d, const double* q) {
    SchurDirections& k = g_directions;
    if (k.count >= k.room) return;
    const std::size_t n = static_cast<std::size_t>(k.n);
    const double curvature = dot(d, q, k.n);
    if (!(curvature > 0.0) || !std::isfinite(curvature)) {
        k.room = k.count;  // a direction without curvature ends what is kept
        return;
    }
    // Within the reserved room: no reallocation.
    k.w.resize(static_cast<std::size_t>(k.count + 1) * n);
    float* w = k.w.data() + static_cast<std::size_t>(k.count) * n;
    for (std::size_t i = 0; i < n; ++i) w[i] = static_cast<float>(d[i]);
    k.curvature.push_back(curvature);
    ++k.count;
}

// x2 (zero) := the projection of the solution of S x2 = c on the kept
// directions, sum_i (w_i . c) / (w_i . S w_i) w_i, with its residual in r.
// The single-precision directions are conjugate only nearly: a start that
// does not lower the energy 1/2 x.S x - c.x below that of zero is dropped.
void directions_start(double* x2, const std::vector<double>& c, std::vector<double>& r,
                      const std::function<void(double*, const double*)>& apply) {
    const SchurDirections& k = g_directions;
    const std::size_t n = static_cast<std::size_t>(k.n);
    std::vector<double> a;
    frame::guarded_resize(a, static_cast<std::size_t>(k.count));
    for (int i = 0; i < k.count; ++i) {
        const float* w = k.w.data() + static_cast<std::size_t>(i) * n;
        long double s = 0.0L;
        for (std::size_t j = 0; j < n; ++j) s += static_cast<long double>(w[j]) * c[j];
        a[static_cast<std::size_t>(i)] = static_cast<double>(s) / k.curvature[static_cast<std::size_t>(i)];
    }
    std::fill(x2, x2 + n, 0.0);
    for (int i = 0; i < k.count; ++i) {
        const float* w = k.w.data() + static_cast<std::size_t>(i) * n;
        const double ai = a[static_cast<std::size_t>(i)];
        for (std::size_t j = 0; j < n; ++j) x2[j] += ai * w[j];
    }
    apply(r.data(), x2);
    // S x2 = c - r: the energy is -1/2 x2.(c + r).
    double energy = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        energy += x2[j] * (0.5 * r[j] - c[j]);
        r[j] = c[j] - r[j];
    }
    if (energy < 0.0) return;
    std::fill(x2, x2 + n, 0.0);
    std::copy(c.begin(), c.end(), r.begin());
}

// ---------------------------------------------------------------------------
// The coarse space of the Schur-complement loop (coarse_space.h).

CoarseSpace g_coarse;

// Where the uniform-field quotient (uniform_field_quotient) is this or more,
// the coarse space is not made.
constexpr double kCoarseQuotient = 0.1;
// The share of the memory left to the run that the coarse space may take
// while it is made, counted array by array at its peak; it keeps far less
// (its parts, the kept entries of S Z and E's factor), and the loop's own
// vectors and kept directions fit the rest.
constexpr double kCoarseMemoryShare = 0.5;

void coarse_free() { g_coarse = CoarseSpace(); }

// Makes the coarse space of the present factors' system (see
// coarse_space.h): block 1's pieces are the connected parts of its unknowns
// in k11. It stays unmade where coarse_space_make says so, and where the
// memory left to the run is not known.
void coarse_make() {
    const HeatStructure& s = heat.current;
    const std::int32_t nb1 = s.b1.n;
    frame::MemoryStatus status;
    frame::mem_status(&status);
    const std::uint64_t room = status.figure[0];
    if (room == frame::kMemoryUnknown) return;
    std::vector<std::int32_t> slab;
    std::int32_t slabs = 0;
    {
        sparse::UnionFind joined(nb1);
        const auto& inv = g_work.inverse;
        for_each_entry(heat.k11, [&](std::int32_t i, std::int32_t j, std::int32_t) {
            const std::int32_t a = inv[static_cast<std::size_t>(i)], b = inv[static_cast<std::size_t>(j)];
            if (a < nb1 && b < nb1) joined.join(a, b);
        });
        slabs = joined.number(slab);
    }
    CoarseSystem system;
    system.nb1 = nb1;
    system.n2 = s.b2.n;
    system.b2g = &s.b2g;
    system.block2_diag = g_work.block2_diag.data();
    system.block2_offdiag = g_work.block2_offdiag.data();
    system.b12 = &s.b12;
    system.coupling = g_work.coupling.data();
    system.slab = &slab;
    system.slabs = slabs;
    system.block1_solve = [&](double* v) { factor_solve(s.b1, v); };
    system.room = kCoarseMemoryShare * static_cast<double>(room);
    if (coarse_space_make(system, g_coarse) != CoarseOutcome::kMade) return;
    report_info_printf("Coarse space: %d parts of block 2, %d colours, %lld values of its factor (at most %.0f)\n",
                       g_coarse.count, g_coarse.colours, static_cast<long long>(g_coarse.values), g_coarse.limit);
}

// The Schur complement's quotient on a uniform field against block 2's
// own: 1t S 1 / 1t K22 1. Near 1 where capacity or films hold most of each
// separator's diagonal (a short transient step): block 2's factor alone
// preconditions the loop well. Far below it the chain of separators
// carries the field, and the plain loop's steps grow with its length.
double uniform_field_quotient() {
    const HeatStructure& s = heat.current;
    const std::int32_t n2 = s.b2.n;
    std::vector<double> one(static_cast<std::size_t>(n2), 1.0), y(static_cast<std::size_t>(n2)),
        w(static_cast<std::size_t>(s.b1.n));
    matvec_block2_schur(y.data(), one.data(), w.data());
    double kept = 0.0, own = 0.0;
    for (std::int32_t j = 0; j < n2; ++j) {
        kept += y[static_cast<std::size_t>(j)];
        own += g_work.block2_diag[static_cast<std::size_t>(j)];
    }
    for (const double a : g_work.block2_offdiag) own += 2.0 * a;
    return kept / own;
}

// Makes the coarse space for the system of the present two-block factors
// (fingerprint), unless it is the one it was made for. A run whose first
// such system has a uniform-field quotient of kCoarseQuotient or more makes
// one only for a system `repeated` from the last step (a linear transient's
// steps), which it then keeps for all of them.
void coarse_prepare(const std::uint64_t fingerprint[2], bool repeated) {
    HeatRunState& h = heat;
    if (h.coarse_saved && h.coarse_system[0] == fingerprint[0] && h.coarse_system[1] == fingerprint[1]) return;
    coarse_free();
    h.coarse_saved = false;
    if (h.coarse_quotient < 0.0) h.coarse_quotient = std::max(uniform_field_quotient(), 0.0);
    if (!(h.coarse_quotient < kCoarseQuotient) && !repeated) return;
    h.coarse_saved = true;
    h.coarse_system[0] = fingerprint[0];
    h.coarse_system[1] = fingerprint[1];
    try {
        coarse_make();
    } catch (const std::bad_alloc&) {
        coarse_free();
    }
    if (!g_coarse.built) coarse_free();
}

// The preconditioner of the Schur-complement loop: z = (Pt M^-1 P + Q) r,
// with M block 2's factor; z = M^-1 r without a coarse space.
void precond_block2(double* z, const double* r) {
    const HeatStructure& s = heat.current;
    const std::int32_t n = s.b2.n;
    if (!g_coarse.built) {
        std::copy(r, r + n, z);
        factor_solve(s.b2, z);
        return;
    }
    coarse_space_precondition(g_coarse, n, z, r, [&](double* v) { factor_solve(s.b2, v); });
}

// Multiply-adds of one step of the Schur-complement loop: block 2's matrix
// (each off-diagonal value twice), the coupling twice, block 1's factor
// solve and block 2's, forward and back (the coarse space, where there is
// one, adds less than these).
double schur_step_cost() {
    const HeatStructure& s = heat.current;
    return 2.0 * s.b2g.n_adj + s.b2g.n + 2.0 * s.b12.n_adj + 2.0 * s.b1.n_mat + s.b1.n + 2.0 * s.b2.n_mat + s.b2.n;
}

// The present loop on the Schur complement gave the two-block structure up
// for the direct factor (direct_fallback): its answer is not the solution.
bool g_loop_gave_up = false;

// The block-2 unknowns x2 of the Schur complement system S x2 = c, where S
// is block 2's matrix less the coupling through block 1; block 2's factor
// preconditions, with the coarse space where the run made one. The first loop of the factors keeps its directions, a
// later one starts from the projection on them (x2 is zero on entry).
// Where the run has a direct fallback, a loop whose forecast steps cost
// more than the direct variant's factorisation gives up (g_loop_gave_up).
void pcg_block2(double* x2, const std::vector<double>& c, double tol) {
    const HeatStructure& s = heat.current;
    const std::int32_t n = s.b2.n;
    report_info_printf("1a:\n");
    frame::progress_set_fraction(0.0);
    std::vector<double> w, r;
    frame::guarded_assign(w, static_cast<std::size_t>(s.b1.n), 0.0);
    frame::guarded_assign(r, static_cast<std::size_t>(n), 0.0);
    const std::function<void(double*, const double*)> apply = [&](double* y, const double* v) {
        matvec_block2_schur(y, v, w.data());
    };
    const bool first = !g_directions.taken;
    if (first) directions_reserve(n);
    const double bn = std::sqrt(dot(c.data(), c.data(), n));
    std::fill(x2, x2 + n, 0.0);
    std::copy(c.begin(), c.end(), r.begin());
    if (!first && g_directions.count > 0 && g_directions.n == n && bn != 0.0) directions_start(x2, c, r, apply);
    if (bn * tol >= std::sqrt(dot(r.data(), r.data(), n))) {
    } else {
        sparse::PcgLoop loop = make_loop(n);
        bool short_of_test = false;
        if (heat.direct_fallback >= 0) {
            loop.step_cost = schur_step_cost();
            loop.alternative_cost = sparse::factorisation_cost(heat.variants[heat.direct_fallback].b2.multiply_adds);
            loop.stopped_short = &short_of_test;
        }
        const int steps = sparse::pcg_iterate<1>(
            loop, x2, r, bn, tol,
            [&](double* y, const double* v) {
                apply(y, v);
                if (first) directions_keep(v, y);
            },
            [](double* z, const double* v) { precond_block2(z, v); }, [](double*) {});
        loop_capped(steps, r, n, bn, tol);
        g_loop_gave_up = short_of_test && steps < kIterationCap;
    }
    loop_end();
}

// K11 x = rhs with the two-block structure: block 1 eliminated by its
// factor, the Schur complement iterated, block 1 back-substituted.
void solve_block_elimination(double* x, const double* rhs, double tol) {
    const HeatRunState& h = heat;
    const HeatStructure& s = h.current;
    const std::int32_t n = h.k11.n, nb1 = s.b1.n;
    const auto& inv = g_work.inverse;
    std::vector<double> b, xp;
    frame::guarded_assign(b, static_cast<std::size_t>(n), 0.0);
    frame::guarded_assign(xp, static_cast<std::size_t>(n), 0.0);
    for (std::int32_t i = 0; i < n; ++i) b[static_cast<std::size_t>(inv[static_cast<std::size_t>(i)])] = rhs[i];
    double* x1 = xp.data();
    double* x2 = xp.data() + nb1;
    std::copy(b.begin(), b.begin() + nb1, x1);
    factor_solve(s.b1, x1);
    std::vector<double> c(b.begin() + nb1, b.end());
    for_each_entry(s.b12, [&](std::int32_t i, std::int32_t j, std::int32_t q) {
        c[static_cast<std::size_t>(j)] -= g_work.coupling[static_cast<std::size_t>(q)] * x1[i];
    });
    pcg_block2(x2, c, tol);
    std::copy(b.begin(), b.begin() + nb1, x1);
    for_each_entry(s.b12, [&](std::int32_t i, std::int32_t j, std::int32_t q) {
        x1[i] -= g_work.coupling[static_cast<std::size_t>(q)] * x2[j];
    });
    factor_solve(s.b1, x1);
    for (std::int32_t i = 0; i < n; ++i) x[i] = xp[static_cast<std::size_t>(inv[static_cast<std::size_t>(i)])];
}

// The two-block structure given up for the direct variant
// (direct_fallback) once its loop forecast more work than that variant's
// factorisation: the two-block factors are released and, where what the
// direct method holds fits the memory then left, the direct variant
// becomes the run's structure for this and every later solution, factored
// now. Where it does not fit (a memory limit the run's own arrays have come
// near), or its factorisation runs out of memory all the same, the
// two-block factors are made again and the run keeps them. Either way the
// run has no fallback left. True when the direct variant was taken.
bool give_two_block_up() {
    HeatRunState& h = heat;
    const int variant = h.direct_fallback;
    h.direct_fallback = -1;
    release_factors();
    coarse_free();
    h.coarse_saved = false;
    h.factored_saved = false;
    const std::uint64_t need = heat_first_order_direct_bytes(h.variants[variant].b2);
    const std::uint64_t left = frame::mem_status(nullptr)->figure[0];
    if (need > left) {
        report_info_printf("The iterative method would cost more than the direct factorisation; the direct method "
                           "needs %llu KB, %llu KB are left: the iterative method goes on\n",
                           static_cast<unsigned long long>(need >> 10), static_cast<unsigned long long>(left >> 10));
        prepare_factors();
        return false;
    }
    report_info_printf("The iterative method would cost more than the direct factorisation: the direct method is "
                       "used\n");
    // The two-block structure, its factors released: what the run goes back
    // to where the direct factorisation finds its memory short.
    const HeatStructure two_block = h.current;
    try {
        const frame::MemoryTrial trial;
        h.current = h.variants[variant];
        prepare_factors();
        return true;
    } catch (const frame::MemoryShort&) {
    } catch (const std::bad_alloc&) {
    }
    report_info_printf("The direct factorisation ran out of memory: the iterative method goes on\n");
    release_factors();
    h.current = two_block;
    prepare_factors();
    return false;
}

// K11 x = b (x in node numbering) with the prepared factors.
void solve_one_block(double* x, const double* b, double tol) {
    const std::int32_t n = heat.k11.n;
    std::fill(x, x + n, 0.0);
    if (heat.current.b1.n > 0) {
        g_loop_gave_up = false;
        solve_block_elimination(x, b, tol);
        if (!g_loop_gave_up) return;
        g_loop_gave_up = false;
        std::fill(x, x + n, 0.0);
        if (!give_two_block_up()) {
            solve_block_elimination(x, b, tol);
            return;
        }
    }
    pcg_corner(x, b, tol, "1a:", true);
}

// ---------------------------------------------------------------------------
// Second order.

// y = S v = (K22 - K21 K11^-1 K12) v; w is work space of k11.n.
void matvec_midside_schur(double* y, const double* v, double* w) {
    const HeatRunState& h = heat;
    const auto& k22 = h.k22;
    for (std::int32_t i = 0; i < k22.n; ++i) y[i] = k22.diag[static_cast<std::size_t>(i)] * v[i];
    for_each_entry(k22, [&](std::int32_t i, std::int32_t c, std::int32_t q) {
        const double a = k22.offdiag[static_cast<std::size_t>(q)];
        y[i] += a * v[c];
        y[c] += a * v[i];
    });
    const auto& k12 = h.k12;
    std::fill(w, w + h.k11.n, 0.0);
    for_each_entry(k12, [&](std::int32_t i, std::int32_t j, std::int32_t q) {
        w[i] += k12.blocks[static_cast<std::size_t>(q)] * v[j];
    });
    corner_solve(w);
    for_each_entry(k12, [&](std::int32_t i, std::int32_t j, std::int32_t q) {
        y[j] -= k12.blocks[static_cast<std::size_t>(q)] * w[i];
    });
}

// Direct structure: the corner block solved alone, the hierarchical unknowns
// from their Schur complement, the corner unknowns by back-substitution.
void solve_second_order_split(double* x, const double* b, double tol) {
    HeatRunState& h = heat;
    const std::int32_t n1 = h.k11.n, n2 = h.k22.n;
    double* x1 = x;
    double* x2 = x + n1;
    std::vector<double> b1(b, b + n1);
    std::copy(b1.begin(), b1.end(), x1);
    corner_solve(x1);
    report_info_printf("2a:\n");
    std::vector<double> b2(b + n1, b + n1 + n2), r;
    for_each_entry(h.k12, [&](std::int32_t i, std::int32_t j, std::int32_t q) {
        b2[static_cast<std::size_t>(j)] -= h.k12.blocks[static_cast<std::size_t>(q)] * x1[i];
    });
    std::fill(x2, x2 + n2, 0.0);
    std::vector<double> w(static_cast<std::size_t>(n1));
    r = b2;
    const double bn = std::sqrt(dot(b2.data(), b2.data(), n2));
    if (bn > 0.0) {
        // Schur complement of the corner block, diagonal preconditioner.
        const int iterations = sparse::pcg_iterate<1>(
            make_loop(n2), x2, r, bn, tol, [&](double* y, const double* v) { matvec_midside_schur(y, v, w.data()); },
            [&](double* z, const double* v) {
                for (std::int32_t i = 0; i < n2; ++i) z[i] = v[i] / h.k22.diag[static_cast<std::size_t>(i)];
            },
            [](double*) {});
        note_loop_work(iterations);
    }
    std::copy(b1.begin(), b1.end(), x1);
    for_each_entry(h.k12, [&](std::int32_t i, std::int32_t j, std::int32_t q) {
        x1[i] -= h.k12.blocks[static_cast<std::size_t>(q)] * x2[j];
    });
    corner_solve(x1);
}

// Whole-system preconditioner: the two-block sweep on the corner part (in the
// node order) and the k22 diagonal on the hierarchical part.
void precond_corner_midside(double* z, const double* r) {
    const HeatRunState& h = heat;
    const std::int32_t n1 = h.k11.n;
    const auto& inv = g_work.inverse;
    std::vector<double> in;
    frame::guarded_resize(in, static_cast<std::size_t>(n1));
    for (std::int32_t i = 0; i < n1; ++i) in[static_cast<std::size_t>(inv[static_cast<std::size_t>(i)])] = r[i];
    double* out = g_work.scratch.data();
    precond_two_block(out, in.data());
    for (std::int32_t i = 0; i < n1; ++i) z[i] = out[inv[static_cast<std::size_t>(i)]];
    for (std::int32_t j = 0; j < h.k22.n; ++j) z[n1 + j] = r[n1 + j] / h.k22.diag[static_cast<std::size_t>(j)];
}

// Iterative structure: the corner block solved alone at a looser tolerance,
// then the whole system iterated until both the residual and the largest
// corner step are small.
void solve_second_order_whole(double* x, const double* rhs, double tol) {
    HeatRunState& h = heat;
    const std::int32_t n1 = h.k11.n, n2 = h.k22.n, n = n1 + n2;
    // Without a held temperature the field's level is set by the films
    // alone, and a loose residual leaves it off by as much relative to
    // them: such systems are solved to the full tolerance throughout.
    const double loose = h.held_temperature ? std::pow(tol, 0.6) : tol;
    frame::progress_push();
    frame::progress_set_range(0.0, 0.1);
    solve_one_block(x, rhs, loose);
    frame::progress_pop();
    double m = 0.0;
    for (std::int32_t i = 0; i < n1; ++i) m = std::max(m, std::fabs(x[i]));
    const double delta = static_cast<float>(m * tol);
    std::fill(x + n1, x + n, 0.0);

    report_info_printf("2b:\n");
    frame::progress_set_fraction(0.0);
    std::vector<double> b, r;
    frame::guarded_resize(b, static_cast<std::size_t>(n));
    frame::guarded_resize(r, static_cast<std::size_t>(n));
    std::copy(rhs, rhs + n, b.begin());
    heat_matvec_system(r.data(), x);
    for (std::int32_t i = 0; i < n; ++i)
        r[static_cast<std::size_t>(i)] = b[static_cast<std::size_t>(i)] - r[static_cast<std::size_t>(i)];
    const double bn = std::sqrt(dot(b.data(), b.data(), n));
    if (bn * loose >= std::sqrt(dot(r.data(), r.data(), n))) {
    } else if (bn == 0.0) {
        std::fill(x, x + n, 0.0);
    } else {
        sparse::PcgLoop loop = make_loop(n);
        loop.dx_test = true;
        loop.delta = delta;
        loop.dx_rows = n1;
        loop.dx_line = "%3d: rnr = %12g, epsilon = %7g, dxmax = %12g, delta = %7.3g\n     alpha = %12g, beta =%12g\n";
        note_loop_work(
            sparse::pcg_iterate<1>(loop, x, r, bn, loose, heat_matvec_system, precond_corner_midside, [](double*) {}));
    }
    loop_end();
}

// The system as single precision holds it: the right-hand sides, the
// coupling and hierarchical values, and the corner values as the factor
// takes them. A value past the single-precision range (conductances or film
// coefficients times areas beyond 3.4e38, or a fixed diagonal that large
// times a held temperature) would leave infinities in the solution, or a
// right-hand side of infinite norm that the loops take as solved by their
// zero start. A hierarchical diagonal below the normal numbers (conductances
// under 1.2e-38) keeps too few digits to solve with; the corner values only
// precondition loops on their double-precision values, which keep every
// digit. So does a right-hand side entry below the normal numbers that is
// within single precision's 24 bits of the largest one (a held temperature
// times a fixed diagonal under 1.2e-38): it carries the load with too few
// digits. Either ends the run as a model whose results cannot be right. An
// off-diagonal value only has to be finite, and a right-hand side entry far
// below the largest may lie below the normal numbers: such a value is what
// rounding leaves of terms that cancel, or too small to matter.
void check_single_precision_system() {
    const HeatRunState& h = heat;
    auto finite = [](double v) { return std::isfinite(static_cast<float>(v)); };
    auto diagonal = [&](double v) { return finite(v) && !frame::below_normal_single(v); };
    bool ok = std::all_of(h.k11.diag.begin(), h.k11.diag.end(), finite) &&
              std::all_of(h.k11.offdiag.begin(), h.k11.offdiag.end(), finite) &&
              std::all_of(h.k11.rhs.begin(), h.k11.rhs.end(), finite) &&
              std::all_of(h.k12.blocks.begin(), h.k12.blocks.end(), finite) &&
              std::all_of(h.k22.diag.begin(), h.k22.diag.end(), diagonal) &&
              std::all_of(h.k22.offdiag.begin(), h.k22.offdiag.end(), finite) &&
              std::all_of(h.k22.rhs.begin(), h.k22.rhs.end(), finite);
    if (ok) {
        float largest = 0.0f;
        for (const auto* rhs : {&h.k11.rhs, &h.k22.rhs})
            for (float v : *rhs) largest = std::max(largest, std::fabs(v));
        const float significant = std::ldexp(largest, -24);
        for (const auto* rhs : {&h.k11.rhs, &h.k22.rhs})
            for (float v : *rhs)
                if (frame::below_normal_single(v) && std::fabs(v) >= significant) ok = false;
    }
    if (!ok) frame::error_improper_model();
}

// The residual of a solution on the system as assembled (the corner values
// in double precision), in units of the right-hand side. The loops stop at
// their tolerance, 1e-3 at the loosest; a residual far above it is a loop
// that stopped without the solution (a breakdown on a preconditioner that
// rounding has made indefinite), whose temperatures are not the model's.
void check_solution_residual(const double* x, const double* rhs) {
    const HeatRunState& h = heat;
    const std::int32_t n1 = h.k11.n, n = n1 + h.k22.n;
    std::vector<double> r;
    frame::guarded_assign(r, static_cast<std::size_t>(n), 0.0);
    heat_matvec_system(r.data(), x);
    double bb = 0.0, rr = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        const double b = rhs[i];
        const double d = b - r[static_cast<std::size_t>(i)];
        bb += b * b;
        rr += d * d;
    }
    if (!(rr <= kResidualLimit * kResidualLimit * bb)) improper_model();
}

template <class T>
void system_product(T* y, const double* v);

// A system that no held temperature anchors is held at its level only by
// what films, radiation and capacity add to the conduction, whose rows sum
// to zero: the corner rows' sums against their diagonals. The solution's
// level is resolved while that ratio stays above the rounding of the values
// it is solved with: double precision for a first-order system; for a
// second-order one, the single-precision coupling with the hierarchical
// unknowns. A system without films or radiation held more weakly is
// refused as too few boundary conditions, the same in every unit of length.
// One with films or radiation has its level fixed by its energy balance
// however weak they are against the conduction (a ratio that falls with
// the mesh's size): it is solved, and the refinement and the rounding check
// judge the answer, unless the films' own hold (their row sums, exact) is
// no larger than the rounding the conduction's row sums carry (their sums
// less the films'), where no precision resolves the level.
void check_held_level() {
    const HeatRunState& h = heat;
    g_weak_hold = false;
    if (h.held_temperature) return;
    const std::int32_t n1 = h.k11.n, n = n1 + h.k22.n;
    std::vector<double> one, y;
    frame::guarded_assign(one, static_cast<std::size_t>(n), 0.0);
    std::fill(one.begin(), one.begin() + n1, 1.0);
    frame::guarded_assign(y, static_cast<std::size_t>(n), 0.0);
    system_product(y.data(), one.data());
    double held = 0.0, size = 0.0;
    for (std::int32_t i = 0; i < n1; ++i) {
        held += std::fabs(y[static_cast<std::size_t>(i)]);
        size += std::fabs(h.k11.diag[static_cast<std::size_t>(i)]);
    }
    const double floor = h.order == 2 ? kWeakestHoldSecondOrder : kWeakestHold;
    if (held > floor * size) return;
    if (!(h.film_total > 0.0) && !(h.radiation_total > 0.0)) fatal_error("Not enough boundary conditions");
    g_weak_hold = true;
    if (h.radiation_total > 0.0 || static_cast<std::int32_t>(h.film_hold.size()) < n) return;
    double films = 0.0, rounding = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        const double f = h.film_hold[static_cast<std::size_t>(i)];
        films += f;
        rounding += std::fabs(y[static_cast<std::size_t>(i)] - f);
    }
    if (!(films > rounding)) fatal_error("%s", kLevelRefusal);
}

// y = A v over the whole system (k11, k12, k22), summed in T.
template <class T>
void system_product(T* y, const double* v) {
    const HeatRunState& h = heat;
    const std::int32_t n1 = h.k11.n;
    const auto& k11 = h.k11;
    for (std::int32_t i = 0; i < n1; ++i) y[i] = static_cast<T>(k11.diag[static_cast<std::size_t>(i)]) * v[i];
    for_each_entry(k11, [&](std::int32_t i, std::int32_t c, std::int32_t q) {
        const T a = k11.offdiag[static_cast<std::size_t>(q)];
        y[i] += a * v[c];
        y[c] += a * v[i];
    });
    const auto& k22 = h.k22;
    T* y2 = y + n1;
    const double* v2 = v + n1;
    for (std::int32_t i = 0; i < k22.n; ++i) y2[i] = static_cast<T>(k22.diag[static_cast<std::size_t>(i)]) * v2[i];
    for_each_entry(k22, [&](std::int32_t i, std::int32_t c, std::int32_t q) {
        const T a = k22.offdiag[static_cast<std::size_t>(q)];
        y2[i] += a * v2[c];
        y2[c] += a * v2[i];
    });
    const auto& k12 = h.k12;
    for_each_entry(k12, [&](std::int32_t i, std::int32_t c, std::int32_t q) {
        const T a = k12.blocks[static_cast<std::size_t>(q)];
        y[i] += a * v2[c];
        y2[c] += a * v[i];
    });
}

// A x = b over the whole second-order system with its factor: the factor's
// solve, corrected by conjugate gradients on the double-precision system
// with the factor as preconditioner.
void whole_factor_solve(double* v) {
    const std::int32_t n = heat.whole.n;
    double* w = g_work.scratch.data();
    for (std::int32_t i = 0; i < n; ++i) w[g_work.inverse[static_cast<std::size_t>(i)]] = v[i];
    factor_solve(heat.whole, w);
    for (std::int32_t i = 0; i < n; ++i) v[i] = w[g_work.inverse[static_cast<std::size_t>(i)]];
}

void solve_whole_factor(double* x, const double* b, double tol) {
    const std::int32_t n = heat.whole.n;
    std::copy(b, b + n, x);
    whole_factor_solve(x);
    std::vector<double> r;
    frame::guarded_assign(r, static_cast<std::size_t>(n), 0.0);
    heat_matvec_system(r.data(), x);
    for (std::int32_t i = 0; i < n; ++i) r[static_cast<std::size_t>(i)] = b[i] - r[static_cast<std::size_t>(i)];
    const double bn = std::sqrt(dot(b, b, n));
    if (bn == 0.0) {
        std::fill(x, x + n, 0.0);
    } else if (bn * tol < std::sqrt(dot(r.data(), r.data(), n))) {
        sparse::pcg_iterate<1>(
            make_loop(n), x, r, bn, tol, heat_matvec_system,
            [](double* z, const double* v) {
                std::copy(v, v + heat.whole.n, z);
                whole_factor_solve(z);
            },
            [](double*) {});
    }
    loop_end();
}

// A x = b (x from zero) by the path of the run's order and structure, with
// the prepared factors.
void solve_system(double* x, const double* b, double tol) {
    HeatRunState& h = heat;
    if (whole_factor_in_use()) {
        solve_whole_factor(x, b, tol);
        return;
    }
    // The split path multiplies with the inverse of the corner block, which
    // without a held temperature may be conditioned past what its solves
    // resolve: such systems iterate as a whole, preconditioned by its factor.
    if (h.order == 1)
        solve_one_block(x, b, tol);
    else if (h.current.b1.n == 0 && h.held_temperature)
        solve_second_order_split(x, b, tol);
    else
        solve_second_order_whole(x, b, tol);
    // Loops that have cost as much as the whole factor would: the run
    // takes it, in place of the corner factors, for every later solution
    // (the factors saved for a transient step were the corner ones).
    if (whole_factor_possible() && !h.whole_chosen && h.loop_work > h.whole_work) {
        HeatStructure& s = h.current;
        sparse::factor_free(s.b1);
        sparse::factor_free(s.b2);
        sparse::coupling_free(s.b12);
        sparse::blockmat_free(s.b2g);
        h.whole_chosen = true;
        h.factored_saved = false;
        prepare_whole_factor();
    }
}

// Refines x as the solution of A x = b. A row fixed by a prescribed
// temperature is uncoupled: it takes its value directly and is left out of
// the residual, whose other rows it would swamp (its right-hand side is the
// held temperature times a diagonal of the size of the largest). The free
// rows' residual is summed in extended precision, its correction solved by
// the run's path and added, until the correction is negligible against the
// range of the corner temperatures (their largest magnitude when they are
// all alike), a measure that neither the unit of length nor a constant
// offset of the temperatures changes. A refinement that stalls above
// kRefineAccepted of the range leaves temperatures the system does not
// determine to that accuracy: an improper model. The corrections are solved
// at `loose` while they shrink, and at `tol` once they stop shrinking: a
// refinement is judged stalled at the run's own tolerance only (or where
// its loop ran to its bound, as far as one at that tolerance would, and its
// correction did not shrink at all).
void refine_solution(double* x, const double* b, double tol, double loose) {
    const HeatRunState& h = heat;
    const std::int32_t n1 = h.k11.n, n = n1 + h.k22.n;
    const bool held_known = static_cast<std::int32_t>(h.held_rows.size()) >= n;
    auto held = [&](std::int32_t i) { return held_known && h.held_rows[static_cast<std::size_t>(i)] != 0; };
    for (std::int32_t i = 0; i < n; ++i)
        if (held(i)) {
            const double d = i < n1 ? h.k11.diag[static_cast<std::size_t>(i)]
                                    : h.k22.diag[static_cast<std::size_t>(i - n1)];
            x[i] = b[i] / d;
        }
    std::vector<long double> y;
    std::vector<double> r, c;
    frame::guarded_resize(y, static_cast<std::size_t>(n));
    frame::guarded_resize(r, static_cast<std::size_t>(n));
    frame::guarded_resize(c, static_cast<std::size_t>(n));
    double last = HUGE_VAL;
    double pass_tol = std::max(tol, loose);
    for (int pass = 1;; ++pass) {
        system_product(y.data(), x);
        bool zero = true;
        for (std::int32_t i = 0; i < n; ++i) {
            const std::size_t k = static_cast<std::size_t>(i);
            r[k] = held(i) ? 0.0 : static_cast<double>(static_cast<long double>(b[i]) - y[k]);
            zero = zero && r[k] == 0.0;
        }
        if (zero) return;
        double lo = HUGE_VAL, hi = -HUGE_VAL, largest = 0.0;
        for (std::int32_t i = 0; i < n1; ++i) {
            lo = std::min(lo, x[i]);
            hi = std::max(hi, x[i]);
            largest = std::max(largest, std::fabs(x[i]));
        }
        const double range = hi > lo ? hi - lo : largest;
        frame::progress_push();
        g_loop_capped = false;
        solve_system(c.data(), r.data(), pass_tol);
        const bool capped = g_loop_capped;
        frame::progress_pop();
        double step = 0.0;
        for (std::int32_t i = 0; i < n; ++i) {
            x[i] += c[static_cast<std::size_t>(i)];
            step = std::max(step, std::fabs(c[static_cast<std::size_t>(i)]));
        }
        report_info_printf("Refinement %d: correction = %g of the temperature range\n", pass,
                           range > 0.0 ? step / range : step);
        if (!std::isfinite(step)) improper_model();
        // Below kRefineDone of the range, or of the largest temperature far
        // below what the result file's single precision holds, the solution
        // is final; a stalled one is accepted within kRefineAccepted of the
        // range or of the largest temperature (a field held by weak films
        // alone ranges over far less than its level's rounding).
        // A loop that ran to its bound went as far as one at the run's own
        // tolerance would: its pass, where its correction is no smaller
        // than the last one, is judged as one at once. A refinement judged
        // stalled whose last loop ran to its bound short of its tolerance
        // ends on the iteration that stopped converging, not on the model.
        if (step <= kRefineDone * range || step <= kRefineDone * largest) return;
        if (step > 0.5 * last && pass_tol > tol && !(capped && step >= last) && pass < kRefinePasses) {
            pass_tol = tol;
        } else if (step > 0.5 * last || pass >= kRefinePasses) {
            if (step <= kRefineAccepted * std::max(range, largest)) return;
            if (capped) frame::fatal_error("%s", kIterationRefusal);
            improper_model();
        }
        last = step;
    }
}

// The level a steady linear system is solved from: the middle of its held
// temperatures, whose loads the assembly took relative to it (held_level),
// or for one held by films alone the level its energy balance gives. The
// conduction rows sum to zero only to their rounding, and films far weaker
// than the conduction magnify that rounding times the temperatures' level
// into the solution; solved for the field less a uniform level, with the
// films' loads taken against it (h (T_a - level)), the level contributes
// exactly nothing and the answer is the same at any offset of the
// temperatures. The corner rows together state that the heat the films take
// out of the field, the sum of hold_i T_i over every row (a uniform field's
// edge amplitudes are 0), is the heat put in, the sum of the corner loads:
// for a field near uniform, that sum over the corner holds times the level.
// It lies within the field's range, which films far weaker than the
// conduction lift far above their ambients (the field less it is of the
// size of its range). Zero for every
// other system: one with radiation (nonlinear in the absolute temperature)
// or capacity, and one solved for a change.
double reference_level() {
    const HeatRunState& h = heat;
    if (h.held_temperature) return h.held_level;
    if (h.transient || h.iterate || h.has_iterate || h.radiation_total != 0.0 ||
        !(h.film_total > 0.0) || h.film_hold.size() != h.rhs.size())
        return 0.0;
    long double in = 0.0L, hold = 0.0L;
    for (std::int32_t i = 0; i < h.k11.n; ++i) {
        in += h.rhs[static_cast<std::size_t>(i)];
        hold += h.film_hold[static_cast<std::size_t>(i)];
    }
    const double level = static_cast<double>(in / hold);
    return std::isfinite(level) ? level : 0.0;
}

// The last rounding check found the field moved beyond kRoundingBound.
bool g_rounding_beyond = false;
// The refusal of a field that the rounding of its conductances may move
// beyond kRoundingBound of its range.
constexpr const char* kRoundingRefusal =
    "Improper mesh, properties, or boundary conditions: the rounding of the conductances may move the temperatures "
    "by more than 1e-5 of their range";

// A sign per row, +1 or -1, from a fixed mix of the row number: the
// roundings of different rows are taken as independent.
double row_sign(std::int32_t i) {
    std::uint64_t z = static_cast<std::uint64_t>(i) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return ((z ^ (z >> 31)) & 1u) != 0 ? 1.0 : -1.0;
}

// Refuses a solution that the rounding of the assembled conductances may
// have moved by more than kRoundingBound of the temperature range. Each
// entry of the system is a sum of element terms rounded to double precision,
// so it carries an error of about eps times their size; in a row that error
// times the temperatures is a load of its own. In a slender element the
// transverse terms are the square of the aspect ratio larger than the axial
// ones, and the loads their rounding leaves move the field along the axis:
// refinement solves the assembled system exactly, but that system is off.
// The rounding of row i is estimated as eps times the root sum of squares
// of min(sqrt(a_ii a_jj), a_ii) |T_j| over its columns (a_ii alone for a
// held column, whose diagonal is not its conductance), with T the field as
// the system is solved for it (less the level a steady linear system is
// taken relative to, whose loads it cancels exactly; for a transient step
// or a Newton iteration, whose conduction loads are taken on the
// temperatures less a level, the whole field less its middle), and the rows'
// roundings taken as independent, with a fixed sign per row; the system
// solved for that load gives the estimated error. Measured on 96 bars of
// every solid kind, 6 or 16 cells long, one or two across, 200,000:1 to
// 2,000,000:1 overall, the error of the answer was 0.04 to 3.1 times this
// estimate (at most 1.8 times where it was above 1e-6 of the range), the
// same at 0, 1000 and 1273.15 degrees.
void check_conductance_rounding(const double* x, double level, double tol, double loose) {
    const HeatRunState& h = heat;
    g_rounding_beyond = false;
    const std::int32_t n1 = h.k11.n, n = n1 + h.k22.n;
    const bool held_known = static_cast<std::int32_t>(h.held_rows.size()) >= n;
    auto held = [&](std::int32_t i) { return held_known && h.held_rows[static_cast<std::size_t>(i)] != 0; };
    auto diag = [&](std::int32_t i) {
        return std::fabs(i < n1 ? h.k11.diag[static_cast<std::size_t>(i)]
                                : h.k22.diag[static_cast<std::size_t>(i - n1)]);
    };
    const bool based = h.has_iterate && static_cast<std::int32_t>(h.iterate_temperatures.size()) >= n;
    std::vector<double> t, w, z;
    frame::guarded_resize(t, static_cast<std::size_t>(n));
    frame::guarded_assign(w, static_cast<std::size_t>(n), 0.0);
    frame::guarded_assign(z, static_cast<std::size_t>(n), 0.0);
    for (std::int32_t i = 0; i < n; ++i)
        t[static_cast<std::size_t>(i)] = x[i] + (based ? h.iterate_temperatures[static_cast<std::size_t>(i)] : 0.0);
    double lo = HUGE_VAL, hi = -HUGE_VAL, largest = 0.0;
    for (std::int32_t i = 0; i < n1; ++i) {
        lo = std::min(lo, t[static_cast<std::size_t>(i)]);
        hi = std::max(hi, t[static_cast<std::size_t>(i)]);
        largest = std::max(largest, std::fabs(t[static_cast<std::size_t>(i)] + level));
    }
    const double range = hi > lo ? hi - lo : largest;
    if (!(range > 0.0)) return;
    // A system solved for the change from an iterate takes its conduction
    // loads on the temperatures less a level (add_conduction_residual), and
    // the change itself is of the size of the range: its rounding is
    // estimated on the corner temperatures less their middle.
    if (based)
        for (std::int32_t i = 0; i < n1; ++i) t[static_cast<std::size_t>(i)] -= lo + (hi - lo) / 2.0;
    // A column's rounding in a row is bounded by sqrt(a_rr a_cc), and by
    // the row's own diagonal: where a film far above the conduction stands
    // in for a held temperature, its row's diagonal is the film's, and the
    // conductances to it are no larger than the neighbour's own.
    auto add = [&](std::int32_t r, std::int32_t c) {
        if (held(r)) return;
        const double a = held(c) ? diag(r) : std::min(std::sqrt(diag(r) * diag(c)), diag(r));
        const double e = a * t[static_cast<std::size_t>(c)];
        w[static_cast<std::size_t>(r)] += e * e;
    };
    for (std::int32_t i = 0; i < n; ++i) add(i, i);
    auto both = [&](std::int32_t i, std::int32_t c) {
        add(i, c);
        add(c, i);
    };
    for_each_entry(h.k11, [&](std::int32_t i, std::int32_t c, std::int32_t) { both(i, c); });
    for_each_entry(h.k22, [&](std::int32_t i, std::int32_t c, std::int32_t) { both(n1 + i, n1 + c); });
    for_each_entry(h.k12, [&](std::int32_t i, std::int32_t c, std::int32_t) { both(i, n1 + c); });
    for (std::int32_t i = 0; i < n; ++i)
        w[static_cast<std::size_t>(i)] = std::sqrt(w[static_cast<std::size_t>(i)]) * row_sign(i);
    // A field uniform up to rounding has a range of its rounding alone: a
    // move below what the result file's single precision holds of its
    // largest temperature is no move.
    const double allowed = std::max(kRoundingBound * range, std::ldexp(largest, -24));
    // The estimate needs few digits: solved at `loose` first, and again at
    // the run's tolerance when it comes within kRoundingLooseGuard of the
    // bound, so that the verdict is the one of the full solution.
    double share = 0.0;
    for (const double t : {loose, tol}) {
        frame::progress_push();
        solve_system(z.data(), w.data(), t);
        frame::progress_pop();
        double moved = 0.0;
        for (double v : z) moved = std::max(moved, std::fabs(v));
        share = std::numeric_limits<double>::epsilon() * moved / range;
        if (t <= tol || kRoundingLooseGuard * kRoundingMargin * share * range <= allowed) break;
    }
    report_info_printf("Rounding of the conductances: about %g of the temperature range\n", share);
    // A Newton-Raphson iterate on the way to the answer is no answer: the
    // first one of a radiating run is nearly uniform at the level of its
    // held temperatures, and its estimate is orders above the converged
    // field's. An iterating step is judged on the field it converges to
    // (heat_judge_rounding).
    g_rounding_beyond = !(kRoundingMargin * share * range <= allowed);
    if (g_rounding_beyond && !h.iterate) frame::fatal_error("%s", kRoundingRefusal);
}

}  // namespace

double vecd_norm2(const double* v, std::int64_t n) { return std::sqrt(dot(v, v, n)); }

void heat_matvec_system(double* y, const double* v) { system_product(y, v); }

void heat_judge_rounding() {
    if (g_rounding_beyond) frame::fatal_error("%s", kRoundingRefusal);
}

void heat_solve(double* x, double tol) {
    HeatRunState& h = heat;
    check_single_precision_system();
    check_held_level();
    const double level = reference_level();
    std::vector<double> b = h.rhs;
    if (level != 0.0)
        for (std::size_t i = 0; i < b.size(); ++i) b[i] -= level * h.film_hold[i];
    frame::progress_push();
    frame::progress_set_range(0.0, 0.5);
    frame::progress_push();
    prepare_factors();
    frame::progress_pop();
    // The two-block method's loop on the Schur complement restarts slowly:
    // its first solution is taken close enough that one refinement pass
    // confirms it, and that pass and the rounding check's estimate, which
    // need few digits, are solved loosely, from the projection on the
    // first loop's directions (pcg_block2).
    const bool two_block = h.order == 1 && h.current.b1.n > 0 && !whole_factor_in_use();
    const double first_tol = two_block ? std::min(tol, kTwoBlockFirstTol) : tol;
    const double later_tol = two_block ? std::max(tol, kTwoBlockLaterTol) : tol;
    frame::progress_set_range(0.5, 0.9);
    solve_system(x, b.data(), first_tol);
    frame::progress_set_range(0.9, 1.0);
    refine_solution(x, b.data(), tol, later_tol);
    check_solution_residual(x, b.data());
    check_conductance_rounding(x, level, tol, later_tol);
    for (std::int32_t i = 0; i < h.k11.n; ++i) x[i] += level;
    frame::progress_set_fraction(1.0);
    release_factors();
    frame::progress_pop();
}

}  // namespace heatsolve
