// Handlers of element types, elements, nodes, real constants, attributes and
// NUMOFF, run as small decks on a store; expected records worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "deck_fixture.h"
#include "translate/deck/handlers.h"

namespace deck {
namespace {

using namespace shell;

class Handlers : public DeckFixture {};

TEST_F(Handlers, ElementTypesByNameAndNumber) {
    run("ET,1,SOLID45\nET,2,LINK10\nET,3,LINK1\nET,4,BEAM44\nET,5,45,1,0,2\n");
    const struct { int type, number; } cases[] = {{1, 45}, {2, 10}, {3, 1}, {4, 44}, {5, 45}};
    for (const auto& c : cases) EXPECT_EQ(gi(TBL_EGR, c.type, 2), c.number) << c.type;
    EXPECT_EQ(gi(TBL_EGR, 5, 3), 1);
    EXPECT_EQ(gi(TBL_EGR, 5, 5), 2);
    EXPECT_TRUE(questions.empty());
    more("ET,5001,45\n");
    EXPECT_FALSE(has(TBL_EGR, 5001));
}

TEST_F(Handlers, UnsupportedTypesAreAskedOncePerNumber) {
    run("ET,3,PLANE25\nET,4,PLANE25\nET,5,150\nET,6,150\nET,1,14\nET,2,COMBIN14\n");
    ASSERT_EQ(questions.size(), 3u);
    EXPECT_EQ(questions[0], "Elements type=          25 is not supported\rPress Ok if you wish to continue");
    EXPECT_EQ(questions[1].substr(0, 26), "Elements type=         150");
    EXPECT_EQ(questions[2],
              "Elements type=          14 is not supported.\rPress Ok if you wish to convert to closest\rVERDAN "
              "element type");
    // The asked ET stores nothing; a later one of the same number is stored.
    EXPECT_FALSE(has(TBL_EGR, 3));
    EXPECT_EQ(gi(TBL_EGR, 4, 2), 25);
    EXPECT_FALSE(has(TBL_EGR, 5));
    EXPECT_EQ(gi(TBL_EGR, 6, 2), 150);
    EXPECT_FALSE(has(TBL_EGR, 1));
    EXPECT_EQ(gi(TBL_EGR, 2, 2), 14);
    EXPECT_EQ(aborts, 0);
}

TEST_F(Handlers, NamesOutsideTheNameTableAreNeverLink1) {
    run("ET,1,SOLID185\nET,2,SOLID185\nET,3,FOO21\n");
    EXPECT_FALSE(has(TBL_EGR, 1));
    EXPECT_FALSE(has(TBL_EGR, 2));
    EXPECT_FALSE(has(TBL_EGR, 3));  // its digits name a supported number, the name does not
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0], "Elements type=    SOLID185 is not supported\rPress Ok if you wish to continue");
    EXPECT_EQ(questions[1].substr(0, 26), "Elements type=       FOO21");
    // A new run asks again: the names asked about belong to one run.
    run("ET,4,SOLID185\n");
    EXPECT_EQ(questions.size(), 3u);
}

TEST_F(Handlers, CancelAtTheQuestionAborts) {
    answer_ok = false;
    run("ET,1,PLANE25\n");
    EXPECT_EQ(aborts, 1);
    EXPECT_FALSE(has(TBL_EGR, 1));
}

TEST_F(Handlers, KeyopStaysInsideTheRecord) {
    run("KEYOP,3,2,5\nKEYOPT,3,30,7\nKEYOP,3,31,1\nKEYOP,3,-1,1\n");
    EXPECT_EQ(gi(TBL_EGR, 3, 2), 0);
    EXPECT_EQ(gi(TBL_EGR, 3, 4), 5);
    EXPECT_EQ(gi(TBL_EGR, 3, 32), 7);
    EXPECT_EQ(gi(TBL_EGR, 3, 1), 3);  // the refused keys changed nothing
}

TEST_F(Handlers, EtdeleRanges) {
    run("ET,1,45\nET,2,45\nET,3,45\nET,4,45\nET,5,45\nET,6,45\nETDELE,2,6,2\nETDELE,5,1\n");
    const bool kept[] = {true, false, true, false, true, false};
    for (int t = 1; t <= 6; ++t) EXPECT_EQ(has(TBL_EGR, t), kept[t - 1]) << t;
}

TEST_F(Handlers, AttributesAndCsysRange) {
    run("TYPE,3\nMAT,2\nREAL,4\nLOCAL,12,0,1\nCSYS,0\nCSYS,12\n");
    EXPECT_EQ(d.ts.current_type, 3);
    EXPECT_EQ(d.ts.current_mat, 2);
    EXPECT_EQ(d.ts.current_real, 4);
    EXPECT_EQ(d.ts.current_csys, 12);
    EXPECT_EQ(gi(TBL_CSY, 12, 1), 12);
    EXPECT_EQ(gi(TBL_CSY, 1, 2), -3);
    EXPECT_EQ(gi(TBL_CSY, 2, 2), -2);
    more("CSYS,501\nCSYS,-1\nCSYS,13\n");  // outside the table, or not defined: refused
    EXPECT_EQ(d.ts.current_csys, 12);
    more("TYPE\n");
    EXPECT_EQ(d.ts.current_type, 0);
}

TEST_F(Handlers, AnalysisType) {
    const struct {
        const char* line;
        int value;
    } cases[] = {{"ANTYPE,MODAL", 2}, {"ANTYPE,2", 2}, {"ANTYPE,TRANSIENT", -1},
                 {"ANTYPE,4", 4},     {"KAN,-1", -1},  {"ANTYPE,STATIC", 0}};
    run("");
    for (const auto& c : cases) {
        more(std::string(c.line) + "\n");
        EXPECT_EQ(gi(TBL_MAS, 5, 7), c.value) << c.line;
    }
}

