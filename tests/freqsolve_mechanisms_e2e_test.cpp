// End-to-end tests of freqsolve on point masses joined by bars without mass
// (springs between two nodes) and held by springs to ground: chains, nets,
// stars and pairs of them that do not touch, free or grounded, many of them
// mechanisms whose zero-energy motions go beyond the rigid-body motions
// (a net's nodes moving across its plane, a chain's swinging links). Every
// run is held to the dense solution of the same lumped model: its lowest
// frequencies, the zeros among them counted, with exit 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "freqsolve_dense_eigen.h"
#include "freqsolve_run_outcome.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::ModelBuilder;
using Vec3d = std::array<double, 3>;

constexpr int kTrussType = 8, kMassType = 21, kSpringType = 18;

// Point masses at nodes, bars of stiffness k = E A / L between two of
// them (E = 1, the area k L), springs to ground along a global axis.
struct SpringMassModel {
    struct Link {
        int a, b;
        double k;
    };
    struct Ground {
        int node, axis;
        double k;
    };
    std::vector<Vec3d> nodes;
    std::vector<double> masses;
    std::vector<Link> links;
    std::vector<Ground> ground;
    // Nodes held in their three translations.
    std::vector<int> pinned;
    int modes = 1;

    // Node coordinates as the program reads them (single precision).
    Vec3d at(int n) const {
        Vec3d p;
        for (std::size_t k = 0; k < 3; ++k) p[k] = static_cast<float>(nodes[static_cast<std::size_t>(n)][k]);
        return p;
    }
    double length(const Link& l) const {
        const Vec3d a = at(l.a), b = at(l.b);
        double s = 0.0;
        for (std::size_t k = 0; k < 3; ++k) s += (b[k] - a[k]) * (b[k] - a[k]);
        return std::sqrt(s);
    }
    float area(const Link& l) const { return static_cast<float>(l.k * length(l)); }
};

void write(const SpringMassModel& m, ModelBuilder& b) {
    b.material(1, {.young = 1.0, .poisson = 0.3});
    b.group(1, kTrussType);
    b.group(2, kMassType);
    for (int a = 0; a < 3; ++a) b.group(3 + a, kSpringType, 1 + a);
    std::uint32_t e = 1;
    int set = 1;
    for (std::size_t i = 0; i < m.nodes.size(); ++i) {
        b.node(static_cast<std::uint32_t>(i + 1), m.nodes[i][0], m.nodes[i][1], m.nodes[i][2]);
        b.real_constants(set, {m.masses[i]});
        b.mass(e++, 2, static_cast<int>(i) + 1, set++);
    }
    for (const SpringMassModel::Link& l : m.links) {
        b.real_constants(set, {m.area(l)});
        b.element(e++, 1, testsupport::kLineClass, {l.a + 1, l.b + 1}, 1, set++);
    }
    for (const SpringMassModel::Ground& g : m.ground) {
        b.real_constants(set, {g.k});
        b.element(e++, 3 + g.axis, testsupport::kPointClass, {g.node + 1}, 1, set++);
    }
    for (int n : m.pinned) b.support(static_cast<std::uint32_t>(n + 1), 111);
    b.frequency_options({.modes = m.modes});
}

