// The run's temporary file and its cursor protocol: a seek is issued only when
// the next access does not continue where the last one of the same direction
// ended, so consecutive blocks stream through the 16384-byte buffer.
#include "solver/frame/swapfile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/own_file.h"
#include "platform/platform.h"
#include "solver/frame/fatal.h"

namespace frame {

SwapFile g_swap;

namespace {

// Suffix for creating and reading: " - disk full", " - permission denied",
// else the system's text (after a blank) or, with fixed reasons, nothing.
std::string error_suffix_dash(int err) {
    if (err == ENOSPC) return " - disk full";
    if (err == EACCES || err == EPERM) return " - permission denied";
    if (g_swap.fixed_reasons) return std::string();
    return std::string(" ") + std::strerror(err);
}

// The path after ": ", or nothing with fixed reasons (their messages name no file).
std::string message_path() { return g_swap.fixed_reasons ? std::string() : ": " + g_swap.path; }

void at_exit_delete() { tmp_exit_cleanup(); }

// The platform's exit path ends the process without running atexit
// handlers: the deletion is registered with both.
bool register_exit_deletion() {
    platform::add_exit_cleanup(at_exit_delete);
    std::atexit(at_exit_delete);
    return true;
}

using SwapLock = std::unique_lock<std::timed_mutex>;

// Brings the stream to the cursor when the last access went the other way
// (a C stream needs a positioning call there) or ended somewhere else.
bool position_stream(int direction) {
    int opposite = direction == 1 ? 2 : 1;
    if (g_swap.direction != opposite && g_swap.cursor == g_swap.stream_pos) return true;
    ++g_swap.seeks;
    return fseeko(g_swap.stream, static_cast<off_t>(g_swap.cursor), SEEK_SET) == 0;
}

// A checksum of a block's bytes: eight bytes at a time, each word mixed in
// by a multiplication, so that it costs little beside the file's own traffic.
std::uint64_t block_sum(const void* data, std::int64_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(bytes);
    const auto mix = [&h](std::uint64_t w) {
        h ^= w;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    };
    std::int64_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        mix(w);
    }
    std::uint64_t tail = 0;
    for (std::int64_t k = 0; i + k < bytes; ++k) tail |= static_cast<std::uint64_t>(p[i + k]) << (8 * k);
    mix(tail);
    return h;
}

using WrittenIt = std::vector<SwapFile::Written>::iterator;

// The first kept block that starts at `offset` or after it.
WrittenIt written_from(std::int64_t offset) {
    auto& w = g_swap.written;
    return std::lower_bound(w.begin(), w.end(), offset,
                            [](const SwapFile::Written& b, std::int64_t at) { return b.offset < at; });
}

// The blocks of `written` that [start, start + bytes) overlaps are no longer
// what the file holds there: they are forgotten. Returns where a block at
// `start` belongs.
WrittenIt forget_written(std::int64_t start, std::int64_t bytes) {
    auto& w = g_swap.written;
    auto first = written_from(start);
    if (first != w.begin() && std::prev(first)->offset + std::prev(first)->bytes > start) --first;
    auto last = first;
    while (last != w.end() && last->offset < start + bytes) ++last;
    return w.erase(first, last);
}

// Keeps the checksum of a block written at `start` while there is room.
void keep_written(std::int64_t start, std::int64_t bytes, const void* data) {
    auto at = forget_written(start, bytes);
    if (data && g_swap.written.size() < kSwapCheckedBlocks)
        g_swap.written.insert(at, SwapFile::Written{start, bytes, block_sum(data, bytes)});
}

// Closes and deletes the open file; the lock is held by the caller.
void close_delete_locked() {
    std::FILE* stream = g_swap.stream.exchange(nullptr);
    if (!stream) return;
    // Its name goes while it holds this file: whatever stands there since
    // stays.
    platform::remove_own_name(g_swap.path, ::fileno(stream));
    bool closed = std::fclose(stream) == 0;
    std::vector<char>().swap(g_swap.buffer);
    if (!closed) {
        // This may run from the exit path, where the fatal-error routine
        // (which ends the process itself) must not be entered again: the
        // file is already deleted; report and let the run go on to its end.
        std::fprintf(stderr, "Error while closing a temporary file\n");
        std::fflush(stderr);
    }
}

[[noreturn]] void fail_read(int err, bool eof) {
    std::string text = message_path();
    text += eof ? std::string(" - unexpected end of file") : error_suffix_dash(err);
    fatal_error("Error while reading from a temporary file%s", text.c_str());
}

[[noreturn]] void fail_changed() {
    fatal_error("Error while reading from a temporary file%s - changed by another process", message_path().c_str());
}

[[noreturn]] void fail_write(int err) {
    std::string text = message_path();
    if (g_swap.fixed_reasons) {
        if (err == ENOSPC) text += " - disk full";
        if (err == EACCES || err == EPERM) text += " - permission denied";
    } else if (err == ENOSPC) {
        text += " disk full";
    } else if (err == EACCES || err == EPERM) {
        text += " permission denied";
    } else {
        text += std::string(" ") + std::strerror(err);
    }
    fatal_error("Error while writing to a temporary file%s", text.c_str());
}

}  // namespace

const bool SwapFile::exit_deletion_registered = register_exit_deletion();

