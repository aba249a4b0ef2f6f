// End-to-end tests of heatsolve on models whose answers rounding moves: the
// linear patch test on thin plates and slender bars of every solid kind
// (the field 100 x / L is exact on any mesh), and a long transient of a sine
// mode over a base temperature against the exact decay of the discrete
// problem.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "freqsolve_order2_models.h"
#include "testsupport/heat_model.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using freqtest::Order2Kind;
using testsupport::Bar;
using testsupport::build_bar;
using testsupport::HeatModel;
using testsupport::TempDir;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr const char* kImproper = "Improper mesh, properties, or boundary conditions";

testsupport::RunResult heatsolve(const TempDir& dir) {
    return testsupport::run_program(testsupport::program_path("heatsolve"), {"h"}, "", dir.path());
}

// ---------------------------------------------------------------------------
// The linear patch test. T = 0 held on the face x = 0 and 100 on x = L, no
// other load: T = 100 x / L at every node of any mesh, whatever its
// slenderness and unit of length. Plates one element thick at L/t = 1000
// (in metres, scaled by 1/1000 and by 1000), bars of square section six
// cells long from 167:1 to 1,000,000:1. The plates and the 167:1 bar must
// be right to 1e-6 of the range; the bars of cells to 16,667:1 right to
// 1e-5 of it; the bars of 166,667:1 cells, whose rounding moves the answer
// beyond that, refused as an improper model. The rounding of the transverse
// conductances would move a slender bar's answer by an amount that grows
// with the temperatures themselves, not their range, were the held
// temperatures not taken relative to their middle: bars of 1 x 3e-6 x 3e-6
// (cells of 55,556:1) held at 1000 and 1100 degrees are right to 1e-5 too.
struct PatchCase {
    std::string name;
    Order2Kind kind;
    bool second;
    int nx, ny;
    double lx, ly, lz;
    double bound;  // of the range
    bool refused;  // refused as an improper model, never solved
    double level = 0.0;  // the temperature held at x = 0; level + 100 at x = L
};
void PrintTo(const PatchCase& c, std::ostream* os) { *os << c.name; }
class HeatPatchTest : public ::testing::TestWithParam<PatchCase> {};

// The mesh of `c` as a thermal model: group 1 of bricks (wedges as bricks
// with collapsed corners) or tetrahedra; first-order elements keep their
// corners alone. Returns node number -> x of the nodes written.
std::map<int, double> write_patch_mesh(HeatModel& m, const PatchCase& c) {
    const freqtest::Order2Model g = freqtest::order2_block(c.kind, c.nx, c.ny, 1, c.lx, c.ly, c.lz);
    m.group(1, c.kind == Order2Kind::tetra10 ? 92 : 45);
    const std::size_t corners = c.kind == Order2Kind::tetra10 ? 4 : (c.kind == Order2Kind::wedge15 ? 6 : 8);
    std::map<int, double> x_of;
    std::uint32_t number = 1;
    for (const std::vector<int>& e : g.elements) {
        std::vector<int> w = e;
        if (!c.second) {
            w.resize(corners);
            if (c.kind == Order2Kind::wedge15) w = {e[0], e[1], e[2], e[2], e[3], e[4], e[5], e[5]};
        } else if (c.kind == Order2Kind::wedge15) {
            // Corners 3 = 4 and 7 = 8; the collapsed edges' midsides name the
            // corner, edge 4-8 repeats edge 3-7.
            w = {e[0], e[1], e[2], e[2], e[3], e[4], e[5], e[5], e[6], e[7],  e[2],
                 e[8], e[9], e[10], e[5], e[11], e[12], e[13], e[14], e[14]};
        }
        for (int n : w) x_of[n] = g.nodes[static_cast<std::size_t>(n - 1)][0];
        m.element(number++, w);
    }
    for (const auto& [n, x] : x_of) {
        const auto& p = g.nodes[static_cast<std::size_t>(n - 1)];
        m.node(static_cast<std::uint32_t>(n), p[0], p[1], p[2]);
    }
    return x_of;
}

