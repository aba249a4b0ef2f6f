// The command file of small models, line by line, worked out by hand; the
// header's date line; a failed write is reported, never taken as success.
#include <gtest/gtest.h>

#include <algorithm>

#include "geo_fixture.h"

namespace geo {
namespace {

using namespace shell;

TEST(Header, DateLine) {
    EXPECT_EQ(geo_date_line(2005, 3, 13, 9, 5, 3), "C*** Date        :  3/13/2005     Time:    9: 5: 3");
}

class Writer : public GeoFixture {};

TEST_F(Writer, PlaneModel) {
    deck("ET,1,PLANE42\nN,1\nN,2,1\nN,3,1,1\nN,4,0,1.5\nMAT,3\nE,1,2,3,4\n");
    analyze();
    const std::vector<std::string> want = {
        "EGROUP,1,PLANE2D,",
        "ND,1,0.00000,0.00000,0.00000",
        "ND,2,1.00000,0.00000,0.00000",
        "ND,3,1.00000,1.00000,0.00000",
        "ND,4,0.00000,1.50000,0.00000",
        "SCALE",
        "ACTSET,EG,1",
        "ACTSET,RC,1",
        "ACTSET,MP,1",
        "ACTSET,ECS,-1",
        "EL,1,SF,,4,1,2,3,4,",
        "TOFFSET,273.000",
    };
    EXPECT_EQ(write(), want);
    EXPECT_EQ(progress.front(), 0);
}

TEST_F(Writer, TitleLine) {
    const char* title = "Plate";
    for (int i = 0; title[i] != 0; ++i) pi(TBL_MAS, 1, i + 1, title[i]);
    pi(TBL_MAS, 1, 6, 124);
    pi(TBL_MAS, 1, 3, 9);  // a control code becomes a blank and stays
    EXPECT_EQ(write(), (std::vector<std::string>{"TITLE,Pl te", "TOFFSET,273.000"}));
}

TEST_F(Writer, RealConstantLines) {
    // Group 1 of ANSYS 21 (MASS, six constants copied) and group 2 of ANSYS 4
    // (BEAM3D, 13 constants, A9 and A10 capped at 1, ten of them non-zero).
    deck(
        "ET,1,MASS21\nET,2,BEAM4\nR,1,1.5,0,2.0\nR,2,1,2,3,4,5,6,7,8,9,10,11,12,13\n"
        "N,1\nN,2,1\nTYPE,1\nREAL,1\nE,1\nTYPE,2\nREAL,2\nE,1,2\n");
    analyze();
    const auto rconst = [this] {
        std::vector<std::string> rc;
        for (const auto& l : write())
            if (l.rfind("RCONST", 0) == 0 || l[0] == ',') rc.push_back(l);
        return rc;
    };
    EXPECT_EQ(rconst(), (std::vector<std::string>{
                            "RCONST,1,1,1,3,1.50000,0.00000,2.00000,",
                            "RCONST,2,2,1,10,1.00000,2.00000,3.00000,4.00000&",
                            ",5.00000,0.00000,0.00000,8.00000,1.00000,1.00000",
                        }));
    // Thirteen non-zero BEAM3D constants: a full block whose continuation holds
    // V6 and V7 as integers, then a rest of three with a trailing comma.
    g.constants[1].values = {1, 2, 3, 4, 5, 6.7f, 7, 8, 9, 10, 11, 12, 13};
    g.ints.clear();
    EXPECT_EQ(rconst(), (std::vector<std::string>{
                            "RCONST,1,1,1,3,1.50000,0.00000,2.00000,",
                            "RCONST,2,2,1,10,1.00000,2.00000,3.00000,4.00000&",
                            ",5.00000,6,7,8.00000,9.00000,10.0000",
                            "RCONST,2,2,11,3,11.0000,12.0000,13.0000,",
                        }));
}

TEST_F(Writer, LongElementsAndCoordinateSystems) {
    deck("ET,1,SOLID95\nLOCAL,12,0\n");
    std::string e = "EN,9";
    for (int n = 1; n <= 20; ++n) e += "," + std::to_string(n);
    for (int n = 1; n <= 20; ++n) deck_line("N," + std::to_string(n));
    more_deck(e + "\n");
    analyze();
    std::vector<std::string> lines = write();
    std::vector<std::string> el, cs;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("EL,", 0) == 0) {
            el.push_back(lines[i]);
            el.push_back(lines[i + 1]);
        }
        if (lines[i].rfind("CSMATRIX", 0) == 0) {
            cs.push_back(lines[i]);
            cs.push_back(lines[i + 1]);
        }
    }
    EXPECT_EQ(el, (std::vector<std::string>{"EL,9,VL,,20,1,2,3,4,5,6,7,8,9,10,11&", ",12,13,14,15,16,17,18,19,20"}));
    ASSERT_EQ(cs.size(), 2u);
    // System 12: Cartesian, unturned, at the origin.
    EXPECT_EQ(cs[0], "CSMATRIX,12,0,1.00000,0.00000,0.00000,0.00000,1.00000&");
    EXPECT_EQ(cs[1], ",0.00000,0.00000,0.00000,1.00000,0.00000,0.00000,0.00000");
}

