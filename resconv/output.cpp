// Temporary output files and their commit (see output.h). The gate keeps the
// worker from creating or renaming a file while a closed window removes them.
#include "resconv/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "formats/table_file.h"
#include "platform/own_file.h"
#include "resconv/state.h"

namespace resconv {
namespace {

[[noreturn]] void write_failed(const std::string& name, int err) {
    std::string text = "Error writing file " + name;
    if (err) text += std::string(": ") + std::strerror(err);
    throw OutputError{text};
}

// One output of a group being put in place. An older file of its final name
// is moved aside, onto a free name beside it that the group's record names,
// until every output of the group is in place; it is put back when one of
// them cannot be.
struct Placing {
    OutputFile* out = nullptr;
    std::string aside;    // where the older file goes (empty without one)
    std::string new_id;   // identity of the new file (file_identity)
    std::string old_id;   // identity of the older file (empty without one)
    bool older = false;   // the final name holds an older file
    bool moved = false;   // the older file is under `aside`
    bool placed = false;  // the new file is under the final name
};

// Removes a file the run made or left; one that is there and cannot be
// removed is said in `notes`, so that nothing stays behind unsaid.
void remove_file(const std::string& name, std::vector<std::string>& notes) {
    if (::unlink(name.c_str()) == 0 || errno == ENOENT) return;
    notes.push_back("Cannot remove file " + name + ": " + std::strerror(errno));
}

// Removes the temporary file of `o` while its name still holds the file
// the run made there: one another process put there is left alone.
void remove_temp(const OutputFile& o, std::vector<std::string>& notes) {
    if (platform::name_holds(o.temp_name, o.made)) remove_file(o.temp_name, notes);
}

// Puts the outputs of the group back as they were before the commit began:
// new files placed are taken away, older files moved aside are put back
// (the caller holds the gate). The flags keep what a step that fails leaves.
void undo_placing(std::vector<Placing>& group) {
    for (auto p = group.rbegin(); p != group.rend(); ++p) {
        const char* final_name = p->out->final_name.c_str();
        if (p->moved) {
            // Over the new file, if it was placed: the older one is back in one step.
            if (std::rename(p->aside.c_str(), final_name) == 0) p->moved = p->placed = false;
        } else if (p->placed) {
            if (::unlink(final_name) == 0 || errno == ENOENT) p->placed = false;
        }
    }
}

// Removes what a group that could not be put in place leaves: its temporary
// files. An older file that could not be put back stays under its other
// name rather than be lost.
void drop_placing(std::vector<Placing>& group, std::vector<std::string>& notes) {
    for (Placing& p : group) {
        if (!p.placed) remove_temp(*p.out, notes);
        p.out->temp_name.clear();
    }
}

// What a group that could not be put in place left under each final name.
std::string placing_outcome(const Placing& p, const OutputFile* refused) {
    const std::string& name = p.out->final_name;
    if (p.moved && p.placed) return name + " holds this run's results, its older file is " + p.aside;
    if (p.moved) return name + " is missing, its older file is " + p.aside;
    if (p.placed) return name + " holds this run's results";
    if (p.out != refused) return name + " is left as it was";
    return std::string();
}

// A file's identity as the record keeps it: its length and the time of the
// last change of its data, to the nanosecond. A rename keeps it, and so does
// a copy that keeps the file's times; a program that writes the file again,
// even in place, changes it.
std::string file_identity(const struct stat& sb) {
    return std::to_string(static_cast<long long>(sb.st_size)) + ":" +
           std::to_string(static_cast<long long>(sb.st_mtim.tv_sec)) + "." +
           std::to_string(static_cast<long long>(sb.st_mtim.tv_nsec));
}

// The identity of the file at `name` (not followed), empty when there is none.
std::string identity_of(const std::string& name) {
    struct stat sb {};
    return ::lstat(name.c_str(), &sb) == 0 ? file_identity(sb) : std::string();
}

// False, with `err` set, for an older file at `name` (of status `sb`) that
// this run may not write: one the user made read-only is not replaced.
bool may_replace(const std::string& name, const struct stat& sb, int& err) {
    if (!S_ISREG(sb.st_mode)) return true;
    const int fd = ::open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno != EACCES && errno != EPERM && errno != EROFS) return true;
    err = errno;
    return false;
}

// True for a name an older file moved aside from `leaf` takes: the leaf,
// ".old." and six letters or digits.
bool aside_of(const std::string& entry, const std::string& leaf) {
    const std::string stem = leaf + ".old.";
    if (entry.size() != stem.size() + 6 || entry.compare(0, stem.size(), stem) != 0) return false;
    return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(stem.size()), entry.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

std::string folder_of(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string leaf_of(const std::string& name) { return name.substr(folder_of(name).size()); }

// A name beside `final_name` for its older file that no file holds now:
// ".old." and six letters or digits after it. Empty, with `err` set, when
// the folder cannot be looked at or no free name turns up.
std::string free_aside(const std::string& final_name, int& err) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937_64 draw = [] {
        std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                             (static_cast<std::uint64_t>(::getpid()) << 32);
        try {
            seed ^= std::random_device{}();
        } catch (const std::exception&) {}
        return std::mt19937_64(seed);
    }();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = final_name + ".old.";
        for (int i = 0; i < 6; ++i) name += kLetters[draw() % (sizeof kLetters - 1)];
        struct stat sb {};
        if (::lstat(name.c_str(), &sb) != 0) {
            if (errno == ENOENT) return name;
            err = errno;
            return std::string();
        }
    }
    err = EEXIST;
    return std::string();
}

// Why a file could not be made anew at `name` (error `err`): what stands
// there when the name holds something that is not a regular file, else the
// system's text.
std::string creation_error(const std::string& name, int err) {
    struct stat sb {};
    if (err == EEXIST && ::lstat(name.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode)) return platform::kNotARegularFile;
    return std::strerror(err ? err : EIO);
}

// The record of a group being put in place, `<first final name>.journal`:
// before any older file moves, it names each output of the group (its leaf
// name), the name its older file goes to and the identities of the new and
// the older file, so that the next run, should this one be killed amid the
// renames, knows which files are this program's and what they hold, and
// whether another program has written under the names since. Written whole
// before the first rename and removed once the group is in place or put
// back.
constexpr const char* kJournalHead = "resconv outputs being replaced";
constexpr const char* kJournalEnd = "end";
constexpr std::size_t kLongestJournal = 1 << 16;

std::string journal_of(const std::string& final_name) { return final_name + ".journal"; }

// Writes the group's record, made anew (never over a file that is there, and
// never through a symbolic link); false with `err` set when it cannot be.
bool write_journal(const std::string& path, const std::vector<Placing>& group, int& err) {
    std::string text = std::string(kJournalHead) + "\n";
    for (const Placing& p : group)
        text += leaf_of(p.out->final_name) + "\t" + leaf_of(p.aside) + "\t" + p.new_id + "\t" + p.old_id + "\n";
    text += std::string(kJournalEnd) + "\n";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        err = errno;
        return false;
    }
    std::size_t put = 0;
    while (put < text.size()) {
        const ssize_t n = ::write(fd, text.data() + put, text.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        put += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && put == text.size()) {
        err = errno;
        put = 0;
    }
    if (put == text.size()) return true;
    ::unlink(path.c_str());
    return false;
}

}  // namespace

