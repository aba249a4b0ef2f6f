// End-to-end tests of statsolve on thin plates and slender bars of
// second-order solids (20-node bricks, 10-node tetrahedra, 15-node wedges),
// one element through the thickness. Bending through the thickness is soft
// against stretching in the plane, and the condition of the system grows with
// the square of the slenderness, so that these are the models whose solution
// rounding spoils first. A plate clamped along one short edge, or a bar
// clamped at one end, carries a load across its free end. Every displacement
// is checked against the dense double-precision solution of the same system
// (assembled independently in freqsolve_order2_models.h, solved by LAPACK)
// and against ccx's element of the same kind on the same mesh; a load 1e-9 as
// large gives the same answer scaled. (That the solution is the exact one of
// the system statsolve itself assembles, to 1e-6 at every slenderness, the
// statics library's tests check in process.)
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "freqsolve_order2_models.h"
#include "memory_limited_runs.h"
#include "statsolve_order2_slender_models.h"
#include "testsupport/case_name.h"
#include "testsupport/ccx_writer.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using namespace slender;
using testsupport::TempDir;

constexpr double kSmallLoad = 1e-9;

using Vec6 = std::array<double, 6>;

// Node number -> displacement and rotation of a statsolve run with the given
// total load, of the model and what `more` adds to it (false: it could not),
// or empty after a failed run (reported).
template <typename More>
std::map<int, Vec6> run_statsolve_with(const Order2Model& m, const SlenderCase& c, double load, More more) {
    TempDir dir;
    testsupport::ModelBuilder b(dir.path());
    write_static_model(m, c, load, b);
    std::map<int, Vec6> u;
    if (!more(b) || !b.write()) {
        ADD_FAILURE() << "could not write the database";
        return u;
    }
    const auto run = testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
    EXPECT_EQ(run.exit_code, 0) << "load " << load << ": " << run.err;
    if (run.exit_code != 0) return u;
    for (const auto& [n, rec] : testsupport::read_lcd_case(dir.file("m.LCD"), 1))
        for (std::size_t k = 0; k < 6; ++k) u[static_cast<int>(n)][k] = rec.displacement[k];
    return u;
}

std::map<int, Vec3> translations(const std::map<int, Vec6>& u) {
    std::map<int, Vec3> out;
    for (const auto& [n, d] : u) out[n] = {d[0], d[1], d[2]};
    return out;
}

// Node number -> displacement of a statsolve run of the model alone.
std::map<int, Vec3> run_statsolve(const Order2Model& m, const SlenderCase& c, double load) {
    return translations(run_statsolve_with(m, c, load, [](testsupport::ModelBuilder&) { return true; }));
}

// The dense solution of the same system: every node at x = 0 held, the
// others free in global axes (the columns of order2_assemble), the load on
// the free end's corners.
std::map<int, Vec3> dense_solution(Order2Model m, const SlenderCase& c) {
    for (std::size_t i = 0; i < m.nodes.size(); ++i)
        if (clamped(m.nodes[i])) m.held.push_back({static_cast<int>(i + 1), 111, 0});
    const freqtest::Order2Dense d = freqtest::order2_assemble(m);
    std::vector<int> column(m.nodes.size() + 1, -1);  // first column of a free node
    int next = 0;
    for (std::size_t i = 0; i < m.nodes.size(); ++i)
        if (!clamped(m.nodes[i])) {
            column[i + 1] = next;
            next += 3;
        }
    const int n = static_cast<int>(d.K.size());
    std::vector<double> f(static_cast<std::size_t>(n));
    const std::vector<int> tip = loaded_corners(m, c.lx);
    for (int t : tip) f[static_cast<std::size_t>(column[static_cast<std::size_t>(t)] + 2)] += kLoad / tip.size();
    std::map<int, Vec3> u;
    f = refined_dense_solve(
        n, [&](int i, int j) { return d.K[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]; }, f);
    if (f.empty()) {
        ADD_FAILURE() << "dense factor broke down";
        return u;
    }
    for (std::size_t i = 0; i < m.nodes.size(); ++i) {
        const int k = column[i + 1];
        u[static_cast<int>(i + 1)] = k < 0 ? Vec3{0, 0, 0}
                                           : Vec3{f[static_cast<std::size_t>(k)], f[static_cast<std::size_t>(k) + 1],
                                                  f[static_cast<std::size_t>(k) + 2]};
    }
    return u;
}

