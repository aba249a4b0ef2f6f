// End-to-end tests of heatsolve's choice between its loop and the direct
// factor on radiating models whose loop stalls, a steady comb of 6-node
// wedges and a transient plate of bricks, against ccx on the same meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testsupport/ccx_writer.h"
#include "testsupport/heat_model.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::HeatModel;
using testsupport::TempDir;

// Faces z = 0 (face 0) and z = top (face 1) of element e radiating: our
// faces 4 and 5 of the brick record, ccx's S1 and S2.
void radiate(HeatModel& m, testsupport::CcxHeatModel& cm, int e, int face, double emissivity, double ambient) {
    m.radiation(static_cast<std::uint32_t>(e), 4 + face, emissivity, ambient);
    cm.radiation.push_back({e, 1 + face, static_cast<float>(emissivity), ambient});
}

// Runs heatsolve -info on the model `m`, expects the direct method rejected
// for its size and the loop given up for it, and gives the report and where
// in it the loop was given up.
void run_giving_the_loop_up(const TempDir& dir, const HeatModel& m, std::string& report, std::size_t& gave_up,
                            const std::vector<std::string>& env = {}) {
    const auto r = testsupport::run_program(testsupport::program_path("heatsolve"), {"h", "-info"}, "", dir.path(), env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    report = testsupport::read_text(m.path(".OUT"));
    EXPECT_NE(report.find("Direct method is rejected because it is ineffective for this size problem"),
              std::string::npos);
    gave_up = report.find("The iterative method would cost more than the direct factorisation: the direct method "
                          "is used");
    ASSERT_NE(gave_up, std::string::npos);
}

// Runs ccx on the deck of `cm` in `dir` and expects our temperatures `t` at
// every one of its `nodes` within `share` of ccx's range, which must pass
// `least_range` kelvin.
void expect_near_ccx(const TempDir& dir, const testsupport::CcxHeatModel& cm, const std::map<int, double>& t,
                     int nodes, double least_range, double share) {
    ASSERT_TRUE(testsupport::write_text(dir.file("peer.inp"), testsupport::ccx_heat_deck(cm)));
    const auto pr = testsupport::run_program(testsupport::find_on_path("ccx"), {"peer"}, "", dir.path());
    ASSERT_EQ(pr.exit_code, 0) << pr.out << pr.err;
    const auto peer = testsupport::ccx_read_temperatures(testsupport::read_text(dir.file("peer.dat")));
    ASSERT_EQ(peer.size(), static_cast<std::size_t>(nodes));
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (const auto& [n, v] : peer) lo = std::min(lo, v), hi = std::max(hi, v);
    ASSERT_GT(hi - lo, least_range);
    double worst = 0.0;
    for (const auto& [n, v] : peer) worst = std::max(worst, std::fabs(t.at(n) - v));
    EXPECT_LE(worst, share * (hi - lo)) << "range " << hi - lo;
}

// A comb on a grid of 40 x 41 x 14 cells of 5 x 5 x 0.5/14 mm, each cell
// two 6-node wedges split along its xy diagonal (a brick record with
// corners 3 = 4 and 7 = 8): a spine of the two cell columns at x = 0, held
// at 600 K, and teeth along x in every other row of cells, 0.5 mm thick,
// whose faces z = 0 and z = top radiate to 300 K (emissivity 0.02); steel,
// k = 45. 25,830 nodes, every one in an element: its direct factor is past the size at which the
// two-block method is chosen, and fits the memory. The Schur-complement
// loop, which the flat cells' weak hold across the teeth slows, took 6,280
// steps over the run's Newton-Raphson iterations (9.4 s); the direct factor
// solves each iteration at once. The run gives the loop up for the direct
// factor and says so in its report, and its temperatures are ccx's to 1e-4
// of their range: the loop's answer and the direct one both lie 4.2e-5 of
// the range from ccx's at the hottest teeth's tips, a difference of the two
// programs' radiating wedge faces that the solution method does not move:
// ccx integrates a triangular face's radiation at its centroid alone, we
// at three points, and against a fin's closed form ours is the closer.
TEST(HeatRadiatingComb, LoopCostlierThanTheFactorGivesWayToItAndMatchesCcx) {
    TESTSUPPORT_REQUIRE_PEER("ccx");
    constexpr int nx = 40, ny = 41, nz = 14, spine = 2;
    constexpr double cell = 5e-3, thickness = 5e-4, held = 600.0, ambient = 300.0, emissivity = 0.02, k = 45.0;
    constexpr int nodes = (nx + 1) * (ny + 1) * (nz + 1);
    TempDir dir;
    HeatModel m(dir, "h", 2 * nodes);
    testsupport::CcxHeatModel cm;
    m.material(k);
    cm.k = k;
    m.steady(0, 1e-5);
    m.group(1, 45);
    auto id = [](int i, int j, int l) { return 1 + i + (nx + 1) * (j + (ny + 1) * l); };
    for (int l = 0; l <= nz; ++l)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) {
                const double x = static_cast<float>(cell * i), y = static_cast<float>(cell * j),
                             z = static_cast<float>(thickness * l / nz);
                m.node(static_cast<std::uint32_t>(id(i, j, l)), x, y, z);
                cm.nodes.push_back({id(i, j, l), x, y, z});
                if (i == 0) {
                    m.fixed(static_cast<std::uint32_t>(id(i, j, l)), held);
                    cm.fixed.push_back({id(i, j, l), held});
                }
            }
    int e = 0, elements = 0;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) {
            if (i >= spine && j % 2 == 1) continue;
            for (int l = 0; l < nz; ++l) {
                const int a = id(i, j, l), b = id(i + 1, j, l), c = id(i + 1, j + 1, l), d = id(i, j + 1, l);
                const int A = id(i, j, l + 1), B = id(i + 1, j, l + 1), C = id(i + 1, j + 1, l + 1),
                          D = id(i, j + 1, l + 1);
                for (const std::vector<int>& w : {std::vector<int>{a, b, c, A, B, C}, std::vector<int>{a, c, d, A, C, D}}) {
                    const auto u = static_cast<std::uint32_t>(++e);
                    m.element(u, {w[0], w[1], w[2], w[2], w[3], w[4], w[5], w[5]});
                    cm.hexas.push_back({e, w});
                    ++elements;
                    for (int face = 0; face < 2; ++face)
                        if (i >= spine && l == (face == 0 ? 0 : nz - 1)) radiate(m, cm, e, face, emissivity, ambient);
                }
            }
        }
    ASSERT_TRUE(m.write());
    std::string report;
    std::size_t gave_up = 0;
    run_giving_the_loop_up(dir, m, report, gave_up);
    const auto t = testsupport::read_hto_step(m.path(".HTO"), nodes, nodes, elements, 1);
    expect_near_ccx(dir, cm, t, nodes, 10.0, 1e-4);
}

