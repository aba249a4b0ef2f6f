// The mode search K x = lambda M x, one mode at a time: the start vector,
// and the Rayleigh-quotient minimisation by preconditioned conjugate
// gradients with an exact line search, preconditioned by the path the run
// decides once where the stiffness is factorised (`factor.cpp`,
// `SearchPath`): the corner factor at first order; at second order one
// block Gauss-Seidel sweep over the corner factor and the midside diagonal
// blocks (Precond_2a), a mode taken only once its residual, measured with
// K^-1 by conjugate gradients, puts it near an eigenvalue, and the whole
// system's double factor, which measures those checks and takes over the
// searches that Precond_2a carries too slowly or at a higher cost; where that
// system is not positive definite (a mechanism), Precond_2a alone. A search
// under a factor starts from the directions of the search before. The
// close modes are resolved after the loop (`close_modes.cpp`).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "freqsolve/freqsolve.h"
#include "freqsolve/search.h"
#include "freqsolve/supports.h"
#include "solver/elements/assembly.h"
#include "solver/elements/rigid_modes.h"
#include "solver/frame/diaglog.h"
#include "solver/frame/fatal.h"
#include "solver/frame/kernels.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model.h"
#include "solver/frame/progress.h"
#include "solver/sparse/block_eigen.h"
#include "solver/sparse/factor.h"
#include "solver/sparse/pcg.h"
#include "solver/sparse/precond_2a.h"
#include "solver/sparse/products.h"
#include "solver/sparse/state.h"
#include "solver/sparse/system.h"

namespace freqsolve {

namespace {

// A start vector that keeps less than this share of its mass after deflation
// has (nearly) nothing outside the modes found: rounding noise, not content.
constexpr double kDeflatedMassBound = 1e-12;
// Fresh random starts tried before a search concludes that the modes found
// span every freedom that carries mass.
constexpr int kFreshStarts = 3;

}  // namespace

int freq_random() {
    freq.random_state = freq.random_state * 214013u + 2531011u;
    return static_cast<int>((freq.random_state >> 16) & 32767u);
}

namespace {

// A value of the generator as a fraction of its range (1 / 32767).
double random_fraction() { return freq_random() * 3.051850947599719e-05; }

bool planar_model() {
    const frame::ModelState& md = frame::model;
    return md.model_kind >= 0 && md.model_kind <= frame::kModelPlaneStrain;
}

// A rotation row with rotary inertia: a motion of such rotations alone (the
// torsion of a massless shaft against a tip inertia) is reached only from a
// start vector that has it. Rows without inertia stay 0 in every start.
bool row_has_inertia(std::int32_t r) {
    const std::size_t at = 6 * static_cast<std::size_t>(r - corner_rows());
    if (at + 5 >= freq.inertia.size()) return false;
    for (int t = 0; t < 6; ++t)
        if (freq.inertia[at + static_cast<std::size_t>(t)] != 0.0f) return true;
    return false;
}

}  // namespace

void eigen_start_vector() {
    const frame::ModelState& md = frame::model;
    const std::int32_t n1 = k11_rows(), C = corner_rows();
    const bool planar = planar_model();
    frame::guarded_assign(freq.start, 3 * static_cast<std::size_t>(n1), 0.0);
    // Random components in the row's constraint system, the restrained ones
    // zeroed, turned to global axes.
    auto fill_row = [&](std::int32_t row, std::int32_t node, bool third) {
        double v[3];
        v[0] = random_fraction();
        v[1] = random_fraction();
        v[2] = third ? random_fraction() : 0.0;
        const std::uint32_t w =
            static_cast<std::size_t>(row) < freq.constraint_words.size() ? freq.constraint_words[row] : 0;
        const unsigned mask = (w >> frame::kDofConstrainedShift) & 7u;
        const int csys = static_cast<int>(w & frame::kDofCsysMask);
        if (mask != 0)
            for (int k = 0; k < 3; ++k)
                if ((mask >> k) & 1u) v[k] = 0.0;
        if (csys != 0) {
            const frame::Mat3 R = frame::csys_rotation_at_f(csys, &md.coords[3 * static_cast<std::size_t>(node)]);
            const frame::Vec3 g = frame::mat3_tmul_vec3(R.v, v);
            std::memcpy(v, g.v, sizeof v);
        }
        std::memcpy(&freq.start[3 * static_cast<std::size_t>(row)], v, sizeof v);
    };
    for (std::int32_t i = 0; i < C; ++i) fill_row(i, i, !planar);
    for (std::int32_t r = C; r < n1; ++r)
        if (row_has_inertia(r)) fill_row(r, elements::asm_row_node(r), true);
    // Turning a zeroed component to global axes leaves rounding along it.
    freq.held_space.project(freq.start.data());
}

namespace {

// A value in [-1, 1) of the fresh starts' own generator (a 64-bit mixing
// of a counter, the same in every run on every platform). The start
// vector's generator, a 32-bit congruential one, draws vectors that all but
// miss some modes: on a free strip of five plane quadrilaterals, the
// alternating mode below a close pair kept a hundredth of the share of the
// others in successive vectors, so that a search from any of them settled on
// the mode above it.
double fresh_random() {
    std::uint64_t z = (freq.fresh_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
}

// A new random start (the generator goes on, so every run draws the same
// ones): the rows of the run's start vector, free of the held directions.
void fresh_start_vector(double* x) {
    const std::int32_t n1 = k11_rows(), C = corner_rows();
    const bool planar = planar_model();
    std::fill(x, x + 3 * static_cast<std::size_t>(n1), 0.0);
    for (std::int32_t r = 0; r < n1; ++r) {
        if (r >= C && !row_has_inertia(r)) continue;
        double* v = x + 3 * static_cast<std::size_t>(r);
        v[0] = fresh_random();
        v[1] = fresh_random();
        v[2] = r < C && planar ? 0.0 : fresh_random();
    }
    freq.held_space.project(x);
}

}  // namespace

// A mode is stored whole: its k11 rows and, at second order, its midside
// rows. Deflating with the k11 rows alone removes a mode's corner motion
// without the midside motion that goes with it, which on a thin plate
// carries many times the mode's own energy: every later search then met
// that energy in each projected direction and stalled short of its mode.
void store_mode(const double* x, double lambda) {
    StoredMode m;
    frame::guarded_assign(m.x, 3 * static_cast<std::size_t>(system_rows()), 0.0);
    std::copy(x, x + m.x.size(), m.x.begin());
    m.lambda = lambda;
    freq.modes.push_back(std::move(m));
}

void scale_rotation_rows(double* x, double s) {
    for (std::int32_t r = corner_rows(); r < k11_rows(); ++r)
        for (int k = 0; k < 3; ++k) x[3 * static_cast<std::size_t>(r) + k] *= s;
}

// x^T |K| x, |K| the entrywise magnitudes of the whole system's stiffness:
// x^T K x summed term by term is rounded by up to some small multiple of eps
// times this, and so is the stiffness itself where it was assembled.
double magnitude_energy(const double* x) {
    const sparse::SparseState& s = sparse::g_sparse;
    double e = 0.0;
    auto blocks = [&](const double* b, const double* u, const double* v) {
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q) e += 2.0 * std::fabs(u[p] * b[3 * p + q] * v[q]);
    };
    auto symmetric = [&](const sparse::BlockMatrixD& a, std::int32_t first) {
        for (std::int32_t r = 0; r < a.n; ++r) {
            const double* u = x + 3 * static_cast<std::size_t>(first + r);
            const double* d = &a.diag[6 * static_cast<std::size_t>(r)];
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q)
                    e += std::fabs(u[p] * d[sparse::blk::packed<3>(std::min(p, q), std::max(p, q))] * u[q]);
            for (std::int32_t k = a.row_start[r]; k < a.row_start[r + 1]; ++k)
                blocks(&a.offdiag[9 * static_cast<std::size_t>(k)], u,
                       x + 3 * static_cast<std::size_t>(first + a.col_index[k]));
        }
    };
    symmetric(s.k11, 0);
    if (second_order_search()) {
        symmetric(s.k22, s.k11.n);
        for (std::int32_t r = 0; r < s.k12.n; ++r)
            for (std::int32_t k = s.k12.row_start[r]; k < s.k12.row_start[r + 1]; ++k)
                blocks(&s.k12.blocks[9 * static_cast<std::size_t>(k)], x + 3 * static_cast<std::size_t>(r),
                       x + 3 * static_cast<std::size_t>(s.k11.n + s.k12.col_index[k]));
    }
    return e;
}

