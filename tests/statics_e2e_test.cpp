// End-to-end tests of static analysis through the built statsolve: problems
// built with testsupport whose answers are known in closed form (uniform
// stress patch, statically determinate truss, several load cases), checked in
// the nodal results file ".LCD", the element stress file ".STE" and the report,
// and a peer check of the same model against Debian's ccx run as a program.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/endian.h"
#include "formats/lcd.h"
#include "formats/ste.h"
#include "testsupport/ccx_writer.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::TableBuilder;
using testsupport::TempDir;

// A static model in database form: nodes, elements of one group, one material,
// supports and nodal forces per load case.
struct Model {
    explicit Model(const TempDir& dir) : b(dir.path()) {}
    TableBuilder& lod() { return b.table(formats::db::kLod); }
    TableBuilder& psr() { return b.table(formats::db::kPsr); }
    void active(int c) { b.active(c); }
    void node(std::uint32_t n, double x, double y, double z) {
        b.node(n, x, y, z);
        coords[n] = {x, y, z};
    }
    void group(int type) { b.group(1, type); }
    void material(double E, double nu) { b.material(1, {.young = E, .poisson = nu}); }
    void real_constants(const std::vector<float>& v) { b.real_constants(1, std::vector<double>(v.begin(), v.end())); }
    void element(std::uint32_t e, const std::vector<int>& nodes, int cls, int corner_cls, int real_set = 0) {
        b.element(e, 1, {cls, corner_cls}, nodes, 1, real_set);
        elements[e] = nodes;
    }
    // code: decimal digits x, y, z (units first) of the fixed directions.
    void support(std::uint32_t n, int code) {
        b.support(n, code);
        supports[n] = code;
    }
    void force(int c, std::uint32_t n, double fx, double fy, double fz) {
        b.force(n, {fx, fy, fz}, c);
        forces[c][n] = {fx, fy, fz};
    }
    bool write() const { return b.write(); }
    testsupport::ModelBuilder b;
    std::map<std::uint32_t, std::array<double, 3>> coords;
    std::map<std::uint32_t, std::vector<int>> elements;
    std::map<std::uint32_t, int> supports;
    std::map<int, std::map<std::uint32_t, std::array<double, 3>>> forces;
};

testsupport::RunResult solve(const TempDir& dir) {
    return testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
}

// One load case's node records of ".LCD", by node number.
std::map<std::uint32_t, formats::LcdNodeRecord> lcd_case(const std::string& path, int c, formats::LcdHeader* header) {
    return testsupport::read_lcd_case(path, c, header);
}

// Words of element e's record in case c of ".STE".
std::vector<float> ste_record(const std::string& path, int c, std::int32_t e, formats::SteHeader* header) {
    return testsupport::read_ste_record(path, c, e, header);
}

// Bar of two unit hexahedra along x (0..2) under a uniform traction: x fixed at
// x = 0, the least supports against rigid motion elsewhere, so that the bar
// contracts freely and the stress is exactly uniaxial.
constexpr double kE = 1000.0, kNu = 0.25, kForce = 100.0;  // total force on the end face
void uniaxial_bar(Model& m, double scale_case2) {
    m.active(1);
    std::uint32_t n = 1;
    for (int i = 0; i <= 2; ++i)
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j) m.node(n++, i, j, k);
    auto id = [](int i, int j, int k) { return 1 + 4 * i + 2 * k + j; };
    m.group(45);
    m.material(kE, kNu);
    for (int i = 0; i < 2; ++i)
        m.element(static_cast<std::uint32_t>(i + 1),
                  {id(i, 0, 0), id(i + 1, 0, 0), id(i + 1, 1, 0), id(i, 1, 0), id(i, 0, 1), id(i + 1, 0, 1),
                   id(i + 1, 1, 1), id(i, 1, 1)},
                  4, 8);
    m.support(static_cast<std::uint32_t>(id(0, 0, 0)), 111);
    m.support(static_cast<std::uint32_t>(id(0, 1, 0)), 101);
    m.support(static_cast<std::uint32_t>(id(0, 0, 1)), 11);
    m.support(static_cast<std::uint32_t>(id(0, 1, 1)), 1);
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j) m.force(1, static_cast<std::uint32_t>(id(2, j, k)), kForce / 4, 0, 0);
    if (scale_case2 != 0.0) {
        m.active(2);
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j)
                m.force(2, static_cast<std::uint32_t>(id(2, j, k)), scale_case2 * kForce / 4, 0, 0);
    }
}

