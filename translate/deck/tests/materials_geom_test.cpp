// Materials and temperature tables, keypoints, lines, areas and CESIZE, and
// the companion node and element files, run as small decks on a store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "deck_fixture.h"
#include "translate/deck/companion.h"
#include "translate/deck/handlers.h"
#include "translate/deck/numtext.h"
#include "translate/deck/store_access.h"

namespace deck {
namespace {

using namespace shell;

// A property in slot s has its value in field 3s - 1 and its table field in 3s: EX, slot 1, uses 2
// and 3, and DENS, slot 13, uses 38 and 39. The Poisson ratios in slot 4 also use field 13 to mark
// their kind.
class Materials : public DeckFixture {};

TEST_F(Materials, ConstantPropertiesAndPoissonRatios) {
    // The deck mixes MP with commands named after the property itself, which must reach the same
    // fields. The unknown label FOO is passed over.
    run("MP,EX,3,2.1E5\nMP,PRXY,3,0.3\nNUXY,4,0.25\nMP,FOO,3,1\nMP,EX,0,7\nDENS,4,7800\nMP,KXX,5,45\n");
    EXPECT_EQ(gr(TBL_MAT, 3, 2), 210000.0f);
    EXPECT_EQ(gr(TBL_MAT, 3, 11), 0.3f);
    // PRXY and NUXY share slot 4 and both set this mark to 1.
    EXPECT_EQ(gi(TBL_MAT, 3, 13), 1);
    EXPECT_EQ(gr(TBL_MAT, 4, 11), 0.25f);
    EXPECT_EQ(gi(TBL_MAT, 4, 13), 1);
    EXPECT_EQ(gr(TBL_MAT, 4, 38), 7800.0f);
    EXPECT_EQ(gr(TBL_MAT, 1, 2), 7.0f);  // a blank or zero material is material 1
    EXPECT_EQ(gr(TBL_MAT, 5, 44), 45.0f);
    // Declared outside the loop on purpose: the KZZ row follows a Poisson row and expects 0, so
    // the call has to reset the output itself.
    int poisson = 0;
    const struct {
        const char* label;
        int slot, poisson;
    } slots[] = {{"EX", 1, 0},        {"PRYZ", 5, 1},    {"NUXZ", 6, 1}, {"KZZ", 17, 0},
                 {"MOONEY_B", 45, 0}, {"PERMIT", 51, 0}, {"FOO", 0, 0}};
    for (const auto& c : slots) {
        EXPECT_EQ(mat_property_slot(c.label, poisson), c.slot) << c.label;
        EXPECT_EQ(poisson, c.poisson) << c.label;
    }
}

TEST_F(Materials, TemperatureTables) {
    run("MPTEMP,1,20,100,200\nMPDATA,EX,1,1,2E5,1.9E5,1.8E5\n");
    // With a table the value field no longer holds the modulus but 1.0, and field 3 is set.
    EXPECT_EQ(gi(TBL_MAT, 1, 3), 1);
    EXPECT_EQ(gr(TBL_MAT, 1, 2), 1.0f);
    EXPECT_EQ(gi(TBL_ITC, 1, 202), 1);
    // Record 2 holds the number of points, and point i is in record 10 + i.
    EXPECT_EQ(gi(TBL_ITC, 2, 202), 3);
    const struct {
        int record;
        float t, v;
    } pts[] = {{11, 20, 2E5f}, {12, 100, 1.9E5f}, {13, 200, 1.8E5f}};
    for (const auto& p : pts) {
        EXPECT_EQ(gr(TBL_ITC, p.record, 202), p.t) << p.record;
        EXPECT_EQ(gr(TBL_ITC, p.record, 203), p.v) << p.record;
    }
    EXPECT_EQ(d.ts.curve_number, 1);
    // Starting at location 4 extends the curve EX already has: the count rises to 4 and the new
    // point goes to record 14.
    more("MPTEMP,1,20,100,200,300\nMPDATA,EX,1,4,1.7E5\n");
    EXPECT_EQ(gi(TBL_ITC, 2, 202), 4);
    EXPECT_EQ(gr(TBL_ITC, 14, 202), 300.0f);
    // One temperature and no points: a constant.
    more("MPTEMP,1,20\nMPDATA,DENS,1,1,7800\n");
    EXPECT_EQ(gr(TBL_MAT, 1, 38), 7800.0f);
    EXPECT_EQ(gi(TBL_MAT, 1, 39), 0);
    // A property that has a table keeps its number; DENS, stored as a constant, is given the next
    // one, 2.
    EXPECT_EQ(mat_table_number(d, 1, 1), 1);
    EXPECT_EQ(mat_table_number(d, 1, 13), 2);
}

TEST_F(Materials, TemperatureLocations) {
    run("MPTEMP,,5,6\n");
    EXPECT_EQ(d.materials.size, 2);  // a blank start is location 1
    EXPECT_EQ(d.materials.temps[1], 5.0f);
    // A blank start means something else for MPTGEN: it goes on after the last location. With two
    // filled, the three new ones are 3 to 5 and hold 0, 10 and 20.
    more("MPTGEN,,3,0,10\n");
    EXPECT_EQ(d.materials.size, 5);
    EXPECT_EQ(d.materials.temps[3], 0.0f);
    EXPECT_EQ(d.materials.temps[5], 20.0f);
    EXPECT_TRUE(boxes.empty());
    // Three of these would end at location 25: 23 + 3 - 1, 20 + 6 - 1 and 22 + 4 - 1. The other
    // starts below 1.
    const char* refused[] = {"MPTEMP,23,1,2,3", "MPTEMP,-1,5", "MPTGEN,20,6,0,1", "MPDATA,EX,1,22,1,2,3,4"};
    for (const char* c : refused) {
        // Cleared for each command so that the count of one belongs to that command alone.
        boxes.clear();
        more(std::string(c) + "\n");
        ASSERT_EQ(boxes.size(), 1u) << c;
        EXPECT_NE(boxes[0].find("Temperature locations are 1 to"), std::string::npos) << c;
    }
    // A refusal stores nothing, not even the values that would have fitted.
    EXPECT_EQ(d.materials.size, 5);
    EXPECT_FALSE(has(TBL_MAT, 1));
}

TEST_F(Materials, DeletingOnePropertyOrWholeMaterials) {
    // Three forms of MPDELE: a label with a material clears one property, ALL with a material
    // removes its record, and a number in place of the label also removes that whole material.
    run("MP,EX,1,200\nMP,DENS,1,7.8\nMP,NUXY,1,0.3\nMP,EX,2,100\nMP,EX,3,50\nMP,EX,4,40\n"
        "MPDELE,EX,1\nMPDELE,ALL,2\nMPDELE,3\n");
    EXPECT_TRUE(has(TBL_MAT, 1));
    // Clearing one property zeroes its value but keeps the record, since the others are still in
    // it.
    EXPECT_EQ(gr(TBL_MAT, 1, 2), 0.0f);
    EXPECT_EQ(gr(TBL_MAT, 1, 38), 7.8f);
    EXPECT_EQ(gr(TBL_MAT, 1, 11), 0.3f);
    EXPECT_FALSE(has(TBL_MAT, 2));
    EXPECT_FALSE(has(TBL_MAT, 3));
    EXPECT_TRUE(has(TBL_MAT, 4));
    more("MPDELE,NUXY,1\n");
    EXPECT_EQ(gr(TBL_MAT, 1, 11), 0.0f);
    // The mark of the Poisson kind has to go together with the value.
    EXPECT_EQ(gi(TBL_MAT, 1, 13), 0);
}

TEST_F(Materials, CopiesAndTableReferences) {
    // A blank target label copies to the same property. Copying EX to NUXY moves the value to slot
    // 4, so the Poisson mark must be set as well.
    run("MP,EX,1,200\nMPDRES,EX,1,,2\nMPDRES,EX,1,NUXY,3\nMPTRES,ALPX,5\n");
    EXPECT_EQ(gr(TBL_MAT, 2, 2), 200.0f);
    EXPECT_EQ(gr(TBL_MAT, 3, 11), 200.0f);
    EXPECT_EQ(gi(TBL_MAT, 3, 13), 1);
    EXPECT_EQ(gi(TBL_MAT, 5, 30), 1);
}

class Geometry : public DeckFixture {};

TEST_F(Geometry, KeypointsAndLines) {
    // The K without a number adds no record above 5, which matters because KGEN takes its
    // increment from the highest one. The 3 in KGEN counts the original set, so only two copies
    // are made.
    run("K,5,1,2,3\nK,,1,2,3\nK,1\nK,2,1\nKGEN,3,1,2,1,10,0,0\n");
    EXPECT_EQ(gi(TBL_MSH, 5, 6), 5);
    EXPECT_EQ(gr(TBL_MSH, 5, 11), 1.0f);
    EXPECT_EQ(gr(TBL_MSH, 5, 13), 3.0f);
    EXPECT_EQ(gi(TBL_MSH, 5, 14), 0);
    // KINC 0 is the highest record, 5: pass 1 writes 6 and 7, pass 2 11 and 12.
    const struct {
        int k;
        float x;
    } gen[] = {{6, 10.0f}, {7, 11.0f}, {11, 20.0f}, {12, 21.0f}};
    for (const auto& c : gen) {
        EXPECT_EQ(gi(TBL_MSH, c.k, 6), c.k);
        EXPECT_EQ(gr(TBL_MSH, c.k, 11), c.x) << c.k;
    }
    EXPECT_EQ(gi(TBL_MAS, 40, 5), 12);
    more("L,1,2,4\nL,1,3\nCESIZE,8,4\nKDELE,5\n");
    const struct { int field, value; } line1[] = {{17, 1}, {18, 1}, {19, 2}, {20, 4}};
    for (const auto& c : line1) EXPECT_EQ(gi(TBL_MSH, 1, c.field), c.value) << c.field;
    EXPECT_EQ(gr(TBL_MSH, 1, 21), 1.0f);
    EXPECT_EQ(gi(TBL_MSH, 1, 15), 1);
    EXPECT_EQ(gi(TBL_MSH, 1, 16), 2);
    EXPECT_EQ(gi(TBL_MAS, 40, 6), 2);
    // CESIZE values are stored one higher: 8 gives 9, 4 gives 5, and the omitted third gives 2.
    EXPECT_EQ(gi(TBL_MAS, 40, 7), 9);
    EXPECT_EQ(gi(TBL_MAS, 40, 8), 5);
    EXPECT_EQ(gi(TBL_MAS, 40, 9), 2);
    // A deleted keypoint shows as 0 in its number field; its neighbour 6 must stay.
    EXPECT_EQ(gi(TBL_MSH, 5, 6), 0);
    EXPECT_EQ(gi(TBL_MSH, 6, 6), 6);
}

TEST_F(Geometry, KeypointOfANodeAndModified) {
    // KMODIF replaces the coordinates taken from node 7, here 4, 5, 6 by 0, 0, 9.
    run("N,7,4,5,6\nKNODE,1,7\nKMODIF,1,0,0,9\n");
    EXPECT_EQ(gr(TBL_MSH, 1, 11), 0.0f);
    EXPECT_EQ(gr(TBL_MSH, 1, 13), 9.0f);
    // Taking the node again shows that the change stayed with keypoint 1 and did not reach the
    // node.
    more("KNODE,2,7\n");
    EXPECT_EQ(gr(TBL_MSH, 2, 12), 5.0f);
}

TEST_F(Geometry, AreasTakeOnlyDefinedKeypoints) {
    run("ET,1,45\nK,1\nK,2,1\nK,3,1,1\nK,4,0,1\nA,1,2,3,4\n");
    EXPECT_EQ(d.area_keypoints[0], 0);  // not an area element type
    more("ET,2,42\nTYPE,2\nA,1,2,3,4\n");
    EXPECT_EQ(d.area_keypoints[3], 4);
    EXPECT_TRUE(boxes.empty());
    // A refused area replaces the earlier one with its keypoints as given (0
    // for a field that cannot be read), so no earlier area is meshed again.
    const struct {
        const char* line;
        // The rows run in sequence, each replacing what the one before it left. An undefined
        // keypoint such as 9 is held as given, while 401 cannot be read and a missing corner is
        // blank, so both are held as 0.
        std::int32_t held[4];
    } refused[] = {{"A,4,3,9,1", {4, 3, 9, 1}}, {"A,4,3,401,1", {4, 3, 0, 1}}, {"A,4,3,2", {4, 3, 2, 0}}};
    for (const auto& c : refused) {
        boxes.clear();
        more(std::string(c.line) + "\n");
        EXPECT_EQ(boxes.size(), 1u) << c.line;
        for (int j = 0; j < 4; ++j) EXPECT_EQ(d.area_keypoints[j], c.held[j]) << c.line << " corner " << j + 1;
    }
}

class Companion : public DeckFixture {
protected:
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before it is read.
    void write(const std::string& name, const std::string& text) { std::ofstream(dir_.file(name)) << text; }
};

TEST_F(Companion, NodeAndElementFilesBesideTheDeck) {
    write("plate.NODE",
          "    5 1.000000000E+00 2.000000000E+00 0.000000000E+00\n"
          "    6      1500000000      2000000000\n"
          "    0 9.0\n"
          "    7 1.0x\n");
    // The first eight columns are nodes, the ninth goes to field 3 and the twelfth is the element
    // number. The last line breaks off in text and must add no element.
    write("plate.ELEM",
          "     1     2     3     4     0     0     0     0     1     1     1     7     0\n"
          "     1     0     3     0     0     0     0     0     2     1     1     8     0\n"
          "     1     2   abc\n");
    // The search has to come before run: the flags it sets are what make the deck's own commands
    // of that kind pass over.
    aux_find_files(d, dir_.file("plate"));
    EXPECT_EQ(d.companion.node, 1);
    EXPECT_EQ(d.companion.element, 1);
    EXPECT_EQ(d.companion.loadstep, 0);
    run("N,1,5\nE,1,1\n");  // the deck's own nodes and elements are passed over
    // Lines that cannot be used are reported but do not make the reading fail.
    EXPECT_TRUE(aux_read_files(d));
    EXPECT_FALSE(has(TBL_NOD, 1));
    EXPECT_EQ(gr(TBL_NOD, 5, 6), 1.0f);
    EXPECT_EQ(gr(TBL_NOD, 5, 7), 2.0f);
    EXPECT_EQ(gr(TBL_NOD, 6, 6), 1.5f);  // no decimal point: nine implied decimals
    EXPECT_EQ(gr(TBL_NOD, 6, 7), 2.0f);
    EXPECT_FALSE(has(TBL_NOD, 7));
    // Field 5 is the node count and the nodes follow from field 6, so the fourth is in field 9.
    EXPECT_EQ(gi(TBL_ELE, 7, 5), 4);
    EXPECT_EQ(gi(TBL_ELE, 7, 9), 4);
    EXPECT_EQ(gi(TBL_ELE, 7, 41), -1);
    EXPECT_EQ(gi(TBL_ELE, 8, 5), 3);  // a zero before the last node counts
    EXPECT_EQ(gi(TBL_ELE, 8, 7), 0);
    EXPECT_EQ(gi(TBL_ELE, 8, 3), 2);
    EXPECT_EQ(highest(d, TBL_ELE), 8);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[0].find("passed over =           1"), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[1].find("plate.ELEM"), std::string::npos) << boxes[1];
}

TEST_F(Companion, LoadStepSeriesBecomesLoadCases) {
    write("x.S01", "F,1,FX,1\n");
    write("x.S03", "F,1,FX,3\n");
    aux_find_files(d, dir_.file("x"));
    // This counts the files found, not the highest suffix: S01 and S03 give 2.
    EXPECT_EQ(d.companion.loadstep, 2);
    run("N,1\nF,1,FX,99\n");
    EXPECT_FALSE(has(TBL_LOD, 1));
    EXPECT_TRUE(aux_read_files(d));
    // The files become consecutive load cases despite the gap in their numbers, so S03 is case 2,
    // with its base at 30. The 99 in the deck itself must not appear.
    EXPECT_EQ(gr(TBL_LOD, 1, 21 + 3), 1.0f);
    EXPECT_EQ(gr(TBL_LOD, 1, 30 + 3), 3.0f);
    // The current load case stays on the last file's case and is not moved on to 3.
    EXPECT_EQ(gi(TBL_MAS, 3, 31), 2);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Companion, AFileThatCannotBeReadIsReported) {
    // A directory passes the search by name but fails on reading, which reaches the error path
    // without depending on file permissions.
    std::filesystem::create_directory(dir_.file("m.MP"));  // exists, but is no file
    aux_find_files(d, dir_.file("m"));
    EXPECT_EQ(d.companion.material, 1);
    run("EX,1,5\n");
    // The deck's EX is passed over because a companion was found, so the failed read leaves no
    // material at all.
    EXPECT_FALSE(has(TBL_MAT, 1));
    EXPECT_FALSE(aux_read_files(d));
    ASSERT_EQ(boxes.size(), 1u);
    // The end of the message is the system's own text for the error.
    EXPECT_EQ(boxes[0], "Companion file " + dir_.file("m.MP") + " cannot be read: Is a directory");
}

}  // namespace
}  // namespace deck