// All frequencies of the lumped model, ascending, from the values the
// program reads (single-precision coordinates, areas and stiffnesses).
std::vector<double> dense_frequencies(const SpringMassModel& m) {
    const std::size_t n = 3 * m.nodes.size();
    freqtest::Matrix K(n, std::vector<double>(n, 0.0)), M(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < m.nodes.size(); ++i)
        for (std::size_t k = 0; k < 3; ++k) M[3 * i + k][3 * i + k] = static_cast<float>(m.masses[i]);
    for (const SpringMassModel::Link& l : m.links) {
        const double L = m.length(l), k = static_cast<double>(m.area(l)) / L;
        const Vec3d a = m.at(l.a), b = m.at(l.b);
        double d[3];
        for (std::size_t c = 0; c < 3; ++c) d[c] = (b[c] - a[c]) / L;
        const std::size_t ia = 3 * static_cast<std::size_t>(l.a), ib = 3 * static_cast<std::size_t>(l.b);
        for (std::size_t r = 0; r < 3; ++r)
            for (std::size_t c = 0; c < 3; ++c) {
                const double v = k * d[r] * d[c];
                K[ia + r][ia + c] += v;
                K[ib + r][ib + c] += v;
                K[ia + r][ib + c] -= v;
                K[ib + r][ia + c] -= v;
            }
    }
    for (const SpringMassModel::Ground& g : m.ground) {
        const std::size_t r = 3 * static_cast<std::size_t>(g.node) + static_cast<std::size_t>(g.axis);
        K[r][r] += static_cast<float>(g.k);
    }
    // The pinned nodes' rows and columns taken out.
    std::vector<std::size_t> keep;
    for (std::size_t r = 0; r < n; ++r)
        if (std::find(m.pinned.begin(), m.pinned.end(), static_cast<int>(r / 3)) == m.pinned.end()) keep.push_back(r);
    freqtest::Matrix Kf(keep.size(), std::vector<double>(keep.size())), Mf = Kf;
    for (std::size_t a = 0; a < keep.size(); ++a)
        for (std::size_t c = 0; c < keep.size(); ++c) Kf[a][c] = K[keep[a]][keep[c]], Mf[a][c] = M[keep[a]][keep[c]];
    return freqtest::frequencies(Kf, Mf);
}

using Run = freqtest::RunOutcome;

Run run(const SpringMassModel& m) {
    testsupport::TempDir dir;
    ModelBuilder b(dir.path());
    write(m, b);
    return freqtest::run_outcome(b, dir);
}

// The last line of the program's messages.
std::string last_line(const std::string& err) {
    std::string s = err;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    const std::size_t at = s.rfind('\n');
    return at == std::string::npos ? s : s.substr(at + 1);
}

// The run keeps its rigid-body modes and the wanted modes after them, as
// far as the model has modes, with exit 0: the lowest frequencies of the
// dense solution, a zero (within 1e-6 of the highest frequency) as a
// frequency that small, the others within 1e-4 of their own.
void expect_dense_modes(const SpringMassModel& m, const std::string& what) {
    const std::vector<double> want = dense_frequencies(m);
    ASSERT_FALSE(want.empty()) << what;
    const Run r = run(m);
    ASSERT_EQ(r.exit_code, 0) << what << ": " << last_line(r.err);
    const double zero = 1e-6 * want.back();
    const auto zeros = static_cast<int>(std::count_if(want.begin(), want.end(), [&](double f) { return f <= zero; }));
    EXPECT_LE(r.rigid, zeros) << what;
    const std::size_t count = std::min(want.size(), static_cast<std::size_t>(r.rigid + m.modes));
    ASSERT_EQ(r.frequencies.size(), count) << what << ": " << last_line(r.err);
    for (std::size_t j = 0; j < count; ++j) {
        if (want[j] <= zero)
            EXPECT_LE(r.frequencies[j], zero) << what << ": mode " << j + 1;
        else
            EXPECT_NEAR(r.frequencies[j], want[j], 1e-4 * want[j]) << what << ": mode " << j + 1;
    }
}

// ---------------------------------------------------------------------------
// Named models.

// A free net of six masses in the xy plane: a 3 x 2 grid of squares of side
// 1, one square braced; every node moves across the plane freely, and the
// unbraced square shears.
SpringMassModel free_planar_net() {
    SpringMassModel m;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i) m.nodes.push_back({1.0 * i, 1.0 * j, 0.0});
    m.masses = {1.0, 1.5, 0.8, 1.2, 2.0, 0.7};
    m.links = {{0, 1, 400}, {1, 2, 250}, {3, 4, 300}, {4, 5, 500}, {0, 3, 350}, {1, 4, 200}, {2, 5, 450}, {0, 4, 150}};
    m.modes = 14;
    return m;
}

TEST(FreqsolveMechanisms, FreePlanarNetHasTheDenseModes) { expect_dense_modes(free_planar_net(), "free net"); }

