// The run's temporary file "<problem>.tmp": a headerless scratch file in which
// every user writes a block, keeps the 64-bit offset the write returned and
// later seeks there to read it back or overwrite it. All errors are fatal.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace frame {

// Process-wide state of the temporary file.
struct SwapFile {
    // The worker uses the stream; the exit path (on either thread) closes it.
    // `lock` is held around every use of the stream, so that the exit path
    // closes it only between two of the worker's calls; `exit_closed` is set
    // by the exit path and refuses any later creation.
    std::atomic<std::FILE*> stream{nullptr};  // none when closed
    std::timed_mutex lock;
    std::atomic<bool> exit_closed{false};
    std::string path;             // "<problem>.tmp"
    std::int64_t cursor = 0;      // offset of the next read or write
    std::int64_t stream_pos = 0;  // where the last read or write ended
    std::int64_t end = 0;         // highest offset written or reserved
    std::vector<char> buffer;     // 16384-byte full stream buffer
    int direction = 0;            // 0 none, 1 write, 2 read
    // Messages with fixed reasons only (" - disk full", " - permission
    // denied" or nothing) and no file name: the frequency and thermal solvers.
    bool fixed_reasons = false;
    // Number of stream seeks issued (lets callers check the no-seek streaming rule).
    std::int64_t seeks = 0;
    // Blocks the run wrote: offset, length and a checksum of the bytes, in
    // offset order, none overlapping. A read of exactly such a block checks
    // what it got against it: the file is the run's own, so bytes that
    // differ were written by another process, and the run ends with a read
    // error instead of using them. At most kSwapCheckedBlocks are kept, in
    // room taken when the file is made (so that the memory the run finds
    // left counts it); a block written once they are all kept is not
    // checked, and a block written over is forgotten.
    struct Written {
        std::int64_t offset = 0;
        std::int64_t bytes = 0;
        std::uint64_t sum = 0;
    };
    std::vector<Written> written;
    // The deletion (tmp_exit_cleanup) is registered with the exit path and
    // with atexit once per process, as the process starts (right after
    // g_swap is made, so that atexit runs it before g_swap is destroyed): it
    // is in place before any file exists, and an exit that begins before the
    // worker creates the file (a signal in the first moments of a run) still
    // keeps it from being made.
    static const bool exit_deletion_registered;

    // As at start-up (for test fixtures): closes and deletes an open file and
    // clears the cursor, the counters and the exit path's refusal. The exit
    // handler stays registered: it is registered once per process, when the
    // process starts.
    void reset();
};

extern SwapFile g_swap;

constexpr std::size_t kSwapBufferSize = 16384;
// The most blocks whose checksums the temporary file keeps (24 bytes each,
// 96 KB in all, taken when the file is made).
constexpr std::size_t kSwapCheckedBlocks = 4096;

// Creates (emptying a regular file of a stopped run) "<problem_path>.tmp",
// never through a symbolic link: a name that holds no regular file ends the
// run with "Unable to create a temporary file: %s - Not a regular file",
// touching nothing (no report entry); the exit handler
// (registered when the process starts) deletes it, and once it has run no
// file is created: the caller waits for the end under way. Fatal "Unable to
// create a temporary file: %s" on failure.
void tmp_create(const char* problem_path);
// tmp_create with the fixed-reason messages: "Unable to create a temporary
// file%s", and the same for later read and write errors.
void tmp_create_fixed_reason(const char* problem_path);
// Closes and deletes the file when open.
void tmp_close_delete();
// The exit path's clean-up: waits (a few seconds at most) for the stream's
// current call to end, closes and deletes the file, and refuses every later
// creation. A call that never ends leaves the stream open and only the
// file's name is removed.
void tmp_exit_cleanup();
// Writes size x count bytes (data null: only reserves the space) at the cursor;
// returns the offset where the block starts. size = count = 0: nothing happens.
std::int64_t tmp_write(const void* data, std::size_t size, std::size_t count);
// Reads size x count bytes at the cursor; a short read is fatal, and so is
// a block read whole whose bytes are not those this run wrote there
// ("Error while reading from a temporary file ... - changed by another
// process").
void tmp_read(void* buffer, std::size_t size, std::size_t count);
// origin 0: cursor = offset; 1: cursor += offset; 2: cursor = end + offset.
// For origins 1 and 2 a negative result becomes 0. No stream operation here.
void tmp_seek(std::int64_t offset, int origin);
std::int64_t tmp_tell();
[[noreturn]] void tmp_error_read();
[[noreturn]] void tmp_error_write();

}  // namespace frame
