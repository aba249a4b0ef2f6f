// Loaded into a program under test (LD_PRELOAD): the files whose names end
// with one of the suffixes listed in SIGNAL_WRITE_FILES (separated by commas,
// ".LCD,.STE"), when the program opens them with fopen (or makes a stream of a
// descriptor of one with fdopen) in a mode that writes,
// count their write calls together. The SIGNAL_WRITE_AT-th of them (counted
// from 1) sends SIGTERM to the process, as an interrupt that comes while the
// program writes, writes its bytes, and then holds the write call (and with
// it the stream's lock) for SIGNAL_WRITE_PAUSE_MS milliseconds (default 50),
// so that the program's ending runs while the writing thread stands just
// after this write: a pause longer than the ending waits for the streams
// leaves the file as it was after this write and no later one, unless the
// ending waits for the writer. With SIGNAL_WRITE_LOG naming a file, each
// counted write appends one letter to it: 'p' for a write that begins inside
// what the file already holds (in place), 'a' for one at or past its end.
// With SIGNAL_WRITE_ERROR set, the SIGNAL_WRITE_AT-th write fails with EIO
// (or the error number SIGNAL_WRITE_ERRNO) and writes nothing in place of the
// signal: "once" that write alone, "all" every later one too (a device that
// stays broken). With SIGNAL_WRITE_BUFFER set, each counted stream gets a
// buffer of that many bytes when it is opened (4096: what a stream of a file
// on a disk with 4,096-byte blocks gets) in place of the default 8,192; the
// program may set another.
// The counted streams give the file's descriptor to fileno(). A pwrite to a
// descriptor of a listed file is counted (and traced, logged, signalled or
// failed) as a stream's write at the byte it names.
// Every other file and mode is opened as usual. Without the variables nothing
// is signalled. With SIGNAL_WRITE_TRACE naming a file, each counted write
// appends a line to it: the listed suffix of its file, the byte it begins at
// and its length ("STE 2880 4096").
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Counted {
    std::FILE* real;  // keeps the descriptor open; read and written through it unbuffered
    int fd;
    char suffix[8];  // the listed suffix of the file's name, for SIGNAL_WRITE_TRACE
    char* buffer;    // the stream's buffer of SIGNAL_WRITE_BUFFER bytes, or null
};

std::atomic<unsigned long long> writes{0};

unsigned long long env_number(const char* name, unsigned long long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    return std::strtoull(text, nullptr, 10);
}

// Sleeps `ms` milliseconds in all, however often a signal handler runs on
// this thread meanwhile.
void pause_ms(unsigned long long ms) {
    timespec until;
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(ms / 1000);
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {}
}

// Appends to SIGNAL_WRITE_LOG whether the write about to go to `fd` at byte
// `at` begins inside the file's present length.
void log_write(int fd, off64_t at) {
    const char* log = std::getenv("SIGNAL_WRITE_LOG");
    if (!log || !*log) return;
    struct stat st;
    const bool appends = (::fcntl(fd, F_GETFL) & O_APPEND) != 0;
    const char letter = !appends && at >= 0 && ::fstat(fd, &st) == 0 && at < st.st_size ? 'p' : 'a';
    const int out = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) return;
    while (::write(out, &letter, 1) < 0 && errno == EINTR) {}
    ::close(out);
}

// Appends the write about to go to byte `at` of a file of `suffix` to
// SIGNAL_WRITE_TRACE.
void trace_write(const char* suffix, off64_t at, size_t size) {
    const char* trace = std::getenv("SIGNAL_WRITE_TRACE");
    if (!trace || !*trace) return;
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%s %lld %zu\n", suffix, static_cast<long long>(at), size);
    const int out = ::open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) return;
    while (::write(out, line, static_cast<size_t>(n)) < 0 && errno == EINTR) {}
    ::close(out);
}

// The C library's own pwrite (this library's stands in front of it).
ssize_t real_pwrite(int fd, const void* buf, size_t size, off64_t at) {
    using Fn = ssize_t (*)(int, const void*, size_t, off64_t);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pwrite64"));
    return real(fd, buf, size, at);
}