TEST_F(Handlers, Numoff) {
    run("NUMOFF,NODE,150\n");
    EXPECT_EQ(d.numoff.node, 150);
    more("NUMOFF,NODE,3000000\nNUMOFF,KP,10\n");
    EXPECT_EQ(d.numoff.node, 150);
    more("NUMOFF,ELEM,90\nNUMOFF,NODE\n");
    EXPECT_EQ(d.numoff.elem, 90);
    EXPECT_EQ(d.numoff.node, 0);
}

TEST_F(Handlers, ElementsOldForm) {
    run("E,1,2,3,4\nEN,10,5,6,0,8\nE,0,0,0\n");
    EXPECT_EQ(gi(TBL_ELE, 1, 2), 1);
    EXPECT_EQ(gi(TBL_ELE, 1, 5), 4);
    EXPECT_EQ(gi(TBL_ELE, 1, 9), 4);
    EXPECT_EQ(gi(TBL_ELE, 1, 41), -1);
    EXPECT_EQ(gi(TBL_ELE, 10, 5), 4);
    EXPECT_EQ(gi(TBL_ELE, 10, 8), 0);
    EXPECT_EQ(gi(TBL_ELE, 10, 9), 8);
    EXPECT_EQ(store_record_count(store_, TBL_ELE), 2);
    EXPECT_EQ(d.ts.last_element, 11);  // E,0,0,0 still sets the last element
    // More nodes than the record's 35 node fields: refused.
    std::string line = "EN,20";
    for (int i = 1; i <= 36; ++i) line += "," + std::to_string(i);
    more(line + "\nEN,21,1," + std::to_string(kCapacity + 1) + "\n");
    EXPECT_FALSE(has(TBL_ELE, 20));
    EXPECT_FALSE(has(TBL_ELE, 21));
}

TEST_F(Handlers, EmoreAddsNodesWithinTheRecord) {
    run("EN,1,1,2,3,4,5,6,7,8\nEMORE,9,10\n");
    EXPECT_EQ(gi(TBL_ELE, 1, 5), 10);
    EXPECT_EQ(gi(TBL_ELE, 1, 14), 9);
    EXPECT_EQ(gi(TBL_ELE, 1, 15), 10);
    more("EMORE,11,,12\n");
    EXPECT_EQ(gi(TBL_ELE, 1, 16), 11);
    EXPECT_EQ(gi(TBL_ELE, 1, 5), 10);
    std::string line = "EMORE";
    for (int i = 0; i < 30; ++i) line += ",1";
    more(line + "\n");  // 10 + 30 > 35
    EXPECT_EQ(gi(TBL_ELE, 1, 5), 10);
    EXPECT_EQ(gi(TBL_ELE, 1, 41), -1);
    EXPECT_EQ(gi(TBL_ELE, 1, 42), 0);
}

TEST_F(Handlers, TaggedElementLines) {
    run("EN,R5.0,ATTR,20,2,3,4,7\n"
        "EN,R5.0,NODE,1,2,3,4,5,6,7,8\n"
        "EN,R5.0,NODE,9,10,11,12,13,14,15,16\n"
        "EN,R5.0,NODE,17,18,19,20\n"
        "EN,R5.0,NODE,21,22\n");
    EXPECT_EQ(gi(TBL_ELE, 7, 2), 3);
    EXPECT_EQ(gi(TBL_ELE, 7, 3), 2);
    EXPECT_EQ(gi(TBL_ELE, 7, 4), 4);
    EXPECT_EQ(gi(TBL_ELE, 7, 5), 20);
    for (int i = 1; i <= 20; ++i) EXPECT_EQ(gi(TBL_ELE, 7, 5 + i), i) << i;
    EXPECT_EQ(gi(TBL_ELE, 7, 26), 0);
    EXPECT_EQ(d.ts.current_type, 3);
    more("EN,R5.5,ATTR,4,1,1,1,0,5000\n");  // element number beyond the table: refused
    EXPECT_FALSE(has(TBL_ELE, 5000));
}

TEST_F(Handlers, EblockFormEighteenLayout) {
    // Block form 18: material, type, real set, element number, four unused,
    // node count, one unused, then the nodes.
    run("NUMOFF,ELEM,4\nEBLOCK,18\n(19i7)\n"
        "      2      3      4      4      0      0      0      0      2      0     21     22\n"
        "     -1\n");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(gi(TBL_ELE, 4, 2), 3);
    EXPECT_EQ(gi(TBL_ELE, 4, 3), 2);
    EXPECT_EQ(gi(TBL_ELE, 4, 4), 4);
    EXPECT_EQ(gi(TBL_ELE, 4, 6), 21);
    EXPECT_EQ(gi(TBL_ELE, 4, 7), 22);
}

TEST_F(Handlers, TaggedSfeTakesTheNextLineAsItsValues) {
    // The line after a tagged SFE is read as its continuation, never run.
    run("SFE,1,1,PRES,1,R5.0\nN,7\nN,8\n");
    EXPECT_FALSE(has(TBL_NOD, 7));
    EXPECT_TRUE(has(TBL_NOD, 8));
    more("SFE,1,1,PRES,1\nN,9\n");
    EXPECT_TRUE(has(TBL_NOD, 9));
}

