// End-to-end tests of second-order solids whose midside nodes are held in
// turning systems: rings and a short tube of 20-node bricks (inner radius 1,
// outer 1.25) with the inner face held radially in a cylindrical system
// about the ring's axis, corners and midside nodes alike, the bottom face
// axially and one corner tangentially. The radial direction of a midside
// node on the inner face's circumferential edges lies between its ends'
// radial directions: its hold couples the edge's amplitude with both ends.
// statsolve is held to ccx with every node held exactly in its own turned
// axes (*TRANSFORM), for an external, an axial and a lateral load and for a
// prescribed radial displacement, its displacements and the reactions of the
// held directions, on the direct path and on the loops; freqsolve to the
// dense solution of the same lumped model with the midside nodes held
// exactly, for rings (one with a rotary mass, whose rotation-continuity rows
// reach the tied nodes), for blocks of tetrahedra and of wedges held in a
// cylindrical system, for two such blocks that do not touch and for a block
// held radially in a spherical one. A hold on an edge without an unknown of
// its own is refused. Rings, sectors and caps held radially at their inner
// midside nodes alone: statsolve's reactions under gravity against ccx and
// the weight, and freqsolve asked for up to 40 modes, each held direction
// zero in every stored shape, its frequencies the dense model's and ccx's
// on the same lumped masses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "freqsolve_dense_eigen.h"
#include "freqsolve_order2_models.h"
#include "memory_limited_runs.h"
#include "testsupport/ccx_writer.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using freqtest::Order2Held;
using freqtest::Order2Kind;
using freqtest::Order2Model;
using testsupport::ModelBuilder;
using testsupport::TempDir;
using Vec3 = std::array<double, 3>;

constexpr double kInner = 1.0, kOuter = 1.25;
constexpr double kYoung = 2.1e5, kPoisson = 0.3;
// The program's cylindrical system about z (system 1 of the runs; the
// dense models hold each node in a cartesian system of its own instead).
const std::array<Vec3, 3> kIdentity = {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 unit(Vec3 v) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (double& t : v) t /= l;
    return v;
}
// The radial axis about z at x.
Vec3 radial(const Vec3& x) { return unit({x[0], x[1], 0.0}); }

// A ring of `around` x `through` x `high` 20-node bricks, each `height`
// high; midside nodes on the arcs (curved) or at the middle of their
// chords. Nodes are the points of the grid of half steps with at most one
// odd index, numbered in grid order; positions as single precision holds
// them.
struct RingCase {
    const char* name;
    int around, through, high;
    double height;
};
void PrintTo(const RingCase& c, std::ostream* os) { *os << c.name; }

struct Ring {
    Order2Model m;
    std::map<std::array<int, 3>, int> number;  // grid point -> node number
    std::vector<std::array<int, 3>> grid;      // per node number - 1
};

Ring make_ring(const RingCase& c, bool curved) {
    Ring r;
    r.m.kind = Order2Kind::hexa20;
    r.m.young = kYoung;
    r.m.poisson = kPoisson;
    const int gi = 2 * c.around, gj = 2 * c.through, gk = 2 * c.high;
    auto point = [&](int i, int j, double* out) {
        const double t = M_PI * i / c.around, rr = kInner + (kOuter - kInner) * j / gj;
        out[0] = rr * std::cos(t);
        out[1] = rr * std::sin(t);
    };
    for (int k = 0; k <= gk; ++k)
        for (int j = 0; j <= gj; ++j)
            for (int i = 0; i < gi; ++i) {
                if ((i % 2) + (j % 2) + (k % 2) > 1) continue;
                double p[2];
                if (i % 2 && !curved) {
                    double a[2], b[2];
                    point(i - 1, j, a);
                    point((i + 1) % gi, j, b);
                    p[0] = (a[0] + b[0]) / 2;
                    p[1] = (a[1] + b[1]) / 2;
                } else {
                    point(i, j, p);
                }
                r.m.nodes.push_back(
                    {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(c.height * k / 2)});
                r.grid.push_back({i, j, k});
                r.number[{i, j, k}] = static_cast<int>(r.m.nodes.size());
            }
    auto mid = [&](const std::array<int, 3>& a, const std::array<int, 3>& b) {
        std::array<int, 3> q{};
        q[0] = a[0] == b[0] ? a[0] : ((a[0] + 2) % gi == b[0] ? a[0] + 1 : b[0] + 1);
        q[1] = (a[1] + b[1]) / 2;
        q[2] = (a[2] + b[2]) / 2;
        return r.number.at(q);
    };
    const freqtest::Order2Shape s = freqtest::order2_shape(Order2Kind::hexa20);
    for (int k = 0; k < gk; k += 2)
        for (int j = 0; j < gj; j += 2)
            for (int i = 0; i < gi; i += 2) {
                const int i1 = (i + 2) % gi;
                // The bottom face counter-clockwise seen from +z, then the top.
                const std::array<int, 3> c8[8] = {{i, j, k},     {i, j + 2, k},     {i1, j + 2, k},     {i1, j, k},
                                                  {i, j, k + 2}, {i, j + 2, k + 2}, {i1, j + 2, k + 2}, {i1, j, k + 2}};
                std::vector<int> el;
                for (const auto& g : c8) el.push_back(r.number.at(g));
                for (const auto& e : s.edges)
                    el.push_back(mid(c8[static_cast<std::size_t>(e[0])], c8[static_cast<std::size_t>(e[1])]));
                r.m.elements.push_back(el);
            }
    // The inner face radially, the bottom axially, the inner bottom corner
    // at angle 0 tangentially too: digits of system 1 (cylindrical).
    for (std::size_t n = 0; n < r.grid.size(); ++n) {
        const auto& g = r.grid[n];
        int code = (g[1] == 0 ? 1 : 0) + (g[2] == 0 ? 100 : 0);
        if (g[0] == 0 && g[1] == 0 && g[2] == 0) code = 111;
        if (code) r.m.held.push_back({static_cast<int>(n + 1), code, 1});
    }
    r.m.systems = {kIdentity};
    return r;
}

// The node's cylindrical axes (radial, tangential, axial).
std::array<Vec3, 3> cylinder_axes(const Vec3& x) {
    const Vec3 rr = radial(x);
    return {rr, cross({0, 0, 1}, rr), Vec3{0, 0, 1}};
}

// ---------------------------------------------------------------------------
// statsolve against ccx

