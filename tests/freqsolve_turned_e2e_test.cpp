// End-to-end tests of freqsolve on free models turned rigidly: a model's
// frequencies do not depend on how it lies in the global axes. Free models
// with a beam a million times softer than the rest joined (a plate of 4-node
// shells, blocks of 20-node bricks and of 10-node tetrahedra, at first and
// second order; the beam of unequal section inertias, with an orientation
// node, and of the body's density), each run as built and turned twice
// (every node, the orientation node among them): each run keeps the six
// rigid-body modes and the wanted elastic ones, and the turned runs have the
// frequencies of the run as built.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "freqsolve_order2_models.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using freqtest::Order2Kind;
using freqtest::Order2Model;
using testsupport::ModelBuilder;
using testsupport::TempDir;
using Vec3d = std::array<double, 3>;

constexpr int kShellType = 64, kBeamType = 4;

// A rigid turning: the angles about z, then y, then x (none: as built).
using Turn = std::array<double, 3>;
const Turn kAsBuilt = {0.0, 0.0, 0.0};
const Turn kTurns[] = {kAsBuilt, {0.3, -1.1, 2.0}, {-2.5, 0.7, -0.4}};

Vec3d turned(const Turn& t, const Vec3d& p) {
    const auto R = freqtest::order2_turned_axes(t[0], t[1], t[2]);
    Vec3d q{0, 0, 0};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) q[i] += R[j][i] * p[j];
    return q;
}

struct TurnedRun {
    int exit_code = 0;
    std::string err;
    int rigid = 0;
    std::vector<double> frequencies;
};

TurnedRun run_model(const std::function<void(ModelBuilder&)>& write) {
    TempDir dir;
    ModelBuilder b(dir.path());
    write(b);
    TurnedRun r;
    if (!b.write()) {
        r.exit_code = -1;
        return r;
    }
    const testsupport::RunResult run =
        testsupport::run_program(testsupport::program_path("freqsolve"), {"m"}, "", dir.path());
    r.exit_code = run.exit_code;
    r.err = run.err;
    if (run.exit_code == 0) {
        const testsupport::LcmFile lcm = testsupport::read_lcm(dir.file("m.LCM"));
        r.rigid = lcm.header.rigid_modes;
        for (const auto& slot : lcm.slots) r.frequencies.push_back(slot.frequency);
    }
    return r;
}

// A soft beam joined to node `joined` (at `at`), reaching `reach` further,
// with an orientation node off its axis; all three points turned by `t`.
// Unequal section inertias, so that the orientation matters.
void write_beam(ModelBuilder& b, const Turn& t, int group, int material, int real_set, std::uint32_t first_node,
                std::uint32_t element, int joined, const Vec3d& at, const Vec3d& reach, double young, double density) {
    const Vec3d far = turned(t, {at[0] + reach[0], at[1] + reach[1], at[2] + reach[2]});
    const Vec3d orient = turned(t, {at[0] + reach[0] / 2, at[1] + reach[1] / 2 + 0.37 * reach[0], at[2] + 0.21 * reach[0]});
    b.node(first_node, far[0], far[1], far[2]);
    b.node(first_node + 1, orient[0], orient[1], orient[2]);
    b.group(group, kBeamType);
    b.real_constants(real_set, {1e-4, 1e-9, 2e-9, 0.01, 0.01, 0, 0, 2e-9});  // A, I1, I2, d1, d2, -, -, J
    b.material(material, {.young = young, .poisson = 0.3, .density = density});
    b.element(element, group, testsupport::kLineClass,
              {joined, static_cast<int>(first_node), static_cast<int>(first_node + 1)}, material, real_set);
}

// A free square plate of 3 x 3 shell quadrilaterals, 2.5 (mm) across and
// 0.05 thick, steel in mm-t-s units, a beam 1e-6 as stiff and of its density
// joined at a corner, 1 mm long along x.
void write_shell_plate(ModelBuilder& b, const Turn& t, int order, double beam) {
    constexpr int n = 3;
    constexpr double side = 2.5, E = 2.1e5, rho = 7.85e-9;
    b.group(1, kShellType);
    b.material(1, {.young = E, .poisson = 0.3, .density = rho});
    b.real_constants(1, {0.05});
    auto id = [](int i, int j) { return 1 + i + (n + 1) * j; };
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const Vec3d p = turned(t, {side * i / n, side * j / n, 0.0});
            b.node(static_cast<std::uint32_t>(id(i, j)), p[0], p[1], p[2]);
        }
    std::uint32_t e = 1;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            b.element(e++, 1, testsupport::kQuadrilateralClass, {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)},
                      1, 1);
    write_beam(b, t, 2, 2, 2, 100, 100, id(n, 0), {side, 0, 0}, {1.0, 0, 0}, E * beam, rho);
    b.frequency_options({.modes = 6, .element_order = order});
}

