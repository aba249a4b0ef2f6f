// The store schema: extensions, record counts and record widths of the 22
// tables, and the default records of the master table (.MAS). Master fields
// are record words (field k = word k), so the tables below give word numbers.
#include "translate/shell/store_schema.h"

#include <vector>

namespace shell {

// Keeps the store's table layouts and the master defaults as data and turns them into an open
// store. A row's position fixes its table number, so moving or inserting a row renumbers the
// tables after it. Creation runs in a strict order: layouts are defined, the store is opened with
// extensions in the same order, the master records are made, and only then are defaults written.
const SchemaEntry kSchema[kSchemaTables] = {
    {".MAS", 70, 81},   {".NOD", 0, 32},      {".CSY", 500, 64},    {".ELE", 0, 96},      {".EGR", 5000, 32},
    {".EG1", 5000, 32}, {".RLC", 20000, 160}, {".MAT", 20000, 160}, {".DSP", 0, 64},      {".LOD", 0, 419},
    {".EPR", 0, 128},   {".MSH", 700, 32},    {".LIN", 400, 12},    {".ARE", 400, 58},    {".VOL", 400, 202},
    {".SUB", 99, 192},  {".INI", 0, 33},      {".ICT", 5000, 96},   {".ITC", 5010, 1024}, {".BML", 0, 1602},
    {".PSR", 0, 444},   {".ILC", 100, 32},
};

// With capacity 2048000, table 2 (.NOD, 0 in its row) gives 2048000, while table 3 (.CSY) gives
// its own 500 whatever the capacity.
std::int32_t schema_max_records(int table, std::int32_t capacity) {
    if (table < 1 || table > kSchemaTables) return 0;
    const std::int32_t m = kSchema[table - 1].max_records;
    return m ? m : capacity;
}

void model_store_define_tables(ModelStore& s, std::int32_t capacity) {
    for (int t = 1; t <= kSchemaTables; ++t)
        store_define_table(s, t, schema_max_records(t, capacity), kSchema[t - 1].words);
}

namespace {

struct IntDefault {
    std::int32_t record;
    int field;
    std::int32_t value;
};
struct RealDefault {
    std::int32_t record;
    int field;
    float value;
};

// Each row is record, field, value. The store drops writes outside a table without a word, so
// records must stay within 1 to 70 and fields within the 81 words; field 0 is left out because it
// holds the key.
const IntDefault kIntDefaults[] = {
    {3, 11, 811}, {3, 49, 921}, {3, 59, 20},    {3, 60, 50},   {3, 61, 40},   {3, 62, 20},    {3, 64, 20}, {3, 65, 60},
    {3, 66, 97},  {3, 67, 103}, {3, 68, 604},   {3, 69, 2604}, {5, 8, 1},     {5, 9, 1},      {5, 18, 16}, {5, 24, 1},
    {5, 25, 1},   {5, 30, 1},   {5, 34, 15},    {5, 38, 1},    {5, 41, 1},    {5, 62, 1},     {5, 63, 1},  {5, 64, 1},
    {5, 75, 7},   {5, 76, 1},   {5, 79, 1},     {7, 5, 1},     {7, 22, 1},    {7, 23, 1},     {7, 24, 20}, {7, 32, 1},
    {10, 1, 1},   {10, 4, 5},   {10, 5, 5},     {10, 16, 20},  {10, 21, 1},   {10, 22, 8000}, {11, 6, 1},  {12, 1, 1},
    {12, 2, 1},   {12, 4, 1},   {12, 6, 15},    {12, 14, 1},   {12, 20, 386}, {12, 22, 2},    {12, 23, 1}, {12, 24, 1},
    {13, 1, 10},  {13, 2, 1},   {13, 3, 300},   {16, 4, 1},    {16, 5, 1},    {17, 1, 1},     {17, 2, 1},  {17, 4, 15},
    {17, 5, 1},   {17, 6, 1},   {17, 7, 30000}, {18, 40, 32},  {18, 41, 30},  {23, 1, 11101}, {41, 2, 15}, {41, 6, 1},
};

const RealDefault kRealDefaults[] = {
    {5, 14, 1.0E-6f}, {5, 15, 1.0E10f}, {5, 22, 1.0E-5f}, {5, 31, 273.0f},  {5, 35, 1.0E-5f},
    {5, 37, 1.0E-6f}, {5, 61, 1.0f},    {7, 35, 0.001f},  {10, 10, 0.001f}, {10, 29, 1.0E8f},
    {12, 3, 1.0f},    {12, 7, 0.01f},   {12, 18, 1.0E7f}, {13, 4, 0.01f},   {13, 5, 0.01f},
    {16, 8, 360.0f},  {16, 9, 90.0f},   {17, 3, 1.0E-4f}, {41, 3, 0.001f},  {41, 12, 0.5f},
};

}  // namespace

void model_store_create(ModelStore& s, const std::string& base_name, std::int32_t capacity) {
    model_store_define_tables(s, capacity);
    std::vector<std::string> exts;
    // Follows the row order, so that the extension at position t - 1 belongs to the layout defined
    // as table t.
    for (const SchemaEntry& e : kSchema) exts.emplace_back(e.ext);
    store_open(s, base_name, exts);
    const int mas_records = kSchema[TBL_MAS - 1].max_records;
    // Field 0 is the master table's key, and writing it is what creates a record; field writes to
    // an absent record are dropped, so this loop must come before the ones below.
    for (std::int32_t r = 1; r <= mas_records; ++r) store_put_int(s, TBL_MAS, r, 0, r);
    // Title records 1 and 2: blanks and the end mark '|'.
    for (std::int32_t r = 1; r <= 2; ++r) {
        // One character code per word: 79 blanks in fields 1 to 79, then the mark in field 80, the
        // last of the record's 81 words.
        for (int f = 1; f <= 79; ++f) store_put_int(s, TBL_MAS, r, f, 32);
        store_put_int(s, TBL_MAS, r, 80, 124);
    }
    for (const IntDefault& d : kIntDefaults) store_put_int(s, TBL_MAS, d.record, d.field, d.value);
    for (const RealDefault& d : kRealDefaults) store_put_real(s, TBL_MAS, d.record, d.field, d.value);
}

}  // namespace shell
