// Tests of the platform layer: box answers and file dialogs read from a
// pipe, the transcript and memory back ends, the message loop with its
// worker, timers and close path, the settings file, /proc/meminfo parsing
// and the process exit with its clean-ups.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/address_space.h"

namespace {

using platform::Answer;
using platform::Buttons;

// Feeds `input` to the platform's input and collects what it writes.
struct Streams {
    int in[2];
    std::string out_path;
    int out_fd;
    explicit Streams(const std::string& input) {
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ::close(in[1]);
        char name[] = "/tmp/platform_out_XXXXXX";
        out_fd = ::mkstemp(name);
        out_path = name;
        platform::set_streams(in[0], out_fd);
    }
    ~Streams() {
        platform::set_streams(0, 2);
        ::close(in[0]);
        ::close(out_fd);
        ::unlink(out_path.c_str());
    }
    std::string output() const {
        std::ifstream f(out_path);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // What is left unread of the input.
    std::string rest() const {
        std::string s;
        char c;
        while (::read(in[0], &c, 1) == 1) s.push_back(c);
        return s;
    }
};

// Input that gives `bytes` and then fails every read with EIO: the master
// side of a pseudo-terminal whose other side has written them and closed, the
// way a terminal that hangs up ends. Output goes to a temporary file.
struct FailingInput {
    int master = -1;
    std::string out_path;
    int out_fd = -1;
    explicit FailingInput(const std::string& bytes) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        EXPECT_EQ(::grantpt(master), 0);
        EXPECT_EQ(::unlockpt(master), 0);
        const int other = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        EXPECT_GE(other, 0);
        termios mode{};
        EXPECT_EQ(::tcgetattr(other, &mode), 0);
        ::cfmakeraw(&mode);  // the bytes as written, no line ends added
        EXPECT_EQ(::tcsetattr(other, TCSANOW, &mode), 0);
        EXPECT_EQ(::write(other, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        if (!bytes.empty()) {  // the bytes have arrived before the other side goes
            pollfd p{master, POLLIN, 0};
            EXPECT_EQ(::poll(&p, 1, 5000), 1);
        }
        ::close(other);
        char name[] = "/tmp/platform_out_XXXXXX";
        out_fd = ::mkstemp(name);
        out_path = name;
        platform::set_streams(master, out_fd);
    }
    ~FailingInput() {
        platform::set_streams(0, 2);
        ::close(master);
        ::close(out_fd);
        ::unlink(out_path.c_str());
    }
};

// The lines of `text` as a LineSplitter gives them when the text arrives
// `piece` bytes at a time, lines of at most 4 bytes; a line given as
// LongLine is marked with a leading "~".
std::vector<std::string> split_lines(const std::string& text, std::size_t piece) {
    using Got = platform::LineSplitter::Got;
    platform::LineSplitter lines;
    std::vector<std::string> out;
    const auto keep = [&](Got got) { out.push_back((got == Got::LongLine ? "~" : "") + lines.line()); };
    for (std::size_t from = 0; from < text.size(); from += piece) {
        const char* at = text.data() + from;
        const char* end = text.data() + std::min(text.size(), from + piece);
        for (Got got; (got = lines.take(at, end, 4)) != Got::More;) keep(got);
        EXPECT_EQ(at, end);
    }
    for (Got got; (got = lines.finish()) != Got::End;) keep(got);
    return out;
}

// One rule for every line end, however the text arrives: LF, CR, CR LF, CR CR
// LF and LF CR end one line each (no empty line after every line of a text
// converted twice), CRs that no LF follows one line each, and a line longer
// than the longest is one line, held at its first bytes.
TEST(LineSplitter, OneRuleForEveryLineEnd) {
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"line feeds", "A\nB\n", {"A", "B"}},
        {"carriage returns", "A\rB\rC", {"A", "B", "C"}},
        {"carriage return line feeds", "A\r\nB\r\n", {"A", "B"}},
        {"two carriage returns and a line feed", "A\r\r\nB\r\r\n", {"A", "B"}},
        {"line feed carriage returns", "A\n\rB\n\r", {"A", "B"}},
        {"CR LF of an LF CR text", "A\r\n\rB", {"A", "B"}},
        {"empty lines between", "A\r\n\r\nB\n\nC\r\rD\n\r\n\rE", {"A", "", "B", "", "C", "", "D", "", "E"}},
        {"only line ends", "\r\r\n\n\r\n", {"", "", ""}},
        {"carriage returns at the end", "A\r\r", {"A", ""}},
        {"no line end at the end", "A\nB", {"A", "B"}},
        {"nothing", "", {}},
        {"the longest line", "ABCD\nE", {"ABCD", "E"}},
        {"a line longer than the longest", "ABCDEFGHIJ\r\nK", {"~ABCD", "K"}},
        {"long lines one after another", "ABCDEFGH\nIJKLMNOPQ\rR", {"~ABCD", "~IJKL", "R"}},
        {"a long line at the end of the text", "ABCDE", {"~ABCD"}},
        // Four CRs after the one that ended A: as many as the longest line
        // holds, they are not held back any longer and are empty lines.
        {"a run of carriage returns as long as a line", "A\r\r\r\r\r\nB", {"A", "", "", "", "", "B"}},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {c.text.size() + 1, std::size_t{1}, std::size_t{3}})
            EXPECT_EQ(split_lines(c.text, piece), c.lines) << c.name << ", " << piece << " bytes at a time";
    }
}

