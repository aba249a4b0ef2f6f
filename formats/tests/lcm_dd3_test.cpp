// Tests of the mode-shape file ".LCM" and the nodal-mass file ".DD3" layouts:
// every named header word at its byte, the f32 total mass, the mode-table
// entry and the node record, and decoding what was encoded.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "formats/dd3.h"
#include "formats/endian.h"
#include "formats/lcm.h"

namespace {

using namespace formats;

// A solver header of a model with 37 nodes (highest 40), three modes stored,
// six rigid-body modes and a total mass of 2.5: each named word lands at
// byte 4 x its number, and words 7, 13 and 14 stay 0.
TEST(LcmLayout, NamedHeaderWordsLandAtTheirBytes) {
    LcmHeader h;
    h.w[kLcmWordRecords] = 81 + 3 * 37;
    h.w[kLcmWordRecordSize] = kLcmRecordSize;
    h.w[kLcmWordModeSlots] = 200;
    h.w[kLcmWordHighestNode] = 40;
    h.w[kLcmWordKind] = kLcmKindFrequency;
    h.w[kLcmWordNodeCount] = 37;
    h.w[kLcmWordFormat] = kLcmFormat;
    h.w[kLcmWordEntryBytes] = static_cast<std::int32_t>(kLcmModeEntryBytes);
    h.w[kLcmWordParticipation] = kLcmParticipationTable;
    h.w[kLcmWordModesStored] = 3;
    h.w[kLcmWordRigidModes] = 6;
    lcm_set_total_mass(h, 2.5f);
    std::uint8_t b[kLcmHeaderBytes];
    std::memset(b, 0xAB, sizeof b);
    lcm_encode_header(h, b);
    const std::int32_t expect[14] = {192, 60, 200, 40, 2, 37, 2, 0, 12, 1, 3, 6, 0, 0};
    const int words[14] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14};
    for (int k = 0; k < 14; ++k) EXPECT_EQ(le_get_i32(b + 4 * words[k]), expect[k]) << "word " << words[k];
    EXPECT_EQ(le_get_f32(b + 48), 2.5f);
    EXPECT_EQ(lcm_total_mass(h), 2.5f);

    LcmHeader back;
    lcm_decode_header(b, back);
    for (int k = 0; k < kLcmHeaderWords; ++k) EXPECT_EQ(back.w[k], h.w[k]) << "word " << k;
    EXPECT_EQ(lcm_total_mass(back), 2.5f);
}

TEST(LcmLayout, ModeEntryAndNodeRecord) {
    LcmModeEntry e;
    e.first = 82;
    e.frequency = 12.5f;
    e.third = 0;
    std::uint8_t eb[kLcmModeEntryBytes];
    lcm_encode_mode_entry(e, eb);
    EXPECT_EQ(le_get_i32(eb), 82);
    EXPECT_EQ(le_get_f32(eb + 4), 12.5f);
    EXPECT_EQ(le_get_u32(eb + 8), 0u);
    EXPECT_EQ(lcm_mode_entry_offset(2), 84);  // 60 + 2 x 12

    LcmNodeRecord n;
    n.node = 7;
    for (int k = 0; k < 6; ++k) n.value[k] = 0.5 * (k + 1);
    std::uint8_t nb[kLcmRecordSize];
    std::memset(nb, 0xAB, sizeof nb);
    lcm_encode_node(n, nb);
    EXPECT_EQ(le_get_i32(nb), 7);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(le_get_f64(nb + 4 + 8 * k), 0.5 * (k + 1)) << k;
    for (int k = 52; k < 60; ++k) EXPECT_EQ(nb[k], 0) << "byte " << k;  // 8 zero bytes close the record
    LcmNodeRecord back;
    lcm_decode_node(nb, back);
    EXPECT_EQ(back.node, 7);
    EXPECT_EQ(back.value[5], 3.0);
    EXPECT_EQ(lcm_record_offset(82), 4860);
}

TEST(Dd3Layout, HeaderWordsAndZeroTail) {
    Dd3Header h;
    h.highest_node = 40;
    h.node_count = 37;
    h.corner_count = 30;
    std::uint8_t b[kDd3HeaderBytes];
    std::memset(b, 0xAB, sizeof b);
    dd3_encode_header(h, b);
    const std::int32_t expect[10] = {40, 40, 37, 30, 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(le_get_i32(b + 4 * k), expect[k]) << "word " << k;
    Dd3Header back;
    dd3_decode_header(b, back);
    EXPECT_EQ(back.table_offset, 40);
    EXPECT_EQ(back.highest_node, 40);
    EXPECT_EQ(back.node_count, 37);
    EXPECT_EQ(back.corner_count, 30);
    EXPECT_EQ(dd3_entry_bytes(kDd3Mass), 4u);
    EXPECT_EQ(dd3_entry_bytes(kDd3MassInertia), 28u);
}

}  // namespace
