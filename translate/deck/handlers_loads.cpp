// Nodal constraints and loads (D, F, NT, HFLOW, Q, T and their DELE and GEN
// forms), element face loads (EP, EC, QE and their DELE and GEN forms, SF,
// SFE, SFBEAM), the model temperatures (TOFFST, TREF, TUNIF) and the inertia
// loads of a load case (ACEL, OMEGA, DOMEGA, CGOM, DCGOM, CGLOC).
//
// Tables written (record number = node, element or load case):
//  .DSP  nodal constraints and nodal thermal values, no load cases:
//        1 node, 2 system of D, 3 flag word (digit k = component k), 4-9
//        values of components 1-6, 10 TEMP of D, 12 thermal flag word
//        (digit 1 temperature, digit 7 heat), 13 temperature, 14 its curve,
//        19 heat, 22 its curve, 23 temperature table of the heat.
//  .LOD  nodal forces by load case: 1 node, 2-7 curves of components 1-6; the
//        block of load case lc starts after base = w + (w / 100)(lc - 101),
//        w = .MAS 3 field 49: base+1 system, base+2 flag word (digit k force
//        k, digit 7 temperature), base+3..base+8 components 1-6, base+9 TEMP.
//  .PSR  face pressures by load case: 1 element, 2-7 curves of faces 1-6;
//        base = w + (w / 100)(lc - 101) - 1, w = .MAS 3 field 11: base+2 face
//        flag word (digit f = 4), base+3..base+8 pressures of faces 1-6.
//  .EPR  convection, heat flux and heat generation, no load cases: 37 flag
//        word of convection, 38-43 film coefficients, 44-49 bulk
//        temperatures, 50 heat generation, 52-57 temperature tables of the
//        heat flux, 63 flag word of heat flux, 64-69 heat fluxes, 70-87
//        curves, 88/89 curve and table of the heat generation, 90-95 tables
//        of the convection.
//  .BML  beam loads, 32 fields per load case from B = 32 (lc - 1): five
//        concentrated loads (B+3n-1 key, B+3n offset, B+3n+1 value; count in
//        B+17) and three distributed loads (B+5n+13..B+5n+17 key, offset I,
//        value I, offset J, value J; count in B+33).
//  .ILC  inertia loads of load case r: 3 flag word (digits 1-6 ACEL, OMEGA,
//        DOMEGA, CGOM, DCGOM, CGLOC), 10-14 curves, 15-32 the six vectors.
// A load case that has no room in its table, and a beam load beyond the
// slots of its load case, are refused with a message naming the command.
#include <algorithm>
#include <cmath>
#include <optional>

#include "translate/deck/deck_reader.h"
#include "translate/deck/handlers.h"
#include "translate/deck/numtext.h"
#include "translate/deck/store_access.h"
#include "translate/shell/utility.h"

