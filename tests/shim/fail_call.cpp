// Loaded into a program under test (LD_PRELOAD): counts the calls of the
// kinds listed in FAIL_CALL_OPS (separated by commas: "open" for fopen and
// open, "read" for fread, read and pread, "write" for fwrite, write and
// pwrite, "lseek" for lseek and the streams' fseek and fseeko, "ftell" for
// ftell and ftello, "rename" for rename and renameat2, "unlink" for unlink and remove, "flock") that name a file whose
// name (its last component) holds one of
// the texts listed in FAIL_CALL_FILES (".LCD,.STE", which also names
// "m.LCD.part"; a rename counts when either name does, a write when its
// stream's or descriptor's file does, and so a read). From the
// FAIL_CALL_AT-th counted call on (counted from 1), each counted call fails
// with the error number FAIL_CALL_ERRNO without doing anything; with
// FAIL_CALL_ONCE set, only that one call fails; a failed fread marks its
// stream's error as a failed read of the device does. With FAIL_CALL_KILL set, the
// FAIL_CALL_AT-th call kills the process with SIGKILL before it is made, as
// an outside kill would; with FAIL_CALL_STOP set, it stops the process
// (SIGSTOP) before the call instead, which is then made as usual once the
// process is continued (SIGCONT), so that a test can act while a run is held
// at a known point. With FAIL_CALL_LOG naming a file, each counted call
// appends one letter to it ('o', 'd' for a read, 'w', 's' for a seek, 't' for
// a tell, 'r', 'u', 'l' for flock), so that a test can count the
// calls of a complete run. Without the variables every call is made as usual.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<unsigned long long> calls{0};

unsigned long long env_number(const char* name, unsigned long long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    return std::strtoull(text, nullptr, 10);
}

// True when the comma-separated list in the variable `var` holds `word` as
// an item (exact) or, with `part`, an item that `word` holds.
bool in_list(const char* var, const char* word, bool part) {
    const char* list = std::getenv(var);
    if (!list || !word) return false;
    const std::size_t length = std::strlen(word);
    while (*list) {
        const char* end = std::strchr(list, ',');
        const std::size_t n = end ? static_cast<std::size_t>(end - list) : std::strlen(list);
        bool hit = !part && n == length && std::strncmp(word, list, n) == 0;
        for (std::size_t at = 0; part && n > 0 && !hit && at + n <= length; ++at)
            hit = std::strncmp(word + at, list, n) == 0;
        if (hit) return true;
        if (!end) break;
        list = end + 1;
    }
    return false;
}

bool named(const char* path) {
    if (!path) return false;
    const char* slash = std::strrchr(path, '/');
    return in_list("FAIL_CALL_FILES", slash ? slash + 1 : path, true);
}

bool descriptor_named(int fd) {
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    return named(path);
}

void log_call(char letter) {
    const char* log = std::getenv("FAIL_CALL_LOG");
    if (!log || !*log) return;
    const int out = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) return;
    while (::write(out, &letter, 1) < 0 && errno == EINTR) {}
    ::close(out);
}

// For a call of kind `op` on a named file: counts it and says whether it
// fails (errno set); kills the process at the chosen call when asked.
bool fails(const char* op, char letter) {
    if (!in_list("FAIL_CALL_OPS", op, false)) return false;
    log_call(letter);
    const unsigned long long at = env_number("FAIL_CALL_AT", 0);
    const unsigned long long n = calls.fetch_add(1) + 1;
    if (at == 0 || n < at) return false;
    // The signal goes to the calling thread (raise), which takes it before
    // it goes on: sent to the process, another thread may take it while
    // this one makes the call.
    if (std::getenv("FAIL_CALL_STOP")) {
        if (n == at) ::raise(SIGSTOP);
        return false;
    }
    if (std::getenv("FAIL_CALL_KILL")) {
        if (n == at) ::raise(SIGKILL);
        return false;
    }
    if (std::getenv("FAIL_CALL_ONCE") && n != at) return false;
    errno = static_cast<int>(env_number("FAIL_CALL_ERRNO", EIO));
    return true;
}

// True when calls of kind `op` are counted at all (checked before the
// file's name, which a descriptor's costs a look-up).
bool counted_kind(const char* op) { return in_list("FAIL_CALL_OPS", op, false); }

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

std::FILE* fopen(const char* path, const char* mode) {
    static const auto real = next<std::FILE* (*)(const char*, const char*)>("fopen");
    if (named(path) && fails("open", 'o')) return nullptr;
    return real(path, mode);
}

std::FILE* fopen64(const char* path, const char* mode) {
    static const auto real = next<std::FILE* (*)(const char*, const char*)>("fopen64");
    if (named(path) && fails("open", 'o')) return nullptr;
    return real(path, mode);
}

int open(const char* path, int flags, ...) {
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    if (named(path) && fails("open", 'o')) return -1;
    return real(path, flags, mode);
}

// On a 64-bit system open64 is open.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

