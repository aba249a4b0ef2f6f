// The solvers' problem database: problem name and path, the descriptor table,
// opening and checking table files, index reading and trimming, record reads
// and the file-error messages. Every count and offset read from a file is
// checked against the file's size before use; offsets are 64-bit.
#include "solver/frame/database.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <new>

#include "formats/table_file.h"
#include "platform/own_file.h"
#include "platform/platform.h"
#include "solver/frame/fatal.h"

namespace frame {

DatabaseState db_state;

namespace {

struct TableEntry {
    const char* ext;
    const char* mode;
    unsigned flags;
    std::size_t buffer_size;
    std::int32_t record_size;
};

// The descriptor table of statsolve and freqsolve, in entry order.
constexpr TableEntry kTables[kTableCount] = {
    {".MAS", "r+b", kTableRequired, 0, 384},
    {".NOD", "rb", kTableRequired, 16384, 128},
    {".DSP", "rb", 0, 0, 512},
    {".LOD", "rb", 0, 16384, 2048},
    {".ELE", "rb", kTableRequired, 16384, 256},
    {".PSR", "rb", 0, 16384, 1792},
    {".EGR", "rb", 0, 0, 128},
    {".MAT", "rb", 0, 0, 2304},
    {".RLC", "rb", 0, 0, 640},
    {".ITC", "rb", 0, 0, 4096},
    {".CSY", "rb", 0, 0, 256},
    {".ILC", "rb", 0, 0, 256},
    {".HTO", "rb", kTableRequired | kTableRaw, 16384, 0},
};

void set_entry(TableDescriptor& t, const TableEntry& s) {
    t.ext = s.ext;
    t.mode = s.mode;
    t.flags = s.flags;
    t.buffer_size = s.buffer_size;
    t.record_size = s.record_size;
}

// Clears what an open table holds, keeping its fixed entries.
void reset_contents(TableDescriptor& t) {
    t.buffer.clear();
    t.buffer.shrink_to_fit();
    t.index.clear();
    t.index.shrink_to_fit();
    t.index_count = 0;
    t.in_use = 0;
    t.data_offset = 0;
    t.file_size = 0;
    t.position = -1;
    t.last_was_write = false;
}

bool mode_writes(const char* mode) {
    for (const char* c = mode; *c; ++c)
        if (*c == 'w' || *c == 'a' || *c == '+') return true;
    return false;
}

// Seeks the stream when it is not already at `offset` (or when the last
// operation was a write, which a read may not follow without a seek).
void seek_to(TableDescriptor& t, std::int64_t offset) {
    if (t.position == offset && !t.last_was_write) return;
    if (!formats::stream_seek(t.stream, static_cast<std::uint64_t>(offset))) db_error_seek(t);
    t.position = offset;
    t.last_was_write = false;
}

// The layout the solvers read: P from the header, D = 2.
formats::TableLayout solver_layout(std::uint32_t page_size, std::uint32_t max_records) {
    return formats::table_layout_with(page_size, max_records, formats::kSolverDescriptorPages);
}

// Header words 0 to 4 of an open stream, checked against the descriptor and
// the file's size: P, R and records in use must describe a file that fits.
void read_header(TableDescriptor& t) {
    std::uint8_t head[20];
    if (!formats::stream_seek(t.stream, 0)) db_error_seek(t);
    if (std::fread(head, 1, sizeof head, t.stream) != sizeof head) db_error_read(t);
    t.position = sizeof head;
    std::uint32_t page = formats::le_get_u32(head);
    std::uint32_t records = formats::le_get_u32(head + 4);
    std::uint32_t in_use = formats::le_get_u32(head + 16);
    if (t.record_size != 0 && page != static_cast<std::uint32_t>(t.record_size)) db_error_format(t);
    if (!formats::table_page_size_valid(page) || page > 0x7fffffffu || records > 0x7fffffffu || in_use > 0x7fffffffu)
        db_error_format(t);
    formats::TableLayout layout = solver_layout(page, records);
    std::uint64_t size = static_cast<std::uint64_t>(t.file_size);
    if (!formats::table_in_use_valid(layout, in_use, size)) db_error_format(t);
    t.record_size = static_cast<std::int32_t>(page);
    t.index_count = static_cast<std::int32_t>(records);
    t.in_use = static_cast<std::int32_t>(in_use);
    t.data_offset = static_cast<std::int64_t>(formats::table_slot_offset(layout, 1));
}

// Reads the index, converts slots to 0-based (-1 = absent), checks every slot
// against the file, trims after the last present record and seeks to the data.
void read_index(TableDescriptor& t) {
    auto page = static_cast<std::uint32_t>(t.record_size);
    auto records = static_cast<std::uint32_t>(t.index_count);
    formats::TableLayout layout = solver_layout(page, records);
    auto size = static_cast<std::uint64_t>(t.file_size);
    if (!formats::table_index_fits(layout, size)) db_error_format(t);
    std::vector<std::uint8_t> raw;
    try {
        raw.resize(4ull * records);
        t.index.assign(records, -1);
    } catch (const std::bad_alloc&) {
        out_of_memory();
    }
    seek_to(t, static_cast<std::int64_t>(formats::table_index_offset(layout)));
    if (!raw.empty() && std::fread(raw.data(), 1, raw.size(), t.stream) != raw.size()) db_error_read(t);
    t.position = -1;
    std::int32_t count = 0;
    for (std::uint32_t i = 0; i < records; ++i) {
        std::uint32_t slot = formats::le_get_u32(raw.data() + 4ull * i);
        if (slot == 0) continue;
        if (!formats::table_slot_fits(layout, slot, size)) db_error_format(t);
        t.index[i] = static_cast<std::int32_t>(slot - 1);
        count = static_cast<std::int32_t>(i) + 1;
    }
    t.index.resize(static_cast<std::size_t>(count));
    t.index_count = count;
    seek_to(t, t.data_offset);
}

[[noreturn]] void fatal_path(const char* format, const TableDescriptor& t, const char* suffix) {
    fatal_error(format, db_table_path(t).c_str(), suffix);
}

// After a failed open: true when the table's file does not exist at all. A
// file that exists but cannot be opened (no permission, a link that loops or
// points nowhere) is a damaged database, never an absent optional table.
bool table_absent(const std::string& path) {
    if (errno != ENOENT) return false;
    struct stat st;
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

std::int64_t* ResultFileGuard::find(const std::string& path) {
    for (auto& f : files)
        if (f.first == path) return &f.second;
    return nullptr;
}

void ResultFileGuard::set(const std::string& path, std::int64_t size) {
    if (std::int64_t* at = find(path))
        *at = size;
    else
        files.emplace_back(path, size);
}

int ResultFileGuard::descriptor(const std::string& path) const {
    for (const auto& d : descriptors)
        if (d.first == path) return d.second;
    return -1;
}

bool ResultFileGuard::keep_descriptor(const std::string& path, int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    for (auto& d : descriptors)
        if (d.first == path) {
            ::close(d.second);
            d.second = copy;
            return true;
        }
    try {
        descriptors.emplace_back(path, copy);
    } catch (const std::bad_alloc&) {
        ::close(copy);
        return false;
    }
    return true;
}

namespace {

void result_files_at_exit() { result_files_exit_cleanup(); }

// The platform's exit path ends the process without running atexit
// handlers: the clean-up is registered with both.
bool register_result_files_cleanup() {
    platform::add_exit_cleanup(result_files_at_exit);
    std::atexit(result_files_at_exit);
    return true;
}

}  // namespace

const bool DatabaseState::result_files_cleanup_registered = register_result_files_cleanup();

void ResultFileGuard::rename(const std::string& from, const std::string& to) {
    for (auto& f : files)
        if (f.first == from) f.first = to;
    for (auto& d : descriptors)
        if (d.first == from) d.first = to;
}

void ResultFileGuard::forget(const std::string& path) {
    std::erase_if(files, [&](const auto& f) { return f.first == path; });
    std::erase_if(descriptors, [&](const auto& d) {
        if (d.first != path) return false;
        ::close(d.second);
        return true;
    });
}

void DatabaseState::reset() {
    for (auto& t : tables) db_close_table(t);
    db_close_table(lcd);
    db_close_table(ste);
    db_init_tables();
    path_set = false;
    problem_path.clear();
    base_offset = 0;
    ResultFileGuard& g = result_files;
    std::lock_guard<std::mutex> l(g.lock);
    g.exit_begun = false;
    g.committing = std::thread::id();
    g.files.clear();
    g.staged.clear();
    for (const auto& d : g.descriptors) ::close(d.second);
    g.descriptors.clear();
}

void db_init_tables() {
    for (int i = 0; i < kTableCount; ++i) set_entry(db_state.tables[i], kTables[i]);
    set_entry(db_state.lcd, {".LCD", "wb", kTableRaw, 16384, 0});
    set_entry(db_state.ste, {".STE", "wb", kTableRaw, 16384, 0});
}

void db_use_heat_tables() {
    db_init_tables();
    set_entry(db_state.tables[kTabPsr], {".EPR", "rb", 0, 16384, 768});
    set_entry(db_state.tables[kTabIlc], {".INI", "rb", 0, 16384, 256});
    db_state.tables[kTabEgr].flags |= kTableRequired;
    db_state.tables[kTabMat].flags |= kTableRequired;
}

namespace {
// The descriptor table is in place before the main routine runs.
const bool tables_ready = (db_init_tables(), true);
}  // namespace

std::string db_clean_problem_name(std::string text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    std::size_t end = text.find_last_not_of(" \t\n\v\f\r");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

std::size_t db_base_name_offset(const std::string& path) {
    std::size_t p = path.rfind('/');
    if (p == std::string::npos) p = path.rfind('\\');
    if (p == std::string::npos) p = path.rfind(':');
    return p == std::string::npos ? 0 : p + 1;
}

std::string db_problem_file(const char* ext) { return db_state.problem_path + ext; }

std::string db_table_path(const TableDescriptor& t) { return db_problem_file(t.ext); }

std::string db_base_name() { return db_state.problem_path.substr(db_state.base_offset); }

void db_open_problem(const char* name) {
    db_name_problem(name);
    db_open_table(db_state.tables[kTabMas]);
}

void db_name_problem(const char* name) {
    std::string text;
    if (name && *name) {
        text = name;
    } else {
        std::FILE* f = std::fopen("X.BAT", "r");
        if (!f) fatal_error("Unable to open problem data base");
        int c;
        while ((c = std::fgetc(f)) != EOF) {
            text.push_back(static_cast<char>(c));
            if (c == '\n') break;
        }
        std::fclose(f);
    }
    text = db_clean_problem_name(std::move(text));
    if (text.empty()) fatal_error("Unable to open problem data base");
    db_state.problem_path = std::move(text);
    db_state.base_offset = db_base_name_offset(db_state.problem_path);
    db_state.path_set = true;
}

int db_open_table(TableDescriptor& t) {
    if (t.stream || !db_state.path_set) return 0;
    reset_contents(t);
    std::string path = db_table_path(t);
    t.stream = std::fopen(path.c_str(), t.mode);
    if (!t.stream) {
        if (t.mode[0] == 'w') db_error_create(t);
        if ((t.flags & kTableRequired) || !table_absent(path)) db_error_open(t);
        return -1;
    }
    if (t.buffer_size != 0) {
        try {
            t.buffer.resize(t.buffer_size);
            std::setvbuf(t.stream, t.buffer.data(), _IOFBF, t.buffer.size());
        } catch (const std::bad_alloc&) {
            t.buffer.clear();  // default buffering
        }
    }
    if (t.flags & kTableRaw) return 0;
    std::int64_t size = formats::stream_size(t.stream);
    if (size < 0) db_error_read(t);
    t.file_size = size;
    read_header(t);
    if (t.in_use != 0) {
        read_index(t);
        return 0;
    }
    if (t.flags & kTableRequired) fatal_error("File %s does not contain necessary data", path.c_str());
    db_close_table(t);
    return -1;
}

void db_close_table(TableDescriptor& t) {
    if (!t.stream) return;
    int failed = std::fclose(t.stream);
    int error = errno;
    t.stream = nullptr;
    if (failed != 0 && mode_writes(t.mode)) {
        errno = error;
        db_error_write(t);
    }
    reset_contents(t);
}

int db_read_record(TableDescriptor& t, std::int32_t id, void* buffer) {
    if (!t.stream || id < 0 || id >= t.index_count || t.index[static_cast<std::size_t>(id)] < 0) return -1;
    std::int64_t offset =
        static_cast<std::int64_t>(t.index[static_cast<std::size_t>(id)]) * t.record_size + t.data_offset;
    seek_to(t, offset);
    auto n = static_cast<std::size_t>(t.record_size);
    if (std::fread(buffer, 1, n, t.stream) != n) db_error_read(t);
    t.position = offset + t.record_size;
    if (formats::le_get_u32(buffer) != static_cast<std::uint32_t>(id) + 1) db_error_format(t);
    return 0;
}

int db_seek_record(TableDescriptor& t, std::int32_t id, std::int64_t offset) {
    if (!t.stream || id < 0 || id >= t.index_count || t.index[static_cast<std::size_t>(id)] < 0) return -1;
    std::int64_t at =
        static_cast<std::int64_t>(t.index[static_cast<std::size_t>(id)]) * t.record_size + t.data_offset + offset;
    seek_to(t, at);
    return 0;
}

void db_peek_table(TableDescriptor& t) {
    if (t.stream) return;
    reset_contents(t);
    t.stream = std::fopen(db_table_path(t).c_str(), "rb");
    if (!t.stream) {
        if ((t.flags & kTableRequired) || !table_absent(db_table_path(t))) db_error_open(t);
        return;
    }
    std::int64_t size = formats::stream_size(t.stream);
    if (size < 0) db_error_read(t);
    t.file_size = size;
    read_header(t);
    std::fclose(t.stream);
    t.stream = nullptr;
    t.position = -1;
}

void db_read_raw(TableDescriptor& t, void* buffer, std::size_t n) {
    if (t.last_was_write) {
        std::int64_t here = ftello(t.stream);
        if (here < 0 || !formats::stream_seek(t.stream, static_cast<std::uint64_t>(here))) db_error_seek(t);
        t.last_was_write = false;
    }
    if (std::fread(buffer, 1, n, t.stream) != n) db_error_read(t);
    t.position = t.position < 0 ? -1 : t.position + static_cast<std::int64_t>(n);
}

void db_write_raw(TableDescriptor& t, const void* buffer, std::size_t n) {
    if (!t.last_was_write) {
        // Switching from reading to writing needs a positioning call.
        std::int64_t here = t.position >= 0 ? t.position : ftello(t.stream);
        if (here < 0 || !formats::stream_seek(t.stream, static_cast<std::uint64_t>(here))) db_error_seek(t);
        t.position = here;
    }
    t.last_was_write = true;
    if (std::fwrite(buffer, 1, n, t.stream) != n) db_error_write(t);
    t.position = t.position < 0 ? -1 : t.position + static_cast<std::int64_t>(n);
}

const char* db_error_suffix(int error_number, bool disk_full_counts) {
    if (disk_full_counts && error_number == ENOSPC) return " - disk full";
    if (error_number == EACCES || error_number == EPERM || error_number == EROFS) return " - permission denied";
    return "";
}

namespace {

using platform::name_holds;
using platform::remove_own_name;

// Cuts the file open at `fd` back to `size` bytes (nothing to do for no
// file or no complete data); false (errno set) when the cut fails.
bool cut_back(int fd, std::int64_t size) {
    if (fd < 0 || size < 0) return true;
    for (;;) {
        if (::ftruncate(fd, static_cast<off_t>(size)) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// The clause said after a failure when a file could not be cut back to its
// complete data (what follows that data is named by nothing: the next run
// cuts it off).
std::string not_cut_back(const std::string& path) {
    return "; " + path + " could not be cut back to its complete data";
}

int kept_descriptor(const std::string& path) {
    ResultFileGuard& g = db_state.result_files;
    std::lock_guard<std::mutex> l(g.lock);
    return g.descriptor(path);
}

// Writes `size` bytes at byte `offset` of the file open at `fd`, in as few
// writes as the system takes (one for a range up to
// kResultFileCommitBuffer); false (errno set) on failure.
bool write_at(int fd, std::int64_t offset, const void* bytes, std::size_t size) {
    const auto* p = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        offset += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

[[noreturn]] void result_file_fail(std::FILE*& f, const std::string& path, int error, bool reading,
                                   const std::string& after);
constexpr bool kWriteFailed = false;
constexpr bool kReadFailed = true;

// Removes the copy at `building` that the run was making at `fd` (its name
// only while it holds that copy) and forgets it; closes `fd` and `source`.
void abandon_copy(const std::string& building, int fd, int source) {
    const int error = errno;
    ResultFileGuard& g = db_state.result_files;
    {
        std::lock_guard<std::mutex> l(g.lock);
        remove_own_name(building, fd);
        g.forget(building);
    }
    ::close(fd);
    if (source >= 0) ::close(source);
    errno = error;
}

// The older file open at `source` (read from its start) cannot be written
// in place: it is copied whole into a new file of the run's own, built
// under a name of the run's own beside it (kResultCopySuffix), with the
// older file's permission bits (owner-only when they cannot be read),
// written and synced, and only then renamed over `path`, whose link or
// other name goes (the other names and the link's target keep the file as
// it was). The name holds the older file or the whole copy, never less: a
// copy that fails or a run that ends meanwhile leaves the name as it was
// and removes the copy (one left by a killed run goes when the next run
// starts). `named` is what the name held (lstat) when the run chose to
// copy: a name that holds anything else by the rename ends the run as
// changed by another process. Returns the copy open for update, its whole
// length complete data; a copy that cannot be made or written ends the run.
std::FILE* copy_into_own_file(const std::string& path, int source, const struct stat& named) {
    ResultFileGuard& g = db_state.result_files;
    const std::string building = path + kResultCopySuffix;
    struct stat older {};
    const unsigned bits = ::fstat(source, &older) == 0 ? (older.st_mode & 0777) : 0600;
    std::unique_lock<std::mutex> l(g.lock);
    if (g.exit_begun) {
        ::close(source);
        l.unlock();
        platform::exit_process(1);
    }
    result_file_remove_stale_copy(path);
    // Owner-only while it is built: the bits are the older file's once it
    // is whole.
    const int fd =
        platform::open_retrying(building, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0 || !g.keep_descriptor(building, fd)) {
        const int error = errno;
        ::close(source);
        if (fd >= 0) {
            remove_own_name(building, fd);
            ::close(fd);
        }
        l.unlock();
        fatal_error("Unable to create file %s%s", building.c_str(), db_error_suffix(error, true));
    }
    g.set(building, -1);
    l.unlock();
    std::FILE* none = nullptr;
    std::vector<char> buffer;
    try {
        buffer.resize(kResultFileCommitBuffer);
    } catch (const std::bad_alloc&) {
        abandon_copy(building, fd, source);
        out_of_memory();
    }
    std::int64_t size = 0;
    for (;;) {
        const ssize_t n = ::read(source, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            abandon_copy(building, fd, source);
            result_file_fail(none, path, errno, kReadFailed, "");
        }
        if (n == 0) break;
        if (!write_at(fd, size, buffer.data(), static_cast<std::size_t>(n))) {
            abandon_copy(building, fd, source);
            result_file_fail(none, path, errno, kWriteFailed, "");
        }
        size += n;
    }
    ::close(source);
    int synced = ::fchmod(fd, static_cast<mode_t>(bits));
    while (synced == 0 && (synced = ::fsync(fd)) != 0 && errno == EINTR) synced = 0;
    if (synced != 0) {
        abandon_copy(building, fd, -1);
        result_file_fail(none, path, errno, kWriteFailed, "");
    }
    // The rename and the switch of the guard's entry are one step for the
    // exit path: it finds the copy under one name or the other.
    l.lock();
    if (g.exit_begun) {
        l.unlock();
        platform::exit_process(1);
    }
    const bool same = name_holds(path, named);
    if (!same || ::rename(building.c_str(), path.c_str()) != 0) {
        const int error = same ? errno : 0;
        l.unlock();
        abandon_copy(building, fd, -1);
        result_file_fail(none, path, error, kWriteFailed, same ? "" : " - changed by another process");
    }
    g.rename(building, path);
    g.set(path, size);
    l.unlock();
    std::FILE* f = ::lseek(fd, 0, SEEK_SET) == 0 ? ::fdopen(fd, "r+b") : nullptr;
    if (!f) {
        const int error = errno;
        ::close(fd);
        result_file_fail(none, path, error, kWriteFailed, "");
    }
    return f;
}

}  // namespace

std::FILE* result_file_create(const std::string& path) {
    ResultFileGuard& g = db_state.result_files;
    std::unique_lock<std::mutex> l(g.lock);
    if (g.exit_begun) {
        // The process is ending: this thread waits for that end.
        l.unlock();
        platform::exit_process(1);
    }
    // A new file, made only where nothing stands ("x"); an older file is
    // emptied in place, but a symbolic link to a file (or to nothing) is
    // replaced by a file of this run: emptying it would empty a file the run
    // did not make, which its clean-up would then leave cut short. So is an
    // older file with other names (a hard link). A name that holds no
    // regular file (a FIFO, a folder, a device, a link to one) was refused
    // before the run wrote anything (solver_check_output_names); one that
    // appears since is refused here.
    std::FILE* f = std::fopen(path.c_str(), "w+bx");
    if (!f && errno == EEXIST) {
        const platform::NameHolds holds = platform::name_holds(path);
        bool not_regular = false;
        if (holds == platform::NameHolds::Link) {
            not_regular = platform::link_leads_to(path) == platform::NameHolds::Other;
            if (!not_regular && (::unlink(path.c_str()) == 0 || errno == ENOENT))
                f = std::fopen(path.c_str(), "w+bx");
        } else {
            f = platform::open_own_file(path, "w+b", &not_regular);
        }
        if (not_regular) {
            l.unlock();
            fatal_error("Unable to create file %s - %s", path.c_str(), platform::kNotARegularFile);
        }
    }
    // Whatever stood at the path before is gone: nothing in it is complete.
    if (f && !g.keep_descriptor(path, ::fileno(f))) {
        const int error = errno;
        remove_own_name(path, ::fileno(f));
        std::fclose(f);
        errno = error;
        return nullptr;
    }
    if (f) g.set(path, -1);
    return f;
}

std::FILE* result_file_reopen(const std::string& path) {
    if (kept_descriptor(path) >= 0) return result_file_resume(path);
    // "r+b", but never through a link and never a FIFO's open that waits.
    int fd = platform::open_retrying(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return nullptr;
        // One look at the name decides what it holds.
        struct stat named {};
        const bool looked_at_name = ::lstat(path.c_str(), &named) == 0;
        const platform::NameHolds holds = !looked_at_name        ? platform::NameHolds::Nothing
                                          : S_ISREG(named.st_mode) ? platform::NameHolds::RegularFile
                                          : S_ISLNK(named.st_mode) ? platform::NameHolds::Link
                                                                   : platform::NameHolds::Other;
        if (holds == platform::NameHolds::Link && platform::link_leads_to(path) == platform::NameHolds::RegularFile) {
            // The file the link leads to is read, never written: the run
            // goes on in a copy of its own. A link that another user put in
            // a folder others may write is not followed: refused as the
            // system refuses it.
            const bool may_follow = platform::link_may_be_followed(path);
            const int source =
                may_follow ? platform::open_retrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
            if (!may_follow) errno = EACCES;
            struct stat st {};
            if (source >= 0 && ::fstat(source, &st) == 0 && S_ISREG(st.st_mode))
                return copy_into_own_file(path, source, named);
            const int failure = errno;
            if (source >= 0) ::close(source);
            if (source >= 0 || failure == ENOENT) {
                errno = ENOENT;
                return nullptr;
            }
            std::FILE* none = nullptr;
            errno = failure;
            result_file_read_error(none, path);
        }
        if (holds != platform::NameHolds::RegularFile) return nullptr;
        std::FILE* none = nullptr;
        // A file the run may not open for writing: what it refuses is the
        // write; anything else is a read error of the older file.
        errno = error;
        if (error == EACCES || error == EPERM || error == EROFS) result_file_write_error(none, path);
        result_file_read_error(none, path);
    }
    struct stat st {};
    std::FILE* f = nullptr;
    const bool looked = ::fstat(fd, &st) == 0;
    if (looked && !S_ISREG(st.st_mode)) {
        // Not a file of the run's own to add to: it is made anew.
        ::close(fd);
        errno = ENOENT;
        return nullptr;
    }
    // Written in place, a file with other names would change under them:
    // the run goes on in a copy of its own (the name held this file).
    if (looked && st.st_nlink != 1) return copy_into_own_file(path, fd, st);
    const int status = ::fcntl(fd, F_GETFL);
    ResultFileGuard& g = db_state.result_files;
    if (looked && status >= 0 && ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0) {
        std::lock_guard<std::mutex> l(g.lock);
        if (g.keep_descriptor(path, fd)) f = ::fdopen(fd, "r+b");
    }
    if (!f) {
        // The file is there and holds what it holds: the run ends.
        const int error = errno;
        ::close(fd);
        errno = error;
        result_file_read_error(f, path);
    }
    return f;
}

void result_file_kept(const std::string& path, std::int64_t size) {
    ResultFileGuard& g = db_state.result_files;
    std::lock_guard<std::mutex> l(g.lock);
    g.set(path, size);
}

void result_file_close(std::FILE*& f, const std::string& path) {
    if (std::fflush(f) != 0) result_file_write_error(f, path);
    const std::int64_t size = formats::stream_size(f);
    if (size < 0) result_file_write_error(f, path);
    result_file_kept(path, size);
    std::FILE* closing = f;
    f = nullptr;
    if (std::fclose(closing) != 0) result_file_write_error(f, path);
}

namespace {

// The calling thread's commit begins; once the exit has begun, the thread
// waits for that end instead.
void commit_begin() {
    ResultFileGuard& g = db_state.result_files;
    std::unique_lock<std::mutex> l(g.lock);
    if (g.exit_begun) {
        l.unlock();
        platform::exit_process(1);
    }
    g.committing = std::this_thread::get_id();
}

// Ends the commit; with `size` >= 0 the file's first `size` bytes are
// complete data.
void commit_end(const std::string& path, std::int64_t size) {
    ResultFileGuard& g = db_state.result_files;
    {
        std::lock_guard<std::mutex> l(g.lock);
        if (size >= 0) g.set(path, size);
        g.committing = std::thread::id();
    }
    g.commit_ended.notify_all();
}

// Writes `size` bytes at byte `offset` of the file of stream `s` through its
// descriptor, past the stream (whose buffer the commit has flushed), in one
// write for a range up to kResultFileCommitBuffer; false (errno set) on
// failure.
bool write_range(std::FILE* s, std::int64_t offset, const void* bytes, std::size_t size) {
    return size == 0 || write_at(::fileno(s), offset, bytes, size);
}

// True when the file of stream `s` holds `bytes` at byte `offset` (a failed
// write that reached nothing of the file needs no put-back).
bool range_holds(std::FILE* s, std::int64_t offset, const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> now;
    try {
        now.resize(bytes.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::size_t got = 0;
    while (got < now.size()) {
        const ssize_t n = ::pread(::fileno(s), now.data() + got, now.size() - got, static_cast<off_t>(offset) + got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return now == bytes;
}

// One file of a commit: its stream, path and pieces, with what the pieces
// replace.
struct CommitFile {
    std::FILE** stream;
    const std::string* path;
    std::vector<ResultFilePiece> pieces;
    std::vector<std::vector<std::uint8_t>> before;
    std::vector<std::uint8_t> merged;
};

// The run ends before what is staged is committed: each staged file's
// stream drops what it holds unwritten and is closed, and the file is cut
// back to its complete data, so that the records written for the units it
// was to name do not stay behind them. The caller holds g.lock.
void drop_staged(ResultFileGuard& g) {
    for (ResultFileGuard::Staged& s : g.staged) {
        if (*s.stream) __fpurge(*s.stream);
        // A cut that fails leaves records that no header names: the next
        // run cuts them off; the run is ending and says why already.
        if (const std::int64_t* kept = g.find(s.path); kept && *kept >= 0)
            (void)cut_back(*s.stream ? ::fileno(*s.stream) : g.descriptor(s.path), *kept);
        if (*s.stream) {
            std::fclose(*s.stream);
            *s.stream = nullptr;
        }
    }
    g.staged.clear();
}

// Ends the run after a failed write or read of result file `f`: drops what
// the stream holds unwritten, cuts the file back to its complete data (a file
// created by this run that holds none is removed), and says `what` with the
// file's name, the reason of `error` and `after` (empty or a further clause):
// "Error while reading file" when `reading`, else "Error while writing to file".
[[noreturn]] void result_file_fail(std::FILE*& f, const std::string& path, int error, bool reading,
                                   const std::string& after) {
    bool known = false;
    std::int64_t kept = -1;
    int descriptor = -1;
    {
        ResultFileGuard& g = db_state.result_files;
        std::lock_guard<std::mutex> l(g.lock);
        if (const std::int64_t* at = g.find(path)) {
            known = true;
            kept = *at;
        }
        descriptor = g.descriptor(path);
        drop_staged(g);
    }
    // What the stream still holds would be written when it is closed, past
    // the length cut back to: it is dropped first.
    if (f) __fpurge(f);
    const int fd = f ? ::fileno(f) : descriptor;
    const std::string uncut = cut_back(fd, kept) ? "" : not_cut_back(path);
    // A file of this run without complete data goes (the exit path would
    // remove it as well), while its name holds it.
    if (known && kept < 0) remove_own_name(path, fd);
    if (f) {
        std::fclose(f);
        f = nullptr;
    }
    // The reason: the fixed words for a full disk and a refused access,
    // else the system's own words for the error (none for a failure that
    // `after` says).
    std::string reason = db_error_suffix(error, !reading);
    if (reason.empty() && error != 0) reason = std::string(" - ") + std::strerror(error);
    reason += after + uncut;
    if (reading) fatal_error("Error while reading file %s%s", path.c_str(), reason.c_str());
    fatal_error("Error while writing to file %s%s", path.c_str(), reason.c_str());
}

// Commits `files` as one step (see result_file_commit); the staged files are
// closed afterwards when they ask to be.
void commit_files(std::vector<CommitFile>& files) {
    // The units' records reach the files before anything names them.
    for (CommitFile& c : files)
        if (std::fflush(*c.stream) != 0) result_file_write_error(*c.stream, *c.path);
    // A file's pieces become one range from the first to the end of the
    // last, what lies between them as the file holds it, so that one write
    // (write_range) puts it in place. What the range
    // replaces is kept, to be put back should a write fail; a range may
    // reach past the end of the file: only what the file held is put back.
    for (CommitFile& c : files) {
        if (c.pieces.empty()) continue;
        std::int64_t lo = c.pieces.front().offset, hi = lo;
        for (const ResultFilePiece& p : c.pieces) {
            lo = std::min(lo, p.offset);
            hi = std::max(hi, p.offset + static_cast<std::int64_t>(p.size));
        }
        try {
            c.before.assign(1, std::vector<std::uint8_t>(static_cast<std::size_t>(hi - lo)));
            c.merged.assign(static_cast<std::size_t>(hi - lo), 0);
        } catch (const std::bad_alloc&) {
            out_of_memory();
        }
        std::vector<std::uint8_t>& old = c.before[0];
        if (!formats::stream_seek(*c.stream, static_cast<std::uint64_t>(lo)))
            result_file_fail(*c.stream, *c.path, errno, kReadFailed, "");
        old.resize(std::fread(old.data(), 1, old.size(), *c.stream));
        if (std::ferror(*c.stream)) result_file_fail(*c.stream, *c.path, errno, kReadFailed, "");
        std::copy(old.begin(), old.end(), c.merged.begin());
        for (const ResultFilePiece& p : c.pieces)
            if (p.size) std::memcpy(c.merged.data() + (p.offset - lo), p.bytes, p.size);
        c.pieces.assign(1, ResultFilePiece{lo, c.merged.data(), c.merged.size()});
    }
    // Each file's name still holds the run's file: a name moved or replaced
    // since is not committed to (the run's file stays as it was named).
    for (CommitFile& c : files)
        if (!name_holds(*c.path, ::fileno(*c.stream))) result_file_changed(*c.stream, *c.path);
    commit_begin();
    // `failed` is the file whose write or size failed; the files before
    // `reached` are those whose writes began, which a failure puts back.
    std::size_t failed = files.size(), reached = 0;
    for (std::size_t i = 0; i < files.size() && failed == files.size(); ++i) {
        reached = i + 1;
        for (const ResultFilePiece& p : files[i].pieces)
            if (failed == files.size() && !write_range(*files[i].stream, p.offset, p.bytes, p.size)) failed = i;
    }
    std::vector<std::int64_t> sizes(files.size(), -1);
    for (std::size_t i = 0; i < files.size() && failed == files.size(); ++i) {
        sizes[i] = formats::stream_size(*files[i].stream);
        if (sizes[i] < 0) failed = i;
    }
    if (failed == files.size()) {
        ResultFileGuard& g = db_state.result_files;
        {
            std::lock_guard<std::mutex> l(g.lock);
            for (std::size_t i = 0; i < files.size(); ++i) g.set(*files[i].path, sizes[i]);
            g.committing = std::thread::id();
        }
        g.commit_ended.notify_all();
        return;
    }
    const int error = errno;
    // Nothing of the failed pieces stays unwritten in the streams, and what
    // reached the files is put back, every file whose write began (also
    // those after the one that failed, when the failure came after all the
    // writes), so that each file names what it named before. A put-back
    // that fails leaves that file naming the new units (whose records are
    // whole): it is said.
    std::string not_put_back;
    for (std::size_t i = 0; i < reached; ++i) {
        bool back = true;
        for (std::size_t k = 0; k < files[i].pieces.size(); ++k)
            back = back && (range_holds(*files[i].stream, files[i].pieces[k].offset, files[i].before[k]) ||
                            write_range(*files[i].stream, files[i].pieces[k].offset, files[i].before[k].data(),
                                        files[i].before[k].size()));
        if (!back) not_put_back += (not_put_back.empty() ? "" : ", ") + *files[i].path;
        // A file not put back names the new units, whose records are whole:
        // they stay.
        if (!back) {
            // Its length from the descriptor: a failing seek of the stream
            // must not leave the complete data of the new units to be cut
            // off.
            struct stat st;
            const std::int64_t size = ::fstat(::fileno(*files[i].stream), &st) == 0
                                          ? static_cast<std::int64_t>(st.st_size)
                                          : formats::stream_size(*files[i].stream);
            if (size >= 0) result_file_kept(*files[i].path, size);
        }
    }
    // The other files of the commit are cut back to their complete data.
    std::string not_cut;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i == failed) continue;
        std::FILE*& f = *files[i].stream;
        __fpurge(f);
        std::int64_t kept = -1;
        {
            ResultFileGuard& g = db_state.result_files;
            std::lock_guard<std::mutex> l(g.lock);
            if (const std::int64_t* at = g.find(*files[i].path)) kept = *at;
        }
        if (!cut_back(::fileno(f), kept)) not_cut += not_cut_back(*files[i].path);
        std::fclose(f);
        f = nullptr;
    }
    commit_end(*files[failed].path, -1);
    std::string after;
    if (!not_put_back.empty()) after = "; " + not_put_back + " could not be put back as it was";
    after += not_cut;
    result_file_fail(*files[failed].stream, *files[failed].path, error, kWriteFailed, after);
}

// The staged files as commit files. They stay staged until the commit
// succeeds, so that a failure on the way drops them too (drop_staged). The
// entries stay where they are until close_staged: only this thread changes
// the list.
void add_staged(std::vector<CommitFile>& files) {
    ResultFileGuard& g = db_state.result_files;
    std::lock_guard<std::mutex> l(g.lock);
    for (ResultFileGuard::Staged& s : g.staged) {
        CommitFile c{s.stream, &s.path, {}, {}, {}};
        for (const auto& [offset, bytes] : s.pieces) c.pieces.push_back({offset, bytes.data(), bytes.size()});
        files.push_back(std::move(c));
    }
}

// After a commit: what was staged is done; the files that ask to be are
// closed.
void close_staged() {
    std::vector<ResultFileGuard::Staged> done;
    {
        ResultFileGuard& g = db_state.result_files;
        std::lock_guard<std::mutex> l(g.lock);
        done.swap(g.staged);
    }
    for (ResultFileGuard::Staged& s : done)
        if (s.close_after && *s.stream) result_file_close(*s.stream, s.path);
}

}  // namespace

void result_file_commit(std::FILE*& f, const std::string& path, std::initializer_list<ResultFilePiece> pieces) {
    std::vector<CommitFile> files;
    try {
        files.push_back(CommitFile{&f, &path, std::vector<ResultFilePiece>(pieces), {}, {}});
        add_staged(files);
    } catch (const std::bad_alloc&) {
        out_of_memory();
    }
    commit_files(files);
    close_staged();
}

void result_file_stage(std::FILE*& f, const std::string& path, std::initializer_list<ResultFilePiece> pieces,
                       bool close_after) {
    try {
        ResultFileGuard::Staged s;
        s.stream = &f;
        s.path = path;
        s.close_after = close_after;
        for (const ResultFilePiece& p : pieces) {
            const auto* b = static_cast<const std::uint8_t*>(p.bytes);
            s.pieces.emplace_back(p.offset, std::vector<std::uint8_t>(b, b + p.size));
        }
        ResultFileGuard& g = db_state.result_files;
        std::lock_guard<std::mutex> l(g.lock);
        g.staged.push_back(std::move(s));
        g.staged_by = std::this_thread::get_id();
    } catch (const std::bad_alloc&) {
        out_of_memory();
    }
}

void result_file_commit_staged() {
    {
        ResultFileGuard& g = db_state.result_files;
        std::lock_guard<std::mutex> l(g.lock);
        if (g.staged.empty()) return;
    }
    std::vector<CommitFile> files;
    try {
        add_staged(files);
    } catch (const std::bad_alloc&) {
        out_of_memory();
    }
    commit_files(files);
    close_staged();
}

void result_file_write_error(std::FILE*& f, const std::string& path) {
    result_file_fail(f, path, errno, kWriteFailed, "");
}

void result_file_read_error(std::FILE*& f, const std::string& path) {
    result_file_fail(f, path, errno, kReadFailed, "");
}

void result_file_changed(std::FILE*& f, const std::string& path) {
    result_file_fail(f, path, 0, kWriteFailed, " - changed by another process");
}

void result_files_check_names() {
    std::string moved;
    {
        ResultFileGuard& g = db_state.result_files;
        std::lock_guard<std::mutex> l(g.lock);
        for (const auto& [path, fd] : g.descriptors)
            if (moved.empty() && !name_holds(path, fd)) moved = path;
    }
    std::FILE* none = nullptr;
    if (!moved.empty()) result_file_changed(none, moved);
}

void result_file_remove_stale_copy(const std::string& path) {
    const std::string copy = path + kResultCopySuffix;
    // Opened only where a regular file stands: the open shows its owner and
    // holds it for the same-file check of the removal.
    if (platform::name_holds(copy) != platform::NameHolds::RegularFile) return;
    const int fd = platform::open_retrying(copy, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) remove_own_name(copy, fd);
    ::close(fd);
}

void result_files_exit_cleanup() {
    ResultFileGuard& g = db_state.result_files;
    std::unique_lock<std::mutex> l(g.lock);
    g.exit_begun = true;
    // A commit under way on another thread ends first, however long it
    // takes: the files name the unit wholly or not at all.
    const std::thread::id self = std::this_thread::get_id();
    g.commit_ended.wait(l, [&] { return g.committing == std::thread::id() || g.committing == self; });
    // A run that the writing thread itself ends leaves nothing behind the
    // complete data of the files it staged (another thread's ending leaves
    // the writer's streams alone: the next run reclaims what follows).
    if (!g.staged.empty() && g.staged_by == self) drop_staged(g);
    for (const auto& [path, size] : g.files)
        if (size < 0) remove_own_name(path, g.descriptor(path));
}

std::FILE* result_file_resume(const std::string& path) {
    const int kept = kept_descriptor(path);
    if (kept < 0) {
        errno = ENOENT;
        return nullptr;
    }
    std::FILE* f = nullptr;
    if (!name_holds(path, kept)) result_file_changed(f, path);
    const int fd = ::fcntl(kept, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) f = ::fdopen(fd, "r+b");
    if (!f) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        result_file_fail(f, path, error, kReadFailed, "");
    }
    if (!formats::stream_seek(f, 0)) result_file_read_error(f, path);
    return f;
}

void db_error_format(const TableDescriptor& t) { fatal_error("File %s has invalid format", db_table_path(t).c_str()); }

void db_error_read(const TableDescriptor& t) {
    int error = errno;
    if (t.stream && std::ferror(t.stream))
        fatal_path("Error while reading file %s%s", t, db_error_suffix(error, false));
    fatal_error("Unexpected end of file while reading %s", db_table_path(t).c_str());
}

void db_error_write(const TableDescriptor& t) {
    fatal_path("Error while writing to file %s%s", t, db_error_suffix(errno, true));
}

void db_error_seek(const TableDescriptor& t) {
    const int error = errno;
    const char* fixed = db_error_suffix(error, true);
    const std::string reason = *fixed || error == 0 ? std::string(fixed) : " - " + std::string(std::strerror(error));
    fatal_path("Error while seeking in file %s%s", t, reason.c_str());
}

void db_error_create(const TableDescriptor& t) {
    fatal_path("Unable to create file %s%s", t, db_error_suffix(errno, true));
}

void db_error_open(const TableDescriptor& t) {
    fatal_path("Unable to open file %s%s", t, db_error_suffix(errno, false));
}

}  // namespace frame
