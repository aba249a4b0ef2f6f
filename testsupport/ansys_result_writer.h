// Writer of small ANSYS binary result files for tests, in the record form
// the result translator reads: big-endian 4-byte words; a record at word
// pointer p holds its length in bytes from word p + 1 (word p), its integer
// count or 0 for reals (word p + 1), the payload and one trailing word. The
// result header is the record at 103, the DOF codes the record at 146.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A word image of a result file that tests can also damage word by word.
class RstImage {
public:
    RstImage();
    // Record at pointer p (the image grows as needed); returns p.
    std::int64_t put_ints(std::int64_t p, const std::vector<std::int32_t>& values);
    std::int64_t put_reals(std::int64_t p, const std::vector<double>& values);
    // Records appended after everything placed so far.
    std::int64_t append_ints(const std::vector<std::int32_t>& values) { return put_ints(end(), values); }
    std::int64_t append_reals(const std::vector<double>& values) { return put_reals(end(), values); }
    std::int64_t end() const { return static_cast<std::int64_t>(words_.size()); }
    std::uint32_t& word(std::int64_t i) { return words_.at(static_cast<std::size_t>(i)); }
    // Payload word i of the record at pointer p.
    std::uint32_t& payload(std::int64_t p, std::int64_t i) { return word(p + 2 + i); }
    // The file's bytes: each word most significant byte first, or (a file in
    // the other byte order) least significant byte first.
    std::vector<std::uint8_t> bytes(bool little_endian = false) const;
    bool write(const std::string& path, bool little_endian = false) const;

private:
    std::vector<std::uint32_t> words_;
};

// Element type: number, ANSYS element routine, nodes, nodes with results.
struct RstTypeDescription {
    std::int32_t number = 1, routine = 45, nodes = 8, result_nodes = 8;
};
struct RstElementDescription {
    std::int32_t number = 1, type = 1;
    std::vector<std::int32_t> nodes;
};
// One element's value records in one set; an empty vector is an absent record.
struct RstElementValues {
    bool present = true;  // false: the set's index has no entry for the element
    std::vector<double> beam, forces, stress, values, gradient, strain, angles, flux;
};
struct RstSetDescription {
    bool absent = false;                       // set index entry 0
    std::vector<double> nodal;                 // DOFs per node values per node position; empty: none
    std::vector<std::int32_t> reaction_index;  // node position x DOFs + ordinal, 1-based
    std::vector<double> reactions;
    std::vector<RstElementValues> elements;  // by element position; empty: no element results
    // Counts the set's solution header states; -1: the file's. The element
    // index holds one entry per element the set counts.
    std::int32_t node_count = -1, element_count = -1;
};
// A structural or thermal result file (.rst, .rth).
struct RstFileDescription {
    std::int32_t analysis_kind = 0;
    std::vector<std::int32_t> dof_codes;
    std::vector<std::int32_t> node_numbers;  // by position, 0 = no node
    std::int32_t highest_node = 0;           // 0: the largest node number
    std::vector<RstTypeDescription> types;
    std::vector<RstElementDescription> elements;  // by position
    std::int32_t highest_element = 0;      // 0: the largest element number
    std::vector<RstSetDescription> sets;
};
// Positions of the records a test may want to damage.
struct RstLayout {
    std::int64_t result_header = 103;
    std::int64_t node_table = 0, element_table = 0, set_index = 0, geometry = 0;
    std::vector<std::int64_t> type_records;
    std::vector<std::int64_t> solution_headers;  // per set, 0 when absent
};
RstImage rst_result_image(const RstFileDescription& desc, RstLayout* layout = nullptr);

// A modal result file (.mode).
struct RstModeDescription {
    std::int32_t analysis_kind = 2;
    std::int32_t eigen_kind = 1;  // 3 or 4: two eigenvalue values per mode
    std::vector<std::int32_t> dof_codes;
    std::vector<std::int32_t> node_numbers;
    std::int32_t highest_node = 0;
    std::vector<double> eigenvalues;          // modes x (1 or 2)
    std::vector<std::vector<double>> shapes;  // per mode, DOFs x nodes values
};
RstImage rst_mode_image(const RstModeDescription& desc);

// Word index of result-header word i.
constexpr std::int64_t rst_header_word(int i) { return 105 + i; }

}  // namespace testsupport
