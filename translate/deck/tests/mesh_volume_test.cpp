// The volume mesher: grid numbering and element counts, node positions on
// skewed, kinked and graded blocks against closed forms, line chains taken
// from either slot of a corner, refused blocks, and the small solvers.
#include <array>
#include <cmath>
#include <cstdint>

#include "translate/deck/mesh_volume.h"
#include "translate/deck/tests/deck_fixture.h"

namespace deck {
namespace {

using namespace shell;

using Point = std::array<double, 3>;

class VolumeMesher : public DeckFixture {
protected:
    // Node counts nx, ny, nz as the CESIZE defaults hold them.
    void counts(std::int32_t nx, std::int32_t ny, std::int32_t nz) {
        store_put_int(store_, TBL_MAS, 40, 7, nx);
        store_put_int(store_, TBL_MAS, 40, 8, ny);
        store_put_int(store_, TBL_MAS, 40, 9, nz);
    }
    // Runs the volume mesher with the fields given after its name.
    void mesh(std::vector<std::string> fields) {
        fields.insert(fields.begin(), "");
        d.cmd.f = fields;
        d.saved.clear();
        mesh_volume(d);
    }
    void mesh_block(const std::string& v) { mesh({v, "1", "2", "3", "4", "5", "6", "7", "8"}); }