// Loads of the three cases at node n (global axes): an external load on the
// outer face, an axial load on the top face, a lateral load on the outer face.
constexpr int kCases = 3;
Vec3 case_load(const Ring& r, const RingCase& c, int lc, std::size_t n) {
    const auto& g = r.grid[n];
    const Vec3& x = r.m.nodes[n];
    const double w = (g[0] % 2) + (g[1] % 2) + (g[2] % 2) ? 2.0 : 1.0;
    const bool outer = g[1] == 2 * c.through, top = g[2] == 2 * c.high;
    switch (lc) {
    case 0:
        if (outer) {
            const Vec3 e = radial(x);
            return {-w * e[0], -w * e[1], 0};
        }
        break;
    case 1:
        if (top) return {0, 0, -w};
        break;
    case 2:
        if (outer) return {0.5 * w, 0.2 * w, 0};
        break;
    }
    return {0, 0, 0};
}

// The ring as ccx's deck: each held node in its own cylindrical axes.
testsupport::CcxModel peer_ring(const Ring& r, const RingCase& c, int lc, double prescribed) {
    testsupport::CcxModel p;
    p.E = kYoung;
    p.nu = kPoisson;
    for (std::size_t n = 0; n < r.m.nodes.size(); ++n) {
        const Vec3& x = r.m.nodes[n];
        p.nodes.push_back({static_cast<int>(n + 1), x[0], x[1], x[2]});
        if (lc >= 0) {
            const Vec3 f = case_load(r, c, lc, n);
            if (f[0] != 0.0 || f[1] != 0.0 || f[2] != 0.0)
                p.loads.push_back({static_cast<int>(n + 1), f[0], f[1], f[2]});
        }
    }
    for (std::size_t e = 0; e < r.m.elements.size(); ++e) p.hexas.push_back({static_cast<int>(e + 1), r.m.elements[e]});
    for (const Order2Held& h : r.m.held) {
        const std::array<Vec3, 3> a = cylinder_axes(r.m.nodes[static_cast<std::size_t>(h.node - 1)]);
        p.transforms.push_back({h.node, a[0], a[1]});
        p.fixed.push_back({h.node, h.code, {h.code % 10 ? prescribed : 0.0, 0, 0}});
    }
    return p;
}

// The ring as the program's model: system 1 cylindrical about z, load
// cases 1 to 3 (or, with `prescribed`, one case with the inner face moved
// radially by that much and the axial load).
void write_ring(const Ring& r, const RingCase& c, double prescribed, ModelBuilder& b) {
    freqtest::order2_write(r.m, b);
    b.csys(1, 3, kIdentity);
    b.element_order(2);
    for (const Order2Held& h : r.m.held)
        b.support(static_cast<std::uint32_t>(h.node), h.code, {h.code % 10 ? prescribed : 0.0, 0, 0}, 1);
    const int cases = prescribed != 0.0 ? 1 : kCases;
    for (int lc = 0; lc < cases; ++lc) {
        b.active(lc + 1);
        for (std::size_t n = 0; n < r.m.nodes.size(); ++n) {
            const Vec3 f = case_load(r, c, prescribed != 0.0 ? 1 : lc, n);
            if (f[0] != 0.0 || f[1] != 0.0 || f[2] != 0.0) b.force(static_cast<std::uint32_t>(n + 1), f, lc + 1);
        }
    }
}

struct PeerRun {
    std::map<int, Vec3> displacements, reactions;
};

