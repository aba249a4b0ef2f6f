// Readers of the solvers' result files for tests: one load case's node
// records of ".LCD", by node number, one element's record of ".STE", the
// mode-shape and nodal-mass files, and a status word of the master table.
// Damaged or short files give what could be read (never a read past the end).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "formats/db_schema.h"
#include "formats/dd3.h"
#include "formats/hto.h"
#include "formats/lcd.h"
#include "formats/lcm.h"
#include "formats/ste.h"

namespace testsupport {

// Load case `load_case` (1-based) of the ".LCD" file at `path`; the header is
// copied to `header` when given. A missing file or case gives an empty map.
std::map<std::uint32_t, formats::LcdNodeRecord> read_lcd_case(const std::string& path, int load_case,
                                                              formats::LcdHeader* header = nullptr);

// The words of element `element`'s record in load case `load_case` (both
// 1-based) of the ".STE" file at `path`, word 0 first; empty when absent. The
// header is copied to `header` when given.
std::vector<float> read_ste_record(const std::string& path, int load_case, std::int32_t element,
                                   formats::SteHeader* header = nullptr);

// A mode-shape file ".LCM" of a frequency run: the header words, the mode
// table (by ascending frequency) with each entry's participation triple (from
// byte 2460) and, per entry, the node records of the mode's block by node
// number. Blocks that run past the end of the file are left empty.
struct LcmFreqHeader {
    std::int32_t last_record = 0, record_size = 0, slot_count = 0, highest_node = 0, analysis = 0, node_count = 0;
    std::int32_t modes_stored = 0, rigid_modes = 0;
    float total_mass = 0.0f;
};
struct LcmSlot {
    std::int32_t first = 0;
    float frequency = 0.0f;
    float participation[3] = {};
};
struct LcmFile {
    bool read = false;
    LcmFreqHeader header;
    std::vector<LcmSlot> slots;
    std::vector<std::map<std::int32_t, formats::LcmNodeRecord>> modes;
};
LcmFile read_lcm(const std::string& path);

// A nodal-mass file ".DD3": the kind per node number and each entry's values
// (mass, then the packed inertia for kind 7).
struct Dd3File {
    bool read = false;
    formats::Dd3Header header;
    std::map<std::int32_t, std::int32_t> kind;
    std::map<std::int32_t, std::vector<float>> values;
};
Dd3File read_dd3(const std::string& path);

// The header of a thermal result file ".HTO"; record_size 0 when the file
// holds no whole header.
formats::HtoHeader read_hto_header(const std::string& path);

// Step `step` of the .HTO file at `path` for a model of these counts:
// temperature per database node number; empty when it cannot be read.
std::map<int, double> read_hto_step(const std::string& path, int nodes, int highest, int elements, int step);

// Word `field` of the master table at `path` (a status word the solvers
// write back), read through the table layout; -12345 when it cannot be read.
std::int32_t read_mas_word(const std::string& path, formats::db::MasField field);

}  // namespace testsupport
