// End-to-end tests of freqsolve on second-order continuum models: 20-node
// bricks, 10-node tetrahedra, 15-node wedges and 8-node plane
// quadrilaterals, free or held at a few corner nodes in global or turned
// systems. Every stored frequency is checked against the dense solution of
// the same lumped model (freqsolve_order2_models.h: the massless midside
// rows condensed, LAPACK on the rest): the stored modes are the lowest ones,
// none skipped, each to the second-order tolerance. A table of named models,
// then two sweeps of random ones (blocks; thin plates and slender bars)
// that count the wrong runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "freqsolve_order2_models.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using freqtest::Order2Held;
using freqtest::Order2Kind;
using freqtest::Order2Model;
using testsupport::ModelBuilder;
using testsupport::TempDir;

// A stored frequency may lie this far (relative) from the exact one: the
// second-order search accepts a mode whose residual puts its eigenvalue
// within 2e-3 of the exact one, its frequency within 1e-3.
constexpr double kTolerance = 1e-3;

// How a run may end: with every wanted mode (exit 0), or also with exit 1
// when it says on stderr that it found fewer or refuses the model, keeping
// right modes.
enum class Ending { kComplete, kCompleteOrSaidShort };

// The lines a run that ends short or refuses its model says on stderr.
bool says_short_or_refused(const std::string& err) {
    return err.find("requested modes were found") != std::string::npos ||
           err.find("Improper mesh, properties, or boundary conditions") != std::string::npos;
}

// One run of freqsolve on model `m`: its ending and the stored frequencies.
struct StoredRun {
    testsupport::RunResult run;
    std::vector<double> frequencies;
};

StoredRun run_model(const Order2Model& m) {
    TempDir dir;
    ModelBuilder b(dir.path());
    freqtest::order2_write(m, b);
    StoredRun r;
    if (!b.write()) {
        r.run.exit_code = -1;
        r.run.err = "could not write the database";
        return r;
    }
    r.run = testsupport::run_program(testsupport::program_path("freqsolve"), {"m"}, "", dir.path());
    if (r.run.exit_code == 0 || r.run.exit_code == 1)
        for (const auto& s : testsupport::read_lcm(dir.file("m.LCM")).slots) r.frequencies.push_back(s.frequency);
    return r;
}

// The model with its elements in the reverse order: the same model, its
// sums made in another order.
Order2Model reversed_elements(const Order2Model& m) {
    Order2Model reversed = m;
    std::reverse(reversed.elements.begin(), reversed.elements.end());
    if (!reversed.element_stiffness.empty())
        std::reverse(reversed.element_stiffness.begin(), reversed.element_stiffness.end());
    return reversed;
}

// What was wrong with one run, or "" when it was right.
std::string check_run(const Order2Model& m, Ending ending = Ending::kComplete, double tolerance = kTolerance) {
    const StoredRun stored = run_model(m);
    const testsupport::RunResult& run = stored.run;
    std::ostringstream why;
    const bool said_short = run.exit_code == 1 && ending == Ending::kCompleteOrSaidShort && says_short_or_refused(run.err);
    if (run.exit_code != 0 && !said_short) {
        why << "exit " << run.exit_code << ": " << run.err;
        return why.str();
    }
    const std::vector<double>& got = stored.frequencies;
    const std::vector<double> want = freqtest::order2_frequencies(m);
    if (want.empty()) return "no dense solution";
    int rigid = 0;
    while (static_cast<std::size_t>(rigid) < want.size() && want[static_cast<std::size_t>(rigid)] == 0.0) ++rigid;
    const std::size_t wanted = std::min(want.size(), static_cast<std::size_t>(rigid + m.modes));
    // A run that said it ended short keeps the lowest modes it found.
    const bool count_wrong = said_short ? got.size() > wanted : got.size() != wanted;
    // The frequencies outside `tolerance` of `exact`, or outside four times
    // the move of the stored ones in `again` (the program's run of the same
    // model with its sums in another order) where it is given.
    auto off = [&](const std::vector<double>& exact, const std::vector<double>& again) {
        bool any = false;
        for (std::size_t k = 0; k < std::min(got.size(), wanted); ++k) {
            if (k >= exact.size()) return true;
            const double scale = exact[k] > 0.0 ? exact[k] : exact.back();
            double allowed = (exact[k] > 0.0 ? tolerance : 1e-6) * scale;
            if (k < again.size()) allowed = std::max(allowed, 4.0 * std::fabs(again[k] - got[k]));
            if (!(std::fabs(got[k] - exact[k]) <= allowed)) any = true;
        }
        return any;
    };
    bool wrong = count_wrong || off(want, {});
    if (wrong && !count_wrong) {
        // The lowest modes of a plate some thousand times thinner than wide
        // lie some 1e-12 of its highest: the rounding of a double-precision
        // stiffness moves them by up to a part in a hundred, the reference's
        // (found 1e-3 to 2e-2 off) as much as the program's. Such a run is
        // judged against the model solved in extended precision; a stored
        // frequency off by more than the tolerance is still as right as
        // double precision makes it when it lies within four times the move
        // of the program's own result for the same model with its elements
        // in the reverse order.
        const std::vector<double> exact = freqtest::order2_frequencies_extended(m);
        wrong = off(exact, {});
        if (wrong) {
            const StoredRun again = run_model(reversed_elements(m));
            if (again.run.exit_code == 0) wrong = off(exact, again.frequencies);
        }
    }
    if (!wrong) return "";
    why << "stored (Hz):";
    for (double f : got) why << " " << f;
    why << "\n  exact (Hz):";
    for (std::size_t k = 0; k < wanted; ++k) why << " " << want[k];
    return why.str();
}

