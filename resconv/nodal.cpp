// Nodal results: displacements and reactions of every result set of a
// structural file into ".LCD", and the mode shapes of a modal file into
// ".LCM". Node records of a set or mode follow in ascending node number.
#include <cmath>
#include <cstring>

#include "formats/lcd.h"
#include "formats/lcm.h"
#include "resconv/convert.h"
#include "resconv/output.h"

namespace resconv {

// Turns down infinities, which to_single makes of values too large, and NaNs. With n = 0 it is
// true, so a set without nodes passes.
bool finite_words(const float* words, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(words[i])) return false;
    return true;
}

// Declared [[noreturn]], so rst_fail must not come back. `what` opens the message and has to read
// as its subject, as in "set 3".
void out_of_single_range(const RstFile& file, const std::string& what, const std::string& output) {
    rst_fail(file, what + " holds a value beyond the range of the single-precision words of " + output);
}

// Loads the header that conv_write_lcd takes from `file` without reading it. The order counts: an
// error in the first output leaves the second unstarted, while its early return for kinds 1 and 2
// does not.
void conv_structural(RstFile& file, const std::string& base) {
    rst_read_result_header(file, 1);
    conv_write_lcd(file, base);
    conv_write_ste(file, base);
}

// Expects the result header to be read already. Appends one record per node for each set with a
// nodal solution, noting in the header where the set starts, and writes that header last.
void conv_write_lcd(RstFile& file, const std::string& base) {
    // Copied because reading a set can restate the node count in file.header, which is taken up at
    // the end.
    const RstResultHeader hd = file.header;
    if (hd.analysis_kind == 1 || hd.analysis_kind == 2) return;  // buckling and modal: mode shapes, not loads
    const std::int32_t d = hd.dofs_per_node;
    const std::vector<std::int32_t>& codes = file.dof_codes;
    const NodeOrder order = rst_node_order(file, hd.node_table);
    const std::vector<std::int32_t> sets = rst_read_set_index(file);

    formats::LcdHeader h = formats::lcd_new_header(hd.node_count, hd.highest_node);
    h.cases_stored = hd.set_count;
    h.format = 0;
    const int out = out_create(base + ".LCD");
    // `position` counts bytes and `next_record` counts records of the same stream; both move by
    // the records written.
    std::int64_t position = formats::kLcdHeaderBytes;
    std::int32_t next_record = formats::kLcdFirstRecord;
    std::vector<float> reactions;
    std::uint8_t rec[formats::kLcdRecordSize];
    for (std::int32_t i = 1; i <= hd.set_count; ++i) {
        const std::int32_t p = sets[static_cast<std::size_t>(i - 1)];
        if (p == 0) continue;
        const RstSolutionHeader s = rst_read_solution_header(file, p, i);
        // A skipped set takes no records and its slot is not touched.
        if (s.nodal_solution <= 0) continue;
        // Tested per set and not on the total, so a file with 150 sets converts if those after 100
        // have no nodal results. It also guards the slot index: set 101 would need slot[100].
        if (i > kLcdSetSlots)
            rst_fail(file, "result set " + std::to_string(i) + " has nodal results, but " + base + ".LCD holds only " +
                               std::to_string(kLcdSetSlots) + " sets");
        // Multiplied in 64 bits, as nodes times DOFs could exceed a 32-bit integer.
        const std::int64_t values = static_cast<std::int64_t>(s.node_count) * d;
        const std::vector<double> u = rst_read_reals_count(file, s.nodal_solution, values, "nodal solution");
        if (static_cast<std::int64_t>(u.size()) < values)
            rst_fail(file, "the nodal solution of set " + std::to_string(i) + " is missing");
        // Reactions by node position and DOF code 1..7. The set's counts
        // govern its records: a node whose position lies beyond the set's
        // nodes has no values in this set and keeps zeros.
        const std::size_t set_nodes = static_cast<std::size_t>(s.node_count);
        // Seven places per node, cleared for each set. Position 2 with DOF code 3 lands at 2 * 7 +
        // 2 = 16.
        reactions.assign(static_cast<std::size_t>(s.node_count) * 7, 0.0f);
        for (const RstReaction& r : rst_read_reactions(file, s, i, d)) {
            // The reaction names its DOF by place in the file's list; the code found there picks
            // the column. Codes outside 1..7 have no word in the record and are dropped.
            const std::int32_t c = codes[static_cast<std::size_t>(r.ordinal)];
            if (c >= 1 && c <= 7)
                reactions[static_cast<std::size_t>(r.position) * 7 + static_cast<std::size_t>(c - 1)] =
                    to_single(r.value);
        }
        // Comes before the set's first record is written. Displacements are not part of this
        // check; they pass through clean_value instead.
        if (!finite_words(reactions.data(), reactions.size()))
            out_of_single_range(file, "the reactions of set " + std::to_string(i), base + ".LCD");
        std::int32_t written = 0;
        for (const auto& [node, pos] : order) {
            formats::LcdNodeRecord n;
            n.node = static_cast<std::uint32_t>(node);
            if (static_cast<std::size_t>(pos) < set_nodes) {
                // Start of the node's values: position 2 with d = 3 starts at 6.
                const std::size_t v = static_cast<std::size_t>(pos) * static_cast<std::size_t>(d);
                for (std::int32_t k = 0; k < d; ++k) {
                    const std::int32_t c = codes[static_cast<std::size_t>(k)];
                    // The DOF code, not its place in the file, decides the component: if the file
                    // lists code 2 first, its value still goes to displacement[1].
                    if (c >= 1 && c <= 6) n.displacement[c - 1] = clean_value(u[v + static_cast<std::size_t>(k)]);
                }
                const float* r = &reactions[static_cast<std::size_t>(pos) * 7];
                for (int c = 0; c < 6; ++c) n.force[c] = r[c];
                n.force7 = r[6];
            }
            formats::lcd_encode_node(n, rec);
            out_write(out, position, rec, sizeof rec);
            position += formats::kLcdRecordSize;
            ++written;
        }
        // With 5 nodes in `order` and a first record F, the sets written get {F, 5}, {F + 5, 5}
        // and so on. The slot must be set before next_record moves on.
        h.slot[i - 1] = {next_record, written};
        next_record += written;
    }
    // Record numbers count from 1, so 10 whole record lengths written give 11, the next free one.
    h.next_record = static_cast<std::int32_t>(position / formats::kLcdRecordSize + 1);
    h.node_count = file.header.node_count;  // as the last set read has stated it
    std::uint8_t head[formats::kLcdHeaderBytes];
    formats::lcd_encode_header(h, head);
    out_write(out, 0, head, sizeof head);
    out_close(out);
}