void tmp_create(const char* problem_path) {
    SwapLock l(g_swap.lock);
    // The run is ending: no file may appear after its clean-up. This thread
    // waits for the end that the exit path brings.
    if (g_swap.exit_closed.load()) {
        l.unlock();
        platform::exit_process(1);
    }
    close_delete_locked();
    g_swap.path = std::string(problem_path) + ".tmp";
    // Never through a link, and never a file that is not a regular file: a
    // stale file of a stopped run is emptied, anything else is refused.
    bool not_regular = false;
    g_swap.stream = platform::open_own_file(g_swap.path, "w+b", &not_regular);
    if (!g_swap.stream && not_regular) {
        const std::string path = g_swap.path;
        l.unlock();
        fatal_error_untouched("Unable to create a temporary file: %s - %s", path.c_str(), platform::kNotARegularFile);
    }
    if (!g_swap.stream) {
        int err = errno;
        std::string text = message_path() + error_suffix_dash(err);
        l.unlock();
        fatal_error("Unable to create a temporary file%s", text.c_str());
    }
    try {
        g_swap.buffer.assign(kSwapBufferSize, 0);
        g_swap.written.clear();
        g_swap.written.reserve(kSwapCheckedBlocks);
    } catch (...) {
        close_delete_locked();
        l.unlock();
        out_of_memory();
    }
    std::setvbuf(g_swap.stream, g_swap.buffer.data(), _IOFBF, kSwapBufferSize);
    g_swap.cursor = 0;
    g_swap.stream_pos = 0;
    g_swap.end = 0;
    g_swap.direction = 0;
    g_swap.seeks = 0;
}

void tmp_create_fixed_reason(const char* problem_path) {
    g_swap.fixed_reasons = true;
    tmp_create(problem_path);
}

void tmp_close_delete() {
    SwapLock l(g_swap.lock);
    close_delete_locked();
}

void SwapFile::reset() {
    tmp_close_delete();
    SwapLock l(lock);
    exit_closed = false;
    path.clear();
    cursor = stream_pos = end = 0;
    fixed_reasons = false;
    std::vector<char>().swap(buffer);
    direction = 0;
    seeks = 0;
    written.clear();
}

void tmp_exit_cleanup() {
    SwapLock l(g_swap.lock, std::defer_lock);
    const bool locked = l.try_lock_for(std::chrono::seconds(3));
    g_swap.exit_closed = true;
    if (locked) {
        close_delete_locked();
    } else if (g_swap.stream.load()) {
        // The worker is stuck inside a call on the stream: the stream stays
        // as it is (the process ends next), and the name goes now.
        std::remove(g_swap.path.c_str());
    }
}

std::int64_t tmp_write(const void* data, std::size_t size, std::size_t count) {
    std::int64_t start = g_swap.cursor;
    if (size == 0 && count == 0) return start;
    std::int64_t bytes = static_cast<std::int64_t>(size) * static_cast<std::int64_t>(count);
    if (data) {
        // Errors are raised after the lock is given back: the fatal path
        // runs the exit clean-up, which takes it.
        int err = 0;
        {
            SwapLock l(g_swap.lock);
            std::FILE* f = g_swap.stream;
            if (!f) {
                err = EBADF;
            } else if (!position_stream(1)) {
                err = errno;
            } else {
                std::size_t written = bytes > 0 ? std::fwrite(data, size, count, f) : count;
                if (written != count || std::ferror(f)) err = errno ? errno : EIO;
            }
        }
        if (err) fail_write(err);
        g_swap.stream_pos = g_swap.cursor + bytes;
        g_swap.direction = 1;
    }
    if (bytes > 0) keep_written(start, bytes, data);
    g_swap.cursor += bytes;
    if (g_swap.cursor > g_swap.end) g_swap.end = g_swap.cursor;
    return start;
}

void tmp_read(void* buffer, std::size_t size, std::size_t count) {
    if (size == 0 && count == 0) return;
    std::int64_t bytes = static_cast<std::int64_t>(size) * static_cast<std::int64_t>(count);
    int err = 0, write_err = 0;
    bool eof = false;
    {
        SwapLock l(g_swap.lock);
        std::FILE* f = g_swap.stream;
        if (!f) {
            err = EBADF;
        } else if (g_swap.direction == 1 && std::fflush(f) != 0) {
            // What the last writes left in the buffer goes out first: a
            // failure there (a full disk) is a write error, not a read error.
            write_err = errno ? errno : EIO;
        } else if (!position_stream(2)) {
            err = errno;
        } else if (bytes > 0) {
            errno = 0;
            std::size_t got = std::fread(buffer, size, count, f);
            if (got != count || std::ferror(f)) {
                eof = std::feof(f) != 0;
                err = errno ? errno : EIO;
            }
        }
    }
    if (write_err) fail_write(write_err);
    if (err || eof) fail_read(err, eof);
    const auto block = written_from(g_swap.cursor);
    if (bytes > 0 && block != g_swap.written.end() && block->offset == g_swap.cursor && block->bytes == bytes &&
        block->sum != block_sum(buffer, bytes))
        fail_changed();
    g_swap.cursor += bytes;
    g_swap.stream_pos = g_swap.cursor;
    g_swap.direction = 2;
}

void tmp_seek(std::int64_t offset, int origin) {
    std::int64_t target = offset;
    if (origin == 1) target = g_swap.cursor + offset;
    if (origin == 2) target = g_swap.end + offset;
    if (origin != 0 && target < 0) target = 0;
    g_swap.cursor = target;
}

std::int64_t tmp_tell() { return g_swap.cursor; }

void tmp_error_read() {
    int err = errno;
    bool eof = false;
    {
        SwapLock l(g_swap.lock);
        std::FILE* f = g_swap.stream;
        eof = f && std::feof(f);
    }
    fail_read(err, eof);
}

void tmp_error_write() { fail_write(errno); }

}  // namespace frame
