// The run driver of the result translator (see run.h). Inputs are opened
// read-only; outputs are written under temporary names and replace old files
// at the end of the run, those of the conversions that completed, each
// input's outputs together and on their own.
#include "resconv/run.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/problem_lock.h"
#include "resconv/convert.h"
#include "resconv/output.h"
#include "resconv/state.h"

namespace resconv {
namespace {

CommandWords g_words;

bool regular_file(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// True when the result file is there: a file, or a name that cannot be
// looked at (its conversion then says why it cannot be read).
bool probe(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return errno != ENOENT && errno != ENOTDIR;
    return S_ISREG(st.st_mode);
}

void report(const std::string& text) {
    int answer = 0;
    rshell_ask(text, shell::BoxKind::Stop, answer);
}

// First line of "X.BAT" (line end included), false when it cannot be read. A
// read that fails is told: the name it cut short could be another problem's.
bool read_batch_name(std::string& name) {
    if (!regular_file("X.BAT")) return false;
    std::FILE* f = std::fopen("X.BAT", "r");
    if (!f) return false;
    std::string line;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        line += static_cast<char>(c);
        if (c == '\n') break;
    }
    const int err = std::ferror(f) ? (errno ? errno : EIO) : 0;
    std::fclose(f);
    if (err) {
        report(std::string("File X.BAT cannot be read: ") + std::strerror(err));
        return false;
    }
    name = line;
    return true;
}

// Problem name and base name; false when the run ends without a result file.
bool resolve_input() {
    ConvState& st = conv_state();
    rshell_write_text("resconv Translator version 2.95", 2, 2, 0);
    if (g_words.count <= 1) {
        if (!read_batch_name(st.problem_name) && !rshell_file_dialog(st.problem_name, 1)) {
            if (!st.silent) return false;  // cancelled: the dialog said so
        }
    } else {
        st.problem_name = g_words.words.size() > 1 ? g_words.words[1] : std::string();
    }
    static const char* const kProbe[] = {".rst", ".rth", ".rmg", ".rfl", ".mode"};
    for (;;) {
        st.base_name = conv_base_name(st.problem_name);
        for (const char* ext : kProbe)
            if (probe(st.base_name + ext)) return true;
        int answer = 0;
        rshell_ask("Ansys result file does not exist\nPress Retry to continue\nPress Cancel to quit",
                   shell::BoxKind::RetryCancel, answer, "no " + st.base_name + ".rst, .rth, .rmg, .rfl or .mode");
        if (answer != ANSWER_RETRY) return false;
        if (!rshell_file_dialog(st.problem_name, 1)) return false;
    }
}

// The problem is this run's before any of its files is touched: another
// run of it (a solver's or another resconv's) is said and ends this one.
// The model's master file, when there, is locked too, as the solvers lock
// it. In a folder that can take no lock file and holds no master file, or
// on a file system that keeps no locks, the run goes on: it can make no
// output in such a folder.
bool take_problem(const std::string& base) {
    const platform::ProblemLock lock = platform::take_problem(base, base + ".MAS", platform::MasterFile::IfThere);
    if (lock.hold == platform::ProblemHold::InUse) report(platform::problem_in_use_message(base));
    if (lock.hold == platform::ProblemHold::Failed)
        report((lock.lock_failed ? "Cannot lock file " : "Cannot create file ") + lock.path + ": " + lock.reason);
    return lock.hold == platform::ProblemHold::Taken || lock.hold == platform::ProblemHold::Unlockable;
}

// Says each file that could not be removed or put back, so that none is
// left behind unsaid.
void report_notes() {
    for (const std::string& note : out_take_notes()) report(note);
}

// The outputs of one input, handles first up to end: put in place together.
struct OutputGroup {
    int first = 0;
    int end = 0;
};

// Runs one conversion when its input exists and adds its outputs to `done`;
// false after a reported failure, whose outputs are removed (the old files of
// their names stay) while the other conversions go on.
template <typename Convert>
bool convert(const std::string& input, std::vector<OutputGroup>& done, Convert run) {
    RstFile file;
    const int first_output = out_count();
    std::string failure;
    try {
        if (!rst_open(file, input)) return true;  // no such input: nothing to convert
        run(file);
    } catch (const RstError& e) {
        failure = e.message;
    } catch (const OutputError& e) {
        failure = e.message;
    }
    rst_close(file);
    if (failure.empty()) {
        done.push_back(OutputGroup{first_output, out_count()});
        return true;
    }
    out_discard_from(first_output);
    report(failure);
    report_notes();
    return false;
}

}  // namespace

void conv_set_words(const CommandWords& words) { g_words = words; }

std::string conv_base_name(std::string_view problem) {
    std::string base;
    for (char ch : problem) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 32 || c >= 128) break;
        if (c == ' ') continue;
        base += ch;
    }
    const std::size_t slash = base.rfind('/');
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.erase(dot);
    return base;
}

int conv_run() {
    if (!resolve_input()) {
        out_discard_all();
        return 1;
    }
    ConvState& st = conv_state();
    const std::string& base = st.base_name;
    if (!take_problem(base)) {
        out_discard_all();
        return 1;
    }
    rshell_write_line(std::string("Writing  VERDAN database Files") + std::string(2, '\0'), 3, 2, 8);
    const std::string geo = base + ".GEO";
    if (regular_file(geo)) ::unlink(geo.c_str());
    // What a killed run left of these outputs goes first.
    out_recover({{base + ".LCD", base + ".STE"}, {base + ".LCM"}, {base + ".HTO"}});
    report_notes();
    // Each input is converted on its own, and its outputs put in place on
    // their own: one that fails costs only its own outputs.
    std::vector<OutputGroup> done;
    bool ok = convert(base + ".rst", done, [&](RstFile& f) { conv_structural(f, base); });
    ok = convert(base + ".mode", done, [&](RstFile& f) { conv_write_lcm(f, base); }) && ok;
    ok = convert(base + ".rth", done, [&](RstFile& f) { conv_write_hto(f, base); }) && ok;
    for (const OutputGroup& g : done) {
        std::string failed;
        const bool placed = out_commit(g.first, g.end, failed);
        if (!placed && failed.empty()) return 1;  // the run is ending: its outputs are gone
        if (!placed) report(failed);
        report_notes();
        ok = ok && placed;
    }
    if (!ok) return 1;
    rshell_write_line("Translation completed           ", 3, 2, 8);
    return 0;
}

}  // namespace resconv
