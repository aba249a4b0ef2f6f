// The 22 tables of the translator's record store and the master-table defaults
// that every run starts from. The record capacity C (node- and element-indexed
// tables) is set by the run driver before the store is created.
#pragma once

#include <cstdint>
#include <string>

#include "translate/shell/model_store.h"

namespace shell {

inline constexpr int kSchemaTables = 22;
inline constexpr std::int32_t kRecordCapacity = 2048000;

struct SchemaEntry {
    const char* ext;           // four characters, appended to the store base name
    std::int32_t max_records;  // 0 = the record capacity C
    std::int32_t words;
};

// Table t (1..22) is kSchema[t - 1].
extern const SchemaEntry kSchema[kSchemaTables];

// Maximum records of table t under capacity C; 0 for an unknown table.
std::int32_t schema_max_records(int table, std::int32_t capacity);

// Defines the 22 layouts under capacity C.
void model_store_define_tables(ModelStore& s, std::int32_t capacity);

// Defines the tables, opens the store under base_name (ending in '%'), creates
// master records 1 to 70 and writes their defaults. .MAS is the first table
// whose file is created; no other table has a file afterwards.
void model_store_create(ModelStore& s, const std::string& base_name, std::int32_t capacity);

}  // namespace shell
