// The check of the stored elastic modes against their stiffness energy
// summed element by element (`sum_mode_energies`, `strain_products.h`):
// the search's quotients that rounding set are taken from those sums or
// refuse the run, and a mode stored as zero is kept only where its energy
// is zero. The assembled stiffness rounds x^T K x at the scale of |K| on the
// whole motion; summed element by element the energy is rounded relative
// to each element's strain, so that a mode whose energy lies many orders
// below the rounding of its stiff parts (a very soft long beam joined to a
// free block, which moves the block almost rigidly) is resolved here.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "freqsolve/freqsolve.h"
#include "freqsolve/search.h"
#include "freqsolve/strain_products.h"
#include "freqsolve/supports.h"
#include "solver/elements/element_energy.h"
#include "solver/frame/diaglog.h"

namespace freqsolve {

namespace {

// The largest share of a quotient by which the search's quotient may differ
// from the one of the energy summed element by element, where that one is
// resolved: 1e-4 in frequency, the accuracy the search promises. Where it
// was resolved, the modes of the frequency tests differed by 8.3e-5 at most
// (a block on springs near the mounting check's limit, where the block's
// rounding on its rigid motion enters the mounting's quotient), most by
// some 1e-6; the modes of a very soft beam 3 long on a free block 1 long
// (eigenvalues some 1e-11 of the block's lowest), whose energy lies below
// the rounding of the block's stiffness on its rigid motion, differed by
// 2e-3 to 1.5e-2 in every orientation (the larger of the pair), while their
// element-by-element quotients agreed with the dense solution to 2e-5.
constexpr double kQuotientAgreement = 2e-4;
// The element-by-element quotient is resolved where its rounding estimate,
// u (sum |d_e|^T |K_e| |d_e| + 2 sum |x_e|^T |K_e| |d_e|) over the energy (the
// rounding of the energy and of d_e itself), is at most this share: a
// hundredth of the agreement asked. On the soft beams it was at most 1e-11;
// on very thin plates, whose elements' bending energy lies near the rounding
// of their membrane and shear stiffness, 2e-5 and more wherever the two
// quotients differed by 1e-4: there neither sum resolves the other, and the
// plates' modes are right.
constexpr double kResolvedShare = 1e-6;

// A mode of a mounting whose factor the run grounded lies at or below this
// many times the highest quotient of its restrained rigid motions (their
// Rayleigh-Ritz values, some share^2 above the mounting's eigenvalues).
constexpr double kMountingModeBound = 1.01;
// The element-by-element quotient of such a mode is stored where its
// rounding estimate is at most this share: a twentieth of the agreement
// asked. On plates 200 times thinner than wide on springs at 1e-8 of their
// first elastic frequency it lay at 2e-6 and below.
constexpr double kMountingResolved = 1e-5;

// A stored mode is a zero-energy motion, whatever its quotients, where its
// elements move rigidly: where the deformations d_e of the elements with
// stiffness, summed as sum |d_e|^2, are at most this share of their motions,
// sum |x_e|^2. Its energy, sum d_e^T K_e d_e, is then at most this share of
// the one the stiffest element could give the motion: a frequency some 1e-6
// of the model's highest, the zero the run's limits name. A mechanism's
// modes (nets, chains and stars of bars, free or on springs) lay at 2e-20
// and below, their energies the search's error in them; the real modes of
// the frequency tests at 2.6e-5 and above (3e-3 for the lowest mode of a
// cantilever plate of 4 x 4 cells of solids 10,000 times thinner than
// long), a share that their shape sets, not their quotient, so that each is
// still held to its energy. Weighted by |K_e|, the share would read a soft
// part's real deformation beside a stiff part's rigid motion as nothing.
constexpr double kRigidMotionShare = 1e-12;
// An energy (element by element, or a solid's strain energy) is resolved
// above zero where its rounding estimate is at most this share of it: a
// mode stored as zero with such an energy is no zero-energy motion. The
// lowest mode of a clamped plate of tetrahedra 20,000 times thinner than
// long, stored as zero, had its energy resolved to 1.2e-6; a motion whose
// strains are rounding has an estimate of 1 and more.
constexpr double kZeroEnergyResolved = 1e-2;
// A mode whose element-by-element energy lies within its rounding estimate
// is stored as zero where the search's quotient lies within this many times
// the zero rule's bound, u x^T |K| x: the swinging mechanisms of random
// frames with released ends, whose element energies were 3 to 13 times
// below their rounding estimates, settled at 1.003 to 1.04 times the bound,
// those frames' elastic modes some 1e15 times above it. A mode whose
// element-by-element energy is resolved above its rounding keeps its
// quotient, however soft.
constexpr double kZeroTakenRounding = 2.0;

// A stored mode's energy summed element by element is zero where it lies
// within the zero rule's bound taken on the elements' own stiffness: u
// times the largest magnitude of each element's stiffness times its
// deformation squared (its motion less its rigid part), summed. A motion
// that a released end leaves free (a pin's spin about a beam whose torsion
// its far end releases) deforms its element without energy: the element's
// terms cancelled when the release was condensed, so that the assembled |K|
// on the motion (u x^T |K| x, some 1e-123) tells nothing of their scale,
// while the energy, some 1e-107, is resolved to 1e-16 of itself and lies
// 1e-100 below the beam's stiffness on its deformation. However well such
// an energy is resolved, it is no elastic mode's. A body's nearly rigid
// motion on soft springs deforms little but its springs, whose own
// stiffness sets the bound: its energy lies far above it, and the
// mounting's modes keep their quotients.
bool zero_energy(long double energy, long double stiffness_scale) {
    return elements::energy_within_rounding(energy, kZeroRounding * stiffness_scale);
}

// Whether a mode's quotient summed element by element is kept in place of
// the search's, where the assembled stiffness' rounding may move the
// search's quotient by a share s (u x^T |K| x against the energy): the
// search's shape is off by up to some s too, so that the summed quotient
// is off by some s^2 plus its own rounding estimate. It is kept where that
// is within kPreciseShare, or where s^2 is and the sum is resolved
// (`kResolvedShare`).
bool summed_quotient_kept(double s, double rounding) {
    return s * s <= kPreciseShare && rounding <= std::max(kResolvedShare, kPreciseShare - s * s);
}

}  // namespace

// A vector that the check keeps as a zero mode, whatever the spread
// of the rounding estimate: its energy summed element by element zero
// (`zero_energy`) or below kEstimateSpread times its rounding estimate over
// kZeroEnergyResolved, or its elements moving rigidly (`kRigidMotionShare`).
// The estimate of one zero mode of a random released frame read 0.0197 of
// its energy when it was taken and 0.0046 once stored.
constexpr double kEstimateSpread = 10.0;
bool zero_mode_energy(const ModeSums& modes, std::size_t j) {
    constexpr double u = std::numeric_limits<double>::epsilon() / 2;
    const long double energy = modes.energy[j];
    const double rounding =
        u * static_cast<double>((modes.strain_size[j] + 2 * modes.motion_size[j]) / std::fabs(energy));
    return zero_energy(energy, modes.stiffness_scale[j]) || !(rounding <= kEstimateSpread * kZeroEnergyResolved) ||
           static_cast<double>(modes.deformation[j] / modes.motion[j]) <= kRigidMotionShare;
}

void check_mode_energies() {
    const std::size_t first = static_cast<std::size_t>(std::max(freq.held_space.rigid_mode_count(), 0));
    ModeSums modes;
    std::vector<std::size_t> which;
    // The modes beyond the rigid-body modes, those stored as zero among them:
    // the zero rule measures a mode against the rounding of the assembled
    // stiffness, which on a very soft part joined to a stiff free one (whose
    // share of the mode is nearly rigid) can exceed the mode's whole energy.
    for (std::size_t k = first; k < freq.modes.size(); ++k) {
        modes.x.push_back(freq.modes[k].x.data());
        which.push_back(k);
    }
    if (modes.x.empty()) return;
    // The modes whose quotients the loop below settles (a mounting's, a
    // zero-energy motion, or one whose element-by-element energy is
    // resolved).
    std::vector<char> settled(which.size(), 0);
    sum_mode_energies(modes);
    constexpr double kUnitRounding = std::numeric_limits<double>::epsilon() / 2;
    std::vector<double> masses(which.size());
    std::vector<std::pair<std::int32_t, double>> changes;
    for (std::size_t j = 0; j < which.size(); ++j) {
        const StoredMode& phi = freq.modes[which[j]];
        const double m = masses[j] = mass_inner_product(phi.x.data(), phi.x.data());
        const long double energy = modes.energy[j];
        const double accurate = static_cast<double>(energy) / m;
        const double share = std::fabs(phi.lambda - accurate) / std::fabs(accurate);
        // Against the energy's magnitude: a sum that rounding left slightly
        // negative is not resolved.
        const double rounding =
            kUnitRounding * static_cast<double>((modes.strain_size[j] + 2 * modes.motion_size[j]) / std::fabs(energy));
        frame::info_log("mode %d: quotient %.10g, element by element %.10g (%.3g apart, rounding %.3g)\n",
                        static_cast<int>(which[j]) + 1, phi.lambda, accurate, share, rounding);
        // A quotient that the element-by-element energy resolves and that
        // the search's differs from is one that rounding set. A mode stored
        // as zero is contradicted only by an energy resolved above zero.
        // Neither holds a mode whose elements move rigidly up to the
        // search's error in it (a net's links stretched by some 1e-10 of
        // the motion give energies of 1e-22 and less against quotients of
        // 1e3, resolved as d_e is, yet no eigenvalue of the model): a
        // zero-energy motion, whose quotient, stored as zero or as the
        // search's rounding of it, tells nothing more.
        if (phi.lambda == 0.0 && zero_energy(energy, modes.stiffness_scale[j])) continue;
        // A mode of a mounting whose factor the run grounded
        // (`freq.highest_grounded_mounting`): the search's quotient of such a
        // nearly rigid motion is rounded at the scale of the body's stiffest
        // terms times its small deformation, the element-by-element one
        // relative to each element's own strain. Where that one is resolved
        // to kMountingResolved it is stored (a plate of wedges 200 times
        // thinner than wide on springs at 1e-8 of its first elastic
        // frequency: the search's quotient of one mode 6.5e-4 off, the
        // element-by-element one within 1e-6 of the dense solution); where it
        // is not and the two disagree, or the search stored the mode as
        // zero, the mounting cannot be resolved. A motion that the springs
        // do not hold (a swing about a pin beside the mounting) is none of
        // its modes.
        if (freq.highest_grounded_mounting > 0.0 && accurate > 0.0 &&
            accurate <= kMountingModeBound * freq.highest_grounded_mounting && held_by_springs(phi.x.data())) {
            settled[j] = 1;
            // The spin of a row without stiffness that turns an inertia (with
            // the rigid motion that keeps it off the rigid-body modes) is a
            // zero mode of its own, whatever the rounding of its energy (a
            // mounting's mode that the search could not settle keeps nearly
            // all of its mass beyond those spins).
            if (phi.lambda == 0.0 && freq.held_space.spanned_by_spins(phi.x.data())) continue;
            // Any other mode the search stored as zero is one it could not
            // settle (`cannot_go_on`): its vector is no mode of the mounting,
            // and neither is the quotient of its elements' energies.
            if (phi.lambda == 0.0) freq_refuse(kSpringsTooSoft);
            if (rounding <= kMountingResolved) {
                if (phi.lambda != accurate) {
                    StoredMode& mode = freq.modes[which[j]];
                    mode.lambda = accurate;
                    if (mode.block >= 0) changes.emplace_back(mode.block, std::sqrt(accurate) * kInvTwoPi);
                }
                continue;
            }
            if (phi.lambda == 0.0 || share > kQuotientAgreement) freq_refuse(kSpringsTooSoft);
            continue;
        }
        const double deformed = static_cast<double>(modes.deformation[j] / modes.motion[j]);
        frame::info_log("mode %d: deformation %.3g of the motion (squared)\n", static_cast<int>(which[j]) + 1,
                        deformed);
        settled[j] = deformed <= kRigidMotionShare || rounding <= kResolvedShare;
        if (deformed <= kRigidMotionShare) continue;
        // A mode stored above zero whose energy neither sum tells from
        // rounding is a zero-energy motion, stored as zero: its element-by-
        // element energy lies within its own rounding estimate, and the
        // search's quotient within kZeroTakenRounding times u x^T |K| x,
        // the zero rule's bound, or within the unit rounding of the model's
        // highest quotients, which the search takes for rounding itself
        // (`quotient_below_rounding`). A swinging mechanism touches almost
        // no stiffness, so that the search settles on it just above that
        // bound (2.3 times it beside a beam whose ends release its node's
        // rotations, 2e-17 of the highest quotient).
        // A quotient above the lowest resolved mounting's is no zero.
        if (phi.lambda > 0.0 && freq.lambda_shift == 0.0 && !phi.on_strains && !(rounding < 1.0) &&
            !(freq.lowest_mounting > 0.0 && phi.lambda >= 0.5 * freq.lowest_mounting) &&
            (phi.lambda * m <= kZeroTakenRounding * kUnitRounding * magnitude_energy(phi.x.data()) ||
             phi.lambda <= kUnitRounding * highest_quotient_scale())) {
            frame::info_log("mode %d: energy within rounding both ways, stored as zero\n",
                            static_cast<int>(which[j]) + 1);
            StoredMode& mode = freq.modes[which[j]];
            mode.lambda = 0.0;
            if (mode.block >= 0) changes.emplace_back(mode.block, 0.0);
            settled[j] = 1;
            continue;
        }
        // A mode stored as zero whose elements deform, with an energy
        // resolved above zero to a share of itself, is no zero-energy motion:
        // the search took a motion it could not settle (a mounting's mode
        // some 1e-22 of the model's elastic eigenvalues, its quotient 1e-17
        // and more element by element) as one.
        if (phi.lambda == 0.0 && rounding <= kZeroEnergyResolved)
            freq_refuse(freq.mounting_below_factor ? kSpringsTooSoft : kBeyondPrecision);
        if (!(rounding <= kResolvedShare) || share <= kQuotientAgreement) continue;
        // A mode of a mounting that the mounting check found resolved: the
        // search's quotient of a motion that is nearly rigid is moved by the
        // rounding of the body's stiffness on its rigid motions, which the
        // element-by-element energy (taken from each element's motion less
        // its rigid part) does not have. Where the two differ by no more
        // than twice that rounding's norm, the mode is the mounting's and
        // its quotient is the element-by-element one: on plates 50 and 200
        // times thinner than wide on springs the search's quotients lay up
        // to 2.3e-4 off, the element-by-element ones within 6e-5 of the
        // dense solution.
        // Elsewhere, where the two differ by no more than the rounding the
        // assembled stiffness may leave in the search's quotient (a share
        // s), the summed quotient is kept as above (`summed_quotient_kept`):
        // a frame's mode on a soft spring, 3e-14 of its highest eigenvalue,
        // s 1.4e-3, the search's quotient 2.3e-4 off, the summed one
        // (resolved to 3e-8) within 3e-6 of the dense solution.
        const bool mounting =
            freq.mounting_rounding > 0.0 && std::fabs(phi.lambda - accurate) <= 2.0 * freq.mounting_rounding;
        const double s = phi.lambda > 0.0 ? kUnitRounding * magnitude_energy(phi.x.data()) / (phi.lambda * m) : 0.0;
        if (freq.lambda_shift == 0.0 && phi.lambda > 0.0 && accurate > 0.0 &&
            (mounting || (share <= s && summed_quotient_kept(s, rounding)))) {
            StoredMode& mode = freq.modes[which[j]];
            mode.lambda = accurate;
            if (mode.block >= 0) changes.emplace_back(mode.block, std::sqrt(accurate) * kInvTwoPi);
            continue;
        }
        freq_refuse(kBeyondPrecision);
    }
    // Each mode's quotient is taken from the strain energy summed at the
    // solids' integration points, with the other elements' energy on their
    // own deformations, where that sum is resolved. The search's quotient
    // is rounded at the scale of the stiffness' largest terms; on a plate of
    // solids some thousand times thinner than wide that is up to a part in a
    // few hundred of its lowest modes, while their shapes, and the strain
    // form's quotient of them, are right to some 1e-6. A mode stored as zero
    // whose strain energy is resolved above zero refuses the run.
    if (freq.lambda_shift != 0.0) {
        freq_correct_frequencies(changes);
        return;
    }
    for (std::size_t j = 0; j < which.size(); ++j) {
        StoredMode& phi = freq.modes[which[j]];
        const long double energy = modes.strain_form[j] + modes.other_energy[j];
        if (phi.lambda < 0.0 || !(energy > 0.0L)) continue;
        const double quotient = static_cast<double>(energy) / masses[j];
        const double rounding =
            kUnitRounding * static_cast<double>((modes.strain_form_size[j] + modes.other_size[j]) / energy);
        frame::info_log("mode %d: strain energy quotient %.10g (rounding %.3g)\n", static_cast<int>(which[j]) + 1,
                        quotient, rounding);
        // A mode stored as zero beyond the rigid-body modes whose strain
        // energy is resolved above zero at all is a real mode (the lowest of
        // a cantilever plate of solids some 10,000 times thinner than long)
        // whose quotient the search could not tell from zero: its shape is
        // not known to be the mode's, and 0 Hz is no answer. Unless its
        // elements move rigidly (a zero-energy motion, whose energy is the
        // search's error in it).
        if (phi.lambda == 0.0 && rounding <= kZeroEnergyResolved && !zero_energy(energy, modes.stiffness_scale[j]) &&
            static_cast<double>(modes.deformation[j] / modes.motion[j]) > kRigidMotionShare)
            freq_refuse(kBeyondPrecision);
        // A mode of a model with stiffness outside its solids, found on the
        // assembled stiffness where its rounding may move the quotient by a
        // share s beyond kPreciseShare (u x^T |K| x against the energy), not
        // refined on the strains' products and not settled above: its shape
        // is off by up to some s too. The quotient of its energy summed here
        // is off by some s^2 plus its own rounding, and is kept, in place of
        // the search's, where that is within kPreciseShare (a free plate of
        // bricks 2000 times thinner than long carrying a swinging bar: s
        // 4.8e-4, the two quotients 9e-5 apart; the lowest mode of a sprung
        // frame, 7e-14 of its highest eigenvalue: s 2.7e-4, the sum
        // resolved to 7.5e-5, its quotient 2.4e-6 off the dense solution
        // and the search's 1.3e-4); else the mode could be any share off (a
        // free plate of tetrahedra 12,000 times thinner than long on one
        // spring stored its modes 35 % and 120 % off).
        bool take = rounding <= kResolvedShare;
        if (modes.other_stiffness && !settled[j] && !phi.on_strains && phi.lambda > 0.0) {
            const double s = kUnitRounding * magnitude_energy(phi.x.data()) / (phi.lambda * masses[j]);
            if (s > kPreciseShare) {
                if (!summed_quotient_kept(s, rounding)) freq_refuse(kBeyondPrecision);
                take = true;
            }
        }
        if (!take || quotient == phi.lambda) continue;
        phi.lambda = quotient;
        if (phi.block >= 0) changes.emplace_back(phi.block, std::sqrt(quotient) * kInvTwoPi);
    }
    freq_correct_frequencies(changes);
}

}  // namespace freqsolve
