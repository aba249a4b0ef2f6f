// The run's temporary file and its cursor protocol: a seek is issued only when
// the next access does not continue where the last one of the same direction
// ended, so consecutive blocks stream through the 16384-byte buffer.
#include "solver/frame/swapfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "solver/frame/fatal.h"

namespace frame {

SwapFile g_swap;

namespace {

// Suffix for creating and reading: " - disk full", " - permission denied" or the system text.
std::string error_suffix_dash(int err) {
    if (err == ENOSPC) return " - disk full";
    if (err == EACCES || err == EPERM) return " - permission denied";
    return std::string(" - ") + std::strerror(err);
}

void at_exit_delete() { tmp_close_delete(); }

// Brings the stream to the cursor when the last access went the other way
// (a C stream needs a positioning call there) or ended somewhere else.
bool position_stream(int direction) {
    int opposite = direction == 1 ? 2 : 1;
    if (g_swap.direction != opposite && g_swap.cursor == g_swap.stream_pos) return true;
    ++g_swap.seeks;
    return fseeko(g_swap.stream, static_cast<off_t>(g_swap.cursor), SEEK_SET) == 0;
}

}  // namespace

void tmp_create(const char* problem_path) {
    if (g_swap.stream) tmp_close_delete();
    g_swap.path = std::string(problem_path) + ".tmp";
    g_swap.stream = std::fopen(g_swap.path.c_str(), "w+b");
    if (!g_swap.stream) {
        int err = errno;
        std::string text = g_swap.path + error_suffix_dash(err);
        fatal_error("Unable to create a temporary file: %s", text.c_str());
    }
    if (!g_swap.exit_handler_registered) {
        // The platform's exit path ends the process without running atexit
        // handlers, so the deletion is registered with both.
        platform::add_exit_cleanup(at_exit_delete);
        std::atexit(at_exit_delete);
        g_swap.exit_handler_registered = true;
    }
    try {
        g_swap.buffer.assign(kSwapBufferSize, 0);
    } catch (...) {
        out_of_memory();
    }
    std::setvbuf(g_swap.stream, g_swap.buffer.data(), _IOFBF, kSwapBufferSize);
    g_swap.cursor = 0;
    g_swap.stream_pos = 0;
    g_swap.end = 0;
    g_swap.direction = 0;
    g_swap.seeks = 0;
}

void tmp_close_delete() {
    if (!g_swap.stream) return;
    std::FILE* stream = g_swap.stream;
    g_swap.stream = nullptr;
    bool closed = std::fclose(stream) == 0;
    std::remove(g_swap.path.c_str());
    std::vector<char>().swap(g_swap.buffer);
    if (!closed) {
        // This runs from the exit path, where the fatal-error routine (which
        // ends the process itself) must not be entered again: the file is
        // already deleted; report and let the exit go on.
        std::fprintf(stderr, "Error while closing a temporary file\n");
        std::fflush(stderr);
    }
}

std::int64_t tmp_write(const void* data, std::size_t size, std::size_t count) {
    std::int64_t start = g_swap.cursor;
    if (size == 0 && count == 0) return start;
    std::int64_t bytes = static_cast<std::int64_t>(size) * static_cast<std::int64_t>(count);
    if (data) {
        if (!g_swap.stream) tmp_error_write();
        if (!position_stream(1)) tmp_error_write();
        std::size_t written = bytes > 0 ? std::fwrite(data, size, count, g_swap.stream) : count;
        if (written != count || std::ferror(g_swap.stream)) tmp_error_write();
        g_swap.stream_pos = g_swap.cursor + bytes;
        g_swap.direction = 1;
    }
    g_swap.cursor += bytes;
    if (g_swap.cursor > g_swap.end) g_swap.end = g_swap.cursor;
    return start;
}

void tmp_read(void* buffer, std::size_t size, std::size_t count) {
    if (size == 0 && count == 0) return;
    if (!g_swap.stream) tmp_error_read();
    std::int64_t bytes = static_cast<std::int64_t>(size) * static_cast<std::int64_t>(count);
    if (!position_stream(2)) tmp_error_read();
    if (bytes > 0) {
        std::size_t got = std::fread(buffer, size, count, g_swap.stream);
        if (got != count || std::ferror(g_swap.stream)) tmp_error_read();
    }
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
    std::string text = g_swap.path;
    if (g_swap.stream && std::feof(g_swap.stream)) {
        text += " - unexpected end of file";
    } else {
        text += error_suffix_dash(err);
    }
    fatal_error("Error while reading from a temporary file: %s", text.c_str());
}

void tmp_error_write() {
    int err = errno;
    std::string text = g_swap.path;
    if (err == ENOSPC) {
        text += " disk full";
    } else if (err == EACCES || err == EPERM) {
        text += " permission denied";
    } else {
        text += std::string(" ") + std::strerror(err);
    }
    fatal_error("Error while writing to a temporary file: %s", text.c_str());
}

}  // namespace frame