// ---------------------------------------------------------------------------
// The table.

// A corner held in some directions: the corner `corner` places from the
// first (from the last when negative: -1 the last) of the model's corner
// nodes, the directions `code` of the global system or of a system turned
// by the angles (about z, y, x).
struct CaseHold {
    int corner;
    int code;
    bool turned;
    double az, ay, ax;
};

// A block of one element kind, nx x ny x nz cells of lx x ly x lz (plane
// models: nz = 0), its holds and the modes wanted; `corner_records`: 8-node
// records run at element order 2.
struct Order2Case {
    const char* name;
    Order2Kind kind;
    int nx, ny, nz;
    double lx, ly, lz;
    double poisson;
    std::vector<CaseHold> holds;
    int modes;
    bool corner_records = false;
    double thickness = 0.05;
    bool plane_strain = false;
    // Elements from this index on have Young's modulus times `soft` (a bar
    // of two materials).
    int soft_from = -1;
    double soft = 1.0;
    bool axisymmetric = false;
    // Every node at y = 0 held in x and y (a clamped edge, its midside
    // nodes too).
    bool clamp_bottom = false;
    // Elements below this index have Young's modulus times `soft` (a bar
    // with a soft root).
    int soft_until = -1;
    // Every node at x = 0 held in x, y and z (a clamped end).
    bool clamp_root = false;

    Order2Model model() const {
        Order2Model m = freqtest::order2_block(kind, nx, ny, nz, lx, ly, lz);
        m.poisson = poisson;
        m.thickness = thickness;
        m.modes = modes;
        m.corner_records = corner_records;
        m.plane_strain = plane_strain;
        m.axisymmetric = axisymmetric;
        if (holds.empty()) m.rigid_modes = axisymmetric ? 1 : (m.planar() ? 3 : 6);
        if (soft_from >= 0) {
            m.element_stiffness.assign(m.elements.size(), 1.0);
            for (std::size_t e = static_cast<std::size_t>(soft_from); e < m.elements.size(); ++e)
                m.element_stiffness[e] = soft;
        }
        if (soft_until >= 0) {
            m.element_stiffness.assign(m.elements.size(), 1.0);
            for (std::size_t e = 0; e < static_cast<std::size_t>(soft_until); ++e) m.element_stiffness[e] = soft;
        }
        if (clamp_root) {
            m.rigid_modes = -1;
            for (std::size_t n = 0; n < m.nodes.size(); ++n)
                if (m.nodes[n][0] == 0.0) m.held.push_back({static_cast<int>(n + 1), 111, 0});
        }
        if (clamp_bottom) {
            m.rigid_modes = -1;
            for (std::size_t n = 0; n < m.nodes.size(); ++n)
                if (m.nodes[n][1] == 0.0) m.held.push_back({static_cast<int>(n + 1), 11, 0});
        }
        const std::vector<int> c = freqtest::order2_corner_nodes(m);
        for (const CaseHold& h : holds) {
            const int node =
                c[static_cast<std::size_t>(h.corner >= 0 ? h.corner : static_cast<int>(c.size()) + h.corner)];
            int csys = 0;
            if (h.turned) {
                m.systems.push_back(freqtest::order2_turned_axes(h.az, h.ay, h.ax));
                csys = static_cast<int>(m.systems.size());
            }
            m.held.push_back({node, h.code, csys});
        }
        return m;
    }
};

void PrintTo(const Order2Case& c, std::ostream* os) { *os << c.name; }

