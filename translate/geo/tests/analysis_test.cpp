// Element groups, real-constant conversion and beam orientation nodes, on
// small models with hand-worked results.
#include <gtest/gtest.h>

#include <cmath>

#include "geo_fixture.h"
#include "translate/geo/families.h"

namespace geo {
namespace {

using namespace shell;

TEST(Families, LookUpsOutsideTheTablesAreUnknown) {
    const struct {
        long long ansys;
        int family, nodes;
    } cases[] = {{1, 1, 202}, {45, 45, 804}, {63, 64, 403}, {146, 2, 603}, {92, 92, 1010}, {0, 0, 0},
                 {-4, 0, 0},  {152, 0, 0},   {200, 0, 0},   {201, 0, 0},   {5000, 0, 0},   {6, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(family_code(c.ansys), c.family) << c.ansys;
        EXPECT_EQ(node_count_entry(c.ansys), c.nodes) << c.ansys;
    }
    EXPECT_STREQ(group_name(44), "SHELL4T");
    EXPECT_STREQ(group_name(49), "SHELL4T");
    EXPECT_EQ(group_name(7), nullptr);
    EXPECT_EQ(group_name(0), nullptr);
}

TEST(Lists, FindOrAddWithCache) {
    GeoState g;
    const int want[] = {1, 2, 1, 3};
    const int mats[] = {5, 3, 5, 8};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list_find_cached(g, mats[i]), want[i]);
    GeoState h;
    EXPECT_EQ(list_find_cached(h, 0), 0);  // the empty cache holds 0 at position 0
    EXPECT_EQ(list_find_or_add_int(h, 7), 1);
    EXPECT_EQ(list_find_or_add_int(h, 9), 2);
    EXPECT_EQ(list_find_or_add_int(h, 7), 1);
    // Set 0 (no set) first: the empty cache answers 0; once another value is
    // cached, 0 is searched for and appended like any other value.
    GeoState z;
    EXPECT_EQ(list_find_or_add_int(z, 0), 0);
    EXPECT_EQ(list_find_or_add_int(z, 4), 1);
    EXPECT_EQ(list_find_or_add_int(z, 0), 2);
}

struct RuleCase {
    int ansys;
    std::vector<float> a;
    std::vector<float> r;  // expected values (all of them)
    int o[9];
};

TEST(Conversion, RulesByElementNumber) {
    const std::int32_t k[9] = {0, 4, 1, 3, 0, 0, 2, 0, 0};  // K1 .. K8
    const RuleCase cases[] = {
        {1, {0.5f}, {0.5f}, {}},
        {1, {0.5f, 3.0f}, {0.5f, 0, 0, 3.0f}, {}},
        {200, {0.5f, 3.0f}, {0.5f, 0, 0, 3.0f}, {}},  // outside 1..150: the rule of 1
        {3, {1, 2, 3}, {1, 2, 3}, {}},
        {3, {1, 2, 3, 4}, {1, 2, 3, 0, 0, 4}, {}},
        {4, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {}},
        {4, {1, 2, 3, 4, 5, 0, 0, 0, 2.5f, 0.5f}, {1, 2, 3, 4, 5, 0, 0, 0, 1, 0.5f, 0, 0, 0}, {}},
        {12, {1, 2, 3, 4, 5}, {3, 5, 2}, {0, 4}},
        {14, {100}, {100}, {0, 3, 2, 1}},
        {2, {7}, {7}, {0, 0, 0, 0}},  // K3 = 3 gives option 0
        {37, {9}, {0, 9}, {}},
        {63, {0.1f, 0.2f, 0, 0}, {0.15f}, {0, 1, 4}},
        {63, {0, 0, 0, 0}, {}, {0, 1, 4}},
    };
    for (const auto& c : cases) {
        GeoState g;
        Conversion conv;
        ASSERT_TRUE(convert_real_constants(g, c.ansys, k, c.a, conv)) << c.ansys;
        ASSERT_EQ(conv.values.size(), c.r.size()) << c.ansys;
        for (std::size_t i = 0; i < c.r.size(); ++i)
            EXPECT_FLOAT_EQ(conv.values[i], c.r[i]) << c.ansys << " R" << i + 1;
        for (int i = 1; i <= 8; ++i) EXPECT_EQ(conv.options[i], c.o[i]) << c.ansys << " O" << i;
    }
}

TEST(Conversion, SpecialRules) {
    const std::int32_t k0[9] = {};
    GeoState g;
    Conversion c;
    // ANSYS 27: the count is the last non-zero constant.
    std::vector<float> a(60, 0.0f);
    a[39] = 4.0f;
    a[2] = 1.0f;
    ASSERT_TRUE(convert_real_constants(g, 27, k0, a, c));
    EXPECT_EQ(c.values.size(), 40u);
    // ANSYS 44: a zero second term counts as the first.
    std::vector<float> b(28, 0.0f);
    b[3] = 2.0f;   // A4
    b[9] = 3.0f;   // A10
    b[22] = 1.0f;  // A23
    Conversion c44;
    ASSERT_TRUE(convert_real_constants(g, 44, k0, b, c44));
    ASSERT_EQ(c44.values.size(), 16u);
    EXPECT_FLOAT_EQ(c44.values[6], 4.0f);  // R7 = A4 + A4
    EXPECT_FLOAT_EQ(c44.values[7], 4.0f);  // R8 = A10 + A23
    EXPECT_EQ(c44.options[1], 2);
    // ANSYS 63 with key option 6 = 2 marks the master record.
    std::int32_t k6[9] = {};
    k6[6] = 2;
    Conversion c63;
    ASSERT_TRUE(convert_real_constants(g, 63, k6, {1.0f}, c63));
    EXPECT_TRUE(c63.mas_shell_flag);
    // Element numbers without conversion keep their values.
    Conversion none;
    EXPECT_FALSE(convert_real_constants(g, 6, k0, {1.0f, 2.0f}, none));
    // ANSYS 5 with key option 1 = 10 becomes family 25.
    std::int32_t k1[9] = {0, 10};
    Conversion c5;
    c5.family = 45;
    ASSERT_TRUE(convert_real_constants(g, 5, k1, {}, c5));
    EXPECT_EQ(c5.family, 25);
}

TEST(Conversion, LayeredShellsStayInsideTheRecord) {
    const std::int32_t k0[9] = {};
    GeoState g;
    // Symmetric ANSYS 99 layup of three layers (K2 = 0): six positions 1,2,3,3,2,1.
    std::vector<float> a(30, 0.0f);
    a[0] = 3.0f;  // layers
    a[1] = 1.0f;  // symmetric
    for (int i = 1; i <= 3; ++i) {
        a[3 * i + 9] = 10.0f * i;   // A(3i+10): material
        a[3 * i + 10] = 20.0f * i;  // A(3i+11): angle
        a[3 * i + 11] = 0.1f * i;   // A(3i+12): thickness
    }
    Conversion c;
    ASSERT_TRUE(convert_real_constants(g, 99, k0, a, c));
    EXPECT_EQ(c.options[3], 6);
    ASSERT_EQ(c.values.size(), 20u);
    const float t[6] = {0.1f, 0.2f, 0.3f, 0.3f, 0.2f, 0.1f};
    for (int j = 1; j <= 6; ++j) EXPECT_FLOAT_EQ(c.values[3 * j - 1], t[j - 1]) << j;
    EXPECT_FLOAT_EQ(c.values[0], 0.6f);
    // Layer counts far beyond the record are limited to it.
    for (int n : {46, 91, 99}) {
        Conversion big;
        ASSERT_TRUE(convert_real_constants(g, n, k0, {1.0e6f, 0.0f, 1.0f}, big)) << n;
        EXPECT_LE(big.values.size(), 156u) << n;
    }
    Conversion neg;
    ASSERT_TRUE(convert_real_constants(g, 91, k0, {-5.0f}, neg));
    EXPECT_EQ(neg.options[3], 0);
}

class Analysis : public GeoFixture {};

TEST_F(Analysis, GroupsByTypeRealSetAndShape) {
    deck(
        "ET,1,SOLID92\nET,2,PLANE42\n"
        "EN,1,1,2,3,4,5,6,7,8,9,10\nEN,2,1,2,3,4\nTYPE,2\nREAL,2\nEN,3,1,2,3,4\nREAL,0\nEN,4,1,2,3,4\nTYPE,1\nREAL,"
        "1\nEN,5,1,2,3,4\n");
    analyze();
    const int group[] = {1, 2, 3, 4, 2};
    for (int e = 1; e <= 5; ++e) EXPECT_EQ(gi(TBL_ELE, e, 2), group[e - 1]) << e;
    EXPECT_EQ(gi(TBL_EG1, 1, 2), 92);
    EXPECT_EQ(gi(TBL_EG1, 2, 2), 98);
    EXPECT_EQ(gi(TBL_EG1, 3, 2), 42);
    EXPECT_EQ(gi(TBL_EG1, 3, 11), 42);
    EXPECT_EQ(g.groups.items[3].real, 0);
}

TEST_F(Analysis, ThreeNodeShellsGetAFourthNode) {
    deck("ET,1,SHELL63\nE,4,5,6\nE,4,5,6,7\n");
    analyze();
    EXPECT_EQ(gi(TBL_ELE, 1, 5), 4);
    EXPECT_EQ(gi(TBL_ELE, 1, 9), 6);
    EXPECT_EQ(gi(TBL_ELE, 2, 9), 7);
}

TEST_F(Analysis, SharedSetIsConvertedOncePerGroupFromTheDeckValues) {
    // Type 1 is ANSYS 12 (R1 = A3, R2 = A5, R3 = A2), type 2 ANSYS 1 (R1 = A1, R4 = A2).
    pi(TBL_EGR, 1, 1, 1);
    pi(TBL_EGR, 1, 2, 12);
    pi(TBL_EGR, 2, 1, 2);
    pi(TBL_EGR, 2, 2, 1);
    deck("R,1,1,2,3,4,5\nTYPE,1\nE,1,2\nTYPE,2\nE,2,3\n");
    analyze();
    ASSERT_EQ(g.constants.size(), 2u);
    EXPECT_EQ(g.constants[0].values, (std::vector<float>{3, 5, 2}));
    EXPECT_EQ(g.constants[1].values, (std::vector<float>{1, 0, 0, 2}));
    EXPECT_EQ(gi(TBL_RLC, 1, 3), 2);  // linked to the later group
    EXPECT_EQ(gi(TBL_RLC, 1, 2), 4);
}

TEST_F(Analysis, UnknownFamiliesAreLeftOutAndReported) {
    pi(TBL_EGR, 2, 1, 2);
    pi(TBL_EGR, 2, 2, 152);
    deck("ET,1,PLANE42\nN,1\nN,2,1\nN,3,1,1\nE,1,2,3\nTYPE,2\nE,1,2,3\nE,2,3,1\nTYPE,7\nE,1,3,2\n");
    analyze();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Elements of unsupported type left out=           3");
    auto lines = write();
    std::vector<std::string> groups, els;
    for (const auto& l : lines) {
        if (l.rfind("EGROUP", 0) == 0) groups.push_back(l);
        if (l.rfind("EL,", 0) == 0) els.push_back(l);
    }
    EXPECT_EQ(groups, (std::vector<std::string>{"EGROUP,1,PLANE2D,"}));
    EXPECT_EQ(els, (std::vector<std::string>{"EL,1,SF,,3,1,2,3,"}));
}

TEST_F(Analysis, BeamOrientationNodes) {
    // Beams 1 and 2 lie in the plane z = 0 with their orientation on the same
    // side and share node 7; beam 3 lies in the parallel plane z = 5 and gets its
    // own; beam 4 (along Z) another; beam 5 already has its third node.
    deck(
        "ET,1,BEAM4\n"
        "N,1,0,0,0\nN,2,1,0,0\nN,3,0,-2,0\nN,4,3,-2,0\nN,5,0,0,5\nN,6,1,0,5\n"
        "E,1,2\nE,3,4\nE,5,6\nE,1,5\nE,1,2,3\n");
    analyze();
    EXPECT_EQ(gi(TBL_ELE, 1, 8), 7);
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 7, 6), 0.0f);
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 7, 7), 1.0f);
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 7, 8), 0.0f);
    EXPECT_EQ(gi(TBL_ELE, 1, 5), 3);
    EXPECT_EQ(gi(TBL_ELE, 2, 8), 7);
    EXPECT_EQ(gi(TBL_ELE, 3, 8), 8);
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 8, 8), 5.0f);
    EXPECT_EQ(gi(TBL_ELE, 4, 8), 9);
    EXPECT_EQ(gi(TBL_ELE, 5, 8), 3);
    EXPECT_FALSE(gi(TBL_NOD, 10, 1) != 0);
}

