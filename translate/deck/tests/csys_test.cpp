// Coordinate systems: conversions against hand-worked points, round trips
// through every kind of system (axis points and angles across 180 degrees
// included), equivalent definitions by LOCAL, CS and CSKP, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "deck_fixture.h"
#include "translate/deck/csys.h"
#include "translate/deck/handlers.h"
#include "translate/deck/store_access.h"

namespace deck {
namespace {

using namespace shell;

void expect_point(const float got[3], const float want[3], float tol, const std::string& what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " component " << i;
}

TEST(CsysConversions, HandWorkedPoints) {
    const struct {
        const char* name;
        int kind;
        float curvilinear[3], cartesian[3];
    } cases[] = {
        {"cylinder at 90 degrees", 3, {2, 90, 5}, {0, 2, 5}},
        {"cylinder below the x axis", 3, {1, 270, 0}, {0, -1, 0}},
        {"cylinder at the origin", 3, {0, 0, 0}, {0, 0, 0}},
        {"sphere straight down", 2, {2, 0, -90}, {0, 0, -2}},
        {"sphere at 45 and 30", 2, {2, 45, 30}, {1.2247449f, 1.2247449f, 1.0f}},
        {"cartesian", 1, {1.5f, -2, 3}, {1.5f, -2, 3}},
    };
    for (const auto& c : cases) {
        float xyz[3], back[3];
        csys_to_cartesian(c.curvilinear, xyz, c.kind);
        expect_point(xyz, c.cartesian, 1e-5f, c.name);
        csys_from_cartesian(c.cartesian, back, c.kind);
        expect_point(back, c.curvilinear, 1e-4f, c.name);
    }
}

TEST(CsysConversions, AxisPointsNeverDivideByZero) {
    const float on_axis[][3] = {{0, 0, 7}, {0, 0, -3}, {0, 0, 0}, {1e-9f, -1e-9f, 2}};
    for (int kind : {2, 3})
        for (const auto& p : on_axis) {
            float out[3];
            csys_from_cartesian(p, out, kind);
            for (float v : out) EXPECT_TRUE(std::isfinite(v)) << kind;
            EXPECT_EQ(out[1], 0.0f) << "the angle on the axis is 0";
        }
}

TEST(CsysTransforms, ComposeInvertAndFrames) {
    const float angles[3] = {30, 20, -50}, origin[3] = {1, -2, 3};
    const CoordTransform t = csys_frame_from_angles(angles, origin);
    const CoordTransform identity = csys_compose(t, csys_invert(t));
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(identity.v[i], CoordTransform{}.v[i], 2e-6f) << i;
    // The frame through three points of the rotated system is the system.
    const float local[3][3] = {{0, 0, 0}, {2, 0, 0}, {1, 3, 0}};
    float p[3][3];
    for (int i = 0; i < 3; ++i) csys_transform_point(local[i], p[i], t);
    CoordTransform f;
    ASSERT_TRUE(csys_frame_from_points(p[0], p[1], p[2], f));
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(f.v[i], t.v[i], 2e-6f) << i;
    const float elsewhere[3] = {4, -8, 12};
    float q[3];  // on the line from p0 through p1
    for (int i = 0; i < 3; ++i) q[i] = p[0][i] + 2.0f * (p[1][i] - p[0][i]);
    EXPECT_FALSE(csys_frame_from_points(p[0], p[1], q, f));
    EXPECT_FALSE(csys_frame_from_points(p[0], p[0], elsewhere, f));  // coincident
}

TEST(CsysTransforms, AnglesTurnAboutZThenXThenY) {
    const float origin[3] = {0, 0, 0};
    const struct {
        const char* name;
        float angles[3];
        float x_axis[3], y_axis[3];
    } cases[] = {
        {"about Z", {90, 0, 0}, {0, 1, 0}, {-1, 0, 0}},
        {"about X", {0, 90, 0}, {1, 0, 0}, {0, 0, 1}},
        {"about Y", {0, 0, 90}, {0, 0, -1}, {0, 1, 0}},
    };
    for (const auto& c : cases) {
        const CoordTransform t = csys_frame_from_angles(c.angles, origin);
        const float x[3] = {t.v[0], t.v[3], t.v[6]}, y[3] = {t.v[1], t.v[4], t.v[7]};
        expect_point(x, c.x_axis, 0.0f, c.name);  // whole right angles are exact
        expect_point(y, c.y_axis, 0.0f, c.name);
    }
}

class CsysCommands : public DeckFixture {};

TEST_F(CsysCommands, RoundTripsThroughEveryKindOfSystem) {
    // A cylindrical system at (10, 0, 0) turned 30 degrees about Z, a spherical
    // one turned about all three axes and a Cartesian one by three nodes.
    run("LOCAL,11,1,10,0,0,30\n"
        "LOCAL,12,2,-1,2,-3,15,25,35\n"
        "CSYS,0\nN,1,1,1,1\nN,2,3,2,1\nN,3,1,4,2\nCS,13,0,1,2,3\nCSYS,0\n");
    const struct {
        const char* name;
        int system;
        float point[3];
    } cases[] = {
        {"cylindrical at 170 degrees", 11, {2.5f, 170, 1}}, {"cylindrical at 190 degrees", 11, {2.5f, 190, -1}},
        {"cylindrical on its axis", 11, {0, 0, 4}},         {"spherical above the plane", 12, {3, 200, 40}},
        {"spherical below the plane", 12, {3, 350, -60}},   {"spherical at its pole", 12, {2, 0, 90}},
        {"cartesian by nodes", 13, {0.5f, -1.5f, 2}},
    };
    for (const auto& c : cases) {
        float g[3], back[3];
        ASSERT_EQ(csys_convert_point(d, c.point, c.system, g, 0), 0) << c.name;
        ASSERT_EQ(csys_convert_point(d, g, 0, back, c.system), 0) << c.name;
        // Compare as points: angles of a point on an axis carry no meaning.
        float b[3] = {back[0], back[1], back[2]};
        ASSERT_EQ(csys_to_global(d, c.system, b), 0) << c.name;
        expect_point(b, g, 2e-5f, c.name);
        if (c.point[0] > 0.1f && std::fabs(c.point[2]) < 89 && c.system != 13) {
            EXPECT_NEAR(back[1], c.point[1], 1e-3f) << c.name;
        }
    }
}

TEST_F(CsysCommands, EquivalentDefinitionsGiveOneSystem) {
    // Nodes and keypoints at the origin, on the local X axis and in the local
    // X-Y plane of a system turned 90 degrees about Z at (1, 2, 3).
    run("N,1,1,2,3\nN,2,1,3,3\nN,3,0,2,3\n"
        "LOCAL,11,0,1,2,3,90\n"
        "CSYS,0\nCS,12,0,1,2,3\n"
        "CSYS,0\nCLOCAL,14,0,1,2,3,90\n");
    const float kp[3][3] = {{1, 2, 3}, {1, 3, 3}, {0, 2, 3}};
    for (int k = 0; k < 3; ++k) {
        put_i(d, TBL_MSH, k + 1, 1, k + 1);
        put_i(d, TBL_MSH, k + 1, 6, k + 1);
        for (int c = 0; c < 3; ++c) put_r(d, TBL_MSH, k + 1, 11 + c, kp[k][c]);
    }
    more("CSYS,0\nCSKP,13,0,1,2,3\n");
    EXPECT_EQ(d.ts.current_csys, 13);
    for (int n : {12, 13, 14}) {
        for (int f = 27; f <= 38; ++f) EXPECT_NEAR(gr(TBL_CSY, n, f), gr(TBL_CSY, 11, f), 1e-6f) << n << " field " << f;
        EXPECT_EQ(gi(TBL_CSY, n, 39), 1);
    }
    EXPECT_EQ(gi(TBL_CSY, 12, 3), 4);
    EXPECT_EQ(gi(TBL_CSY, 13, 3), 5);
    EXPECT_EQ(gi(TBL_CSY, 11, 3), 6);
    EXPECT_TRUE(notes.empty());
}

TEST_F(CsysCommands, LocalTakesItsOriginInTheActiveSystem) {
    run("LOCAL,11,1,10,0,0\nLOCAL,12,0,2,90,1\n");  // r 2 at 90 degrees of system 11
    EXPECT_FLOAT_EQ(gr(TBL_CSY, 12, 36), 10.0f);
    EXPECT_FLOAT_EQ(gr(TBL_CSY, 12, 37), 2.0f);
    EXPECT_FLOAT_EQ(gr(TBL_CSY, 12, 38), 1.0f);
    EXPECT_EQ(gi(TBL_CSY, 11, 2), 3);  // cylindrical
    EXPECT_EQ(d.ts.current_csys, 12);
}

TEST_F(CsysCommands, LineFormsOfLocal) {
    // An origin line prepares the record; the angle line after it makes the
    // transform and the active system; a parameter line changes nothing.
    run("LOCAL,R5.0,LOC,15,0,4,5,6\n");
    EXPECT_EQ(d.ts.current_csys, 0);
    EXPECT_FLOAT_EQ(gr(TBL_CSY, 15, 27), 1.0f);  // made unturned at its origin when the deck ends
    EXPECT_FLOAT_EQ(gr(TBL_CSY, 15, 36), 4.0f);
    more("LOCAL,R5.0,ANG,15,0,90\n");
    EXPECT_EQ(d.ts.current_csys, 15);
    EXPECT_FLOAT_EQ(gr(TBL_CSY, 15, 36), 4.0f);
    EXPECT_FLOAT_EQ(gr(TBL_CSY, 15, 28), -1.0f);  // X axis turned onto global Y
    more("CSYS,0\nLOCAL,R5.0,PRM,15,0\n");
    EXPECT_EQ(d.ts.current_csys, 0);
    EXPECT_FLOAT_EQ(gr(TBL_CSY, 15, 36), 4.0f);
}

TEST_F(CsysCommands, AnOriginLineAloneGivesAnUnturnedSystem) {
    run("LOCAL,R5.0,LOC,15,0,4,5,6\nCSYS,15\nN,1,1,1,1\n");
    EXPECT_EQ(d.ts.current_csys, 15);
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 1, 6), 5.0f);
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 1, 8), 7.0f);
}

