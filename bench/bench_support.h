// Helpers shared by the programs that time a solver against ccx: the build
// folder the programs sit in, the size of a block mesh given as NXxNYxNZ, and
// a section of a text report.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// The folder of this executable's build tree: <build>/bench/<exe>.
inline std::string build_dir() {
    if (const char* env = std::getenv("SUITE_BINARY_DIR")) return env;
    std::vector<char> buf(4096);
    const ssize_t len = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (len <= 0) return ".";
    std::string exe(buf.data(), static_cast<std::size_t>(len));
    exe = exe.substr(0, exe.rfind('/'));
    return exe.substr(0, exe.rfind('/'));
}

// "NXxNYxNZ" with three positive counts.
inline bool parse_dims(const char* text, int& nx, int& ny, int& nz) {
    return std::sscanf(text, "%dx%dx%d", &nx, &ny, &nz) == 3 && nx > 0 && ny > 0 && nz > 0;
}

// The non-blank lines of `text` after the one containing `from`, up to and
// including the one containing `to`.
inline std::string section(const std::string& text, const std::string& from, const std::string& to) {
    const std::size_t a = text.find(from);
    if (a == std::string::npos) return {};
    std::istringstream in(text.substr(a));
    std::string line, out;
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" =") == std::string::npos) continue;
        out += line + "\n";
        if (line.find(to) != std::string::npos) break;
    }
    return out;
}

}  // namespace bench