// A free block of `kind` (2 x 2 x 1 cells, 1 x 0.6 x 0.2), steel-like in SI
// units, with a beam `beam` as stiff and of density `beam_density` joined at
// the corner (1, 0, 0), 0.3 long along x.
void write_block(ModelBuilder& b, const Turn& t, Order2Kind kind, int order, double beam, double beam_density) {
    Order2Model m = freqtest::order2_block(kind, 2, 2, 1, 1.0, 0.6, 0.05);
    m.modes = 6;
    int joined = 0;
    for (int node : freqtest::order2_corner_nodes(m)) {
        const auto& x = m.nodes[static_cast<std::size_t>(node - 1)];
        if (x[0] == 1.0f && x[1] == 0.0f && x[2] == 0.0f) joined = node;
    }
    const Order2Model written = freqtest::order2_turned(m, t[0], t[1], t[2]);
    freqtest::order2_write(written, b);
    b.frequency_options({.modes = m.modes, .element_order = order});
    const auto first = static_cast<std::uint32_t>(m.nodes.size() + 1);
    write_beam(b, t, 2, 2, 2, first, static_cast<std::uint32_t>(m.elements.size() + 1), joined, {1.0, 0.0, 0.0},
               {0.3, 0.0, 0.0}, m.young * beam, beam_density);
}

struct TurnedCase {
    const char* name;
    std::function<void(ModelBuilder&, const Turn&)> write;
    int rigid;
};

void PrintTo(const TurnedCase& c, std::ostream* os) { *os << c.name; }

class FreqsolveTurned : public ::testing::TestWithParam<TurnedCase> {};

TEST_P(FreqsolveTurned, SameFrequenciesInEveryTurning) {
    const TurnedCase& c = GetParam();
    std::vector<TurnedRun> runs;
    for (const Turn& t : kTurns) runs.push_back(run_model([&](ModelBuilder& b) { c.write(b, t); }));
    const TurnedRun& built = runs[0];
    ASSERT_EQ(built.exit_code, 0) << built.err;
    EXPECT_EQ(built.rigid, c.rigid);
    ASSERT_EQ(built.frequencies.size(), static_cast<std::size_t>(c.rigid + 6));
    for (std::size_t k = 0; k < built.frequencies.size(); ++k)
        EXPECT_EQ(built.frequencies[k] == 0.0, k < static_cast<std::size_t>(c.rigid)) << "mode " << k + 1;
    for (std::size_t t = 1; t < runs.size(); ++t) {
        const TurnedRun& r = runs[t];
        ASSERT_EQ(r.exit_code, 0) << "turning " << t << "\n" << r.err;
        EXPECT_EQ(r.rigid, built.rigid) << "turning " << t;
        ASSERT_EQ(r.frequencies.size(), built.frequencies.size()) << "turning " << t;
        for (std::size_t k = 0; k < r.frequencies.size(); ++k)
            EXPECT_NEAR(r.frequencies[k], built.frequencies[k], 1e-4 * built.frequencies[k])
                << "turning " << t << " mode " << k + 1;
    }
}

const TurnedCase kCases[] = {
    {"ShellPlateSoftBeamOrder1", [](ModelBuilder& b, const Turn& t) { write_shell_plate(b, t, 1, 1e-6); }, 6},
    {"BrickBlockSoftBeamOrder1",
     [](ModelBuilder& b, const Turn& t) { write_block(b, t, Order2Kind::hexa20, 1, 1e-6, 7800.0); }, 6},
    {"TetraBlockSoftBeamOrder1",
     [](ModelBuilder& b, const Turn& t) { write_block(b, t, Order2Kind::tetra10, 1, 1e-6, 7800.0); }, 6},
    {"TetraBlockSoftBeamOrder2",
     [](ModelBuilder& b, const Turn& t) { write_block(b, t, Order2Kind::tetra10, 2, 1e-6, 7800.0); }, 6},
    {"BrickBlockSoftBeamOrder2",
     [](ModelBuilder& b, const Turn& t) { write_block(b, t, Order2Kind::hexa20, 2, 1e-6, 7800.0); }, 6},
};

INSTANTIATE_TEST_SUITE_P(Freqsolve, FreqsolveTurned, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TurnedCase>& i) { return std::string(i.param.name); });

}  // namespace
