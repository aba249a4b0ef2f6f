// Platform layer: one character-cell window driven by a window thread that
// only runs a message loop, one worker thread, messages, timers, controls,
// display back ends, boxes, questions, file dialogs, settings, memory status,
// priorities, signals and a process exit that restores the terminal.
// Positions and sizes are in character cells (column x, row y), 0-based.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---------------------------------------------------------------- display

// Where the window is shown. Terminal: ANSI drawing on stderr. Transcript:
// every non-empty text that becomes visible is one line on the output; the
// bar at most once per 10 %. Memory: the grid is only recorded (tests); the
// lines the transcript would write are recorded as well.
enum class Backend { Terminal, Transcript, Memory };

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};
inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kLightGrey{192, 192, 192};
inline constexpr Rgb kBlue{0, 0, 255};
inline constexpr Rgb kShadow{128, 128, 128};

struct WindowConfig {
    std::string title;
    int columns = 70;
    int rows = 16;
    Rgb foreground = kBlack;
    Rgb background = kLightGrey;
};

// Terminal when stderr is a terminal, else Transcript.
Backend choose_backend();
// Makes the window (grid, title) on the given back end. Output goes to the
// output descriptor (stderr unless set_streams changed it). Replaces any
// window that exists. Returns false when the grid size is not usable.
bool open_window(const WindowConfig& config, Backend backend);
// Forgets the window and its controls (restores the terminal's screen mode).
void close_window();
bool window_open();
Backend window_backend();
int window_columns();

void set_title(std::string_view title);
std::string get_title();

// Descriptors used for boxes, dialogs, the transcript and terminal drawing.
// Defaults: 0 and 2. Tests point them at pipes or files.
void set_streams(int input_fd, int output_fd);

// ---------------------------------------------------------------- controls

using Control = int;  // 0 = no control

enum class ControlKind { Text, Bar };
enum class Align { Left, Centre, Right };

struct ControlDescription {
    ControlKind kind = ControlKind::Text;
    int x = 0, y = 0, width = 0, height = 1;  // cells; parts outside the grid are clipped
    Align align = Align::Left;
    bool wrap = false;  // break at blanks / '\n' over the control's rows
    bool visible = true;
    bool ticker = false;  // a text that changes every second (a clock): never transcribed
    Rgb foreground = kBlack;
    Rgb background = kLightGrey;
    std::string text;
};

// May be called from either thread; returns 0 when no window is open.
Control create_control(const ControlDescription& desc);
void destroy_control(Control control);
void set_control_text(Control control, std::string_view text);
std::string get_control_text(Control control);
void show_control(Control control, bool visible);
bool control_visible(Control control);
// Bar position 0..10000 (clamped); shown as a filled part and "%2d%%" centred.
void set_bar_position(Control control, int position);
int get_bar_position(Control control);

// ---------------------------------------------------------------- cell layer

// Writes text into the cells from (row, column) on one row, clipped to the
// grid. `transcript` false keeps it out of the transcript (clocks).
void write_text(int row, int column, std::string_view text, Rgb foreground, Rgb background, bool transcript = true);
// Blanks the cells of the rectangle, both corners included (clipped).
void clear_area(int row1, int column1, int row2, int column2);
// Draws the window again (terminal); a no-op on the other back ends.
void redraw();

// What the window shows now (controls over the cell layer).
std::string screen_text(int row, int column, int length);
std::string screen_row(int row);
Rgb screen_foreground(int row, int column);
Rgb screen_background(int row, int column);
// Lines recorded by the memory back end (the lines a transcript would write).
std::vector<std::string> recorded_lines();
// Every position a bar received, in order (memory back end).
std::vector<int> bar_history(Control control);
int beep_count();

// ---------------------------------------------------------------- threads

using Task = std::function<void()>;

// First call of a program's main: any of the descriptors 0, 1 and 2 that is
// closed is opened on /dev/null before anything else is opened (so that no
// file or pipe of the program takes a standard stream's number), a closed
// pipe on stderr or stdout never ends the process (SIGPIPE is ignored; a
// failed write is simply lost), nor does a file-size limit (SIGXFSZ is
// ignored; the write fails with EFBIG), and the close signals (SIGINT, SIGTERM,
// SIGHUP) are caught from here on, so that one that comes before the window
// and its loop exist still takes the close path (with its clean-up) once the
// loop runs.
void take_process_signals();

// Bytes of address space the process may still map under its limit
// (RLIMIT_AS); -1 when there is no limit or it cannot be told. Uses no C
// library streams, so that it works before the libraries are initialised.
long long address_space_left();

