// The window's grid of character cells, its controls (static texts and
// bars) and the three display back ends: terminal drawing with ANSI colours,
// a line transcript, and a memory record for tests. Any thread may call in;
// one recursive mutex keeps the grid consistent.
#include "platform/state.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace platform {

// The state is created on the first call, by one thread even when several arrive together, and is
// never deleted, so code that still runs while the process exits can use it.
PlatformState& state() {
    static PlatformState* s = new PlatformState;
    return *s;
}

// One write may take only part of the text, so the rest is offered again until none is left. An
// interrupted write is repeated; on another error the remaining text is dropped and the caller is
// not told.
void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Text as it goes into one transcript line: line breaks become blanks,
// trailing blanks are dropped.
std::string one_line(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    for (char c : text) s.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Empty text counts as blank too, which keeps empty titles and controls out of the transcript.
bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; });
}

// A handle is the record's index plus one, so 0 and negative values name no control. The caller
// must hold display_mutex, and the pointer is good only until the vector of controls grows or is
// cleared.
ControlRecord* find(Control control) {
    PlatformState& s = state();
    if (control <= 0 || static_cast<std::size_t>(control) > s.controls.size()) return nullptr;
    ControlRecord& r = s.controls[static_cast<std::size_t>(control) - 1];
    return r.used ? &r : nullptr;
}

void emit_text(const ControlRecord& r) {
    if (r.desc.kind == ControlKind::Text && r.desc.visible && !r.desc.ticker && !blank(r.desc.text))
        emit_line(one_line(r.desc.text));
}

// Transcribes a bar at most once per tenth; a bar that moved back may be
// transcribed again.
void emit_bar(ControlRecord& r) {
    if (!r.desc.visible) return;
    // Positions run from 0 to 10000, so this gives 0 to 10. At 3790 the tenth is 3 and the line
    // says "37%"; a jump from 0 to 5500 writes one line, "55%", not five.
    int decile = r.bar_position / 1000;
    if (decile > r.last_decile) {
        r.last_decile = decile;
        emit_line(std::to_string(r.bar_position / 100) + "%");
    } else if (decile < r.last_decile) {
        // Lowering the mark writes nothing itself, but a bar that fell from 5500 to 2000 writes
        // "30%" when it reaches 3000 again.
        r.last_decile = decile;
    }
}