TEST_F(Analysis, BeamOrientationOnTheOtherSideIsNotShared) {
    // Beam 2 runs the other way: its orientation points to -y, away from node 5.
    deck("ET,1,BEAM4\nN,1,0,0,0\nN,2,1,0,0\nN,3,1,0.5,0\nN,4,0,0.5,0\nE,1,2\nE,3,4\n");
    analyze();
    EXPECT_EQ(gi(TBL_ELE, 1, 8), 5);
    EXPECT_EQ(gi(TBL_ELE, 2, 8), 6);
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 6, 7), -0.5f);
}

TEST_F(Analysis, BeamAngleAndTheSignCaseLeftOpen) {
    // Angle 90 degrees turns the orientation about the beam axis.
    deck("ET,1,BEAM4\nR,1,1,1,1,1,1,90\nN,1\nN,2,1\nE,1,2\nN,3,0,0,0\nN,4,1,0,-1\nREAL,0\nE,3,4\n");
    analyze();
    EXPECT_NEAR(gr(TBL_NOD, 5, 8), 1.0f, 1e-5);
    EXPECT_NEAR(gr(TBL_NOD, 5, 7), 0.0f, 1e-5);
    // dy = 0, dz < 0, dx > 0: the reference vector is +y.
    EXPECT_EQ(gi(TBL_ELE, 2, 8), 6);
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 6, 7), 1.0f);
}

}  // namespace
}  // namespace geo