TEST_F(Handlers, EdeleAndEmodif) {
    run("EN,1,1\nEN,2,1\nEN,3,1\nEN,4,1\nEN,5,1\nEN,6,1\nEDELE,5,2\n");
    EXPECT_TRUE(has(TBL_ELE, 1));
    for (int e = 2; e <= 5; ++e) EXPECT_FALSE(has(TBL_ELE, e));
    EXPECT_TRUE(has(TBL_ELE, 6));
    // EMODIF acts only when the current real set is linked to the current type.
    more("N,1\nN,2\nN,3\nN,7\nEN,8,1,2,3\nEMODIF,8,2,7\n");
    EXPECT_EQ(gi(TBL_ELE, 8, 7), 2);
    more("R,1,1.0\nREAL,1\nEMODIF,8,2,7\nEMODIF,8,-3,9\n");
    EXPECT_EQ(gi(TBL_ELE, 8, 7), 7);
    EXPECT_EQ(gi(TBL_ELE, 8, 8), 3);
    EXPECT_EQ(gi(TBL_ELE, 8, 5), 3);
}

TEST_F(Handlers, RealConstants) {
    run("R,3,1.5,2.5\nRMORE,7,8\n");
    EXPECT_FLOAT_EQ(gr(TBL_RLC, 3, 5), 1.5f);
    EXPECT_FLOAT_EQ(gr(TBL_RLC, 3, 6), 2.5f);
    // RMORE gives positions 7 onward, not the positions after the last value.
    EXPECT_FLOAT_EQ(gr(TBL_RLC, 3, 7), 0.0f);
    EXPECT_FLOAT_EQ(gr(TBL_RLC, 3, 11), 7.0f);
    EXPECT_FLOAT_EQ(gr(TBL_RLC, 3, 12), 8.0f);
    more("RMORE,9\n");
    EXPECT_FLOAT_EQ(gr(TBL_RLC, 3, 17), 9.0f);
    EXPECT_EQ(gi(TBL_RLC, 3, 2), 18);
    EXPECT_EQ(gi(TBL_RLC, 3, 3), 1);  // current type
    EXPECT_EQ(d.ts.real_constants_given, 1);
}

TEST_F(Handlers, TaggedRealConstantsAndPositions) {
    run("R,R5.0,3,1,7,10,11,12\nR,R5.0,4,1,,20,21\n");
    EXPECT_FLOAT_EQ(gr(TBL_RLC, 3, 11), 10.0f);
    EXPECT_FLOAT_EQ(gr(TBL_RLC, 3, 13), 12.0f);
    EXPECT_EQ(gi(TBL_RLC, 3, 2), 9);
    // A blank starting location starts at position 1.
    EXPECT_FLOAT_EQ(gr(TBL_RLC, 4, 5), 20.0f);
    EXPECT_FLOAT_EQ(gr(TBL_RLC, 4, 6), 21.0f);
    EXPECT_EQ(gi(TBL_RLC, 4, 2), 2);
    // Positions beyond the record's 156 are refused.
    more("R,R5.0,5,1,155,1,2,3\nRMODIF,3,156,1,2\n");
    EXPECT_FALSE(has(TBL_RLC, 5));
    EXPECT_EQ(gi(TBL_RLC, 3, 2), 9);
    more("RMODIF,3,2,9.5\nRMODIF,3,12,1\n");
    EXPECT_FLOAT_EQ(gr(TBL_RLC, 3, 6), 9.5f);
    EXPECT_EQ(gi(TBL_RLC, 3, 2), 12);
    more("RMODIF,6,1,1\n");
    EXPECT_FALSE(has(TBL_RLC, 6));
}

TEST_F(Handlers, Rdele) {
    run("R,1,1\nR,2,1\nR,3,1\nR,4,1\nR,5,1\nRDELE,1,5,2\n");
    const bool kept[] = {false, true, false, true, false};
    for (int s = 1; s <= 5; ++s) EXPECT_EQ(has(TBL_RLC, s), kept[s - 1]) << s;
}

TEST_F(Handlers, RlblockContinuationLines) {
    std::string v7 = "";
    for (int i = 0; i < 7; ++i) v7 += "      " + std::to_string(10 + i) + ".00000000";
    run("RLBLOCK,2\n(2i8,6g16.9)\n(7g16.9)\n"
        "       1      13      1.00000000      2.00000000      3.00000000      4.00000000      5.00000000      "
        "6.00000000\n" +
        v7 +
        "\n"
        "       2      14      1.00000000      2.00000000      3.00000000      4.00000000      5.00000000      "
        "6.00000000\n" +
        v7 + "\n" + "     99.00000000\n" + "TYPE,8\n");
    EXPECT_EQ(gi(TBL_RLC, 1, 2), 13);
    EXPECT_FLOAT_EQ(gr(TBL_RLC, 1, 10), 6.0f);
    EXPECT_FLOAT_EQ(gr(TBL_RLC, 1, 11), 10.0f);
    EXPECT_FLOAT_EQ(gr(TBL_RLC, 1, 17), 16.0f);
    EXPECT_EQ(gi(TBL_RLC, 2, 2), 14);
    EXPECT_FLOAT_EQ(gr(TBL_RLC, 2, 18), 99.0f);
    EXPECT_EQ(d.ts.current_type, 8);  // the command after the block still runs
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Handlers, RlblockUnreadableLineUsesNoUnreadValues) {
    run("RLBLOCK,1\n(2i8,6g16.9)\n(7g16.9)\n"
        "       1      13      1.00000000      2.00000000      3.00000000      4.00000000      5.00000000      "
        "6.00000000\n"
        "TYPE,8\n");
    EXPECT_FALSE(has(TBL_RLC, 1));
    EXPECT_EQ(d.ts.current_type, 8);
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(Handlers, NodesInCoordinateSystems) {
    run("N,5,1,2,3\nCSYS,1\nN,6,2,90,5\nCSYS,0\nN,R5.3,LOC,7,1.5,2.5,3.5\nN,R5.3,LOC,8,1,2,3,4,5,6\n");
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 5, 6), 1.0f);
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 5, 3), 2.0f);
    EXPECT_EQ(gi(TBL_NOD, 5, 5), 0);
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 6, 6), 0.0f);  // r 2 at 90 degrees
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 6, 7), 2.0f);
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 6, 8), 5.0f);
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 7, 7), 2.5f);
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 8, 6), 3.0f);
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 8, 8), 5.0f);
    more("CSYS,2\nN,9,2,0,-90\n");  // spherical: r 2 straight down
    EXPECT_NEAR(gr(TBL_NOD, 9, 8), -2.0f, 1e-6);
    EXPECT_NEAR(gr(TBL_NOD, 9, 6), 0.0f, 1e-6);
}