TEST(StaticsEndToEnd, UniformStressPatchIsExact) {
    TempDir dir;
    Model m(dir);
    uniaxial_bar(m, 0.0);
    ASSERT_TRUE(m.write());
    const auto r = solve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // sigma = F / A = 100; u_x = sigma x / E; lateral strain -nu sigma / E.
    const double s = kForce / 1.0, ex = s / kE, el = -kNu * s / kE;
    formats::LcdHeader h;
    const auto nodes = lcd_case(dir.file("m.LCD"), 1, &h);
    ASSERT_EQ(nodes.size(), 12u);
    double reaction[3] = {0, 0, 0};
    for (const auto& [num, rec] : nodes) {
        const auto& x = m.coords[num];
        EXPECT_NEAR(rec.displacement[0], ex * x[0], 1e-9) << num;
        EXPECT_NEAR(rec.displacement[1], el * x[1], 1e-9) << num;
        EXPECT_NEAR(rec.displacement[2], el * x[2], 1e-9) << num;
        for (int k = 3; k < 6; ++k) EXPECT_EQ(rec.displacement[k], 0.0);
        for (int k = 0; k < 3; ++k) reaction[k] += rec.force[k];
        if (!m.supports.count(num)) {
            EXPECT_EQ(rec.force[0], 0.0f) << num;
        }
    }
    // Reactions balance the applied load; each support of x = 0 carries a quarter.
    EXPECT_NEAR(reaction[0], -kForce, 1e-6);
    EXPECT_NEAR(reaction[1], 0.0, 1e-6);
    EXPECT_NEAR(reaction[2], 0.0, 1e-6);
    for (const auto& [num, code] : m.supports) EXPECT_NEAR(nodes.at(num).force[0], -kForce / 4, 1e-6) << num;
    // Stresses in ".STE": uniaxial everywhere, error measure 0, energy sigma^2/(2E) per unit volume.
    for (std::int32_t e : {1, 2}) {
        formats::SteHeader sh;
        const auto w = ste_record(dir.file("m.STE"), 1, e, &sh);
        ASSERT_EQ(w.size(), 29u + 8u * 8u) << e;
        EXPECT_EQ(w[0], static_cast<float>(e));
        EXPECT_EQ(w[2], 45.0f);
        EXPECT_EQ(w[3], 8.0f);
        EXPECT_NEAR(w[6], 0.0, 1e-3);                // error measure
        EXPECT_NEAR(w[7], ex, 1e-8);                 // strain xx (single precision)
        EXPECT_NEAR(w[8], el, 1e-8);                 // strain yy
        EXPECT_NEAR(w[13], s * s / (2 * kE), 1e-6);  // energy density
        EXPECT_NEAR(w[14], s, 1e-4);                 // centre sxx
        for (int k = 15; k < 20; ++k) EXPECT_NEAR(w[k], 0.0, 1e-4) << k;
        EXPECT_NEAR(w[20], s, 1e-4);                 // largest principal
        EXPECT_NEAR(w[23], s, 1e-4);                 // von Mises
        EXPECT_NEAR(w[28], s * s / (2 * kE), 1e-6);  // element energy (unit volume)
        for (int j = 0; j < 8; ++j) EXPECT_NEAR(w[30 + 8 * j], s, 1e-4) << j;
    }
    // Total strain energy = sigma^2 / (2E) x volume 2 = 10 = F u / 2.
    const std::string out = testsupport::read_text(dir.file("m.OUT"));
    EXPECT_NE(out.find(" Total Strain Energy:  10.000"), std::string::npos) << out;
    EXPECT_NE(out.find("       -100.00"), std::string::npos) << out;
}