// The peer's solution of the same mesh with its elements of the same kind.
std::map<int, Vec3> peer_solution(const Order2Model& m, const SlenderCase& c) {
    std::map<std::uint32_t, Vec3> coords, forces;
    std::map<std::uint32_t, std::vector<int>> elements;
    std::map<std::uint32_t, int> fixed;
    for (std::size_t i = 0; i < m.nodes.size(); ++i) {
        coords[static_cast<std::uint32_t>(i + 1)] = m.nodes[i];
        if (clamped(m.nodes[i])) fixed[static_cast<std::uint32_t>(i + 1)] = 111;
    }
    for (std::size_t e = 0; e < m.elements.size(); ++e) elements[static_cast<std::uint32_t>(e + 1)] = m.elements[e];
    const std::vector<int> tip = loaded_corners(m, c.lx);
    for (int t : tip) forces[static_cast<std::uint32_t>(t)] = {0, 0, kLoad / static_cast<double>(tip.size())};
    TempDir dir;
    std::map<int, Vec3> u;
    const auto model = testsupport::ccx_static_model(kYoung, kPoisson, coords, elements, fixed, forces);
    if (!testsupport::write_text(dir.file("peer.inp"), testsupport::ccx_deck(model))) {
        ADD_FAILURE() << "could not write the peer's deck";
        return u;
    }
    const auto run = testsupport::run_program(testsupport::find_on_path("ccx"), {"peer"}, "", dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    for (const auto& [n, d] : testsupport::ccx_read_displacements(testsupport::read_text(dir.file("peer.dat"))))
        u[n] = d;
    return u;
}

double largest(const std::map<int, Vec3>& u) {
    double m = 0.0;
    for (const auto& [n, d] : u) m = std::max({m, std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])});
    return m;
}

// Every node of `want` has `got`'s displacement (times `scale`) within `tol`
// of the largest of `want`; returns the largest difference over it.
double compare(const std::map<int, Vec3>& got, double scale, const std::map<int, Vec3>& want, double tol,
               const char* what) {
    const double top = largest(want);
    double worst = 0.0;
    for (const auto& [n, w] : want) {
        const auto it = got.find(n);
        if (it == got.end()) {
            ADD_FAILURE() << what << ": node " << n << " has no result";
            continue;
        }
        for (std::size_t d = 0; d < 3; ++d) worst = std::max(worst, std::fabs(it->second[d] * scale - w[d]) / top);
    }
    EXPECT_LE(worst, tol) << what << ": largest difference " << worst << " of the largest displacement " << top;
    return worst;
}

// The plate of 20-node bricks with a bar (beam) joined at a corner of its
// free end and running on along x: the rotations of the bar's first node are
// tied to the plate's through the rotation-continuity rows. Free at its
// other end and unloaded, the bar carries no force, so that the plate
// deflects exactly as it does alone (its dense solution, and statsolve's run
// of it to the last digits), and the bar moves as a rigid body with the node
// it is joined at. The bar is soft (a millionth of the plate's modulus): its
// terms added to the joined node's rows round them, and at 1000:1 a steel
// bar's would move the plate's solution by a few parts in a million.
struct JoinedCase {
    std::string name;
    double lz;
    double dense;  // bound against the plate's dense solution
};

void PrintTo(const JoinedCase& c, std::ostream* os) { *os << c.name; }

constexpr double kBarLength = 0.1;

// Node number -> displacement and rotation of a statsolve run of the plate
// with the bar; `joined` and `far` are the bar's nodes.
std::map<int, Vec6> run_joined(const Order2Model& m, const SlenderCase& c, double load, int& joined, int& far) {
    joined = 0;
    for (int n : freqtest::order2_corner_nodes(m)) {
        const Vec3& x = m.nodes[static_cast<std::size_t>(n - 1)];
        if (x[0] == static_cast<float>(c.lx) && x[1] == 0.0 && x[2] == 0.0) joined = n;
    }
    far = static_cast<int>(m.nodes.size()) + 1;
    return run_statsolve_with(m, c, load, [&](testsupport::ModelBuilder& b) {
        b.node(static_cast<std::uint32_t>(far), c.lx + kBarLength, 0.0, 0.0);
        b.group(2, 4);
        b.real_constants(1, {1e-4, 1e-9, 1e-9, 0.01, 0.01, 0, 0, 2e-9});  // A, I1, I2, d1, d2, -, -, J
        b.element(static_cast<std::uint32_t>(m.elements.size() + 1), 2, testsupport::kLineClass, {joined, far}, 2, 1);
        b.material(2, {.young = kYoung * 1e-6, .poisson = kPoisson});
        return joined != 0;
    });
}

