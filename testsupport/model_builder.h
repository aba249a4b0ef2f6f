// Typed builder of problem databases for tests, benchmarks and examples: nodes,
// elements, groups, materials, real constants, coordinate systems, curves,
// supports and loads of the static analysis, the options of the frequency
// and thermal analyses and their loads (masses, convection, flux and
// radiation faces, heat generation and sources, prescribed and initial
// temperatures). Every field is written where the database schema of
// formats/db_schema.h puts it; the raw tables stay reachable for tests that
// write a damaged or unusual record on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "formats/db_schema.h"
#include "testsupport/db_builder.h"

namespace testsupport {

using Vec3d = std::array<double, 3>;

// Class and corner class words of an element record by its shape.
struct ElementClass {
    int element_class;
    int corner_class;
};
inline constexpr ElementClass kPointClass{1, 1};
inline constexpr ElementClass kLineClass{2, 2};
inline constexpr ElementClass kTriangleClass{3, 3};
inline constexpr ElementClass kQuadrilateralClass{3, 4};
inline constexpr ElementClass kTetrahedronClass{4, 4};
inline constexpr ElementClass kHexahedronClass{4, 8};

// Isotropic material constants; a 0 leaves the value unset.
struct Material {
    double young = 0.0;
    double poisson = 0.0;
    double expansion = 0.0;
    double density = 0.0;
    double specific_heat = 0.0;
    double conductivity = 0.0;
};

struct FrequencyOptions {
    int modes = 0;               // 0: one, or all below the upper limit
    double upper_limit = 0.0;    // Hz, 0 = none
    int element_order = 0;       // 0 = from the elements
    bool no_continuity = false;  // without rotation continuity constraints
    std::uint32_t option_bits = 0;
};

struct ThermalOptions {
    bool transient = false;
    int element_order = 0;
    double tolerance = 0.001;
    int max_iterations = 30;
    bool lumped = false;  // capacity formulation
    double start_time = 0.0, final_time = 0.0, time_increment = 0.0;
    double initial_temperature = 0.0;
    int print_interval = 0, save_interval = 0;
    bool flux_output = false, restart = false;
    double stefan_boltzmann = 0.0;  // 0: the solver's default
    double absolute_offset = 0.0;
    int load_set = 1;  // block of .LOD holding the prescribed temperatures
};

// Creates in a master table the records that every database holds
// (formats::db::mas::kPresentRecords), for builders of raw tables.
void add_present_master_records(TableBuilder& mas);

class ModelBuilder {
public:
    // The problem "<dir>/<name>": the master records that every database
    // holds, load case 1 active.
    explicit ModelBuilder(std::string dir, std::string name = "m");

    std::string problem_path() const { return pb_.problem_path(); }
    bool write() const { return pb_.write(); }

    // Raw access, for fields without a typed setter and damaged records.
    TableBuilder& table(const formats::db::Table& t);
    // The table, made on first use with room for `max_records` records (0:
    // the highest record written); a table already made keeps its room.
    TableBuilder& table(const formats::db::Table& t, std::uint32_t max_records);
    TableBuilder& mas() { return table(formats::db::kMas); }
    ModelBuilder& mas_i32(formats::db::MasField f, std::int32_t v);
    ModelBuilder& mas_f32(formats::db::MasField f, double v);

    // Run options of the static analysis.
    ModelBuilder& case_word(int c, std::int32_t word);  // active when word mod 10 != 0
    ModelBuilder& active(int c) { return case_word(c, 1); }
    ModelBuilder& thermal_loads(double reference_temperature);
    ModelBuilder& gravity_allowed();
    ModelBuilder& rotation_allowed();
    ModelBuilder& element_order(int order);
    ModelBuilder& option_bits(std::uint32_t bits);
    ModelBuilder& quiet();

