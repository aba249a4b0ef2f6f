// Temporary folders for the translator's tests (the suite's TempDir) and
// helpers to read raw file words.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "formats/endian.h"
#include "testsupport/temp_dir.h"

namespace shell_test {

// The suite's one temporary-folder helper.
using TempDir = testsupport::TempDir;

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