class StatsolveOrder2Joined : public ::testing::TestWithParam<JoinedCase> {};

TEST_P(StatsolveOrder2Joined, PlateDeflectsAsAloneAndTheBarFollows) {
    const JoinedCase& jc = GetParam();
    const SlenderCase c{jc.name, Order2Kind::hexa20, 4, 2, 1.0, 0.5, jc.lz, kStocky};
    const Order2Model m = make_model(c);
    int joined = 0, far = 0;
    const auto ours = run_joined(m, c, kLoad, joined, far);
    ASSERT_FALSE(ours.empty());
    std::map<int, Vec3> plate = translations(ours);
    plate.erase(far);
    ASSERT_GT(largest(plate), 0.0);
    compare(plate, 1.0, dense_solution(m, c), jc.dense, "dense solution of the plate alone");
    // The plate alone through statsolve has the same element matrices: the
    // same system to the last digits.
    const std::map<int, Vec3> alone = run_statsolve(m, c, kLoad);
    ASSERT_FALSE(alone.empty());
    compare(plate, 1.0, alone, 1e-6, "the plate alone");
    // The bar: its far end where the joined node's translation and rotation
    // carry it.
    const auto& a = ours.at(joined);
    const Vec3 rigid = {a[0], a[1] + a[5] * kBarLength, a[2] - a[4] * kBarLength};
    compare({{far, translations(ours).at(far)}}, 1.0, {{far, rigid}}, 1e-6, "the bar's far end");
    const auto small = run_joined(m, c, kLoad * kSmallLoad, joined, far);
    ASSERT_FALSE(small.empty());
    compare(translations(small), 1.0 / kSmallLoad, translations(ours), 1e-6, "a load 1e-9 as large, scaled");
}

// Plates of 10, 5 and 1 mm (L/t = 100, 200 and 1000).
std::vector<JoinedCase> joined_cases() {
    std::vector<JoinedCase> out;
    if (kAllCases) {
        out.push_back({"plate_L_t_100", 0.01, kStocky.dense});
        out.push_back({"plate_L_t_200", 0.005, kStocky.dense});
    }
    out.push_back({"plate_L_t_1000", 0.001, kThinnest.dense});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Statsolve, StatsolveOrder2Joined, ::testing::ValuesIn(joined_cases()),
                         [](const auto& info) { return info.param.name; });

class StatsolveOrder2Slender : public ::testing::TestWithParam<SlenderCase> {};

TEST_P(StatsolveOrder2Slender, DisplacementsAreThoseOfTheSystem) {
    const SlenderCase& c = GetParam();
    const Order2Model m = make_model(c);
    const std::map<int, Vec3> ours = run_statsolve(m, c, kLoad);
    ASSERT_FALSE(ours.empty());
    ASSERT_GT(largest(ours), 0.0);
    compare(ours, 1.0, dense_solution(m, c), c.bounds.dense, "dense solution");
    const std::map<int, Vec3> small = run_statsolve(m, c, kLoad * kSmallLoad);
    ASSERT_FALSE(small.empty());
    compare(small, 1.0 / kSmallLoad, ours, 1e-6, "a load 1e-9 as large, scaled");

    TESTSUPPORT_REQUIRE_PEER("ccx");
    const std::map<int, Vec3> peer = peer_solution(m, c);
    ASSERT_FALSE(peer.empty());
    compare(ours, 1.0, peer, c.bounds.peer, "ccx");
}

