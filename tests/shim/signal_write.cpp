// Loaded into a program under test (LD_PRELOAD): the files whose names end
// with one of the suffixes listed in SIGNAL_WRITE_FILES (separated by commas,
// ".LCD,.STE"), when the program opens them with fopen in a mode that writes,
// count their write calls together. The SIGNAL_WRITE_AT-th of them (counted
// from 1) first sends SIGTERM to the process, as an interrupt that comes while
// the program writes, and then waits SIGNAL_WRITE_PAUSE_MS milliseconds
// (default 50) before it writes, so that the program's ending runs while this
// write is under way. Every other file and mode is opened as usual. Without
// the variables nothing is signalled.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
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
};

std::atomic<unsigned long long> writes{0};

unsigned long long env_number(const char* name, unsigned long long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    return std::strtoull(text, nullptr, 10);
}

ssize_t counted_write(void* cookie, const char* buf, size_t size) {
    const Counted* c = static_cast<const Counted*>(cookie);
    const unsigned long long at = env_number("SIGNAL_WRITE_AT", 0);
    if (at != 0 && writes.fetch_add(1) + 1 == at) {
        ::kill(::getpid(), SIGTERM);
        ::usleep(static_cast<useconds_t>(1000 * env_number("SIGNAL_WRITE_PAUSE_MS", 50)));
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(c->fd, buf + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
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
    std::free(c);
    return r;
}

// True when `path` ends with one of the listed suffixes.
bool listed(const char* path) {
    const char* list = std::getenv("SIGNAL_WRITE_FILES");
    if (!list || !path) return false;
    const std::size_t length = std::strlen(path);
    while (*list) {
        const char* end = std::strchr(list, ',');
        const std::size_t n = end ? static_cast<std::size_t>(end - list) : std::strlen(list);
        if (n > 0 && n <= length && std::strncmp(path + length - n, list, n) == 0) return true;
        if (!end) break;
        list = end + 1;
    }
    return false;
}

bool mode_writes(const char* mode) { return mode && (mode[0] == 'w' || mode[0] == 'a' || std::strchr(mode, '+')); }

using OpenFn = std::FILE* (*)(const char*, const char*);

std::FILE* open_file(OpenFn real, const char* path, const char* mode) {
    if (!real) {
        errno = ENOSYS;
        return nullptr;
    }
    if (!mode_writes(mode) || !listed(path)) return real(path, mode);
    std::FILE* file = real(path, mode);
    if (!file) return nullptr;
    Counted* c = static_cast<Counted*>(std::malloc(sizeof(Counted)));
    if (!c) {
        std::fclose(file);
        errno = ENOMEM;
        return nullptr;
    }
    c->real = file;
    c->fd = ::fileno(file);
    cookie_io_functions_t io{};
    io.read = counted_read;
    io.write = counted_write;
    io.seek = counted_seek;
    io.close = counted_close;
    std::FILE* wrapped = fopencookie(c, mode, io);
    if (!wrapped) counted_close(c);
    return wrapped;
}

}  // namespace

extern "C" std::FILE* fopen(const char* path, const char* mode) {
    static const OpenFn real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "fopen"));
    return open_file(real, path, mode);
}

extern "C" std::FILE* fopen64(const char* path, const char* mode) {
    static const OpenFn real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "fopen64"));
    return open_file(real, path, mode);
}