TEST_F(Handlers, NdeleAndTheLastTwoNodes) {
    run("N,1\nN,2\nNDELE,2\n");
    EXPECT_EQ(d.ts.last_node, 1);
    EXPECT_EQ(d.ts.previous_node, 1);
    EXPECT_FALSE(has(TBL_NOD, 2));
    more("NDELE,1\n");
    EXPECT_EQ(d.ts.last_node, 0);
    EXPECT_EQ(d.ts.previous_node, 0);
    more("N,1\nN,2\nN,3\nN,4\nN,5\nN,6\nNDELE,1,6,2\n");
    const bool kept[] = {false, true, false, true, false, true};
    for (int n = 1; n <= 6; ++n) EXPECT_EQ(has(TBL_NOD, n), kept[n - 1]) << n;
    EXPECT_EQ(d.ts.last_node, 0);  // the range's end was the last node
}

// ---------------------------------------------------------------- blocks

TEST_F(Handlers, NblockOldFormatEndsQuietlyAtItsCount) {
    run("NUMOFF,NODE,3\nNBLOCK,6\n(3i8,6e16.9)\n"
        "       1       0       0 1.000000000E+00 2.000000000E+00 3.000000000E+00\n"
        "       2       0       0-1.500000000E+00\n"
        "       3       0       0      1000000000      2000000000\n"
        "N,R5.3,LOC,-1,\nTYPE,7\n");
    EXPECT_TRUE(boxes.empty());
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 1, 8), 3.0f);
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 2, 6), -1.5f);
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 2, 7), 0.0f);
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 3, 6), 1.0f);  // nine implied decimals
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 3, 7), 2.0f);
    EXPECT_EQ(d.ts.current_type, 7);
    EXPECT_EQ(store_record_count(store_, TBL_NOD), 3);
}

TEST_F(Handlers, NblockCurrentFormatsUseTheirOwnWidths) {
    run("NUMOFF,NODE,65\nNBLOCK,6,SOLID,65,65\n(3i9,6e21.13e3)\n"
        "       64        0        0 9.9000000000000E-002 6.6000000000000E-002-9.9000000000000E-002\n"
        "       65        0        0 8.5736514974659E-002\n"
        "N,R5.3,LOC,       -1,\n"
        "NUMOFF,NODE,219714\nNBLOCK,6,SOLID,3,3\n(1i7,2i9,6e21.13)\n"
        " 219712        0        0  9.8936757830530E-02 -8.0709219224048E-04  8.5376495335856E+00  "
        "0.0000000000000E+00\n"
        "N,R5.3,LOC,       -1,\n");
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 64, 6), 0.099f);
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 64, 8), -0.099f);
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 65, 6), 0.085736514974659f);
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 65, 7), 0.0f);
    // Node 219712 lies beyond this store's capacity: left out and told; no
    // node of that block was read, so the cross-check fails.
    EXPECT_FALSE(has(TBL_NOD, 219712));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].rfind("Line 10: NBLOCK line names a node outside 1 to 1000; skipped: 219712", 0), 0u)
        << notes[0];
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Nodes in NUMOFF,NODE=      219714\r Nodes in NBLOCK =           0");
}

TEST_F(Handlers, NblockCountMismatchKeepsEveryLine) {
    run("NUMOFF,NODE,3\nNBLOCK\n(3i8,6e16.9)\n"
        "       1       0       0 1.000000000E+00\n"
        "       2       0       0 2.000000000E+00\n"
        "       4       0       0 4.000000000E+00\n"
        "       5       0       0 5.000000000E+00\n"
        "-1\nTYPE,7\n");
    EXPECT_EQ(store_record_count(store_, TBL_NOD), 4);
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 5, 6), 5.0f);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Nodes in NUMOFF,NODE=           3\r Nodes in NBLOCK =           4");
    EXPECT_EQ(d.ts.current_type, 7);
    // Out of number order, the highest node number meets the count.
    boxes.clear();
    more(
        "NUMOFF,NODE,3\nNBLOCK\n(3i8,6e16.9)\n"
        "       3       0       0 3.000000000E+00\n"
        "       1       0       0 1.000000000E+00\n"
        "-1\n");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(d.ts.last_node, 1);
}