// The largest ratio of a k11 row's stiffness to its mass (the traces of its
// diagonal blocks, over the rows with mass): the scale of the model's
// highest eigenvalues, the same in any orientation.
double highest_quotient_scale() {
    const sparse::BlockMatrixD& k11 = sparse::g_sparse.k11;
    const std::int32_t C = corner_rows();
    double top = 0.0;
    for (std::int32_t i = 0; i < k11.n; ++i) {
        const double* d = &k11.diag[6 * static_cast<std::size_t>(i)];
        double mass = 0.0;
        if (i < C) {
            mass = 3.0 * freq.node_mass[static_cast<std::size_t>(i)];
        } else if (6 * static_cast<std::size_t>(i - C) + 5 < freq.inertia.size()) {
            const float* j = &freq.inertia[6 * static_cast<std::size_t>(i - C)];
            mass = static_cast<double>(j[0]) + j[3] + j[5];
        }
        if (mass > 0.0) top = std::max(top, (d[0] + d[3] + d[5]) / mass);
    }
    return top;
}


namespace {

// Step limits of the line search, on the squared mass norm of the step
// against that of x: a step with a^2 p^T M p at or above 2^46 x^T M x
// (|a p| above 2^23 |x|) all but replaces x by the direction and is taken
// only on a cycle's first iteration; one below 2^-104 x^T M x (|a p| below
// 2^-52 |x|, the double-precision rounding of x) leaves x as it is.
constexpr double kLargestStep = 70368744177664.0;        // 2^46
constexpr double kSmallestStep = 4.930380657631324e-32;  // 2^-104
// Iterations of a second-order cycle before the direction restarts from the
// preconditioned gradient; the first-order loop has one cycle.
constexpr int kSecondOrderCycle = 199;
// Iterations between products K x formed anew (the steps update K x).
constexpr int kFormKxEvery = 16;
// A relative residual at this level is rounding: x is an eigenvector.
constexpr double kRoundingResidual = 1e-10;

// Keeps a vector of the search in its space: free of the held directions,
// on the rotation-continuity constraints and mass-orthogonal to the modes
// found.
void confine(double* v) {
    freq.held_space.project(v);
    deflate(v);
}

// The transpose of `confine`, for a gradient or a residual g: what of g acts
// on the search's space. With Q = (I - Phi Phi^T M) Q_rc Q_held the
// confinement (Phi the stored modes), g becomes Q^T g = Q_held Q_rc (g - M
// Phi Phi^T g); then Q P^-1 Q^T is a symmetric preconditioner of the search
// in its space whatever P, and (Q^T g)^T P^-1 (Q^T g) a norm of g there.
// Each pass that takes a mode out of g also sums the next mode's product
// with g over the rows it has just written (the same operations in the same
// order as a pass for each).
void confine_dual(double* g, std::int32_t rows) {
    const std::int32_t C = corner_rows(), n1 = k11_rows();
    const std::vector<StoredMode>& modes = freq.modes;
    const auto rows_of = [&](const StoredMode& phi) {
        return std::min(rows, static_cast<std::int32_t>(phi.x.size() / 3));
    };
    double c = modes.empty() ? 0.0 : dot(modes[0].x.data(), g, rows_of(modes[0]));
    for (std::size_t j = 0; j < modes.size(); ++j) {
        const double* phi = modes[j].x.data();
        const double* next = j + 1 < modes.size() ? modes[j + 1].x.data() : nullptr;
        const std::int32_t r_next = next ? rows_of(modes[j + 1]) : 0;
        if (c == 0.0) {
            c = next ? dot(next, g, r_next) : 0.0;
            continue;
        }
        if (!next || r_next < n1) {
            for (std::int32_t i = 0; i < C; ++i) {
                const double m = c * freq.node_mass[static_cast<std::size_t>(i)];
                for (int k = 0; k < 3; ++k) g[3 * i + k] -= m * phi[3 * static_cast<std::size_t>(i) + k];
            }
            for (std::int32_t q = C; q < n1; ++q) {
                double jx[3] = {0, 0, 0};
                sparse::blk::sym_mul_add<3>(&freq.inertia[6 * static_cast<std::size_t>(q - C)],
                                            phi + 3 * static_cast<std::size_t>(q), jx);
                for (int k = 0; k < 3; ++k) g[3 * static_cast<std::size_t>(q) + k] -= c * jx[k];
            }
            c = next ? dot(next, g, r_next) : 0.0;
            continue;
        }
        double s = 0.0;
        for (std::int32_t i = 0; i < C; ++i) {
            const double m = c * freq.node_mass[static_cast<std::size_t>(i)];
            const std::size_t at = 3 * static_cast<std::size_t>(i);
            for (int k = 0; k < 3; ++k) {
                g[at + k] -= m * phi[at + k];
                s += next[at + k] * g[at + k];
            }
        }
        for (std::int32_t q = C; q < n1; ++q) {
            double jx[3] = {0, 0, 0};
            const std::size_t at = 3 * static_cast<std::size_t>(q);
            sparse::blk::sym_mul_add<3>(&freq.inertia[6 * static_cast<std::size_t>(q - C)], phi + at, jx);
            for (int k = 0; k < 3; ++k) {
                g[at + k] -= c * jx[k];
                s += next[at + k] * g[at + k];
            }
        }
        for (std::size_t k = 3 * static_cast<std::size_t>(n1); k < 3 * static_cast<std::size_t>(r_next); ++k)
            s += next[k] * g[k];
        c = s;
    }
    if (sparse::g_sparse.rc11.n > 0) sparse::constraint_project_second_order(g, false);
    freq.held_space.project(g);
}

// Preconditioner of the search, by the run's path: the stiffness factor
// (first order), one block Gauss-Seidel sweep over the corner factor and the
// midside diagonal blocks (Precond_2a), or the whole system's factor, for
// the checks and for a search that has handed over to it (`factor`).
struct Preconditioner {
    bool factor = false;
    sparse::CornerSweep corner;
    sparse::Precond2a precond_2a{sparse::Precond2aSweep::kSymmetricGaussSeidel};
    // False when a midside block has no positive factor.
    bool set_up() {
        factor = freq.path == SearchPath::kWholeFactor && freq.factor_took_over;
        if (freq.path == SearchPath::kCornerFactor || factor) return true;
        return precond_2a.set_up();
    }
    // The search's preconditioner, or for a check the whole system's
    // factor where there is one.
    // Balanced on the mountings whose factor is grounded (`balanced_apply`).
    void apply(double* z, const double* r, bool for_check = false) {
        balanced_apply(z, r, [&](double* zz, const double* rr) {
            if (freq.path == SearchPath::kCornerFactor) {
                corner.apply(zz, rr);
            } else if (factor || (for_check && freq.path == SearchPath::kWholeFactor)) {
                std::copy(rr, rr + 3 * static_cast<std::size_t>(system_rows()), zz);
                sparse::system_factor_solve(zz);
            } else {
                precond_2a.apply(zz, rr);
            }
        });
    }
};

// The check of a second-order mode: conjugate-gradient iterations on K y =
// b in the search's space, until the residual is this small against b. The
// energy b . y that the check reads grows towards its limit b . K^-1 b from
// below, and faster than the residual falls: at 1e-2 it was within 1e-4 of
// its limit on the checks of the brick blocks measured, at 1e-1 within 1e-2.
// It is an estimate of the residual, not a bound.
constexpr double kCheckTolerance = 1e-2;
// A check has also settled when its last kCheckWindow steps together added
// at most this share to the energy (on thin plates, where Precond_2a is far
// from K^-1, the residual falls slowly while the energy has settled).
constexpr int kCheckWindow = 5;
constexpr double kCheckEnergyGain = 1e-3;
// Iterations of one check at most. A check that does not settle within them
// takes no mode: the search goes on along the check's direction.
constexpr int kCheckIterations = 200;
// A second-order mode is checked once Precond_2a's residual is within this
// share of the tolerance. It sets only how often the check runs, not what
// the check takes: Precond_2a reads the residual low by a factor of
// up to about 3 on bricks, so that at the full tolerance most checks fail
// once (each failure costs a check and an inverse-iteration step), while a
// much lower gate costs more search iterations than the checks it saves.
constexpr double kCheckGate = 0.5;

// Iterations of one mode's search under Precond_2a after which the run's
// second-order searches go on under the whole system's factor, where it
// exists: Precond_2a is cheaper by the step, but on thin plates and slender
// bars it needs hundreds to thousands of steps, where the factor takes some
// ten. Stocky models' modes settle well within it.
constexpr int kPrecond2aSteps = 60;
// The run's searches also go on under the whole factor once Precond_2a's
// steps have cost more than this many steps under the factor for each search
// begun under Precond_2a: the searches under the factor, started from the
// last search's directions (`start_from_last_search`), took 6 to 10 steps a
// mode on the plates and blocks of 20-node bricks measured. A step's cost is
// the bytes of the matrices it reads (`path_step_bytes`): on the 40 x 20 x 1
// plate a step under the factor read 2.8 times what a Precond_2a step read,
// where Precond_2a took 32 steps a mode; on the 20 x 5 x 5 block 3.7 times,
// where it took 19.
constexpr double kFactorStepsPerMode = 8.0;

// The first steps' directions of a search under a factor (the first-order
// corner factor, or the whole second-order factor), kept for the start of
// the next search (`start_from_last_search`): preconditioned by K^-1 from a
// random start, they hold the lowest modes not yet found, the next mode
// among them. Five, with the start vector six, the order of the small
// eigenproblem (`sparse::blk::symmetric_eigen`); the second-lowest Ritz
// vector of the last start, where there is one, takes the last place.
constexpr std::size_t kStartDirections = 5;

// The additive scale of the relative tests on every path (`zero_scale` in
// `stop_test` and `relative_residual`): this share of the quotient after a
// search's first step, so that every mode above it is resolved relative to
// its own quotient. The lowest modes of a plate a thousand times thinner
// than wide lie some 1e-7 of a random start's quotient, and soft springs
// that hold a stiff body turned against them 1e-12 of the stiff modes: a
// share of 1e-2 stopped such modes on a change of 1e-2 x 2e-5 of the first
// step's quotient, percents of their own.
constexpr double kZeroShare = 1e-10;

}  // namespace

