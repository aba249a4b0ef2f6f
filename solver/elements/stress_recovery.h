// Stress recovery of one load case: element stresses from the solution, nodal
// averages and the largest nodal von Mises stress, reactions at supported
// nodes, the total strain energy, error measures and the ".STE" records.
#pragma once

#include <cstdint>
#include <vector>

namespace elements {

// Per-case store of element results, filled in the first pass and read in the
// second (cursors advance the same way in both).
struct CaseResultStore {
    std::vector<float> points, bottom_points;    // 6 per stress point
    std::vector<float> strains, bottom_strains;  // 6 per element
    std::vector<float> energy_density, energy;   // 1 per solid, plane or shell element
    std::vector<float> beam_words;               // 12 per beam node
    std::vector<float> truss_words;              // 11 per truss
    std::size_t point = 0, bottom_point = 0, element = 0, shell = 0, beam_node = 0, truss = 0;
};

// Nodal sums of stresses: count per node, top and bottom packed tensors.
struct NodalStressSums {
    std::vector<std::int32_t> count;
    std::vector<float> top, bottom;
};

// Process-wide state of the stress recovery (one call's arrays).
struct StressRecoveryState {
    CaseResultStore store;
    NodalStressSums sums;
    std::vector<std::uint32_t> node_numbers;  // per node index
    std::vector<float> volumes;               // per element index
    double largest_energy = 0.0;
};
extern StressRecoveryState stress_recovery;

// The whole step for the current load case; reactions and the total strain
// energy go to frame::results.
void stress_recover_load_case(const double* solution);

double von_mises(const double* packed);
double von_mises_principal(double s1, double s2, double s3);
// Relative error measures from the mean absolute stress difference D (packed),
// the element's E and nu and the largest element energy value s of the case.
// A case without any stress (s + e = 0) gives 0.
double error_measure_solid_value(const double* D, double E, double nu, double s);
double error_measure_plane_value(const double* D, double E, double nu, double s, bool plane_stress);
double error_measure_shell_value(const double* D, double E, double nu, double s);
// Nodal forces of an element into the reactions of its constrained rows.
void reactions_add_element(const double* f, const std::uint32_t* record, int corners, int count);
void reactions_add_structural(const double* f, const std::uint32_t* record, int corners);
// The forces of the rotation-continuity rows at the supported nodes.
void reactions_add_continuity();
// Loads applied from outside the elements are taken off the supported rows.
void reactions_subtract_external();
void reactions_to_constrained();

}  // namespace elements