TEST_F(Handlers, NblockWithoutNumoffAndWithAFormatItCannotFollow) {
    // Without NUMOFF there is nothing to cross-check: no box.
    run("NBLOCK\n(3i8,6e16.9)\n       1       0       0 1.000000000E+00\nTYPE,5\n");
    EXPECT_TRUE(has(TBL_NOD, 1));
    EXPECT_TRUE(boxes.empty());
    boxes.clear();
    more("NBLOCK\n(3a8)\n       2       0       0 1.000000000E+00\nTYPE,6\n");
    EXPECT_FALSE(has(TBL_NOD, 2));  // never read as garbage
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "NBLOCK format line cannot be read:\r(3a8)");
    EXPECT_EQ(d.ts.current_type, 6);
    boxes.clear();
    more("NBLOCK\nTYPE,4\n");  // no format line at all: the command is not swallowed
    EXPECT_EQ(d.ts.current_type, 4);
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(Handlers, EblockOldAndCurrentForms) {
    run("NUMOFF,ELEM,3\nEBLOCK,19\n(19i8)\n"
        "       1       2       3       0       0       0       0       0       4       0       1      11      12      "
        "13      14\n"
        "       1       2       3       0       0       0       0       0       2       0       2      21      22\n"
        "       4       5       6       0       0       0       0       0       2       0       3      31      32\n"
        "      -1\nMAT,9\n");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(gi(TBL_ELE, 1, 2), 2);
    EXPECT_EQ(gi(TBL_ELE, 1, 3), 1);
    EXPECT_EQ(gi(TBL_ELE, 1, 4), 3);
    EXPECT_EQ(gi(TBL_ELE, 1, 5), 4);
    EXPECT_EQ(gi(TBL_ELE, 1, 9), 14);
    EXPECT_EQ(gi(TBL_ELE, 3, 7), 32);
    EXPECT_EQ(gi(TBL_ELE, 3, 41), -1);
    EXPECT_EQ(d.ts.current_type, 5);
    EXPECT_EQ(d.ts.current_mat, 9);  // the command after the end line runs
    // Twenty nodes run on to a second line of the current (19i10) form.
    std::string l1 =
        "         1         1         1         1         0         0         0         0        20         0         "
        "9";
    std::string l2;
    for (int n = 1; n <= 8; ++n) l1 += "        " + std::string(n < 10 ? " " : "") + std::to_string(n);
    for (int n = 9; n <= 20; ++n) l2 += "        " + std::string(n < 10 ? " " : "") + std::to_string(n);
    more("NUMOFF,ELEM,9\nEBLOCK,19,SOLID,9,1\n(19i10)\n" + l1 + "\n" + l2 + "\n        -1\n");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(gi(TBL_ELE, 9, 5), 20);
    EXPECT_EQ(gi(TBL_ELE, 9, 13), 8);
    EXPECT_EQ(gi(TBL_ELE, 9, 25), 20);
}

TEST_F(Handlers, EblockCountIsACrossCheck) {
    run("NUMOFF,ELEM,9\nEBLOCK,19\n(19i7)\n"
        "      1      1      1      0      0      0      0      0      1      0      1     11\n"
        "      1      1      1      0      0      0      0      0      1      0      5     15\n"
        "      1      1      1      0      0      0      0      0      1      0      9     19\n"
        "     -1\n");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(store_record_count(store_, TBL_ELE), 3);
    more(
        "NUMOFF,ELEM,2\nEBLOCK,19\n(19i7)\n"
        "      1      1      1      0      0      0      0      0      1      0      1     11\n"
        "      1      1      1      0      0      0      0      0      1      0      2     12\n"
        "      1      1      1      0      0      0      0      0      1      0      3     13\n"
        "     -1\n");
    EXPECT_TRUE(has(TBL_ELE, 3));  // no line lost past the count
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Elements in NUMOFF,ELEM=           2\r Elements in EBLOCK=           3");
    // Out of number order: every record is read and the highest number, not
    // the last one, meets the count.
    boxes.clear();
    more(
        "NUMOFF,ELEM,3\nEBLOCK,19\n(19i7)\n"
        "      1      1      1      0      0      0      0      0      1      0      3     13\n"
        "      1      1      1      0      0      0      0      0      1      0      1     11\n"
        "      1      1      1      0      0      0      0      0      1      0      2     12\n"
        "     -1\n");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(gi(TBL_ELE, 1, 6), 11);
    EXPECT_EQ(gi(TBL_ELE, 2, 6), 12);
    EXPECT_EQ(d.ts.last_element, 2);
}

TEST_F(Handlers, EblockRefusesWhatTheRecordCannotHold) {
    run("NUMOFF,ELEM,1\nEBLOCK,19\n(19i7)\n"
        "      1      1      1      0      0      0      0      0     40      0      1     11\n"
        "     -1\nTYPE,3\n");
    EXPECT_FALSE(has(TBL_ELE, 1));
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(d.ts.current_type, 3);
    boxes.clear();
    more(
        "NUMOFF,ELEM,1\nEBLOCK,19\n(19i7)\n"
        "      1      1      1      0      0      0      0      0      1      0   5000     11\n"
        "      1      1      1      0      0      0      0      0      1      0      1   5000\n"
        "     -1\n");
    EXPECT_FALSE(has(TBL_ELE, 5000));
    EXPECT_FALSE(has(TBL_ELE, 1));
    EXPECT_EQ(boxes.size(), 1u);
}

