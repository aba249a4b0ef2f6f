// Readers of the solvers' result files for tests (see results.h).
#include "testsupport/results.h"

#include <cstdio>
#include <fstream>
#include <vector>

#include "formats/endian.h"
#include "formats/table_file.h"
#include "testsupport/temp_dir.h"

namespace testsupport {

// The whole file is loaded first, so each later read is a bounds check against its size. When a
// node number occurs twice in the case, the later record replaces the earlier one.
std::map<std::uint32_t, formats::LcdNodeRecord> read_lcd_case(const std::string& path, int load_case,
                                                              formats::LcdHeader* header) {
    std::map<std::uint32_t, formats::LcdNodeRecord> out;
    const std::vector<std::uint8_t> b = read_file(path);
    if (b.size() < formats::kLcdHeaderBytes) return out;
    formats::LcdHeader h;
    formats::lcd_decode_header(b.data(), h);
    // Copied before the load case is checked, so a caller can still look at the header when the
    // case asked for is out of range. A file shorter than the header leaves the caller's copy
    // untouched.
    if (header) *header = h;
    if (load_case < 1 || load_case > formats::kLcdSlots) return out;
    const formats::LcdSlot s = h.slot[load_case - 1];
    for (std::int32_t k = 0; k < s.count; ++k) {
        const std::int64_t at = formats::lcd_record_offset(s.first + k);
        // The slot's first record and count come from the file, so each record must lie wholly
        // inside it. The first one that does not ends the loop, and the records already decoded
        // are returned.
        if (at < 0 || at + formats::kLcdRecordSize > static_cast<std::int64_t>(b.size())) break;
        formats::LcdNodeRecord n;
        formats::lcd_decode_node(b.data() + at, n);
        out[n.node] = n;
    }
    return out;
}

// The record is found in two steps: the load case's slot gives the byte position of its block, and
// the element's entry gives the place inside that block. The entry is the same for each load case.
std::vector<float> read_ste_record(const std::string& path, int load_case, std::int32_t element,
                                   formats::SteHeader* header) {
    const std::vector<std::uint8_t> b = read_file(path);
    const std::int64_t size = static_cast<std::int64_t>(b.size());
    std::vector<float> w;
    if (size < 4 * formats::kSteHeaderWords) return w;
    formats::SteHeader h;
    formats::ste_decode_header(b.data(), h);
    if (header) *header = h;
    const std::int64_t slot_at = formats::ste_slot_offset(load_case - 1);
    const std::int64_t entry_at = formats::ste_element_entry_offset(h, element);
    // Both table words must lie inside the file before either is read. The slot position comes
    // from load_case - 1, hence the lower limit of 1.
    if (load_case < 1 || slot_at + 4 > size || entry_at < 0 || entry_at + 4 > size) return w;
    const std::int32_t block = formats::le_get_i32(b.data() + slot_at);
    const std::int32_t entry = formats::le_get_i32(b.data() + entry_at);
    // Zero or a negative number in either table means there is no record to read, and the result
    // is empty.
    if (block <= 0 || entry <= 0) return w;
    // The block is a byte position, but the entry is a 1-based count of 4-byte words. A block at
    // 1000 with entry 11 puts the record at 1000 + 4 * 10 = 1040.
    const std::int64_t at = block + 4 * static_cast<std::int64_t>(entry - 1);
    if (at + 8 > size) return w;
    // Word 1 of the record holds its length in words, stored as a float, and the count includes
    // words 0 and 1. A length of 5 returns words 0 to 4, fewer if the file ends first.
    const std::int32_t len = static_cast<std::int32_t>(formats::le_get_f32(b.data() + at + 4));
    for (std::int32_t k = 0; k < len && at + 4 * k + 4 <= size; ++k)
        w.push_back(formats::le_get_f32(b.data() + at + 4 * k));
    return w;
}

// The result's read flag tells whether the mode table was taken. It stays false for a short file
// or an unusable mode count, though in the second case the header fields are already filled.
LcmFile read_lcm(const std::string& path) {
    LcmFile out;
    const std::vector<std::uint8_t> b = read_file(path);
    const std::int64_t size = static_cast<std::int64_t>(b.size());
    constexpr std::int64_t kParticipation = 2460;
    if (size < formats::lcm_record_offset(82)) return out;
    formats::LcmHeader h;
    formats::lcm_decode_header(b.data(), h);
    LcmFreqHeader& f = out.header;
    f.last_record = h.w[formats::kLcmWordRecords];
    f.record_size = h.w[formats::kLcmWordRecordSize];
    f.slot_count = h.w[formats::kLcmWordModeSlots];
    f.highest_node = h.w[formats::kLcmWordHighestNode];
    f.analysis = h.w[formats::kLcmWordKind];
    f.node_count = h.w[formats::kLcmWordNodeCount];
    f.modes_stored = h.w[formats::kLcmWordModesStored];
    f.rigid_modes = h.w[formats::kLcmWordRigidModes];
    f.total_mass = formats::lcm_total_mass(h);
    const std::int32_t count = f.modes_stored;
    // The count comes from the file and drives the table reads below, so it is limited before use.
    // With 200 modes the last participation triple ends at byte 2460 + 12 * 200 = 4860.
    if (count < 0 || count > 200) return out;
    out.read = true;
    for (std::int32_t k = 0; k < count; ++k) {
        formats::LcmModeEntry e;
        formats::lcm_decode_mode_entry(b.data() + formats::lcm_mode_entry_offset(k), e);
        LcmSlot s;
        s.first = e.first;
        s.frequency = e.frequency;
        for (int c = 0; c < 3; ++c)
            s.participation[c] = formats::le_get_f32(b.data() + kParticipation + 12 * k + 4 * c);
        // One slot and one node map are added per mode, even when the map is empty, so slots[k]
        // and modes[k] describe the same mode.
        out.slots.push_back(s);
        std::map<std::int32_t, formats::LcmNodeRecord> nodes;
        for (std::int32_t r = 0; r < f.node_count; ++r) {
            const std::int64_t at = formats::lcm_record_offset(s.first + r);
            // A block that leaves the file ends only this mode. Records before that point are
            // kept, and the next mode is still tried from its own first record.
            if (at < 0 || at + formats::kLcmRecordSize > size) break;
            formats::LcmNodeRecord n;
            formats::lcm_decode_node(b.data() + at, n);
            nodes[n.node] = n;
        }
        out.modes.push_back(std::move(nodes));
    }
    return out;
}

// After the header come one 4-byte kind per node number up to the highest, then the entries packed
// in node order. No entry positions are stored, so each is found by adding up the sizes of those
// before it.
Dd3File read_dd3(const std::string& path) {
    Dd3File out;
    const std::vector<std::uint8_t> b = read_file(path);
    const std::size_t size = b.size();
    if (size < formats::kDd3HeaderBytes) return out;
    formats::dd3_decode_header(b.data(), out.header);
    const std::int32_t H = out.header.highest_node;
    // The sign is tested first because a negative count turned into size_t would become huge. For
    // a highest node of 3 the entries start 12 bytes after the header.
    if (H < 0 || formats::kDd3HeaderBytes + 4 * static_cast<std::size_t>(H) > size) return out;
    std::size_t at = formats::kDd3HeaderBytes + 4 * static_cast<std::size_t>(H);
    for (std::int32_t n = 1; n <= H; ++n) {
        const std::int32_t kind = formats::le_get_i32(b.data() + formats::kDd3HeaderBytes + 4 * (n - 1));
        // Kind 0 takes no space in the entries, so the position does not move and the node appears
        // in neither map.
        if (kind == 0) continue;
        out.kind[n] = kind;
        const std::size_t bytes = formats::dd3_entry_bytes(kind);
        // Without a known size the next entry cannot be located, so reading ends here. The node
        // then has a kind but no values, and read stays false.
        if (bytes == 0 || at + bytes > size) return out;
        std::vector<float> v;
        for (std::size_t k = 0; k < bytes / 4; ++k) v.push_back(formats::le_get_f32(b.data() + at + 4 * k));
        out.values[n] = v;
        at += bytes;
    }
    // Only an exact fit counts as read: bytes left over after the last entry mean that the kinds
    // and the entries do not agree.
    out.read = at == size;
    return out;
}

formats::HtoHeader read_hto_header(const std::string& path) {
    formats::HtoHeader h;
    // Set before the file is opened, so a missing or short file returns this 0. The header is
    // decoded only when a full record was read.
    h.record_size = 0;
    std::uint8_t bytes[formats::kHtoRecordSize];
    std::ifstream in(path, std::ios::binary);
    if (in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) formats::hto_decode_header(bytes, h);
    return h;
}

std::map<int, double> read_hto_step(const std::string& path, int nodes, int highest, int elements, int step) {
    std::map<int, double> out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    std::vector<float> t;
    std::vector<std::uint8_t> present;
    const auto st = formats::hto_read_step(f, {nodes, highest, elements}, step, t, present);
    // Closed before the status is looked at, so that both outcomes release the file.
    std::fclose(f);
    if (st != formats::HtoStatus::ok) return out;
    // Values are indexed from 0 and nodes from 1, so t[0] belongs to node 1. Nodes not marked
    // present are left out instead of appearing with a meaningless temperature.
    for (std::size_t i = 0; i < t.size(); ++i)
        if (present[i]) out[static_cast<int>(i) + 1] = t[i];
    return out;
}

std::int32_t read_mas_word(const std::string& path, formats::db::MasField field) {
    formats::TableReader r;
    if (formats::table_reader_open(r, path, formats::kSolverDescriptorPages) != formats::TableStatus::ok) return -12345;
    std::vector<std::uint8_t> page;
    // Stays in place when the page cannot be read or is too short for the word.
    std::int32_t v = -12345;
    // Records count from 0 but are read as pages from 1, and the word is a 4-byte index into the
    // page. Record 0, word 3 is bytes 12 to 15 of page 1, which must hold at least 16 bytes.
    if (formats::table_reader_read(r, static_cast<std::uint32_t>(field.record) + 1, page) == formats::TableStatus::ok &&
        page.size() >= 4 * static_cast<std::size_t>(field.word) + 4)
        v = formats::le_get_i32(page.data() + 4 * field.word);
    formats::table_reader_close(r);
    return v;
}

}  // namespace testsupport