// Counted as "flock": a file system that keeps no locks fails it (ENOLCK).
int flock(int fd, int operation) {
    static const auto real = next<int (*)(int, int)>("flock");
    if (counted_kind("flock") && descriptor_named(fd) && fails("flock", 'l')) return -1;
    return real(fd, operation);
}

size_t fread(void* data, size_t size, size_t count, std::FILE* f) {
    static const auto real = next<size_t (*)(void*, size_t, size_t, std::FILE*)>("fread");
    if (size && count && counted_kind("read") && descriptor_named(::fileno(f)) && fails("read", 'd')) {
        f->_flags |= _IO_ERR_SEEN;
        return 0;
    }
    return real(data, size, count, f);
}

size_t __fread_chk(void* data, size_t room, size_t size, size_t count, std::FILE* f) {
    static const auto real = next<size_t (*)(void*, size_t, size_t, size_t, std::FILE*)>("__fread_chk");
    if (size && count && counted_kind("read") && descriptor_named(::fileno(f)) && fails("read", 'd')) {
        f->_flags |= _IO_ERR_SEEN;
        return 0;
    }
    return real(data, room, size, count, f);
}

ssize_t read(int fd, void* data, size_t n) {
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    if (n && fd > 2 && counted_kind("read") && descriptor_named(fd) && fails("read", 'd')) return -1;
    return real(fd, data, n);
}

ssize_t pread(int fd, void* data, size_t n, off_t at) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (n && counted_kind("read") && descriptor_named(fd) && fails("read", 'd')) return -1;
    return real(fd, data, n, at);
}

ssize_t pread64(int fd, void* data, size_t n, off64_t at) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    if (n && counted_kind("read") && descriptor_named(fd) && fails("read", 'd')) return -1;
    return real(fd, data, n, at);
}

size_t fwrite(const void* data, size_t size, size_t count, std::FILE* f) {
    static const auto real = next<size_t (*)(const void*, size_t, size_t, std::FILE*)>("fwrite");
    if (size && count && descriptor_named(::fileno(f)) && fails("write", 'w')) return 0;
    return real(data, size, count, f);
}

ssize_t write(int fd, const void* data, size_t n) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (n && fd > 2 && descriptor_named(fd) && fails("write", 'w')) return -1;
    return real(fd, data, n);
}

ssize_t pwrite(int fd, const void* data, size_t n, off_t at) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (n && descriptor_named(fd) && fails("write", 'w')) return -1;
    return real(fd, data, n, at);
}

ssize_t pwrite64(int fd, const void* data, size_t n, off64_t at) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    if (n && descriptor_named(fd) && fails("write", 'w')) return -1;
    return real(fd, data, n, at);
}

off_t lseek(int fd, off_t offset, int whence) {
    static const auto real = next<off_t (*)(int, off_t, int)>("lseek");
    if (fd > 2 && counted_kind("lseek") && descriptor_named(fd) && fails("lseek", 's')) return -1;
    return real(fd, offset, whence);
}

// On a 64-bit system lseek64 is lseek.
off_t lseek64(int fd, off_t offset, int whence) __attribute__((alias("lseek")));

// The streams' seeks and tells reach the descriptor through the C
// library's own calls, which no preloaded library sees: they are counted
// here as the seek they make.
int fseeko(std::FILE* f, off_t offset, int whence) {
    static const auto real = next<int (*)(std::FILE*, off_t, int)>("fseeko");
    if (counted_kind("lseek") && descriptor_named(::fileno(f)) && fails("lseek", 's')) return -1;
    return real(f, offset, whence);
}

int fseeko64(std::FILE* f, off_t offset, int whence) __attribute__((alias("fseeko")));

int fseek(std::FILE* f, long offset, int whence) {
    static const auto real = next<int (*)(std::FILE*, long, int)>("fseek");
    if (counted_kind("lseek") && descriptor_named(::fileno(f)) && fails("lseek", 's')) return -1;
    return real(f, offset, whence);
}

off_t ftello(std::FILE* f) {
    static const auto real = next<off_t (*)(std::FILE*)>("ftello");
    if (counted_kind("ftell") && descriptor_named(::fileno(f)) && fails("ftell", 't')) return -1;
    return real(f);
}

off_t ftello64(std::FILE* f) __attribute__((alias("ftello")));

long ftell(std::FILE* f) {
    static const auto real = next<long (*)(std::FILE*)>("ftell");
    if (counted_kind("ftell") && descriptor_named(::fileno(f)) && fails("ftell", 't')) return -1;
    return real(f);
}

int rename(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    if ((named(from) || named(to)) && fails("rename", 'r')) return -1;
    return real(from, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    if ((named(from) || named(to)) && fails("rename", 'r')) return -1;
    return real(from_dir, from, to_dir, to, flags);
}

int unlink(const char* path) {
    static const auto real = next<int (*)(const char*)>("unlink");
    if (named(path) && fails("unlink", 'u')) return -1;
    return real(path);
}

int remove(const char* path) {
    static const auto real = next<int (*)(const char*)>("remove");
    if (named(path) && fails("unlink", 'u')) return -1;
    return real(path);
}

}  // extern "C"
