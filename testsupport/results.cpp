// Readers of the solvers' result files for tests (see results.h).
#include "testsupport/results.h"

#include <vector>

#include "testsupport/temp_dir.h"

namespace testsupport {

std::map<std::uint32_t, formats::LcdNodeRecord> read_lcd_case(const std::string& path, int load_case,
                                                              formats::LcdHeader* header) {
    std::map<std::uint32_t, formats::LcdNodeRecord> out;
    const std::vector<std::uint8_t> b = read_file(path);
    if (b.size() < formats::kLcdHeaderBytes) return out;
    formats::LcdHeader h;
    formats::lcd_decode_header(b.data(), h);
    if (header) *header = h;
    if (load_case < 1 || load_case > formats::kLcdSlots) return out;
    const formats::LcdSlot s = h.slot[load_case - 1];
    for (std::int32_t k = 0; k < s.count; ++k) {
        const std::int64_t at = formats::lcd_record_offset(s.first + k);
        if (at < 0 || at + formats::kLcdRecordSize > static_cast<std::int64_t>(b.size())) break;
        formats::LcdNodeRecord n;
        formats::lcd_decode_node(b.data() + at, n);
        out[n.node] = n;
    }
    return out;
}

}  // namespace testsupport
