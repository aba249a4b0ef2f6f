// Writer of small ANSYS binary result files for tests (see
// ansys_result_writer.h). Written from the record description alone.
#include "testsupport/ansys_result_writer.h"

#include <algorithm>
#include <cstring>

#include "testsupport/temp_dir.h"

namespace testsupport {

// Zero-fills the front of the image up to word 146, where both builders put the DOF codes. The
// 40-value header record at word 103 takes 43 words, 103 to 145, so it ends exactly where that
// record starts.
RstImage::RstImage() : words_(146, 0) {}

// Lays a record down as byte length, value count, values and a closing zero, n + 3 words in total.
// The length covers the count and the values but not itself or the closing word: {7, 8} at p
// becomes 12, 2, 7, 8, 0. Returns p unchanged.
std::int64_t RstImage::put_ints(std::int64_t p, const std::vector<std::int32_t>& values) {
    const std::int64_t n = static_cast<std::int64_t>(values.size());
    // The image grows but never shrinks, so a record can be rewritten in place without losing what
    // follows, provided the new one is no longer than the old.
    if (static_cast<std::int64_t>(words_.size()) < p + 3 + n) words_.resize(static_cast<std::size_t>(p + 3 + n), 0);
    word(p) = static_cast<std::uint32_t>(4 + 4 * n);
    word(p + 1) = static_cast<std::uint32_t>(n);
    for (std::int64_t i = 0; i < n; ++i)
        word(p + 2 + i) = static_cast<std::uint32_t>(values[static_cast<std::size_t>(i)]);
    word(p + 2 + n) = 0;
    return p;
}

// Same framing as put_ints, but each value takes two words and the second word is 0 instead of a
// count, so the number of values follows from the length alone: {1.0} becomes 12, 0, 0x3FF00000,
// 0, 0.
std::int64_t RstImage::put_reals(std::int64_t p, const std::vector<double>& values) {
    const std::int64_t n = static_cast<std::int64_t>(values.size());
    if (static_cast<std::int64_t>(words_.size()) < p + 3 + 2 * n)
        words_.resize(static_cast<std::size_t>(p + 3 + 2 * n), 0);
    word(p) = static_cast<std::uint32_t>(4 + 8 * n);
    word(p + 1) = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        std::uint64_t u;
        std::memcpy(&u, &values[static_cast<std::size_t>(i)], sizeof u);
        // The high half goes first whatever byte order is chosen later; bytes() swaps bytes within
        // a word, never the two words of a double.
        word(p + 2 + 2 * i) = static_cast<std::uint32_t>(u >> 32);
        word(p + 3 + 2 * i) = static_cast<std::uint32_t>(u);
    }
    word(p + 2 + 2 * n) = 0;
    return p;
}

