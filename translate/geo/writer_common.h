// Short forms shared by the writer's section files: store reads and the
// field forms of command lines.
#pragma once

#include <cstdint>
#include <string>

#include "translate/geo/emitter.h"
#include "translate/geo/geo_state.h"
#include "translate/shell/model_store.h"

namespace geo {

inline std::int32_t geo_int(GeoState& g, int t, std::int32_t r, int f) {
    return shell::store_get_int(*g.store, t, r, f);
}
inline float geo_real(GeoState& g, int t, std::int32_t r, int f) { return shell::store_get_real(*g.store, t, r, f); }
inline bool geo_present(GeoState& g, int t, std::int32_t r) { return geo_int(g, t, r, 1) != 0; }
inline std::int32_t geo_highest(GeoState& g, int t) { return shell::store_highest_record(*g.store, t); }
inline bool geo_has_records(GeoState& g, int t) { return geo_highest(g, t) != 0; }

// "," and a general real of 12 characters with 6 digits.
inline std::string c_real12(float v) { return "," + fmt_real(v, 12, 6); }
inline std::string c_int6(std::int64_t v) { return "," + fmt_int(v, 6); }
inline std::string c_int8(std::int64_t v) { return "," + fmt_int(v, 8); }

// Decimal digit k of a flag word (1 = units digit).
inline int geo_digit(std::int32_t w, int k) {
    for (int i = 1; i < k; ++i) w /= 10;
    return w % 10;
}

// The current coordinate system, temperature curve or time curve becomes v;
// the previous one is remembered as last written.
inline void set_cs(GeoState& g, int v) {
    g.cs_written = g.cs;
    g.cs = v;
}
inline void set_tp(GeoState& g, int v) {
    g.tp_written = g.tp;
    g.tp = v;
}
inline void set_tc(GeoState& g, int v) {
    g.tc_written = g.tc;
    g.tc = v;
}

// Suite face number of an ANSYS element face of ANSYS element type t.
int face_ansys_to_own(std::int32_t t, int face);

}  // namespace geo
