// Sums of vectors' stiffness taken element by element, each element's own
// rigid motion taken out first (`strain_products.cpp`): the energies of
// stored modes with the sums their rounding scales with, and the products
// summed from the solids' strains (`strain_form_product`). The assembled
// stiffness holds each entry as a rounded sum, and its product with a
// vector is a rounded sum of large terms that cancel on a rigid motion:
// x^T K x is right only to some u |K| |x|^2 on the rigid share of x.
// Element by element, K_e annihilates the element's rigid motions R_e, so
// x_e^T K_e x_e = d_e^T K_e d_e with d_e = x_e - R_e c_e for any c_e: with
// c_e the best fit, the energy is rounded relative to the element's strain
// d_e, not to its motion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace freqsolve {

// The vectors whose energies are summed, and the sums, one per vector.

struct ModeSums {
    std::vector<const double*> x;  // the stored modes (system rows)
    std::vector<long double> energy;
    // Per mode: sum over the elements of |d_e|^T |K_e| |d_e| and of
    // |x_e|^T |K_e| |d_e|, what the rounding of the energy and of d_e
    // scale with.
    std::vector<long double> strain_size, motion_size;
    // Per mode: sum over the elements with stiffness of |d_e|^2 and of
    // |x_e|^2, how far the elements deform against how far they move.
    std::vector<long double> deformation, motion;
    // Per mode: sum over the elements of the largest magnitude of K_e
    // times |d_e|^2, the stiffness' scale on the mode's deformation.
    std::vector<long double> stiffness_scale;
    // Per mode: the solids' strain energy summed from their strains at
    // the integration points, and the same sum of magnitudes (what its
    // rounding scales with).
    std::vector<long double> strain_form, strain_form_size;
    // Per mode: the energy of the elements other than solids (each on
    // its deformation) and its sum of magnitudes, as `energy` and
    // `strain_size` + 2 `motion_size` sum them.
    std::vector<long double> other_energy, other_size;
    // Whether an element other than a solid has stiffness: the strain
    // form then does not hold the whole energy.
    bool other_stiffness = false;
    double rotation_scale = 1.0;
    std::int32_t rotation_first = 0, rotation_end = 0;  // k11 rotation rows
};

// Sums `modes` (their vectors set: 3 doubles a system row) over the
// elements of the loaded model, with their stiffness as the assembly forms
// it.
void sum_mode_energies(ModeSums& modes);

// Whether the energy check keeps vector j of `modes` (summed) as a zero
// mode (`mode_energy.cpp`): its energy summed element by element zero, or
// its elements moving rigidly.
bool zero_mode_energy(const ModeSums& modes, std::size_t j);

}  // namespace freqsolve
