// Temporary output files and their commit (see output.h). The gate keeps the
// worker from creating or renaming a file while a closed window removes them.
#include "resconv/output.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/table_file.h"
#include "resconv/state.h"

namespace resconv {
namespace {

[[noreturn]] void write_failed(const std::string& name, int err) {
    std::string text = "Error writing file " + name;
    if (err) text += std::string(": ") + std::strerror(err);
    throw OutputError{text};
}

// One output of a group being put in place. An older file of its final name
// is moved aside, onto a name of its own made beside it, until every output
// of the group is in place; it is put back when one of them cannot be.
struct Placing {
    OutputFile* out = nullptr;
    std::string aside;    // a template until mkstemp makes the file
    bool older = false;   // the final name holds an older file; `aside` exists
    bool moved = false;   // the older file is under `aside`
    bool placed = false;  // the new file is under the final name
};

// Removes a file the run made or left; one that is there and cannot be
// removed is said in `notes`, so that nothing stays behind unsaid.
void remove_file(const std::string& name, std::vector<std::string>& notes) {
    if (::unlink(name.c_str()) == 0 || errno == ENOENT) return;
    notes.push_back("Cannot remove file " + name + ": " + std::strerror(errno));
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
// files and the empty files made to take older ones. An older file that
// could not be put back stays under its other name rather than be lost.
void drop_placing(std::vector<Placing>& group, std::vector<std::string>& notes) {
    for (Placing& p : group) {
        if (!p.placed) remove_file(p.out->temp_name, notes);
        p.out->temp_name.clear();
        if (p.older && !p.moved) remove_file(p.aside, notes);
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

// True for the name mkstemp gives an older file moved aside from `leaf`:
// the leaf, ".old." and six letters or digits.
bool aside_of(const std::string& entry, const std::string& leaf) {
    const std::string stem = leaf + ".old.";
    if (entry.size() != stem.size() + 6 || entry.compare(0, stem.size(), stem) != 0) return false;
    return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(stem.size()), entry.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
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
    o.stream = std::fopen(o.temp_name.c_str(), "wb");
    if (!o.stream) {
        const int err = errno;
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
        if (!o.temp_name.empty()) remove_file(o.temp_name, st.notes);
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
        group.push_back(Placing{&o, o.final_name + ".old.XXXXXX"});
    }
    const OutputFile* refused = nullptr;
    int err = 0;
    // Every final name is looked at before any is replaced: a folder, or an
    // older file that cannot be given a place aside, refuses the group while
    // nothing has moved.
    for (Placing& p : group) {
        struct stat sb {};
        if (::lstat(p.out->final_name.c_str(), &sb) != 0) {
            if (errno == ENOENT) continue;
            err = errno;
        } else if (S_ISDIR(sb.st_mode)) {
            err = EISDIR;
        } else {
            const int fd = ::mkstemp(p.aside.data());
            if (fd >= 0) {
                ::close(fd);
                p.older = true;
                continue;
            }
            err = errno;
        }
        refused = p.out;
        break;
    }
    // Then each in turn: its older file aside, the new file under the final
    // name. A rename that fails puts back all that moved before it.
    for (Placing& p : group) {
        if (refused) break;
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
    }
    if (!refused) {
        for (Placing& p : group) {
            if (p.moved) remove_file(p.aside, st.notes);
            p.out->temp_name.clear();
        }
        return true;
    }
    undo_placing(group);
    drop_placing(group, st.notes);
    failed = "Cannot replace file " + refused->final_name + ": " + std::strerror(err ? err : EIO);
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
        if (!o.temp_name.empty()) ::unlink(o.temp_name.c_str());
        o.temp_name.clear();
    }
}


namespace {

// What a killed run left of one output: its temporary file, the older
// files moved aside from it, and whether its final name holds a file.
struct Leftover {
    std::string final_name;
    bool part = false;
    bool final_held = false;
    std::vector<std::string> asides;
};

Leftover leftover_of(const std::string& final_name) {
    Leftover l;
    l.final_name = final_name;
    struct stat sb {};
    l.part = ::lstat((final_name + ".part").c_str(), &sb) == 0;
    l.final_held = ::lstat(final_name.c_str(), &sb) == 0;
    const std::size_t slash = final_name.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : final_name.substr(0, slash + 1);
    const std::string leaf = final_name.substr(folder.size());
    if (DIR* d = ::opendir(folder.empty() ? "." : folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (aside_of(e->d_name, leaf)) l.asides.push_back(folder + e->d_name);
        ::closedir(d);
    }
    std::sort(l.asides.begin(), l.asides.end());
    return l;
}

bool holds_bytes(const std::string& name) {
    struct stat sb {};
    return ::lstat(name.c_str(), &sb) == 0 && sb.st_size > 0;
}

}  // namespace

void out_recover(const std::vector<std::vector<std::string>>& groups) {
    ConvState& st = conv_state();
    std::lock_guard<std::mutex> lock(st.gate);
    for (const std::vector<std::string>& names : groups) {
        std::vector<Leftover> group;
        for (const std::string& name : names) group.push_back(leftover_of(name));
        // Files aside are made only once every output of the group is whole,
        // and the temporary files are gone once all are placed: both at once
        // mean the kill came amid the renames, and the group goes back to its
        // older files, all of them, so that no output stays of the other run.
        bool amid = false, aside = false;
        for (const Leftover& l : group) {
            amid = amid || l.part;
            aside = aside || !l.asides.empty();
        }
        amid = amid && aside;
        for (Leftover& l : group) {
            for (const std::string& older : l.asides) {
                // An empty file aside that is not the only copy is one made to
                // take an older file that never moved.
                if (!l.final_held || (amid && holds_bytes(older))) {
                    if (std::rename(older.c_str(), l.final_name.c_str()) == 0) {
                        l.final_held = true;
                    } else {
                        st.notes.push_back("Cannot put back file " + l.final_name + " from " + older + ": " +
                                           std::strerror(errno));
                    }
                    continue;
                }
                remove_file(older, st.notes);
            }
            remove_file(l.final_name + ".part", st.notes);
        }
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
