// End-to-end tests of heatsolve's convection face terms under both capacity
// formulation words: second-order runs (steady, and transient with one long
// step) against the closed forms of a slab and a solid cylinder with
// generation and a convection edge, and a first-order element whose lumped
// and consistent edge terms give different, hand-solved temperatures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <map>
#include <string>
#include <vector>

#include "formats/hto.h"
#include "testsupport/case_name.h"
#include "testsupport/model_builder.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::ModelBuilder;
using testsupport::TempDir;

// Group option 3 of plane elements: the model kind.
constexpr int kAxisymmetric = 1;
constexpr int kPlaneStrain = 2;
// Face 1 of a plane quadrilateral: the edge from its second to its third corner.
constexpr int kSecondEdge = 1;

// Step 1 of the .HTO file: temperature per node number (empty when unreadable).
std::map<int, double> hto_first_step(const std::string& path, int nodes, int elements) {
    std::map<int, double> out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    std::vector<float> t;
    std::vector<std::uint8_t> present;
    const auto st = formats::hto_read_step(f, {nodes, nodes, elements}, 1, t, present);
    std::fclose(f);
    if (st != formats::HtoStatus::ok) return out;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (present[i]) out[static_cast<int>(i) + 1] = t[i];
    return out;
}

// A strip of n plane quadrilaterals along x from 0 to L, height H, in group 1
// of model kind `kind`, with midside nodes when `second`; the convection edge
// is the last element's edge at x = L. Returns x per node number.
std::map<int, double> build_strip(ModelBuilder& b, int kind, int n, double L, double H, bool second) {
    b.group(1, 42, kind);
    std::map<int, double> x_of;
    int next = 0;
    auto node = [&](double x, double y) {
        b.node(static_cast<std::uint32_t>(++next), x, y, 0.0);
        x_of[next] = x;
        return next;
    };
    std::vector<int> low, high, vertical;
    for (int i = 0; i <= n; ++i) {
        low.push_back(node(L * i / n, 0.0));
        high.push_back(node(L * i / n, H));
        if (second) vertical.push_back(node(L * i / n, H / 2));
    }
    for (int i = 0; i < n; ++i) {
        const auto u = static_cast<std::size_t>(i);
        std::vector<int> e = {low[u], low[u + 1], high[u + 1], high[u]};
        if (second) {
            const int bottom = node(L * (i + 0.5) / n, 0.0), top = node(L * (i + 0.5) / n, H);
            for (int v : {bottom, vertical[u + 1], top, vertical[u]}) e.push_back(v);
        }
        b.element(static_cast<std::uint32_t>(i + 1), 1, testsupport::kQuadrilateralClass, e);
    }
    return x_of;
}

enum class Body { kSlab, kCylinder };

struct FaceCase {
    const char* name;
    Body body;
    bool lumped;     // formulation word 0
    bool transient;  // one step long enough to reach the steady field
};

void PrintTo(const FaceCase& c, std::ostream* os) { *os << c.name; }

// k T'' + q = 0 with an insulated x = 0 (slab) or axis (cylinder) and
// -k T' = h (T - Ta) at x = 1. Slab: T = Ta + q/h + q (1 - x^2) / 2k.
// Cylinder of radius 1: T = Ta + q / 2h + q (1 - r^2) / 4k.
class SecondOrderConvection : public ::testing::TestWithParam<FaceCase> {};

