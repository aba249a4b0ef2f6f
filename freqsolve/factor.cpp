// The stiffness factor that preconditions a frequency run's searches, and
// the one choice of the run's search path (`SearchPath`): the factor of K
// with the grounding springs of a free or grounded body and, where the
// model is free or its supports leave a mechanism, the diagonal increment
// (`after_fill_increment`); a factor that meets a mechanism of several nodes
// is made again with the increment (`increment_after_breakdown`). At second
// order the whole system's double factor where it is positive definite, or
// with a share of its diagonal and the searches on the strains' products,
// or Precond_2a alone.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "freqsolve/freqsolve.h"
#include "freqsolve/search.h"
#include "freqsolve/supports.h"
#include "solver/frame/diaglog.h"
#include "solver/frame/progress.h"
#include "solver/sparse/factor.h"
#include "solver/sparse/state.h"
#include "solver/sparse/system.h"

namespace freqsolve {

namespace {

// The state one factorisation of the stiffness shares with its callbacks
// (`SparseState::factor_context`), made by `eigen_factor_stiffness` for its
// factor alone. A mechanism that carries mass and spans several nodes, each
// stiff in all its own directions (a beam swinging about a node whose
// rotations it releases), leaves no loose direction and no rigid-body mode
// to ground: the factor meets it as a pivot that is not positive and is
// made again with the diagonal increment (`after_fill_increment`), whose
// small pivots' motions without energy then give its zero modes
// (`met_mechanism`).
struct FactorRun {
    bool met_mechanism = false;
};

bool increment_after_breakdown(void* context) {
    FactorRun& run = *static_cast<FactorRun*>(context);
    if (run.met_mechanism) return false;
    // A small pivot's motion without energy: a factor that holds the
    // increment already (a free model's, or one with loose directions) is
    // kept, its motions giving the zero modes; so is one whose motions are
    // rigid-body modes, which the grounding springs hold.
    if (!sparse::g_sparse.zero_motions.empty() &&
        (freq.diagonal_increment > 0.0 || !factor_motions_beyond_modes()))
        return false;
    run.met_mechanism = true;
    frame::info_log("Stiffness without energy along a motion of several nodes: factorized with the diagonal increment\n");
    return true;
}

// A free model's factor is of K with springs to ground on each body's
// rigid-body components (`grounding_springs`): positive definite, and on the
// search's space the exact inverse of K, so that the residual the factor
// measures is the model's own in any orientation. The diagonal increment, a
// share of the smallest diagonal entry, is added as well, for zero-energy
// motions beyond the rigid-body modes.
void after_fill_increment(void* context) {
    const FactorRun& run = *static_cast<const FactorRun*>(context);
    sparse::SparseState& s = sparse::g_sparse;
    freq.diagonal_increment = 0.0;
    const GroundingSprings grounding = grounding_springs();
    const std::vector<sparse::GroundSpring>& springs = grounding.springs;
    const bool mechanism = grounding.held_mechanism || run.met_mechanism;
    if (freq.held_space.rigid_mode_count() <= 0 && springs.empty() && !mechanism) return;
    // The entries in the factor's precision. A model without rigid-body
    // modes (its grounded mountings alone) takes no increment, unless its
    // supports leave a mechanism (`held_mechanism`, or one the factor met).
    const double inc = freq.held_space.rigid_mode_count() > 0 || mechanism
                           ? diagonal_increment(
                                 s.b2.n,
                                 [&](std::int32_t i, int t) {
                                     const std::size_t at = 6 * static_cast<std::size_t>(i) + static_cast<std::size_t>(t);
                                     return s.b2.is_double ? s.b2.diag_d[at] : static_cast<double>(s.b2.diag_f[at]);
                                 },
                                 run.met_mechanism, freq.held_space.stiffless_block())
                           : 0.0;
    freq.diagonal_increment = inc;
    auto add = [&](std::size_t at, double v) {
        if (s.b2.is_double)
            s.b2.diag_d[at] += v;
        else
            s.b2.diag_f[at] = static_cast<float>(s.b2.diag_f[at] + v);
    };
    if (inc > 0.0)
        for (std::int32_t i = 0; i < s.b2.n; ++i)
            for (int t : {0, 3, 5}) add(6 * static_cast<std::size_t>(i) + t, inc);
    for (const sparse::GroundSpring& g : springs)
        sparse::ground_spring_entries(g, [&](int p, double v) {
            add(6 * static_cast<std::size_t>(s.factor_inv_perm[static_cast<std::size_t>(g.row)]) +
                    static_cast<std::size_t>(p),
                v);
        });
}

// The bodies that carry mass.
int bodies_with_mass() {
    std::vector<char> seen(freq.held_space.bodies().size(), 0);
    int count = 0;
    for (std::int32_t b : freq.held_space.row_body())
        if (b >= 0 && !seen[static_cast<std::size_t>(b)]) {
            seen[static_cast<std::size_t>(b)] = 1;
            ++count;
        }
    return count;
}

// The span of the stiffness beyond which the factor is formed in double
// precision: 2^23, what single precision resolves.
constexpr double kSingleSpan = 8388608.0;

// The largest trace of the k11 diagonal blocks over the smallest positive
// one (the same in any orientation), over the rows that no support holds
// (a held row's block is not the model's stiffness). The factor measures
// the search's residual as K^-1 would: a single-precision factor of a
// stiffness whose soft part lies below the rounding of its stiff part (a
// free body carrying a beam a million times softer) measured a pair of the
// beam's modes mixed as converged, in some orientations and not others.
double stiffness_span() {
    const sparse::BlockMatrixD& k11 = sparse::g_sparse.k11;
    double low = 0.0, high = 0.0;
    for (std::int32_t i = 0; i < k11.n; ++i) {
        if (static_cast<std::size_t>(i) < freq.constraint_words.size() &&
            ((freq.constraint_words[static_cast<std::size_t>(i)] >> frame::kDofConstrainedShift) & 7u) != 0)
            continue;
        const double* d = &k11.diag[6 * static_cast<std::size_t>(i)];
        const double t = d[0] + d[3] + d[5];
        if (!(t > 0.0)) continue;
        if (low == 0.0 || t < low) low = t;
        high = std::max(high, t);
    }
    return low > 0.0 ? high / low : 0.0;
}

// The bytes of the matrices one search step reads on either second-order
// path: the stiffness product (k11, k12, k22) on both; the whole factor's
// two sweeps, or Precond_2a's two corner-factor solves (two sweeps each),
// two products with k12 and the midside blocks' solves.
void path_step_bytes(PathState& path) {
    const sparse::SparseState& s = sparse::g_sparse;
    constexpr double kBlockBytes = 9.0 * sizeof(double);
    const auto factor_bytes = [](const sparse::FactorStructure& f, double value) {
        return (9.0 * f.n_mat + 6.0 * f.n) * value;
    };
    const auto value_bytes = [](const sparse::FactorStructure& f) {
        return f.is_double ? double(sizeof(double)) : double(sizeof(float));
    };
    const double stiffness = kBlockBytes * (double(s.k11.n_adj) + s.k12.n_adj + s.k22.n_adj + s.k11.n + s.k22.n);
    path.factor_step = stiffness + 2.0 * factor_bytes(s.whole, sizeof(double));
    path.precond2a_step = stiffness +
                          4.0 * (factor_bytes(s.b1, value_bytes(s.b1)) + factor_bytes(s.b2, value_bytes(s.b2))) +
                          2.0 * kBlockBytes * (double(s.k12.n_adj) + s.k22.n);
    frame::info_log("Bytes read by a search step: %.4g under the system factor, %.4g under Precond_2a\n",
                    path.factor_step, path.precond2a_step);
}

// Shares of each row's diagonal added to the whole second-order system
// where, assembled, it is not positive definite: the rounding of a plate
// thousands of times thinner than long leaves its lowest bending motions
// with a negative quotient, some 1e-16 of the through-thickness terms. The
// factor with the share added stands for K^-1 as a preconditioner; the
// searches then form their products from the strains.
constexpr double kFactorShares[] = {1e-12, 1e-10};

// The whole system's factor with `share` of each row's diagonal trace (a
// third of it along each axis) added to the grounding springs.
bool shifted_system_factor(double share) {
    const sparse::SparseState& sp = sparse::g_sparse;
    std::vector<sparse::GroundSpring> springs = grounding_springs().springs;
    auto add_rows = [&](const sparse::BlockMatrixD& a, std::int32_t first) {
        for (std::int32_t r = 0; r < a.n; ++r) {
            const double* d = &a.diag[6 * static_cast<std::size_t>(r)];
            const double k = share * (d[0] + d[3] + d[5]) / 3.0;
            if (!(k > 0.0)) continue;
            for (int axis = 0; axis < 3; ++axis) {
                sparse::GroundSpring g;
                g.row = first + r;
                g.along[static_cast<std::size_t>(axis)] = 1.0;
                g.stiffness = k;
                springs.push_back(g);
            }
        }
    };
    add_rows(sp.k11, 0);
    add_rows(sp.k22, sp.k11.n);
    return sparse::system_factor_prepare(springs);
}

}  // namespace

void eigen_factor_stiffness(PathState& path) {
    sparse::SparseState& s = sparse::g_sparse;
    frame::progress_push();
    frame::progress_set_range(0.0, 0.001);
    freq.lambda_shift = 0.0;
    frame::info_log("lambda_shift = %.5g\n", freq.lambda_shift);
    FactorRun run;
    s.after_fill = after_fill_increment;
    s.factor_breakdown = increment_after_breakdown;
    s.factor_context = &run;
    if (!s.b2.is_double && stiffness_span() > kSingleSpan) {
        s.b1.is_double = 1;
        s.b2.is_double = 1;
        frame::info_log("Stiffness span %.3g: factorised in double precision\n", stiffness_span());
    }
    // Reads the order and the structure back, forms the rotation-continuity
    // factor, fills K (with the penalty), adds the increment and factorises,
    // in double precision after a single-precision breakdown. A breakdown in
    // double precision of a model whose mounting lies within the rounding
    // that the factor meets on the body's rigid motions is that mounting's:
    // the refusal says so.
    void (*const hook)() = frame::improper_model_hook;
    if (freq.mounting_below_factor) frame::improper_model_hook = [] { freq_refuse(kSpringsTooSoft); };
    sparse::factor_prepare();
    frame::improper_model_hook = hook;
    // The factor is made: nothing calls the callbacks again, and the state
    // they shared leaves with this call.
    s.after_fill = nullptr;
    s.factor_breakdown = nullptr;
    s.factor_context = nullptr;
    // The one place that decides the search's path. A second-order system
    // has its whole double factor (a run without the memory for it ended
    // before its assembly), for the checks and for the searches that
    // Precond_2a carries too slowly; each body is grounded on its own
    // rigid-body components. A model with more zero-energy motions than its
    // rigid-body modes (a mechanism) leaves that system singular: it is
    // searched under Precond_2a alone, which finds those motions as zero
    // modes.
    freq.path = SearchPath::kCornerFactor;
    freq.factor_took_over = false;
    path = PathState();
    if (second_order_search()) {
        freq.path = SearchPath::kPrecond2a;
        if (s.whole_direct) {
            if (sparse::system_factor_prepare(grounding_springs().springs)) {
                freq.path = SearchPath::kWholeFactor;
            } else {
                frame::info_log("Second-order system is not positive definite\n");
                freq.path = SearchPath::kWholeFactor;
                if (strain_products_possible(path))
                    for (double share : kFactorShares)
                        if (shifted_system_factor(share)) {
                            frame::info_log("Factorized with %g of its diagonal: products from the strains\n", share);
                            path.strain_run = freq.factor_took_over = true;
                            break;
                        }
                if (!path.strain_run) freq.path = SearchPath::kPrecond2a;
            }
        }
        // Bodies that do not touch are searched under the factor from the
        // start: Precond_2a's gradient in a body is only as large as that
        // body's share of the iterate, so that a search settled in a mode of
        // one body passes its check while a lower mode of another is left.
        if (freq.path == SearchPath::kWholeFactor && bodies_with_mass() > 1) freq.factor_took_over = true;
        path_step_bytes(path);
    }
    // A factor with the diagonal increment (a free model's, one with loose
    // directions, or one made again where it met a mechanism) reveals the
    // mechanisms' motions without energy at its small pivots: their zero
    // modes come before any search. Left to the search, each took the
    // iteration limit on a free frame with mechanisms, and the last one
    // could not be taken.
    find_zero_modes_of_factor(run.met_mechanism || freq.diagonal_increment > 0.0);
    frame::progress_pop();
}

}  // namespace freqsolve