ConvState& conv_state() {
    static ConvState state;
    return state;
}

int out_create(const std::string& final_name) {
    ConvState& st = conv_state();
    std::lock_guard<std::mutex> lock(st.gate);
    if (st.ending) throw OutputError{"The run was stopped"};
    OutputFile o;
    o.final_name = final_name;
    o.temp_name = final_name + ".part";
    ::unlink(o.temp_name.c_str());
    // Made anew where nothing stands: never through a link or into a FIFO
    // that appears under the name meanwhile.
    const int fd = ::open(o.temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    o.stream = fd >= 0 && ::fstat(fd, &o.made) == 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!o.stream) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        // What stands under the temporary name and could not be removed (a
        // folder) is said under its own name.
        if (err == EEXIST)
            throw OutputError{"Cannot create file " + o.temp_name + ": " + creation_error(o.temp_name, err)};
        throw OutputError{"Cannot create file " + final_name + ": " + std::strerror(err)};
    }
    st.outputs.push_back(o);
    return static_cast<int>(st.outputs.size()) - 1;
}

void out_write(int handle, std::int64_t offset, const void* data, std::size_t n) {
    OutputFile& o = conv_state().outputs.at(static_cast<std::size_t>(handle));
    errno = 0;
    if (!o.stream) write_failed(o.final_name, 0);
    if (offset != o.at && !formats::stream_seek(o.stream, static_cast<std::uint64_t>(offset)))
        write_failed(o.final_name, errno);
    o.at = offset;
    if (std::fwrite(data, 1, n, o.stream) != n) {
        o.at = -1;
        write_failed(o.final_name, errno);
    }
    o.at += static_cast<std::int64_t>(n);
}

