// The loaded model of a solver run: property tables (coordinate systems, element
// groups, curves, materials, real constants), the packed element records with the
// constant element kind table, node and element maps and the per-case loads.
// Everything lives in one process-wide struct, `model`, filled by the loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "solver/frame/kernels.h"

namespace frame {

// ---------------------------------------------------------------------------
// Option word: bits of the run's options (command line and .MAS).
using OptionWord = std::uint32_t;
constexpr OptionWord kOptionMethodMask = 0x7;     // 0 automatic, 1 direct, 2 iterative
constexpr OptionWord kOptionInfo = 0x8;           // diagnostic log and extra checks
constexpr OptionWord kOptionDisplTable = 0x10;    // node displacement table in the report
constexpr OptionWord kOptionDoubleFactor = 0x20;  // double-precision factor blocks

// ---------------------------------------------------------------------------
// Property tables.

// Coordinate system k (entry 0 is the global system). R's rows are the system's
// axes in global coordinates: local components of a vector v are R v.
struct CoordSystem {
    std::int32_t type = 0;  // 0 not defined, 1 cartesian, 2 spherical, 3 cylindrical
    double R[3][3] = {};
    double origin[3] = {};
    // False when the file's axes are not orthonormal beyond the rounding of
    // single precision (scaled, zero or skewed axes): such a system is
    // refused where it is used.
    bool orthonormal = true;
};
constexpr std::int32_t kCsysUndefined = 0;
constexpr std::int32_t kCsysCartesian = 1;
constexpr std::int32_t kCsysSpherical = 2;
constexpr std::int32_t kCsysCylindrical = 3;

// One point of a piecewise linear curve; slope of the segment to the next point
// (0 for the last point).
struct CurvePoint {
    float x = 0.0f;
    float y = 0.0f;
    float slope = 0.0f;
};
// Temperature (or time) curve; point_count 0 = curve not defined.
struct Curve {
    std::int32_t point_count = 0;
    std::vector<CurvePoint> points;
    std::int32_t varies = 0;  // 1 when any segment slope is not 0
};
constexpr int kMaxCurves = 100;

// {value, temperature-curve index (-1 none), second curve index (-1 none)}.
struct MaterialTriplet {
    float value = 0.0f;
    std::int32_t curve = 0;
    std::int32_t curve2 = 0;
};
// Triplets 0-2, 3-5, 6-8, 9-11 are direction groups; 12 stands alone. Their
// property meaning belongs to the element library (0 E, 3 nu, 9-11 alpha, 12 rho).
struct MaterialSet {
    MaterialTriplet triplet[13] = {};
};
constexpr int kMaterialTriplets = 13;

// Real-constant set; count 0 = set not defined.
struct RealConstantSet {
    std::int32_t count = 0;
    std::vector<float> values;
};

// Element group: type code (word 1; 0 = group not defined), six option words
// (words 2 to 7; option word k is option[k - 1]: option word 1 the fluid or
// tapered option, option word 3 the planar kind 0 plane stress, 1 axisymmetric,
// 2 plane strain, or a spring's axis).
struct ElementGroup {
    std::int32_t type = 0;
    std::int32_t option[6] = {};  // option[k - 1] = option word k
};

// The current load case (from .ILC).
struct LoadCase {
    std::int32_t gravity_on = 0;
    std::int32_t rotation_on = 0;
    // 0 translational acceleration, 1-4 angular quantities, 5 rotation centre.
    double vec[6][3] = {};
    std::int32_t thermal_step = 0;  // 0 = temperatures from .LOD
};

// ---------------------------------------------------------------------------
// Element kinds and their constant topology table.

enum ElementKind : std::uint32_t {
    kKindTetra = 0,
    kKindHexa = 1,
    kKindWedge = 2,
    kKindPlaneTri = 3,
    kKindPlaneQuad = 4,
    kKindShellTri = 5,
    kKindShellQuad = 6,
    kKindBeam = 7,
    kKindTruss = 8,
    kKindSpring = 9,
    kKindMass = 10,
};
constexpr int kElementKinds = 11;

// One face: corner indexes and edge indexes of the element (unused entries 0).
struct FaceRecord {
    std::uint8_t corner_count;
    std::uint8_t midside_count;
    std::uint8_t corner[4];
    std::uint8_t edge[4];
};
// One edge: its end corners, a < b.
struct EdgeRecord {
    std::int32_t a;
    std::int32_t b;
};
struct ElementKindEntry {
    std::uint8_t corners;
    std::uint8_t edges;
    std::uint8_t faces;
    FaceRecord face[6];
    EdgeRecord edge[12];
};
using ElementKindTable = ElementKindEntry[kElementKinds];
extern const ElementKindTable element_kind_table;

// ---------------------------------------------------------------------------
// Packed element records. All records lie back to back in one array of 32-bit
// words (ModelState::elements); a record is addressed by a pointer to its first
// word. Word 0: bits 0-3 kind, 4-17 group index, 18-31 real-constant set index.
// Word 1: bits 0-13 element coordinate system (signed), 14-22 material index,
// 23-27 node-word count, 28 second order, 29 extra node, 30 rotational DOFs.
// Node words (i32 internal node indexes) follow: corners, edges, extra node.
struct ElementRecord {
    std::uint32_t word0;
    std::uint32_t word1;
};

constexpr int kRecordGroupLimit = 1 << 14;    // group indexes 0..16383
constexpr int kRecordRealSetLimit = 1 << 14;  // real-constant indexes 0..16383
constexpr int kRecordMaterialLimit = 1 << 9;  // material indexes 0..511
constexpr int kRecordCsysMin = -(1 << 13);    // signed 14-bit field
constexpr int kRecordCsysMax = (1 << 13) - 1;
constexpr int kRecordMaxNodeWords = 31;
constexpr std::uint32_t kRecordSecondOrder = 1u << 28;
constexpr std::uint32_t kRecordExtraNode = 1u << 29;
constexpr std::uint32_t kRecordRotational = 1u << 30;

inline std::uint32_t elem_pack_word0(std::uint32_t kind, std::uint32_t group, std::uint32_t real_set) {
    return (kind & 0xFu) | ((group & 0x3FFFu) << 4) | ((real_set & 0x3FFFu) << 18);
}
inline std::uint32_t elem_pack_word1(std::int32_t csys, std::uint32_t material, std::uint32_t node_words,
                                     std::uint32_t flags) {
    return (static_cast<std::uint32_t>(csys) & 0x3FFFu) | ((material & 0x1FFu) << 14) | ((node_words & 0x1Fu) << 23) |
           (flags & (kRecordSecondOrder | kRecordExtraNode | kRecordRotational));
}
inline int elem_kind(const std::uint32_t* r) { return static_cast<int>(r[0] & 0xFu); }
inline int elem_group(const std::uint32_t* r) { return static_cast<int>((r[0] >> 4) & 0x3FFFu); }
inline int elem_real_set(const std::uint32_t* r) { return static_cast<int>((r[0] >> 18) & 0x3FFFu); }
inline int elem_csys(const std::uint32_t* r) {
    // Sign-extend the 14-bit field.
    return static_cast<int>(static_cast<std::int32_t>(r[1] << 18) >> 18);
}
inline int elem_material(const std::uint32_t* r) { return static_cast<int>((r[1] >> 14) & 0x1FFu); }
inline int elem_node_words(const std::uint32_t* r) { return static_cast<int>((r[1] >> 23) & 0x1Fu); }
inline bool elem_is_second_order(const std::uint32_t* r) { return (r[1] & kRecordSecondOrder) != 0; }
inline bool elem_has_extra_node(const std::uint32_t* r) { return (r[1] & kRecordExtraNode) != 0; }
inline bool elem_is_rotational(const std::uint32_t* r) { return (r[1] & kRecordRotational) != 0; }
// Node words of a record (internal node indexes; -1 for a midside not numbered yet).
inline std::int32_t* elem_nodes(std::uint32_t* r) { return reinterpret_cast<std::int32_t*>(r + 2); }
inline const std::int32_t* elem_nodes(const std::uint32_t* r) { return reinterpret_cast<const std::int32_t*>(r + 2); }
// Advances *p past the record (2 + node-word count words).
inline void elem_next(const std::uint32_t** p) { *p += 2 + elem_node_words(*p); }
inline void elem_next(std::uint32_t** p) { *p += 2 + elem_node_words(*p); }
// The kind's corner and edge (midside) counts.
int elem_corner_count(const std::uint32_t* r);
int elem_midside_count(const std::uint32_t* r);
// Node-order table of the record's kind (database position -> internal slot).
// With `count`: on entry a number of internal slots; on return the number of
// database positions that cover them (unchanged when none does).
const std::int32_t* elem_node_order(const std::uint32_t* r, int* count = nullptr);

// Node-order tables (database node position -> internal slot).
extern const std::int32_t node_order_tetra[10];
extern const std::int32_t node_order_hexa[20];
extern const std::int32_t node_order_wedge[20];
extern const std::int32_t node_order_tri[7];
extern const std::int32_t node_order_quad[9];
extern const std::int32_t node_order_tri_from_quad[9];
extern const std::int32_t node_order_line[3];

// For each midside node, the corner nodes {a, b} of its edge, a < b (node
// indexes); -1 while no element has given it. Empty when there are none.
struct MidsideEdgeTable {
    std::vector<std::int32_t> pair;  // 2 per midside node
    std::int32_t a(int m) const { return pair[2 * static_cast<std::size_t>(m)]; }
    std::int32_t b(int m) const { return pair[2 * static_cast<std::size_t>(m) + 1]; }
    bool empty() const { return pair.empty(); }
    // Room for `count` midside nodes, none given yet.
    void reset(std::int32_t count);
    // Gives midside node m (0 <= m < count) the edge between corners a and b,
    // in either order; false when an element gave it other ends before.
    bool give(std::int32_t m, std::int32_t a, std::int32_t b);
};

// Model kinds.
constexpr int kModelPlaneStress = 0;
constexpr int kModelAxisymmetric = 1;
constexpr int kModelPlaneStrain = 2;
constexpr int kModelSolid = 3;
constexpr int kModelShellBeam = 4;
constexpr int kModelSolidShell = 5;
// Degrees of freedom per system node: 2 for the planar kinds 0 to 2, 3 for
// every other kind (an undefined kind, of springs and masses only, too).
constexpr int model_dof_per_node(int kind) { return kind >= kModelPlaneStress && kind <= kModelPlaneStrain ? 2 : 3; }

constexpr int kMaxLoadCases = 50;

// DOF flags: bits 26-28 constrained x, y, z; bits 0-25 the coordinate system of
// the prescribed values.
constexpr std::uint32_t kDofConstrainedShift = 26;
constexpr std::uint32_t kDofCsysMask = (1u << 26) - 1;

// What the sparse set-up found: the rows of the first (corner) block, the
// system nodes (corner, pseudo and midside rows) and the element order the
// run uses (1 when a second-order model has no midside nodes).
struct SparseCounts {
    std::int32_t first_block_rows = 0;
    std::int32_t system_node_count = 0;
    std::int32_t element_order = 1;
};

// Seams filled by the libraries above the frame (the program's loader wires
// them): the frame cannot call the element library or the sparse solver directly.
struct ModelHooks {
    // Value k of real-constant set `set` (0-based), 0 when k is not below its
    // count; fatal when the set is not defined (element property accessor).
    double (*real_constant_value)(int set, int k) = nullptr;
    // Builds graphs, orderings and the method choice at the end of loading
    // (sparse set-up); the loader keeps the counts in the model.
    SparseCounts (*sparse_setup)() = nullptr;
    // The program's own option reader; null: the static solver's.
    void (*read_options)() = nullptr;
    // Frequency runs: a one-node mass with a rotary inertia (constant 3, 4 or
    // 5) carries rotations, and a support record may hold a second set of
    // prescribed displacements (only the restrained directions are used).
    bool mass_inertia_rotational = false;
    bool accept_second_prescribed = false;
};

// Offsets of the model's blocks on the temporary file (-1 until set).
struct ModelSwapOffsets {
    std::int64_t model_block = -1;
    std::int64_t temperature_slot = -1;
    std::int64_t dof_slot = -1;
    std::int64_t element_words = -1;
    std::int64_t element_array_words = 0;  // size of the element array in words
};

// The process-wide model.
struct ModelState {
    // Options and run flags (from the command line and .MAS).
    OptionWord options = 0;
    std::int32_t quiet = 0;
    std::int32_t scenario_kind = 0;
    std::int32_t scenario_number = 0;
    double reference_temperature = 0.0;
    std::int32_t thermal_loads = 0;
    std::int32_t gravity_allowed = 0;
    std::int32_t rotation_allowed = 0;
    std::int32_t continuity = 0;  // rotation continuity constraints on
    std::int32_t active[kMaxLoadCases] = {};
    std::int32_t active_count = 0;
    std::int32_t current_case = 0;  // 0-based load case being solved

