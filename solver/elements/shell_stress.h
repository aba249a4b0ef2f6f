// Stress recovery of the flat shells from node displacements: membrane plus
// and minus bending stresses on the top and bottom surfaces at the centroid and
// the corners (global axes), surface strains at the centroid (element frame)
// and the energy measure averaged over every stress point of both surfaces.
#pragma once

#include "solver/elements/shell_core.h"

namespace elements {

// Stress points: 0 the centroid, 1..g the corners (g = 3 or 4).
struct ShellStressResult {
    double top[5][6];  // packed xx, xy, xz, yy, yz, zz, global axes
    double bottom[5][6];
    double strain_top[6];  // centroid, element frame, engineering shear
    double strain_bottom[6];
    double energy;  // mean of s . C^-1 s over all points of both surfaces
};

// disp: six per node (u, v, w, theta_x, theta_y, theta_z), global axes. th may
// be null (no thermal load case). False when the geometry is degenerate.
bool shelltri_stress_core(const double x[3][3], const ShellConstants& c, const ShellThermal* th, const double* disp,
                          ShellStressResult& out);
bool shellquad_stress_core(const double x[4][3], const ShellConstants& c, const ShellThermal* th, const double* disp,
                           ShellStressResult& out);

// s . C^-1 s of an isotropic material (twice the strain-energy density).
double shell_energy_density(const double* s, double e, double nu);

}  // namespace elements