TEST_P(HeatPatchTest, LinearFieldIsExactOrRefused) {
    const PatchCase& c = GetParam();
    TempDir dir;
    HeatModel m(dir);
    m.material(50.0);
    const std::map<int, double> x_of = write_patch_mesh(m, c);
    const double L = static_cast<float>(c.lx);
    for (const auto& [n, x] : x_of) {
        if (x == 0.0) m.fixed(static_cast<std::uint32_t>(n), c.level);
        if (x == L) m.fixed(static_cast<std::uint32_t>(n), c.level + 100.0);
    }
    ASSERT_TRUE(m.write());
    const auto r = heatsolve(dir);
    if (c.refused) {
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find(kImproper), std::string::npos) << r.err;
        return;
    }
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const int elements = static_cast<int>(freqtest::order2_block(c.kind, c.nx, c.ny, 1, c.lx, c.ly, c.lz).elements.size());
    const auto t = testsupport::read_hto_step(m.path(".HTO"), static_cast<int>(x_of.size()), x_of.rbegin()->first, elements, 1);
    ASSERT_EQ(t.size(), x_of.size());
    double worst = 0.0;
    int worst_node = 0;
    for (const auto& [n, x] : x_of)
        if (std::fabs(t.at(n) - c.level - 100.0 * x / L) > worst) {
            worst = std::fabs(t.at(n) - c.level - 100.0 * x / L);
            worst_node = n;
        }
    EXPECT_LE(worst, c.bound * 100.0) << "node " << worst_node << " at x = " << x_of.at(worst_node);
}