// Relative change of the quotient 2e-5 and a residual that puts the
// frequency within 1e-4 of an eigenvalue wherever a factor measures the
// residual: first order, and second order where the whole system's factor
// exists (under Precond_2a the quotient's change only gates the check, which
// the factor measures); 1e-3 and a residual, estimated by the check, that
// puts it within 1e-3 under Precond_2a alone. A pair of modes closer than
// the accepted residual came out mixed, each between the two.
// `under_factor`: the search's steps are under the whole factor.
LoopPolicy loop_policy(std::int32_t rows, bool under_factor) {
    LoopPolicy lp;
    lp.rows = rows;
    switch (freq.path) {
    case SearchPath::kCornerFactor:
        lp.tolerance = 2e-5;
        lp.residual_tolerance = 2e-4;
        lp.cycle = sparse::kMaxIterations;
        // The factor of a free model holds K + d I (`after_fill_increment`):
        // below d its residual, and the bound that `precondition` puts on
        // it, can read a pair of soft modes mixed as converged (a turning
        // on springs far softer than the body, its two soft modes 1 % off).
        // Such a mode is checked with K itself, as under Precond_2a.
        lp.check = freq.diagonal_increment > 0.0;
        break;
    case SearchPath::kWholeFactor:
        lp.second_order = true;
        lp.tolerance = under_factor ? 2e-5 : 0.001;
        lp.residual_tolerance = 2e-4;
        lp.cycle = kSecondOrderCycle;
        lp.check = !under_factor;
        lp.handover_steps = under_factor ? 0 : kPrecond2aSteps;
        break;
    case SearchPath::kPrecond2a:
        lp.second_order = true;
        lp.tolerance = 0.001;
        lp.residual_tolerance = 2e-3;
        lp.cycle = kSecondOrderCycle;
        lp.check = true;
        break;
    }
    return lp;
}

namespace {

// The state of one minimisation of the Rayleigh quotient x^T K x / x^T M x.
struct Search {
    LoopPolicy lp;
    PathState& path;
    double* x;
    std::size_t len;
    Preconditioner pre;
    Vec g, g_prev, p, Kp, Kx, h, Mx, Mp, gq;
    double m = 0.0, xKx = 0.0, lambda = 0.0, lambda_prev = 0.0, zero_scale = 0.0;
    double rho_prev = 0.0;  // h . g of the previous direction (Polak-Ribiere)
    double residual = 0.0;  // relative residual of x
    double beta_used = 0.0;
    // h . g_prev, summed with h . g while h and g_prev stay as they are.
    double h_g_prev = 0.0;
    bool h_g_prev_known = false;
    int total = 0;
    bool last_direction = false;  // the modes found leave one freedom with mass

    Search(const LoopPolicy& policy, double* v, PathState& state)
        : lp(policy),
          path(state),
          x(v),
          len(3 * static_cast<std::size_t>(policy.rows)),
          g(make_vec(lp.rows)),
          g_prev(make_vec(lp.rows)),
          p(make_vec(lp.rows)),
          Kp(make_vec(lp.rows)),
          Kx(make_vec(lp.rows)),
          h(make_vec(lp.rows)),
          Mx(make_vec(lp.rows)),
          Mp(make_vec(lp.rows)),
          gq(make_vec(lp.rows)) {}

    // K x (formed anew, or kept up to date by the steps), the mass, the
    // quotient and its gradient g = (2 / m) (K x - lambda M x).
    void evaluate(bool form_Kx) {
        if (form_Kx) search_product(path, Kx.data(), x);
        // x^T M x (as `mass_inner_product`), x^T K x and M x (as
        // `mass_product`) in one pass, each sum in its own order.
        const std::int32_t C = corner_rows(), n1 = k11_rows();
        double sm = 0.0, sk = 0.0;
        for (std::int32_t i = 0; i < C; ++i) {
            const std::size_t at = 3 * static_cast<std::size_t>(i);
            const double mi = freq.node_mass[static_cast<std::size_t>(i)];
            sm += freq.node_mass[static_cast<std::size_t>(i)] *
                  (x[at] * x[at] + x[at + 1] * x[at + 1] + x[at + 2] * x[at + 2]);
            for (int k = 0; k < 3; ++k) {
                sk += x[at + k] * Kx[at + k];
                Mx[at + k] = mi * x[at + k];
            }
        }
        for (std::int32_t r = C; r < n1; ++r) {
            const std::size_t at = 3 * static_cast<std::size_t>(r);
            double* jx = Mx.data() + at;
            jx[0] = jx[1] = jx[2] = 0.0;
            sparse::blk::sym_mul_add<3>(&freq.inertia[6 * static_cast<std::size_t>(r - C)], x + at, jx);
            sm += x[at] * jx[0] + x[at + 1] * jx[1] + x[at + 2] * jx[2];
            for (int k = 0; k < 3; ++k) sk += x[at + k] * Kx[at + k];
        }
        for (std::size_t k = 3 * static_cast<std::size_t>(n1); k < len; ++k) {
            sk += x[k] * Kx[k];
            Mx[k] = 0.0;
        }
        m = sm;
        xKx = sk;
        lambda = xKx / m;
        for (std::size_t k = 0; k < len; ++k) g[k] = (2.0 / m) * (Kx[k] - lambda * Mx[k]);
    }

