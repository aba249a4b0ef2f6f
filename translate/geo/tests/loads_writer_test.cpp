// Constraint, load, face-load, inertia, material and option lines of the
// command file for small decks, line by line, worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>

#include "geo_fixture.h"
#include "translate/geo/writer_common.h"

namespace geo {
namespace {

using namespace shell;

// Checks the load, material and option lines of the command file by filling a record store and
// comparing the lines written from it. Data enters as deck text or through direct puts into table
// fields, and direct puts that change a deck's records come after that deck has been read. Tests
// with elements, forces or face loads then run analyze before write, while the inertia, material,
// curve and option tests write straight from the store. Some compare the whole file after its
// header, so an extra line or a changed order fails too; others look only at lines with given
// prefixes.
class LoadLines : public GeoFixture {
protected:
    // The lines after the elements' EL lines.
    std::vector<std::string> after_elements() {
        std::vector<std::string> all = write();
        // The search runs backwards, and base() of a reverse iterator points one past the element
        // found, so the returned range starts right after the last EL line. With no EL line it is
        // the whole file.
        auto last_el =
            std::find_if(all.rbegin(), all.rend(), [](const std::string& l) { return l.rfind("EL,", 0) == 0; });
        return {last_el.base(), all.end()};
    }
};

// A unit cube of type 45 with nodes 1 to 4 at z = 0 and 5 to 8 at z = 1. The text ends in a
// newline so that load commands can be appended directly.
const char* const kCube =
    "ET,1,45\n"
    "N,1\nN,2,1\nN,3,1,1\nN,4,0,1\nN,5,0,0,1\nN,6,1,0,1\nN,7,1,1,1\nN,8,0,1,1\n"
    "E,1,2,3,4,5,6,7,8\n";

// The same constraints and loads in two load cases, written as commands and
// as a CDWRITE deck writes them (padded fields, release-tagged SFE with its
// values on the next line, LSWRITE between load steps).
struct TwoCaseDeck {
    const char* name;
    // Appended to kCube, so it holds only constraints and loads.
    const char* loads;
};
// Lets a failed case print its name instead of the raw bytes of the struct.
void PrintTo(const TwoCaseDeck& c, std::ostream* os) { *os << c.name; }

// Both decks must give the same lines, so a difference between the two input forms shows up as a
// failure of one case.
class TwoLoadCases : public LoadLines, public ::testing::WithParamInterface<TwoCaseDeck> {};

TEST_P(TwoLoadCases, LinesByLoadCase) {
    deck(std::string(kCube) + GetParam().loads);
    analyze();
    // Equal neighbours merge into runs: nodes 5 to 7 carry -100 and share a line, while node 8
    // with -50 gets its own. A zero constraint leaves the value field empty. Pressure on deck face
    // 1 appears as face 5, and face 6 stays 6. The constraints stand ahead of the first ACTSET,LC,
    // and case 2 lists only what was entered after the load step was closed.
    const std::vector<std::string> want = {
        "ACTSET,CS,0",         "DND,1,UX,,4,,UY,UZ,RX,RY,RZ", "ACTSET,LC,1",      "ACTSET,CS,0",
        "FND,5,FZ,-100.000,7", "FND,8,FZ,-50.0000,8",         "PEL,1,5.00000,5,", "ACTSET,LC,2",
        "FND,5,FX,10.0000,8",  "NTND,5,20.0000000,5",         "PEL,1,2.50000,6,", "TOFFSET,273.000",
    };
    EXPECT_EQ(after_elements(), want);
    EXPECT_TRUE(messages.empty());
}

// The second deck reaches the same store contents by other routes: node 1 is fixed component by
// component, node 2 with ALL, nodes 3 and 4 by a range, and the face pressure comes as four equal
// corner values that must end as a single number.
INSTANTIATE_TEST_SUITE_P(
    Forms, TwoLoadCases,
    ::testing::Values(TwoCaseDeck{"Commands",
                                  "D,1,ALL,0,,4\nF,5,FZ,-100,,7\nF,8,FZ,-50\nSFE,1,1,PRES,0,5\nLWRITE\n"
                                  "F,5,FX,10,,8\nD,5,TEMP,20\nEP,1,6,2.5\n"},
                      TwoCaseDeck{"Cdwrite",
                                  "D,       1,UX  ,  0.00000000    ,  0.00000000\n"
                                  "D,       1,UY  ,  0.00000000    ,  0.00000000\n"
                                  "D,       1,UZ  ,  0.00000000    ,  0.00000000\n"
                                  "D,       1,ROTX,  0.00000000    ,  0.00000000\n"
                                  "D,       1,ROTY,  0.00000000    ,  0.00000000\n"
                                  "D,       1,ROTZ,  0.00000000    ,  0.00000000\n"
                                  "D,       2,ALL ,  0.00000000\n"
                                  "D,3,ALL,,,4\n"
                                  "F,       5,FZ  , -100.000000    ,  0.00000000\n"
                                  "F,       6,FZ  , -100.000000    ,  0.00000000\n"
                                  "F,       7,FZ  , -100.000000    ,  0.00000000\n"
                                  "F,       8,FZ  , -50.0000000    ,  0.00000000\n"
                                  "SFE,       1,     1,PRES, 0,R5.0\n"
                                  "  5.00000000    ,  5.00000000    ,  5.00000000    ,  5.00000000\n"
                                  "LSWRITE\n"
                                  "F,       5,FX  ,  10.0000000    ,  0.00000000\n"
                                  "F,       6,FX  ,  10.0000000    ,  0.00000000\n"
                                  "F,       7,FX  ,  10.0000000    ,  0.00000000\n"
                                  "F,       8,FX  ,  10.0000000    ,  0.00000000\n"
                                  "D,       5,TEMP,  20.0000000    ,  0.00000000\n"
                                  "SFE,       1,     6,PRES, 0,R5.0\n"
                                  "  2.50000000    ,  2.50000000    ,  2.50000000    ,  2.50000000\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Nodes 4 and 5 have the same force, yet they may not share a line because node 5 uses system 12
// and needs its own ACTSET,CS first. Node 3 has no force, which ends the first run at node 2.
TEST_F(LoadLines, ForceRunsBreakOnZerosAndSystems) {
    deck(std::string(kCube) + "F,1,FY,-100,,2\nF,4,FY,-100,,5\n");
    pi(TBL_NOD, 5, 29, 12);  // a circle system at node 5
    analyze();
    EXPECT_EQ(starting_with({"FND", "ACTSET,CS"}),
              (std::vector<std::string>{"ACTSET,CS,0", "FND,1,FY,-100.000,2", "FND,4,FY,-100.000,4", "ACTSET,CS,12",
                                        "FND,5,FY,-100.000,5"}));
}

// The -1 in the last field makes the first load a point load: 200 at the relative position 0.5.
// The second varies along the beam, so its line holds both ends, 4 at 0 and 6 at 1. ACTSET,ECS,-1
// appears twice, once for the element and once after the load case is chosen.
TEST_F(LoadLines, BeamLoads) {
    deck("ET,1,4\nR,1,1,1,1\nN,1\nN,2,1\nE,1,2\nSFBEAM,1,1,PRES,200,,,,0.5,-1\nSFBEAM,1,2,PRES,4,6\n");
    analyze();
    EXPECT_EQ(starting_with({"PBEL", "ACTSET,ECS", "ACTSET,LC"}),
              (std::vector<std::string>{"ACTSET,ECS,-1", "ACTSET,LC,1", "ACTSET,ECS,-1", "PBEL,1,FZ,200.000,0.500000,1",
                                        "PBEL,1,FY,4.00000,0.00000,1,,6.00000,1.00000"}));
}

// Convection data arrives in separate commands, key 0 for the film coefficient and key 2 for the
// bulk temperature, and is joined per face. Face 2 has only a temperature, so its coefficient is
// written as 0. The lines follow the deck's face numbers, not the order of the commands, and show
// the renumbered faces 6 and 5.
TEST_F(LoadLines, ShellEdgePressuresAndConvectionFaces) {
    deck(
        "ET,1,63\nN,1\nN,2,1\nN,3,1,1\nN,4,0,1\nE,1,2,3,4\nSFE,1,3,PRES,0,7\nSFE,1,2,CONV,2,20\n"
        "SFE,1,1,CONV,0,15\nSFE,1,1,CONV,2,30\n");
    analyze();
    EXPECT_EQ(
        starting_with({"PEL", "CEL"}),
        (std::vector<std::string>{"PEL,1,7.00000,1,", "CEL,1,15.0000,30.0000,6,1,,0", "CEL,1,0.00000,20.0000,5,1,,0"}));
}

// QEGEN adds four elements to element 1, so the first run covers 1 to 5. Element 6 has no heat
// generation, which keeps element 7 out of that run although its value is equal. The flux lines
// come first in the file.
TEST_F(LoadLines, HeatFluxAndHeatGenerationRuns) {
    deck(std::string(kCube) +
         "E,1,2,3,4,5,6,7,8\nE,1,2,3,4,5,6,7,8\nE,1,2,3,4,5,6,7,8\nE,1,2,3,4,5,6,7,8\n"
         "E,1,2,3,4,5,6,7,8\nE,1,2,3,4,5,6,7,8\n"
         "QE,1,3.5\nQEGEN,4,1,1\nQE,7,3.5\nSF,2,2,HFLUX,1.5\nSF,3,2,HFLUX,1.5\n");
    analyze();
    EXPECT_EQ(starting_with({"QEL", "HXEL"}),
              (std::vector<std::string>{"HXEL,2,1.50000,2,3", "QEL,1,3.50000,5", "QEL,7,3.50000,7"}));
}

// LWRITE closes case 1, so the rotation and its centre belong to case 2. The acceleration changes
// sign on the way: 9.81 in the deck becomes -9.81 in the file.
TEST_F(LoadLines, InertiaLinesByLoadCase) {
    deck("ACEL,0,0,9.81\nLWRITE\nOMEGA,0,0,100\nCGLOC,1,2,3\n");
    EXPECT_EQ(write(), (std::vector<std::string>{"TOFFSET,273.000", "ACTSET,LC,1", "ACTSET,TC,1",
                                                 "ACEL,0.00000,0.00000,-9.81000", "ACTSET,LC,2",
                                                 "OMEGA,0.00000,0.00000,100.000", "CGLOC,1.00000,2.00000,3.00000"}));
}

TEST_F(LoadLines, LoadCasesAboveFiftyAreReported) {
    deck("ET,1,45\nN,1\nE,1,1,1,1,1,1,1,1\n");
    d.store = &store_;
    // Field 31 is changed before each deck line to steer the load case the line goes into. The
    // force entered at 44 must still be written, while the OMEGA entered at 51 must be left out
    // and reported.
    pi(TBL_MAS, 3, 31, 51);
    deck_line("OMEGA,1");
    pi(TBL_MAS, 3, 31, 44);
    deck_line("F,1,FX,1");
    pi(TBL_MAS, 23, 52, 1);
    analyze();
    const std::vector<std::string> lines = write();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "FND,1,FX,1.00000,1"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "OMEGA,1.00000,0.00000,0.00000"), lines.end());
    // The size is asserted, not just expected, because the next lines index into the vector.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Loads of load cases above 50 are not written\rHighest load case =          52");
    EXPECT_EQ(messages[1], "Loads of load cases above 50 are not written\rHighest load case =          51");
}

// Types 45 and 63 are renumbered, while type 42 keeps its face numbers. Faces outside the range of
// type 45, here 0 and 7, come back unchanged.
TEST_F(LoadLines, FaceMap) {
    const struct {
        int type, face, own;
    } cases[] = {{45, 1, 5}, {45, 2, 1}, {45, 6, 6}, {63, 1, 6}, {63, 3, 1},
                 {42, 1, 1}, {42, 5, 5}, {45, 7, 7}, {45, 0, 0}};
    for (const auto& c : cases) EXPECT_EQ(face_ansys_to_own(c.type, c.face), c.own) << c.type << " " << c.face;
}

class PropertyLines : public GeoFixture {};

// Material 1 has no NUXY and gets an explicit zero, while the 0.3 of material 2 produces no line
// at all. Properties follow the writer's order, so NUXY stands before DENS.
TEST_F(PropertyLines, ConstantMaterial) {
    deck("MP,EX,1,2.1E5\nMP,DENS,1,7800\nMP,EX,2,1E5\nMP,NUXY,2,0.3\nMP,KXX,2,45\n");
    EXPECT_EQ(write(), (std::vector<std::string>{"MPROP,1,EX,210000.", "MPROP,1,NUXY,0.00000", "MPROP,1,DENS,7800.00",
                                                 "MPROP,2,EX,100000.", "MPROP,2,KX,45.0000", "TOFFSET,273.000"}));
}

// EX comes from a table, so its line carries 1.0 rather than 2E5 or 1.9E5 and stands between
// ACTSET,TP,1 and ACTSET,TP,0. The return to 0 must come before the constant NUXY.
TEST_F(PropertyLines, TemperatureTableGivesTpLines) {
    deck("MPTEMP,1,20,100\nMPDATA,EX,1,1,2E5,1.9E5\nMP,NUXY,1,0.25\n");
    EXPECT_EQ(write(), (std::vector<std::string>{"ACTSET,TP,1", "MPROP,1,EX,1.00000", "ACTSET,TP,0",
                                                 "MPROP,1,NUXY,0.250000", "TOFFSET,273.000"}));
}

// Only the density goes; EX stays, and with it the zero NUXY line.
TEST_F(PropertyLines, MaterialDeletionOfOneProperty) {
    deck("MP,EX,1,2.1E5\nMP,DENS,1,7800\nMPDELE,DENS,1\n");
    EXPECT_EQ(write(), (std::vector<std::string>{"MPROP,1,EX,210000.", "MPROP,1,NUXY,0.00000", "TOFFSET,273.000"}));
}

// Each property has a different value, so reading a neighbour's field would show at once. The deck
// order differs from the file order: PERMIT with 6 is written before CREEPC with 3.
TEST_F(PropertyLines, PropertiesOfTheLaterSlotsComeFromTheirOwnFields) {
    deck(
        "MP,BETA,1,0.5\nMP,MPERM,1,2\nMP,CREEPC,1,3\nMP,MOONEY_A,1,4\nMP,MOONEY_B,1,5\nMP,PERMIT,1,6\nMP,NUXY,1,0.3\n");
    EXPECT_EQ(write(),
              (std::vector<std::string>{"MPROP,1,BETA,0.500000", "MPROP,1,MPERM,2.00000", "MPROP,1,PERMIT,6.00000",
                                        "MPROP,1,CREEPC,3.00000", "MPROP,1,MOONEY_A,4.00000",
                                        "MPROP,1,MOONEY_B,5.00000", "TOFFSET,273.000"}));
}

TEST_F(PropertyLines, CurvesAndNonlinearGroupData) {
    // A time curve of three points at record 2, an MPC record at 402.
    pi(TBL_ITC, 2, 1, 2);
    pi(TBL_ITC, 2, 2, 3);
    pi(TBL_ITC, 3, 1, 3);
    for (int k = 1; k <= 3; ++k) {
        // The curve spans two records: record 2 holds the abscissas 1, 2, 3 and record 3 the
        // ordinates 10, 20, 30, both from field 11 on. Two points fit on a line, so the third goes
        // on a line that starts at index 3.
        pr(TBL_ITC, 2, 10 + k, static_cast<float>(k));
        pr(TBL_ITC, 3, 10 + k, static_cast<float>(10 * k));
    }
    pi(TBL_ITC, 402, 1, 402);
    pi(TBL_ITC, 402, 2, 1);
    pi(TBL_ITC, 402, 3, 2);
    // This becomes the 0.500000 of the MPC line; the terms left unset print as 0.00000.
    pr(TBL_ITC, 402, 4, 0.5f);
    pi(TBL_MSH, 405, 1, 405);
    // Selects the group named by ACTSET,EG,3 ahead of the NL_GS line.
    pi(TBL_MSH, 405, 2, 3);
    pi(TBL_MSH, 405, 3, 2);
    pi(TBL_MSH, 405, 4, 5);
    EXPECT_EQ(write(),
              (std::vector<std::string>{
                  "CURDEF,TIME,2,1,1.00000,10.0000,2.00000,20.0000", "CURDEF,TIME,2,3,3.00000,30.0000,", "MPCTYP,402,1",
                  "MPC,402,0.500000,1,0.00000,0.00000,", "ACTSET,EG,3", "NL_GS,5,2,5,", "TOFFSET,273.000"}));
}

class OptionLines : public GeoFixture {};

struct AnalysisCase {
    const char* name;
    const char* deck;
    // The whole file after its header, so a type with no analysis line of its own, such as
    // Harmonic, is checked to add none.
    std::vector<std::string> want;
};
void PrintTo(const AnalysisCase& c, std::ostream* os) { *os << c.name; }

class AnalysisLines : public GeoFixture, public ::testing::WithParamInterface<AnalysisCase> {};

TEST_P(AnalysisLines, ByAnalysisType) {
    deck(GetParam().deck);
    EXPECT_EQ(write(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Types, AnalysisLines,
    ::testing::Values(
        AnalysisCase{"Static", "ANTYPE,STATIC\n", {"TOFFSET,273.000"}},
        AnalysisCase{
            "Temperatures", "TUNIF,100\nTOFFST,460\nTREF,20\n", {"TUNIF,100.000", "TREF,20.0000", "TOFFSET,460.000"}},
        AnalysisCase{"Buckling",
                     "ANTYPE,BUCKLE\n",
                     {"TOFFSET,273.000", "A_BUCKLING,1,I,15,0,0,0.00000,0.100000E-04,0,0.00000,1"}},
        AnalysisCase{
            "Modal",
            "ANTYPE,MODAL\n",
            {"TOFFSET,273.000", "A_FREQUENCY,1,S,16,0,0,0.00000,0,&", ",0.100000E-04,0,0.100000E-05,1,0.00000,0"}},
        AnalysisCase{"Transient", "ANTYPE,TRANS\n", {"TOFFSET,273.000", "A_THERMAL,S,0.100000E-02,0,1,20"}},
        AnalysisCase{"Harmonic", "ANTYPE,HARMIC\n", {"TOFFSET,273.000"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The second write follows a change of field 7 to 16. The size stays at two lines, which shows
// that A_AXSHELL replaces A_STATIC rather than joining it.
TEST_F(OptionLines, StaticFlagsAndAxisymmetricShellReals) {
    pi(TBL_MAS, 5, 42, 1);
    pi(TBL_MAS, 5, 17, 1);
    std::vector<std::string> lines = write();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "A_STATIC,CG,0,0,0.100000E-05,0.100000E+11,0,0,0");
    pi(TBL_MAS, 5, 7, 16);
    lines = write();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "A_AXSHELL,0,1,0,0,0,1,0,0.00000,360.000,90.0000");
}

// Ten nodes fit on a line, so twelve split into ten and two, the second line starting at index 11.
// The second superelement has exactly ten, none of them set: they print as zeros, and a closing
// line with count 0 still follows.
TEST_F(OptionLines, SuperelementLines) {
    pi(TBL_SUB, 1, 1, 1);
    pi(TBL_SUB, 1, 2, 12);
    for (int j = 1; j <= 12; ++j) pi(TBL_SUB, 1, 10 + j, 100 + j);
    pr(TBL_SUB, 1, 5, 2.0f);
    pi(TBL_SUB, 1, 3, 4);
    pi(TBL_SUB, 2, 1, 2);
    pi(TBL_SUB, 2, 2, 10);
    EXPECT_EQ(write(),
              (std::vector<std::string>{"SPELE,1,1,10,101,102,103,104,105,106,107,108,109,110", "SPELE,1,11,2,111,112,",
                                        "SPROT,1,0.00000,2.00000,0.00000,4", "SPELE,2,1,10,0,0,0,0,0,0,0,0,0,0",
                                        "SPELE,2,11,0,", "TOFFSET,273.000"}));
}

}  // namespace
}  // namespace geo
