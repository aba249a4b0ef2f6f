// Little-endian field helpers for every binary layout of the suite: get and put
// 32/64-bit integers and reals (and put 16-bit integers) at a byte address,
// whatever the host's byte order. The caller guarantees that the bytes lie inside its buffer.
#pragma once

#include <cstdint>
#include <cstring>

namespace formats {

inline std::uint32_t le_get_u32(const void* p) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

inline std::uint64_t le_get_u64(const void* p) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return static_cast<std::uint64_t>(le_get_u32(b)) | (static_cast<std::uint64_t>(le_get_u32(b + 4)) << 32);
}

inline std::int32_t le_get_i32(const void* p) { return static_cast<std::int32_t>(le_get_u32(p)); }

inline float le_get_f32(const void* p) {
    std::uint32_t u = le_get_u32(p);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

inline double le_get_f64(const void* p) {
    std::uint64_t u = le_get_u64(p);
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

inline void le_put_u16(void* p, std::uint16_t v) {
    auto* b = static_cast<std::uint8_t*>(p);
    b[0] = static_cast<std::uint8_t>(v);
    b[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void le_put_u32(void* p, std::uint32_t v) {
    auto* b = static_cast<std::uint8_t*>(p);
    b[0] = static_cast<std::uint8_t>(v);
    b[1] = static_cast<std::uint8_t>(v >> 8);
    b[2] = static_cast<std::uint8_t>(v >> 16);
    b[3] = static_cast<std::uint8_t>(v >> 24);
}

inline void le_put_u64(void* p, std::uint64_t v) {
    auto* b = static_cast<std::uint8_t*>(p);
    le_put_u32(b, static_cast<std::uint32_t>(v));
    le_put_u32(b + 4, static_cast<std::uint32_t>(v >> 32));
}

inline void le_put_i32(void* p, std::int32_t v) { le_put_u32(p, static_cast<std::uint32_t>(v)); }

inline void le_put_f32(void* p, float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    le_put_u32(p, u);
}

inline void le_put_f64(void* p, double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    le_put_u64(p, u);
}

}  // namespace formats
