// Readers of the solvers' result files for tests: one load case's node
// records of ".LCD", by node number. Damaged or short files give what could be
// read (never a read past the end).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "formats/lcd.h"

namespace testsupport {

// Load case `load_case` (1-based) of the ".LCD" file at `path`; the header is
// copied to `header` when given. A missing file or case gives an empty map.
std::map<std::uint32_t, formats::LcdNodeRecord> read_lcd_case(const std::string& path, int load_case,
                                                              formats::LcdHeader* header = nullptr);

}  // namespace testsupport
