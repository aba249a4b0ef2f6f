// System services: memory status from /proc/meminfo and the limits set on
// the process, the settings store
// (one small file under $XDG_CONFIG_HOME or ~/.config in place of the
// registry), the wall clock, the terminal's raw mode and the process exit
// that runs the clean-ups once and restores the terminal.
#include "platform/address_space.h"
#include "platform/state.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <new>
#include <sstream>

namespace platform {

// ---------------------------------------------------------------- memory

bool parse_meminfo(std::string_view text, MemInfo& info) {
    info = MemInfo{};
    bool total = false, available = false;
    std::uint64_t free_kb = 0, buffers_kb = 0, cached_kb = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        std::string rest(line.substr(colon + 1));
        char* stop = nullptr;
        errno = 0;
        unsigned long long kb = std::strtoull(rest.c_str(), &stop, 10);
        if (stop == rest.c_str() || errno == ERANGE || kb > (~0ULL >> 10)) continue;
        std::uint64_t bytes = static_cast<std::uint64_t>(kb) << 10;
        if (name == "MemTotal") {
            info.total_physical = bytes;
            total = true;
        } else if (name == "MemAvailable") {
            info.available_physical = bytes;
            available = true;
        } else if (name == "MemFree") {
            free_kb = kb;
        } else if (name == "Buffers") {
            buffers_kb = kb;
        } else if (name == "Cached") {
            cached_kb = kb;
        } else if (name == "SwapTotal") {
            info.total_swap = bytes;
        } else if (name == "SwapFree") {
            info.free_swap = bytes;
        }
    }
    // Older kernels have no MemAvailable: free plus reclaimable caches.
    if (!available) info.available_physical = (free_kb + buffers_kb + cached_kb) << 10;
    info.known = total;
    return total;
}

MemInfo memory_info() {
    MemInfo info;
    std::ifstream in("/proc/meminfo");
    if (!in) return info;
    std::stringstream ss;
    ss << in.rdbuf();
    parse_meminfo(ss.str(), info);
    return info;
}

namespace {

constexpr std::uint64_t kNoLimit = ~std::uint64_t(0);

// A decimal number with optional surrounding white space; false otherwise.
bool parse_count(std::string_view text, std::uint64_t& value) {
    std::size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t' || text[a] == '\n')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\n')) --b;
    if (a == b) return false;
    value = 0;
    for (std::size_t i = a; i < b; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        const std::uint64_t digit = std::uint64_t(text[i] - '0');
        if (value > (kNoLimit - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

bool read_file(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    return true;
}

// Pages of the process's data and stack (the sixth figure of
// /proc/self/statm), in bytes; -1 when it cannot be told.
long long data_bytes_used() {
    std::string text;
    if (!read_file("/proc/self/statm", text)) return -1;
    std::istringstream in(text);
    long long field = 0;
    for (int i = 0; i < 6; ++i)
        if (!(in >> field)) return -1;
    return field * ::sysconf(_SC_PAGESIZE);
}

std::uint64_t rlimit_left(int resource, long long used) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || used < 0) return kNoLimit;
    const std::uint64_t allowed = limit.rlim_cur;
    return allowed > std::uint64_t(used) ? allowed - std::uint64_t(used) : 0;
}

// Splits `text` at `sep` into its fields (empty fields kept).
std::vector<std::string_view> split_fields(std::string_view text, char sep) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t end = text.find(sep, pos);
        fields.push_back(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        if (end == std::string_view::npos) return fields;
        pos = end + 1;
    }
}

