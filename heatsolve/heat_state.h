// Process-wide state of a thermal run: the run's options and step counters,
// the thermal model (materials, real constants, packed element records), the
// scalar system matrices and the chosen factor structure, and the temperature
// fields of the time stepping. One struct, `heat`, filled by the loader and
// used by every part of the thermal program. The geometry (coordinates, node
// map, curves, groups, element order) stays in the frame's model.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "solver/frame/model.h"
#include "solver/sparse/containers.h"
#include "solver/sparse/state.h"

namespace heatsolve {

// Thermal element families (index of the family table).
enum HeatFamily : int {
    kFamTetra = 0,
    kFamHexa = 1,
    kFamWedge = 2,
    kFamPlaneTri = 3,
    kFamPlaneQuad = 4,
    kFamShellTri = 5,
    kFamShellQuad = 6,
    kFamBar = 7,
    kFamLink = 8,
    kFamRadiationLink = 9,
};
constexpr int kHeatFamilies = 10;

// Family table: rows 0-6 are the element kind table's solids, planars and
// shells; rows 7-9 the bar and the two links (one edge, the bar one face).
const frame::ElementKindEntry& heat_family(int family);

// Six property triplets: kx, ky, kz, specific heat, density, link conductance.
struct HeatMaterialSet {
    frame::MaterialTriplet triplet[6] = {};
    std::int32_t varies = 0;
};
constexpr int kTripletKx = 0, kTripletKy = 1, kTripletKz = 2, kTripletSpecificHeat = 3, kTripletDensity = 4,
              kTripletConductance = 5;

// Packed thermal element record: word 0 group (bits 0-15) and material (16-31);
// word 1 real-constant set (0-15), family (16-23), second order (24), extra node
// (25); then the node indices: corners, edges (when stored), extra node.
constexpr std::uint32_t kHeatSecondOrder = 1u << 24;
constexpr int kHeatNoRealSet = 0xFFFF;  // real-constant set of an element without one
constexpr std::uint32_t kHeatExtraNode = 1u << 25;
inline int heat_elem_group(const std::uint32_t* r) { return static_cast<int>(r[0] & 0xFFFFu); }
inline int heat_elem_material(const std::uint32_t* r) { return static_cast<int>(r[0] >> 16); }
inline int heat_elem_real_set(const std::uint32_t* r) { return static_cast<int>(r[1] & 0xFFFFu); }
inline int heat_elem_family(const std::uint32_t* r) { return static_cast<int>((r[1] >> 16) & 0xFFu); }
inline bool heat_elem_second(const std::uint32_t* r) { return (r[1] & kHeatSecondOrder) != 0; }
inline bool heat_elem_extra(const std::uint32_t* r) { return (r[1] & kHeatExtraNode) != 0; }
inline const std::int32_t* heat_elem_nodes(const std::uint32_t* r) {
    return reinterpret_cast<const std::int32_t*>(r + 2);
}
inline std::int32_t* heat_elem_nodes(std::uint32_t* r) { return reinterpret_cast<std::int32_t*>(r + 2); }
int heat_elem_corners(const std::uint32_t* r);
// Edge count of the family (bars and links: 1).
int heat_elem_edges(const std::uint32_t* r);
// Edge positions stored in the record: the family's edges when the element is
// second order or the run order is above 1, else 0.
int heat_elem_stored_edges(const std::uint32_t* r);
// Edge positions that are equations: 0 for bars and links (their edge slot
// never names an unknown) and in a first-order run.
int heat_elem_edge_unknowns(const std::uint32_t* r);
// Words of the record.
int heat_elem_length(const std::uint32_t* r);
inline const std::uint32_t* heat_elem_next(const std::uint32_t* r) { return r + heat_elem_length(r); }
inline std::uint32_t* heat_elem_next(std::uint32_t* r) { return r + heat_elem_length(r); }

// One solution structure of the corner block k11: the sparse solver's
// structure variant for scalar blocks.
using HeatStructure = sparse::StructureVariant<1>;

// Structure variants: nested dissection, two blocks by one-way dissection with
// minimum degree inside each, minimum degree.
enum HeatVariant : int { kVariantNestedDissection = 0, kVariantTwoBlock = 1, kVariantMinimumDegree = 2 };

// Process-wide state of a thermal run.
struct HeatRunState {
    // Command line and options.
    std::int32_t info = 0;
    std::int32_t transient = 0;
    std::int32_t iterate = 0;
    std::int32_t nonlinear = 0;
    std::int32_t iteration = 0;
    std::int32_t step = 0;
    double time = 0.0;
    double dt = 0.0;
    float start_time = 0.0f;
    float final_time = 0.0f;
    std::int32_t print_interval = 1;
    std::int32_t save_interval = 1;
    float tolerance = 0.001f;
    std::int32_t max_iterations = 30;
    std::int32_t lumped = 0;
    std::int32_t flux_output = 0;
    std::int32_t restart = 0;
    float initial_temperature = 0.0f;
    double absolute_offset = 0.0;
    double stefan_boltzmann = 5.67032e-08;
    std::int32_t load_set = 0;  // 0-based thermal load set
    std::int32_t order = 0;     // element order: 0 from the elements, then 1 or 2
    std::int32_t equation_count = 0;
    std::int32_t boundary_condition = 0;  // set by a convection or radiation face or a prescribed temperature
    std::int32_t held_temperature = 0;    // set by a prescribed temperature on a corner row
    // Sums over the faces of one assembly: film coefficients (h) and
    // radiation coefficients (Stefan-Boltzmann constant x factors), each
    // integrated over its faces, with their temperature curves.
    double film_total = 0.0;
    double radiation_total = 0.0;
    // The highest ambient of the radiation faces of one assembly.
    double radiation_ambient_top = -HUGE_VAL;