void out_close(int handle) {
    ConvState& st = conv_state();
    std::lock_guard<std::mutex> lock(st.gate);
    OutputFile& o = st.outputs.at(static_cast<std::size_t>(handle));
    if (!o.stream) return;
    errno = 0;
    bool ok = std::fflush(o.stream) == 0 && !std::ferror(o.stream);
    int err = errno;
    if (std::fclose(o.stream) != 0 && ok) {
        ok = false;
        err = errno;
    }
    o.stream = nullptr;
    if (!ok) write_failed(o.final_name, err);
}

int out_count() {
    ConvState& st = conv_state();
    std::lock_guard<std::mutex> lock(st.gate);
    return static_cast<int>(st.outputs.size());
}

void out_discard_from(int first) {
    ConvState& st = conv_state();
    std::lock_guard<std::mutex> lock(st.gate);
    for (std::size_t i = static_cast<std::size_t>(first); i < st.outputs.size(); ++i) {
        OutputFile& o = st.outputs[i];
        if (o.stream) std::fclose(o.stream);  // a write error may be waiting in it: the file goes anyway
        o.stream = nullptr;
        if (!o.temp_name.empty()) remove_temp(o, st.notes);
        o.temp_name.clear();
    }
}

bool out_commit(int first, int end, std::string& failed) {
    ConvState& st = conv_state();
    std::lock_guard<std::mutex> lock(st.gate);
    if (st.ending) return false;
    // Everything the commit needs is allocated before any file is touched, so
    // that a failed allocation cannot leave a group half in place.
    std::vector<Placing> group;
    group.reserve(static_cast<std::size_t>(std::max(0, end - first)));
    for (int i = first; i < end; ++i) {
        OutputFile& o = st.outputs.at(static_cast<std::size_t>(i));
        if (o.stream || o.temp_name.empty()) continue;
        group.push_back(Placing{&o, std::string(), std::string(), std::string()});
    }
    if (group.empty()) return true;
    const std::string journal = journal_of(group.front().out->final_name);
    const OutputFile* refused = nullptr;
    int err = 0;
    // Every final name is looked at before any is replaced: a folder, an
    // older file the run may not write, or one that cannot be given a place
    // aside, refuses the group while nothing has moved; so does a record of
    // the group that cannot be made.
    for (Placing& p : group) {
        struct stat sb {};
        if (::lstat(p.out->final_name.c_str(), &sb) != 0) {
            if (errno == ENOENT) {
                p.new_id = identity_of(p.out->temp_name);
                continue;
            }
            err = errno;
        } else if (S_ISDIR(sb.st_mode)) {
            err = EISDIR;
        } else if (!may_replace(p.out->final_name, sb, err)) {
            // refused below
        } else {
            p.aside = free_aside(p.out->final_name, err);
            p.older = !p.aside.empty();
            if (p.older) {
                p.old_id = file_identity(sb);
                p.new_id = identity_of(p.out->temp_name);
                continue;
            }
        }
        refused = p.out;
        break;
    }
    bool recorded = false;
    std::string cause;
    if (!refused) {
        recorded = write_journal(journal, group, err);
        if (!recorded) {
            refused = group.front().out;
            cause = "cannot make " + journal + ": " + creation_error(journal, err);
        }
    }
    // Then each in turn: its older file aside, the new file under the final
    // name. A rename that fails puts back all that moved before it. The
    // temporary name must hold the file the run wrote before its rename, and
    // the final name after it: a link or another file put there meanwhile
    // would otherwise take the output's name.
    const auto changed = [&](const std::string& name) {
        cause = name + " was changed by another process";
    };
    for (Placing& p : group) {
        if (refused) break;
        if (!platform::name_holds(p.out->temp_name, p.out->made)) {
            changed(p.out->temp_name);
            refused = p.out;
            break;
        }
        if (p.older) {
            if (std::rename(p.out->final_name.c_str(), p.aside.c_str()) != 0) {
                err = errno;
                refused = p.out;
                break;
            }
            p.moved = true;
        }
        if (std::rename(p.out->temp_name.c_str(), p.out->final_name.c_str()) != 0) {
            err = errno;
            refused = p.out;
            break;
        }
        p.placed = true;
        if (!platform::name_holds(p.out->final_name, p.out->made)) {
            changed(p.out->temp_name);
            refused = p.out;
            break;
        }
    }
    if (!refused) {
        // The record goes last: killed before, the next run removes the
        // older files that are left.
        for (Placing& p : group) {
            if (p.moved) remove_file(p.aside, st.notes);
            p.out->temp_name.clear();
        }
        remove_file(journal, st.notes);
        return true;
    }
    undo_placing(group);
    // The record goes before the temporary files: killed before, the next
    // run still sees which outputs never reached their names.
    if (recorded) remove_file(journal, st.notes);
    drop_placing(group, st.notes);
    failed =
        "Cannot replace file " + refused->final_name + ": " + (cause.empty() ? std::strerror(err ? err : EIO) : cause);
    for (const Placing& p : group) {
        const std::string outcome = placing_outcome(p, refused);
        if (!outcome.empty()) failed += "; " + outcome;
    }
    return false;
}

