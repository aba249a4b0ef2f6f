// Loaded into a program under test (LD_PRELOAD): every allocation through
// operator new of at least FAIL_ALLOC_BYTES bytes fails with std::bad_alloc,
// as it does when memory and swap space run out; smaller ones are served as
// usual. Without the variable nothing fails.
#include <cstdlib>
#include <new>

namespace {

std::size_t limit() {
    static const std::size_t bytes = [] {
        const char* text = std::getenv("FAIL_ALLOC_BYTES");
        if (!text || !*text) return std::size_t{0};
        char* end = nullptr;
        const unsigned long long n = std::strtoull(text, &end, 10);
        return (end && *end == '\0') ? static_cast<std::size_t>(n) : std::size_t{0};
    }();
    return bytes;
}

void* allocate(std::size_t n) {
    const std::size_t l = limit();
    if (l != 0 && n >= l) throw std::bad_alloc();
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