    // The relative residual from w = g^T Z g, Z the preconditioner of the
    // search standing for K^-1: with r = K x - lambda M x,
    // residual^2 = r^T Z r / (lambda x^T M x).
    double relative_residual(double w) const {
        const double scale = std::fabs(lambda) + zero_scale;
        return scale > 0.0 ? std::sqrt(std::max(w, 0.0) * m / (4.0 * scale)) : 0.0;
    }

    // The preconditioner on r: Q P^-1 Q^T r, Q the confinement and P the
    // corner factor, the whole system's factor or Precond_2a.
    void precondition_into(double* z, const double* r, bool for_check = false) {
        std::copy(r, r + len, gq.begin());
        confine_dual(gq.data(), lp.rows);
        pre.apply(z, gq.data(), for_check);
        confine(z);
    }

    // h = the preconditioned gradient, confined; returns the h . g that the
    // Polak-Ribiere products use and sets `residual`. With a factor standing
    // for K^-1 (first order, or the whole second-order system's), some
    // eigenvalue lies within a relative distance `residual` of lambda,
    // however close the others are; Precond_2a is one block sweep, far from
    // K^-1, and its residual only tells when to check (`check`). At either
    // order the gradient acts on the search's space through Q^T (its
    // constraint reactions at held rows and rotation-continuity rows
    // removed): the residual (Q P^-1 g) . g that the first-order search
    // measured before is no norm where Q leaves them, and took a mixed pair
    // of a soft beam's modes joined to a solid for converged.
    double precondition() {
        if (!lp.second_order) {
            // The modes found are eigenvectors to the residual's tolerance
            // (the rigid-body ones exactly), so that g, M-orthogonal to them
            // through x, keeps almost nothing along M Phi: at first order
            // Q^T g drops the constraint reactions only.
            std::copy(g.begin(), g.end(), gq.begin());
            if (balanced_mountings()) {
                // The balancing weighs g's part along a mounting's motions
                // by the inverse of the springs' stiffness: g is taken off
                // the modes found as well (the mounting's among them), as at
                // second order, so that what is left along those motions is
                // the search's own residual there.
                confine_dual(gq.data(), lp.rows);
            } else {
                if (sparse::g_sparse.rc11.n > 0) sparse::constraint_project_second_order(gq.data(), false);
                freq.held_space.project(gq.data());
            }
            pre.apply(h.data(), gq.data());
            // The factor holds K' + d I, K' the stiffness with its grounding
            // springs and penalty and d the diagonal increment: its residual
            // h . g (h = Q z, z = P^-1 g) reads modes far below d as
            // converged. With z^T K' z = z . g - d z^T z and w = Q^T g,
            // Cauchy-Schwarz in K' gives w^T K'^-1 w >= (w . z)^2 / z^T K' z
            // = (h . g)^2 / z^T K' z: the residual is measured against that
            // bound, which the increment cannot lower. Its numerator is the
            // confined h . g, not z . g: z . g keeps the part of g along
            // M Phi, which the modes found leave at the level of their own
            // residuals and no step of x lowers; on a free block with a
            // rotary mass that floor stayed above the tolerance and the
            // search after the wanted modes could not end. The bound is
            // weak where z's energy lies mostly outside what h . g measures
            // (along the modes found, which Q takes out of h and not out of
            // z^T K' z, or along stiff rows): a mode it takes is therefore
            // checked with K as well (`loop_policy`), which also judges a
            // z whose energy is all increment (no bound: h . g alone).
            const double inc_energy = freq.diagonal_increment * dot(h.data(), h.data(), lp.rows);
            const double zg = dot(h.data(), gq.data(), lp.rows);
            confine(h.data());
            const double hg = dot(h.data(), gq.data(), lp.rows);
            const double own = zg - inc_energy;
            residual = relative_residual(inc_energy > 0.0 && own > 0.0 ? std::max(hg, hg * hg / own) : hg);
            return hg;
        }
        precondition_into(h.data(), g.data());
        // (Q^T g)^T P^-1 (Q^T g) >= 0, and in the same pass the h . g_prev
        // of the next direction (`next_direction`).
        double hg = 0.0, hgp = 0.0;
        for (std::size_t k = 0; k < len; ++k) {
            hg += h[k] * g[k];
            hgp += h[k] * g_prev[k];
        }
        h_g_prev = hgp;
        h_g_prev_known = true;
        residual = relative_residual(hg);
        return hg;
    }

    // The check of a mode: the relative residual measured with
    // K^-1 on the search's space, b = Q^T g and y = (Q^T K Q)^-1 b by
    // conjugate gradients preconditioned by Q P^-1 Q^T, P the whole system's
    // factor where there is one, else Precond_2a, or at first order the
    // stiffness factor with its diagonal increment (every iterate in the
    // space, every residual Q^T (b - K y) a functional on it). Solved
    // exactly, some eigenvalue of the space lies within a relative distance
    // `checked` of lambda; stopped at kCheckTolerance, `checked` is a close
    // estimate from below (under the whole factor the first iteration
    // settles it). y, in h, is the direction
    // of inverse iteration from x: a search that goes on takes it. False
    // when the iterations do not settle within kCheckIterations.
    bool check(double& checked) {
        checked = 0.0;
        Vec b = make_vec(lp.rows);
        std::copy(g.begin(), g.end(), b.begin());
        confine_dual(b.data(), lp.rows);
        std::fill(h.begin(), h.end(), 0.0);
        const double r0 = std::sqrt(dot(b.data(), b.data(), lp.rows));
        if (!(r0 > 0.0)) return true;
        Vec r = b, z = make_vec(lp.rows), d = make_vec(lp.rows), q = make_vec(lp.rows);
        precondition_into(z.data(), r.data(), true);
        d = z;
        double rz = dot(r.data(), z.data(), lp.rows);
        const double rz0 = rz;
        bool settled = false;
        bool broke_down = false;
        int it = 0;
        // The energy b . y is the sum of the steps' gains alpha r . z; the
        // gains of the last kCheckWindow steps stand for what is left.
        sparse::EnergyWindow energy(kCheckWindow, kCheckEnergyGain);
        while (it < kCheckIterations) {
            ++it;
            search_product(path, q.data(), d.data());
            confine_dual(q.data(), lp.rows);
            const double dq = dot(d.data(), q.data(), lp.rows);
            if (!(dq > 0.0) || !std::isfinite(rz)) {
                broke_down = true;
                break;
            }
            const double alpha = rz / dq;
            for (std::size_t k = 0; k < len; ++k) {
                h[k] += alpha * d[k];
                r[k] -= alpha * q[k];
            }
            const bool energy_settled = energy.settled(alpha * rz);
            if (std::sqrt(dot(r.data(), r.data(), lp.rows)) <= kCheckTolerance * r0 || energy_settled) {
                settled = true;
                break;
            }
            precondition_into(z.data(), r.data(), true);
            const double rz_next = dot(r.data(), z.data(), lp.rows);
            // The residual in the preconditioner's measure has fallen to the
            // unit rounding of the first one's (or below zero, which only
            // rounding gives): the solve is done to the precision of its
            // products, whatever r's own length, which the confinement's
            // rounding can hold up (a bar's stretch beside its zero modes,
            // solved in one step under the factor, r^T z at 1e-26 of its
            // first value and |r| as it was). A further step would follow
            // rounding: it broke down, and the search, going on along it,
            // left its mode for the zero modes' noise.
            if (!(rz_next > std::numeric_limits<double>::epsilon() / 2 * rz0)) {
                settled = true;
                break;
            }
            const double beta = rz_next / rz;
            rz = rz_next;
            for (std::size_t k = 0; k < len; ++k) d[k] = z[k] + beta * d[k];
        }
        checked = relative_residual(dot(b.data(), h.data(), lp.rows));
        // A breakdown with the residual already at rounding (a search
        // started on its own eigenvector, whose gradient is rounding, broke
        // down at its second step with the residual at 1e-28): x is an
        // eigenvector to the precision of its products, and the search,
        // taking it as unsettled, stepped 1e29 along that rounding and left
        // its mode.
        if (!settled && broke_down && checked <= kRoundingResidual) settled = true;
        frame::info_log(" check: residual = %12g, %d iterations%s\n", checked, it, settled ? "" : ", unsettled");
        return settled && std::isfinite(checked);
    }

