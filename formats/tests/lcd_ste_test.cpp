// Tests of the ".LCD" and ".STE" layouts: byte positions of header words, slots
// and records worked out by hand from the layouts, and the rules that decide
// whether an existing ".LCD" may be reused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "formats/endian.h"
#include "formats/lcd.h"
#include "formats/ste.h"

namespace {

using namespace formats;

// Encodes a header by hand-picked values, checks raw bytes through le_get_i32, then decodes the
// same bytes, so an error made alike by encoder and decoder still shows against the fixed offsets.
TEST(LcdLayout, NewHeaderWordsAndSlotsSitAtTheirBytes) {
    // The first argument, 7, is the node count and lands at byte 20; the second, 9, lands before
    // it at byte 12.
    LcdHeader h = lcd_new_header(7, 9);
    h.slot[1] = {12, 7};
    std::uint8_t b[kLcdHeaderBytes];
    lcd_encode_header(h, b);
    EXPECT_EQ(le_get_i32(b + 0), 12);
    EXPECT_EQ(le_get_i32(b + 4), 80);
    // 100 slots of 8 bytes follow the 80-byte header record: 80 + 100 x 8 = 880, exactly where
    // record 12 begins.
    EXPECT_EQ(le_get_i32(b + 8), 100);
    EXPECT_EQ(le_get_i32(b + 12), 9);
    EXPECT_EQ(le_get_i32(b + 16), 0);
    EXPECT_EQ(le_get_i32(b + 20), 7);
    EXPECT_EQ(le_get_i32(b + 24), 2);
    // b starts uninitialised, so these zeros must be written by the encoder itself; the seven
    // words before them end at byte 28.
    for (int i = 28; i < 80; ++i) EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(le_get_i32(b + 88), 12);  // slot 1 at byte 80 + 8
    EXPECT_EQ(le_get_i32(b + 92), 7);
    // Data starts at record 12: byte 11 x 80 = 880.
    EXPECT_EQ(lcd_record_offset(kLcdFirstRecord), 880);
    LcdHeader back;
    lcd_decode_header(b, back);
    EXPECT_EQ(back.slot[1].first, 12);
    EXPECT_EQ(back.node_count, 7);
}

// The 80 bytes are used up as 4 for the node number, 6 x 8 for displacements, 6 x 4 for forces and
// a last zero word: 4 + 48 + 24 + 4.
TEST(LcdLayout, NodeRecordPacksDoublesFromByteFourAndForcesAsFloats) {
    LcdNodeRecord n;
    n.node = 5;
    // Each component gets its own value, 0.5 to 3.0 and -1 to -6, so a swapped or shifted
    // component cannot pass unnoticed.
    for (int k = 0; k < 6; ++k) {
        n.displacement[k] = 0.5 * (k + 1);
        n.force[k] = -1.0f * (k + 1);
    }
    std::uint8_t b[kLcdRecordSize];
    lcd_encode_node(n, b);
    EXPECT_EQ(le_get_u32(b), 5u);
    EXPECT_DOUBLE_EQ(le_get_f64(b + 4), 0.5);
    EXPECT_DOUBLE_EQ(le_get_f64(b + 44), 3.0);  // sixth double at 4 + 40
    EXPECT_FLOAT_EQ(le_get_f32(b + 52), -1.0f);
    EXPECT_FLOAT_EQ(le_get_f32(b + 72), -6.0f);
    EXPECT_EQ(le_get_u32(b + 76), 0u);
    LcdNodeRecord back;
    lcd_decode_node(b, back);
    EXPECT_EQ(back.node, 5u);
    EXPECT_DOUBLE_EQ(back.displacement[3], 2.0);
    EXPECT_FLOAT_EQ(back.force[2], -3.0f);
}

// A file of a 4-node model with cases 0 and 1 stored: blocks 12..15 and 17..20,
// next free record 22, size up to the end of record 20.
LcdHeader two_case_file() {
    // The blocks need not touch: record 16 lies unused between them, and record 21 before the next
    // free one.
    LcdHeader h = lcd_new_header(4, 6);
    h.slot[0] = {12, 4};
    h.slot[1] = {17, 4};
    h.cases_stored = 2;
    h.next_record = 22;
    return h;
}
// Record 20 ends at byte 1600, so next_record 22 points beyond the end of the file and the header
// must still count as usable.
constexpr std::int64_t kTwoCaseSize = 20 * 80;

TEST(LcdLayout, ReuseOnlyWhenHeaderAndSlotsAgreeWithTheModel) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*damage)(LcdHeader&);
        // What the model expects, passed beside the header; the header itself always starts as 4
        // nodes with highest number 6.
        std::int32_t nodes, highest;
        std::int64_t size;
        bool usable;
    };
    // Every row after the first departs from it in one thing, so a refusal can be traced to that
    // rule. For example, first = 14 makes the second block 14..17, which shares records 14 and 15
    // with 12..15.
    const Case cases[] = {
        {"consistent file", [](LcdHeader&) {}, 4, 6, kTwoCaseSize, true},
        {"other node count", [](LcdHeader&) {}, 5, 6, kTwoCaseSize, false},
        {"other highest node", [](LcdHeader&) {}, 4, 7, kTwoCaseSize, false},
        {"record size", [](LcdHeader& h) { h.record_size = 40; }, 4, 6, kTwoCaseSize, false},
        {"format", [](LcdHeader& h) { h.format = 1; }, 4, 6, kTwoCaseSize, false},
        {"too few slots", [](LcdHeader& h) { h.slot_count = 99; }, 4, 6, kTwoCaseSize, false},
        {"next record inside a block", [](LcdHeader& h) { h.next_record = 18; }, 4, 6, kTwoCaseSize, false},
        {"next record before the data", [](LcdHeader& h) { h.next_record = 3; }, 4, 6, kTwoCaseSize, false},
        {"slot count differs from nodes", [](LcdHeader& h) { h.slot[1].count = 3; }, 4, 6, kTwoCaseSize, false},
        {"slot in the header area", [](LcdHeader& h) { h.slot[1].first = 2; }, 4, 6, kTwoCaseSize, false},
        {"blocks overlap", [](LcdHeader& h) { h.slot[1].first = 14; }, 4, 6, kTwoCaseSize, false},
        {"stored count disagrees", [](LcdHeader& h) { h.cases_stored = 3; }, 4, 6, kTwoCaseSize, false},
        {"block past the end of the file", [](LcdHeader&) {}, 4, 6, kTwoCaseSize - 80, false},
    };
    for (const Case& c : cases) {
        // Rebuilt for each row, so that one row's damage does not carry over to the next.
        LcdHeader h = two_case_file();
        c.damage(h);
        EXPECT_EQ(lcd_header_usable(h, c.nodes, c.highest, c.size), c.usable) << c.what;
    }
}

