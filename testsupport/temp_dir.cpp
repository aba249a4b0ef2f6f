// Temporary folders and whole-file helpers for tests (POSIX: mkdtemp and the
// standard filesystem library).
#include "testsupport/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace testsupport {

// Gives a test a folder of its own, with plain whole-file reads and writes beside it. The
// constructor keeps the name mkdtemp made in path_, which file() extends and the destructor uses
// to remove the tree. When mkdtemp fails path_ stays empty, and the destructor takes that as
// nothing to remove. The read helpers return an empty result for a file that cannot be opened; the
// write helpers return false.
TempDir::TempDir() {
    std::string base = std::filesystem::temp_directory_path().string() + "/suite-XXXXXX";
    // mkdtemp overwrites the six X's in place and needs a terminated buffer it may write to.
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    if (mkdtemp(name.data())) path_ = name.data();
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // The overload with an error code does not report a failed removal by throwing, which would
    // end the program from a destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

bool file_exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::vector<std::string> list_files(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        // A link that cannot be followed (to itself, to nothing) is no regular file.
        if (entry.is_regular_file(ec)) names.push_back(entry.path().filename().string());
    // A directory is walked in no set order; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // "a\nbc\n" gives two lines: after the last line end getline extracts nothing and fails.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> lines_starting_with(const std::vector<std::string>& lines,
                                             const std::vector<std::string>& prefixes) {
    std::vector<std::string> out;
    for (const std::string& line : lines)
        if (std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return line.rfind(p, 0) == 0; }))
            out.push_back(line);
    return out;
}

}  // namespace testsupport