namespace deck {

using namespace shell;

namespace {

constexpr int kLodWords = 419;
constexpr int kPsrWords = 444;
constexpr int kBmlLoadCases = 50;
constexpr int kIlcRecords = 100;

// Members first, first + inc, ... of a numbered range.
struct Range {
    std::int32_t first = 1, inc = 1;
    std::int64_t count = 0;
    std::int32_t at(std::int64_t i) const { return static_cast<std::int32_t>(first + i * inc); }
};

// A range from field kn (its default def, 1..limit) to field ke by field ki.
// With all_table, the word ALL in field kn gives 1 to the table's highest
// record. Returns 1 when a field is refused.
int read_range(DeckContext& d, int kn, int ke, int ki, std::int32_t def, std::int32_t limit, int all_table, Range& r) {
    if (all_table != 0 && field_is(d, kn, "ALL")) {
        r.first = 1;
        r.inc = 1;
        r.count = highest(d, all_table);
        return 0;
    }
    std::int32_t first = 0, last = 0, inc = 0, lo = 0, hi = 0;
    if (field_get_int(d, first, def, 1, limit, kn) != 0) return 1;
    if (ke != 0 && field_get_int(d, last, first, 1, limit, ke) != 0) return 1;
    if (ke == 0) last = first;
    field_loop_defaults(first, last, inc, lo, hi);
    if (ki != 0 && (field_get_int(d, inc, inc, lo, hi, ki) != 0 || inc == 0)) return 1;
    r.first = first;
    r.inc = inc;
    r.count = std::max<std::int64_t>(0, (static_cast<std::int64_t>(last) - first + inc) / inc);
    return 0;
}

// The current load case; a value below 1 becomes 1 (stored back when asked).
std::int32_t take_load_case(DeckContext& d, bool store_back) {
    std::int32_t lc = get_i(d, TBL_MAS, 3, 31);
    if (lc < 1) {
        lc = 1;
        if (store_back) put_i(d, TBL_MAS, 3, 31, lc);
    }
    return lc;
}

void refuse_load_case(DeckContext& d, std::int32_t lc, std::int64_t capacity, const char* what) {
    if (d.ui.stop_box)
        d.ui.stop_box("Load case =" + shell::num12(lc) + "\r" + what + " hold load cases 1 to" +
                      shell::num12(capacity) + "\r" + message_quote(d.cmd.word()) + " command ignored");
}

// Base of the load case's block in a record of `words` words, by the
// position word of .MAS record 3 field `word_field` (less `shift`), when the
// block's `width` fields fit; 0 and a message otherwise.
std::int64_t block_base(DeckContext& d, std::int32_t lc, int word_field, int shift, int width, int words,
                        const char* what) {
    const std::int64_t w = get_i(d, TBL_MAS, 3, word_field);
    const auto base_of = [&](std::int64_t l) { return w + (w / 100) * (l - 101) - shift; };
    const auto fits = [&](std::int64_t l) { return base_of(l) >= 1 && base_of(l) + width <= words; };
    if (fits(lc)) return base_of(lc);
    std::int64_t capacity = 0;
    while (capacity < 100 && fits(capacity + 1)) ++capacity;
    refuse_load_case(d, lc, capacity, what);
    return 0;
}

std::int64_t lod_base(DeckContext& d, std::int32_t lc) { return block_base(d, lc, 49, 0, 9, kLodWords, "Nodal loads"); }
std::int64_t psr_base(DeckContext& d, std::int32_t lc) {
    return block_base(d, lc, 11, 1, 8, kPsrWords, "Face pressures");
}

void set_kind_digits(DeckContext& d, std::int32_t lc, std::initializer_list<int> digits) {
    std::int32_t w = get_i(d, TBL_MAS, 23, lc);
    for (int k : digits) w = digit_set(w, k, 1);
    put_i(d, TBL_MAS, 23, lc, w);
}

bool node_exists(DeckContext& d, std::int32_t n) { return n >= 1 && present(d, TBL_NOD, n); }
bool element_exists(DeckContext& d, std::int32_t e) { return e >= 1 && present(d, TBL_ELE, e); }
bool in_limit(std::int64_t v, std::int32_t limit) { return v >= 1 && v <= limit; }

// Face range of field k: ALL gives 1 to 6, a number 1..6 that one face.
int field_face_range(DeckContext& d, int k, int& lo, int& hi) {
    if (field_is(d, k, "ALL")) {
        lo = 1;
        hi = 6;
        return 0;
    }
    std::int32_t f = 0;
    if (field_get_int(d, f, 1, 1, 6, k) != 0) return 1;
    lo = hi = f;
    return 0;
}

int format_shift(const DeckContext& d) { return d.cmd.format_flag == 1 ? 1 : 0; }

// Mean of the non-zero values among fields first..last; 0 when none. False
// when a field is refused.
bool mean_nonzero(DeckContext& d, int first, int last, float& mean) {
    double sum = 0.0;
    int n = 0;
    for (int k = first; k <= last; ++k) {
        float v = 0.0f;
        if (field_get_real(d, v, 0.0f, 0.0f, 0.0f, k) != 0) return false;
        if (v != 0.0f) {
            sum += v;
            ++n;
        }
    }
    mean = n == 0 ? 0.0f : static_cast<float>(sum / n);
    return true;
}

// The node range starting in field 2 (its end and increment in fields ke and
// ki, 0: none) and the real of field value_field.
int read_nodes_value(DeckContext& d, int ke, int ki, int value_field, Range& r, float& value) {
    if (read_range(d, 2, ke, ki, 1, d.ts.node_limit, TBL_NOD, r) != 0) return 1;
    return field_get_real(d, value, 0.0f, 0.0f, 0.0f, value_field);
}

// The node range of fields 2, 6 and 7, the degree of freedom named in field
// 3 and the value of field 4.
int read_nodes_dof_value(DeckContext& d, Range& r, int& c, float& value) {
    if (read_range(d, 2, 6, 7, 1, d.ts.node_limit, TBL_NOD, r) != 0) return 1;
    if (field_dof_code(d, 3, c) != 0) return 1;
    return field_get_real(d, value, 0.0f, 0.0f, 0.0f, 4);
}

// Element loop E1, E2, EINC (fields 2 to 4) and the faces of field 5.
struct FaceLoop {
    std::int32_t first = 0, last = 0, inc = 0;
    int lo = 0, hi = 0;
};

int read_face_loop(DeckContext& d, FaceLoop& l) {
    std::int32_t lo_i = 0, hi_i = 0;
    if (field_get_int(d, l.first, 0, 1, d.ts.element_limit, 2) != 0) return 1;
    if (field_get_int(d, l.last, l.first, l.first, d.ts.element_limit, 3) != 0) return 1;
    field_loop_defaults(l.first, l.last, l.inc, lo_i, hi_i);
    if (field_get_int(d, l.inc, l.inc, lo_i, hi_i, 4) != 0) return 1;
    return field_face_range(d, 5, l.lo, l.hi);
}

// Pressure `value` on faces lo..hi of element e in the load-case block at
// `base`, each face with the current load curve.
void put_pressure(DeckContext& d, std::int32_t e, std::int64_t base, int lo, int hi, float value) {
    const std::int32_t curve = get_i(d, TBL_MAS, 3, 38);
    put_i(d, TBL_PSR, e, 1, e);
    std::int32_t flag = get_i(d, TBL_PSR, e, static_cast<int>(base + 2));
    for (int f = lo; f <= hi; ++f) {
        flag = digit_set(flag, f, 4);
        put_i(d, TBL_PSR, e, f + 1, curve);
        put_r(d, TBL_PSR, e, static_cast<int>(base + f + 2), value);
    }
    put_i(d, TBL_PSR, e, static_cast<int>(base + 2), flag);
}

// Convection on faces lo..hi of element e: the film coefficient and the bulk
// temperature where given, and the current curve number.
void put_convection(DeckContext& d, std::int32_t e, int lo, int hi, std::optional<float> film,
                    std::optional<float> bulk) {
    put_i(d, TBL_EPR, e, 1, e);
    std::int32_t flag = get_i(d, TBL_EPR, e, 37);
    for (int f = lo; f <= hi; ++f) {
        flag = digit_set(flag, f, 4);
        if (film) put_r(d, TBL_EPR, e, f + 37, *film);
        if (bulk) put_r(d, TBL_EPR, e, f + 43, *bulk);
        put_i(d, TBL_EPR, e, f + 89, d.ts.curve_number);
    }
    put_i(d, TBL_EPR, e, 37, flag);
}

}  // namespace

// ---------------------------------------------------------------- nodal constraints and loads

void cmd_d(DeckContext& d, int) {
    Range r;
    float value = 0.0f;
    if (read_nodes_value(d, 6, 7, 4, r, value) != 0) return deck_reject_command();
    if (field_is(d, 3, "TEMP")) {
        const std::int32_t lc = take_load_case(d, true);
        const std::int64_t base = lod_base(d, lc);
        if (base == 0) return deck_reject_command();
        put_i(d, TBL_MAS, 23, lc, 111);
        for (std::int64_t i = 0; i < r.count; ++i) {
            const std::int32_t n = r.at(i);
            put_i(d, TBL_LOD, n, 1, n);
            const int flag_field = static_cast<int>(base + 2);
            put_i(d, TBL_LOD, n, flag_field, digit_set(get_i(d, TBL_LOD, n, flag_field), 7, 1));
            put_r(d, TBL_LOD, n, static_cast<int>(base + 9), value);
        }
        return;
    }
    // The labels of fields 3 and 8 to 12; after ALL the blank ones go on 2, 3 ...
    int codes[6], known = 0;
    for (int k : {3, 8, 9, 10, 11, 12}) {
        int c = 0;
        if (field_probe_dof_code(d, k, c) == 0 && c >= 1 && c <= 7) codes[known++] = c;
    }
    for (std::int64_t i = 0; i < r.count; ++i) {
        const std::int32_t n = r.at(i);
        put_i(d, TBL_DSP, n, 1, n);
        put_i(d, TBL_DSP, n, 2, d.ts.current_csys);
        std::int32_t flag = get_i(d, TBL_DSP, n, 3);
        for (int j = 0; j < known; ++j) {
            put_r(d, TBL_DSP, n, codes[j] + 3, value);
            flag = digit_set(flag, codes[j], 1);
        }
        put_i(d, TBL_DSP, n, 3, flag);
    }
}

void cmd_f(DeckContext& d, int) {
    Range r;
    int c = 0;
    float value = 0.0f;
    if (read_nodes_dof_value(d, r, c, value) != 0) return deck_reject_command();
    const std::int32_t lc = take_load_case(d, true);
    const std::int64_t base = lod_base(d, lc);
    if (base == 0) return deck_reject_command();
    set_kind_digits(d, lc, {1, 3, 4});
    for (std::int64_t i = 0; i < r.count; ++i) {
        const std::int32_t n = r.at(i);
        put_i(d, TBL_LOD, n, 1, n);
        put_i(d, TBL_LOD, n, static_cast<int>(base + 1), d.ts.current_csys);
        const int flag_field = static_cast<int>(base + 2);
        const std::int32_t flag = get_i(d, TBL_LOD, n, flag_field);
        put_r(d, TBL_LOD, n, static_cast<int>(base + c + 2), value);
        put_i(d, TBL_LOD, n, flag_field, digit_set(flag, c, 1));
    }
}

namespace {

// One nodal thermal value on an existing node: flag digit, value field, and
// for heat the temperature-table number.
void write_thermal(DeckContext& d, std::int32_t n, int digit, int value_field, float value) {
    put_i(d, TBL_DSP, n, 1, n);
    put_i(d, TBL_DSP, n, 12, digit_set(get_i(d, TBL_DSP, n, 12), digit, 1));
    put_r(d, TBL_DSP, n, value_field, value);
    if (digit == 7) put_i(d, TBL_DSP, n, 23, d.ts.curve_number);
}

void put_thermal(DeckContext& d, std::int32_t n, int digit, int value_field, float value) {
    if (node_exists(d, n)) write_thermal(d, n, digit, value_field, value);
}

}  // namespace

void cmd_nt(DeckContext& d, int) {
    Range r;
    float value = 0.0f;
    if (read_nodes_value(d, 6, 7, 4, r, value) != 0) return deck_reject_command();
    if (!field_is(d, 3, "TEMP")) return deck_reject_command();
    for (std::int64_t i = 0; i < r.count; ++i) put_thermal(d, r.at(i), 1, 13, value);
}

void cmd_hflow(DeckContext& d, int) {
    Range r;
    int c = 0;
    float value = 0.0f;
    if (read_nodes_dof_value(d, r, c, value) != 0) return deck_reject_command();
    for (std::int64_t i = 0; i < r.count; ++i) put_thermal(d, r.at(i), 7, 19, value);
}

void cmd_q(DeckContext& d, int) {
    Range r;
    float value = 0.0f;
    if (read_nodes_value(d, 0, 0, 3, r, value) != 0) return deck_reject_command();
    for (std::int64_t i = 0; i < r.count; ++i) put_thermal(d, r.at(i), 7, 19, value);
}

void cmd_t(DeckContext& d, int) {
    Range r;
    float value = 0.0f, second = 0.0f;
    if (read_nodes_value(d, 0, 0, 3, r, value) != 0) return deck_reject_command();
    if (field_get_real(d, second, 0.0f, 0.0f, 0.0f, 4) != 0 || second != 0.0f) return deck_reject_command();
    for (std::int64_t i = 0; i < r.count; ++i) put_thermal(d, r.at(i), 1, 13, value);
}

namespace {

void thermal_dele(DeckContext& d, int digit, int value_field) {
    Range r;
    if (read_range(d, 2, 3, 4, 1, d.ts.node_limit, TBL_NOD, r) != 0) return deck_reject_command();
    for (std::int64_t i = 0; i < r.count; ++i) {
        const std::int32_t n = r.at(i);
        if (!node_exists(d, n) || !present(d, TBL_DSP, n)) continue;
        put_i(d, TBL_DSP, n, 12, digit_set(get_i(d, TBL_DSP, n, 12), digit, 0));
        put_r(d, TBL_DSP, n, value_field, 0.0f);
    }
}

// Copies of existing nodal values to n + k INC, k = 1..ITIME, each adding DVAL.
void thermal_gen(DeckContext& d, int digit, int value_field) {
    std::int32_t times = 0, inc = 0;
    if (field_get_int(d, times, 0, 0, 0, 2) != 0) return deck_reject_command();
    if (field_get_int(d, inc, 0, 0, 0, 3) != 0) return deck_reject_command();
    Range r;
    if (read_range(d, 4, 5, 6, 1, d.ts.node_limit, TBL_NOD, r) != 0) return deck_reject_command();
    float dval = 0.0f;
    if (field_get_real(d, dval, 0.0f, 0.0f, 0.0f, 7) != 0) return deck_reject_command();
    if (times < 1) return;
    for (std::int64_t i = 0; i < r.count; ++i) {
        const std::int32_t n = r.at(i);
        if (!node_exists(d, n)) continue;
        float v = get_r(d, TBL_DSP, n, value_field);
        // Copies onto the node itself (INC 0) leave the last one standing.
        const std::int64_t copies = inc == 0 ? 1 : times;
        if (inc == 0) v += dval * static_cast<float>(times - 1);
        for (std::int64_t k = 1; k <= copies; ++k) {
            const std::int64_t t = n + k * inc;
            if (!in_limit(t, d.ts.node_limit)) break;
            v += dval;
            write_thermal(d, static_cast<std::int32_t>(t), digit, value_field, v);
        }
    }
}

}  // namespace

void cmd_qdele(DeckContext& d, int) { thermal_dele(d, 7, 19); }
void cmd_tdele(DeckContext& d, int) { thermal_dele(d, 1, 13); }
void cmd_qgen(DeckContext& d, int) { thermal_gen(d, 7, 19); }
void cmd_tgen(DeckContext& d, int) { thermal_gen(d, 1, 13); }

void cmd_nodal_dele(DeckContext& d, int kind) {
    Range r;
    if (read_range(d, 2, 4, 5, 1, d.ts.node_limit, TBL_NOD, r) != 0) return deck_reject_command();
    int c = 0;
    const bool all = field_is(d, 3, "ALL");
    if (field_dof_code(d, 3, c) != 0) return deck_reject_command();
    // ALL and TEMP stand for the six components together.
    const int lo = (all || c == 7) ? 1 : c, hi = (all || c == 7) ? 6 : c;
    int table = TBL_DSP, flag_field = 3, value_base = 3, digit = 0, value_field = 0;
    switch (kind) {
    case 1: break;
    case 2: {
        const std::int64_t base = lod_base(d, take_load_case(d, true));
        if (base == 0) return deck_reject_command();
        table = TBL_LOD;
        flag_field = static_cast<int>(base + 2);
        value_base = static_cast<int>(base + 2);
        break;
    }
    case 3:
        flag_field = 12;
        digit = 1;
        value_field = 13;
        break;
    case 4:
        flag_field = 12;
        digit = 7;
        value_field = 19;
        break;
    default: return deck_reject_command();
    }
    for (std::int64_t i = 0; i < r.count; ++i) {
        const std::int32_t n = r.at(i);
        std::int32_t flag = get_i(d, table, n, flag_field);
        if (digit != 0) {
            put_r(d, table, n, value_field, 0.0f);
            flag = digit_set(flag, digit, 0);
        } else {
            for (int k = lo; k <= hi; ++k) {
                put_r(d, table, n, value_base + k, 0.0f);
                flag = digit_set(flag, k, 0);
            }
        }
        put_i(d, table, n, flag_field, flag);
    }
}

// ---------------------------------------------------------------- face loads, old form

void cmd_ep(DeckContext& d, int) {
    Range r;
    if (read_range(d, 2, 6, 7, 0, d.ts.element_limit, 0, r) != 0) return deck_reject_command();
    int lo = 0, hi = 0;
    if (field_face_range(d, 3, lo, hi) != 0) return deck_reject_command();
    float value = 0.0f;
    if (field_get_real(d, value, 0.0f, 0.0f, 0.0f, 4) != 0) return deck_reject_command();
    const std::int32_t lc = take_load_case(d, true);
    const std::int64_t base = psr_base(d, lc);
    if (base == 0) return deck_reject_command();
    set_kind_digits(d, lc, {1, 3, 5});
    for (std::int64_t i = 0; i < r.count; ++i)
        if (element_exists(d, r.at(i))) put_pressure(d, r.at(i), base, lo, hi, value);
}

void cmd_epdele(DeckContext& d, int) {
    FaceLoop l;
    if (read_face_loop(d, l) != 0) return deck_reject_command();
    const std::int64_t base = psr_base(d, take_load_case(d, true));
    if (base == 0) return deck_reject_command();
    for (std::int64_t e = l.first; e <= l.last; e += l.inc) {
        const auto el = static_cast<std::int32_t>(e);
        if (!element_exists(d, el)) continue;
        std::int32_t flag = get_i(d, TBL_PSR, el, static_cast<int>(base + 2));
        for (int f = l.lo; f <= l.hi; ++f) {
            put_r(d, TBL_PSR, el, static_cast<int>(base + f + 2), 0.0f);
            flag = digit_set(flag, f, 0);
            put_i(d, TBL_PSR, el, f + 1, 0);
        }
        put_i(d, TBL_PSR, el, static_cast<int>(base + 2), flag);
        for (int k = 8; k <= 11; ++k) put_i(d, TBL_PSR, el, k, 0);
    }
}

namespace {

// ITIME, INC, E1, E2, EINC and the face of EPGEN and ECGEN.
struct GenFields {
    std::int32_t times = 0, inc = 0, e1 = 0, e2 = 0, einc = 1;
    int lo = 1, hi = 1;
};

int read_gen(DeckContext& d, GenFields& g) {
    const std::int32_t lim = d.ts.element_limit;
    std::int32_t a = 0, b = 0;
    if (field_get_int(d, g.times, 0, 1, lim, 2) != 0) return 1;
    if (field_get_int(d, g.inc, 1, 1, lim, 3) != 0) return 1;
    if (field_get_int(d, g.e1, 0, 1, lim, 4) != 0) return 1;
    if (field_get_int(d, g.e2, g.e1, g.e1, lim, 5) != 0) return 1;
    field_loop_defaults(g.e1, g.e2, g.einc, a, b);
    if (field_get_int(d, g.einc, g.einc, a, b, 6) != 0) return 1;
    return field_face_range(d, 7, g.lo, g.hi);
}

}  // namespace

void cmd_epgen(DeckContext& d, int) {
    GenFields g;
    if (read_gen(d, g) != 0) return deck_reject_command();
    const std::int32_t lc = take_load_case(d, true);
    const std::int64_t base = psr_base(d, lc);
    if (base == 0) return deck_reject_command();
    set_kind_digits(d, lc, {1, 3, 5});
    const std::int32_t curve = get_i(d, TBL_MAS, 3, 38);
    for (std::int64_t k = 1; k <= g.times && g.e1 + k * g.inc <= d.ts.element_limit; ++k) {
        for (std::int64_t e = g.e1; e <= g.e2; e += g.einc) {
            const std::int64_t t = e + k * g.inc;
            if (!in_limit(t, d.ts.element_limit)) break;
            const auto tn = static_cast<std::int32_t>(t), en = static_cast<std::int32_t>(e);
            put_i(d, TBL_PSR, tn, 1, tn);
            std::int32_t flag = get_i(d, TBL_PSR, tn, static_cast<int>(base + 2));
            for (int f = g.lo; f <= g.hi; ++f) {
                flag = digit_set(flag, f, 4);
                put_i(d, TBL_PSR, tn, f + 1, curve);
                put_r(d, TBL_PSR, tn, static_cast<int>(base + f + 2),
                      get_r(d, TBL_PSR, en, static_cast<int>(base + f + 2)));
            }
            put_i(d, TBL_PSR, tn, static_cast<int>(base + 2), flag);
        }
    }
}

void cmd_ec(DeckContext& d, int) {
    Range r;
    if (field_is(d, 2, "ALL")) {
        r.count = highest(d, TBL_ELE);
    } else {
        std::int32_t first = 0, last = 0, inc = 0, lo_i = 0, hi_i = 0;
        if (field_get_int(d, first, 1, 0, 0, 2) != 0) return deck_reject_command();
        if (field_get_int(d, last, first, 1, d.ts.element_limit, 6) != 0) return deck_reject_command();
        field_loop_defaults(first, last, inc, lo_i, hi_i);
        if (field_get_int(d, inc, inc, lo_i, hi_i, 7) != 0) return deck_reject_command();
        r.first = first;
        r.inc = inc;
        r.count = std::max<std::int64_t>(0, (static_cast<std::int64_t>(last) - first + inc) / inc);
    }
    int lo = 0, hi = 0;
    if (field_face_range(d, 3, lo, hi) != 0) return deck_reject_command();
    float h = 0.0f, tb = 0.0f;
    if (field_get_real(d, h, 0.0f, 0.0f, 0.0f, 4) != 0) return deck_reject_command();
    if (field_get_real(d, tb, 0.0f, 0.0f, 0.0f, 5) != 0) return deck_reject_command();
    for (std::int64_t i = 0; i < r.count; ++i)
        if (element_exists(d, r.at(i))) put_convection(d, r.at(i), lo, hi, h, tb);
}

void cmd_ecdele(DeckContext& d, int) {
    FaceLoop l;
    if (read_face_loop(d, l) != 0) return deck_reject_command();
    for (std::int64_t e = l.first; e <= l.last; e += l.inc) {
        const auto el = static_cast<std::int32_t>(e);
        if (!element_exists(d, el) || !present(d, TBL_EPR, el)) continue;
        std::int32_t flag = get_i(d, TBL_EPR, el, 37);
        for (int f = l.lo; f <= l.hi; ++f) {
            put_r(d, TBL_EPR, el, f + 37, 0.0f);
            put_r(d, TBL_EPR, el, f + 43, 0.0f);
            flag = digit_set(flag, f, 0);
        }
        put_i(d, TBL_EPR, el, 37, flag);
    }
}

void cmd_ecgen(DeckContext& d, int) {
    GenFields g;
    if (read_gen(d, g) != 0) return deck_reject_command();
    for (std::int64_t k = 1; k <= g.times && g.e1 + k * g.inc <= d.ts.element_limit; ++k) {
        for (std::int64_t e = g.e1; e <= g.e2; e += g.einc) {
            const auto en = static_cast<std::int32_t>(e);
            const std::int64_t t = e + k * g.inc;
            if (!in_limit(t, d.ts.element_limit)) break;
            if (!element_exists(d, en)) continue;
            const auto tn = static_cast<std::int32_t>(t);
            put_i(d, TBL_EPR, tn, 1, tn);
            std::int32_t flag = get_i(d, TBL_EPR, tn, 37);
            for (int f = g.lo; f <= g.hi; ++f) {
                put_r(d, TBL_EPR, tn, f + 37, get_r(d, TBL_EPR, en, f + 37));
                put_r(d, TBL_EPR, tn, f + 43, get_r(d, TBL_EPR, en, f + 43));
                flag = digit_set(flag, f, 4);
                put_i(d, TBL_EPR, tn, f + 89, d.ts.curve_number);
            }
            put_i(d, TBL_EPR, tn, 37, flag);
        }
    }
}

void cmd_qe(DeckContext& d, int) {
    std::int32_t e = 0;
    float value = 0.0f;
    if (field_get_int(d, e, 0, 1, d.ts.element_limit, 2) != 0) return deck_reject_command();
    if (field_get_real(d, value, 0.0f, 0.0f, 0.0f, 3) != 0) return deck_reject_command();
    if (!element_exists(d, e)) return;
    put_i(d, TBL_EPR, e, 1, e);
    put_r(d, TBL_EPR, e, 50, value);
    put_i(d, TBL_EPR, e, 89, d.ts.curve_number);
}

void cmd_qedele(DeckContext& d, int) {
    Range r;
    if (read_range(d, 2, 3, 4, 1, d.ts.element_limit, TBL_ELE, r) != 0) return deck_reject_command();
    for (std::int64_t i = 0; i < r.count; ++i)
        if (element_exists(d, r.at(i))) put_r(d, TBL_EPR, r.at(i), 50, 0.0f);
}

void cmd_qegen(DeckContext& d, int) {
    const std::int32_t lim = d.ts.element_limit;
    std::int32_t times = 0, inc = 0, e1 = 0, e2 = 0, einc = 0, a = 0, b = 0;
    if (field_get_int(d, times, 1, 1, lim, 2) != 0) return deck_reject_command();
    if (field_get_int(d, inc, 0, -lim, lim, 3) != 0) return deck_reject_command();
    if (field_get_int(d, e1, 0, 1, lim, 4) != 0) return deck_reject_command();
    if (field_get_int(d, e2, e1, 1, lim, 5) != 0) return deck_reject_command();
    field_loop_defaults(e1, e2, einc, a, b);
    if (field_get_int(d, einc, einc, a, b, 6) != 0) return deck_reject_command();
    const std::int64_t count = std::max<std::int64_t>(0, (static_cast<std::int64_t>(e2) - e1 + einc) / einc);
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t e = e1 + i * einc;
        const auto en = static_cast<std::int32_t>(e);
        if (!present(d, TBL_EPR, en)) continue;
        const float v = get_r(d, TBL_EPR, en, 50);
        for (std::int64_t k = 1; k <= (inc == 0 ? 1 : times); ++k) {
            const std::int64_t t = e + k * inc;
            if (!in_limit(t, lim)) break;
            const auto tn = static_cast<std::int32_t>(t);
            put_i(d, TBL_EPR, tn, 1, tn);
            put_r(d, TBL_EPR, tn, 50, v);
            put_i(d, TBL_EPR, tn, 89, d.ts.curve_number);
        }
    }
}