// The first row is the brick block of the report: 2 x 2 x 1 bricks, 2.7045 x
// 1.2083 x 0.3220, nu 0, two corners each held in one direction of a turned
// system; the second the same block of 8-node records at element order 2
// (the program numbers the midside unknowns from the element edges).
const std::vector<CaseHold> kReportHolds = {{0, 1, true, 0.7, 0.3, -0.4}, {-1, 10, true, -1.1, 0.5, 0.9}};
const Order2Case kOrder2Cases[] = {
    {"BrickBlockTwoTurnedHolds", Order2Kind::hexa20, 2, 2, 1, 2.7045, 1.2083, 0.3220, 0.0, kReportHolds, 8},
    {"BrickBlockEdgesFromCorners", Order2Kind::hexa20, 2, 2, 1, 2.7045, 1.2083, 0.3220, 0.0, kReportHolds, 8, true},
    {"BrickBlockFree", Order2Kind::hexa20, 2, 1, 1, 1.9, 0.7, 0.45, 0.0, {}, 8},
    {"BrickBlockGlobalHolds",
     Order2Kind::hexa20,
     2,
     2,
     1,
     2.2,
     1.3,
     0.4,
     0.3,
     {{0, 111, false, 0, 0, 0}, {2, 10, false, 0, 0, 0}, {-1, 101, false, 0, 0, 0}},
     10},
    {"TetraBlockFree", Order2Kind::tetra10, 2, 1, 1, 1.2, 0.6, 0.5, 0.25, {}, 8},
    {"TetraBlockTurnedHolds",
     Order2Kind::tetra10,
     2,
     2,
     1,
     2.0,
     1.1,
     0.35,
     0.2,
     {{1, 11, true, 0.4, -0.2, 0.1}, {-2, 100, true, 1.3, 0.6, -0.7}},
     8},
    {"WedgeBlockFree", Order2Kind::wedge15, 2, 1, 1, 1.5, 0.8, 0.3, 0.3, {}, 8},
    {"WedgeBlockGlobalAndTurnedHolds",
     Order2Kind::wedge15,
     2,
     2,
     1,
     2.4,
     0.9,
     0.6,
     0.1,
     {{0, 110, false, 0, 0, 0}, {-1, 1, true, -0.5, 0.8, 0.3}},
     8},
    {"PlaneQuadsFree", Order2Kind::quad8, 2, 2, 0, 2.0, 0.9, 0.0, 0.3, {}, 8},
    {"PlaneQuadsTurnedHolds",
     Order2Kind::quad8,
     2,
     1,
     0,
     2.5,
     0.6,
     0.0,
     0.2,
     {{0, 1, true, 0.6, 0, 0}, {-1, 10, true, -0.9, 0, 0}},
     6,
     false,
     0.02},
    // Thin plates (one element through a thickness of a hundredth of the
    // side), slender bars (50:1 to 100:1) of every kind and thin disks,
    // where the quadratic field is what users mesh them for.
    {"ThinBrickPlateFree", Order2Kind::hexa20, 2, 2, 1, 1.0, 1.0, 0.01, 0.3, {}, 6},
    {"ThinBrickPlateNearlyIncompressible", Order2Kind::hexa20, 3, 3, 1, 1.0, 1.0, 0.01, 0.49, {}, 2},
    {"ThinBrickPlateHeldCorners",
     Order2Kind::hexa20,
     4,
     2,
     1,
     1.0,
     0.5,
     0.01,
     0.3,
     {{0, 111, false, 0, 0, 0}, {2, 111, false, 0, 0, 0}, {4, 111, false, 0, 0, 0}},
     2},
    {"ThinTetraPlateFree", Order2Kind::tetra10, 2, 2, 1, 1.0, 1.0, 0.01, 0.3, {}, 6},
    {"ThinWedgePlateFree", Order2Kind::wedge15, 2, 2, 1, 1.0, 1.0, 0.01, 0.3, {}, 6},
    // Free plates 1000 times thinner than wide: their lowest modes lie some
    // 1e-7 of a random start's quotient.
    {"VeryThinBrickPlateFree", Order2Kind::hexa20, 3, 2, 1, 1.0, 2.0, 0.001, 0.3, {}, 4},
    {"VeryThinTetraPlateFree", Order2Kind::tetra10, 3, 2, 1, 1.0, 2.0, 0.001, 0.3, {}, 4},
    {"VeryThinWedgePlateFree", Order2Kind::wedge15, 3, 2, 1, 1.0, 2.0, 0.001, 0.3, {}, 4},
    {"SlenderBrickBar", Order2Kind::hexa20, 10, 1, 1, 1.0, 0.01, 0.01, 0.3, {}, 6},
    {"SlenderTetraBar", Order2Kind::tetra10, 5, 1, 1, 1.0, 0.02, 0.02, 0.3, {}, 6},
    {"SlenderWedgeBar", Order2Kind::wedge15, 8, 1, 1, 1.0, 0.0125, 0.0125, 0.3, {}, 6},
    {"SlenderPlaneQuadBar", Order2Kind::quad8, 10, 1, 0, 10.0, 0.1, 0.0, 0.3, {}, 6},
    // Five quadrilaterals 10 x 0.2, nu 0, free: the sixth elastic mode lies
    // 1.6 % below the seventh.
    {"PlaneStrainQuadStripFree", Order2Kind::quad8, 5, 1, 0, 10.0, 0.2, 0.0, 0.0, {}, 6, false, 0.05, true},
    {"PlaneStressQuadStripFree", Order2Kind::quad8, 5, 1, 0, 10.0, 0.2, 0.0, 0.0, {}, 6},
    {"PlaneStressThinStripClamped", Order2Kind::quad8, 10, 1, 0, 10.0, 0.1, 0.0, 0.3, {}, 3, false, 0.05, false, -1,
     1.0, false, true},
    // Disks of radius 10 and height 0.1: held at the two bottom corners,
    // clamped along the bottom, free.
    {"AxisymmetricThinDiskHeldCorners",
     Order2Kind::quad8,
     10,
     1,
     0,
     10.0,
     0.1,
     0.0,
     0.3,
     {{0, 11, false, 0, 0, 0}, {10, 11, false, 0, 0, 0}},
     1,
     false,
     0.05,
     false,
     -1,
     1.0,
     true},
    {"AxisymmetricThinDiskClamped", Order2Kind::quad8, 10, 1, 0, 10.0, 0.1, 0.0, 0.3, {}, 1, false, 0.05, false, -1,
     1.0, true, true},
    {"AxisymmetricThinDiskFree", Order2Kind::quad8, 10, 1, 0, 10.0, 0.1, 0.0, 0.3, {}, 3, false, 0.05, false, -1, 1.0,
     true},
    // Bars of which a part is 1e3 to 1e6 times softer: their first elastic
    // modes lie far below the others but are no rigid-body modes.
    {"SlenderBrickBarHalfSoft", Order2Kind::hexa20, 10, 1, 1, 1.0, 0.01, 0.01, 0.3, {}, 4, false, 0.05, false, 5,
     1e-3},
    {"SlenderBrickBarHalfVerySoft", Order2Kind::hexa20, 10, 1, 1, 3.0, 0.03, 0.03, 0.0, {}, 4, false, 0.05, false, 5,
     1e-6},
    {"SlenderTetraBarHalfSoft", Order2Kind::tetra10, 4, 1, 1, 1.0, 0.01, 0.01, 0.3, {}, 4, false, 0.05, false, 12,
     1e-3},
    {"SlenderTetraBarHalfVerySoft", Order2Kind::tetra10, 4, 1, 1, 1.0, 0.01, 0.01, 0.3, {}, 4, false, 0.05, false,
     12, 1e-6},
    {"SlenderBrickBarTipSoft", Order2Kind::hexa20, 10, 1, 1, 1.0, 0.01, 0.01, 0.3, {}, 4, false, 0.05, false, 9,
     1e-5},
    // Clamped bars whose first element is 1e3 times softer: the two bending
    // modes of the square section lie some 1e-5 below the quotient a start
    // vector has, yet they are elastic.
    {.name = "SlenderBrickBarSoftRootClamped", .kind = Order2Kind::hexa20, .nx = 10, .ny = 1, .nz = 1, .lx = 1.0,
     .ly = 0.01, .lz = 0.01, .poisson = 0.3, .holds = {}, .modes = 4, .soft = 1e-3, .soft_until = 1,
     .clamp_root = true},
    {.name = "LongBrickBarSoftRootClamped", .kind = Order2Kind::hexa20, .nx = 10, .ny = 1, .nz = 1, .lx = 5.0,
     .ly = 0.05, .lz = 0.05, .poisson = 0.3, .holds = {}, .modes = 4, .soft = 1e-3, .soft_until = 1,
     .clamp_root = true},
    // Free plate cells, one cell split into two wedges, 150 and 1000 times
    // thinner than wide: after the third elastic mode the spectrum jumps,
    // and the searches past it stalled short of the next mode.
    {"VeryThinWedgeCellFree", Order2Kind::wedge15, 1, 1, 1, 1.0, 0.5, 1.0 / 150, 0.3, {}, 6},
    {"ExtremelyThinWedgeCellFree", Order2Kind::wedge15, 1, 1, 1, 1.0, 0.5, 1.0 / 1000, 0.3, {}, 6},
    {"VeryThinTetraCellFree", Order2Kind::tetra10, 1, 1, 1, 1.0, 0.5, 1.0 / 300, 0.3, {}, 6},
};

