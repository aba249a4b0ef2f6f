// Keypoints, lines, areas and CESIZE: the geometry that the area mesher reads.
//
// .MSH record k (k = 1..700) holds keypoint k, the lines that start at
// keypoint k, and line k:
//   1      record number
//   6      k while keypoint k exists, 0 when never given or deleted
//   7-9    keypoint-position integers of the mesher (0; copied by KGEN)
//   10     an integer of the mesher (0)
//   11-13  keypoint X, Y, Z, global Cartesian (KMODIF: as given)
//   14     current coordinate system when the keypoint was given
//   15     first line that starts at keypoint k
//   16     the last further line that starts at keypoint k
//   17-21  line k: its number, keypoints P1 and P2, divisions, spacing ratio
//   22-27  the six reals of L's fields 6 to 11
// .MAS record 40: 1-3 default point of KNODE and KMODIF, 5 highest keypoint,
// 6 highest line, 7 and 8 nodes per side of the next area mesh (CESIZE
// divisions + 1), 9 = 2 once CESIZE was given, 13-15 highest line, area and
// volume mesh numbers.
// The four keypoints of the next area live in DeckContext::area_keypoints.
#include <algorithm>
#include <cmath>

#include "translate/deck/csys.h"
#include "translate/deck/deck_reader.h"
#include "translate/deck/handlers.h"
#include "translate/deck/numtext.h"
#include "translate/deck/store_access.h"
#include "translate/shell/store_schema.h"
#include "translate/shell/utility.h"