// ---------------------------------------------------------------- temperatures

namespace {
void master_temperature(DeckContext& d, int field) {
    float v = 0.0f;
    if (field_get_real(d, v, 0.0f, 0.0f, 0.0f, 2) != 0) return deck_reject_command();
    put_r(d, TBL_MAS, 5, field, v);
}
}  // namespace

void cmd_toffst(DeckContext& d, int) { master_temperature(d, 31); }
void cmd_tref(DeckContext& d, int) { master_temperature(d, 71); }
void cmd_tunif(DeckContext& d, int) { master_temperature(d, 11); }

// ---------------------------------------------------------------- surface loads

void cmd_sfbeam(DeckContext& d, int) {
    const int f = format_shift(d);
    std::int32_t e = 0, key = 0;
    if (field_get_int(d, e, 0, 1, d.ts.element_limit, 2) != 0) return deck_reject_command();
    if (field_get_int(d, key, 1, 1, 6, 3) != 0) return deck_reject_command();
    if (!field_is(d, 4, "PRES")) return deck_reject_command();
    float vi = 0.0f, vj = 0.0f, oi = 0.0f, oj = 0.0f;
    if (field_get_real(d, vi, 0.0f, 0.0f, 0.0f, 5 + f) != 0) return deck_reject_command();
    if (field_get_real(d, vj, vi, 0.0f, 0.0f, 6 + f) != 0) return deck_reject_command();
    if (field_get_real(d, oi, 0.0f, 0.0f, 0.0f, 9 + f) != 0) return deck_reject_command();
    if (field_get_real(d, oj, 1.0f, 0.0f, 0.0f, 10 + f) != 0) return deck_reject_command();
    const std::int32_t lc = take_load_case(d, true);
    if (lc > kBmlLoadCases) {
        refuse_load_case(d, lc, kBmlLoadCases, "Beam loads");
        return deck_reject_command();
    }
    set_kind_digits(d, lc, {1, 3, 5});
    if (!element_exists(d, e)) return;
    const int B = 32 * (lc - 1);
    const bool concentrated = oj == -1.0f;
    const int count_field = concentrated ? B + 17 : B + 33;
    const int slots = concentrated ? 5 : 3;
    const std::int32_t n = get_i(d, TBL_BML, e, count_field) + 1;
    if (n > slots) {
        if (d.ui.stop_box)
            d.ui.stop_box("Element =" + shell::num12(e) + "\rLoad case =" + shell::num12(lc) + "\r" +
                          (concentrated ? "More than 5 concentrated" : "More than 3 distributed") +
                          " beam loads\rSFBEAM command ignored");
        return deck_reject_command();
    }
    put_i(d, TBL_BML, e, 1, e);
    put_i(d, TBL_BML, e, count_field, n);
    if (concentrated) {
        put_i(d, TBL_BML, e, B + 3 * n - 1, key);
        put_r(d, TBL_BML, e, B + 3 * n, oi);
        put_r(d, TBL_BML, e, B + 3 * n + 1, vi);
    } else {
        put_i(d, TBL_BML, e, B + 5 * n + 13, key);
        put_r(d, TBL_BML, e, B + 5 * n + 14, oi);
        put_r(d, TBL_BML, e, B + 5 * n + 15, vi);
        put_r(d, TBL_BML, e, B + 5 * n + 16, oj);
        put_r(d, TBL_BML, e, B + 5 * n + 17, vj);
    }
}

