// The translator's scratch record store: up to 100 numbered tables, each a paged
// table file of fixed-size records addressed by (table, record, field). It assumes
// one writing thread at a time; an abort from another thread goes through store_shut.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "formats/table_file.h"

namespace shell {

// Table numbers of the 22-table schema (see model_store_create in store_schema.h).
enum StoreTableNumber : int {
  TBL_MAS = 1,   // master table: title lines, analysis options, counters
  TBL_NOD = 2,   // nodes
  TBL_CSY = 3,   // coordinate systems
  TBL_ELE = 4,   // elements
  TBL_EGR = 5,   // element types
  TBL_EG1 = 6,   // element groups built by the analysis
  TBL_RLC = 7,   // real-constant sets
  TBL_MAT = 8,   // material property sets
  TBL_DSP = 9,   // prescribed displacements per node
  TBL_LOD = 10,  // nodal loads per node
  TBL_EPR = 11,  // element face loads
  TBL_MSH = 12,  // keypoints, lines and node sets of the area mesher
  TBL_LIN = 13,  // line meshes
  TBL_ARE = 14,  // area meshes
  TBL_VOL = 15,  // volume meshes
  TBL_SUB = 16,  // super-element data
  TBL_INI = 17,  // initial conditions
  TBL_ICT = 18,  // coupled sets and constraint equations
  TBL_ITC = 19,  // curves
  TBL_BML = 20,  // beam loads
  TBL_PSR = 21,  // element surface loads
  TBL_ILC = 22,  // inertia loads by load case
};

inline constexpr int kStoreTableLimit = 100;         // table numbers 1..100
inline constexpr int kStoreFileSlots = 100;          // open files at once
inline constexpr std::int64_t kStorePagePool = 65565;  // bytes of page caches handed out

// One open file of the store.
struct StoreFileSlot {
  int fd = -1;
  std::string name;
};

// Layout, counters and caches of one table.
struct StoreTable {
  bool defined = false;
  std::int32_t max_records = 0;
  std::int32_t words = 0;
  std::string ext;

  bool open = false;
  formats::TableLayout layout;
  int slot = 0;                // file slot 1..100, 0 = no file
  std::int64_t page_size = 0;  // P
  std::int64_t desc_pages = 0; // D
  std::int64_t index_pages = 0;  // I
  std::int32_t records_in_use = 0;
  std::int32_t free_count = 0;
  std::int32_t free_head = 0;
  std::int32_t highest = 0;
  std::int64_t page_count = 0;

  bool has_index_cache = false;
  std::vector<std::int32_t> index_cache;   // slot by record number - 1
  bool has_page_cache = false;
  std::vector<unsigned char> page_cache;   // the held record's page
  std::int32_t held_slot = 0;
  std::int32_t held_record = 0;
  bool held_dirty = false;
};

// The whole store. A default-constructed store has no tables defined.
struct ModelStore {
  std::vector<StoreTable> tables = std::vector<StoreTable>(kStoreTableLimit + 1);
  std::vector<StoreFileSlot> slots = std::vector<StoreFileSlot>(kStoreFileSlots + 1);
  std::string base_name;  // ends in '%'; each table's extension is appended
  bool opened = false;
  std::int32_t largest_max_records = 0;
  std::int32_t largest_words = 0;
  std::int64_t index_pool_capacity = 0;  // entries
  std::int64_t index_pool_used = 0;
  std::int64_t page_pool_used = 0;       // bytes
  std::vector<unsigned char> work;       // one page for tables without a page cache

  // First failure (a file that cannot be created or written): the store stops
  // touching files and calls on_failure once, so that the run can end with a message.
  bool failed = false;
  std::string failed_file;
  int failed_errno = 0;
  void (*on_failure)(const ModelStore&) = nullptr;

  // Abort from another thread: store_shut takes the gate, sets shut, closes and
  // deletes the files; every later call from the worker does nothing.
  std::mutex gate;
  std::atomic<bool> shut{false};
};

// Layout of a table; precedes store_open. Tables never defined ignore every call.
void store_define_table(ModelStore& s, int table, std::int32_t max_records, std::int32_t words);

// Opens the store: base name (ending in '%') and the extension of each table
// (extensions[0] belongs to table 1). No file is created here; a table's file
// comes into being at its first access.
void store_open(ModelStore& s, const std::string& base_name, const std::vector<std::string>& extensions);

// Field 1 (table 1: field 0) with a non-zero value creates an absent record,
// with 0 deletes a present one; other fields are written only into present records.
void store_put_int(ModelStore& s, int table, std::int32_t record, int field, std::int32_t value);
void store_put_real(ModelStore& s, int table, std::int32_t record, int field, float value);
void store_put_ints(ModelStore& s, int table, std::int32_t record, int first, int count, const std::int32_t* values);
void store_put_reals(ModelStore& s, int table, std::int32_t record, int first, int count, const float* values);

// Reads give zeros for absent records, unknown tables and out-of-range numbers.
std::int32_t store_get_int(ModelStore& s, int table, std::int32_t record, int field);
float store_get_real(ModelStore& s, int table, std::int32_t record, int field);
void store_get_ints(ModelStore& s, int table, std::int32_t record, int first, int count, std::int32_t* values);
void store_get_reals(ModelStore& s, int table, std::int32_t record, int first, int count, float* values);

std::int32_t store_highest_record(ModelStore& s, int table);  // 0 when not open
std::int32_t store_record_count(ModelStore& s, int table);    // 0 when not open

// Writes back held pages and closes every table; headers are not rewritten.
void store_close(ModelStore& s);
// Deletes each table's file when it exists (base name + extension).
void store_delete_files(ModelStore& s);
// True when the table's file can be opened for reading.
bool store_file_exists(ModelStore& s, int table);
// From any thread: waits for the worker's current store call, then closes and
// deletes every table file; later calls do nothing. Used by every abort.
void store_shut(ModelStore& s);

// Name of a table's file (base name + extension); empty for an unknown table.
std::string store_table_path(const ModelStore& s, int table);

}  // namespace shell
