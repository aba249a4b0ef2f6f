// The translator shell's process-wide state in one place: window settings and
// clock, the progress bar, the run's files and names, the phases the run calls,
// the record store and the memory kept for the out-of-memory ending. Both
// threads read it; see the notes on each group.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "translate/shell/model_store.h"
#include "translate/shell/store_lock.h"
#include "translate/shell/store_schema.h"

namespace shell {

// Entry points of the translation core, filled by the program's main. Each
// phase returns true when it completed; false ends the run with exit code 1
// (the phase has told the user why). A missing phase is skipped.
struct TranslatorPhases {
    int kind = 12;     // translator kind
    int columns = 71;  // cell grid
    int rows = 14;
    int font_mode = 2;
    // Reads the deck and its companion files into the store, which the driver
    // has created (model_store_create) just before; the deck is run_files().deck.
    bool (*read_model)() = nullptr;
    // Builds element groups and converts the store in place.
    bool (*analyze)() = nullptr;
    // Writes the command file through run_files().command_file; it may close it
    // with run_close_command_file().
    bool (*write_file)() = nullptr;
};

// Window side: set at start-up by the window thread, then read by both.
struct ShellWindow {
    bool silent = false;  // -silent or -batch: no text, boxes, dialogs or clock
    long parent = 0;      // -HWND value; kept, a Linux window has no parent
    // Start of the clock: moved by boxes on either thread, read by the timer.
    std::atomic<std::int64_t> clock_start{0};
    std::int64_t last_second = -1;
    bool timer_running = false;
    // Progress bar (1-based row and column of its cells).
    bool bar_active = false;
    int bar_row = 0, bar_column = 0, bar_length = 0, bar_filled = 0;
    platform::Control bar_control = 0;
    // Last key pressed in the window (128 = none): stored by the window
    // thread, taken by the key reader on the worker, which waits on key_arrived.
    std::atomic<int> last_key{128};
    std::mutex key_mutex;
    std::condition_variable key_arrived;
};

// The run's files. Names are whole paths of any length.
struct RunFiles {
    std::vector<std::string> file_args;  // command-line words that are not options
    std::string input_name;              // the deck
    std::string output_name;             // as given or chosen; its extension is replaced
    std::string job_name;                // input path without extension (companion files)
    std::string store_base;              // output path without extension + "%"
    std::string command_name;            // output path without extension + ".GEO"
    std::string command_temp;            // beside it: where the run writes until it completes
    struct stat command_temp_file {};    // the temporary file's device and inode, from its creation
    std::string store_lock_name;         // the store's lock file (store_lock.h)
    StoreLock store_lock;                // set under the gate; removed by the ending run
    std::FILE* deck = nullptr;           // open for reading
    std::FILE* command_file = nullptr;   // open for writing (the temporary file)
    bool command_created = false;        // the temporary file exists
    bool command_closed = false;    // closed without a write error
    bool command_complete = false;  // the run ended well: the file replaced the old one
    std::int32_t record_capacity = kRecordCapacity;
    // Status colours 1..8 (index 0 unused): colour indices of the status texts.
    int status_colours[9] = {0, 1, 4, 3, 2, 9, 5, 8, 0};
    // Taken by an ending run so that the worker creates no file after the clean-up.
    std::mutex gate;
    bool ending = false;
};

// The out-of-memory ending of both translators (out_of_memory.h): memory set
// aside at start-up, given back when the ending begins, and whether the
// message has been said. Either thread, at any time.
struct ShellMemory {
    std::atomic<void*> set_aside{nullptr};
    std::atomic<bool> said{false};
};

struct ShellState {
    TranslatorPhases phases;
    ShellWindow window;
    RunFiles run;
    ModelStore store;
    ShellMemory memory;
};

ShellState& shell_state();
inline RunFiles& run_files() { return shell_state().run; }
inline ModelStore& run_store() { return shell_state().store; }

}  // namespace shell
