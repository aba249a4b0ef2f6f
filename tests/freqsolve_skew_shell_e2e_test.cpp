// End-to-end tests of freqsolve on one free 4-node shell in a skew plane,
// whose rotary inertias, turned to global axes and stored in single
// precision, leave a rounding of inertia on the drilling rotation that has
// none: with more modes wanted than the search after them can check, or than
// the model has, each run ends solved with the modes of the same shell in
// the xy plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "freqsolve_order2_models.h"
#include "freqsolve_run_outcome.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::ModelBuilder;
using Vec3d = std::array<double, 3>;

constexpr int kShellType = 64;

using freqtest::listing;
using freqtest::Turn;
using Outcome = freqtest::RunOutcome;
const auto& turned = freqtest::turned_point;
const auto& run = freqtest::run_outcome;

// ---------------------------------------------------------------------------
// One free 4-node shell in a skew plane.

// A free steel quadrilateral (SI units) of thickness t, corners c turned by r.
struct SkewShell {
    Turn r;
    double t;
    std::array<Vec3d, 4> c;
};

// Random shells (fixed seed): a quadrilateral some 1 to 2 long, 1e-3 to 0.3
// thick, turned every way.
std::vector<SkewShell> skew_shells(int count) {
    std::mt19937 gen(7);
    auto u = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(gen); };
    std::vector<SkewShell> shells;
    for (int k = 0; k < count; ++k) {
        SkewShell s;
        s.r = {u(-3, 3), u(-1.5, 1.5), u(-3, 3)};
        s.t = std::pow(10.0, u(-3, -0.5));
        s.c = {Vec3d{0, 0, 0}, Vec3d{u(0.5, 2), u(-0.3, 0.3), 0}, Vec3d{u(0.5, 2), u(0.5, 2), 0},
               Vec3d{u(-0.3, 0.3), u(0.5, 2), 0}};
        shells.push_back(s);
    }
    return shells;
}

Outcome run_shell(const SkewShell& s, const Turn& r, int modes) {
    testsupport::TempDir dir;
    ModelBuilder b(dir.path());
    b.material(1, {.young = 2.1e11, .poisson = 0.3, .density = 7850.0});
    b.group(1, kShellType);
    b.real_constants(1, {s.t});
    for (std::uint32_t i = 0; i < 4; ++i) {
        const Vec3d p = turned(r, s.c[i]);
        b.node(i + 1, p[0], p[1], p[2]);
    }
    b.element(1, 1, testsupport::kQuadrilateralClass, {1, 2, 3, 4}, 1, 1);
    b.frequency_options({.modes = modes});
    return run(b, dir);
}

// The shell has no mass in its drilling rotations: 20 modes with mass, 6 of
// them rigid-body modes. With 9, 13 and 17 elastic modes wanted (the last
// more than there are), each skew copy ends solved (exit 0) with the
// frequencies of the same shell in the xy plane, whose lumped model is the
// same turned; where more are wanted than there are, the report says that
// no further mode with mass exists.
TEST(FreqsolveSkewShell, EndsSolvedWithTheModesOfTheFlatShell) {
    const std::vector<SkewShell> shells = skew_shells(8);
    for (std::size_t k = 0; k < shells.size(); ++k)
        for (int modes : {9, 13, 17}) {
            const std::string what = "shell " + std::to_string(k) + ", " + std::to_string(modes) + " modes";
            const Outcome flat = run_shell(shells[k], {0.0, 0.0, 0.0}, modes);
            ASSERT_EQ(flat.exit_code, 0) << what << ", flat: " << listing(flat);
            ASSERT_EQ(flat.frequencies.size(), static_cast<std::size_t>(std::min(6 + modes, 20))) << listing(flat);
            const Outcome r = run_shell(shells[k], shells[k].r, modes);
            ASSERT_EQ(r.exit_code, 0) << what << ": " << listing(r);
            EXPECT_EQ(r.rigid, 6) << what;
            ASSERT_EQ(r.frequencies.size(), flat.frequencies.size()) << what << ": " << listing(r);
            for (std::size_t j = 6; j < r.frequencies.size(); ++j) {
                EXPECT_NEAR(r.frequencies[j], flat.frequencies[j], 1e-4 * flat.frequencies[j])
                    << what << ": mode " << j + 1;
            }
            if (6 + modes > 20) {
                EXPECT_NE(r.report.find("no further mode with mass exists"), std::string::npos) << what;
            }
        }
}

}  // namespace