    // Property tables. `csys` is empty when there is no .CSY table.
    std::vector<CoordSystem> csys;
    std::vector<ElementGroup> groups;
    std::vector<Curve> curves;       // temperature curves (index = number - 1)
    std::vector<Curve> time_curves;  // not loaded by the static solver
    std::vector<MaterialSet> materials;
    std::vector<RealConstantSet> real_constants;
    std::uint64_t available_memory = ~0ull;  // usable physical memory, bytes

    // Counts.
    std::int32_t node_count = 0;
    std::int32_t highest_node = 0;
    std::int32_t element_count = 0;
    std::int32_t highest_element = 0;
    std::int32_t corner_count = 0;
    std::int32_t midside_count = 0;      // number of midside nodes after numbering
    std::int32_t all_second_order = -1;  // -1 not set, then 0/1 while elements are read
    std::int32_t nodes_without_rotations = 0;
    std::int32_t shared_corner_count = 0;
    std::int32_t structural_corner_count = 0;
    std::int32_t midside_not_shared = 0;
    std::int32_t midside_shared = 0;
    std::int32_t midside_structural = 0;
    std::int32_t element_order = 0;  // 0 from the elements, then 1 or 2
    std::int32_t model_kind = -1;
    std::int32_t shells = 0;
    std::int32_t springs = 0;
    // Filled by the sparse set-up: rows of the first block matrix (corner
    // matrix) and all system nodes (first + second block rows).
    std::int32_t first_block_rows = 0;
    std::int32_t system_node_count = 0;

