// Element results of a structural file into ".STE": one block per result set
// with element results, one record of single-precision words per element,
// laid out by the element's record class. The element table comes from the
// first stored set; every later block holds the records of that set's
// elements with results, back to back.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/endian.h"
#include "formats/ste.h"
#include "resconv/convert.h"
#include "resconv/output.h"

namespace resconv {
namespace {

// Value i of a record, 0 beyond its end (an absent or short record).
double at(const std::vector<double>& v, std::int64_t i) {
    // Both ends are tested because an absent record arrives as an empty vector: the formulas below
    // can then read fixed positions without checking sizes first, and get 0.
    return (i >= 0 && i < static_cast<std::int64_t>(v.size())) ? v[static_cast<std::size_t>(i)] : 0.0;
}

// Component c of six-component group g, with components 4 and 5 exchanged.
double swapped(const std::vector<double>& v, std::int64_t g, int c) {
    // Counted from 0, so output component 4 reads source component 5 and the reverse. For g = 2
    // and c = 4 the value comes from index 6 * 2 + 5 = 17.
    static const int kSwap[6] = {0, 1, 2, 3, 5, 4};
    return at(v, 6 * g + kSwap[c]);
}

// The record under construction: writes outside its length are dropped; a
// value beyond the single range becomes an infinity, which the writer refuses.
struct Record {
    std::vector<float>& w;
    void set(std::int64_t i, double v) {
        if (i >= 0 && i < static_cast<std::int64_t>(w.size())) w[static_cast<std::size_t>(i)] = to_single(v);
    }
    void add(std::int64_t i, double v) {
        // The running sum is rounded to single after each addition, since the record itself is the
        // accumulator. This relies on the record having been zeroed before the first add.
        if (i >= 0 && i < static_cast<std::int64_t>(w.size()))
            w[static_cast<std::size_t>(i)] = to_single(w[static_cast<std::size_t>(i)] + v);
    }
    double get(std::int64_t i) const {
        // Returns the value as already rounded to single, not the double that was handed to set.
        return (i >= 0 && i < static_cast<std::int64_t>(w.size())) ? w[static_cast<std::size_t>(i)] : 0.0;
    }
};

// a / b as a value per volume: 0 when the volume b is 0 or so small that the
// quotient would not be a finite single (a degenerate element has no
// meaningful value per volume).
double ratio(double a, double b) {
    if (b == 0.0) return 0.0;
    const double q = a / b;
    // The quotient is tested as a single but returned as a double. 1e10 / 1e-30 = 1e40 is a finite
    // double beyond the single range, so it gives 0 here instead of an infinity in the record.
    return std::isfinite(to_single(q)) ? q : 0.0;
}

// Force magnitudes at the two nodes of a truss from the DOF codes 1..3.
void truss_forces(Record& r, const SteInputs& in, const int dof_flags[31], std::int64_t d) {
    // The force record holds values for active DOFs only, d per node, so i counts active codes
    // while c walks all three. With codes 1 and 2 active, d is 2 and forces {3, 4, 6, 8} give
    // magnitudes 5 and 10.
    double a = 0, b = 0;
    std::int64_t i = 0;
    for (int c = 1; c <= 3; ++c) {
        if (!dof_flags[c]) continue;
        a += at(in.forces, i) * at(in.forces, i);
        b += at(in.forces, d + i) * at(in.forces, d + i);
        ++i;
    }
    r.set(7, std::sqrt(a));
    r.set(8, std::sqrt(b));
}

}  // namespace

// Maps an element type code to the class that selects its record length; 0 means the code is not
// known. A class alone does not promise a record: codes 21, 27, 28 and 30 to 40 have one, but
// ste_record_length has no case for it and gives length 0.
int ste_record_class(std::int32_t code) {
    if (code >= 30 && code <= 40) return 40;
    switch (code) {
    case 1: return 2;
    case 2: return 24;
    case 3: return 1;
    case 4: return 1;
    case 8: return 2;
    case 9: return 3;
    case 11: return 17;
    case 14: return 5;
    case 17: return 19;
    case 18: return 18;
    case 21: return 11;
    case 27: return 20;
    case 28: return 31;
    case 29: return 4;
    case 42: return 8;
    case 43: return 7;
    case 44: return 12;
    case 45: return 6;
    case 46: return 32;
    case 53: return 10;
    case 54: return 13;
    case 63: return 9;
    case 64: return 14;
    case 72: return 33;
    case 91: return 30;
    case 92: return 22;
    case 93: return 29;
    case 94: return 34;
    case 98: return 21;
    default: return 0;
    }
}

// Gives the record's length in single-precision words and its layered flag, which goes into word
// 4. The constants must agree with the positions written by ste_fill_element_record, because
// Record silently drops writes past the end. For example, 8 * n + 29 is 29 leading words and 8 per
// node, so 6 nodes give 77.
SteLength ste_record_length(std::int32_t code, std::int32_t nodes, std::int32_t layers) {
    // Widened to 64 bits before multiplying, so that a large layer count cannot overflow the
    // products below.
    const std::int64_t n = nodes, l = layers;
    switch (ste_record_class(code)) {
    case 1:
    case 3: return {31, 0};
    case 2:
    case 18: return {12, 0};
    case 4: return {50, 1};
    case 5: return {10, 1};
    case 6:
    case 8:
    case 24: return {8 * n + 29, 0};
    case 7:
    case 9: return {104, 0};
    case 10: return {89 * l + 15, 1};
    case 12:
    case 14: return {119, 0};
    case 13: return {104 * l + 15, 1};
    case 17: return {30, 0};
    case 19: return {55, 0};
    case 21:
    case 33: return {61, 0};
    case 22: return {109, 0};
    case 29: return {194, 1};
    case 30: return {179 * l + 15, 1};
    case 32: return {86 * l + 7, 1};
    case 34: return {134 * l + 15, 1};
    default: return {0, 0};
    }
}

// Finds the two corner nodes between which a mid-side node lies. All node numbers here count from
// 1. For code 92, node 8 gives corners 1 and 4. When the code or node is not in a table the result
// is false and a and b keep their values.
bool ste_midside_corners(std::int32_t code, int midside, int& a, int& b) {
    static const int k2[][3] = {{4, 1, 2}, {5, 2, 3}, {6, 3, 1}};
    static const int k42[][3] = {{5, 1, 2}, {6, 2, 3}, {7, 3, 4}, {8, 4, 1}};
    static const int k45[][3] = {{9, 1, 2},  {10, 2, 3}, {11, 3, 4}, {12, 4, 1}, {13, 5, 6}, {14, 6, 7},
                                 {15, 7, 8}, {16, 8, 5}, {17, 1, 5}, {18, 2, 6}, {19, 3, 7}, {20, 4, 8}};
    static const int k92[][3] = {{5, 1, 2}, {6, 2, 3}, {7, 3, 1}, {8, 1, 4}, {9, 2, 4}, {10, 3, 4}};
    const int(*t)[3] = nullptr;
    int n = 0;
    switch (code) {
    case 2:
        t = k2;
        n = 3;
        break;
    case 42:
        t = k42;
        n = 4;
        break;
    case 45:
        t = k45;
        n = 12;
        break;
    case 92:
        t = k92;
        n = 6;
        break;
    default: return false;
    }
    for (int i = 0; i < n; ++i)
        if (t[i][0] == midside) {
            a = t[i][1];
            b = t[i][2];
            return true;
        }
    return false;
}

// Builds one element's record in `out` and returns its full length in words. Length 0 means the
// type has no record. A length above kSteBufferWords is returned unshortened while `out` holds
// only zeros up to that limit, so the caller must check the result before reading `out`.
std::int64_t ste_fill_element_record(std::int32_t element, const RstElementTypeInfo& type,
                                     const std::vector<std::int32_t>& nodes, const SteInputs& in,
                                     const std::vector<std::int32_t>& dof_codes, const int dof_flags[31],
                                     std::vector<float>& out) {
    const std::int32_t code = type.code;
    const std::int64_t n = type.nodes, p = type.result_nodes;
    const std::int64_t d = static_cast<std::int64_t>(dof_codes.size());
    // Layered shells: as many layers as the stress record holds 12 values per
    // point for (none without a stress record or points).
    std::int64_t layers = 1;
    // The division drops an incomplete last layer. With 4 result nodes, 96 stress values make 96 /
    // 48 = 2 layers.
    if (code == 53 || code == 54 || code == 91)
        layers = p > 0 ? static_cast<std::int64_t>(in.stress.size()) / (12 * p) : 0;
    // The layer count is limited before it is narrowed to 32 bits, so that a huge stress record
    // cannot wrap to a small or negative count.
    const SteLength len =
        ste_record_length(code, type.nodes, static_cast<std::int32_t>(std::min<std::int64_t>(layers, 1 << 20)));
    // The caller passes the same vector for element after element; assigning zeros clears the
    // previous record, gives unset words the value 0 and prepares the sums built with add.
    out.assign(static_cast<std::size_t>(std::clamp<std::int64_t>(len.words, 0, kSteBufferWords)), 0.0f);
    if (len.words == 0 || len.words > kSteBufferWords) return len.words;
    Record r{out};
    // A node list shorter than the type's node count gives node number 0 for the places beyond its
    // end.
    auto node = [&](std::int64_t j) {
        return j < static_cast<std::int64_t>(nodes.size()) ? nodes[static_cast<std::size_t>(j)] : 0;
    };
    // Words 0 to 5 are the head common to all record classes; word 6 is not set by any case and
    // stays 0.
    r.set(0, element);
    r.set(1, static_cast<double>(len.words));
    r.set(2, code);
    r.set(3, static_cast<double>(n));
    r.set(4, len.layered);
    r.set(5, static_cast<double>(layers));
    // Value 0 serves as the volume: value 1 is divided by it wherever a value per volume is
    // stored.
    const double g0 = at(in.values, 0), g1 = at(in.values, 1);
    switch (code) {
    case 1:
    case 8:
        truss_forces(r, in, dof_flags, d);
        r.set(9, at(in.stress, 0));
        r.set(10, at(in.stress, 1));
        break;
    case 18: truss_forces(r, in, dof_flags, d); break;
    case 11: {
        for (int c = 0; c < 6; ++c) r.set(7 + c, swapped(in.stress, 0, c));
        // i runs on across both loops because forces are packed by active DOF, while each
        // component keeps its fixed word. With only DOFs 1 to 3 active, node 0 fills words 15 to
        // 17, words 18 to 20 stay 0, and node 1 takes forces 3 to 5 into words 22 to 24.
        std::int64_t i = 0;
        for (std::int64_t j = 0; j < n; ++j) {
            r.set(14 + 7 * j, node(j));
            for (int c = 0; c < 6; ++c)
                if (dof_flags[c + 1]) r.set(15 + 7 * j + c, at(in.forces, i++));
        }
        break;
    }
    case 3:
    case 4:
    case 9:
    case 17: {
        static const int kPlain[6] = {0, 1, 2, 3, 4, 5};
        static const int kPipe[6] = {0, 2, 1, 3, 5, 4};
        // Code 4 exchanges components 1 and 2 as well as 4 and 5 of each point's beam values; the
        // other codes of this group keep the stored order.
        const int* order = code == 4 ? kPipe : kPlain;
        // Each result node takes 12 words: its number, six beam values, one word left 0, and four
        // stress values. Two result nodes therefore end at word 30, which fills the 31-word record
        // exactly.
        for (std::int64_t j = 0; j < p; ++j) {
            r.set(7 + 12 * j, node(j));
            for (int c = 0; c < 6; ++c) r.set(8 + 12 * j + c, at(in.beam, 6 * j + order[c]));
            for (int t = 0; t < 4; ++t) r.set(15 + 12 * j + t, at(in.stress, 4 * j + t));
        }
        break;
    }
    case 2:
    case 42:
    case 45:
    case 72:
    case 92:
    case 98: {
        // Only corner nodes enter the element averages below; the other result nodes keep their
        // own stresses but do not count in the mean.
        const int corners = code == 2 ? 3 : (code == 45 ? 8 : 4);
        r.set(13, ratio(g1, g0));
        r.set(28, g1);
        for (std::int64_t j = 0; j < p; ++j) {
            r.set(29 + 8 * j, node(j));
            for (int c = 0; c < 6; ++c) {
                r.set(30 + 8 * j + c, swapped(in.stress, j, c));
                // Each corner adds its share straight into the average: four corner values 10, 20,
                // 30 and 40 add 2.5, 5, 7.5 and 10 and leave 25. Strain goes to words 7 to 12 and
                // stress to words 14 to 19.
                if (j < corners) {
                    r.add(7 + c, swapped(in.strain, j, c) / corners);
                    r.add(14 + c, swapped(in.stress, j, c) / corners);
                }
            }
        }
        // Nodes without stored results get the mean of their two corners. This must follow the
        // loop above, because it reads the corner stresses back from the record. For code 92 the
        // node at j = 4 lies between corners 1 and 2, so word 62 becomes the mean of words 30 and
        // 38.
        if ((code == 2 || code == 42 || code == 45 || code == 92) && p < n) {
            for (std::int64_t j = p; j < n; ++j) {
                r.set(29 + 8 * j, node(j));
                int a = 0, b = 0;
                // A node that is not in the mid-side table keeps its number and zero stresses.
                if (!ste_midside_corners(code, static_cast<int>(j + 1), a, b)) continue;
                for (int c = 0; c < 6; ++c)
                    r.set(30 + 8 * j + c, (r.get(30 + 8 * (a - 1) + c) + r.get(30 + 8 * (b - 1) + c)) / 2);
            }
        }
        break;
    }
    case 43:
    case 44:
    case 53:
    case 54:
    case 63:
    case 64:
    case 91:
    case 93:
    case 94: {
        const int corners = (code == 43 || code == 53 || code == 63 || code == 94) ? 3 : 4;
        // Words per layer. The first 15 words of the record belong to the whole element, and each
        // layer's own words start at b + 15. With n = 4 a block is 104 words, so layer 1 starts at
        // word 119, in step with the 104 * l + 15 words of code 54.
        const std::int64_t block = 15 * n + 44;
        // The record stores the first six components for all points of all layers, then the second
        // six. With 2 layers of 4 points q is 48, and q / 6 = 8 groups separate the two: point 0
        // of layer 1 uses groups 4 and 12.
        const std::int64_t q = 6 * layers * p;  // start of the second six components per point
        for (std::int64_t l = 0; l < layers; ++l) {
            const std::int64_t b = l * block;
            const std::int64_t g = l * p;  // this layer's first point group
            // The element has one value and one volume for all its layers, so each layer gets an
            // equal share of the value, and the value per volume is divided by the layer count
            // too. With 0 layers the loop does not run, so nothing is divided by zero.
            r.set(b + 21, ratio(g1, static_cast<double>(layers) * g0));
            r.set(b + 28, g1 / static_cast<double>(layers));
            for (std::int64_t j = 0; j < n; ++j) {
                r.set(b + 59 + 15 * j, node(j));
                if (j >= p) continue;  // a mid-side node: no values of its own
                for (int c = 0; c < 6; ++c) {
                    if (j < corners) {
                        // The averaged forces in words 7 to 12 belong to the element, not to a
                        // layer. Adding them in every layer would multiply them by the layer
                        // count.
                        if (l == 0) r.add(7 + c, at(in.forces, 6 * j + c) / corners);
                        r.add(b + 15 + c, swapped(in.strain, g + j, c) / corners);
                        r.add(b + 22 + c, swapped(in.strain, q / 6 + g + j, c) / corners);
                        r.add(b + 29 + c, swapped(in.stress, g + j, c) / corners);
                        r.add(b + 44 + c, swapped(in.stress, q / 6 + g + j, c) / corners);
                    }
                    r.set(b + 60 + 15 * j + c, swapped(in.stress, g + j, c));
                    r.set(b + 67 + 15 * j + c, swapped(in.stress, q / 6 + g + j, c));
                }
            }
        }
        break;
    }
    case 14: {
        // The forces are packed by active DOF: when only DOF 2 is active, force 0 goes to word 8
        // and word 7 stays 0.
        std::int64_t i = 0;
        if (dof_flags[1]) r.set(7, at(in.forces, i++));
        if (dof_flags[2]) r.set(8, at(in.forces, i++));
        break;
    }
    case 29: {
        for (int k = 0; k < 3; ++k) r.set(7 + k, node(k));
        // Not reset between the two passes, so the second node's values continue where the first
        // node's ended. The passes fill words 10 to 15 and 28 to 33, then 22 to 27 and 40 to 45.
        std::int64_t i = 0;
        for (int k : {10, 22})
            for (int c = 0; c < 6; ++c)
                if (dof_flags[c + 1]) {
                    r.set(k + c, at(in.forces, i));
                    r.set(k + 18 + c, at(in.stress, i));
                    ++i;
                }
        break;
    }
    case 46:
        // Strain and stress keep their stored component order here, without the exchange that
        // swapped makes.
        for (int c = 0; c < 6; ++c) r.set(7 + c, at(in.strain, c));
        for (std::int64_t j = 0; j < n; ++j) {
            r.set(29 + 8 * j, node(j));
            for (int c = 0; c < 6; ++c) r.set(30 + 8 * j + c, at(in.stress, 6 * j + c));
        }
        break;
    default: break;
    }
    return len.words;
}

// Writes the blocks first, from data_start on, and the header with its tables last, since block
// offsets and element places are known only after the sets have been read. The first stored set
// fixes the layout that the later ones must follow.
void conv_write_ste(RstFile& file, const std::string& base) {
    const RstResultHeader hd = file.header;
    const std::string name = base + ".STE";
    int dof_flags[31] = {};
    for (std::int32_t c : file.dof_codes)
        if (c >= 1 && c <= 30) dof_flags[c] = 1;
    const std::vector<std::int32_t> numbers = rst_element_numbers(file);
    // Element number -> position, in ascending element number.
    std::vector<std::pair<std::int32_t, std::int32_t>> order;
    // Positions with element number 0 are left out; an entry for them would give index -1 into the
    // element table below.
    for (std::size_t i = 0; i < numbers.size(); ++i)
        if (numbers[i] != 0) order.emplace_back(numbers[i], static_cast<std::int32_t>(i));
    std::sort(order.begin(), order.end());
    const auto& [descriptions, types, sets] = rst_read_element_tables(file);

    const int out = out_create(name);
    std::vector<std::int32_t> table(static_cast<std::size_t>(hd.highest_element), 0);
    // Record length of each element in the first stored set, and that set's block size.
    std::vector<std::int64_t> lengths(static_cast<std::size_t>(hd.highest_element), 0);
    std::int64_t block_bytes = 0;
    std::int32_t slots[2 * kSteSetSlots] = {};
    // The header: a case table of 100 block offsets followed by 100 set ordinals.
    formats::SteHeader h = formats::ste_new_header(hd.highest_element, hd.element_count, hd.node_count);
    h.w[formats::kSteWordCaseTable] = 2 * kSteSetSlots;
    h.w[formats::kSteWordCasesStored] = hd.set_count;
    h.w[formats::kSteWordBlockWords] = 4;
    h.w[formats::kSteWordSetOrdinals] = 1;
    // Computed from the header as filled in above, so any change to the header words must come
    // before this call; the blocks start at this offset.
    const std::int64_t data_start = formats::ste_data_offset(h);
    std::int64_t position = data_start;
    int stored = 0;
    std::vector<float> record;
    std::vector<std::uint8_t> bytes;
    for (std::int32_t i = 1; i <= hd.set_count; ++i) {
        const std::int32_t sp = sets[static_cast<std::size_t>(i - 1)];
        if (sp == 0) continue;
        const RstSolutionHeader s = rst_read_solution_header(file, sp, i);
        if (s.element_solution <= 0) continue;
        // Checked before the slot is written, because `slots` has room for exactly this many
        // offsets and as many ordinals.
        if (stored == kSteSetSlots)
            rst_fail(file, "more than " + std::to_string(kSteSetSlots) + " result sets have element results; " + name +
                               " holds only " + std::to_string(kSteSetSlots));
        const std::vector<std::int32_t> index = rst_read_ints(file, s.element_solution, "element-solution index");
        if (static_cast<std::int64_t>(index.size()) < s.element_count)
            rst_fail(file, "the element-solution index of set " + std::to_string(i) + " is too short");
        // Tested before the byte position is narrowed to the 32-bit slot below.
        if (!formats::ste_block_fits(position, 0)) rst_fail(file, "the element results are too large for " + name);
        slots[stored] = static_cast<std::int32_t>(position);
        // The ordinal counts stored sets, not result sets: if only sets 1 and 3 have element
        // results, they get ordinals 1 and 2.
        slots[kSteSetSlots + stored] = stored + 1;
        ++stored;
        // The first stored set lays out the block: its records back to back,
        // their places in the element table. Every later block has the same
        // places and length, so that the one table serves every set: an
        // element without results in a later set keeps a zero record there.
        const std::int64_t block_start = position;
        // wp is the current record's place in the block, in words counted from 1, so that 0 in the
        // table can mean no record.
        std::int64_t wp = 1, previous = 0;
        for (const auto& [element, pos] : order) {
            const std::size_t e = static_cast<std::size_t>(element - 1);
            if (stored > 1 && table[e] == 0) continue;  // no record in the first set: none later
            // The set's own element count bounds its index: elements at later
            // positions have no results in this set.
            const std::int32_t ip = pos < s.element_count ? index[static_cast<std::size_t>(pos)] : 0;
            std::int64_t words = 0;
            if (ip != 0) {
                const RstElementIndex ei = rst_read_element_index(file, ip);
                const RstElementDescription desc =
                    rst_read_element_description(file, descriptions[static_cast<std::size_t>(pos)], types, element);
                const RstElementTypeInfo& type = types[static_cast<std::size_t>(desc.type)];
                SteInputs in;
                in.stress = rst_read_reals(file, ei.word[kIndexStress], "stress");
                in.forces = rst_read_reals(file, ei.word[kIndexForces], "nodal force");
                in.strain = rst_read_reals(file, ei.word[kIndexStrain], "elastic strain");
                in.values = rst_read_reals(file, ei.word[kIndexValues], "element value");
                in.beam = rst_read_reals(file, ei.word[kIndexBeam], "beam value");
                words = ste_fill_element_record(element, type, desc.nodes, in, file.dof_codes, dof_flags, record);
                // Must come before the record is used: an over-long record was cut to the buffer
                // size, and the loops below would read past its end.
                if (words > kSteBufferWords)
                    rst_fail(file, "the record of element " + std::to_string(element) + " would hold " +
                                       std::to_string(words) + " words; " + name + " records hold at most " +
                                       std::to_string(kSteBufferWords));
            } else if (stored == 1) {
                continue;
            }
            std::int64_t at = position;
            if (stored == 1) {
                // Moves on by the length of the record before this one. Records of 12 and 31 words
                // get places 1 and 13, and the next one gets 44. A type without a record has
                // length 0 and takes no room.
                wp += previous;
                if (words != 0) table[e] = static_cast<std::int32_t>(wp);
                previous = words;
                lengths[e] = words;
            } else {
                // Turns the 1-based word place into a byte offset: place 13 lies 4 * 12 = 48 bytes
                // after the block's start.
                at = block_start + 4 * (static_cast<std::int64_t>(table[e]) - 1);
                if (ip == 0) {
                    words = lengths[e];
                    record.assign(static_cast<std::size_t>(words), 0.0f);
                } else if (words != lengths[e]) {
                    rst_fail(file, "the record of element " + std::to_string(element) + " in set " +
                                       std::to_string(i) + " differs in length from the first set's");
                }
            }
            if (words == 0) continue;
            if (!finite_words(record.data(), static_cast<std::size_t>(words)))
                out_of_single_range(file, "the record of element " + std::to_string(element) + " in set " +
                                              std::to_string(i),
                                    name);
            if (!formats::ste_block_fits(at, 4 * words)) rst_fail(file, "the element results are too large for " + name);
            bytes.resize(static_cast<std::size_t>(4 * words));
            for (std::int64_t w = 0; w < words; ++w)
                formats::le_put_f32(bytes.data() + 4 * w, record[static_cast<std::size_t>(w)]);
            out_write(out, at, bytes.data(), bytes.size());
            // Only the first stored set moves the position record by record; later sets write at
            // table places, and the position jumps by a whole block after the loop.
            if (stored == 1) position += 4 * words;
        }
        if (stored == 1) block_bytes = position - block_start;
        position = block_start + block_bytes;
    }
    // Covers everything before the first block, zero-filled so that bytes which no field sets are
    // defined in the file.
    std::vector<std::uint8_t> head(static_cast<std::size_t>(data_start), 0);
    formats::ste_encode_header(h, head.data());
    for (int s = 0; s < 2 * kSteSetSlots; ++s) formats::le_put_i32(head.data() + formats::ste_slot_offset(s), slots[s]);
    // One entry for each number up to the highest element; numbers that are unused or have no
    // record keep 0.
    for (std::int32_t e = 1; e <= hd.highest_element; ++e)
        formats::le_put_i32(head.data() + formats::ste_element_entry_offset(h, e), table[static_cast<std::size_t>(e - 1)]);
    out_write(out, 0, head.data(), head.size());
    out_close(out);
}

}  // namespace resconv