// A block line that cannot be read, or whose values the node table cannot
// take, is told with its deck line number and skipped; the lines after it are
// read up to the block's end.
TEST_F(Handlers, NblockSkipsOnlyTheLinesItCannotTake) {
    const struct {
        const char* name;
        const char* bad;  // the middle line, node 2
        const char* why;
    } cases[] = {
        {"letter inside a number", "       2       0       0 1.0000x0000E+00", "cannot be read"},
        {"letter in the node number", "      2x       0       0 1.000000000E+00", "cannot be read"},
        {"nan", "       2       0       0             nan", "cannot be read"},
        {"infinity", "       2       0       0            -inf", "cannot be read"},
        {"beyond single precision", "       2       0       0 1.000000000E+39", "has a coordinate out of range"},
        {"far beyond single precision", "       2       0       0 0.000000000E+00 1.00000000E+308",
         "has a coordinate out of range"},
        {"node number zero", "       0       0       0 1.000000000E+00", "names a node outside 1 to 1000"},
    };
    for (const auto& c : cases) {
        notes.clear();
        boxes.clear();
        run(std::string("NUMOFF,NODE,3\nNBLOCK,6\n(3i8,6e16.9)\n"
                        "       1       0       0 1.000000000E+00\n") +
            c.bad +
            "\n"
            "       3       0       0 3.000000000E+00\n"
            "N,R5.3,LOC,-1,\nTYPE,7\n");
        EXPECT_TRUE(has(TBL_NOD, 1)) << c.name;
        EXPECT_FALSE(has(TBL_NOD, 2)) << c.name;
        EXPECT_TRUE(has(TBL_NOD, 3)) << c.name;
        EXPECT_FLOAT_EQ(gr(TBL_NOD, 3, 6), 3.0f) << c.name;
        ASSERT_EQ(notes.size(), 1u) << c.name;
        EXPECT_EQ(notes[0].rfind(std::string("Line 5: NBLOCK line ") + c.why + "; skipped", 0), 0u) << notes[0];
        EXPECT_TRUE(boxes.empty()) << c.name;  // the highest number read meets NUMOFF
        EXPECT_EQ(d.ts.current_type, 7) << c.name;
        TearDown();
        SetUp();
    }
}

TEST_F(Handlers, EblockSkipsOnlyTheLinesItCannotTake) {
    run("NUMOFF,ELEM,3\nEBLOCK,19,SOLID,3,3\n(19i8)\n"
        "       1       2       3       0       0       0       0       0       2       0       1      11      12\n"
        "       1       2       3       0       0       0       0       0       2       0       2      2#      22\n"
        "       1       2       3       0       0       0       0       0       2       0       3      31      32\n"
        "      -1\nMAT,9\n");
    EXPECT_TRUE(has(TBL_ELE, 1));
    EXPECT_FALSE(has(TBL_ELE, 2));
    EXPECT_EQ(gi(TBL_ELE, 3, 7), 32);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].rfind("Line 5: EBLOCK line cannot be read; skipped", 0), 0u) << notes[0];
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(d.ts.current_mat, 9);
    // A record whose second line cannot be read: that element alone is lost.
    std::string l1 = "       1       1       1       0       0       0       0       0      10       0       7";
    for (int n = 1; n <= 8; ++n) l1 += "       " + std::to_string(n);
    notes.clear();
    more("EBLOCK,19,SOLID\n(19i8)\n" + l1 +
         "\n       9      1?\n"
         "       1       1       1       0       0       0       0       0       1       0       8       5\n"
         "      -1\n");
    EXPECT_FALSE(has(TBL_ELE, 7));
    EXPECT_EQ(gi(TBL_ELE, 8, 6), 5);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].rfind("Line 4: EBLOCK line cannot be read; element 7 skipped: 9      1?", 0), 0u) << notes[0];
}

// Integers right-aligned in fields of `width` characters.
std::string fixed_ints(int width, const std::vector<int>& values) {
    std::string line;
    for (int v : values) {
        const std::string t = std::to_string(v);
        line += std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(t.size()))), ' ') + t;
    }
    return line;
}

// A solid record whose line ends before the values its node count names
// (after the element number, amid the nodes, on the line with the rest of
// its nodes) is skipped with the note of a line that cannot be read, never
// stored with zeros for the nodes it lacks. A node written as 0 is a node
// field the line holds: its record is stored.
TEST_F(Handlers, EblockSkipsASolidRecordCutShort) {
    std::vector<int> twenty;
    for (int n = 1; n <= 20; ++n) twenty.push_back(n);
    const auto join = [](std::vector<int> a, const std::vector<int>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Element 2's values ahead of its nodes: material, type, real set, ...,
    // the node count (8 or 20), ..., the element number; block form 18 puts
    // the element number fourth.
    const std::vector<int> head8 = {1, 1, 1, 0, 0, 0, 0, 0, 8, 0, 2};
    const std::vector<int> head20 = {1, 1, 1, 0, 0, 0, 0, 0, 20, 0, 2};
    const std::vector<int> head8_form18 = {1, 1, 1, 2, 0, 0, 0, 0, 8, 0};
    const std::vector<int> first8(twenty.begin(), twenty.begin() + 8);
    const struct {
        const char* name;
        bool form18;
        std::vector<std::vector<int>> lines;  // element 2's lines
        std::vector<int> stored;              // its nodes as stored; empty: not stored
        const char* note;                     // the note's start, "" for none
    } cases[] = {
        {"cut after the element number", false, {head8}, {}, "Line 5: EBLOCK line cannot be read; skipped: 1"},
        {"cut after four of eight nodes",
         false,
         {join(head8, {1, 2, 3, 4})},
         {},
         "Line 5: EBLOCK line cannot be read; skipped: 1"},
        {"block form 18 cut after the element number",
         true,
         {{1, 1, 1, 2}},
         {},
         "Line 5: EBLOCK line cannot be read; skipped: 1"},
        {"block form 18 cut after four of eight nodes",
         true,
         {join(head8_form18, {1, 2, 3, 4})},
         {},
         "Line 5: EBLOCK line cannot be read; skipped: 1"},
        {"second line of twenty nodes cut after four",
         false,
         {join(head20, first8), {9, 10, 11, 12}},
         {},
         "Line 6: EBLOCK line cannot be read; element 2 skipped: 9"},
        {"nodes written as 0 are held", false, {join(head8, {1, 2, 3, 4, 0, 0, 0, 0})}, {1, 2, 3, 4, 0, 0, 0, 0}, ""},
        {"twenty nodes on two whole lines",
         false,
         {join(head20, first8), std::vector<int>(twenty.begin() + 8, twenty.end())},
         twenty,
         ""},
    };
    for (const auto& c : cases) {
        const int width = c.form18 ? 7 : 8;
        const std::vector<int> first = c.form18 ? std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 11}
                                                : std::vector<int>{1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 1, 11};
        const std::vector<int> last = c.form18 ? std::vector<int>{1, 1, 1, 3, 0, 0, 0, 0, 1, 0, 33}
                                               : std::vector<int>{1, 1, 1, 0, 0, 0, 0, 0, 1, 0, 3, 33};
        std::string deck = std::string("NUMOFF,ELEM,3\n") + (c.form18 ? "EBLOCK,18" : "EBLOCK,19,SOLID") + "\n(19i" +
                           std::to_string(width) + ")\n" + fixed_ints(width, first) + "\n";
        for (const std::vector<int>& l : c.lines) deck += fixed_ints(width, l) + "\n";
        deck += fixed_ints(width, last) + "\n" + fixed_ints(width, {-1}) + "\nMAT,9\n";
        notes.clear();
        run(deck);
        EXPECT_EQ(gi(TBL_ELE, 1, 6), 11) << c.name;
        EXPECT_EQ(gi(TBL_ELE, 3, 6), 33) << c.name;  // the block goes on after the line
        EXPECT_EQ(d.ts.current_mat, 9) << c.name;
        EXPECT_EQ(has(TBL_ELE, 2), !c.stored.empty()) << c.name;
        EXPECT_EQ(element_nodes(2), std::vector<std::int32_t>(c.stored.begin(), c.stored.end())) << c.name;
        if (*c.note) {
            ASSERT_EQ(notes.size(), 1u) << c.name;
            EXPECT_EQ(notes[0].rfind(c.note, 0), 0u) << c.name << ": " << notes[0];
        } else {
            EXPECT_TRUE(notes.empty()) << c.name;
        }
        TearDown();
        SetUp();
    }
}