TEST(Answers, ButtonNamesInAnyCaseOrTheirFirstLetter) {
    struct Case {
        const char* line;
        Buttons buttons;
        Answer expected;
    };
    const Case cases[] = {
        {"yes", Buttons::YesNo, Answer::Yes},
        {"YES", Buttons::YesNo, Answer::Yes},
        {"y", Buttons::YesNo, Answer::Yes},
        {"N", Buttons::YesNo, Answer::No},
        {"  no  ", Buttons::YesNo, Answer::No},
        {"ok", Buttons::YesNo, Answer::None},
        {"ye", Buttons::YesNo, Answer::None},
        {"retry", Buttons::RetryCancel, Answer::Retry},
        {"c", Buttons::RetryCancel, Answer::Cancel},
        {"Ok", Buttons::OkCancel, Answer::Ok},
        {"a", Buttons::AbortRetryIgnore, Answer::Abort},
        {"i", Buttons::AbortRetryIgnore, Answer::Ignore},
        {"", Buttons::YesNo, Answer::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::parse_answer(c.line, c.buttons), c.expected) << '"' << c.line << '"';
}

TEST(Boxes, AnswerIsReadFromTheInput) {
    struct Case {
        const char* input;
        Buttons buttons;
        Answer default_answer;
        Answer expected;
    };
    const Case cases[] = {
        {"yes\n", Buttons::YesNo, Answer::No, Answer::Yes},
        {"n\n", Buttons::YesNo, Answer::Yes, Answer::No},
        {"", Buttons::YesNo, Answer::No, Answer::No},                             // end of input
        {"\n", Buttons::RetryCancel, Answer::Cancel, Answer::Cancel},             // empty line
        {"maybe\nretry\n", Buttons::RetryCancel, Answer::Cancel, Answer::Retry},  // asked again
        {"maybe", Buttons::YesNo, Answer::None, Answer::None},                    // unknown, then end of input
        {"r\r\n", Buttons::RetryCancel, Answer::Cancel, Answer::Retry},
        {"r\r", Buttons::RetryCancel, Answer::Cancel, Answer::Retry},                 // a bare CR ends a line
        {"maybe\rretry\r", Buttons::RetryCancel, Answer::Cancel, Answer::Retry},      // asked again
        {"maybe\r\r\nretry\n", Buttons::RetryCancel, Answer::Cancel, Answer::Retry},  // one line end, no empty line
        {"maybe\n\rretry\n", Buttons::RetryCancel, Answer::Cancel, Answer::Retry},
        {"maybe\r\rretry\n", Buttons::RetryCancel, Answer::Cancel, Answer::Cancel},  // CR CR: an empty line
    };
    for (const Case& c : cases) {
        Streams io(c.input);
        EXPECT_EQ(platform::message_box("Continue?", "Brenholt", c.buttons, platform::Icon::Question, c.default_answer),
                  c.expected)
            << c.input;
    }
}

// An input that never names a button (a piped "yes" of another word) is read
// for a few lines only: the question then stops asking, unanswered, and
// leaves the rest of the input unread.
TEST(Boxes, QuestionStopsAskingAfterAFewLinesWithoutAValidAnswer) {
    struct Case {
        const char* name;
        std::string input;
        Answer answer;
        bool no_valid_answer;
        std::size_t asked_again;  // "Please answer" lines
        std::string rest;
        bool end_of_input = false;
    };
    std::string endless_ok;
    for (int i = 0; i < 50; ++i) endless_ok += "Ok\n";
    // A line longer than the longest answer is one answer that names no
    // button, however long it is and whatever it holds past the longest.
    const std::string nuls(2 * platform::kLongestAnswer + 1, '\0');
    const std::string long_retry = std::string(platform::kLongestAnswer, ' ') + "retry\n";
    const Case cases[] = {
        {"another word on every line", endless_ok, Answer::None, true, platform::kAnswerTries - 1u,
         endless_ok.substr(3 * platform::kAnswerTries)},
        {"valid answer on the last try", "maybe\nok\nretry\nmore\n", Answer::Retry, false, 2, "more\n"},
        {"end of input before the last try", "maybe\n", Answer::None, false, 1, "", true},
        {"a line of twice the longest answer and more", nuls + "\nretry\nmore\n", Answer::Retry, false, 1, "more\n"},
        {"a button's name past a line's longest answer", long_retry + "retry\n", Answer::Retry, false, 1, ""},
        {"three long lines", nuls + "\r" + nuls + "\n" + long_retry + "more\n", Answer::None, true,
         platform::kAnswerTries - 1u, "more\n"},
        {"a long line at the end of the input", nuls, Answer::None, false, 1, "", true},
    };
    for (const Case& c : cases) {
        Streams io(c.input);
        const platform::BoxReply r = platform::ask_box("Ansys input file does not exist", "   ", Buttons::RetryCancel);
        EXPECT_EQ(r.answer, c.answer) << c.name;
        EXPECT_EQ(r.no_valid_answer, c.no_valid_answer) << c.name;
        EXPECT_EQ(r.end_of_input, c.end_of_input) << c.name;
        const std::string out = io.output();
        std::size_t again = 0;
        for (std::size_t at = out.find("Please answer Retry or Cancel\n"); at != std::string::npos;
             at = out.find("Please answer", at + 1))
            ++again;
        EXPECT_EQ(again, c.asked_again) << c.name << "\n" << out;
        EXPECT_EQ(io.rest(), c.rest) << c.name;
    }
}

// A read error ends the input as its end does, but what the line held before
// it is not an answer: the question is left at the end of the input, and
// nothing more is read, by a question, a prompt or the key reader.
TEST(Boxes, ReadErrorEndsTheInput) {
    const struct {
        const char* name;
        std::string input;
        Answer first;       // the first question's answer
        bool first_at_end;  // the first question is left at the end of the input
    } cases[] = {
        {"an answer cut short", "Ok", Answer::None, true},
        {"an answer cut short past a line's longest", std::string(platform::kLongestAnswer + 1, 'o'), Answer::None,
         true},
        {"an empty line, then carriage returns cut short", "\r\r\r", Answer::None, false},
        {"a whole answer", "Ok\n", Answer::Ok, false},
        {"nothing", "", Answer::None, true},
    };
    for (const auto& c : cases) {
        FailingInput io(c.input);
        platform::BoxReply r = platform::ask_box("Continue?", "   ", Buttons::OkCancel);
        EXPECT_EQ(r.answer, c.first) << c.name;
        EXPECT_EQ(r.end_of_input, c.first_at_end) << c.name;
        EXPECT_FALSE(r.no_valid_answer) << c.name;
        r = platform::ask_box("Continue?", "   ", Buttons::OkCancel);
        EXPECT_EQ(r.answer, Answer::None) << c.name;
        EXPECT_TRUE(r.end_of_input) << c.name;
        std::string reply = "unchanged";
        EXPECT_FALSE(platform::prompt_line("Name:", reply)) << c.name;
        EXPECT_EQ(platform::read_console_key(), -1) << c.name;
    }
}

TEST(Boxes, BoxIsOneLineWithCaptionAndButtons) {
    Streams io("no\n");
    platform::message_box("Request for program termination\nDo you wish to terminate the program", "Brenholt",
                          Buttons::YesNo);
    EXPECT_EQ(io.output(), "Brenholt: Request for program termination Do you wish to terminate the program [Yes/No]\n");
}

TEST(Boxes, OkOnlyBoxNeverReads) {
    Streams io("no\n");
    EXPECT_EQ(platform::message_box("File open failed.", "   ", Buttons::Ok), Answer::Ok);
    EXPECT_EQ(io.output(), "File open failed. [OK]\n");
    EXPECT_EQ(io.rest(), "no\n");
}

// A plain line: no caption, no buttons, line breaks as blanks, no trailing blank.
TEST(Boxes, PlainLineHasOnlyTheText) {
    Streams io("");
    platform::write_line("Element 1 refers to nonexistent node 9\n");
    platform::write_line("two\nlines");
    EXPECT_EQ(io.output(), "Element 1 refers to nonexistent node 9\ntwo lines\n");
}

TEST(FileDialogs, PathOrCancelled) {
    platform::FileDialog d{false, "Input Ansys File", {{"ANSYS Input Files (*.CDW)", "*.CDW"}}, "*.CDW"};
    {
        Streams io("/tmp/my deck.cdw\nnext\n");
        std::string path;
        EXPECT_EQ(platform::file_dialog(d, path), platform::PathReply::Chosen);
        EXPECT_EQ(path, "/tmp/my deck.cdw");
        EXPECT_EQ(io.rest(), "next\n");
        EXPECT_NE(io.output().find("Input Ansys File"), std::string::npos);
    }
    {
        Streams io("/tmp/deck.cdw\rnext\n");  // a bare CR ends the path
        std::string path;
        EXPECT_EQ(platform::file_dialog(d, path), platform::PathReply::Chosen);
        EXPECT_EQ(path, "/tmp/deck.cdw");
        EXPECT_EQ(io.rest(), "next\n");
    }
    for (const char* input : {"", "\n", "   \n"}) {
        Streams io(input);
        std::string path = "unchanged";
        EXPECT_EQ(platform::file_dialog(d, path), platform::PathReply::Cancelled) << '"' << input << '"';
        EXPECT_EQ(path, "unchanged");
    }
    // A line longer than any path is one answer and no path; the prompt reads
    // it to its end and no further.
    const std::string endless(3 * platform::kLongestAnswer, '\0');
    Streams io(endless + "\r\nnext\n");
    std::string path = "unchanged";
    EXPECT_EQ(platform::file_dialog(d, path), platform::PathReply::TooLong);
    EXPECT_EQ(path, "unchanged");
    EXPECT_EQ(io.rest(), "\nnext\n");
}

// Keys read one at a time and answer lines come from one reader of the
// input: keys follow the line-end rule of lines (each line end one key,
// '\n'), and a key read after a line gets the byte after that line's end,
// neither the rest of its end nor a byte past one held back.
TEST(ConsoleKeys, ShareTheInputWithAnswerLines) {
    const struct {
        const char* name;
        std::string input;
        int lines;         // answer lines read before the keys
        std::string keys;  // the keys read then, up to the end of the input
    } cases[] = {
        {"every line end one key", "a\r\nb\n\rc\r\r\nd\r\re\n", 0, "a\nb\nc\nd\n\ne\n"},
        {"carriage returns at the end", "a\r\r", 0, "a\n\n"},
        {"the rest of a line's CR LF", "maybe\r\nx", 1, "x"},
        {"the rest of a line's LF CR", "maybe\n\rx", 1, "x"},
        {"the byte after an empty line of CRs", "a\r\rxy", 2, "xy"},
        {"the byte after a long line", std::string(platform::kLongestAnswer + 9, 'z') + "\nq", 1, "q"},
    };
    for (const auto& c : cases) {
        Streams io(c.input);
        for (int i = 0; i < c.lines; ++i) {
            std::string reply;
            EXPECT_TRUE(platform::prompt_line("Name:", reply)) << c.name;
        }
        std::string keys;
        for (int k; (k = platform::read_console_key()) >= 0;) keys.push_back(static_cast<char>(k));
        EXPECT_EQ(keys, c.keys) << c.name;
    }
}

platform::WindowConfig config(int columns, int rows) {
    platform::WindowConfig c;
    c.title = "Test Window";
    c.columns = columns;
    c.rows = rows;
    return c;
}

TEST(Transcript, VisibleTextsAsLinesBarOncePerTenth) {
    Streams io("");
    ASSERT_TRUE(platform::open_window(config(70, 16), platform::Backend::Transcript));
    platform::ControlDescription text;
    text.width = 60;
    text.text = "Reading model\nsecond line";
    platform::Control caption = platform::create_control(text);
    platform::set_control_text(caption, "Reading model\nsecond line");  // unchanged: no line
    platform::ControlDescription hidden = text;
    hidden.visible = false;
    hidden.text = "Hidden status";
    platform::Control status = platform::create_control(hidden);
    platform::set_control_text(status, "Still hidden");
    platform::show_control(status, true);
    platform::ControlDescription clock = text;
    clock.ticker = true;
    clock.text = "Elapsed Time 00:00:00";
    platform::Control time = platform::create_control(clock);
    platform::set_control_text(time, "Elapsed Time 00:00:01");
    platform::set_control_text(caption, "   ");  // blank: no line
    platform::ControlDescription bar_desc;
    bar_desc.kind = platform::ControlKind::Bar;
    bar_desc.width = 66;
    platform::Control bar = platform::create_control(bar_desc);
    for (int p = 0; p <= 10000; p += 500) platform::set_bar_position(bar, p);
    platform::set_bar_position(bar, 0);
    platform::set_bar_position(bar, 2500);
    platform::write_text(3, 4, "Creating VERDAN database", platform::kBlack, platform::kLightGrey);
    platform::write_text(3, 4, "    ", platform::kBlack, platform::kLightGrey);
    platform::write_text(13, 33, "Elapsed Time  00:00:01", platform::kBlack, platform::kLightGrey, false);
    platform::close_window();
    EXPECT_EQ(io.output(),
              "Test Window\n"
              "Reading model second line\n"
              "Still hidden\n"
              "10%\n20%\n30%\n40%\n50%\n60%\n70%\n80%\n90%\n100%\n"
              "25%\n"
              "Creating VERDAN database\n");
}

TEST(TerminalBackend, DrawsTheGridInPlaceWithColours) {
    Streams io("");
    ASSERT_TRUE(platform::open_window(config(10, 2), platform::Backend::Terminal));
    std::string first = io.output();
    // Title line (cut to the window's width) and two rows of ten cells,
    // grey background.
    EXPECT_NE(first.find("Test Windo\x1b"), std::string::npos);
    EXPECT_NE(first.find("\x1b[38;2;0;0;0;48;2;192;192;192m          \x1b[0m"), std::string::npos);
    EXPECT_EQ(first.find("\x1b[3A"), std::string::npos);
    platform::write_text(1, 2, "abc", platform::kBlue, platform::kWhite);
    std::string second = io.output().substr(first.size());
    // Drawn again over the first drawing: three lines up, then the rows.
    EXPECT_EQ(second.find("\x1b[3A"), std::string("\x1b[?25l").size());
    EXPECT_NE(second.find("  \x1b[38;2;0;0;255;48;2;255;255;255mabc\x1b[38;2;0;0;0;48;2;192;192;192m     "),
              std::string::npos);
    // The transcript's lines are not written: the drawing shows the text.
    EXPECT_EQ(second.find("abc\n"), std::string::npos);
    platform::close_window();
}

TEST(MemoryBackend, ControlsLandOnTheirCells) {
    ASSERT_TRUE(platform::open_window(config(70, 16), platform::Backend::Memory));
    platform::ControlDescription right;
    right.x = 35;
    right.y = 14;
    right.width = 33;
    right.align = platform::Align::Right;
    right.text = "Elapsed Time 01:02:05";
    platform::create_control(right);
    EXPECT_EQ(platform::screen_text(14, 47, 21), "Elapsed Time 01:02:05");
    EXPECT_EQ(platform::screen_text(14, 46, 1), " ");

    platform::ControlDescription wrapped;
    wrapped.x = 2;
    wrapped.y = 7;
    wrapped.width = 66;
    wrapped.height = 3;
    wrapped.wrap = true;
    wrapped.text = "first line\nsecond line";
    platform::create_control(wrapped);
    EXPECT_EQ(platform::screen_text(7, 2, 10), "first line");
    EXPECT_EQ(platform::screen_text(8, 2, 11), "second line");

    // A control partly left of the window is clipped, not shifted.
    platform::ControlDescription left_out;
    left_out.x = -2;
    left_out.y = 2;
    left_out.width = 10;
    left_out.text = "abcdef";
    platform::create_control(left_out);
    EXPECT_EQ(platform::screen_text(2, 0, 4), "cdef");

    platform::ControlDescription bar_desc;
    bar_desc.kind = platform::ControlKind::Bar;
    bar_desc.x = 2;
    bar_desc.y = 13;
    bar_desc.width = 66;
    platform::Control bar = platform::create_control(bar_desc);
    platform::set_bar_position(bar, 6500);
    // " 65%" / "65%" centred: 3 characters at (66 - 3) / 2 = 31 from the left.
    EXPECT_EQ(platform::screen_text(13, 2 + 31, 3), "65%");
    // 66 x 0.65 = 42.9: 42 filled cells.
    EXPECT_EQ(platform::screen_background(13, 2 + 41), platform::kBlue);
    EXPECT_EQ(platform::screen_background(13, 2 + 42), platform::kWhite);
    EXPECT_EQ(platform::screen_foreground(13, 2 + 31), platform::kWhite);
    platform::set_bar_position(bar, 20000);
    EXPECT_EQ(platform::get_bar_position(bar), 10000);
    EXPECT_EQ(platform::bar_history(bar), (std::vector<int>{6500, 10000}));
    platform::destroy_control(bar);
    EXPECT_EQ(platform::screen_text(13, 33, 3), "   ");
    platform::close_window();
}

TEST(MemoryBackend, CellWritesAndClearing) {
    ASSERT_TRUE(platform::open_window(config(71, 14), platform::Backend::Memory));
    platform::write_text(2, 4, "abcd", platform::kBlue, platform::kLightGrey);
    platform::write_text(2, 4, "XY", platform::kBlack, platform::kLightGrey);
    EXPECT_EQ(platform::screen_text(2, 4, 4), "XYcd");
    EXPECT_EQ(platform::screen_foreground(2, 6), platform::kBlue);
    platform::write_text(5, 68, "12345", platform::kBlack, platform::kLightGrey);  // clipped at the edge
    EXPECT_EQ(platform::screen_text(5, 68, 3), "123");
    platform::write_text(20, 0, "outside", platform::kBlack, platform::kLightGrey);  // ignored
    platform::clear_area(2, 5, 5, 69);
    EXPECT_EQ(platform::screen_text(2, 4, 4), "X   ");
    EXPECT_EQ(platform::screen_text(5, 68, 3), "  3");
    EXPECT_EQ(platform::recorded_lines(), (std::vector<std::string>{"Test Window", "abcd", "XY", "12345"}));
    platform::set_title("ANSYS to VERDAN Translator V2.95 (2005/180) -");
    EXPECT_EQ(platform::get_title(), "ANSYS to VERDAN Translator V2.95 (2005/180) -");
    platform::beep();
    EXPECT_EQ(platform::beep_count(), 1);
    platform::close_window();
}

TEST(MessageLoop, WorkerSendsAndPostsToTheWindowThread) {
    std::atomic<bool> sent_on_window{false};
    std::vector<int> order;
    platform::start_worker([&] {
        platform::send_message([&] { sent_on_window = platform::on_window_thread(); });
        platform::post_message([&] { order.push_back(1); });
        platform::post_message([&] { order.push_back(2); });
        platform::post_quit(7);
    });
    EXPECT_EQ(platform::message_loop(), 7);
    EXPECT_TRUE(sent_on_window);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(MessageLoop, TimerTicksOnTheWindowThread) {
    int ticks = 0;
    platform::set_timer(1, 1, [&] {
        if (++ticks == 3) {
            platform::kill_timer(1);
            platform::post_quit(0);
        }
    });
    EXPECT_EQ(platform::message_loop(), 0);
    EXPECT_EQ(ticks, 3);
    // A quit posted after the loop ended does not end the next one.
    platform::post_quit(5);
    platform::set_timer(1, 1, [] {
        platform::kill_timer(1);
        platform::post_quit(0);
    });
    EXPECT_EQ(platform::message_loop(), 0);
}

TEST(MessageLoop, SignalsTakeTheClosePath) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        std::atomic<bool> closed{false};
        platform::set_close_handler([&] {
            closed = true;
            platform::post_quit(1);
        });
        platform::set_timer(9, 1, [sig] {
            platform::kill_timer(9);
            ::raise(sig);
        });
        EXPECT_EQ(platform::message_loop(), 1) << sig;
        EXPECT_TRUE(closed) << sig;
    }
    platform::set_close_handler(nullptr);
    // Without a handler a close ends the loop with 1.
    platform::set_timer(9, 1, [] {
        platform::kill_timer(9);
        platform::request_close();
    });
    EXPECT_EQ(platform::message_loop(), 1);
}