    // Exact line search along p: the stationary point of the quotient on
    // x + a p that minimises it. True when x moved.
    bool line_search(bool first_of_cycle, double& a) {
        a = 0.0;
        search_product(path, Kp.data(), p.data());
        mass_product(Mp.data(), p.data(), lp.rows);
        // The four products in one pass, each summed in its own order.
        double a1 = 0.0, a2 = 0.0, b1 = 0.0, b2 = 0.0;
        for (std::size_t k = 0; k < len; ++k) {
            a1 += x[k] * Kp[k];
            a2 += p[k] * Kp[k];
            b1 += x[k] * Mp[k];
            b2 += p[k] * Mp[k];
        }
        const double B = (b2 * xKx - a2 * m) / 2.0;
        const double Cc = b1 * a2 - b2 * a1;
        if (Cc == 0.0) return false;
        double D = B * B - (a1 * m - b1 * xKx) * Cc;
        if (D < 0.0 && -D <= 1e-12 * B * B) D = 0.0;  // rounding of a double root
        if (D < 0.0) return false;
        a = (std::sqrt(D) + B) / Cc;
        if (!std::isfinite(a)) return false;
        if (!first_of_cycle && !(a * a * b2 < m * kLargestStep)) return false;
        if (a * a * b2 < m * kSmallestStep) return false;
        // Past a cycle's first step, a step that does not lower the quotient
        // beyond rounding (a direction of deflated noise, or a quotient the
        // four products cannot resolve) is not taken.
        if (!first_of_cycle) {
            const double num = xKx + 2.0 * a * a1 + a * a * a2;
            const double den = m + 2.0 * a * b1 + a * a * b2;
            if (!(den > 1e-12 * (m + a * a * b2)) || !(num >= 0.0)) return false;
            if (!(num / den < lambda - 1e-12 * std::fabs(lambda))) return false;
        }
        // K (x + a p) = K x + a K p: the new iterate needs no product of its own.
        for (std::size_t k = 0; k < len; ++k) {
            x[k] += a * p[k];
            Kx[k] += a * Kp[k];
        }
        freq.held_space.project(x);
        // x keeps unit mass, so that the steps stay in scale with x: a second-
        // order iterate left to grow reached steps of 1e154 and overflowed.
        const double mm = mass_inner_product(x, x);
        if (mm > 0.0) {
            const double f = 1.0 / std::sqrt(mm);
            for (std::size_t k = 0; k < len; ++k) {
                x[k] *= f;
                Kx[k] *= f;
            }
        }
        return true;
    }

    // Settled: the relative change of the quotient at most the tolerance
    // and the residual within its tolerance; a residual at rounding level is
    // settled whatever the change. First order: converged (on a factor
    // with a diagonal increment, checked). Second order: the mode is then
    // checked (`check`).
    bool stop_test(double ratio) const {
        if (residual <= kRoundingResidual) return true;
        const double gate = lp.check && lp.second_order ? kCheckGate : 1.0;
        return ratio <= lp.tolerance && residual <= gate * lp.residual_tolerance;
    }

    void log_iteration(double a, double ratio) const {
        double xx = 0.0, gg = 0.0, pp = 0.0;
        for (std::size_t k = 0; k < len; ++k) {
            xx += x[k] * x[k];
            gg += g[k] * g[k];
            pp += p[k] * p[k];
        }
        frame::info_log(
            "%3d: rnr = %12g, rn = %12g, epsilon = %12g\n     alpha = %12g, beta =%12g, lambda =%12g\n"
            "     ratio = %8.2g\n",
            total, lambda != 0.0 && xx > 0.0 ? std::sqrt(gg / xx) / lambda : 0.0,
            xx > 0.0 ? std::fabs(a) * std::sqrt(pp / xx) : 0.0, lp.tolerance, a, beta_used, lambda, ratio);
    }

    void progress(double ratio) const {
        if (total == 1) {
            frame::progress_set_fraction(0.02);
        } else {
            double f = ratio > 0.0 ? std::log(1.0 / ratio) / std::log(1.0 / lp.tolerance) : 1.0;
            f = std::max(0.02, std::min(1.0, f * f));
            frame::progress_set_fraction(f);
        }
    }

    // x touches no stiffness beyond the rounding of the model's highest
    // quotients (`highest_quotient_scale`): x^T |K| x itself is below
    // it, as on the middle mass of a straight chain of bars swinging across
    // it, where every term of the quotient is that small and the zero rule
    // of `converged` cannot tell the quotient from rounding. A mode of a
    // soft part joined to a stiff one moves the stiff part too, whose terms
    // are not that small.
    bool touches_no_stiffness() const {
        return m > 0.0 &&
               magnitude_energy(x) <= std::numeric_limits<double>::epsilon() / 2 * highest_quotient_scale() * m;
    }

    bool quotient_below_rounding() const {
        return m > 0.0 && (xKx < 0.0 || std::fabs(xKx) <= std::numeric_limits<double>::epsilon() / 2 *
                                                               highest_quotient_scale() * m);
    }

    // x taken as a zero mode: what is left of its energy is taken out by two
    // Newton steps x - Q P^-1 Q^T K x (P standing for K^-1 on the search's
    // space), so that the mode moves the elements as rigidly as rounding
    // lets it, and its quotient is stored as zero.
    void take_zero_mode() {
        for (int step = 0; step < 2; ++step) {
            search_product(path, Kx.data(), x);
            precondition_into(h.data(), Kx.data());
            for (std::size_t k = 0; k < len; ++k) x[k] -= h[k];
        }
        evaluate(true);
        frame::info_log("A motion of zero energy (quotient %g) is taken as a mode\n", lambda);
        lambda = 0.0;
        frame::progress_set_fraction(1.0);
        frame::info_log("mode %d: lambda = %12g, frequency = %12g\n", freq.mode_index + 1, 0.0, 0.0);
        freq.lambda = 0.0;
    }

    void converged() {
        // A quotient at or above half the lowest eigenvalue of a mounting
        // that the mounting check found resolved is no rounding of zero,
        // whatever the bound, which lies up to 20 times above the rounding
        // the mounting's modes have (`rigid_rounding`).
        const bool above_mounting = freq.lowest_mounting > 0.0 && lambda >= 0.5 * freq.lowest_mounting;
        if (!above_mounting && std::fabs(lambda) * m <= kZeroRounding * search_rounding(path, x))
            lambda = 0.0;
        frame::progress_set_fraction(1.0);
        frame::info_log("mode %d: lambda = %12g, frequency = %12g\n", freq.mode_index + 1, lambda,
                        std::sqrt(std::max(lambda - freq.lambda_shift, 0.0)) * kInvTwoPi);
        freq.lambda = lambda;
    }

    // The next direction: p = h + beta p (Polak-Ribiere), or h alone when
    // the search restarts. h and the old p are confined, and so is p.
    void next_direction(double hg, bool restart) {
        double beta = 0.0;
        if (!restart && rho_prev != 0.0)
            beta = (hg - (h_g_prev_known ? h_g_prev : dot(h.data(), g_prev.data(), lp.rows))) / rho_prev;
        h_g_prev_known = false;
        g_prev = g;
        for (std::size_t k = 0; k < len; ++k) p[k] = h[k] + beta * p[k];
        beta_used = beta;
        rho_prev = hg;
    }

    // After a failed check: the next step goes along the check's direction
    // of inverse iteration (in h), and the direction after it starts afresh.
    void take_check_direction() {
        h_g_prev_known = false;
        g_prev = g;
        p = h;
        beta_used = 0.0;
        rho_prev = 0.0;
    }

