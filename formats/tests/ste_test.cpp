// Tests of the ".STE" layout: header and table offsets, the case table of a
// file that may be reused, record lengths, the placement of every record word
// and the 32-bit offset limit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "formats/endian.h"
#include "formats/ste.h"

namespace {

using namespace formats;

TEST(SteLayout, NewHeaderAndTableOffsets) {
    SteHeader h = ste_new_header(12, 10, 30);
    std::uint8_t b[80];
    ste_encode_header(h, b);
    const std::int32_t expect[20] = {20, 100, 12, 12, 10, 100, 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 20; ++i) EXPECT_EQ(le_get_i32(b + 4 * i), expect[i]) << i;
    EXPECT_EQ(ste_slot_offset(2), 88);
    EXPECT_EQ(ste_element_entry_offset(h, 1), 480);  // 80 + 400
    EXPECT_EQ(ste_element_entry_offset(h, 12), 524);
    EXPECT_EQ(ste_data_offset(h), 528);  // 80 + 4 (100 + 12)
}

TEST(SteLayout, BlocksMustStayWithinSigned32BitOffsets) {
    struct Case {
        std::int64_t offset, bytes;
        bool fits;
    };
    const Case cases[] = {
        {528, 1000, true},
        {0x7FFFFFFF - 100, 100, true},  // ends exactly at the largest offset
        {0x7FFFFFFF - 100, 101, false},
        {0x7FFFFFF0, 0x7FFFFFF0, false},  // would wrap a 32-bit sum
    };
    for (const Case& c : cases) EXPECT_EQ(ste_block_fits(c.offset, c.bytes), c.fits) << c.offset << " " << c.bytes;
}

// A file of 12 element numbers with blocks of 10 words: cases 1 and 3 stored
// in that order, D = 528, blocks at 528 and 568, the counted blocks ending
// at 608. A model without element records (springs and masses) has blocks
// of 0 words: every stored case names the one empty block at D.
TEST(SteLayout, CaseTableReusedOnlyWhenEveryCaseHasACountedBlockOfItsOwn) {
    SteHeader h = ste_new_header(12, 10, 30);
    struct Case {
        const char* what;
        std::int32_t slot1, slot3, stored;
        std::int64_t size;
        bool usable;
        std::int32_t words = 10;
    };
    const Case cases[] = {
        {"two cases, one block each", 528, 568, 2, 608, true},
        // Bytes after the counted blocks belong to no case (a run ended
        // before naming them): the file is reused without them.
        {"bytes after the last block", 528, 568, 2, 612, true},
        {"the last block cut short", 528, 568, 2, 604, false},
        // A case un-named while its block was written again: the block
        // stays counted.
        {"a stored block without a case", 528, 0, 2, 608, true},
        {"no block with a case", 0, 0, 2, 608, true},
        {"a block without a case cut short", 528, 0, 2, 604, false},
        {"two cases in one block", 528, 528, 2, 608, false},
        {"a case off a block boundary", 528, 572, 2, 608, false},
        {"a case before the data", 528, 80, 2, 608, false},
        {"a case past the stored blocks", 528, 608, 2, 608, false},
        {"nothing stored", 0, 0, 0, 528, true},
        {"two cases in the empty block", 528, 528, 2, 528, true, 0},
        {"one case in the empty block", 0, 528, 1, 528, true, 0},
        {"nothing stored, empty blocks", 0, 0, 0, 528, true, 0},
        {"a case past the empty block", 528, 532, 2, 532, false, 0},
        {"a case before the empty block", 80, 528, 2, 528, false, 0},
        {"the tables cut short before the empty block", 528, 528, 2, 524, false, 0},
    };
    for (const Case& c : cases) {
        std::int32_t slots[kSteCaseSlots] = {};
        slots[0] = c.slot1;
        slots[2] = c.slot3;
        SteHeader hc = h;
        hc.w[kSteWordCasesStored] = c.stored;
        hc.w[kSteWordBlockWords] = c.words;
        EXPECT_EQ(ste_slots_usable(slots, hc, c.size), c.usable) << c.what;
        // A new case of a model without records takes the empty block too.
        if (c.usable && c.words == 0) {
            EXPECT_EQ(ste_free_block(slots, hc), 528) << c.what;
        }
    }
}

// A case not stored goes into the lowest counted block that no case names,
// or after the counted blocks.
TEST(SteLayout, NewCaseTakesTheLowestCountedBlockNoCaseNames) {
    SteHeader h = ste_new_header(12, 10, 30);
    h.w[kSteWordCasesStored] = 3;
    h.w[kSteWordBlockWords] = 10;
    struct Case {
        std::int32_t slot1, slot2;
        std::int64_t block;
    };
    const Case cases[] = {{528, 568, 648}, {0, 568, 528}, {528, 0, 568}, {608, 528, 568}, {0, 0, 528}};
    for (const Case& c : cases) {
        std::int32_t slots[kSteCaseSlots] = {};
        slots[0] = c.slot1;
        slots[1] = c.slot2;
        slots[4] = c.slot1 == 608 ? 0 : 608;
        EXPECT_EQ(ste_free_block(slots, h), c.block) << c.slot1 << " " << c.slot2;
    }
}

TEST(SteLayout, RecordLengthsMatchTheirByteSizes) {
    // solid 116 + 32n, shell 236 + 60n, beam 28 + 48n, truss 44 bytes
    for (int n : {2, 4, 8, 20}) {
        EXPECT_EQ(4 * ste_solid_words(n), 116 + 32 * n);
        EXPECT_EQ(4 * ste_shell_words(n), 236 + 60 * n);
        EXPECT_EQ(4 * ste_beam_words(n), 28 + 48 * n);
    }
    EXPECT_EQ(4 * kSteTrussWords, 44);
    EXPECT_EQ(ste_beam_words(2), 31);
}

TEST(SteLayout, SolidRecordRearrangesTensorsAndComputesVonMises) {
    // Uniaxial stress 100 along x: principal (100, 0, 0), von Mises 100.
    const std::uint32_t nodes[2] = {7, 9};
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
    EXPECT_FLOAT_EQ(w[23], 100.0f);
    EXPECT_EQ(w[28], 6.0f);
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
    top[2][3] = 5;  // yy at node position 2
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
    EXPECT_NEAR(w[38], std::sqrt(300.0), 1e-4);
    EXPECT_EQ(w[53], 0.0f);
    EXPECT_EQ(w[59 + 30], 3.0f);
    EXPECT_EQ(w[59 + 30 + 2], 5.0f);   // yy is the second word of the sextet
    EXPECT_EQ(w[59 + 30 + 9], -5.0f);  // bottom sextet from word 67 + 15j

    float ends[2][10];
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 10; ++k) ends[j][k] = static_cast<float>(10 * j + k + 1);
    std::vector<float> b(ste_beam_words(2));
    ASSERT_EQ(ste_build_beam(b.data(), 3, 16, 2, nodes, ends), 31);
    EXPECT_EQ(b[7], 1.0f);
    EXPECT_EQ(b[8], 1.0f);
    EXPECT_EQ(b[13], 6.0f);
    EXPECT_EQ(b[14], 0.0f);
    EXPECT_EQ(b[15], 7.0f);
    EXPECT_EQ(b[18], 10.0f);
    EXPECT_EQ(b[19], 2.0f);
    EXPECT_EQ(b[30], 20.0f);

    float t[kSteTrussWords];
    ASSERT_EQ(ste_build_truss(t, 8, 1, 250.0, 2.5), 11);
    const float expect[11] = {8, 11, 1, 2, 0, 0, 0, 250, 0, 2.5f, 0};
    for (int k = 0; k < 11; ++k) EXPECT_EQ(t[k], expect[k]) << k;
}

}  // namespace
