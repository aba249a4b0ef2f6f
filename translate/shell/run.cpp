// The run driver and program entry of the translator: option scan, window and
// worker start-up, input and output resolution with the refusals that protect
// the deck, the three phases, and the endings with their clean-up and exit code.
#include "translate/shell/run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "platform/own_file.h"
#include "translate/shell/entry.h"
#include "translate/shell/out_of_memory.h"
#include "translate/shell/services.h"
#include "translate/shell/utility.h"

namespace shell {

ShellState& shell_state() {
    static ShellState state;
    return state;
}

namespace {

namespace fs = std::filesystem;

const char* const kTitle = "ANSYS to VERDAN Translator V2.95 (2005/180) -";

// What a file message adds when a name no longer holds the run's file.
const char* const kChangedByAnother = " - changed by another process";

// Ending of every run: the worker's store calls stop, the store's files go,
// and the command file of a run that did not complete is removed (it is
// still under its temporary name, so an older command file stays as it was).
void run_cleanup() {
    ShellState& st = shell_state();
    bool remove_command = false;
    StoreLock store_lock;
    {
        std::lock_guard<std::mutex> lock(st.run.gate);
        st.run.ending = true;
        remove_command = st.run.command_created && !st.run.command_complete;
        store_lock = st.run.store_lock;
    }
    store_shut(st.store);
    // The temporary file goes only while its name still holds it: a file
    // another process put there is left alone.
    if (remove_command && platform::name_holds(st.run.command_temp, st.run.command_temp_file))
        ::unlink(st.run.command_temp.c_str());
    // Last, once the store's files are gone: the lock file of a store this
    // run holds (the lock itself lasts until the process ends).
    release_store_file(st.run.store_lock_name, store_lock);
}

// A stop box; in silent mode one line on the output.
void report(const std::string& text) { shell_message(text, BoxKind::Stop); }

// What a file message adds for the system error: " - disk full" when the
// disk or the quota has no room, " - permission denied", or the system's own
// text (a file-size limit is "File too large", not a full disk).
std::string error_reason(int err) {
    if (err == ENOSPC || err == EDQUOT) return " - disk full";
    if (err == EACCES || err == EPERM || err == EROFS) return " - permission denied";
    if (err) return std::string(": ") + std::strerror(err);
    return {};
}

void report_write_error(const std::string& file, int err) { report("Error writing file " + file + error_reason(err)); }

// 0 when the deck can be opened for reading, else the system error (a
// folder gives EISDIR).
int deck_open_error(const std::string& name) {
    if (name.empty()) return ENOENT;
    std::error_code ec;
    if (fs::is_directory(name, ec)) return EISDIR;
    std::FILE* f = std::fopen(name.c_str(), "r");
    if (!f) return errno ? errno : EIO;
    std::fclose(f);
    return 0;
}

// Creates a new, empty file beside `name` under a name of its own (the
// target's name with the process id and a counter added), in the same folder
// so that the finished file can be renamed over the target in one step.
// Returns the open stream and sets `temp` and `made` (the new file's
// status), or null with `err` set.
std::FILE* create_beside(const std::string& name, std::string& temp, struct stat& made, int& err) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = name + "." + std::to_string(::getpid()) + (attempt ? "-" + std::to_string(attempt) : "") + ".part";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            err = errno ? errno : EIO;
            if (err == EEXIST) continue;
            return nullptr;
        }
        std::FILE* f = ::fstat(fd, &made) == 0 ? ::fdopen(fd, "w") : nullptr;
        if (!f) {
            err = errno ? errno : EIO;
            platform::remove_own_name(temp, fd);
            ::close(fd);
        }
        return f;
    }
    return nullptr;
}

// The temporary name of a command file `leaf` (a name without folder) that
// a run of process `pid` made: "<leaf>.<pid>.part" or "<leaf>.<pid>-<n>.part"
// (see create_beside). 0 for any other name.
long part_maker(const std::string& entry, const std::string& leaf) {
    const std::string head = leaf + ".", tail = ".part";
    if (entry.size() <= head.size() + tail.size() || entry.compare(0, head.size(), head) != 0 ||
        entry.compare(entry.size() - tail.size(), tail.size(), tail) != 0)
        return 0;
    const std::string middle = entry.substr(head.size(), entry.size() - head.size() - tail.size());
    const std::size_t dash = middle.find('-');
    const std::string pid = middle.substr(0, dash);
    const std::string counter = dash == std::string::npos ? "1" : middle.substr(dash + 1);
    const auto digits = [](const std::string& t) {
        return !t.empty() && t.size() < 10 && t[0] != '0' &&
               t.find_first_not_of("0123456789") == std::string::npos;
    };
    return digits(pid) && digits(counter) ? std::stol(pid) : 0;
}

