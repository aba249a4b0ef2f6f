// End-to-end tests of cantilevers meshed with first-order 8-node bricks and
// solved by statsolve at element order 2, where every brick edge gets a
// hierarchical quadratic unknown of its own. The tip deflection is checked
// against the beam's closed form (bending and shear); the order-2 answer must
// be closer to it than the same mesh's order-1 answer; the support reactions
// balance the load; and the displacements agree with the peer solver ccx run
// on the same geometry with 20-node bricks (C3D20), whose quadratic field on a
// straight-edged brick is the same as that of a brick with hierarchical edge
// functions. Several load cases of one run share one factor of the system
// and give each case's own answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "solver/frame/diaglog.h"
#include "testsupport/case_name.h"
#include "testsupport/ccx_writer.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::ModelBuilder;
using testsupport::TempDir;
using Vec3 = std::array<double, 3>;

constexpr int kHexaType = 45;
constexpr double kPoisson = 0.3;

// A cantilever along x of nx x ny x nz bricks, `length` long, `width` (y) by
// `depth` (z), clamped at x = 0 and loaded across its free end along y
// (direction 1) or z (direction 2) by a total force of kLoadRatio E A, in any
// consistent units.
struct CantileverCase {
    const char* name;
    int nx, ny, nz;
    double length, width, depth;
    int direction;
    double young;
    // How far the order-2 tip deflection may lie from the closed form
    // (relative): the clamped end holds the section's Poisson contraction,
    // which a beam does not, and the shear stress is not uniform.
    double tolerance;
};

void PrintTo(const CantileverCase& c, std::ostream* os) { *os << c.name; }

constexpr double kLoadRatio = 1e-6;

// The end load of one load case: along y (direction 1) or z (2), `scale`
// times the cantilever's load.
struct EndLoad {
    int direction;
    double scale;
};

struct Cantilever {
    const CantileverCase& c;
    int node(int i, int j, int k) const { return 1 + i * (c.ny + 1) * (c.nz + 1) + k * (c.ny + 1) + j; }
    Vec3 position(int i, int j, int k) const { return {c.length * i / c.nx, c.width * j / c.ny, c.depth * k / c.nz}; }
    int element(int i, int j, int k) const { return 1 + i * c.ny * c.nz + k * c.ny + j; }
    // Corners of the bottom face (z = z_k) counter-clockwise seen from +z, then the top face.
    std::vector<int> corners(int i, int j, int k) const {
        return {node(i, j, k),     node(i + 1, j, k),     node(i + 1, j + 1, k),     node(i, j + 1, k),
                node(i, j, k + 1), node(i + 1, j, k + 1), node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)};
    }
    template <class F>
    void for_each_element(F&& f) const {
        for (int i = 0; i < c.nx; ++i)
            for (int k = 0; k < c.nz; ++k)
                for (int j = 0; j < c.ny; ++j) f(i, j, k);
    }
    // Grid points (j, k) of a cross-section.
    template <class F>
    void for_each_section_point(F&& f) const {
        for (int k = 0; k <= c.nz; ++k)
            for (int j = 0; j <= c.ny; ++j) f(j, k);
    }
    double load() const { return kLoadRatio * c.young * c.width * c.depth; }
    // Share of the end load at grid point (j, k) of the end face: the bilinear
    // faces' consistent loads.
    double share(int j, int k) const {
        auto w = [](int a, int n) { return a == 0 || a == n ? 1.0 : 2.0; };
        return w(j, c.ny) * w(k, c.nz) / (4.0 * c.ny * c.nz);
    }
    Vec3 tip_force(int j, int k) const { return tip_force(j, k, {c.direction, 1.0}); }
    Vec3 tip_force(int j, int k, const EndLoad& l) const {
        Vec3 f{0, 0, 0};
        f[static_cast<std::size_t>(l.direction)] = l.scale * load() * share(j, k);
        return f;
    }
    // Tip deflection of a clamped beam: P L^3 / 3EI + P L / (kappa G A), with
    // kappa = 5/6 for the rectangular section.
    double closed_form() const { return closed_form(c.direction); }
    double closed_form(int direction) const {
        const double b = direction == 2 ? c.width : c.depth;  // along the bending axis
        const double h = direction == 2 ? c.depth : c.width;  // along the load
        const double I = b * h * h * h / 12.0, A = b * h, G = c.young / (2.0 * (1.0 + kPoisson));
        const double L = c.length, P = load();
        return P * L * L * L / (3.0 * c.young * I) + P * L / (5.0 / 6.0 * G * A);
    }
};