TEST_P(SecondOrderConvection, MeetsTheClosedForm) {
    const FaceCase& c = GetParam();
    const double k = 10.0, q = 1000.0, h = 50.0, Ta = 20.0;
    const int n = 4;
    TempDir dir;
    ModelBuilder b(dir.path());
    const auto x_of = build_strip(b, c.body == Body::kSlab ? kPlaneStrain : kAxisymmetric, n, 1.0, 0.25, true);
    b.material(1, {.density = 1.0, .specific_heat = 1.0, .conductivity = k});
    for (int e = 1; e <= n; ++e) b.heat_generation(static_cast<std::uint32_t>(e), q);
    b.convection(n, kSecondEdge, h, Ta);
    testsupport::ThermalOptions o{.transient = c.transient, .element_order = 2, .lumped = c.lumped};
    if (c.transient) {
        // rho c L^2 / k = 0.1: a step of 1e6 leaves 1e-7 of the start.
        o.final_time = o.time_increment = 1.0e6;
        o.initial_temperature = Ta;
        o.print_interval = o.save_interval = 1;
    }
    b.thermal_options(o);
    ASSERT_TRUE(b.write());
    const auto r = testsupport::run_program(testsupport::program_path("heatsolve"), {"m"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto t = hto_first_step(dir.file("m.HTO"), static_cast<int>(x_of.size()), n);
    ASSERT_EQ(t.size(), x_of.size());
    for (const auto& [id, x] : x_of) {
        const double want = c.body == Body::kSlab ? Ta + q / h + q * (1 - x * x) / (2 * k)
                                                  : Ta + q / (2 * h) + q * (1 - x * x) / (4 * k);
        EXPECT_NEAR(t.at(id), want, 1e-3) << "node " << id << " at x = " << x;
    }
}

const FaceCase kFaceCases[] = {
    {"SlabLumpedWord", Body::kSlab, true, false},
    {"SlabConsistentWord", Body::kSlab, false, false},
    {"CylinderLumpedWord", Body::kCylinder, true, false},
    {"CylinderConsistentWord", Body::kCylinder, false, false},
    {"SlabLumpedWordTransient", Body::kSlab, true, true},
    {"CylinderLumpedWordTransient", Body::kCylinder, true, true},
};
INSTANTIATE_TEST_SUITE_P(Heatsolve, SecondOrderConvection, ::testing::ValuesIn(kFaceCases),
                         testsupport::NamedCase());

// One unit-square plane-strain element of conductivity 6, corners 1 (0,0),
// 2 (1,0), 3 (1,1), 4 (0,1); T1 = 0 and T4 = 48 held, convection h = 6 to 0
// on the edge 2-3. Conduction rows of the bilinear square (k/6 = 1):
//   row 2: -T1 + 4 T2 - T3 - 2 T4,   row 3: -2 T1 - T2 + 4 T3 - T4.
// Consistent edge (h/6 = 1): [[2, 1], [1, 2]] gives 6 T2 = 96 and 6 T3 = 48,
// so T2 = 16, T3 = 8. Lumped edge: diagonal h/2 = 3 gives 7 T2 - T3 = 96 and
// -T2 + 7 T3 = 48, so T2 = 15, T3 = 9.
struct FirstOrderCase {
    const char* name;
    bool lumped;
    double t2, t3;
};
void PrintTo(const FirstOrderCase& c, std::ostream* os) { *os << c.name; }
class FirstOrderConvection : public ::testing::TestWithParam<FirstOrderCase> {};

TEST_P(FirstOrderConvection, EdgeTermsFollowTheFormulationWord) {
    const FirstOrderCase& c = GetParam();
    TempDir dir;
    ModelBuilder b(dir.path());
    b.group(1, 42, kPlaneStrain);
    b.node(1, 0, 0, 0).node(2, 1, 0, 0).node(3, 1, 1, 0).node(4, 0, 1, 0);
    b.element(1, 1, testsupport::kQuadrilateralClass, {1, 2, 3, 4});
    b.material(1, {.conductivity = 6.0});
    b.temperature(1, 0.0).temperature(4, 48.0);
    b.convection(1, kSecondEdge, 6.0, 0.0);
    b.thermal_options({.lumped = c.lumped});
    ASSERT_TRUE(b.write());
    const auto r = testsupport::run_program(testsupport::program_path("heatsolve"), {"m"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto t = hto_first_step(dir.file("m.HTO"), 4, 1);
    ASSERT_EQ(t.size(), 4u);
    EXPECT_NEAR(t.at(2), c.t2, 1e-4);
    EXPECT_NEAR(t.at(3), c.t3, 1e-4);
}

const FirstOrderCase kFirstOrderCases[] = {
    {"LumpedWord", true, 15.0, 9.0},
    {"ConsistentWord", false, 16.0, 8.0},
};
INSTANTIATE_TEST_SUITE_P(Heatsolve, FirstOrderConvection, ::testing::ValuesIn(kFirstOrderCases),
                         testsupport::NamedCase());

}  // namespace
