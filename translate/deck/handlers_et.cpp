// Element types: ET, ETDELE and KEYOP on the element-type table, with the
// table of ANSYS element names and the table of element numbers the translator
// can carry over. The first ET of a number it cannot carry over is asked about.
#include <algorithm>
#include <cctype>
#include <iterator>

#include "translate/deck/deck_reader.h"
#include "translate/deck/handlers.h"
#include "translate/deck/numtext.h"
#include "translate/deck/store_access.h"
#include "translate/shell/utility.h"

namespace deck {

using namespace shell;

namespace {

const char* const kElementNames[] = {
    "LINK1",    "PLANE2",   "BEAM3",    "BEAM4",    "SOLID5",  "COMBIN7",  "LINK8",    "INFIN9",   "LINK10",
    "LINK11",   "CONTAC12", "PLANE13",  "COMBIN14", "FLUID15", "PIPE16",   "PIPE17",   "PIPE18",   "SURF19",
    "PIPE20",   "MASS21",   "SURF22",   "BEAM23",   "BEAM24",  "PLANE25",  "CONTAC26", "MATRIX27", "SHELL28",
    "FLUID29",  "FLUID30",  "LINK31",   "LINK32",   "LINK33",  "LINK34",   "PLANE35",  "SOURC36",  "COMBIN37",
    "FLUID38",  "COMBIN39", "COMBIN40", "SHELL41",  "PLANE42", "SHELL43",  "BEAM44",   "SOLID45",  "SOLID46",
    "INFIN47",  "CONTAC48", "CONTAC49", "MATRIX50", "SHELL51", "CONTAC52", "PLANE53",  "BEAM54",   "PLANE55",
    "HYPER56",  "SHELL57",  "HYPER58",  "PIPE59",   "PIPE60",  "SHELL61",  "SHELL63",  "SOLID64",  "SOLID65",
    "FLUID66",  "PLANE67",  "LINK68",   "SOLID69",  "SOLID70", "MASS71",   "SOLID72",  "SOLID73",  "HYPER74",
    "PLANE77",  "FLUID79",  "FLUID80",  "FLUID81",  "PLANE82", "PLANE83",  "HYPER84",  "HYPER86",  "SOLID87",
    "VISCO88",  "SOLID90",  "SHELL91",  "SOLID92",  "SHELL93", "SOLID95",  "SOLID96",  "SOLID98",  "SHELL99",
    "VISCO106", "VISCO107", "VISCO108"};

const int kSupported[] = {1,  2,  3,  4,  5,  8,  10, 13, 16, 18, 21, 23, 24, 31, 32, 33,
                          34, 35, 39, 41, 42, 43, 44, 45, 46, 51, 54, 55, 57, 60, 63, 66,
                          67, 68, 69, 70, 71, 72, 77, 82, 87, 90, 91, 92, 93, 95, 98, 99};

// The number at the end of a name (SOLID45 -> 45); 0 when it has none.
std::int32_t trailing_number(const std::string& name) {
    std::size_t i = name.size();
    while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1]))) --i;
    std::int64_t v = 0;
    if (i == name.size() || name.size() - i > 9) return 0;
    fixed_int(std::string_view(name).substr(i), v);
    return static_cast<std::int32_t>(v);
}

bool is_plain_number(const std::string& f) {
    std::size_t i = 0;
    if (i < f.size() && (f[i] == '+' || f[i] == '-')) ++i;
    bool digits = false;
    for (; i < f.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(f[i])))
            digits = true;
        else if (f[i] != '.')
            return false;
    }
    return digits;
}

}  // namespace

// 1 supported, -1 convertible to the closest suite element, 0 not supported.
int elem_support(std::int32_t number) {
    if (number == 14) return -1;
    return std::find(std::begin(kSupported), std::end(kSupported), number) != std::end(kSupported) ? 1 : 0;
}

