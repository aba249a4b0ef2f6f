// Element groups, real-constant conversion and beam orientation nodes, on
// small models with hand-worked results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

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

// One case for every element family of the conversion, worked by hand from
// the rules: which constants move where, the count, the options and the
// family that a rule may change.
struct FamilyCase {
    int ansys;
    int keys;  // index into the key-option sets below
    std::vector<float> a;
    std::vector<float> r;
    int o[9];
    int family;  // the family after the conversion (it starts 0)
};

// `count` deck constants, 0 but for the given (1-based position, value) pairs.
std::vector<float> constants(std::size_t count, std::initializer_list<std::pair<int, float>> given) {
    std::vector<float> a(count, 0.0f);
    for (const auto& [i, v] : given) a[static_cast<std::size_t>(i - 1)] = v;
    return a;
}

TEST(Conversion, EveryFamilyByItsRule) {
    const std::int32_t key_sets[4][9] = {
        {0, 4, 1, 3, 0, 0, 2, 0, 0},   // K1 4, K2 1, K3 3, K6 2
        {0, 10, 0, 5, 0, 0, 0, 0, 0},  // K1 10, K2 0, K3 5
        {},                            // all 0
        {0, 6, 2, 2, 0, 0, 0, 0, 0},   // K1 6, K2 2, K3 2
    };
    std::vector<float> seq28(28);
    for (int i = 0; i < 28; ++i) seq28[i] = static_cast<float>(i + 1);
    std::vector<float> beam44 = seq28;
    beam44[20] = 0.0f;  // A21 = 0: R7 = 2 A4
    std::vector<float> pipe17(seq28.begin(), seq28.begin() + 18);
    pipe17[10] = 0.0f;  // A11 = 0: R11 = A12
    // Layered solid: two layers, A2 = 0.5; K2 = 0 reads three values a layer, K2 = 1 six.
    std::vector<float> solid46 = constants(24, {{1, 2.0f}, {2, 0.5f}});
    for (int i = 13; i <= 24; ++i) solid46[i - 1] = static_cast<float>(i);
    // Layered shell 91: layer 1 material 7, angle 30, thicknesses 0.2, 0, 0.4, 0;
    // layer 2 material 9, angle 45, thickness 0.5 at all four corners.
    std::vector<float> shell91 =
        constants(24, {{1, 2.0f}, {13, 7.0f}, {14, 30.0f}, {15, 0.2f}, {17, 0.4f}, {19, 9.0f}, {20, 45.0f}});
    for (int i = 21; i <= 24; ++i) shell91[i - 1] = 0.5f;
    // Layered shell 99 with K2 = 1: one layer, A13 and A14 the two values, thicknesses 0.2, 0.4, 0, 0.
    const std::vector<float> shell99 = constants(18, {{1, 1.0f}, {13, 5.0f}, {14, 6.0f}, {15, 0.2f}, {16, 0.4f}});
    const FamilyCase cases[] = {
        {8, 0, {2, 0}, {2}, {}, 0},
        {146, 1, {0, 0}, {0, 0}, {0, 0, 0, 5}, 0},  // A1 = 0 keeps the count
        {146, 0, {4}, {4}, {}, 0},
        {141, 1, {2}, {2}, {0, 0, 0, 5}, 0},
        {42, 1, {2}, {2}, {0, 0, 0, 5}, 0},
        {5, 1, {1, 2}, {}, {}, 25},
        {5, 0, {1}, {}, {}, 0},
        {10, 1, {3, 7}, {3, 0, 0, 7}, {}, 0},
        {10, 2, {3}, {3}, {0, 0, 0, 0, 0, 4}, 0},
        {13, 1, {1}, {}, {0, 0, 0, 5}, 0},
        {13, 3, {1}, {}, {0, 0, 0, 2}, 24},
        {14, 1, {5, 6}, {5, 6}, {0, 5, 2, 0}, 0},
        {15, 1, {1}, {}, {0, 5}, 0},
        {16, 0, {1, 2, 3}, {1, 2}, {}, 0},
        {20, 0, {1, 2, 3}, {1, 2}, {}, 0},
        {17, 0, pipe17, {1, 2, 0, 4, 5, 3, 7, 8, 0, 10, 12, 9, 13, 14, 0, 16, 17, 15}, {}, 0},
        {18, 0, {1, 2, 3}, {1, 2, 0, 3}, {}, 0},
        {60, 0, {1, 2, 3}, {1, 2, 0, 3}, {}, 0},
        {21, 0, {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6}, {}, 0},
        {23, 0, {1, 2, 3, 4}, {1, 2, 3, 0, 0, 0}, {0, 0, 0, 0, 0, 1, 1}, 0},
        {24, 0, {1, 2}, {}, {0, 0, 0, 0, 0, 0, 1}, 0},
        {26, 1, {0, 9}, {0, 0}, {0, 0, 10, 0, 1}, 0},
        {27, 0, {0, 0, 0}, {}, {}, 0},
        {28, 0, {3, 4}, {3}, {0, 1, 2}, 0},
        {39, 1, {1, 2}, {0, 0}, {0, 5, 2, 0, 0, 0, 1}, 0},
        {41, 0, {2, 0, 4, 0}, {3}, {0, 1, 1}, 0},
        {43, 0, {0, 0, 0, 0}, {0}, {0, 1}, 0},
        {44, 0, beam44, {1, 7, 2, 8, 3, 9, 8, 33, 27, 35, 0, 0, 6, 12, 26, 27}, {0, 2}, 0},
        {46, 1, solid46, {0.5f, 0, 13, 14, 15, 15, 15, 15, 16, 17, 18, 18, 18, 18}, {0, 0, 2}, 0},
        {46, 0, solid46, {0.5f, 0, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}, {0, 0, 2}, 0},
        {46, 3, solid46, {0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 2}, 0},
        {48, 1, {1, 2}, {1}, {0, 0, 5, 0, 2}, 0},
        {49, 1, {1}, {}, {0, 0, 5, 0, 2}, 0},
        {52, 1, {1}, {}, {0, 0, 10}, 0},
        {53, 1, {7, 8}, {7}, {0, 5}, 0},
        {54, 0, {1, 2, 3, 4, 5}, {1, 2, 3, 0, 0, 4}, {0, 2}, 0},
        {55, 1, {1}, {}, {0, 0, 0, 5}, 0},
        {57, 0, {0, 0, 0, 0}, {}, {0, 1}, 0},
        {57, 0, {1, 3, 0, 0}, {2}, {0, 1}, 0},
        {58, 0, {1}, {0}, {0, 0, 0, 0, 0, 3, 1}, 0},
        {61, 0, {0, 0, 0, 0, 5}, {0, 0, 0, 0, 0}, {}, 0},  // all four 0: the count is kept
        {61, 0, {2, 4}, {3}, {}, 0},
        {64, 0, {1}, {0}, {0, 0, 0, 0, 0, 1}, 0},
        {79, 1, {1}, {0}, {0, 1, 0, 5}, 0},
        {81, 1, {1}, {0}, {0, 1, 0, 1}, 0},
        {82, 1, {1}, {0}, {0, 0, 0, 5}, 0},
        {82, 0, {1}, {0}, {}, 0},
        {86, 1, {1}, {0}, {0, 0, 0, 0, 0, 3, 1}, 0},
        {86, 0, {1}, {0}, {0, 0, 0, 0, 0, 5, 1}, 0},
        {86, 3, {1}, {0}, {0, 0, 0, 0, 0, 0, 1}, 0},
        {87, 1, {1}, {0}, {0, 0, 0, 5, 0, 2, 1}, 0},
        {91, 2, shell91, {0.4f, 0, 0.3f, 1, 30, 0.5f, 2, 45}, {0, 1, 0, 2}, 0},
        {93, 0, {0, 0, 0, 0, 1, 1}, {0, 0, 0, 0, 0, 0}, {0, 1}, 0},
        {93, 0, {1, 0, 0, 3}, {2}, {0, 1}, 0},
        {99, 0, shell99, {0.15f, 0, 0.3f, 5, 6}, {0, 1, 0, 1}, 0},
    };
    const auto check = [&](const FamilyCase& c) {
        GeoState g;
        Conversion conv;
        ASSERT_TRUE(convert_real_constants(g, c.ansys, key_sets[c.keys], c.a, conv)) << c.ansys;
        ASSERT_EQ(conv.values.size(), c.r.size()) << c.ansys;
        for (std::size_t i = 0; i < c.r.size(); ++i)
            EXPECT_FLOAT_EQ(conv.values[i], c.r[i]) << c.ansys << " R" << i + 1;
        for (int i = 1; i <= 8; ++i) EXPECT_EQ(conv.options[i], c.o[i]) << c.ansys << " O" << i;
        EXPECT_EQ(conv.family, c.family) << c.ansys;
        EXPECT_FALSE(conv.mas_shell_flag) << c.ansys;
    };
    for (const auto& c : cases) check(c);
    // Families that share one rule, run over all their numbers.
    const struct {
        std::vector<int> numbers;
        int keys;
        std::vector<float> a, r;
        int o[9];
    } shared[] = {
        {{25, 50, 95, 115, 117, 119, 120, 121, 122, 123, 142}, 1, {1, 2}, {}, {}},
        {{29, 30, 80}, 1, {1, 2}, {0, 0}, {0, 1}},
        {{31, 32, 33, 34, 47, 51}, 1, {5, 6}, {5}, {}},
        {{35, 67, 77}, 1, {1}, {0}, {0, 0, 0, 5}},
        {{56, 74}, 1, {1}, {0}, {0, 0, 0, 5, 0, 3}},
        {{59, 66, 68, 69, 70, 71, 72, 73, 84, 88, 90, 92, 96, 98}, 1, {1, 2}, {0, 0}, {}},
        {{75, 78, 83}, 1, {1}, {0}, {0, 0, 0, 1}},
        {{106, 107, 108}, 1, {1}, {0}, {0, 0, 0, 0, 0, 3}},
    };
    for (const auto& s : shared)
        for (int n : s.numbers) {
            FamilyCase c{n, s.keys, s.a, s.r, {}, 0};
            std::copy(std::begin(s.o), std::end(s.o), std::begin(c.o));
            check(c);
        }
    // Numbers without a rule keep their values.
    std::vector<int> none = {6, 7, 9, 11, 19, 22, 36, 38, 40, 62, 65, 76, 85, 89, 94, 97, 116, 118, 143, 144, 145};
    for (int n = 100; n <= 105; ++n) none.push_back(n);
    for (int n = 109; n <= 114; ++n) none.push_back(n);
    for (int n = 124; n <= 140; ++n) none.push_back(n);
    for (int n = 147; n <= 150; ++n) none.push_back(n);
    for (int n : none) {
        GeoState g;
        Conversion conv;
        EXPECT_FALSE(convert_real_constants(g, n, key_sets[0], {1, 2}, conv)) << n;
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

// With the table's last number named, orientation nodes take the free numbers
// from the lowest up: neither a defined node's nor one an element names.
TEST_F(Analysis, OrientationNodesTakeFreeNumbersOnceTheTopIsTaken) {
    const std::string last = std::to_string(kCapacity);
    deck("ET,1,BEAM4\nET,2,42\nN,1\nN,2,1\nN,3,0,0,1\nN,5,0,0,2\nE,1,2\nE,1,3\nE,2,3\nTYPE,2\nE,2,4," + last +
         ",3\n");
    analyze();
    EXPECT_TRUE(messages.empty());
    // Numbers 1 to 3 and 5 are nodes, 4 is named by the quadrilateral: the
    // three beams, each in a plane of its own, get 6, 7 and 8.
    EXPECT_EQ(gi(TBL_ELE, 1, 8), 6);
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 6, 7), 1.0f);
    EXPECT_EQ(gi(TBL_ELE, 2, 8), 7);
    EXPECT_EQ(gi(TBL_ELE, 3, 8), 8);
    EXPECT_EQ(gi(TBL_NOD, 4, 1), 0);
    EXPECT_EQ(gi(TBL_NOD, 9, 1), 0);
}