    void expect_at(std::int64_t node, const Point& p, double tol = 1e-4) {
        const auto n = static_cast<std::int32_t>(node);
        ASSERT_TRUE(has(TBL_NOD, n)) << "node " << n;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(gr(TBL_NOD, n, 6 + c), p[c], tol) << "node " << n << " coordinate " << c;
    }
    // Both outgoing-line slots of keypoints 1 to 12.
    std::vector<std::int32_t> slots() {
        std::vector<std::int32_t> s;
        for (std::int32_t k = 1; k <= 12; ++k) s.insert(s.end(), {gi(TBL_MSH, k, 15), gi(TBL_MSH, k, 16)});
        return s;
    }
};

// Keypoints 1 to 8 at the given corners, K1-K4 around the bottom face.
std::string block(const std::array<Point, 8>& c) {
    std::string s;
    for (int k = 0; k < 8; ++k)
        s += "K," + std::to_string(k + 1) + "," + std::to_string(c[k][0]) + "," + std::to_string(c[k][1]) + "," +
             std::to_string(c[k][2]) + "\n";
    return s;
}

// The axis-parallel box [0, x] by [0, y] by [0, z].
std::array<Point, 8> box(double x, double y, double z) {
    return {Point{0, 0, 0}, {x, 0, 0}, {x, y, 0}, {0, y, 0}, {0, 0, z}, {x, 0, z}, {x, y, z}, {0, y, z}};
}

// The trilinear map of the unit cube onto the block of corners c.
Point trilinear(const std::array<Point, 8>& c, double u, double v, double w) {
    const double wt[8] = {(1 - u) * (1 - v) * (1 - w), u * (1 - v) * (1 - w), u * v * (1 - w), (1 - u) * v * (1 - w),
                          (1 - u) * (1 - v) * w,       u * (1 - v) * w,       u * v * w,       (1 - u) * v * w};
    Point p{0, 0, 0};
    for (int q = 0; q < 8; ++q)
        for (int k = 0; k < 3; ++k) p[k] += wt[q] * c[q][k];
    return p;
}

TEST_F(VolumeMesher, SkewedBlockOfTwoByThreeByFourCellsLiesOnTheTrilinearMap) {
    const std::array<Point, 8> c = {Point{0, 0, 0}, {2, 0.2, 0.1},   {2.4, 3.1, -0.2}, {-0.3, 2.8, 0.3},
                                    {0.1, -0.2, 4}, {2.2, 0.1, 4.3}, {2.1, 3.3, 3.9},  {0.2, 3, 4.1}};
    // A node and an element already there: the mesh starts after them.
    run("ET,1,45\nMAT,3\nREAL,2\n" + block(c) + "N,5,9,9,9\nE,5,5,5,5,5,5,5,5\nCESIZE,2,3\n");
    store_put_int(store_, TBL_MAS, 40, 9, 5);
    notes.clear();
    mesh_block("7");
    ASSERT_TRUE(notes.empty()) << notes[0];

    EXPECT_EQ(count(TBL_NOD), 1 + 60);
    EXPECT_EQ(count(TBL_ELE), 1 + 24);
    const std::int32_t want[] = {7, 6, 2, 8, 3, 4, 5, 65, 25};
    for (int f = 1; f <= 9; ++f) EXPECT_EQ(gi(TBL_VOL, 7, f), want[f - 1]) << "field " << f;
    EXPECT_EQ(gi(TBL_MAS, 40, 15), 7);
    EXPECT_EQ(gi(TBL_MAS, 40, 10), 0);
    EXPECT_EQ(d.ts.last_element, 25);

    for (int k = 1; k <= 5; ++k)
        for (int j = 1; j <= 4; ++j)
            for (int i = 1; i <= 3; ++i)
                expect_at(grid_node_number(6, i, j, k, 3, 4),
                          trilinear(c, (i - 1) / 2.0, (j - 1) / 3.0, (k - 1) / 4.0));

    // First and last cell; the bottom face's nodes run around (i, j), then the top's.
    EXPECT_EQ(element_nodes(2), (std::vector<std::int32_t>{6, 7, 10, 9, 18, 19, 22, 21}));
    EXPECT_EQ(element_nodes(25), (std::vector<std::int32_t>{49, 50, 53, 52, 61, 62, 65, 64}));
    for (std::int32_t e = 2; e <= 25; ++e) {
        EXPECT_EQ(gi(TBL_ELE, e, 2), 1);
        EXPECT_EQ(gi(TBL_ELE, e, 3), 3);
        EXPECT_EQ(gi(TBL_ELE, e, 4), 2);
        EXPECT_EQ(gi(TBL_ELE, e, 41), -1);
    }
}

TEST_F(VolumeMesher, WithoutCesizeOneElementJoinsTheCorners) {
    const std::array<Point, 8> c = box(1, 2, 3);
    run("ET,1,45\n" + block(c));
    mesh_block("1");
    ASSERT_TRUE(notes.empty()) << notes[0];
    EXPECT_EQ(element_nodes(1), (std::vector<std::int32_t>{1, 2, 4, 3, 5, 6, 8, 7}));
    const int corner_of_node[8] = {0, 1, 3, 2, 4, 5, 7, 6};
    for (int n = 0; n < 8; ++n) expect_at(n + 1, c[corner_of_node[n]]);
    EXPECT_EQ(gi(TBL_VOL, 1, 3), 1);
    EXPECT_EQ(gi(TBL_VOL, 1, 9), 1);
    EXPECT_EQ(gi(TBL_MAS, 40, 7), 0);  // the defaults are not written back
}

TEST_F(VolumeMesher, KinkedEdgeBlendsIntoFacesAndInterior) {
    // The box [0, 2] x [0, 3] x [0, 4] in 2 x 3 x 4 cells whose edge K1-K2 runs
    // through keypoint 9, moved by D = (0, -0.6, 0) off its middle. The edge's
    // halves are equally long, so the grid parameters stay u = (i - 1) / 2,
    // v = (j - 1) / 3, w = (k - 1) / 4. By hand: face k = 1 moves its middle
    // column by (1 - v) D, face j = 1 by (1 - w) D, and the interior blend
    // 0.5 [(1 - v)(1 - w) D + (1 - w)(1 - v) D] = (1 - v)(1 - w) D.
    run("ET,1,45\n" + block(box(2, 3, 4)) + "K,9,1,-0.6\nL,1,9,1\nL,9,2,1\nCESIZE,2,3\n");
    store_put_int(store_, TBL_MAS, 40, 9, 5);
    mesh_block("1");
    ASSERT_TRUE(notes.empty()) << notes[0];
    for (int k = 1; k <= 5; ++k)
        for (int j = 1; j <= 4; ++j)
            for (int i = 1; i <= 3; ++i) {
                const double v = (j - 1) / 3.0, w = (k - 1) / 4.0;
                const double dy = i == 2 ? -0.6 * (1 - v) * (1 - w) : 0.0;
                expect_at(grid_node_number(1, i, j, k, 3, 4), {i - 1.0, j - 1.0 + dy, k - 1.0});
            }
    expect_at(grid_node_number(1, 2, 1, 1, 3, 4), {1, -0.6, 0});   // on the edge
    expect_at(grid_node_number(1, 2, 2, 1, 3, 4), {1, 0.6, 0});    // bottom face
    expect_at(grid_node_number(1, 2, 1, 2, 3, 4), {1, -0.45, 1});  // front face
    expect_at(grid_node_number(1, 2, 2, 2, 3, 4), {1, 0.7, 1});    // interior
}

TEST_F(VolumeMesher, GradedEdgesGradeEveryRowThroughTheBlock) {
    // The four edges along i graded 1:4 from x = 0 (r = 2, divisions 1, 2, 4
    // sevenths of 7), those from K3 and K7 given the other way round: every
    // node of column i lies at x = 0, 1, 3, 7, faces and interior included.
    run("ET,1,45\n" + block(box(7, 2, 2)) + "L,1,2,3,4\nL,3,4,3,0.25\nL,5,6,3,4\nL,7,8,3,0.25\nCESIZE,3,2\n");
    store_put_int(store_, TBL_MAS, 40, 9, 3);
    mesh_block("1");
    ASSERT_TRUE(notes.empty()) << notes[0];
    const double x[4] = {0, 1, 3, 7};
    for (int k = 1; k <= 3; ++k)
        for (int j = 1; j <= 3; ++j)
            for (int i = 1; i <= 4; ++i) expect_at(grid_node_number(1, i, j, k, 4, 3), {x[i - 1], j - 1.0, k - 1.0});
}

TEST_F(VolumeMesher, QuarterAnnulusInACylindricalSystemHasArcEdges) {
    // Radii 1 and 2, height 1, 3 x 3 x 3 points, meshed with the global
    // cylindrical system active: i runs out along the radius, j around, k up.
    run("ET,1,45\nK,1,1\nK,2,2\nK,3,0,2\nK,4,0,1\nK,5,1,0,1\nK,6,2,0,1\nK,7,0,2,1\nK,8,0,1,1\n"
        "CSYS,1\nCESIZE,2,2\n");
    store_put_int(store_, TBL_MAS, 40, 9, 3);
    mesh_block("1");
    ASSERT_TRUE(notes.empty()) << notes[0];
    const double c = std::sqrt(0.5);
    auto node = [](int i, int j, int k) { return grid_node_number(1, i, j, k, 3, 3); };
    // Arcs at 45 degrees on both radii, top and bottom.
    expect_at(node(3, 2, 1), {2 * c, 2 * c, 0});
    expect_at(node(1, 2, 3), {c, c, 1});
    // The inner face (i = 1) blends two arcs and two straight edges: by hand
    // 0.5 (arc at z 0 + arc at z 1) + 0.5 (K1-K5 + K4-K8 midpoints) - the
    // corners' mean = (c, c, 0.5), on the cylinder.
    expect_at(node(1, 2, 2), {c, c, 0.5});
    // The bottom face's middle point: 1.5 (c, c) from the arcs, the radial
    // edges' midpoints (1.5, 0) and (0, 1.5) and the corners; the interior
    // point above it the same at half height.
    expect_at(node(2, 2, 1), {1.5 * c, 1.5 * c, 0});
    expect_at(node(2, 2, 2), {1.5 * c, 1.5 * c, 0.5});
}

TEST_F(VolumeMesher, ChainsAreFoundInEitherSlotAndLeaveThemWhenMeshed) {
    // K1's first slot holds the vertical chain K1-K9-K5, its second the line
    // to K2. The edge K1-K2 passes over the chain that reaches K5, the edge
    // K1-K5 takes it. K4's only line runs up to K8: the edge K4-K1 is straight.
    run("ET,1,45\n" + block(box(1, 1, 2)) + "K,9,0,0,0.5\nL,1,9,1\nL,9,5,1\nL,1,2,1\nL,4,8,2\nCESIZE,1,1\n");
    store_put_int(store_, TBL_MAS, 40, 9, 3);
    ASSERT_EQ(gi(TBL_MSH, 1, 15), 1);
    ASSERT_EQ(gi(TBL_MSH, 1, 16), 3);
    mesh_block("1");
    ASSERT_TRUE(notes.empty()) << notes[0];
    expect_at(grid_node_number(1, 1, 1, 2, 2, 2), {0, 0, 0.5});  // at keypoint 9
    expect_at(grid_node_number(1, 2, 1, 2, 2, 2), {1, 0, 1});    // straight edge K2-K6
    for (std::int32_t k : {1, 4, 9}) {
        EXPECT_EQ(gi(TBL_MSH, k, 15), 0) << "keypoint " << k;
        EXPECT_EQ(gi(TBL_MSH, k, 16), 0) << "keypoint " << k;
    }
    // Meshed again, the edges are straight: the middle layer sits halfway up,
    // numbered after the first mesh.
    mesh_block("2");
    ASSERT_TRUE(notes.empty()) << notes[0];
    const std::int32_t want[] = {2, 13, 3, 8, 2, 2, 3, 24, 4};
    for (int f = 1; f <= 9; ++f) EXPECT_EQ(gi(TBL_VOL, 2, f), want[f - 1]) << "field " << f;
    expect_at(grid_node_number(13, 1, 1, 2, 2, 2), {0, 0, 1});
    EXPECT_EQ(gi(TBL_MAS, 40, 15), 2);
}

TEST(VolumeInterior, ParametersCarryAGradedEdgeIntoFacesAndInterior) {
    // The box [0, 7] x [0, 2] x [0, 2], 4 x 3 x 3 points, its edges set by
    // hand: the edge j = 1, k = 1 graded (x = 0, 1, 3, 7), the other three
    // along i even (x = 0, 7/3, 14/3, 7), the edges along j and k even.
    BlockGrid g;
    g.size(4, 3, 3);
    const double graded[4] = {0, 1, 3, 7}, even[4] = {0, 7.0 / 3, 14.0 / 3, 7};
    auto set = [&](std::int64_t i, std::int64_t j, std::int64_t k, double x, double y, double z) {
        float* p = g.at(i, j, k);
        p[0] = static_cast<float>(x);
        p[1] = static_cast<float>(y);
        p[2] = static_cast<float>(z);
    };
    for (int j : {1, 3})
        for (int k : {1, 3})
            for (int i = 1; i <= 4; ++i) set(i, j, k, j == 1 && k == 1 ? graded[i - 1] : even[i - 1], j - 1, k - 1);
    for (int i : {1, 4})
        for (int m = 1; m <= 3; ++m)
            for (int o : {1, 3}) {
                set(i, m, o, 7.0 * (i - 1) / 3, m - 1, o - 1);
                set(i, o, m, 7.0 * (i - 1) / 3, o - 1, m - 1);
            }
    mesh_volume_interior(g);
    auto par = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
        const auto p = static_cast<std::size_t>(g.index(i, j, k));
        return Point{g.par[0][p], g.par[1][p], g.par[2][p]};
    };
    auto pos = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
        const float* p = g.at(i, j, k);
        return Point{p[0], p[1], p[2]};
    };
    auto near = [](const Point& got, const Point& want) -> ::testing::AssertionResult {
        for (int c = 0; c < 3; ++c)
            if (std::fabs(got[c] - want[c]) > 1e-5)
                return ::testing::AssertionFailure()
                       << "(" << got[0] << ", " << got[1] << ", " << got[2] << ") instead of (" << want[0] << ", "
                       << want[1] << ", " << want[2] << ")";
        return ::testing::AssertionSuccess();
    };
    // Edge parameters: relative arc length, 1/7 and 3/7 on the graded edge.
    EXPECT_TRUE(near(par(2, 1, 1), {1.0 / 7, 0, 0}));
    EXPECT_TRUE(near(par(3, 1, 1), {3.0 / 7, 0, 0}));
    // Faces k = 1 and j = 1 cross u from 1/7 (3/7) to 1/3 (2/3) with the
    // even parameter 1/2 of the other direction: u = 5/21 (23/42); their
    // points lie halfway between the graded and the even column.
    EXPECT_TRUE(near(par(2, 2, 1), {5.0 / 21, 0.5, 0}));
    EXPECT_TRUE(near(par(3, 1, 2), {23.0 / 42, 0, 0.5}));
    EXPECT_TRUE(near(pos(2, 2, 1), {(1 + 7.0 / 3) / 2, 1, 0}));
    EXPECT_TRUE(near(pos(3, 1, 2), {(3 + 14.0 / 3) / 2, 0, 1}));
    // Interior: with c = e = u(i, ny, k) - u(i, 1, k) and v = w = 1/2 the
    // normal equations give u = u(i, 1, k) + c / 2: 2/7 and 17/28. The blend
    // is the mean of the four face points around the point along j and k.
    EXPECT_TRUE(near(par(2, 2, 2), {2.0 / 7, 0.5, 0.5}));
    EXPECT_TRUE(near(par(3, 2, 2), {17.0 / 28, 0.5, 0.5}));
    EXPECT_TRUE(near(pos(2, 2, 2), {(5.0 / 3 + 7.0 / 3) / 2, 1, 1}));
    EXPECT_TRUE(near(pos(3, 2, 2), {(23.0 / 6 + 14.0 / 3) / 2, 1, 1}));
}

