// The record store behind model_store.h: table files of fixed pages (header,
// descriptors, index of record numbers, one data page per record), a held page and
// an index per table where the pools have room, and a small table of open files.
#include "translate/shell/model_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "formats/table_file.h"
#include "platform/own_file.h"

namespace shell {
namespace {

using Lock = std::lock_guard<std::mutex>;

void put_word(unsigned char* p, std::int32_t v) { formats::le_put_i32(p, v); }
std::int32_t get_word(const unsigned char* p) { return formats::le_get_i32(p); }

void fail(ModelStore& s, const std::string& file, int err, bool reading = false) {
    if (s.failed) return;
    s.failed = true;
    s.failed_reading = reading;
    s.failed_file = file;
    s.failed_errno = err;
    if (s.on_failure) s.on_failure(s);
}

// ---- file slots -----------------------------------------------------------

int fslot_find(const ModelStore& s, const std::string& name) {
    for (int i = 1; i <= kStoreFileSlots; ++i)
        if (s.slots[i].fd >= 0 && s.slots[i].name == name) return i;
    return 0;
}

// First free slot; 0 when all are in use (a full table is a failure).
int fslot_free_index(const ModelStore& s) {
    for (int i = 1; i <= kStoreFileSlots; ++i)
        if (s.slots[i].fd < 0) return i;
    return 0;
}

void fslot_close(ModelStore& s, int slot) {
    if (slot < 1 || slot > kStoreFileSlots) return;
    if (s.slots[slot].fd >= 0) {
        if (::close(s.slots[slot].fd) != 0) fail(s, s.slots[slot].name, errno);
    }
    s.slots[slot].fd = -1;
    s.slots[slot].name.clear();
}

// Opens the file in a slot: with create, the file is made anew and empty (a
// slot that already holds the name is closed and reused); otherwise an
// existing file is opened, or the slot that holds it returned. 0 on failure.
int fslot_attach(ModelStore& s, const std::string& name, bool create) {
    int slot = fslot_find(s, name);
    if (slot && !create) return slot;
    if (slot) {
        fslot_close(s, slot);
        ::unlink(name.c_str());
    } else {
        slot = fslot_free_index(s);
    }
    if (!slot) {
        fail(s, name, EMFILE);
        return 0;
    }
    // A store file is made anew, never through a link or over a file of
    // another name (whatever stood under the name goes first); an existing
    // one is reopened only when it is not a link.
    if (create) ::unlink(name.c_str());
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT | O_EXCL : 0);
    int fd = ::open(name.c_str(), flags, 0666);
    if (fd < 0) {
        fail(s, name, errno);
        return 0;
    }
    s.slots[slot].fd = fd;
    s.slots[slot].name = name;
    return slot;
}

// Reads len bytes at offset; bytes past the end of the file read as zeros.
bool fslot_read_at(ModelStore& s, int slot, unsigned char* buf, std::int64_t off, std::int64_t len) {
    if (slot < 1 || slot > kStoreFileSlots || s.slots[slot].fd < 0) return false;
    std::int64_t done = 0;
    while (done < len) {
        ssize_t n = ::pread(s.slots[slot].fd, buf + done, static_cast<size_t>(len - done), off + done);
        ++s.file_reads;
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(s, s.slots[slot].name, errno, true);
            std::memset(buf + done, 0, static_cast<size_t>(len - done));
            return false;
        }
        if (n == 0) {
            std::memset(buf + done, 0, static_cast<size_t>(len - done));
            return true;
        }
        done += n;
    }
    return true;
}

bool fslot_write_at(ModelStore& s, int slot, const unsigned char* buf, std::int64_t off, std::int64_t len) {
    if (s.failed) return false;  // after a failure nothing more is written
    if (slot < 1 || slot > kStoreFileSlots || s.slots[slot].fd < 0) return false;
    std::int64_t done = 0;
    while (done < len) {
        ssize_t n = ::pwrite(s.slots[slot].fd, buf + done, static_cast<size_t>(len - done), off + done);
        ++s.file_writes;
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(s, s.slots[slot].name, errno);
            return false;
        }
        if (n == 0) {
            fail(s, s.slots[slot].name, ENOSPC);
            return false;
        }
        done += n;
    }
    return true;
}

