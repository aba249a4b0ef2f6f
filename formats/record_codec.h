// One field table per fixed-layout record, used in both directions.
//
// A record's layout is written once, as a function template that names each
// field's byte offset and the member it maps to:
//
//     template <class Io, class Rec> void lcd_node_fields(Io& io, Rec& r) {
//         io(0, r.node);
//         for (int k = 0; k < 6; ++k) io(4 + 8 * k, r.displacement[k]);
//     }
//
// Encoding runs it with a `FieldWriter` over a const record, decoding with a
// `FieldReader` over a mutable one, so the two directions cannot disagree on
// an offset or a type. The member's C++ type is the field's type in the file
// (i32, u32, f32, f64; little-endian).
//
// Convention of every result-file codec in formats/ (".LCD", ".STE", ".HTO",
// ".LCM", ".DD3"):
//     void <ext>_encode_<record>(const <Record>& r, std::uint8_t out[<bytes>]);
//     void <ext>_decode_<record>(const std::uint8_t in[<bytes>], <Record>& r);
// encode zero-fills the whole record before writing its fields, so that
// bytes no field names are 0; both are thin wrappers around the record's
// `<ext>_<record>_fields` table, which lives in the codec's .cpp file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/endian.h"

namespace formats {

class FieldWriter {
public:
    explicit FieldWriter(std::uint8_t* out) : out_(out) {}
    void operator()(std::size_t at, const std::int32_t& v) { le_put_i32(out_ + at, v); }
    void operator()(std::size_t at, const std::uint32_t& v) { le_put_u32(out_ + at, v); }
    void operator()(std::size_t at, const float& v) { le_put_f32(out_ + at, v); }
    void operator()(std::size_t at, const double& v) { le_put_f64(out_ + at, v); }

private:
    std::uint8_t* out_;
};

class FieldReader {
public:
    explicit FieldReader(const std::uint8_t* in) : in_(in) {}
    void operator()(std::size_t at, std::int32_t& v) { v = le_get_i32(in_ + at); }
    void operator()(std::size_t at, std::uint32_t& v) { v = le_get_u32(in_ + at); }
    void operator()(std::size_t at, float& v) { v = le_get_f32(in_ + at); }
    void operator()(std::size_t at, double& v) { v = le_get_f64(in_ + at); }

private:
    const std::uint8_t* in_;
};

// Encodes `r` into `bytes` bytes at `out` through the field table `fields`.
template <class Rec, class Fields>
void encode_record(const Rec& r, std::uint8_t* out, std::size_t bytes, Fields&& fields) {
    std::memset(out, 0, bytes);
    FieldWriter w(out);
    fields(w, r);
}

template <class Rec, class Fields>
void decode_record(const std::uint8_t* in, Rec& r, Fields&& fields) {
    FieldReader rd(in);
    fields(rd, r);
}

}  // namespace formats