    // A search under Precond_2a that has taken `handover_steps` steps goes
    // on under the whole system's factor, and so does every later search of
    // the run; the cycle ends, and the next starts from x afresh.
    bool hand_over() {
        if (lp.handover_steps <= 0 || pre.factor) return false;
        const bool costs_more = double(path.precond2a_steps) * path.precond2a_step >
                                double(path.precond2a_searches) * kFactorStepsPerMode * path.factor_step;
        if (total < lp.handover_steps && !costs_more) return false;
        freq.factor_took_over = true;
        pre.factor = true;
        lp = loop_policy(lp.rows, true);
        frame::info_log("Precond_2a is replaced by the system factor after %d iterations\n", total);
        return true;
    }

    // A search that cannot go on ends the mode search, keeping the modes
    // found, unless x stands within rounding on a motion of zero energy: its
    // quotient within the rounding of its own terms (the zero rule of
    // `converged`), or x touching no stiffness beyond the rounding of the
    // model's highest quotients (`touches_no_stiffness`). K being positive
    // semidefinite, K x is then rounding and x an eigenvector of eigenvalue
    // 0 that no relative test of the quotient or of the residual can settle
    // (a mechanism's motion beyond the rigid-body modes: the nodes of a net
    // of bars moving across its plane), taken as a zero mode; so is an x
    // whose quotient lies within the rounding of the model's highest
    // quotients or below zero, which the stiffness, positive semidefinite,
    // gives no motion but by rounding (`quotient_below_rounding`: a net's
    // link swung across its line by a stretch some 1e-12 of the motion,
    // whose quotient 4e-21 against 667 is 7 times u x^T |K| x / m; a chain
    // in space swinging at quotients of -4e-14 to -2e-13, up to 2.8 times
    // that bound, for 5000 steps). A real mode taken so is refused by the
    // energy check (`check_mode_energies`), which holds every mode
    // whose elements deform to its energy.
    int cannot_go_on() {
        if (std::fabs(xKx) <= kZeroRounding * search_rounding(path, x) ||
            touches_no_stiffness() || quotient_below_rounding()) {
            take_zero_mode();
            return 1;
        }
        freq.stop = kStopNumerical;
        return -1;
    }

    // A search that reaches the iteration limit without a mode it can take.
    int could_not_continue() {
        frame::info_log("No mode after %d iterations\n", total);
        return cannot_go_on();
    }

    // One cycle from the current x; 1 converged, 0 cycle ended, -1 failed.
    int cycle() {
        evaluate(true);
        if (!(m > 0.0)) {
            freq.stop = kStopNoMass;
            return -1;
        }
        if (last_direction && total == 0) {
            frame::info_log(" the last freedom with mass: lambda = %12g\n", lambda);
            ++total;
            converged();
            return 1;
        }
        if (lp.second_order) {
            const double xx1 = dot(x, x, k11_rows());
            frame::info_log(" rnr0 = %12g\n", lambda != 0.0 && xx1 > 0.0
                                                  ? std::sqrt(dot(g.data(), g.data(), lp.rows) / xx1) / lambda
                                                  : 0.0);
        } else if (total == 0) {
            frame::info_log(" lambda = %12g\n", lambda);
        }
        lambda_prev = lambda;
        const double hg0 = precondition();
        if (lp.second_order)
            frame::info_log(pre.factor ? " using the system factor\n" : " using Precond_2a\n");
        next_direction(hg0, true);
        bool fresh_direction = true;  // p is the preconditioned gradient
        bool after_check = false;     // p is the direction of a failed check
        for (int j = 1; j <= lp.cycle; ++j) {
            ++total;
            if (lp.handover_steps > 0 && !pre.factor) ++path.precond2a_steps;
            double a = 0.0;
            // A start that is an eigenvector already takes no step.
            const bool stepped = !(total == 1 && residual <= kRoundingResidual) && line_search(fresh_direction, a);
            if (stepped && path.keep_directions && path.last_directions.size() < kStartDirections &&
                (pre.factor || freq.path == SearchPath::kCornerFactor)) {
                path.last_directions.push_back(make_vec(lp.rows));
                std::copy(p.begin(), p.end(), path.last_directions.back().begin());
            }
            // K x is formed anew now and then, so that the rounding of the
            // updates never builds up; x is confined again first, so that
            // neither does its rounding out of the search's space, where a
            // rotation that only a rotation-continuity row ties (a rotary
            // mass at a solid node) moves with mass at no energy and the
            // search, lowering its quotient, would draw it out further.
            const bool anew = stepped && total % kFormKxEvery == 0;
            if (anew) confine(x);
            evaluate(anew);
            if (!(m > 0.0) || !std::isfinite(lambda)) {
                freq.stop = kStopNumerical;
                return -1;
            }
            if (total == 1) {
                zero_scale = kZeroShare * std::fabs(lambda);
                frame::info_log("zero_scale = %12g\n", zero_scale);
            }
            const double ratio = stepped ? std::fabs(lambda - lambda_prev) / (std::fabs(lambda) + zero_scale) : 0.0;
            lambda_prev = lambda;
            const double hg = precondition();
            log_iteration(a, ratio);
            // The direction of inverse iteration lowers the quotient of a
            // vector that failed its check; without a step along it the
            // search cannot go on.
            if (after_check && !stepped) return cannot_go_on();
            after_check = false;
            if (stop_test(ratio) && stepped && total % kFormKxEvery != 0) {
                // A settled quotient is confirmed on K x formed anew: the
                // updates K x + a K p lose K x where a step is many times x
                // (along a free beam end's turn, which has no mass), and a
                // quotient of 5e-13 was taken for a vector whose own was 2e11.
                // The two quotients are held to the search's tolerance, or to
                // the rounding of x^T K x where that is larger (a very thin
                // plate's lowest modes, whose energy is far below its terms').
                const double kept = lambda;
                confine(x);
                evaluate(true);
                if (!(std::fabs(lambda - kept) <= lp.tolerance * (std::fabs(lambda) + zero_scale)) &&
                    !(std::fabs(lambda - kept) <= kZeroRounding * search_rounding(path, x) / m)) {
                    lambda_prev = lambda;
                    fresh_direction = true;
                    next_direction(precondition(), true);
                    if (total >= lp.step_limit) return could_not_continue();
                    continue;
                }
            }
            if (stop_test(ratio)) {
                // A second-order mode is taken only when the residual
                // measured with K^-1 on the search's space puts it near an
                // eigenvalue; else the search goes on along K^-1 r, which
                // the check leaves in h.
                double checked = 0.0;
                if (!lp.check || (check(checked) && checked <= lp.residual_tolerance)) {
                    converged();
                    return 1;
                }
                if (total >= lp.step_limit) return could_not_continue();
                take_check_direction();
                fresh_direction = true;
                after_check = true;
                continue;
            }
            // No step along the preconditioned gradient itself, and x is no
            // eigenvector: the search cannot go on.
            if (!stepped && fresh_direction) return cannot_go_on();
            progress(ratio);
            if (hand_over()) return 0;
            if (total >= lp.step_limit) return could_not_continue();
            // A direction that gave no step is dropped for the gradient.
            fresh_direction = !stepped;
            next_direction(hg, !stepped);
        }
        return 0;
    }
};

// The freedoms that carry mass: those of each corner node with mass (two
// in a planar model) that no support holds, and the principal rotary
// inertias of each rotation row on its directions that no support holds,
// above the single-precision rounding of its largest (a shell's drilling
// rotation in a skew plane keeps a rounding of its other inertias, no
// mass). The model's modes, rigid and elastic, number at most this.
std::size_t mass_freedom_count() {
    const std::int32_t C = corner_rows(), n1 = k11_rows();
    const bool planar = planar_model();
    std::vector<const HeldRow*> held(static_cast<std::size_t>(n1), nullptr);
    for (const HeldRow& h : freq.held_space.held())
        if (h.row >= 0 && h.row < n1) held[static_cast<std::size_t>(h.row)] = &h;
    std::size_t count = 0;
    for (std::int32_t r = 0; r < n1; ++r) {
        double J[3][3] = {};
        if (r < C) {
            if (!(freq.node_mass[static_cast<std::size_t>(r)] > 0.0f)) continue;
            for (int a = 0; a < 3; ++a) J[a][a] = planar && a == 2 ? 0.0 : 1.0;
        } else {
            if (!row_has_inertia(r)) continue;
            const float* j = &freq.inertia[6 * static_cast<std::size_t>(r - C)];
            const int at[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) J[a][b] = j[at[a][b]];
        }
        // P J P, P the projection off the held axes (orthonormal).
        double P[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        if (const HeldRow* h = held[static_cast<std::size_t>(r)])
            for (int k = 0; k < h->count; ++k)
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b) P[a][b] -= h->axis[k][a] * h->axis[k][b];
        double A[6][6] = {}, V[6][6];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                for (int c = 0; c < 3; ++c)
                    for (int d = 0; d < 3; ++d) A[a][b] += P[a][c] * J[c][d] * P[d][b];
        double top = 0.0;
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) top = std::max(top, std::fabs(J[a][b]));
        sparse::blk::symmetric_eigen(A, 3, V);
        for (int a = 0; a < 3; ++a)
            if (A[a][a] > 1e-5 * top) ++count;
    }
    return count;
}

