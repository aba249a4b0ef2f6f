// End-to-end tests of heatsolve on a radiator facing deep space: a slab with
// a heat flux in at x = 0 and its face at x = L radiating to an ambient of a
// few kelvin or none, held by nothing else. The steady field is the 1-D
// balance q = eps sigma (T_L^4 - T_amb^4), T(0) = T_L + q L / k, in bricks of
// both orders and in plane quadrilaterals, in kelvin and in degrees Celsius.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "formats/hto.h"
#include "testsupport/case_name.h"
#include "testsupport/heat_model.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::HeatModel;
using testsupport::TempDir;

constexpr double kSigma = 5.67032e-08;
constexpr double kLength = 0.1, kConductivity = 10.0, kFlux = 1.0e4, kEmissivity = 0.8;

enum class Mesh { kBrick8, kBrick20, kQuad8 };

struct RadiatorCase {
    std::string name;
    Mesh mesh;
    double ambient;  // kelvin
    double offset;   // the absolute-temperature offset of the model's unit
};
void PrintTo(const RadiatorCase& c, std::ostream* os) { *os << c.name; }

// The slab's nodes by x, its element and node counts.
struct Slab {
    std::map<int, double> x_of;
    int elements = 0;
};

// Face 1 of a plane quadrilateral is its edge from the second corner to the
// third (x = L in the strip), face 3 from the fourth to the first (x = 0).
constexpr int kQuadHigh = 1, kQuadLow = 3;

// A plane-strain strip of n 8-node quadrilaterals along x, height 0.02.
Slab build_strip(HeatModel& m, int n) {
    Slab s;
    s.elements = n;
    m.group(1, 42, 2);
    int next = 0;
    auto node = [&](double x, double y) {
        m.node(static_cast<std::uint32_t>(++next), x, y, 0.0);
        s.x_of[next] = x;
        return next;
    };
    const double H = 0.02;
    std::vector<int> low, high, middle;
    for (int i = 0; i <= n; ++i) {
        low.push_back(node(kLength * i / n, 0.0));
        high.push_back(node(kLength * i / n, H));
        middle.push_back(node(kLength * i / n, H / 2));
    }
    for (int i = 0; i < n; ++i) {
        const auto u = static_cast<std::size_t>(i);
        const int bottom = node(kLength * (i + 0.5) / n, 0.0), top = node(kLength * (i + 0.5) / n, H);
        m.element(static_cast<std::uint32_t>(i + 1),
                  {low[u], low[u + 1], high[u + 1], high[u], bottom, middle[u + 1], top, middle[u]});
    }
    m.flux(1, kQuadLow, kFlux);
    return s;
}

Slab build_slab(HeatModel& m, const RadiatorCase& c, double ambient) {
    const int n = 4;
    if (c.mesh == Mesh::kQuad8) {
        Slab s = build_strip(m, n);
        m.radiation(static_cast<std::uint32_t>(n), kQuadHigh, kEmissivity, ambient);
        return s;
    }
    const testsupport::Bar b = testsupport::build_bar(m, n, kLength, c.mesh == Mesh::kBrick20);
    m.heat_flux(1, testsupport::kFaceLow, kFlux);
    m.radiation(static_cast<std::uint32_t>(n), testsupport::kFaceHigh, kEmissivity, ambient);
    return {b.x_of, n};
}

class Radiator : public ::testing::TestWithParam<RadiatorCase> {};

TEST_P(Radiator, MeetsTheHeatBalance) {
    const RadiatorCase& c = GetParam();
    TempDir dir;
    HeatModel m(dir);
    m.material(kConductivity);
    m.offset(c.offset);
    m.steady(0, 1e-6);
    // The ambient in the model's unit, as the options and loads store it.
    const double ambient = static_cast<float>(c.ambient - c.offset);
    const Slab s = build_slab(m, c, ambient);
    ASSERT_TRUE(m.write());
    const auto r = testsupport::run_program(testsupport::program_path("heatsolve"), {"h"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;

    const double A = static_cast<float>(c.offset);
    const double Ta = ambient + A;
    const double eps = static_cast<float>(kEmissivity);
    const double TL = std::pow(kFlux / (eps * kSigma) + std::pow(Ta, 4), 0.25) - A;
    const double T0 = TL + kFlux * kLength / kConductivity;

    std::FILE* f = std::fopen(m.path(".HTO").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<float> t;
    std::vector<std::uint8_t> present;
    const int nodes = static_cast<int>(s.x_of.size());
    const auto st = formats::hto_read_step(f, {nodes, nodes, s.elements}, 1, t, present);
    std::fclose(f);
    ASSERT_EQ(st, formats::HtoStatus::ok);
    for (const auto& [id, x] : s.x_of) {
        ASSERT_TRUE(present[static_cast<std::size_t>(id) - 1]) << "node " << id;
        const double want = T0 + (TL - T0) * x / kLength;
        EXPECT_NEAR(t[static_cast<std::size_t>(id) - 1], want, 1e-6 * std::fabs(want))
            << "node " << id << " at x = " << x;
    }
}

constexpr double kCelsius = 273.15;

// Every mesh at ambients of 4, 3, 0.5 and 0 K, in kelvin and in degrees Celsius.
std::vector<RadiatorCase> radiator_cases() {
    const std::pair<const char*, Mesh> meshes[] = {
        {"Brick8", Mesh::kBrick8}, {"Brick20", Mesh::kBrick20}, {"Quad8", Mesh::kQuad8}};
    const std::pair<const char*, double> ambients[] = {{"4", 4.0}, {"3", 3.0}, {"0.5", 0.5}, {"0", 0.0}};
    std::vector<RadiatorCase> cases;
    for (const auto& [mesh_name, mesh] : meshes)
        for (const auto& [ambient_name, ambient] : ambients)
            for (const double offset : {0.0, kCelsius})
                cases.push_back(
                    {std::string(mesh_name) + " at " + ambient_name + " K" + (offset != 0.0 ? " in Celsius" : ""), mesh,
                     ambient, offset});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(DeepSpace, Radiator, ::testing::ValuesIn(radiator_cases()), testsupport::NamedCase());

}  // namespace