// A plate of 16 x 16 x 16 8-node bricks, 100 x 100 x 1 mm (cells 6.25 x
// 6.25 x 0.0625 mm), its edge x = 0 held at 900 K from the start, its faces
// z = 0 and z = top radiating to 300 K (emissivity 0.8), steel, from 300 K
// in four steps of 100 s (the diffusion time along x is about 800 s). Its
// direct factor (757,244 entries) is past the size at which the two-block
// method is chosen, and the flat cells stall that method's loop in the
// first step: the run gives it up for the direct factor there and keeps
// that factor for the later Newton-Raphson iterations and steps. The last
// step's temperatures are ccx's to 1e-5 of their range (1.4e-7 seen).
constexpr int kPlateCells = 16;
constexpr int kPlateNodes = (kPlateCells + 1) * (kPlateCells + 1) * (kPlateCells + 1);
constexpr int kPlateElements = kPlateCells * kPlateCells * kPlateCells;

// The plate's model, run for `steps` steps of 100 s.
void write_radiating_plate(HeatModel& m, testsupport::CcxHeatModel& cm, int steps) {
    constexpr int n = kPlateCells;
    constexpr double side = 0.1, thickness = 1e-3, held = 900.0, start = 300.0, ambient = 300.0,
                     emissivity = 0.8, k = 45.0, c = 460.0, rho = 7800.0, dt = 100.0;
    m.transient(0.0, steps * dt, dt, start, false, 0, 1e-5);
    m.material(k, c, rho);
    m.group(1, 45);
    cm.k = k, cm.c = c, cm.rho = rho, cm.initial = start;
    cm.transient = true, cm.dt = dt, cm.total = steps * dt;
    auto id = [](int i, int j, int l) { return 1 + i + (n + 1) * (j + (n + 1) * l); };
    for (int l = 0; l <= n; ++l)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                const double x = static_cast<float>(side * i / n), y = static_cast<float>(side * j / n),
                             z = static_cast<float>(thickness * l / n);
                const auto u = static_cast<std::uint32_t>(id(i, j, l));
                m.node(u, x, y, z);
                cm.nodes.push_back({id(i, j, l), x, y, z});
                if (i == 0) {
                    m.fixed(u, held);
                    m.initial_temperature(u, held);
                    cm.fixed.push_back({id(i, j, l), held});
                    cm.initial_at.push_back({id(i, j, l), held});
                }
            }
    int e = 0;
    for (int l = 0; l < n; ++l)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const std::vector<int> v = {id(i, j, l),     id(i + 1, j, l),     id(i + 1, j + 1, l),
                                            id(i, j + 1, l), id(i, j, l + 1),     id(i + 1, j, l + 1),
                                            id(i + 1, j + 1, l + 1), id(i, j + 1, l + 1)};
                const auto u = static_cast<std::uint32_t>(++e);
                m.element(u, v);
                cm.hexas.push_back({e, v});
                for (int face = 0; face < 2; ++face)
                    if (l == (face == 0 ? 0 : n - 1)) radiate(m, cm, e, face, emissivity, ambient);
            }
    ASSERT_TRUE(m.write());
}