// The peer's printed results (its ".dat" file) for the deck of `p`.
std::string peer_results(const testsupport::CcxModel& p) {
    TempDir dir;
    EXPECT_TRUE(testsupport::write_text(dir.file("peer.inp"), testsupport::ccx_deck(p)));
    const auto run = testsupport::run_program(testsupport::find_on_path("ccx"), {"peer"}, "", dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    return testsupport::read_text(dir.file("peer.dat"));
}

PeerRun run_peer(testsupport::CcxModel p) {
    p.print_reactions = true;
    const std::string dat = peer_results(p);
    return {testsupport::ccx_read_displacements(dat), testsupport::ccx_read_reactions(dat)};
}

// The program's case `lc` against the peer: every displacement within 1e-5
// of the peer's largest; every held direction of the program's held exactly.
void expect_matches_peer(const Order2Model& m, const std::map<std::uint32_t, formats::LcdNodeRecord>& ours,
                         const std::map<int, Vec3>& peer, const char* what) {
    ASSERT_EQ(peer.size(), m.nodes.size()) << what;
    ASSERT_EQ(ours.size(), m.nodes.size()) << what;
    double big = 0.0;
    for (const auto& [n, u] : peer)
        for (double v : u) big = std::max(big, std::fabs(v));
    ASSERT_GT(big, 0.0);
    double worst = 0.0;
    for (const auto& [n, u] : peer) {
        const formats::LcdNodeRecord& rec = ours.at(static_cast<std::uint32_t>(n));
        for (std::size_t d = 0; d < 3; ++d) worst = std::max(worst, std::fabs(rec.displacement[d] - u[d]));
    }
    EXPECT_LE(worst, 1e-5 * big) << what << ": largest displacement " << big;
}

// The reactions of every held direction, the tied midside nodes' in their
// own axes among them, are the peer's (no load acts along a held direction).
void expect_held_reactions_match_peer(const Ring& r, const std::map<std::uint32_t, formats::LcdNodeRecord>& ours,
                                      const std::map<int, Vec3>& peer, const char* what) {
    double largest = 0.0, worst = 0.0;
    for (const Order2Held& h : r.m.held) {
        const std::array<Vec3, 3> axes = cylinder_axes(r.m.nodes[static_cast<std::size_t>(h.node - 1)]);
        const float* f = ours.at(static_cast<std::uint32_t>(h.node)).force;
        const Vec3& g = peer.at(h.node);
        for (int k = 0, digit = h.code; k < 3; ++k, digit /= 10) {
            if (digit % 10 == 0) continue;
            const Vec3& e = axes[static_cast<std::size_t>(k)];
            const double theirs = g[0] * e[0] + g[1] * e[1] + g[2] * e[2];
            largest = std::max(largest, std::fabs(theirs));
            worst = std::max(worst, std::fabs(f[0] * e[0] + f[1] * e[1] + f[2] * e[2] - theirs));
        }
    }
    EXPECT_LE(worst, 1e-5 * largest) << what << ": largest reaction " << largest;
}

class TurnedMidsideHoldsStatics : public ::testing::TestWithParam<RingCase> {};

TEST_P(TurnedMidsideHoldsStatics, RingMatchesPeerWithExactHolds) {
    TESTSUPPORT_REQUIRE_PEER("ccx");
    const RingCase& c = GetParam();
    const Ring r = make_ring(c, true);
    TempDir dir;
    {
        ModelBuilder b(dir.path());
        write_ring(r, c, 0.0, b);
        ASSERT_TRUE(b.write());
    }
    const auto run = testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const char* names[kCases] = {"external load", "axial load", "lateral load"};
    for (int lc = 0; lc < kCases; ++lc) {
        const auto ours = testsupport::read_lcd_case(dir.file("m.LCD"), lc + 1);
        const PeerRun peer = run_peer(peer_ring(r, c, lc, 0.0));
        expect_matches_peer(r.m, ours, peer.displacements, names[lc]);
        expect_held_reactions_match_peer(r, ours, peer.reactions, names[lc]);
        // The reactions balance the applied load.
        Vec3 sum{0, 0, 0}, applied{0, 0, 0};
        double scale = 0.0;
        for (std::size_t n = 0; n < r.m.nodes.size(); ++n) {
            const Vec3 f = case_load(r, c, lc, n);
            const formats::LcdNodeRecord& rec = ours.at(static_cast<std::uint32_t>(n + 1));
            for (std::size_t d = 0; d < 3; ++d) {
                sum[d] += rec.force[d];
                applied[d] += f[d];
                scale += std::fabs(f[d]);
            }
        }
        for (std::size_t d = 0; d < 3; ++d)
            EXPECT_NEAR(sum[d], -applied[d], 1e-5 * scale) << names[lc] << " direction " << d;
        // Each held midside node on the inner face stays on its radius.
        for (const Order2Held& h : r.m.held) {
            const auto& g = r.grid[static_cast<std::size_t>(h.node - 1)];
            if (g[1] != 0) continue;
            const Vec3 e = radial(r.m.nodes[static_cast<std::size_t>(h.node - 1)]);
            const double* u = ours.at(static_cast<std::uint32_t>(h.node)).displacement;
            EXPECT_NEAR(u[0] * e[0] + u[1] * e[1] + u[2] * e[2], 0.0, 1e-9) << names[lc] << " node " << h.node;
        }
    }
}

// The inner face moved outward by a prescribed radial displacement under the
// axial load: the holds' values reach the tied midside nodes exactly.
TEST_P(TurnedMidsideHoldsStatics, PrescribedRadialDisplacementMatchesPeer) {
    TESTSUPPORT_REQUIRE_PEER("ccx");
    const RingCase& c = GetParam();
    const Ring r = make_ring(c, true);
    constexpr double kMoved = 1e-5;
    TempDir dir;
    {
        ModelBuilder b(dir.path());
        write_ring(r, c, kMoved, b);
        ASSERT_TRUE(b.write());
    }
    const auto run = testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto ours = testsupport::read_lcd_case(dir.file("m.LCD"), 1);
    const PeerRun peer = run_peer(peer_ring(r, c, 1, kMoved));
    expect_matches_peer(r.m, ours, peer.displacements, "prescribed");
    expect_held_reactions_match_peer(r, ours, peer.reactions, "prescribed");
    for (const Order2Held& h : r.m.held) {
        if (h.code % 10 == 0) continue;
        const Vec3 e = radial(r.m.nodes[static_cast<std::size_t>(h.node - 1)]);
        const double* u = ours.at(static_cast<std::uint32_t>(h.node)).displacement;
        EXPECT_NEAR(u[0] * e[0] + u[1] * e[1] + u[2] * e[2], kMoved, 1e-6 * kMoved) << "node " << h.node;
    }
}

const RingCase kRings[] = {
    {"Ring8", 8, 1, 1, 0.25},   {"Ring12", 12, 1, 1, 0.25},         {"Ring16", 16, 1, 1, 0.25},
    {"Ring36", 36, 1, 1, 0.25}, {"Tube12FourHigh", 12, 1, 4, 0.25}, {"Ring16TwoByTwo", 16, 2, 2, 0.125},
};

INSTANTIATE_TEST_SUITE_P(Statsolve, TurnedMidsideHoldsStatics, ::testing::ValuesIn(kRings),
                         [](const ::testing::TestParamInfo<RingCase>& i) { return std::string(i.param.name); });

// The loops (the whole factor left out for want of memory) solve the same
// tied system: a limit that leaves the run room for the loops but not for
// the whole second-order factor, the three cases against the peer.
TEST(TurnedMidsideHoldsLoops, RingOnTheLoopsMatchesPeer) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory leaves no address-space or data limit room to run";
#endif
    TESTSUPPORT_REQUIRE_PEER("ccx");
    const RingCase c{"Ring16TwoByTwo", 16, 2, 2, 0.125};
    const Ring r = make_ring(c, true);
    TempDir dir;
    {
        ModelBuilder b(dir.path());
        write_ring(r, c, 0.0, b);
        ASSERT_TRUE(b.write());
    }
    std::uint64_t at = 1024 * limited::kMiB;
    limited::Run run = limited::run_limited("statsolve", dir, limited::LimitKind::kData, at);
    ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
    ASSERT_TRUE(run.said("Second-order system is factorized")) << run.log;
    const long long whole = run.factor_needs;
    const long long loops = limited::log_figure(run.log, "Memory required = ", " KB for direct");
    ASSERT_GT(run.available, 0) << run.log;
    ASSERT_GT(loops, 0) << run.log;
    ASSERT_GT(whole, loops) << run.log;
    const long long room = whole - (whole - loops) / 4;
    for (int tries = 0; tries < 3; ++tries) {
        const std::uint64_t limit = limited::limit_leaving(run, at, room);
        run = limited::run_limited("statsolve", dir, limited::LimitKind::kData, limit);
        at = limit;
        if (run.available < 0 || run.available < whole) break;
    }
    ASSERT_TRUE(run.said("Second-order system is solved iteratively")) << run.log;
    ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
    const char* names[kCases] = {"external load", "axial load", "lateral load"};
    for (int lc = 0; lc < kCases; ++lc)
        expect_matches_peer(r.m, testsupport::read_lcd_case(dir.file("m.LCD"), lc + 1),
                            run_peer(peer_ring(r, c, lc, 0.0)).displacements, names[lc]);
}