// Ends a process that has no room to start under its address-space limit,
// before the libraries are initialised: "Out of memory or swap space" on
// standard error (as a failed allocation later says it), exit code 1, no
// clean-up (nothing has started). Allocates nothing.
[[noreturn]] void exit_without_room_to_start();

// Runs the message loop on the calling thread (which becomes the window
// thread) until post_quit; returns the quit value. Timers, posted messages,
// sent messages, signals (SIGINT, SIGTERM, SIGHUP -> the close handler) and
// keys (terminal, raw mode, when a key handler is set) are served here.
int message_loop();
// Starts the one worker thread; the calling thread becomes the window thread
// (messages queue for its loop from now on, and the close signals are
// caught). The worker is never joined: a run that ends by a close or a fatal
// error ends the process under its feet. False when the thread cannot be
// created (no memory for its stack, no thread left): no loop should then
// be run for it.
bool start_worker(Task worker);
bool on_window_thread();
bool on_worker_thread();
// Runs the task on the window thread and waits for it (inline when called on
// the window thread or when no loop runs).
void send_message(const Task& task);
// Queues the task for the window thread (inline when no loop runs).
void post_message(Task task);
// Ends the message loop with this value (callable from either thread). Does
// nothing when no loop runs or is about to run (a worker that ends after a
// close must not end a later loop).
void post_quit(int code);

// Timer `id` calls `tick` on the window thread every period_ms.
void set_timer(int id, int period_ms, Task tick);
void kill_timer(int id);

// Closing the window (SIGINT, SIGTERM, SIGHUP): runs on the window thread.
// Without a handler a close ends the loop with code 1.
void set_close_handler(Task on_close);
// Asks for the close path as a signal would (from either thread).
void request_close();
// Keys read on a terminal in raw mode (27 = Esc); runs on the window thread.
void set_key_handler(std::function<void(int key)> on_key);

// Pausing the worker: it stops at its next call into this layer (a send, a
// post, a text or bar change) until resumed. Never blocks the caller.
void suspend_worker();
void resume_worker();

enum class Priority { BelowNormal, Normal, AboveNormal };
// Best effort for the calling thread; failures are ignored.
void set_thread_priority(Priority priority);
// Other processes' working sets are not trimmed on Linux.
void trim_working_sets();

// ---------------------------------------------------------------- text lines

// Cuts text into lines as it arrives, for every text a program reads line by
// line (an input deck, answers typed or piped to a question). A line ends at
// an LF or a CR. The CRs after a CR, up to an LF, belong to one line end with
// that LF, and so does one CR after an LF: CR LF, CR CR LF (a CR LF text
// converted once more) and LF CR each end one line. CRs that no LF follows
// end a line each, so that CR CR leaves an empty line.
// A line ends as soon as its CR or LF is taken: what the rest of its line end
// is only shows with the next line, so that an answer ended by a CR is not
// held back waiting for the byte after it.
class LineSplitter {
public:
    enum class Got {
        Line,      // a whole line: line() holds it
        LongLine,  // a line longer than `longest`: line() holds its first `longest` bytes
        More,      // the bytes given are used up: give more, or call finish()
        End,       // the text has ended (finish() only)
    };
    // Takes bytes from `at` up to `end` until a line is complete; `at` moves
    // past the bytes taken. A line longer than `longest` is one LongLine,
    // given at its end: its first `longest` bytes are kept and the rest are
    // taken and dropped, so that however long it is it holds no more memory.
    Got take(const char*& at, const char* end, std::size_t longest = SIZE_MAX);
    // Takes one key from `at`, between lines, for a reader of single keys on
    // the same text: a byte of text, or '\n' for a whole line end as take()
    // counts them (so the LF after a line given at its CR is no key, and CR
    // LF is one key). -1 when the bytes given are used up. `longest` bounds
    // a run of CRs held back as take() does.
    int take_key(const char*& at, const char* end, std::size_t longest = SIZE_MAX);
    // At the end of the text: the lines still held (the last line without an
    // end, empty lines of CRs at the very end), one per call, then End.
    Got finish();
    // The line last given; its buffer may be swapped out, as the next call
    // starts a new line.
    std::string& line() { return text_; }

private:
    enum class After { Text, Cr, Lf };
    // What the byte at `at` is, given the line end before it: part of that
    // line end, taken (Taken: the CRs after a CR up to an LF, one CR after
    // an LF); the end of an empty line, from CRs that no LF follows (Ended,
    // with `empty_` more held); or the start of what follows, not taken (Next).
    enum class Step { Taken, Ended, Next };
    Step after_line_end(const char*& at, std::size_t longest);
    After after_ = After::Text;
    std::size_t crs_ = 0;    // CRs after the CR that ended the last line
    std::size_t empty_ = 0;  // empty lines found and not yet given
    bool given_ = false;     // text_ was given: the next call starts a new line
    bool long_ = false;      // the line being taken is longer than the longest: its rest is dropped
    std::string text_;
    void start();
};

