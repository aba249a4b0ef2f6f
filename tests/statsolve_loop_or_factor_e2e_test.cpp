// End-to-end tests of statsolve's choice between its two-block loop and the
// direct factor on first-order models past the direct method's size rule:
// a compact block whose loop converges is kept on the loop, a plate whose
// loop would cost more than the factor is given to the factor, and where
// that factorisation runs out of memory the run goes back to the loop it
// left and solves the model there. Each run's displacements are ccx's on
// the same mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "solver/frame/diaglog.h"
#include "testsupport/ccx_writer.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"
#include "tests/memory_limited_runs.h"

namespace {

using testsupport::TempDir;

constexpr char kRejectedBySize[] = "Direct method is rejected because it is inefficient for this size problem";
constexpr char kDirectUsed[] = "The iterative method would cost more than the direct factorisation: the direct method "
                               "is used";
constexpr char kBackToLoop[] = "The direct factorisation ran out of memory: the iterative method goes on";
constexpr char kLoopGoesOn[] = "KB are left: the iterative method goes on";

// A block of nx x ny x nz bricks of 0.05 m in x and y (z: the same, or the
// thickness L / slenderness over nz), clamped at x = 0 and pulled down by
// 10 N at every node of the face x = L, written as the problem database in
// `dir`; its parts by number for the peer's deck.
struct BlockModel {
    static constexpr double kE = 2.1e11, kNu = 0.3;
    std::map<std::uint32_t, std::array<double, 3>> coords;
    std::map<std::uint32_t, std::vector<int>> hexas;
    std::map<std::uint32_t, int> fixed;
    std::map<std::uint32_t, std::array<double, 3>> forces;

    BlockModel(const TempDir& dir, int nx, int ny, int nz, double slenderness) {
        constexpr double h = 0.05;
        const double hz = slenderness > 0.0 ? h * nx / slenderness / nz : h;
        testsupport::ModelBuilder b(dir.path());
        auto id = [&](int i, int j, int k) {
            return static_cast<std::uint32_t>(1 + i + (nx + 1) * (j + (ny + 1) * k));
        };
        for (int k = 0; k <= nz; ++k)
            for (int j = 0; j <= ny; ++j)
                for (int i = 0; i <= nx; ++i) {
                    const std::uint32_t n = id(i, j, k);
                    const double x = h * i, y = h * j, z = hz * k;
                    // The database holds coordinates in single precision:
                    // the peer's deck takes them as stored.
                    coords[n] = {double(float(x)), double(float(y)), double(float(z))};
                    b.node(n, x, y, z);
                    if (i == 0) {
                        b.support(n, 111);
                        fixed[n] = 111;
                    }
                    if (i == nx) {
                        b.force(n, {0.0, 0.0, -10.0});
                        forces[n] = {0.0, 0.0, -10.0};
                    }
                }
        b.material(1, {.young = kE, .poisson = kNu});
        b.group(1, 45);
        std::uint32_t e = 1;
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i, ++e) {
                    const std::vector<int> nodes = {
                        int(id(i, j, k)),     int(id(i + 1, j, k)),     int(id(i + 1, j + 1, k)),
                        int(id(i, j + 1, k)), int(id(i, j, k + 1)),     int(id(i + 1, j, k + 1)),
                        int(id(i + 1, j + 1, k + 1)), int(id(i, j + 1, k + 1))};
                    b.element(e, 1, testsupport::kHexahedronClass, nodes);
                    hexas[e] = nodes;
                }
        written = b.write();
    }
    bool written = false;
};

// The model written into `dir` and ccx's displacements of it, by node.
std::map<int, std::array<double, 3>> model_and_peer(const TempDir& dir, int nx, int ny, int nz, double slenderness) {
    const BlockModel m(dir, nx, ny, nz, slenderness);
    EXPECT_TRUE(m.written);
    EXPECT_TRUE(testsupport::write_text(
        dir.file("peer.inp"), testsupport::ccx_deck(testsupport::ccx_static_model(BlockModel::kE, BlockModel::kNu,
                                                                                 m.coords, m.hexas, m.fixed,
                                                                                 m.forces))));
    const auto pr = testsupport::run_program(testsupport::find_on_path("ccx"), {"peer"}, "", dir.path());
    EXPECT_EQ(pr.exit_code, 0) << pr.out << pr.err;
    return testsupport::ccx_read_displacements(testsupport::read_text(dir.file("peer.dat")));
}

// One statsolve run: its diagnostic log must have each line of `said` and
// none of `not_said`, and its displacements must be the peer's to 1e-5 of
// the largest (the loop's and the factor's tolerances both well within it).
// With `address_space` (bytes, 0: none) the run's address space is
// limited. Returns the log.
struct SolveRun {
    const char* name;
    std::vector<std::string> env;
    std::vector<const char*> said, not_said;
    std::uint64_t address_space = 0;
};