namespace {

void sf_pres(DeckContext& d) {
    std::int32_t e = 0, kval = 0;
    if (field_get_int(d, e, 0, 1, d.ts.element_limit, 2) != 0) return deck_reject_command();
    int lo = 0, hi = 0;
    if (field_face_range(d, 3, lo, hi) != 0) return deck_reject_command();
    if (field_get_int(d, kval, 0, 0, 0, 5) != 0) return deck_reject_command();
    if (kval == 2) return;
    float p = 0.0f;
    if (!mean_nonzero(d, 6, d.cmd.count(), p)) return deck_reject_command();
    const std::int32_t lc = take_load_case(d, true);
    const std::int64_t base = psr_base(d, lc);
    if (base == 0) return deck_reject_command();
    set_kind_digits(d, lc, {1, 3, 5});
    if (element_exists(d, e)) put_pressure(d, e, base, lo, hi, p);
}

void sf_conv(DeckContext& d) {
    const int s = format_shift(d);
    std::int32_t e = 0, kval = 0;
    if (field_get_int(d, e, 0, 1, d.ts.element_limit, 2) != 0) return deck_reject_command();
    int lo = 0, hi = 0;
    if (field_face_range(d, 3, lo, hi) != 0) return deck_reject_command();
    if (field_get_int(d, kval, 0, 0, 0, 5) != 0) return deck_reject_command();
    float value = 0.0f;
    const bool film = kval == 0 || kval == 1, bulk = kval == 2;
    if (film && !mean_nonzero(d, 6 + s, 13 + s, value)) return deck_reject_command();
    if (bulk && !mean_nonzero(d, 6, 13, value)) return deck_reject_command();
    if (!element_exists(d, e)) return;
    put_convection(d, e, lo, hi, film ? std::optional<float>(value) : std::nullopt,
                   bulk ? std::optional<float>(value) : std::nullopt);
}

void sf_hflux(DeckContext& d) {
    const int s = format_shift(d);
    std::int32_t e = 0;
    if (field_get_int(d, e, 0, 1, d.ts.element_limit, 2) != 0) return deck_reject_command();
    int lo = 0, hi = 0;
    if (field_face_range(d, 3, lo, hi) != 0) return deck_reject_command();
    float q = 0.0f;
    if (field_get_real(d, q, 0.0f, 0.0f, 0.0f, 5 + s) != 0) return deck_reject_command();
    if (!element_exists(d, e)) return;
    put_i(d, TBL_EPR, e, 1, e);
    std::int32_t flag = get_i(d, TBL_EPR, e, 63);
    for (int f = lo; f <= hi; ++f) {
        flag = digit_set(flag, f, 4);
        put_r(d, TBL_EPR, e, f + 63, q);
        put_i(d, TBL_EPR, e, f + 51, d.ts.curve_number);
    }
    put_i(d, TBL_EPR, e, 63, flag);
}

void surface_load(DeckContext& d) {
    if (field_is(d, 4, "PRES"))
        sf_pres(d);
    else if (field_is(d, 4, "CONV"))
        sf_conv(d);
    else if (field_is(d, 4, "HFLUX"))
        sf_hflux(d);
}

}  // namespace