// Splits a control's text into the lines it shows.
std::vector<std::string> layout_lines(const ControlDescription& desc) {
    std::vector<std::string> out;
    std::size_t start = 0;
    const std::string& t = desc.text;
    // A width of 0 would make the wrapping loop cut nothing off and never end.
    int width = std::max(desc.width, 1);
    // Equality is let through so that empty text, or text after a final line break, still gives a
    // line: "a\n" becomes "a" and an empty line.
    while (start <= t.size()) {
        std::size_t end = t.find('\n', start);
        if (end == std::string::npos) end = t.size();
        std::string line = t.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (desc.wrap) {
            while (static_cast<int>(line.size()) > width) {
                // The search starts one place past the last column that fits, as a blank there is
                // a good break: "hello world" at width 5 splits into "hello" and "world". Without
                // a blank, or with one only at the very start, the word itself is cut at the
                // width.
                std::size_t cut = line.rfind(' ', static_cast<std::size_t>(width));
                if (cut == std::string::npos || cut == 0) cut = static_cast<std::size_t>(width);
                out.push_back(line.substr(0, cut));
                // The blanks at the break belong to neither line, so the next one starts with a
                // word.
                std::size_t next = cut;
                while (next < line.size() && line[next] == ' ') ++next;
                line.erase(0, next);
            }
        }
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

// Clipping is done here for each cell, so callers may pass controls that lie partly or wholly
// outside the window.
void put(std::vector<Cell>& grid, int columns, int rows, int x, int y, char ch, Rgb fg, Rgb bg) {
    if (x < 0 || y < 0 || x >= columns || y >= rows) return;
    Cell& c = grid[static_cast<std::size_t>(y) * columns + x];
    c.ch = ch;
    c.foreground = fg;
    c.background = bg;
}

// The window as shown: the cell layer with the visible controls drawn over
// it in the order of their creation.
std::vector<Cell> compose() {
    PlatformState& s = state();
    // Controls are drawn on a copy. The cell layer stays as write_text left it and shows again
    // once a control is hidden or destroyed.
    std::vector<Cell> grid = s.cells;
    const int columns = s.config.columns, rows = s.config.rows;
    for (const ControlRecord& r : s.controls) {
        if (!r.used || !r.desc.visible) continue;
        const ControlDescription& c = r.desc;
        if (c.kind == ControlKind::Bar) {
            // The product is formed in long long so that a wide bar cannot overflow it. A bar 40
            // wide at 2500 has 10 columns filled.
            int filled = static_cast<int>(static_cast<long long>(c.width) * r.bar_position / 10000);
            char text[16];
            std::snprintf(text, sizeof text, "%2d%%", r.bar_position * 100 / 10000);
            int tl = static_cast<int>(std::char_traits<char>::length(text));
            // The label is centred on the whole bar, not on its filled part: "25%" in 40 columns
            // starts at column 18. Each label cell takes the colours of the part it falls in, so
            // it stays readable as the fill passes under it.
            int tx = (c.width - tl) / 2, ty = (c.height - 1) / 2;
            for (int dy = 0; dy < c.height; ++dy)
                for (int dx = 0; dx < c.width; ++dx) {
                    bool in_fill = dx < filled;
                    char ch = ' ';
                    if (dy == ty && dx >= tx && dx < tx + tl) ch = text[dx - tx];
                    put(grid, columns, rows, c.x + dx, c.y + dy, ch, in_fill ? kWhite : kBlue,
                        in_fill ? kBlue : kWhite);
                }
            continue;
        }
        // The whole rectangle is painted before the text, so that nothing beneath shows through
        // beside short lines.
        for (int dy = 0; dy < c.height; ++dy)
            for (int dx = 0; dx < c.width; ++dx)
                put(grid, columns, rows, c.x + dx, c.y + dy, ' ', c.foreground, c.background);
        std::vector<std::string> lines = layout_lines(c);
        for (int i = 0; i < c.height && i < static_cast<int>(lines.size()); ++i) {
            const std::string& line = lines[static_cast<std::size_t>(i)];
            // A line longer than the control keeps its left part whatever the alignment. Four
            // characters in a width of 10 start at 6 when right-aligned and at 3 when centred.
            int len = std::min(static_cast<int>(line.size()), c.width);
            int offset = 0;
            if (c.align == Align::Right) offset = c.width - len;
            if (c.align == Align::Centre) offset = (c.width - len) / 2;
            for (int k = 0; k < len; ++k)
                put(grid, columns, rows, c.x + offset + k, c.y + i, line[static_cast<std::size_t>(k)], c.foreground,
                    c.background);
        }
    }
    return grid;
}

// Adds the 24-bit colour sequence: 38;2 sets the foreground and 48;2 the background.
void sgr(std::string& out, Rgb fg, Rgb bg) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "\x1b[38;2;%d;%d;%d;48;2;%d;%d;%dm", fg.r, fg.g, fg.b, bg.r, bg.g, bg.b);
    out += buf;
}

}  // namespace

// The destination depends on the window: the memory record, nothing for a terminal, or output_fd,
// which also serves when no window is open. Callers that already hold display_mutex may call this
// because the mutex is recursive.
void emit_line(std::string_view line) {
    PlatformState& s = state();
    Lock lock(s.display_mutex);
    if (s.open && s.backend == Backend::Memory) {
        s.lines.emplace_back(line);
        return;
    }
    if (s.open && s.backend == Backend::Terminal) return;  // the drawing shows it
    std::string out(line);
    out.push_back('\n');
    write_all(s.output_fd, out);
}

// With a loop running, this only sets the flag and writes a byte to the loop's pipe, leaving the
// drawing to it; otherwise it draws at once.
void mark_dirty() {
    PlatformState& s = state();
    if (!s.open || s.backend != Backend::Terminal) return;
    s.dirty = true;
    bool loop;
    {
        // The callers here hold display_mutex already, so the order is display_mutex first, then
        // loop_mutex; taking them the other way round could deadlock.
        std::lock_guard<std::mutex> l(s.loop_mutex);
        loop = s.loop_running;
        if (loop && s.wake_pipe[1] >= 0) {
            char b = 0;
            (void)::write(s.wake_pipe[1], &b, 1);
        }
    }
    if (!loop) draw_terminal_now();
}

