// The close modes of a frequency run resolved after its mode loop: the
// stored elastic modes whose quotients lie so close together that a search
// may have taken mixtures of them for modes, each cluster by a
// Rayleigh-Ritz on its span with the products its search formed.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "freqsolve/freqsolve.h"
#include "freqsolve/search.h"
#include "freqsolve/supports.h"
#include "solver/frame/diaglog.h"
#include "solver/sparse/block_eigen.h"

namespace freqsolve {

namespace {

// A mixture of two modes whose eigenvalues lie a share g of them apart has a
// relative residual (`Search::relative_residual`) of up to g / 4: a search
// may take such a mixture as converged while g is within four times its
// residual tolerance. Modes found that close together are resolved in their
// span together (and further apart, see `close_span`).
constexpr double kCloseResidualSpan = 4.0;
// A cluster whose Ritz values all lie within this share of its quotients
// holds its modes already (an exactly repeated eigenvalue among them, whose
// basis any rotation keeps): its vectors stay as found.
constexpr double kRitzIdleShare = 1e-8;

// The Rayleigh-Ritz on the modes `members` (indices into freq.modes,
// ascending quotients; any count) with the products their search formed:
// their span's eigenvectors, M-orthonormal, replace them, the lowest Ritz
// value the lowest quotient's mode. False (nothing changed) where they held
// their modes.
bool ritz_on_cluster(PathState& path, const std::vector<std::size_t>& members) {
    const int n = static_cast<int>(members.size());
    const std::size_t N = members.size();
    const std::int32_t rows = system_rows();
    const std::size_t len = 3 * static_cast<std::size_t>(rows);
    // Square matrices of the cluster's order, row-major.
    auto square = [N]() { return std::vector<double>(N * N, 0.0); };
    std::vector<double> A = square(), B = square(), L = square(), T = square(), C = square(), Y = square(), V;
    auto at = [N](std::vector<double>& m, int i, int j) -> double& {
        return m[static_cast<std::size_t>(i) * N + static_cast<std::size_t>(j)];
    };
    auto mode = [&](int i) -> StoredMode& { return freq.modes[members[static_cast<std::size_t>(i)]]; };
    Vec kx = make_vec(rows);
    for (int j = 0; j < n; ++j) {
        const double* xj = mode(j).x.data();
        search_product(path, kx.data(), xj);
        for (int i = 0; i < n; ++i) {
            const double* xi = mode(i).x.data();
            at(A, i, j) = dot(xi, kx.data(), rows);
            at(B, i, j) = mass_inner_product(xi, xj);
        }
    }
    // The small problem A y = theta B y through B = L L^T: C = L^-1 A L^-T,
    // y = L^-T w.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            double s = 0.5 * (at(B, i, j) + at(B, j, i));
            for (int k = 0; k < j; ++k) s -= at(L, i, k) * at(L, j, k);
            if (i == j) {
                if (!(s > 0.0)) return false;
                at(L, i, i) = std::sqrt(s);
            } else {
                at(L, i, j) = s / at(L, j, j);
            }
        }
    for (int c = 0; c < n; ++c)  // T = L^-1 A
        for (int i = 0; i < n; ++i) {
            double s = 0.5 * (at(A, i, c) + at(A, c, i));
            for (int k = 0; k < i; ++k) s -= at(L, i, k) * at(T, k, c);
            at(T, i, c) = s / at(L, i, i);
        }
    for (int r = 0; r < n; ++r)  // C = (L^-1 A) L^-T, row by row
        for (int j = 0; j < n; ++j) {
            double s = at(T, r, j);
            for (int k = 0; k < j; ++k) s -= at(C, r, k) * at(L, j, k);
            at(C, r, j) = s / at(L, j, j);
        }
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) at(C, i, j) = at(C, j, i) = 0.5 * (at(C, i, j) + at(C, j, i));
    sparse::blk::symmetric_eigen(C, n, V);
    std::vector<int> order(N);
    for (int k = 0; k < n; ++k) order[static_cast<std::size_t>(k)] = k;
    std::sort(order.begin(), order.end(), [&](int p, int q) { return at(C, p, p) < at(C, q, q); });
    auto theta = [&](int k) { return at(C, order[static_cast<std::size_t>(k)], order[static_cast<std::size_t>(k)]); };
    double moved = 0.0;
    for (int k = 0; k < n; ++k) {
        if (!(theta(k) > 0.0)) return false;
        moved = std::max(moved, std::fabs(theta(k) - mode(k).lambda) / theta(k));
    }
    if (!(moved > kRitzIdleShare)) return false;
    // y = L^-T w, each Ritz vector's coefficients on the members.
    for (int k = 0; k < n; ++k) {
        const int e = order[static_cast<std::size_t>(k)];
        for (int i = n - 1; i >= 0; --i) {
            double s = at(V, i, e);
            for (int r = i + 1; r < n; ++r) s -= at(L, r, i) * at(Y, r, k);
            at(Y, i, k) = s / at(L, i, i);
        }
    }
    std::vector<Vec> rotated(N, make_vec(rows));
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < n; ++i) {
            const double* xi = mode(i).x.data();
            double* y = rotated[static_cast<std::size_t>(k)].data();
            const double c = at(Y, i, k);
            for (std::size_t q = 0; q < len; ++q) y[q] += c * xi[q];
        }
    for (int k = 0; k < n; ++k) {
        StoredMode& m = mode(k);
        std::copy(rotated[static_cast<std::size_t>(k)].begin(), rotated[static_cast<std::size_t>(k)].end(),
                  m.x.begin());
        m.lambda = theta(k);
    }
    frame::info_log(" %d modes of quotients %.9g to %.9g resolved in their span: moved by up to %.3g\n", n,
                    mode(0).lambda, mode(n - 1).lambda, moved);
    return true;
}