TEST(MessageLoop, SuspendedWorkerWaitsAtItsNextCall) {
    ASSERT_TRUE(platform::open_window(config(70, 16), platform::Backend::Memory));
    platform::ControlDescription desc;
    desc.width = 20;
    platform::Control c = platform::create_control(desc);
    std::atomic<int> step{0};
    platform::suspend_worker();
    platform::start_worker([&] {
        step = 1;
        platform::set_control_text(c, "after resume");  // waits at the gate
        step = 2;
        platform::post_quit(0);
    });
    // The window thread resumes the worker once it is known to be running;
    // until then the text cannot have changed.
    platform::set_timer(5, 1, [&] {
        if (step.load() == 1) {
            EXPECT_EQ(platform::get_control_text(c), "");
            platform::kill_timer(5);
            platform::resume_worker();
        }
    });
    EXPECT_EQ(platform::message_loop(), 0);
    EXPECT_EQ(step.load(), 2);
    EXPECT_EQ(platform::get_control_text(c), "after resume");
    platform::close_window();
}

TEST(MessageLoop, KeysOfATerminalInRawModeAndTheModeRestored) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    platform::set_streams(slave, slave);
    std::vector<int> keys;
    platform::set_key_handler([&](int key) {
        keys.push_back(key);
        if (key == 27) {
            // In raw mode a key arrives without waiting for a line end.
            EXPECT_EQ(::write(master, "y", 1), 1);
        } else {
            platform::set_key_handler(nullptr);
            platform::post_quit(0);
        }
    });
    ASSERT_EQ(::write(master, "\x1b", 1), 1);
    EXPECT_EQ(platform::message_loop(), 0);
    EXPECT_EQ(keys, (std::vector<int>{27, 'y'}));
    termios mode{};
    ASSERT_EQ(::tcgetattr(slave, &mode), 0);
    EXPECT_TRUE(mode.c_lflag & ICANON);
    EXPECT_TRUE(mode.c_lflag & ECHO);
    platform::set_streams(0, 2);
    ::close(slave);
    ::close(master);
}