void out_discard_all() {
    ConvState& st = conv_state();
    std::lock_guard<std::mutex> lock(st.gate);
    // The streams stay open: the worker may be writing, and the process ends
    // right after this call. Removing the names is enough.
    st.ending = true;
    for (OutputFile& o : st.outputs) {
        if (!o.temp_name.empty() && platform::name_holds(o.temp_name, o.made)) ::unlink(o.temp_name.c_str());
        o.temp_name.clear();
    }
}


namespace {

bool exists(const std::string& name) {
    struct stat sb {};
    return ::lstat(name.c_str(), &sb) == 0;
}

// One output named in the record of a group a killed run was putting in
// place, and what its names hold now.
struct Recorded {
    std::string final_name;
    std::string aside;  // empty: the output had no older file
    std::string new_id, old_id;  // the recorded identities (empty: not recorded)
    bool final_new = false;      // the final name holds the killed run's new file
    bool changed = false;        // the final name holds a file written since the kill
    bool final_held = false;
    bool part = false;        // its temporary file is there: the new file never reached its name
    bool aside_held = false;  // its older file is aside
};

enum class JournalRead { None, Foreign, Unfinished, Whole };

// Reads the record of the group `names` at `path`. Only a record this
// program writes counts, naming outputs of the group and older-file names
// beside them; anything else is another file of that name and is left
// alone (Foreign). A record cut short (Unfinished, even empty: made and
// killed before its one write) was never followed: nothing moved.
JournalRead read_journal(const std::string& path, const std::vector<std::string>& names, std::vector<Recorded>& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? JournalRead::None : JournalRead::Foreign;
    std::string text;
    char buffer[4096];
    bool regular = false;
    struct stat sb {};
    if (::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode)) {
        regular = true;
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) regular = false;
            if (n <= 0 || text.size() > kLongestJournal) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    const std::string head = std::string(kJournalHead) + "\n";
    if (!regular || text.size() > kLongestJournal) return JournalRead::Foreign;
    // Made and not yet written (or cut short in its first line): the kill
    // came before the record was whole, and nothing moved.
    if (text.size() < head.size() && head.compare(0, text.size(), text) == 0) return JournalRead::Unfinished;
    if (text.compare(0, head.size(), head) != 0) return JournalRead::Foreign;
    const std::string folder = folder_of(path);
    std::vector<std::string> lines;
    std::size_t at = head.size();
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) return JournalRead::Unfinished;
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (lines.empty() || lines.back() != kJournalEnd) return JournalRead::Unfinished;
    lines.pop_back();
    for (const std::string& line : lines) {
        // The leaf, the older file's name and, but in a record of an
        // earlier version, the two identities.
        std::vector<std::string> fields;
        for (std::size_t from = 0;;) {
            const std::size_t tab = line.find('\t', from);
            fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        if (fields.size() != 2 && fields.size() != 4) return JournalRead::Foreign;
        const std::size_t tab = fields[0].size();
        Recorded r;
        r.final_name = folder + line.substr(0, tab);
        const std::string aside = fields[1];
        if (fields.size() == 4) {
            r.new_id = fields[2];
            r.old_id = fields[3];
        }
        const bool of_group = std::find(names.begin(), names.end(), r.final_name) != names.end();
        const bool twice = std::any_of(out.begin(), out.end(), [&](const Recorded& o) { return o.final_name == r.final_name; });
        if (!of_group || twice || (!aside.empty() && !aside_of(aside, line.substr(0, tab))))
            return JournalRead::Foreign;
        if (!aside.empty()) r.aside = folder + aside;
        out.push_back(r);
    }
    return JournalRead::Whole;
}

