// Message boxes, questions and file dialogs as lines on the output with
// answers read from the input, and the beep. A box with only OK never waits;
// end of input (or a read error, which ends it) or an empty line is the
// caller's default answer. Answer lines end as deck lines do (LineSplitter);
// one line is one answer however long, held at its first kLongestAnswer
// bytes. Console keys come through the same reader.
#include "platform/state.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

namespace platform {

namespace {

struct ButtonName {
    Answer answer;
    const char* name;
};

std::vector<ButtonName> buttons_of(Buttons buttons) {
    switch (buttons) {
    case Buttons::Ok: return {{Answer::Ok, "OK"}};
    case Buttons::OkCancel: return {{Answer::Ok, "OK"}, {Answer::Cancel, "Cancel"}};
    case Buttons::RetryCancel: return {{Answer::Retry, "Retry"}, {Answer::Cancel, "Cancel"}};
    case Buttons::YesNo: return {{Answer::Yes, "Yes"}, {Answer::No, "No"}};
    case Buttons::YesNoCancel: return {{Answer::Yes, "Yes"}, {Answer::No, "No"}, {Answer::Cancel, "Cancel"}};
    case Buttons::AbortRetryIgnore:
        return {{Answer::Abort, "Abort"}, {Answer::Retry, "Retry"}, {Answer::Ignore, "Ignore"}};
    }
    return {};
}

std::string lower(std::string_view s) {
    std::string out;
    for (char c : s) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

std::string trimmed(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return std::string(s.substr(a, b - a));
}

// Writes a box or prompt line where the user sees it: below a terminal
// drawing, into the transcript, or into the memory record.
void show_line(const std::string& line) {
    PlatformState& s = state();
    std::lock_guard<std::recursive_mutex> l(s.display_mutex);
    if (s.open && s.backend == Backend::Memory) {
        s.lines.push_back(line);
        return;
    }
    if (s.open && s.backend == Backend::Terminal) draw_terminal_now();
    write_all(s.output_fd, line + "\n");
    forget_terminal_drawing();
}

// Cooked mode while a line is typed; raw mode comes back with the loop.
struct InputSession {
    PlatformState& s;
    std::unique_lock<std::mutex> lock;
    // The loop stops reading keys before the answer is typed, so that it
    // cannot take the answer's bytes.
    explicit InputSession(PlatformState& st) : s(st), lock(st.box_mutex) {
        {
            std::lock_guard<std::mutex> l(s.terminal_mutex);
            s.box_active = true;
        }
        leave_raw_mode();
        wake_loop();
    }
    ~InputSession() {
        s.box_active = false;
        wake_loop();
    }
};

// What the input has next for the splitter.
enum class Input { Byte, End, Failed };

// Makes sure the next byte of the input is held in `answer_byte`, reading it
// when none is held. A read error ends the input for good: what a line held
// before it is dropped, as it is not whole, and nothing more is read.
Input next_input_byte(PlatformState& s) {
    while (!s.answer_byte_held && !s.answer_input_ended) {
        const ssize_t n = ::read(s.input_fd, &s.answer_byte, 1);
        if (n == 1) {
            s.answer_byte_held = true;
        } else if (n == 0) {
            return Input::End;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // An input left non-blocking by another program has no byte yet:
            // wait for one, as a blocking read would.
            pollfd p{s.input_fd, POLLIN, 0};
            (void)::poll(&p, 1, -1);
        } else if (errno != EINTR) {
            s.answer_input_ended = true;
            s.answer_lines = LineSplitter{};
        }
    }
    return s.answer_byte_held ? Input::Byte : Input::Failed;
}

}  // namespace

InputLine read_input_line(std::string& line) {
    PlatformState& s = state();
    for (;;) {
        LineSplitter::Got got = LineSplitter::Got::End;
        switch (next_input_byte(s)) {
        case Input::Byte: {
            const char* at = &s.answer_byte;
            got = s.answer_lines.take(at, at + 1, kLongestAnswer);
            if (at != &s.answer_byte) s.answer_byte_held = false;
            if (got != LineSplitter::Got::More) {
                s.answer_line_bytes = 0;
            } else if (++s.answer_line_bytes > kLongestUnendedAnswer) {
                // A line that does not end: one answer, and the end of the input.
                line.assign(s.answer_lines.line(), 0, kLongestAnswer);
                s.answer_lines = LineSplitter{};
                s.answer_line_bytes = 0;
                s.answer_input_ended = true;
                return InputLine::TooLong;
            }
            break;
        }
        case Input::End: got = s.answer_lines.finish(); break;
        case Input::Failed: break;
        }
        switch (got) {
        case LineSplitter::Got::Line: line = s.answer_lines.line(); return InputLine::Line;
        case LineSplitter::Got::LongLine: line = s.answer_lines.line(); return InputLine::TooLong;
        case LineSplitter::Got::End: line.clear(); return InputLine::End;
        case LineSplitter::Got::More: break;
        }
    }
}

int answer_code(Answer a) {
    switch (a) {
    case Answer::Abort: return ANSWER_ABORT;
    case Answer::Cancel: return ANSWER_CANCEL;
    case Answer::Ignore: return ANSWER_IGNORE;
    case Answer::No: return ANSWER_NO;
    case Answer::Ok: return ANSWER_OK;
    case Answer::Retry: return ANSWER_RETRY;
    case Answer::Yes: return ANSWER_YES;
    default: return 0;
    }
}

Answer parse_answer(std::string_view line, Buttons buttons) {
    std::string word = lower(trimmed(line));
    if (word.empty()) return Answer::None;
    for (const ButtonName& b : buttons_of(buttons)) {
        std::string name = lower(b.name);
        if (word == name || (word.size() == 1 && word[0] == name[0])) return b.answer;
    }
    return Answer::None;
}

void write_line(std::string_view text) {
    std::string line;
    for (char c : text) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    show_line(line);
}

BoxReply ask_box(std::string_view text, std::string_view caption, Buttons buttons, Icon icon) {
    PlatformState& s = state();
    std::vector<ButtonName> names = buttons_of(buttons);
    std::string line;
    std::string cap = trimmed(caption);
    if (!cap.empty()) line = cap + ": ";
    for (char c : text) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
    line += " [";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) line += "/";
        line += names[i].name;
    }
    line += "]";
    if (buttons == Buttons::Ok) {
        show_line(line);
        return {Answer::Ok, false};
    }
    InputSession session(s);
    show_line(line);
    for (int tries = 1;; ++tries) {
        std::string reply;
        const InputLine got = read_input_line(reply);
        if (got == InputLine::End) return {Answer::None, false, true};
        if (got == InputLine::Line) {
            if (trimmed(reply).empty()) return {};
            const Answer a = parse_answer(reply, buttons);
            if (a != Answer::None) return {a, false};
        }
        if (tries == kAnswerTries) return {Answer::None, true};
        std::string again = "Please answer";
        for (std::size_t i = 0; i < names.size(); ++i) again += (i ? " or " : " ") + std::string(names[i].name);
        show_line(again);
    }
}

