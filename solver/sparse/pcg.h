// The preconditioned conjugate-gradient iteration of every analysis, generic
// over the block size B of its vectors (rows of B doubles). The caller passes
// the operator, the preconditioner and the projection onto the constraint
// space as callables, and the loop's stopping rules in a PcgLoop. A curvature
// that is not a finite number ends the run as an improper model: the
// iteration never hands back its start vector as a solution.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "solver/frame/diaglog.h"
#include "solver/frame/fatal.h"
#include "solver/frame/progress.h"
#include "solver/sparse/containers.h"

namespace sparse {

// A vector of `rows` B-rows.
template <int B>
std::vector<double> make_block_vector(std::size_t rows) {
    std::vector<double> v;
    alloc_array(v, rows * B);
    return v;
}

// Euclidean norm of `rows` B-rows, summed in double for either storage.
template <int B, typename T>
double block_norm(const T* v, std::int32_t rows) {
    double s = 0.0;
    for (std::size_t k = 0; k < std::size_t(rows) * B; ++k) s += double(v[k]) * double(v[k]);
    return std::sqrt(s);
}
template <int B>
double block_dot(const double* a, const double* b, std::int32_t rows) {
    double s = 0.0;
    for (std::size_t k = 0; k < std::size_t(rows) * B; ++k) s += a[k] * b[k];
    return s;
}
// Largest Euclidean length of one row.
template <int B>
double block_max_length(const double* v, std::int32_t rows) {
    double m = 0.0;
    for (std::int32_t i = 0; i < rows; ++i) {
        const double* p = v + B * std::size_t(i);
        double q = p[0] * p[0];
        for (int t = 1; t < B; ++t) q += p[t] * p[t];
        m = std::max(m, std::sqrt(q));
    }
    return m;
}

// Progress of a loop: the first iteration fixes the reference R, later ones
// show ln(R / rnr) / ln(R / tol), never below 0.02.
struct LoopProgress {
    double reference = 0.0;
    double fraction(int it, double rnr, double tol) {
        if (it == 1) {
            reference = std::pow(rnr / std::pow(tol, 0.04), 1.0416666666666667);
            return 0.02;
        }
        double p = std::log(reference / rnr) / std::log(reference / tol);
        if (!(p >= 0.02)) p = 0.02;
        return std::min(p, 1.0);
    }
};

// The energy-window stop of a conjugate-gradient loop. Each step adds its
// gain alpha (r . z) to the energy of the iterate, which grows towards its
// limit from below; once the gains of the last `steps` steps together are
// at most `share` of all of them, the error left is estimated (from below)
// to be as small, and the loop stops.
class EnergyWindow {
public:
    EnergyWindow(int steps, double share) : gains_(std::size_t(std::max(steps, 1)), 0.0), share_(share) {}
    // Adds one step's gain; true once the window is full and within its share.
    bool settled(double gain) {
        gains_[std::size_t(count_) % gains_.size()] = gain;
        ++count_;
        total_ += gain;
        double recent = 0.0;
        for (double g : gains_) recent += g;
        return std::size_t(count_) >= gains_.size() && recent <= share_ * total_;
    }

private:
    std::vector<double> gains_;
    double share_;
    double total_ = 0.0;
    std::int64_t count_ = 0;
};

// What a conjugate-gradient loop's own coefficients say of its future. The
// steps' alpha and beta are the Lanczos tridiagonal of the preconditioned
// operator; its extreme eigenvalues (Ritz values) lie inside that
// operator's spectrum and approach its ends as the loop goes on, so their
// ratio is an estimate of the condition number kappa from below. Conjugate
// gradients lower the operator-norm error by at least the factor
// (sqrt(kappa) - 1) / (sqrt(kappa) + 1) per step, and the relative residual
// is within sqrt(kappa) of that error: from a relative residual rnr the loop
// reaches tol within ln(2 sqrt(kappa) rnr / tol) / ln((sqrt(kappa) + 1) /
// (sqrt(kappa) - 1)) more steps. A forecast, not a bound: kappa is taken
// from below and the steps from it from above; early in a loop, before its
// Ritz values have found the spectrum's ends, it is low.
class LoopForecast {
public:
    // Adds step j's alpha and the beta that made its direction (0 at the
    // first step); a step without a positive alpha adds nothing.
    void add(double alpha, double beta) {
        if (!(alpha > 0.0) || !std::isfinite(alpha)) return;
        beta = std::max(beta, 0.0);
        if (diag_.empty()) {
            diag_.push_back(1.0 / alpha);
        } else {
            diag_.push_back(1.0 / alpha + beta / last_alpha_);
            off2_.push_back(beta / (last_alpha_ * last_alpha_));
        }
        last_alpha_ = alpha;
        evaluated_ = false;
    }
    // Largest over smallest Ritz value; 1 before the first step.
    double condition() {
        if (diag_.empty()) return 1.0;
        evaluate();
        return lowest_ > 0.0 ? highest_ / lowest_ : std::numeric_limits<double>::infinity();
    }
    // Steps still needed from relative residual rnr to tol.
    double steps_left(double rnr, double tol) {
        if (!(rnr > tol)) return 0.0;
        const double root = std::sqrt(condition());
        if (!std::isfinite(root)) return std::numeric_limits<double>::infinity();
        if (root <= 1.0) return 1.0;
        return std::ceil(std::log(2.0 * root * rnr / tol) / std::log((root + 1.0) / (root - 1.0)));
    }

private:
    // Eigenvalues of the tridiagonal below x (Sturm sequence).
    std::size_t below(double x) const {
        std::size_t count = 0;
        double q = 1.0;
        for (std::size_t i = 0; i < diag_.size(); ++i) {
            q = diag_[i] - x - (i > 0 ? off2_[i - 1] / q : 0.0);
            if (q == 0.0) q = -std::numeric_limits<double>::min();
            if (q < 0.0) ++count;
        }
        return count;
    }
    // The k-th smallest eigenvalue (0-based) by bisection in [lo, hi].
    double eigenvalue(std::size_t k, double lo, double hi) const {
        for (int i = 0; i < 100 && hi - lo > 1e-8 * hi; ++i) {
            const double mid = 0.5 * (lo + hi);
            if (below(mid) > k)
                hi = mid;
            else
                lo = mid;
        }
        return 0.5 * (lo + hi);
    }
    void evaluate() {
        if (evaluated_) return;
        evaluated_ = true;
        if (diag_.empty()) return;
        // Gershgorin's bound for the spectrum's top.
        double top = 0.0;
        for (std::size_t i = 0; i < diag_.size(); ++i) {
            double s = diag_[i];
            if (i > 0) s += std::sqrt(off2_[i - 1]);
            if (i < off2_.size()) s += std::sqrt(off2_[i]);
            top = std::max(top, s);
        }
        highest_ = eigenvalue(diag_.size() - 1, std::max(highest_, 0.0), top);
        // The smallest Ritz value falls as steps are added: below the last.
        lowest_ = eigenvalue(0, 0.0, lowest_ > 0.0 ? lowest_ : top);
    }
    std::vector<double> diag_, off2_;
    double last_alpha_ = 0.0;
    double lowest_ = 0.0, highest_ = 0.0;
    bool evaluated_ = true;
};

// Steps between two looks at a loop's forecast: each look costs a few
// passes over the tridiagonal of every step so far.
constexpr int kForecastStride = 10;

// The cost of a factorisation of `multiply_adds` scalar multiply-adds in the
// unit of a loop step's: the factorisation's are dense updates of supernode
// panels, run from cache by the dense kernels, a step's stream the loop's
// matrices and factors from memory. On blocks and plates of bricks one of
// the former took a quarter to a third of the time of one of the latter
// (0.11 against 0.41 ns on a 40 x 10 x 10 block, 0.26 against 0.72 ns on a
// 160 x 80 plate that is factored twice, in single and double precision).
// The fill and the triangular solves, a few passes over the factor's
// values, are small beside its updates.
constexpr double kFactorUpdateShare = 1.0 / 3.0;
inline double factorisation_cost(double multiply_adds) { return kFactorUpdateShare * multiply_adds; }

// A loop gives up for its alternative only once its own steps so far have
// cost this share of the alternative. The forecast overstates the steps of
// a loop whose spectrum has a few outlying eigenvalues (the bound counts
// the whole condition number, the loop converges as fast as its bulk lets
// it: a 40 x 10 x 10 block's loop was forecast 1,100 more steps at step 40
// and took 110), and understates them early on a thin plate (its smallest
// Ritz value keeps falling): a loop that converges within this share of
// the alternative's cost is never given up, and one given up has cost at
// most this share more than the alternative alone.
constexpr double kSpentShare = 0.5;

// The stopping rules and log form of one loop.
struct PcgLoop {
    std::int32_t rows = 0;
    bool project = false;      // the projection takes part
    int cap = 0;               // iteration bound (internal error 10), 0 = none
    bool cap_returns = false;  // at the bound the loop hands back its iterate instead
    // With alternative_cost > 0 the loop also hands back its iterate once
    // its steps so far, step_cost each, have cost kSpentShare of the
    // alternative (a direct factor's solution, in the same unit: see
    // `factorisation_cost`) and its LoopForecast says that the steps it
    // still needs cost more than the alternative. Either way, where it
    // stops short of its test, *stopped_short (when given) is set.
    double step_cost = 0.0;
    double alternative_cost = 0.0;
    bool* stopped_short = nullptr;
    // With energy_tol > 0 the only test (`EnergyWindow`): the energy of the
    // last energy_delay steps, sum of alpha (r, z), at most energy_tol^2
    // times the energy of all steps from the start (the error of the start
    // in the operator's norm, estimated from below, relative to the start's
    // whole correction).
    double energy_tol = 0.0;
    int energy_delay = 0;
    bool step_test = false;  // also alpha |d| / |x| <= tol
    bool dx_test = false;    // the largest row step dx against delta
    double delta = 0.0;
    std::int32_t dx_rows = 0;      // rows that dx looks at
    bool raise_reference = false;  // a larger first residual becomes r0
    // Where the iteration lines go (the diagnostic log unless the program keeps
    // its traces elsewhere) and the form of the line with the row-step test.
    int (*log)(const char* format, ...) = frame::info_log;
    const char* dx_line = "%3d: rnr = %12g, epsilon = %7g, dx = %7.3g, delta = %7.3g\n     alpha = %12g, beta =%12g\n";
};

// Iterates x and its residual r (r = b - A x on entry, projected when the
// projection takes part) until the loop's test holds; r0 is the reference
// norm of the relative residual. Returns the iteration count.
template <int B, typename Apply, typename Precond, typename Project>
int pcg_iterate(const PcgLoop& loop, double* x, std::vector<double>& r, double r0, double tol, Apply apply,
                Precond precond, Project project) {
    const std::int32_t n = loop.rows;
    const std::size_t len = std::size_t(n) * B;
    std::vector<double> d = make_block_vector<B>(std::size_t(n));
    std::vector<double> q = make_block_vector<B>(std::size_t(n));
    std::vector<double> z = make_block_vector<B>(std::size_t(n));
    precond(d.data(), r.data());
    if (loop.project) project(d.data());
    LoopProgress prog;
    EnergyWindow energy(loop.energy_delay, loop.energy_tol * loop.energy_tol);
    double ref_dx = 0.0;
    double beta = 0.0;
    if (loop.stopped_short) *loop.stopped_short = false;
    LoopForecast forecast;
    int it = 0;
    for (it = 1;; ++it) {
        apply(q.data(), d.data());
        double dq = block_dot<B>(d.data(), q.data(), n);
        double rd = block_dot<B>(r.data(), d.data(), n);
        if (!std::isfinite(dq) || !std::isfinite(rd)) frame::error_improper_model();
        if (dq == 0.0) break;  // no curvature left: x is final
        double alpha = rd / dq;
        for (std::size_t k = 0; k < len; ++k) {
            x[k] += alpha * d[k];
            r[k] -= alpha * q[k];
        }
        if (loop.project) project(r.data());
        double rn = block_norm<B>(r.data(), n);
        double rnr = rn / r0;
        double dx = 0.0;
        if (loop.dx_test) {
            dx = std::abs(alpha) * block_max_length<B>(d.data(), loop.dx_rows);
            loop.log(loop.dx_line, it, rnr, tol, dx, loop.delta, alpha, beta);
        } else {
            loop.log("%3d: rnr = %12g, epsilon = %12g\n     alpha = %12g, beta =%12g\n", it, rnr, tol, alpha, beta);
        }
        bool stop;
        if (loop.energy_tol > 0.0) {
            stop = energy.settled(alpha * rd);
        } else if (loop.step_test) {
            double xn = block_norm<B>(x, n);
            double step = std::abs(alpha) * block_norm<B>(d.data(), n);
            stop = rnr == 0.0 || (rnr <= tol && step <= tol * xn);
        } else if (loop.dx_test) {
            stop = it > 1 && rnr <= tol && (dx <= loop.delta || loop.delta == 0.0);
        } else {
            stop = rnr <= tol;
        }
        if (rn == 0.0) stop = true;  // exact solution reached
        if (stop) break;
        double fraction = prog.fraction(it, rnr, tol);
        if (loop.dx_test) {
            if (rnr <= tol) fraction = 1.0;
            if (it == 2) ref_dx = std::pow(dx / std::pow(loop.delta, 0.04), 1.0416666666666667);
            if (it >= 2 && loop.delta > 0.0 && dx > 0.0) {
                double fdx = dx <= loop.delta ? 1.0 : std::log(ref_dx / dx) / std::log(ref_dx / loop.delta);
                fraction = std::min(fraction, fdx);
                if (!(fraction >= 0.02)) fraction = 0.02;
            }
        }
        frame::progress_set_fraction(fraction);
        if (it == 1 && loop.raise_reference && rn > r0) r0 = rn;
        bool costlier = false;
        if (loop.alternative_cost > 0.0) {
            forecast.add(alpha, beta);
            if (it % kForecastStride == 0 && it * loop.step_cost >= kSpentShare * loop.alternative_cost) {
                const double left = forecast.steps_left(rnr, tol);
                costlier = left * loop.step_cost > loop.alternative_cost;
            }
        }
        if ((loop.cap > 0 && it >= loop.cap && loop.cap_returns) || costlier) {
            if (loop.stopped_short) *loop.stopped_short = true;
            break;
        }
        if (loop.cap > 0 && it >= loop.cap)
            frame::internal_error(frame::kInternalIterationLimit, {{"iteration", it}, {"limit", loop.cap}});
        precond(z.data(), r.data());
        if (loop.project) project(z.data());
        beta = -block_dot<B>(q.data(), z.data(), n) / dq;
        for (std::size_t k = 0; k < len; ++k) d[k] = z[k] + beta * d[k];
    }
    return it;
}

// True when every one of the `count` values is a finite number.
inline bool all_finite(const double* v, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k)
        if (!std::isfinite(v[k])) return false;
    return true;
}

}  // namespace sparse
