// Thermal results into ".HTO": per result set one record per node with the
// temperature (DOF code 20), a second nodal value (DOF code 21), the reaction
// heat, and the element gradients and heat fluxes turned to global axes and
// averaged at the nodes.
#include <algorithm>
#include <cmath>

#include "formats/hto.h"
#include "resconv/convert.h"
#include "resconv/output.h"

namespace resconv {
namespace {

// Work row columns: 0 the contributions, 1..9 the record's words 1..9.
constexpr int kColumns = 10;

// Gives the work row column for a DOF code, which is also the number of the record word it ends
// in. The -1 for other codes tells the caller to drop the value.
int dof_column(std::int32_t code) {
    if (code == 20) return 2;
    if (code == 21) return 9;
    return -1;
}

// Reads past either end give 0, so a gradient, flux or angle record shorter than the element's
// points need adds zeros instead of reading outside the vector.
double at(const std::vector<double>& v, std::int64_t i) {
    return (i >= 0 && i < static_cast<std::int64_t>(v.size())) ? v[static_cast<std::size_t>(i)] : 0.0;
}

void rotate(const double m[3][3], double v[3]) {
    // The three products are finished before v is overwritten, since each row needs the original
    // components.
    const double r[3] = {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
                         m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
                         m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
    v[0] = r[0];
    v[1] = r[1];
    v[2] = r[2];
}

}  // namespace

// Multiplies three elementary rotations; the one about z acts first on a vector, then x, then y.
// With a = 90 and b = c = 0 the vector (1, 0, 0) turns to about (0, 1, 0). The order matters,
// because rotations about different axes do not commute.
void euler_rotation_matrix(double a, double b, double c, double m[3][3]) {
    // A more exact pi would change output: the factor differs from pi/180 by about 8e-7 of its
    // value, more than the rounding of a single-precision word.
    constexpr double kDegree = 0.01745327777777778;  // 3.14159 / 180, as the result files' angles were made
    const double ca = std::cos(a * kDegree), sa = std::sin(a * kDegree);
    const double cb = std::cos(b * kDegree), sb = std::sin(b * kDegree);
    const double cc = std::cos(c * kDegree), sc = std::sin(c * kDegree);
    // M = Ry(c) Rx(b) Rz(a)
    const double rz[3][3] = {{ca, -sa, 0}, {sa, ca, 0}, {0, 0, 1}};
    const double rx[3][3] = {{1, 0, 0}, {0, cb, -sb}, {0, sb, cb}};
    const double ry[3][3] = {{cc, 0, sc}, {0, 1, 0}, {-sc, 0, cc}};
    double t[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            t[i][j] = 0;
            // t = Rx Rz, kept apart because m is built from it below.
            for (int k = 0; k < 3; ++k) t[i][j] += rx[i][k] * rz[k][j];
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Cleared here because the caller passes the same matrix for point after point.
            m[i][j] = 0;
            for (int k = 0; k < 3; ++k) m[i][j] += ry[i][k] * t[k][j];
        }
}

// Works set by set: fills one work row per node position, averages the element part, checks the
// rows, then appends the records in the order of the node map. The header and slot table grow in
// memory meanwhile and are written last.
void conv_write_hto(RstFile& file, const std::string& base) {
    rst_read_result_header(file, 1);
    // A copy, so the row count and the sizes derived from it stay fixed while later reads work on
    // `file`.
    const RstResultHeader hd = file.header;
    const std::string name = base + ".HTO";
    const std::int32_t d = hd.dofs_per_node;
    // Slots are numbered by set, skipped sets included, so the count itself must fit. Checked
    // before the output is created.
    if (hd.set_count > kHtoSetSlots)
        rst_fail(file, "the file holds " + std::to_string(hd.set_count) + " result sets, but " + name + " holds only " +
                           std::to_string(kHtoSetSlots));
    const NodeOrder order = rst_node_order(file, hd.node_table);
    const std::vector<std::int32_t> numbers = rst_element_numbers(file);
    const auto& [descriptions, types, sets] = rst_read_element_tables(file);

    const int out = out_create(name);
    // Covers the bytes in front of the first node record. Zero filled, so the slot of a skipped
    // set stays zero.
    std::vector<std::uint8_t> head(static_cast<std::size_t>(formats::hto_record_offset(kHtoFirstRecord)), 0);
    // Runs on across sets: a set's records start where those of the last written set ended.
    std::int32_t next = kHtoFirstRecord;
    const std::size_t n = static_cast<std::size_t>(hd.node_count);
    // Indexed by position in the node table, not by node number; `order` links the two.
    std::vector<float> rows(n * kColumns);
    std::uint8_t rec[formats::kHtoRecordSize];
    for (std::int32_t i = 1; i <= hd.set_count; ++i) {
        const std::int32_t sp = sets[static_cast<std::size_t>(i - 1)];
        if (sp == 0) continue;
        const RstSolutionHeader s = rst_read_solution_header(file, sp, i);
        // One kind of solution is enough for a set to be written; the columns of the other kind
        // stay 0.
        if (s.nodal_solution <= 0 && s.element_solution <= 0) continue;
        // Needed for each set, since element values are added up in the rows and nodes without
        // values would keep those of the set before.
        std::fill(rows.begin(), rows.end(), 0.0f);
        const std::int32_t first = next;
        // Reactions are read in this branch too, so a set with element results alone has reaction
        // heat 0.
        if (s.nodal_solution > 0) {
            // The set's node count gives the length of its nodal solution;
            // positions beyond the node table hold no node and are read past.
            const std::size_t set_nodes = static_cast<std::size_t>(s.node_count);
            // Values lie node by node, d to a node. With d = 2, DOF 1 of position 3 is u[3 * 2 +
            // 1] = u[7], the last of the 8 values of four nodes.
            const std::int64_t values = static_cast<std::int64_t>(set_nodes) * d;
            const std::vector<double> u = rst_read_reals_count(file, s.nodal_solution, values, "nodal solution");
            if (static_cast<std::int64_t>(u.size()) < values)
                rst_fail(file, "the nodal solution of set " + std::to_string(i) + " is missing");
            // Positions beyond the set's own nodes keep their zeros.
            for (std::size_t j = 0; j < std::min(n, set_nodes); ++j)
                for (std::int32_t k = 0; k < d; ++k) {
                    const int col = dof_column(file.dof_codes[static_cast<std::size_t>(k)]);
                    if (col >= 0)
                        rows[j * kColumns + static_cast<std::size_t>(col)] =
                            to_single(u[j * static_cast<std::size_t>(d) + static_cast<std::size_t>(k)]);
                }
            // Reaction heat: the reaction of the temperature DOF of each node.
            for (const RstReaction& r : rst_read_reactions(file, s, i, d))
                if (file.dof_codes[static_cast<std::size_t>(r.ordinal)] == 20 && static_cast<std::size_t>(r.position) < n)
                    rows[static_cast<std::size_t>(r.position) * kColumns + 7] = to_single(r.value);
        }
        if (s.element_solution > 0) {
            const std::vector<std::int32_t> index = rst_read_ints(file, s.element_solution, "element-solution index");
            // Checked before the loop, which reads one index entry per element position.
            if (static_cast<std::int64_t>(index.size()) < s.element_count)
                rst_fail(file, "the element-solution index of set " + std::to_string(i) + " is too short");
            double m[3][3];
            // The set's element count bounds its index; positions beyond the
            // element table hold no element.
            const std::int32_t elements = std::min(s.element_count, static_cast<std::int32_t>(numbers.size()));
            // The same position selects the index entry, the element number and the description,
            // so the three must be stepped together.
            for (std::int32_t pos = 0; pos < elements; ++pos) {
                const std::int32_t ip = index[static_cast<std::size_t>(pos)];
                const std::int32_t element = numbers[static_cast<std::size_t>(pos)];
                if (ip == 0 || element == 0) continue;
                const RstElementIndex ei = rst_read_element_index(file, ip);
                const RstElementDescription desc =
                    rst_read_element_description(file, descriptions[static_cast<std::size_t>(pos)], types, element);
                const RstElementTypeInfo& type = types[static_cast<std::size_t>(desc.type)];
                if (type.code == 0) continue;  // not converted: no contribution
                // Gradient and flux share the one contribution count in column 0. An element with
                // just one of them is left out, as it would otherwise pull the average of the
                // other towards 0.
                if (ei.word[kIndexGradient] <= 0 || ei.word[kIndexFlux] <= 0) continue;
                const std::vector<double> gradient = rst_read_reals(file, ei.word[kIndexGradient], "thermal gradient");
                const std::vector<double> flux = rst_read_reals(file, ei.word[kIndexFlux], "heat flux");
                const std::vector<double> angles = rst_read_reals(file, ei.word[kIndexAngles], "element angle");
                const std::int32_t points = type.result_nodes;
                std::int32_t previous = 0;  // the first point is compared with no node
                for (std::int32_t j = 0; j < points; ++j) {
                    // Three components per point: point 2 takes entries 6, 7 and 8.
                    double gv[3] = {at(gradient, 3 * j), at(gradient, 3 * j + 1), at(gradient, 3 * j + 2)};
                    double fv[3] = {at(flux, 3 * j), at(flux, 3 * j + 1), at(flux, 3 * j + 2)};
                    if (!angles.empty()) {
                        // Up to three angles serve the whole element; more are read as three per
                        // point. With 12 angles, point 2 starts at entry 6. Without angles the
                        // vectors are used as they are.
                        const std::int64_t a0 = angles.size() > 3 ? 3 * j : 0;
                        euler_rotation_matrix(at(angles, a0), at(angles, a0 + 1), at(angles, a0 + 2), m);
                        rotate(m, gv);
                        rotate(m, fv);
                    }
                    const std::int32_t node = desc.nodes[static_cast<std::size_t>(j)];
                    // A collapsed element repeats a node in neighbouring places and must count
                    // once there: for nodes 5, 6, 7, 7 the fourth point is skipped. The comparison
                    // reaches back one point, so 5, 6, 5 adds to node 5 twice.
                    if (j > 0 && node == previous) continue;
                    previous = node;
                    // The result indexes `rows`, so a node without a position has to be refused
                    // before the row is taken.
                    const std::int32_t p = rst_node_position(order, node);
                    if (p < 0)
                        rst_fail(file, "element " + std::to_string(element) + " names node " + std::to_string(node) +
                                           ", which has no results");
                    float* row = &rows[static_cast<std::size_t>(p) * kColumns];
                    // The sum is formed in double and narrowed by to_single, so an overflow
                    // becomes an infinity that the check after averaging catches.
                    row[1] = to_single(row[1] + fv[0]);
                    row[3] = to_single(row[3] + fv[1]);
                    row[8] = to_single(row[8] + fv[2]);
                    row[4] = to_single(row[4] + gv[0]);
                    row[5] = to_single(row[5] + gv[1]);
                    row[6] = to_single(row[6] + gv[2]);
                    row[0] += 1.0f;
                }
            }
            for (std::size_t j = 0; j < n; ++j) {
                float* row = &rows[j * kColumns];
                // Skips nodes no element contributed to; 0 / 0 would give a NaN and have the whole
                // set refused.
                if (row[0] == 0.0f) continue;
                // Two elements giving flux 10 and 20 at a node leave 30 / 2 = 15. Columns 2, 7 and
                // 9 are nodal values and are not divided.
                for (int c : {1, 3, 4, 5, 6, 8}) row[c] /= row[0];
            }
        }
        // Done before the set's first record is written. The counts in column 0 are checked along
        // with the rest, which is harmless as they are finite.
        if (!finite_words(rows.data(), rows.size()))
            out_of_single_range(file, "set " + std::to_string(i), name);
        // Byte position and record number `next` advance together in the loop below; one without
        // the other would make later slots point to wrong records.
        std::int64_t position = formats::hto_record_offset(static_cast<std::uint64_t>(first));
        for (const auto& [node, pos] : order) {
            const float* row = &rows[static_cast<std::size_t>(pos) * kColumns];
            formats::HtoNodeRecord r;
            r.node = node;
            r.flux_x = row[1];
            r.temperature = row[2];
            r.flux_y = row[3];
            r.gradient[0] = row[4];
            r.gradient[1] = row[5];
            r.gradient[2] = row[6];
            r.reaction_heat = row[7];
            r.flux_z = row[8];
            r.second_value = row[9];
            formats::hto_encode_node(r, rec);
            out_write(out, position, rec, sizeof rec);
            position += formats::kHtoRecordSize;
            ++next;
        }
        // The slot goes by set number, not by how many sets were written, so skipped sets leave
        // gaps. The set number is stored as a float, which is exact up to kHtoSetSlots.
        formats::hto_encode_slot({first, static_cast<float>(i)},
                                 head.data() + formats::hto_slot_offset(static_cast<std::uint64_t>(i)));
    }
    formats::HtoHeader h;
    h.record_size = formats::kHtoRecordSize;
    h.slots = kHtoSetSlots;
    // Both step counts take the file's set count, skipped sets included.
    h.last_step = hd.set_count;
    h.saved_steps = hd.set_count;
    h.reserved = 1;
    h.node_count = hd.node_count;
    h.highest_node = hd.highest_node;
    h.element_count = hd.element_count;
    h.highest_element = hd.highest_element;
    h.steady_state = 1;
    formats::hto_encode_header(h, head.data());
    // Fills the bytes left open before the first record, now that the slots are known.
    out_write(out, 0, head.data(), head.size());
    out_close(out);
}

}  // namespace resconv