// Checks the header, the node table and the eigenvalues before creating the output. Then one pass
// writes the table of modes and a second the shapes; both rely on the same number of records per
// mode.
void conv_write_lcm(RstFile& file, const std::string& base) {
    rst_read_result_header(file, 2);
    const RstResultHeader hd = file.header;
    // Only buckling and modal files hold mode shapes; any other kind would
    // leave the run with nothing converted from the file.
    if (hd.analysis_kind != 1 && hd.analysis_kind != 2)
        throw RstError{"Nothing converted from " + file.name + ": its analysis kind " +
                       std::to_string(hd.analysis_kind) + " is neither buckling (1) nor modal (2)"};
    const std::int32_t d = hd.dofs_per_node;
    // Eigen kinds 3 and 4 store two values per mode, side by side.
    const int per_mode = (hd.eigen_kind == 3 || hd.eigen_kind == 4) ? 2 : 1;
    if (hd.mode_count > kLcmModeSlots)
        rst_fail(file, "the file holds " + std::to_string(hd.mode_count) + " modes, but " + base + ".LCM holds only " +
                           std::to_string(kLcmModeSlots));
    // The node table is located through file.dof_record_next here, where the ".LCD" writer uses
    // hd.node_table.
    const NodeOrder order = rst_node_order(file, file.dof_record_next);
    // Keeps the shape index below in range: 10 nodes with 6 DOFs need 60 values. A longer shape is
    // accepted and its surplus ignored.
    if (static_cast<std::int64_t>(hd.values_per_shape) < static_cast<std::int64_t>(hd.node_count) * d)
        rst_fail(file, "a mode shape holds fewer values than the nodes and DOFs need");
    const std::vector<double> eigen =
        rst_read_reals_count(file, hd.eigen_record, static_cast<std::int64_t>(hd.mode_count) * per_mode, "eigenvalue");
    if (static_cast<std::int64_t>(eigen.size()) < static_cast<std::int64_t>(hd.mode_count) * per_mode)
        rst_fail(file, "the eigenvalue record is missing");

    const int out = out_create(base + ".LCM");
    const std::int64_t first_byte = formats::lcm_record_offset(kLcmFirstRecord);
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(first_byte), 0);
    // Zeros the whole area before the first node record, so mode entries not filled later stay 0.
    // The entries and the header are then written over it.
    out_write(out, 0, zeros.data(), zeros.size());
    const std::int32_t records = static_cast<std::int32_t>(order.size());
    for (std::int32_t m = 0; m < hd.mode_count; ++m) {
        formats::LcmModeEntry e;
        // Worked out ahead of the shapes: with 5 nodes, mode 0 starts at record 47 and mode 1 at
        // 52. It holds because the second pass writes one record for each node in `order`, without
        // gaps.
        e.first = kLcmFirstRecord + m * records;
        // A slightly negative eigenvalue (a rigid-body mode) has frequency 0.
        const double ev = eigen[static_cast<std::size_t>(m * per_mode)];
        // Frequency is the root of the eigenvalue over 2 pi: 100 gives 10 * 0.15915494, about
        // 1.59. The test ev > 0 also turns a NaN into 0.
        e.frequency = to_single(std::sqrt(ev > 0 ? ev : 0.0) * static_cast<double>(0.15915494f));
        float f2 = 0.0f;
        if (per_mode == 2) {
            const double ev2 = eigen[static_cast<std::size_t>(m * per_mode + 1)];
            // This factor is not the same number as the one above; sharing one constant could
            // change the last bit of a frequency.
            f2 = to_single(std::sqrt(ev2 > 0 ? ev2 : 0.0) * 0.15915493866300567);
            // Copies the bits of the float, so the entry holds the single-precision word itself
            // and not a number converted from it.
            std::memcpy(&e.third, &f2, sizeof f2);
        }
        const float frequencies[2] = {e.frequency, f2};
        // f2 is 0 for modes with one value and then passes.
        if (!finite_words(frequencies, 2))
            out_of_single_range(file, "the eigenvalues of mode " + std::to_string(m + 1), base + ".LCM");
        std::uint8_t entry[formats::kLcmModeEntryBytes];
        formats::lcm_encode_mode_entry(e, entry);
        out_write(out, formats::lcm_mode_entry_offset(m), entry, sizeof entry);
    }
    std::int64_t position = first_byte;
    // Distance between two shapes in the file: two words per value and three more. With 60 values
    // it is 123, so mode 2 begins 246 after the first shape.
    const std::int64_t stride = 2 * static_cast<std::int64_t>(hd.values_per_shape) + 3;
    std::uint8_t rec[formats::kLcmRecordSize];
    for (std::int32_t m = 0; m < hd.mode_count; ++m) {
        const std::int64_t p = static_cast<std::int64_t>(hd.first_shape) + m * stride;
        // Inside the loop, so a file without modes is not refused for lacking shapes.
        if (hd.first_shape <= 0) rst_fail(file, "the mode shapes are missing");
        const std::vector<double> shape = rst_read_reals_count(file, p, hd.values_per_shape, "mode shape");
        if (static_cast<std::int64_t>(shape.size()) < hd.values_per_shape)
            rst_fail(file, "mode shape " + std::to_string(m + 1) + " is missing");
        for (const auto& [node, pos] : order) {
            formats::LcmNodeRecord n;
            n.node = node;
            // Values lie node by node in table order while records go out by node number, so the
            // place is computed from `pos` and not counted along.
            const std::size_t v = static_cast<std::size_t>(pos) * static_cast<std::size_t>(d);
            for (std::int32_t k = 0; k < d; ++k) {
                const std::int32_t c = file.dof_codes[static_cast<std::size_t>(k)];
                if (c >= 1 && c <= 6) n.value[c - 1] = clean_value(shape[v + static_cast<std::size_t>(k)]);
            }
            formats::lcm_encode_node(n, rec);
            out_write(out, position, rec, sizeof rec);
            position += formats::kLcmRecordSize;
        }
    }
    formats::LcmHeader h;
    // The number after the last record written, by the same reckoning as in the ".LCD" header.
    h.w[formats::kLcmWordRecords] = static_cast<std::int32_t>(position / formats::kLcmRecordSize + 1);
    h.w[formats::kLcmWordRecordSize] = formats::kLcmRecordSize;
    h.w[formats::kLcmWordModeSlots] = kLcmModeSlots;
    h.w[formats::kLcmWordHighestNode] = hd.highest_node;
    h.w[formats::kLcmWordKind] = hd.analysis_kind;
    h.w[formats::kLcmWordNodeCount] = hd.node_count;
    h.w[formats::kLcmWordFormat] = formats::kLcmFormat;
    std::uint8_t head[formats::kLcmHeaderBytes];
    formats::lcm_encode_header(h, head);
    // Ten 4-byte words are written; what follows them keeps what the earlier writes put there.
    out_write(out, 0, head, 40);  // the header's last five words stay 0
    out_close(out);
}

}  // namespace resconv
