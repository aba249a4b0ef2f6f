// The element-level working state shared by every element routine: the current
// element's record (ElementState), its stiffness as the upper triangle of 3x3
// blocks (ElementMatrix), its nodal loads (ElementLoadVector), the modes, and the
// process-wide scratch areas and constant tables of the element library.
#pragma once

#include <cstdint>
#include <vector>

#include "solver/frame/model.h"

namespace elements {

// Capacity of the working areas: at most 20 block-nodes per element.
inline constexpr int kMaxBlockNodes = 20;
inline constexpr int kMaxBlocks = kMaxBlockNodes * (kMaxBlockNodes + 1) / 2;  // 210

// Upper triangle of B x B double blocks between block-nodes, stored row by row:
// (0,0), (0,1), ..., (0,m-1), (1,1), ..., (m-1,m-1). Each block is row-major;
// block (a, b) couples the rows of block-node a with the columns of block-node b.
// The structural element routines fill 3x3 blocks (ElementMatrix): a continuum
// element has m = element nodes; a structural element has m = 2 x element
// nodes (block-node 2a: translations of node a, 2a+1: rotations). The thermal
// terms are the same triangle with B = 1.
template <int B>
struct BlockTriangle {
    double block[kMaxBlocks][B * B];
};
using ElementMatrix = BlockTriangle<3>;

// Nodal loads: one double B-vector per block-node, in block-node order.
template <int B>
struct BlockLoads {
    double load[kMaxBlockNodes][B];
};
using ElementLoadVector = BlockLoads<3>;

// Index of block (a, b), a <= b, of an element with m block-nodes.
inline int elem_block_index(int a, int b, int m) { return a * m - a * (a - 1) / 2 + (b - a); }

// The integration points of a solid's stiffness, for summing the strain
// energy of a displacement from its strains: per point its weight w0 |J| and
// the global gradients of the element's `nodes` unknowns (1 + 3 nodes
// numbers), and the element's elastic constants (normal c1, c2; shear G).
struct StrainPoints {
    std::vector<double> values;
    int nodes = 0;
    double G = 0.0, c1 = 0.0, c2 = 0.0;
};

// The current element's working record. One process-wide instance, overwritten
// for every element by assembly, stress recovery and the frequency assembly.
struct ElementState {
    int element_number = 0;     // database number (element index + 1), for messages
    int nodes_with_coords = 0;  // corners (+ edges and extra node when second order)
    int element_nodes = 0;      // corners (+ edges for a continuum element, second-order run)
    int group = 0;              // element-group index
    int material = 0;           // material index
    int real_set = 0;           // real-constant set index
    int coord_system = 0;       // element coordinate system (signed)
    int extra_node = 0;         // the record's extra-node flag (0 or 1)
    // Corners, then midside nodes as hierarchical amplitudes, then the extra node.
    double coords[kMaxBlockNodes][3] = {};
    // Thermal runs only: corner values, then midside amplitudes; and their mean.
    double temperature[kMaxBlockNodes] = {};
    double mean_temperature = 0.0;
    // Mode: 0 during assembly; during stress recovery the number of nodes whose
    // nodal forces are asked for (the element routines then add no load terms).
    int nodal_force_count = 0;
    double volume = 0.0;         // written by the element routine
    double strain_energy = 0.0;  // energy measure, written by the stress routines
    // Gradient capture: when non-null, (nodes_with_coords x element_nodes)
    // 3-vectors, cleared by the caller; entry (i, j) = global gradient of the
    // shape function of element node j at node i.
    double (*gradient)[3] = nullptr;
    // Strain points: when non-null, a solid's stiffness routine fills it
    // (cleared first); other elements leave it as they find it.
    StrainPoints* strain_points = nullptr;
    // The current record (its first word in the model's element array; may be
    // null for an element built without a record) and its kind-table entry.
    const std::uint32_t* record = nullptr;
    const frame::ElementKindEntry* kind_entry = nullptr;
    int kind = 0;  // kind code 0..10
    ElementMatrix* matrix = nullptr;
    ElementLoadVector* loads = nullptr;
    // Face work area for surface loads.
    double face_coords[8][3] = {};
    int face_nodes_with_coords = 0;
    int face_nodes = 0;
    // Lumped-mass mode (frequency analysis): when `mass` is non-null the
    // routines form no load terms, take the material at temperature 0 with its
    // density, and write the lumped translational mass per corner into `mass`
    // (one double per node slot) and, for shells and one-node masses, the
    // rotary inertia blocks (packed xx, xy, xz, yy, yz, zz; global axes) per
    // corner into `inertia`.
    double* mass = nullptr;
    double (*inertia)[6] = nullptr;
};

// Irrational constants shared by the interpolation routines; computed once.
struct ElementConstants {
    double sqrt2 = 0, sqrt3 = 0, sqrt6 = 0;
    double inv_sqrt3 = 0, inv_sqrt6 = 0, inv_sqrt8 = 0, sqrt3_over_sqrt8 = 0;
    double edge_mode_scale = 0;  // -sqrt 6 / 4: every edge function at its own midpoint
};

// Function values and reference derivatives at the current point. Positions
// 0..corners-1 are the corner functions, then the edge functions in edge order.
// The shell kernels use dN as strain-row columns (see shape.h).
struct ShapeValues {
    double N[20];
    double dN[20][3];
};

// Per unknown node a 6 x 3 block (strain row by displacement column), written by
// the Jacobian routines: global derivatives (gx, gy, gz) placed per family.
struct StrainMatrix {
    double b[kMaxBlockNodes][6][3];
};

// Gauss-Legendre rows (row n-1 = the n-point rule) and the tetrahedron weights.
struct GaussTable {
    double gauss_points[4][4];
    double gauss_weights[4][4];
    double tetra_rule_weights[4];
};

struct WedgeStressPoint {
    double zeta;
    std::int32_t tri_point;
};

// Reference coordinates of centroid (entry 0), corners and edge midpoints.
struct ReferenceNodeTables {
    double quad_ref_nodes[9][2];
    double hexa_ref_nodes[21][3];
    double tetra_ref_nodes[11][3];
    double hexa_extrap_nodes[21][3];
    double quad_extrap_nodes[9][2];
    double tri_extrap_nodes[7][2];
    WedgeStressPoint wedge_stress_points[16];
};

// The current shell triangle in its local plane (corners 1, 2, 3).
struct TriangleGeometry {
    double x12, x23, x31, y12, y23, y31;
    double x21, x32, x13;
    double two_area;
};

// Discrete Kirchhoff triangle side coefficients, k = 4, 5, 6 at index 0, 1, 2
// for the sides 23, 31, 12.
struct DktCoefficients {
    double P[3], t[3], q[3], r[3];
};

// Side differences of a quadrilateral shell in its local plane, sides
// 0->1, 1->2, 2->3, 3->0.
struct QuadShellEdges {
    double dx[4], dy[4];
};

// Material values of the current element.
struct ElementMaterial {
    double E = 0, nu = 0;
    double alpha[3] = {};  // thermal expansion x, y, z (thermal loads only)
    double density = 0;    // gravity or rotation loads, and lumped mass
};

// Section of the current beam.
struct BeamSection {
    double A = 0, I1 = 0, I2 = 0, d1 = 0, d2 = 0, J = 0, r_t = 0;
    double release[2] = {};
    double t1 = 0, t2 = 0;
    double EI1 = 0, EI2 = 0, GJ = 0, EA_L = 0, S1 = 0, S2 = 0;
};

// Process-wide state of the element library (worker thread only).
struct ElementsState {
    ElementState elem;
    ElementConstants constants;
    GaussTable gauss;
    ReferenceNodeTables ref;
    ShapeValues shape;
    StrainMatrix strain;
    TriangleGeometry tri;
    DktCoefficients dkt;
    QuadShellEdges quad_edges;
    ElementMaterial material;
    BeamSection beam;
    // Gradient capture while a stiffness routine runs its stress routine: the
    // target buffer and the entry offset of the current point (negative: the
    // point is not stored).
    bool gradient_capture = false;
    double (*capture_target)[3] = nullptr;
    int capture_offset = -1;