    // Arrays.
    std::vector<float> coords;           // 3 per node index
    std::vector<std::int32_t> node_map;  // per database node number - 1: node index or -1
    // Its inverse, per node index: database number or 0 (`node_number`).
    std::vector<std::int32_t> node_numbers;
    std::vector<std::int32_t> element_map;  // per element index: database number - 1
    std::vector<std::uint32_t> elements;    // packed element records
    std::vector<std::uint32_t> dof_flags;   // per system index
    std::vector<float> prescribed;          // 3 per system index
    std::vector<float> temperatures;        // per node index, minus the reference

    LoadCase load_case;
    ModelSwapOffsets swap;
    ModelHooks hooks;
    void reset() { *this = ModelState{}; }  // as at start-up (for test fixtures)
};

extern ModelState model;

// Second block matrix rows (midside unknowns) once the sparse set-up ran.
inline std::int32_t model_second_block_rows() { return model.system_node_count - model.first_block_rows; }
// System index of a corner node's rotations (node index >= nodes without rotations).
inline std::int32_t model_rotation_index(std::int32_t node) {
    return node + (model.corner_count - model.nodes_without_rotations);
}
// System index of a midside node.
inline std::int32_t model_midside_index(std::int32_t node) {
    return node - model.corner_count + model.first_block_rows;
}

// Database number of node index `node` (0 when no database node has it),
// looked up in the inverse of `node_map`, made on the first call after the
// map was made or renumbered (`node_numbers_reset`).
int node_number(std::int32_t node);
// Drops that inverse: the next lookup makes it from the current `node_map`.
void node_numbers_reset();

// ---------------------------------------------------------------------------
// Loading (options and property tables).
void model_load();
void model_read_options();
void model_read_csys();
void model_read_groups();
void model_read_curves();
// Temperature curves and, for the thermal program, the time curves of .ITC.
void model_read_curve_tables(bool with_time_curves);
void model_read_materials();

// Rotation (rows = local axes in global coordinates) of system k at point p.
Mat3 csys_rotation_at(int k, const double* p);
Mat3 csys_rotation_at_f(int k, const float* p);

double curve_eval(const Curve& curve, double x, double* slope = nullptr);
const CurvePoint* curve_find_segment(const Curve& curve, double x);
int curve_prepare(Curve& curve);

// Loading (nodes, elements, numbering and loads).
void model_read_nodes();
void model_read_elements();
void model_number_nodes();
void model_read_prescribed();
void model_read_load_case();
void model_read_temperatures(int step);
void model_read_thermal_results(int step);
void midside_number_edges();
// Upper-triangle edge graph between corner nodes of non-rotational elements:
// row_start (n + 1 entries) and col_index; returns the entry count.
struct EdgeGraph {
    std::vector<std::int32_t> row_start;
    std::vector<std::int32_t> col_index;
};
int graph_build_edge_graph(EdgeGraph& graph);
MidsideEdgeTable midside_build_edge_table();

[[noreturn]] void error_improper_mesh(int node, int element);
[[noreturn]] void error_invalid_group(int element);
[[noreturn]] void error_no_temperature_step(int step);

}  // namespace frame
