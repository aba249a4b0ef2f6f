// Nodal constraints and loads, face loads, surface and beam loads,
// temperatures and inertia loads, run as small decks; the records expected
// are worked out by hand from the record layouts.
#include <gtest/gtest.h>

#include <cmath>

#include "deck_fixture.h"
#include "translate/deck/handlers.h"
#include "translate/deck/numtext.h"
#include "translate/deck/store_access.h"
#include "translate/shell/utility.h"

namespace deck {
namespace {

using namespace shell;

// Each test feeds a deck to run, which executes it on the fixture's store, and then reads table
// fields back with gi for integers and gr for reals. more executes further commands on the same
// store, so later checks build on earlier state, and boxes gathers the messages shown.
class Loads : public DeckFixture {
protected:
    // Nodes 1..n on the X axis.
    static std::string nodes(int n) {
        std::string s;
        // The number serves as the X coordinate too: i = 3 gives "N,3,3".
        for (int i = 1; i <= n; ++i) s += "N," + std::to_string(i) + "," + std::to_string(i) + "\n";
        return s;
    }
    // Elements 1..n of an eight-node solid type (nodes need not exist).
    static std::string solids(int n) {
        std::string s = "ET,1,45\n";
        // E carries no element number, so elements are numbered in command order, and all n share
        // the same eight nodes.
        for (int i = 1; i <= n; ++i) s += "E,1,2,3,4,5,6,7,8\n";
        return s;
    }
    // A load case takes nine fields: base + 2 is the flag word, base + 3 to base + 8 the six force
    // components and base + 9 the temperature. Case 2 has base 30, so its flag word is field 32
    // and FY is field 34.
    std::int32_t lod_base(int lc) { return 21 + 9 * (lc - 1); }
    // A load case takes eight fields: base + 2 is the flag word and base + 3 to base + 8 are faces
    // 1 to 6. For case 1 that is field 12, then 13 to 18.
    std::int32_t psr_base(int lc) { return 10 + 8 * (lc - 1); }
};

TEST_F(Loads, DisplacementsOfAllComponents) {
    run(nodes(8) + "D,5,ALL,0\nD,6,UX,2.5,,8,2\nD,7,UZ,1,,,,ROTX,FOO,TEMP\n");
    // The flag word has one decimal digit per component, UX being the units digit, and the value
    // of digit k is in field 3 + k.
    EXPECT_EQ(gi(TBL_DSP, 5, 3), 111111);
    for (int f = 4; f <= 9; ++f) EXPECT_EQ(gr(TBL_DSP, 5, f), 0.0f) << f;
    for (int f = 36; f <= 41; ++f) EXPECT_EQ(gi(TBL_DSP, 5, f), 0) << f;
    // The range 6 to 8 in steps of 2 leaves out node 7, whose flag word below has no UX digit.
    for (int n : {6, 8}) {
        EXPECT_EQ(gi(TBL_DSP, n, 3), 1) << n;
        EXPECT_EQ(gr(TBL_DSP, n, 4), 2.5f) << n;
    }
    // Labels UZ, ROTX and TEMP are known, FOO is skipped.
    EXPECT_EQ(gi(TBL_DSP, 7, 3), 1001100);
    // The single value 1 serves each known label: UZ is digit 3, ROTX digit 4 and TEMP digit 7,
    // hence fields 6, 7 and 10.
    EXPECT_EQ(gr(TBL_DSP, 7, 6), 1.0f);
    EXPECT_EQ(gr(TBL_DSP, 7, 7), 1.0f);
    EXPECT_EQ(gr(TBL_DSP, 7, 10), 1.0f);
}

TEST_F(Loads, ForcesAndTemperaturesByLoadCase) {
    // LWRITE closes load case 1, so the second F goes to case 2 while the first stays in case 1.
    run(nodes(7) + "CSYS,0\nD,5,TEMP,20\nF,7,FX,4\nLWRITE\nF,7,FY,-3\n");
    EXPECT_EQ(gi(TBL_LOD, 5, 1), 5);
    EXPECT_EQ(gi(TBL_LOD, 5, lod_base(1) + 2), 1000000);
    EXPECT_EQ(gr(TBL_LOD, 5, lod_base(1) + 9), 20.0f);
    // F after D,TEMP in load case 1 adds digits 1, 3 and 4 to the word 111.
    EXPECT_EQ(gi(TBL_MAS, 23, 1), 1111);
    EXPECT_EQ(gr(TBL_LOD, 7, lod_base(1) + 3), 4.0f);
    EXPECT_EQ(gi(TBL_LOD, 7, 32), 10);  // load case 2: flag word digit 2
    EXPECT_EQ(gr(TBL_LOD, 7, 34), -3.0f);
    // Case 2 has forces only, so digit 2, which D,TEMP set in case 1, stays 0.
    EXPECT_EQ(gi(TBL_MAS, 23, 2), 1101);
    EXPECT_EQ(gi(TBL_MAS, 3, 31), 2);
}

TEST_F(Loads, DeletingWithAllClearsEveryComponent) {
    run(nodes(4) + "D,ALL,ALL,0\nF,ALL,FX,1\nF,ALL,FY,2\nF,ALL,MZ,3\nDDELE,4,UZ\nDDELE,3,ALL\nFDELE,ALL,ALL\n");
    EXPECT_EQ(gi(TBL_DSP, 4, 3), 111011);  // only UZ cleared
    EXPECT_EQ(gi(TBL_DSP, 3, 3), 0);
    EXPECT_EQ(gi(TBL_DSP, 1, 3), 111111);
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(gi(TBL_LOD, n, lod_base(1) + 2), 0) << n;
        // Deleting must reset the values as well as the flag word: these are fields 24 to 29.
        for (int k = 1; k <= 6; ++k) EXPECT_EQ(gr(TBL_LOD, n, lod_base(1) + 2 + k), 0.0f) << n << " " << k;
    }
}

TEST_F(Loads, NodalThermalValues) {
    // QGEN makes three copies of node 1's heat, 10 numbers apart, adding 5 each time: 2 becomes 7,
    // 12 and 17 at nodes 11, 21 and 31. Those nodes are not defined in the deck, yet they get
    // records.
    run(nodes(3) +
        "NT,1,TEMP,50\nNT,2,HEAT,50\nT,2,100,5\nT,3,70\nQ,1,2\nHFLOW,2,HEAT,4\nQGEN,3,10,1,1,,5\n"
        "TDELE,3\n");
    EXPECT_EQ(gr(TBL_DSP, 1, 13), 50.0f);
    // In this flag word digit 1 is the temperature and digit 7 the heat, with values in fields 12
    // + 1 and 12 + 7.
    EXPECT_EQ(gi(TBL_DSP, 1, 12), 1000001);
    EXPECT_EQ(gr(TBL_DSP, 1, 19), 2.0f);
    EXPECT_EQ(gi(TBL_DSP, 2, 12), 1000000);  // NT,2,HEAT and T,2,100,5 are refused
    EXPECT_EQ(gr(TBL_DSP, 2, 19), 4.0f);
    EXPECT_EQ(gi(TBL_DSP, 3, 12), 0);
    EXPECT_EQ(gr(TBL_DSP, 3, 13), 0.0f);
    const struct {
        int node;
        float heat;
    } gen[] = {{11, 7.0f}, {21, 12.0f}, {31, 17.0f}};
    for (const auto& c : gen) {
        EXPECT_EQ(gr(TBL_DSP, c.node, 19), c.heat) << c.node;
        EXPECT_EQ(gi(TBL_DSP, c.node, 12), 1000000) << c.node;
    }
    EXPECT_FALSE(has(TBL_DSP, 41));
}

TEST_F(Loads, NodeAboveTheLimitIsIgnored) {
    run(nodes(2) + "D,1001,UX,1\nF,1001,FX,1\n");
    // A highest record of 0 means that the table is still empty, so the refused commands left no
    // record under another number either.
    EXPECT_EQ(highest(d, TBL_DSP), 0);
    EXPECT_EQ(highest(d, TBL_LOD), 0);
}

// Load cases beyond the room of their table are refused with a message.
struct LoadCaseCase {
    const char* name;
    const char* command;
    // The last load case whose fields still fit in the table; the next one must be refused.
    int last_fitting;
    const char* table_words;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct; without it a failure would print the raw bytes.
void PrintTo(const LoadCaseCase& c, std::ostream* os) { *os << c.name; }

// Only the parameter interface is added, because TestWithParam would bring in a second
// testing::Test base beside the fixture's own.
class LoadCaseCapacity : public Loads, public ::testing::WithParamInterface<LoadCaseCase> {};

TEST_P(LoadCaseCapacity, BeyondTheTableIsRefusedWithAMessage) {
    const LoadCaseCase& c = GetParam();
    // One deck serves all the commands: node 1, solid element 1, and element 2 of type 4 for the
    // beam load.
    run(solids(1) + nodes(1) + "ET,2,4\nTYPE,2\nE,1,1\n");
    // The current load case is written straight into its field, which spares the deck dozens of
    // LWRITE commands.
    put_i(d, TBL_MAS, 3, 31, c.last_fitting);
    more(std::string(c.command) + "\n");
    // The streamed front() is evaluated only when the check fails, and then boxes has an element.
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    put_i(d, TBL_MAS, 3, 31, c.last_fitting + 1);
    more(std::string(c.command) + "\n");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(c.table_words), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find("Load case =" + shell::num12(c.last_fitting + 1)), std::string::npos) << boxes[0];
    // The load case's word must still be 0, so a refusal has to come before any digit is set
    // there.
    EXPECT_EQ(gi(TBL_MAS, 23, c.last_fitting + 1), 0);
}

// Commands that write the same table share its limit, and deleting is bounded like adding. By the
// layout above, nodal case 44 ends at field 21 + 9 * 43 + 9 = 417 and face case 54 at 10 + 8 * 53
// + 8 = 442. The names become test name suffixes, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Tables, LoadCaseCapacity,
                         ::testing::Values(LoadCaseCase{"Force", "F,1,FX,1", 44, "Nodal loads"},
                                           LoadCaseCase{"Temperature", "D,1,TEMP,1", 44, "Nodal loads"},
                                           LoadCaseCase{"ForceDelete", "FDELE,1,FX", 44, "Nodal loads"},
                                           LoadCaseCase{"Pressure", "EP,1,1,1", 54, "Face pressures"},
                                           LoadCaseCase{"SurfacePressure", "SFE,1,1,PRES,0,5", 54, "Face pressures"},
                                           LoadCaseCase{"PressureGen", "EPGEN,1,1,1,1,1,1", 54, "Face pressures"},
                                           LoadCaseCase{"BeamLoad", "SFBEAM,2,1,PRES,10", 50, "Beam loads"},
                                           LoadCaseCase{"Inertia", "OMEGA,1", 100, "Inertia loads"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Loads, OldFormFacePressuresAndConvection) {
    run(solids(3) +
        "EP,2,ALL,5.0\nEP,3,7,5.0\nEP,ALL,1,5.0\nEPDELE,2,,,3\nEC,ALL,2,10,20\nQE,1,3.5\nQEGEN,2,1,1\n"
        "EPGEN,2,100,1,3,1,1\n");
    // A loaded face puts a 4 in its digit, face 1 being the units digit.
    EXPECT_EQ(gi(TBL_PSR, 2, psr_base(1) + 2), 444044);  // face 3 deleted again
    for (int f = 1; f <= 6; ++f) EXPECT_EQ(gr(TBL_PSR, 2, psr_base(1) + 2 + f), f == 3 ? 0.0f : 5.0f) << f;
    EXPECT_FALSE(has(TBL_PSR, 3));         // face 7 refused; ALL is not an element number
    EXPECT_EQ(gi(TBL_MAS, 23, 1), 11101);  // digits 1, 3 and 5 were set already
    for (int e = 1; e <= 3; ++e) {
        // Unlike EP, EC accepts ALL as the element. Face 2 gives 40, with its two values in fields
        // 37 + 2 and 43 + 2.
        EXPECT_EQ(gi(TBL_EPR, e, 37), 40) << e;
        EXPECT_EQ(gr(TBL_EPR, e, 39), 10.0f) << e;
        EXPECT_EQ(gr(TBL_EPR, e, 45), 20.0f) << e;
    }
    // QEGEN makes two copies of element 1's value, one number apart, which land on elements 2 and
    // 3.
    EXPECT_EQ(gr(TBL_EPR, 2, 50), 3.5f);
    EXPECT_EQ(gr(TBL_EPR, 3, 50), 3.5f);
    // Each copy from its own source element: 102 from element 2, 203 from 3.
    EXPECT_EQ(gr(TBL_PSR, 102, psr_base(1) + 3), 5.0f);
    EXPECT_EQ(gr(TBL_PSR, 201, psr_base(1) + 3), 0.0f);
    EXPECT_TRUE(has(TBL_PSR, 203));
    EXPECT_FALSE(has(TBL_PSR, 301));
}

TEST_F(Loads, SurfaceLoadsByLabel) {
    run(solids(3) +
        "SFE,3,2,PRES,0,10,20\nSFE,2,2,PRES,0,10,0\nSFE,1,2,PRES,2,10\nSFE,1,ALL,CONV,0,25\n"
        "SF,2,1,HFLUX,7.5\nSFE,ALL,1,PRES,0,3\nSFE,3,1,CONV,2,30\n");
    // Two pressures are averaged, (10 + 20) / 2 = 15, but a second value of 0 is left out of the
    // mean, so element 2 keeps 10 and not 5.
    EXPECT_EQ(gr(TBL_PSR, 3, psr_base(1) + 4), 15.0f);
    EXPECT_EQ(gr(TBL_PSR, 2, psr_base(1) + 4), 10.0f);
    // Neither PRES with key 2 nor SFE with ALL as the element may create a pressure record.
    EXPECT_FALSE(has(TBL_PSR, 1));
    EXPECT_EQ(gi(TBL_EPR, 1, 37), 444444);
    for (int f = 1; f <= 6; ++f) {
        EXPECT_EQ(gr(TBL_EPR, 1, 37 + f), 25.0f) << f;
        EXPECT_EQ(gr(TBL_EPR, 1, 43 + f), 0.0f) << f;
    }
    EXPECT_EQ(gr(TBL_EPR, 2, 64), 7.5f);
    EXPECT_EQ(gi(TBL_EPR, 2, 63), 4);
    // Key 2 of CONV fills only the bulk field, 43 + 1, and leaves field 38 at 0.
    EXPECT_EQ(gr(TBL_EPR, 3, 44), 30.0f);  // bulk temperature of face 1
    EXPECT_EQ(gr(TBL_EPR, 3, 38), 0.0f);
}

TEST_F(Loads, BeamLoadsAndTheirSlots) {
    // An offset of -1 in the last field makes the load concentrated at the offset before it; the
    // others are distributed over the beam.
    run("ET,1,4\nN,1\nN,2,1\nE,1,2\nE,1,2\nSFBEAM,1,1,PRES,10\nSFBEAM,2,1,PRES,10,,,,0.5,-1\nSFBEAM,1,2,PRES,4,6\n");
    // Field 33 counts the distributed loads. Their slots have five fields, from 18, 23 and 28: a
    // key, then position and value at both ends. A single value holds for both ends.
    EXPECT_EQ(gi(TBL_BML, 1, 33), 2);
    const struct {
        int field;
        float value;
    } dist[] = {{19, 0.0f}, {20, 10.0f}, {21, 1.0f}, {22, 10.0f}, {24, 0.0f}, {25, 4.0f}, {26, 1.0f}, {27, 6.0f}};
    for (const auto& c : dist) EXPECT_EQ(gr(TBL_BML, 1, c.field), c.value) << c.field;
    EXPECT_EQ(gi(TBL_BML, 1, 18), 1);
    EXPECT_EQ(gi(TBL_BML, 1, 23), 2);
    // Field 17 counts the concentrated loads, whose five slots of three fields, key, position and
    // value, fill fields 2 to 16.
    EXPECT_EQ(gi(TBL_BML, 2, 17), 1);
    EXPECT_EQ(gi(TBL_BML, 2, 2), 1);
    EXPECT_EQ(gr(TBL_BML, 2, 3), 0.5f);
    EXPECT_EQ(gr(TBL_BML, 2, 4), 10.0f);
    // A fourth distributed load and a sixth concentrated one have no slot.
    more("SFBEAM,1,3,PRES,1\n");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(gi(TBL_BML, 1, 33), 3);
    more("SFBEAM,1,3,PRES,99\n");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("More than 3 distributed"), std::string::npos);
    EXPECT_EQ(gi(TBL_BML, 1, 33), 3);
    // A fourth slot would start at field 33, over the count itself, and run on into the next load
    // case.
    EXPECT_EQ(gi(TBL_BML, 1, 34), 0);  // the next load case's first field is untouched
    for (int i = 0; i < 4; ++i) more("SFBEAM,2,1,PRES,1,,,,0.1,-1\n");
    EXPECT_EQ(gi(TBL_BML, 2, 17), 5);
    more("SFBEAM,2,1,PRES,1,,,,0.1,-1\n");
    // Messages add up over the calls: one from the distributed load and one from here, so the four
    // loads in the loop raised none.
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(gi(TBL_BML, 2, 17), 5);
    // A sixth slot would cover fields 17 to 19, the count and the start of the first distributed
    // slot.
    EXPECT_EQ(gi(TBL_BML, 2, 18), 0);
}

TEST_F(Loads, ModelTemperatures) {
    run("TUNIF,100\nTOFFST,460\nTREF,20\n");
    // The offset is kept in a field of its own and is not added to the other two temperatures.
    EXPECT_EQ(gr(TBL_MAS, 5, 11), 100.0f);
    EXPECT_EQ(gr(TBL_MAS, 5, 31), 460.0f);
    EXPECT_EQ(gr(TBL_MAS, 5, 71), 20.0f);
}

TEST_F(Loads, InertiaLoads) {
    // The second, all-zero ACEL does not overwrite the first. In case 2 a zero OMEGA stands alone
    // and creates no record, while case 3 gets a real one.
    run("ACEL,0,0,9.81\nACEL,0,0,0\nOMEGA,0,0,0\nLWRITE\nOMEGA,0,0,0\nLWRITE\nOMEGA,0,0,100\nCGLOC,1,2,3\n");
    EXPECT_EQ(gi(TBL_ILC, 1, 3), 11);  // OMEGA,0,0,0 after ACEL sets its digit
    EXPECT_EQ(gi(TBL_ILC, 1, 10), 1);
    // The acceleration is stored with its sign reversed.
    EXPECT_EQ(gr(TBL_ILC, 1, 17), -9.81f);
    EXPECT_EQ(gr(TBL_ILC, 1, 18), 0.0f);
    EXPECT_FALSE(has(TBL_ILC, 2));
    // Digit 2 comes from OMEGA and digit 6 from CGLOC.
    EXPECT_EQ(gi(TBL_ILC, 3, 3), 100010);
    EXPECT_EQ(gr(TBL_ILC, 3, 20), 100.0f);
    EXPECT_EQ(gi(TBL_ILC, 3, 11), 1);
    EXPECT_EQ(gr(TBL_ILC, 3, 31), 2.0f);
}

}  // namespace
}  // namespace deck
