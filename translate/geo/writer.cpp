// The command file, section by section: header, table counts, title, element
// groups, real constants, nodes, coordinate systems and elements. Groups of
// unknown family are left out; every write is checked.
#include "translate/geo/writer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

#include "translate/geo/analysis.h"
#include "translate/geo/emitter.h"
#include "translate/geo/families.h"
#include "translate/shell/model_store.h"

namespace geo {

using namespace shell;

namespace {

std::int32_t gi(GeoState& g, int t, std::int32_t r, int f) { return store_get_int(*g.store, t, r, f); }
// The real form brings its own leading comma, while int6 and int8 return the bare field, so
// callers add the commas around integers themselves.
std::string real12(float v) { return "," + fmt_real(v, 12, 6); }
std::string int6(std::int64_t v) { return fmt_int(v, 6); }
std::string int8(std::int64_t v) { return fmt_int(v, 8); }

}  // namespace

// The month comes first, then the day and the four-digit year. Nothing is adjusted here, so the
// caller passes a month counted from 1 and the full year.
std::string geo_date_line(int year, int month, int day, int hour, int minute, int second) {
    return "C*** Date        : " + fmt_int(month, 2) + "/" + fmt_int(day, 2) + "/" + fmt_int(year, 4) + "  " +
           "   Time: " + "  " + fmt_int(hour, 2) + ":" + fmt_int(minute, 2) + ":" + fmt_int(second, 2);
}

void geo_count_tables(GeoState& g) {
    static const int kTables[] = {TBL_MAS, TBL_NOD, TBL_CSY, TBL_ELE, TBL_EGR, TBL_RLC, TBL_MAT, TBL_DSP, TBL_LOD,
                                  TBL_EPR, TBL_BML, TBL_PSR, TBL_ICT, TBL_SUB, TBL_INI, TBL_ITC, TBL_ILC, TBL_MSH};
    // Tables without a file are skipped below and keep these zeros, which geo_write_file reads as
    // a section to leave out.
    for (auto& c : g.counts) c = GeoState::Counts{};
    for (int t : kTables) {
        if (!store_file_exists(*g.store, t)) continue;
        // The highest record number decides whether a section is written, while the number of
        // records in use feeds the estimate; the two differ when a table has gaps.
        g.counts[t].highest = store_highest_record(*g.store, t);
        g.counts[t].in_use = store_record_count(*g.store, t);
    }
    const auto N = [&](int t) { return static_cast<std::int64_t>(g.counts[t].in_use); };
    // A table weighted 2 or 3 counts its records that many times. With 1000 nodes and 500 elements
    // alone the estimate is 1504, which makes the divisor 15.
    std::int64_t estimate = 4 + N(TBL_NOD) + N(TBL_ELE) + N(TBL_EGR) + N(TBL_DSP) + N(TBL_RLC) + N(TBL_MAT) +
                            3 * N(TBL_EPR) + N(TBL_CSY) + 2 * N(TBL_INI) + N(TBL_ITC) + 2 * N(TBL_ILC) + N(TBL_ICT);
    // The load tables are gone through again for each load case, so they count once for every load
    // case whose word in TBL_MAS record 23 is set.
    for (int lc = 1; lc <= 50; ++lc)
        if (gi(g, TBL_MAS, 23, lc) != 0) estimate += 2 * N(TBL_LOD) + 2 * N(TBL_BML) + N(TBL_PSR);
    g.divisor = estimate / 100;
    // An estimate below 100 gives 0 in the integer division, which could not serve as a divisor.
    if (g.divisor == 0) g.divisor = 1;
    g.line_count = 0;
    g.last_percent = 0;
}

// Nothing is marked as written here: set_cs moves the old value into cs_written when the next one
// is chosen. A second call without a set_cs in between repeats the line, so pair each call with
// one set. The two functions below work the same way.
void geo_actset_cs(GeoState& g) {
    if (g.cs != g.cs_written) geo_emit_line(g, "ACTSET,CS," + int6(g.cs));
}
void geo_actset_tp(GeoState& g) {
    if (g.tp != g.tp_written) geo_emit_line(g, "ACTSET,TP," + int6(g.tp));
}
void geo_actset_tc(GeoState& g) {
    if (g.tc != g.tc_written) geo_emit_line(g, "ACTSET,TC," + int6(g.tc));
}

// The title is stored as one character code per field and ends at a vertical bar (code 124).
// Control codes below 32 become blanks.
void geo_write_title(GeoState& g) {
    std::string title;
    bool bar = false;
    for (int f = 1; f <= 80; ++f) {
        std::int32_t code = gi(g, TBL_MAS, 1, f);
        if (code == 124) {
            bar = true;
            break;
        }
        if (code < 32) code = 32;
        title += static_cast<char>(code & 0xff);
    }
    // Without a bar there is no TITLE line. A bar in field 79 leaves 78 characters and is
    // accepted; one in field 80 leaves 79 and is not. A bar in field 1 gives a line with an empty
    // title.
    if (!bar || title.size() >= 79) return;
    geo_write_raw(g, "TITLE," + title);
}

void geo_write_groups(GeoState& g) {
    const std::int32_t highest = store_highest_record(*g.store, TBL_EG1);
    for (std::int32_t grp = 1; grp <= highest; ++grp) {
        if (gi(g, TBL_EG1, grp, 1) == 0) continue;
        // A code without a suite element name (0: unknown family) gives no group.
        const char* name = group_name(gi(g, TBL_EG1, grp, 2));
        if (name == nullptr) continue;
        std::string line = "EGROUP," + int6(grp) + "," + fmt_text(name, 7) + ",";
        std::int32_t o[8];
        store_get_ints(*g.store, TBL_EG1, grp, 3, 8, o);
        // Options after the last non-zero one are dropped, and zeros before it keep their place as
        // a bare comma. Options 2, 0, 1 followed by zeros give last = 3 and three fields, the
        // middle one empty.
        int last = 0;
        for (int k = 0; k < 8; ++k)
            if (o[k] != 0) last = k + 1;
        for (int k = 0; k < last; ++k) line += o[k] != 0 ? int6(o[k]) + ", " : ",";
        geo_emit_line(g, line);
    }
}

void geo_write_rconst(GeoState& g) {
    const std::int32_t highest = store_highest_record(*g.store, TBL_RLC);
    for (std::int32_t s = 1; s <= highest; ++s) {
        if (gi(g, TBL_RLC, s, 1) == 0) continue;
        // geo_write_elements gets its ACTSET,RC number through the same call, which ties an
        // element to the RCONST lines written here.
        const std::int32_t rc = list_find_or_add_int(g, s);
        // One set may serve several groups; each gets the constants converted for it.
        for (std::size_t i = 0; i < g.constants.size(); ++i) {
            const GroupConstants& gc = g.constants[i];
            // The position in g.constants is the group number less 1, so entries must stay in
            // group order.
            if (gc.set != s || !gc.written) continue;
            const std::int32_t grp = static_cast<std::int32_t>(i) + 1;
            const std::int32_t code = gi(g, TBL_EG1, grp, 2), o1 = gi(g, TBL_EG1, grp, 3);
            if (group_name(code) == nullptr) continue;
            const std::vector<float>& v = gc.values;
            // Trailing zeros are cut, and a set of zeros alone gives no line.
            std::size_t last = 0;
            for (std::size_t k = 0; k < v.size(); ++k)
                if (v[k] != 0.0f) last = k + 1;
            if (last == 0) continue;
            // Constants are numbered from 1 as in the RCONST line, and a number outside the vector
            // reads as 0.
            const auto V = [&](std::size_t k) { return k >= 1 && k <= v.size() ? v[k - 1] : 0.0f; };
            const std::string head = "RCONST," + int6(grp) + "," + int6(rc) + ",";
            // Full blocks of ten come before a tail that holds 1 to 10 constants. With last = 23
            // there are 2 blocks and a tail of 3 from constant 21; with last = 20 there is 1 block
            // and a tail of 10, because of the -1.
            const std::size_t blocks = (last - 1) / 10;
            for (std::size_t j = 1; j <= blocks; ++j) {
                const std::size_t start = 10 * (j - 1) + 1;
                std::string l1 = head + int6(static_cast<std::int64_t>(start)) + ",10";
                for (std::size_t k = start; k < start + 4; ++k) l1 += real12(V(k));
                geo_emit_line(g, l1 + "&");
                std::string l2;
                // In the first full block, two constants go out as integers unless the group's
                // first option is 2: numbers 5 and 6 for code 3, numbers 6 and 7 for code 4.
                const bool beam_ints = j == 1 && (code == 3 || code == 4) && o1 != 2;
                for (std::size_t k = start + 4; k < start + 10; ++k) {
                    const bool as_int = beam_ints && (code == 3 ? (k == 5 || k == 6) : (k == 6 || k == 7));
                    // The clamp comes before the cast because converting a float outside the
                    // 64-bit range is undefined. The fraction is cut toward zero, so 2.7 becomes 2
                    // and -2.7 becomes -2.
                    if (as_int)
                        l2 += "," + int6(static_cast<std::int64_t>(std::trunc(std::clamp(V(k), -1e15f, 1e15f))));
                    else
                        l2 += real12(V(k));
                }
                geo_emit_line(g, l2);
            }
            const std::size_t start = 10 * blocks + 1, m = last - 10 * blocks;
            std::string l1 = head + int6(static_cast<std::int64_t>(start)) + "," + int6(static_cast<std::int64_t>(m));
            // A tail above four constants is split like a full block, four values and then the
            // rest. With m = 7 the second line holds three values and a closing comma; exactly 4
            // or 10 values fill their line and get none.
            if (m > 4) {
                for (std::size_t k = start; k < start + 4; ++k) l1 += real12(V(k));
                geo_emit_line(g, l1 + "&");
                std::string l2;
                for (std::size_t k = start + 4; k < start + m; ++k) l2 += real12(V(k));
                if (m < 10) l2 += ",";
                geo_emit_line(g, l2);
            } else {
                for (std::size_t k = start; k < start + m; ++k) l1 += real12(V(k));
                if (m < 4) l1 += ",";
                geo_emit_line(g, l1);
            }
        }
    }
}

void geo_write_nodes(GeoState& g) {
    const std::int32_t highest = store_highest_record(*g.store, TBL_NOD);
    for (std::int32_t r = 1; r <= highest && !g.failed; ++r) {
        if (gi(g, TBL_NOD, r, 1) == 0) continue;
        float p[3];
        store_get_reals(*g.store, TBL_NOD, r, 6, 3, p);
        geo_emit_line(g, "ND," + int8(r) + real12(p[0]) + real12(p[1]) + real12(p[2]));
    }
    // SCALE follows the last ND line and is issued even when the table held no node in use.
    geo_emit_line(g, "SCALE");
}

void geo_write_csys(GeoState& g) {
    const std::int32_t highest = store_highest_record(*g.store, TBL_CSY);
    // Records 1 and 2 are passed over; output starts with system 3.
    for (std::int32_t r = 3; r <= highest; ++r) {
        if (gi(g, TBL_CSY, r, 1) == 0) continue;
        // The sign of the type word is dropped, then 1 becomes 0 and 3 becomes 1, while other
        // values such as 2 pass through.
        const std::int32_t k = std::abs(gi(g, TBL_CSY, r, 2));
        const std::int32_t type = k == 1 ? 0 : k == 3 ? 1 : k;
        float v[12];
        store_get_reals(*g.store, TBL_CSY, r, 27, 12, v);
        // Rounding residue is flattened to a plain 0, which also removes a negative zero.
        for (float& x : v)
            if (std::fabs(x) < 1.0e-12f) x = 0.0f;
        std::string l1 = "CSMATRIX," + int6(r) + "," + int6(type);
        // The twelve values are split five and seven, with "&" marking the first line as
        // continued.
        for (int i = 0; i < 5; ++i) l1 += real12(v[i]);
        geo_emit_line(g, l1 + "&");
        std::string l2;
        for (int i = 5; i < 12; ++i) l2 += real12(v[i]);
        geo_emit_line(g, l2);
    }
}

namespace {

bool surface_type(std::int32_t t) {
    static const int kSurface[] = {2,  13, 15, 25, 28, 29, 35, 41, 42, 43, 53, 55, 56, 57,  63, 67,
                                   74, 75, 77, 78, 79, 81, 82, 83, 84, 88, 91, 93, 99, 106, 108};
    for (int s : kSurface)
        if (s == t) return true;
    return false;
}

bool volume_type(std::int32_t t) {
    static const int kVolume[] = {5, 30, 45, 46, 58, 64, 69, 70, 72, 73, 80, 86, 87, 90, 92, 95, 96, 98, 107};
    for (int s : kVolume)
        if (s == t) return true;
    return false;
}

}  // namespace

void geo_write_elements(GeoState& g) {
    // These hold what the last ACTSET lines selected, so a line appears only on a change. Starting
    // at 0 means a group, set or material number of 0 gives no line at first; -2 for ecs lets both
    // 0 and -1 give one.
    std::int32_t last_group = 0, last_rc = 0, last_mp = 0, last_ecs = -2;
    const std::int32_t highest = store_highest_record(*g.store, TBL_ELE);
    for (std::int32_t e = 1; e <= highest && !g.failed; ++e) {
        if (gi(g, TBL_ELE, e, 1) == 0) continue;
        std::int32_t f[4];
        store_get_ints(*g.store, TBL_ELE, e, 2, 4, f);
        const std::int32_t group = f[0], mat = f[1], real = f[2];
        // 35 is the size of the nodes array below, so a larger stored count cannot overrun it.
        const std::int32_t count = std::clamp(f[3], 0, 35);
        if (group == 0) continue;
        // Elements of a group without a suite element are left out, ACTSET included.
        if (group_name(gi(g, TBL_EG1, group, 2)) == nullptr) continue;
        const std::int32_t t = gi(g, TBL_EG1, group, 11);
        const std::int32_t mp = list_find_cached(g, mat), rc = list_find_or_add_int(g, real);
        const std::int32_t ecs = gi(g, TBL_ELE, e, 41);
        if (group != last_group) geo_emit_line(g, "ACTSET,EG," + int6(group));
        if (rc != last_rc) geo_emit_line(g, "ACTSET,RC," + int6(rc));
        if (mp != last_mp) geo_emit_line(g, "ACTSET,MP," + int6(mp));
        if (ecs != last_ecs) geo_emit_line(g, "ACTSET,ECS," + int6(ecs));
        // Updated before the node count is tested, because the ACTSET lines are already out even
        // if the element itself is then skipped.
        last_group = group;
        last_rc = rc;
        last_mp = mp;
        last_ecs = ecs;
        // The node limit of the type is the table entry without its last two digits: an entry of
        // 820 allows 8 nodes, whatever higher count the element stores.
        const std::int32_t nn = std::min(count, node_count_entry(t) / 100);
        if (nn == 0) continue;
        std::int32_t nodes[35];
        store_get_ints(*g.store, TBL_ELE, e, 6, nn, nodes);
        // A single node wins over the type lists, and a type in neither list is a curve, CR. More
        // than 11 nodes forces VL.
        const char* label = nn == 1 ? "PT" : surface_type(t) ? "SF" : volume_type(t) ? "VL" : "CR";
        if (nn > 11) label = "VL";
        std::string l1 = "EL," + int8(e) + "," + label + ",," + int8(nn);
        // The first line takes up to 11 nodes and the continuation the rest. With 15 nodes the
        // second line holds 4 and a closing comma; 11 nodes exactly, or 20 and more, end without
        // one.
        for (int i = 0; i < std::min(nn, 11); ++i) l1 += "," + int8(nodes[i]);
        if (nn > 11) {
            geo_emit_line(g, l1 + "&");
            std::string l2;
            for (int i = 11; i < nn; ++i) l2 += "," + int8(nodes[i]);
            if (nn < 20) l2 += ",";
            geo_emit_line(g, l2);
        } else {
            if (nn < 11) l1 += ",";
            geo_emit_line(g, l1);
        }
    }
}

bool geo_write_file(GeoState& g) {
    g.failed = false;
    g.write_errno = 0;
    // Equal current and written values mean no ACTSET line is due until a section selects
    // something.
    g.cs = g.cs_written = g.tp = g.tp_written = g.tc = g.tc_written = 0;
    if (g.ui.progress) g.ui.progress(0);
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    geo_write_raw(g, "C*** Output from modconv translator Version 2.95");
    geo_write_raw(g, geo_date_line(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec));
    // This must run before the section tests, since has() reads the counts it fills.
    geo_count_tables(g);
    const auto has = [&](int t) { return g.counts[t].highest != 0; };
    if (has(TBL_MAS)) geo_write_title(g);
    if (has(TBL_EGR)) geo_write_groups(g);
    if (has(TBL_RLC)) geo_write_rconst(g);
    if (has(TBL_ITC)) geo_write_curves(g);
    if (has(TBL_MAT)) geo_write_materials(g);
    if (has(TBL_NOD)) geo_write_nodes(g);
    if (has(TBL_CSY)) geo_write_csys(g);
    if (has(TBL_ELE)) geo_write_elements(g);
    if (has(TBL_DSP)) geo_write_nodal_values(g);
    if (has(TBL_ICT)) geo_write_couplings(g);
    // One non-empty table of the three is enough, because geo_write_loads tests each of them
    // itself.
    if (g.counts[TBL_LOD].highest + g.counts[TBL_PSR].highest + g.counts[TBL_BML].highest != 0) geo_write_loads(g);
    if (has(TBL_EPR)) geo_write_face_loads(g);
    if (has(TBL_INI)) geo_write_initial(g);
    if (has(TBL_SUB)) geo_write_superelements(g);
    if (has(TBL_MSH)) geo_write_nl_gs(g);
    // Options and analysis depend on no table count, so they are called for an empty model too.
    geo_write_options(g);
    if (has(TBL_ILC)) geo_write_inertia(g);
    geo_write_analysis(g);
    // Buffered output may fail only when it is flushed, so success is decided after this. EIO
    // stands in when errno is 0, which keeps write_errno non-zero after a failed flush.
    if (!g.failed && g.out != nullptr && std::fflush(g.out) != 0) {
        g.failed = true;
        g.write_errno = errno != 0 ? errno : EIO;
    }
    return !g.failed;
}

}  // namespace geo
