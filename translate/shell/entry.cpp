// Key reader and the line and number entries of the cell window.
#include "translate/shell/entry.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "translate/shell/services.h"
#include "translate/shell/shell_state.h"

namespace shell {
namespace {

// What the key reader hands on: a line feed is Enter, delete is Backspace.
int key_code(int k) {
    if (k == '\n') return kKeyEnter;
    if (k == 127) return kKeyBackspace;
    return k;
}

bool waiting_key(int k) { return k > 0 && k < kNoKey; }

// Keys reach the window only from a terminal, through the message loop of
// the window thread (which cannot wait for them itself).
bool window_gets_keys() {
    return platform::window_open() && platform::window_backend() == platform::Backend::Terminal &&
           !platform::on_window_thread();
}

int console_key() {
    for (;;) {
        const int b = platform::read_console_key();
        if (b < 0) return kKeyEnter;
        if (waiting_key(b)) return key_code(b);
    }
}

// How an entry echoes and which keys it takes: status colour positions of
// the blank drawn by Backspace and of the echoed characters.
struct EntryStyle {
    int blank_text, blank_back, echo_text, echo_back;
    bool numeric;
};

// One cell of the entry at (row, column), 1-based. The echo is kept out of a
// transcript: the typed input is there already, one key a line would not help.
void draw(char c, int row, int column, int text, int back) {
    if (shell_state().window.silent) return;
    const int* colours = run_files().status_colours;
    platform::write_text(row - 1, column - 1, std::string_view(&c, 1), shell_colour(colours[text]),
                         shell_colour(colours[back]), false);
}

void entry_loop(EntryText& text, int maximum, int start, int row, const EntryStyle& style) {
    text.fill(' ');
    const int m = std::clamp(maximum, 0, static_cast<int>(text.size()));
    int i = 1;
    while (i <= m) {
        shell_cursor_place(row, start + i);
        const int k = shell_get_key();
        if (k == kKeyBackspace) {
            if (i > 1) {
                --i;
                draw(' ', row, start + i, style.blank_text, style.blank_back);
                text[static_cast<std::size_t>(i - 1)] = ' ';
            }
            continue;
        }
        if (k == kKeyEnter) break;
        if (style.numeric && k < '0') continue;  // a number takes codes from 48 on
        if (!style.numeric && k == ' ') break;   // a blank ends a line
        text[static_cast<std::size_t>(i - 1)] = static_cast<char>(k);
        draw(static_cast<char>(k), row, start + i, style.echo_text, style.echo_back);
        ++i;
    }
}

}  // namespace

void shell_store_key(int key) {
    ShellWindow& w = shell_state().window;
    {
        std::lock_guard<std::mutex> lock(w.key_mutex);
        w.last_key = key;
    }
    w.key_arrived.notify_all();
}

int shell_get_key() {
    ShellWindow& w = shell_state().window;
    if (w.silent || !window_gets_keys()) return console_key();
    w.last_key = kNoKey;
    for (;;) {
        // The window thread handles what it has queued (keys among it)
        // before the last key is looked at.
        platform::send_message([] {});
        std::unique_lock<std::mutex> lock(w.key_mutex);
        if (w.key_arrived.wait_for(lock, std::chrono::milliseconds(50), [&] { return waiting_key(w.last_key); })) break;
    }
    const int k = w.last_key;
    w.last_key = kNoKey;
    return key_code(k);
}

void shell_line_entry(EntryText& text, int maximum, int start_column, int row) {
    entry_loop(text, maximum, start_column, row, EntryStyle{4, 4, 7, 4, false});
}

void shell_number_entry(std::int32_t& value, int maximum, int start_column, int row) {
    EntryText text;
    entry_loop(text, maximum, start_column, row, EntryStyle{8, 8, 1, 8, true});
    std::int64_t v = 0;
    for (char c : text)
        if (c >= '0' && c <= '9') v = std::min<std::int64_t>(10 * v + (c - '0'), INT32_MAX);
    value = static_cast<std::int32_t>(v);
}

void shell_cursor_place(int, int) {}

bool name_append_code(NameText& name, std::string_view code) {
    std::size_t end = name.size();
    while (end > 0 && (name[end - 1] == ' ' || name[end - 1] == '\0')) --end;
    if (end + code.size() + 1 > name.size()) return false;
    std::copy(code.begin(), code.end(), name.begin() + static_cast<std::ptrdiff_t>(end));
    name[end + code.size()] = '\0';
    return true;
}

}  // namespace shell