// A table without a free number for every orientation: the beams that find
// no node to share and no number keep their two nodes, and their count is
// told once.
TEST_F(Analysis, BeamsWithoutAFreeNumberAreCounted) {
    // Nodes 1 to 999 on the x axis and 1000 off it; node 500 is deleted.
    deck("ET,1,BEAM4\nN,1\nN,999,998\nFILL\nN,1000,0,0,5\nNDELE,500\nE,1,2\nE,3,4\nE,1,1000\nE,2,1000\n");
    analyze();
    EXPECT_EQ(gi(TBL_ELE, 1, 8), 500);
    EXPECT_EQ(gi(TBL_ELE, 2, 8), 500);  // parallel and on the same side: shared
    EXPECT_EQ(gi(TBL_ELE, 3, 5), 2);
    EXPECT_EQ(gi(TBL_ELE, 3, 8), 0);
    EXPECT_EQ(gi(TBL_ELE, 4, 5), 2);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Beams without orientation node, no free node number=           2");
    std::vector<std::string> els = starting_with({"EL,"});
    EXPECT_EQ(els, (std::vector<std::string>{"EL,1,CR,,3,1,2,500,", "EL,2,CR,,3,3,4,500,", "EL,3,CR,,2,1,1000,",
                                             "EL,4,CR,,2,2,1000,"}));
}

}  // namespace
}  // namespace geo
