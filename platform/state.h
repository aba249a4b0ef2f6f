// Process-wide state of the platform layer, grouped in one record: the
// window's grid and controls, the message loop and its queue, the worker's
// pause gate, the terminal's saved mode and the exit clean-ups.
// Only the platform's own sources include this header.
#pragma once

#include "platform/platform.h"

#include <signal.h>
#include <termios.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

struct Cell {
    char ch = ' ';
    Rgb foreground = kBlack;
    Rgb background = kLightGrey;
};

struct ControlRecord {
    bool used = false;
    ControlDescription desc;
    int bar_position = 0;
    int last_decile = 0;           // bar tenths already transcribed
    std::vector<int> bar_history;  // memory back end only
};

struct Timer {
    int id = 0;
    int period_ms = 1000;
    Task tick;
    std::chrono::steady_clock::time_point next;
};

// One message queued for the window thread; a sent one is waited for.
struct Message {
    Task task;
    bool sent = false;
    bool quit = false;
    int quit_code = 0;
    bool* done = nullptr;
};

struct PlatformState {
    // Window and its content (guarded by display_mutex).
    std::recursive_mutex display_mutex;
    bool open = false;
    Backend backend = Backend::Transcript;
    WindowConfig config;
    std::string title;
    std::vector<Cell> cells;
    std::vector<ControlRecord> controls;  // handle = index + 1
    std::vector<std::string> lines;       // memory back end's transcript
    int beeps = 0;
    // Terminal drawing.
    int drawn_rows = 0;  // rows of the last drawing still on the screen
    bool dirty = false;
    std::chrono::steady_clock::time_point last_draw;

    // Streams.
    int input_fd = 0;
    int output_fd = 2;

    // Message loop (guarded by loop_mutex).
    std::mutex loop_mutex;
    std::condition_variable loop_done;  // a sent message has run
    std::deque<Message> queue;
    std::vector<Timer> timers;
    bool loop_running = false;
    bool quit = false;
    int quit_code = 0;
    std::thread::id window_thread;
    std::thread::id worker_thread;
    int wake_pipe[2] = {-1, -1};
    // Close signals (SIGINT, SIGTERM, SIGHUP) arrive through this pipe.
    int signal_pipe[2] = {-1, -1};
    volatile std::sig_atomic_t signal_fd = -1;
    bool signals_installed = false;
    // Caught for the whole process (take_process_signals): they stay caught
    // after the loop, so that the exit path after it cannot be cut short.
    bool signals_for_process = false;
    struct sigaction old_actions[3] = {};
    Task close_handler;
    std::function<void(int)> key_handler;

    // Worker pause gate.
    std::mutex gate_mutex;
    std::condition_variable gate_open;
    bool suspended = false;

    // Boxes, dialogs and console keys read the input one at a time, as lines
    // of answers or as keys through the same splitter; a byte read but not
    // yet taken waits in `answer_byte`. A read error, or a line that has not
    // ended after kLongestUnendedAnswer bytes, ends the input for good.
    std::mutex box_mutex;
    std::atomic<bool> box_active{false};
    LineSplitter answer_lines;
    char answer_byte = 0;
    bool answer_byte_held = false;
    bool answer_input_ended = false;
    std::size_t answer_line_bytes = 0;  // bytes taken of the line not yet given

    // Terminal mode: switched by the loop and by boxes on either thread.
    std::mutex terminal_mutex;
    std::atomic<bool> raw_mode{false};
    termios saved_mode{};

    // Exit.
    std::mutex cleanup_mutex;
    std::vector<void (*)()> cleanups;
    std::atomic<bool> cleanups_ran{false};
    std::atomic<int> exit_stage{0};
    std::atomic<std::thread::id> exiting_thread{};

    std::int64_t (*clock)() = nullptr;
};

// The one record (never destroyed, so a thread still running at the end of
// the process never sees it torn down).
PlatformState& state();

// Internal helpers shared by the platform's sources.
void emit_line(std::string_view line);  // transcript / memory line (display_mutex held or not)
void mark_dirty();                      // terminal needs drawing
void draw_terminal_now();               // draws the grid when the terminal back end is active
void forget_terminal_drawing();         // later drawing starts below what was written
void restore_terminal();                // cooked mode, cursor shown, colours reset
void enter_raw_mode();
void leave_raw_mode();
void wait_at_gate();  // the worker stops here while suspended
void wake_loop();     // the loop looks at its inputs again
void write_all(int fd, std::string_view text);
// What reading one line of answer from the input gave.
enum class InputLine {
    Line,     // a line, without its end
    TooLong,  // a line longer than kLongestAnswer (the line holds its first kLongestAnswer bytes)
    End,      // the end of the input, or a read error, which ends it too
};
// Reads one line of answer from the input descriptor, byte by byte, so that
// the rest of the input stays unread. A read error drops what the line held
// (it is not whole) and ends the input: later reads give End at once.
InputLine read_input_line(std::string& line);

}  // namespace platform