struct RefusedCase {
    const char* name;
    const char* deck;                 // after the unit cube K1-K8 and K9 = (5, 5, 5), type 45
    std::array<std::int32_t, 4> mas;  // nx, ny, nz, first-node override (-1: as the deck leaves them)
    std::vector<std::string> fields;  // empty: volume 1 on keypoints 1 to 8
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class VolumeRefused : public VolumeMesher, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(VolumeRefused, NothingIsWrittenAndTheSlotsStay) {
    const RefusedCase& c = GetParam();
    run("ET,1,45\n" + block(box(1, 1, 1)) + "K,9,5,5,5\n" + c.deck);
    for (int f = 0; f < 4; ++f)
        if (c.mas[f] >= 0) store_put_int(store_, TBL_MAS, 40, 7 + f, c.mas[f]);
    const auto before = slots();
    notes.clear();
    if (c.fields.empty())
        mesh_block("1");
    else
        mesh(c.fields);
    EXPECT_EQ(count(TBL_NOD), 0);
    EXPECT_EQ(count(TBL_ELE), 0);
    EXPECT_EQ(count(TBL_VOL), 0);
    EXPECT_EQ(gi(TBL_MAS, 40, 15), 0);
    EXPECT_EQ(slots(), before);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("volume mesh refused"), std::string::npos) << notes[0];
}

