// Boxes, questions and the open-file loop of both translators. A run without
// a window (silent) shows none of them: each is one plain line where boxes go
// instead, a question with the answer the run takes (the negative one, as
// nobody can answer), so that a batch run always says what ended or changed it.
// A question that gets no valid answer in a few lines, or that meets the end
// of the input, takes the same answer and says so; so does an open dialog
// whose choices all fail.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace shell {

// The kinds of box and question: their buttons and icon.
enum class BoxKind {
    Ok,                  // OK
    Stop,                // OK with the stop icon
    OkCancel,            // OK and Cancel
    RetryCancel,         // Retry and Cancel
    YesNo,               // Yes and No
    YesNoQuestion,       // Yes and No, question icon
    OkCancelWarning,     // OK and Cancel, exclamation icon
    RetryCancelWarning,  // Retry and Cancel, exclamation icon
    OkCancelQuestion,    // OK and Cancel, question icon
};

// How a translator shows its boxes.
struct BoxHost {
    bool silent = false;  // no window: one plain line per box instead
    // Runs `show` (a box that waits) inside what the shell does around it,
    // for example stopping a clock; empty: `show` is run as it is.
    std::function<void(const std::function<void()>& show)> around;
};

// One plain line where boxes go: "caption: " (when the caption is not blank),
// the text, " (detail)" and " - ending" (each when given), with every run of
// blanks, tabs and line ends as one blank and NULs left out. An empty line is
// not written.
void plain_line(std::string_view caption, std::string_view text, std::string_view detail = {},
                std::string_view ending = {});

// The button a run takes for a question it cannot have answered ("Cancel",
// "No"); null for a box with only OK.
const char* negative_answer(BoxKind kind);

// Shows the box and sets `answer` to the code of the button chosen. No answer
// (end of input or a read error, which ends it, an empty line, no valid
// answer in platform::kAnswerTries lines, silent mode) and a kind outside the
// table leave `answer` as it was,
// which every caller takes as the negative button; a question left without a
// valid answer, or at the end of the input, says so in one line ("End of
// input - answered Cancel"). `detail` is added to the silent line.
void ask(const BoxHost& host, std::string_view text, std::string_view caption, BoxKind kind, int& answer,
         std::string_view detail = {});

// An open or save dialog of a translator.
struct FileChoice {
    platform::FileDialog dialog;
    // The line a silent run writes in its place (empty: none).
    std::string silent_line;
    // Why a chosen file will not do (a box text), or null when it will; empty
    // for a dialog that takes any path.
    std::function<const char*(const std::string& path)> problem;
};

// Shows the dialog until a file that will do is chosen: true with `name`
// set. Cancel shows "Translation Terminated" and returns false; so does a
// run of platform::kAnswerTries choices that will not do (a path longer than
// any path among them, "Path too long."), after one line that says so.
// Silent mode shows nothing and returns false; `name` is then unchanged.
bool choose_file(const BoxHost& host, const FileChoice& choice, std::string& name);

}  // namespace shell
