// The run's held space (`HeldSpace`): its projection and the one rule of
// what it spans.
#include "freqsolve/held_space.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "freqsolve/freqsolve.h"
#include "freqsolve/supports.h"

namespace freqsolve {

namespace {

// x less its components along the held axes of `rows`.
void project_rows(double* x, const std::vector<HeldRow>& rows) {
    for (const HeldRow& h : rows) {
        double* v = x + 3 * static_cast<std::size_t>(h.row);
        // The held axes of a node are orthonormal: one pass removes them all
        // (exactly for global axes, to rounding for a turned system).
        for (int a = 0; a < h.count; ++a) {
            const double* e = h.axis[a];
            const double c = v[0] * e[0] + v[1] * e[1] + v[2] * e[2];
            for (int k = 0; k < 3; ++k) v[k] -= c * e[k];
        }
    }
}

}  // namespace

void HeldSpace::add_unless_spanned(std::vector<std::vector<double>>& set, std::vector<double> z) {
    double own = 0.0;
    for (double v : z) own += v * v;
    for (const std::vector<double>& f : set) {
        double c = 0.0;
        for (std::size_t i = 0; i < z.size(); ++i) c += z[i] * f[i];
        for (std::size_t i = 0; i < z.size(); ++i) z[i] -= c * f[i];
    }
    double len = 0.0;
    for (double v : z) len += v * v;
    if (!(len > kSpannedShare * own)) return;
    for (double& v : z) v /= std::sqrt(len);
    set.push_back(std::move(z));
}

std::int32_t HeldSpace::free_rigid_motions() const {
    std::int32_t count = 0;
    for (const elements::RigidModeBasis& b : bodies_) count += b.rigid_mode_count;
    return count;
}

std::vector<std::vector<double>> HeldSpace::take_massless() {
    std::vector<std::vector<double>> motions = std::move(massless_);
    massless_.clear();
    return motions;
}

bool HeldSpace::next_zero_mode(double* x) {
    if (zero_modes_.empty()) return false;
    std::copy(zero_modes_.front().begin(), zero_modes_.front().end(), x);
    zero_modes_.pop_front();
    return true;
}

bool HeldSpace::spanned_by_spins(const double* x) const {
    return stiffless_block() && share_beyond_stiffless_spins(x) <= kSpannedShare;
}

void HeldSpace::project(double* x) const {
    for (const std::vector<double>& e : massless_) {
        double c = 0.0;
        for (std::size_t k = 0; k < e.size(); ++k) c += x[k] * e[k];
        for (std::size_t k = 0; k < e.size(); ++k) x[k] -= c * e[k];
    }
    project_rows(x, held_);
    project_rows(x, free_rotations_);
}

void HeldSpace::project_mode(double* x) const {
    project(x);
    project_rows(x, midside_);
}


}  // namespace freqsolve
