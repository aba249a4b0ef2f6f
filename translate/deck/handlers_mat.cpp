// Materials: MP and the one-word property commands, MPDELE, MPTEMP, MPTGEN,
// MPDATA, MPTRES and MPDRES.
//
// .MAT record m (material m): property slot i owns field 3i - 1 (value, real),
// 3i (number of its temperature table, 0 for a constant) and, for the
// Poisson ratios of slots 4 to 6, 3i + 1 = 1.
// .ITC temperature tables: table e uses fields P = 2e + 200 and P + 1 of
// record 1 (P holds e once the table is defined), record 2 (P holds the
// number of points) and records 10 + j (temperature and value of point j,
// j = 1..24). Table numbers are given to material x 100 + slot in the order
// in which they first occur; 411 tables fit the records.
// Temperature locations outside 1..24 and tables beyond 411 are refused with
// a message naming the command.
#include <algorithm>
#include <cstring>

#include "translate/deck/deck_reader.h"
#include "translate/deck/handlers.h"
#include "translate/deck/numtext.h"
#include "translate/deck/store_access.h"
#include "translate/shell/utility.h"

namespace deck {

using namespace shell;

namespace {

constexpr int kTableLimit = 411;

// Property labels by slot (1..51); empty slots never match.
const char* const kPropertyLabels[52] = {
    "",         "EX",       "EY",     "EZ",     "NUXY",  "NUYZ",   "NUXZ",  "GXY",      "GYZ",   "GXZ",    "ALPX",
    "ALPY",     "ALPZ",     "DENS",   "C",      "KXX",   "KYY",    "KZZ",   "HC",       "",      "FRCANG", "COHESN",
    "EMIS",     "VISC",     "RSVX",   "RSVY",   "RSVZ",  "SIGYLD", "ETAN",  "SIGXT",    "SIGXC", "SIGYT",  "SIGYC",
    "SIGXYT",   "SIGXYC",   "CREEPC", "CREEPX", "",      "",       "",      "FL_MODEL", "",      "",       "BETA",
    "MOONEY_A", "MOONEY_B", "MPERM",  "ECON",   "PMAGX", "PMAGY",  "PMAGZ", "PERMIT"};

// Shows the text without rejecting the command; callers follow it with deck_reject_command(). If
// no stop_box is installed the text is dropped.
void message(DeckContext& d, const std::string& text) {
    if (d.ui.stop_box) d.ui.stop_box(text + "\r" + message_quote(d.cmd.word()) + " command ignored");
}

// Two neighbouring fields per table keep tables apart: with curve_points_limit 100, table 3 takes
// fields 206 and 207, and table 4 starts at 208.
std::int32_t table_field(const DeckContext& d, std::int32_t e) { return 2 * e + 2 * d.ts.curve_points_limit; }

}  // namespace

// Returns 0 for a label it doesn't know, which callers treat as "nothing to store" or, in
// cmd_mpdele, as the form without a label. PRXY, PRYZ and PRXZ share slots 4 to 6 with NUXY, NUYZ
// and NUXZ, so either spelling writes the same fields. Matching uses the first 8 characters.
int mat_property_slot(const std::string& label, int& poisson) {
    poisson = 0;
    const std::string l = label.substr(0, 8);
    int slot = 0;
    if (l == "PRXY")
        slot = 4;
    else if (l == "PRYZ")
        slot = 5;
    else if (l == "PRXZ")
        slot = 6;
    // A slot set by the aliases above skips the search. Unused entries are passed over, so a blank
    // label gives 0 instead of matching one of them.
    for (int i = 1; slot == 0 && i <= 51; ++i)
        if (kPropertyLabels[i][0] != '\0' && l == std::string(kPropertyLabels[i]).substr(0, 8)) slot = i;
    if (slot >= 4 && slot <= 6) poisson = 1;
    return slot;
}

// Looking up a new pair also registers it, so call this only when a number may be used up. A
// number is the pair's position in keys plus 1; reordering or erasing keys would make numbers
// already stored in .MAT point at other tables. Returns 0 when the limit is reached.
std::int32_t mat_table_number(DeckContext& d, std::int32_t material, int slot) {
    MaterialTables& m = d.materials;
    // Slots stay below 100, so pairs can't collide: material 3 with slot 10 gives 310. The 64-bit
    // product keeps large material numbers from overflowing.
    const std::int64_t key = static_cast<std::int64_t>(material) * 100 + slot;
    // Shortcut for repeated commands on the same pair; last_number 0 means nothing is remembered
    // yet.
    if (m.last_number != 0 && key == m.last_key) return m.last_number;
    auto it = std::find(m.keys.begin(), m.keys.end(), key);
    std::int32_t number;
    if (it != m.keys.end()) {
        number = static_cast<std::int32_t>(it - m.keys.begin()) + 1;
    } else {
        // Tested after the search, so pairs that already have a number keep working when the list
        // is full.
        if (m.keys.size() >= static_cast<std::size_t>(kTableLimit)) return 0;
        m.keys.push_back(key);
        number = static_cast<std::int32_t>(m.keys.size());
    }
    m.last_key = key;
    m.last_number = number;
    return number;
}

namespace {

// Field 1 holding the material's own number marks the record as defined. For slot 4 the value goes
// to field 11 and the flag to field 13, just before slot 5 begins at field 14.
void put_property(DeckContext& d, std::int32_t mat, int slot, int poisson, float value) {
    put_i(d, TBL_MAT, mat, 1, mat);
    put_r(d, TBL_MAT, mat, 3 * slot - 1, value);
    if (poisson != 0) put_i(d, TBL_MAT, mat, 3 * slot + 1, 1);
}

}  // namespace

void cmd_mp(DeckContext& d, int) {
    int poisson = 0;
    const int slot = mat_property_slot(d.cmd.field(2), poisson);
    std::int32_t mat = 0;
    float value = 0.0f;
    if (field_get_int(d, mat, 1, 1, d.ts.mat_limit, 3) != 0) return deck_reject_command();
    if (field_get_real(d, value, 0.0f, 0.0f, 0.0f, 4) != 0) return deck_reject_command();
    // An unknown label is skipped without rejection, but the numeric fields have been checked
    // first, so a bad number still rejects the command.
    if (slot == 0) return;
    put_property(d, mat, slot, poisson, value);
}

// Here the command word itself is the label, so material and value sit one field earlier than in
// cmd_mp.
void cmd_property(DeckContext& d, int) {
    int poisson = 0;
    const int slot = mat_property_slot(d.cmd.word(), poisson);
    std::int32_t mat = 0;
    float value = 0.0f;
    if (field_get_int(d, mat, 1, 1, d.ts.mat_limit, 2) != 0) return deck_reject_command();
    if (field_get_real(d, value, 0.0f, 0.0f, 0.0f, 3) != 0) return deck_reject_command();
    if (slot == 0) return;
    put_property(d, mat, slot, poisson, value);
}

void cmd_mpdele(DeckContext& d, int) {
    // MPDELE,label,M1,M2,MINC deletes one property (ALL: the whole material);
    // the older MPDELE,M1,M2,MINC deletes whole materials.
    int poisson = 0;
    const std::string& label = d.cmd.field(2);
    const bool all = label == "ALL";
    const int slot = all ? 0 : mat_property_slot(label, poisson);
    // A recognised label or ALL pushes the material range to field 3; otherwise field 2 is read as
    // M1.
    const int k = all || slot != 0 ? 3 : 2;
    std::int32_t m1 = 0, m2 = 0, inc = 0, lo = 0, hi = 0;
    if (field_get_int(d, m1, 1, 1, d.ts.mat_limit, k) != 0) return deck_reject_command();
    if (field_get_int(d, m2, m1, 1, d.ts.mat_limit, k + 1) != 0) return deck_reject_command();
    field_loop_defaults(m1, m2, inc, lo, hi);
    // A zero increment must be refused here because the count below divides by it.
    if (field_get_int(d, inc, inc, lo, hi, k + 2) != 0 || inc == 0) return deck_reject_command();
    // Counts both ends and works in either direction: 1 to 5 by 2 gives (4 + 2) / 2 = 3 materials,
    // and 5 to 1 by -2 gives (-4 - 2) / -2 = 3. An increment pointing away from m2 gives zero or
    // less, so the loop doesn't run.
    const std::int64_t count = (static_cast<std::int64_t>(m2) - m1 + inc) / inc;
    for (std::int64_t i = 0; i < count; ++i) {
        const auto m = static_cast<std::int32_t>(m1 + i * inc);
        // Slot 0 stands for both ALL and the older form. The material is dropped by clearing its
        // defined mark in field 1; its property fields keep their contents.
        if (slot == 0) {
            put_i(d, TBL_MAT, m, 1, 0);
            continue;
        }
        // Value, table number and Poisson flag go together, while field 1 stays, so the material
        // remains defined. Clearing 3 * slot + 1 is harmless for other slots, as the next slot
        // starts at 3 * slot + 2.
        put_r(d, TBL_MAT, m, 3 * slot - 1, 0.0f);
        put_i(d, TBL_MAT, m, 3 * slot, 0);
        put_i(d, TBL_MAT, m, 3 * slot + 1, 0);
    }
}

void cmd_mptemp(DeckContext& d, int) {
    const int f = d.cmd.format_flag == 1 ? 1 : 0;
    std::int32_t start = 0;
    if (field_get_int(d, start, 1, 0, 0, 2) != 0) return deck_reject_command();
    // With count() 5 and no format field, fields 3 to 5 hold n = 3 temperatures.
    const int n = std::max(0, d.cmd.count() - 2 - f);
    // Besides guarding m.temps, this bounds n by kLocations, which the local array t relies on.
    // The sum is 64-bit so that a huge start can't wrap round.
    if (start < 1 || static_cast<std::int64_t>(start) + n - 1 > MaterialTables::kLocations) {
        message(d, "Temperature locations" + shell::num12(start) + " to" +
                       shell::num12(static_cast<std::int64_t>(start) + n - 1) + "\rTemperature locations are 1 to" +
                       shell::num12(MaterialTables::kLocations));
        return deck_reject_command();
    }
    float t[MaterialTables::kLocations];
    // Values are collected in t first, so an unreadable field rejects the command with the stored
    // temperatures unchanged.
    for (int k = 0; k < n; ++k)
        if (field_get_real(d, t[k], 0.0f, 0.0f, 0.0f, 3 + f + k) != 0) return deck_reject_command();
    MaterialTables& m = d.materials;
    // Starting at location 1 begins a new set and wipes the old one; a later start adds to or
    // overwrites the present set.
    if (start == 1) std::fill(std::begin(m.temps), std::end(m.temps), 0.0f);
    for (int k = 0; k < n; ++k) m.temps[start + k] = t[k];
    // The size follows the last location given here: start 7 with 6 values gives 12. Start 1
    // without values leaves an empty set.
    m.size = start + n - 1;
}

void cmd_mptgen(DeckContext& d, int) {
    MaterialTables& m = d.materials;
    std::int32_t start = 0, num = 0;
    float t0 = 0.0f, dt = 0.0f;
    // A blank start continues after the last location in use, so generated ranges can be chained.
    if (field_get_int(d, start, m.size + 1, 0, 0, 2) != 0) return deck_reject_command();
    if (field_get_int(d, num, 0, 0, 0, 3) != 0) return deck_reject_command();
    if (field_get_real(d, t0, 0.0f, 0.0f, 0.0f, 4) != 0) return deck_reject_command();
    if (field_get_real(d, dt, 0.0f, 0.0f, 0.0f, 5) != 0) return deck_reject_command();
    if (start < 1 || num < 0 || static_cast<std::int64_t>(start) + num - 1 > MaterialTables::kLocations) {
        message(d, "Temperature locations" + shell::num12(start) + " to" +
                       shell::num12(static_cast<std::int64_t>(start) + num - 1) + "\rTemperature locations are 1 to" +
                       shell::num12(MaterialTables::kLocations));
        return deck_reject_command();
    }
    if (start == 1) std::fill(std::begin(m.temps), std::end(m.temps), 0.0f);
    // Location start + k gets t0 + k * dt: 20, 50 and num 3 give 20, 70, 120. Multiplying avoids
    // the rounding build-up of repeated addition.
    for (int k = 0; k < num; ++k) m.temps[start + k] = t0 + static_cast<float>(k) * dt;
    m.size = std::min(m.size + num, MaterialTables::kLocations);
}

void cmd_mpdata(DeckContext& d, int) {
    const int f = d.cmd.format_flag == 1 ? 1 : 0;
    int poisson = 0;
    const int slot = mat_property_slot(d.cmd.field(2 + f), poisson);
    std::int32_t mat = 0, start = 0;
    if (field_get_int(d, mat, 1, 1, 20000, 3 + f) != 0) return deck_reject_command();
    if (field_get_int(d, start, 1, 0, 0, 4 + f) != 0) return deck_reject_command();
    // At most six values are taken from one command; longer tables are built by further commands
    // with a higher start.
    const int n = std::clamp(d.cmd.count() - 4 - f, 0, 6);
    float c[6] = {};
    for (int k = 0; k < n; ++k)
        if (field_get_real(d, c[k], 0.0f, 0.0f, 0.0f, 5 + f + k) != 0) return deck_reject_command();
    if (slot == 0) return;
    if (start < 1 || static_cast<std::int64_t>(start) + n - 1 > MaterialTables::kLocations) {
        message(d, "Temperature locations" + shell::num12(start) + " to" +
                       shell::num12(static_cast<std::int64_t>(start) + n - 1) + "\rTemperature locations are 1 to" +
                       shell::num12(MaterialTables::kLocations));
        return deck_reject_command();
    }
    // Requested after the label and location checks, so a command refused by them uses up no table
    // number. The number is taken even if the value ends up stored as a constant below.
    const std::int32_t e = mat_table_number(d, mat, slot);
    if (e == 0) {
        message(d,
                "Material =" + shell::num12(mat) + "\rMore than" + shell::num12(kTableLimit) + " temperature tables");
        return deck_reject_command();
    }
    const int P = table_field(d, e);
    // Points already stored for this pair by earlier commands.
    const std::int32_t pts = get_i(d, TBL_ITC, 2, P);
    put_i(d, TBL_MAT, mat, 1, mat);
    const MaterialTables& m = d.materials;
    // The pair -9999 and 9999 in the first two locations is taken to mean that no temperatures are
    // in force.
    const bool unused = m.temps[1] == -9999.0f && m.temps[2] == 9999.0f;
    // A table needs more than one point, counting stored points and current temperatures: pts 0
    // with size 1 falls through to the constant branch, pts 0 with size 3 makes a table.
    if (pts + m.size > 1 && !unused) {
        put_i(d, TBL_MAT, mat, 3 * slot, e);
        // A property with a table gets value 1 if its value field is zero; a nonzero value is
        // kept.
        if (get_r(d, TBL_MAT, mat, 3 * slot - 1) == 0.0f) put_r(d, TBL_MAT, mat, 3 * slot - 1, 1.0f);
        if (poisson != 0) put_i(d, TBL_MAT, mat, 3 * slot + 1, 1);
        d.ts.curve_number = e;
        put_i(d, TBL_ITC, 1, 1, 1);
        put_i(d, TBL_ITC, 1, P, e);
        put_i(d, TBL_ITC, 2, 1, 2);
        const std::int32_t last = start + n - 1;
        // The point count only grows: locations 1 to 6 and then 7 to 12 give 6 and then 12, and
        // rewriting 1 to 6 leaves 12.
        if (pts < last) put_i(d, TBL_ITC, 2, P, last);
        for (int k = 0; k < n; ++k) {
            const std::int32_t r = 10 + start + k;
            put_i(d, TBL_ITC, r, 1, r);
            // The temperature is copied now, so MPTEMP has to come before MPDATA, and later
            // changes to m.temps don't alter this table.
            put_r(d, TBL_ITC, r, P, m.temps[start + k]);
            put_r(d, TBL_ITC, r, P + 1, c[k]);
        }
    } else {
        // Without a usable table the first value becomes the constant, or 0 if the command gave
        // none.
        put_property(d, mat, slot, poisson, c[0]);
    }
}

void cmd_mptres(DeckContext& d, int) {
    int poisson = 0;
    const int slot = mat_property_slot(d.cmd.field(2), poisson);
    std::int32_t mat = 0;
    if (field_get_int(d, mat, 0, 0, 0, 3) != 0) return deck_reject_command();
    if (slot == 0) return;
    // The pair takes its table number whatever the material: a blank material
    // (0) uses up a number of its own, and the tables numbered after it count
    // on that; only a material of the table gets the number stored.
    const std::int32_t e = mat_table_number(d, mat, slot);
    if (e == 0) {
        message(d,
                "Material =" + shell::num12(mat) + "\rMore than" + shell::num12(kTableLimit) + " temperature tables");
        return deck_reject_command();
    }
    // Must come after the number is taken and before the range test, which would refuse material
    // 0.
    if (mat == 0) return;
    if (mat < 1 || mat > d.ts.mat_limit) {
        deck_refuse(d, "MPTRES",
                    "material " + std::to_string(mat) + " lies outside 1 to " + std::to_string(d.ts.mat_limit));
        return deck_reject_command();
    }
    put_i(d, TBL_MAT, mat, 1, mat);
    // Links the material to the table number; neither the value field nor the table's points are
    // written here.
    put_i(d, TBL_MAT, mat, 3 * slot, e);
    if (poisson != 0) put_i(d, TBL_MAT, mat, 3 * slot + 1, 1);
}

void cmd_mpdres(DeckContext& d, int) {
    int pf = 0, pt = 0;
    const int s = mat_property_slot(d.cmd.field(2), pf);
    // A blank target label means the source property, just as a blank target material below means
    // the source material.
    const std::string& to_label = d.cmd.field(4).empty() ? d.cmd.field(2) : d.cmd.field(4);
    const int t = mat_property_slot(to_label, pt);
    std::int32_t from = 0, to = 0;
    if (field_get_int(d, from, 0, 0, 0, 3) != 0) return deck_reject_command();
    if (field_get_int(d, to, from, 0, 0, 5) != 0) return deck_reject_command();
    if (s == 0 || t == 0 || to < 1 || to > d.ts.mat_limit) return;
    // Copies the value field alone, not the table number. EX of material 1 to EY of material 2
    // moves field 2 of record 1 to field 5 of record 2.
    const float v = get_r(d, TBL_MAT, from, 3 * s - 1);
    put_i(d, TBL_MAT, to, 1, to);
    // The flag depends on the target slot, so copying into a Poisson ratio sets it whatever the
    // source property was.
    if (pt != 0) put_i(d, TBL_MAT, to, 3 * t + 1, 1);
    put_r(d, TBL_MAT, to, 3 * t - 1, v);
}

}  // namespace deck
