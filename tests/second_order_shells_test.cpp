// Second-order runs of models with shell quadrilaterals whose edges no
// second-order solid uses: a plate of eight-node shell records alone, and a
// clamped block of twenty-node hexahedra with a shell flange. Shells stay
// first order, so each run must agree with the same model in first-order
// records, and with the plate's cylindrical-bending closed form.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "formats/lcd.h"
#include "testsupport/model_builder.h"
#include "testsupport/position_model.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::TempDir;
using Vec3 = std::array<double, 3>;

constexpr double kE = 2.0e5, kNu = 0.3, kT = 0.02;

// Nodes are made on first use of a position; elements of group 1 are
// hexahedra, of group 2 shell quadrilaterals (thickness kT).
struct Model : testsupport::PositionModel {
    explicit Model(const TempDir& dir) : PositionModel(dir.path()) {
        b.group(1, 45).group(2, 64);
        b.material(1, {.young = kE, .poisson = kNu});
        b.real_constants(1, {kT});
    }
    void support(int n, int code) { b.support(static_cast<std::uint32_t>(n), code); }
    void force(int n, const Vec3& f) { b.force(static_cast<std::uint32_t>(n), f); }
};

using testsupport::kHexaMidsideCorners;
using testsupport::kQuadMidsideCorners;

// A plate strip of width b = 2 (x 0..2) and length L = 4 (y 0..4) at z = 1,
// 2 x 4 shell quadrilaterals, clamped along y = 0 or (flange) rising from the
// top edge line y = 1 of a clamped block of two hexahedra (y 0..1), then
// running to y = 1 + L. Every node of the strip has its rotation about y held,
// so it bends cylindrically: tip deflection P L^3 / (3 D b) with
// D = E t^3 / (12 (1 - nu^2)), under P spread over the tip's three corners.
constexpr double kB = 2.0, kL = 4.0, kP = 1.0e-3;

void build(Model& m, bool second_order, bool flange) {
    const double y0 = flange ? 1.0 : 0.0;
    if (flange) {
        for (int i = 0; i < 2; ++i) {
            const double a = i, b = i + 1;
            m.element(1, testsupport::kHexahedronClass,
                      {{a, 0, 0}, {b, 0, 0}, {b, 1, 0}, {a, 1, 0}, {a, 0, 1}, {b, 0, 1}, {b, 1, 1}, {a, 1, 1}},
                      second_order ? kHexaMidsideCorners : std::vector<std::array<int, 2>>{});
        }
        // The block is held: all of its nodes, corners and midsides.
        std::vector<int> block;
        for (const auto& [n, x] : m.coords) block.push_back(static_cast<int>(n));
        for (int n : block) m.support(n, 111);
    }
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 2; ++i) {
            const double a = i, b = i + 1, c = y0 + j, d = y0 + j + 1;
            m.element(2, testsupport::kQuadrilateralClass, {{a, c, 1}, {b, c, 1}, {b, d, 1}, {a, d, 1}},
                      second_order ? kQuadMidsideCorners : std::vector<std::array<int, 2>>{});
        }
    for (const auto& [n, x] : m.coords) {
        if (x[2] != 1.0 || x[1] < y0) continue;
        const bool root = x[1] == y0;
        if (!flange && root)
            m.support(static_cast<int>(n), 111111);
        else if (!root)
            m.support(static_cast<int>(n), 10000);
    }
    m.force(m.node({0, y0 + kL, 1}), {0, 0, -kP / 4});
    m.force(m.node({1, y0 + kL, 1}), {0, 0, -kP / 2});
    m.force(m.node({2, y0 + kL, 1}), {0, 0, -kP / 4});
}

struct RunOut {
    std::map<std::uint32_t, formats::LcdNodeRecord> nodes;
    std::map<std::uint32_t, Vec3> coords;
};

RunOut run(bool second_order, bool flange) {
    TempDir dir;
    Model m(dir);
    build(m, second_order, flange);
    EXPECT_TRUE(m.write());
    const auto r = testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return {testsupport::read_lcd_case(dir.file("m.LCD"), 1), m.coords};
}

struct ShellCase {
    const char* name;
    bool flange;
};

void PrintTo(const ShellCase& c, std::ostream* os) { *os << c.name; }

class SecondOrderShells : public ::testing::TestWithParam<ShellCase> {};

TEST_P(SecondOrderShells, SolveAsTheirFirstOrderModel) {
    const ShellCase& c = GetParam();
    const RunOut first = run(false, c.flange), second = run(true, c.flange);
    ASSERT_FALSE(first.nodes.empty());
    ASSERT_FALSE(second.nodes.empty());
    ASSERT_EQ(second.nodes.size(), second.coords.size());
    const double y0 = c.flange ? 1.0 : 0.0;
    const double D = kE * kT * kT * kT / (12 * (1 - kNu * kNu));
    const double tip = -kP * kL * kL * kL / (3 * D * kB);
    // Corner nodes: the same displacements in both runs; those of the strip
    // follow the closed form at the tip.
    std::map<std::array<long, 3>, const formats::LcdNodeRecord*> by_position;
    for (const auto& [n, x] : first.coords)
        by_position[{std::lround(x[0] * 1000), std::lround(x[1] * 1000), std::lround(x[2] * 1000)}] =
            &first.nodes.at(n);
    double total_z = 0.0;
    for (const auto& [n, x] : second.coords) {
        const auto& rec = second.nodes.at(n);
        total_z += rec.force[2];
        const auto it =
            by_position.find({std::lround(x[0] * 1000), std::lround(x[1] * 1000), std::lround(x[2] * 1000)});
        if (it == by_position.end()) {
            // A midside node that only shells use is held: no reaction, even
            // where it lies on the plate's clamped edge.
            if (!c.flange || x[1] > y0) {
                for (int k = 0; k < 6; ++k) EXPECT_EQ(rec.force[k], 0.0f) << c.name << " midside " << n;
            }
            continue;
        }
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(rec.displacement[k], it->second->displacement[k], 1e-4 * std::fabs(tip))
                << c.name << " node " << n << " component " << k;
        if (x[2] == 1.0 && x[1] == y0 + kL) {
            EXPECT_NEAR(rec.displacement[2], tip, 0.02 * std::fabs(tip)) << c.name << " tip node " << n;
        }
    }
    // The supports carry the load.
    EXPECT_NEAR(total_z, kP, 1e-6) << c.name;
}

INSTANTIATE_TEST_SUITE_P(SecondOrderRuns, SecondOrderShells,
                         ::testing::Values(ShellCase{"plate_of_shells_alone", false},
                                           ShellCase{"block_with_shell_flange", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