// One counted write of `size` bytes of `buf` to the file of `fd` (of
// `suffix`) at byte `offset`, at the descriptor's offset when `positioned`
// is clear.
ssize_t count_write(const char* suffix, int fd, const char* buf, size_t size, off64_t offset, bool positioned) {
    const off64_t where = positioned ? offset : ::lseek64(fd, 0, SEEK_CUR);
    trace_write(suffix, where, size);
    const unsigned long long at = env_number("SIGNAL_WRITE_AT", 0);
    const unsigned long long number = writes.fetch_add(1) + 1;
    log_write(fd, where);
    const char* error = std::getenv("SIGNAL_WRITE_ERROR");
    if (error && *error && at != 0) {
        if (number == at || (number > at && std::strcmp(error, "all") == 0)) {
            errno = static_cast<int>(env_number("SIGNAL_WRITE_ERRNO", EIO));
            return -1;
        }
    }
    const bool signalled = (!error || !*error) && number == at;
    if (signalled) ::kill(::getpid(), SIGTERM);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = positioned ? real_pwrite(fd, buf + done, size - done, offset + static_cast<off64_t>(done))
                                     : ::write(fd, buf + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (signalled) pause_ms(env_number("SIGNAL_WRITE_PAUSE_MS", 50));
    if (done == 0 && size > 0) return -1;
    return static_cast<ssize_t>(done);
}

ssize_t counted_write(void* cookie, const char* buf, size_t size) {
    const Counted* c = static_cast<const Counted*>(cookie);
    return count_write(c->suffix, c->fd, buf, size, 0, false);
}

ssize_t counted_read(void* cookie, char* buf, size_t size) {
    const Counted* c = static_cast<const Counted*>(cookie);
    for (;;) {
        const ssize_t n = ::read(c->fd, buf, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

int counted_seek(void* cookie, off64_t* offset, int whence) {
    const Counted* c = static_cast<const Counted*>(cookie);
    const off64_t at = ::lseek64(c->fd, *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

int counted_close(void* cookie) {
    Counted* c = static_cast<Counted*>(cookie);
    const int r = std::fclose(c->real);
    std::free(c->buffer);
    std::free(c);
    return r;
}

// True when `path` ends with one of the listed suffixes; the suffix, without
// its first character (the dot), is copied to `matched` (8 bytes).
bool listed(const char* path, char* matched = nullptr) {
    const char* list = std::getenv("SIGNAL_WRITE_FILES");
    if (!list || !path) return false;
    const std::size_t length = std::strlen(path);
    while (*list) {
        const char* end = std::strchr(list, ',');
        const std::size_t n = end ? static_cast<std::size_t>(end - list) : std::strlen(list);
        if (n > 0 && n <= length && std::strncmp(path + length - n, list, n) == 0) {
            if (matched) std::snprintf(matched, 8, "%.*s", static_cast<int>(n - 1), list + 1);
            return true;
        }
        if (!end) break;
        list = end + 1;
    }
    return false;
}

bool mode_writes(const char* mode) { return mode && (mode[0] == 'w' || mode[0] == 'a' || std::strchr(mode, '+')); }

using OpenFn = std::FILE* (*)(const char*, const char*);

// `file`, the program's stream of the listed file `path` in `mode`, as a
// counted stream.
std::FILE* wrap(std::FILE* file, const char* path, const char* mode) {
    Counted* c = static_cast<Counted*>(std::malloc(sizeof(Counted)));
    if (!c) {
        std::fclose(file);
        errno = ENOMEM;
        return nullptr;
    }
    c->real = file;
    c->fd = ::fileno(file);
    c->buffer = nullptr;
    listed(path, c->suffix);
    cookie_io_functions_t io{};
    io.read = counted_read;
    io.write = counted_write;
    io.seek = counted_seek;
    io.close = counted_close;
    std::FILE* wrapped = fopencookie(c, mode, io);
    if (!wrapped) {
        counted_close(c);
        return nullptr;
    }
    // fileno() of the stream gives the file's descriptor, as it does for a
    // stream of the file itself (a cookie stream has none of its own).
    wrapped->_fileno = c->fd;
    // (setvbuf takes the size only with a buffer given.)
    if (const unsigned long long size = env_number("SIGNAL_WRITE_BUFFER", 0)) {
        c->buffer = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
        if (c->buffer) std::setvbuf(wrapped, c->buffer, _IOFBF, static_cast<size_t>(size));
    }
    return wrapped;
}

std::FILE* open_file(OpenFn real, const char* path, const char* mode) {
    if (!real) {
        errno = ENOSYS;
        return nullptr;
    }
    if (!mode_writes(mode) || !listed(path)) return real(path, mode);
    std::FILE* file = real(path, mode);
    if (!file) return nullptr;
    return wrap(file, path, mode);
}

}  // namespace

// A stream made with fdopen over a descriptor of a listed file (the file's
// name read from /proc/self/fd) is counted as one made with fopen.
extern "C" std::FILE* fdopen(int fd, const char* mode) {
    using FdOpenFn = std::FILE* (*)(int, const char*);
    static const FdOpenFn real = reinterpret_cast<FdOpenFn>(dlsym(RTLD_NEXT, "fdopen"));
    if (!real) {
        errno = ENOSYS;
        return nullptr;
    }
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0 || !mode_writes(mode)) return real(fd, mode);
    path[n] = '\0';
    if (!listed(path)) return real(fd, mode);
    std::FILE* file = real(fd, mode);
    if (!file) return nullptr;
    return wrap(file, path, mode);
}

extern "C" std::FILE* fopen(const char* path, const char* mode) {
    static const OpenFn real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "fopen"));
    return open_file(real, path, mode);
}

extern "C" std::FILE* fopen64(const char* path, const char* mode) {
    static const OpenFn real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "fopen64"));
    return open_file(real, path, mode);
}

namespace {

// The listed suffix of the file of descriptor `fd` in `suffix` (8 bytes);
// false when its file is not listed.
bool descriptor_listed(int fd, char* suffix) {
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    // A file whose name was removed or moved is still the file the
    // descriptor was opened on: " (deleted)" is not part of its name.
    if (char* deleted = std::strstr(path, " (deleted)")) *deleted = '\0';
    return listed(path, suffix);
}

using PwriteFn = ssize_t (*)(int, const void*, size_t, off64_t);

ssize_t positioned_write(PwriteFn real, int fd, const void* buf, size_t size, off64_t at) {
    char suffix[8];
    if (size == 0 || !descriptor_listed(fd, suffix)) return real(fd, buf, size, at);
    return count_write(suffix, fd, static_cast<const char*>(buf), size, at, true);
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buf, size_t size, off_t at) {
    static const PwriteFn real = reinterpret_cast<PwriteFn>(dlsym(RTLD_NEXT, "pwrite64"));
    return positioned_write(real, fd, buf, size, at);
}

extern "C" ssize_t pwrite64(int fd, const void* buf, size_t size, off64_t at) {
    static const PwriteFn real = reinterpret_cast<PwriteFn>(dlsym(RTLD_NEXT, "pwrite64"));
    return positioned_write(real, fd, buf, size, at);
}