// The minimisation of the Rayleigh quotient from x (confined); 0 with x the
// mode and freq.lambda its eigenvalue, -1 on failure (freq.stop says why).
// In a first-order model of translations alone, each node with mass (no
// unknown without mass to solve for, no rotary inertia that rounding may
// have left on a direction without it): with one freedom left beside the
// modes found, the confined start is the last mode, taken as it is; a step
// from it can only follow rounding.
int minimise(PathState& path, double* x, const LoopPolicy& lp) {
    Search s(lp, x, path);
    bool masses_only = !second_order_search() && k11_rows() == corner_rows();
    for (std::int32_t i = 0; i < corner_rows() && masses_only; ++i)
        masses_only = freq.node_mass[static_cast<std::size_t>(i)] > 0.0f;
    s.last_direction = masses_only && freq.modes.size() + 1 == mass_freedom_count();
    if (lp.handover_steps > 0) ++path.precond2a_searches;
    if (!s.pre.set_up()) {
        // A midside block without a positive factor cannot precondition.
        freq.stop = kStopNumerical;
        return -1;
    }
    for (;;) {
        const int rc = s.cycle();
        if (rc != 0) return rc > 0 ? 0 : -1;
    }
}

// The start of a search in x: the run's start vector (or a fresh one),
// confined. A start that keeps (nearly) no mass outside the modes found is
// replaced by fresh random ones; when they keep none either, the modes found
// span every freedom that carries mass. False then.
bool prepare_start(double* x, bool fresh) {
    const std::int32_t n1 = k11_rows();
    // The modes found span every freedom with mass (`mass_freedom_count`).
    if (freq.modes.size() >= mass_freedom_count()) {
        frame::info_log("The modes found span every freedom with mass\n");
        freq.stop = kStopNoMass;
        return false;
    }
    for (int attempt = 0; attempt <= kFreshStarts; ++attempt) {
        if (attempt == 0 && !fresh)
            std::copy(freq.start.begin(), freq.start.end(), x);
        else
            fresh_start_vector(x);
        // The share is taken of the start on the constraints: the random
        // draws of rotations that rotation-continuity rows tie to a solid are
        // no motion of the model, and under a large rotation scale their
        // inertia outweighed the whole body's mass by 1e13, so that every
        // start read as spanned and the run ended short with exit 0.
        freq.held_space.project(x);
        if (sparse::g_sparse.rc11.n > 0) sparse::constraint_project_second_order(x, false);
        const double m0 = mass_inner_product(x, x);
        confine(x);
        const double md = mass_inner_product(x, x);
        if (md > m0 * kDeflatedMassBound) return true;
        std::fill(x, x + 3 * static_cast<std::size_t>(n1), 0.0);
        frame::info_log("The start vector lies in the span of the modes found\n");
    }
    freq.stop = kStopNoMass;
    return false;
}

// Searches from a confined vector after one that drifted out of its space,
// and the share of the quotient by which the confined vector's may differ
// from the search's (a tenth of the 1e-4 the frequencies are held to).
constexpr int kSearchesAfterDrift = 2;
constexpr double kDriftShare = 1e-5;

// Whether the quotient of the confined x lies beyond `kDriftShare` of the
// search's own (`freq.lambda`) and above the rounding of its terms.
bool drifted(const double* x, const LoopPolicy& lp) {
    const double m = mass_inner_product(x, x);
    if (!(m > 0.0)) return false;
    std::vector<double> kx;
    frame::guarded_assign(kx, 3 * static_cast<std::size_t>(system_rows()), 0.0);
    stiffness_product(kx.data(), x);
    const double q = dot(x, kx.data(), lp.rows) / m;
    const double rounding = std::numeric_limits<double>::epsilon() / 2 * magnitude_energy(x) / m;
    return std::fabs(q - freq.lambda) > kDriftShare * std::fabs(q) + kZeroRounding * rounding;
}

// The start x (the run's start vector, confined) replaced by the vector of
// lowest quotient in the span of x, the second-lowest Ritz vector of the
// last search's start (`next_ritz`, which stood for the mode after the one
// that search found) and the directions the last search took under a factor
// (`last_directions`), confined to the search's space and made
// mass-orthonormal (a direction that keeps less than kKeptDirection of its
// mass is dropped): the Rayleigh-Ritz vector of that space, which holds the
// next mode far better than x alone; its second-lowest Ritz vector is kept
// for the next start. The start vector stays in the span, so that the start
// keeps every mode x has. On the 40 x 20 x 1 plate of 20-node bricks the
// searches of modes 2 to 16, all under the whole factor, took 4.7 steps a
// mode from it against 10.2 from x; on the 80 x 20 x 20 block of 8-node
// bricks, under the corner factor, 7.4 against 13.3.
constexpr double kKeptDirection = 1e-6;
constexpr std::size_t kRitzBasis = kStartDirections + 1;
void start_from_last_search(PathState& path, double* x, std::int32_t rows) {
    std::vector<Vec> q;
    q.reserve(kRitzBasis);
    q.push_back(make_vec(rows));
    std::copy(x, x + 3 * static_cast<std::size_t>(rows), q[0].begin());
    if (path.next_ritz.size() == q[0].size()) q.push_back(std::move(path.next_ritz));
    Vec().swap(path.next_ritz);
    for (Vec& d : path.last_directions)
        if (q.size() < kRitzBasis) q.push_back(std::move(d));
    path.last_directions.clear();
    std::size_t kept = 0;
    for (std::size_t j = 0; j < q.size(); ++j) {
        Vec& v = q[j];
        if (j > 0) {
            // A direction that the modes found (the last search's own mode
            // among them) take all but whole keeps their deflation's
            // rounding alone: as a start it would set the search among
            // those modes' noise, where a search on the last freedoms
            // with mass settled as a zero mode.
            const double whole = mass_inner_product(v.data(), v.data());
            confine(v.data());
            if (!(mass_inner_product(v.data(), v.data()) > kDeflatedMassBound * whole)) continue;
        }
        const double m0 = mass_inner_product(v.data(), v.data());
        // Twice against the ones kept, for their orthogonality to rounding.
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t i = 0; i < kept; ++i) {
                const double c = mass_inner_product(q[i].data(), v.data());
                for (std::size_t k = 0; k < v.size(); ++k) v[k] -= c * q[i][k];
            }
        const double m1 = mass_inner_product(v.data(), v.data());
        if (!(m1 > kKeptDirection * m0)) continue;
        const double f = 1.0 / std::sqrt(m1);
        for (double& e : v) e *= f;
        if (kept != j) q[kept].swap(v);
        ++kept;
    }
    if (kept < 2) return;
    // A[i][j] = q_i . K q_j, made symmetric, over the search's rows.
    double A[6][6] = {}, V[6][6];
    Vec kq = make_vec(system_rows());
    for (std::size_t j = 0; j < kept; ++j) {
        stiffness_product(kq.data(), q[j].data());
        for (std::size_t i = 0; i < kept; ++i) A[i][j] = dot(q[i].data(), kq.data(), rows);
    }
    for (std::size_t i = 0; i < kept; ++i)
        for (std::size_t j = i + 1; j < kept; ++j) A[i][j] = A[j][i] = 0.5 * (A[i][j] + A[j][i]);
    const int n = static_cast<int>(kept);
    sparse::blk::symmetric_eigen(A, n, V);
    int low = 0;
    for (int i = 1; i < n; ++i)
        if (A[i][i] < A[low][low]) low = i;
    const std::size_t len = 3 * static_cast<std::size_t>(rows);
    if (n > 2) {
        int second = low == 0 ? 1 : 0;
        for (int i = 0; i < n; ++i)
            if (i != low && A[i][i] < A[second][second]) second = i;
        path.next_ritz = make_vec(rows);
        for (int i = 0; i < n; ++i)
            for (std::size_t k = 0; k < len; ++k) path.next_ritz[k] += V[i][second] * q[static_cast<std::size_t>(i)][k];
    }
    std::fill(x, x + len, 0.0);
    for (int i = 0; i < n; ++i)
        for (std::size_t k = 0; k < len; ++k) x[k] += V[i][low] * q[static_cast<std::size_t>(i)][k];
    confine(x);
    frame::info_log(" start from %d directions of the last search: lambda = %12g\n", n - 1, A[low][low]);
}

}  // namespace