class FreqsolveOrder2 : public ::testing::TestWithParam<Order2Case> {};

TEST_P(FreqsolveOrder2, TheLowestModesOfTheCondensedProblem) {
    const std::string wrong = check_run(GetParam().model());
    EXPECT_EQ(wrong, "") << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Freqsolve, FreqsolveOrder2, ::testing::ValuesIn(kOrder2Cases),
                         [](const ::testing::TestParamInfo<Order2Case>& i) { return std::string(i.param.name); });

// The dense solution itself: a free brick has its six rigid-body modes at
// zero and 18 elastic ones above them, one for each corner unknown left.
TEST(FreqsolveOrder2Dense, AFreeBrickHasSixRigidModes) {
    Order2Model m = freqtest::order2_block(Order2Kind::hexa20, 1, 1, 1, 1.0, 1.0, 1.0);
    const std::vector<double> f = freqtest::order2_frequencies(m);
    ASSERT_EQ(f.size(), 24u);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(f[static_cast<std::size_t>(k)], 0.0) << k;
    EXPECT_GT(f[6], 0.0);
}

// ---------------------------------------------------------------------------
// Models built apart: perturbed and curved-section meshes, springs to ground.

// A brick 1 x 0.8 x 0.6 on twelve springs to ground (its four bottom
// corners, each along x, y and z) whose stiffness puts the mounting's modes
// `share` below the brick's elastic ones in frequency. A run finds them and
// the elastic ones, or says that it cannot and exits 1.
Order2Model brick_on_soft_springs(double share) {
    Order2Model m = freqtest::order2_block(Order2Kind::hexa20, 1, 1, 1, 1.0, 0.8, 0.6);
    m.poisson = 0.3;
    m.rigid_modes = 0;
    m.modes = 8;
    // The lowest elastic eigenvalue is some E / (rho L^2); the mounting's
    // eigenvalues, about 4 k / (rho V), lie share^2 below it.
    const double k = share * share * m.young * 0.6 / 4.0;
    for (int node : freqtest::order2_corner_nodes(m))
        if (m.nodes[static_cast<std::size_t>(node - 1)][2] == 0.0f)
            for (int axis = 0; axis < 3; ++axis) m.springs.push_back({node, axis, k});
    return m;
}

struct BuiltCase {
    const char* name;
    Order2Model (*build)();
    Ending ending = Ending::kComplete;
    double tolerance = kTolerance;
};

void PrintTo(const BuiltCase& c, std::ostream* os) { *os << c.name; }