TEST(MessageLoop, AnswerToABoxIsNotTakenAsKeys) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    platform::set_streams(slave, slave);
    std::vector<int> keys;
    platform::set_key_handler([&](int key) { keys.push_back(key); });
    std::atomic<Answer> answer{Answer::None};
    platform::start_worker([&] {
        answer = platform::message_box("Continue", "", Buttons::YesNo);
        platform::post_quit(0);
    });
    // The user answers once the box is on the screen.
    std::thread user([master] {
        std::string seen;
        char c;
        while (seen.find("[Yes/No]") == std::string::npos && ::read(master, &c, 1) == 1) seen.push_back(c);
        EXPECT_EQ(::write(master, "yes\n", 4), 4);
    });
    EXPECT_EQ(platform::message_loop(), 0);
    user.join();
    EXPECT_EQ(answer.load(), Answer::Yes);
    EXPECT_TRUE(keys.empty());
    platform::set_key_handler(nullptr);
    platform::set_streams(0, 2);
    ::close(slave);
    ::close(master);
}

TEST(Text, FormattingIsNeverCutShort) {
    std::string path(5000, 'd');
    auto format = [](const char* f, ...) {
        va_list args;
        va_start(args, f);
        std::string s = platform::vformat(f, args);
        va_end(args);
        return s;
    };
    EXPECT_EQ(format("Unable to open %s - permission denied", path.c_str()),
              "Unable to open " + path + " - permission denied");
    EXPECT_EQ(format("%s", ""), "");
}

