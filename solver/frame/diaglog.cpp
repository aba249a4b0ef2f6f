// The scrambled diagnostic log: opened on the first message of a -info run,
// written as hexadecimal pairs with a line end after 60 characters, kept open
// until the process ends. The key comes from the settings store or the default.
#include "solver/frame/diaglog.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/own_file.h"
#include "platform/platform.h"
#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/model.h"

namespace frame {

DiagLogState diag_log;

namespace {

void load_key() {
    if (diag_log.key_loaded) return;
    std::memcpy(diag_log.key, kDefaultLogKey, kLogKeyBytes);
    std::string value;
    if (platform::settings_read("Software\\Brenholt\\Ostrel", "LogKey", value) && value.size() == kLogKeyBytes - 1) {
        bool printable = true;
        for (unsigned char c : value) printable = printable && std::isprint(c);
        if (printable) {
            std::memcpy(diag_log.key, value.data(), kLogKeyBytes - 1);
            diag_log.key[kLogKeyBytes - 1] = 0;
        }
    }
    diag_log.key_loaded = true;
}

}  // namespace

const unsigned char* diag_log_key() {
    load_key();
    return diag_log.key;
}

unsigned char diag_log_scramble(unsigned char b, std::uint64_t p, const unsigned char* key) {
    const unsigned r = static_cast<unsigned>(p % 7);
    unsigned v = b;
    v = r == 0 ? v : (((v << r) | (v >> (8 - r))) & 255u);
    return static_cast<unsigned char>(v ^ key[p % kLogKeyBytes]);
}

unsigned char diag_log_unscramble(unsigned char b, std::uint64_t p, const unsigned char* key) {
    const unsigned r = static_cast<unsigned>(p % 7);
    unsigned v = static_cast<unsigned>(b ^ key[p % kLogKeyBytes]);
    return static_cast<unsigned char>(r == 0 ? v : (((v >> r) | (v << (8 - r))) & 255u));
}

bool diag_log_decode(const std::string& text, const unsigned char* key, std::string& out) {
    out.clear();
    if (text.compare(0, 2, "b1") != 0) return false;
    std::uint64_t p = 0;
    int pending = -1;
    for (std::size_t i = 2; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            if (pending >= 0) return false;
            continue;
        }
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return false;
        if (pending < 0) {
            pending = d;
        } else {
            out.push_back(static_cast<char>(diag_log_unscramble(static_cast<unsigned char>(pending * 16 + d), p, key)));
            ++p;
            pending = -1;
        }
    }
    return pending < 0;
}

void info_log_open() {
    diag_log.position = 0;
    if (!db_state.path_set) fatal_error("Unable to open problem data base");
    load_key();
    const std::string path = db_problem_file(".bbx");
    // Never through a link, and never a FIFO's open that waits.
    bool not_regular = false;
    diag_log.stream = platform::open_own_file(path, "w", &not_regular);
    if (!diag_log.stream) return;  // dropped; the next message tries again
    std::fputs("b1", diag_log.stream);
    diag_log.line_length = 2;
    if (!diag_log.cleanup_registered) {
        diag_log.cleanup_registered = true;
        platform::add_exit_cleanup(info_log_flush_at_exit);
    }
}

void info_log_flush_at_exit() {
    // The exit path may run while the worker writes the log: the stream is
    // flushed (the stream's own lock orders it with the worker's writes),
    // never closed under the worker's feet; the process end closes it.
    if (std::FILE* stream = diag_log.stream) std::fflush(stream);
}

void info_log_close() {
    if (diag_log.stream) {
        std::fclose(diag_log.stream);
        diag_log.stream = nullptr;
    }
}

int info_log_v(const char* format, va_list args) {
    if ((model.options & kOptionInfo) == 0) return 0;
    if (!diag_log.stream) info_log_open();
    if (!diag_log.stream) return 0;
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return 0;  // an empty message writes nothing
    std::vector<char> text(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    for (int i = 0; i < n; ++i) {
        const unsigned char b = diag_log_scramble(static_cast<unsigned char>(text[static_cast<std::size_t>(i)]),
                                                  diag_log.position, diag_log.key);
        std::fprintf(diag_log.stream, "%02x", b);
        diag_log.line_length += 2;
        if (diag_log.line_length >= 60) {
            std::fputc('\n', diag_log.stream);
            diag_log.line_length = 0;
        }
        ++diag_log.position;
    }
    return n;
}

int info_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = info_log_v(format, args);
    va_end(args);
    return n;
}

void debug_checkpoint(int) {}

}  // namespace frame