void draw_terminal_now() {
    PlatformState& s = state();
    Lock lock(s.display_mutex);
    // A clean window is not drawn again, so extra calls cost little.
    if (!s.open || s.backend != Backend::Terminal || !s.dirty) return;
    s.dirty = false;
    s.last_draw = std::chrono::steady_clock::now();
    std::vector<Cell> grid = compose();
    // A terminal narrower than the window gets the left part: a wrapped row
    // would spoil the redrawing in place.
    int width = s.config.columns;
    winsize ws{};
    // When the size cannot be read, or is reported as 0, the full window width is used.
    if (::ioctl(s.output_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_col < width) width = ws.ws_col;
    std::string title = s.title.substr(0, static_cast<std::size_t>(width));
    std::string out = "\x1b[?25l";  // cursor hidden while drawing
    // Each row ends with a line feed, so the cursor rests just below the last drawing and goes up
    // by its height: 26 for 25 rows and the title. A count of 0 starts a new drawing at the
    // cursor.
    if (s.drawn_rows > 0) out += "\x1b[" + std::to_string(s.drawn_rows) + "A";
    out += "\r\x1b[0m\x1b[1m" + title + "\x1b[0m\x1b[K\n";
    for (int y = 0; y < s.config.rows; ++y) {
        out += "\r";
        // The colours are reset at the end of each row, so the first cell must set them again;
        // after that a sequence is sent only when a colour changes.
        bool first = true;
        Rgb fg, bg;
        for (int x = 0; x < width; ++x) {
            const Cell& c = grid[static_cast<std::size_t>(y) * s.config.columns + x];
            if (first || !(c.foreground == fg) || !(c.background == bg)) {
                sgr(out, c.foreground, c.background);
                fg = c.foreground;
                bg = c.background;
                first = false;
            }
            // A control character or a byte outside ASCII could move the cursor or take other than
            // one column, which would shift the rest of the row, so it is shown as a blank.
            out.push_back(c.ch >= 32 && c.ch < 127 ? c.ch : ' ');
        }
        // The reset comes before the clearing to the end of the row, or the last cell's background
        // would spread to the terminal's edge.
        out += "\x1b[0m\x1b[K\n";
    }
    out += "\x1b[?25h";
    s.drawn_rows = s.config.rows + 1;
    write_all(s.output_fd, out);
}

// Needed after other text has been written to the terminal: moving up by the old height would then
// overwrite that text. The next drawing starts below it instead.
void forget_terminal_drawing() {
    PlatformState& s = state();
    Lock lock(s.display_mutex);
    s.drawn_rows = 0;
    if (s.open && s.backend == Backend::Terminal) s.dirty = true;
}

Backend choose_backend() { return ::isatty(2) ? Backend::Terminal : Backend::Transcript; }

bool open_window(const WindowConfig& config, Backend backend) {
    PlatformState& s = state();
    Lock lock(s.display_mutex);
    // Checked before anything is changed, so a refused call leaves the present window as it was.
    if (config.columns <= 0 || config.rows <= 0 || config.columns > 1000 || config.rows > 1000) return false;
    s.open = true;
    s.backend = backend;
    s.config = config;
    s.title = config.title;
    s.cells.assign(static_cast<std::size_t>(config.columns) * config.rows,
                   Cell{' ', config.foreground, config.background});
    // Numbering starts at 1 again, so a handle from an earlier window may now name a different
    // control and must not be used.
    s.controls.clear();
    s.lines.clear();
    s.beeps = 0;
    s.drawn_rows = 0;
    // This must follow the setting of open and backend, by which emit_line picks its destination,
    // and the clearing of the record, which would lose the title.
    if (!blank(s.title)) emit_line(one_line(s.title));
    s.dirty = true;
    mark_dirty();
    return true;
}

void close_window() {
    PlatformState& s = state();
    Lock lock(s.display_mutex);
    // Pending changes are drawn while the window still counts as open; afterwards the call would
    // do nothing. The recorded lines and the beep count stay readable until the next window opens.
    if (s.open && s.backend == Backend::Terminal) draw_terminal_now();
    s.open = false;
    s.controls.clear();
    s.cells.clear();
    s.drawn_rows = 0;
}

bool window_open() {
    Lock lock(state().display_mutex);
    return state().open;
}

Backend window_backend() {
    Lock lock(state().display_mutex);
    return state().backend;
}

int window_columns() {
    Lock lock(state().display_mutex);
    return state().open ? state().config.columns : 0;
}

void set_title(std::string_view title) {
    PlatformState& s = state();
    Lock lock(s.display_mutex);
    if (!s.open) return;
    if (s.title == title) return;
    s.title.assign(title);
    if (!blank(title)) emit_line(one_line(title));
    mark_dirty();
}

std::string get_title() {
    Lock lock(state().display_mutex);
    return state().title;
}

// The descriptors in use before are not closed here.
void set_streams(int input_fd, int output_fd) {
    PlatformState& s = state();
    Lock lock(s.display_mutex);
    s.input_fd = input_fd;
    s.output_fd = output_fd;
    // Another input: nothing of the last one's lines is carried over.
    s.answer_lines = LineSplitter{};
    s.answer_byte_held = false;
    s.answer_input_ended = false;
    s.answer_line_bytes = 0;
}

// Returns 0 when no window is open; the other control functions ignore that handle.
Control create_control(const ControlDescription& desc) {
    PlatformState& s = state();
    Lock lock(s.display_mutex);
    if (!s.open) return 0;
    ControlRecord r;
    r.used = true;
    r.desc = desc;
    // A negative size is kept as 0, which draws nothing.
    r.desc.width = std::max(desc.width, 0);
    r.desc.height = std::max(desc.height, 0);
    s.controls.push_back(r);
    emit_text(s.controls.back());
    mark_dirty();
    return static_cast<Control>(s.controls.size());
}

// The record is reset in its place, not erased, as erasing would shift the handles of all later
// controls.
void destroy_control(Control control) {
    PlatformState& s = state();
    Lock lock(s.display_mutex);
    if (ControlRecord* r = find(control)) {
        *r = ControlRecord{};
        mark_dirty();
    }
}

void set_control_text(Control control, std::string_view text) {
    PlatformState& s = state();
    // The gate comes before the lock: a worker held there with display_mutex taken would block
    // every other thread that uses the display.
    if (on_worker_thread()) wait_at_gate();
    Lock lock(s.display_mutex);
    ControlRecord* r = find(control);
    // Setting the same text again neither repeats the transcript line nor causes a redraw.
    if (!r || r->desc.text == text) return;
    r->desc.text.assign(text);
    emit_text(*r);
    mark_dirty();
}

std::string get_control_text(Control control) {
    Lock lock(state().display_mutex);
    ControlRecord* r = find(control);
    return r ? r->desc.text : std::string();
}

void show_control(Control control, bool visible) {
    PlatformState& s = state();
    Lock lock(s.display_mutex);
    ControlRecord* r = find(control);
    if (!r || r->desc.visible == visible) return;
    r->desc.visible = visible;
    if (r->desc.kind == ControlKind::Bar) {
        // Starting from 0 lets a bar that is shown again report where it stands: at 4200 it writes
        // "42%", below 1000 nothing.
        r->last_decile = 0;
        if (visible) emit_bar(*r);
    } else if (visible) {
        emit_text(*r);
    }
    mark_dirty();
}

bool control_visible(Control control) {
    Lock lock(state().display_mutex);
    ControlRecord* r = find(control);
    return r && r->desc.visible;
}

void set_bar_position(Control control, int position) {
    PlatformState& s = state();
    if (on_worker_thread()) wait_at_gate();
    Lock lock(s.display_mutex);
    ControlRecord* r = find(control);
    if (!r) return;
    position = std::clamp(position, 0, 10000);
    // Recorded before the test for a change, so the history holds repeated positions too, after
    // clamping.
    if (s.backend == Backend::Memory) r->bar_history.push_back(position);
    if (r->bar_position == position) return;
    r->bar_position = position;
    emit_bar(*r);
    mark_dirty();
}

int get_bar_position(Control control) {
    Lock lock(state().display_mutex);
    ControlRecord* r = find(control);
    return r ? r->bar_position : 0;
}

void write_text(int row, int column, std::string_view text, Rgb foreground, Rgb background, bool transcript) {
    PlatformState& s = state();
    if (on_worker_thread()) wait_at_gate();
    Lock lock(s.display_mutex);
    if (!s.open || row < 0 || row >= s.config.rows) return;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Widened so that a large column plus the index cannot overflow. With column -2, "abcd"
        // puts "cd" into columns 0 and 1.
        long long x = static_cast<long long>(column) + static_cast<long long>(i);
        if (x < 0) continue;
        if (x >= s.config.columns) break;
        Cell& c = s.cells[static_cast<std::size_t>(row) * s.config.columns + static_cast<std::size_t>(x)];
        c.ch = text[i];
        c.foreground = foreground;
        c.background = background;
    }
    // The transcript gets the whole text, including what was cut off at the window's edges; a row
    // outside the window has already returned and writes nothing.
    if (transcript && !blank(text)) emit_line(one_line(text));
    mark_dirty();
}

