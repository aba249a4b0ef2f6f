// A scratch folder for the platform's file tests, removed with what it holds,
// and whole-file text helpers.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace platformtest {

struct Folder {
    std::filesystem::path path;
    Folder() {
        char name[] = "/tmp/platform_files_XXXXXX";
        path = ::mkdtemp(name);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string file(const std::string& name) const { return (path / name).string(); }
};

inline std::string text_of(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace platformtest