TEST_F(Writer, ProgressFollowsTheEstimatedLineCount) {
    // 244 nodes and the two built-in systems: an estimate of 4 + 244 + 2 = 250
    // lines, divisor 2. The 245 lines (ND and SCALE) reach 100 % at line 200;
    // later lines leave the display alone.
    deck("N,1\nRP243,1\n");
    analyze();
    write();
    EXPECT_EQ(g.divisor, 2);
    std::vector<int> want;
    for (int p = 0; p <= 100; ++p) want.push_back(p);
    EXPECT_EQ(progress, want);
}

TEST_F(Writer, AFailedWriteIsReported) {
    deck("N,1\nN,2\n");
    analyze();
    g.out = std::fopen("/dev/full", "w");
    ASSERT_NE(g.out, nullptr);
    EXPECT_FALSE(geo_write_file(g));
    EXPECT_TRUE(g.failed);
    EXPECT_NE(g.write_errno, 0);
    std::fclose(g.out);
    g.out = nullptr;
}

TEST_F(Writer, GroupLinesCarryTheirOptions) {
    deck("ET,1,PLANE42\n");
    analyze();
    const struct {
        std::int32_t group, code;
        std::int32_t options[8];
        const char* line;
    } cases[] = {
        {3, 64, {0, 2, 0, 0, 1, 0, 0, 0}, "EGROUP,3,SHELL4,,2,,,1,"},
        {4, 64, {}, "EGROUP,4,SHELL4,"},
        {5, 44, {}, "EGROUP,5,SHELL4T,"},
        {6, 49, {1, 0, 0, 0, 0, 0, 0, 0}, "EGROUP,6,SHELL4T,1,"},
        {7, 7, {1, 0, 0, 0, 0, 0, 0, 0}, nullptr},  // a code without a suite element
        {8, 98, {0, 0, 0, 0, 0, 0, 0, 123456}, "EGROUP,8,TETRA4,,,,,,,,123456,"},
    };
    std::vector<std::string> want;
    for (const auto& c : cases) {
        pi(TBL_EG1, c.group, 1, c.group);
        pi(TBL_EG1, c.group, 2, c.code);
        for (int k = 0; k < 8; ++k) pi(TBL_EG1, c.group, 3 + k, c.options[k]);
        if (c.line != nullptr) want.push_back(c.line);
    }
    std::vector<std::string> groups;
    for (const auto& l : write())
        if (l.rfind("EGROUP", 0) == 0) groups.push_back(l);
    EXPECT_EQ(groups, want);
}

TEST_F(Writer, AttributeLinesOnlyWhenTheyChange) {
    // Elements 1 and 2 share group, set and material: one set of ACTSET lines.
    // Element 3 changes only the material (set 7, the second one looked up) and
    // has more nodes than a PLANE42 holds, so four are written. Element 4 is a
    // one-node mass of a new group.
    deck(
        "ET,1,PLANE42\nET,2,MASS21\nN,1\nN,2,1\nN,3,1,1\nN,4,0,1\nN,5,2\nN,6,2,1\n"
        "MAT,5\nE,1,2,3,4\nE,2,5,6,3\nMAT,7\nE,1,2,3,4,5,6\nTYPE,2\nE,5\n");
    analyze();
    std::vector<std::string> lines = write();
    const auto scale = std::find(lines.begin(), lines.end(), "SCALE");
    ASSERT_NE(scale, lines.end());
    const std::vector<std::string> after(scale + 1, lines.end());
    EXPECT_EQ(after, (std::vector<std::string>{
                         "ACTSET,EG,1",
                         "ACTSET,RC,1",
                         "ACTSET,MP,1",
                         "ACTSET,ECS,-1",
                         "EL,1,SF,,4,1,2,3,4,",
                         "EL,2,SF,,4,2,5,6,3,",
                         "ACTSET,MP,2",
                         "EL,3,SF,,4,1,2,3,4,",
                         "ACTSET,EG,2",
                         "EL,4,PT,,1,5,",
                         "TOFFSET,273.000",
                     }));
}

TEST_F(Writer, ElementsWithoutARealSetGetNoSetLine) {
    deck("ET,1,PLANE42\nN,1\nN,2,1\nN,3,1,1\nREAL,0\nE,1,2,3\n");
    analyze();
    std::vector<std::string> lines = write();
    const auto scale = std::find(lines.begin(), lines.end(), "SCALE");
    ASSERT_NE(scale, lines.end());
    EXPECT_EQ(std::vector<std::string>(scale + 1, lines.end()),
              (std::vector<std::string>{"ACTSET,EG,1", "ACTSET,MP,1", "ACTSET,ECS,-1", "EL,1,SF,,3,1,2,3,",
                                        "TOFFSET,273.000"}));
}

}  // namespace
}  // namespace geo
