// The translator's scratch record store: up to 100 numbered tables, each a paged
// table file of fixed-size records addressed by (table, record, field). It assumes
// one writing thread at a time; an abort from another thread goes through store_shut.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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

inline constexpr int kStoreTableLimit = 100;  // table numbers 1..100
inline constexpr int kStoreFileSlots = 100;   // open files at once
// Pages move between file and memory in chunks of whole pages of about this
// size; the chunks kept in memory, over all tables, stay within the limit.
inline constexpr std::int64_t kStoreChunkBytes = 64 * 1024;
inline constexpr std::int64_t kStoreCacheLimit = 8LL * 1024 * 1024;

// One open file of the store.
struct StoreFileSlot {
    int fd = -1;
    std::string name;
};

// Whole pages of a table file held in memory.
struct StoreChunk {
    std::unique_ptr<unsigned char[]> bytes;  // chunk_bytes of the table
    bool dirty = false;
    std::list<std::pair<int, std::int64_t>>::iterator lru;  // place in ModelStore::lru
};

// Layout, counters and caches of one table.
struct StoreTable {
    bool defined = false;
    std::int32_t max_records = 0;
    std::int32_t words = 0;
    std::string ext;
    // Base name + extension, made when the store opens, so that an ending run
    // removes the file without building its name (it may have no memory left).
    std::string path;

    bool open = false;
    formats::TableLayout layout;
    int slot = 0;                  // file slot 1..100, 0 = no file
    std::int64_t page_size = 0;    // P
    std::int64_t desc_pages = 0;   // D
    std::int64_t index_pages = 0;  // I
    std::int32_t records_in_use = 0;
    std::int32_t free_count = 0;
    std::int32_t free_head = 0;
    std::int32_t highest = 0;
    std::int64_t page_count = 0;

    // Cached chunks of the file (header, descriptors, index and data pages
    // alike) by chunk number; a dirty one is written back when it leaves the
    // cache (what the cache holds when the store shuts is dropped). A file made by this store holds zeros in
    // every chunk not yet written back, so such chunks are never read.
    std::int64_t chunk_bytes = 0;  // whole pages
    std::unordered_map<std::int64_t, StoreChunk> chunks;
    bool fresh = false;
    std::unordered_set<std::int64_t> written;
    // The two chunks used last (an index chunk and a data chunk alternate),
    // found without a lookup.
    std::int64_t recent_no[2] = {-1, -1};
    StoreChunk* recent[2] = {nullptr, nullptr};
};

// The whole store. A default-constructed store has no tables defined.
struct ModelStore {
    std::vector<StoreTable> tables = std::vector<StoreTable>(kStoreTableLimit + 1);
    std::vector<StoreFileSlot> slots = std::vector<StoreFileSlot>(kStoreFileSlots + 1);
    std::string base_name;  // ends in '%'; each table's extension is appended
    bool opened = false;
    // Chunk cache over all tables: bytes held, their limit, and the chunks
    // (table, chunk number) from the most recently used to the least.
    std::int64_t cache_limit = kStoreCacheLimit;
    std::int64_t cache_used = 0;
    std::list<std::pair<int, std::int64_t>> lru;
    // Buffers of kStoreChunkBytes left by dropped chunks, used again so that the
    // cache's memory stays the same few pages.
    std::vector<std::unique_ptr<unsigned char[]>> spare;
    // System calls that moved bytes (reads and writes of the table files).
    std::int64_t file_reads = 0;
    std::int64_t file_writes = 0;

    // First failure (a file that cannot be created, written or read): the store
    // stops touching files and calls on_failure once, so that the run can end
    // with a message; failed_reading tells a failed read from the others.
    bool failed = false;
    bool failed_reading = false;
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

// True when the table's file can be opened for reading.
bool store_file_exists(ModelStore& s, int table);
// From any thread: waits for the worker's current store call, then closes and
// deletes every table file without writing back what the cache holds; later
// calls do nothing. Ends the store of every run, completed or aborted.
void store_shut(ModelStore& s);

// Name of a table's file (base name + extension); empty for an unknown table.
std::string store_table_path(const ModelStore& s, int table);

}  // namespace shell