std::vector<PatchCase> patch_cases() {
    struct Kind {
        const char* name;
        Order2Kind kind;
        bool second;
    };
    const Kind kinds[] = {{"hexa8", Order2Kind::hexa20, false},  {"hexa20", Order2Kind::hexa20, true},
                          {"tetra4", Order2Kind::tetra10, false}, {"tetra10", Order2Kind::tetra10, true},
                          {"wedge6", Order2Kind::wedge15, false}, {"wedge15", Order2Kind::wedge15, true}};
    std::vector<PatchCase> out;
    for (const Kind& k : kinds) {
        const int cells = kSanitized ? 4 : 10;
        out.push_back({std::string(k.name) + "_plate_1000_to_1", k.kind, k.second, cells, cells, 1.0, 1.0, 1e-3, 1e-6,
                       false});
        out.push_back({std::string(k.name) + "_bar_167_to_1", k.kind, k.second, 6, 1, 1.0, 1e-3, 1e-3, 1e-6, false});
        for (double a : {1e-4, 1e-5, 1e-6}) {
            if (kSanitized && a != 1e-5) continue;
            char name[64];
            std::snprintf(name, sizeof name, "%s_bar_%g_to_1", k.name, 1.0 / a / 6.0);
            std::string s = name;
            std::replace(s.begin(), s.end(), '.', '_');
            std::replace(s.begin(), s.end(), '+', '_');
            out.push_back({s, k.kind, k.second, 6, 1, 1.0, a, a, 1e-5, a == 1e-6});
        }
        if (!kSanitized || k.kind == Order2Kind::hexa20)
            out.push_back({std::string(k.name) + "_bar_55556_to_1_at_1000_degrees", k.kind, k.second, 6, 1, 1.0, 3e-6,
                           3e-6, 1e-5, false, 1000.0});
    }
    // The unit of length does not move the answer.
    for (double s : {1e-3, 1e3})
        out.push_back({s < 1.0 ? "hexa8_plate_in_millimetres" : "hexa8_plate_in_kilometres", Order2Kind::hexa20,
                       false, 10, 10, s, s, 1e-3 * s, 1e-6, false});
    // Nor does it end a 100,000:1 bar of ten-node tetrahedra in an
    // internal error: a nanometre and a kilometre long, it is solved.
    for (double s : {1e-9, 1e3})
        out.push_back({s < 1.0 ? "tetra10_bar_in_nanometres" : "tetra10_bar_in_kilometres", Order2Kind::tetra10,
                       true, 6, 1, s, 1e-5 * s, 1e-5 * s, 1e-5, false});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Models, HeatPatchTest, ::testing::ValuesIn(patch_cases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The rounding check judges what the rounding really moves, in any unit. A
// slender bar held at 1000 and 1100 degrees Celsius, or at the same
// temperatures in kelvin: the held temperatures are taken relative to their
// middle before they multiply the conductances, so neither the answer nor
// its estimate moves with the unit. A needle of four-node tetrahedra, and a
// plate whose far edge is held by a film of 1e25 in place of a held
// temperature (its conductances to the film's row are not the film's). Each
// is right to 1e-5 of the range; a bar whose rounding moves it by more is
// refused.
struct UnitCase {
    std::string name;
    Order2Kind kind;
    bool second;
    int nx, ny;
    double lx, ly, lz;
    double level;   // the temperature at x = 0, level + 100 at x = L
    double offset;  // the unit's absolute zero
    double film;    // 0: x = L held; else a film of this to level + 100
    bool refused;
};
void PrintTo(const UnitCase& c, std::ostream* os) { *os << c.name; }
class HeatRoundingCheck : public ::testing::TestWithParam<UnitCase> {};

TEST_P(HeatRoundingCheck, SolvesWhatIsRightAndRefusesWhatIsOff) {
    const UnitCase& c = GetParam();
    TempDir dir;
    HeatModel m(dir);
    m.material(50.0);
    m.offset(c.offset);
    const PatchCase p{c.name, c.kind, c.second, c.nx, c.ny, c.lx, c.ly, c.lz, 1e-5, true};
    const std::map<int, double> x_of = write_patch_mesh(m, p);
    const freqtest::Order2Model g = freqtest::order2_block(c.kind, c.nx, c.ny, 1, c.lx, c.ly, c.lz);
    const double L = static_cast<float>(c.lx);
    for (const auto& [n, x] : x_of) {
        if (x == 0.0) m.fixed(static_cast<std::uint32_t>(n), c.level);
        if (x == L && c.film == 0.0) m.fixed(static_cast<std::uint32_t>(n), c.level + 100.0);
    }
    if (c.film != 0.0) {
        // The bricks' faces on x = L (face 1: corners 1, 2, 6, 5).
        ASSERT_EQ(c.kind, Order2Kind::hexa20);
        for (std::size_t e = 0; e < g.elements.size(); ++e) {
            bool on = true;
            for (int q : {1, 2, 6, 5}) {
                const int node = g.elements[e][static_cast<std::size_t>(q)];
                on = on && g.nodes[static_cast<std::size_t>(node - 1)][0] == L;
            }
            if (on) m.convection(static_cast<std::uint32_t>(e + 1), 1, c.film, c.level + 100.0);
        }
    }
    ASSERT_TRUE(m.write());
    const auto r = heatsolve(dir);
    if (c.refused) {
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find(kImproper), std::string::npos) << r.err;
        return;
    }
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto t = testsupport::read_hto_step(m.path(".HTO"), static_cast<int>(x_of.size()), x_of.rbegin()->first,
                                              static_cast<int>(g.elements.size()), 1);
    ASSERT_EQ(t.size(), x_of.size());
    for (const auto& [n, x] : x_of)
        EXPECT_NEAR(t.at(n), c.level + 100.0 * x / L, 1e-5 * 100.0) << "node " << n << " at x = " << x;
}

INSTANTIATE_TEST_SUITE_P(
    Models, HeatRoundingCheck,
    ::testing::Values(
        UnitCase{"hexa8_bar_110218_to_1_in_celsius", Order2Kind::hexa20, false, 6, 1, 1.0, 1.0 / 110218, 1.0 / 110218,
                 1000.0, 273.15, 0.0, false},
        UnitCase{"hexa8_bar_110218_to_1_in_kelvin", Order2Kind::hexa20, false, 6, 1, 1.0, 1.0 / 110218, 1.0 / 110218,
                 1273.15, 0.0, 0.0, false},
        UnitCase{"tetra4_needle_100000_to_1_at_1000_kelvin", Order2Kind::tetra10, false, 12, 1, 1.0, 1e-5, 1e-5,
                 1000.0, 0.0, 0.0, false},
        UnitCase{"hexa8_plate_held_by_a_film_of_1e25", Order2Kind::hexa20, false, 10, 10, 1.0, 1.0, 1e-3, 0.0, 0.0,
                 1e25, false},
        UnitCase{"hexa20_bar_2000000_to_1_is_off", Order2Kind::hexa20, true, 16, 1, 1.0, 5e-7, 5e-7, 0.0, 0.0, 0.0,
                 true}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A bar held by films alone: k = 3, L = 1 on a unit section, a film of
// Bi = h L / k = 1e-8 on each end face, ambients at a level and the level +
// 100. The exact field is linear, q = 100 / (1/h + L/k + 1/h) through it,
// T(0) = level + q / h. Films that much weaker than the conduction magnify
// the rounding of the conduction rows by the temperatures' level, so the
// same bar is run at 0, 273.15, 1000 and 10,000 K: right to 1e-6 of the
// range at each, never an answer that moves with the unit of temperature.
struct FilmKind {
    const char* name;
    Order2Kind kind;
    bool second;
};
void PrintTo(const FilmKind& k, std::ostream* os) { *os << k.name; }
class HeatFilmsOnlyLevel : public ::testing::TestWithParam<FilmKind> {};

TEST_P(HeatFilmsOnlyLevel, AnswerDoesNotMoveWithTheLevel) {
    const FilmKind& k = GetParam();
    const double conductivity = 3.0, h = 3e-8;  // Bi = 1e-8 over L = 1
    const PatchCase c{k.name, k.kind, k.second, 6, 1, 1.0, 1.0, 1.0, 1e-6, false};
    const freqtest::Order2Model g = freqtest::order2_block(c.kind, c.nx, c.ny, 1, c.lx, c.ly, c.lz);
    // Face corner lists of the element kinds (0-based positions of the
    // generated element's corners), to find the faces lying on x = 0 and
    // x = L. A wedge keeps the numbering of the brick it is collapsed from:
    // its face 3 repeats face 2 and is left out here.
    std::vector<std::vector<int>> faces;
    if (k.kind == Order2Kind::tetra10)
        faces = {{2, 1, 0}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
    else if (k.kind == Order2Kind::wedge15)
        faces = {{0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}, {}, {2, 1, 0}, {3, 4, 5}};
    else
        faces = {{0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}, {3, 2, 1, 0}, {4, 5, 6, 7}};
    const double q = 100.0 / (2.0 / h + 1.0 / conductivity);
    for (double level : {0.0, 273.15, 1000.0, 10000.0}) {
        SCOPED_TRACE(level);
        TempDir dir;
        HeatModel m(dir);
        m.material(conductivity);
        const std::map<int, double> x_of = write_patch_mesh(m, c);
        // The films must cover each end face once: the areas of the faces
        // found add up to the unit section.
        double low = 0.0, high = 0.0;
        for (std::size_t e = 0; e < g.elements.size(); ++e)
            for (std::size_t f = 0; f < faces.size(); ++f) {
                auto on = [&](double x) {
                    return !faces[f].empty() && std::all_of(faces[f].begin(), faces[f].end(), [&](int p) {
                        return g.nodes[static_cast<std::size_t>(g.elements[e][static_cast<std::size_t>(p)] - 1)][0] == x;
                    });
                };
                auto area = [&] {
                    auto at = [&](std::size_t i) {
                        return g.nodes[static_cast<std::size_t>(g.elements[e][static_cast<std::size_t>(faces[f][i])] - 1)];
                    };
                    double a = 0.0;
                    for (std::size_t i = 2; i < faces[f].size(); ++i) {
                        const auto &p = at(0), &q = at(i - 1), &r = at(i);
                        const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
                        const double v[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
                        a += 0.5 * std::hypot(u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                                              u[0] * v[1] - u[1] * v[0]);
                    }
                    return a;
                };
                if (on(0.0)) m.convection(static_cast<std::uint32_t>(e + 1), static_cast<int>(f), h, level), low += area();
                if (on(1.0))
                    m.convection(static_cast<std::uint32_t>(e + 1), static_cast<int>(f), h, level + 100.0),
                        high += area();
            }
        ASSERT_NEAR(low, 1.0, 1e-6);
        ASSERT_NEAR(high, 1.0, 1e-6);
        ASSERT_TRUE(m.write());
        const auto r = heatsolve(dir);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto t = testsupport::read_hto_step(m.path(".HTO"), static_cast<int>(x_of.size()), x_of.rbegin()->first,
                                                  static_cast<int>(g.elements.size()), 1);
        ASSERT_EQ(t.size(), x_of.size());
        for (const auto& [n, x] : x_of)
            EXPECT_NEAR(t.at(n), level + q / h + q * x / conductivity, 1e-6 * 100.0) << "node " << n << " at x = " << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, HeatFilmsOnlyLevel,
                         ::testing::Values(FilmKind{"hexa8", Order2Kind::hexa20, false},
                                           FilmKind{"hexa20", Order2Kind::hexa20, true},
                                           FilmKind{"tetra4", Order2Kind::tetra10, false},
                                           FilmKind{"tetra10", Order2Kind::tetra10, true},
                                           FilmKind{"wedge6", Order2Kind::wedge15, false},
                                           FilmKind{"wedge15", Order2Kind::wedge15, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A long transient: a bar of ten bricks, k = rho c = 1, L = 1, its ends held
// at the base temperature, starting from base + 100 sin(pi x). With lumped
// capacity the nodal sine is a mode of the discrete problem, lambda =
// (2 - 2 cos(pi h)) / h^2, and each backward-Euler step of dt multiplies it
// by 1 / (1 + lambda dt). After 10,000 steps of 1e-5 the field is within
// 3e-3 K of that decay at a base of 0 and of 1000 K alike (fewer steps of
// the same dt under the sanitizers, with the bound in proportion).
class HeatLongTransient : public ::testing::TestWithParam<double> {};

TEST_P(HeatLongTransient, SineModeDecaysExactlyAtAnyBase) {
    const double base = GetParam();
    const int steps = kSanitized ? 2500 : 10000;
    const double dt = 1e-5, pi = std::acos(-1.0);
    TempDir dir;
    HeatModel m(dir);
    m.material(1.0, 1.0, 1.0);
    m.transient(0.0, steps * dt, dt, base, true);
    m.intervals(steps, steps);
    const Bar b = build_bar(m, 10, 1.0, false);
    for (const auto& [id, x] : b.x_of) {
        if (x == 0.0 || x == 1.0)
            m.fixed(static_cast<std::uint32_t>(id), base);
        else
            m.initial_temperature(static_cast<std::uint32_t>(id), base + 100.0 * std::sin(pi * x));
    }
    ASSERT_TRUE(m.write());
    const auto r = heatsolve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const double hx = 0.1;
    const double lambda = (2.0 - 2.0 * std::cos(pi * hx)) / (hx * hx);
    const double amplitude = 100.0 * std::pow(1.0 / (1.0 + lambda * dt), steps);
    const auto t = testsupport::read_hto_step(m.path(".HTO"), b.nodes, b.nodes, b.n, steps);
    ASSERT_EQ(static_cast<int>(t.size()), b.nodes);
    const double bound = 3e-3 * steps / 10000.0;
    for (const auto& [id, x] : b.x_of)
        EXPECT_NEAR(t.at(id) - base, amplitude * std::sin(pi * x), bound) << "node " << id;
}

INSTANTIATE_TEST_SUITE_P(Bases, HeatLongTransient, ::testing::Values(0.0, 1000.0),
                         [](const auto& info) { return info.param == 0.0 ? std::string("Zero") : std::string("Thousand"); });

}  // namespace
