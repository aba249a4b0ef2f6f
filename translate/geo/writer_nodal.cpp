// Nodal constraints and nodal values of the command file (DND, RFND, VND,
// NTND, HFND, QND, NPND, NJND): consecutive nodes with the same values are
// one line from the run's first node to its last.
#include <array>

#include "translate/geo/writer.h"
#include "translate/geo/writer_common.h"

namespace geo {

using namespace shell;

namespace {

// Each label carries its own leading comma, so it can be appended straight to a line. Index 0 is
// empty because components are counted from 1, like the digits of the flag word.
const char* const kComponent[7] = {"", ",UX", ",UY", ",UZ", ",RX", ",RY", ",RZ"};

// Digit d of a constraint flag word counts as set when the part of the word
// from digit d downward exceeds 5 x 10^(d-2) (digit 1: exceeds 0).
bool constraint_digit(std::int32_t w, int d) {
    // p becomes 10^d, so w % p keeps the lowest d digits. For w = 100 and d = 3, p is 1000, low is
    // 100 and 10000 > 5000 holds: set. For d = 2, low is 0: not set.
    std::int64_t p = 1;
    for (int i = 0; i < d; ++i) p *= 10;
    const std::int64_t low = w % p;
    return d == 1 ? low > 0 : low * 100 > 5 * p;  // 5 x 10^(d-2) = 5p / 100
}

// Pending run of nodes start to end that share one flag word. Slots 1 to 6 of set and value match
// the components, and slot 0 stays unused.
struct ConstraintRun {
    bool open = false;
    std::int32_t start = 0, end = 0, word = 0;
    std::array<bool, 7> set{};
    std::array<float, 7> value{};
};

// One DND line per component, later components of the same value added to
// it; with tc_record the time curve of each line is that record's.
void write_dnd(GeoState& g, ConstraintRun run, std::int32_t tc_record) {
    // The run comes in by value because the loop clears set as it merges components. The caller's
    // run keeps its flags.
    for (int k = 1; k <= 6; ++k) {
        if (!run.set[static_cast<std::size_t>(k)]) continue;
        if (tc_record != 0) set_tc(g, geo_int(g, TBL_DSP, tc_record, 35 + k));
        // A zero value leaves its field blank. With UX = 0, UY = 0 and UZ = 0.5, the first line
        // carries UX, an empty value and UY, and the second carries UZ with 0.5.
        const float v = run.value[static_cast<std::size_t>(k)];
        std::string line = "DND  ," + fmt_int(run.start, 8) + kComponent[k] + "," +
                           (v == 0.0f ? std::string() : fmt_real(v, 12, 6)) + "," + fmt_int(run.end, 8) + ",";
        for (int j = k + 1; j <= 6; ++j) {
            if (!run.set[static_cast<std::size_t>(j)] || run.value[static_cast<std::size_t>(j)] != v) continue;
            line += kComponent[j];
            // Clearing the merged component stops the outer loop from writing it again on a line
            // of its own.
            run.set[static_cast<std::size_t>(j)] = false;
        }
        geo_emit_line(g, line);
        if (tc_record != 0) geo_actset_tc(g);
    }
}

// Only flags matter here, so every set component joins the line of the first one and a run gives
// at most one line.
void write_rfnd(GeoState& g, ConstraintRun run) {
    for (int k = 1; k <= 6; ++k) {
        if (!run.set[static_cast<std::size_t>(k)]) continue;
        std::string line = "RFND ," + fmt_int(run.start, 8) + kComponent[k] + "," + fmt_int(run.end, 8) + ",";
        for (int j = k + 1; j <= 6; ++j) {
            if (!run.set[static_cast<std::size_t>(j)]) continue;
            line += kComponent[j];
            run.set[static_cast<std::size_t>(j)] = false;
        }
        geo_emit_line(g, line);
    }
}

// Both kinds of run are followed in one sweep but break independently. A run is not written when
// it ends, only when a later one of its kind starts or after the loop.
void constraint_passes(GeoState& g, std::int32_t highest) {
    ConstraintRun dnd, rfnd;
    bool dnd_prev = false, rfnd_prev = false;
    for (std::int32_t r = 1; r <= highest && !g.failed; ++r) {
        if (!geo_present(g, TBL_DSP, r)) {
            // A missing record breaks both sequences without writing anything. With equal nodes 1,
            // 2, 3 and 5, node 5 finds dnd_prev false, so 1 to 3 are written and a new run starts
            // at 5.
            dnd_prev = rfnd_prev = false;
            continue;
        }
        // This copy has to come before g.cs is read from the record, because the tests below
        // detect a changed coordinate system by comparing the two.
        g.cs_written = g.cs;
        const std::int32_t w = geo_int(g, TBL_DSP, r, 3);
        if (w > 0) {
            g.cs = geo_int(g, TBL_DSP, r, 2);
            ConstraintRun here;
            here.word = w;
            for (int k = 1; k <= 6; ++k) {
                here.set[static_cast<std::size_t>(k)] = constraint_digit(w, k);
                // Unset components are stored as 0, so leftover numbers in their fields cannot
                // split a run when the value arrays are compared.
                here.value[static_cast<std::size_t>(k)] =
                    here.set[static_cast<std::size_t>(k)] ? geo_real(g, TBL_DSP, r, 3 + k) : 0.0f;
            }
            if (!dnd_prev || !dnd.open || here.value != dnd.value || w != dnd.word || g.cs != g.cs_written) {
                if (dnd.open) write_dnd(g, dnd, r);
                dnd = here;
                dnd.open = true;
                dnd.start = r;
            }
            dnd.end = r;
        }
        dnd_prev = w > 0;
        const std::int32_t w18 = geo_int(g, TBL_DSP, r, 18);
        if (w18 > 0) {
            if (!rfnd_prev || !rfnd.open || w18 != rfnd.word || g.cs != g.cs_written) {
                if (rfnd.open) write_rfnd(g, rfnd);
                rfnd = ConstraintRun{};
                rfnd.open = true;
                rfnd.start = r;
                rfnd.word = w18;
                for (int k = 1; k <= 6; ++k) rfnd.set[static_cast<std::size_t>(k)] = constraint_digit(w18, k);
            }
            rfnd.end = r;
        }
        rfnd_prev = w18 > 0;
        // Called after the tests and after any finished run has gone out, so lines of the previous
        // system come first.
        geo_actset_cs(g);
    }
    // The last run of each kind has no successor to trigger its output, so it is written here.
    if (dnd.open) write_dnd(g, dnd, 0);
    if (rfnd.open) write_rfnd(g, rfnd);
}

// Velocities: one pass per component.
void velocity_passes(GeoState& g, std::int32_t highest) {
    static const char* const kLabels[4] = {"", ",VX", ",VY", ",VZ"};
    for (int i = 1; i <= 3; ++i) {
        ValueRun<float> run;
        const auto write = [&](const ValueRun<float>& u) {
            geo_emit_line(g, "VND  ," + fmt_int(u.start, 8) + kLabels[i] + c_real12(u.value) + c_int8(u.end));
        };
        for (std::int32_t r = 1; r <= highest && !g.failed; ++r) {
            const std::int32_t w = geo_present(g, TBL_DSP, r) ? geo_int(g, TBL_DSP, r, 24) : 0;
            // The word in field 24 flags the components by digit, and component i has its value in
            // field 24 + i, so VY is digit 2 and field 26. A missing record counts as word 0.
            if (w <= 0 || geo_digit(w, i) == 0) {
                run.gap();
                continue;
            }
            run.take(r, geo_real(g, TBL_DSP, r, 24 + i), false, write);
        }
        run.finish(write);
    }
}

// Single-value passes: flag word and digit, value, time curve and (0: none)
// temperature curve fields.
struct ValuePass {
    // Apart from name and digit, the members are field numbers in a TBL_DSP record. The digit
    // selects a flag within the field given by word.
    const char* name;
    int word, digit, value, tc, tp;
};

void value_pass(GeoState& g, std::int32_t highest, const ValuePass& p) {
    // An empty result marks a node without this value, which keeps it distinct from a flagged node
    // whose value is 0.
    const auto value_at = [&](std::int32_t r) -> std::optional<float> {
        const std::int32_t w = geo_present(g, TBL_DSP, r) ? geo_int(g, TBL_DSP, r, p.word) : 0;
        if (w <= 0 || geo_digit(w, p.digit) == 0) return std::nullopt;
        return geo_real(g, TBL_DSP, r, p.value);
    };
    const auto write = [&](const ValueRun<float>& u) {
        geo_emit_line(g, std::string(p.name) + "," + fmt_int(u.start, 8) + c_real12(u.value) + c_int8(u.end));
    };
    curve_value_runs(g, TBL_DSP, highest, p.tc, p.tp, value_at, write);
}

}  // namespace

void geo_write_nodal_values(GeoState& g) {
    // With g.cs at -1, constraint_passes copies -1 to cs_written first, so the first constrained
    // node's system counts as changed.
    g.cs = -1;
    g.tp = -1;
    if (geo_has_records(g, TBL_ITC)) g.tc = -1;
    const std::int32_t highest = geo_highest(g, TBL_DSP);
    constraint_passes(g, highest);
    velocity_passes(g, highest);
    // Names are padded to five characters like the other commands. HFND, for example, tests digit
    // 4 of field 12, takes its value from field 16, its time curve from 15 and its temperature
    // curve from 17.
    static const ValuePass kPasses[] = {{"NTND ", 12, 1, 13, 14, 0},
                                        {"HFND ", 12, 4, 16, 15, 17},
                                        {"QND  ", 12, 7, 19, 22, 23},
                                        {"NPND ", 30, 1, 31, 32, 0},
                                        {"NJND ", 30, 7, 33, 34, 0}};
    for (const ValuePass& p : kPasses) value_pass(g, highest, p);
}

}  // namespace geo
