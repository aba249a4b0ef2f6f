// Test fixture: the shell's window state as at start-up on the platform's
// memory back end, with the boxes' and dialogs' input taken from a given text.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <string>

#include "translate/shell/services.h"
#include "translate/shell/shell_state.h"

namespace shell_test {

// Gives each test a window held in memory and a scripted input. SetUp resets the shared shell
// state, opens the window and installs an empty input; a test then calls answer_with to supply its
// keys, and TearDown undoes the streams and window.
class MemoryWindow : public ::testing::Test {
protected:
    int in_fd_ = -1, out_fd_ = -1;
    size_t lines_at_start_ = 0;

    void SetUp() override {
        // The state outlives a single test, so a change such as silent mode has to be undone here.
        shell::ShellWindow& w = shell::shell_state().window;
        w.silent = false;
        w.parent = 0;
        w.clock_start = 0;
        w.last_second = -1;
        w.timer_running = false;
        w.bar_active = false;
        w.bar_row = w.bar_column = w.bar_length = w.bar_filled = 0;
        w.bar_control = 0;
        w.last_key = 128;
        shell::shell_state().phases = shell::TranslatorPhases{};
        platform::WindowConfig c;
        c.title = "test";
        c.columns = 71;
        c.rows = 14;
        c.foreground = shell::shell_colour(1);
        c.background = shell::shell_colour(0);
        ASSERT_TRUE(platform::open_window(c, platform::Backend::Memory));
        // Must be open before answer_with, which hands both descriptors to the platform.
        out_fd_ = ::open("/dev/null", O_WRONLY);
        answer_with("");
        // Counted last, so lines recorded during set-up do not count against nothing_recorded.
        lines_at_start_ = platform::recorded_lines().size();
    }
    void TearDown() override {
        platform::set_clock(nullptr);
        platform::close_window();
        // The platform is moved off the test's descriptors before they are closed.
        platform::set_streams(0, 2);
        if (in_fd_ >= 0) ::close(in_fd_);
        if (out_fd_ >= 0) ::close(out_fd_);
    }
    // The input the boxes and dialogs read: this text, then end of input.
    void answer_with(const std::string& text) {
        if (in_fd_ >= 0) ::close(in_fd_);
        // The whole text is written before anything reads it, so it must fit in the pipe's buffer;
        // closing the write end then gives the reader its end of input.
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        ASSERT_EQ(::write(p[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(p[1]);
        in_fd_ = p[0];
        platform::set_streams(in_fd_, out_fd_);
    }
    bool nothing_recorded() const { return platform::recorded_lines().size() == lines_at_start_; }
    static size_t count_recorded(const std::string& part) {
        // Counts lines, not occurrences: a line holding the part twice adds one.
        size_t n = 0;
        for (const std::string& l : platform::recorded_lines())
            if (l.find(part) != std::string::npos) ++n;
        return n;
    }
    static bool recorded(const std::string& part) { return count_recorded(part) > 0; }
};

}  // namespace shell_test