// The load-case section of the report for the uniaxial bar, worked by hand:
// u_x = 0.1 x, u_y = -0.025 y, u_z = -0.025 z (node n = 1 + 4i + 2k + j sits at
// x = i, y = j, z = k). Values cleared to zero tie exactly, so the first node
// keeps them; equal non-zero values differ in the last bits, so any node of the
// tied set may hold them. The largest magnitude is at node 12 (2, 1, 1) only:
// sqrt(0.2^2 + 2 x 0.025^2) = 0.20310.
TEST(StaticsEndToEnd, LoadCaseReportSectionHasItsLayout) {
    TempDir dir;
    Model m(dir);
    uniaxial_bar(m, 0.0);
    ASSERT_TRUE(m.write());
    const auto r = testsupport::run_program(testsupport::program_path("statsolve"), {"m", "-info"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string out = testsupport::read_text(dir.file("m.OUT"));
    EXPECT_NE(out.find("\n        Load Case 1\n\n\n"), std::string::npos) << out;
    // The -info table: header, then one row per node ("%# -12.5g" leaves a blank for the sign).
    EXPECT_NE(out.find("  Node  X-displ.     Y-displ.     Z-displ.\n\n"
                       "     1  0.0000       0.0000       0.0000     \n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n    12  0.20000     -0.025000    -0.025000   \n\n"), std::string::npos) << out;
    // Minimum/maximum section: node lines parsed, value lines exact.
    const std::string head = "        Minimum/Maximum Displacements\n\n        X-displ.     Y-displ.     Z-displ.\n\n";
    const std::size_t at = out.find(head);
    ASSERT_NE(at, std::string::npos) << out;
    std::istringstream in(out.substr(at + head.size()));
    std::string line;
    auto node_line = [&](std::array<int, 3>& n) {
        std::getline(in, line);
        ASSERT_EQ(line.rfind(" Node:   ", 0), 0u) << line;
        std::istringstream(line.substr(9)) >> n[0] >> n[1] >> n[2];
    };
    auto one_of = [](int v, std::initializer_list<int> set) {
        for (int s : set)
            if (s == v) return true;
        return false;
    };
    std::array<int, 3> lo{}, hi{};
    node_line(lo);
    std::getline(in, line);
    EXPECT_EQ(line, " Min.:  0.0000      -0.025000    -0.025000   ");
    std::getline(in, line);
    EXPECT_EQ(line, "");
    node_line(hi);
    std::getline(in, line);
    EXPECT_EQ(line, " Max.:  0.20000      0.0000       0.0000     ");
    EXPECT_EQ(lo[0], 1);
    EXPECT_TRUE(one_of(lo[1], {2, 4, 6, 8, 10, 12})) << lo[1];
    EXPECT_TRUE(one_of(lo[2], {3, 4, 7, 8, 11, 12})) << lo[2];
    EXPECT_TRUE(one_of(hi[0], {9, 10, 11, 12})) << hi[0];
    EXPECT_EQ(hi[1], 1);
    EXPECT_EQ(hi[2], 1);
    const std::string rest =
        "\n\n"
        "        Maximum Magnitude of Displacement\n\n"
        " Node:    12     \n"
        " Max.:  0.20310    \n"
        "\n\n"
        "        Components of Total Reaction Force\n\n"
        "          Fx           Fy           Fz\n"
        "       ";
    const std::size_t rat = out.find(rest, at);
    ASSERT_NE(rat, std::string::npos) << out;
    // The reaction sums balance the applied 100 along x.
    std::istringstream sums(out.substr(rat + rest.size()));
    double fx = 0, fy = 1, fz = 1;
    sums >> fx >> fy >> fz;
    EXPECT_NEAR(fx, -kForce, 1e-3);
    EXPECT_NEAR(fy, 0.0, 1e-6);
    EXPECT_NEAR(fz, 0.0, 1e-6);
    EXPECT_NE(out.find("\n\n\n\n Total Strain Energy:  10.000     \n", rat), std::string::npos) << out;
    // Uniform von Mises stress 100, before the displacement table.
    const std::string vm = "        Maximum Nodal Von Mises Stress\n\n Node:    ";
    const std::size_t vat = out.find(vm);
    ASSERT_NE(vat, std::string::npos) << out;
    EXPECT_LT(vat, at);
    EXPECT_NE(out.find("\n Max.:  100.00     \n\n", vat), std::string::npos) << out;
}

// Surface tractions along global x: 100 on the free end face and 40 on the
// supported face. The stress field is that of the 100 N end load; the 40 N act
// at supported nodes and go straight into the reactions, which balance both.
TEST(StaticsEndToEnd, SurfaceLoadsAtSupportsEnterTheReactions) {
    TempDir dir;
    Model m(dir);
    uniaxial_bar(m, 0.0);
    // No nodal forces: the load flags of the end nodes are cleared.
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            m.lod().set_i32(static_cast<std::uint32_t>(9 + 2 * k + j),
                            formats::db::lod::block(0) + formats::db::lod::kFlags, 0);
    // Element 2: face 1 (x = 2) along axis 1; digit 7 on face 0 names no
    // direction, so that face stays unloaded despite its value.
    m.b.pressure(2, 1, 1, 100.0).pressure(2, 0, 7, 1000.0);
    m.b.pressure(1, 3, 1, 40.0);  // element 1, face 3 (x = 0), axis 1
    ASSERT_TRUE(m.write());
    const auto r = solve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto nodes = lcd_case(dir.file("m.LCD"), 1, nullptr);
    double rx = 0.0;
    for (const auto& [num, rec] : nodes) {
        EXPECT_NEAR(rec.displacement[0], kForce / kE * m.coords[num][0], 1e-9) << num;
        rx += rec.force[0];
    }
    EXPECT_NEAR(rx, -(kForce + 40.0), 1e-6);
    for (const auto& [num, code] : m.supports) EXPECT_NEAR(nodes.at(num).force[0], -(kForce + 40.0) / 4, 1e-6) << num;
}

// Cantilever of ten 20-node bricks (L = 1, square section 0.1, clamped at
// x = 0) under a tip shear P applied as the consistent loads of the end face
// (corners -P/12, midsides P/3): the tip deflection is P L^3 / 3EI plus the
// shear part P L / (kGA) with k = 5/6, within 3 % (end restraint and the
// solid's Poisson effects are not in the beam formula), and the peer solver's
// 20-node bricks on the same mesh within 0.5 %.
TEST(StaticsEndToEnd, QuadraticBrickCantileverMatchesBeamTheory) {
    TempDir dir;
    Model m(dir);
    m.active(1);
    const int ne = 10;
    const double L = 1.0, h = 0.1, E = 2.1e11, nu = 0.3, P = 1000.0;
    std::map<std::array<int, 3>, int> id;  // (x in half steps, y and z in 0..2) -> node number
    int next = 1;
    for (int i = 0; i <= 2 * ne; ++i)
        for (int k = 0; k <= 2; ++k)
            for (int j = 0; j <= 2; ++j) {
                const bool corner_plane = i % 2 == 0;
                const bool edge = (j != 1) || (k != 1);
                if (!edge) continue;                                // no face-centre nodes
                if (!corner_plane && (j == 1 || k == 1)) continue;  // mid planes: edge lines only
                id[{i, j, k}] = next;
                m.node(static_cast<std::uint32_t>(next++), L * i / (2 * ne), h * j / 2, h * k / 2);
            }
    m.group(45);
    m.material(E, nu);
    for (int e = 0; e < ne; ++e) {
        const int a = 2 * e, c = a + 1, b = a + 2;
        auto n = [&](int i, int j, int k) { return id.at({i, j, k}); };
        m.element(static_cast<std::uint32_t>(e + 1),
                  {n(a, 0, 0), n(b, 0, 0), n(b, 2, 0), n(a, 2, 0), n(a, 0, 2), n(b, 0, 2), n(b, 2, 2),
                   n(a, 2, 2), n(c, 0, 0), n(b, 1, 0), n(c, 2, 0), n(a, 1, 0), n(c, 0, 2), n(b, 1, 2),
                   n(c, 2, 2), n(a, 1, 2), n(a, 0, 1), n(b, 0, 1), n(b, 2, 1), n(a, 2, 1)},
                  4, 8);
    }
    for (const auto& [key, num] : id)
        if (key[0] == 0) m.support(static_cast<std::uint32_t>(num), 111);
    for (const auto& [key, num] : id) {
        if (key[0] != 2 * ne) continue;
        const bool corner = key[1] != 1 && key[2] != 1;
        m.force(1, static_cast<std::uint32_t>(num), 0, 0, corner ? P / 12 : -P / 3);
    }
    ASSERT_TRUE(m.write());
    const auto r = solve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto nodes = lcd_case(dir.file("m.LCD"), 1, nullptr);
    const double I = h * h * h * h / 12, A = h * h, G = E / (2 * (1 + nu));
    const double expect = -(P * L * L * L / (3 * E * I) + P * L / (5.0 / 6.0 * G * A));
    for (const auto& [key, num] : id)
        if (key[0] == 2 * ne) {
            EXPECT_NEAR(nodes.at(static_cast<std::uint32_t>(num)).displacement[2], expect, 0.03 * std::fabs(expect))
                << num;
        }
    // The closed form above has been checked; the peer part needs ccx.
    TESTSUPPORT_REQUIRE_PEER("ccx");
    // The peer solver on the same quadratic mesh: within 0.5 % of the tip deflection.
    const auto cm = testsupport::ccx_static_model(E, nu, m.coords, m.elements, m.supports, m.forces[1]);
    ASSERT_TRUE(testsupport::write_text(dir.file("peer.inp"), testsupport::ccx_deck(cm)));
    const auto pr = testsupport::run_program(testsupport::find_on_path("ccx"), {"peer"}, "", dir.path());
    ASSERT_EQ(pr.exit_code, 0) << pr.out << pr.err;
    const auto peer = testsupport::ccx_read_displacements(testsupport::read_text(dir.file("peer.dat")));
    for (const auto& [key, num] : id)
        if (key[0] == 2 * ne || key[0] == ne) {
            EXPECT_NEAR(nodes.at(static_cast<std::uint32_t>(num)).displacement[2], peer.at(num)[2],
                        0.005 * std::fabs(expect))
                << num;
        }
}

TEST(StaticsEndToEnd, TwoLoadCasesShareTheResultFiles) {
    TempDir dir;
    Model m(dir);
    uniaxial_bar(m, -0.5);
    ASSERT_TRUE(m.write());
    const auto r = solve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    formats::LcdHeader h;
    const auto c1 = lcd_case(dir.file("m.LCD"), 1, &h);
    const auto c2 = lcd_case(dir.file("m.LCD"), 2, nullptr);
    // Slots {12, N} and {13 + N, N}; next free record 12 + 2 (N + 1).
    EXPECT_EQ(h.slot[0].first, 12);
    EXPECT_EQ(h.slot[1].first, 25);
    EXPECT_EQ(h.slot[1].count, 12);
    EXPECT_EQ(h.next_record, 38);
    EXPECT_EQ(h.cases_stored, 2);
    for (const auto& [num, rec] : c1)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(c2.at(num).displacement[k], -0.5 * rec.displacement[k], 1e-9);
    formats::SteHeader sh;
    const auto w2 = ste_record(dir.file("m.STE"), 2, 1, &sh);
    EXPECT_EQ(sh.w[formats::kSteWordCasesStored], 2);
    EXPECT_EQ(sh.w[formats::kSteWordBlockWords], 2 * (29 + 8 * 8));
    ASSERT_FALSE(w2.empty());
    EXPECT_NEAR(w2[14], -0.5 * kForce, 1e-4);
    // A second run of the same model keeps both blocks and overwrites them in place.
    const auto again = solve(dir);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    formats::LcdHeader h2;
    lcd_case(dir.file("m.LCD"), 1, &h2);
    EXPECT_EQ(h2.next_record, 38);
    EXPECT_EQ(h2.cases_stored, 2);
    formats::SteHeader sh2;
    ste_record(dir.file("m.STE"), 1, 1, &sh2);
    EXPECT_EQ(sh2.w[formats::kSteWordCasesStored], 2);
}

TEST(StaticsEndToEnd, ForeignLcdIsReplacedNotOverwrittenAcrossCases) {
    TempDir dir;
    Model m(dir);
    uniaxial_bar(m, 0.0);
    ASSERT_TRUE(m.write());
    // An .LCD of this model's size whose next-record word points into a stored block.
    formats::LcdHeader bad = formats::lcd_new_header(12, 12);
    bad.slot[3] = {12, 12};
    bad.cases_stored = 1;
    bad.next_record = 15;
    std::vector<std::uint8_t> bytes(formats::kLcdHeaderBytes + 13 * 80, 0);
    formats::lcd_encode_header(bad, bytes.data());
    ASSERT_TRUE(testsupport::write_file(dir.file("m.LCD"), bytes));
    ASSERT_EQ(solve(dir).exit_code, 0);
    formats::LcdHeader h;
    lcd_case(dir.file("m.LCD"), 1, &h);
    EXPECT_EQ(h.slot[3].count, 0);
    EXPECT_EQ(h.slot[0].first, 12);
    EXPECT_EQ(h.cases_stored, 1);
    EXPECT_EQ(h.next_record, 25);
}

// Two bars at 45 degrees meeting at node 3 under a vertical load P: each bar
// carries P / sqrt 2 in compression; node 3 moves down by sqrt 2 P L0 / (E A)
// with L0 = 1 the bars' horizontal projection... here L = sqrt 2 and
// shortening N L / (E A) = P / (E A), so the drop is sqrt 2 P / (E A).
TEST(StaticsEndToEnd, DeterminateTrussIsExactAtNodes) {
    TempDir dir;
    Model m(dir);
    m.active(1);
    m.node(1, 0, 0, 0);
    m.node(2, 2, 0, 0);
    m.node(3, 1, 1, 0);
    m.group(8);
    m.material(2.0e5, 0.3);
    const double A = 0.5, P = 1000.0;
    m.real_constants({static_cast<float>(A)});
    m.element(1, {1, 3}, 2, 2, 1);
    m.element(2, {3, 2}, 2, 2, 1);
    m.support(1, 111);
    m.support(2, 111);
    m.support(3, 100);
    m.force(1, 3, 0, -P, 0);
    // A load on a support goes straight into its reaction: R = K u - F.
    const double Q = 300.0;
    m.force(1, 1, Q, 0, 0);
    ASSERT_TRUE(m.write());
    const auto r = solve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto nodes = lcd_case(dir.file("m.LCD"), 1, nullptr);
    const double EA = 2.0e5 * A;
    EXPECT_NEAR(nodes.at(3).displacement[0], 0.0, 1e-12);
    EXPECT_NEAR(nodes.at(3).displacement[1], -std::sqrt(2.0) * P / EA, 1e-9);
    EXPECT_NEAR(nodes.at(1).force[0], P / 2 - Q, 1e-3);
    EXPECT_NEAR(nodes.at(1).force[1], P / 2, 1e-3);
    EXPECT_NEAR(nodes.at(2).force[0], -P / 2, 1e-3);
    EXPECT_NEAR(nodes.at(2).force[1], P / 2, 1e-3);
    // The reactions balance every applied load.
    EXPECT_NEAR(nodes.at(1).force[0] + nodes.at(2).force[0] + Q, 0.0, 1e-3);
    EXPECT_NEAR(nodes.at(1).force[1] + nodes.at(2).force[1] - P, 0.0, 1e-3);
    for (std::int32_t e : {1, 2}) {
        const auto w = ste_record(dir.file("m.STE"), 1, e, nullptr);
        ASSERT_EQ(w.size(), 11u);
        EXPECT_NEAR(w[7], -P / std::sqrt(2.0), 1e-2);
        EXPECT_NEAR(w[9], -P / std::sqrt(2.0) / A, 1e-2);
    }
}

// A result file on a full disk (every write to it failing with ENOSPC): the
// write error of that file and exit code 1, never a run that claims success
// with results lost in a buffer.
TEST(StaticsEndToEnd, FullDiskIsAWriteErrorOfTheResultFile) {
#ifndef FAIL_CALL_SHIM
    GTEST_SKIP() << "no call-failing library in a sanitizer build (its run-time must be loaded first)";
#else
    for (const char* name : {"m.STE", "m.LCD"}) {
        TempDir dir;
        Model m(dir);
        uniaxial_bar(m, 0.0);
        ASSERT_TRUE(m.write());
        const auto r = testsupport::run_program(
            testsupport::program_path("statsolve"), {"m"}, "", dir.path(),
            {std::string("LD_PRELOAD=") + FAIL_CALL_SHIM, "FAIL_CALL_OPS=write", std::string("FAIL_CALL_FILES=") + name,
             "FAIL_CALL_AT=1", "FAIL_CALL_ERRNO=" + std::to_string(ENOSPC)});
        EXPECT_EQ(r.exit_code, 1) << name;
        EXPECT_NE(r.err.find(std::string("Error while writing to file m") + (name + 1)), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Problem solved"), std::string::npos) << name;
    }
#endif
}

// A cantilever of four 3-D beams along x (equal I about both axes), clamped at
// node 1, tip load P in -z: nodal deflections P x^2 (3L - x) / 6EI and
// rotations about y of P x (2L - x) / 2EI are exact at the nodes; the clamp
// carries P and the moment P L.
TEST(StaticsEndToEnd, BeamCantileverIsExactAtNodes) {
    TempDir dir;
    Model m(dir);
    m.active(1);
    const double L = 2.0, E = 2.0e5, P = 10.0, A = 0.01, I = 1.0e-4;
    for (int i = 0; i <= 4; ++i) m.node(static_cast<std::uint32_t>(i + 1), L * i / 4, 0, 0);
    m.group(4);
    m.material(E, 0.3);
    m.real_constants({static_cast<float>(A), static_cast<float>(I), static_cast<float>(I), 0.1f, 0.1f});
    for (int e = 1; e <= 4; ++e) m.element(static_cast<std::uint32_t>(e), {e, e + 1}, 2, 2, 1);
    m.support(1, 111111);
    m.force(1, 5, 0, 0, -P);
    ASSERT_TRUE(m.write());
    const auto r = solve(dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto nodes = lcd_case(dir.file("m.LCD"), 1, nullptr);
    for (int i = 0; i <= 4; ++i) {
        const double x = L * i / 4;
        const auto& n = nodes.at(static_cast<std::uint32_t>(i + 1));
        const double w = -P * x * x * (3 * L - x) / (6 * E * I);
        EXPECT_NEAR(n.displacement[2], w, 1e-6 * std::fabs(P * L * L * L / (3 * E * I))) << i;
        // Rotation about y: dw/dx = -theta_y for a right-handed frame (u_z = -theta_y x).
        EXPECT_NEAR(n.displacement[4], P * x * (2 * L - x) / (2 * E * I), 1e-6 * P * L * L / (2 * E * I)) << i;
        EXPECT_NEAR(n.displacement[0], 0.0, 1e-12);
    }
    EXPECT_NEAR(nodes.at(1).force[2], P, 1e-4);
    EXPECT_NEAR(nodes.at(1).force[4], -P * L, 1e-4);
}

TEST(StaticsEndToEnd, UnsupportedModelIsRefused) {
    TempDir dir;
    Model m(dir);
    uniaxial_bar(m, 0.0);
    m.support(2, 0);  // leaves a rotation free: the support set is too weak
    m.support(3, 0);
    ASSERT_TRUE(m.write());
    const auto r = solve(dir);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Not enough boundary conditions"), std::string::npos) << r.err;
}

// The same hexahedral cantilever solved by ccx (fully integrated 8-node bricks
// in both programs): displacements at mid-span and tip agree within 1 % of the
// tip deflection, element centre stresses within 1 % of the largest of them.
TEST(StaticsEndToEnd, CantileverAgreesWithPeerSolver) {
    TESTSUPPORT_REQUIRE_PEER("ccx");
    TempDir dir;
    Model m(dir);
    m.active(1);
    const int nx = 8;
    auto id = [](int i, int j, int k) { return 1 + 4 * i + 2 * k + j; };
    for (int i = 0; i <= nx; ++i)
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j) m.node(static_cast<std::uint32_t>(id(i, j, k)), 0.25 * i, 0.1 * j, 0.1 * k);
    m.group(45);
    m.material(2.1e11, 0.3);
    for (int i = 0; i < nx; ++i)
        m.element(static_cast<std::uint32_t>(i + 1),
                  {id(i, 0, 0), id(i + 1, 0, 0), id(i + 1, 1, 0), id(i, 1, 0), id(i, 0, 1), id(i + 1, 0, 1),
                   id(i + 1, 1, 1), id(i, 1, 1)},
                  4, 8);
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j) m.support(static_cast<std::uint32_t>(id(0, j, k)), 111);
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j) m.force(1, static_cast<std::uint32_t>(id(nx, j, k)), 0, 0, -250.0);
    ASSERT_TRUE(m.write());
    ASSERT_EQ(solve(dir).exit_code, 0);
    const auto ours = lcd_case(dir.file("m.LCD"), 1, nullptr);

    const auto cm = testsupport::ccx_static_model(2.1e11, 0.3, m.coords, m.elements, m.supports, m.forces[1]);
    ASSERT_TRUE(testsupport::write_text(dir.file("peer.inp"), testsupport::ccx_deck(cm)));
    const auto pr = testsupport::run_program(testsupport::find_on_path("ccx"), {"peer"}, "", dir.path());
    ASSERT_EQ(pr.exit_code, 0) << pr.out << pr.err;
    const auto peer = testsupport::ccx_read_displacements(testsupport::read_text(dir.file("peer.dat")));
    ASSERT_FALSE(peer.empty());
    const double tip = peer.at(id(nx, 0, 0))[2];
    ASSERT_LT(tip, 0.0);
    for (int i : {nx / 2, nx})
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j) {
                const int n = id(i, j, k);
                EXPECT_NEAR(ours.at(static_cast<std::uint32_t>(n)).displacement[2], peer.at(n)[2],
                            0.01 * std::fabs(tip))
                    << n;
                EXPECT_NEAR(ours.at(static_cast<std::uint32_t>(n)).displacement[0], peer.at(n)[0],
                            0.01 * std::fabs(tip))
                    << n;
            }
    const auto peer_stress = testsupport::ccx_read_element_stress(testsupport::read_text(dir.file("peer.dat")));
    ASSERT_EQ(peer_stress.size(), static_cast<std::size_t>(nx));
    double largest = 0.0;
    for (const auto& [e, s] : peer_stress)
        for (double v : s) largest = std::max(largest, std::fabs(v));
    ASSERT_GT(largest, 0.0);
    for (const auto& [e, s] : peer_stress) {
        const auto w = ste_record(dir.file("m.STE"), 1, e, nullptr);
        ASSERT_EQ(w.size(), 29u + 8u * 8u) << e;
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(w[14 + k], s[static_cast<std::size_t>(k)], 0.01 * largest) << e << " " << k;
    }
}

}  // namespace