void clear_area(int row1, int column1, int row2, int column2) {
    PlatformState& s = state();
    if (on_worker_thread()) wait_at_gate();
    Lock lock(s.display_mutex);
    if (!s.open) return;
    // The corners may come in either order and both are included: rows 5 and 2 clear rows 2 to 5.
    // An area wholly outside the window gives an empty range. Only the cell layer is cleared;
    // controls stay.
    int r1 = std::max(std::min(row1, row2), 0), r2 = std::min(std::max(row1, row2), s.config.rows - 1);
    int c1 = std::max(std::min(column1, column2), 0), c2 = std::min(std::max(column1, column2), s.config.columns - 1);
    for (int r = r1; r <= r2; ++r)
        for (int c = c1; c <= c2; ++c)
            s.cells[static_cast<std::size_t>(r) * s.config.columns + c] =
                Cell{' ', s.config.foreground, s.config.background};
    mark_dirty();
}

void redraw() {
    PlatformState& s = state();
    Lock lock(s.display_mutex);
    s.dirty = true;
    mark_dirty();
}

// Reads the window with its controls drawn in. Columns outside it are skipped, so the result can
// be shorter than the length asked for.
std::string screen_text(int row, int column, int length) {
    PlatformState& s = state();
    Lock lock(s.display_mutex);
    std::string out;
    if (!s.open || row < 0 || row >= s.config.rows) return out;
    std::vector<Cell> grid = compose();
    for (int x = column; x < column + length; ++x)
        if (x >= 0 && x < s.config.columns)
            out.push_back(grid[static_cast<std::size_t>(row) * s.config.columns + x].ch);
    return out;
}

std::string screen_row(int row) { return screen_text(row, 0, window_columns()); }

namespace {

// The shown cell, or a default cell outside the window.
Cell screen_cell(int row, int column) {
    PlatformState& s = state();
    Lock lock(s.display_mutex);
    if (!s.open || row < 0 || row >= s.config.rows || column < 0 || column >= s.config.columns) return {};
    // The whole window is composed for this one cell, so reading many cells this way is slow.
    return compose()[static_cast<std::size_t>(row) * s.config.columns + column];
}

}  // namespace

Rgb screen_foreground(int row, int column) { return screen_cell(row, column).foreground; }

Rgb screen_background(int row, int column) { return screen_cell(row, column).background; }

// Returns a copy made under the lock, so other threads may go on adding lines while the caller
// reads.
std::vector<std::string> recorded_lines() {
    Lock lock(state().display_mutex);
    return state().lines;
}

std::vector<int> bar_history(Control control) {
    Lock lock(state().display_mutex);
    ControlRecord* r = find(control);
    return r ? r->bar_history : std::vector<int>();
}

int beep_count() {
    Lock lock(state().display_mutex);
    return state().beeps;
}

}  // namespace platform