// A midside node of an eight-node shell record (shells stay first order: its
// edge carries no unknown of its own) held along a direction its free edge
// ends do not hold: the hold cannot be built, and the run says which node.
TEST(TurnedMidsideHoldsRefused, HoldOnAnEdgeWithoutUnknownNamesTheNode) {
    TempDir dir;
    ModelBuilder b(dir.path());
    b.group(1, 64);
    b.material(1, {.young = kYoung, .poisson = kPoisson});
    b.real_constants(1, {0.02});
    const Vec3 at[8] = {{0, 0, 1}, {2, 0, 1}, {2, 4, 1}, {0, 4, 1}, {1, 0, 1}, {2, 2, 1}, {1, 4, 1}, {0, 2, 1}};
    for (std::uint32_t n = 1; n <= 8; ++n) b.node(n, at[n - 1][0], at[n - 1][1], at[n - 1][2]);
    b.element(1, 1, testsupport::kQuadrilateralClass, {1, 2, 3, 4, 5, 6, 7, 8}, 1, 1);
    for (std::uint32_t n : {1u, 2u, 5u}) b.support(n, 111111);
    b.csys(1, 3, kIdentity, {1, -3, 0});
    b.support(7, 1, {0, 0, 0}, 1);
    b.force(3, {0, 0, -1e-3});
    ASSERT_TRUE(b.write());
    const auto run = testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("midside node 7"), std::string::npos) << run.err;
    EXPECT_FALSE(testsupport::file_exists(dir.file("m.LCD")));
}

// ---------------------------------------------------------------------------
// freqsolve against the dense model

// A model held in system 1 of the run (`type` 3 cylindrical or 2 spherical,
// origin `origin`, axes the global ones), with `rigid` free rigid motions.
struct TurnedModel {
    Order2Model m;
    int type = 3;
    Vec3 origin{0, 0, 0};
    std::array<Vec3, 3> axes = kIdentity;  // the system's axes in global coordinates
    int rigid = 0;
};

// The axes of system 1 at x, as the program takes them: cylindrical
// (radial, tangential, axial) or spherical (radial first), in global
// coordinates.
std::array<Vec3, 3> system_axes(const TurnedModel& t, const Vec3& x) {
    Vec3 d{0, 0, 0};  // x in the system's own cartesian axes
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t c = 0; c < 3; ++c) d[k] += t.axes[k][c] * (x[c] - t.origin[c]);
    std::array<Vec3, 3> local;
    if (t.type == 3) {
        local = cylinder_axes(d);
    } else {
        const Vec3 rr = unit(d);
        const Vec3 tt = unit(cross({0, 0, 1}, rr));
        local = {rr, tt, cross(rr, tt)};
    }
    std::array<Vec3, 3> global{};
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t k = 0; k < 3; ++k)
            for (std::size_t c = 0; c < 3; ++c) global[a][c] += local[a][k] * t.axes[k][c];
    return global;
}

// The same model for the dense solution: every node held in a cartesian
// system of its own with system 1's axes there.
Order2Model dense_model(const TurnedModel& t) {
    Order2Model m = t.m;
    m.systems.clear();
    for (Order2Held& h : m.held) {
        if (h.csys != 1) continue;  // global axes
        m.systems.push_back(system_axes(t, m.nodes[static_cast<std::size_t>(h.node - 1)]));
        h.csys = static_cast<int>(m.systems.size());
    }
    m.rigid_modes = t.rigid;
    return m;
}

struct FreqCase {
    const char* name;
    TurnedModel (*make)();
    int modes = 10;  // elastic modes asked and compared
};
void PrintTo(const FreqCase& c, std::ostream* os) { *os << c.name; }

TurnedModel ring_model(const RingCase& c) {
    TurnedModel t;
    t.m = make_ring(c, false).m;
    t.m.density = 7.8e-9;
    return t;
}

// The ring of 8 with a one-node mass with rotary inertia at a corner of its
// outer top edge: the rotation-continuity rows there take columns of the
// tied midside nodes of the inner face.
TurnedModel ring_with_rotary_mass() {
    TurnedModel t = ring_model(kRings[0]);
    const Ring r = make_ring(kRings[0], false);
    t.m.point_masses.push_back({r.number.at({2, 2, 2}), 1e-9, {2e-11, 3e-11, 4e-11}});
    return t;
}

// A block of `kind` (cells and sides) of the rings' material, in mm, t, s.
TurnedModel block_model(Order2Kind kind, int nx, int ny, int nz, double lx, double ly, double lz) {
    TurnedModel t;
    t.m = freqtest::order2_block(kind, nx, ny, nz, lx, ly, lz);
    t.m.young = kYoung;
    t.m.poisson = kPoisson;
    t.m.density = 7.8e-9;
    return t;
}

// Per node number (from 1): whether it is an element's corner.
std::vector<char> corner_flags(const Order2Model& m) {
    std::vector<char> corner(m.nodes.size() + 1, 0);
    for (int n : freqtest::order2_corner_nodes(m)) corner[static_cast<std::size_t>(n)] = 1;
    return corner;
}

// A block 1 x 0.6 x 0.3 of `kind`, its face x = 0 held radially and its
// face z = 0 axially about an axis along z beside it: it can only turn
// about that axis.
TurnedModel cylinder_block(Order2Kind kind) {
    TurnedModel t = block_model(kind, 3, 2, 1, 1.0, 0.6, 0.3);
    t.origin = {-0.7, 0.35, 0.0};
    t.rigid = 1;
    for (std::size_t n = 0; n < t.m.nodes.size(); ++n) {
        const Vec3& x = t.m.nodes[n];
        const int code = (x[0] == 0.0 ? 1 : 0) + (x[2] == 0.0 ? 100 : 0);
        if (code) t.m.held.push_back({static_cast<int>(n + 1), code, 1});
    }
    t.m.systems = {kIdentity};
    return t;
}

// Two such blocks of bricks, one above the other, that do not touch: two
// bodies, each turning about the axis (the whole factor preconditions the
// search from the start, where one body's search starts on Precond_2a).
TurnedModel two_cylinder_blocks() {
    TurnedModel t = cylinder_block(Order2Kind::hexa20);
    t.m = freqtest::order2_beside(t.m, t.m, {0, 0, 0.6});
    for (Order2Held& h : t.m.held) h.csys = 1;
    t.m.systems = {kIdentity};
    t.rigid = 2;
    return t;
}

// A block whose face z = 0 is held radially about a centre below it, as a
// spherical cap is: it can only turn about that centre.
TurnedModel spherical_block() {
    TurnedModel t;
    t.m = freqtest::order2_block(Order2Kind::hexa20, 2, 2, 1, 1.0, 0.8, 0.3);
    t.m.young = kYoung;
    t.m.poisson = kPoisson;
    t.m.density = 7.8e-9;
    t.type = 2;
    t.origin = {0.45, 0.35, -0.9};
    t.rigid = 3;
    for (std::size_t n = 0; n < t.m.nodes.size(); ++n)
        if (t.m.nodes[n][2] == 0.0) t.m.held.push_back({static_cast<int>(n + 1), 1, 1});
    t.m.systems = {kIdentity};
    return t;
}

// Models whose midside holds stop a rigid motion that the corner holds
// leave free: the modes were refused as if held by springs too soft.