struct TempConfigHome {
    std::string dir;
    std::string old_xdg, old_home;
    bool had_xdg, had_home;
    TempConfigHome() {
        char name[] = "/tmp/platform_cfg_XXXXXX";
        dir = ::mkdtemp(name);
        const char* x = std::getenv("XDG_CONFIG_HOME");
        const char* h = std::getenv("HOME");
        had_xdg = x != nullptr;
        had_home = h != nullptr;
        if (x) old_xdg = x;
        if (h) old_home = h;
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    ~TempConfigHome() {
        if (had_xdg)
            ::setenv("XDG_CONFIG_HOME", old_xdg.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        if (had_home)
            ::setenv("HOME", old_home.c_str(), 1);
        else
            ::unsetenv("HOME");
        std::filesystem::remove_all(dir);
    }
};

TEST(Settings, RoundTripUnderTheConfigHome) {
    TempConfigHome home;
    const char* key = "Software\\Brenholt\\Ostrel";
    std::string value;
    EXPECT_FALSE(platform::settings_read(key, "WindowPos", value));
    ASSERT_TRUE(platform::settings_write(key, "WindowPos", "1 100 200 -32000 -32000"));
    EXPECT_EQ(platform::settings_path(), home.dir + "/brenholt/settings.ini");
    ASSERT_TRUE(platform::settings_read(key, "WindowPos", value));
    EXPECT_EQ(value, "1 100 200 -32000 -32000");
    // Another key and another name keep the first value; overwriting replaces it.
    ASSERT_TRUE(platform::settings_write("Software\\Other", "WindowPos", "x"));
    ASSERT_TRUE(platform::settings_write(key, "Other", "y=z"));
    ASSERT_TRUE(platform::settings_write(key, "WindowPos", "1 5 6 0 0"));
    ASSERT_TRUE(platform::settings_read(key, "WindowPos", value));
    EXPECT_EQ(value, "1 5 6 0 0");
    ASSERT_TRUE(platform::settings_read(key, "Other", value));
    EXPECT_EQ(value, "y=z");
    ASSERT_TRUE(platform::settings_read("Software\\Other", "WindowPos", value));
    EXPECT_EQ(value, "x");
    // A value or name that would break the file's lines is refused.
    EXPECT_FALSE(platform::settings_write(key, "WindowPos", "1\n[Software\\Other]"));
    EXPECT_FALSE(platform::settings_write(key, "a=b", "1"));
    EXPECT_FALSE(platform::settings_write("bad]key", "a", "1"));
    ASSERT_TRUE(platform::settings_read(key, "WindowPos", value));
    EXPECT_EQ(value, "1 5 6 0 0");
}

TEST(Settings, RelativeConfigHomeFallsBackToHome) {
    TempConfigHome home;
    ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
    ::setenv("HOME", home.dir.c_str(), 1);
    EXPECT_EQ(platform::settings_path(), home.dir + "/.config/brenholt/settings.ini");
    ASSERT_TRUE(platform::settings_write("K", "N", "v"));
    EXPECT_TRUE(std::filesystem::exists(home.dir + "/.config/brenholt/settings.ini"));
}

TEST(Memory, ParsesMeminfo) {
    platform::MemInfo info;
    ASSERT_TRUE(
        platform::parse_meminfo("MemTotal:       65536 kB\n"
                                "MemFree:         1000 kB\n"
                                "MemAvailable:   32768 kB\n"
                                "Buffers:          100 kB\n"
                                "SwapTotal:       2048 kB\n"
                                "SwapFree:        1024 kB\n",
                                info));
    EXPECT_TRUE(info.known);
    EXPECT_EQ(info.total_physical, 64ull << 20);
    EXPECT_EQ(info.available_physical, 32ull << 20);
    EXPECT_EQ(info.total_swap, 2ull << 20);
    EXPECT_EQ(info.free_swap, 1ull << 20);
    // Without MemAvailable: free + buffers + cached.
    ASSERT_TRUE(platform::parse_meminfo("MemTotal: 100 kB\nMemFree: 10 kB\nBuffers: 20 kB\nCached: 30 kB\n", info));
    EXPECT_EQ(info.available_physical, 60ull << 10);
    EXPECT_FALSE(platform::parse_meminfo("garbage\nMemFree: x kB\n", info));
    EXPECT_FALSE(info.known);
    EXPECT_TRUE(platform::memory_info().known);
}

TEST(Memory, RoomAControlGroupLeaves) {
    constexpr std::uint64_t none = ~std::uint64_t(0);
    struct Case {
        const char* max;
        const char* current;
        std::uint64_t left;
    };
    const Case cases[] = {
        {"1073741824\n", "268435456\n", 805306368},  // a limit of 1 GiB, a quarter used
        {"max\n", "268435456\n", none},              // no limit
        {"1048576\n", "2097152\n", 0},               // usage above the limit: no room
        {"1048576", "1048576", 0},                     // at the limit
        {"", "100\n", none},                          // unreadable figures set no limit
        {"12x\n", "100\n", none},
        {"100\n", "-1\n", none},
        {"99999999999999999999999\n", "1\n", none},  // past 64 bits
        {"  4096 \n", "0", 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.max) + " / " + c.current);
        EXPECT_EQ(platform::cgroup_memory_left(c.max, c.current), c.left);
    }
}

// The kernel's unset limits and limits at or above the machine's memory
// set none; a limit below it leaves the limit less the usage.
TEST(Memory, UnlimitedAndMachineSizedGroupLimitsSetNone) {
    constexpr std::uint64_t none = ~std::uint64_t(0);
    constexpr std::uint64_t GiB = std::uint64_t(1) << 30;
    struct Case {
        const char* limit;
        const char* usage;
        std::uint64_t physical;  // 0: not known
        std::uint64_t left;
    };
    const Case cases[] = {
        {"9223372036854771712\n", "1256644608\n", 24 * GiB, none},  // version 1 unset, 4 KiB pages
        {"9223372036854771712\n", "1256644608\n", 0, none},         // the same, the machine's size not known
        {"9223372036854710272\n", "100\n", 0, none},                // unset with 64 KiB pages
        {"4611686018427387904\n", "100\n", 0, none},                // 2^62: no machine has that much
        {"25769803776\n", "100\n", 24 * GiB, none},                 // at the machine's memory
        {"34359738368\n", "100\n", 24 * GiB, none},                 // above it
        {"25769803775\n", "1\n", 24 * GiB, 24 * GiB - 2},           // just below it: a limit
        {"1073741824\n", "268435456\n", 24 * GiB, 768u << 20},
        {"1073741824\n", "268435456\n", 0, 768u << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.limit) + " / " + c.usage + " / " + std::to_string(c.physical));
        EXPECT_EQ(platform::cgroup_memory_left(c.limit, c.usage, c.physical), c.left);
    }
}