// Removes the temporary command files that killed runs of this output left:
// regular files of the name create_beside gives, whose process is gone (a
// live run of the same output that has not yet been refused its store keeps
// its own). Called while the run holds the store, before its own is renamed.
void remove_stale_parts(const std::string& command_name, const std::string& own_temp) {
    const std::size_t slash = command_name.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : command_name.substr(0, slash + 1);
    const std::string leaf = slash == std::string::npos ? command_name : command_name.substr(slash + 1);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        const long pid = part_maker(entry, leaf);
        if (pid <= 0 || static_cast<pid_t>(pid) == ::getpid()) continue;
        const std::string path = it->path().string();
        if (path == own_temp || platform::name_holds(path) != platform::NameHolds::RegularFile) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        ::unlink(path.c_str());
    }
}

// Renames the run's temporary file `temp` (status `made`) over `name`, only
// while `temp` still holds it: a link or another file put there meanwhile
// would otherwise take the command file's name while the translation stays
// in the moved file. An older file under `name` is exchanged with the new
// one in one step, so that what the name holds after it can be checked and,
// when it is not the run's file (put at `temp` between the check and the
// exchange), exchanged back: the older file is then where it was. Sets
// `changed` for a file that is not the run's; 0, or the error number of a
// rename that failed.
int put_in_place(const std::string& temp, const std::string& name, const struct stat& made, bool& changed) {
    changed = !platform::name_holds(temp, made);
    if (changed) return 0;
    // Only what the plain rename would replace (a regular file or a link) is
    // exchanged; a folder there refuses the rename as before.
    struct stat older {};
    const bool replaceable =
        ::lstat(name.c_str(), &older) == 0 && (S_ISREG(older.st_mode) || S_ISLNK(older.st_mode));
    if (replaceable && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_EXCHANGE) == 0) {
        changed = !platform::name_holds(name, made);
        if (changed)
            ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_EXCHANGE);
        else if (platform::name_holds(temp, older))
            ::unlink(temp.c_str());  // the older file, which the new one replaces
        return 0;
    }
    // No older file, or a file system that exchanges no names: the plain
    // rename, checked after it.
    if (replaceable && errno != ENOENT && errno != EINVAL && errno != ENOSYS) return errno ? errno : EIO;
    if (std::rename(temp.c_str(), name.c_str()) != 0) return errno ? errno : EIO;
    changed = !platform::name_holds(name, made);
    if (changed) std::rename(name.c_str(), temp.c_str());  // back where it stood
    return 0;
}

bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

void check_store() {
    ModelStore& s = run_store();
    if (!s.failed) return;
    if (s.failed_reading) {
        report("Error reading file " + s.failed_file + error_reason(s.failed_errno));
        translate_abort(1);
    }
    run_write_failed(s.failed_file, s.failed_errno);
}

// A failed allocation on either thread ends the run as every failure does:
// the message (one line on standard error in a batch run), no store file and
// no new command file left, exit code 1. Called outside the handler that
// caught the failure, so that its exception is gone; nothing on the way
// allocates (the clean-up's names were made beforehand).
[[noreturn]] void out_of_memory() {
    shell_say_out_of_memory(shell_state().window.silent);
    translate_abort(1);
}

void worker() {
    platform::set_thread_priority(platform::Priority::BelowNormal);
    int code = 1;
    bool no_memory = false;
    try {
        code = translate_run();
    } catch (const std::bad_alloc&) {
        no_memory = true;
    }
    if (no_memory) out_of_memory();
    if (code != 0) translate_abort(code);
    platform::exit_process(0);
}