// Models that were refused: a free chain of three masses exactly along x
// (every node swings across the line) and the net above on springs to
// ground, each with every number of modes wanted.
TEST(FreqsolveMechanisms, StraightChainAndGroundedNetHaveTheDenseModes) {
    SpringMassModel chain;
    chain.nodes = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    chain.masses = {1.0, 1.5, 0.8};
    chain.links = {{0, 1, 400}, {1, 2, 300}};
    SpringMassModel net = free_planar_net();
    net.ground = {{0, 0, 50}, {2, 1, 80}, {5, 2, 120}};
    for (const auto& [name, model] :
         {std::pair<const char*, SpringMassModel>{"straight chain", chain}, {"grounded net", net}}) {
        SpringMassModel m = model;
        for (m.modes = 1; m.modes <= 3 * static_cast<int>(m.nodes.size()); ++m.modes)
            expect_dense_modes(m, std::string(name) + ", " + std::to_string(m.modes) + " modes");
    }
}

// Mechanisms held at one pinned node: a bar with a mass at its free end
// (its swing across the bar two zero modes, then the bar's stretch), a bent
// chain swinging about its pin, a star pinned at a spoke's end and the net
// above pinned at a corner. Each was refused with the message of springs
// too soft, in models without a spring.
TEST(FreqsolveMechanisms, PinnedMechanismsHaveTheDenseModes) {
    SpringMassModel bar;
    bar.nodes = {{0, 0, 0}, {1, 0, 0}};
    bar.masses = {1.0, 0.5};
    bar.links = {{0, 1, 1808.2}};
    bar.pinned = {0};
    bar.modes = 3;
    SpringMassModel chain;
    chain.nodes = {{0, 0, 0}, {1, 0.2, 0}, {1.8, 0.9, 0.4}, {2.5, 1.2, 1.1}};
    chain.masses = {1.0, 1.5, 0.8, 1.2};
    chain.links = {{0, 1, 400}, {1, 2, 300}, {2, 3, 500}};
    chain.pinned = {0};
    chain.modes = 9;
    SpringMassModel star;
    star.nodes = {{0, 0, 0}, {1, 0.1, 0}, {-0.3, 0.9, 0.2}, {-0.4, -0.8, 0.5}};
    star.masses = {1.0, 0.7, 1.3, 0.9};
    star.links = {{0, 1, 400}, {0, 2, 300}, {0, 3, 500}};
    star.pinned = {1};
    star.modes = 9;
    SpringMassModel net = free_planar_net();
    net.pinned = {0};
    net.modes = 15;
    for (const auto& [name, model] : {std::pair<const char*, SpringMassModel>{"pinned bar", bar},
                                      {"pinned chain", chain},
                                      {"pinned star", star},
                                      {"pinned net", net}})
        expect_dense_modes(model, name);
}

// ---------------------------------------------------------------------------
// A random family (fixed seeds): chains straight, planar and bent in space,
// stars and two chains that do not touch, free or on springs to ground, with
// any number of modes wanted up to all of them.

SpringMassModel random_model(unsigned seed) {
    std::mt19937 gen(seed);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    SpringMassModel m;
    const int shape = pick(0, 4);
    auto chain = [&](int n, int dims, int first, double offset) {
        Vec3d dir{uniform(-1, 1), uniform(-1, 1), dims == 2 ? 0.0 : uniform(-1, 1)};
        Vec3d p{offset, 0.0, 0.0};
        for (int i = 0; i < n; ++i) {
            m.nodes.push_back(p);
            Vec3d step = dir;
            if (dims >= 2) step[1] += uniform(-0.5, 0.5);
            if (dims == 3) step[2] += uniform(-0.5, 0.5);
            for (std::size_t k = 0; k < 3; ++k) p[k] += step[k];
            if (i > 0) m.links.push_back({first + i - 1, first + i, uniform(100, 1000)});
        }
    };
    switch (shape) {
    case 0: chain(pick(2, 5), 1, 0, 0.0); break;   // straight
    case 1: chain(pick(3, 6), 2, 0, 0.0); break;   // in a plane
    case 2: chain(pick(3, 6), 3, 0, 0.0); break;   // in space
    case 3: {  // a star, planar or in space
        const bool planar = pick(0, 1) == 1;
        m.nodes.push_back({0, 0, 0});
        const int spokes = pick(2, 5);
        for (int i = 0; i < spokes; ++i) {
            m.nodes.push_back({uniform(-1, 1), uniform(-1, 1), planar ? 0.0 : uniform(-1, 1)});
            m.links.push_back({0, i + 1, uniform(100, 1000)});
        }
        break;
    }
    default: {  // two chains that do not touch
        const int n = pick(2, 4), dims = pick(1, 3);
        chain(n, dims, 0, 0.0);
        chain(n, dims, n, 10.0);
        break;
    }
    }
    const int n = static_cast<int>(m.nodes.size());
    for (int i = 0; i < n; ++i) m.masses.push_back(uniform(0.5, 2.0));
    if (pick(0, 1) == 1) {
        const int springs = pick(1, 4);
        for (int s = 0; s < springs; ++s) m.ground.push_back({pick(0, n - 1), pick(0, 2), uniform(20, 500)});
    }
    m.modes = pick(1, 3 * n);
    return m;
}