const BuiltCase kBuiltCases[] = {
    // Twelve tetrahedra, 2 x 1 cells 200 times thinner than long, clamped at
    // one end, interior nodes moved by up to 0.35 of a cell.
    {"PerturbedTetraPlateClamped",
     [] {
         Order2Model m = freqtest::order2_block(Order2Kind::tetra10, 2, 1, 1, 1.0, 0.5, 1.0 / 200);
         std::mt19937 rng(7u);
         freqtest::order2_perturb_plate(m, rng, 0.35, 0.5, 0.5);
         freqtest::order2_clamp_root(m);
         m.poisson = 0.3;
         m.modes = 9;
         return m;
     }},
    // A free square tube of wedges, wall 20 times thinner than its side:
    // its bending modes come in pairs a few parts in a thousand apart, to be
    // stored ascending and each resolved.
    {"SquareWedgeTubeFree",
     [] {
         Order2Model m = freqtest::order2_square_tube(2, 6, 0.1, 0.005, 0.5);
         m.poisson = 0.3;
         m.modes = 6;
         return m;
     },
     Ending::kComplete, 1e-4},
    // Springs to ground whose modes lie 1e-7 and 1e-8 below the elastic
    // ones: found, or said to be out of reach, never an empty success.
    {"BrickOnSpringsSevenOrdersSofter", [] { return brick_on_soft_springs(1e-7); }, Ending::kCompleteOrSaidShort},
    {"BrickOnSpringsEightOrdersSofter", [] { return brick_on_soft_springs(1e-8); }, Ending::kCompleteOrSaidShort},
    // The free tube 1 m long (432 nodes), its section drawn out by 1.6e-3
    // along y: its two lowest bending modes, 600.08 and 600.92 Hz, are a
    // pair 1.4e-3 apart, to be stored ascending and each to 1e-4 (a guard:
    // the builds before stored them so too).
    {"SquareWedgeTubeNearPairFree",
     [] {
         Order2Model m = freqtest::order2_square_tube(2, 6, 0.1, 0.005, 1.0);
         for (freqtest::Vec3& x : m.nodes) x[1] = static_cast<float>(x[1] * 1.0016);
         m.poisson = 0.3;
         m.modes = 6;
         return m;
     },
     Ending::kComplete, 1e-4},
};

class FreqsolveOrder2Built : public ::testing::TestWithParam<BuiltCase> {};