std::vector<std::uint8_t> RstImage::bytes(bool little_endian) const {
    std::vector<std::uint8_t> out(4 * words_.size());
    for (std::size_t i = 0; i < words_.size(); ++i) {
        const std::uint32_t w = words_[i];
        for (int k = 0; k < 4; ++k) {
            // For the word 0x01020304, little endian gives 04 03 02 01 and big endian 01 02 03 04.
            const int shift = little_endian ? 8 * k : 8 * (3 - k);
            out[4 * i + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(w >> shift);
        }
    }
    return out;
}

bool RstImage::write(const std::string& path, bool little_endian) const {
    return write_file(path, bytes(little_endian));
}

RstImage rst_result_image(const RstFileDescription& desc, RstLayout* layout) {
    RstImage img;
    RstLayout lay;
    const std::int32_t d = static_cast<std::int32_t>(desc.dof_codes.size());
    const std::int32_t nodes = static_cast<std::int32_t>(desc.node_numbers.size());
    const std::int32_t elements = static_cast<std::int32_t>(desc.elements.size());
    const std::int32_t sets = static_cast<std::int32_t>(desc.sets.size());
    // The described maxima act as lower bounds: a larger number found in the lists raises them, a
    // smaller one leaves them alone.
    std::int32_t highest_node = desc.highest_node, highest_element = desc.highest_element, highest_type = 0;
    for (std::int32_t n : desc.node_numbers) highest_node = std::max(highest_node, n);
    for (const RstElementDescription& e : desc.elements) highest_element = std::max(highest_element, e.number);
    for (const RstTypeDescription& t : desc.types) highest_type = std::max(highest_type, t.number);

    // Holds the header's place with zeros, because the positions it must contain are known only
    // after everything else is appended.
    img.put_ints(103, std::vector<std::int32_t>(40, 0));
    img.put_ints(146, desc.dof_codes);
    lay.node_table = img.append_ints(desc.node_numbers);
    std::vector<std::int32_t> numbers;
    for (const RstElementDescription& e : desc.elements) numbers.push_back(e.number);
    lay.element_table = img.append_ints(numbers);
    // One zero per set, patched as each solution header is written; an absent set keeps its zero.
    lay.set_index = img.append_ints(std::vector<std::int32_t>(static_cast<std::size_t>(sets), 0));

    // Geometry: element types and element descriptions.
    std::vector<std::int32_t> type_index(static_cast<std::size_t>(highest_type), 0);
    for (const RstTypeDescription& t : desc.types) {
        std::vector<std::int32_t> w(100, 0);
        w[0] = t.number;
        w[1] = t.routine;
        w[60] = t.nodes;
        w[93] = t.result_nodes;
        const std::int64_t p = img.append_ints(w);
        lay.type_records.push_back(p);
        // Slots go by type number, so numbers must start at 1. Types 1 and 3 give three slots with
        // the middle one left at 0.
        type_index[static_cast<std::size_t>(t.number - 1)] = static_cast<std::int32_t>(p);
    }
    const std::int64_t type_index_p = img.append_ints(type_index);
    std::vector<std::int32_t> descriptions;
    std::int32_t bound = 0;
    for (const RstElementDescription& e : desc.elements) {
        std::vector<std::int32_t> w(10, 0);
        w[0] = e.number;
        w[1] = e.type;
        w.insert(w.end(), e.nodes.begin(), e.nodes.end());
        // Tracks the longest description, ten fixed words plus nodes: with elements of 4 and 8
        // nodes it ends at 18.
        bound = std::max(bound, static_cast<std::int32_t>(w.size()));
        descriptions.push_back(static_cast<std::int32_t>(img.append_ints(w)));
    }
    // Unlike the type index, this one follows the order of desc.elements, not the element numbers.
    const std::int64_t descriptions_p = img.append_ints(descriptions);
    std::vector<std::int32_t> geometry(20, 0);
    geometry[1] = highest_type;
    geometry[6] = static_cast<std::int32_t>(type_index_p);
    geometry[10] = static_cast<std::int32_t>(descriptions_p);
    geometry[17] = bound;
    geometry[18] = 100;
    lay.geometry = img.append_ints(geometry);

    // An empty list writes no record and yields position 0, which marks the data as missing.
    auto reals = [&](const std::vector<double>& v) -> std::int32_t {
        return v.empty() ? 0 : static_cast<std::int32_t>(img.append_reals(v));
    };
    for (std::int32_t s = 0; s < sets; ++s) {
        const RstSetDescription& set = desc.sets[static_cast<std::size_t>(s)];
        if (set.absent) {
            // The zero keeps solution_headers parallel to desc.sets.
            lay.solution_headers.push_back(0);
            continue;
        }
        std::vector<std::int32_t> sol(20, 0);
        // A negative count means the real list size; any other value, 0 included, is written as
        // given even if it disagrees with the lists.
        sol[1] = set.element_count >= 0 ? set.element_count : elements;
        sol[2] = set.node_count >= 0 ? set.node_count : nodes;
        sol[10] = reals(set.nodal);
        if (!set.reaction_index.empty()) {
            sol[7] = static_cast<std::int32_t>(set.reaction_index.size());
            sol[12] = static_cast<std::int32_t>(img.append_ints(set.reaction_index));
            // This position is stored nowhere, so the values must directly follow their index
            // record.
            img.append_reals(set.reactions);
        }
        if (!set.elements.empty()) {
            std::vector<std::int32_t> index(static_cast<std::size_t>(sol[1]), 0);
            // The index has sol[1] slots, whatever the number of described values: with a count of
            // 5 and 3 entries the last two stay 0, with a count of 2 the third entry is dropped.
            for (std::size_t e = 0; e < set.elements.size() && e < index.size(); ++e) {
                const RstElementValues& v = set.elements[e];
                if (!v.present) continue;
                std::vector<std::int32_t> w(25, 0);
                w[0] = reals(v.beam);
                w[1] = reals(v.forces);
                w[2] = reals(v.stress);
                w[3] = reals(v.values);
                w[4] = reals(v.gradient);
                w[5] = reals(v.strain);
                w[9] = reals(v.angles);
                w[10] = reals(v.flux);
                // Value records come before this table, the table before the index and the index
                // before the solution header, since each stores positions of the ones already
                // written.
                index[e] = static_cast<std::int32_t>(img.append_ints(w));
            }
            sol[11] = static_cast<std::int32_t>(img.append_ints(index));
        }
        const std::int64_t p = img.append_ints(sol);
        lay.solution_headers.push_back(p);
        img.payload(lay.set_index, s) = static_cast<std::uint32_t>(p);
    }

    std::vector<std::int32_t> h(40, 0);
    h[1] = highest_node;
    h[2] = nodes;
    h[3] = sets;
    h[4] = d;
    h[5] = highest_element;
    h[6] = elements;
    h[7] = desc.analysis_kind;
    h[8] = sets;
    h[10] = static_cast<std::int32_t>(lay.set_index);
    h[13] = static_cast<std::int32_t>(lay.element_table);
    h[14] = static_cast<std::int32_t>(lay.node_table);
    h[15] = static_cast<std::int32_t>(lay.geometry);
    // Must again hold 40 values, or it would run into the DOF codes at word 146.
    img.put_ints(103, h);
    if (layout) *layout = lay;
    return img;
}

// Uses the same fixed positions and the same reserve-then-rewrite of the header as
// rst_result_image, but the header slots carry different meanings; slot 1, for instance, is nodes
// times DOFs, 12 for 4 nodes with 3 codes.
RstImage rst_mode_image(const RstModeDescription& desc) {
    RstImage img;
    const std::int32_t d = static_cast<std::int32_t>(desc.dof_codes.size());
    const std::int32_t nodes = static_cast<std::int32_t>(desc.node_numbers.size());
    std::int32_t highest = desc.highest_node;
    for (std::int32_t n : desc.node_numbers) highest = std::max(highest, n);
    img.put_ints(103, std::vector<std::int32_t>(40, 0));
    img.put_ints(146, desc.dof_codes);
    img.append_ints(desc.node_numbers);  // right after the DOF codes
    const std::int64_t eigen = img.append_reals(desc.eigenvalues);
    std::int64_t first = 0;
    for (const std::vector<double>& s : desc.shapes) {
        const std::int64_t p = img.append_reals(s);
        // Only the first shape's position reaches the header; the others are found by stepping
        // over consecutive records, so nothing may be appended between them. Without shapes it
        // stays 0.
        if (!first) first = p;
    }
    std::vector<std::int32_t> h(40, 0);
    h[1] = nodes * d;
    h[3] = static_cast<std::int32_t>(desc.shapes.size());
    h[4] = d;
    h[5] = highest;
    h[7] = nodes;
    h[11] = desc.eigen_kind;
    h[13] = desc.analysis_kind;
    h[21] = static_cast<std::int32_t>(eigen);
    h[23] = static_cast<std::int32_t>(first);
    img.put_ints(103, h);
    return img;
}

}  // namespace testsupport
