// Tests of the ".LCD" layout: byte positions of header words, slots and node
// records worked out by hand, and the rules that decide whether an existing
// file may be reused for a model.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/endian.h"
#include "formats/lcd.h"

namespace {

using namespace formats;

TEST(LcdLayout, NewHeaderWordsAndSlotsSitAtTheirBytes) {
    LcdHeader h = lcd_new_header(7, 9);
    h.slot[1] = {12, 7};
    std::uint8_t b[kLcdHeaderBytes];
    lcd_encode_header(h, b);
    EXPECT_EQ(le_get_i32(b + 0), 12);
    EXPECT_EQ(le_get_i32(b + 4), 80);
    EXPECT_EQ(le_get_i32(b + 8), 100);
    EXPECT_EQ(le_get_i32(b + 12), 9);
    EXPECT_EQ(le_get_i32(b + 16), 0);
    EXPECT_EQ(le_get_i32(b + 20), 7);
    EXPECT_EQ(le_get_i32(b + 24), 2);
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

TEST(LcdLayout, NodeRecordPacksDoublesFromByteFourAndForcesAsFloats) {
    LcdNodeRecord n;
    n.node = 5;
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
    LcdHeader h = lcd_new_header(4, 6);
    h.slot[0] = {12, 4};
    h.slot[1] = {17, 4};
    h.cases_stored = 2;
    h.next_record = 22;
    return h;
}
constexpr std::int64_t kTwoCaseSize = 20 * 80;

TEST(LcdLayout, ReuseOnlyWhenHeaderAndSlotsAgreeWithTheModel) {
    struct Case {
        const char* what;
        void (*damage)(LcdHeader&);
        std::int32_t nodes, highest;
        std::int64_t size;
        bool usable;
    };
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
        {"more slots than the solvers write", [](LcdHeader& h) { h.slot_count = 101; }, 4, 6, kTwoCaseSize, false},
        {"a case not stored names a record", [](LcdHeader& h) { h.slot[5].first = 30; }, 4, 6, kTwoCaseSize, false},
        // Bytes after the counted records belong to no case (a run ended
        // before naming them): the file is reused without them.
        {"bytes after the last block", [](LcdHeader&) {}, 4, 6, kTwoCaseSize + 1, true},
        {"a record after the last block", [](LcdHeader&) {}, 4, 6, kTwoCaseSize + 80, true},
        {"next record without the unused record", [](LcdHeader& h) { h.next_record = 21; }, 4, 6, kTwoCaseSize, false},
        {"next record beyond the end of the file", [](LcdHeader& h) { h.next_record = 23; }, 4, 6, kTwoCaseSize,
         false},
        {"next record beyond the unused record, the file holding it",
         [](LcdHeader& h) { h.next_record = 23; }, 4, 6, kTwoCaseSize + 80, true},
        // A case un-named while its block was written again: the block stays
        // counted below the next free record.
        {"the last block named by no case",
         [](LcdHeader& h) {
             h.slot[1] = {};
             h.cases_stored = 1;
         },
         4, 6, kTwoCaseSize, true},
        {"every block named by no case",
         [](LcdHeader& h) {
             h.slot[0] = h.slot[1] = {};
             h.cases_stored = 0;
         },
         4, 6, kTwoCaseSize, true},
        {"an unnamed block past the end of the file",
         [](LcdHeader& h) {
             h.slot[1] = {};
             h.cases_stored = 1;
         },
         4, 6, kTwoCaseSize - 80, false},
        {"no case stored, header alone", [](LcdHeader& h) { h = lcd_new_header(4, 6); }, 4, 6, 880, true},
        {"no case stored, bytes after the header", [](LcdHeader& h) { h = lcd_new_header(4, 6); }, 4, 6, 960, true},
    };
    for (const Case& c : cases) {
        LcdHeader h = two_case_file();
        c.damage(h);
        EXPECT_EQ(lcd_header_usable(h, c.nodes, c.highest, c.size), c.usable) << c.what;
    }
}

// The bytes that no header field names are 0 in a file the solvers write: a
// file with any of them set is not reused.
TEST(LcdLayout, ReuseOnlyWhenTheUnnamedHeaderBytesAreZero) {
    std::uint8_t b[kLcdHeaderBytes];
    lcd_encode_header(two_case_file(), b);
    EXPECT_TRUE(lcd_file_reusable(b, 4, 6, kTwoCaseSize));
    for (std::size_t at : {std::size_t{28}, std::size_t{79}}) {
        std::uint8_t damaged[kLcdHeaderBytes];
        std::memcpy(damaged, b, sizeof b);
        damaged[at] = 1;
        EXPECT_FALSE(lcd_file_reusable(damaged, 4, 6, kTwoCaseSize)) << "byte " << at;
    }
}

// A case not stored goes into the lowest block that no case names, or at
// the next free record when every counted block is named.
TEST(LcdLayout, NewCaseTakesTheLowestBlockNoCaseNames) {
    struct Case {
        const char* what;
        void (*change)(LcdHeader&);
        std::int32_t first;
    };
    const Case cases[] = {
        {"every block named", [](LcdHeader&) {}, 22},
        {"the first block un-named", [](LcdHeader& h) { h.slot[0] = {}; }, 12},
        {"the last block un-named", [](LcdHeader& h) { h.slot[1] = {}; }, 17},
        {"both un-named", [](LcdHeader& h) { h.slot[0] = h.slot[1] = {}; }, 12},
        {"a gap too short for a block", [](LcdHeader& h) { h.slot[1].first = 18; h.next_record = 23; }, 23},
        {"no case stored", [](LcdHeader& h) { h = lcd_new_header(4, 6); }, 12},
    };
    for (const Case& c : cases) {
        LcdHeader h = two_case_file();
        c.change(h);
        EXPECT_EQ(lcd_free_block(h, 4), c.first) << c.what;
    }
}

}  // namespace