void cmd_sf(DeckContext& d, int) { surface_load(d); }
void cmd_sfe(DeckContext& d, int) { surface_load(d); }

// ---------------------------------------------------------------- inertia loads

namespace {

// The inertia load case (0 when it has no record place: refused with a
// message) and the load-curve number, 1 when none is set.
std::int32_t inertia_load_case(DeckContext& d) {
    const std::int32_t lc = take_load_case(d, false);
    if (lc > kIlcRecords) {
        refuse_load_case(d, lc, kIlcRecords, "Inertia loads");
        return 0;
    }
    return lc;
}

std::int32_t inertia_curve(DeckContext& d) {
    const std::int32_t c = get_i(d, TBL_MAS, 3, 38);
    return c == 0 ? 1 : c;
}

bool read_vector(DeckContext& d, float v[3]) {
    for (int i = 0; i < 3; ++i)
        if (field_get_real(d, v[i], 0.0f, 0.0f, 0.0f, 2 + i) != 0) return false;
    return true;
}

// OMEGA, DOMEGA, CGOM, DCGOM (curve_field != 0) and CGLOC.
void inertia_vector(DeckContext& d, int first, int digit, int curve_field) {
    float v[3];
    if (!read_vector(d, v)) return deck_reject_command();
    const std::int32_t lc = inertia_load_case(d);
    if (lc == 0) return deck_reject_command();
    if (std::fabs(v[0]) + std::fabs(v[1]) + std::fabs(v[2]) != 0.0f) {
        put_i(d, TBL_ILC, lc, 1, lc);
        for (int i = 0; i < 3; ++i) put_r(d, TBL_ILC, lc, first + i, v[i]);
    }
    put_i(d, TBL_ILC, lc, 3, digit_set(get_i(d, TBL_ILC, lc, 3), digit, 1));
    if (curve_field != 0) put_i(d, TBL_ILC, lc, curve_field, inertia_curve(d));
}

}  // namespace