    // Model.
    ModelBuilder& node(std::uint32_t n, double x, double y, double z);
    ModelBuilder& element(std::uint32_t e, int group, ElementClass cls, const std::vector<int>& nodes, int material = 1,
                          int real_set = 0, int csys = 0);
    ModelBuilder& group(int g, int type, int planar = 0);
    ModelBuilder& group_option(int g, int option, std::int32_t value);  // option 1..6
    ModelBuilder& material(int m, const Material& props);
    // Triplet t of a material: value, temperature curve (1-based, 0 none), second curve.
    ModelBuilder& material_triplet(int m, int t, double value, int curve = 0, int curve2 = 0);
    ModelBuilder& real_constants(int set, const std::vector<double>& values);
    // System k (type 1 cartesian, 2 spherical, 3 cylindrical) whose local
    // axes, in global coordinates, are `axes`.
    ModelBuilder& csys(int k, int type, const std::array<Vec3d, 3>& axes, const Vec3d& origin = {0, 0, 0});
    ModelBuilder& temperature_curve(int c, const std::vector<std::pair<double, double>>& points);
    ModelBuilder& time_curve(int c, const std::vector<std::pair<double, double>>& points);

    // Supports and loads of the static analysis; `c` is the 1-based load case.
    // code: decimal digits, units first, of the constrained x, y, z
    // translations and rotations; values prescribed in system `csys`.
    ModelBuilder& support(std::uint32_t n, int code, const Vec3d& translation = {0, 0, 0}, int csys = 0,
                          const Vec3d& rotation = {0, 0, 0});
    ModelBuilder& force(std::uint32_t n, const Vec3d& f, int c = 1, int csys = 0);
    ModelBuilder& moment(std::uint32_t n, const Vec3d& m, int c = 1, int csys = 0);
    // Nodal temperature of case or thermal load set `c`: a load in statics, a
    // prescribed temperature in a thermal run.
    ModelBuilder& temperature(std::uint32_t n, double t, int c = 1);
    ModelBuilder& temperature_time_curve(std::uint32_t n, int curve);
    // Face load of face f (0-based) of element e: digit 1..3 along that axis of
    // system `csys`, 4 normal to the face.
    ModelBuilder& pressure(std::uint32_t e, int face, int digit, double value, int c = 1, int csys = 0);
    ModelBuilder& gravity(int c, const Vec3d& acceleration);
    // Vector v (1..5) of a load case's rotational loads; sets the rotation flag.
    ModelBuilder& rotation_vector(int c, int v, const Vec3d& value);
    ModelBuilder& thermal_step(int c, int step);

    // Frequency analysis.
    ModelBuilder& frequency_options(const FrequencyOptions& o);
    // A one-node mass element; its masses and rotary inertias are the real-constant set's values.
    ModelBuilder& mass(std::uint32_t e, int group, int node, int real_set, int material = 1);

    // Thermal analysis.
    ModelBuilder& thermal_options(const ThermalOptions& o);
    ModelBuilder& convection(std::uint32_t e, int face, double film, double ambient);
    ModelBuilder& flux(std::uint32_t e, int face, double q);
    ModelBuilder& radiation(std::uint32_t e, int face, double ambient, double factor1, double factor2);
    ModelBuilder& heat_generation(std::uint32_t e, double q);
    ModelBuilder& heat_source(std::uint32_t n, double q);
    ModelBuilder& initial_temperature(std::uint32_t n, double t);

private:
    // Sets decimal digit k of integer word `word` of record `number`.
    void set_digit(TableBuilder& t, std::uint32_t number, int word, int k);
    ModelBuilder& curve(const std::vector<std::pair<double, double>>& points, int first_word);

    ProblemBuilder pb_;
};

// A unit hexahedron (group 1, material 1) clamped on z = 0 and pulled along z
// by a unit force at each of its top nodes.
void build_unit_cube(ModelBuilder& b);

// A block of n x n x n unit hexahedra of group 1 and material 1 from the
// origin: node (i, j, k) (each 0..n) is number block_node(n, i, j, k) at
// (i, j, k); the elements are numbered from 1. Group, material, supports and
// loads are the caller's.
std::uint32_t block_node(int n, int i, int j, int k);
void build_hexahedron_block(ModelBuilder& b, int n);

// A point mass on ground springs: every node is its own system, each
// direction a mode of sqrt(k / m) / 2 pi.
struct PointMass {
    double mass;
    std::array<double, 3> k;  // ground springs along x, y, z
};
// Node i + 1 of `nodes` at (i, 0, 0) with its mass and springs: springs of
// axis a in group 1 + a (option 3 selects the axis), the masses in group 4,
// material 1; elements and real-constant sets numbered from 1.
void build_point_masses(ModelBuilder& b, const std::vector<PointMass>& nodes);

}  // namespace testsupport