// A plate so thin (L/t = 10000) that double precision cannot carry its
// system: the run ends with the improper-model message, never with a result
// or an internal error.
TEST(StatsolveOrder2SlenderLimit, TooThinAPlateEndsAsAnImproperModel) {
    const SlenderCase c{"hexa20 plate L/t 10000", Order2Kind::hexa20, 4, 2, 1.0, 0.5, 1e-4, kThinnest};
    const Order2Model m = make_model(c);
    TempDir dir;
    testsupport::ModelBuilder b(dir.path());
    write_static_model(m, c, kLoad, b);
    ASSERT_TRUE(b.write());
    const auto run = testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("Improper mesh, properties, or boundary conditions"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Statsolve, StatsolveOrder2Slender, ::testing::ValuesIn(cases()), testsupport::NamedCase());


// Under a memory limit (address space or data segment, set before the
// program starts) that leaves room for the loops but not for the whole
// second-order factor, placed by what a run with plenty of room says it
// needs: the loops take the plate, and their solution is the system's, or the
// run says that it needs more memory (exit 1, no result left), never a
// wrong result and never an improper model. The 10 x 5 plate of bricks the
// loops solve; on the 8 x 4 plates loop 2a's preconditioner cannot reach the
// solution within its iteration bound.
struct LimitedSlenderCase {
    const char* name;
    Order2Kind kind;
    int nx, ny;
    limited::LimitKind limit;
    bool loops_solve;  // the run must complete
};

void PrintTo(const LimitedSlenderCase& c, std::ostream* os) { *os << c.name; }

// Runs re-planned when a limit changes what the start-up takes (see
// memory_limited_runs.h).
constexpr int kPlanTries = 3;

class StatsolveOrder2MemoryLimit : public ::testing::TestWithParam<LimitedSlenderCase> {};

TEST_P(StatsolveOrder2MemoryLimit, TheLoopsSolveThePlateOrTheRunSaysItNeedsMoreMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory leaves no address-space or data limit room to run";
#endif
    const LimitedSlenderCase& lc = GetParam();
    const SlenderCase c{lc.name, lc.kind, lc.nx, lc.ny, 1.0, 0.5, 0.001, kThinnest};
    const Order2Model m = make_model(c);
    TempDir dir;
    testsupport::ModelBuilder b(dir.path());
    write_static_model(m, c, kLoad, b);
    ASSERT_TRUE(b.write());
    std::uint64_t at = 1024 * limited::kMiB;
    limited::Run run = limited::run_limited("statsolve", dir, lc.limit, at);
    ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
    ASSERT_TRUE(run.said("Second-order system is factorized")) << run.log;
    const long long whole = run.factor_needs;
    const long long loops = limited::log_figure(run.log, "Memory required = ", " KB for direct");
    ASSERT_GT(run.available, 0) << run.log;
    ASSERT_GT(loops, 0) << run.log;
    ASSERT_GT(whole, loops) << run.log;
    // A quarter of the way from the whole factor's need down to the loops'.
    const long long room = whole - (whole - loops) / 4;
    run = limited::run_leaving("statsolve", dir, lc.limit, run, at, room, whole, kPlanTries);
    const std::string what = "limit " + std::to_string(at / 1024) + " KB";
    ASSERT_TRUE(run.said("Second-order system is solved iteratively")) << what << "\n" << run.log;
    if (run.result.exit_code == 1 && !lc.loops_solve) {
        EXPECT_TRUE(run.out_of_memory()) << what << ": " << run.result.err;
        EXPECT_FALSE(testsupport::file_exists(dir.file("m.LCD"))) << what;
        return;
    }
    ASSERT_EQ(run.result.exit_code, 0) << what << ": " << run.result.err;
    std::map<int, Vec3> ours;
    for (const auto& [n, rec] : testsupport::read_lcd_case(dir.file("m.LCD"), 1))
        ours[static_cast<int>(n)] = {rec.displacement[0], rec.displacement[1], rec.displacement[2]};
    ASSERT_GT(largest(ours), 0.0);
    compare(ours, 1.0, dense_solution(m, c), c.bounds.dense, "dense solution");
}

const LimitedSlenderCase kLimitedSlenderCases[] = {
    {"hexa20_plate_10x5_address_space", Order2Kind::hexa20, 10, 5, limited::LimitKind::kAddressSpace, true},
    {"hexa20_plate_10x5_data", Order2Kind::hexa20, 10, 5, limited::LimitKind::kData, true},
    {"hexa20_plate_8x4_data", Order2Kind::hexa20, 8, 4, limited::LimitKind::kData, false},
    {"tetra10_plate_8x4_address_space", Order2Kind::tetra10, 8, 4, limited::LimitKind::kAddressSpace, false},
    {"wedge15_plate_8x4_data", Order2Kind::wedge15, 8, 4, limited::LimitKind::kData, false},
};

INSTANTIATE_TEST_SUITE_P(Statsolve, StatsolveOrder2MemoryLimit, ::testing::ValuesIn(kLimitedSlenderCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
