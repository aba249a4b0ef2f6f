// End-to-end test of statsolve's iterative method on a thin plate: a
// first-order plate too large for the direct method's size rule, whose
// bending the two-block preconditioner barely sees, against ccx on the same
// mesh.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "testsupport/ccx_writer.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::ModelBuilder;
using testsupport::TempDir;

// A plate of 160 x 80 first-order bricks, one through its thickness, 1 m x
// 0.5 m x 1 mm (L / t = 1000), its inner nodes moved at random by up to a
// fifth of a cell in its plane, clamped along x = 0 and pulled down by 1 N
// at each top node of the far edge. Its direct factor is past the size at
// which the iterative method is chosen; the two-block loop's residual does
// not fall, where the build before ended "Internal error #10" after 5000
// iterations. The run's displacements are ccx's (fully integrated 8-node
// bricks in both programs).
TEST(StatsolveThinPlateMethod, IrregularThinPlateAgreesWithPeer) {
    TESTSUPPORT_REQUIRE_PEER("ccx");
    constexpr int nx = 160, ny = 80;
    constexpr double L = 1.0, W = 0.5, t = 1e-3, E = 2.1e11, nu = 0.3;
    TempDir dir;
    ModelBuilder b(dir.path());
    std::map<std::uint32_t, std::array<double, 3>> coords;
    std::map<std::uint32_t, std::vector<int>> hexas;
    std::map<std::uint32_t, int> fixed;
    std::map<std::uint32_t, std::array<double, 3>> forces;
    auto id = [](int i, int j, int k) { return static_cast<std::uint32_t>(1 + i + (nx + 1) * (j + (ny + 1) * k)); };
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> shift(-0.2, 0.2);
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            const bool inner = i > 0 && i < nx && j > 0 && j < ny;
            const double x = L * (i + (inner ? shift(rng) : 0.0)) / nx;
            const double y = W * (j + (inner ? shift(rng) : 0.0)) / ny;
            for (int k = 0; k <= 1; ++k) {
                // The database holds coordinates in single precision: the
                // peer's deck takes them as stored.
                coords[id(i, j, k)] = {double(float(x)), double(float(y)), double(float(t * k))};
                b.node(id(i, j, k), x, y, t * k);
            }
        }
    b.material(1, {.young = E, .poisson = nu});
    b.group(1, 45);
    std::uint32_t e = 1;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i, ++e) {
            const std::vector<int> nodes = {int(id(i, j, 0)),     int(id(i + 1, j, 0)), int(id(i + 1, j + 1, 0)),
                                            int(id(i, j + 1, 0)), int(id(i, j, 1)),     int(id(i + 1, j, 1)),
                                            int(id(i + 1, j + 1, 1)), int(id(i, j + 1, 1))};
            b.element(e, 1, testsupport::kHexahedronClass, nodes);
            hexas[e] = nodes;
        }
    for (int j = 0; j <= ny; ++j)
        for (int k = 0; k <= 1; ++k) {
            b.support(id(0, j, k), 111);
            fixed[id(0, j, k)] = 111;
        }
    for (int j = 0; j <= ny; ++j) {
        b.force(id(nx, j, 1), {0, 0, -1.0});
        forces[id(nx, j, 1)] = {0, 0, -1.0};
    }
    ASSERT_TRUE(b.write());
    const testsupport::RunResult run =
        testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto ours = testsupport::read_lcd_case(dir.file("m.LCD"), 1);

    ASSERT_TRUE(testsupport::write_text(dir.file("peer.inp"),
                                        testsupport::ccx_deck(testsupport::ccx_static_model(E, nu, coords, hexas,
                                                                                            fixed, forces))));
    const auto pr = testsupport::run_program(testsupport::find_on_path("ccx"), {"peer"}, "", dir.path());
    ASSERT_EQ(pr.exit_code, 0) << pr.out << pr.err;
    const auto peer = testsupport::ccx_read_displacements(testsupport::read_text(dir.file("peer.dat")));
    ASSERT_FALSE(peer.empty());
    double largest = 0.0;
    for (const auto& [n, u] : peer) largest = std::max(largest, std::fabs(u[2]));
    ASSERT_GT(largest, 0.0);
    // Every node along the loaded edge and across the middle of the plate.
    for (int j = 0; j <= ny; ++j)
        for (int i : {nx / 2, nx})
            for (int k = 0; k <= 1; ++k) {
                const std::uint32_t n = id(i, j, k);
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(ours.at(n).displacement[c], peer.at(int(n))[std::size_t(c)], 1e-5 * largest)
                        << "node " << n << " direction " << c;
            }
}

}  // namespace
