// Unit tests of the frequency solver's own pieces that need no model: the
// start vector's generator and the mode-file records.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "formats/lcm.h"
#include "freqsolve/freqsolve.h"

namespace {

// The generator state x 214013 + 2531011 (mod 2^32) from 1, value bits 16..30:
// the classic sequence 41, 18467, 6334, 26500, ...
TEST(FreqsolveStartVector, GeneratorGivesTheFixedSequence) {
    freqsolve::freq.random_state = 1;
    const std::vector<int> want = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    std::vector<int> got;
    for (std::size_t k = 0; k < want.size(); ++k) got.push_back(freqsolve::freq_random());
    EXPECT_EQ(got, want);
    // It is never reseeded: the next value continues the sequence.
    EXPECT_EQ(freqsolve::freq_random(), 5705);
}

// Header, table entry and node record keep every field through encoding, at
// the byte positions of the layout.
TEST(FreqsolveModeFile, RecordsRoundTrip) {
    formats::LcmHeader h;
    h.highest_node = 12;
    h.node_count = 10;
    h.rigid_modes = 6;
    h.total_mass = 2.5f;
    h.modes_stored = 2;
    h.last_record = 81 + 2 * 10;
    std::uint8_t b[formats::kLcmHeaderBytes];
    formats::lcm_encode_header(h, b);
    formats::LcmHeader back;
    formats::lcm_decode_header(b, back);
    EXPECT_EQ(back.last_record, 101);
    EXPECT_EQ(back.record_size, 60);
    EXPECT_EQ(back.slot_count, 200);
    EXPECT_EQ(back.analysis, 2);
    EXPECT_EQ(back.w6, 2);
    EXPECT_EQ(back.slot_bytes, 12);
    EXPECT_EQ(back.w9, 1);
    EXPECT_EQ(back.rigid_modes, 6);
    EXPECT_EQ(back.total_mass, 2.5f);
    EXPECT_EQ(b[40], 2);  // w10 at byte 40
    formats::LcmSlot s{82, 12.5f, {1.0f, -2.0f, 3.0f}};
    std::uint8_t slot[12], triple[12];
    formats::lcm_encode_slot(s, slot, triple);
    formats::LcmSlot s2;
    formats::lcm_decode_slot(slot, triple, s2);
    EXPECT_EQ(s2.first, 82);
    EXPECT_EQ(s2.frequency, 12.5f);
    EXPECT_EQ(s2.participation[1], -2.0f);
    formats::LcmNodeRecord n;
    n.node = 7;
    n.translation[2] = 0.25;
    n.rotation[0] = -1.5;
    std::uint8_t rec[formats::kLcmRecordSize];
    formats::lcm_encode_node(n, rec);
    formats::LcmNodeRecord n2;
    formats::lcm_decode_node(rec, n2);
    EXPECT_EQ(n2.node, 7);
    EXPECT_EQ(n2.translation[2], 0.25);
    EXPECT_EQ(n2.rotation[0], -1.5);
    for (int k = 52; k < 60; ++k) EXPECT_EQ(rec[k], 0) << k;  // 8 zero bytes at the end
}

}  // namespace