TEST(SteLayout, NewHeaderAndTableOffsets) {
    SteHeader h = ste_new_header(12, 10, 30);
    std::uint8_t b[80];
    ste_encode_header(h, b);
    // The first argument, 12, appears in both words 2 and 3; 10 goes to word 4 and 30 to word 9.
    const std::int32_t expect[20] = {20, 100, 12, 12, 10, 100, 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 20; ++i) EXPECT_EQ(le_get_i32(b + 4 * i), expect[i]) << i;
    // Slots are 4-byte words counted from 0, giving 80 + 4 x 2, whereas element entries are
    // counted from 1: entry 12 is at 480 + 4 x 11 = 524.
    EXPECT_EQ(ste_slot_offset(2), 88);
    EXPECT_EQ(ste_element_entry_offset(h, 1), 480);   // 80 + 400
    EXPECT_EQ(ste_element_entry_offset(h, 12), 524);
    EXPECT_EQ(ste_data_offset(h), 528);               // 80 + 4 (100 + 12)
}

TEST(SteLayout, RecordLengthsMatchTheirByteSizes) {
    // solid 116 + 32n, shell 236 + 60n, beam 28 + 48n, truss 44 bytes
    for (int n : {2, 4, 8, 20}) {
        EXPECT_EQ(4 * ste_solid_words(n), 116 + 32 * n);
        EXPECT_EQ(4 * ste_shell_words(n), 236 + 60 * n);
        EXPECT_EQ(4 * ste_beam_words(n), 28 + 48 * n);
    }
    EXPECT_EQ(4 * kSteTrussWords, 44);
    // (28 + 48 x 2) / 4 = 31, the same count ste_build_beam returns for two nodes.
    EXPECT_EQ(ste_beam_words(2), 31);
}

