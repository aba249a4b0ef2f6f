// End-to-end tests of freqsolve on straight chains of beams (no rotary
// inertia, so that the turn about the chain's own axis moves no mass), free
// or pinned at one end, as built along x and turned, so that their nodes lie
// on one line only up to single-precision rounding: each run keeps the same
// rigid-body modes in every turning and the modes of the dense solution of
// the same lumped model.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "freqsolve_dense_eigen.h"
#include "freqsolve_order2_models.h"
#include "freqsolve_run_outcome.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::ModelBuilder;
using Vec3d = std::array<double, 3>;

constexpr int kBeamType = 4;

using freqtest::listing;
using freqtest::Turn;
using Outcome = freqtest::RunOutcome;
const auto& turned = freqtest::turned_point;
const auto& run = freqtest::run_outcome;

const Turn kTurns[] = {{0.0, 0.0, 0.0}, {0.3, -1.1, 2.0}, {-2.5, 0.7, -0.4}, {0.9, 0.35, 0.0}};

// ---------------------------------------------------------------------------
// Straight beam chains.

// Steel in SI units, a round section (I1 = I2, so that the modes do not
// depend on the section's axes), n beams of length h along x as built.
struct BeamChain {
    int beams = 6;
    double h = 0.5;
    double E = 2.1e11, nu = 0.3, rho = 7850.0;
    double A = 1e-4, I = 8e-10, J = 1.6e-9;
    bool pinned = false;  // node 1's translations held
    double offset = 0.3;  // of node 1 from the origin along the chain
    int modes = 13;
};

void write_chain(ModelBuilder& b, const BeamChain& c, const Turn& t) {
    b.material(1, {.young = c.E, .poisson = c.nu, .density = c.rho});
    b.group(1, kBeamType);
    b.real_constants(1, {c.A, c.I, c.I, 0.01, 0.01, 0, 0, c.J});
    for (int i = 0; i <= c.beams; ++i) {
        const Vec3d p = turned(t, {c.offset + c.h * i, 0.0, 0.0});
        b.node(static_cast<std::uint32_t>(i + 1), p[0], p[1], p[2]);
    }
    for (int i = 0; i < c.beams; ++i)
        b.element(static_cast<std::uint32_t>(i + 1), 1, testsupport::kLineClass, {i + 1, i + 2}, 1, 1);
    if (c.pinned) b.support(1, 111);
    b.frequency_options({.modes = c.modes});
}

// The dense lumped model in the chain's own axes: per node u, v, w and the
// bending rotations about y and z (the twist about x moves no mass and is
// no part of any mode with mass), the rotations condensed; node 1's
// translations removed when pinned.
std::vector<double> dense_chain(const BeamChain& c) {
    const int nodes = c.beams + 1;
    const std::size_t n = 5 * static_cast<std::size_t>(nodes);
    freqtest::Matrix K(n, std::vector<double>(n, 0.0)), M(n, std::vector<double>(n, 0.0));
    // Beam unknowns (u, v, w, tx, ty, tz) per end to the chain's (u, v, w, ty, tz).
    const int map[6] = {0, 1, 2, -1, 3, 4};
    const double G = c.E / (2 * (1 + c.nu));
    double kl[12][12];
    freqtest::beam_local_stiffness(c.E, G, c.A, c.I, c.I, c.J, c.h, kl);
    for (int e = 0; e < c.beams; ++e) {
        for (int a = 0; a < 12; ++a)
            for (int d = 0; d < 12; ++d) {
                const int ma = map[a % 6], md = map[d % 6];
                if (ma < 0 || md < 0) continue;
                K[5 * static_cast<std::size_t>(e + a / 6) + static_cast<std::size_t>(ma)]
                 [5 * static_cast<std::size_t>(e + d / 6) + static_cast<std::size_t>(md)] += kl[a][d];
            }
        const double half = c.rho * c.A * c.h / 2;
        for (int end = 0; end < 2; ++end)
            for (std::size_t k = 0; k < 3; ++k) {
                const std::size_t r = 5 * static_cast<std::size_t>(e + end) + k;
                M[r][r] += half;
            }
    }
    std::vector<std::size_t> keep;
    for (std::size_t r = 0; r < n; ++r)
        if (!(c.pinned && r < 3)) keep.push_back(r);
    freqtest::Matrix Kk(keep.size(), std::vector<double>(keep.size())), Mk = Kk;
    for (std::size_t i = 0; i < keep.size(); ++i)
        for (std::size_t j = 0; j < keep.size(); ++j) {
            Kk[i][j] = K[keep[i]][keep[j]];
            Mk[i][j] = M[keep[i]][keep[j]];
        }
    freqtest::Matrix Kc, Mc;
    freqtest::condense_massless(Kk, Mk, Kc, Mc);
    return freqtest::frequencies(Kc, Mc);
}

struct ChainCase {
    const char* name;
    BeamChain chain;
    int rigid;  // rigid-body modes in every turning
};
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class FreqsolveStraightChain : public ::testing::TestWithParam<ChainCase> {};

// Every turning: exit 0, the same rigid-body count, the wanted modes those
// of the dense model (its zeros as zeros).
TEST_P(FreqsolveStraightChain, DenseModesInEveryTurning) {
    const ChainCase& c = GetParam();
    const std::vector<double> want = dense_chain(c.chain);
    // The rigid-body modes and the wanted elastic ones after them.
    const std::size_t count = std::min(want.size(), static_cast<std::size_t>(c.rigid + c.chain.modes));
    const double zero = 1e-6 * want.back();
    for (const Turn& t : kTurns) {
        const std::string what = "turned " + std::to_string(t[0]) + " " + std::to_string(t[1]) + " " + std::to_string(t[2]);
        testsupport::TempDir dir;
        ModelBuilder b(dir.path());
        write_chain(b, c.chain, t);
        const Outcome r = run(b, dir);
        ASSERT_EQ(r.exit_code, 0) << what << ": " << listing(r);
        EXPECT_EQ(r.rigid, c.rigid) << what;
        ASSERT_EQ(r.frequencies.size(), count) << what << ": " << listing(r);
        for (std::size_t j = 0; j < count; ++j) {
            if (want[j] <= zero)
                EXPECT_LE(r.frequencies[j], zero) << what << ": mode " << j + 1;
            else
                EXPECT_NEAR(r.frequencies[j], want[j], 1e-4 * want[j]) << what << ": mode " << j + 1;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Freqsolve, FreqsolveStraightChain,
                         ::testing::Values(ChainCase{"Free", BeamChain{}, 5},
                                           ChainCase{"FreeFarFromTheOrigin", BeamChain{.offset = 40.0}, 5},
                                           ChainCase{"PinnedAtOneEnd", BeamChain{.pinned = true, .modes = 10}, 2}),
                         [](const ::testing::TestParamInfo<ChainCase>& i) { return std::string(i.param.name); });

}  // namespace
