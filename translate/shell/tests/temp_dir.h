// A fresh folder under the system's temporary folder for one test, removed
// with everything in it when the test ends; helpers to read raw file words.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "formats/endian.h"

namespace shell_test {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    static int counter = 0;
    path = std::filesystem::temp_directory_path() /
           ("shell_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

inline std::vector<unsigned char> read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Little-endian word at a byte offset; -999 when the file is too short.
inline std::int32_t word_at(const std::vector<unsigned char>& bytes, std::uint64_t offset) {
  if (offset + 4 > bytes.size()) return -999;
  return formats::le_get_i32(bytes.data() + offset);
}

}  // namespace shell_test