namespace deck {

using namespace shell;

namespace {

void raise_highest_keypoint(DeckContext& d, std::int32_t k) {
    if (k > get_i(d, TBL_MAS, 40, 5)) put_i(d, TBL_MAS, 40, 5, k);
}

void write_keypoint(DeckContext& d, std::int32_t k, const float p[3]) {
    put_i(d, TBL_MSH, k, 1, k);
    put_i(d, TBL_MSH, k, 6, k);
    for (int f = 7; f <= 10; ++f) put_i(d, TBL_MSH, k, f, 0);
    for (int i = 0; i < 3; ++i) put_r(d, TBL_MSH, k, 11 + i, p[i]);
    put_i(d, TBL_MSH, k, 14, d.ts.current_csys);
    raise_highest_keypoint(d, k);
}

// A point whose coordinates are all nearly 0 takes the default point.
void default_point(DeckContext& d, float p[3]) {
    if (std::fabs(p[0]) < 1e-7f && std::fabs(p[1]) < 1e-7f && std::fabs(p[2]) < 1e-7f)
        for (int i = 0; i < 3; ++i) p[i] = get_r(d, TBL_MAS, 40, 1 + i);
}

bool read_point(DeckContext& d, int first, float p[3]) {
    for (int i = 0; i < 3; ++i)
        if (field_get_real(d, p[i], 0.0f, 0.0f, 0.0f, first + i) != 0) return false;
    return true;
}

bool keypoint_exists(DeckContext& d, std::int32_t k) { return k >= 1 && get_i(d, TBL_MSH, k, 6) != 0; }

}  // namespace

void cmd_k(DeckContext& d, int) {
    std::int32_t k = 0;
    float p[3];
    if (field_get_int(d, k, 0, 1, d.ts.keypoint_limit, 2) != 0) return deck_reject_command();
    if (!read_point(d, 3, p)) return deck_reject_command();
    if (csys_to_global(d, d.ts.current_csys, p) != 0) {
        // The system is not defined: the keypoint exists at the origin, unnumbered.
        put_i(d, TBL_MSH, k, 1, k);
        put_i(d, TBL_MSH, k, 6, k);
        for (int f = 7; f <= 10; ++f) put_i(d, TBL_MSH, k, f, 0);
        return;
    }
    write_keypoint(d, k, p);
}

void cmd_knode(DeckContext& d, int) {
    std::int32_t k = 0, node = 0;
    if (field_get_int(d, k, 0, 1, d.ts.keypoint_limit, 2) != 0) return deck_reject_command();
    if (field_get_int(d, node, 0, 1, d.ts.node_limit, 3) != 0) return deck_reject_command();
    float p[3] = {0.0f, 0.0f, 0.0f};
    if (present(d, TBL_NOD, node))
        for (int i = 0; i < 3; ++i) p[i] = get_r(d, TBL_NOD, node, 6 + i);
    default_point(d, p);
    write_keypoint(d, k, p);
}

void cmd_kmodif(DeckContext& d, int) {
    std::int32_t k = 0;
    float p[3];
    if (field_get_int(d, k, 0, 1, d.ts.keypoint_limit, 2) != 0) return deck_reject_command();
    if (!read_point(d, 3, p)) return deck_reject_command();
    default_point(d, p);
    write_keypoint(d, k, p);
}

void cmd_kdele(DeckContext& d, int) {
    std::int32_t first = 0, last = 0, inc = 0;
    std::int64_t n = 0;
    if (field_get_range(d, 1, d.ts.keypoint_limit, first, last, inc, n) != 0) return deck_reject_command();
    if (get_i(d, TBL_MAS, 40, 5) <= 0) return;
    for (std::int64_t i = 0; i < n; ++i) put_i(d, TBL_MSH, static_cast<std::int32_t>(first + i * inc), 6, 0);
}

void cmd_kgen(DeckContext& d, int) {
    const std::int32_t lim = d.ts.keypoint_limit;
    std::int32_t times = 0, np1 = 0, np2 = 0, inc = 0, lo = 0, hi = 0, kinc = 0;
    float delta[3];
    if (field_get_int(d, times, 1, 0, 0, 2) != 0) return deck_reject_command();
    if (field_get_int(d, np1, 1, 1, lim, 3) != 0) return deck_reject_command();
    if (field_get_int(d, np2, np1, 1, lim, 4) != 0) return deck_reject_command();
    field_loop_defaults(np1, np2, inc, lo, hi);
    if (field_get_int(d, inc, inc, lo, hi, 5) != 0 || inc == 0) return deck_reject_command();
    if (!read_point(d, 6, delta)) return deck_reject_command();
    if (field_get_int(d, kinc, 0, 0, lim, 9) != 0) return deck_reject_command();
    if (kinc == 0) kinc = highest(d, TBL_MSH);
    if (kinc == 0) times = 1;
    const std::int32_t records = schema_max_records(TBL_MSH, 0);
    std::int64_t last_target = 0;
    std::int64_t a = np1, b = np2;
    for (std::int64_t pass = 1; pass < times; ++pass) {
        const std::int64_t count = (b - a + inc) / inc;
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t m = a + i * inc, t = m + kinc;
            if (m < 1 || t < 1 || t > records) continue;  // no record to hold it
            const auto mk = static_cast<std::int32_t>(m), tk = static_cast<std::int32_t>(t);
            put_i(d, TBL_MSH, tk, 1, tk);
            put_i(d, TBL_MSH, tk, 6, tk);
            for (int f = 7; f <= 9; ++f) put_i(d, TBL_MSH, tk, f, get_i(d, TBL_MSH, mk, f));
            put_i(d, TBL_MSH, tk, 10, 0);
            for (int c = 0; c < 3; ++c) put_r(d, TBL_MSH, tk, 11 + c, get_r(d, TBL_MSH, mk, 11 + c) + delta[c]);
            put_i(d, TBL_MSH, tk, 14, d.ts.current_csys);
            last_target = t;
        }
        a += kinc;
        b += kinc;
        if (a > records) break;
    }
    if (last_target > 0) raise_highest_keypoint(d, static_cast<std::int32_t>(last_target));
}

void cmd_l(DeckContext& d, int) {
    const std::int32_t lim = d.ts.keypoint_limit;
    std::int32_t p1 = 0, p2 = 0, ndiv = 0;
    float space = 1.0f, v[6];
    if (field_get_int(d, p1, 0, 1, lim, 2) != 0) return deck_reject_command();
    if (field_get_int(d, p2, 0, 1, lim, 3) != 0) return deck_reject_command();
    if (field_get_int(d, ndiv, 0, 0, 0, 4) != 0) return deck_reject_command();
    if (field_get_real(d, space, 1.0f, 0.0f, 0.0f, 5) != 0) return deck_reject_command();
    for (int i = 0; i < 6; ++i)
        if (field_get_real(d, v[i], 0.0f, 0.0f, 0.0f, 6 + i) != 0) return deck_reject_command();
    const std::int32_t n = get_i(d, TBL_MAS, 40, 6) + 1;
    if (n > schema_max_records(TBL_MSH, 0)) {
        if (d.ui.stop_box)
            d.ui.stop_box("Line =" + shell::num12(n) + "\rMore lines than the line table holds\rL command ignored");
        return deck_reject_command();
    }
    put_i(d, TBL_MAS, 40, 6, n);
    put_i(d, TBL_MSH, n, 1, n);
    put_i(d, TBL_MSH, p1, get_i(d, TBL_MSH, p1, 15) == 0 ? 15 : 16, n);
    put_i(d, TBL_MSH, n, 17, n);
    put_i(d, TBL_MSH, n, 18, p1);
    put_i(d, TBL_MSH, n, 19, p2);
    put_i(d, TBL_MSH, n, 20, ndiv);
    put_r(d, TBL_MSH, n, 21, space);
    for (int i = 0; i < 6; ++i) put_r(d, TBL_MSH, n, 22 + i, v[i]);
}