bool file_exists(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// ---- chunks -----------------------------------------------------------------
//
// A table file is an array of pages of P bytes. Every access (header, index
// word, data page) goes through chunks of whole pages kept in memory, so that
// a run of record calls costs a read and a write per chunk, not per call.

StoreTable* table_of(ModelStore& s, int table) {
    if (table < 1 || table > kStoreTableLimit) return nullptr;
    StoreTable& t = s.tables[table];
    return t.defined ? &t : nullptr;
}

std::int64_t data_offset(const StoreTable& t, std::int32_t slot) {
    return static_cast<std::int64_t>(formats::table_slot_offset(t.layout, static_cast<std::uint64_t>(slot)));
}

std::int64_t index_offset(const StoreTable& t, std::int32_t record) {
    return static_cast<std::int64_t>(formats::table_index_word_offset(t.layout, static_cast<std::uint32_t>(record)));
}

// Bytes of the file that hold pages in use: header, descriptors, index and the
// data slots allocated so far. Nothing beyond it is written.
std::int64_t logical_end(const StoreTable& t) { return t.page_count * t.page_size; }

void write_back(ModelStore& s, StoreTable& t, std::int64_t no, StoreChunk& c) {
    if (!c.dirty) return;
    const std::int64_t start = no * t.chunk_bytes;
    const std::int64_t len = std::min<std::int64_t>(t.chunk_bytes, logical_end(t) - start);
    if (len > 0) fslot_write_at(s, t.slot, c.bytes.get(), start, len);
    t.written.insert(no);
    c.dirty = false;
}

void drop_chunk(ModelStore& s, StoreTable& t, std::int64_t no) {
    auto it = t.chunks.find(no);
    if (it == t.chunks.end()) return;
    s.lru.erase(it->second.lru);
    s.cache_used -= t.chunk_bytes;
    if (t.chunk_bytes <= kStoreChunkBytes && s.spare.size() < 16) s.spare.push_back(std::move(it->second.bytes));
    for (int k = 0; k < 2; ++k)
        if (t.recent[k] == &it->second) {
            t.recent[k] = nullptr;
            t.recent_no[k] = -1;
        }
    t.chunks.erase(it);
}

// Makes room for one more chunk: the least recently used ones are written
// back and dropped.
void make_room(ModelStore& s, std::int64_t bytes) {
    // A table's two recent chunks are found without touching the order, so
    // they are passed over (moved to the front) once before they can go.
    std::size_t passes = s.lru.size();
    while (!s.lru.empty() && s.cache_used + bytes > s.cache_limit) {
        const auto [table, no] = s.lru.back();
        StoreTable& t = s.tables[table];
        auto it = t.chunks.find(no);
        if (it != t.chunks.end() && passes > 0 && (t.recent[0] == &it->second || t.recent[1] == &it->second)) {
            --passes;
            s.lru.splice(s.lru.begin(), s.lru, it->second.lru);
            continue;
        }
        if (it != t.chunks.end()) write_back(s, t, no, it->second);
        drop_chunk(s, t, no);
    }
}

StoreChunk& chunk(ModelStore& s, int table, StoreTable& t, std::int64_t no) {
    if (t.recent_no[0] == no && t.recent[0]) return *t.recent[0];
    if (t.recent_no[1] == no && t.recent[1]) {
        std::swap(t.recent_no[0], t.recent_no[1]);
        std::swap(t.recent[0], t.recent[1]);
        return *t.recent[0];
    }
    StoreChunk* c = nullptr;
    auto it = t.chunks.find(no);
    if (it == t.chunks.end()) {
        make_room(s, t.chunk_bytes);
        c = &t.chunks[no];
        if (t.chunk_bytes <= kStoreChunkBytes && !s.spare.empty()) {
            c->bytes = std::move(s.spare.back());
            s.spare.pop_back();
        } else {
            c->bytes.reset(new unsigned char[static_cast<size_t>(std::max(t.chunk_bytes, kStoreChunkBytes))]);
        }
        if (!t.fresh || t.written.count(no))
            fslot_read_at(s, t.slot, c->bytes.get(), no * t.chunk_bytes, t.chunk_bytes);  // zeros past the end
        else
            std::memset(c->bytes.get(), 0, static_cast<size_t>(t.chunk_bytes));
        s.lru.emplace_front(table, no);
        c->lru = s.lru.begin();
        s.cache_used += t.chunk_bytes;
    } else {
        c = &it->second;
        if (c->lru != s.lru.begin()) s.lru.splice(s.lru.begin(), s.lru, c->lru);
    }
    t.recent_no[1] = t.recent_no[0];
    t.recent[1] = t.recent[0];
    t.recent_no[0] = no;
    t.recent[0] = c;
    return *c;
}

// The bytes at a file offset, inside one page; `change` marks them dirty.
unsigned char* bytes_at(ModelStore& s, int table, StoreTable& t, std::int64_t offset, bool change) {
    StoreChunk& c = chunk(s, table, t, offset / t.chunk_bytes);
    if (change) c.dirty = true;
    return c.bytes.get() + offset % t.chunk_bytes;
}

void set_index_entry(ModelStore& s, int table, StoreTable& t, std::int32_t record, std::int32_t slot) {
    put_word(bytes_at(s, table, t, index_offset(t, record), true), slot);
}

std::int32_t get_index_entry(ModelStore& s, int table, StoreTable& t, std::int32_t record) {
    std::int32_t v = get_word(bytes_at(s, table, t, index_offset(t, record), false));
    // A slot beyond the pages in use cannot be a record's page.
    return (v < 0 || v > t.records_in_use + t.free_count) ? 0 : v;
}

// Highest record number below `record` that is present, 0 when none. Index
// chunks of a new file that were never written hold zeros and are passed
// over without being loaded.
std::int32_t highest_below(ModelStore& s, int table, StoreTable& t, std::int32_t record) {
    std::int32_t r = record - 1;
    while (r >= 1) {
        const std::int64_t off = index_offset(t, r);
        const std::int64_t no = off / t.chunk_bytes;
        const std::int64_t chunk_start = no * t.chunk_bytes;
        const std::int64_t first_in_chunk = std::max<std::int64_t>(1, r - (off - chunk_start) / 4);
        if (t.fresh && !t.written.count(no) && !t.chunks.count(no)) {
            r = static_cast<std::int32_t>(first_in_chunk - 1);
            continue;
        }
        const unsigned char* base = chunk(s, table, t, no).bytes.get();
        for (; r >= first_in_chunk; --r) {
            const std::int32_t v = get_word(base + (index_offset(t, r) - chunk_start));
            if (v > 0 && v <= t.records_in_use + t.free_count) return r;
        }
    }
    return 0;
}

// ---- opening a table --------------------------------------------------------

void compute_layout(StoreTable& t) {
    t.layout = formats::table_layout(static_cast<std::uint32_t>(t.words), static_cast<std::uint32_t>(t.max_records));
    t.page_size = t.layout.page_size;
    t.desc_pages = t.layout.descriptor_pages;
    t.index_pages = static_cast<std::int64_t>(t.layout.index_pages);
    t.chunk_bytes = std::max<std::int64_t>(1, kStoreChunkBytes / t.page_size) * t.page_size;
}

// Header page and descriptor pages one page at a time (a wide table's
// descriptors need more than one page); the index pages are zeros, made by
// setting the file's length, which reads back as zeros without writing them.
bool write_new_file(ModelStore& s, StoreTable& t) {
    std::vector<unsigned char> page(static_cast<size_t>(t.page_size), 0);
    formats::table_encode_header(formats::table_new_header(t.layout), page);
    if (!fslot_write_at(s, t.slot, page.data(), 0, t.page_size)) return false;
    for (std::int64_t d = 0; d < t.desc_pages; ++d) {
        formats::table_encode_descriptor_page(t.layout.words, t.layout.page_size, static_cast<std::uint32_t>(d), page);
        if (!fslot_write_at(s, t.slot, page.data(), (1 + d) * t.page_size, t.page_size)) return false;
    }
    const std::int64_t size = (1 + t.desc_pages + t.index_pages) * t.page_size;
    if (::ftruncate(s.slots[t.slot].fd, static_cast<off_t>(size)) != 0) {
        fail(s, s.slots[t.slot].name, errno);
        return false;
    }
    // The chunks that hold the header and descriptors are on disk.
    for (std::int64_t no = 0; no * t.chunk_bytes < (1 + t.desc_pages) * t.page_size; ++no) t.written.insert(no);
    return true;
}

std::int64_t file_size(ModelStore& s, int slot) {
    struct stat st {};
    if (::fstat(s.slots[slot].fd, &st) != 0) return -1;
    return st.st_size;
}

// An existing file: its header must agree with the table's layout and its
// counters with the file's size before any of them is used.
bool read_existing_file(ModelStore& s, StoreTable& t) {
    const std::int64_t size = file_size(s, t.slot);
    if (size < 0 || !formats::table_index_fits(t.layout, static_cast<std::uint64_t>(size))) return false;
    unsigned char head[4 * formats::kTableHeaderWords];
    fslot_read_at(s, t.slot, head, 0, sizeof head);
    formats::TableHeader h;
    formats::table_decode_header(head, &h);
    if (h.page_size != t.layout.page_size || h.max_records != t.layout.max_records || h.words != t.layout.words)
        return false;
    const std::uint64_t slots_in_file = formats::table_slots_in_file(t.layout, static_cast<std::uint64_t>(size));
    if (h.in_use > t.layout.max_records || h.highest > t.layout.max_records ||
        static_cast<std::uint64_t>(h.in_use) + h.free_count > slots_in_file || h.free_head > slots_in_file)
        return false;
    t.records_in_use = static_cast<std::int32_t>(h.in_use);
    t.free_count = static_cast<std::int32_t>(h.free_count);
    t.free_head = static_cast<std::int32_t>(h.free_head);
    t.highest = static_cast<std::int32_t>(h.highest);
    t.page_count = 1 + t.desc_pages + t.index_pages + t.records_in_use + t.free_count;
    return true;
}

// Opens a defined table at its first access: creates its file when none
// exists, else opens the existing one. Returns false when it has no file.
bool open_table(ModelStore& s, StoreTable& t) {
    if (t.open) return t.slot != 0;
    if (s.failed) return false;
    t.open = true;
    compute_layout(t);
    const std::string& path = t.path;
    t.records_in_use = t.free_count = t.free_head = t.highest = 0;
    t.recent[0] = t.recent[1] = nullptr;
    t.recent_no[0] = t.recent_no[1] = -1;
    t.written.clear();
    if (!file_exists(path)) {
        t.slot = fslot_attach(s, path, true);
        if (!t.slot) return false;
        t.page_count = 1 + t.desc_pages + t.index_pages;
        t.fresh = true;
        return write_new_file(s, t);
    }
    t.slot = fslot_attach(s, path, false);
    if (!t.slot) return false;
    t.fresh = false;
    if (!read_existing_file(s, t)) {
        fail(s, path, EINVAL);
        fslot_close(s, t.slot);
        t.slot = 0;
        return false;
    }
    return true;
}

// ---- records ----------------------------------------------------------------

std::int32_t alloc_slot(ModelStore& s, int table, StoreTable& t) {
    if (t.records_in_use >= t.max_records) return 0;
    if (t.free_head) {
        const std::int32_t slot = t.free_head;
        const std::int32_t next = get_word(bytes_at(s, table, t, data_offset(t, slot), false));
        t.free_head = (next < 0 || next > t.records_in_use + t.free_count) ? 0 : next;
        t.free_count -= 1;
        t.records_in_use += 1;
        return slot;
    }
    t.records_in_use += 1;
    t.page_count += 1;
    return t.records_in_use;
}

void create_record(ModelStore& s, int table, StoreTable& t, std::int32_t record) {
    const std::int32_t slot = alloc_slot(s, table, t);
    if (!slot) return;
    set_index_entry(s, table, t, record, slot);
    if (record > t.highest) t.highest = record;
    unsigned char* page = bytes_at(s, table, t, data_offset(t, slot), true);
    std::memset(page, 0, static_cast<size_t>(t.page_size));
    put_word(page, record);
}

void delete_record(ModelStore& s, int table, StoreTable& t, std::int32_t record, std::int32_t slot) {
    set_index_entry(s, table, t, record, 0);
    if (record == t.highest) t.highest = highest_below(s, table, t, record);
    // A free slot's page holds only the link to the next free slot.
    unsigned char* page = bytes_at(s, table, t, data_offset(t, slot), true);
    std::memset(page, 0, static_cast<size_t>(t.page_size));
    put_word(page, t.free_head);
    t.free_head = slot;
    t.records_in_use -= 1;
    t.free_count += 1;
}

// Table, record and word range checked; the table opened. Returns the table
// when the call may go on, with first_word the word of the first field.
StoreTable* resolve(ModelStore& s, int table, std::int32_t record, int field, int count, int& first_word) {
    StoreTable* t = table_of(s, table);
    if (!t) return nullptr;
    if (!open_table(s, *t)) return nullptr;
    if (record < 1 || record > t->max_records) return nullptr;
    // 64-bit so that no field number read from a deck can overflow.
    const std::int64_t word =
        (table == TBL_MAS) ? static_cast<std::int64_t>(field) : static_cast<std::int64_t>(field) - 1;
    if (count < 0 || word < 0 || word + count > t->words) return nullptr;
    first_word = static_cast<int>(word);
    return t;
}

void put_words(ModelStore& s, int table, std::int32_t record, int field, int count, const unsigned char* src) {
    int word = 0;
    StoreTable* t = resolve(s, table, record, field, count, word);
    if (!t || count == 0 || t->records_in_use == 0) return;
    std::int32_t slot = get_index_entry(s, table, *t, record);
    if (!slot) return;
    unsigned char* page = bytes_at(s, table, *t, data_offset(*t, slot), true);
    std::memcpy(page + 4 * word, src, 4 * static_cast<size_t>(count));
}

void get_words(ModelStore& s, int table, std::int32_t record, int field, int count, unsigned char* dst) {
    if (count > 0) std::memset(dst, 0, 4 * static_cast<size_t>(count));
    int word = 0;
    StoreTable* t = resolve(s, table, record, field, count, word);
    if (!t || count == 0 || t->records_in_use == 0) return;
    std::int32_t slot = get_index_entry(s, table, *t, record);
    if (!slot) return;
    const unsigned char* page = bytes_at(s, table, *t, data_offset(*t, slot), false);
    std::memcpy(dst, page + 4 * word, 4 * static_cast<size_t>(count));
}

}  // namespace

