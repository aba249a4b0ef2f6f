// Load sections of the command file: the loads of each load case (FND, NTND,
// PEL, PBEL), the element face loads without load case (CEL, REL, HXEL, QEL,
// JEL) and the inertia loads of each load case (ACEL ... CGLOC). Equal values
// on consecutive nodes or elements are written as one line with a start and
// an end. The command file holds load cases 1 to 50; loads of higher load
// cases are reported.
#include <algorithm>
#include <tuple>

#include "translate/geo/writer.h"
#include "translate/geo/writer_common.h"
#include "translate/shell/utility.h"

namespace geo {

using namespace shell;

namespace {

// Also the number of load cases that geo_count_tables includes in its estimate, so change both
// together.
constexpr int kLoadCases = 50;
// Highest field numbers a load case's block may reach in TBL_LOD and TBL_PSR; a block that would
// run past them is skipped.
constexpr int kLodWords = 419, kPsrWords = 444;

const char* const kForceLabels[7] = {"", "FX", "FY", "FZ", "MX", "MY", "MZ"};

// Base of a load case's block by its position word.
std::int64_t block_base(std::int32_t w, std::int32_t lc) {
    // The position word packs two numbers: the block length in front and the base of the first
    // block in the last two digits. A word of 910 means blocks of 9 from base 10, so load case 3
    // has base 2 * 9 + 10 = 28.
    return static_cast<std::int64_t>(lc - 1) * (w / 100) + (w % 100);
}

// ANSYS type of the group of element e; 0 when it has none.
std::int32_t element_ansys_type(GeoState& g, std::int32_t e) {
    // The element's field 2 names its group, and the group's field 11 holds the type.
    const std::int32_t group = geo_int(g, TBL_ELE, e, 2);
    return group == 0 ? 0 : geo_int(g, TBL_EG1, group, 11);
}

// A run of consecutive records with equal items; written when it ends.
void report_high_load_cases(GeoState& g, std::int32_t highest) {
    // A highest of 0 means the caller found no load case above the limit. The message callback is
    // optional.
    if (highest > 0 && g.ui.message)
        g.ui.message("Loads of load cases above 50 are not written\rHighest load case =" + shell::num12(highest));
}

}  // namespace

// The type picks one of two renumberings. Face 1 becomes 5 on type 45 and 6 on type 63, while type
// 42, in neither list, keeps its face number.
int face_ansys_to_own(std::int32_t t, int face) {
    static const int kSolids[] = {5, 30, 45, 46, 58, 64, 65, 69, 70, 73, 80, 86, 90, 95, 96, 97, 107};
    static const int kShells[] = {41, 43, 57, 63, 91, 93, 99};
    // Entry 0 is a filler so that the face number is the index. Both maps use each of 1 to 6 once,
    // so two faces of an element cannot end up as the same one.
    static const int kSolidFaces[7] = {0, 5, 1, 2, 3, 4, 6};
    static const int kShellFaces[7] = {0, 6, 5, 1, 2, 3, 4};
    // This keeps the index into the maps in range; other numbers come back unchanged.
    if (face < 1 || face > 6) return face;
    if (std::find(std::begin(kSolids), std::end(kSolids), t) != std::end(kSolids)) return kSolidFaces[face];
    if (std::find(std::begin(kShells), std::end(kShells), t) != std::end(kShells)) return kShellFaces[face];
    return face;
}

void geo_write_pressures(GeoState& g, std::int32_t lc) {
    if (!geo_has_records(g, TBL_PSR) || !geo_has_records(g, TBL_ELE)) return;
    const std::int64_t p = block_base(geo_int(g, TBL_MAS, 3, 11), lc);
    // The block is read from p + 1, the flag word, through p + 7, the sixth face's pressure, so
    // both ends are tested before any read.
    if (p < 1 || p + 7 > kPsrWords) return;
    const std::int32_t highest = geo_highest(g, TBL_PSR);
    for (std::int32_t e = 1; e <= highest && !g.failed; ++e) {
        // Pressure record e belongs to element e, so both records must be present.
        if (!geo_present(g, TBL_PSR, e) || !geo_present(g, TBL_ELE, e)) continue;
        const std::int32_t flag = geo_int(g, TBL_PSR, e, static_cast<int>(p + 1));
        if (flag == 0 || geo_int(g, TBL_ELE, e, 2) == 0) continue;
        const std::int32_t t = element_ansys_type(g, e);
        for (int k = 1; k <= 6; ++k) {
            const float P = geo_real(g, TBL_PSR, e, static_cast<int>(p + 1 + k));
            // Digit k of the flag, counted from the units, switches face k on: a flag of 100
            // selects face 3. A selected face with pressure 0 is still left out.
            if (geo_digit(flag, k) == 0 || P == 0.0f) continue;
            // The curve sits in fields 2 to 7, outside the load case block, so one curve per face
            // serves every load case.
            set_tc(g, geo_int(g, TBL_PSR, e, k + 1));
            geo_actset_tc(g);
            geo_emit_line(g, "PEL," + fmt_int(e, 8) + c_real12(P) + c_int8(face_ansys_to_own(t, k)) + ",");
        }
    }
}

namespace {

// Components are the outer loop because a line covers one component over a range of nodes. From
// base b the block holds the coordinate system at b + 1, the flag word at b + 2 and the six
// components at b + 3 to b + 8.
void write_forces(GeoState& g, std::int64_t b) {
    const std::int32_t highest = geo_highest(g, TBL_LOD);
    for (int k = 1; k <= 6; ++k) {
        ValueRun<float> run;
        const auto write = [&](const ValueRun<float>& u) {
            geo_emit_line(g, "FND," + fmt_int(u.start, 8) + "," + kForceLabels[k] + c_real12(u.value) + c_int8(u.end));
        };
        for (std::int32_t r = 1; r <= highest && !g.failed; ++r) {
            const bool present = geo_present(g, TBL_LOD, r);
            const float v = present ? geo_real(g, TBL_LOD, r, static_cast<int>(b + 2 + k)) : 0.0f;
            // A zero force counts as no load and breaks the run, so a line does not span that
            // node.
            if (!present || v == 0.0f) {
                run.gap();
                continue;
            }
            const std::int32_t circle = geo_int(g, TBL_NOD, r, 29);
            // A non-zero field 29 of the node takes precedence over the coordinate system stored
            // with the load.
            set_cs(g, circle != 0 ? circle : geo_int(g, TBL_LOD, r, static_cast<int>(b + 1)));
            set_tc(g, geo_int(g, TBL_LOD, r, k + 1));
            // The order matters: the set calls come first so the change can be seen, take then
            // writes the finished run while the old settings still apply in the file, and the
            // ACTSET lines follow for the new run. If nodes 4 to 6 carry the same force but 6 has
            // another system, the line for 4 to 5 precedes ACTSET,CS.
            run.take(r, v, g.cs != g.cs_written || g.tc != g.tc_written, write);
            geo_actset_cs(g);
            geo_actset_tc(g);
        }
        // The last run has no successor to push it out, so it is written here.
        run.finish(write);
    }
}

// last_ecs belongs to the caller and carries over between load cases, so an unchanged system is
// not selected again.
void write_beam_loads(GeoState& g, std::int32_t lc, std::int32_t& last_ecs) {
    const std::int32_t highest = geo_highest(g, TBL_BML);
    // Each load case takes 32 words of the record.
    const int c = 32 * (lc - 1);
    const auto label_of = [](std::int32_t code) -> std::string {
        // Codes 1 and 3 trade places: 1 gives FZ and 3 gives FX, while 2 and 4 to 6 index the
        // labels directly. Other codes give an empty label.
        const std::int32_t dir = code == 1 ? 3 : code == 3 ? 1 : code;
        return dir >= 1 && dir <= 6 ? kForceLabels[dir] : "";
    };
    // This changes the caller's code, so it must run before label_of. Code 13 selects system 0 and
    // becomes 3, labelled FX; codes up to 10 select system -1.
    const auto system = [&](std::int32_t& code) {
        std::int32_t ecs = -1;
        if (code > 10) {
            code -= 10;
            ecs = 0;
        }
        if (ecs != last_ecs) geo_emit_line(g, "ACTSET,ECS," + fmt_int(ecs, 6));
        last_ecs = ecs;
    };
    for (std::int32_t r = 1; r <= highest && !g.failed; ++r) {
        if (!geo_present(g, TBL_BML, r)) continue;
        // Field 1 is both the presence mark and the element number, so the record number need not
        // match the element.
        const std::int32_t e = geo_int(g, TBL_BML, r, 1);
        // Five loads of three words each, from c + 2 to c + 16. The third word is written ahead of
        // the second.
        for (int n = 1; n <= 5; ++n) {
            std::int32_t code = geo_int(g, TBL_BML, r, c + 3 * n - 1);
            if (code == 0) continue;
            system(code);
            geo_emit_line(g, "PBEL," + fmt_int(e, 8) + "," + label_of(code) +
                                 c_real12(geo_real(g, TBL_BML, r, c + 3 * n + 1)) +
                                 c_real12(geo_real(g, TBL_BML, r, c + 3 * n)) + c_int8(e));
        }
        // Three loads of five words each, from c + 18 to c + 32: a code and two pairs. Within each
        // pair the later word goes out first, and the second pair follows the element number and
        // an empty field.
        for (int n = 1; n <= 3; ++n) {
            std::int32_t code = geo_int(g, TBL_BML, r, c + 5 * n + 13);
            if (code == 0) continue;
            system(code);
            geo_emit_line(g, "PBEL," + fmt_int(e, 8) + "," + label_of(code) +
                                 c_real12(geo_real(g, TBL_BML, r, c + 5 * n + 15)) +
                                 c_real12(geo_real(g, TBL_BML, r, c + 5 * n + 14)) + c_int8(e) + ",," +
                                 fmt_real(geo_real(g, TBL_BML, r, c + 5 * n + 17), 12, 6) +
                                 c_real12(geo_real(g, TBL_BML, r, c + 5 * n + 16)));
        }
    }
}

}  // namespace

void geo_write_loads(GeoState& g) {
    // With time curves in the model, -1 makes the first load's curve, even curve 0, differ from
    // the current one and get its ACTSET,TC line.
    if (geo_has_records(g, TBL_ITC)) g.tc = -1;
    g.cs = -1;
    // Beam loads select system 0 or -1, so -2 forces a line for the first of them.
    std::int32_t last_ecs = -2, last_lc = 0;
    const std::int32_t w = geo_int(g, TBL_MAS, 3, 49);
    for (std::int32_t lc = 1; lc <= kLoadCases && !g.failed; ++lc) {
        if (geo_int(g, TBL_MAS, 23, lc) == 0) continue;
        if (lc != last_lc) geo_emit_line(g, "ACTSET,LC," + fmt_int(lc, 6));
        last_lc = lc;
        const std::int64_t b = block_base(w, lc);
        // For a word of 910, load case 45 has base 406 and ends at 415, within 419, but load case
        // 46 would end at 424 and is skipped. Pressures and beam loads do their own addressing and
        // are still written.
        const bool block_fits = b >= 1 && b + 9 <= kLodWords;
        if (block_fits && geo_has_records(g, TBL_LOD)) {
            write_forces(g, b);
            const std::int32_t highest = geo_highest(g, TBL_LOD);
            for (std::int32_t r = 1; r <= highest && !g.failed; ++r) {
                // Here the flag's seventh digit decides, not the value, so a stored 0 is written
                // too.
                if (!geo_present(g, TBL_LOD, r) || geo_digit(geo_int(g, TBL_LOD, r, static_cast<int>(b + 2)), 7) == 0)
                    continue;
                geo_emit_line(g, "NTND," + fmt_int(r, 8) + "," +
                                     fmt_real(geo_real(g, TBL_LOD, r, static_cast<int>(b + 9)), 16, 9) + c_int8(r));
            }
        }
        geo_write_pressures(g, lc);
        if (geo_has_records(g, TBL_BML)) write_beam_loads(g, lc, last_ecs);
    }
    std::int32_t high = 0;
    // The loop runs upward, so the last hit is the highest load case in use.
    for (int lc = kLoadCases + 1; lc <= 81; ++lc)
        if (geo_int(g, TBL_MAS, 23, lc) != 0) high = lc;
    report_high_load_cases(g, high);
}

void geo_write_face_loads(GeoState& g) {
    if (geo_has_records(g, TBL_ITC)) g.tc = -1;
    // As with the time curve, -1 makes the first temperature table, including 0, count as a
    // change.
    g.tp = -1;
    const std::int32_t highest = geo_highest(g, TBL_EPR);
    // CEL: one line per element and face.
    for (int f = 1; f <= 6; ++f) {
        std::int32_t last_type = 0;
        for (std::int32_t e = 1; e <= highest && !g.failed; ++e) {
            // The type is taken before the presence test, so an element without a group uses the
            // type of the last one that had a group. It starts again from 0 for each face.
            if (geo_int(g, TBL_ELE, e, 2) != 0) last_type = element_ansys_type(g, e);
            if (!geo_present(g, TBL_EPR, e)) continue;
            const float h = geo_real(g, TBL_EPR, e, f + 37), t = geo_real(g, TBL_EPR, e, f + 43);
            if (h == 0.0f && t == 0.0f) continue;  // a face is left out only when both are 0
            set_tc(g, geo_int(g, TBL_EPR, e, f + 69));
            set_tp(g, geo_int(g, TBL_EPR, e, f + 89));
            geo_actset_tc(g);
            geo_actset_tp(g);
            geo_emit_line(g, "CEL," + fmt_int(e, 6) + c_real12(h) + c_real12(t) +
                                 c_int6(face_ansys_to_own(last_type, f)) + c_int6(e) + ",," +
                                 fmt_int(geo_int(g, TBL_EPR, e, f + 75), 6));
        }
    }
    // REL: runs of equal emissivity, constant, ambient temperature and curves.
    for (int f = 1; f <= 6; ++f) {
        // Emissivity, ambient temperature, constant and the curve field.
        using Radiation = std::tuple<float, float, float, std::int32_t>;
        // Tuples compare member by member, so a change in any of the four values ends the run. The
        // curve field is printed in the REL line itself, which is why no time curve is selected
        // here.
        ValueRun<Radiation> run;
        const auto write = [&](const ValueRun<Radiation>& u) {
            const auto& [re, ra, rb, rx] = u.value;
            geo_emit_line(g, "REL," + fmt_int(u.start, 8) + c_real12(re) + c_real12(rb) + c_real12(ra) + c_int8(f) +
                                 c_int8(u.end) + ",," + fmt_int(rx, 8));
        };
        for (std::int32_t e = 1; e <= highest && !g.failed; ++e) {
            const bool present = geo_present(g, TBL_EPR, e);
            const float ev = present ? geo_real(g, TBL_EPR, e, f + 13) : 0.0f,
                        av = present ? geo_real(g, TBL_EPR, e, f + 1) : 0.0f;
            // The constant alone does not make a load: with emissivity and ambient temperature
            // both 0 the element ends the run.
            if (!present || (ev == 0.0f && av == 0.0f)) {
                run.gap();
                continue;
            }
            const float bv = geo_real(g, TBL_EPR, e, f + 25);
            const std::int32_t xv = geo_int(g, TBL_EPR, e, f + 7);
            set_tp(g, geo_int(g, TBL_EPR, e, f + 19));
            // A new temperature table splits the run even when the four values match, since its
            // ACTSET line has to come between the two REL lines.
            run.take(e, Radiation{ev, av, bv, xv}, g.tp != g.tp_written, write);
            geo_actset_tp(g);
        }
        run.finish(write);
    }
    // HXEL, QEL and JEL: runs of equal value and curves.
    struct Pass {
        const char* name;
        int value, tc, tp;  // fields; tp 0: none
    };
    // Face 0 stands for a load on the whole element and drops the face field from the line. A
    // value of 0 counts as none and ends the run.
    const auto pass = [&](const Pass& p, int face) {
        const auto value_at = [&](std::int32_t e) -> std::optional<float> {
            const float q = geo_present(g, TBL_EPR, e) ? geo_real(g, TBL_EPR, e, p.value) : 0.0f;
            if (q == 0.0f) return std::nullopt;
            return q;
        };
        const auto write = [&](const ValueRun<float>& u) {
            geo_emit_line(g, std::string(p.name) + "," + fmt_int(u.start, 8) + c_real12(u.value) +
                                 (face != 0 ? c_int8(face) : std::string()) + c_int8(u.end));
        };
        curve_value_runs(g, TBL_EPR, highest, p.tc, p.tp, value_at, write);
    };
    // Each face has its own fields: face 2 has its value in 65, its time curve in 83 and its
    // temperature table in 53.
    for (int f = 1; f <= 6; ++f) pass(Pass{"HXEL", f + 63, f + 81, f + 51}, f);
    pass(Pass{"QEL", 50, 88, 89}, 0);
    pass(Pass{"JEL", 100, 101, 0}, 0);
}

void geo_write_inertia(GeoState& g) {
    static const char* const kLabels[7] = {"", "ACEL", "OMEGA", "DOMEGA", "CGOMEGA", "DCGOMEGA", "CGLOC"};
    std::int32_t last_lc = -1;
    g.tc = -1;
    std::int32_t high = 0;
    // Records above the limit are looked at just to find the highest one for the message; the
    // writing loop stops at 50.
    for (std::int32_t r = kLoadCases + 1; r <= geo_highest(g, TBL_ILC); ++r)
        if (geo_present(g, TBL_ILC, r)) high = r;
    report_high_load_cases(g, high);
    const std::int32_t highest = std::min(geo_highest(g, TBL_ILC), kLoadCases);
    for (std::int32_t r = 1; r <= highest && !g.failed; ++r) {
        if (!geo_present(g, TBL_ILC, r)) continue;
        const std::int32_t lc = geo_int(g, TBL_ILC, r, 1);
        // The load case is selected before the flag word is tested, so a record without vectors
        // still gives its ACTSET,LC line.
        if (lc != last_lc) geo_emit_line(g, "ACTSET,LC," + fmt_int(lc, 6));
        last_lc = lc;
        const std::int32_t w = geo_int(g, TBL_ILC, r, 3);
        if (w == 0) continue;
        const auto vector_line = [&](int k, int first) {
            geo_emit_line(g, fmt_text(kLabels[k], 8) + c_real12(geo_real(g, TBL_ILC, r, first)) +
                                 c_real12(geo_real(g, TBL_ILC, r, first + 1)) +
                                 c_real12(geo_real(g, TBL_ILC, r, first + 2)));
        };
        // Digits 1 to 5 of the flag word select the vectors that have a time curve, kept in fields
        // 10 to 14. Their components start at field 15 and take three fields each, so OMEGA (k =
        // 2) starts at 18.
        for (int k = 1; k <= 5; ++k) {
            if (geo_digit(w, k) == 0) continue;
            set_tc(g, geo_int(g, TBL_ILC, r, 9 + k));
            geo_actset_tc(g);
            vector_line(k, 3 * k + 12);
        }
        // CGLOC has no curve of its own, so it stays outside the loop. A flag word of 100001
        // writes ACEL and then CGLOC.
        if (geo_digit(w, 6) != 0) vector_line(6, 30);
    }
}

}  // namespace geo