TEST(HeatRadiatingPlate, TransientGivesTheLoopUpInItsFirstStepAndMatchesCcx) {
    TESTSUPPORT_REQUIRE_PEER("ccx");
    TempDir dir;
    HeatModel m(dir, "h", 2 * kPlateNodes);
    testsupport::CcxHeatModel cm;
    constexpr int steps = 4;
    write_radiating_plate(m, cm, steps);
    std::string report;
    std::size_t gave_up = 0;
    run_giving_the_loop_up(dir, m, report, gave_up);
    const std::size_t first_step = report.find("Time Step 1 ");
    ASSERT_NE(first_step, std::string::npos);
    EXPECT_LT(gave_up, first_step) << "the loop is given up within the first step";
    const auto t = testsupport::read_hto_step(m.path(".HTO"), kPlateNodes, kPlateNodes, kPlateElements, steps);
    expect_near_ccx(dir, cm, t, kPlateNodes, 100.0, 1e-5);
}

// The same plate where allocations of 4 MB and more fail: the direct
// factor's values (757,244 in double precision, 6 MB) cannot be had, the
// two-block factors' and every other array of the run can. The run gives
// the loop up for the direct factor in its first step, finds its memory
// short, goes back to the loop it left, and solves the step there as ccx
// does (the build before ended "Out of memory or swap space").
TEST(HeatRadiatingPlate, DirectFactorShortOfMemoryGivesTheRunBackToTheLoop) {
#ifndef FAIL_ALLOC_SHIM
    GTEST_SKIP() << "no allocation-failure library in a sanitizer build (its allocator is its own)";
#else
    TESTSUPPORT_REQUIRE_PEER("ccx");
    TempDir dir;
    HeatModel m(dir, "h", 2 * kPlateNodes);
    testsupport::CcxHeatModel cm;
    constexpr int steps = 1;
    write_radiating_plate(m, cm, steps);
    std::string report;
    std::size_t gave_up = 0;
    run_giving_the_loop_up(dir, m, report, gave_up,
                           {std::string("LD_PRELOAD=") + FAIL_ALLOC_SHIM, "FAIL_ALLOC_BYTES=4000000"});
    const std::size_t back = report.find("The direct factorisation ran out of memory: the iterative method goes on");
    ASSERT_NE(back, std::string::npos);
    EXPECT_GT(back, gave_up);
    const auto t = testsupport::read_hto_step(m.path(".HTO"), kPlateNodes, kPlateNodes, kPlateElements, steps);
    expect_near_ccx(dir, cm, t, kPlateNodes, 100.0, 1e-5);
#endif
}

}  // namespace