// ---------------------------------------------------------------- boxes

enum class Buttons { Ok, OkCancel, RetryCancel, YesNo, YesNoCancel, AbortRetryIgnore };
enum class Icon { None, Stop, Question, Exclamation, Information };
enum class Answer { None = 0, Ok, Cancel, Abort, Retry, Ignore, Yes, No };
// The number codes by which the translators hand an answer on.
enum AnswerCode : int {
    ANSWER_ABORT = 1,
    ANSWER_CANCEL = 2,
    ANSWER_IGNORE = 3,
    ANSWER_NO = 4,
    ANSWER_OK = 5,
    ANSWER_RETRY = 6,
    ANSWER_YES = 7
};
// The code of an answer; 0 for None.
int answer_code(Answer a);

// Lines naming no button that a question takes before it stops asking, so
// that an input that never answers (a piped "yes" of another word) cannot
// keep it asking.
inline constexpr int kAnswerTries = 3;
// The longest answer line, a path included (a path is shorter than 4096
// bytes): a longer line names no button and no file, however it goes on.
inline constexpr std::size_t kLongestAnswer = 4096;
// An answer line still without its end after this many bytes is given as one
// answer that names no button, and the input is taken as ended: what never
// ends a line (/dev/zero) is no input of answers, and a question reading it
// must not read for ever.
inline constexpr std::size_t kLongestUnendedAnswer = 256 * kLongestAnswer;
// What a question got: the button chosen, or None with `no_valid_answer`
// when kAnswerTries lines named none of its buttons, or with `end_of_input`
// when the input ended before a line did.
struct BoxReply {
    Answer answer = Answer::None;
    bool no_valid_answer = false;
    bool end_of_input = false;
};
// Writes the box (caption, text, buttons) to the output as one line. A box
// with only OK informs and returns Ok at once. Otherwise an answer is read
// from the input, its lines cut as LineSplitter does: a button's name in any
// case or its first letter; end of input (a read error ends the input too)
// or an empty line gives None. Any other line, however long, asks again, up
// to kAnswerTries lines in all. Serialised between threads.
BoxReply ask_box(std::string_view text, std::string_view caption, Buttons buttons, Icon icon = Icon::None);
// The same, with `default_answer` for a box left without a valid answer.
Answer message_box(std::string_view text, std::string_view caption, Buttons buttons, Icon icon = Icon::None,
                   Answer default_answer = Answer::None);
// Writes `text` where boxes go, as one plain line (line breaks become
// blanks, trailing blanks go), without a caption or buttons. A failed write
// is lost silently.
void write_line(std::string_view text);
// Parses one answer line for the buttons; None when it names none of them.
Answer parse_answer(std::string_view line, Buttons buttons);
// Writes one plain line where boxes go (the output, or the memory record):
// for runs without boxes, which still say what ended or changed them.
void show_plain_line(std::string_view line);

struct FileFilter {
    std::string description;
    std::string pattern;
};
struct FileDialog {
    bool save = false;
    std::string title;
    std::vector<FileFilter> filters;
    std::string default_extension;
};
// What a file prompt got.
enum class PathReply {
    Chosen,     // a path, in `path`
    Cancelled,  // an empty line or the end of the input
    TooLong,    // a line longer than kLongestAnswer: no path
};
// Prompts for a path on the input. The path is taken as typed, without its
// line end; `path` is left as it was unless one is chosen.
PathReply file_dialog(const FileDialog& dialog, std::string& path);

// Reads one key typed on the input (the console): a byte, or '\n' for a
// line end, through the same reader as the answer lines, so that keys and
// lines share the line-end rule and no byte goes past either; -1 at end of
// input or after a read error. Serialised with boxes and dialogs; the loop
// does not take it as a key.
int read_console_key();
// Writes the prompt where boxes go and reads one line of answer from the
// input, without its line end (at most kLongestAnswer bytes of it, the rest
// of a longer line dropped); false at end of input or after a read error.
bool prompt_line(std::string_view prompt, std::string& reply);

