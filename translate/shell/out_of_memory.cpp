// The translators' heap set-up, the memory set aside for the out-of-memory
// ending and its message (see out_of_memory.h).
#include "translate/shell/out_of_memory.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>

#include "platform/platform.h"
#include "translate/shell/shell_state.h"

namespace shell {

namespace {

// Enough for a box drawn on a terminal (the grid and its escape sequences).
constexpr std::size_t kMemorySetAside = 256 * 1024;

// The message as a line on the output: a batch run's line, and the line of
// an OK box where boxes are transcribed.
constexpr std::string_view kSilentLine = "Out of memory or swap space\n";
constexpr std::string_view kBoxLine = "Out of memory or swap space [OK]\n";
constexpr std::string_view kOutOfMemory = kSilentLine.substr(0, kSilentLine.size() - 1);

void write_fixed(std::string_view line) { (void)!::write(STDERR_FILENO, line.data(), line.size()); }

// The shell's state, made at start-up by shell_prepare_memory; null when
// even that found no memory, so that the ending allocates nothing to find it.
ShellMemory* memory_state() noexcept {
    try {
        return &shell_state().memory;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void shell_prepare_memory() {
    ::mallopt(M_ARENA_MAX, 1);
    ShellMemory* m = memory_state();
    if (!m) return;
    void* expected = nullptr;
    void* block = std::malloc(kMemorySetAside);
    if (block && !m->set_aside.compare_exchange_strong(expected, block)) std::free(block);
}

void shell_say_out_of_memory(bool silent) noexcept {
    const std::string_view line = silent ? kSilentLine : kBoxLine;
    ShellMemory* m = memory_state();
    if (!m) {
        write_fixed(line);
        return;
    }
    std::free(m->set_aside.exchange(nullptr));
    if (m->said.exchange(true)) return;
    if (!platform::window_open() || platform::window_backend() == platform::Backend::Transcript) {
        write_fixed(line);
        return;
    }
    try {
        if (silent)
            platform::show_plain_line(kOutOfMemory);
        else
            platform::message_box(kOutOfMemory, "   ", platform::Buttons::Ok, platform::Icon::Stop);
    } catch (const std::bad_alloc&) {
        write_fixed(line);
    }
}

}  // namespace shell