    // As at start-up (for test fixtures): the current element, the working
    // areas and the capture cleared. The constants and tables stay as
    // elem_init_tables filled them; they never change once filled.
    void reset() {
        elem = ElementState{};
        shape = ShapeValues{};
        strain = StrainMatrix{};
        tri = TriangleGeometry{};
        dkt = DktCoefficients{};
        quad_edges = QuadShellEdges{};
        material = ElementMaterial{};
        beam = BeamSection{};
        gradient_capture = false;
        capture_target = nullptr;
        capture_offset = -1;
    }
};
inline ElementsState& elements_state() {
    static ElementsState state;
    return state;
}
inline ElementState& elem_state() { return elements_state().elem; }

// Option word k (1 to 6) of the current element's group; 0 when the element's
// group index is outside the group table. Option word k is
// ElementGroup::option[k - 1] (option word 1 the fluid or tapered option,
// option word 3 the planar kind or a spring's axis).
int elem_group_option(int word);

// Fatal "Degenerate element %d" with the current element number.
[[noreturn]] void elem_error_degenerate();

// Degenerate geometry is judged against the element's size L, the diagonal of
// the box around its corners: a Jacobian determinant (or a length, area or
// volume) of `dim` dimensions is negligible when its magnitude is at most
// kDegenerateRatio L^dim, and a thickness when it is at most kThinRatio L.
// Single-precision coordinates resolve about 1e-7 of an element's size, so a
// real mesh stays far above both; an exact zero, a NaN and nodes that
// coincide but for a rounding are caught alike.
constexpr double kDegenerateRatio = 1e-12;
constexpr double kThinRatio = 1e-9;
double corner_box_size(const double (*coords)[3], int corners);
bool measure_negligible(double measure, double size, int dim);
// The current element's size (its corner coordinates in ElementState).
double elem_size();
// "Degenerate element %d" when `measure` is negligible for the current element.
void elem_check_measure(double measure, int dim);
// True when a thickness t is not above kThinRatio times the current element's size.
bool elem_thickness_negligible(double t);
// Fatal "Material property set %d is not defined" when the element's material
// index is not below the number of material sets.
void elem_check_material();

}  // namespace elements
