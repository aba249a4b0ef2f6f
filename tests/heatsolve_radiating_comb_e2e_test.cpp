// End-to-end test of heatsolve's choice between its loop and the direct
// factor on a radiating comb of 6-node wedges, against ccx on the same mesh.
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
// programs' radiating wedge faces that the solution method does not move.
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
                    // Faces z = 0 and z = top: our 4 and 5 of the brick
                    // record, ccx's S1 and S2 of the wedge.
                    for (int face = 0; face < 2; ++face)
                        if (i >= spine && l == (face == 0 ? 0 : nz - 1)) {
                            m.radiation(u, 4 + face, emissivity, ambient);
                            cm.radiation.push_back({e, 1 + face, static_cast<float>(emissivity), ambient});
                        }
                }
            }
        }
    ASSERT_TRUE(m.write());
    const auto r = testsupport::run_program(testsupport::program_path("heatsolve"), {"h", "-info"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string report = testsupport::read_text(m.path(".OUT"));
    EXPECT_NE(report.find("Direct method is rejected because it is ineffective for this size problem"),
              std::string::npos);
    EXPECT_NE(report.find("The iterative method would cost more than the direct factorisation: the direct method "
                          "is used"),
              std::string::npos);
    const auto t = testsupport::read_hto_step(m.path(".HTO"), nodes, nodes, elements, 1);
    ASSERT_TRUE(testsupport::write_text(dir.file("peer.inp"), testsupport::ccx_heat_deck(cm)));
    const auto pr = testsupport::run_program(testsupport::find_on_path("ccx"), {"peer"}, "", dir.path());
    ASSERT_EQ(pr.exit_code, 0) << pr.out << pr.err;
    const auto peer = testsupport::ccx_read_temperatures(testsupport::read_text(dir.file("peer.dat")));
    ASSERT_EQ(peer.size(), static_cast<std::size_t>(nodes));
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (const auto& [n, v] : peer) lo = std::min(lo, v), hi = std::max(hi, v);
    ASSERT_GT(hi - lo, 10.0);
    double worst = 0.0;
    for (const auto& [n, v] : peer) worst = std::max(worst, std::fabs(t.at(n) - v));
    EXPECT_LE(worst, 1e-4 * (hi - lo)) << "range " << hi - lo;
}

}  // namespace
