// Tests of the model types: the element kind table's faces against its edges,
// node-order tables against the database's midside order, record packing and
// walking, coordinate-system rotations and curves against hand-worked values,
// and the property tables read from a small database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "solver/frame/model.h"
#include "solver/frame/tests/loader_fixture.h"

namespace {

using namespace frame;
using loader_test::TestDb;

// The edge index of corners (a, b) of a kind, or -1.
int edge_of(const ElementKindEntry& k, int a, int b) {
    if (a > b) std::swap(a, b);
    for (int e = 0; e < k.edges; ++e)
        if (k.edge[e].a == a && k.edge[e].b == b) return e;
    return -1;
}

// Every face lists its edges in the stated corner-pair order: triangle
// (c0,c1), (c0,c2), (c1,c2); quadrilateral (c0,c1), (c0,c3), (c1,c2), (c2,c3);
// a line face its one edge. Beams carry faces without edges.
TEST(ElementKindTable, FaceEdgesJoinTheFaceCorners) {
    for (int kind = 0; kind < kElementKinds; ++kind) {
        const ElementKindEntry& k = element_kind_table[kind];
        for (int e = 0; e < k.edges; ++e) {
            EXPECT_LT(k.edge[e].a, k.edge[e].b) << kind;
            EXPECT_LT(k.edge[e].b, k.corners) << kind;
        }
        for (int f = 0; f < k.faces; ++f) {
            const FaceRecord& face = k.face[f];
            const int* pairs;
            static const int tri[3][2] = {{0, 1}, {0, 2}, {1, 2}};
            static const int quad[4][2] = {{0, 1}, {0, 3}, {1, 2}, {2, 3}};
            static const int line[1][2] = {{0, 1}};
            if (face.corner_count == 3)
                pairs = &tri[0][0];
            else if (face.corner_count == 4)
                pairs = &quad[0][0];
            else
                pairs = &line[0][0];
            for (int i = 0; i < face.midside_count; ++i) {
                const int a = face.corner[pairs[2 * i]], b = face.corner[pairs[2 * i + 1]];
                EXPECT_EQ(face.edge[i], edge_of(k, a, b)) << "kind " << kind << " face " << f + 1 << " edge " << i;
            }
        }
    }
}

TEST(ElementKindTable, CountsPerKind) {
    const int counts[kElementKinds][3] = {{4, 6, 4}, {8, 12, 6}, {6, 9, 6}, {3, 3, 4}, {4, 4, 4}, {3, 3, 6},
                                          {4, 4, 6}, {2, 0, 4},  {2, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    for (int kind = 0; kind < kElementKinds; ++kind) {
        EXPECT_EQ(element_kind_table[kind].corners, counts[kind][0]) << kind;
        EXPECT_EQ(element_kind_table[kind].edges, counts[kind][1]) << kind;
        EXPECT_EQ(element_kind_table[kind].faces, counts[kind][2]) << kind;
    }
}

// Each solid face's corners, seen from outside, turn so that the element lies
// behind them: the face normal (right-hand rule) points away from the centroid
// of the unit reference element.
TEST(ElementKindTable, SolidFacesFaceOutwards) {
    const double tet[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const double hex[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const double wedge[6][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    struct Solid {
        int kind;
        const double (*x)[3];
        int n;
    };
    for (const Solid& s : {Solid{kKindTetra, tet, 4}, Solid{kKindHexa, hex, 8}, Solid{kKindWedge, wedge, 6}}) {
        const ElementKindEntry& k = element_kind_table[s.kind];
        double c[3] = {0, 0, 0};
        for (int i = 0; i < s.n; ++i)
            for (int d = 0; d < 3; ++d) c[d] += s.x[i][d] / s.n;
        for (int f = 0; f < k.faces; ++f) {
            const FaceRecord& face = k.face[f];
            const double* p0 = s.x[face.corner[0]];
            const double* p1 = s.x[face.corner[1]];
            const double* p2 = s.x[face.corner[2]];
            double u[3], v[3], w[3];
            for (int d = 0; d < 3; ++d) {
                u[d] = p1[d] - p0[d];
                v[d] = p2[d] - p0[d];
                w[d] = p0[d] - c[d];
            }
            const double nrm[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            EXPECT_GT(nrm[0] * w[0] + nrm[1] * w[1] + nrm[2] * w[2], 0.0) << "kind " << s.kind << " face " << f + 1;
        }
    }
}

// Database midside positions (after the corners) name the corner pairs of
// their edges; the order table must send each to the slot of that edge.
TEST(NodeOrderTables, MidsidePositionsReachTheirEdges) {
    struct Order {
        const char* what;
        int kind;
        const std::int32_t* table;
        int db_corners;
        std::vector<std::pair<int, int>> midsides;  // 0-based slot corners of each database midside
    };
    const Order orders[] = {
        {"tetrahedron", kKindTetra, node_order_tetra, 4, {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}}},
        {"hexahedron",
         kKindHexa,
         node_order_hexa,
         8,
         {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}}},
        {"triangle", kKindPlaneTri, node_order_tri, 3, {{0, 1}, {1, 2}, {2, 0}}},
        {"quadrilateral", kKindPlaneQuad, node_order_quad, 4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}},
    };
    for (const Order& o : orders) {
        const ElementKindEntry& k = element_kind_table[o.kind];
        for (int i = 0; i < o.db_corners; ++i) EXPECT_EQ(o.table[i], i) << o.what;
        for (std::size_t m = 0; m < o.midsides.size(); ++m) {
            const int slot = o.table[o.db_corners + static_cast<int>(m)];
            const int e = slot - k.corners;
            ASSERT_GE(e, 0) << o.what << " midside " << m;
            EXPECT_EQ(e, edge_of(k, o.midsides[m].first, o.midsides[m].second)) << o.what << " midside " << m;
        }
    }
}

// The wedge is stored as a hexahedron with corners 3 = 4 and 7 = 8: its
// database corners c map to wedge corners {0,1,2,2,3,4,5,5}; each hexahedron
// midside either sits on a wedge edge with the mapped ends or, on a collapsed
// edge, points at the corner slot.
TEST(NodeOrderTables, WedgeFromCollapsedHexahedron) {
    const int corner_of[8] = {0, 1, 2, 2, 3, 4, 5, 5};
    const int hex_mid[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    const ElementKindEntry& k = element_kind_table[kKindWedge];
    for (int i = 0; i < 8; ++i) EXPECT_EQ(node_order_wedge[i], corner_of[i]);
    for (int m = 0; m < 12; ++m) {
        const int a = corner_of[hex_mid[m][0]], b = corner_of[hex_mid[m][1]];
        const int slot = node_order_wedge[8 + m];
        if (a == b)
            EXPECT_EQ(slot, a) << m;
        else
            EXPECT_EQ(slot - k.corners, edge_of(k, a, b)) << m;
    }
}

TEST(ElementRecords, PackingAndWalking) {
    // A 10-node tetrahedron, a truss and a beam with its orientation node.
    std::vector<std::uint32_t> a;
    auto add = [&](std::uint32_t kind, int words, std::uint32_t flags) {
        a.push_back(elem_pack_word0(kind, 2, 3));
        a.push_back(elem_pack_word1(-1, 511, static_cast<std::uint32_t>(words), flags));
        for (int i = 0; i < words; ++i) a.push_back(static_cast<std::uint32_t>(i));
    };
    add(kKindTetra, 10, kRecordSecondOrder);
    add(kKindTruss, 2, 0);
    add(kKindBeam, 3, kRecordExtraNode | kRecordRotational);
    const std::uint32_t* p = a.data();
    const std::uint32_t* start = p;
    elem_next(&p);
    EXPECT_EQ(p - start, 12);
    start = p;
    elem_next(&p);
    EXPECT_EQ(p - start, 4);
    start = p;
    EXPECT_EQ(elem_kind(p), kKindBeam);
    EXPECT_EQ(elem_group(p), 2);
    EXPECT_EQ(elem_real_set(p), 3);
    EXPECT_EQ(elem_csys(p), -1);       // the signed field keeps its sign
    EXPECT_EQ(elem_material(p), 511);  // material 512, the largest index
    EXPECT_TRUE(elem_has_extra_node(p));
    EXPECT_TRUE(elem_is_rotational(p));
    EXPECT_FALSE(elem_is_second_order(p));
    elem_next(&p);
    EXPECT_EQ(p - start, 5);
    EXPECT_EQ(p, a.data() + a.size());
    // The extremes of the system field.
    for (int c : {kRecordCsysMin, -1, 0, 1, kRecordCsysMax}) {
        std::uint32_t r[2] = {0, elem_pack_word1(c, 0, 0, 0)};
        EXPECT_EQ(elem_csys(r), c);
    }
}

TEST(ElementRecords, NodeOrderCountCoversSlots) {
    TestDb db;
    db.group(1, 45);
    db.group(2, 44);
    db.open();
    model_read_groups();
    struct Case {
        std::uint32_t kind, group, flags;
        int slots, positions;
    };
    const Case cases[] = {
        // Second-order hexahedron: slots 0..12 (the corners and edges 0-1,
        // 0-3, 0-4, 1-2, 1-5) come from positions up to 17 (edge 1-5 is the
        // database's midside 2-6), so 18 positions.
        {kKindHexa, 0, kRecordSecondOrder, 13, 18},
        {kKindHexa, 0, kRecordSecondOrder, 8, 8},
        // A first-order element has only its 8 corner positions.
        {kKindHexa, 0, 0, 20, 8},
        // No position has a slot below 0: the count stays.
        {kKindHexa, 0, 0, 0, 0},
        // Shell triangle from a quadrilateral type with its ninth node: 6 slots need 8 positions.
        {kKindShellTri, 1, kRecordSecondOrder | kRecordExtraNode, 6, 8},
    };
    for (const Case& c : cases) {
        std::uint32_t r[2] = {elem_pack_word0(c.kind, c.group, 0), elem_pack_word1(0, 0, 0, c.flags)};
        int count = c.slots;
        elem_node_order(r, &count);
        EXPECT_EQ(count, c.positions) << c.kind << " " << c.slots;
    }
    std::uint32_t tri[2] = {elem_pack_word0(kKindShellTri, 1, 0), 0};
    EXPECT_EQ(elem_node_order(tri), node_order_tri_from_quad);
    std::uint32_t plain[2] = {elem_pack_word0(kKindShellTri, 0, 0), 0};
    EXPECT_EQ(elem_node_order(plain), node_order_tri);
}

TEST(ElementRecords, UnknownKindIsAnInternalError) {
    std::uint32_t r[2] = {elem_pack_word0(12, 0, 0), 0};
    fatal_state.quiet = false;  // the box's transcript carries the message to stderr
    EXPECT_EXIT(elem_node_order(r), ::testing::ExitedWithCode(1), "Internal error #12");
}

// ---------------------------------------------------------------------------
// Coordinate systems.

void expect_rows(const Mat3& m, const double (&want)[3][3], const char* what) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(m.v[3 * i + j], want[i][j], 1e-12) << what << " " << i << j;
}

CoordSystem system_of(int type) {
    CoordSystem c;
    c.type = type;
    for (int i = 0; i < 3; ++i) c.R[i][i] = 1.0;
    return c;
}

TEST(CoordinateSystems, RotationsAtPoints) {
    model.reset();
    model.csys = {system_of(1), system_of(3), system_of(2)};
    const double r2 = std::sqrt(0.5);
    struct Case {
        const char* what;
        int k;
        double p[3];
        double rows[3][3];
    };
    const Case cases[] = {
        {"cartesian", 0, {3, 4, 5}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {"cylindrical on its axis", 1, {0, 0, 7}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {"cylindrical at (1,1,0)", 1, {1, 1, 0}, {{r2, r2, 0}, {-r2, r2, 0}, {0, 0, 1}}},
        {"spherical on its polar axis (+z)", 2, {0, 0, 2}, {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}},
        {"spherical on its polar axis (-z)", 2, {0, 0, -2}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}},
        {"spherical at (0,3,0)", 2, {0, 3, 0}, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},
        {"spherical at the origin", 2, {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    };
    for (const Case& c : cases) expect_rows(csys_rotation_at(c.k, c.p), c.rows, c.what);
    const float pf[3] = {1, 1, 0};
    expect_rows(csys_rotation_at_f(1, pf), cases[2].rows, "float point");
}

// Word pair `word` of `.CSY` record `record` set to the f64 v.
void put_csy_f64(TestDb& db, int record, int word, double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    db.csy().set_u32(static_cast<std::uint32_t>(record), static_cast<std::uint32_t>(word),
                     static_cast<std::uint32_t>(u));
    db.csy().set_u32(static_cast<std::uint32_t>(record), static_cast<std::uint32_t>(word) + 1,
                     static_cast<std::uint32_t>(u >> 32));
}

// A cylindrical system whose axis is the global x axis through (5, 0, 0),
// written as the database does (local axes as the columns of the stored
// matrix): at (5, 0, 2) the radial direction is global z, the tangential one
// minus global y and the axial one global x. Type -3 gives a cylindrical
// system with the global axes.
TEST(CoordinateSystems, ReadFromTheDatabase) {
    TestDb db;
    auto put_f64 = [&](int record, int word, double v) { put_csy_f64(db, record, word, v); };
    db.csy().set_i32(1, 1, 3);
    // Columns: local x = global y, local y = global z, local z = global x.
    const double M[3][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) put_f64(1, 40 + 2 * (3 * i + j), M[i][j]);
    put_f64(1, 58, 5.0);
    db.csy().set_i32(3, 1, -3);
    db.open();
    model_read_csys();
    ASSERT_EQ(model.csys.size(), 4u);
    EXPECT_EQ(model.csys[2].type, kCsysUndefined);
    EXPECT_EQ(model.csys[3].type, kCsysCylindrical);
    const double p[3] = {5, 0, 2};
    expect_rows(csys_rotation_at(1, p), {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}}, "rotated cylinder");
    const double q[3] = {0, 2, 0};
    expect_rows(csys_rotation_at(3, q), {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, "type -3");
}

// Axes rounded to single precision on their way to the file are taken as
// the nearest orthonormal axes of the same handedness (here a left-handed
// turned system); axes that no rounding explains load without a word and
// refuse the run where the system is used.
TEST(CoordinateSystems, AxesAreOrthonormalisedWithinRoundingAndRefusedBeyond) {
    TestDb db;
    auto put_f64 = [&](int record, int word, double v) { put_csy_f64(db, record, word, v); };
    const double c = std::cos(0.7), s = std::sin(0.7);
    // Rows: local axes; the third negated, so that the system is left-handed.
    const double exact[3][3] = {{c, s, 0}, {-s * 0.6, c * 0.6, 0.8}, {-s * 0.8, c * 0.8, -0.6}};
    for (int record : {1, 2}) {
        db.csy().set_i32(static_cast<std::uint32_t>(record), 1, 1);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const double v = static_cast<float>(exact[i][j]) * (record == 2 && i == 1 ? 1.01 : 1.0);
                put_f64(record, 40 + 2 * (3 * j + i), v);  // the file holds the axes as columns
            }
    }
    db.open();
    model_read_csys();
    const CoordSystem& near = model.csys[1];
    EXPECT_TRUE(near.orthonormal);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double g = near.R[i][0] * near.R[j][0] + near.R[i][1] * near.R[j][1] + near.R[i][2] * near.R[j][2];
            EXPECT_NEAR(g, i == j ? 1.0 : 0.0, 1e-15) << i << j;
            EXPECT_NEAR(near.R[i][j], exact[i][j], 2e-7) << i << j;
        }
    const double det = near.R[0][0] * (near.R[1][1] * near.R[2][2] - near.R[1][2] * near.R[2][1]) -
                       near.R[0][1] * (near.R[1][0] * near.R[2][2] - near.R[1][2] * near.R[2][0]) +
                       near.R[0][2] * (near.R[1][0] * near.R[2][1] - near.R[1][1] * near.R[2][0]);
    EXPECT_NEAR(det, -1.0, 1e-15);
    EXPECT_FALSE(model.csys[2].orthonormal);
    const double p[3] = {1, 2, 3};
    fatal_state.quiet = false;
    EXPECT_EXIT(csys_rotation_at(2, p), ::testing::ExitedWithCode(1),
                "Coordinate system 2 is referenced but its axes are not orthonormal");
}

// The database number of a node index from the inverse of the node map: 0
// for an index no number names; a map renumbered afterwards is followed,
// with or without the reset that renumbering calls.
TEST(NodeNumbers, InverseOfTheNodeMap) {
    model.reset();
    model.node_map = {2, -1, 0, 1};
    const std::pair<std::int32_t, int> first[] = {{0, 3}, {1, 4}, {2, 1}, {3, 0}, {7, 0}, {-1, 0}};
    for (const auto& [node, number] : first) EXPECT_EQ(node_number(node), number) << node;
    model.node_map = {0, -1, 1, 2};
    EXPECT_EQ(node_number(0), 1);
    EXPECT_EQ(node_number(1), 3);
    model.node_map = {1, 2, 0, -1};
    node_numbers_reset();
    EXPECT_EQ(node_number(0), 3);
    EXPECT_EQ(node_number(2), 2);
    model.reset();
}

TEST(CoordinateSystems, UndefinedSystemsAreRefused) {
    struct Case {
        const char* what;
        int k;
        bool table;
    };
    const double p[3] = {0, 0, 0};
    for (const Case& c : {Case{"no table: even the global system", 0, false}, Case{"negative number", -1, true},
                          Case{"beyond the table", 4, true}, Case{"type 0", 2, true}}) {
        model.reset();
        fatal_state.quiet = false;
        if (c.table) model.csys = {system_of(1), system_of(1), system_of(0)};
        EXPECT_EXIT(csys_rotation_at(c.k, p), ::testing::ExitedWithCode(1),
                    "Coordinate system " + std::to_string(c.k) + " is referenced but not defined")
            << c.what;
    }
}

// ---------------------------------------------------------------------------
// Curves.

TEST(Curves, EvaluationOfTwoPointCurve) {
    Curve c;
    c.point_count = 2;
    c.points = {{0.0f, 1.0f, 0.0f}, {10.0f, 3.0f, 0.0f}};
    ASSERT_EQ(curve_prepare(c), 0);
    EXPECT_EQ(c.varies, 1);
    EXPECT_FLOAT_EQ(c.points[0].slope, 0.2f);
    EXPECT_FLOAT_EQ(c.points[1].slope, 0.0f);
    struct Case {
        double x, value, slope;
    };
    for (const Case& k : {Case{-5, 1, 0}, Case{0, 1, 0}, Case{5, 2, 0.2}, Case{10, 3, 0}, Case{20, 3, 0}}) {
        double slope = -1;
        EXPECT_NEAR(curve_eval(c, k.x, &slope), k.value, 1e-6) << k.x;
        EXPECT_NEAR(slope, k.slope, 1e-7) << k.x;
    }
}

TEST(Curves, SegmentSearchAndPreparation) {
    Curve c;
    c.point_count = 5;
    c.points = {{0, 0, 0}, {1, 5, 0}, {2, 5, 0}, {4, 1, 0}, {8, 1, 0}};
    ASSERT_EQ(curve_prepare(c), 0);
    struct Case {
        double x;
        int segment;
    };
    for (const Case& k :
         {Case{0.5, 0}, Case{1.0, 1}, Case{1.99, 1}, Case{3.0, 2}, Case{7.9, 3}, Case{8.0, 4}, Case{9, 4}})
        EXPECT_EQ(curve_find_segment(c, k.x) - c.points.data(), k.segment) << k.x;
    EXPECT_NEAR(curve_eval(c, 3.0), 3.0, 1e-6);
    Curve flat;
    flat.point_count = 2;
    flat.points = {{0, 4, 0}, {1, 4, 0}};
    ASSERT_EQ(curve_prepare(flat), 0);
    EXPECT_EQ(flat.varies, 0);
    Curve bad;
    bad.point_count = 3;
    bad.points = {{0, 0, 0}, {2, 1, 0}, {1, 2, 0}};
    EXPECT_EQ(curve_prepare(bad), -1);
    Curve one;
    one.point_count = 1;
    one.points = {{3, 7, 9}};
    ASSERT_EQ(curve_prepare(one), 0);
    EXPECT_FLOAT_EQ(one.points[0].slope, 0.0f);
    EXPECT_DOUBLE_EQ(curve_eval(one, 100.0), 7.0);
}

// ---------------------------------------------------------------------------
// Property tables.

TEST(PropertyTables, CurvesMaterialsAndRealConstants) {
    TestDb db;
    // Curves 1 and 3 defined (3 and 2 points); curve 2 not.
    db.itc().set_i32(1, 201, 1).set_i32(1, 205, 1).set_i32(2, 201, 3).set_i32(2, 205, 2);
    // Rows: x and y of curve 1, x and y of curve 3.
    const float pts[3][4] = {{0, 10, 0, 100}, {1, 20, 1, 200}, {2, 40, 0, 0}};
    for (int j = 0; j < 3; ++j) {
        db.itc()
            .set_f32(static_cast<std::uint32_t>(11 + j), 201, pts[j][0])
            .set_f32(static_cast<std::uint32_t>(11 + j), 202, pts[j][1]);
        if (j < 2)
            db.itc()
                .set_f32(static_cast<std::uint32_t>(11 + j), 205, pts[j][2])
                .set_f32(static_cast<std::uint32_t>(11 + j), 206, pts[j][3]);
    }
    // Material 1: E 100 on curve 1, E2 0 (takes the first's triplet), E3 300;
    // nu 0.25, nu2 0.3, nu3 0 (takes nu's triplet).
    db.mat().set_f32(1, 1, 100.0f).set_i32(1, 2, 1).set_i32(1, 3, 0);
    db.mat().set_f32(1, 7, 300.0f);
    db.mat().set_f32(1, 10, 0.25f).set_f32(1, 13, 0.3f).set_i32(1, 14, 3);
    db.mat().set_f32(1, 37, 7800.0f);
    db.mat().set_f32(3, 1, 5.0f);  // material 2 missing
    db.real_set(2, {1.5f, 2.5f});
    db.rlc().record(1);  // count 0: not defined
    db.open();
    model_read_curves();
    model_read_materials();
    ASSERT_EQ(model.curves.size(), 3u);
    EXPECT_EQ(model.curves[0].point_count, 3);
    EXPECT_EQ(model.curves[1].point_count, 0);
    EXPECT_EQ(model.curves[2].point_count, 2);
    EXPECT_NEAR(curve_eval(model.curves[0], 1.5), 30.0, 1e-5);
    EXPECT_NEAR(curve_eval(model.curves[2], 0.5), 150.0, 1e-4);

    ASSERT_EQ(model.materials.size(), 3u);
    const MaterialSet& m = model.materials[0];
    EXPECT_FLOAT_EQ(m.triplet[0].value, 100.0f);
    EXPECT_EQ(m.triplet[0].curve, 0);
    EXPECT_EQ(m.triplet[0].curve2, -1);
    EXPECT_FLOAT_EQ(m.triplet[1].value, 100.0f);  // from the first member
    EXPECT_EQ(m.triplet[1].curve, 0);
    EXPECT_FLOAT_EQ(m.triplet[2].value, 300.0f);
    EXPECT_EQ(m.triplet[2].curve, -1);
    EXPECT_FLOAT_EQ(m.triplet[3].value, 0.25f);
    EXPECT_FLOAT_EQ(m.triplet[4].value, 0.3f);
    EXPECT_EQ(m.triplet[4].curve, 2);
    EXPECT_FLOAT_EQ(m.triplet[5].value, 0.25f);  // independently from the first member
    EXPECT_FLOAT_EQ(m.triplet[12].value, 7800.0f);
    EXPECT_FLOAT_EQ(model.materials[1].triplet[0].value, 0.0f);
    EXPECT_FLOAT_EQ(model.materials[2].triplet[0].value, 5.0f);

    ASSERT_EQ(model.real_constants.size(), 2u);
    EXPECT_EQ(model.real_constants[0].count, 0);
    EXPECT_EQ(model.real_constants[1].count, 2);
    EXPECT_FLOAT_EQ(model.real_constants[1].values[1], 2.5f);
}

TEST(PropertyTables, DamagedTablesAreInvalidFormat) {
    struct Case {
        const char* what;
        void (*make)(TestDb&);
        const char* ext;
    };
    const Case cases[] = {
        {"real-constant count beyond the record", [](TestDb& db) { db.rlc().set_i32(1, 1, 157); }, ".RLC"},
        {"defined curves without the count record", [](TestDb& db) { db.itc().set_i32(1, 201, 1); }, ".ITC"},
        {"missing point record",
         [](TestDb& db) { db.itc().set_i32(1, 201, 1).set_i32(2, 201, 2).set_f32(11, 201, 0.0f).record(30); }, ".ITC"},
        {"point count beyond the table", [](TestDb& db) { db.itc().set_i32(1, 201, 1).set_i32(2, 201, 1000000); },
         ".ITC"},
    };
    for (const Case& c : cases) {
        TestDb db;
        c.make(db);
        fatal_state.quiet = false;
        EXPECT_EXIT(
            {
                db.open();
                model_read_curves();
                model_read_materials();
            },
            ::testing::ExitedWithCode(1), loader_test::regex_of("File " + db.path(c.ext) + " has invalid format"))
            << c.what;
    }
}

}  // namespace