void beep();

// ---------------------------------------------------------------- system

// Memory figures in bytes from /proc/meminfo; known = false when unreadable.
struct MemInfo {
    bool known = false;
    std::uint64_t total_physical = 0;
    std::uint64_t available_physical = 0;
    std::uint64_t total_swap = 0;
    std::uint64_t free_swap = 0;
};
MemInfo memory_info();
// Parses the text of /proc/meminfo (kB lines); false when MemTotal is missing.
bool parse_meminfo(std::string_view text, MemInfo& info);

// Bytes the process may still take under the limits set on it: the
// address-space and data limits (getrlimit) less what it has mapped (the
// free top of the C library's main heap counted as room, not use), and the
// room the memory controller leaves in its control group and in every group
// above it (`cgroup_memory_room`); the smallest of these, or ~0 when no limit
// is set.
std::uint64_t memory_limit_left();
// The room a control group's limit and usage texts leave (`memory.max` and
// `memory.current`, or `memory.limit_in_bytes` and `memory.usage_in_bytes`;
// 0 when the usage has reached the limit); ~0 when the limit is "max", is
// the kernel's "unlimited" (2^63 less a page) or any other figure of 2^62 or
// more, is at or above `physical` (the machine's memory, 0 when not known:
// such a limit never binds before the machine's own memory does), or when
// either text is not a number.
std::uint64_t cgroup_memory_left(std::string_view max_text, std::string_view current_text,
                                 std::uint64_t physical = 0);
// Reads the whole file `path` into `text`; false when it cannot be read.
using TextFileReader = std::function<bool(const std::string& path, std::string& text)>;
// A folder of a control group that can hold a memory limit: of the unified
// hierarchy (`memory.max`, `memory.current`) or of the version 1 hierarchy
// of the memory controller (`memory.limit_in_bytes`,
// `memory.usage_in_bytes`).
struct CgroupFolder {
    std::string path;
    bool unified = false;
};
// The folders of the process's memory groups, from the texts of
// /proc/self/mountinfo and /proc/self/cgroup: in the unified hierarchy (the
// cgroup2 mount, the "0::" group) and in the version 1 hierarchy whose mount
// carries the memory controller (the group of the line that names
// "memory"), each from the process's group up to the root of what is
// mounted (groups above it are not visible). A hierarchy not mounted, or a
// group outside what is mounted, gives none.
std::vector<CgroupFolder> cgroup_memory_folders(std::string_view mountinfo, std::string_view self_cgroup);
// The smallest room the limits in `folders` leave, their files read through
// `read` (the usage only where a limit is set): the limit less the usage, of
// which the file cache the kernel reclaims first (`memory.stat`'s
// "inactive_file", in version 1 "total_inactive_file") does not count; a
// folder without the limit or usage file or with a figure that is not a
// number sets none; ~0 when none is set. `physical` as for
// `cgroup_memory_left`.
std::uint64_t cgroup_memory_room(const std::vector<CgroupFolder>& folders, std::uint64_t physical,
                                 const TextFileReader& read);

// Settings store (in place of the registry): values under a key path such
// as "Software\Brenholt\Ostrel", kept in one file under $XDG_CONFIG_HOME
// (else ~/.config). Values are single lines.
std::string settings_path();
bool settings_read(std::string_view key, std::string_view name, std::string& value);
bool settings_write(std::string_view key, std::string_view name, std::string_view value);

// printf-style formatting into a string of any length ("" on a bad format).
std::string vformat(const char* format, va_list args);

// Whole seconds of the wall clock; tests may inject their own clock.
std::int64_t now_seconds();
void set_clock(std::int64_t (*clock)());

// ---------------------------------------------------------------- exit

// Registers a clean-up to run once at process exit (report close, temporary
// file delete); they run in reverse order of registration.
void add_exit_cleanup(void (*cleanup)());
// Runs the registered clean-ups exactly once in the process (later calls,
// from either thread, do nothing) and restores the terminal.
void run_exit_cleanups();
// Runs the clean-ups, restores the terminal, flushes the C streams (waiting
// at most about two seconds, so that a stream held by a thread blocked in a
// read cannot hang the exit) and ends the process with `code` without
// running exit handlers under the other thread's feet. A second caller while the first is ending waits for the end
// (a few seconds at most, so that clean-ups stuck on a lock the caller holds
// cannot hang the process); a clean-up that calls it again ends it at once.
[[noreturn]] void exit_process(int code);

}  // namespace platform
