// The refinement of modes that lie below the rounding of the assembled
// stiffness (the lowest modes of plates of solids thousands of times
// thinner than long, with or without beams and springs): the search goes on
// from the mode found on products summed element by element
// (`strain_form_product`: the solids' from their strains at their
// integration points, every other element's on its own deformation), whose
// rounding scales with the strains rather than with the stiffness'
// through-thickness terms, and the bound that decides when a mode needs it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "freqsolve/freqsolve.h"
#include "freqsolve/search.h"
#include "freqsolve/supports.h"
#include "solver/elements/assembly.h"
#include "solver/frame/diaglog.h"
#include "solver/frame/model.h"

namespace freqsolve {

namespace {

// Once the bound of the last mode measured (`PathState::last_share`) lies
// this far below kPreciseShare, no later mode is measured: the modes are
// found lowest first, and the bound falls as their quotients rise (on a
// plate 1000 times thinner than long from 6e-4 on the first mode to 1e-9 on
// the eighth, within a factor of 1.3 up and down from one to the next). It
// saves the bench's plates and blocks a pass over the stiffness a mode.
constexpr double kShareMargin = 1e-3;

}  // namespace

bool strain_products_possible(PathState& path) {
    if (freq.path == SearchPath::kPrecond2a) return false;
    if (path.strain_possible >= 0) return path.strain_possible > 0;
    path.strain_possible = 0;
    if (!elements::assembly.midside_ties.empty() || freq.lambda_shift != 0.0) return false;
    // A free model's first-order factor holds the diagonal increment; the
    // whole second-order factor is grounded on the rigid-body modes alone,
    // and the search is kept off them.
    if ((freq.diagonal_increment != 0.0 || freq.held_space.rigid_mode_count() > 0) &&
        freq.path != SearchPath::kWholeFactor)
        return false;
    // Springs to ground are elements and carry their own products; a
    // placeholder stiffness on a row without any is no element's, and a
    // mounting whose factor is grounded has its product taken apart at its
    // rigid motions (`stiffness_product`).
    for (const GroundedBlock& g : freq.grounded)
        if (g.scaled) return false;
    for (const MountedBody& b : mounted_bodies)
        if (b.grounded) return false;
    for (const HeldRow& h : freq.held_space.midside()) {
        const std::size_t row = static_cast<std::size_t>(h.row);
        const std::uint32_t w = row < freq.constraint_words.size() ? freq.constraint_words[row] : 0;
        if ((w & frame::kDofCsysMask) != 0) return false;
    }
    path.strain_possible = 1;
    return true;
}

// The assembled stiffness, or while a mode is refined the solids' strains,
// with x and y free of the held directions.
void search_product(PathState& path, double* y, const double* x) {
    if (!path.on_strains()) {
        stiffness_product(y, x);
        return;
    }
    const std::size_t len = 3 * static_cast<std::size_t>(system_rows());
    if (path.held_in.size() != len) path.held_in = make_vec(system_rows());
    std::copy(x, x + len, path.held_in.begin());
    // Free of the held directions, those of the midside rows as well: the
    // assembled stiffness holds them apart from the rest, the strains'
    // products do not.
    freq.held_space.project_mode(path.held_in.data());
    strain_form_product(y, path.held_in.data(), 1, len, nullptr);
    freq.held_space.project_mode(y);
}

// The bound of its rounding (`kZeroRounding`).
double search_rounding(const PathState& path, const double* x) {
    constexpr double u = std::numeric_limits<double>::epsilon() / 2;
    if (!path.on_strains()) return u * magnitude_energy(x);
    const std::size_t len = 3 * static_cast<std::size_t>(system_rows());
    Vec y = make_vec(system_rows());
    double size = 0.0;
    strain_form_product(y.data(), x, 1, len, &size);
    return u * size;
}

double assembled_rounding_share(const double* x, double xKx) {
    double energy = std::fabs(xKx);
    if (xKx < 0.0) {
        Vec kx = make_vec(system_rows());
        stiffness_product(kx.data(), x);
        energy = std::fabs(dot(x, kx.data(), system_rows()));
    }
    const double rounding = std::numeric_limits<double>::epsilon() / 2 * magnitude_energy(x);
    const double share = energy > 0.0 ? rounding / energy : std::numeric_limits<double>::infinity();
    frame::info_log(" rounding of the stiffness on the mode: %.3g of its energy\n", share);
    return share;
}

// The run can form the products from the strains, and the rounding of the
// assembled stiffness on x reaches kPreciseShare of its quotient, or the
// search took it as a zero-energy motion. A mode that a run which cannot
// form them leaves with such a quotient is judged by its energy summed
// element by element (`check_mode_energies`).
bool refine_wanted(PathState& path, const double* x) {
    if (path.strain_run || !strain_products_possible(path)) return false;
    if (freq.lambda == 0.0) return true;
    if (path.last_share < kShareMargin * kPreciseShare) return false;
    path.last_share = assembled_rounding_share(x, freq.lambda * mass_inner_product(x, x));
    return path.last_share > kPreciseShare;
}

bool modes_refined() {
    for (const StoredMode& m : freq.modes)
        if (m.on_strains) return true;
    return false;
}

// Under the factor, each mode taken only once its residual measured with
// those products (`Search::check`) puts it near an eigenvalue; 0 with x the
// mode and freq.lambda its eigenvalue.
int refine_mode(PathState& path, double* x, std::int32_t rows) {
    LoopPolicy lp = loop_policy(rows, true);
    lp.check = true;
    lp.handover_steps = 0;
    lp.step_limit = kRefineSteps;
    frame::info_log(" refined on the products of the strains\n");
    path.strain_products = true;
    const int rc = search_under_factor(path, x, lp);
    path.strain_products = false;
    return rc > 0 ? 0 : -1;
}

}  // namespace freqsolve
