// Reader of ANSYS binary result files (.rst, .rth, .mode): big-endian records
// located by word pointers, the fixed result header and DOF-code records, the
// geometry and solution headers, the set index, the element-type table and the
// element index. Every length, count, pointer and number read from the file is
// checked against the file's size and the tables before use; a file that is
// not in the record form makes the reader throw RstError naming the file.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace resconv {

// A file that cannot be read as a result file; caught by the run driver,
// which shows `message` and ends the run without output.
struct RstError {
    std::string message;
};

// Fixed word pointers of every result file.
constexpr std::int32_t kResultHeaderPointer = 103;
constexpr std::int32_t kDofCodePointer = 146;
// Highest element routine number the routine map covers (107 and 108 are
// looked up and converted like the others).
constexpr std::int32_t kHighestRoutine = 108;

// Head of one record: `count` items (integers when `integers`, else reals),
// `payload_words` 4-byte words of payload and the pointer of the record that
// follows it in the file.
struct RstRecordHead {
    bool present = false;
    bool integers = false;
    std::int64_t count = 0;
    std::int64_t payload_words = 0;
    std::int64_t next = 0;
};

// The values the converters use of the result header; kind 1 (.rst, .rth)
// and kind 2 (.mode) fill different words.
struct RstResultHeader {
    std::int32_t highest_node = 0;
    std::int32_t node_count = 0;
    std::int32_t set_entries = 0;
    std::int32_t dofs_per_node = 0;
    std::int32_t highest_element = 0;
    std::int32_t element_count = 0;
    std::int32_t analysis_kind = 0;
    std::int32_t set_count = 0;
    std::int32_t set_index = 0;
    std::int32_t element_table = 0;
    std::int32_t node_table = 0;
    std::int32_t geometry_header = 0;
    // kind 2
    std::int32_t values_per_shape = 0;
    std::int32_t mode_count = 0;
    std::int32_t eigen_kind = 0;
    std::int32_t eigen_record = 0;
    std::int32_t first_shape = 0;
};

struct RstGeometryHeader {
    std::int32_t highest_type = 0;
    std::int32_t type_index = 0;
    std::int32_t element_records = 0;
    std::int32_t description_bound = 0;
    std::int32_t type_record_length = 0;
};

struct RstSolutionHeader {
    std::int32_t element_count = 0;
    std::int32_t node_count = 0;
    std::int32_t reaction_count = 0;
    std::int32_t nodal_solution = 0;
    std::int32_t element_solution = 0;
    std::int32_t reaction_index = 0;
};

// One element's index record of one set: pointers of its value records.
struct RstElementIndex {
    std::array<std::int32_t, 18> word{};
};
enum RstIndexWord : int {
    kIndexBeam = 0,
    kIndexForces = 1,
    kIndexStress = 2,
    kIndexValues = 3,
    kIndexGradient = 4,
    kIndexStrain = 5,
    kIndexAngles = 9,
    kIndexFlux = 10,
};

// Per element-type number: the suite's element type code (0 = not
// converted), the nodes with result values and the element's node count.
// `defined` marks a converted type read from its record; a type without a
// record or of a routine the map gives no code keeps all zero.
struct RstElementTypeInfo {
    bool defined = false;
    std::int32_t code = 0;
    std::int32_t result_nodes = 0;
    std::int32_t nodes = 0;
};

// Node numbers in ascending order with their positions in the nodal
// solution (0-based).
using NodeOrder = std::vector<std::pair<std::int32_t, std::int32_t>>;

// An open input file and what has been read of it.
struct RstFile {
    std::FILE* stream = nullptr;
    std::string name;
    std::int64_t size = 0;
    RstResultHeader header;
    // The node and element counts of the result header itself: the node and
    // element tables hold these many positions, whatever counts a set gives
    // later (a set's counts bound only that set's records and the counts the
    // outputs' headers state from then on).
    std::int32_t table_nodes = 0;
    std::int32_t table_elements = 0;
    std::vector<std::int32_t> dof_codes;  // one per DOF of a node
    std::int64_t dof_record_next = 0;     // pointer of the record after the DOF codes
};