// Puts the group of a whole record in order: when every new file reached
// its name the older files still aside go; when some did and some did not
// (the kill came amid the renames), every output goes back to what its
// name held before, so that no name holds the killed run's file beside an
// older one of another. When a final name holds a file that is neither the
// killed run's new file nor its older one (a solver has written results
// there since), nothing moves: putting an older file back over it would
// pair a stale file with a newer one; each older file left aside is said.
void recover_recorded(std::vector<Recorded>& group, std::vector<std::string>& notes) {
    bool all_placed = true, any_moved = false, changed = false;
    for (Recorded& r : group) {
        const std::string now = identity_of(r.final_name);
        r.final_held = !now.empty();
        r.part = exists(r.final_name + ".part");
        // A record of an earlier version has no identities: a name holds the
        // new file when its temporary file is gone.
        const bool known = !r.new_id.empty();
        r.final_new = r.final_held && (known ? now == r.new_id : !r.part);
        r.changed = known && r.final_held && !r.final_new && now != r.old_id;
        const std::string aside_now = r.aside.empty() ? std::string() : identity_of(r.aside);
        r.aside_held = !aside_now.empty() && (r.old_id.empty() || aside_now == r.old_id);
        all_placed = all_placed && r.final_new;
        any_moved = any_moved || r.final_new || r.aside_held;
        changed = changed || r.changed;
    }
    if (!any_moved) return;
    if (changed) {
        std::string written;
        for (const Recorded& r : group)
            if (r.changed) written += (written.empty() ? "" : ", ") + r.final_name;
        for (const Recorded& r : group)
            if (r.aside_held)
                notes.push_back("Older file " + r.aside + " of a stopped run is left: " + written +
                                " written since it stopped");
        return;
    }
    for (Recorded& r : group) {
        if (all_placed) {
            if (r.aside_held) remove_file(r.aside, notes);
        } else if (r.aside_held) {
            if (std::rename(r.aside.c_str(), r.final_name.c_str()) != 0)
                notes.push_back("Cannot put back file " + r.final_name + " from " + r.aside + ": " + std::strerror(errno));
        } else if (r.aside.empty() && r.final_new) {
            remove_file(r.final_name, notes);  // the killed run's file where there was none
        }
    }
}

}  // namespace

void out_recover(const std::vector<std::vector<std::string>>& groups) {
    ConvState& st = conv_state();
    std::lock_guard<std::mutex> lock(st.gate);
    for (const std::vector<std::string>& names : groups) {
        // A killed run leaves at most one record for a group, under the
        // name of the first output it put in place.
        for (const std::string& name : names) {
            std::vector<Recorded> group;
            const std::string journal = journal_of(name);
            const JournalRead read = read_journal(journal, names, group);
            if (read == JournalRead::None || read == JournalRead::Foreign) continue;
            if (read == JournalRead::Whole) recover_recorded(group, st.notes);
            remove_file(journal, st.notes);
        }
        for (const std::string& name : names) remove_file(name + ".part", st.notes);
    }
}

std::vector<std::string> out_take_notes() {
    ConvState& st = conv_state();
    std::lock_guard<std::mutex> lock(st.gate);
    std::vector<std::string> notes;
    notes.swap(st.notes);
    return notes;
}

}  // namespace resconv