SpringMassModel random_net(unsigned seed);

// The random families below with their first node pinned, and as many
// modes wanted as the pinned model has.
TEST(FreqsolveMechanisms, PinnedRandomFamilyHasTheDenseModes) {
    for (unsigned seed = 1; seed <= 25; ++seed) {
        SpringMassModel m = random_model(seed);
        m.pinned = {0};
        m.modes = std::min(m.modes, 3 * static_cast<int>(m.nodes.size()) - 3);
        expect_dense_modes(m, "pinned, seed " + std::to_string(seed));
    }
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SpringMassModel m = random_net(seed);
        m.pinned = {0};
        m.modes = std::min(m.modes, 3 * static_cast<int>(m.nodes.size()) - 3);
        expect_dense_modes(m, "pinned net, seed " + std::to_string(seed));
    }
}

TEST(FreqsolveMechanisms, RandomFamilyHasTheDenseModes) {
    for (unsigned seed = 1; seed <= 50; ++seed) {
        const SpringMassModel m = random_model(seed);
        expect_dense_modes(m, "seed " + std::to_string(seed));
    }
    // Further members that were refused or ended short: chains in space
    // whose swinging search stayed at quotients a little below zero, stars
    // and chains refused for their mechanisms' energies.
    for (unsigned seed : {61u, 64u, 76u, 94u, 98u, 106u, 133u, 137u, 156u, 180u}) {
        const SpringMassModel m = random_model(seed);
        expect_dense_modes(m, "seed " + std::to_string(seed));
    }
}

// A random net (fixed seeds): a grid of 2 to 4 by 2 to 3 masses in the xy
// plane, its nodes moved off the grid, bars along the grid's lines and
// across some of its cells, free or on springs to ground. Every node moves
// across the plane freely, and the cells not braced shear: the zero modes
// go far beyond the rigid-body motions, and the stiff links' energies on
// them are all rounding.
SpringMassModel random_net(unsigned seed) {
    std::mt19937 gen(seed);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    SpringMassModel m;
    const int nx = pick(2, 4), ny = pick(2, 3);
    auto node = [&](int i, int j) { return j * nx + i; };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) m.nodes.push_back({i + uniform(-0.2, 0.2), j + uniform(-0.2, 0.2), 0.0});
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            if (i + 1 < nx) m.links.push_back({node(i, j), node(i + 1, j), uniform(100, 1000)});
            if (j + 1 < ny) m.links.push_back({node(i, j), node(i, j + 1), uniform(100, 1000)});
            if (i + 1 < nx && j + 1 < ny && pick(0, 1) == 1)
                m.links.push_back({node(i, j), node(i + 1, j + 1), uniform(100, 1000)});
        }
    const int n = static_cast<int>(m.nodes.size());
    for (int i = 0; i < n; ++i) m.masses.push_back(uniform(0.5, 2.0));
    if (pick(0, 2) == 2) {
        const int springs = pick(1, 4);
        for (int s = 0; s < springs; ++s) m.ground.push_back({pick(0, n - 1), pick(0, 2), uniform(20, 500)});
    }
    m.modes = pick(1, 3 * n);
    return m;
}

TEST(FreqsolveMechanisms, RandomNetsHaveTheDenseModes) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        const SpringMassModel m = random_net(seed);
        expect_dense_modes(m, "net seed " + std::to_string(seed));
    }
}

}  // namespace