// A signal (a closed window) ends the run and says so.
void on_close() {
    platform::write_line("Terminated by user");
    translate_abort(1);
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& words) {
    CommandLine cl;
    bool option_seen = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "-HWND") {
            long handle = 0;
            if (i + 1 < words.size()) {
                handle = static_cast<long>(text_to_int(words[i + 1]));
                ++i;  // the value is never a file name
            }
            if (!option_seen) cl.parent = handle;
            option_seen = true;
        } else if (w == "-silent" || w == "-batch") {
            if (!option_seen) cl.silent = true;
            option_seen = true;
        } else {
            cl.file_args.push_back(w);
        }
    }
    return cl;
}

// Esc: the worker waits while the question is open; Yes ends the run.
void shell_key(int key) {
    shell_store_key(key);
    if (key != 27 || shell_state().window.silent) return;
    platform::suspend_worker();
    int answer = 0;
    shell_ask_c("Request for program termination\nDo you wish to terminate the program", "Brenholt", BoxKind::YesNo, answer);
    if (answer == ANSWER_YES) translate_abort(1);
    platform::resume_worker();
}

std::string base_name_append_ext(std::string_view code) { return run_files().store_base + std::string(code); }

void run_write_failed(const std::string& file, int err) {
    report_write_error(file, err);
    translate_abort(1);
}

bool run_close_command_file() {
    RunFiles& r = run_files();
    if (!r.command_file) return r.command_closed;
    errno = 0;
    bool ok = std::fflush(r.command_file) == 0 && !std::ferror(r.command_file);
    int err = errno;
    if (std::fclose(r.command_file) != 0 && ok) {
        ok = false;
        err = errno;
    }
    r.command_file = nullptr;
    if (!ok) {
        report_write_error(r.command_name, err);
        return false;
    }
    r.command_closed = true;
    return true;
}

bool translate_open_files() {
    RunFiles& r = run_files();
    const size_t n = r.file_args.size();
    r.output_name.clear();
    if (n >= 1) r.input_name = r.file_args[0];
    if (n >= 2) r.output_name = r.file_args[1];
    if (n == 0 && !shell_file_dialog(r.input_name, 1)) return false;
    for (;;) {
        r.input_name = name_trim(r.input_name);
        const int err = deck_open_error(r.input_name);
        if (err == 0) break;
        int answer = 0;
        if (err == ENOENT || err == ENOTDIR)
            shell_ask("Ansys input file does not exist\rPress Retry to continue\rPress Cancel to quit", BoxKind::RetryCancel, answer);
        else
            shell_ask("Ansys input file " + r.input_name + " cannot be read: " + std::strerror(err) +
                          "\rPress Retry to continue\rPress Cancel to quit",
                      BoxKind::RetryCancel, answer);
        if (answer != ANSWER_RETRY && answer != ANSWER_NO) return false;
        if (!shell_file_dialog(r.input_name, 1)) return false;
    }
    if (n == 0 && !shell_file_dialog(r.output_name, 2)) return false;
    r.output_name = name_trim(r.output_name);
    if (r.output_name.empty()) r.output_name = r.input_name;

    r.job_name = path_split(r.input_name);
    const std::string out_base = path_split(r.output_name);
    r.command_name = out_base + ".GEO";
    r.store_base = out_base + "%";
    r.store_lock_name = store_lock_path(r.store_base);

    // Neither the command file nor a store file may be the deck itself.
    bool clash = same_file(r.input_name, r.command_name) || same_file(r.input_name, r.store_lock_name);
    for (const SchemaEntry& e : kSchema) clash = clash || same_file(r.input_name, r.store_base + e.ext);
    if (clash) {
        report("The command file " + r.command_name + " would replace the input file " + r.input_name);
        return false;
    }

    r.deck = std::fopen(r.input_name.c_str(), "r");
    if (!r.deck) {
        const int err = errno ? errno : EIO;
        report("Cannot open Ansys input file " + r.input_name + error_reason(err));
        return false;
    }
    int create_error = 0;
    {
        // No box inside the gate: an ending run on the window thread takes it.
        // The command file is written under a temporary name and replaces an
        // older one only when the run completes.
        std::lock_guard<std::mutex> lock(r.gate);
        if (r.ending) return false;
        r.command_file = create_beside(r.command_name, r.command_temp, r.command_temp_file, create_error);
        if (r.command_file) r.command_created = true;
    }
    if (!r.command_file) {
        report("Cannot create file " + r.command_name + error_reason(create_error));
        return false;
    }
    // The store's files have fixed names: another run of the same output
    // would remove and make them anew under this one. The store is this
    // run's before any of them is touched, or the run ends here.
    StoreHold hold = StoreHold::Failed;
    int lock_error = 0;
    {
        std::lock_guard<std::mutex> lock(r.gate);
        if (r.ending) return false;
        r.store_lock = take_store(r.store_lock_name);
        hold = r.store_lock.hold;
        lock_error = r.store_lock.error;
    }
    if (hold == StoreHold::InUse) {
        report("The command file " + r.command_name + " is in use by another run");
        return false;
    }
    if (hold == StoreHold::NotRegular) {
        report("Cannot create file " + r.store_lock_name + " - " + platform::kNotARegularFile);
        return false;
    }
    if (hold == StoreHold::Failed) {
        report("Cannot create file " + r.store_lock_name + error_reason(lock_error ? lock_error : EIO));
        return false;
    }
    for (const SchemaEntry& e : kSchema) ::unlink((r.store_base + e.ext).c_str());
    remove_stale_parts(r.command_name, r.command_temp);
    return true;
}