// The room the control groups leave, from the mount table, the process's
// groups and the files of the groups: version 1, unified and hybrid
// hierarchies, nested groups, mounts of a part of a hierarchy, unset
// limits, usage that is mostly reclaimable file cache, missing files and
// text that is not what the kernel writes.
TEST(Memory, RoomTheControlGroupsLeave) {
    constexpr std::uint64_t none = ~std::uint64_t(0);
    constexpr std::uint64_t MiB = std::uint64_t(1) << 20;
    constexpr std::uint64_t physical = std::uint64_t(16) << 30;
    const std::string unset = "9223372036854771712\n";
    // A hybrid machine: version 1 controllers, the unified hierarchy beside them.
    const std::string hybrid_mounts =
        "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
        "32 31 0:29 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
        "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime shared:7 - cgroup cgroup rw,memory\n"
        "40 31 0:37 / /sys/fs/cgroup/systemd rw,relatime - cgroup cgroup rw,name=systemd\n"
        "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
    const std::string hybrid_groups =
        "9:name=systemd:/\n8:pids:/\n4:memory:/jobs/a1\n2:cpuacct:/\n1:cpu:/\n0::/\n";
    const std::string v1 = "/sys/fs/cgroup/memory";
    // A machine with the unified hierarchy alone.
    const std::string unified_mounts =
        "24 30 0:22 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
    const std::string unified_groups = "0::/user.slice/run-1.scope\n";
    const std::string v2 = "/sys/fs/cgroup";
    using Files = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        std::string mounts, groups;
        Files files;
        std::uint64_t left;
    };
    const Case cases[] = {
        {"hybrid, version 1 limit on the group",
         hybrid_mounts,
         hybrid_groups,
         {{v1 + "/jobs/a1/memory.limit_in_bytes", "536870912\n"},
          {v1 + "/jobs/a1/memory.usage_in_bytes", "134217728\n"},
          {v1 + "/jobs/memory.limit_in_bytes", unset},
          {v1 + "/jobs/memory.usage_in_bytes", "900000000\n"},
          {v1 + "/memory.limit_in_bytes", unset},
          {v1 + "/memory.usage_in_bytes", "9000000000\n"}},
         384 * MiB},
        {"hybrid, the limit on the group above, smaller room there",
         hybrid_mounts,
         hybrid_groups,
         {{v1 + "/jobs/a1/memory.limit_in_bytes", "536870912\n"},
          {v1 + "/jobs/a1/memory.usage_in_bytes", "134217728\n"},
          {v1 + "/jobs/memory.limit_in_bytes", "1073741824\n"},
          {v1 + "/jobs/memory.usage_in_bytes", "966367641\n"},
          {v1 + "/memory.limit_in_bytes", unset},
          {v1 + "/memory.usage_in_bytes", "9000000000\n"}},
         1073741824 - 966367641},
        {"hybrid, no limit anywhere (this kind of machine as it runs)",
         hybrid_mounts,
         hybrid_groups,
         {{v1 + "/jobs/a1/memory.limit_in_bytes", unset},
          {v1 + "/jobs/a1/memory.usage_in_bytes", "1256644608\n"},
          {v1 + "/memory.limit_in_bytes", unset},
          {v1 + "/memory.usage_in_bytes", "13081350144\n"},
          {"/sys/fs/cgroup/unified/cgroup.controllers", ""}},
         none},
        {"hybrid, a limit also in the unified hierarchy",
         hybrid_mounts,
         "4:memory:/jobs/a1\n0::/box\n",
         {{v1 + "/jobs/a1/memory.limit_in_bytes", "536870912\n"},
          {v1 + "/jobs/a1/memory.usage_in_bytes", "134217728\n"},
          {"/sys/fs/cgroup/unified/box/memory.max", "268435456\n"},
          {"/sys/fs/cgroup/unified/box/memory.current", "67108864\n"}},
         192 * MiB},
        {"unified alone, nested groups",
         unified_mounts,
         unified_groups,
         {{v2 + "/user.slice/run-1.scope/memory.max", "max\n"},
          {v2 + "/user.slice/run-1.scope/memory.current", "1048576\n"},
          {v2 + "/user.slice/memory.max", "209715200\n"},
          {v2 + "/user.slice/memory.current", "104857600\n"}},
         100 * MiB},
        {"unified alone, the group's files missing, the one above read",
         unified_mounts,
         unified_groups,
         {{v2 + "/user.slice/memory.max", "209715200\n"}, {v2 + "/user.slice/memory.current", "157286400\n"}},
         50 * MiB},
        {"version 1 alone, the controller shared with another",
         "40 20 0:40 / /cg/mem\\040cpu rw - cgroup cgroup rw,cpu,memory\n",
         "5:cpu,memory:/batch\n",
         {{"/cg/mem cpu/batch/memory.limit_in_bytes", "104857600\n"},
          {"/cg/mem cpu/batch/memory.usage_in_bytes", "209715200\n"}},
         0},
        {"a container: the mount's root is the process's own group",
         "700 690 0:32 /docker/c0 /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"
         "701 690 0:38 /docker/c0 /sys/fs/cgroup/unified ro - cgroup2 cgroup2 rw\n",
         "4:memory:/docker/c0\n0::/docker/c0\n",
         {{v1 + "/memory.limit_in_bytes", "2147483648\n"},
          {v1 + "/memory.usage_in_bytes", "1073741824\n"},
          // Folders named like the host's groups are not the process's.
          {v1 + "/docker/c0/memory.limit_in_bytes", "1\n"},
          {v1 + "/docker/c0/memory.usage_in_bytes", "1\n"}},
         1024 * MiB},
        {"a mount of a part of the hierarchy below the process's group is no view of it",
         "700 690 0:32 /docker/c0/inner /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n",
         "4:memory:/docker/c0\n",
         {{v1 + "/memory.limit_in_bytes", "1\n"}, {v1 + "/memory.usage_in_bytes", "0\n"}},
         none},
        {"a root that only begins like the group",
         "700 690 0:32 /docker/c /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n",
         "4:memory:/docker/c0\n",
         {{v1 + "/0/memory.limit_in_bytes", "1\n"}, {v1 + "/0/memory.usage_in_bytes", "0\n"}},
         none},
        {"two mounts of the hierarchy: the one that shows the most groups",
         "700 690 0:32 /docker /mnt/a ro - cgroup cgroup rw,memory\n"
         "701 690 0:32 / /mnt/b ro - cgroup cgroup rw,memory\n",
         "4:memory:/docker/c0\n",
         {{"/mnt/b/memory.limit_in_bytes", "104857600\n"}, {"/mnt/b/memory.usage_in_bytes", "0\n"}},
         100 * MiB},
        {"a group outside the namespace's view",
         hybrid_mounts,
         "4:memory:/../other\n0::/\n",
         {{v1 + "/memory.limit_in_bytes", "1\n"}, {v1 + "/memory.usage_in_bytes", "0\n"}},
         none},
        {"no memory controller mounted",
         "32 31 0:29 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n",
         "4:memory:/jobs/a1\n",
         {{"/sys/fs/cgroup/cpu/jobs/a1/memory.limit_in_bytes", "1\n"},
          {"/sys/fs/cgroup/cpu/jobs/a1/memory.usage_in_bytes", "0\n"}},
         none},
        {"the process in no memory group",
         hybrid_mounts,
         "1:cpu:/\n",
         {{v1 + "/memory.limit_in_bytes", "1\n"}, {v1 + "/memory.usage_in_bytes", "0\n"}},
         none},
        {"limit without usage, figures that are no numbers",
         hybrid_mounts,
         hybrid_groups,
         {{v1 + "/jobs/a1/memory.limit_in_bytes", "1048576\n"},
          {v1 + "/jobs/memory.limit_in_bytes", "1048576 kB\n"},
          {v1 + "/jobs/memory.usage_in_bytes", "0\n"},
          {v1 + "/memory.limit_in_bytes", "-1\n"},
          {v1 + "/memory.usage_in_bytes", "0\n"}},
         none},
        {"junk in place of the mount table and the groups",
         "x\n\n- - - -\n1 2 3 4 5 6 - cgroup2\n1 2 3 / /q 6 -\n",
         "garbage\n::\n0:/x\n4:memory\n",
         {{"/q/memory.max", "1\n"}, {"/q/memory.current", "0\n"}},
         none},
        {"empty texts", "", "", {}, none},
        // A container that has written files: most of its usage is page
        // cache, and the part not in recent use is freed before the group
        // runs short.
        {"unified, usage mostly file cache",
         unified_mounts,
         unified_groups,
         {{v2 + "/user.slice/run-1.scope/memory.max", "629145600\n"},
          {v2 + "/user.slice/run-1.scope/memory.current", "622854144\n"},
          {v2 + "/user.slice/run-1.scope/memory.stat",
           "anon 2830336\nfile 553648128\nkernel 9437184\nshmem 0\n"
           "active_anon 0\ninactive_anon 2830336\nactive_file 0\ninactive_file 553648128\n"
           "unevictable 0\nworkingset_refault_file 0\n"}},
         (600 - 594 + 528) * MiB},
        {"unified, only the inactive part of the cache is room",
         unified_mounts,
         unified_groups,
         {{v2 + "/user.slice/run-1.scope/memory.max", "629145600\n"},
          {v2 + "/user.slice/run-1.scope/memory.current", "622854144\n"},
          {v2 + "/user.slice/run-1.scope/memory.stat",
           "anon 2830336\nfile 553648128\nactive_file 419430400\ninactive_file 134217728\n"}},
         (600 - 594 + 128) * MiB},
        {"version 1, the cache of the group and those below it",
         hybrid_mounts,
         hybrid_groups,
         {{v1 + "/jobs/a1/memory.limit_in_bytes", "536870912\n"},
          {v1 + "/jobs/a1/memory.usage_in_bytes", "524288000\n"},
          {v1 + "/jobs/a1/memory.stat",
           "cache 1048576\nrss 2097152\ninactive_file 1048576\nactive_file 0\n"
           "hierarchical_memory_limit 536870912\n"
           "total_cache 471859200\ntotal_rss 52428800\ntotal_inactive_file 419430400\n"
           "total_active_file 52428800\n"}},
         (512 - 500 + 400) * MiB},
        {"cache counted above the usage (read at another moment): all the limit",
         unified_mounts,
         unified_groups,
         {{v2 + "/user.slice/run-1.scope/memory.max", "209715200\n"},
          {v2 + "/user.slice/run-1.scope/memory.current", "104857600\n"},
          {v2 + "/user.slice/run-1.scope/memory.stat", "inactive_file 115343360\n"}},
         200 * MiB},
        {"a cache figure that is no number frees nothing",
         unified_mounts,
         unified_groups,
         {{v2 + "/user.slice/run-1.scope/memory.max", "209715200\n"},
          {v2 + "/user.slice/run-1.scope/memory.current", "157286400\n"},
          {v2 + "/user.slice/run-1.scope/memory.stat", "inactive_filex 1\ninactive_file 12 kB\n"}},
         50 * MiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked;
        const platform::TextFileReader read = [&](const std::string& path, std::string& text) {
            asked.push_back(path);
            const auto f = c.files.find(path);
            if (f == c.files.end()) return false;
            text = f->second;
            return true;
        };
        EXPECT_EQ(platform::cgroup_memory_room(platform::cgroup_memory_folders(c.mounts, c.groups), physical, read),
                  c.left);
        // Only the folders of the process's groups are read, each file once.
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ(std::adjacent_find(asked.begin(), asked.end()), asked.end());
    }
}