// ---- interface --------------------------------------------------------------

void store_define_table(ModelStore& s, int table, std::int32_t max_records, std::int32_t words) {
    Lock lock(s.gate);
    if (s.shut || table < 1 || table > kStoreTableLimit || max_records < 1 || words < 1) return;
    StoreTable& t = s.tables[table];
    t.defined = true;
    t.max_records = max_records;
    t.words = words;
}

void store_open(ModelStore& s, const std::string& base_name, const std::vector<std::string>& extensions) {
    Lock lock(s.gate);
    if (s.shut) return;
    s.base_name = base_name;
    const int n = std::min<int>(static_cast<int>(extensions.size()), kStoreTableLimit);
    for (int i = 0; i < n; ++i) {
        StoreTable& t = s.tables[i + 1];
        t.ext = extensions[static_cast<size_t>(i)];
        t.path = base_name + t.ext;
        if (t.defined) continue;
        // An undefined table whose file exists takes its layout from the file.
        int fd = ::open(t.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        unsigned char head[36];
        ssize_t got = ::pread(fd, head, sizeof head, 0);
        ::close(fd);
        if (got != static_cast<ssize_t>(sizeof head)) continue;
        formats::TableHeader h;
        formats::table_decode_header(head, &h);
        if (h.max_records < 1 || h.max_records > 0x7fffffffu || h.words < 1 || h.words > (1u << 20)) continue;
        if (h.page_size != formats::table_page_size(h.words)) continue;
        t.defined = true;
        t.max_records = static_cast<std::int32_t>(h.max_records);
        t.words = static_cast<std::int32_t>(h.words);
    }
    for (int i = n + 1; i <= kStoreTableLimit; ++i) s.tables[i].defined = false;  // no extension, no file
    s.opened = true;
}

void store_put_int(ModelStore& s, int table, std::int32_t record, int field, std::int32_t value) {
    Lock lock(s.gate);
    if (s.shut) return;
    const int key_field = (table == TBL_MAS) ? 0 : 1;
    if (field != key_field) {
        unsigned char w[4];
        put_word(w, value);
        put_words(s, table, record, field, 1, w);
        return;
    }
    int word = 0;
    StoreTable* t = resolve(s, table, record, field, 1, word);
    if (!t) return;
    std::int32_t slot = t->records_in_use ? get_index_entry(s, table, *t, record) : 0;
    if (value != 0 && !slot)
        create_record(s, table, *t, record);
    else if (value == 0 && slot)
        delete_record(s, table, *t, record, slot);
}

namespace {

// True when count words can lie inside one record of the table: a longer
// call is refused before any buffer is sized from it or any value is read.
bool count_fits(ModelStore& s, int table, int count) {
    const StoreTable* t = table_of(s, table);
    return t && count <= t->words;
}

// Room for count words: on the stack for the usual short calls.
struct Bytes {
    unsigned char small[256];
    std::vector<unsigned char> large;
    unsigned char* p;
    explicit Bytes(int count) : p(small) {
        if (count > 64) {
            large.resize(4 * static_cast<size_t>(count));
            p = large.data();
        }
    }
    unsigned char* data() { return p; }
};

// Arrays of 4-byte values (integers or single-precision reals) move through
// the store as their bit patterns in the file's byte order.
template <class T>
void put_array(ModelStore& s, int table, std::int32_t record, int first, int count, const T* values) {
    static_assert(sizeof(T) == 4);
    Lock lock(s.gate);
    if (s.shut || count <= 0 || !count_fits(s, table, count)) return;
    Bytes raw(count);
    for (int i = 0; i < count; ++i) formats::le_put_u32(raw.data() + 4 * i, std::bit_cast<std::uint32_t>(values[i]));
    put_words(s, table, record, first, count, raw.data());
}

template <class T>
void get_array(ModelStore& s, int table, std::int32_t record, int first, int count, T* values) {
    static_assert(sizeof(T) == 4);
    Lock lock(s.gate);
    if (count <= 0) return;
    if (!count_fits(s, table, count)) {
        for (int i = 0; i < count; ++i) values[i] = T{};
        return;
    }
    Bytes raw(count);
    if (s.shut)
        std::memset(raw.data(), 0, 4 * static_cast<size_t>(count));
    else
        get_words(s, table, record, first, count, raw.data());
    for (int i = 0; i < count; ++i) values[i] = std::bit_cast<T>(formats::le_get_u32(raw.data() + 4 * i));
}

}  // namespace

void store_put_real(ModelStore& s, int table, std::int32_t record, int field, float value) {
    put_array(s, table, record, field, 1, &value);
}

void store_put_ints(ModelStore& s, int table, std::int32_t record, int first, int count, const std::int32_t* values) {
    put_array(s, table, record, first, count, values);
}

void store_put_reals(ModelStore& s, int table, std::int32_t record, int first, int count, const float* values) {
    put_array(s, table, record, first, count, values);
}

std::int32_t store_get_int(ModelStore& s, int table, std::int32_t record, int field) {
    std::int32_t v = 0;
    get_array(s, table, record, field, 1, &v);
    return v;
}

float store_get_real(ModelStore& s, int table, std::int32_t record, int field) {
    float v = 0.0f;
    get_array(s, table, record, field, 1, &v);
    return v;
}

void store_get_ints(ModelStore& s, int table, std::int32_t record, int first, int count, std::int32_t* values) {
    get_array(s, table, record, first, count, values);
}

void store_get_reals(ModelStore& s, int table, std::int32_t record, int first, int count, float* values) {
    get_array(s, table, record, first, count, values);
}

std::int32_t store_highest_record(ModelStore& s, int table) {
    Lock lock(s.gate);
    StoreTable* t = table_of(s, table);
    return (t && t->open && t->slot) ? t->highest : 0;
}

std::int32_t store_record_count(ModelStore& s, int table) {
    Lock lock(s.gate);
    StoreTable* t = table_of(s, table);
    return (t && t->open && t->slot) ? t->records_in_use : 0;
}

namespace {

// Removes the tables' files by the names made when the store opened (the
// caller holds the gate, the slots still open): the name of a table the
// store has open goes only while it still holds the table's file, so that a
// file another process put there is left alone.
void unlink_table_files(ModelStore& s) {
    for (int i = 1; i <= kStoreTableLimit; ++i) {
        const StoreTable& t = s.tables[i];
        if (t.path.empty()) continue;
        const bool own = t.open && t.slot >= 1 && t.slot <= kStoreFileSlots && s.slots[t.slot].fd >= 0;
        if (!own || platform::name_holds(t.path, s.slots[t.slot].fd)) ::unlink(t.path.c_str());
    }
}

}  // namespace

bool store_file_exists(ModelStore& s, int table) {
    Lock lock(s.gate);
    if (table < 1 || table > kStoreTableLimit || s.tables[table].ext.empty()) return false;
    // A table the store has opened has its file in its slot, whatever its
    // name holds now: what the run wrote is read back through its own
    // descriptor, never looked up by name again.
    const StoreTable& t = s.tables[table];
    if (t.open) return t.slot != 0;
    return file_exists(t.path);
}

void store_shut(ModelStore& s) {
    Lock lock(s.gate);
    s.shut = true;
    unlink_table_files(s);
    for (int i = 1; i <= kStoreFileSlots; ++i) {
        if (s.slots[i].fd >= 0) ::close(s.slots[i].fd);
        s.slots[i].fd = -1;
    }
}

std::string store_table_path(const ModelStore& s, int table) {
    if (table < 1 || table > kStoreTableLimit || s.tables[table].ext.empty()) return {};
    return s.tables[table].path;
}

}  // namespace shell
