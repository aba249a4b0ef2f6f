// Unit tests of the thermal program's own routines: the Newton-Raphson
// divergence test, and element terms checked against closed forms (a
// constant field carries no flux, the lumped capacity sums to rho c V / dt,
// the link and radiation-link terms, the bar's gradient along its axis).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "heatsolve/heat.h"
#include "solver/elements/integration.h"
#include "solver/frame/model.h"
#include "solver/sparse/orderings.h"

namespace {

using heatsolve::heat;
using heatsolve::packed_index;
using heatsolve::thermal_element;

// ---------------------------------------------------------------------------
// Divergence test.

struct HistoryCase {
    const char* name;
    std::vector<double> ratios;
    std::vector<int> accepted;  // result of each call
};
void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }
class NrHistory : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(NrHistory, AcceptsWhileBelowOneOfTheLastFive) {
    heatsolve::nr_history_reset();
    const auto& c = GetParam();
    for (std::size_t i = 0; i < c.ratios.size(); ++i)
        EXPECT_EQ(heatsolve::nr_history_add(c.ratios[i]), c.accepted[i]) << "ratio " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, NrHistory,
    ::testing::Values(
        HistoryCase{"FallingRatiosNeverDiverge", {1, .5, .25, .12, .06, .03, .01, .001}, {1, 1, 1, 1, 1, 1, 1, 1}},
        HistoryCase{"FirstFiveAlwaysAccepted", {1, 2, 3, 4, 5}, {1, 1, 1, 1, 1}},
        HistoryCase{"SixthNotBelowAnyDiverges", {1, 2, 3, 4, 5, 6}, {1, 1, 1, 1, 1, 0}},
        HistoryCase{"EqualRatioIsNotBelow", {.5, .5, .5, .5, .5, .5}, {1, 1, 1, 1, 1, 0}},
        HistoryCase{"RejectedRatioLeavesTheHistory", {5, 4, 3, 2, 1, 6, 4.5}, {1, 1, 1, 1, 1, 0, 1}},
        HistoryCase{"OldestDropsOut", {9, 1, 1, 1, 1, 1, 8}, {1, 1, 1, 1, 1, 1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Node numbering: the corners of the elements first, in element order, then
// the nodes no element names. The database number of a node index, looked
// up through the inverse of the node map, follows the new numbering, and
// no inverse of the map before it is kept.

TEST(HeatNodeNumbering, NumbersLookedUpAfterTheRenumberingAreTheNewOnes) {
    frame::ModelState& m = frame::model;
    m.reset();
    heat = heatsolve::HeatRunState();
    // Database numbers 2, 3, 5, 6 at indices 3, 0, 1, 2.
    m.node_count = 4;
    m.highest_node = 6;
    m.node_map = {-1, 3, 0, -1, 1, 2};
    // Each node's x is its database number: the coordinates move with it.
    const std::vector<std::pair<std::int32_t, int>> before = {{0, 3}, {1, 5}, {2, 6}, {3, 2}};
    m.coords.assign(12, 0.0f);
    for (const auto& [index, number] : before) {
        m.coords[3 * static_cast<std::size_t>(index)] = static_cast<float>(number);
        ASSERT_EQ(frame::node_number(index), number) << index;
    }
    // One link between database nodes 6 and 5 (indices 2 and 1): they become
    // indices 0 and 1, then the unnamed 3 and 2 (indices 0 and 3) take 2 and 3.
    const std::uint32_t link = static_cast<std::uint32_t>(heatsolve::kFamLink) << 16;
    heat.elements = {0u, link, 2u, 1u};
    heat.element_list = {0};
    heatsolve::heat_number_nodes();
    EXPECT_TRUE(m.node_numbers.empty()) << "the inverse of the map before the renumbering is kept";
    const std::vector<std::pair<std::int32_t, int>> after = {{0, 6}, {1, 5}, {2, 3}, {3, 2}};
    for (const auto& [index, number] : after) {
        EXPECT_EQ(frame::node_number(index), number) << index;
        EXPECT_EQ(m.node_map[static_cast<std::size_t>(number) - 1], index) << number;
        EXPECT_EQ(m.coords[3 * static_cast<std::size_t>(index)], static_cast<float>(number)) << index;
    }
    heat = heatsolve::HeatRunState();
    m.reset();
}

// ---------------------------------------------------------------------------
// One-based symbolic factor: a subscript space of exactly the count in use fits.

TEST(SymbolicFactor1Based, ExactFitOfSubscriptSpace) {
    // Path 0-1-2 in natural order: columns 0 and 1 hold one subscript each.
    struct Case {
        std::int32_t space;
        int flag;
    };
    for (Case c : {Case{1, 1}, Case{2, 0}, Case{120, 0}}) {
        sparse::AdjacencyGraph g;
        g.n = 3;
        g.row_start = {1, 2, 4, 5};
        g.col_index = {2, 1, 3, 2};
        g.n_adj = 4;
        std::vector<std::int32_t> order{0, 1, 2}, inverse{0, 1, 2};
        sparse::ScalarFactor f;
        f.n = 3;
        f.n_sub = c.space;
        sparse::factor_alloc_structure(f);
        int flag = -1;
        sparse::symbolic_factor_1based(g, order.data(), inverse.data(), f, flag);
        EXPECT_EQ(flag, c.flag) << c.space;
        if (flag != 0) continue;
        EXPECT_EQ(f.n_mat, 2);
        EXPECT_EQ(std::vector<std::int32_t>(f.col_start.begin(), f.col_start.end()),
                  (std::vector<std::int32_t>{1, 2, 3, 3}));
        EXPECT_EQ(f.subscripts[0], 2);
        EXPECT_EQ(f.subscripts[1], 3);
    }
}

// ---------------------------------------------------------------------------
// Element terms.

class HeatElement : public ::testing::Test {
protected:
    void SetUp() override {
        elements::elem_init_tables();
        heat = heatsolve::HeatRunState();
        heat.order = 1;
        frame::model.element_order = 1;
        heat.model_kind = 3;
        heat.materials.resize(1);
        auto& m = heat.materials[0];
        m.triplet[heatsolve::kTripletKx] = {3.0f, -1, -1};
        m.triplet[heatsolve::kTripletKy] = {3.0f, -1, -1};
        m.triplet[heatsolve::kTripletKz] = {3.0f, -1, -1};
        m.triplet[heatsolve::kTripletSpecificHeat] = {2.0f, -1, -1};
        m.triplet[heatsolve::kTripletDensity] = {5.0f, -1, -1};
        m.triplet[heatsolve::kTripletConductance] = {4.0f, -1, -1};
        heat.real_constants = {0.5f};
        auto& e = thermal_element();
        e = heatsolve::ThermalElementState();
        e.element_number = 1;
    }
    // A distorted hexahedron of volume V (by the divergence of x / 3 over its faces).
    void distorted_hexa() {
        static const double c[8][3] = {{0, 0, 0},     {1.2, 0.1, 0},   {1.1, 0.9, 0.1}, {-0.1, 1.0, 0},
                                       {0.1, 0, 0.8}, {1.0, 0.2, 1.1}, {1.2, 1.1, 1.0}, {0, 0.9, 0.9}};
        auto& e = thermal_element();
        e.family = heatsolve::kFamHexa;
        e.node_count = e.unknown_count = 8;
        for (int a = 0; a < 8; ++a)
            for (int d = 0; d < 3; ++d) e.coords[a][d] = c[a][d];
    }
    double K[210] = {};
    double F[20] = {};
};

TEST_F(HeatElement, ConstantFieldCarriesNoFlux) {
    distorted_hexa();
    heatsolve::heat_element_conduction(K, F);
    for (int i = 0; i < 8; ++i) {
        double row = 0.0;
        for (int j = 0; j < 8; ++j) row += K[i <= j ? packed_index(i, j, 8) : packed_index(j, i, 8)];
        EXPECT_NEAR(row, 0.0, 1e-12) << i;
        EXPECT_GT(K[packed_index(i, i, 8)], 0.0);
    }
}

TEST_F(HeatElement, LumpedCapacitySumsToTheElementsHeatCapacity) {
    distorted_hexa();
    heat.transient = 1;
    heat.lumped = 1;
    heat.dt = 0.25;
    // Without conduction the matrix is the capacity alone: compare with the
    // consistent form, whose entries sum to the same total rho c V / dt.
    heatsolve::heat_element_conduction(K, F);
    double lumped_total = 0.0, off = 0.0;
    for (int i = 0; i < 8; ++i)
        for (int j = i; j < 8; ++j) (i == j ? lumped_total : off) += K[packed_index(i, j, 8)];
    heat.lumped = 0;
    double K2[210] = {}, F2[20] = {};
    heatsolve::heat_element_conduction(K2, F2);
    double consistent_total = 0.0;
    for (int i = 0; i < 8; ++i)
        for (int j = i; j < 8; ++j) consistent_total += (i == j ? 1.0 : 2.0) * K2[packed_index(i, j, 8)];
    // Conduction rows sum to zero, so the sums are the capacities' totals.
    EXPECT_NEAR(lumped_total + 2.0 * off, consistent_total, 1e-9 * consistent_total);
    EXPECT_GT(consistent_total, 0.0);
}

TEST_F(HeatElement, ConductionLinkAndRadiationLink) {
    auto& e = thermal_element();
    e.family = heatsolve::kFamLink;
    e.node_count = e.unknown_count = 2;
    e.temperatures_known = 1;
    e.temperatures[0] = 10.0, e.temperatures[1] = 30.0;
    heatsolve::heat_element_conduction(K, F);
    const double k = 0.5 * 4.0;  // area x conductance
    EXPECT_DOUBLE_EQ(K[0], k);
    EXPECT_DOUBLE_EQ(K[1], -k);
    EXPECT_DOUBLE_EQ(K[2], k);
    EXPECT_DOUBLE_EQ(F[0], 20.0 * k);
    EXPECT_DOUBLE_EQ(F[1], -20.0 * k);

    e.family = heatsolve::kFamRadiationLink;
    heat.absolute_offset = 273.0;
    e.temperatures[0] = e.temperatures[1] = 27.0;
    heatsolve::heat_element_conduction(K, F);
    const double T = 300.0, f = 0.5;
    EXPECT_NEAR(K[0], 4 * f * T * T * T, 1e-6);
    EXPECT_NEAR(K[2], 4 * f * T * T * T, 1e-6);
    EXPECT_EQ(K[1], 0.0);
    EXPECT_EQ(F[0], 0.0);
    EXPECT_EQ(F[1], 0.0);
}

// The gradient of a bar is dT d / |d|^2, along the bar; its flux -k times it.
TEST_F(HeatElement, BarGradientLiesAlongTheBar) {
    auto& e = thermal_element();
    e.family = heatsolve::kFamBar;
    e.node_count = e.unknown_count = 2;
    e.coords[1][0] = 3.0, e.coords[1][1] = 4.0;
    e.temperatures[0] = 1.0, e.temperatures[1] = 6.0;
    double g[21][3], q[21][3];
    heatsolve::heat_element_gradient(g, q);
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(g[k][0], 5.0 * 3.0 / 25.0, 1e-12);
        EXPECT_NEAR(g[k][1], 5.0 * 4.0 / 25.0, 1e-12);
        EXPECT_NEAR(g[k][2], 0.0, 1e-12);
        EXPECT_NEAR(q[k][0], -3.0 * g[k][0], 1e-12);
        EXPECT_NEAR(q[k][1], -3.0 * g[k][1], 1e-12);
    }
}

}  // namespace