// The folders read: the process's group and those above it up to the root
// of what is mounted, in each hierarchy that can hold a memory limit.
TEST(Memory, FoldersOfTheProcesssMemoryGroups) {
    using F = std::vector<std::pair<std::string, bool>>;
    auto folders = [](std::string_view mounts, std::string_view groups) {
        F out;
        for (const platform::CgroupFolder& f : platform::cgroup_memory_folders(mounts, groups))
            out.emplace_back(f.path, f.unified);
        return out;
    };
    const std::string hybrid =
        "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime shared:7 - cgroup cgroup rw,memory\n"
        "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
    EXPECT_EQ(folders(hybrid, "4:memory:/process_api/d9f4\n0::/\n"),
              (F{{"/sys/fs/cgroup/unified", true},
                 {"/sys/fs/cgroup/memory/process_api/d9f4", false},
                 {"/sys/fs/cgroup/memory/process_api", false},
                 {"/sys/fs/cgroup/memory", false}}));
    // A container's view: the mount's root is a group of the host.
    EXPECT_EQ(folders("701 690 0:38 /docker/c0 /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n", "0::/docker/c0/job\n"),
              (F{{"/sys/fs/cgroup/job", true}, {"/sys/fs/cgroup", true}}));
    // The hierarchy mounted at the file system's root.
    EXPECT_EQ(folders("1 0 0:38 / / rw - cgroup2 none rw\n", "0::/a/b\n"),
              (F{{"/a/b", true}, {"/a", true}, {"", true}}));
}