// Writes the model with the given element order into `dir`: load case c + 1
// carries loads[c] (by default one case, the cantilever's own load).
void build(const Cantilever& m, int order, const TempDir& dir, std::vector<EndLoad> loads = {}) {
    if (loads.empty()) loads.push_back({m.c.direction, 1.0});
    ModelBuilder b(dir.path());
    b.element_order(order);
    b.group(1, kHexaType);
    b.material(1, {.young = m.c.young, .poisson = kPoisson});
    for (int i = 0; i <= m.c.nx; ++i)
        m.for_each_section_point([&](int j, int k) {
            const Vec3 p = m.position(i, j, k);
            b.node(static_cast<std::uint32_t>(m.node(i, j, k)), p[0], p[1], p[2]);
        });
    m.for_each_element([&](int i, int j, int k) {
        b.element(static_cast<std::uint32_t>(m.element(i, j, k)), 1, testsupport::kHexahedronClass, m.corners(i, j, k),
                  1, 0);
    });
    m.for_each_section_point([&](int j, int k) { b.support(static_cast<std::uint32_t>(m.node(0, j, k)), 111); });
    for (std::size_t c = 0; c < loads.size(); ++c) {
        const int lc = static_cast<int>(c) + 1;
        b.active(lc);
        m.for_each_section_point([&](int j, int k) {
            b.force(static_cast<std::uint32_t>(m.node(m.c.nx, j, k)), m.tip_force(j, k, loads[c]), lc);
        });
    }
    ASSERT_TRUE(b.write());
}

struct Solution {
    std::map<std::uint32_t, formats::LcdNodeRecord> nodes;
    double tip = 0.0;       // load-weighted mean of the end face's deflection
    double reaction = 0.0;  // support reactions along the load
};

// Load case `lc` of the run in `dir`, its tip and reactions along `direction`.
Solution read_case(const Cantilever& m, const TempDir& dir, int lc, int direction) {
    Solution s;
    s.nodes = testsupport::read_lcd_case(dir.file("m.LCD"), lc);
    if (s.nodes.empty()) return s;
    const auto d = static_cast<std::size_t>(direction);
    m.for_each_section_point([&](int j, int k) {
        s.tip += m.share(j, k) * s.nodes.at(static_cast<std::uint32_t>(m.node(m.c.nx, j, k))).displacement[d];
    });
    m.for_each_section_point(
        [&](int j, int k) { s.reaction += s.nodes.at(static_cast<std::uint32_t>(m.node(0, j, k))).force[d]; });
    return s;
}

// A run of statsolve on the model of the given order with the given load
// cases (by default the cantilever's own load), with `args` after the
// problem's name.
bool run_statsolve(const Cantilever& m, int order, const TempDir& dir, const std::vector<EndLoad>& loads = {},
                   const std::vector<std::string>& args = {}) {
    build(m, order, dir, loads);
    std::vector<std::string> all{"m"};
    all.insert(all.end(), args.begin(), args.end());
    const auto run = testsupport::run_program(testsupport::program_path("statsolve"), all, "", dir.path());
    EXPECT_EQ(run.exit_code, 0) << "order " << order << "\n" << run.err;
    return run.exit_code == 0;
}

Solution solve(const Cantilever& m, int order) {
    TempDir dir;
    if (!run_statsolve(m, order, dir)) return {};
    return read_case(m, dir, 1, m.c.direction);
}

