// Loaded into a program under test (LD_PRELOAD): the file FAIL_READ_PATH,
// when the program opens it for reading with fopen (the path as the program
// gives it), yields its first FAIL_READ_BYTES bytes and then fails every
// further read with EIO, as a failing disk or network file system does.
// Every other file, and every other mode, is opened as usual. The same file
// opened with open (any mode) and read with pread, as a file of records is,
// yields FAIL_READ_BYTES bytes over all its preads and then fails them with
// EIO; its writes are untouched. Reads of standard input (descriptor 0
// through read) fail the same way once FAIL_STDIN_BYTES bytes have been
// given: every further read, or with FAIL_STDIN_ONCE set only the first,
// after which reading goes on, as after a passing fault. Without the
// variables nothing fails.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct Failing {
    std::FILE* real;
    unsigned long long left;  // bytes still given before reads fail
};

ssize_t failing_read(void* cookie, char* buf, size_t size) {
    Failing* f = static_cast<Failing*>(cookie);
    if (f->left == 0) {
        errno = EIO;
        return -1;
    }
    const size_t want = size < f->left ? size : static_cast<size_t>(f->left);
    const size_t got = std::fread(buf, 1, want, f->real);
    if (got == 0 && std::ferror(f->real)) return -1;
    f->left -= got;
    return static_cast<ssize_t>(got);
}

int failing_close(void* cookie) {
    Failing* f = static_cast<Failing*>(cookie);
    const int r = std::fclose(f->real);
    std::free(f);
    return r;
}

using OpenFn = std::FILE* (*)(const char*, const char*);

std::FILE* open_file(OpenFn real, const char* path, const char* mode) {
    if (!real) {
        errno = ENOSYS;
        return nullptr;
    }
    const char* target = std::getenv("FAIL_READ_PATH");
    const char* bytes = std::getenv("FAIL_READ_BYTES");
    if (!target || !bytes || !path || std::strcmp(path, target) != 0 || mode[0] != 'r' || std::strchr(mode, '+'))
        return real(path, mode);
    std::FILE* file = real(path, mode);
    if (!file) return nullptr;
    Failing* f = static_cast<Failing*>(std::malloc(sizeof(Failing)));
    if (!f) {
        std::fclose(file);
        errno = ENOMEM;
        return nullptr;
    }
    f->real = file;
    f->left = std::strtoull(bytes, nullptr, 10);
    cookie_io_functions_t io{};
    io.read = failing_read;
    io.close = failing_close;
    std::FILE* wrapped = fopencookie(f, mode, io);
    if (!wrapped) failing_close(f);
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

namespace {

// The descriptor of the last open of FAIL_READ_PATH, and the bytes its preads
// may still give.
std::atomic<int> g_failing_fd{-1};
std::atomic<unsigned long long> g_pread_left{0};

bool is_target(const char* path) {
    const char* target = std::getenv("FAIL_READ_PATH");
    const char* bytes = std::getenv("FAIL_READ_BYTES");
    return target && bytes && path && std::strcmp(path, target) == 0;
}

int note_open(const char* path, int fd) {
    if (fd >= 0 && is_target(path)) {
        g_pread_left = std::strtoull(std::getenv("FAIL_READ_BYTES"), nullptr, 10);
        g_failing_fd = fd;
    } else if (fd >= 0 && fd == g_failing_fd) {
        g_failing_fd = -1;  // the number now names another file
    }
    return fd;
}

mode_t mode_of(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

using OpenCall = int (*)(const char*, int, ...);
using PreadCall = ssize_t (*)(int, void*, size_t, off_t);

int open_with(const char* name, const char* path, int flags, mode_t mode) {
    const OpenCall real = reinterpret_cast<OpenCall>(dlsym(RTLD_NEXT, name));
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return note_open(path, real(path, flags, mode));
}

ssize_t pread_with(const char* name, int fd, void* buf, size_t size, off_t off) {
    const PreadCall real = reinterpret_cast<PreadCall>(dlsym(RTLD_NEXT, name));
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    if (fd < 0 || fd != g_failing_fd) return real(fd, buf, size, off);
    const unsigned long long left = g_pread_left;
    if (left == 0) {
        errno = EIO;
        return -1;
    }
    const ssize_t got = real(fd, buf, size < left ? size : static_cast<size_t>(left), off);
    if (got > 0) g_pread_left -= static_cast<unsigned long long>(got);
    return got;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_of(flags, ap);
    va_end(ap);
    return open_with("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_of(flags, ap);
    va_end(ap);
    return open_with("open64", path, flags, mode);
}

extern "C" ssize_t pread(int fd, void* buf, size_t size, off_t off) { return pread_with("pread", fd, buf, size, off); }

extern "C" ssize_t pread64(int fd, void* buf, size_t size, off_t off) {
    return pread_with("pread64", fd, buf, size, off);
}

namespace {

using ReadFn = ssize_t (*)(int, void*, size_t);

struct FailingInput {
    std::mutex mutex;
    bool failing = false;        // FAIL_STDIN_BYTES is set
    bool once = false;           // only one read fails
    unsigned long long left = 0; // bytes still given before a read fails
    bool failed = false;         // the one failing read has failed
};

FailingInput& failing_input() {
    static FailingInput* input = [] {
        FailingInput* f = new FailingInput;
        if (const char* bytes = std::getenv("FAIL_STDIN_BYTES")) {
            f->failing = true;
            f->left = std::strtoull(bytes, nullptr, 10);
            f->once = std::getenv("FAIL_STDIN_ONCE") != nullptr;
        }
        return f;
    }();
    return *input;
}

ssize_t read_input(ReadFn real, int fd, void* buf, size_t size) {
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    if (fd != 0) return real(fd, buf, size);
    FailingInput& f = failing_input();
    std::lock_guard<std::mutex> lock(f.mutex);
    if (!f.failing || (f.once && f.failed)) return real(fd, buf, size);
    if (f.left == 0 && size > 0) {
        f.failed = true;
        errno = EIO;
        return -1;
    }
    const ssize_t got = real(fd, buf, size < f.left ? size : static_cast<size_t>(f.left));
    if (got > 0) f.left -= static_cast<unsigned long long>(got);
    return got;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t size) {
    static const ReadFn real = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
    return read_input(real, fd, buf, size);
}

// The fortified form that a build with _FORTIFY_SOURCE calls instead.
extern "C" ssize_t __read_chk(int fd, void* buf, size_t size, size_t) {
    static const ReadFn real = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
    return read_input(real, fd, buf, size);
}