std::string check_run(const TempDir& dir, const SolveRun& c, const std::map<int, std::array<double, 3>>& peer) {
    SCOPED_TRACE(c.name);
    std::string log;
    std::vector<std::string> env = c.env;
    // Settings of the test's own, so that the log has the default key.
    env.push_back("XDG_CONFIG_HOME=" + dir.path() + "/config");
    env.push_back("OPENBLAS_NUM_THREADS=1");
    const testsupport::RunResult run =
        testsupport::run_program(testsupport::program_path("statsolve"), {"m", "-info"}, "", dir.path(), env, 120, {},
                                 c.address_space);
    EXPECT_EQ(run.exit_code, 0) << run.out.substr(run.out.size() > 2000 ? run.out.size() - 2000 : 0) << run.err;
    EXPECT_TRUE(frame::diag_log_decode(testsupport::read_text(dir.file("m.bbx")),
                                       reinterpret_cast<const unsigned char*>(frame::kDefaultLogKey), log));
    if (run.exit_code != 0) return log;
    EXPECT_NE(log.find(kRejectedBySize), std::string::npos);
    for (const char* line : c.said) EXPECT_NE(log.find(line), std::string::npos) << line;
    for (const char* line : c.not_said) EXPECT_EQ(log.find(line), std::string::npos) << line;
    const auto ours = testsupport::read_lcd_case(dir.file("m.LCD"), 1);
    EXPECT_EQ(ours.size(), peer.size());
    double largest = 0.0, worst = 0.0;
    for (const auto& [n, u] : peer) largest = std::max(largest, std::fabs(u[2]));
    EXPECT_GT(largest, 0.0);
    for (const auto& [n, u] : peer)
        for (int d = 0; d < 3; ++d) {
            const auto at = ours.find(std::uint32_t(n));
            const double v = at == ours.end() ? HUGE_VAL : at->second.displacement[d];
            worst = std::max(worst, std::fabs(v - u[std::size_t(d)]));
        }
    EXPECT_LE(worst, 1e-5 * largest) << "largest " << largest;
    return log;
}

// A compact block of 40 x 10 x 10 bricks: its loop converges in 150 steps,
// within half the factor's cost (its forecast, from the whole condition
// number, was 1,100 more steps at step 40): it is kept.
TEST(StatsolveLoopOrFactor, CompactBlockKeepsItsConvergingLoop) {
    TESTSUPPORT_REQUIRE_PEER("ccx");
    TempDir dir;
    const auto peer = model_and_peer(dir, 40, 10, 10, 0.0);
    check_run(dir, {"loop", {}, {"1a:"}, {kDirectUsed}}, peer);
}

// A plate of 120 x 60 bricks at L / t 10, whose loop takes some 450 steps,
// is given to the direct factor. Where the memory left at the switch does
// not hold what the direct solution needs, or that factorisation runs out
// of memory all the same, the run goes on with (or goes back to) the loop
// it left and solves the plate there. The first is set up by a limit on the
// address space that leaves the run, at its choice of method, 1.3 times the
// direct method's estimate then (its factor counted in single precision;
// the need at the switch counts it in double, some 1.4 times as much, and
// the run's own arrays take from what is left). The second by making
// allocations of 24 MB and more fail: the factor holds 855,099 blocks of
// nine single-precision values, 30.8 MB, in one array, and the run's
// largest other array, k11's values in double precision, is under 14 MB.
TEST(StatsolveLoopOrFactor, PlateTakesTheFactorOrGoesOnWithTheLoopWhereTheFactorsMemoryIsShort) {
    TESTSUPPORT_REQUIRE_PEER("ccx");
    TempDir dir;
    const auto peer = model_and_peer(dir, 120, 60, 1, 10.0);
#ifndef FAIL_ALLOC_SHIM
    check_run(dir, {"factor", {}, {kDirectUsed}, {kBackToLoop, kLoopGoesOn}}, peer);
    GTEST_SKIP() << "no allocation-failure library nor address-space limit in a sanitizer build";
#else
    // The run's start-up, read off a run under a wide limit.
    constexpr std::uint64_t wide = 4096 * limited::kMiB;
    const std::string first =
        check_run(dir, {"factor", {}, {kDirectUsed}, {kBackToLoop, kLoopGoesOn}, wide}, peer);
    const long long available = limited::log_figure(first, "Available RAM = ", " KB");
    const long long direct = limited::log_figure(first, "Memory required = ", " KB for direct");
    ASSERT_GT(available, 0);
    ASSERT_GT(direct, 0);
    limited::Run at_wide;
    at_wide.available = available;
    check_run(dir,
              {"direct method's need past the memory left", {}, {kLoopGoesOn}, {kDirectUsed},
               limited::limit_leaving(at_wide, wide, 13 * direct / 10)},
              peer);
    check_run(dir,
              {"factor out of memory",
               {std::string("LD_PRELOAD=") + FAIL_ALLOC_SHIM, "FAIL_ALLOC_BYTES=24000000"},
               {kDirectUsed, kBackToLoop},
               {"Out of memory"}},
              peer);
#endif
}

}  // namespace
