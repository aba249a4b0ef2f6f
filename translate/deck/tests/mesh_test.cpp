// The area mesher: grid numbering, elements, side nodes along straight,
// graded and curved sides, interior nodes, collapsed sides and refused meshes.
#include <cmath>

#include "translate/deck/mesh.h"
#include "translate/deck/tests/deck_fixture.h"

namespace deck {
namespace {

using namespace shell;

// Runs small command decks through the area and line meshers, then compares the tables they fill
// with results worked by hand. Each test builds keypoints, lines and divisions as deck text,
// passes it to run, and reads nodes, elements and mesh records back from the store. Order inside a
// deck matters: the element type, keypoints, lines and CESIZE precede the mesh command that uses
// them. Line tests use a derived fixture that calls the mesher directly once run has prepared the
// store. Refusal tests check that a rejected mesh leaves the tables empty and produces a message.
class Mesher : public DeckFixture {
protected:
    void xyz(std::int32_t node, float out[3]) {
        for (int c = 0; c < 3; ++c) out[c] = gr(TBL_NOD, node, 6 + c);
    }
    // A failed ASSERT_TRUE returns from this helper only, so coordinates of an absent node are not
    // compared, while the calling test carries on with its next check.
    void expect_at(std::int32_t node, double x, double y, double z = 0.0, double tol = 1e-5) {
        ASSERT_TRUE(has(TBL_NOD, node)) << "node " << node;
        EXPECT_NEAR(gr(TBL_NOD, node, 6), x, tol) << "node " << node;
        EXPECT_NEAR(gr(TBL_NOD, node, 7), y, tol) << "node " << node;
        EXPECT_NEAR(gr(TBL_NOD, node, 8), z, tol) << "node " << node;
    }
};

// The unit square 1-2-3-4 with a given element type.
std::string square(const std::string& type) { return "ET,1," + type + "\nK,1\nK,2,1\nK,3,1,1\nK,4,0,1\n"; }

// The expected counts follow from the divisions: m by n divisions give (m + 1)(n + 1) nodes and m
// * n cells, with two elements per cell for triangles. The cesize text is either empty or a whole
// line with its line break, because it is pasted into the deck.
struct GridCase {
    const char* name;
    const char* type;
    const char* cesize;
    int nodes, elements, per_element;
};
// GoogleTest finds this overload through the argument's namespace and prints the case name in
// failure messages instead of the bytes of the struct.
void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class MeshGrid : public Mesher, public ::testing::WithParamInterface<GridCase> {};

TEST_P(MeshGrid, NodeAndElementCounts) {
    const GridCase& c = GetParam();
    // Area number 7 differs from the first node and element number, 1, so a record that mixes them
    // up fails the checks below.
    run(square(c.type) + c.cesize + "A,1,2,3,4\nAMESH,7\n");
    EXPECT_TRUE(notes.empty()) << (notes.empty() ? "" : notes[0]);
    EXPECT_EQ(count(TBL_NOD), c.nodes);
    EXPECT_EQ(count(TBL_ELE), c.elements);
    // In order: area number, first node, first element and nodes per element.
    const std::int32_t want[] = {7, 1, 1, c.per_element};
    for (int f = 1; f <= 4; ++f) EXPECT_EQ(gi(TBL_ARE, 7, f), want[f - 1]) << "field " << f;
    // Fields 5 and 6 hold the points along the two grid directions. For 3 by 2 divisions they
    // multiply to 4 * 3 = 12.
    EXPECT_EQ(gi(TBL_ARE, 7, 5) * gi(TBL_ARE, 7, 6), c.nodes);
    // Fields 8 and 9 are the last node and last element numbers. They equal the counts only
    // because this mesh starts at 1 in an empty store.
    EXPECT_EQ(gi(TBL_ARE, 7, 8), c.nodes);
    EXPECT_EQ(gi(TBL_ARE, 7, 9), c.elements);
    EXPECT_EQ(gi(TBL_MAS, 40, 14), 7);
    EXPECT_EQ(d.ts.last_element, c.elements);
    for (std::int32_t e = 1; e <= c.elements; ++e) {
        EXPECT_EQ(gi(TBL_ELE, e, 5), c.per_element);
        EXPECT_EQ(gi(TBL_ELE, e, 41), -1);
    }
}

// Ten by one divisions give 11 * 2 = 22 nodes. Without CESIZE each direction gets one division,
// hence four nodes and one element.
INSTANTIATE_TEST_SUITE_P(Areas, MeshGrid,
                         ::testing::Values(GridCase{"QuadWithoutCesize", "42", "", 4, 1, 4},
                                           GridCase{"Quad3By2", "42", "CESIZE,3,2\n", 12, 6, 4},
                                           GridCase{"Triangles3By2", "2", "CESIZE,3,2\n", 12, 12, 3},
                                           GridCase{"Shell10By1", "63", "CESIZE,10,1\n", 22, 10, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Mesher, OneCellTakesTheKeypointsInGridOrder) {
    run(square("42") + "N,5,9,9\nE,5,5,5,5\nA,1,2,3,4\nAMESH,1\n");
    // First node after the highest (5), first element after the highest (1).
    expect_at(6, 0, 0);
    expect_at(7, 1, 0);
    expect_at(8, 0, 1);
    expect_at(9, 1, 1);
    // Nodes are numbered row by row, so K4 gets 8 and K3 gets 9. The element has to go round the
    // cell, which is why 9 comes before 8.
    EXPECT_EQ(element_nodes(2), (std::vector<std::int32_t>{6, 7, 9, 8}));
    EXPECT_EQ(gi(TBL_ARE, 1, 3), 2);
}

TEST_F(Mesher, QuadrilateralsAndTrianglesRunCounterClockwise) {
    run(square("42") + "MAT,3\nREAL,2\nCESIZE,2,1\nA,1,2,3,4\nAMESH,1\n");
    // Two divisions put nodes 1 to 3 on the bottom row and 4 to 6 on the top. The first cell runs
    // 1, 2 along the bottom and returns 5, 4 along the top.
    EXPECT_EQ(element_nodes(1), (std::vector<std::int32_t>{1, 2, 5, 4}));
    EXPECT_EQ(element_nodes(2), (std::vector<std::int32_t>{2, 3, 6, 5}));
    EXPECT_EQ(gi(TBL_ELE, 1, 3), 3);
    EXPECT_EQ(gi(TBL_ELE, 1, 4), 2);
}

TEST_F(Mesher, TrianglesSplitEachCellAlongOneDiagonal) {
    run(square("2") + "CESIZE,2,1\nA,1,2,3,4\nAMESH,1\n");
    // With a, b on the lower row of a cell and c, d above them, the two triangles are (a, b, c)
    // and (b, d, c), both counterclockwise. The first cell has a = 1, b = 2, c = 4, d = 5 and is
    // cut along 2-4.
    const std::vector<std::int32_t> want[] = {{1, 2, 4}, {2, 5, 4}, {2, 3, 5}, {3, 6, 5}};
    for (int e = 0; e < 4; ++e) EXPECT_EQ(element_nodes(e + 1), want[e]) << "element " << e + 1;
}

struct EdgeCase {
    const char* name;
    const char* deck;       // keypoints 1 and 2 on the x axis, lines, CESIZE
    std::vector<double> x;  // nodes 1.. along the first side
};
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class MeshEdge : public Mesher, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(MeshEdge, NodesAlongTheFirstSide) {
    const EdgeCase& c = GetParam();
    run(std::string("ET,1,42\n") + c.deck + "K,3,7,1\nK,4,0,1\nA,1,2,3,4\nAMESH,1\n");
    // GoogleTest evaluates the streamed notes[0] only when the assertion fails, that is, when at
    // least one note exists.
    ASSERT_TRUE(notes.empty()) << notes[0];
    for (std::size_t i = 0; i < c.x.size(); ++i) expect_at(static_cast<std::int32_t>(i + 1), c.x[i], 0);
}

// The step between neighbouring divisions is r = ratio^(1 / (n - 1)). A ratio of 0.25 over 3
// divisions gives r = 0.5 and parts 4, 2, 1 of 7. In the two-line case the second line covers 6
// units with r = 2, so its parts are 2 and 4.
INSTANTIATE_TEST_SUITE_P(
    Sides, MeshEdge,
    ::testing::Values(EdgeCase{"StraightWithoutLines", "K,1\nK,2,7\nCESIZE,7,1\n", {0, 1, 2, 3, 4, 5, 6, 7}},
                      // Ratio 4 over 3 divisions: r = 2, divisions 1, 2, 4 sevenths.
                      EdgeCase{"GradedLine", "K,1\nK,2,7\nL,1,2,3,4\nCESIZE,3,1\n", {0, 1, 3, 7}},
                      EdgeCase{"GradedTheOtherWay", "K,1\nK,2,7\nL,1,2,3,0.25\nCESIZE,3,1\n", {0, 4, 6, 7}},
                      // Two lines of 1 and 2 divisions make one side of 3; each its own ratio.
                      EdgeCase{"TwoLines", "K,1\nK,5,1\nK,2,7\nL,1,5,1\nL,5,2,2,2\nCESIZE,3,1\n", {0, 1, 3, 7}}),
    [](const auto& info) { return std::string(info.param.name); });

// The keypoints are entered before CSYS,1 and are therefore Cartesian: K3 is the point (0, 2), not
// radius 0 at angle 2. Only the sides are interpolated in the cylindrical system.
TEST_F(Mesher, SidesInACylindricalSystemAreArcs) {
    // A quarter annulus, radii 1 and 2, meshed with the global cylindrical system active.
    run("ET,1,42\nK,1,1\nK,2,2\nK,3,0,2\nK,4,0,1\nCSYS,1\nCESIZE,2,4\nA,1,2,3,4\nAMESH,1\n");
    ASSERT_TRUE(notes.empty()) << notes[0];
    // Side K2-K3 (i = 3): radius 2, angles 0, 22.5, 45, 67.5, 90.
    const double pi = std::acos(-1.0);
    for (int j = 1; j <= 5; ++j) {
        const double a = (j - 1) * 22.5 * pi / 180.0;
        // Rows have three points, so i = 3 in row j is node 3 + 3(j - 1), and the inner arc at i =
        // 1 is two numbers lower.
        expect_at(3 + 3 * (j - 1), 2 * std::cos(a), 2 * std::sin(a));
        expect_at(1 + 3 * (j - 1), std::cos(a), std::sin(a));
    }
    // Interior (2, 3): the Coons blend of the arcs at u = v = 1/2 is the point at
    // radius 1.5 and 45 degrees, worked by hand from the sides and corners.
    expect_at(grid_node_number(1, 2, 3, 1, 3, 5), 1.5 * std::cos(pi / 4), 1.5 * std::sin(pi / 4));
}

TEST_F(Mesher, AnEndOnTheAxisMakesTheSideStraight) {
    run("ET,1,42\nK,1\nK,2,2\nK,3,2,2\nK,4,0,2\nCSYS,1\nCESIZE,2,2\nA,1,2,3,4\nAMESH,1\n");
    ASSERT_TRUE(notes.empty()) << notes[0];
    expect_at(2, 1, 0);  // side K1-K2 starts on the axis
    // This is the check that tells the two rules apart. Interpolating radius and angle from K4 (2,
    // 90 degrees) to the origin, with its angle taken as 0, would put the midpoint at radius 1 and
    // 45 degrees instead of (0, 1).
    expect_at(4, 0, 1);  // side K4-K1 ends on it
}

// With straight, evenly divided sides the Coons blend reduces to the bilinear map of the four
// corners, which gives a closed form for every node. For i = 3, j = 2, u = 1/2 and v = 1/3 give
// the point (7/3, 5/6).
TEST_F(Mesher, SkewedAreaInteriorLiesOnTheBilinearMap) {
    run("ET,1,42\nK,1\nK,2,4\nK,3,5,3\nK,4,1,2\nCESIZE,4,3\nA,1,2,3,4\nAMESH,1\n");
    const double p[4][2] = {{0, 0}, {4, 0}, {5, 3}, {1, 2}};
    for (int j = 1; j <= 4; ++j)
        for (int i = 1; i <= 5; ++i) {
            const double u = (i - 1) / 4.0, v = (j - 1) / 3.0;
            const double w[4] = {(1 - u) * (1 - v), u * (1 - v), u * v, (1 - u) * v};
            double x = 0, y = 0;
            for (int k = 0; k < 4; ++k) x += w[k] * p[k][0], y += w[k] * p[k][1];
            expect_at(static_cast<std::int32_t>(grid_node_number(1, i, j, 1, 5, 4)), x, y, 0, 1e-4);
        }
}

TEST_F(Mesher, GradedBottomLeansTheInteriorColumns) {
    // Bottom graded 1:4 (x = 0, 1, 3, 7), top even (x = 0, 7/3, 14/3, 7): the
    // middle row's columns lie halfway between.
    run("ET,1,42\nK,1\nK,2,7\nK,3,7,2\nK,4,0,2\nL,1,2,3,4\nCESIZE,3,2\nA,1,2,3,4\nAMESH,1\n");
    ASSERT_TRUE(notes.empty()) << notes[0];
    // Rows have four points, so the middle row is nodes 5 to 8, and 6 and 7 are its two interior
    // ones.
    expect_at(6, (1 + 7.0 / 3) / 2, 1, 0, 1e-4);
    expect_at(7, (3 + 14.0 / 3) / 2, 1, 0, 1e-4);
}

// Naming K3 twice shrinks the top side to a point. Its nodes 7, 8 and 9 become node 7 alone, so
// the upper cells repeat 7 as their last two nodes.
TEST_F(Mesher, CollapsedSideMergesIntoItsFirstNode) {
    run(square("42") + "K,3,1,1\nCESIZE,2,2\nA,1,2,3,3\nAMESH,1\n");
    ASSERT_TRUE(notes.empty()) << notes[0];
    EXPECT_FALSE(has(TBL_NOD, 8));
    EXPECT_FALSE(has(TBL_NOD, 9));
    expect_at(7, 1, 1);
    EXPECT_EQ(element_nodes(3), (std::vector<std::int32_t>{4, 5, 7, 7}));
    EXPECT_EQ(element_nodes(4), (std::vector<std::int32_t>{5, 6, 7, 7}));
    // The record still ends at 9: merged nodes are absent from the table, but their numbers remain
    // part of the mesh's range.
    EXPECT_EQ(gi(TBL_ARE, 1, 8), 9);
}

TEST_F(Mesher, CollapsedSideDropsItsTriangles) {
    // Triangles along a collapsed first side: the (a, b, c) ones vanish, their
    // numbers stay used; the (b, d, c) ones fan from the keeper.
    run("ET,1,35\nK,1\nK,2,1,1\nK,3,0,1\nCESIZE,2,1\nA,1,1,2,3\nAMESH,1\n");
    ASSERT_TRUE(notes.empty()) << notes[0];
    EXPECT_FALSE(has(TBL_ELE, 1));
    EXPECT_FALSE(has(TBL_ELE, 3));
    // Nodes 1 to 3 merge into 1. In the first cell (1, 2, 4) becomes (1, 1, 4) and is dropped,
    // while (2, 5, 4) becomes (1, 5, 4) and keeps number 2.
    EXPECT_EQ(element_nodes(2), (std::vector<std::int32_t>{1, 5, 4}));
    EXPECT_EQ(element_nodes(4), (std::vector<std::int32_t>{1, 6, 5}));
    EXPECT_EQ(gi(TBL_ARE, 1, 9), 4);
    EXPECT_EQ(d.ts.last_element, 4);
}

TEST_F(Mesher, MeshedLinesLeaveTheirChains) {
    run(square("42") + "L,1,2,2\nL,2,3,1\nCESIZE,2,1\nA,1,2,3,4\nAMESH,1\n");
    ASSERT_TRUE(notes.empty()) << notes[0];
    // Field 15 is a keypoint's first outgoing line; zero means no chain starts there any more.
    EXPECT_EQ(gi(TBL_MSH, 1, 15), 0);
    EXPECT_EQ(gi(TBL_MSH, 2, 15), 0);
    // Meshed again: the sides are straight now and take the grid's divisions.
    more("CESIZE,1,1\nAMESH,2\n");
    ASSERT_TRUE(notes.empty()) << notes[0];
    // The first mesh used nodes 1 to 6, so this one-cell grid takes 7 to 10. Had the two-division
    // line still been attached to K1, it would not have matched the single division asked for
    // here.
    EXPECT_EQ(gi(TBL_ARE, 2, 2), 7);
    EXPECT_EQ(gi(TBL_ARE, 2, 8), 10);
}

struct RefusedCase {
    const char* name;
    const char* deck;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class MeshRefused : public Mesher, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(MeshRefused, NothingIsWritten) {
    run(std::string("ET,1,42\nK,1\nK,2,1\nK,3,1,1\nK,4,0,1\nK,5,2\n") + GetParam().deck);
    EXPECT_EQ(count(TBL_NOD), 0);
    EXPECT_EQ(count(TBL_ELE), 0);
    EXPECT_EQ(count(TBL_ARE), 0);
    EXPECT_EQ(gi(TBL_MAS, 40, 14), 0);
    // A refusal may be reported as a note or as a box, so either one satisfies the check.
    EXPECT_GE(notes.size() + boxes.size(), 1u);
}

// Several decks isolate one rule. The negative divisions add up to 3 - 2 = 1, which matches the
// default total, so the sum alone cannot reveal them. N,990 makes a 16-node grid start at 991, and
// NDELE removes that node afterwards so that the count can be zero.
INSTANTIATE_TEST_SUITE_P(
    Decks, MeshRefused,
    ::testing::Values(RefusedCase{"NoAreaGiven", "AMESH,1\n"}, RefusedCase{"AreaOfThreeSides", "A,1,2,3\nAMESH,1\n"},
                      RefusedCase{"LinesThatDoNotMeet", "L,1,5,1\nA,1,2,3,4\nAMESH,1\n"},
                      RefusedCase{"LinesInACircle", "L,1,5,1\nL,5,1,1\nA,1,2,3,4\nAMESH,1\n"},
                      RefusedCase{"DivisionsDoNotMatch", "L,1,2\nCESIZE,3,2\nA,1,2,3,4\nAMESH,1\n"},
                      RefusedCase{"NegativeDivisions", "L,1,5,3\nL,5,2,-2\nA,1,2,3,4\nAMESH,1\n"},
                      RefusedCase{"SpacingRatioNotPositive", "L,1,2,2,-1\nCESIZE,2,1\nA,1,2,3,4\nAMESH,1\n"},
                      RefusedCase{"GridBeyondCapacity", "CESIZE,40,40\nA,1,2,3,4\nAMESH,1\n"},
                      RefusedCase{"NodesPastTheTable", "N,990\nCESIZE,3,3\nA,1,2,3,4\nAMESH,1\nNDELE,990\n"},
                      RefusedCase{"TwoCollapsedSides", "A,1,1,2,2\nAMESH,1\n"},
                      RefusedCase{"NotAnAreaElement", "A,1,2,3,4\nET,2,45\nTYPE,2\nAMESH,1\n"},
                      RefusedCase{"AreaNumberOutOfRange", "A,1,2,3,4\nAMESH,401\n"},
                      RefusedCase{"AreaNumberZero", "A,1,2,3,4\nAMESH,0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace deck

namespace deck {
namespace {

using namespace shell;

// Calls mesh_line directly with prepared command fields instead of going through deck text. Call
// run first, since it defines the element type, keypoints and lines the mesher reads.
class LineMesher : public Mesher {
protected:
    // Runs the line mesher with the fields given after its name.
    void mesh(std::vector<std::string> fields) {
        // Index 0 is the place of the command name, so this blank entry shifts the arguments to
        // fields 1 onwards.
        fields.insert(fields.begin(), "");
        d.cmd.f = fields;
        d.saved.clear();
        mesh_line(d);
    }
};

TEST_F(LineMesher, StraightWithoutLinesTakesTwoNodes) {
    run("ET,1,8\nK,1\nK,2,2\n");
    mesh({"3", "1", "2"});
    ASSERT_TRUE(notes.empty()) << notes[0];
    expect_at(1, 0, 0);
    expect_at(2, 2, 0);
    EXPECT_EQ(element_nodes(1), (std::vector<std::int32_t>{1, 2}));
    const std::int32_t want[] = {3, 1, 1, 2, 2, 0, 0, 2, 1};
    for (int f = 1; f <= 9; ++f) EXPECT_EQ(gi(TBL_LIN, 3, f), want[f - 1]) << "field " << f;
    // No CESIZE was given, yet the count of two nodes is stored in the slot for the first
    // direction. The line mesh number goes to slot 13.
    EXPECT_EQ(gi(TBL_MAS, 40, 7), 2);
    EXPECT_EQ(gi(TBL_MAS, 40, 13), 3);
}

// Three and two divisions match the five of CESIZE. The row is nodes 8 to 13, with the joint at x
// = 3 present once, as node 11; separate meshes of the two lines would need seven nodes.
TEST_F(LineMesher, ChainOfTwoLinesSharesItsJointNode) {
    run("ET,1,4\nK,1\nK,2,3\nK,3,5\nK,9,0,0,1\nL,1,2,3\nL,2,3,2\nCESIZE,5,1\nN,7,9,9\n");
    mesh({"1", "1", "3", "9"});
    ASSERT_TRUE(notes.empty()) << notes[0];
    for (int i = 0; i < 6; ++i) expect_at(8 + i, i, 0);
    expect_at(14, 0, 0, 1);  // the orientation node follows the row
    for (std::int32_t e = 1; e <= 5; ++e)
        EXPECT_EQ(element_nodes(e), (std::vector<std::int32_t>{7 + e, 8 + e, 14})) << "element " << e;
    EXPECT_EQ(gi(TBL_LIN, 1, 3), 1);
    EXPECT_EQ(gi(TBL_LIN, 1, 9), 5);
    for (std::int32_t k : {1, 2, 3}) EXPECT_EQ(gi(TBL_MSH, k, 15), 0) << "keypoint " << k;
}

// The ring is closed in position only: node 4 coincides with node 1 but is a node of its own, so
// three elements use four nodes.
TEST_F(LineMesher, ChainFromAKeypointBackToItselfIsARing) {
    run("ET,1,8\nK,1\nK,2,2\nK,3,0,2\nL,1,2,1\nL,2,3,1\nL,3,1,1\nCESIZE,3,1\n");
    mesh({"1", "1", "1"});
    ASSERT_TRUE(notes.empty()) << notes[0];
    expect_at(1, 0, 0);
    expect_at(2, 2, 0);
    expect_at(3, 0, 2);
    expect_at(4, 0, 0);  // the chain ends where it began
    for (std::int32_t e = 1; e <= 3; ++e)
        EXPECT_EQ(element_nodes(e), (std::vector<std::int32_t>{e, e + 1})) << "element " << e;
    EXPECT_EQ(gi(TBL_LIN, 1, 5), 4);
    for (std::int32_t k : {1, 2, 3}) EXPECT_EQ(gi(TBL_MSH, k, 15), 0) << "keypoint " << k;
}

struct LineRefusedCase {
    const char* name;
    const char* deck;
    std::vector<std::string> fields;
    std::int32_t first_line = 0;  // keypoint 1's first outgoing line
};
void PrintTo(const LineRefusedCase& c, std::ostream* os) { *os << c.name; }

class LineMeshRefused : public LineMesher, public ::testing::WithParamInterface<LineRefusedCase> {};

TEST_P(LineMeshRefused, NothingIsWritten) {
    run(std::string("K,1\nK,2,3\nK,3,5\n") + GetParam().deck);
    // Drops whatever the deck itself reported, because the test expects exactly one note from the
    // mesher.
    notes.clear();
    mesh(GetParam().fields);
    EXPECT_EQ(count(TBL_NOD), 0);
    EXPECT_EQ(count(TBL_ELE), 0);
    EXPECT_EQ(count(TBL_LIN), 0);
    EXPECT_EQ(notes.size(), 1u);
    // The first keypoint keeps its first line: nothing counts as meshed.
    EXPECT_EQ(gi(TBL_MSH, 1, 15), GetParam().first_line);
}

// Fields are mesh number, start, end and, for beams, the orientation keypoint. In the chain that
// ends elsewhere, 1 + 1 divisions agree with CESIZE, leaving the wrong end keypoint as the cause;
// in the ring of other divisions the path closes, but 3 does not equal 5.
INSTANTIATE_TEST_SUITE_P(
    Chains, LineMeshRefused,
    ::testing::Values(
        LineRefusedCase{"NotALineElement", "ET,1,42\n", {"1", "1", "2"}},
        LineRefusedCase{"DivisionsDoNotMatch", "ET,1,8\nL,1,2,3\nL,2,3,2\nCESIZE,4,1\n", {"1", "1", "3"}, 1},
        LineRefusedCase{"LinesInACircle", "ET,1,8\nL,1,2,1\nL,2,1,1\n", {"1", "1", "3"}, 1},
        LineRefusedCase{"SameKeypointChainLeadsAway", "ET,1,8\nL,1,2,1\n", {"1", "1", "1"}, 1},
        LineRefusedCase{"SameKeypointChainEndsElsewhere", "ET,1,8\nL,1,2,1\nL,2,3,1\nCESIZE,2,1\n", {"1", "1", "1"}, 1},
        LineRefusedCase{"SameKeypointWithoutLines", "ET,1,8\n", {"1", "1", "1"}},
        LineRefusedCase{
            "SameKeypointRingOfOtherDivisions", "ET,1,8\nL,1,2,1\nL,2,3,1\nL,3,1,1\nCESIZE,5,1\n", {"1", "1", "1"}, 1},
        LineRefusedCase{"BeamWithoutOrientation", "ET,1,4\n", {"1", "1", "2"}},
        LineRefusedCase{"MissingKeypoint", "ET,1,8\n", {"1", "1", "7"}},
        LineRefusedCase{"BlankMeshNumber", "ET,1,8\n", {"", "1", "2"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace deck