void cmd_acel(DeckContext& d, int) {
    float v[3];
    if (!read_vector(d, v)) return deck_reject_command();
    for (float& x : v) x = -x;
    if (std::fabs(v[0]) + std::fabs(v[1]) + std::fabs(v[2]) == 0.0f) return;
    const std::int32_t lc = inertia_load_case(d);
    if (lc == 0) return deck_reject_command();
    const std::int32_t flag = digit_set(get_i(d, TBL_ILC, lc, 3), 1, 1);
    put_i(d, TBL_ILC, lc, 1, lc);
    put_i(d, TBL_ILC, lc, 3, flag);
    put_i(d, TBL_ILC, lc, 10, inertia_curve(d));
    for (int i = 0; i < 3; ++i) put_r(d, TBL_ILC, lc, 15 + i, v[i]);
}

void cmd_omega(DeckContext& d, int) { inertia_vector(d, 18, 2, 11); }
void cmd_domega(DeckContext& d, int) { inertia_vector(d, 21, 3, 12); }
void cmd_cgom(DeckContext& d, int) { inertia_vector(d, 24, 4, 13); }
void cmd_dcgom(DeckContext& d, int) { inertia_vector(d, 27, 5, 14); }
void cmd_cgloc(DeckContext& d, int) { inertia_vector(d, 30, 6, 0); }

}  // namespace deck
