// Companion files: found before the deck is read, read after it. Fixed-width
// node and element lines are read field by field; a line that is not numbers
// is passed over and counted, never read in part. A file that was found but
// cannot be opened or read to its end fails the reading of the model.
#include "translate/deck/companion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "translate/deck/deck_reader.h"
#include "translate/deck/numtext.h"
#include "translate/deck/store_access.h"
#include "translate/shell/utility.h"

namespace deck {

using namespace shell;

namespace {

constexpr std::size_t kDataColumns = 80;

// Whether a companion of this name is there. A name that leads to the deck
// itself is not its companion. A symbolic link that leads to no file (or
// loops) is not one either, and is told, as it plainly meant to name one.
// Anything else there is found, also when it is not a regular file: opening it
// refuses it then, as part of the model that cannot be read.
bool present(DeckContext& d, const std::string& path, bool tell) {
    if (path.empty()) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        struct stat link {};
        if (tell && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && d.ui.note)
            d.ui.note("Companion file " + path + " is a symbolic link that leads to no file (" + std::strerror(err) +
                      "); it is not used");
        return false;
    }
    const CompanionFlags& c = d.companion;
    if ((c.deck_device != 0 || c.deck_inode != 0) && static_cast<std::uint64_t>(st.st_dev) == c.deck_device &&
        static_cast<std::uint64_t>(st.st_ino) == c.deck_inode)
        return false;
    return true;
}

// The first of the names that is there; empty when none.
std::string first_present(DeckContext& d, const std::vector<std::string>& names) {
    for (const std::string& n : names)
        if (present(d, n, true)) return n;
    return {};
}

std::string series_name(const std::string& job, int n) {
    char ext[8];
    std::snprintf(ext, sizeof ext, ".S%02d", n);
    return aux_file_name(job, ext);
}

void report(DeckContext& d, const std::string& text) {
    if (d.ui.stop_box) d.ui.stop_box(text);
}

// The system error of a read that failed, or of an open that failed.
int open_error() { return errno ? errno : EIO; }

// What opening a companion found: the file, or the system error, or (for a
// file that is neither a regular file nor a folder: a pipe, a socket, a
// device) a refusal of its own, so that no open waits for a writer and no
// endless device is read. The kind is checked before the open, and again on
// what was opened.
constexpr int kNotRegular = -1;

int kind_error(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return 0;
    return S_ISDIR(st.st_mode) ? EISDIR : kNotRegular;
}

std::FILE* open_companion(const std::string& path, int& err) {
    struct stat st {};
    errno = 0;
    if (::stat(path.c_str(), &st) != 0) {
        err = open_error();
        return nullptr;
    }
    if ((err = kind_error(st)) != 0) return nullptr;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        err = open_error();
        return nullptr;
    }
    const int fd = ::fileno(f);  // none for a stream the C library builds on other calls
    if (fd >= 0 && (::fstat(fd, &st) != 0 || (err = kind_error(st)) != 0)) {
        if (err == 0) err = open_error();
        std::fclose(f);
        return nullptr;
    }
    return f;
}

// Runs every line of the file through `line`; 0, or the system error when the
// file cannot be opened or a read fails. Lines the callback refuses are
// counted.
template <class F>
int for_each_line(const std::string& path, F line, std::int64_t& refused) {
    int err = 0;
    std::FILE* f = open_companion(path, err);
    if (f == nullptr) return err;
    LineSource src;
    src.file = f;
    // Node and element lines use their first 78 columns: a longer line holds
    // no more than this of it, however long it is.
    src.longest = kDataColumns;
    std::string text;
    while (src.next(text))
        if (!line(text)) ++refused;
    std::fclose(f);
    return src.read_error;
}

// Runs a command file through the command loop; 0, or the system error when
// the file cannot be opened or a read fails.
int run_command_file(DeckContext& d, const std::string& path) {
    int err = 0;
    std::FILE* f = open_companion(path, err);
    if (f == nullptr) return err;
    LineSource src;
    src.file = f;
    src.name = path;
    LineSource* outer = d.reading;
    deck_run_file(d, src);
    d.reading = outer;
    std::fclose(f);
    return src.read_error;
}

// A companion file that was found is part of the model: one that cannot be
// read to its end fails the reading, as the deck's own read errors do.
bool unreadable(DeckContext& d, const std::string& path, int err) {
    if (err == 0) return false;
    if (err == kNotRegular)
        report(d, "Companion file " + path + " cannot be read: it is not a regular file");
    else
        report(d, "Companion file " + path + " cannot be read: " + std::strerror(err));
    return true;
}

bool run_or_fail(DeckContext& d, const std::string& path) { return !unreadable(d, path, run_command_file(d, path)); }

bool read_data_file(DeckContext& d, const std::string& path, bool (*reader)(DeckContext&, const std::string&)) {
    std::int64_t refused = 0;
    if (unreadable(d, path, for_each_line(path, [&](const std::string& l) { return reader(d, l); }, refused)))
        return false;
    if (refused > 0) report(d, "Lines that are not numbers, passed over =" + shell::num12(refused) + "\r" + path);
    return true;
}

bool blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

std::string_view column(const std::string& line, std::size_t first, std::size_t width) {
    if (first >= line.size()) return {};
    return std::string_view(line).substr(first, width);
}

}  // namespace

std::string aux_file_name(const std::string& job_name, const std::string& ext) {
    std::string name = job_name;
    for (char c : ext)
        if (c != ' ' && c != '\0') name += c;
    return name;
}

