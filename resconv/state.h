// Process-wide state of the result translator in one place: the shell's
// window settings (written at start-up, then read by both threads), the
// problem's names and the output files of the run, which the window thread
// removes when the window is closed before they are complete.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace resconv {

// An output being written: it goes to `temp_name` and replaces `final_name`
// only when the whole run has succeeded.
struct OutputFile {
    std::string final_name;
    std::string temp_name;
    std::FILE* stream = nullptr;
    std::int64_t at = 0;  // stream position: writes in sequence need no seek
    struct stat made {};  // the temporary file's device and inode, from its creation
};

struct ConvState {
    // Shell
    bool silent = false;  // -silent or -batch: no text, boxes or dialogs; their lines go to stderr
    long parent = 0;      // -HWND value; kept, a Linux window has no parent
    // Run driver
    std::string problem_name;
    std::string base_name;
    // Outputs of this run; guarded by `gate` against an ending run on the
    // window thread.
    std::mutex gate;
    bool ending = false;
    std::vector<OutputFile> outputs;
    // Files that could not be removed or put back, said by the driver.
    std::vector<std::string> notes;
};

ConvState& conv_state();

}  // namespace resconv
