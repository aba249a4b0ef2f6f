// Temporary folders and whole-file helpers for tests: a folder that is made
// unique under the system's temporary directory and removed with its content
// when the owner goes out of scope; reading, writing and listing files; a
// text cut into its lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

std::vector<std::uint8_t> read_file(const std::string& path);
std::string read_text(const std::string& path);
bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool write_text(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
// Names of the regular files in a folder, sorted.
std::vector<std::string> list_files(const std::string& dir);

// The lines of a text without their line ends; a last line without an end
// counts, an empty text has none.
std::vector<std::string> lines_of(const std::string& text);
// The lines that begin with one of the prefixes, in their order.
std::vector<std::string> lines_starting_with(const std::vector<std::string>& lines,
                                             const std::vector<std::string>& prefixes);

}  // namespace testsupport