TEST_F(CsysCommands, RefusalsWriteNothingAndSaySo) {
    run("N,1\nN,2,1\nN,3,2\nN,4,0,1\n");
    const struct {
        const char* name;
        const char* line;
        int system;  // record that must stay absent
        const char* note;
    } cases[] = {
        {"LOCAL beyond the table", "LOCAL,501,0,1,2,3\n", 501, "LOCAL refused"},
        {"LOCAL below 3", "LOCAL,2,0,1,2,3\n", 2, "LOCAL refused"},
        {"CS on collinear nodes", "CS,20,0,1,2,3\n", 20, "CS refused"},
        {"CS on a missing node", "CS,21,0,1,2,9\n", 21, "CS refused"},
        {"CSKP on missing keypoints", "CSKP,22,0,1,2,3\n", 22, "CSKP refused"},
        {"CSYS of an undefined system", "CSYS,23\n", 23, "CSYS,23 refused"},
        {"CSCIR beyond the table", "CSCIR,600\n", 600, "CSCIR refused"},
    };
    for (const auto& c : cases) {
        notes.clear();
        more(c.line);
        if (c.system != 2) {
            EXPECT_FALSE(has(TBL_CSY, c.system)) << c.name;
        }
        EXPECT_EQ(gi(TBL_CSY, 2, 2), -2) << c.name;  // the global spherical system is untouched
        ASSERT_EQ(notes.size(), 1u) << c.name;
        EXPECT_NE(notes[0].find(c.note), std::string::npos) << c.name << ": " << notes[0];
        EXPECT_EQ(d.ts.current_csys, 0) << c.name;
    }
    EXPECT_EQ(d.ts.circle_system, 0);
    // A LOCAL whose origin cannot be placed (the active system is gone) writes nothing.
    more("CS,20,0,1,2,4\nCSDELE,20\nLOCAL,21,0,1,1,1\n");
    EXPECT_FALSE(has(TBL_CSY, 21));
}