// The same geometry as the peer's deck: 20-node bricks whose midside nodes
// sit at the middle of their edges (numbered after the corners), the clamped
// face's midside nodes held as well, the same corner forces.
testsupport::CcxModel peer_model(const Cantilever& m) {
    std::map<std::uint32_t, Vec3> coords;
    std::map<std::uint32_t, std::vector<int>> hexas;
    std::map<std::uint32_t, int> fixed;
    std::map<std::uint32_t, Vec3> forces;
    std::map<std::pair<int, int>, int> midside;
    int next = m.node(m.c.nx, m.c.ny, m.c.nz) + 1;
    for (int i = 0; i <= m.c.nx; ++i)
        m.for_each_section_point(
            [&](int j, int k) { coords[static_cast<std::uint32_t>(m.node(i, j, k))] = m.position(i, j, k); });
    auto edge_node = [&](int a, int b) {
        const auto key = std::minmax(a, b);
        auto [it, added] = midside.emplace(key, next);
        if (added) {
            const Vec3 pa = coords.at(static_cast<std::uint32_t>(a)), pb = coords.at(static_cast<std::uint32_t>(b));
            coords[static_cast<std::uint32_t>(next)] = {(pa[0] + pb[0]) / 2, (pa[1] + pb[1]) / 2, (pa[2] + pb[2]) / 2};
            if (pa[0] == 0.0 && pb[0] == 0.0) fixed[static_cast<std::uint32_t>(next)] = 111;
            ++next;
        }
        return it->second;
    };
    // Midside order of a 20-node brick: 1-2, 2-3, 3-4, 4-1, 5-6, 6-7, 7-8, 8-5, 1-5, 2-6, 3-7, 4-8.
    static constexpr int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                          {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    m.for_each_element([&](int i, int j, int k) {
        std::vector<int> nodes = m.corners(i, j, k);
        for (const auto& e : kEdges)
            nodes.push_back(edge_node(nodes[static_cast<std::size_t>(e[0])], nodes[static_cast<std::size_t>(e[1])]));
        hexas[static_cast<std::uint32_t>(m.element(i, j, k))] = nodes;
    });
    m.for_each_section_point([&](int j, int k) { fixed[static_cast<std::uint32_t>(m.node(0, j, k))] = 111; });
    m.for_each_section_point(
        [&](int j, int k) { forces[static_cast<std::uint32_t>(m.node(m.c.nx, j, k))] = m.tip_force(j, k); });
    return testsupport::ccx_static_model(m.c.young, kPoisson, coords, hexas, fixed, forces);
}

class OrderTwoBricks : public ::testing::TestWithParam<CantileverCase> {};

TEST_P(OrderTwoBricks, CantileverMatchesBeamAndPeer) {
    const CantileverCase& c = GetParam();
    const Cantilever m{c};
    const double beam = m.closed_form();
    const Solution first = solve(m, 1);
    const Solution second = solve(m, 2);
    ASSERT_FALSE(second.nodes.empty());
    ASSERT_FALSE(first.nodes.empty());
    EXPECT_NEAR(second.tip, beam, c.tolerance * beam);
    // Fully integrated trilinear bricks lock in bending; the edge unknowns free them.
    EXPECT_LT(std::fabs(second.tip - beam), std::fabs(first.tip - beam));
    EXPECT_LT(first.tip, second.tip);
    EXPECT_NEAR(second.reaction, -m.load(), 1e-2 * m.load());
    // Every node of the clamped end stays where it is.
    m.for_each_section_point([&](int j, int k) {
        for (int d = 0; d < 3; ++d)
            EXPECT_EQ(second.nodes.at(static_cast<std::uint32_t>(m.node(0, j, k))).displacement[d], 0.0);
    });

    // The closed form above has been checked; the peer part needs ccx. The peer
    // solves the same model scaled to unit length (the deck's numbers stay
    // short at any size), whose displacements are ours over the length.
    TESTSUPPORT_REQUIRE_PEER("ccx");
    CantileverCase unit = c;
    unit.length = 1.0;
    unit.width = c.width / c.length;
    unit.depth = c.depth / c.length;
    TempDir dir;
    ASSERT_TRUE(testsupport::write_text(dir.file("peer.inp"), testsupport::ccx_deck(peer_model(Cantilever{unit}))));
    const auto pr = testsupport::run_program(testsupport::find_on_path("ccx"), {"peer"}, "", dir.path());
    ASSERT_EQ(pr.exit_code, 0) << pr.out << pr.err;
    const auto peer = testsupport::ccx_read_displacements(testsupport::read_text(dir.file("peer.dat")));
    ASSERT_FALSE(peer.empty());
    for (const auto& [n, rec] : second.nodes)
        for (int d = 0; d < 3; ++d)
            EXPECT_NEAR(rec.displacement[d] / c.length, peer.at(static_cast<int>(n))[static_cast<std::size_t>(d)],
                        1e-3 * second.tip / c.length)
                << "node " << n << " direction " << d;
}

// Three load cases of one run (the end load across the flat section's depth,
// across its width, and the first reversed at half its size) share the
// stiffness: the run factorizes the whole second-order system once, and each
// case's displacements are those of its load run alone, its tip deflection
// the beam's.
TEST(OrderTwoBricksLoadCases, CasesShareOneFactorAndKeepTheirAnswers) {
    const CantileverCase c{"8 x 1 x 1 bricks of a flat section", 8, 1, 1, 1.0, 0.12, 0.08, 2, 2.1e11, 0.03};
    const Cantilever m{c};
    const std::vector<EndLoad> loads{{2, 1.0}, {1, 1.0}, {2, -0.5}};
    TempDir dir;
    ASSERT_TRUE(run_statsolve(m, 2, dir, loads, {"-info"}));
    std::string log;
    ASSERT_TRUE(frame::diag_log_decode(testsupport::read_text(dir.file("m.bbx")),
                                       reinterpret_cast<const unsigned char*>(frame::kDefaultLogKey), log));
    ASSERT_NE(log.find("Second-order system is factorized\n"), std::string::npos) << log;
    int factorizations = 0;
    for (std::size_t at = log.find("Triangularization time"); at != std::string::npos;
         at = log.find("Triangularization time", at + 1))
        ++factorizations;
    EXPECT_EQ(factorizations, 1) << log;

    for (std::size_t k = 0; k < loads.size(); ++k) {
        SCOPED_TRACE("load case " + std::to_string(k + 1));
        const Solution together = read_case(m, dir, static_cast<int>(k) + 1, loads[k].direction);
        ASSERT_FALSE(together.nodes.empty());
        const double beam = loads[k].scale * m.closed_form(loads[k].direction);
        EXPECT_NEAR(together.tip, beam, c.tolerance * std::fabs(beam));
        EXPECT_NEAR(together.reaction, -loads[k].scale * m.load(), 1e-2 * std::fabs(loads[k].scale) * m.load());
        TempDir alone_dir;
        ASSERT_TRUE(run_statsolve(m, 2, alone_dir, {loads[k]}));
        const Solution alone = read_case(m, alone_dir, 1, loads[k].direction);
        ASSERT_EQ(alone.nodes.size(), together.nodes.size());
        for (const auto& [n, rec] : alone.nodes)
            for (int d = 0; d < 3; ++d)
                EXPECT_NEAR(together.nodes.at(n).displacement[d], rec.displacement[d], 1e-9 * std::fabs(alone.tip))
                    << "node " << n << " direction " << d;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Statsolve, OrderTwoBricks,
    ::testing::Values(
        CantileverCase{"10 x 1 x 1 bricks, end load along z", 10, 1, 1, 1.0, 0.1, 0.1, 2, 2.1e11, 0.03},
        CantileverCase{"8 x 1 x 1 bricks of a flat section, end load along its width", 8, 1, 1, 1.0, 0.12, 0.08, 1,
                       2.1e11, 0.03},
        CantileverCase{"6 x 2 x 2 bricks, end load along z", 6, 2, 2, 0.6, 0.1, 0.1, 2, 2.1e11, 0.03},
        CantileverCase{"10 x 1 x 1 bricks 10 um long in m N Pa", 10, 1, 1, 1e-5, 1e-6, 1e-6, 2, 2.0e11, 0.03},
        CantileverCase{"10 x 1 x 1 bricks 10 km long in mm N MPa", 10, 1, 1, 1e7, 1e6, 1e6, 1, 2.0e5, 0.03}),
    testsupport::NamedCase());

}  // namespace
