// Short forms shared by the writer's section files: store reads and the
// field forms of command lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "translate/geo/emitter.h"
#include "translate/geo/geo_state.h"
#include "translate/geo/writer.h"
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

// A run of consecutive records with equal values, written as one line from
// its first record to its last. A record without a value ends the run
// (`gap`); one with a value joins the open run when it follows it and holds
// the same value, else the open run is written and a new one starts.
template <class T>
struct ValueRun {
    bool open = false;
    bool prev = false;  // the record before belongs to the open run
    std::int32_t start = 0, end = 0;
    T value{};

    void gap() { prev = false; }
    // Record r holds v; `split` makes it start a run of its own even when it
    // continues the open one. `write(run)` writes a finished run. True when r
    // starts a new run.
    template <class Write>
    bool take(std::int32_t r, const T& v, bool split, Write write) {
        const bool fresh = !prev || !open || v != value || split;
        if (fresh) {
            finish(write);
            open = true;
            start = r;
            value = v;
        }
        end = r;
        prev = true;
        return fresh;
    }
    // Writes the open run, if any.
    template <class Write>
    void finish(Write write) {
        if (open) write(*this);
        open = false;
    }
};

// Runs of one real value per record of `table` with its time curve (field
// tc) and, when tp is not 0, its temperature table (field tp): a record with
// another curve or table starts a new run, and the curve and table are made
// current after the run before it is written. `value_at(r)` gives record r's
// value, nothing for a record without one; `write(run)` writes a run.
template <class ValueAt, class Write>
void curve_value_runs(GeoState& g, int table, std::int32_t highest, int tc, int tp, ValueAt value_at, Write write) {
    ValueRun<float> run;
    for (std::int32_t r = 1; r <= highest && !g.failed; ++r) {
        const std::optional<float> v = value_at(r);
        if (!v) {
            run.gap();
            continue;
        }
        set_tc(g, geo_int(g, table, r, tc));
        if (tp != 0) set_tp(g, geo_int(g, table, r, tp));
        const bool tp_changed = tp != 0 && g.tp != g.tp_written;
        run.take(r, *v, g.tc != g.tc_written || tp_changed, write);
        geo_actset_tc(g);
        if (tp != 0) geo_actset_tp(g);
    }
    run.finish(write);
}

// Suite face number of an ANSYS element face of ANSYS element type t.
int face_ansys_to_own(std::int32_t t, int face);

}  // namespace geo