// Whether the mode's quotient stands clear of the rounding of its products:
// a zero-energy motion's does not, and no Ritz on it means anything.
bool resolved_quotient(const PathState& path, const StoredMode& m) {
    return m.lambda > 0.0 && search_rounding(path, m.x.data()) < kPreciseShare * m.lambda;
}

}  // namespace

namespace {

// The share of their quotients within which two modes found one after the
// other are resolved together: where they may be mixtures of each other
// (`kCloseResidualSpan`), and where a mode's share in the other's vector
// moves its quotient beyond the search's tolerance on the quotient. A
// vector of relative residual r holds a mode a share d away by up to r / d
// of its amplitude, which moves its quotient by up to r^2 / d: under a
// factor, modes closer than r^2 over that tolerance (2e-3) are resolved
// together. A free comb of six fingers on a stiff base, its twelve bending
// modes within 1.6e-3, was split at a gap of 8.4e-4 between two of its
// vectors, and its modes stored up to 1.5e-5 off.
double close_span() {
    const LoopPolicy lp = loop_policy(system_rows(), true);
    const double r = lp.residual_tolerance;
    return std::max(kCloseResidualSpan * r, r * r / lp.tolerance);
}

// The elastic modes found, by ascending quotient.
std::vector<std::size_t> elastic_by_quotient() {
    std::vector<std::size_t> elastic;
    for (std::size_t i = static_cast<std::size_t>(freq.held_space.rigid_mode_count()); i < freq.modes.size(); ++i)
        if (freq.modes[i].lambda > 0.0) elastic.push_back(i);
    std::stable_sort(elastic.begin(), elastic.end(),
                     [](std::size_t a, std::size_t b) { return freq.modes[a].lambda < freq.modes[b].lambda; });
    return elastic;
}

// Whether modes a and b (by their quotients, a's the lower or equal one)
// lie close enough to belong to one cluster.
bool close_pair(const StoredMode& a, const StoredMode& b, double span) {
    return a.on_strains == b.on_strains && b.lambda - a.lambda <= span * b.lambda;
}

}  // namespace

bool eigen_last_mode_in_cluster() {
    if (freq.modes.size() <= static_cast<std::size_t>(freq.held_space.rigid_mode_count()) + 1) return false;
    const StoredMode& last = freq.modes.back();
    if (!(last.lambda > 0.0)) return false;
    const double span = close_span();
    for (std::size_t i = static_cast<std::size_t>(freq.held_space.rigid_mode_count()); i + 1 < freq.modes.size(); ++i) {
        const StoredMode& m = freq.modes[i];
        if (!(m.lambda > 0.0)) continue;
        if (m.lambda <= last.lambda ? close_pair(m, last, span) : close_pair(last, m, span)) return true;
    }
    return false;
}

std::vector<std::size_t> eigen_separate_close_modes(const PathState& path) {
    std::vector<std::size_t> changed;
    const std::vector<std::size_t> elastic = elastic_by_quotient();
    const double span = close_span();
    for (std::size_t a = 0; a < elastic.size();) {
        // The cluster: the modes after a whose quotients lie within `span`
        // of the one before, found on the same products.
        std::size_t b = a + 1;
        const bool on_strains = freq.modes[elastic[a]].on_strains;
        while (b < elastic.size() && close_pair(freq.modes[elastic[b - 1]], freq.modes[elastic[b]], span)) ++b;
        const std::vector<std::size_t> members(elastic.begin() + static_cast<std::ptrdiff_t>(a),
                                               elastic.begin() + static_cast<std::ptrdiff_t>(b));
        a = b;
        if (members.size() < 2) continue;
        // The cluster's products are those its modes were found on: its own
        // copy of the run's path says which, the run's stays as it is.
        PathState cluster = path;
        cluster.strain_products = on_strains && !path.strain_run;
        bool resolved = true;
        for (std::size_t i : members) resolved = resolved && resolved_quotient(cluster, freq.modes[i]);
        if (resolved && ritz_on_cluster(cluster, members)) changed.insert(changed.end(), members.begin(), members.end());
    }
    return changed;
}

}  // namespace freqsolve