// The ring of 8 with its inner face's corners held radially and axially
// and its midside nodes fully, in the cylindrical system: the midside
// holds alone stop its turning about the axis.
TurnedModel ring_turning_held_at_midsides() {
    TurnedModel t = ring_model(kRings[0]);
    const Ring r = make_ring(kRings[0], false);
    t.m.held.clear();
    for (std::size_t n = 0; n < r.grid.size(); ++n) {
        const auto& g = r.grid[n];
        if (g[1] != 0) continue;
        const bool midside = (g[0] % 2) + (g[2] % 2) > 0;
        t.m.held.push_back({static_cast<int>(n + 1), midside ? 111 : 101, 1});
    }
    return t;
}

// The ring of `c` held radially at its inner face's midside nodes alone and
// axially at its bottom corners: free to turn about its axis.
TurnedModel ring_held_at_inner_midsides(const RingCase& c) {
    TurnedModel t = ring_model(c);
    const Ring r = make_ring(c, false);
    t.m.held.clear();
    t.rigid = 1;
    for (std::size_t n = 0; n < r.grid.size(); ++n) {
        const auto& g = r.grid[n];
        const bool midside = (g[0] % 2) + (g[1] % 2) + (g[2] % 2) > 0;
        const int code = (g[1] == 0 && midside ? 1 : 0) + (g[2] == 0 && !midside ? 100 : 0);
        if (code) t.m.held.push_back({static_cast<int>(n + 1), code, 1});
    }
    return t;
}

// A block of `kind` whose face x = 0 has its corners held in `corner_code`
// (global axes) and its midside nodes in `midside_code` of the cylindrical
// system about an axis along z beside it, and with `bottom` its face
// z = 0's midside nodes axially: `rigid` motions free.
TurnedModel block_held_at_midsides(Order2Kind kind, int corner_code, int midside_code, bool bottom, int rigid) {
    TurnedModel t = block_model(kind, 3, 2, 1, 1.0, 0.6, 0.3);
    t.origin = {-0.7, 0.35, 0.0};
    t.rigid = rigid;
    const std::vector<char> corner = corner_flags(t.m);
    for (std::size_t n = 0; n < t.m.nodes.size(); ++n) {
        const Vec3& x = t.m.nodes[n];
        const int node = static_cast<int>(n + 1);
        if (corner[n + 1]) {
            if (x[0] == 0.0 && corner_code) t.m.held.push_back({node, corner_code, 0});
            continue;
        }
        const int code = (x[0] == 0.0 ? midside_code : 0) + (bottom && x[2] == 0.0 ? 100 : 0);
        if (code) t.m.held.push_back({node, code, 1});
    }
    t.m.systems = {kIdentity};
    return t;
}

// A plate 1 x 0.5 x 0.1 of `kind` held at three midside nodes of its
// bottom face alone, in global axes.
TurnedModel plate_held_at_three_midsides(Order2Kind kind) {
    TurnedModel t = block_model(kind, 4, 2, 1, 1.0, 0.5, 0.1);
    const std::vector<char> corner = corner_flags(t.m);
    std::vector<int> mids;
    for (std::size_t n = 0; n < t.m.nodes.size(); ++n)
        if (!corner[n + 1] && t.m.nodes[n][2] == 0.0) mids.push_back(static_cast<int>(n + 1));
    t.m.held = {{mids.front(), 111, 0}, {mids[mids.size() / 2], 111, 0}, {mids.back(), 111, 0}};
    return t;
}

// The largest held component of the stored shapes `shapes` of the model,
// each along its node's own axis (global, or system 1's there), as a share
// of its mode's largest motion; `where` names it. A held node missing from
// a shape is a share of infinity.
double worst_held_share(const TurnedModel& t, const std::vector<std::map<std::int32_t, formats::LcmNodeRecord>>& shapes,
                        std::string* where) {
    double worst = 0.0;
    for (std::size_t k = 0; k < shapes.size(); ++k) {
        double top = 0.0;
        for (const auto& [node, rec] : shapes[k])
            top = std::max(top, std::sqrt(rec.value[0] * rec.value[0] + rec.value[1] * rec.value[1] +
                                          rec.value[2] * rec.value[2]));
        for (const Order2Held& h : t.m.held) {
            if (h.csys != 0 && h.csys != 1) continue;
            const std::string name = "mode " + std::to_string(k + 1) + ", node " + std::to_string(h.node);
            const auto at = shapes[k].find(h.node);
            if (at == shapes[k].end()) {
                *where = name + " missing";
                return INFINITY;
            }
            const std::array<Vec3, 3> axes =
                h.csys == 1 ? system_axes(t, t.m.nodes[static_cast<std::size_t>(h.node - 1)]) : kIdentity;
            for (std::size_t a = 0, code = static_cast<std::size_t>(h.code); a < 3; ++a, code /= 10) {
                if (code % 10 == 0) continue;
                const double along = at->second.value[0] * axes[a][0] + at->second.value[1] * axes[a][1] +
                                     at->second.value[2] * axes[a][2];
                if (std::fabs(along) > worst * top) {
                    worst = std::fabs(along) / top;
                    *where = name + ", axis " + std::to_string(a);
                }
            }
        }
    }
    return worst;
}

class TurnedMidsideHoldsModes : public ::testing::TestWithParam<FreqCase> {};