// Asking large pages for a range keeps every value in it and around it,
// whether the range is small, unaligned or spans several large pages.
TEST(Memory, LargePagesKeepTheValues) {
    std::vector<std::uint32_t> values(3 << 20);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint32_t>(i * 2654435761u);
    const std::size_t bytes = values.size() * sizeof values[0];
    platform::advise_large_pages(values.data() + 3, bytes - 40);
    platform::advise_large_pages(values.data(), 4096);
    platform::advise_large_pages(values.data(), bytes);
    for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(values[i], static_cast<std::uint32_t>(i * 2654435761u)) << "at " << i;
}

// The room the address-space and data limits leave is what the process can
// still allocate: measured in a child that sets each limit (a limit below
// what the process maps is allowed: it only makes later mappings fail)
// after it has freed some megabytes at the top of its heap, as a run does
// once its model is loaded. It allocates blocks of a megabyte until one
// fails; what it got is the room the limit left, to a block or two. The
// heap's free top was counted as used: the room came out as much short.
TEST(Memory, RoomTheLimitsLeaveIsWhatCanBeAllocated) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory: a limit near what it maps leaves it no room";
#endif
    constexpr std::uint64_t kMiB = 1 << 20;
    constexpr std::size_t kBlock = kMiB - 64;  // a megabyte with the C library's bookkeeping
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        SCOPED_TRACE(resource == RLIMIT_AS ? "address space" : "data");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            // A large block freed raises the size the C library maps on its
            // own and the free top it keeps; a smaller one then comes from
            // the heap, and freed it leaves the heap's top free.
            for (const std::size_t bytes : {16 * kMiB, 12 * kMiB}) {
                void* block = std::malloc(bytes);
                if (block) static_cast<volatile char*>(block)[0] = 1;
                std::free(block);
            }
            std::vector<void*> blocks;
            blocks.reserve(4096);
            std::uint64_t figures[4] = {0, 0, 0, 0};
            figures[0] = platform::memory_limit_left();
            const long long used = platform::address_space_used();
            // Generous against what the process maps: the data limit counts
            // a part of it, the address-space limit all of it.
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(used) + 100 * kMiB;
            ::setrlimit(resource, &limit);
            figures[1] = platform::memory_limit_left();
            while (blocks.size() < blocks.capacity()) {
                void* p = std::malloc(kBlock);
                if (!p) break;
                blocks.push_back(p);
            }
            figures[2] = blocks.size() * kMiB;
            figures[3] = static_cast<std::uint64_t>(used);
            (void)!::write(fds[1], figures, sizeof figures);
            ::_exit(0);
        }
        ::close(fds[1]);
        std::uint64_t figures[4] = {0, 0, 0, 0};
        ASSERT_EQ(::read(fds[0], figures, sizeof figures), static_cast<ssize_t>(sizeof figures));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::uint64_t before = figures[0], room = figures[1], allocated = figures[2];
        // At least what the limit leaves beyond all that is mapped.
        EXPECT_GE(room, resource == RLIMIT_AS ? 90 * kMiB : 99 * kMiB);
        if (resource == RLIMIT_DATA) EXPECT_LE(room, figures[3] + 100 * kMiB);
        EXPECT_GE(allocated + 2 * kMiB, room) << "room " << room / 1024 << " KB, allocated " << allocated / 1024 << " KB";
        EXPECT_LE(allocated, room + 2 * kMiB) << "room " << room / 1024 << " KB, allocated " << allocated / 1024 << " KB";
        EXPECT_GE(before, room);
    }
}

void cleanup_a() { std::fputs("a", stderr); }
void cleanup_b() { std::fputs("b", stderr); }
void cleanup_reenters() {
    std::fputs("r", stderr);
    platform::exit_process(9);
}

TEST(WorkerDeathTest, ThreadThatCannotBeMadeIsReportedNotThrown) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit leaves it room to run";
#endif
    // An address space with no room for the worker's stack, as under a
    // batch scheduler's limit: the start says so instead of throwing.
    EXPECT_EXIT(
        {
            rlimit as{};
            as.rlim_cur = as.rlim_max = platform::address_space_used() + 1024 * 1024;
            if (::setrlimit(RLIMIT_AS, &as) != 0) std::_Exit(90);
            const bool started = platform::start_worker([] {});
            std::_Exit(started ? 2 : 3);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST(ExitDeathTest, CleanupsRunOnceInReverseOrder) {
    EXPECT_EXIT(
        {
            platform::add_exit_cleanup(cleanup_a);
            platform::add_exit_cleanup(cleanup_b);
            platform::run_exit_cleanups();
            platform::exit_process(3);
        },
        ::testing::ExitedWithCode(3), "^ba$");
    EXPECT_EXIT(
        {
            platform::add_exit_cleanup(cleanup_a);
            platform::add_exit_cleanup(cleanup_reenters);
            platform::exit_process(4);
        },
        ::testing::ExitedWithCode(9), "^r$");  // the nested call ends it at once
}

TEST(ExitDeathTest, SecondThreadWaitsForTheFirstExit) {
    EXPECT_EXIT(
        {
            static std::atomic<bool> in_cleanup{false};
            static std::atomic<bool> other_called{false};
            platform::add_exit_cleanup([] {
                in_cleanup = true;
                while (!other_called) std::this_thread::yield();
                std::fputs("once", stderr);
            });
            std::thread other([] {
                while (!in_cleanup) std::this_thread::yield();
                other_called = true;
                platform::exit_process(5);  // waits: the first exit wins
            });
            other.detach();
            platform::exit_process(6);
        },
        ::testing::ExitedWithCode(6), "^once$");
}

TEST(ExitDeathTest, StreamHeldByABlockedThreadDoesNotHangTheExit) {
    // Another thread holds a stream's lock, as a worker blocked inside a read
    // of that stream does; the exit still ends the process with its code, and
    // text written before the exit still reaches stderr.
    EXPECT_EXIT(
        {
            static std::atomic<bool> holding{false};
            static std::FILE* held = std::tmpfile();
            if (!held) std::_Exit(90);
            std::thread([] {
                ::flockfile(held);
                holding = true;
                for (;;) ::pause();
            }).detach();
            while (!holding) std::this_thread::yield();
            std::fputs("before the end", stderr);
            platform::exit_process(7);
        },
        ::testing::ExitedWithCode(7), "^before the end$");
}

}  // namespace
