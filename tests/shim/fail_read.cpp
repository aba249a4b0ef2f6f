// Loaded into a program under test (LD_PRELOAD): the file FAIL_READ_PATH,
// when the program opens it for reading with fopen (the path as the program
// gives it), yields its first FAIL_READ_BYTES bytes and then fails every
// further read with EIO, as a failing disk or network file system does.
// Every other file, and every other mode, is opened as usual. Without the
// variables nothing fails.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
