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

// Node number -> displacement of a statsolve run with the given total load,
// or empty after a failed run (reported).
std::map<int, Vec3> run_statsolve(const Order2Model& m, const SlenderCase& c, double load) {
    TempDir dir;
    testsupport::ModelBuilder b(dir.path());
    write_static_model(m, c, load, b);
    std::map<int, Vec3> u;
    if (!b.write()) {
        ADD_FAILURE() << "could not write the database";
        return u;
    }
    const auto run = testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
    EXPECT_EQ(run.exit_code, 0) << "load " << load << ": " << run.err;
    if (run.exit_code != 0) return u;
    for (const auto& [n, rec] : testsupport::read_lcd_case(dir.file("m.LCD"), 1))
        u[static_cast<int>(n)] = {rec.displacement[0], rec.displacement[1], rec.displacement[2]};
    return u;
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

}  // namespace