TEST_F(CsysCommands, NodesInAnUndefinedSystemAreTakenAsGlobal) {
    run("LOCAL,11,1,0,0,0\nCSDELE,11\nN,5,1,2,3\n");
    ASSERT_TRUE(has(TBL_NOD, 5));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(gr(TBL_NOD, 5, 6 + i), float(i + 1)) << i;
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "Line 3: N: coordinate system 11 is not defined; its points are taken as global coordinates");
}

// Each deck line in an undefined system is told, also the same line number
// of a file read after another (as companion files are, one after the other).
TEST_F(CsysCommands, EachLineTakenAsGlobalIsToldOnceAlsoInTheNextFile) {
    more("LOCAL,11,1,0,0,0\nCSDELE,11\nN,5,1,2,3$N,6,4,5,6\n");
    more("\n\nN,7,7,8,9\n");
    ASSERT_EQ(notes.size(), 2u);
    for (const std::string& n : notes)
        EXPECT_EQ(n, "Line 3: N: coordinate system 11 is not defined; its points are taken as global coordinates");
    for (int node : {5, 6, 7}) EXPECT_TRUE(has(TBL_NOD, node)) << node;
}

TEST_F(CsysCommands, CsdeleRangeAndRedefinition) {
    run("LOCAL,11,0,1\nCSYS,0\nLOCAL,12,0,2\nCSYS,0\nLOCAL,13,0,3\nCSYS,0\nLOCAL,14,0,4\nCSYS,0\nCSDELE,11,13\n");
    for (int n : {11, 12, 13}) EXPECT_FALSE(has(TBL_CSY, n)) << n;
    EXPECT_TRUE(has(TBL_CSY, 14));
    // A node converted after a redefinition uses the new transform.
    more("CSYS,14\nN,1\nLOCAL,14,0,7\nN,2\n");
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 1, 6), 4.0f);
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 2, 6), 11.0f);  // origin 7 given in old system 14 (x = 4)
}

TEST_F(CsysCommands, CscirSetsTheCircleSystem) {
    run("CSCIR,12\n");
    EXPECT_EQ(d.ts.circle_system, 12);
}

TEST_F(CsysCommands, ConversionsOfARunReadTheTransformOnce) {
    run("LOCAL,11,1,1,2,3,10\nCSYS,0\n");
    float p[3] = {1, 30, 0};
    csys_to_global(d, 11, p);
    // With the record gone from the store, the cached transform still serves;
    // a redefinition drops it.
    put_r(d, TBL_CSY, 11, 36, 100.0f);
    float q[3] = {1, 30, 0};
    csys_to_global(d, 11, q);
    EXPECT_FLOAT_EQ(q[0], p[0]);
    csys_drop_cached(d, 11);
    float s[3] = {1, 30, 0};
    csys_to_global(d, 11, s);
    EXPECT_FLOAT_EQ(s[0], p[0] + 99.0f);
}

}  // namespace
}  // namespace deck
