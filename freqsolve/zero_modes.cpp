// The zero modes with mass of a held structure, taken from the motions
// without energy that the stiffness factor's small pivots revealed
// (`sparse::SparseState::zero_motions`): the search's minimisation can
// settle on such a motion only within the rounding of its quotient, and a
// mechanism beside close elastic modes was stored at a quotient just above
// that rounding, as a mode of some 1e-5 Hz. Here the motions' span is taken
// free of the held directions and of the rigid-body modes, made
// orthonormal, and its mass matrix decomposed: the directions of the span
// that carry mass are the zero modes (their count and their shapes), those
// without mass are left to the search, which never meets them in a
// quotient. The search then runs mass-orthogonal to the zero modes.
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <vector>

#include "freqsolve/search.h"
#include "freqsolve/strain_products.h"
#include "solver/frame/diaglog.h"
#include "solver/frame/progress.h"
#include "solver/sparse/block_eigen.h"
#include "solver/sparse/system.h"

namespace freqsolve {

namespace {

// A unit direction of the span carries mass where its mass is above this
// share of the largest mass of a row: a direction without mass has none
// but the rounding of its translations and of the inertia rows' couplings,
// some 1e-30 of it, while a motion with mass moves at least one node by a
// share of its length, its mass some 1e-3 of the largest and more.
constexpr double kCarriedMass = 1e-12;

// The largest mass of a row: a node's mass, or the trace of an inertia row.
double largest_row_mass() {
    const std::int32_t C = corner_rows(), n1 = k11_rows();
    double top = 0.0;
    for (std::int32_t i = 0; i < C; ++i) top = std::max(top, static_cast<double>(freq.node_mass[static_cast<std::size_t>(i)]));
    for (std::int32_t r = C; r < n1; ++r) {
        const float* j = &freq.inertia[6 * static_cast<std::size_t>(r - C)];
        top = std::max(top, static_cast<double>(j[0]) + j[3] + j[5]);
    }
    return top;
}

// For each vector (system rows), whether the energy check takes it as a
// zero-energy motion (`zero_mode_energy`): its energy summed element by
// element zero against the elements' stiffness on its deformation, or its
// elements moving rigidly.
std::vector<char> motions_without_energy(const std::vector<const double*>& x) {
    ModeSums modes;
    modes.x = x;
    std::vector<char> zero(x.size(), 0);
    if (x.empty()) return zero;
    // The element loop moves the progress bar: it is kept where it was.
    const double at = frame::progress_get_fraction();
    sum_mode_energies(modes);
    frame::progress_set_fraction(at);
    for (std::size_t j = 0; j < x.size(); ++j) zero[j] = zero_mode_energy(modes, j);
    return zero;
}

// The motions of `motions` beyond the held directions, the stored modes
// and each other: an orthonormal basis of what they span there.
std::vector<Vec> motions_beyond_modes(const std::vector<std::vector<double>>& motions) {
    const std::int32_t n = system_rows();
    const std::size_t len = 3 * static_cast<std::size_t>(n);
    constexpr double u = std::numeric_limits<double>::epsilon() / 2;
    std::vector<Vec> basis;
    Vec y = make_vec(n);
    for (const std::vector<double>& z : motions) {
        if (z.size() > len) continue;
        Vec v = make_vec(n);
        std::copy(z.begin(), z.end(), v.begin());
        freq.held_space.project(v.data());
        deflate(v.data());
        for (int pass = 0; pass < 2; ++pass)
            for (const Vec& q : basis) {
                const double c = dot(q.data(), v.data(), n);
                for (std::size_t k = 0; k < len; ++k) v[k] -= c * q[k];
            }
        const double after = std::sqrt(dot(v.data(), v.data(), n));
        if (!(after > 0.0)) continue;
        for (double& e : v) e /= after;
        // What is left is a motion of its own where it is one without
        // energy, judged as the factor judged the motions; what the stored
        // modes or the motions before leave of a motion they span (its
        // error, some 1e-6 of it on a free shell's rigid motion) has
        // energy.
        stiffness_product(y.data(), v.data());
        if (!(dot(v.data(), y.data(), n) <= sparse::kMotionRoundingUnits * u * magnitude_energy(v.data()))) continue;
        basis.push_back(std::move(v));
    }
    // Each kept as the energy check would keep it as a zero mode: a soft
    // part's motion beside a stiff one (a pinned beam on a steel block) can
    // lie within the rounding of the assembled stiffness, while its
    // elements' energy on their deformation is resolved above zero.
    std::vector<const double*> x;
    for (const Vec& q : basis) x.push_back(q.data());
    const std::vector<char> zero = motions_without_energy(x);
    std::vector<Vec> kept;
    for (std::size_t j = 0; j < basis.size(); ++j)
        if (zero[j]) kept.push_back(std::move(basis[j]));
    return kept;
}

}  // namespace

bool factor_motions_beyond_modes() { return !motions_beyond_modes(sparse::g_sparse.zero_motions).empty(); }

void find_zero_modes_of_factor(bool mechanism) {
    freq.held_space.set_zero_modes({});
    const std::vector<std::vector<double>>& motions = sparse::g_sparse.zero_motions;
    if (!mechanism || motions.empty() || freq.path != SearchPath::kCornerFactor) return;
    const std::int32_t n = system_rows();
    const std::size_t len = 3 * static_cast<std::size_t>(n);
    const std::vector<Vec> basis = motions_beyond_modes(motions);
    if (basis.empty()) return;
    const int k = static_cast<int>(basis.size());
    const std::size_t K = basis.size();
    std::vector<double> G(K * K), V;
    for (std::size_t i = 0; i < K; ++i)
        for (std::size_t j = 0; j <= i; ++j)
            G[i * K + j] = G[j * K + i] = mass_inner_product(basis[i].data(), basis[j].data());
    sparse::blk::symmetric_eigen(G, k, V);
    const double floor = kCarriedMass * largest_row_mass();
    std::vector<std::size_t> order(K);
    for (std::size_t e = 0; e < K; ++e) order[e] = e;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return G[a * K + a] > G[b * K + b]; });
    std::vector<Vec> modes;
    for (std::size_t e : order) {
        const double mu = G[e * K + e];
        if (!(mu > floor)) continue;
        Vec x = make_vec(n);
        for (std::size_t i = 0; i < K; ++i)
            for (std::size_t c = 0; c < len; ++c) x[c] += V[i * K + e] * basis[i][c];
        modes.push_back(std::move(x));
    }
    // Each zero mode is judged again as the energy check will judge it: a
    // mix of motions each within rounding can carry a soft mode's share
    // that its energy resolves (a frame whose lowest elastic mode lies
    // 1e-6 below its highest); such a mode is left to the search.
    std::vector<const double*> x;
    for (const Vec& m : modes) x.push_back(m.data());
    const std::vector<char> zero = motions_without_energy(x);
    std::deque<Vec> pending;
    for (std::size_t j = 0; j < modes.size(); ++j)
        if (zero[j]) pending.push_back(std::move(modes[j]));
    frame::info_log("The factor's motions without energy span %d directions, %d with mass: zero modes\n", k,
                    static_cast<int>(pending.size()));
    freq.held_space.set_zero_modes(std::move(pending));
}

}  // namespace freqsolve