TEST_P(TurnedMidsideHoldsModes, LowestModesMatchDenseModelWithExactHolds) {
    const TurnedModel t = GetParam().make();
    Order2Model m = t.m;
    m.modes = GetParam().modes;
    std::vector<double> want = freqtest::order2_frequencies(dense_model(t));
    ASSERT_GE(want.size(), static_cast<std::size_t>(t.rigid + m.modes));
    want.resize(static_cast<std::size_t>(t.rigid + m.modes));
    const freqtest::ModesRun r = freqtest::run_modes([&](ModelBuilder& b) {
        freqtest::order2_write(m, b);
        b.csys(1, t.type, t.axes, t.origin);
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.rigid, t.rigid);
    ASSERT_EQ(r.frequencies.size(), want.size()) << r.err;
    for (std::size_t k = 0; k < want.size(); ++k)
        if (want[k] == 0.0)
            EXPECT_EQ(r.frequencies[k], 0.0) << "mode " << k + 1;
        else
            EXPECT_NEAR(r.frequencies[k], want[k], 1e-5 * want[k]) << "mode " << k + 1;
    // Every held direction, at corner and midside nodes, is zero in every
    // stored shape to the mode file's single precision.
    ASSERT_EQ(r.shapes.size(), r.frequencies.size());
    std::string where;
    EXPECT_LE(worst_held_share(t, r.shapes, &where), 1e-6) << where;
}

const FreqCase kFreqCases[] = {
    {"Ring8", [] { return ring_model(kRings[0]); }},
    // The ring of 12's tenth and eleventh modes lie 2.8e-5 apart in
    // frequency, closer than the search resolves a pair of modes: its
    // lowest nine are compared.
    {"Ring12", [] { return ring_model(kRings[1]); }, 9},
    {"Ring16", [] { return ring_model(kRings[2]); }},
    {"Ring36", [] { return ring_model(kRings[3]); }},
    {"Ring8WithRotaryMass", ring_with_rotary_mass},
    {"Tube12FourHigh", [] { return ring_model(kRings[4]); }},
    {"TetrahedraInCylindricalSystem", [] { return cylinder_block(Order2Kind::tetra10); }},
    {"WedgesInCylindricalSystem", [] { return cylinder_block(Order2Kind::wedge15); }},
    {"BricksInSphericalSystem", spherical_block},
    {"TwoBodiesInCylindricalSystem", two_cylinder_blocks},
    {"RingTurningHeldAtMidsides", ring_turning_held_at_midsides, 6},
    {"Ring8HeldAtInnerMidsides", [] { return ring_held_at_inner_midsides(kRings[0]); }, 6},
    {"WedgesTurningHeldAtMidsides", [] { return block_held_at_midsides(Order2Kind::wedge15, 0, 111, true, 0); }, 6},
    {"TetrahedraGlobalCornersRadialMidsides",
     [] { return block_held_at_midsides(Order2Kind::tetra10, 101, 1, false, 0); }, 6},
    {"TetrahedraHeldAtMidsidesAlone", [] { return block_held_at_midsides(Order2Kind::tetra10, 0, 1, true, 1); }, 6},
    {"BrickPlateAtThreeMidsides", [] { return plate_held_at_three_midsides(Order2Kind::hexa20); }, 6},
    {"WedgePlateAtThreeMidsides", [] { return plate_held_at_three_midsides(Order2Kind::wedge15); }, 6},
    {"TetrahedronPlateAtThreeMidsides", [] { return plate_held_at_three_midsides(Order2Kind::tetra10); }, 6},
};

INSTANTIATE_TEST_SUITE_P(Freqsolve, TurnedMidsideHoldsModes, ::testing::ValuesIn(kFreqCases),
                         [](const ::testing::TestParamInfo<FreqCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// statsolve's reactions under gravity against ccx and the body's weight

// Bodies one element thick whose inner face is held radially at its midside
// nodes alone, in system 1: a ring of 8 cells and a sector of 120 degrees of
// 4 cells, two cells high (cylindrical; bottom corners axially, the ring's
// first inner bottom corner tangentially too, the sector's end faces
// tangentially), and a cap of 4 x 2 cells (spherical; the inner face's four
// outer corners held tangentially). Many of those midside nodes have no end
// held radially: their holds are tied, and the elements around them have no
// supported corner. Straight edges (midside nodes at the middle of their
// ends), so that the body's weight is that of its corners' cells.
enum class Body { ring, sector, cap };
struct GravityCase {
    const char* name;
    Order2Kind kind;
    Body body;
    bool turned;  // turned, with its system, and moved off the origin
};
void PrintTo(const GravityCase& c, std::ostream* os) { *os << c.name; }

const Vec3 kGravity{3.0, 1.0, -9.81};

// Where such a body lies: as built about the origin, moved off it, or
// turned with its system and moved.
enum class Place { built, moved, turned };

// The body `body` of `kind`, `high` cells high, placed as `place` says.
TurnedModel midside_held_body(Order2Kind kind, Body body, int high, Place place) {
    const bool cap = body == Body::cap, ring = body == Body::ring;
    const int around = ring ? 8 : 4;
    // Grid point (i through, j around, k up) of the block at (i, j, k) / 2.
    const Order2Model block = freqtest::order2_block(kind, 1, around, high, 1.0, around, high);
    TurnedModel t;
    t.type = cap ? 2 : 3;
    if (place == Place::turned) t.axes = freqtest::order2_turned_axes(0.7, -0.4, 1.1);
    if (place != Place::built) t.origin = {3.5, -2.0, 1.25};
    // A corner grid point in global coordinates.
    auto at_grid = [&](const std::array<int, 3>& g) {
        Vec3 p;
        if (cap) {
            const double r = 1.0 + 0.1 * g[0] / 2;
            const Vec3 d = unit({0.1 + 0.2 * g[1] / 2, -0.3 + 0.6 / high * g[2] / 2, 1.0});
            p = {r * d[0], r * d[1], r * d[2]};
        } else {
            const double r = kInner + (kOuter - kInner) * g[0] / 2;
            const double a = (ring ? 2 * M_PI : 2 * M_PI / 3) * g[1] / (2 * around);
            p = {r * std::cos(a), r * std::sin(a), 0.5 / high * g[2] / 2};
        }
        Vec3 x = t.origin;
        for (std::size_t k = 0; k < 3; ++k)
            for (std::size_t d = 0; d < 3; ++d) x[d] += p[k] * t.axes[k][d];
        return x;
    };
    Order2Model& m = t.m;
    m.kind = kind;
    m.young = 2.1e11;
    m.poisson = kPoisson;
    m.density = 7800.0;
    // The nodes, the ring's last meridian plane joined to its first.
    std::map<std::array<int, 3>, int> number;
    std::vector<std::array<int, 3>> grid;
    std::vector<int> renumbered(block.nodes.size() + 1, 0);
    for (std::size_t n = 0; n < block.nodes.size(); ++n) {
        std::array<int, 3> g{};
        for (std::size_t d = 0; d < 3; ++d) g[d] = static_cast<int>(std::lround(2 * block.nodes[n][d]));
        if (ring && g[1] == 2 * around) g[1] = 0;
        const auto [it, fresh] = number.emplace(g, static_cast<int>(grid.size()) + 1);
        if (fresh) grid.push_back(g);
        renumbered[n + 1] = it->second;
    }
    m.nodes.assign(grid.size(), Vec3{0, 0, 0});
    const freqtest::Order2Shape s = freqtest::order2_shape(kind);
    for (std::vector<int> e : block.elements) {
        for (int& v : e) v = renumbered[static_cast<std::size_t>(v)];
        for (std::size_t k = 0; k < s.corners.size(); ++k) {
            const Vec3 x = at_grid(grid[static_cast<std::size_t>(e[k] - 1)]);
            for (std::size_t d = 0; d < 3; ++d)
                m.nodes[static_cast<std::size_t>(e[k] - 1)][d] = freqtest::single_precision(x[d]);
        }
        m.elements.push_back(e);
    }
    for (const std::vector<int>& e : m.elements)
        for (std::size_t k = 0; k < s.edges.size(); ++k) {
            const Vec3& a = m.nodes[static_cast<std::size_t>(e[static_cast<std::size_t>(s.edges[k][0])] - 1)];
            const Vec3& b = m.nodes[static_cast<std::size_t>(e[static_cast<std::size_t>(s.edges[k][1])] - 1)];
            for (std::size_t d = 0; d < 3; ++d)
                m.nodes[static_cast<std::size_t>(e[s.corners.size() + k] - 1)][d] =
                    freqtest::single_precision((a[d] + b[d]) / 2);
        }
    const std::vector<char> corner = corner_flags(m);
    for (std::size_t n = 0; n < grid.size(); ++n) {
        const std::array<int, 3>& g = grid[n];
        const bool is_corner = corner[n + 1] != 0, inner = g[0] == 0;
        const bool end = g[1] == 0 || g[1] == 2 * around, rim = g[2] == 0 || g[2] == 2 * high;
        int code = !is_corner && inner ? 1 : 0;
        if (!cap && is_corner && g[2] == 0) code += 100;
        if ((body == Body::sector && end) || (ring && is_corner && g == std::array<int, 3>{0, 0, 0})) code += 10;
        if (cap && is_corner && inner && end && rim) code += 110;
        if (code) m.held.push_back({static_cast<int>(n + 1), code, 1});
    }
    m.systems = {kIdentity};
    return t;
}

TurnedModel gravity_body(const GravityCase& c) {
    return midside_held_body(c.kind, c.body, 2, c.turned ? Place::turned : Place::built);
}

// The body's weight, as the consistent loads of its nodes and in total:
// the density and acceleration times the integral of each node's function
// (the textbook serendipity functions) over the map of its element's corners
// (straight edges), with the elements' rules, and the volume that its
// Jacobian gives.
struct Weight {
    std::vector<Vec3> nodal;  // per node number - 1
    Vec3 total{0, 0, 0};
};
Weight body_weight(const Order2Model& m) {
    const freqtest::Order2Shape s = freqtest::order2_shape(m.kind);
    std::vector<Vec3> at = s.corners;  // the nodes in reference coordinates
    for (const auto& e : s.edges) {
        const Vec3 &a = s.corners[static_cast<std::size_t>(e[0])], &b = s.corners[static_cast<std::size_t>(e[1])];
        at.push_back({(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2});
    }
    const freqtest::NodalBasis field(s.quadratic, at), lin(s.linear, s.corners);
    Weight w;
    w.nodal.assign(m.nodes.size(), Vec3{0, 0, 0});
    double volume = 0.0;
    for (const std::vector<int>& e : m.elements)
        for (const auto& p : s.rule) {
            std::vector<double> N, Nl;
            std::vector<Vec3> dN, dl;
            field.eval(p.r, N, dN);
            lin.eval(p.r, Nl, dl);
            double det = 0.0;
            freqtest::order2_global_gradients(m, e, dl, {}, det);
            volume += p.w * det;
            for (std::size_t k = 0; k < e.size(); ++k)
                for (std::size_t d = 0; d < 3; ++d)
                    w.nodal[static_cast<std::size_t>(e[k] - 1)][d] += m.density * kGravity[d] * N[k] * p.w * det;
        }
    for (std::size_t d = 0; d < 3; ++d) w.total[d] = m.density * volume * kGravity[d];
    return w;
}

// The body as the peer's deck: each held node in its own axes.
testsupport::CcxModel peer_body(const TurnedModel& t) {
    testsupport::CcxModel p;
    p.E = t.m.young;
    p.nu = t.m.poisson;
    for (std::size_t n = 0; n < t.m.nodes.size(); ++n)
        p.nodes.push_back({static_cast<int>(n + 1), t.m.nodes[n][0], t.m.nodes[n][1], t.m.nodes[n][2]});
    for (std::size_t e = 0; e < t.m.elements.size(); ++e) p.hexas.push_back({static_cast<int>(e + 1), t.m.elements[e]});
    for (const Order2Held& h : t.m.held) {
        const std::array<Vec3, 3> a = system_axes(t, t.m.nodes[static_cast<std::size_t>(h.node - 1)]);
        p.transforms.push_back({h.node, a[0], a[1]});
        p.fixed.push_back({h.node, h.code});
    }
    return p;
}

testsupport::CcxModel peer_gravity_body(const TurnedModel& t) {
    testsupport::CcxModel p = peer_body(t);
    p.density = t.m.density;
    p.gravity = kGravity;
    return p;
}

class MidsideHoldReactions : public ::testing::TestWithParam<GravityCase> {};

// Every held direction, of a midside node too, reports its reaction in its
// own axes: node by node the peer's, and all of them together the body's
// weight.
TEST_P(MidsideHoldReactions, BalanceTheWeightAndMatchPeer) {
    TESTSUPPORT_REQUIRE_PEER("ccx");
    const TurnedModel t = gravity_body(GetParam());
    TempDir dir;
    {
        ModelBuilder b(dir.path());
        freqtest::order2_write(t.m, b);
        b.csys(1, t.type, t.axes, t.origin);
        b.element_order(2);
        b.gravity_allowed();
        b.active(1);
        b.gravity(1, kGravity);
        ASSERT_TRUE(b.write());
    }
    const auto run = testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto ours = testsupport::read_lcd_case(dir.file("m.LCD"), 1);
    const PeerRun peer = run_peer(peer_gravity_body(t));
    expect_matches_peer(t.m, ours, peer.displacements, "gravity");
    // The peer prints each node's internal force, the reaction plus the
    // node's weight: the weight comes off.
    const Weight w = body_weight(t.m);
    ASSERT_EQ(peer.reactions.size(), t.m.nodes.size());
    std::map<int, Vec3> theirs;
    double largest = 0.0;
    for (const auto& [n, f] : peer.reactions)
        for (std::size_t d = 0; d < 3; ++d) {
            theirs[n][d] = f[d] - w.nodal[static_cast<std::size_t>(n - 1)][d];
            largest = std::max(largest, std::fabs(theirs[n][d]));
        }
    double worst = 0.0;
    int worst_node = 0;
    Vec3 sum{0, 0, 0};
    for (const auto& [n, f] : theirs) {
        const float* r = ours.at(static_cast<std::uint32_t>(n)).force;
        for (std::size_t d = 0; d < 3; ++d) {
            sum[d] += r[d];
            if (std::fabs(r[d] - f[d]) > worst) {
                worst = std::fabs(r[d] - f[d]);
                worst_node = n;
            }
        }
    }
    EXPECT_LE(worst, 1e-5 * largest) << "node " << worst_node << ": largest reaction " << largest;
    const double size = std::sqrt(w.total[0] * w.total[0] + w.total[1] * w.total[1] + w.total[2] * w.total[2]);
    for (std::size_t d = 0; d < 3; ++d) EXPECT_NEAR(sum[d], -w.total[d], 1e-6 * size) << "direction " << d;
    // So does the report's total, to its five digits.
    const std::string out = testsupport::read_text(dir.file("m.OUT"));
    const std::string head = "Components of Total Reaction Force\n\n          Fx           Fy           Fz\n";
    const std::size_t at = out.find(head);
    ASSERT_NE(at, std::string::npos) << out;
    std::istringstream in(out.substr(at + head.size()));
    Vec3 reported{0, 0, 0};
    in >> reported[0] >> reported[1] >> reported[2];
    for (std::size_t d = 0; d < 3; ++d)
        EXPECT_NEAR(reported[d], -w.total[d], 1e-4 * size) << "reported, direction " << d;
}

const GravityCase kGravityCases[] = {
    {"BrickRing", Order2Kind::hexa20, Body::ring, false},
    {"BrickRingTurned", Order2Kind::hexa20, Body::ring, true},
    {"TetrahedronRing", Order2Kind::tetra10, Body::ring, false},
    {"TetrahedronRingTurned", Order2Kind::tetra10, Body::ring, true},
    {"WedgeRing", Order2Kind::wedge15, Body::ring, false},
    {"WedgeRingTurned", Order2Kind::wedge15, Body::ring, true},
    {"BrickSectorTurned", Order2Kind::hexa20, Body::sector, true},
    {"TetrahedronSector", Order2Kind::tetra10, Body::sector, false},
    {"WedgeSectorTurned", Order2Kind::wedge15, Body::sector, true},
    {"BrickCapTurned", Order2Kind::hexa20, Body::cap, true},
    {"TetrahedronCap", Order2Kind::tetra10, Body::cap, false},
    {"WedgeCapTurned", Order2Kind::wedge15, Body::cap, true},
};

INSTANTIATE_TEST_SUITE_P(Statsolve, MidsideHoldReactions, ::testing::ValuesIn(kGravityCases),
                         [](const ::testing::TestParamInfo<GravityCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// freqsolve on the same bodies: held midside directions in the stored shapes

// The ccx frequencies of the body with freqsolve's lumped masses: no mass
// in the elements and, at each node, the mass that the dense model's
// diagonal lumping gives it (the corners'; the midside nodes carry none).
// The peer's search needs many more free directions with mass than the
// modes it is asked for (asked for 9 of 42, it ends on a corrupted heap):
// `modes` stays well below a fifth of them.
std::vector<double> peer_lumped_frequencies(const TurnedModel& t, int modes) {
    testsupport::CcxModel p = peer_body(t);
    p.modes = modes;
    Order2Model free = t.m;  // the node masses, each node's three rows in global axes
    free.held.clear();
    const freqtest::Order2Dense d = freqtest::order2_assemble(free);
    for (std::size_t n = 0; n < t.m.nodes.size(); ++n)
        if (d.M[3 * n][3 * n] != 0.0) p.masses.push_back({static_cast<int>(n + 1), d.M[3 * n][3 * n]});
    return testsupport::ccx_read_frequencies(peer_results(p));
}

struct HeldBodyModesCase {
    const char* name;
    Order2Kind kind;
    Body body;
    int high;
    Place place;
    int modes;
};
void PrintTo(const HeldBodyModesCase& c, std::ostream* os) { *os << c.name; }

class MidsideHeldBodyModes : public ::testing::TestWithParam<HeldBodyModesCase> {};

// Rings, sectors and caps held radially at their inner midside nodes alone
// (`midside_held_body`), asked for many modes: the higher modes move the
// held midside nodes most. Every held direction is zero in every stored
// shape to the mode file's single precision, and the frequencies are those
// of the dense lumped model and of ccx given the same node masses.
TEST_P(MidsideHeldBodyModes, HeldDirectionsZeroAndFrequenciesMatch) {
    const HeldBodyModesCase& c = GetParam();
    const TurnedModel t = midside_held_body(c.kind, c.body, c.high, c.place);
    Order2Model m = t.m;
    m.modes = c.modes;
    const freqtest::ModesRun r = freqtest::run_modes([&](ModelBuilder& b) {
        freqtest::order2_write(m, b);
        b.csys(1, t.type, t.axes, t.origin);
    });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(r.frequencies.size(), static_cast<std::size_t>(c.modes)) << r.err;
    // Each stored component is rounded to single precision, by at most
    // 2^-24 of its node's motion: along a unit axis at most that, 6e-8 of
    // the largest motion (the system's axes are the global ones, its origin
    // exact in single precision). A held midside direction that the search
    // leaves to its stiffness alone moved by 2e-6 to 2e-5 in the highest of
    // these modes.
    std::string where;
    EXPECT_LE(worst_held_share(t, r.shapes, &where), 2e-7) << where;
    const std::vector<double> want = freqtest::order2_frequencies(dense_model(t));
    ASSERT_GE(want.size(), r.frequencies.size());
    for (std::size_t k = 0; k < r.frequencies.size(); ++k)
        EXPECT_NEAR(r.frequencies[k], want[k], 1e-5 * want[k]) << "mode " << k + 1;
    TESTSUPPORT_REQUIRE_PEER("ccx");
    const std::vector<double> peer = peer_lumped_frequencies(t, 6);
    ASSERT_EQ(peer.size(), 6u);
    for (std::size_t k = 0; k < peer.size(); ++k)
        EXPECT_NEAR(r.frequencies[k], peer[k], 1e-5 * peer[k]) << "mode " << k + 1 << " against ccx";
}

const HeldBodyModesCase kHeldBodyModes[] = {
    {"TetrahedronSectorTwoHigh", Order2Kind::tetra10, Body::sector, 2, Place::built, 40},
    // Its modes 28 and 29 lie 1.1e-4 apart in frequency.
    {"BrickSectorTwoHigh", Order2Kind::hexa20, Body::sector, 2, Place::built, 40},
    {"TetrahedronSectorOneHigh", Order2Kind::tetra10, Body::sector, 1, Place::built, 24},
    {"TetrahedronCapMoved", Order2Kind::tetra10, Body::cap, 1, Place::moved, 32},
    {"WedgeCap", Order2Kind::wedge15, Body::cap, 1, Place::built, 40},
};

INSTANTIATE_TEST_SUITE_P(Freqsolve, MidsideHeldBodyModes, ::testing::ValuesIn(kHeldBodyModes),
                         [](const ::testing::TestParamInfo<HeldBodyModesCase>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