// ANSYS element routine number -> suite element type code (0 = not converted).
std::int32_t rst_routine_code(std::int32_t routine);

// Opens the file read-only; false when there is no such file (nothing to
// convert, not a message). A file that is there but cannot be opened throws
// RstError with its name and the system's reason.
bool rst_open(RstFile& file, const std::string& name);
void rst_close(RstFile& file);
[[noreturn]] void rst_fail(const RstFile& file, const std::string& what);

// The head of the record at pointer p; a pointer of 0 or less gives a head
// that is not present. Throws when the record does not lie in the file.
RstRecordHead rst_peek_record(const RstFile& file, std::int64_t p);
// Whole records; a pointer of 0 or less gives an empty vector. A record of
// the other kind (reals where integers are expected) is refused, and so is a
// real record holding a NaN or an infinity ("File <name> has invalid format").
std::vector<std::int32_t> rst_read_ints(const RstFile& file, std::int64_t p, const char* what);
std::vector<double> rst_read_reals(const RstFile& file, std::int64_t p, const char* what);
// Exactly `count` reals from the start of the record (which must hold them).
std::vector<double> rst_read_reals_count(const RstFile& file, std::int64_t p, std::int64_t count, const char* what);

// Reads the result header (kind 1 or 2) and the DOF-code record. Detects a
// file in the other byte order and one not in the record form.
void rst_read_result_header(RstFile& file, int kind);
// The node-number table (its first table_nodes entries) in ascending node
// order; numbers outside 1..highest_node and repeated numbers are refused.
NodeOrder rst_node_order(const RstFile& file, std::int64_t table_pointer);
// Position (0-based) of node number `node`, -1 when it has none.
std::int32_t rst_node_position(const NodeOrder& order, std::int32_t node);
// Element numbers by position (table_elements entries), checked like nodes.
std::vector<std::int32_t> rst_element_numbers(const RstFile& file);
RstGeometryHeader rst_read_geometry_header(const RstFile& file);
// Element-type table indexed by type number (entry 0 unused).
std::vector<RstElementTypeInfo> rst_read_element_types(const RstFile& file, const RstGeometryHeader& g);
// Set index: one solution-header pointer per set (set_count entries).
std::vector<std::int32_t> rst_read_set_index(const RstFile& file);
// What the element-result converters walk: the element-record table (at
// least element_count pointers), the element-type table and the set index.
struct RstElementTables {
    std::vector<std::int32_t> descriptions;
    std::vector<RstElementTypeInfo> types;
    std::vector<std::int32_t> sets;
};
RstElementTables rst_read_element_tables(const RstFile& file);
// A set's solution header. Its node and element counts replace the file's
// (file.header) from then on.
RstSolutionHeader rst_read_solution_header(RstFile& file, std::int64_t p, std::int32_t set);
RstElementIndex rst_read_element_index(const RstFile& file, std::int64_t p);
// An element's description record: its type number and node numbers,
// checked against the type table. A type number inside the table whose
// element-type record is absent has code 0 and no nodes.
struct RstElementDescription {
    std::int32_t type = 0;
    std::vector<std::int32_t> nodes;
};
RstElementDescription rst_read_element_description(const RstFile& file, std::int64_t p,
                                                   const std::vector<RstElementTypeInfo>& types, std::int32_t element);

// Reaction entries of one set, decoded entry by entry: (node position, DOF
// ordinal, value). Entries outside the set's nodal solution (its node count x
// `dofs` values) are refused.
struct RstReaction {
    std::int32_t position = 0;
    std::int32_t ordinal = 0;
    double value = 0.0;
};
std::vector<RstReaction> rst_read_reactions(const RstFile& file, const RstSolutionHeader& s, std::int32_t set,
                                            std::int32_t dofs);

}  // namespace resconv
