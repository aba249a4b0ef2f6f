// The last sections of the command file: initial conditions (INITIAL),
// superelements (SPELE, SPROT, SPSTR), the options the master table drives
// (RESTART, TIMES, TUNIF, TREF, TOFFSET, ACTSET,TC, SB_CONST, CRACK) and the
// analysis commands chosen by the analysis type. Fields that hold reals are
// written as reals.
#include <array>

#include "translate/geo/writer.h"
#include "translate/geo/writer_common.h"

namespace geo {

using namespace shell;

namespace {

// Shorthands for the master table. The caller must pick mi or mr by what the field holds, as
// neither checks it.
std::int32_t mi(GeoState& g, std::int32_t record, int field) { return geo_int(g, TBL_MAS, record, field); }
float mr(GeoState& g, std::int32_t record, int field) { return geo_real(g, TBL_MAS, record, field); }

// Codes outside 1 to 7 give two blanks, the same width as a real label, so the columns after it do
// not shift.
const char* method_label(std::int32_t code) {
    static const char* const kLabels[8] = {"", "S ", "L ", "J ", "GS", "GJ", "C ", "I "};
    return code >= 1 && code <= 7 ? kLabels[code] : "  ";
}

}  // namespace

void geo_write_initial(GeoState& g) {
    // Field 40 of master record 3 switches the whole section. When it is 0, the function returns
    // before it touches g.cs.
    if (mi(g, 3, 40) == 0) return;
    g.cs = -1;
    const std::int32_t highest = geo_highest(g, TBL_INI);
    // The flag field is followed directly by its three values: DISP uses fields 4 to 6, VEL 11 to
    // 13 and ACC 18 to 20.
    static const struct {
        const char* label;
        int flag;
    } kVectors[] = {{"DISP", 3}, {"VEL ", 10}, {"ACC ", 17}};
    for (const auto& vec : kVectors) {
        ValueRun<std::array<float, 3>> run;
        const auto write = [&](const ValueRun<std::array<float, 3>>& u) {
            geo_emit_line(g, "INITIAL," + fmt_text(vec.label, 4) + c_int8(u.start) + c_int8(u.end) + "," +
                                 c_real12(u.value[0]) + c_real12(u.value[1]) + c_real12(u.value[2]));
        };
        for (std::int32_t r = 1; r <= highest && !g.failed; ++r) {
            if (!geo_present(g, TBL_INI, r) || geo_int(g, TBL_INI, r, vec.flag) <= 0) {
                run.gap();
                continue;
            }
            set_cs(g, geo_int(g, TBL_INI, r, 2));
            const std::array<float, 3> v = {geo_real(g, TBL_INI, r, vec.flag + 1),
                                            geo_real(g, TBL_INI, r, vec.flag + 2),
                                            geo_real(g, TBL_INI, r, vec.flag + 3)};
            // Passing new_cs to take keeps equal vectors in different systems off one line. The
            // ACTSET line then stands before the new run's own line, which is written only later.
            const bool new_cs = g.cs != g.cs_written;
            // A new coordinate system is made current after the previous run is written.
            if (run.take(r, v, new_cs, write) && new_cs) geo_emit_line(g, "ACTSET,CS," + fmt_int(g.cs, 6));
        }
        run.finish(write);
    }
    static const struct {
        const char* label;
        int field;
    } kScalars[] = {{"TEMP", 25}, {"PRES", 26}, {"TKE", 27}, {"EPS", 28}, {"MAGP", 33}};
    // Scalars have no flag field: a value of 0 means none is given and ends the run. They do not
    // depend on a coordinate system, so take gets false.
    for (const auto& sc : kScalars) {
        ValueRun<float> run;
        const auto write = [&](const ValueRun<float>& u) {
            geo_emit_line(g, "INITIAL," + fmt_text(sc.label, 4) + c_int8(u.start) + c_int8(u.end) + ",," +
                                 fmt_real(u.value, 12, 6));
        };
        for (std::int32_t r = 1; r <= highest && !g.failed; ++r) {
            const float v = geo_present(g, TBL_INI, r) ? geo_real(g, TBL_INI, r, sc.field) : 0.0f;
            if (v == 0.0f) {
                run.gap();
                continue;
            }
            run.take(r, v, false, write);
        }
        run.finish(write);
    }
}

void geo_write_superelements(GeoState& g) {
    const std::int32_t highest = geo_highest(g, TBL_SUB);
    constexpr std::int32_t kMaxElements = 182;  // fields 11..192 of a record
    for (std::int32_t r = 1; r <= highest && !g.failed; ++r) {
        if (!geo_present(g, TBL_SUB, r)) continue;
        std::int32_t n = geo_int(g, TBL_SUB, r, 2);
        // A negative count becomes 0 and one above 182 is cut to 182, so element fields stay
        // within 11 to 192.
        n = n < 0 ? 0 : n > kMaxElements ? kMaxElements : n;
        const auto element = [&](std::int32_t j) { return c_int6(geo_int(g, TBL_SUB, r, 10 + j)); };
        // Full groups of ten come first. With n = 23, these lines start at elements 1 and 11.
        for (std::int32_t j = 1; j <= n / 10; ++j) {
            std::string line = "SPELE," + fmt_int(r, 6) + c_int6(10 * (j - 1) + 1) + ",10";
            for (std::int32_t i = 10 * (j - 1) + 1; i <= 10 * j; ++i) line += element(i);
            geo_emit_line(g, line);
        }
        // With n = 23, rest_start is 21 and rest is 3. With n = 20, rest is 0 and the line still
        // goes out, with start 21 and no elements.
        const std::int32_t rest_start = 10 * (n / 10) + 1, rest = n - 10 * (n / 10);
        std::string line = "SPELE," + fmt_int(r, 6) + c_int6(rest_start) + c_int6(rest);
        for (std::int32_t i = rest_start; i <= n; ++i) line += element(i);
        line += ",";  // the rest line never fills the ten element fields of its layout
        geo_emit_line(g, line);
        const float a = geo_real(g, TBL_SUB, r, 4), b = geo_real(g, TBL_SUB, r, 5), c = geo_real(g, TBL_SUB, r, 6);
        // One nonzero value among fields 4 to 6 is enough to write the line, and all three are
        // then stated.
        if (a != 0.0f || b != 0.0f || c != 0.0f)
            geo_emit_line(g, "SPROT," + fmt_int(r, 6) + c_real12(a) + c_real12(b) + c_real12(c) +
                                 c_int6(geo_int(g, TBL_SUB, r, 3)));
    }
    // Taken from the master table, not from a superelement record, so it is written at most once
    // and after all SPELE lines.
    if (mi(g, 5, 23) != 0) geo_emit_line(g, "SPSTR," + fmt_int(mi(g, 5, 23), 6) + c_int6(mi(g, 5, 29)));
}

void geo_write_options(GeoState& g) {
    const bool restart = mi(g, 7, 39) != 0;
    if (restart) geo_emit_line(g, "RESTART,1");
    float t1 = mr(g, 7, 30);
    const float t2 = mr(g, 5, 12), t3 = mr(g, 5, 61);
    if (t1 != 0.0f || t2 != 0.0f) {
        // Without a restart the first time is written as 0, but only after the test above has used
        // its stored value. Stored times of 2 and 10 therefore give 0 and 10.
        if (!restart) t1 = 0.0f;
        geo_emit_line(g, "TIMES" + c_real12(t1) + c_real12(t2) + c_real12(t3));
    }
    if (mr(g, 5, 11) != 0.0f) geo_emit_line(g, "TUNIF," + fmt_real(mr(g, 5, 11), 12, 6));
    if (mr(g, 5, 71) != 0.0f) geo_emit_line(g, "TREF," + fmt_real(mr(g, 5, 71), 12, 6));
    // Unlike its neighbours, this line is written even when the value is 0.
    geo_emit_line(g, "TOFFSET," + fmt_real(mr(g, 5, 31), 16, 6));
    if (mi(g, 7, 42) > 0 && mi(g, 7, 44) != 0) geo_emit_line(g, "ACTSET,TC," + fmt_int(mi(g, 7, 44), 6));
    if (mr(g, 10, 9) != 0.0f) geo_emit_line(g, "SB_CONST," + fmt_real(mr(g, 10, 9), 12, 6));
    const std::int32_t cracks = mi(g, 17, 9);
    // The limit of 20 keeps j inside its block. Record 17 holds blocks at 11 to 30, 31 to 50 and
    // 51 to 70, so j = 21 would read field 31, the start of the next block.
    for (std::int32_t j = 1; j <= cracks && j <= 20; ++j) {
        const std::int32_t a = mi(g, 16, 60 + j);
        // An empty slot is passed over without ending the loop, since later slots may be filled.
        if (a == 0) continue;
        geo_emit_line(g, "CRACK," + fmt_int(a, 6) + c_int6(mi(g, 17, 10 + j)) + c_int6(mi(g, 17, 30 + j)) +
                             c_int6(mi(g, 17, 50 + j)));
    }
}

void geo_write_analysis(GeoState& g) {
    std::int32_t T = mi(g, 5, 7);
    if (T == -2) {
        std::string line = "A_STRESS,";
        for (int f = 1; f <= 6; ++f) line += (f > 1 ? "," : "") + fmt_int(mi(g, 7, f), 6);
        geo_emit_line(g, line);
        // Type -2 goes on as type 0, so an A_STATIC line can follow the A_STRESS line.
        T = 0;
    }
    // Builds a three-character field with a fixed place for each letter: (1, 0, 1) gives "C T" and
    // (0, 0, 0) gives "N  ". A value other than 0 or 1 leaves its place blank and also prevents
    // the N.
    const auto flags = [&](int a, int b, int c) {
        std::string s = "   ";
        if (a == 0 && b == 0 && c == 0) s[0] = 'N';
        if (a == 1) s[0] = 'C';
        if (b == 1) s[1] = 'G';
        if (c == 1) s[2] = 'T';
        return s;
    };
    switch (T) {
    case 0: {
        const std::string f = flags(mi(g, 5, 42), mi(g, 5, 17), mi(g, 5, 16));
        // The line is left out when every field has its default. The real defaults are compared
        // exactly, so the literals need their f suffix: 1.0E-6 as a double would not equal the
        // stored float.
        const bool write = mi(g, 5, 67) != 0 || mi(g, 5, 68) != 0 || mi(g, 5, 80) != 0 || mi(g, 5, 13) != 0 ||
                           mi(g, 5, 32) != 0 || mr(g, 5, 15) != 1.0E10f || mr(g, 5, 14) != 1.0E-6f || f[0] != 'N';
        if (!write) break;
        geo_emit_line(g, fmt_text("A_STATIC," + f, 12) + c_int6(mi(g, 5, 32)) + c_int6(mi(g, 5, 13)) +
                             c_real12(mr(g, 5, 14)) + c_real12(mr(g, 5, 15)) + c_int6(mi(g, 5, 67)) +
                             c_int6(mi(g, 5, 68)) + c_int6(mi(g, 5, 80)));
        break;
    }
    case 1:
        geo_emit_line(g, "A_BUCKLING," + fmt_int(mi(g, 5, 76), 6) + "," + method_label(mi(g, 5, 75)) +
                             c_int6(mi(g, 5, 34)) + c_int6(mi(g, 5, 19)) + c_int6(mi(g, 5, 69)) +
                             c_real12(mr(g, 5, 70)) + c_real12(mr(g, 5, 35)) + c_int6(mi(g, 5, 77)) +
                             c_real12(mr(g, 5, 78)) + c_int6(mi(g, 5, 41)));
        break;
    case 2:
        // The trailing & continues the command on the next line, so the two lines must stay
        // together and in this order.
        geo_emit_line(g, "A_FREQUENCY," + fmt_int(mi(g, 5, 8), 6) + "," + method_label(mi(g, 5, 9)) +
                             c_int6(mi(g, 5, 18)) + c_int6(mi(g, 5, 19)) + c_int6(mi(g, 5, 20)) +
                             c_real12(mr(g, 5, 21)) + c_int6(mi(g, 5, 33)) + ",&");
        geo_emit_line(g, c_real12(mr(g, 5, 22)) + c_int6(mi(g, 5, 36)) + c_real12(mr(g, 5, 37)) + c_int6(mi(g, 5, 41)) +
                             c_real12(mr(g, 5, 74)) + c_int6(mi(g, 5, 79) - 1));
        break;
    case -1:
        geo_emit_line(g, std::string("A_THERMAL,") + (mi(g, 5, 30) == 0 ? "T" : "S") + c_real12(mr(g, 10, 10)) + "," +
                             fmt_int(mi(g, 10, 15), 10) + "," + fmt_int(mi(g, 10, 21), 10) + "," +
                             fmt_int(mi(g, 10, 16), 10));
        break;
    case 4:
        // The three-letter field comes from the same flags helper as for A_STATIC, here fed from
        // fields 49 to 51 of record 7.
        geo_emit_line(g, std::string("A_NONLINEAR,") + (mi(g, 7, 21) == 0 ? "S" : "D") + "," +
                             fmt_int(mi(g, 7, 22), 10) + "," + fmt_int(mi(g, 7, 23), 10) + "," +
                             fmt_int(mi(g, 7, 24), 10) + c_real12(mr(g, 7, 35)) + c_int6(mi(g, 7, 38)) + "," +
                             flags(mi(g, 7, 49), mi(g, 7, 50), mi(g, 7, 51)) + c_int6(mi(g, 7, 52)));
        break;
    case 16: {
        // Fields 1 to 6 of record 16 are integers, 7 to 9 (angles) reals.
        std::string line = "A_AXSHELL";
        for (int f : {1, 5, 1, 2, 3, 4, 6}) line += c_int6(mi(g, 16, f));
        for (int f : {7, 8, 9}) line += c_real12(mr(g, 16, f));
        geo_emit_line(g, line);
        break;
    }
    default: break;
    }
    // True as soon as one of these fields of record 12 leaves its default. Fields 14 and 1 default
    // to 1, so a record of zeros also counts as flow.
    const bool flow = mi(g, 12, 13) != 0 || mi(g, 12, 15) != 0 || mi(g, 12, 10) != 0 || mi(g, 12, 8) != 0 ||
                      mi(g, 12, 9) != 0 || mi(g, 12, 12) != 0 || mi(g, 12, 14) != 1 || mi(g, 12, 1) != 1;
    // Type 10 passes through the switch without output and is handled below, but only while record
    // 12 holds its defaults.
    if (T != 10 || flow) return;
    const std::int32_t f1 = mi(g, 17, 1), f2 = mi(g, 17, 2);
    const char* letter = f1 == 1 ? "S" : f1 == 0 ? "T" : "E";
    // Written only if a setting differs from its default: 1 in fields 1, 2 and 5, 15 in field 4
    // and 1.0E-4 in field 3. Once one differs, all five are stated.
    if (mi(g, 17, 5) != 1 || mi(g, 17, 4) != 15 || mr(g, 17, 3) != 1.0E-4f || f1 != 1 || f2 != 1)
        geo_emit_line(g, std::string("A_MAGNETIC,") + letter + "," + (f2 == 0 ? "MKS" : "CGS") +
                             c_real12(mr(g, 17, 3)) + "," + fmt_int(mi(g, 17, 4), 10) + "," +
                             fmt_int(mi(g, 17, 5), 10));
    // Positive values count as 0 and negative ones are kept: 3 becomes 0 and -3 stays -3. A
    // positive field 7 alone therefore does not cause an EM_OUT line.
    const std::int32_t f7 = mi(g, 17, 7) <= 0 ? mi(g, 17, 7) : 0;
    if (mi(g, 17, 6) != 1 || f7 != 0 || mi(g, 17, 8) != 0)
        geo_emit_line(g, "EM_OUT," + fmt_int(mi(g, 17, 6), 10) + c_int6(f7) + c_int6(mi(g, 17, 8)));
}

}  // namespace geo
