// Node and element generators against hand-worked positions and records:
// uniform and graded NGEN, FILL straight and around an arc, NSCALE and SYMM in
// local systems, EGEN and ENGEN copies with increments, the reflection copier,
// and the refusals of numbers beyond the tables.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "deck_fixture.h"
#include "translate/deck/handlers.h"

namespace deck {
namespace {

using namespace shell;

class Generators : public DeckFixture {
protected:
    // Global x, y, z of a node.
    std::vector<float> at(std::int32_t n) { return {gr(TBL_NOD, n, 6), gr(TBL_NOD, n, 7), gr(TBL_NOD, n, 8)}; }
    std::vector<std::int32_t> nodes_of(std::int32_t e) {
        std::vector<std::int32_t> v;
        for (int i = 0; i < gi(TBL_ELE, e, 5); ++i) v.push_back(gi(TBL_ELE, e, 6 + i));
        return v;
    }
};

TEST_F(Generators, NgenUniformAndGraded) {
    run("N,1,0,0,0\nN,2,0,1,0\nNGEN,3,10,1,2,1,1.0\n");
    EXPECT_EQ(at(11), (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(at(21), (std::vector<float>{2, 0, 0}));
    EXPECT_EQ(at(22), (std::vector<float>{2, 1, 0}));
    // Three steps growing by r = sqrt 2 add up to 9: 9/S, 9r/S, 9r^2/S.
    more("NGEN,4,100,1,1,1,3.0,0,0,2.0\n");
    const double r = std::sqrt(2.0), s = 1 + r + r * r;
    EXPECT_NEAR(at(101)[0], 9 / s, 1e-5);
    EXPECT_NEAR(at(201)[0], 9 / s * (1 + r), 1e-5);
    EXPECT_NEAR(at(301)[0], 9.0, 1e-5);
    // A blank or single time stores nothing.
    more("NGEN,,10,1,2,1,5\nNGEN,1,10,1,2,1,5\n");
    EXPECT_EQ(at(11)[0], 1.0f);
}

TEST_F(Generators, NgenInACylindricalSystemMakesAnArc) {
    run("LOCAL,11,1\nN,1,2,0,0\nNGEN,4,1,1,1,1,0,30\n");  // r 2, steps of 30 degrees
    for (int k = 1; k <= 3; ++k) {
        const double a = 30.0 * k * M_PI / 180.0;
        EXPECT_NEAR(at(1 + k)[0], 2 * std::cos(a), 1e-5) << k;
        EXPECT_NEAR(at(1 + k)[1], 2 * std::sin(a), 1e-5) << k;
    }
}

TEST_F(Generators, FillStraightAndGraded) {
    run("N,1,0\nN,5,4\nFILL,1,5\n");
    for (int n = 2; n <= 4; ++n) EXPECT_FLOAT_EQ(at(n)[0], n - 1.0f) << n;
    run("N,5,4\nN,1,0\nFILL,5,1\n");  // the other way round: the same nodes
    for (int n = 2; n <= 4; ++n) EXPECT_FLOAT_EQ(at(n)[0], n - 1.0f) << n;
    // SPACE 2 with one new node: intervals 1 : 2.
    run("N,1,0\nN,3,3\nFILL,1,3,1,,,,,2\n");
    EXPECT_NEAR(at(2)[0], 1.0f, 1e-6);
}

TEST_F(Generators, FillGoesTheShortWayAroundAndStraightAtTheAxis) {
    // Angles 350 and 10 in the global cylindrical system: through 0, not 180.
    run("CSYS,1\nN,1,1,350\nN,6,1,10\nFILL,1,6\n");
    const double want[] = {-6, -2, 2, 6};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(at(2 + i)[0], std::cos(want[i] * M_PI / 180), 1e-5) << i;
        EXPECT_NEAR(at(2 + i)[1], std::sin(want[i] * M_PI / 180), 1e-5) << i;
    }
    // With one end on the axis the fill is a straight line in global space.
    run("CSYS,1\nN,1,0,0,0\nN,3,2,90,0\nFILL,1,3\n");
    EXPECT_NEAR(at(2)[0], 0.0, 1e-6);
    EXPECT_NEAR(at(2)[1], 1.0, 1e-6);
}

TEST_F(Generators, NscaleAndSymmInTheirSystems) {
    run("N,1,1,2,3\nNSCALE,0,1,1,,2,2,2\n");
    EXPECT_EQ(at(1), (std::vector<float>{2, 4, 6}));
    // Doubling the angle in cylindrical system 11, stored as nodes 101..
    run("LOCAL,11,1\nN,1,1,10,0\nN,2,1,20,0\nCSYS,0\nNSCALE,100,1,2,1,1,2,1,11\n");
    EXPECT_NEAR(at(101)[1], std::sin(20 * M_PI / 180), 1e-5);
    EXPECT_NEAR(at(102)[1], std::sin(40 * M_PI / 180), 1e-5);
    // Mirror about x = 5 of the active system.
    run("N,1,1\nN,2,2,3\nSYMM,100,1,2,1,1,5.0\n");
    EXPECT_EQ(at(101), (std::vector<float>{9, 0, 0}));
    EXPECT_EQ(at(102), (std::vector<float>{8, 3, 0}));
}

TEST_F(Generators, NodeTargetsBeyondTheTableAreRefused) {
    const struct {
        const char* name;
        const char* line;
    } cases[] = {
        {"NGEN past the end", "NGEN,3,600,1,2\n"},
        {"NGEN below 1", "NGEN,2,-5,1,2\n"},
        {"FILL past the end", "FILL,1,2,5,998,,3,400\n"},
        {"NSCALE past the end", "NSCALE,999,1,2\n"},
        {"SYMM below 1", "SYMM,-2,1,2\n"},
    };
    for (const auto& c : cases) {
        run("N,1\nN,2,1\n");
        notes.clear();
        more(c.line);
        ASSERT_EQ(notes.size(), 1u) << c.name;
        EXPECT_NE(notes[0].find("refused"), std::string::npos) << c.name;
        EXPECT_EQ(shell::store_record_count(store_, TBL_NOD), 2) << c.name << ": nothing stored";
    }
}

TEST_F(Generators, EgenCopiesAfterTheHighestElement) {
    run("ET,1,45\nN,1\nE,1,2,3,4\nE,2,3,4,5\nE,3,4,5,6\nE,4,5,6,7\nEGEN,3,10,1,4\n");
    for (int t = 1; t <= 2; ++t)
        for (int e = 1; e <= 4; ++e) {
            std::vector<std::int32_t> want = nodes_of(e);
            for (auto& n : want) n += 10 * t;
            EXPECT_EQ(nodes_of(4 * t + e), want) << "copy " << t << " of element " << e;
            EXPECT_EQ(gi(TBL_ELE, 4 * t + e, 2), 1);
        }
    EXPECT_EQ(d.ts.last_element, 4);  // EGEN leaves the last element alone
    // The two highest elements, once, with every increment.
    more("EGEN,2,5,-2,,,1,1,1,2\n");
    EXPECT_EQ(nodes_of(13), (std::vector<std::int32_t>{28, 29, 30, 31}));  // element 11 = element 3 + 20
    EXPECT_EQ(gi(TBL_ELE, 13, 2), 2);
    EXPECT_EQ(gi(TBL_ELE, 13, 3), 2);
    EXPECT_EQ(gi(TBL_ELE, 13, 4), 2);
    EXPECT_EQ(gi(TBL_ELE, 13, 41), 1);  // -1 + 2
    more("EGEN,1,10,ALL\n");
    EXPECT_FALSE(has(TBL_ELE, 15));
}

TEST_F(Generators, EgenKeepsTheBeamOrientationNodeAndEmptyEntries) {
    run("ET,1,BEAM4\nN,1\nE,1,2,99\nET,2,45\nTYPE,2\nEN,2,5,6,0,7\nEGEN,2,100,1,2\n");
    EXPECT_EQ(nodes_of(3), (std::vector<std::int32_t>{101, 102, 99}));
    EXPECT_EQ(nodes_of(4), (std::vector<std::int32_t>{105, 106, 0, 107}));
}

TEST_F(Generators, EngenNumbersByItsIncrement) {
    run("ET,1,45\nE,1,2,3,4\nE,2,3,4,5\nENGEN,100,3,10,1,2\n");
    EXPECT_EQ(nodes_of(101), (std::vector<std::int32_t>{11, 12, 13, 14}));
    EXPECT_EQ(nodes_of(202), (std::vector<std::int32_t>{22, 23, 24, 25}));
    EXPECT_EQ(d.numoff.elem, 202);
}

TEST_F(Generators, ElementNumbersAndNodesBeyondTheTablesAreRefused) {
    const struct {
        const char* name;
        const char* line;
    } cases[] = {
        {"EGEN past the element table", "EGEN,1000,1,1,2\n"},
        {"EGEN nodes past the node table", "EGEN,2,999,1,2\n"},
        {"ENGEN past the element table", "ENGEN,600,3,1,1,2\n"},
        {"ENGEN nodes below 1", "ENGEN,10,2,-5,1,2\n"},
    };
    for (const auto& c : cases) {
        run("ET,1,45\nEN,1,1,2,3,4\nEN,2,2,3,4,5\n");
        notes.clear();
        more(c.line);
        ASSERT_EQ(notes.size(), 1u) << c.name;
        EXPECT_EQ(shell::store_record_count(store_, TBL_ELE), 2) << c.name;
    }
}

TEST_F(Generators, ReflectionKeepsTheTurningSense) {
    run("ET,1,42\nE,1,2,3,4\nET,2,LINK8\nTYPE,2\nE,5,6,7\n");
    const struct {
        int kind;
        std::vector<std::int32_t> quad;
    } cases[] = {{1, {11, 14, 13, 12}}, {2, {14, 13, 12, 11}}, {3, {13, 12, 11, 14}}, {4, {12, 11, 14, 13}}};
    for (const auto& c : cases) {
        d.cmd.f = {"", "", "10", "1", "1"};
        d.cmd.f[1] = std::to_string(c.kind);
        d.saved.clear();
        const std::int32_t before = d.ts.last_element;
        elem_reflect_copy(d);
        EXPECT_EQ(d.ts.last_element, before + 1);
        EXPECT_EQ(nodes_of(before + 1), c.quad) << "kind " << c.kind;
    }
    d.cmd.f = {"", "1", "10", "2", "2"};
    d.saved.clear();
    elem_reflect_copy(d);
    EXPECT_EQ(nodes_of(d.ts.last_element), (std::vector<std::int32_t>{15, 17, 16}));
}

TEST_F(Generators, ReflectionNumbersCopiesByTheirPlaceInTheRange) {
    // Elements 1 and 3 exist, 2 does not: the k-th member of the range 1..3 is
    // copied to L + k, L being the last element number (3), so 2's number (5)
    // stays free.
    run("ET,1,42\nE,1,2,3,4\nEN,3,5,6,7,8\n");
    ASSERT_EQ(d.ts.last_element, 3);
    d.cmd.f = {"", "1", "10", "1", "3"};
    d.saved.clear();
    elem_reflect_copy(d);
    EXPECT_EQ(nodes_of(4), (std::vector<std::int32_t>{11, 14, 13, 12}));
    EXPECT_FALSE(has(TBL_ELE, 5));
    EXPECT_EQ(nodes_of(6), (std::vector<std::int32_t>{15, 18, 17, 16}));
    EXPECT_EQ(d.ts.last_element, 6);
}

}  // namespace
}  // namespace deck