constexpr std::array<std::int32_t, 4> kAsIs = {-1, -1, -1, -1};

INSTANTIATE_TEST_SUITE_P(
    Blocks, VolumeRefused,
    ::testing::Values(RefusedCase{"NotASolidElement", "ET,2,42\nTYPE,2\n", kAsIs, {}},
                      RefusedCase{"VolumeNumberZero", "", kAsIs, {"0", "1", "2", "3", "4", "5", "6", "7", "8"}},
                      RefusedCase{
                          "VolumeNumberBeyondTheTable", "", kAsIs, {"401", "1", "2", "3", "4", "5", "6", "7", "8"}},
                      RefusedCase{"BlankCorner", "", kAsIs, {"1", "1", "2", "3", "4", "5", "", "7", "8"}},
                      RefusedCase{"CornerNotDefined", "", kAsIs, {"1", "1", "2", "3", "4", "5", "6", "7", "10"}},
                      RefusedCase{"NoDivisionsAlongK", "", {2, 2, 1, -1}, {}},
                      RefusedCase{"GridBeyondTheNodeTable", "", {10, 10, 11, -1}, {}},
                      RefusedCase{"CountsWhoseProductOverflows", "", {2097152, 2097152, 2097152, -1}, {}},
                      RefusedCase{"NodesPastTheTable", "", {3, 3, 3, 990}, {}},
                      RefusedCase{"LinesThatDoNotMeet", "L,1,9,1\n", kAsIs, {}},
                      RefusedCase{"LaterEdgeLinesDoNotMeet", "L,8,9,1\n", kAsIs, {}},
                      RefusedCase{"LinesInACircle", "L,1,9,1\nL,9,1,1\n", kAsIs, {}},
                      RefusedCase{"LineOfNoDivisions", "L,1,2,0\n", kAsIs, {}},
                      RefusedCase{"DivisionsDoNotMatch", "L,4,8,2\n", kAsIs, {}},
                      // The chain towards K2 sits in K1's second slot, behind the line to K5.
                      RefusedCase{"SecondSlotDivisionsDoNotMatch", "L,1,5,1\nL,1,2,3\n", kAsIs, {}},
                      RefusedCase{"NegativeDivisions", "L,1,9,3\nL,9,2,-2\n", kAsIs, {}},
                      RefusedCase{"SpacingRatioNotPositive", "L,2,6,1,-1\n", kAsIs, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VolumeFaces, FaceNodesFollowTheirGridPlanes) {
    // Grid 4 x 3 x 5 from node 100: point (a, b) of each face.
    struct {
        int face;
        std::int64_t i, j, k;
    } const cases[] = {{1, 2, 3, 1}, {2, 2, 3, 5}, {3, 1, 2, 3}, {4, 4, 2, 3}, {5, 2, 1, 3}, {6, 2, 3, 3}};
    for (const auto& c : cases) {
        const std::int64_t a = c.face <= 2 ? c.i : (c.face <= 4 ? c.j : c.i);
        const std::int64_t b = c.face <= 2 ? c.j : c.k;
        EXPECT_EQ(mesh_face_node(100, c.face, a, b, 4, 3, 5), grid_node_number(100, c.i, c.j, c.k, 4, 3))
            << "face " << c.face;
    }
    EXPECT_EQ(mesh_face_node(100, 0, 1, 1, 4, 3, 5), 0);
    EXPECT_EQ(mesh_face_node(100, 7, 1, 1, 4, 3, 5), 0);
}

TEST(VolumeSolvers, ThreeByThreeByCramersRule) {
    // Column by column; the right-hand side is made from a known solution.
    const double m[9] = {4, 1, 0, 1, 3, 1, 0, 1, 2};
    const double x[3] = {0.5, -1.25, 2.0};
    double r[3];
    for (int row = 0; row < 3; ++row) r[row] = m[row] * x[0] + m[3 + row] * x[1] + m[6 + row] * x[2];
    EXPECT_TRUE(mesh_solve3(m, r));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[i], x[i], 1e-12);

    // Singular, and of negative determinant: the right-hand side stays.
    const double singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
    const double negative[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    for (const double* a : {singular, negative}) {
        double keep[3] = {1, 2, 3};
        EXPECT_FALSE(mesh_solve3(a, keep));
        EXPECT_EQ(keep[0], 1);
        EXPECT_EQ(keep[1], 2);
        EXPECT_EQ(keep[2], 3);
    }
}

TEST(VolumeSolvers, FourByFourWithFullPivoting) {
    // Zeros on the diagonal force row exchanges; the solution comes out in order.
    const double m[16] = {0, 2, 1, 0, 3, 0, 0, 1, 1, 1, 0, 4, 0, 5, 2, 0};  // column by column
    const double x[4] = {1, -2, 0.5, 3};
    double r[4] = {0, 0, 0, 0};
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) r[row] += m[4 * col + row] * x[col];
    EXPECT_TRUE(mesh_solve4(m, r));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(r[i], x[i], 1e-12) << i;

    // Two equal rows: no pivot is left for the last step.
    const double singular[16] = {1, 1, 0, 0, 2, 2, 1, 0, 3, 3, 0, 1, 4, 4, 1, 1};
    double s[4] = {1, 2, 3, 4};
    EXPECT_FALSE(mesh_solve4(singular, s));
}

}  // namespace
}  // namespace deck
