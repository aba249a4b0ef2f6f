// Coupled sets (CPDOF, CPCNS) and constraint equations (CPEQN, CPEQNVAL) of
// the command file: sets of more than nine nodes become several sets that
// share the first node, equations go three terms to a line. A line whose
// values run out before its layout's last group ends with ",".
#include <algorithm>
#include <string>

#include "translate/geo/writer.h"
#include "translate/geo/writer_common.h"

namespace geo {

using namespace shell;

namespace {

const char* dof_label(std::int32_t code) {
    static const char* const kLabels[] = {"UX  ", "UY  ", "UZ  ", "RX  ", "RY  ", "RZ  ", "TEMP"};
    return code >= 1 && code <= 7 ? kLabels[code - 1] : nullptr;
}

// Node count and nodes of a CPCNS record: the count in count_field (at most
// max), the nodes after it.
std::string cpcns_nodes(GeoState& g, std::int32_t r, int count_field, int max) {
    const int c = std::clamp(geo_int(g, TBL_ICT, r, count_field), 0, max);
    std::string s = c_int8(c);
    for (int i = 0; i < c; ++i) s += c_int8(geo_int(g, TBL_ICT, r, count_field + 1 + i));
    return s;
}

}  // namespace

void geo_write_couplings(GeoState& g) {
    g.cs = -1;
    std::int64_t set_number = 0;
    const std::int32_t sets = std::min(geo_int(g, TBL_MAS, 4, 6), 2500);
    for (std::int32_t n = 1; n <= sets && !g.failed; ++n) {
        const std::int32_t r = 2 * n - 1;
        const int m = std::clamp(geo_int(g, TBL_ICT, r, 5), 0, 91);
        const char* label = dof_label(geo_int(g, TBL_ICT, r, 3));
        if (geo_int(g, TBL_ICT, r, 2) == 0 || m == 0 || label == nullptr) continue;
        set_cs(g, geo_int(g, TBL_ICT, r, 4));
        geo_actset_cs(g);
        // Sets of more than nine nodes become several sets that share the first node.
        const int lines = std::max(1, (m - 1 + 7) / 8);
        const std::int32_t first = geo_int(g, TBL_ICT, r, 6);
        for (int i = 1; i <= lines; ++i) {
            const int from = 8 * i - 6, to = std::min(8 * i, m - 1) + 1;
            const int count = 1 + std::max(0, to - from + 1);
            std::string line =
                "CPDOF," + fmt_int(++set_number, 6) + "," + fmt_text(label, 4) + c_int8(count) + c_int8(first);
            for (int k = from; k <= to; ++k) line += c_int8(geo_int(g, TBL_ICT, r, 5 + k));
            if (count + 1 < 10) line += ",";
            geo_emit_line(g, line);
        }
    }
    const std::int32_t type1 = std::min(geo_int(g, TBL_MAS, 4, 21), 2500);
    for (std::int32_t j = 1; j <= type1 && !g.failed; ++j) {
        const std::int32_t r = 2 * j - 1;
        if (geo_int(g, TBL_ICT, r, 21) == 0) continue;
        geo_emit_line(g, "CPCNS," + fmt_int(geo_int(g, TBL_ICT, r, 21), 6) + ",1," +
                             fmt_int(geo_int(g, TBL_ICT, r, 22), 6) + "," + fmt_int(geo_int(g, TBL_ICT, r, 24), 8) +
                             c_int8(geo_int(g, TBL_ICT, r, 25)));
    }
    const std::int32_t type2 = std::min(geo_int(g, TBL_MAS, 4, 22), 2500);
    for (std::int32_t j = 1; j <= type2 && !g.failed; ++j) {
        const std::int32_t r = 2 * j - 1;
        if (geo_int(g, TBL_ICT, r, 41) == 0) continue;
        geo_emit_line(g, "CPCNS," + fmt_int(geo_int(g, TBL_ICT, r, 41), 6) + ",2," +
                             fmt_int(geo_int(g, TBL_ICT, r, 42), 8) + cpcns_nodes(g, r, 43, 4));
    }
    const std::int32_t type3 = std::min(geo_int(g, TBL_MAS, 4, 23), 2500);
    for (std::int32_t j = 1; j <= type3 && !g.failed; ++j) {
        const std::int32_t r = 2 * j - 1;
        if (geo_int(g, TBL_ICT, r, 61) == 0) continue;
        geo_emit_line(g, "CPCNS," + fmt_int(geo_int(g, TBL_ICT, r, 61), 6) + ",3," +
                             fmt_int(geo_int(g, TBL_ICT, r, 62), 8) + cpcns_nodes(g, r, 63, 9));
    }
    const std::int32_t equations = std::min(geo_int(g, TBL_MAS, 4, 7), 2500);
    for (std::int32_t n = 1; n <= equations && !g.failed; ++n) {
        const std::int32_t r = 2 * n;
        const std::int32_t e = geo_int(g, TBL_ICT, r, 2);
        if (e == 0) continue;
        const float constant = geo_real(g, TBL_ICT, r, 3);
        const int t = std::clamp(geo_int(g, TBL_ICT, r, 4), 0, 10);
        const int lines = (t - 1) / 3 + 1;
        for (int i = 1; i <= lines; ++i) {
            const int from = 3 * i - 2, to = std::min(3 * i, t);
            std::string line = "CPEQN," + fmt_int(e, 8) + c_int8(from) + c_int8(std::max(0, to - from + 1));
            for (int k = from; k <= to; ++k) {
                const char* label = dof_label(geo_int(g, TBL_ICT, r, 3 * k + 3));
                line += c_int8(geo_int(g, TBL_ICT, r, 3 * k + 2)) + "," +
                        std::string(label ? label : "  ").substr(0, 2) + "," +
                        fmt_real(geo_real(g, TBL_ICT, r, 3 * k + 4), 12, 6);
            }
            // A line of fewer than three terms runs out of values inside the
            // layout's repeat group, which leaves its separator.
            if (to - from + 1 < 3) line += ",";
            geo_emit_line(g, line);
        }
        if (constant != 0.0f) geo_emit_line(g, "CPEQNVAL," + fmt_int(e, 6) + "," + fmt_real(constant, 12, 6));
    }
}

}  // namespace geo