void aux_find_files(DeckContext& d, const std::string& job_name, std::FILE* deck) {
    CompanionFlags& c = d.companion;
    c = CompanionFlags{};
    c.job_name = job_name;
    struct stat st {};
    if (deck != nullptr && ::fstat(::fileno(deck), &st) == 0) {
        c.deck_device = static_cast<std::uint64_t>(st.st_dev);
        c.deck_inode = static_cast<std::uint64_t>(st.st_ino);
    }
    const auto job = [&](const char* ext) { return aux_file_name(job_name, ext); };
    c.file28_path = first_present(d, {"FILE28.DAT", "file28.dat"});
    if (!c.file28_path.empty()) {
        c.file28 = 1;
        return;
    }
    c.element_path = first_present(d, {"FILE14.DAT", "file14.dat", job(".ELEM"), job(".elem")});
    c.element = c.element_path.empty() ? 0 : 1;
    c.node_path = first_present(d, {"FILE15.DAT", "file15.dat", job(".NODE"), job(".node")});
    c.node = c.node_path.empty() ? 0 : 1;
    c.loadstep_path = first_present(d, {"FILE23.DAT", "file23.dat"});
    if (!c.loadstep_path.empty()) {
        c.loadstep = 1;
    } else if (!job_name.empty()) {
        for (int n = 1; n <= 99; ++n)
            if (present(d, series_name(job_name, n), true)) {
                c.loadstep = 2;
                break;
            }
    }
    c.material_path = first_present(d, {"FILE29.DAT", "file29.dat", job(".MP"), job(".mp")});
    c.material = c.material_path.empty() ? 0 : 1;
}

bool aux_node_line(DeckContext& d, const std::string& line) {
    if (blank(line)) return true;
    std::int64_t node = 0;
    double x[3];
    if (!fixed_int(column(line, 0, 5), node)) return false;
    for (int i = 0; i < 3; ++i)
        if (!fixed_real(column(line, 5 + 16 * static_cast<std::size_t>(i), 16), 9, x[i])) return false;
    if (node == 0) return true;
    if (node < 1 || node > d.ts.node_limit) return false;
    const auto n = static_cast<std::int32_t>(node);
    put_i(d, TBL_NOD, n, 1, n);
    put_i(d, TBL_NOD, n, 5, 0);
    for (int i = 0; i < 3; ++i) put_r(d, TBL_NOD, n, 6 + i, static_cast<float>(x[i]));
    return true;
}

bool aux_element_line(DeckContext& d, const std::string& line) {
    if (blank(line)) return true;
    std::int64_t v[13];
    for (int i = 0; i < 13; ++i)
        if (!fixed_int(column(line, 6 * static_cast<std::size_t>(i), 6), v[i])) return false;
    const std::int64_t e = v[11];
    if (e == 0) return true;
    if (e < 1 || e > d.ts.element_limit) return false;
    for (int i = 8; i <= 10; ++i)
        if (v[i] < INT32_MIN || v[i] > INT32_MAX) return false;
    int c = 0;
    for (int i = 0; i < 8; ++i) {
        if (v[i] < INT32_MIN || v[i] > INT32_MAX) return false;
        if (v[i] != 0) c = i + 1;
    }
    const auto el = static_cast<std::int32_t>(e);
    const auto mat = static_cast<std::int32_t>(v[8]), type = static_cast<std::int32_t>(v[9]),
               real = static_cast<std::int32_t>(v[10]);
    put_i(d, TBL_ELE, el, 1, el);
    put_i(d, TBL_ELE, el, 2, type);
    put_i(d, TBL_ELE, el, 3, mat);
    put_i(d, TBL_ELE, el, 4, real);
    if (d.ts.real_constants_given == 1 && real > 0) {
        put_i(d, TBL_RLC, real, 1, real);
        put_i(d, TBL_RLC, real, 3, type);
    }
    put_i(d, TBL_ELE, el, 5, c);
    for (int i = 0; i < c; ++i) put_i(d, TBL_ELE, el, 6 + i, static_cast<std::int32_t>(v[i]));
    put_i(d, TBL_ELE, el, 41, -1);
    return true;
}

bool aux_read_files(DeckContext& d) {
    CompanionFlags& c = d.companion;
    if (c.file28 == 1 && !run_or_fail(d, c.file28_path)) return false;
    if (c.material == 1) {
        c.material = 0;
        const bool ok = run_or_fail(d, c.material_path);
        c.material = 1;
        if (!ok) return false;
    }
    if (c.node == 1 && !read_data_file(d, c.node_path, aux_node_line)) return false;
    if (c.element == 1 && !read_data_file(d, c.element_path, aux_element_line)) return false;
    if (c.loadstep == 1) {
        c.loadstep = 0;
        const bool ok = run_or_fail(d, c.loadstep_path);
        c.loadstep = 1;
        if (!ok) return false;
    } else if (c.loadstep == 2) {
        c.loadstep = 0;
        std::int32_t k = 0;
        for (int n = 1; n <= 99; ++n) {
            const std::string name = series_name(c.job_name, n);
            if (!present(d, name, false)) continue;
            ++k;
            put_i(d, TBL_MAS, 3, 31, k);
            if (!run_or_fail(d, name)) {
                c.loadstep = 2;
                return false;
            }
        }
        c.loadstep = 2;
    }
    return true;
}

}  // namespace deck
