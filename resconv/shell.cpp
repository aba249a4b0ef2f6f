// The result translator's shell on the platform layer's cell window: the
// command words, the window and its colours, status text, boxes and the open
// dialog, and the program entry. A closed window (SIGINT, SIGTERM, SIGHUP)
// or a failed allocation removes the outputs not yet complete and ends the
// run with exit code 1.
#include "resconv/shell.h"

#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "resconv/output.h"
#include "resconv/run.h"
#include "resconv/state.h"
#include "translate/shell/out_of_memory.h"

namespace resconv {
namespace {

const platform::Rgb kColours[11] = {
    {192, 192, 192}, {0, 200, 0},   {0, 0, 255},   {255, 0, 0},     {255, 255, 255}, {0, 255, 255},
    {255, 0, 128},   {128, 128, 0}, {255, 255, 0}, {128, 128, 128}, {255, 0, 255},
};

// The colour index last set as the text colour; colour 0 is drawn in the
// default text colour (black) until another index has been used.
int g_last_colour = 0;
platform::Rgb g_text_colour = platform::kBlack;

bool silent() { return conv_state().silent; }

shell::BoxHost host() { return shell::BoxHost{silent(), {}}; }

// The kinds of rshell_ask: the others show no box.
bool offered(shell::BoxKind kind) {
    using K = shell::BoxKind;
    return kind == K::Ok || kind == K::Stop || kind == K::OkCancel || kind == K::RetryCancel || kind == K::YesNo;
}

// The result file chosen in the open dialog must open for reading and hold
// at least one byte; it is only read.
const char* result_file_problem(const std::string& path) {
    struct stat st {};
    std::FILE* f = (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ? std::fopen(path.c_str(), "rb") : nullptr;
    if (!f) return "File open failed.";
    char head[80];
    const std::size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return got == 0 ? "Zero bytes read." : nullptr;
}

// A failed allocation on either thread: the message (one line on standard
// error in a batch run), no output left, exit code 1. Called outside the
// handler that caught the failure; nothing on the way allocates.
[[noreturn]] void out_of_memory() {
    shell::shell_say_out_of_memory(silent());
    out_discard_all();
    platform::exit_process(1);
}

void worker() {
    platform::set_thread_priority(platform::Priority::Normal);
    int code = 1;
    bool no_memory = false;
    try {
        code = conv_run();
    } catch (const std::bad_alloc&) {
        no_memory = true;
    }
    if (no_memory) out_of_memory();
    platform::exit_process(code);
}

// A closed window: outputs not yet complete are removed; the run failed.
void on_close() {
    platform::write_line("Terminated by user");
    out_discard_all();
    platform::exit_process(1);
}

}  // namespace

CommandWords rshell_command_words(const std::vector<std::string>& arguments) {
    CommandWords cw;
    cw.words.push_back("generic");
    cw.words.insert(cw.words.end(), arguments.begin(), arguments.end());
    cw.count = static_cast<int>(cw.words.size());
    for (std::size_t i = 0; i < cw.words.size(); ++i) {
        const std::string& w = cw.words[i];
        if (w == "-HWND") {
            cw.words[i].clear();
            if (i + 1 < cw.words.size()) {
                cw.parent = std::strtol(cw.words[i + 1].c_str(), nullptr, 10);
                cw.words[i + 1].clear();
                cw.count -= 2;
            } else {
                cw.count -= 1;
            }
            break;
        }
        if (w == "-silent" || w == "-batch") {
            cw.silent = true;
            break;
        }
    }
    return cw;
}

platform::Rgb rshell_colour(int index) { return (index >= 0 && index < 11) ? kColours[index] : platform::kBlack; }

void rshell_write_text(std::string_view text, int row, int column, int colour) {
    if (silent()) {
        shell::plain_line({}, text);
        return;
    }
    if (colour != g_last_colour) {
        g_last_colour = colour;
        g_text_colour = rshell_colour(colour);
    }
    // The window ends at column 50: text beyond it is not drawn.
    if (row < 1 || row > kWindowRows || column < 1 || column > kWindowColumns) return;
    const std::size_t room = static_cast<std::size_t>(kWindowColumns - column + 1);
    std::string shown(text.substr(0, room));
    for (char& c : shown)
        if (c == '\0') c = ' ';
    platform::write_text(row - 1, column - 1, shown, g_text_colour, rshell_colour(0));
}

void rshell_write_line(std::string_view text, int row, int column, int colour) {
    rshell_write_text(text, row, column, colour);
}

void rshell_ask(std::string_view text, shell::BoxKind kind, int& answer, std::string_view detail) {
    if (offered(kind)) shell::ask(host(), text, "   ", kind, answer, detail);
}

bool rshell_file_dialog(std::string& name, int kind) {
    if (kind != 1) return false;
    if (silent()) {
        name.clear();
        return false;
    }
    shell::FileChoice choice;
    platform::FileDialog& d = choice.dialog;
    d.title = "Input name of ANSYS result file";
    d.filters = {{"ANSYS Structural results (*.rst)", "*.rst"},
                 {"ANSYS Modal results (*.mode)", "*.mode"},
                 {"ANSYS Thermal  results (*.rth)", "*.rth"},
                 {"All Files (*.*)", "*.*"}};
    d.default_extension = "*.rst";
    choice.problem = result_file_problem;
    return shell::choose_file(host(), choice, name);
}

namespace {

// The window, its handlers and the worker; serves the window until the
// process ends.
int rshell_start(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    const CommandWords cw = rshell_command_words(arguments);
    ConvState& st = conv_state();
    st.silent = cw.silent;
    st.parent = cw.parent;

    platform::trim_working_sets();
    platform::WindowConfig config;
    config.title =
        cw.parent ? "resconv Translator Version 2.95 (2005/180)" : "resconv  Translator Version 2.95 (2005/180)";
    config.columns = kWindowColumns;
    config.rows = kWindowRows;
    config.foreground = platform::kBlack;
    config.background = rshell_colour(0);
    platform::set_thread_priority(platform::Priority::AboveNormal);
    platform::open_window(config, platform::choose_backend());
    platform::add_exit_cleanup(out_discard_all);
    platform::set_close_handler(on_close);
    conv_set_words(cw);
    // A worker that cannot be made (no room for its stack) would leave the
    // loop waiting for ever: the run ends as any other failed allocation.
    if (!platform::start_worker(worker)) out_of_memory();
    return platform::message_loop();
}

}  // namespace

int rshell_main(int argc, char** argv) {
    // First of all: closed standard streams, SIGPIPE and the close signals.
    platform::take_process_signals();
    shell::shell_prepare_memory();
    try {
        return rshell_start(argc, argv);
    } catch (const std::bad_alloc&) {}
    out_of_memory();
}

}  // namespace resconv