int translate_run() {
    ShellState& st = shell_state();
    RunFiles& r = st.run;
    if (!translate_open_files()) return 1;
    r.record_capacity = kRecordCapacity;
    const int text = r.status_colours[7], back = r.status_colours[8];

    shell_status("Creating VERDAN database", 3, 5, text, back);
    model_store_create(st.store, r.store_base, r.record_capacity);
    check_store();
    if (st.phases.read_model && !st.phases.read_model()) return 1;
    check_store();
    shell_clear_area(3, 5, 4, 65);

    shell_status("Analyzing the input data  ", 3, 5, text, back);
    if (st.phases.analyze && !st.phases.analyze()) return 1;
    check_store();
    shell_clear_area(3, 5, 4, 65);

    if (st.phases.write_file && !st.phases.write_file()) return 1;
    check_store();
    if (!run_close_command_file()) return 1;

    // The store is scratch: its files go without what it still holds being
    // written back, which could only fail the run after its result is made.
    store_shut(st.store);
    int rename_error = 0;
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(r.gate);
        if (r.ending) return 1;
        rename_error = put_in_place(r.command_temp, r.command_name, r.command_temp_file, changed);
        r.command_complete = rename_error == 0 && !changed;
    }
    if (changed) {
        report("Error writing file " + r.command_temp + kChangedByAnother);
        return 1;
    }
    if (rename_error) {
        report_write_error(r.command_name, rename_error);
        return 1;
    }
    shell_status("Translation completed", 3, 5, r.status_colours[1], r.status_colours[8]);
    shell_beep();
    return 0;
}

void translate_abort(int code) {
    run_cleanup();
    platform::exit_process(code);
}

namespace {

// The window, its handlers and the worker; serves the window until the
// process ends.
int shell_start(int argc, char** argv, const TranslatorPhases& phases) {
    ShellState& st = shell_state();
    st.phases = phases;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    CommandLine cl = parse_command_line(words);
    st.window.silent = cl.silent;
    st.window.parent = cl.parent;
    st.run.file_args = cl.file_args;

    platform::trim_working_sets();
    platform::WindowConfig config;
    config.title = kTitle;
    config.columns = phases.columns;
    config.rows = phases.rows;
    config.foreground = shell_colour(1);
    config.background = shell_colour(0);
    platform::open_window(config, platform::choose_backend());
    st.window.clock_start = platform::now_seconds();
    platform::add_exit_cleanup(run_cleanup);
    platform::set_close_handler(on_close);
    platform::set_key_handler(shell_key);
    if (!st.window.silent) {
        platform::set_timer(1, 1000, shell_clock_tick);
        st.window.timer_running = true;
    }
    shell_button(3, phases.rows - 1, phases.columns - 12, "  Stop   ");
    // A worker that cannot be made (no room for its stack) would leave the
    // loop waiting for ever: the run ends as any other failed allocation.
    if (!platform::start_worker(worker)) out_of_memory();
    return platform::message_loop();
}

}  // namespace

int shell_main(int argc, char** argv, const TranslatorPhases& phases) {
    shell_prepare_memory();
    try {
        return shell_start(argc, argv, phases);
    } catch (const std::bad_alloc&) {}
    out_of_memory();
}

}  // namespace shell