TEST_P(FreqsolveOrder2Built, TheLowestModesOrSaysWhyNot) {
    const std::string wrong = check_run(GetParam().build(), GetParam().ending, GetParam().tolerance);
    EXPECT_EQ(wrong, "") << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Freqsolve, FreqsolveOrder2Built, ::testing::ValuesIn(kBuiltCases),
                         [](const ::testing::TestParamInfo<BuiltCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// The sweep: random models, the count of wrong runs.

constexpr int kSweepModels = 120;
constexpr unsigned kSweepSeed = 20240613u;
// Every model is run, or every fourth under the sanitizers, whose runs are
// slower; the models are drawn alike either way.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSweepStride = 4;
#else
constexpr int kSweepStride = 1;
#endif

// Runs `models` random models drawn by `draw` from `seed` (every
// kSweepStride-th of them, none of `open`) and returns the count of wrong
// runs, each named.
int wrong_runs_of_sweep(const char* label, int models, unsigned seed, Order2Model (*draw)(std::mt19937&, int),
                        const std::vector<int>& open = {}) {
    std::mt19937 rng(seed);
    int wrong = 0, run = 0;
    for (int k = 0; k < models; ++k) {
        const Order2Model m = draw(rng, k);
        if (k % kSweepStride != 0) continue;
        if (std::find(open.begin(), open.end(), k) != open.end()) {
            std::printf("%s: not run, an open case\n", m.name.c_str());
            continue;
        }
        ++run;
        const std::string why = check_run(m);
        if (why.empty()) continue;
        ++wrong;
        ADD_FAILURE() << m.name << "\n  " << why;
    }
    std::printf("%s: %d models, %d wrong runs\n", label, run, wrong);
    return wrong;
}

TEST(FreqsolveOrder2Sweep, NoRunOfRandomModelsIsWrong) {
    EXPECT_EQ(wrong_runs_of_sweep("second-order sweep", kSweepModels, kSweepSeed, freqtest::order2_random), 0);
}

// Thin plates and slender bars of every kind, drawn alike in every build and
// run in full or every fourth under the sanitizers.
constexpr int kThinSweepModels = 100;
constexpr unsigned kThinSweepSeed = 20261215u;

TEST(FreqsolveOrder2Sweep, NoRunOfRandomThinOrSlenderModelsIsWrong) {
    EXPECT_EQ(wrong_runs_of_sweep("thin and slender second-order sweep", kThinSweepModels, kThinSweepSeed,
                                  freqtest::order2_random_thin),
              0);
}

// Very thin plates of tetrahedra and wedges (300 to 1000 times thinner than
// wide) with their interior nodes moved, free, clamped or held at corners.
constexpr int kVeryThinSweepModels = 100;
constexpr unsigned kVeryThinSweepSeed = 20261216u;

// Models of the sweep left out as open cases (none). Model 83 (wedges,
// 2 x 2 cells, 1.57 x 1.08 x 0.00125, clamped) was one: its lowest
// frequency is stored 1.06e-3 below the double-precision reference, which
// is itself 9.6e-4 above the extended-precision solution; the stored one
// lies 1e-4 from that.
const std::vector<int> kVeryThinOpenCases = {};

TEST(FreqsolveOrder2Sweep, NoRunOfRandomVeryThinPerturbedPlatesIsWrong) {
    EXPECT_EQ(wrong_runs_of_sweep("very thin perturbed plate sweep", kVeryThinSweepModels, kVeryThinSweepSeed,
                                  freqtest::order2_random_very_thin, kVeryThinOpenCases),
              0);
}

// Two and three bodies that do not touch, blocks and thin plates, some held
// and some free.
constexpr int kBodiesSweepModels = 32;
constexpr unsigned kBodiesSweepSeed = 20261216u;

TEST(FreqsolveOrder2Sweep, NoRunOfRandomModelsOfBodiesThatDoNotTouchIsWrong) {
    EXPECT_EQ(wrong_runs_of_sweep("sweep of bodies that do not touch", kBodiesSweepModels, kBodiesSweepSeed,
                                  freqtest::order2_random_bodies),
              0);
}

// ---------------------------------------------------------------------------
// Bodies that do not touch: each moves rigidly on its own, so that a free
// model of n bodies has 6 n rigid-body modes (3 n in the plane), and its
// elastic modes are those of its bodies. Each run is held to the dense
// solution of the whole model.

// One body of a table row: a block of one kind, nx x ny x nz cells of lx x
// ly x lz, placed `gap` beyond the body before it along x.
struct BodyPart {
    int nx, ny, nz;
    double lx, ly, lz;
};

struct BodiesCase {
    const char* name;
    Order2Kind kind;
    std::vector<BodyPart> parts;
    int modes;
    // A corner of the first body held in x, y and z (its rigid motions gone,
    // the others' left).
    bool hold_first = false;

    Order2Model model() const {
        Order2Model m;
        double x = 0.0;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            const BodyPart& p = parts[k];
            Order2Model b = freqtest::order2_block(kind, p.nx, p.ny, p.nz, p.lx, p.ly, p.lz);
            b.rigid_modes = b.planar() ? 3 : 6;
            m = k == 0 ? b : freqtest::order2_beside(m, b, {x, 0.0, 0.0});
            x += 1.1 * p.lx;
        }
        if (hold_first) {
            const std::vector<int> corners = freqtest::order2_corner_nodes(m);
            // Three corners of the first body's bottom face: held in x, y and z.
            m.held.push_back({1, m.planar() ? 11 : 111, 0});
            m.held.push_back({corners[1], m.planar() ? 11 : 111, 0});
            m.held.push_back({corners[static_cast<std::size_t>(parts[0].nx + 1)], m.planar() ? 11 : 111, 0});
            m.rigid_modes = -1;
        }
        m.modes = modes;
        m.name = name;
        return m;
    }
};

const BodiesCase kBodiesCases[] = {
    // Two and three thin plates of 10-node tetrahedra (164 nodes each pair).
    {"TwoThinTetraPlates", Order2Kind::tetra10, {{4, 2, 1, 1.0, 0.5, 0.005}, {4, 2, 1, 1.0, 0.5, 0.005}}, 12},
    {"ThreeThinTetraPlates",
     Order2Kind::tetra10,
     {{4, 2, 1, 1.0, 0.5, 0.005}, {3, 2, 1, 0.8, 0.5, 0.004}, {2, 2, 1, 0.6, 0.6, 0.006}},
     8},
    // Two plates of bricks, 1 mm and 1.5 mm thick: their lowest elastic
    // modes interleave.
    {"TwoThinBrickPlatesOfTwoThicknesses",
     Order2Kind::hexa20,
     {{8, 4, 1, 1.0, 0.5, 0.001}, {8, 4, 1, 1.0, 0.5, 0.0015}},
     6},
    {"TwoStockyWedgeBlocks", Order2Kind::wedge15, {{2, 1, 1, 1.0, 0.6, 0.4}, {1, 1, 1, 0.7, 0.5, 0.3}}, 6},
    {"ThreePlaneQuadStrips", Order2Kind::quad8, {{4, 1, 0, 1.0, 0.1, 0.0}, {3, 1, 0, 0.8, 0.1, 0.0}, {2, 1, 0, 0.5, 0.2, 0.0}}, 6},
    // The first body held, the others free.
    {"HeldBrickBesideTwoFreeOnes",
     Order2Kind::hexa20,
     {{2, 1, 1, 1.0, 0.5, 0.5}, {1, 1, 1, 0.6, 0.5, 0.4}, {2, 2, 1, 1.0, 1.0, 0.01}},
     6,
     true},
};

void PrintTo(const BodiesCase& c, std::ostream* os) { *os << c.name; }

class FreqsolveOrder2Bodies : public ::testing::TestWithParam<BodiesCase> {};

TEST_P(FreqsolveOrder2Bodies, TheLowestModesOfTheWholeModel) {
    const std::string wrong = check_run(GetParam().model());
    EXPECT_EQ(wrong, "") << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Freqsolve, FreqsolveOrder2Bodies, ::testing::ValuesIn(kBodiesCases),
                         [](const ::testing::TestParamInfo<BodiesCase>& i) { return std::string(i.param.name); });

// Two free blocks that do not touch: twelve zero-energy motions, all of
// them rigid-body modes (six per block), counted so in the mode file; the
// two elastic modes wanted follow them.
TEST(FreqsolveOrder2Mechanism, TwoFreeBlocksHaveTwelveRigidModes) {
    for (Order2Kind kind : {Order2Kind::hexa20, Order2Kind::tetra10}) {
        Order2Model m = freqtest::order2_block(kind, 1, 1, 1, 1.0, 0.6, 0.4);
        m.rigid_modes = 6;
        Order2Model second = freqtest::order2_block(kind, 1, 1, 1, 0.7, 0.5, 0.3);
        second.rigid_modes = 6;
        m = freqtest::order2_beside(m, second, {2.0, 1.0, 0.0});
        m.modes = 2;
        TempDir dir;
        ModelBuilder b(dir.path());
        freqtest::order2_write(m, b);
        ASSERT_TRUE(b.write());
        const testsupport::RunResult run =
            testsupport::run_program(testsupport::program_path("freqsolve"), {"m"}, "", dir.path());
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const testsupport::LcmFile lcm = testsupport::read_lcm(dir.file("m.LCM"));
        EXPECT_EQ(lcm.header.rigid_modes, 12);
        const std::vector<double> want = freqtest::order2_frequencies(m);
        ASSERT_EQ(lcm.slots.size(), 14u) << freqtest::order2_kind_name(kind);
        for (std::size_t k = 0; k < 14; ++k) {
            const double f = lcm.slots[k].frequency;
            if (k < 12)
                EXPECT_EQ(f, 0.0) << k;
            else
                EXPECT_NEAR(f, want[k], kTolerance * want[k]) << k;
        }
    }
}

// A free plate with a massless beam joined at a corner of one end (its
// rotations tied to the plate's through the rotation-continuity rows): free
// at its other end, the beam carries no force, so that the model has the
// modes of the plate alone, however soft the beam. Stocky, and 100 times
// thinner than wide; at first order against the plate alone through
// freqsolve, at second order against the plate's dense solution. A beam a
// million times softer than the plate took the free model's factor below
// its rounding, and the run ended as an improper model.
struct JoinedRun {
    int exit_code = 0;
    std::string err;
    std::vector<double> frequencies;
};

// The beam of density `beam_density` (0: massless); the whole model turned
// rigidly by `turn` (angles about z, y, x) when given.
JoinedRun run_plate_with_beam(const Order2Model& m, int order, double beam_stiffness, double beam_density = 0.0,
                              const std::array<double, 3>* turn = nullptr) {
    TempDir dir;
    ModelBuilder b(dir.path());
    const Order2Model written = turn ? freqtest::order2_turned(m, (*turn)[0], (*turn)[1], (*turn)[2]) : m;
    freqtest::order2_write(written, b);
    b.frequency_options({.modes = m.modes, .element_order = order});
    if (beam_stiffness > 0.0) {
        int joined = 0;
        for (int n : freqtest::order2_corner_nodes(m)) {
            const auto& x = m.nodes[static_cast<std::size_t>(n - 1)];
            if (x[0] == 1.0f && x[1] == 0.0f && x[2] == 0.0f) joined = n;
        }
        const auto far = static_cast<std::uint32_t>(m.nodes.size() + 1);
        std::array<double, 3> at = {1.3, 0.0, 0.0};
        if (turn) {
            const auto R = freqtest::order2_turned_axes((*turn)[0], (*turn)[1], (*turn)[2]);
            at = {R[0][0] * 1.3, R[0][1] * 1.3, R[0][2] * 1.3};
        }
        b.node(far, at[0], at[1], at[2]);
        b.group(2, 4);
        b.real_constants(1, {1e-4, 1e-9, 1e-9, 0.01, 0.01, 0, 0, 2e-9});  // A, I1, I2, d1, d2, -, -, J
        b.material(2, {.young = m.young * beam_stiffness, .poisson = 0.3, .density = beam_density});
        b.element(far, 2, testsupport::kLineClass, {joined, static_cast<int>(far)}, 2, 1);
    }
    JoinedRun r;
    if (!b.write()) {
        r.exit_code = -1;
        return r;
    }
    const testsupport::RunResult run =
        testsupport::run_program(testsupport::program_path("freqsolve"), {"m"}, "", dir.path());
    r.exit_code = run.exit_code;
    r.err = run.err;
    if (run.exit_code == 0)
        for (const auto& slot : testsupport::read_lcm(dir.file("m.LCM")).slots) r.frequencies.push_back(slot.frequency);
    return r;
}

TEST(FreqsolveOrder2Joined, AMasslessBeamLeavesThePlateModes) {
    for (Order2Kind kind : {Order2Kind::hexa20, Order2Kind::tetra10})
        for (double lz : {0.4, 0.006})
            for (int order : {1, 2})
                for (double beam : {1e-3, 1e-6}) {
                    Order2Model m = freqtest::order2_block(kind, 2, 2, 1, 1.0, 0.6, lz);
                    m.rigid_modes = 6;
                    m.modes = 6;
                    const std::string what = std::string(freqtest::order2_kind_name(kind)) + " t " + std::to_string(lz) +
                                             " order " + std::to_string(order) + " beam " + std::to_string(beam);
                    const JoinedRun run = run_plate_with_beam(m, order, beam);
                    ASSERT_EQ(run.exit_code, 0) << what << "\n" << run.err;
                    std::vector<double> want;
                    if (order == 2) {
                        want = freqtest::order2_frequencies(m);
                    } else {
                        const JoinedRun alone = run_plate_with_beam(m, order, 0.0);
                        ASSERT_EQ(alone.exit_code, 0) << what << "\n" << alone.err;
                        want = alone.frequencies;
                    }
                    ASSERT_EQ(run.frequencies.size(), 12u) << what;
                    ASSERT_GE(want.size(), 12u) << what;
                    for (std::size_t k = 0; k < 12; ++k)
                        EXPECT_NEAR(run.frequencies[k], want[k], k < 6 ? 1e-6 * want[6] : 1e-4 * want[k])
                            << what << " mode " << k + 1;
                }
}

// A free plate with a soft beam of its own density joined, run at first
// order: turned rigidly, the model has the same frequencies (the beam's own
// modes, far below the plate's, among them) in several turns.
TEST(FreqsolveOrder2Joined, ATurnedModelWithASoftBeamHasTheSameFrequencies) {
    const std::pair<Order2Kind, double> cases[] = {
        {Order2Kind::hexa20, 1e-3}, {Order2Kind::hexa20, 1e-6}, {Order2Kind::tetra10, 1e-3}};
    for (const auto& [kind, beam] : cases)
        {
            const int order = 1;
                Order2Model m = freqtest::order2_block(kind, 2, 2, 1, 1.0, 0.6, 0.05);
                m.modes = 6;
                const std::string what = std::string(freqtest::order2_kind_name(kind)) + " order " +
                                         std::to_string(order) + " beam " + std::to_string(beam);
                const JoinedRun as_built = run_plate_with_beam(m, order, beam, m.density);
                ASSERT_EQ(as_built.exit_code, 0) << what << "\n" << as_built.err;
                for (const std::array<double, 3>& turn :
                     {std::array<double, 3>{0.3, -1.1, 2.0}, std::array<double, 3>{-2.5, 0.7, -0.4}}) {
                    const JoinedRun turned = run_plate_with_beam(m, order, beam, m.density, &turn);
                    ASSERT_EQ(turned.exit_code, 0) << what << "\n" << turned.err;
                    ASSERT_EQ(turned.frequencies.size(), as_built.frequencies.size()) << what;
                    for (std::size_t k = 0; k < turned.frequencies.size(); ++k)
                        EXPECT_NEAR(turned.frequencies[k], as_built.frequencies[k], 1e-4 * as_built.frequencies[k])
                            << what << " mode " << k + 1;
                }
            }
}

}  // namespace

