// Property sections of the command file: curves (CURDEF, MPCTYP, MPC),
// material properties (MPROP with ACTSET,TP for temperature-dependent ones)
// and the nonlinear group data (NL_GS). Every property is read from its own
// slot of the material record: value in field 3k - 1, temperature table in 3k.
#include "translate/geo/analysis.h"
#include "translate/geo/writer.h"
#include "translate/geo/writer_common.h"

namespace geo {

using namespace shell;

namespace {

// Points (x from record r, y from record r + 1) written two to a line.
void point_lines(GeoState& g, std::int32_t r, std::int32_t n, const std::string& head) {
    const auto point = [&](std::int32_t j) {
        return c_real12(geo_real(g, TBL_ITC, r, 10 + j)) + c_real12(geo_real(g, TBL_ITC, r + 1, 10 + j));
    };
    const std::int32_t m = (n - 1) / 2;
    for (std::int32_t j = 1; j <= m; ++j) geo_emit_line(g, head + c_int6(2 * j - 1) + point(2 * j - 1) + point(2 * j));
    std::string last = head + c_int6(2 * m + 1) + point(2 * m + 1);
    if (2 * m + 2 <= n)
        last += point(2 * m + 2);
    else
        last += ",";
    geo_emit_line(g, last);
}

}  // namespace

void geo_write_curves(GeoState& g) {
    struct Kind {
        std::int32_t first, last;
        const char* name;
    };
    static const Kind kKinds[] = {{2, 200, "TIME"},    {202, 400, "TEMP"},   {402, 800, "MPC"}, {802, 850, "AXCOS"},
                                  {852, 900, "AXSIN"}, {902, 950, "AXLOAD"}, {952, 1000, "BHC"}};
    constexpr std::int32_t kMaxPoints = 1013;  // real fields 11..1024 of a record
    for (const Kind& k : kKinds) {
        const bool mpc = std::string(k.name) == "MPC";
        float last_time = -999.0f;
        for (std::int32_t r = k.first; r <= k.last && !g.failed; r += 2) {
            if (mpc) {
                const float t = geo_real(g, TBL_ITC, r, 4);
                if (t == last_time) continue;
                last_time = t;
            }
            const std::int32_t number = geo_int(g, TBL_ITC, r, 1), n = geo_int(g, TBL_ITC, r, 2);
            if (number == 0 || n <= 0) continue;
            const std::int32_t points = n > kMaxPoints ? kMaxPoints : n;
            if (!mpc) {
                point_lines(g, r, points, "CURDEF," + fmt_text(k.name, 6) + c_int6(number));
                continue;
            }
            const std::int32_t typ = geo_int(g, TBL_ITC, r, 3) - 1;
            if (typ >= 0) geo_emit_line(g, "MPCTYP," + fmt_int(number, 6) + c_int6(typ));
            point_lines(g, r, points, "MPC," + fmt_int(number, 6) + c_real12(geo_real(g, TBL_ITC, r, 4)));
        }
    }
}

void geo_write_materials(GeoState& g) {
    static const char* const kLabels[52] = {
        "",         "EX",       "EY",     "EZ",     "NUXY",  "NUYZ",   "NUXZ",  "GXY",      "GYZ",   "GXZ",    "ALPX",
        "ALPY",     "ALPZ",     "DENS",   "C",      "KX",    "KY",     "KZ",    "HC",       "",      "FRCANG", "COHESN",
        "EMIS",     "VISC",     "RSVX",   "RSVY",   "RSVZ",  "SIGYLD", "ETAN",  "SIGXT",    "SIGXC", "SIGYT",  "SIGYC",
        "SIGXYT",   "SIGXYC",   "CREEPC", "CREEPX", "",      "",       "",      "FL_MODEL", "",      "",       "BETA",
        "MOONEY_A", "MOONEY_B", "MPERM",  "ECON",   "PMAGX", "PMAGY",  "PMAGZ", "PERMIT"};
    // Slot order of the lines: 1-18 (without 19), 20-34, BETA, MPERM, 47-51,
    // creep, the Mooney constants; the flow model only when it is switched on.
    std::vector<int> order;
    for (int k = 1; k <= 18; ++k) order.push_back(k);
    for (int k = 20; k <= 34; ++k) order.push_back(k);
    order.push_back(43);
    order.push_back(46);
    for (int k = 47; k <= 51; ++k) order.push_back(k);
    for (int k : {35, 36, 44, 45}) order.push_back(k);
    if (geo_int(g, TBL_MAS, 12, 11) == 1) order.push_back(40);

    if (geo_has_records(g, TBL_ITC)) g.tp = -1;
    const std::int32_t highest = geo_highest(g, TBL_MAT);
    for (std::int32_t r = 1; r <= highest; ++r)
        if (geo_present(g, TBL_MAT, r)) list_find_cached(g, r);
    for (std::size_t i = 0; i < g.materials.items.size() && !g.failed; ++i) {
        const std::int32_t m = g.materials.items[i];
        if (m < 1 || !geo_present(g, TBL_MAT, m)) continue;
        const std::int64_t position = static_cast<std::int64_t>(i) + 1;
        for (int k : order) {
            const float value = geo_real(g, TBL_MAT, m, 3 * k - 1);
            // NUXY is always stated unless it is the suite's own default of 0.3.
            if (k == 4 ? value == 0.3f : value == 0.0f) continue;
            set_tp(g, geo_int(g, TBL_MAT, m, 3 * k));
            geo_actset_tp(g);
            geo_emit_line(g, "MPROP," + fmt_int(position, 6) + "," + fmt_text(kLabels[k], 8) + c_real12(value));
        }
    }
}

void geo_write_nl_gs(GeoState& g) {
    std::int32_t last_group = 0;
    const std::int32_t highest = geo_highest(g, TBL_MSH);
    for (std::int32_t r = 401; r <= highest && !g.failed; ++r) {
        if (!geo_present(g, TBL_MSH, r)) continue;
        const std::int32_t group = geo_int(g, TBL_MSH, r, 2);
        if (group != last_group) geo_emit_line(g, "ACTSET,EG," + fmt_int(group, 6));
        last_group = group;
        std::string values;
        int count = 0;
        for (int f = 3; f <= 11; ++f) {
            const std::int32_t v = geo_int(g, TBL_MSH, r, f);
            if (v == 0) break;
            values += c_int6(v);
            ++count;
        }
        if (count == 0) continue;
        geo_emit_line(g, "NL_GS," + fmt_int(r - 400, 6) + values + (count < 9 ? "," : ""));
    }
}

}  // namespace geo