TEST(SteLayout, SolidRecordRearrangesTensorsAndComputesVonMises) {
    // Uniaxial stress 100 along x: principal (100, 0, 0), von Mises 100.
    const std::uint32_t nodes[2] = {7, 9};
    // The second node's stresses are ten times the first's, which tells the two node blocks apart.
    const double node_stress[2][6] = {{1, 2, 3, 4, 5, 6}, {10, 20, 30, 40, 50, 60}};
    SteSolidValues v;
    v.element = 12;
    v.type = 45;
    v.n = 2;
    v.error = 0.25;
    v.energy_density = 3;
    v.energy = 6;
    const double strain[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(v.strain, strain, sizeof strain);
    v.centre[0] = 100;
    v.principal[0] = 100;
    v.node_numbers = nodes;
    v.node_stress = node_stress;
    std::vector<float> w(ste_solid_words(2));
    // The builder returns the record length in words, (116 + 32 x 2) / 4 = 45, which here equals
    // the type set above.
    ASSERT_EQ(ste_build_solid(w.data(), v), 45);
    EXPECT_EQ(w[0], 12.0f);
    EXPECT_EQ(w[1], 45.0f);
    EXPECT_EQ(w[2], 45.0f);
    EXPECT_EQ(w[3], 2.0f);
    EXPECT_EQ(w[4], 0.0f);
    EXPECT_EQ(w[5], 1.0f);
    EXPECT_EQ(w[6], 0.25f);
    // packed xx xy xz yy yz zz = 1..6 -> file xx yy zz xy xz yz = 1 4 6 2 3 5
    const float sext[6] = {1, 4, 6, 2, 3, 5};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(w[7 + k], sext[k]);
    EXPECT_EQ(w[13], 3.0f);
    EXPECT_EQ(w[14], 100.0f);
    EXPECT_EQ(w[20], 100.0f);
    // The caller supplies no von Mises value; the builder derives it: sqrt((100² + 0² + 100²) / 2)
    // = 100.
    EXPECT_FLOAT_EQ(w[23], 100.0f);
    EXPECT_EQ(w[28], 6.0f);
    // Node blocks take 8 words from word 29: the number, six stresses and a zero word. The second
    // therefore starts at 29 + 8 = 37.
    EXPECT_EQ(w[29], 7.0f);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(w[30 + k], sext[k]);
    EXPECT_EQ(w[36], 0.0f);
    EXPECT_EQ(w[37], 9.0f);
    EXPECT_EQ(w[38], 10.0f);
    EXPECT_EQ(w[39], 40.0f);
}

TEST(SteLayout, ShellBeamAndTrussRecordsPlaceTheirWords) {
    const std::uint32_t nodes[3] = {1, 2, 3};
    double top[3][6] = {}, bottom[3][6] = {};
    // Index 3 is yy in the packed order xx xy xz yy yz zz; opposite signs on top and bottom keep
    // the two sextets distinguishable.
    top[2][3] = 5;     // yy at node position 2
    bottom[2][3] = -5;
    SteShellValues s;
    s.element = 4;
    s.type = 63;
    s.n = 3;
    s.node_numbers = nodes;
    s.node_top = top;
    s.node_bottom = bottom;
    // Pure shear 10 in xy: principal (10, 0, -10), von Mises sqrt(300).
    s.principal_top[0] = 10;
    s.principal_top[2] = -10;
    std::vector<float> w(ste_shell_words(3));
    ASSERT_EQ(ste_build_shell(w.data(), s), 104);
    EXPECT_EQ(w[4], 1.0f);
    // ((10 - 0)² + (0 + 10)² + (10 + 10)²) / 2 = 300. Only principal stresses are set here, so the
    // result has to come from them.
    EXPECT_NEAR(w[38], std::sqrt(300.0), 1e-4);
    EXPECT_EQ(w[53], 0.0f);
    // Shell node blocks take 15 words from word 59, so position 2 starts at 59 + 2 x 15 = 89.
    EXPECT_EQ(w[59 + 30], 3.0f);
    EXPECT_EQ(w[59 + 30 + 2], 5.0f);   // yy is the second word of the sextet
    EXPECT_EQ(w[59 + 30 + 9], -5.0f);  // bottom sextet from word 67 + 15j

    float ends[2][10];
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 10; ++k) ends[j][k] = static_cast<float>(10 * j + k + 1);
    std::vector<float> b(ste_beam_words(2));
    ASSERT_EQ(ste_build_beam(b.data(), 3, 16, 2, nodes, ends), 31);
    // Beam node blocks take 12 words from word 7: the number, six values, a zero word, then the
    // remaining four values. The second starts at 7 + 12 = 19 and ends at word 30.
    EXPECT_EQ(b[7], 1.0f);
    EXPECT_EQ(b[8], 1.0f);
    EXPECT_EQ(b[13], 6.0f);
    EXPECT_EQ(b[14], 0.0f);
    EXPECT_EQ(b[15], 7.0f);
    EXPECT_EQ(b[18], 10.0f);
    EXPECT_EQ(b[19], 2.0f);
    EXPECT_EQ(b[30], 20.0f);

    // Left uninitialised, so the zeros expected at words 4, 5, 6, 8 and 10 must come from the
    // builder.
    float t[kSteTrussWords];
    ASSERT_EQ(ste_build_truss(t, 8, 1, 250.0, 2.5), 11);
    const float expect[11] = {8, 11, 1, 2, 0, 0, 0, 250, 0, 2.5f, 0};
    for (int k = 0; k < 11; ++k) EXPECT_EQ(t[k], expect[k]) << k;
}

}  // namespace
