// Peer check support for end-to-end tests: a small model description (nodes,
// 8- and 20-node bricks, 10-node tetrahedra and 15-node wedges, fixed
// directions, nodal forces, masses at nodes, one isotropic material) written
// as an input deck for the independent solver ccx, and a reader of the nodal
// displacements that ccx prints into its ".dat" file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct CcxNode {
    int number;
    double x, y, z;
};
struct CcxHexa {
    int number;
    // 8 or 20 (bricks: corners of the bottom face, of the top face, then the
    // midsides), 10 (tetrahedra) or 15 (wedges): corners, then the midside
    // nodes edge by edge, as the database lists them
    std::vector<int> nodes;
};
struct CcxSupport {
    int node;
    int code;  // decimal digits x, y, z (units first): 1 = fixed
    // Prescribed values of the fixed directions (in the node's own axes
    // where a transform gives it some).
    std::array<double, 3> value{0, 0, 0};
};
// Axes of a node of its own (ccx's *TRANSFORM): its supports act along
// them; the model's loads and the printed displacements stay in global
// axes. The axes are orthonormal, given as the first two in global
// coordinates (the third is their cross product).
struct CcxTransform {
    int node;
    std::array<double, 3> x_axis, y_axis;
};
struct CcxLoad {
    int node;
    double fx, fy, fz;
};
// A mass at a node (the peer's one-node MASS element): the same in each
// translation.
struct CcxPointMass {
    int node;
    double mass;
};
struct CcxModel {
    double E = 0.0, nu = 0.0;
    std::vector<CcxNode> nodes;
    std::vector<CcxHexa> hexas;
    std::vector<CcxSupport> fixed;
    std::vector<CcxLoad> loads;  // global axes, also at nodes with a transform
    std::vector<CcxTransform> transforms;
    // The static step prints the reaction forces (RF) as well.
    bool print_reactions = false;
    // With modes > 0 the step is a frequency step for that many modes
    // (the material then needs its density) instead of the static step.
    double density = 0.0;
    int modes = 0;
    // A static step's gravity (acceleration in global axes; the material
    // then needs its density): the weight of every element.
    std::array<double, 3> gravity{0, 0, 0};
    // Masses at nodes, beside the elements' own (a frequency step whose
    // density is 0 has these alone: a lumped mass matrix).
    std::vector<CcxPointMass> masses;
};

// The static model of numbered parts, as a test records them while it builds
// the database: node coordinates, bricks, fixed-direction codes and the nodal
// forces of one load case, each by its number.
CcxModel ccx_static_model(double E, double nu, const std::map<std::uint32_t, std::array<double, 3>>& coords,
                          const std::map<std::uint32_t, std::vector<int>>& hexas,
                          const std::map<std::uint32_t, int>& fixed,
                          const std::map<std::uint32_t, std::array<double, 3>>& forces);

// Thermal model for a *HEAT TRANSFER step on the same elements (of 8, 10,
// 15 or 20 nodes): conductivity, specific heat and density, fixed
// temperatures, film faces, surface heat flux and body generation. Faces are
// ccx's S1..S6 of an 8-node brick.
struct CcxFixedTemperature {
    int node;
    double t;
};
struct CcxFace {
    int element;
    int face;     // 1..6
    double a, b;  // film: coefficient, ambient; flux: flux into the body, unused
};
struct CcxHeatModel {
    double k = 0.0, c = 0.0, rho = 0.0;
    double initial = 0.0;                         // transient start temperature
    std::vector<CcxFixedTemperature> initial_at;  // start temperatures of single nodes
    bool transient = false;
    double dt = 0.0, total = 0.0;  // transient increment and time (fixed increments)
    std::vector<CcxNode> nodes;
    std::vector<CcxHexa> hexas;
    std::vector<CcxFixedTemperature> fixed;
    std::vector<CcxFace> films;
    std::vector<CcxFace> fluxes;
    // Radiation faces: a the emissivity, b the ambient, in kelvin (absolute
    // zero at 0) with the Stefan-Boltzmann constant below.
    std::vector<CcxFace> radiation;
    double stefan_boltzmann = 5.67032e-8;
    std::vector<std::pair<int, double>> generation;  // element, heat per volume
};
std::string ccx_heat_deck(const CcxHeatModel& m);
// Node number -> temperature of the last temperature table of a ".dat" file.
std::map<int, double> ccx_read_temperatures(const std::string& dat);

// The deck of one linear static step that prints the displacements of all
// nodes and the stresses at every integration point of every element.
std::string ccx_deck(const CcxModel& m);
// The frequencies (cycles per time) of the eigenvalue table of a ".dat"
// file of a frequency step, in mode order.
std::vector<double> ccx_read_frequencies(const std::string& dat);
// Node number -> (fx, fy, fz) from the force table (RF) of a ".dat" file.
std::map<int, std::array<double, 3>> ccx_read_reactions(const std::string& dat);
// Node number -> (ux, uy, uz) from the displacement table of a ".dat" file.
std::map<int, std::array<double, 3>> ccx_read_displacements(const std::string& dat);
// Element number -> mean over its integration points of (sxx, syy, szz, sxy,
// sxz, syz); for a rectangular 8-node brick this is the stress at its centre.
std::map<int, std::array<double, 6>> ccx_read_element_stress(const std::string& dat);

}  // namespace testsupport