    // Temperatures (one per equation).
    std::vector<double> step_temperatures;     // transient runs: end of the last completed step
    std::vector<double> iterate_temperatures;  // the current iterate
    bool has_iterate = false;

    // Divergence test: newest ratio first.
    double ratios[5] = {};
    std::int32_t ratio_count = 0;

    // Phase times, seconds.
    double time_loading = 0.0, time_assembly = 0.0, time_solution = 0.0, time_output = 0.0, time_total = 0.0;

    // Thermal model.
    std::vector<HeatMaterialSet> materials;
    std::vector<float> real_constants;       // one per .RLC record id
    std::vector<std::uint32_t> elements;     // packed records, back to back
    std::vector<std::int32_t> element_list;  // record id per element in reading order
    std::int32_t model_kind = -1;            // -1 undefined, 0 plane stress, 1 axisymmetric, 2 plane strain, 3 solid
    std::int32_t second_order_mesh = -1;     // -1 not fixed, else 0/1 (elements of more than two corners)
    std::int32_t corner_count = 0;
    std::int32_t midside_count = 0;  // midside nodes numbered after the corners
    std::int32_t extra_count = 0;

    // System matrices (one-based graphs) and the chosen structure.
    // All three in double precision: a thin or slender model's axial
    // conductances lie far below its transverse ones, and rounded to single
    // precision the coupling and the hierarchical block lose them.
    sparse::ScalarMatrixD k11;
    sparse::Coupling<double, 1> k12;
    sparse::ScalarMatrixD k22;
    // Per equation: 1 where a prescribed temperature fixes the row (its
    // value is its right-hand side over its diagonal, uncoupled).
    std::vector<std::uint8_t> held_rows;
    // The right-hand side per equation in double precision: the loads of a
    // field at a high temperature level (films to their ambients, capacity
    // times the last field) rounded to single precision would move the
    // solution by their rounding. The matrices' single-precision right-hand
    // sides hold its rounding, which the precision checks read.
    std::vector<double> rhs;
    // Per equation: what the films take out of a uniform field of 1 degree
    // (the row sums of their terms over the corner unknowns; none in a held
    // row). A steady linear system is solved relative to a level (the one
    // its energy balance gives, or the middle of its held temperatures)
    // with these.
    std::vector<double> film_hold;
    // The level of the held temperatures that `rhs` is taken relative to
    // (zero unless a steady linear system holds temperatures).
    double held_level = 0.0;
    HeatStructure variants[3];
    // The one-block variants (nested dissection, minimum degree) were made;
    // a first-order run past the direct method's limit in any ordering
    // makes them only for the report's figures under -info.
    bool one_block_variants = true;
    HeatStructure current;         // the structure the solver uses
    // A first-order run whose direct method was rejected for its size alone
    // and fits the memory: the direct variant its loops may give the
    // two-block structure up for (heat_solve.cpp), -1 for none.
    std::int32_t direct_fallback = -1;
    // The whole second-order system's double-precision factor of the direct
    // method (k11, k12 and k22 in one ordering), used in place of the corner
    // factor and the loops on the hierarchical unknowns when it fits the
    // memory: its structure and its inverse order (equation -> position) on
    // the temporary file; n = 0 when the run has none.
    sparse::ScalarFactor whole;
    std::int64_t whole_perm_pos = -1;
    // The run takes the whole factor once the loops on the hierarchical
    // unknowns have done as much work (`loop_work`, entries touched) as its
    // factorisation costs (`whole_work`, multiply-adds of its columns), and
    // keeps it for every later solution.
    double whole_work = 0.0;
    double loop_work = 0.0;
    bool whole_chosen = false;
    // A transient run's factors (the whole one, or the corner blocks) with
    // their values on the temporary file and a fingerprint of the assembled
    // system they were made from: a step whose system is the same reads them
    // back instead of factorising again.
    std::uint64_t factored_system[2] = {0, 0};
    bool factored_saved = false;
    // The two-block loop's coarse space (heat_solve.cpp): made for the system
    // with this fingerprint, and kept while a transient run's steps solve
    // the same one; and the share of its own diagonal blocks that the
    // run's first two-block system keeps on a uniform field (its Schur
    // complement's quotient there), by which the run takes a coarse space
    // or not (negative until measured).
    std::uint64_t coarse_system[2] = {0, 0};
    bool coarse_saved = false;
    double coarse_quotient = -1.0;
    std::int64_t model_pos = -1;   // model arrays on the temporary file
    std::int64_t values_pos = -1;  // matrix values on the temporary file
    std::int64_t element_words = 0;
};

extern HeatRunState heat;

// A node (internal index) carries a temperature: corner and midside nodes.
inline bool heat_node_has_temperature(std::int32_t node) {
    return node >= 0 && node < heat.corner_count + heat.midside_count;
}
// A node has an equation: below the equation count and a corner or midside node.
inline bool heat_node_has_equation(std::int32_t node) {
    return heat_node_has_temperature(node) && node < heat.equation_count;
}

}  // namespace heatsolve
