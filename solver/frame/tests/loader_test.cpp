// Tests of the model loader on small problem databases: every refusal of the
// options and every element check with its exact message, exit code 1 and the
// report entry; node numbering of mixed and second-order meshes worked out by
// hand; prescribed displacements, load-case records and nodal temperatures.
#include <gtest/gtest.h>

#include <ostream>

#include <cctype>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "solver/frame/loader_util.h"
#include "solver/frame/model.h"
#include "solver/frame/model_swap.h"
#include "solver/frame/swapfile.h"
#include "solver/frame/tests/loader_fixture.h"
#include "testsupport/temp_dir.h"

namespace {

using namespace frame;
using loader_test::kHex;
using loader_test::kLine;
using loader_test::kPoint;
using loader_test::kQuad;
using loader_test::kTet;
using loader_test::kTri;
using loader_test::TestDb;

// A valid base: one hexahedron (group 1, type 45) on nodes 1..8, material 1.
void base_hexa(TestDb& db) {
    db.nodes(8);
    db.group(1, 45);
    db.material(1);
    db.element(1, 1, kHex, {1, 2, 3, 4, 5, 6, 7, 8});
}

struct BadModel {
    const char* what;
    std::function<void(TestDb&)> make;
    std::string message;
};

void PrintTo(const BadModel& c, std::ostream* os) { *os << c.what; }

class LoaderRefusals : public ::testing::TestWithParam<BadModel> {};

// The loader stops with the exact message on stderr (the box's transcript),
// exit code 1, and the message with a full stop in the report.
TEST_P(LoaderRefusals, StopsWithMessage) {
    const BadModel& c = GetParam();
    TestDb db;
    c.make(db);
    EXPECT_EXIT(
        {
            fatal_state.quiet = false;
            db.load();
        },
        ::testing::ExitedWithCode(1), loader_test::regex_of(c.message))
        << c.what;
    std::string report = testsupport::read_text(db.path(".OUT"));
    EXPECT_NE(report.find(c.message + "."), std::string::npos) << c.what << "\n" << report;
}

const BadModel kBadModels[] = {
    // Refusals of the master table, in the order they are tested.
    {"load option (record 29)",
     [](TestDb& db) {
         base_hexa(db);
         db.mas_word(29, 73, 1);
     },
     "Invalid load option. Use OstrelPlus"},
    {"constraints in two systems",
     [](TestDb& db) {
         base_hexa(db);
         db.mas_word(30, 70, 1);
     },
     "A node is constrained in more than one coordinate system. Use OstrelPlus"},
    {"load option (record 30, word 72)",
     [](TestDb& db) {
         base_hexa(db);
         db.mas_word(30, 72, 1);
     },
     "Invalid load option. Use OstrelPlus"},
    {"load option (record 30, word 64)",
     [](TestDb& db) {
         base_hexa(db);
         db.mas_word(30, 64, 1);
     },
     "Invalid load option. Use OstrelPlus"},
    {"two systems tested before the load option",
     [](TestDb& db) {
         base_hexa(db);
         db.mas_word(30, 70, 1);
         db.mas_word(30, 72, 1);
     },
     "A node is constrained in more than one coordinate system. Use OstrelPlus"},
    {"no active load case (multiples of 10)",
     [](TestDb& db) {
         base_hexa(db);
         db.mas_word(22, 1, 10);
         db.mas_word(22, 7, -20);
         db.mas_word(22, 50, 30);
     },
     "There is no active load case to solve"},
    {"reference planes",
     [](TestDb& db) {
         base_hexa(db);
         db.mas_word(3, 35, 1);
     },
     "Analysis does not support arbitrary reference planes"},
    {"coupling (word 6)",
     [](TestDb& db) {
         base_hexa(db);
         db.mas_word(3, 6, 1);
     },
     "Coupling is not supported"},
    {"coupling (word 7)",
     [](TestDb& db) {
         base_hexa(db);
         db.mas_word(3, 7, 2);
     },
     "Coupling is not supported"},
    {"bonding (record 3)",
     [](TestDb& db) {
         base_hexa(db);
         db.mas_word(3, 22, 1);
     },
     "Bonding is not supported"},
    {"bonding (record 14)",
     [](TestDb& db) {
         base_hexa(db);
         db.mas_word(14, 5, 1);
     },
     "Bonding is not supported"},
    {"crack elements",
     [](TestDb& db) {
         base_hexa(db);
         db.mas_word(16, 9, 1);
     },
     "Crack elements are not supported"},
    // Property tables.
    {"no element group",
     [](TestDb& db) {
         db.nodes(8);
         db.material(1);
         db.element(1, 1, kHex, {1, 2, 3, 4, 5, 6, 7, 8});
     },
     "No element group is defined"},
    {"group table without records",
     [](TestDb& db) {
         db.nodes(8);
         db.material(1);
         db.egr();
         db.element(1, 1, kHex, {1, 2, 3, 4, 5, 6, 7, 8});
     },
     "No element group is defined"},
    {"curve with repeated abscissa",
     [](TestDb& db) {
         base_hexa(db);
         db.itc().set_i32(1, 201, 1).set_i32(2, 201, 2);  // curve 1 defined with 2 points
         db.itc().set_f32(11, 201, 5.0f).set_f32(11, 202, 1.0f);
         db.itc().set_f32(12, 201, 5.0f).set_f32(12, 202, 2.0f);
     },
     "Invalid temperature curve 1"},
    {"defined curve without points",
     [](TestDb& db) {
         base_hexa(db);
         db.itc().set_i32(1, 203, 1).set_i32(2, 203, 0);  // curve 2 marked, 0 points
     },
     "Invalid temperature curve 2"},
    {"material value on a curve without points",
     [](TestDb& db) {
         base_hexa(db);
         // Curve 2 is defined (so the curve table has 2 entries); curve 1 is not.
         db.itc().set_i32(1, 203, 1).set_i32(2, 203, 1);
         db.itc().set_f32(11, 203, 0.0f).set_f32(11, 204, 1.0f);
         db.mat().set_i32(1, 2, 1);  // E depends on curve 1
     },
     "Invalid temperature curve 1"},
    // Elements, in the order of the checks.
    {"group number 0",
     [](TestDb& db) {
         base_hexa(db);
         db.element(1, 0, kHex, {1, 2, 3, 4, 5, 6, 7, 8});
     },
     "Element 1 is associated with invalid element group"},
    {"group number above the groups",
     [](TestDb& db) {
         base_hexa(db);
         db.element(1, 2, kHex, {1, 2, 3, 4, 5, 6, 7, 8});
     },
     "Element 1 is associated with invalid element group"},
    {"class outside the type",
     [](TestDb& db) {
         base_hexa(db);
         db.element(1, 1, kTet, {1, 2, 3, 4, 5, 6, 7, 8});
     },
     "Element 1 is associated with invalid element group"},
    {"node count beyond the type",
     [](TestDb& db) {
         db.nodes(12);
         db.group(1, 92);
         db.material(1);
         db.element(1, 1, kTet, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
     },
     "Element 1 is associated with invalid element group"},
    {"type code 0",
     [](TestDb& db) {
         base_hexa(db);
         db.group(2, 0);
         db.element(1, 2, kHex, {1, 2, 3, 4, 5, 6, 7, 8});
     },
     "Element 1 belongs to unsupported element group"},
    {"unknown type code",
     [](TestDb& db) {
         base_hexa(db);
         db.group(1, 99);
     },
     "Element 1 belongs to unsupported element group"},
    {"BEAM2D",
     [](TestDb& db) {
         base_hexa(db);
         db.group(2, 3);
         db.element(2, 2, kLine, {1, 2});
     },
     "BEAM2D elements are not supported, use BEAM3D instead"},
    {"TETRA4R",
     [](TestDb& db) {
         base_hexa(db);
         db.group(2, 72);
         db.element(2, 2, kTet, {1, 2, 3, 4});
     },
     "TETRA4R elements are not supported"},
    {"two-node spring",
     [](TestDb& db) {
         base_hexa(db);
         db.group(2, 18);
         db.element(2, 2, kLine, {1, 2});
     },
     "Two-node SPRING elements are not supported"},
    {"pyramid",
     [](TestDb& db) {
         base_hexa(db);
         db.element(1, 1, kHex, {1, 2, 3, 4, 5, 5, 5, 5});
     },
     "Element 1 is pyramid shaped, which is not supported"},
    {"invalid collapse",
     [](TestDb& db) {
         base_hexa(db);
         db.element(1, 1, kHex, {1, 2, 3, 4, 5, 6, 7, 7});
     },
     "Element 1 has invalid node collapse"},
    {"planar option that is no planar kind",
     [](TestDb& db) {
         db.nodes(4);
         db.material(1);
         db.group(1, 42, 3);
         db.element(1, 1, kQuad, {1, 2, 3, 4});
     },
     "Element 1 is associated with invalid element group"},
    {"negative planar option on a triangle",
     [](TestDb& db) {
         db.nodes(3);
         db.material(1);
         db.group(1, 2, -1);
         db.element(1, 1, kTri, {1, 2, 3});
     },
     "Element 1 is associated with invalid element group"},
    {"plane stress with solids",
     [](TestDb& db) {
         base_hexa(db);
         db.group(2, 42, 0);
         db.element(2, 2, kQuad, {1, 2, 3, 4});
     },
     "Incompatible element groups"},
    {"first and second order tetrahedra",
     [](TestDb& db) {
         db.nodes(12);
         db.group(1, 92);
         db.material(1);
         db.element(1, 1, kTet, {1, 2, 3, 4});
         db.element(2, 1, kTet, {1, 2, 3, 5, 6, 7, 8, 9, 10, 11});
     },
     "Invalid combination of first and second order elements"},
    {"fewer nodes than corners",
     [](TestDb& db) {
         base_hexa(db);
         db.element(1, 1, kHex, {1, 2, 3, 4, 5, 6, 7});
     },
     "Invalid element 1"},
    {"second order with missing midsides",
     [](TestDb& db) {
         db.nodes(12);
         db.group(1, 92);
         db.material(1);
         db.element(1, 1, kTet, {1, 2, 3, 4, 5, 6, 7, 8});
     },
     "Invalid element 1"},
    // Two 8-node quadrilaterals, each using the other's corners as midsides:
    // the corners cover all nodes, yet node 5 is a midside of element 1.
    {"midsides on corners when corners cover all nodes",
     [](TestDb& db) {
         db.nodes(8);
         db.material(1);
         db.group(1, 42, 0);
         db.element(1, 1, kQuad, {1, 2, 3, 4, 5, 6, 7, 8});
         db.element(2, 1, kQuad, {5, 6, 7, 8, 1, 2, 3, 4});
     },
     "Improper mesh around node 5"},
    {"node number 0",
     [](TestDb& db) {
         base_hexa(db);
         db.element(1, 1, kHex, {1, 2, 3, 4, 5, 6, 7, 0});
     },
     "Invalid element 1"},
    {"node above the highest number",
     [](TestDb& db) {
         base_hexa(db);
         db.element(1, 1, kHex, {1, 2, 3, 4, 5, 6, 7, 99});
     },
     "Element 1 refers to nonexistent node 99\n"},
    {"node number without a record",
     [](TestDb& db) {
         base_hexa(db);
         db.node(10, 0, 0, 0);
         db.element(1, 1, kHex, {1, 2, 3, 4, 5, 6, 7, 9});
     },
     "Element 1 refers to nonexistent node 9\n"},
    {"repeated node on two slots",
     [](TestDb& db) {
         base_hexa(db);
         db.element(1, 1, kHex, {1, 2, 3, 4, 5, 6, 1, 8});
     },
     "Invalid order of nodes for element 1, try ECHECK command to fix"},
    {"material above the sets",
     [](TestDb& db) {
         base_hexa(db);
         db.element(1, 1, kHex, {1, 2, 3, 4, 5, 6, 7, 8}, 2);
     },
     "Element 1 refers to nonexistent material set"},
    {"material 0 (would wrap to the last index)",
     [](TestDb& db) {
         base_hexa(db);
         for (int m = 2; m <= 512; ++m) db.material(m);
         db.element(1, 1, kHex, {1, 2, 3, 4, 5, 6, 7, 8}, 0);
     },
     "Element 1 refers to nonexistent material set"},
    {"material 515 of 515 sets (would wrap to set 3)",
     [](TestDb& db) {
         base_hexa(db);
         db.material(515);
         db.element(1, 1, kHex, {1, 2, 3, 4, 5, 6, 7, 8}, 515);
     },
     "Element 1 refers to nonexistent material set"},
    {"real-constant set beyond the record field",
     [](TestDb& db) {
         base_hexa(db);
         db.element(1, 1, kHex, {1, 2, 3, 4, 5, 6, 7, 8}, 1, 16384);
     },
     "Real constant set 16384 is not defined"},
    {"element system beyond the record field",
     [](TestDb& db) {
         base_hexa(db);
         db.element(1, 1, kHex, {1, 2, 3, 4, 5, 6, 7, 8}, 1, 0, 9000);
     },
     "Coordinate system 9000 is referenced but not defined"},
    {"messages name the database number",
     [](TestDb& db) {
         base_hexa(db);
         db.node(9, 0, 0, 0);
         db.element(7, 1, kHex, {1, 2, 3, 4, 5, 6, 7, 8});
         db.element(1, 1, kHex, {1, 2, 3, 4, 5, 6, 7, 8});
         db.element(7, 1, kHex, {1, 2, 3, 4, 5, 6, 7, 42});
     },
     "Element 7 refers to nonexistent node 42\n"},
};

std::string case_name(const ::testing::TestParamInfo<BadModel>& info) {
    std::string name;
    for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(BadModels, LoaderRefusals, ::testing::ValuesIn(kBadModels), case_name);

// ---------------------------------------------------------------------------
// Options.

TEST(LoaderOptions, ActiveCasesFlagsAndContinuity) {
    TestDb db;
    base_hexa(db);
    db.mas_word(22, 1, 0);
    db.mas_word(22, 2, 11);          // case 2 active
    db.mas_word(22, 7, -3);          // case 7 active: remainder with the sign of the word
    db.mas_word(22, 9, 20);          // multiple of 10: inactive
    db.mas_word(2, 33, 1);           // quiet
    db.mas().set_f32(5, 71, 20.0f);  // reference temperature
    db.mas_word(4, 16, 1);
    db.mas_word(25, 2, 5);  // continuity off
    db.mas_word(25, 20, 0x21);
    db.open();
    model.options = kOptionInfo;
    model_read_options();
    EXPECT_EQ(model.active_count, 2);
    for (int k = 0; k < kMaxLoadCases; ++k) EXPECT_EQ(model.active[k], (k == 1 || k == 6) ? 1 : 0) << k;
    EXPECT_EQ(model.quiet, 1);
    EXPECT_TRUE(fatal_state.quiet.load());
    EXPECT_DOUBLE_EQ(model.reference_temperature, 20.0);
    EXPECT_EQ(model.thermal_loads, 1);
    EXPECT_EQ(model.continuity, 0);
    EXPECT_EQ(model.options, kOptionInfo | 0x21u);
}

// A field asked of a record that does not hold it is a fault of the caller,
// caught in every build instead of reading another field's word.
TEST(LoaderOptions, FieldOfAnotherRecordIsAnInternalError) {
    TestDb db;
    base_hexa(db);
    db.open();
    fatal_state.quiet = true;
    const MasRecord r25 = mas_record_of(formats::db::mas::kModeCount);
    EXPECT_EQ(r25.i32(formats::db::mas::kModeCount), 0);
    EXPECT_EXIT(r25.i32(formats::db::mas::kReferenceTemperature), ::testing::ExitedWithCode(1),
                "^Internal error #13\n$");
    EXPECT_EXIT(r25.f32(formats::db::mas::kReferenceTemperature), ::testing::ExitedWithCode(1),
                "^Internal error #13\n$");
}

// ---------------------------------------------------------------------------
// Element records and numbering.

TEST(LoaderElements, CollapsedHexahedronBecomesWedge) {
    TestDb db;
    db.nodes(6);
    db.group(1, 45);
    db.material(1);
    db.element(1, 1, kHex, {1, 2, 3, 3, 4, 5, 6, 6});
    db.load();
    const std::uint32_t* r = loader_test::element_record(0);
    EXPECT_EQ(elem_kind(r), kKindWedge);
    EXPECT_EQ(elem_node_words(r), 6);
    // Nodes are numbered at first appearance, so slots hold 0..5 in order.
    EXPECT_EQ(loader_test::element_nodes(0), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(model.model_kind, kModelSolid);
    EXPECT_EQ(model.element_order, 1);
}

// A 20-node hexahedron collapsed to a wedge: corners 1,2,3,3,4,5,6,6; the
// midsides of the collapsed edges 3-4 and 7-8 repeat corners 3 and 6, and
// those of 3-7 and 4-8 are one node (15). In slot order the midsides are
// met as 7, 9, 13, 8, 14, 15, 10, 12, 11, so every node word comes out in
// sequence. A different node on a collapsed edge is refused.
TEST(LoaderElements, SecondOrderWedgeSharesSlots) {
    const std::vector<int> wedge = {1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 3, 9, 10, 11, 6, 12, 13, 14, 15, 15};
    {
        TestDb db;
        db.nodes(15);
        db.group(1, 45);
        db.material(1);
        db.element(1, 1, kHex, wedge);
        db.load();
        const std::uint32_t* r = loader_test::element_record(0);
        EXPECT_EQ(elem_kind(r), kKindWedge);
        EXPECT_TRUE(elem_is_second_order(r));
        EXPECT_EQ(loader_test::element_nodes(0), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
        EXPECT_EQ(model.midside_count, 9);
    }
    struct Case {
        const char* what;
        int position;  // 1-based
    };
    for (const Case& c : {Case{"midside of the collapsed edge 3-4", 11}, Case{"one of the midsides 3-7 and 4-8", 20}}) {
        TestDb db;
        db.nodes(16);
        db.group(1, 45);
        db.material(1);
        std::vector<int> nodes = wedge;
        nodes[static_cast<std::size_t>(c.position) - 1] = 16;
        db.element(1, 1, kHex, nodes);
        EXPECT_EXIT(db.load(), ::testing::ExitedWithCode(1),
                    loader_test::regex_of("Invalid order of nodes for element 1, try ECHECK command to fix"))
            << c.what;
    }
}

TEST(LoaderElements, PlanarTriangleFromQuadrilateralType) {
    struct Case {
        std::vector<int> nodes;
        int kind;
    };
    const Case cases[] = {{{1, 2, 3}, kKindPlaneTri}, {{1, 2, 3, 3}, kKindPlaneTri}, {{1, 2, 3, 4}, kKindPlaneQuad}};
    for (const Case& c : cases) {
        TestDb db;
        db.nodes(4);
        db.group(1, 42, 2);  // plane strain
        db.material(1);
        db.element(1, 1, kQuad, c.nodes);
        db.load();
        EXPECT_EQ(elem_kind(loader_test::element_record(0)), c.kind) << c.nodes.size();
        EXPECT_EQ(model.model_kind, kModelPlaneStrain);
    }
}

TEST(LoaderElements, SpringModelKindFollowsItsRotationalConstant) {
    struct Case {
        float constant2;
        int model_kind;
        bool rotational;
    };
    // Constant 1 is the translational, constant 2 the rotational stiffness; a
    // third constant has no say.
    for (const Case& c : {Case{0.0f, kModelSolid, false}, Case{5.0f, kModelSolidShell, true}}) {
        TestDb db;
        base_hexa(db);
        db.group(2, 18);
        db.real_set(1, {1.0f, c.constant2, 7.0f});
        db.element(2, 2, kPoint, {8}, 1, 1);
        db.load();
        EXPECT_EQ(model.model_kind, c.model_kind);
        EXPECT_EQ(elem_is_rotational(loader_test::element_record(1)), c.rotational);
        EXPECT_EQ(model.springs, 1);
    }
}

TEST(LoaderElements, ElementCoordinateSystemKeepsItsSign) {
    TestDb db;
    base_hexa(db);
    db.element(1, 1, kHex, {1, 2, 3, 4, 5, 6, 7, 8}, 1, 3, -1);
    db.load();
    const std::uint32_t* r = loader_test::element_record(0);
    EXPECT_EQ(elem_csys(r), -1);
    EXPECT_EQ(elem_real_set(r), 2);
    EXPECT_EQ(elem_group(r), 0);
    EXPECT_EQ(elem_material(r), 0);
}

// The edge table of one tetrahedron on corner indexes 0..3 whose midside node
// m (index corner count + m) lies on edges (0,1) (0,2) (0,3) (1,2) (1,3) (2,3).
void expect_tetra_edge_table(const MidsideEdgeTable& t) {
    const int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    ASSERT_EQ(t.pair.size(), 12u);
    for (int m = 0; m < 6; ++m) {
        EXPECT_EQ(t.a(m), pairs[m][0]) << m;
        EXPECT_EQ(t.b(m), pairs[m][1]) << m;
    }
}

// Solid, shells and a truss: the three corner groups of a model of kind 5.
//   hexahedron 1..8; shell quadrilaterals (5,6,7,8) and (5,6,10,9); truss (1,11);
//   node 12 is referenced by no element.
// Group 1 (no rotations): 1,2,3,4 then 11 -> 0..4. Group 2 (shared): 5,6,7,8
// -> 5..8. Group 3 (structural only): 10 then 9 -> 9, 10. Unreferenced 12 -> 11.
TEST(LoaderNumbering, MixedSolidShellFirstOrder) {
    TestDb db;
    db.nodes(12);
    db.group(1, 45);
    db.group(2, 44);
    db.group(3, 8);
    db.material(1);
    db.element(1, 1, kHex, {1, 2, 3, 4, 5, 6, 7, 8});
    db.element(2, 2, kQuad, {5, 6, 7, 8});
    db.element(3, 2, kQuad, {5, 6, 10, 9});
    db.element(4, 3, kLine, {1, 11});
    db.load();
    EXPECT_EQ(model.model_kind, kModelSolidShell);
    EXPECT_EQ(model.shells, 1);
    EXPECT_EQ(model.nodes_without_rotations, 5);
    EXPECT_EQ(model.shared_corner_count, 4);
    EXPECT_EQ(model.structural_corner_count, 2);
    EXPECT_EQ(model.corner_count, 11);
    EXPECT_EQ(model.midside_count, 0);
    const int expected[12] = {0, 1, 2, 3, 5, 6, 7, 8, 10, 9, 4, 11};
    for (int n = 1; n <= 12; ++n) EXPECT_EQ(model.node_map[static_cast<std::size_t>(n) - 1], expected[n - 1]) << n;
    EXPECT_EQ(loader_test::element_nodes(2), (std::vector<int>{5, 6, 9, 10}));
    EXPECT_EQ(loader_test::element_nodes(3), (std::vector<int>{0, 4}));
    // Coordinates follow their nodes: node 11 (x = 11) is now index 4.
    EXPECT_FLOAT_EQ(model.coords[3 * 4], 11.0f);
    EXPECT_FLOAT_EQ(model.coords[3 * 9], 10.0f);
}

// A 10-node tetrahedron (corners 1-4, midsides 5..10 in the order 1-2, 2-3,
// 3-1, 1-4, 2-4, 3-4), a 6-node shell triangle on its face 1,2,3 with midsides
// 5,6,7, a beam (3,11) and an unreferenced node 12.
//   Structural: 1,2,3,5,6,7 (shell), 3,11 (beam).
//   Corners: group 1: 4 -> 0; group 2: 1,2,3 -> 1,2,3; group 3: 11 -> 4.
//   Midsides of the tetrahedron in edge-slot order (1-2, 3-1, 1-4, 2-3, 2-4, 3-4):
//   not shared first: 8, 9, 10 -> 5, 6, 7; then shared: 5, 7, 6 -> 8, 9, 10.
//   Node 12 -> 11.
TEST(LoaderNumbering, MixedSecondOrderMesh) {
    TestDb db;
    db.nodes(12);
    db.group(1, 92);
    db.group(2, 94);
    db.group(3, 4);
    db.material(1);
    db.element(1, 1, kTet, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    db.element(2, 2, kTri, {1, 2, 3, 5, 6, 7});
    db.element(3, 3, kLine, {3, 11});
    db.load();
    EXPECT_EQ(model.model_kind, kModelSolidShell);
    EXPECT_EQ(model.element_order, 2);
    EXPECT_EQ(model.all_second_order, 1);
    EXPECT_EQ(model.nodes_without_rotations, 1);
    EXPECT_EQ(model.shared_corner_count, 3);
    EXPECT_EQ(model.structural_corner_count, 1);
    EXPECT_EQ(model.corner_count, 5);
    EXPECT_EQ(model.midside_not_shared, 3);
    EXPECT_EQ(model.midside_shared, 3);
    EXPECT_EQ(model.midside_structural, 0);
    EXPECT_EQ(model.midside_count, 6);
    const int expected[12] = {1, 2, 3, 0, 8, 10, 9, 5, 6, 7, 4, 11};
    for (int n = 1; n <= 12; ++n) EXPECT_EQ(model.node_map[static_cast<std::size_t>(n) - 1], expected[n - 1]) << n;
    EXPECT_EQ(loader_test::element_nodes(0), (std::vector<int>{1, 2, 3, 0, 8, 9, 5, 10, 6, 7}));
    EXPECT_EQ(loader_test::element_nodes(1), (std::vector<int>{1, 2, 3, 8, 9, 10}));
    EXPECT_EQ(loader_test::element_nodes(2), (std::vector<int>{3, 4}));

    // Edge ends of each midside node m = index - 5, from the tetrahedron's edges.
    expect_tetra_edge_table(midside_build_edge_table());
}

// Two 4-node tetrahedra (1,2,3,4) and (2,3,4,5) in a run forced to second
// order: one hierarchical midside node per distinct edge, numbered over the
// elements in order and each element's edges in edge order.
TEST(LoaderNumbering, HierarchicalEdgesOfFirstOrderMesh) {
    TestDb db;
    db.nodes(5);
    db.group(1, 92);
    db.material(1);
    db.mas_word(25, 1, 2);
    db.element(1, 1, kTet, {1, 2, 3, 4});
    db.element(2, 1, kTet, {2, 3, 4, 5});
    db.load();
    EXPECT_EQ(model.element_order, 2);
    EXPECT_EQ(model.all_second_order, 0);
    // Midside words are present and not yet numbered.
    EXPECT_EQ(loader_test::element_nodes(1), (std::vector<int>{1, 2, 3, 4, -1, -1, -1, -1, -1, -1}));
    EdgeGraph g;
    EXPECT_EQ(graph_build_edge_graph(g), 9);
    midside_number_edges();
    EXPECT_EQ(model.midside_count, 9);
    EXPECT_EQ(model.midside_not_shared, 9);
    EXPECT_EQ(loader_test::element_nodes(0), (std::vector<int>{0, 1, 2, 3, 5, 6, 7, 8, 9, 10}));
    // Second element's edges (2,3) (2,4) (2,5) (3,4) (3,5) (4,5): 3, 4, new 6, 5, new 7, new 8.
    EXPECT_EQ(loader_test::element_nodes(1), (std::vector<int>{1, 2, 3, 4, 8, 9, 11, 10, 12, 13}));
    MidsideEdgeTable t = midside_build_edge_table();
    EXPECT_EQ(t.a(6), 1);
    EXPECT_EQ(t.b(6), 4);
}

// The run order forced by the master table: any value other than 1 (and 0,
// which lets the elements decide) is a second-order run, so a first-order
// tetrahedron carries one unnumbered word per edge, as the sparse set-up
// expects when it numbers the edges.
TEST(LoaderNumbering, ForcedOrderDecidesEdgeWords) {
    struct Case {
        std::int32_t forced;
        int order_after_loading;
        int words;
    };
    for (const Case& c : {Case{0, 1, 4}, Case{1, 1, 4}, Case{2, 2, 10}, Case{3, 3, 10}, Case{-1, -1, 10}}) {
        TestDb db;
        db.nodes(4);
        db.group(1, 92);
        db.material(1);
        db.mas_word(25, 1, c.forced);
        db.element(1, 1, kTet, {1, 2, 3, 4});
        db.load();
        EXPECT_EQ(model.element_order, c.order_after_loading) << c.forced;
        const std::vector<int> words = loader_test::element_nodes(0);
        ASSERT_EQ(static_cast<int>(words.size()), c.words) << c.forced;
        for (int i = 4; i < c.words; ++i) EXPECT_EQ(words[static_cast<std::size_t>(i)], -1) << c.forced;
        if (c.words == 10) {
            midside_number_edges();
            EXPECT_EQ(model.midside_count, 6) << c.forced;
            EXPECT_EQ(loader_test::element_nodes(0), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9})) << c.forced;
        }
    }
}

// A first-order tetrahedron (1,2,3,4) with a 3-node shell triangle on its face
// (1,2,3), forced to second order. Corners: 4 -> 0 (no rotations), then the
// shared 1,2,3 -> 1,2,3. Tetrahedron edges in edge order, as node indexes:
// (1,2) (1,3) (0,1) (2,3) (0,2) (0,3). The shell's edges (1,2) (1,3) (2,3)
// are numbered after the others: (0,1) 0, (0,2) 1, (0,3) 2, then (1,2) 3,
// (1,3) 4, (2,3) 5; each word is the corner count 4 plus that number.
TEST(LoaderNumbering, HierarchicalEdgesOnShellsComeLast) {
    TestDb db;
    db.nodes(4);
    db.group(1, 92);
    db.group(2, 43);
    db.material(1);
    db.mas_word(25, 1, 2);
    db.element(1, 1, kTet, {1, 2, 3, 4});
    db.element(2, 2, kTri, {1, 2, 3});
    db.load();
    ASSERT_EQ(model.model_kind, kModelSolidShell);
    EXPECT_EQ(model.nodes_without_rotations, 1);
    EXPECT_EQ(model.shared_corner_count, 3);
    EXPECT_EQ(loader_test::element_nodes(1), (std::vector<int>{1, 2, 3}));  // shells carry no edge words
    midside_number_edges();
    EXPECT_EQ(model.midside_count, 6);
    EXPECT_EQ(model.midside_not_shared, 3);
    EXPECT_EQ(model.midside_shared, 3);
    EXPECT_EQ(loader_test::element_nodes(0), (std::vector<int>{1, 2, 3, 0, 7, 8, 4, 9, 5, 6}));
    expect_tetra_edge_table(midside_build_edge_table());
}

TEST(LoaderNumbering, MidsideOnACornerIsAnImproperMesh) {
    TestDb db;
    db.nodes(10);
    db.group(1, 92);
    db.material(1);
    // Second tetrahedron uses corner node 4 of the first as a midside node.
    db.element(1, 1, kTet, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    db.node(11, 0, 0, 0);
    db.element(2, 1, kTet, {5, 6, 7, 11, 1, 2, 3, 4, 8, 9});
    EXPECT_EXIT(db.load(), ::testing::ExitedWithCode(1), "Improper mesh around node [0-9]+");
}

// ---------------------------------------------------------------------------
// Loads.

class LoaderLoads : public ::testing::Test {
protected:
    // Two hexahedra in a row (nodes 1..12) with active case 1.
    void make() {
        for (int i = 0; i < 12; ++i)
            db.node(i + 1, static_cast<float>(i % 2), static_cast<float>((i / 2) % 2), static_cast<float>(i / 4));
        db.group(1, 45);
        db.material(1);
        db.element(1, 1, kHex, {1, 2, 4, 3, 5, 6, 8, 7});
        db.element(2, 1, kHex, {5, 6, 8, 7, 9, 10, 12, 11});
    }
    void finish_structure() {
        // What the sparse set-up leaves for a first-order solid model.
        model.first_block_rows = model.corner_count;
        model.system_node_count = model.corner_count;
    }
    TestDb db;
};

TEST_F(LoaderLoads, PrescribedDisplacementCodes) {
    make();
    db.dsp().set_i32(1, 2, 101).set_i32(1, 1, 0).set_f32(1, 3, 1.5f).set_f32(1, 4, 2.5f).set_f32(1, 5, 3.5f);
    db.dsp().set_i32(2, 2, 111000).set_f32(2, 6, 9.0f);  // rotations only: ignored without rotations
    db.dsp().set_i32(3, 2, 10).set_i32(3, 1, 0).set_f32(3, 4, -1.0f);
    db.load();
    finish_structure();
    model_read_prescribed();
    const int n1 = model.node_map[0], n2 = model.node_map[1], n3 = model.node_map[2];
    EXPECT_EQ(model.dof_flags[static_cast<std::size_t>(n1)], 5u << kDofConstrainedShift);  // x and z
    EXPECT_FLOAT_EQ(model.prescribed[3 * static_cast<std::size_t>(n1)], 1.5f);
    EXPECT_FLOAT_EQ(model.prescribed[3 * static_cast<std::size_t>(n1) + 1], 0.0f);  // masked
    EXPECT_FLOAT_EQ(model.prescribed[3 * static_cast<std::size_t>(n1) + 2], 3.5f);
    EXPECT_EQ(model.dof_flags[static_cast<std::size_t>(n2)], 0u);
    EXPECT_EQ(model.dof_flags[static_cast<std::size_t>(n3)], 2u << kDofConstrainedShift);
    EXPECT_FLOAT_EQ(model.prescribed[3 * static_cast<std::size_t>(n3) + 1], -1.0f);
}

TEST(LoaderLoadRefusals, PrescribedDisplacements) {
    struct Case {
        const char* what;
        int word;
        std::int32_t value;
        const char* message;
    };
    const Case cases[] = {
        {"second set", 69, 1, "Only one set of prescribed displacements can be defined"},
        {"negative system", 1, -2, "Coordinate system -2 is referenced but not defined"},
        {"system beyond the flag bits", 1, 1 << 26, "Coordinate system 67108864 is referenced but not defined"},
    };
    for (const Case& c : cases) {
        TestDb local;
        for (int i = 1; i <= 8; ++i) local.node(i, static_cast<float>(i), 0, 0);
        local.group(1, 45);
        local.material(1);
        local.element(1, 1, kHex, {1, 2, 3, 4, 5, 6, 7, 8});
        local.dsp().set_i32(4, 2, 1).set_i32(4, static_cast<std::uint32_t>(c.word), c.value);
        EXPECT_EXIT(
            {
                local.load();
                model.first_block_rows = model.system_node_count = model.corner_count;
                model_read_prescribed();
            },
            ::testing::ExitedWithCode(1), loader_test::regex_of(c.message))
            << c.what;
    }
}

// Loads on the node after the corners of a tetrahedron (node 5, index 4).
// With a 10-node tetrahedron it is the midside node of edge 1-2, whose
// constraint sits at the first midside system index and whose temperature is
// kept. With a 4-node tetrahedron in a second-order run, index 4 is a node
// that no element references, while system index 4 is the hierarchical
// unknown of an edge: neither its constraint nor its temperature may land
// there. Corner node 1 is constrained in both.
TEST(LoaderLoadsBeyondCorners, OnlyRealMidsideNodesTakeLoads) {
    struct Case {
        const char* what;
        std::vector<int> nodes;
        bool midside_loaded;
    };
    const Case cases[] = {
        {"midside node of the mesh", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true},
        {"unreferenced node in a hierarchical run", {1, 2, 3, 4}, false},
    };
    for (const Case& c : cases) {
        TestDb db;
        db.nodes(10);
        db.group(1, 92);
        db.material(1);
        db.mas_word(25, 1, 2);
        db.mas_word(4, 16, 1);  // thermal loads
        db.element(1, 1, kTet, c.nodes);
        db.dsp().set_i32(1, 2, 1).set_f32(1, 3, 0.5f);
        db.dsp().set_i32(5, 2, 111).set_f32(5, 3, 1.0f).set_f32(5, 4, 2.0f).set_f32(5, 5, 3.0f);
        db.lod().set_i32(5, 22, 1000000).set_f32(5, 29, 50.0f);
        db.load();
        if (model.all_second_order == 0) midside_number_edges();
        ASSERT_EQ(model.corner_count, 4) << c.what;
        ASSERT_EQ(model.midside_count, 6) << c.what;
        ASSERT_EQ(model.node_map[4], 4) << c.what;
        // What the sparse set-up leaves: 4 corner rows, then 6 midside rows.
        model.first_block_rows = 4;
        model.system_node_count = 10;
        tmp_create(db.path("").c_str());
        swap_save_model();
        model_read_prescribed();
        model.current_case = 0;
        model_read_load_case();
        EXPECT_EQ(model.dof_flags[0], 1u << kDofConstrainedShift) << c.what;
        EXPECT_FLOAT_EQ(model.prescribed[0], 0.5f) << c.what;
        EXPECT_EQ(model.dof_flags[4], c.midside_loaded ? 7u << kDofConstrainedShift : 0u) << c.what;
        EXPECT_FLOAT_EQ(model.prescribed[3 * 4 + 2], c.midside_loaded ? 3.0f : 0.0f) << c.what;
        EXPECT_FLOAT_EQ(model.temperatures[4], c.midside_loaded ? 50.0f : 0.0f) << c.what;
        tmp_close_delete();
    }
}

TEST_F(LoaderLoads, LoadCaseRecordAndNodalTemperatures) {
    make();
    db.mas_word(4, 16, 1);  // thermal loads
    db.mas_word(4, 17, 1);  // gravity allowed
    db.mas().set_f32(5, 71, 20.0f);
    db.ilc().set_i32(1, 2, 11);  // gravity on; rotation not allowed
    db.ilc().set_f32(1, 14, 0.0f).set_f32(1, 15, 0.0f).set_f32(1, 16, -9.81f);
    db.ilc().set_f32(1, 29, 7.0f);  // rotation centre z
    // Case 1's block starts at word 21: flag 22, temperature 29.
    db.lod().set_i32(3, 22, 1000000).set_f32(3, 29, 120.0f);
    db.lod().set_i32(4, 22, 111).set_f32(4, 29, 500.0f);             // forces only: no temperature
    db.lod().set_i32(5, 22 + 9, 1000000).set_f32(5, 29 + 9, 80.0f);  // case 2 only
    db.load();
    finish_structure();
    model.current_case = 0;
    model_read_load_case();
    EXPECT_EQ(model.load_case.gravity_on, 1);
    EXPECT_EQ(model.load_case.rotation_on, 0);
    EXPECT_DOUBLE_EQ(model.load_case.vec[0][2], static_cast<double>(-9.81f));
    EXPECT_DOUBLE_EQ(model.load_case.vec[5][0], 7.0);
    EXPECT_EQ(model.load_case.thermal_step, 0);
    ASSERT_EQ(model.temperatures.size(), 12u);
    // Only node 3 has a temperature in case 1: 120 - 20; the others stay 0.
    for (int n = 1; n <= 12; ++n)
        EXPECT_FLOAT_EQ(model.temperatures[static_cast<std::size_t>(model.node_map[static_cast<std::size_t>(n) - 1])],
                        n == 3 ? 100.0f : 0.0f)
            << n;
    // Case 2 reads its own block.
    model.current_case = 1;
    model_read_load_case();
    EXPECT_EQ(model.load_case.gravity_on, 0);  // no record 2: flags off
    EXPECT_FLOAT_EQ(model.temperatures[static_cast<std::size_t>(model.node_map[4])], 60.0f);
    EXPECT_FLOAT_EQ(model.temperatures[static_cast<std::size_t>(model.node_map[2])], 0.0f);
}

}  // namespace

// ---------------------------------------------------------------------------
// Parking the model on the temporary file.

namespace {

TEST(ModelSwap, ArraysComeBackAsSaved) {
    TestDb db;
    db.nodes(8);
    db.node(9, 7.0f, 8.0f, 9.0f);
    db.group(1, 45);
    db.material(1);
    db.mas_word(4, 16, 1);  // thermal loads: the temperature slot exists
    db.element(3, 1, kHex, {1, 2, 3, 4, 5, 6, 7, 8});
    db.load();
    model.first_block_rows = model.system_node_count = model.corner_count;
    tmp_create(db.path("").c_str());
    swap_save_model();
    const std::int64_t block = model.swap.model_block;
    // Per-case data written into their slots.
    model.temperatures.assign(9, 0.0f);
    for (int i = 0; i < 9; ++i) model.temperatures[static_cast<std::size_t>(i)] = 10.0f * static_cast<float>(i);
    swap_save_temperatures();
    model.dof_flags.assign(8, 0u);
    model.dof_flags[2] = 7u << kDofConstrainedShift;
    swap_save_dof_flags();
    const std::vector<float> coords = model.coords;
    const std::vector<std::uint32_t> elements = model.elements;
    const std::vector<std::int32_t> node_map = model.node_map, element_map = model.element_map;
    const std::vector<float> temperatures = model.temperatures;
    const std::vector<std::uint32_t> flags = model.dof_flags;

    swap_free_model();
    EXPECT_TRUE(model.coords.empty());
    EXPECT_TRUE(model.elements.empty());
    EXPECT_TRUE(model.dof_flags.empty());
    // Another user of the file appends in between.
    tmp_seek(0, 2);
    const float other[4] = {1, 2, 3, 4};
    tmp_write(other, sizeof(float), 4);
    swap_alloc_model();
    swap_load_model();
    EXPECT_EQ(model.coords, coords);
    EXPECT_EQ(model.elements, elements);
    EXPECT_EQ(model.node_map, node_map);
    EXPECT_EQ(model.element_map, element_map);
    EXPECT_EQ(model.temperatures, temperatures);
    EXPECT_EQ(model.dof_flags, flags);
    // A second save rewrites the same block.
    swap_save_model();
    EXPECT_EQ(model.swap.model_block, block);

    const std::uint32_t words[1] = {0xABCD1234u};
    swap_save_element_words(words);
    std::uint32_t back[1] = {0};
    swap_load_element_words(back);
    EXPECT_EQ(back[0], 0xABCD1234u);
    tmp_close_delete();
    EXPECT_FALSE(testsupport::file_exists(db.path(".tmp")));
}

// The committed example problem loads as ten solid hexahedra on 44 nodes.
TEST(ExampleProblem, CantileverLoads) {
    loader_test::reset_process_state();
    model.hooks.real_constant_value = loader_test::test_real_constant;
    db_open_problem((std::string(SUITE_SOURCE_DIR) + "/examples/cantilever/cantilever").c_str());
    model_read_options();
    model_read_csys();
    model_read_groups();
    model_read_curves();
    model_read_materials();
    model_read_nodes();
    model_read_elements();
    EXPECT_EQ(model.node_count, 44);
    EXPECT_EQ(model.element_count, 10);
    EXPECT_EQ(model.corner_count, 44);
    EXPECT_EQ(model.model_kind, kModelSolid);
    EXPECT_EQ(model.element_order, 1);
    EXPECT_EQ(model.active_count, 1);
    ASSERT_EQ(model.csys.size(), 2u);
    EXPECT_EQ(model.csys[1].type, kCsysCartesian);
    model.first_block_rows = model.system_node_count = model.corner_count;
    model_read_prescribed();
    int constrained = 0;
    for (std::uint32_t f : model.dof_flags) constrained += f == (7u << kDofConstrainedShift);
    EXPECT_EQ(constrained, 4);
    loader_test::reset_process_state();
}

}  // namespace
