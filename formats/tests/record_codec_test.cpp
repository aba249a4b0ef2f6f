// The field-table codec: one table drives both directions, every field type
// lands little-endian at its offset, bytes that no field names are zero, and
// decoding what was encoded gives the record back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "formats/record_codec.h"

namespace {

struct Sample {
    std::int32_t i = 0;
    std::uint32_t u = 0;
    float f = 0.0f;
    double d[2] = {};
};

template <class Io, class S>
void sample_fields(Io& io, S& s) {
    io(0, s.i);
    io(4, s.u);
    io(12, s.f);  // bytes 8..11 are named by no field
    for (std::size_t k = 0; k < 2; ++k) io(16 + 8 * k, s.d[k]);
}

constexpr std::size_t kBytes = 40;  // the last 8 bytes are named by no field

TEST(RecordCodec, EncodesEveryTypeAtItsOffsetAndZeroesTheRest) {
    Sample s;
    s.i = -2;
    s.u = 0x01020304u;
    s.f = 1.5f;
    s.d[0] = -0.25;
    s.d[1] = 1e300;
    std::uint8_t out[kBytes];
    std::memset(out, 0xAB, sizeof out);
    formats::encode_record(s, out, kBytes, [](auto& io, auto& r) { sample_fields(io, r); });
    const std::uint8_t i_bytes[4] = {0xFE, 0xFF, 0xFF, 0xFF};
    const std::uint8_t u_bytes[4] = {0x04, 0x03, 0x02, 0x01};
    const std::uint8_t f_bytes[4] = {0x00, 0x00, 0xC0, 0x3F};                          // 1.5f
    const std::uint8_t d_bytes[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD0, 0xBF};  // -0.25
    EXPECT_EQ(std::memcmp(out + 0, i_bytes, 4), 0);
    EXPECT_EQ(std::memcmp(out + 4, u_bytes, 4), 0);
    EXPECT_EQ(std::memcmp(out + 12, f_bytes, 4), 0);
    EXPECT_EQ(std::memcmp(out + 16, d_bytes, 8), 0);
    for (std::size_t b : {8u, 9u, 10u, 11u, 32u, 33u, 38u, 39u}) EXPECT_EQ(out[b], 0) << "byte " << b;

    Sample back;
    formats::decode_record(out, back, [](auto& io, auto& r) { sample_fields(io, r); });
    EXPECT_EQ(back.i, s.i);
    EXPECT_EQ(back.u, s.u);
    EXPECT_EQ(back.f, s.f);
    EXPECT_EQ(back.d[0], s.d[0]);
    EXPECT_EQ(back.d[1], s.d[1]);
}

}  // namespace