// A path field of /proc/self/mountinfo with its octal escapes ("\040" for a
// space, "\134" for a backslash) undone.
std::string unescape_mount_path(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view d = field.substr(i + 1, 3);
            if (d[0] >= '0' && d[0] <= '3' && d[1] >= '0' && d[1] <= '7' && d[2] >= '0' && d[2] <= '7') {
                out += static_cast<char>((d[0] - '0') * 64 + (d[1] - '0') * 8 + (d[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// A group path as the kernel writes it: absolute, no "." or ".." step (a
// group outside the process's namespace shows as "/.."), no empty step but a
// trailing one of the root.
bool plain_group_path(std::string_view path) {
    if (path.empty() || path[0] != '/') return false;
    if (path == "/") return true;
    for (std::string_view step : split_fields(path.substr(1), '/'))
        if (step.empty() || step == "." || step == "..") return false;
    return true;
}

// One hierarchy that can hold a memory limit, as mounted.
struct MemoryHierarchy {
    bool unified = false;
    std::string group;  // the process's group in it ("/..." from /proc/self/cgroup)
    std::string point;  // the shortest-rooted mount that shows the group
    std::string root;   // the group mounted there
};

}  // namespace

std::uint64_t cgroup_memory_left(std::string_view max_text, std::string_view current_text, std::uint64_t physical) {
    // The kernel's "unlimited" is 2^63 less a page (of whatever size): no
    // figure this large is a limit.
    constexpr std::uint64_t kUnlimited = std::uint64_t(1) << 62;
    std::uint64_t max = 0, current = 0;
    if (!parse_count(max_text, max) || !parse_count(current_text, current)) return kNoLimit;
    if (max >= kUnlimited || (physical > 0 && max >= physical)) return kNoLimit;
    return max > current ? max - current : 0;
}

std::vector<CgroupFolder> cgroup_memory_folders(std::string_view mountinfo, std::string_view self_cgroup) {
    MemoryHierarchy hierarchies[2];
    hierarchies[0].unified = true;
    // The process's groups: "0::/path" in the unified hierarchy, and
    // "n:controllers:/path" in the version 1 hierarchy whose controllers
    // include "memory" (the path may itself hold colons).
    for (std::string_view line : split_fields(self_cgroup, '\n')) {
        const std::size_t a = line.find(':');
        const std::size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
        if (b == std::string_view::npos) continue;
        const std::string_view id = line.substr(0, a), controllers = line.substr(a + 1, b - a - 1);
        const std::string_view path = line.substr(b + 1);
        if (!plain_group_path(path)) continue;
        if (id == "0" && controllers.empty()) hierarchies[0].group = std::string(path);
        for (std::string_view c : split_fields(controllers, ','))
            if (c == "memory") hierarchies[1].group = std::string(path);
    }
    // The mounts: "id parent dev root point options [optional...] - type
    // source super-options".
    for (std::string_view line : split_fields(mountinfo, '\n')) {
        std::vector<std::string_view> f;
        for (std::string_view w : split_fields(line, ' '))
            if (!w.empty()) f.push_back(w);
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (dash + 3 >= f.size()) continue;
        const std::string_view type = f[dash + 1];
        bool memory = false;
        for (std::string_view o : split_fields(f[dash + 3], ','))
            if (o == "memory") memory = true;
        MemoryHierarchy* h = type == "cgroup2" ? &hierarchies[0] : (type == "cgroup" && memory ? &hierarchies[1] : nullptr);
        if (!h || h->group.empty()) continue;
        const std::string root = unescape_mount_path(f[3]), point = unescape_mount_path(f[4]);
        if (!plain_group_path(root) || point.empty() || point[0] != '/') continue;
        // The mount shows the group only when it lies at or below the root.
        const bool shows = root == "/" || h->group == root ||
                           (h->group.size() > root.size() && h->group.compare(0, root.size(), root) == 0 &&
                            h->group[root.size()] == '/');
        if (!shows || (!h->point.empty() && h->root.size() <= root.size())) continue;
        h->point = point;
        h->root = root;
    }
    std::vector<CgroupFolder> folders;
    for (const MemoryHierarchy& h : hierarchies) {
        if (h.point.empty()) continue;
        const std::string base = h.point == "/" ? std::string() : h.point;
        // From the process's group up to the mounted root, each as the folder
        // under the mount point.
        std::string below = h.root == "/" ? h.group : h.group.substr(h.root.size());
        if (below == "/") below.clear();
        for (;;) {
            folders.push_back({base + below, h.unified});
            if (below.empty()) break;
            below.resize(below.rfind('/'));
        }
    }
    return folders;
}

namespace {

// The group's file cache that the kernel frees before it holds the group at
// its limit: the "inactive_file" line of the unified hierarchy's
// memory.stat, "total_inactive_file" (the group with those below it, as its
// usage counts them) in version 1; 0 when the line is missing or no number.
std::uint64_t cgroup_reclaimable_cache(std::string_view stat_text, bool unified) {
    const std::string_view key = unified ? "inactive_file" : "total_inactive_file";
    for (std::string_view line : split_fields(stat_text, '\n')) {
        if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != ' ')
            continue;
        std::uint64_t bytes = 0;
        return parse_count(line.substr(key.size() + 1), bytes) ? bytes : 0;
    }
    return 0;
}

}  // namespace

std::uint64_t cgroup_memory_room(const std::vector<CgroupFolder>& folders, std::uint64_t physical,
                                 const TextFileReader& read) {
    std::uint64_t left = kNoLimit;
    std::string limit_text, usage_text, stat_text;
    for (const CgroupFolder& f : folders) {
        // The usage is read only where a limit is set: most groups set none,
        // and the usage of a large group is the dearer figure to read.
        if (!read(f.path + (f.unified ? "/memory.max" : "/memory.limit_in_bytes"), limit_text) ||
            cgroup_memory_left(limit_text, "0", physical) == kNoLimit)
            continue;
        std::uint64_t usage = 0;
        if (!read(f.path + (f.unified ? "/memory.current" : "/memory.usage_in_bytes"), usage_text) ||
            !parse_count(usage_text, usage))
            continue;
        // The usage counts the page cache of files the group has read and
        // written; the part of it not in recent use goes before the group
        // runs short, so it is room, as the working set of a container is
        // told.
        if (read(f.path + "/memory.stat", stat_text))
            usage -= std::min(usage, cgroup_reclaimable_cache(stat_text, f.unified));
        left = std::min(left, cgroup_memory_left(limit_text, std::to_string(usage), physical));
    }
    return left;
}

namespace {

// The smallest room the control groups leave the process (see
// `cgroup_memory_room`); ~0 when no group sets a limit. The mounts and the
// process's groups are read once: they stay as they are for a run.
std::uint64_t cgroup_left(std::uint64_t physical) {
    static const std::vector<CgroupFolder> folders = [] {
        std::string mountinfo, self_cgroup;
        if (!read_file("/proc/self/mountinfo", mountinfo) || !read_file("/proc/self/cgroup", self_cgroup))
            return std::vector<CgroupFolder>();
        return cgroup_memory_folders(mountinfo, self_cgroup);
    }();
    return cgroup_memory_room(folders, physical, read_file);
}

}  // namespace

std::uint64_t memory_limit_left() {
    // The free top of the heap is mapped already, yet the run's allocations
    // take it before they map more (one that does not fit in it grows the
    // heap from it, or is mapped on its own where the heap cannot grow and
    // then leaves it to smaller ones): it is room, not use.
    rlimit limit{};
    const bool limited = (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) ||
                         (::getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY);
    const long long heap_top = limited ? static_cast<long long>(::mallinfo2().keepcost) : 0;
    const auto less_free = [heap_top](long long used) { return used < 0 ? used : std::max(0LL, used - heap_top); };
    std::uint64_t left = rlimit_left(RLIMIT_AS, less_free(address_space_used()));
    left = std::min(left, rlimit_left(RLIMIT_DATA, less_free(data_bytes_used())));
    const MemInfo info = memory_info();
    return std::min(left, cgroup_left(info.known ? info.total_physical : 0));
}

// ---------------------------------------------------------------- settings

namespace {

bool single_line(std::string_view s) {
    return s.find('\n') == std::string_view::npos && s.find('\r') == std::string_view::npos;
}

bool valid_key(std::string_view key) {
    return !key.empty() && single_line(key) && key.find(']') == std::string_view::npos;
}

bool valid_name(std::string_view name) {
    return !name.empty() && single_line(name) && name.find('=') == std::string_view::npos && name.front() != '[';
}

std::string config_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return xdg;  // only an absolute path counts
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.config";
    return {};
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

bool is_section(const std::string& line, std::string_view key) {
    return line.size() == key.size() + 2 && line.front() == '[' && line.back() == ']' &&
           std::string_view(line).substr(1, key.size()) == key;
}

bool make_dirs(const std::string& path) {
    std::size_t pos = 1;
    for (;;) {
        pos = path.find('/', pos);
        std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (pos == std::string::npos) return true;
        ++pos;
    }
}

}  // namespace

std::string settings_path() {
    std::string dir = config_dir();
    return dir.empty() ? dir : dir + "/brenholt/settings.ini";
}

bool settings_read(std::string_view key, std::string_view name, std::string& value) {
    if (!valid_key(key) || !valid_name(name)) return false;
    std::string path = settings_path(), text;
    if (path.empty() || !read_file(path, text)) return false;
    bool in_section = false;
    for (const std::string& line : split_lines(text)) {
        if (!line.empty() && line.front() == '[') {
            in_section = is_section(line, key);
            continue;
        }
        if (in_section && line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
            line[name.size()] == '=') {
            value = line.substr(name.size() + 1);
            return true;
        }
    }
    return false;
}

bool settings_write(std::string_view key, std::string_view name, std::string_view value) {
    if (!valid_key(key) || !valid_name(name) || !single_line(value)) return false;
    std::string path = settings_path();
    if (path.empty()) return false;
    std::string dir = path.substr(0, path.rfind('/'));
    if (!make_dirs(dir)) return false;
    std::string text;
    read_file(path, text);
    std::vector<std::string> lines = split_lines(text);
    std::string entry = std::string(name) + "=" + std::string(value);
    bool in_section = false, done = false;
    std::size_t section_end = lines.size();
    bool section_found = false;
    for (std::size_t i = 0; i < lines.size() && !done; ++i) {
        const std::string& line = lines[i];
        if (!line.empty() && line.front() == '[') {
            if (in_section) {
                section_end = i;
                break;
            }
            in_section = is_section(line, key);
            section_found = section_found || in_section;
            continue;
        }
        if (in_section && line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
            line[name.size()] == '=') {
            lines[i] = entry;
            done = true;
        }
    }
    if (!done) {
        if (section_found) {
            // Insert after the section's last non-empty line.
            std::size_t at = section_end;
            while (at > 0 && lines[at - 1].empty()) --at;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
        } else {
            lines.push_back("[" + std::string(key) + "]");
            lines.push_back(entry);
        }
    }
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    // Written beside the old file and renamed over it, so a reader never
    // sees half a file.
    std::string tmp = dir + "/.settings.XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return false;
    write_all(fd, out);
    bool ok = ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- text

std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return std::string();
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// ---------------------------------------------------------------- clock

std::int64_t now_seconds() {
    if (auto clock = state().clock) return clock();
    return static_cast<std::int64_t>(std::time(nullptr));
}

void set_clock(std::int64_t (*clock)()) { state().clock = clock; }

// ---------------------------------------------------------------- terminal

void enter_raw_mode() {
    PlatformState& s = state();
    std::lock_guard<std::mutex> l(s.terminal_mutex);
    if (s.raw_mode || s.box_active || !::isatty(s.input_fd)) return;
    termios mode;
    if (::tcgetattr(s.input_fd, &mode) != 0) return;
    s.saved_mode = mode;
    // Keys arrive one by one without echo; Ctrl-C still raises SIGINT. A
    // read never waits (the loop reads only what poll reported).
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    if (::tcsetattr(s.input_fd, TCSANOW, &mode) == 0) s.raw_mode = true;
}

void leave_raw_mode() {
    PlatformState& s = state();
    std::lock_guard<std::mutex> l(s.terminal_mutex);
    if (!s.raw_mode) return;
    ::tcsetattr(s.input_fd, TCSANOW, &s.saved_mode);
    s.raw_mode = false;
}

void restore_terminal() {
    PlatformState& s = state();
    leave_raw_mode();
    if (s.open && s.backend == Backend::Terminal && ::isatty(s.output_fd)) {
        draw_terminal_now();
        write_all(s.output_fd, "\x1b[0m\x1b[?25h");
    }
}

// ---------------------------------------------------------------- exit

void add_exit_cleanup(void (*cleanup)()) {
    PlatformState& s = state();
    std::lock_guard<std::mutex> l(s.cleanup_mutex);
    if (cleanup) s.cleanups.push_back(cleanup);
}

void run_exit_cleanups() {
    PlatformState& s = state();
    if (s.cleanups_ran.exchange(true)) return;
    // One entry at a time, without a copy of the list: a run that ends for
    // want of memory may have none left to copy it into.
    std::size_t left = 0;
    {
        std::lock_guard<std::mutex> l(s.cleanup_mutex);
        left = s.cleanups.size();
    }
    while (left > 0) {
        void (*cleanup)() = nullptr;
        {
            std::lock_guard<std::mutex> l(s.cleanup_mutex);
            cleanup = s.cleanups[--left];
        }
        cleanup();
    }
    restore_terminal();
}

namespace {

// Flushes every C stream, waiting at most about two seconds. fflush(NULL)
// takes each stream's lock, and a worker that is blocked inside a read of
// its own stream (a pipe, a slow file) holds that lock for as long as it
// waits: flushed on a helper thread, such a stream cannot hang the exit.
void flush_all_streams() {
    struct Flush {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
    };
    // Never freed: a helper that is still stuck must not find it gone.
    auto* f = new (std::nothrow) Flush;
    if (!f) {
        std::fflush(stderr);
        return;
    }
    try {
        std::thread([f] {
            std::fflush(nullptr);
            std::lock_guard<std::mutex> l(f->mutex);
            f->done = true;
            f->done_cv.notify_all();
        }).detach();
    } catch (...) {
        std::fflush(stderr);  // no helper: at least the messages go out
        return;
    }
    std::unique_lock<std::mutex> l(f->mutex);
    f->done_cv.wait_for(l, std::chrono::seconds(2), [f] { return f->done; });
}

}  // namespace

void exit_process(int code) {
    PlatformState& s = state();
    int expected = 0;
    if (s.exit_stage.compare_exchange_strong(expected, 1)) {
        s.exiting_thread = std::this_thread::get_id();
        run_exit_cleanups();
        restore_terminal();
        flush_all_streams();
        ::_exit(code);
    }
    if (s.exiting_thread.load() == std::this_thread::get_id()) {
        // A clean-up ended the process again: end it now.
        flush_all_streams();
        ::_exit(code);
    }
    // The other thread is ending the process; this one waits for the end.
    // Should its clean-ups be stuck (say on a lock this thread holds), the
    // process still ends after a few seconds instead of hanging.
    for (int i = 0; i < 500; ++i) ::usleep(10000);
    flush_all_streams();
    ::_exit(code);
}

}  // namespace platform