// The form without SOLID in field 3 (shells, beams): element number, type,
// real set, material, element coordinate system, then the nodes to the end
// of the line.
TEST_F(Handlers, EblockFormWithoutSolidKeyword) {
    run("NUMOFF,ELEM,12\nEBLOCK,10,,3,3\n(15i9)\n"
        "       10        2        3        4        0        1        2        3        4\n"
        "       11        5        1        1        0        7        8\n"
        "       12        2        3        4        0        1        2        3        4        5        6        7  "
        "      8"
        "        9       10\n"
        "       -1\nREAL,9\n");
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(gi(TBL_ELE, 10, 2), 2);  // type
    EXPECT_EQ(gi(TBL_ELE, 10, 3), 4);  // material
    EXPECT_EQ(gi(TBL_ELE, 10, 4), 3);  // real set
    EXPECT_EQ(gi(TBL_ELE, 10, 5), 4);  // nodes
    EXPECT_EQ(gi(TBL_ELE, 10, 9), 4);
    EXPECT_EQ(gi(TBL_ELE, 10, 41), -1);
    EXPECT_EQ(gi(TBL_ELE, 11, 2), 5);
    EXPECT_EQ(gi(TBL_ELE, 11, 5), 2);
    EXPECT_EQ(gi(TBL_ELE, 11, 7), 8);
    EXPECT_EQ(gi(TBL_ELE, 12, 5), 10);
    EXPECT_EQ(gi(TBL_ELE, 12, 15), 10);
    EXPECT_EQ(d.ts.current_real, 9);
    // A line cut short of the values ahead of the nodes cannot be read.
    more("EBLOCK,10,,3,3\n(15i9)\n       13        2        3\n       -1\n");
    EXPECT_FALSE(has(TBL_ELE, 13));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].rfind("Line 3: EBLOCK line cannot be read; skipped: 13", 0), 0u) << notes[0];
    notes.clear();
    // Twenty nodes: a full line runs on to the next one.
    std::string l1 = "       20        1        1        1        0", l2;
    for (int n = 1; n <= 10; ++n) l1 += "      " + std::string(n < 10 ? "  " : " ") + std::to_string(n);
    for (int n = 11; n <= 20; ++n) l2 += "       " + std::to_string(n);
    more("EBLOCK,20,,1,1\n(15i9)\n" + l1 + "\n" + l2 + "\n       -1\n");
    EXPECT_TRUE(notes.empty()) << notes[0];
    EXPECT_EQ(gi(TBL_ELE, 20, 5), 20);
    EXPECT_EQ(gi(TBL_ELE, 20, 25), 20);
}

