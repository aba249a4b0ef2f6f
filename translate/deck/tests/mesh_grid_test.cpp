// The grid-element generators: connectivity of line rows and of quadrilateral
// and triangle grids against the grid numbering, the mesh record's fields,
// and refused calls that write nothing.
#include <functional>

#include "translate/deck/mesh_grid.h"
#include "translate/deck/store_access.h"
#include "translate/deck/tests/deck_fixture.h"

namespace deck {
namespace {

using namespace shell;
using Nodes = std::vector<std::int32_t>;

// Calls the two grid-element generators with explicit numbers and compares the elements and the
// mesh record they write with lists worked out by hand. They take a mesh number, the first node
// and element, a count and the element attributes, and derive node lists from the numbering alone,
// so no nodes are created here. The mesh record has to exist before a call, which is why the
// fixture prepares one line and one area record. Accepted calls are checked for fields 3 and 9 of
// that record, refused ones for leaving tables and record untouched.
class GridElements : public DeckFixture {
protected:
    void SetUp() override {
        DeckFixture::SetUp();
        // Field 1 holding the record's own number makes it present. Line mesh 2 and area mesh 3
        // are used throughout; the cases with an absent record name other numbers.
        put_i(d, TBL_LIN, 2, 1, 2);
        put_i(d, TBL_ARE, 3, 1, 3);
    }
};

struct AreaCase {
    const char* name;
    // nx counts nodes, so a row has nx - 1 cells. per_element is 4 for one quadrilateral per cell
    // or 3 for two triangles, and the expected list then holds cells or 2 x cells entries.
    std::int32_t first_node, nx, first_element, per_element, cells;
    std::vector<Nodes> elements;  // from the first element on
};
void PrintTo(const AreaCase& c, std::ostream* os) { *os << c.name; }

class AreaGridElements : public GridElements, public ::testing::WithParamInterface<AreaCase> {};

TEST_P(AreaGridElements, CellsBecomeElementsOnTheGridNumbering) {
    const AreaCase& c = GetParam();
    // Set before the call, because the generator puts this value into field 41 of each element.
    put_i(d, TBL_MAS, 3, 45, 6);
    ASSERT_TRUE(
        mesh_grid_area_elements(d, 3, c.first_node, c.nx, 0, c.first_element, c.per_element, c.cells, 42, 5, 8));
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(count(TBL_ELE), static_cast<int>(c.elements.size()));
    for (std::size_t k = 0; k < c.elements.size(); ++k) {
        const std::int32_t e = c.first_element + static_cast<std::int32_t>(k);
        // With n as a cell's lowest node, a quadrilateral is (n, n + 1, n + 1 + nx, n + nx), and
        // triangles are (n, n + 1, n + nx) and (n + 1, n + 1 + nx, n + nx). The fourth cell with
        // nx = 4 from node 1 opens the second row at n = 5, giving (5, 6, 10, 9).
        EXPECT_EQ(element_nodes(e), c.elements[k]) << "element " << e;
        EXPECT_EQ(gi(TBL_ELE, e, 1), e);
        EXPECT_EQ(gi(TBL_ELE, e, 2), 42);
        EXPECT_EQ(gi(TBL_ELE, e, 3), 5);
        EXPECT_EQ(gi(TBL_ELE, e, 4), 8);
        EXPECT_EQ(gi(TBL_ELE, e, 41), 6) << "element system from .MAS record 3 field 45";
    }
    EXPECT_EQ(gi(TBL_ARE, 3, 3), c.first_element);
    EXPECT_EQ(gi(TBL_ARE, 3, 4), c.per_element);
    // With no cells this is one below the first element: first 9, last 8, an empty range.
    EXPECT_EQ(gi(TBL_ARE, 3, 9), c.first_element + static_cast<std::int32_t>(c.elements.size()) - 1);
    for (int f : {2, 5, 6, 8}) EXPECT_EQ(gi(TBL_ARE, 3, f), 0) << "field " << f << " is left alone";
}

// Nodes of the 3 x 4 grid from node 11: rows 11-13, 14-16, 17-19, 20-22.
INSTANTIATE_TEST_SUITE_P(
    Grids, AreaGridElements,
    ::testing::Values(
        AreaCase{"TwoQuadrilateralCells", 1, 3, 1, 4, 2, {{1, 2, 5, 4}, {2, 3, 6, 5}}},
        AreaCase{"TwoCellsOfTriangles", 1, 3, 1, 3, 2, {{1, 2, 4}, {2, 5, 4}, {2, 3, 5}, {3, 6, 5}}},
        AreaCase{"Quadrilaterals3By4",
                 11,
                 3,
                 21,
                 4,
                 6,
                 {{11, 12, 15, 14},
                  {12, 13, 16, 15},
                  {14, 15, 18, 17},
                  {15, 16, 19, 18},
                  {17, 18, 21, 20},
                  {18, 19, 22, 21}}},
        AreaCase{"Triangles3By4",
                 11,
                 3,
                 21,
                 3,
                 6,
                 {{11, 12, 14},
                  {12, 15, 14},
                  {12, 13, 15},
                  {13, 16, 15},
                  {14, 15, 17},
                  {15, 18, 17},
                  {15, 16, 18},
                  {16, 19, 18},
                  {17, 18, 20},
                  {18, 21, 20},
                  {18, 19, 21},
                  {19, 22, 21}}},
        // Three cells to a row: the fourth cell starts the second row.
        AreaCase{"FourCellsOfAWiderRow", 1, 4, 7, 4, 4, {{1, 2, 6, 5}, {2, 3, 7, 6}, {3, 4, 8, 7}, {5, 6, 10, 9}}},
        AreaCase{"NoCellsStillNotesTheRecord", 1, 3, 9, 3, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GridElements, RowOfFiveNodesBecomesFourLineElements) {
    // Arguments after the context: mesh 2, first node 3, first element 10, four elements, then the
    // attributes 8, 2 and 7 for element fields 2 to 4. Four elements need five nodes, 3 to 7.
    ASSERT_TRUE(mesh_grid_line_elements(d, 2, 3, 10, 4, 8, 2, 7));
    EXPECT_EQ(count(TBL_ELE), 4);
    const Nodes want[] = {{3, 4}, {4, 5}, {5, 6}, {6, 7}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(element_nodes(10 + k), want[k]) << "element " << 10 + k;
        EXPECT_EQ(gi(TBL_ELE, 10 + k, 2), 8);
        EXPECT_EQ(gi(TBL_ELE, 10 + k, 3), 2);
        EXPECT_EQ(gi(TBL_ELE, 10 + k, 4), 7);
        EXPECT_EQ(gi(TBL_ELE, 10 + k, 41), 0);
    }
    EXPECT_EQ(gi(TBL_LIN, 2, 3), 10);
    EXPECT_EQ(gi(TBL_LIN, 2, 9), 13);
    // Field 4 stays 0 for a line row, whereas the area generator writes its nodes per element
    // there.
    EXPECT_EQ(gi(TBL_LIN, 2, 4), 0);

    // No elements: the record still says where they would start.
    ASSERT_TRUE(mesh_grid_line_elements(d, 2, 3, 20, 0, 8, 2, 7));
    EXPECT_EQ(count(TBL_ELE), 4);
    EXPECT_EQ(gi(TBL_LIN, 2, 3), 20);
    // Last before first marks the empty range, 20 + 0 - 1 = 19; the four elements of the first
    // call remain.
    EXPECT_EQ(gi(TBL_LIN, 2, 9), 19);
}

struct RefusedCase {
    const char* name;
    // Takes the context as a parameter because the cases are built before any fixture exists.
    std::function<bool(DeckContext&)> call;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedGrid : public GridElements, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedGrid, WritesNothingAndSaysWhy) {
    // A value that no case would write is put into field 3 of both records, so that overwriting
    // and clearing both show up.
    put_i(d, TBL_LIN, 2, 3, 77);
    put_i(d, TBL_ARE, 3, 3, 77);
    // The capacity cases overshoot narrowly: a row of four elements from node 997 ends at node
    // 1001, and four elements from 998 end at 1001. A row of one node has nx - 1 = 0 cells, so no
    // cell could be placed in it.
    EXPECT_FALSE(GetParam().call(d));
    EXPECT_EQ(notes.size(), 1u);
    EXPECT_EQ(count(TBL_ELE), 0);
    EXPECT_EQ(highest(d, TBL_ELE), 0);
    // Both records are checked whichever generator was called: field 3 keeps its 77, and fields 4
    // and 9 keep their 0.
    for (int t : {TBL_LIN, TBL_ARE})
        for (int f : {3, 4, 9}) EXPECT_EQ(gi(t, t == TBL_LIN ? 2 : 3, f), f == 3 ? 77 : 0) << "table " << t;
}

// Capacity in the fixture: 1000 nodes and 1000 elements.
INSTANTIATE_TEST_SUITE_P(
    Calls, RefusedGrid,
    ::testing::Values(
        RefusedCase{"LineMeshRecordAbsent",
                    [](DeckContext& d) { return mesh_grid_line_elements(d, 5, 1, 1, 4, 1, 1, 1); }},
        RefusedCase{"LineMeshNumberZero",
                    [](DeckContext& d) { return mesh_grid_line_elements(d, 0, 1, 1, 4, 1, 1, 1); }},
        RefusedCase{"LineCountNegative",
                    [](DeckContext& d) { return mesh_grid_line_elements(d, 2, 1, 1, -1, 1, 1, 1); }},
        RefusedCase{"LineFirstNodeZero",
                    [](DeckContext& d) { return mesh_grid_line_elements(d, 2, 0, 1, 4, 1, 1, 1); }},
        RefusedCase{"LineNodesPastCapacity",
                    [](DeckContext& d) { return mesh_grid_line_elements(d, 2, 997, 1, 4, 1, 1, 1); }},
        RefusedCase{"LineElementsPastCapacity",
                    [](DeckContext& d) { return mesh_grid_line_elements(d, 2, 1, 998, 4, 1, 1, 1); }},
        // 1 + 2147483647 wraps to a negative number in 32 bits.
        RefusedCase{"LineCountWrapsIn32Bits",
                    [](DeckContext& d) { return mesh_grid_line_elements(d, 2, 1, 1, 2147483647, 1, 1, 1); }},
        RefusedCase{"AreaMeshRecordAbsent",
                    [](DeckContext& d) { return mesh_grid_area_elements(d, 4, 1, 3, 2, 1, 4, 2, 1, 1, 1); }},
        RefusedCase{"AreaMeshNumberPastLimit",
                    [](DeckContext& d) { return mesh_grid_area_elements(d, 401, 1, 3, 2, 1, 4, 2, 1, 1, 1); }},
        RefusedCase{"FiveNodesPerElement",
                    [](DeckContext& d) { return mesh_grid_area_elements(d, 3, 1, 3, 2, 1, 5, 2, 1, 1, 1); }},
        RefusedCase{"CellCountNegative",
                    [](DeckContext& d) { return mesh_grid_area_elements(d, 3, 1, 3, 2, 1, 4, -2, 1, 1, 1); }},
        RefusedCase{"RowOfOneNode",
                    [](DeckContext& d) { return mesh_grid_area_elements(d, 3, 1, 1, 2, 1, 4, 2, 1, 1, 1); }},
        RefusedCase{"AreaFirstElementZero",
                    [](DeckContext& d) { return mesh_grid_area_elements(d, 3, 1, 3, 2, 0, 4, 2, 1, 1, 1); }},
        // The last cell's corners run up to node (995 + 9) + 1 + 11 = 1016.
        RefusedCase{"GridNodesPastCapacity",
                    [](DeckContext& d) { return mesh_grid_area_elements(d, 3, 995, 11, 2, 1, 4, 10, 1, 1, 1); }},
        // 600 cells (20 rows) fit as quadrilaterals; as triangles they are 1200 elements.
        RefusedCase{"TrianglesPastElementCapacity",
                    [](DeckContext& d) { return mesh_grid_area_elements(d, 3, 1, 31, 2, 1, 3, 600, 1, 1, 1); }},
        // The last corner, 1 + 2 (2^31 - 1) + 1 = 2^32, is 0 in 32 bits.
        RefusedCase{"GridCornerWrapsIn32Bits",
                    [](DeckContext& d) { return mesh_grid_area_elements(d, 3, 1, 2, 2, 1, 4, 2147483647, 1, 1, 1); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace deck