namespace {
int store_search_mode(const PathState& path, double* x, ModeResult& result, bool refine);
}  // namespace

int search_under_factor(PathState& path, double* x, const LoopPolicy& lp) {
    Search s(lp, x, path);
    if (!s.pre.set_up()) return -1;
    s.pre.factor = freq.path == SearchPath::kWholeFactor;
    for (;;) {
        const int rc = s.cycle();
        if (rc != 0) return rc;
    }
}

int eigen_solve_mode(PathState& path, double* x, ModeResult& result, bool fresh) {
    const std::int32_t n1 = k11_rows(), n = system_rows();
    frame::info_log("mode %d\n", freq.mode_index + 1);
    std::fill(x, x + 3 * static_cast<std::size_t>(n), 0.0);
    // The zero modes of the factor's motions without energy come first.
    if (!fresh && freq.held_space.next_zero_mode(x)) {
        frame::info_log("mode %d: lambda = %12g, frequency = %12g (a motion without energy)\n", freq.mode_index + 1,
                        0.0, 0.0);
        freq.lambda = 0.0;
        return store_search_mode(path, x, result, false);
    }
    if (!prepare_start(x, fresh)) {
        path.last_directions.clear();
        Vec().swap(path.next_ritz);
        return -1;
    }
    LoopPolicy lp = loop_policy(freq.path == SearchPath::kCornerFactor ? n1 : n, freq.factor_took_over);
    if (path.assembled_fell_short) lp.step_limit = kRefineSteps;
    // Searches on the products of the strains take a mode only once its
    // residual measured with them puts it near an eigenvalue.
    if (path.strain_run) {
        lp.check = true;
        lp.step_limit = kPreciseSearchSteps;
    }
    // A check search starts from a fresh random vector alone.
    if (!fresh && !path.last_directions.empty())
        start_from_last_search(path, x, lp.rows);
    else
        Vec().swap(path.next_ritz);
    path.last_directions.clear();
    path.keep_directions = !fresh;
    // The mode is stored free of the found modes, so that they stay
    // M-orthogonal to rounding and a start vector that they span deflates
    // to nothing. The quotient changes by the square of what is removed,
    // unless the search drifted out of its space: steps of a large multiple
    // along motions without mass (the turn of a free beam end) leave x off
    // the constraints by more than rounding, and a quotient of 5e-13 was
    // taken for a vector whose own, confined, was 2e11. Such a search goes
    // on from the confined vector.
    bool refine = false;
    // Refined though the assembled stiffness' rounding takes no share of
    // the mode's energy: where the refinement does not settle it either,
    // the search could not go on, as any other.
    bool refined_above_rounding = false;
    for (int again = 0;; ++again) {
        if (minimise(path, x, lp) != 0) {
            // A search that cannot go on where the rounding of the assembled
            // stiffness takes a share of the energy it stopped at (a plate
            // whose lowest modes lie below that rounding) goes on from where
            // it stopped on the products of the strains; a run that cannot
            // form them, or whose search on them could not go on, cannot
            // resolve its modes, and says so. So does a search of a run that
            // refined modes already, whatever its own share: its residual,
            // measured with the factor of the assembled stiffness, carries
            // the rounding of that stiffness' product along those modes, far
            // below it, and stays above the tolerance however near x lies to
            // its mode (on a free wedge plate 9000 times thinner than long,
            // at 1.4e-3 on its tenth elastic mode, an in-plane one at 874 Hz
            // after nine bending modes below 2.3 Hz, of share 9e-9).
            if (freq.stop != kStopNumerical) return -1;
            confine(x);
            const bool below_rounding = assembled_rounding_share(x) > kPreciseShare;
            if (!below_rounding && !modes_refined()) return -1;
            if (path.strain_run || !strain_products_possible(path)) {
                if (below_rounding) freq_refuse(kBeyondPrecision);
                return -1;
            }
            freq.stop = kStopNone;
            refine = path.assembled_fell_short = true;
            refined_above_rounding = !below_rounding;
            break;
        }
        confine(x);
        if (again == kSearchesAfterDrift || !drifted(x, lp)) break;
        frame::info_log("The search left its space: it goes on from the confined vector\n");
    }
    // A mode whose quotient the rounding of the assembled stiffness may
    // move is refined; one that cannot be resolved refuses the run: a
    // frequency stored without it could be any share off, and a real mode
    // taken for a zero-energy motion stored as 0 Hz.
    if (refine || refine_wanted(path, x)) {
        refine = true;
        const int rc = refine_mode(path, x, lp.rows);
        if (rc < 0 && refined_above_rounding) {
            freq.stop = kStopNumerical;
            return -1;
        }
        if (rc < 0) freq_refuse(kBeyondPrecision);
        confine(x);
    }
    return store_search_mode(path, x, result, refine);
}

namespace {

// Stores x, a mode of eigenvalue freq.lambda, mass-normalised; `refine`:
// refined on the strains' products. 0, or -1 (kStopNoMass) where x keeps
// no mass.
int store_search_mode(const PathState& path, double* x, ModeResult& result, bool refine) {
    const std::int32_t n = system_rows();
    frame::progress_set_range(0.0, 1.0);
    freq.held_space.project_mode(x);
    const double m = mass_inner_product(x, x);
    const std::int32_t C = std::max(corner_rows(), 1);
    if (!(m > 1e-10 * (static_cast<double>(freq.total_mass) / C) * dot(x, x, n))) {
        freq.stop = kStopNoMass;
        return -1;
    }
    // A search that wandered among the modes found can end on what their
    // deflation left of it: rounding noise, which a second deflation all
    // but removes, where it leaves a mode whole. Scaled to unit mass, that
    // noise would be stored as a mode (a zero mode in place of a stiff one,
    // mass-orthogonal to nothing found); the search could not go on.
    {
        Vec y(x, x + 3 * static_cast<std::size_t>(n));
        orthogonalise_to_modes(y.data());
        if (!(mass_inner_product(y.data(), y.data()) > kDeflatedMassBound * m)) {
            frame::info_log("The search ended on rounding noise of the modes found\n");
            freq.stop = kStopNumerical;
            return -1;
        }
    }
    const double f = 1.0 / std::sqrt(m);
    for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(n); ++k) x[k] *= f;
    store_mode(x, freq.lambda);
    freq.modes.back().on_strains = refine || path.strain_run;
    if (freq.rotation_scale != 1.0) scale_rotation_rows(x, freq.rotation_scale);
    result.frequency = mode_frequency(freq.lambda);
    mass_participation_sums(x, result);
    return 0;
}

}  // namespace

double mode_frequency(double lambda) {
    double d = lambda - freq.lambda_shift;
    if (d < freq.lambda_shift * 1e-5) d = 0.0;
    return std::sqrt(d) * kInvTwoPi;
}

}  // namespace freqsolve