TEST_F(Handlers, NodeAccessStoresGlobalCoordinates) {
    run("CSYS,0\n");
    // System 1 is the global cylindrical system (r, angle in degrees, z), system
    // 2 the spherical one (r, angle in the X-Y plane, angle above it).
    const struct {
        std::int32_t node, system;
        float given[3], global[3];
    } cases[] = {
        {7, 0, {1.5f, -2.0f, 3.0f}, {1.5f, -2.0f, 3.0f}},
        {8, 1, {2.0f, 90.0f, 5.0f}, {0.0f, 2.0f, 5.0f}},
        {9, 1, {2.0f, 180.0f, -1.0f}, {-2.0f, 0.0f, -1.0f}},
        {10, 2, {2.0f, 0.0f, 90.0f}, {0.0f, 0.0f, 2.0f}},
    };
    for (const auto& c : cases) {
        node_put(d, c.node, c.given, c.system);
        float p[3];
        std::int32_t sys = 99;
        ASSERT_EQ(node_get(d, c.node, p, sys), 0) << c.node;
        EXPECT_EQ(sys, 0) << c.node;
        EXPECT_EQ(gi(TBL_NOD, c.node, 1), c.node);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(p[i], c.global[i], 1e-6) << c.node << " " << i;
            EXPECT_NEAR(gr(TBL_NOD, c.node, 6 + i), c.global[i], 1e-6) << c.node << " " << i;
        }
    }
    // An absent node: result 1, zeros, the system output left alone.
    float p[3] = {1.0f, 1.0f, 1.0f};
    std::int32_t sys = 99;
    EXPECT_EQ(node_get(d, 12, p, sys), 1);
    EXPECT_EQ(sys, 99);
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_EQ(p[2], 0.0f);
    // Node numbers outside the table are not written; a point of an undefined
    // system (17) is written as given, as global coordinates.
    const float q[3] = {1.0f, 2.0f, 3.0f};
    EXPECT_FALSE(node_put(d, 0, q, 0));
    EXPECT_FALSE(node_put(d, kCapacity + 1, q, 0));
    EXPECT_TRUE(node_put(d, 11, q, 17));
    EXPECT_EQ(store_record_count(store_, TBL_NOD), 5);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(gr(TBL_NOD, 11, 6 + i), q[i]) << i;
    EXPECT_EQ(gi(TBL_NOD, 11, 5), 0);
}

TEST_F(Handlers, FieldTransfersFollowTheFieldKinds) {
    run("N,3,1,2,3\nET,4,45\nN,5\nE,5\n");
    double* b = d.record_buffer;
    // Element fields are integers: reals in the buffer are cut toward zero.
    b[5] = 2.9;
    b[6] = -2.9;
    b[7] = 7.0;
    rec_write_fields(d, TBL_ELE, 1, 5, 7);
    EXPECT_EQ(gi(TBL_ELE, 1, 5), 2);
    EXPECT_EQ(gi(TBL_ELE, 1, 6), -2);
    EXPECT_EQ(gi(TBL_ELE, 1, 7), 7);
    // Node fields 1 and 5 are integers, the others reals.
    b[4] = 0.25;
    b[5] = 3.7;
    rec_write_fields(d, TBL_NOD, 3, 4, 5);
    EXPECT_FLOAT_EQ(gr(TBL_NOD, 3, 4), 0.25f);
    EXPECT_EQ(gi(TBL_NOD, 3, 5), 3);
    std::fill(b, b + 97, -1.0);
    rec_read_fields(d, TBL_NOD, 3, 1, 8);
    EXPECT_EQ(b[1], 3.0);
    EXPECT_EQ(b[2], 1.0);
    EXPECT_EQ(b[8], 3.0);
    EXPECT_EQ(b[9], -1.0);  // outside the range asked
    // The element-type table gives field 2 only, whatever range is asked, and
    // is never written.
    std::fill(b, b + 97, -1.0);
    rec_read_fields(d, TBL_EGR, 4, 5, 9);
    EXPECT_EQ(b[2], 45.0);
    EXPECT_EQ(b[5], -1.0);
    b[2] = 92.0;
    rec_write_fields(d, TBL_EGR, 4, 2, 2);
    EXPECT_EQ(gi(TBL_EGR, 4, 2), 45);
    // Master record 4 moves fields 1 and 2 whatever range is asked; record 40
    // has reals in 1-3 and integers in 4-16; other master records are not moved.
    for (std::int32_t r : {4, 40, 41}) store_put_int(store_, TBL_MAS, r, 0, r);
    std::fill(b, b + 97, 0.0);
    b[1] = 11.0;
    b[2] = 12.0;
    b[3] = 1.5;
    b[4] = 4.6;
    b[16] = 16.0;
    b[17] = 17.0;
    rec_write_fields(d, TBL_MAS, 4, 7, 9);
    EXPECT_EQ(gi(TBL_MAS, 4, 1), 11);
    EXPECT_EQ(gi(TBL_MAS, 4, 2), 12);
    rec_write_fields(d, TBL_MAS, 40, 3, 17);
    EXPECT_FLOAT_EQ(store_get_real(store_, TBL_MAS, 40, 3), 1.5f);
    EXPECT_EQ(gi(TBL_MAS, 40, 4), 4);
    EXPECT_EQ(gi(TBL_MAS, 40, 16), 16);
    EXPECT_EQ(gi(TBL_MAS, 40, 17), 0);
    rec_write_fields(d, TBL_MAS, 41, 1, 3);
    EXPECT_EQ(gi(TBL_MAS, 41, 1), 0);
    // Mesher data: reals in fields 5, 11, 12, 13 and 21 of .MSH, nothing past 21.
    store_put_int(store_, TBL_MSH, 2, 1, 2);
    std::fill(b, b + 97, 0.0);
    b[5] = 0.5;
    b[6] = 6.5;
    b[21] = 2.5;
    b[22] = 22.0;
    rec_write_fields(d, TBL_MSH, 2, 5, 22);
    EXPECT_FLOAT_EQ(store_get_real(store_, TBL_MSH, 2, 5), 0.5f);
    EXPECT_EQ(gi(TBL_MSH, 2, 6), 6);
    EXPECT_FLOAT_EQ(store_get_real(store_, TBL_MSH, 2, 21), 2.5f);
    EXPECT_EQ(gi(TBL_MSH, 2, 22), 0);
}

}  // namespace
}  // namespace deck