Answer message_box(std::string_view text, std::string_view caption, Buttons buttons, Icon icon, Answer default_answer) {
    const BoxReply r = ask_box(text, caption, buttons, icon);
    return r.answer == Answer::None ? default_answer : r.answer;
}

void show_plain_line(std::string_view line) {
    std::string one;
    for (char c : line) one.push_back(c == '\n' || c == '\r' ? ' ' : c);
    show_line(one);
}

PathReply file_dialog(const FileDialog& dialog, std::string& path) {
    PlatformState& s = state();
    std::string line = dialog.save ? "Save: " : "Open: ";
    line += dialog.title;
    if (!dialog.filters.empty()) {
        line += " [";
        for (std::size_t i = 0; i < dialog.filters.size(); ++i) {
            if (i) line += ", ";
            line += dialog.filters[i].description;
        }
        line += "]";
    }
    line += " - enter a path, empty to cancel";
    InputSession session(s);
    show_line(line);
    std::string reply;
    const InputLine got = read_input_line(reply);
    if (got == InputLine::TooLong) return PathReply::TooLong;
    if (got == InputLine::End || trimmed(reply).empty()) return PathReply::Cancelled;
    path = reply;
    return PathReply::Chosen;
}

int read_console_key() {
    PlatformState& s = state();
    InputSession session(s);
    for (;;) {
        switch (next_input_byte(s)) {
        case Input::Byte: {
            const char* at = &s.answer_byte;
            const int key = s.answer_lines.take_key(at, at + 1, kLongestAnswer);
            if (at != &s.answer_byte) s.answer_byte_held = false;
            if (key >= 0) return key;
            break;
        }
        // CRs held back at the end are line ends still to be given.
        case Input::End: return s.answer_lines.finish() == LineSplitter::Got::End ? -1 : '\n';
        case Input::Failed: return -1;
        }
    }
}

bool prompt_line(std::string_view prompt, std::string& reply) {
    PlatformState& s = state();
    InputSession session(s);
    show_line(std::string(prompt));
    return read_input_line(reply) != InputLine::End;
}

void beep() {
    PlatformState& s = state();
    std::lock_guard<std::recursive_mutex> l(s.display_mutex);
    ++s.beeps;
    if (s.open && s.backend == Backend::Terminal) write_all(s.output_fd, "\a");
}

}  // namespace platform