int elem_ansys_number(DeckContext& d, int k) {
    const std::string& f = d.cmd.field(k);
    for (std::size_t i = 0; i < std::size(kElementNames); ++i)
        if (f == kElementNames[i]) return trailing_number(f);
    std::int32_t v = 1;
    field_probe_int(d, v, 1, 1, 100, k);
    return v;
}

void cmd_et(DeckContext& d, int) {
    std::int32_t type = 0;
    if (field_get_int(d, type, 1, 1, d.ts.type_limit, 2) != 0) return deck_reject_command();
    const std::string& name = d.cmd.field(3);
    const bool known_name = std::find_if(std::begin(kElementNames), std::end(kElementNames),
                                         [&](const char* n) { return name == n; }) != std::end(kElementNames);
    // A name outside the name table is not supported, whatever digits it ends in.
    const bool unknown_name = !known_name && !name.empty() && !is_plain_number(name);
    std::int32_t number = unknown_name ? trailing_number(name) : elem_ansys_number(d, 3);
    std::int32_t keys[7] = {};
    for (int i = 0; i < 7; ++i)
        if (field_get_int(d, keys[i], 0, 0, 0, 4 + i) != 0) return deck_reject_command();
    const int support = unknown_name ? 0 : elem_support(number);
    if (support != 1) {
        const bool asked = unknown_name ? d.asked_names.count(name) != 0 : d.asked.count(number) != 0;
        if (unknown_name && asked) return;  // never stored: the suite has no element for it
        if (!asked) {
            if (unknown_name)
                d.asked_names.insert(name);
            else
                d.asked.insert(number);
            // A name outside the name table is shown as given, in the
            // number's place: its digits are not an ANSYS element number.
            std::string text = "Elements type=";
            if (unknown_name) {
                const std::string shown = message_quote(name);
                text += std::string(shown.size() < 12 ? 12 - shown.size() : 0, ' ') + shown;
            }
            else
                text += shell::num12(number);
            if (support == -1)
                text += " is not supported.\rPress Ok if you wish to convert to closest\rVERDAN element type";
            else
                text += " is not supported\rPress Ok if you wish to continue";
            const bool ok = d.ui.ask_ok ? d.ui.ask_ok(text) : false;
            if (!ok) {
                if (d.ui.abort) d.ui.abort();
                return;
            }
            return;  // OK: the type is left undefined this time
        }
    }
    put_i(d, TBL_EGR, type, 1, type);
    put_i(d, TBL_EGR, type, 2, number);
    for (int i = 0; i < 7; ++i) put_i(d, TBL_EGR, type, 3 + i, keys[i]);
}

void cmd_etdele(DeckContext& d, int) {
    std::int32_t first = 0, last = 0, step = 0;
    if (field_get_int(d, first, 1, 1, d.ts.type_limit, 2) != 0) return deck_reject_command();
    if (field_get_int(d, last, first, first, d.ts.type_limit, 3) != 0) return deck_reject_command();
    if (field_get_int(d, step, 1, 1, d.ts.type_limit, 4) != 0) return deck_reject_command();
    for (std::int64_t t = first; t <= last; t += step) put_i(d, TBL_EGR, static_cast<std::int32_t>(t), 1, 0);
}

void cmd_keyop(DeckContext& d, int) {
    std::int32_t type = 0, key = 0, value = 0;
    if (field_get_int(d, type, 1, 1, d.ts.type_limit, 2) != 0) return deck_reject_command();
    if (field_get_int(d, key, 0, 0, 0, 3) != 0) return deck_reject_command();
    if (field_get_int(d, value, 0, 0, 0, 4) != 0) return deck_reject_command();
    // Key k lives in field k + 2; keys that would leave the record are refused.
    if (key < 0 || key + 2 > kTypeRecordWords) {
        field_note_outside(d, 3, 0, kTypeRecordWords - 2);
        return deck_reject_command();
    }
    put_i(d, TBL_EGR, type, 1, type);
    put_i(d, TBL_EGR, type, key + 2, value);
}

}  // namespace deck