namespace {

// The extended-precision dense solution that judges the thinnest plates:
// on a stocky model it agrees with LAPACK's double-precision solution; on a
// plate 1000 times thinner than wide it is fixed to a part in a million
// whatever the order of its sums (the elements reversed), where the
// double-precision one lies 8e-4 from it.
struct ExtendedCase {
    const char* name;
    Order2Model (*build)();
    // The largest relative difference allowed against the double-precision
    // solution (0: not compared), and between the extended solutions of the
    // model and of its elements reversed.
    double against_double;
    double against_reversed;
};

const ExtendedCase kExtendedCases[] = {
    {"StockyTetraBlockTurnedHolds",
     [] {
         Order2Model m = freqtest::order2_block(Order2Kind::tetra10, 2, 1, 1, 2.0, 1.1, 0.35);
         m.poisson = 0.2;
         m.systems.push_back(freqtest::order2_turned_axes(0.4, -0.2, 0.1));
         const std::vector<int> c = freqtest::order2_corner_nodes(m);
         m.held.push_back({c[1], 11, 1});
         m.held.push_back({c.back(), 111, 0});
         return m;
     },
     1e-9, 1e-12},
    {"StockyFreeWedgeBlock",
     [] {
         Order2Model m = freqtest::order2_block(Order2Kind::wedge15, 2, 1, 1, 1.5, 0.8, 0.3);
         m.poisson = 0.3;
         m.rigid_modes = 6;
         return m;
     },
     1e-9, 1e-12},
    {"VeryThinClampedPerturbedWedgePlate",
     [] {
         Order2Model m = freqtest::order2_block(Order2Kind::wedge15, 2, 2, 1, 1.57, 1.08, 0.00125);
         std::mt19937 rng(83u);
         freqtest::order2_perturb_plate(m, rng, 0.35, 0.785, 0.54);
         freqtest::order2_clamp_root(m);
         m.poisson = 0.3;
         m.rigid_modes = 0;
         return m;
     },
     0.0, 1e-6},
};

void PrintTo(const ExtendedCase& c, std::ostream* os) { *os << c.name; }

class FreqsolveOrder2Extended : public ::testing::TestWithParam<ExtendedCase> {};

TEST_P(FreqsolveOrder2Extended, TheExtendedSolutionIsTheDenseSolutionToItsRounding) {
    const ExtendedCase& c = GetParam();
    const Order2Model m = c.build();
    const std::vector<double> extended = freqtest::order2_frequencies_extended(m);
    const std::vector<double> reversed = freqtest::order2_frequencies_extended(reversed_elements(m));
    const std::vector<double> dense = freqtest::order2_frequencies(m);
    ASSERT_FALSE(extended.empty());
    ASSERT_EQ(extended.size(), dense.size());
    ASSERT_EQ(reversed.size(), dense.size());
    const double top = dense.back();
    for (std::size_t k = 0; k < dense.size(); ++k) {
        // Rigid-body modes are compared against the highest frequency.
        const double scale = dense[k] > 0.0 ? dense[k] : top;
        if (c.against_double > 0.0) {
            EXPECT_NEAR(extended[k], dense[k], c.against_double * scale) << k;
        }
        EXPECT_NEAR(extended[k], reversed[k], c.against_reversed * scale) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Freqsolve, FreqsolveOrder2Extended, ::testing::ValuesIn(kExtendedCases),
                         [](const ::testing::TestParamInfo<ExtendedCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// More very thin perturbed plates, drawn from another seed.
constexpr int kVeryThinSweepMoreModels = 50;
constexpr unsigned kVeryThinSweepMoreSeed = 20261217u;

TEST(FreqsolveOrder2Sweep, NoRunOfMoreRandomVeryThinPerturbedPlatesIsWrong) {
    EXPECT_EQ(wrong_runs_of_sweep("more very thin perturbed plates", kVeryThinSweepMoreModels, kVeryThinSweepMoreSeed,
                                  freqtest::order2_random_very_thin),
              0);
}

}  // namespace
