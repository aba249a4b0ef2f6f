// The diagnostic log "<problem>.bbx" written with the option -info: every
// message byte is rotated and XORed with a 38-byte key and written as two
// hexadecimal digits, 30 pairs to a line. Nothing is written without -info.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace frame {

constexpr std::size_t kLogKeyBytes = 38;
// Key used when the settings store holds none: 37 printable characters and a
// zero byte. The store's value "LogKey" under "Software\Brenholt\Ostrel", when
// it has exactly 37 printable characters, replaces it.
constexpr char kDefaultLogKey[kLogKeyBytes] = "Ostrel/bbx:Kq7#vRz2!mW9pL4xT8@bN1cH6&";

// Process-wide state of the log.
struct DiagLogState {
    std::FILE* stream = nullptr;  // none until the first message
    std::uint64_t position = 0;   // p: message bytes written since opening
    int line_length = 0;          // characters on the current output line
    bool key_loaded = false;
    bool cleanup_registered = false;  // the flush runs at process exit
    unsigned char key[kLogKeyBytes] = {};
    // Closes the log and forgets it, as at start-up; the clean-up at exit stays
    // registered once per process (for test fixtures).
    void reset() {
        if (stream != nullptr) std::fclose(stream);
        const bool registered = cleanup_registered;
        *this = DiagLogState{};
        cleanup_registered = registered;
    }
};
extern DiagLogState diag_log;

// Formats and logs a message; returns its length, or 0 when option bit 3 is
// clear or the log cannot be opened.
int info_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
int info_log_v(const char* format, va_list args);
// Opens (replacing) the log and writes the marker "b1"; silent on failure.
void info_log_open();
// Flushes and closes the log (run at process exit).
void info_log_close();
// The exit path's clean-up: flushes the log without closing it.
void info_log_flush_at_exit();
// Does nothing; marks the ends of some phases.
void debug_checkpoint(int marker);

// The key in use (the setting or the default).
const unsigned char* diag_log_key();
// Scrambles one byte written at message position p, and the inverse.
unsigned char diag_log_scramble(unsigned char b, std::uint64_t p, const unsigned char* key);
unsigned char diag_log_unscramble(unsigned char b, std::uint64_t p, const unsigned char* key);
// Decodes the text of a .bbx file back into the message bytes; false when
// the marker is missing or a digit pair is malformed.
bool diag_log_decode(const std::string& text, const unsigned char* key, std::string& out);

}  // namespace frame