void cmd_cesize(DeckContext& d, int) {
    std::int32_t n1 = 0, n2 = 0;
    if (field_get_int(d, n1, 0, 1, d.ts.node_limit, 2) != 0) return deck_reject_command();
    if (field_get_int(d, n2, 0, 1, d.ts.node_limit, 3) != 0) return deck_reject_command();
    put_i(d, TBL_MAS, 40, 7, n1 + 1);
    put_i(d, TBL_MAS, 40, 8, n2 + 1);
    put_i(d, TBL_MAS, 40, 9, 2);
}

bool area_element_type(std::int32_t ansys) {
    static const int kAreaTypes[] = {2,  13, 15, 22, 25, 29, 35, 41, 42, 43, 53, 55, 57, 63,  67,
                                     74, 75, 77, 78, 79, 81, 82, 83, 84, 88, 91, 93, 99, 106, 108};
    return std::find(std::begin(kAreaTypes), std::end(kAreaTypes), ansys) != std::end(kAreaTypes);
}

void cmd_a(DeckContext& d, int) {
    if (!area_element_type(get_i(d, TBL_EGR, d.ts.current_type, 2))) return deck_reject_command();
    // The area holds its keypoints as given, a refused one included (a field
    // that cannot be read holds 0, which names no keypoint): after a refused
    // A no earlier area remains for AMESH to mesh again.
    int bad = -1;
    std::int32_t bad_value = 0;
    for (int j = 0; j < 4; ++j) {
        std::int32_t k = 0;
        const bool read = field_probe_int(d, k, 0, 1, d.ts.keypoint_limit, j + 2) == 0;
        d.area_keypoints[j] = read ? k : 0;
        if (bad < 0 && (!read || !keypoint_exists(d, k))) {
            bad = j;
            bad_value = k;
        }
    }
    if (bad >= 0 && d.ui.stop_box)
        d.ui.stop_box("Keypoint =" + shell::num12(bad_value) + "\rArea corner" + shell::num12(bad + 1) +
                      " is not a defined keypoint\rA command ignored");
}

void cmd_ldele(DeckContext& d, int kind) {
    int table = TBL_LIN, count_field = 13;
    std::int32_t limit = d.ts.line_limit;
    if (kind == 2) {
        table = TBL_ARE;
        count_field = 14;
        limit = d.ts.area_limit;
    }
    if (kind == 3) {
        table = TBL_VOL;
        count_field = 15;
        limit = d.ts.volume_limit;
    }
    std::int32_t first = 0, last = 0, inc = 0;
    std::int64_t n = 0;
    if (field_get_range(d, 1, limit, first, last, inc, n) != 0) return deck_reject_command();
    if (get_i(d, TBL_MAS, 40, count_field) <= 0) return;
    for (std::int64_t i = 0; i < n; ++i) {
        const auto m = static_cast<std::int32_t>(first + i * inc);
        const std::int32_t f1 = get_i(d, table, m, 1);
        if (f1 == 0 || std::abs(f1) != m) continue;
        const std::int32_t n1 = get_i(d, table, m, 2), n2 = get_i(d, table, m, 8);
        const std::int32_t e1 = get_i(d, table, m, 3), e2 = get_i(d, table, m, 9);
        for (int f : {2, 8, 3, 9}) put_i(d, table, m, f, 0);
        put_i(d, table, m, 1, 0);
        if (n1 != 0 && n2 != 0)
            for (std::int64_t x = std::min(n1, n2); x <= std::max(n1, n2); ++x)
                put_i(d, TBL_NOD, static_cast<std::int32_t>(x), 1, 0);
        if (e1 != 0 && e2 != 0)
            for (std::int64_t x = std::min(e1, e2); x <= std::max(e1, e2); ++x)
                put_i(d, TBL_ELE, static_cast<std::int32_t>(x), 1, 0);
    }
    put_i(d, TBL_MAS, 40, count_field, highest(d, table));
}

}  // namespace deck
