// Big-endian record access and the header, table and index readers of ANSYS
// result files. A record at word pointer p: word p its length L in bytes from
// word p + 1, word p + 1 its integer count C (0 = reals), the payload from
// word p + 2, one trailing word. Nothing is read before it is checked.
#include "resconv/reader.h"

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "formats/table_file.h"

namespace resconv {
namespace {

// Each byte is widened to an unsigned 32-bit value before the shift; a plain byte would promote to
// signed int, and b[0] << 24 could then reach the sign bit. The bytes 00 00 01 90 give 400.
std::uint32_t be_u32(const std::uint8_t* b) {
    return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
           (static_cast<std::uint32_t>(b[2]) << 8) | static_cast<std::uint32_t>(b[3]);
}

// Serves only the byte-order test in rst_read_result_header; no data is read through it.
std::uint32_t le_u32(const std::uint8_t* b) {
    return (static_cast<std::uint32_t>(b[3]) << 24) | (static_cast<std::uint32_t>(b[2]) << 16) |
           (static_cast<std::uint32_t>(b[1]) << 8) | static_cast<std::uint32_t>(b[0]);
}

// Joins two big-endian words, high word first, into 64 bits and copies the bits into a double;
// memcpy avoids an aliased pointer cast. The bytes 3F F0 followed by six zero bytes give 1.0.
double be_f64(const std::uint8_t* b) {
    std::uint64_t u = (static_cast<std::uint64_t>(be_u32(b)) << 32) | be_u32(b + 4);
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

// Every read of file contents here passes through this function. The range is tested before the
// seek, so a bad pointer is reported as lying beyond the end and not as a read error. It fills all
// n bytes or throws.
void read_bytes(const RstFile& file, std::int64_t offset, std::uint8_t* out, std::size_t n) {
    if (offset < 0 || offset + static_cast<std::int64_t>(n) > file.size)
        rst_fail(file, "a record lies beyond the end of the file");
    errno = 0;
    if (!formats::stream_seek(file.stream, static_cast<std::uint64_t>(offset)) ||
        std::fread(out, 1, n, file.stream) != n) {
        // A short read need not set errno. It was cleared before the seek, so zero here means no
        // cause was given and EIO is reported instead.
        const int err = errno ? errno : EIO;
        rst_fail(file, std::string("read error: ") + std::strerror(err));
    }
}

// Checks a record head read as (L, C) at pointer p against the file's size.
bool head_valid(std::int64_t p, std::int64_t length, std::int64_t c, std::int64_t file_size, RstRecordHead& h) {
    // L counts the count word plus the payload, so L is 4 for an empty record. With L = 44 the
    // payload is 10 words: C must then be 10 for integers or 0 for reals, which makes 5 doubles.
    if (length < 4 || (length - 4) % 4 != 0 || c < 0) return false;
    const std::int64_t payload_words = (length - 4) / 4;
    if (c != 0 && c != payload_words) return false;
    // The three extra words are the length, the count and the trailing word. A record at word 103
    // with 10 payload words ends before word 116, where the following record would start.
    const std::int64_t end_word = p + 3 + payload_words;  // one past the trailing word
    if (end_word > file_size / 4) return false;
    // h is filled only once all checks have passed, so a caller that gets false finds it as it
    // was.
    h.present = true;
    h.integers = c != 0;
    h.count = c != 0 ? c : payload_words / 2;
    h.payload_words = payload_words;
    h.next = end_word;
    return true;
}

// Highest node and element numbers accepted whatever the file's size (the
// solvers' record capacity).
constexpr std::int64_t kNumberBound = 2048000;

std::string text_of(std::int64_t v) { return std::to_string(v); }

// Indexed directly by routine number: routine 5 gives 45. An entry of 0 means the routine has no
// code, and rst_read_element_types skips types that use one.
const std::int32_t kRoutineCodes[kHighestRoutine + 1] = {
    0,  1,  2,  3,  4,  45, 0,  0,  8,  0,  8,  0,  37, 42, 18, 15, 9,  17, 29, 0,   // 0-19
    9,  21, 0,  3,  4,  42, 37, 27, 64, 42, 45, 31, 1,  8,  34, 2,  0,  37, 0,  18,  // 20-39
    0,  44, 42, 64, 4,  45, 46, 0,  37, 37, 0,  11, 37, 24, 4,  42, 42, 64, 45, 59,  // 40-59
    29, 11, 0,  64, 45, 0,  8,  45, 8,  45, 45, 21, 72, 45, 42, 42, 0,  42, 37, 42,  // 60-79
    45, 42, 42, 42, 42, 0,  45, 92, 42, 0,  45, 91, 92, 93, 0,  45, 25, 0,  92, 91,  // 80-99
    0,  0,  0,  0,  0,  0,  42, 45, 42,                                              // 100-108
};

}  // namespace

// The range test guards the array index, and its result 0 is the same answer as an unlisted
// routine gets, so callers have one case to handle.
std::int32_t rst_routine_code(std::int32_t routine) {
    if (routine < 1 || routine > kHighestRoutine) return 0;
    return kRoutineCodes[routine];
}

// Returns false when there is no regular file of that name and throws when there is one that
// cannot be opened or measured. A file already open in the same RstFile is closed first, so the
// object can be reused. The header stays blank until rst_read_result_header runs.
bool rst_open(RstFile& file, const std::string& name) {
    rst_close(file);
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        // errno is saved before the message is built, since the string work may change it.
        const int err = errno;
        throw RstError{"Cannot open ANSYS result file " + name + ": " + std::strerror(err)};
    }
    // Tested before fopen because opening a directory for reading can succeed and fail only at the
    // first read.
    if (!S_ISREG(st.st_mode)) return false;
    file.stream = std::fopen(name.c_str(), "rb");
    if (!file.stream) {
        const int err = errno;
        throw RstError{"Cannot open ANSYS result file " + name + ": " + std::strerror(err)};
    }
    file.name = name;
    errno = 0;
    file.size = formats::stream_size(file.stream);
    if (file.size < 0) {
        // Taken before rst_close, whose fclose may overwrite errno.
        const int err = errno ? errno : EIO;
        rst_close(file);
        throw RstError{"Cannot read ANSYS result file " + name + ": read error: " + std::strerror(err)};
    }
    // Clears what an earlier file left in this object, so its header and DOF codes cannot be
    // applied to the new one.
    file.header = RstResultHeader{};
    file.dof_codes.clear();
    file.dof_record_next = 0;
    return true;
}

// Setting the pointer to null makes a second call harmless; rst_open relies on this when it closes
// first. The name, size and header stay as they were.
void rst_close(RstFile& file) {
    if (file.stream) std::fclose(file.stream);
    file.stream = nullptr;
}

// Never returns. Callers go on after it as if their check had passed, so it must keep throwing. It
// needs file.name, which rst_open sets only after the stream is open.
void rst_fail(const RstFile& file, const std::string& what) {
    throw RstError{"Cannot read ANSYS result file " + file.name + ": " + what};
}

// Reads only the two head words and checks them. A pointer of 0 or less means there is no such
// record: the head comes back unfilled, and callers test h.present.
RstRecordHead rst_peek_record(const RstFile& file, std::int64_t p) {
    RstRecordHead h;
    if (p <= 0) return h;
    if (p > file.size / 4) rst_fail(file, "record pointer " + text_of(p) + " lies beyond the end of the file");
    std::uint8_t b[8];
    read_bytes(file, 4 * p, b, 8);
    // The words are turned into signed values before widening, so a length or count with its top
    // bit set becomes negative and is refused instead of passing as a huge size.
    if (!head_valid(p, static_cast<std::int32_t>(be_u32(b)), static_cast<std::int32_t>(be_u32(b + 4)), file.size, h))
        rst_fail(file, "the record at word " + text_of(p) + " is damaged or runs past the end of the file");
    return h;
}

// Returns an empty vector for an absent or empty record instead of failing, so callers must
// compare the size with what they need before indexing.
std::vector<std::int32_t> rst_read_ints(const RstFile& file, std::int64_t p, const char* what) {
    std::vector<std::int32_t> out;
    RstRecordHead h = rst_peek_record(file, p);
    if (!h.present || h.payload_words == 0) return out;  // an empty record has no kind
    if (!h.integers) rst_fail(file, std::string("the ") + what + " record holds reals, not integers");
    // The head check has already bounded the payload by the file's size, so a damaged length
    // cannot ask for an arbitrary amount of memory.
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(4 * h.payload_words));
    // The payload starts two words after p, hence the 8 bytes added.
    read_bytes(file, 4 * p + 8, raw.data(), raw.size());
    out.resize(static_cast<std::size_t>(h.count));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int32_t>(be_u32(raw.data() + 4 * i));
    return out;
}

// Reads the first `count` doubles of a record, or all of them when count is negative; asking for
// more than it holds is an error. An absent record gives an empty vector even when values were
// asked for, so the caller checks the size.
std::vector<double> rst_read_reals_count(const RstFile& file, std::int64_t p, std::int64_t count, const char* what) {
    std::vector<double> out;
    RstRecordHead h = rst_peek_record(file, p);
    if (!h.present || (h.payload_words == 0 && count <= 0)) return out;
    if (h.integers) rst_fail(file, std::string("the ") + what + " record holds integers, not reals");
    if (count < 0) count = h.count;
    if (count > h.count)
        rst_fail(file, std::string("the ") + what + " record holds " + text_of(h.count) + " values, " + text_of(count) +
                           " expected");
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(8 * count));
    read_bytes(file, 4 * p + 8, raw.data(), raw.size());
    out.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = be_f64(raw.data() + 8 * i);
        // A result value is a finite number; a NaN or an infinity is a damaged
        // file, refused as the solvers refuse one in their tables.
        if (!std::isfinite(out[i])) throw RstError{"File " + file.name + " has invalid format"};
    }
    return out;
}

std::vector<double> rst_read_reals(const RstFile& file, std::int64_t p, const char* what) {
    return rst_read_reals_count(file, p, -1, what);
}

// Must run after rst_open and before the other table readers, which take their pointers and counts
// from the header stored here. `kind` chooses between two word layouts: 1 for the one with element
// tables and result sets, any other value for the one with modes and shapes.
void rst_read_result_header(RstFile& file, int kind) {
    const std::int64_t p = kResultHeaderPointer;
    RstRecordHead h;
    bool ok = false;
    // A file too short for the head is left with ok false, so it gets the message that it is no
    // result file and not one about a record beyond the end.
    if (4 * p + 8 <= file.size) {
        std::uint8_t b[8];
        read_bytes(file, 4 * p, b, 8);
        // At least 24 integers are required because the second layout reads up to w[23]; the first
        // needs only w[15].
        ok = head_valid(p, static_cast<std::int32_t>(be_u32(b)), static_cast<std::int32_t>(be_u32(b + 4)), file.size,
                        h) &&
             h.integers && h.count >= 24;
        // The swapped reading only selects a clearer message. A length of 100 stored as 64 00 00
        // 00 reads as 1677721600 in big-endian order but as 100 here, where the head can then
        // pass.
        RstRecordHead swapped;
        if (!ok &&
            head_valid(p, static_cast<std::int32_t>(le_u32(b)), static_cast<std::int32_t>(le_u32(b + 4)), file.size,
                       swapped) &&
            swapped.integers)
            rst_fail(file, "the file is in little-endian byte order; only big-endian result files can be read");
    }
    if (!ok) rst_fail(file, "not an ANSYS binary result file (no valid result header at word 103)");
    const std::vector<std::int32_t> w = rst_read_ints(file, p, "result header");
    RstResultHeader r;
    // Each layout sets only its own fields; the others keep the values a new RstResultHeader
    // starts with. The same word can mean different things: w[5] is the highest element in one and
    // the highest node in the other.
    if (kind == 1) {
        r.highest_node = w[1];
        r.node_count = w[2];
        r.set_entries = w[3];
        r.dofs_per_node = w[4];
        r.highest_element = w[5];
        r.element_count = w[6];
        r.analysis_kind = w[7];
        r.set_count = w[8];
        r.set_index = w[10];
        r.element_table = w[13];
        r.node_table = w[14];
        r.geometry_header = w[15];
        if (r.element_count < 0 || r.highest_element < 0 || r.set_count < 0)
            rst_fail(file, "the result header holds negative counts");
    } else {
        r.values_per_shape = w[1];
        r.mode_count = w[3];
        r.dofs_per_node = w[4];
        r.highest_node = w[5];
        r.node_count = w[7];
        r.eigen_kind = w[11];
        r.analysis_kind = w[13];
        r.eigen_record = w[21];
        r.first_shape = w[23];
        if (r.mode_count < 0 || r.values_per_shape < 0) rst_fail(file, "the result header holds negative counts");
    }
    if (r.node_count < 0 || r.highest_node < 0 || r.dofs_per_node < 1)
        rst_fail(file, "the result header holds invalid node or DOF counts");
    // Output tables are sized by the highest numbers: bounded by what a file
    // of this size can number sensibly.
    const std::int64_t bound = std::max<std::int64_t>(kNumberBound, file.size / 4);
    // For a file of 4,000,000 bytes the word count is 1,000,000 and the bound stays at 2048000; at
    // 40,000,000 bytes it rises to 10,000,000.
    if (r.highest_node > bound || r.highest_element > bound)
        rst_fail(file, "the highest node or element number " + text_of(std::max(r.highest_node, r.highest_element)) +
                           " is out of range");
    file.header = r;
    // These copies keep the lengths of the file's number tables. rst_read_solution_header later
    // overwrites the header's two counts with those of a set, while the table readers must go on
    // using these.
    file.table_nodes = r.node_count;
    file.table_elements = r.element_count;
    // One DOF code per DOF of a node.
    std::vector<std::int32_t> codes = rst_read_ints(file, kDofCodePointer, "DOF code");
    if (static_cast<std::int64_t>(codes.size()) < r.dofs_per_node)
        rst_fail(file, "the DOF code record holds fewer codes than the DOFs per node");
    // The check above ensures that this only shortens: codes beyond the DOFs per node are dropped.
    codes.resize(static_cast<std::size_t>(r.dofs_per_node));
    file.dof_codes = codes;
    // The head is read again because rst_read_ints returns only the payload; `next` is the word
    // just after the DOF code record.
    file.dof_record_next = rst_peek_record(file, kDofCodePointer).next;
}

// Builds (node number, table position) pairs sorted by node number, for rst_node_position to
// search. The table {5, 0, 2} gives (2, 2), (5, 0): a zero entry is skipped, but the positions
// after it still count it.
NodeOrder rst_node_order(const RstFile& file, std::int64_t table_pointer) {
    const std::vector<std::int32_t> t = rst_read_ints(file, table_pointer, "node number");
    if (static_cast<std::int64_t>(t.size()) < file.table_nodes)
        rst_fail(file, "the node number table is shorter than the node count");
    const std::int32_t n = file.table_nodes;
    NodeOrder order;
    order.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t node = t[static_cast<std::size_t>(i)];
        if (node == 0) continue;
        if (node < 0 || node > file.header.highest_node)
            rst_fail(file, "node number " + text_of(node) + " lies outside 1.." + text_of(file.header.highest_node));
        order.emplace_back(node, i);
    }
    // Sorting brings equal node numbers together, so comparing neighbours finds every duplicate.
    std::sort(order.begin(), order.end());
    for (std::size_t i = 1; i < order.size(); ++i)
        if (order[i].first == order[i - 1].first)
            rst_fail(file, "node number " + text_of(order[i].first) + " appears twice in the node number table");
    return order;
}

// Needs the sorted order made by rst_node_order. The -1 sorts before every real position, so the
// search lands on the node's own pair if there is one. With (2, 2), (5, 0), node 2 gives 2, while
// node 3 lands on node 5 and gives -1.
std::int32_t rst_node_position(const NodeOrder& order, std::int32_t node) {
    auto it = std::lower_bound(order.begin(), order.end(), std::make_pair(node, std::int32_t{-1}));
    return (it != order.end() && it->first == node) ? it->second : -1;
}

// Keeps table order and the zero entries, unlike rst_node_order, so an index into the result is
// still the element's position in the file's table.
std::vector<std::int32_t> rst_element_numbers(const RstFile& file) {
    std::vector<std::int32_t> t = rst_read_ints(file, file.header.element_table, "element number");
    if (static_cast<std::int64_t>(t.size()) < file.table_elements)
        rst_fail(file, "the element number table is shorter than the element count");
    t.resize(static_cast<std::size_t>(file.table_elements));
    // A separate copy is sorted to find duplicates, leaving t in file order. Zeros are left out
    // because they may repeat.
    std::vector<std::int32_t> sorted;
    for (std::int32_t e : t) {
        if (e == 0) continue;
        if (e < 0 || e > file.header.highest_element)
            rst_fail(file, "element number " + text_of(e) + " lies outside 1.." + text_of(file.header.highest_element));
        sorted.push_back(e);
    }
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        rst_fail(file, "an element number appears twice in the element number table");
    return t;
}

RstGeometryHeader rst_read_geometry_header(const RstFile& file) {
    const std::vector<std::int32_t> w = rst_read_ints(file, file.header.geometry_header, "geometry header");
    // 19 words cover w[18], the last one used. A missing record arrives as an empty vector and
    // fails here too.
    if (w.size() < 19) rst_fail(file, "the geometry header is missing or too short");
    RstGeometryHeader g;
    g.highest_type = w[1];
    g.type_index = w[6];
    g.element_records = w[10];
    g.description_bound = w[17];
    g.type_record_length = w[18];
    if (g.highest_type < 0) rst_fail(file, "the geometry header holds a negative element-type count");
    return g;
}

// The result is indexed by element-type number, with one slot more than the highest number so that
// slot 0 stays unused. Types without a record or without a code keep an untouched slot.
std::vector<RstElementTypeInfo> rst_read_element_types(const RstFile& file, const RstGeometryHeader& g) {
    const std::vector<std::int32_t> index = rst_read_ints(file, g.type_index, "element-type index");
    if (static_cast<std::int64_t>(index.size()) < g.highest_type)
        rst_fail(file, "the element-type index is shorter than the highest element-type number");
    std::vector<RstElementTypeInfo> types(static_cast<std::size_t>(g.highest_type) + 1);
    for (std::int32_t i = 0; i < g.highest_type; ++i) {
        const std::int32_t p = index[static_cast<std::size_t>(i)];
        // A zero pointer marks a type number with no record.
        if (p == 0) continue;
        const std::vector<std::int32_t> w = rst_read_ints(file, p, "element-type");
        if (w.size() < 94) rst_fail(file, "an element-type record is too short");
        // The type number comes from the record itself and decides the slot, not the position in
        // the index. w[93] is why 94 words are required.
        const std::int32_t t = w[0], routine = w[1], nodes = w[60], result_nodes = w[93];
        if (t < 1 || t > g.highest_type)
            rst_fail(file, "element-type number " + text_of(t) + " lies outside 1.." + text_of(g.highest_type));
        // A routine the map gives no code (one it does not list, 0, a negative
        // number or one beyond the map) is an element kind the suite does not
        // convert: the type stays as one without a record, code 0 and no node
        // counts, so its elements get no results and need list no nodes.
        const std::int32_t code = rst_routine_code(routine);
        if (code == 0) continue;
        // Tested only for types that have a code, so odd counts in a type that is not converted do
        // not stop the run.
        if (nodes < 0 || nodes > 32767 || result_nodes < 0 || result_nodes > nodes)
            rst_fail(file, "element type " + text_of(t) + " has invalid node counts");
        RstElementTypeInfo& e = types[static_cast<std::size_t>(t)];
        e.defined = true;
        e.code = code;
        e.result_nodes = result_nodes;
        e.nodes = nodes;
    }
    return types;
}

// Entries beyond the header's set count are dropped, so the result has exactly one entry per set.
std::vector<std::int32_t> rst_read_set_index(const RstFile& file) {
    std::vector<std::int32_t> s = rst_read_ints(file, file.header.set_index, "set index");
    if (static_cast<std::int64_t>(s.size()) < file.header.set_count)
        rst_fail(file, "the set index is shorter than the number of result sets");
    s.resize(static_cast<std::size_t>(file.header.set_count));
    return s;
}

// The geometry header is read first because it holds the pointers to the element-record table and
// the element-type index. The descriptions keep any surplus entries; only a table shorter than the
// element count is refused.
RstElementTables rst_read_element_tables(const RstFile& file) {
    const RstGeometryHeader g = rst_read_geometry_header(file);
    RstElementTables t;
    t.descriptions = rst_read_ints(file, g.element_records, "element-record table");
    if (static_cast<std::int64_t>(t.descriptions.size()) < file.table_elements)
        rst_fail(file, "the element-record table is shorter than the element count");
    t.types = rst_read_element_types(file, g);
    t.sets = rst_read_set_index(file);
    return t;
}

// Besides returning the set's header, this changes file.header, so the counts there belong to the
// set read last. `set` is used only in messages.
RstSolutionHeader rst_read_solution_header(RstFile& file, std::int64_t p, std::int32_t set) {
    const std::vector<std::int32_t> w = rst_read_ints(file, p, "solution header");
    if (w.size() < 13) rst_fail(file, "the solution header of set " + text_of(set) + " is too short");
    RstSolutionHeader s;
    s.element_count = w[1];
    s.node_count = w[2];
    s.reaction_count = w[7];
    s.nodal_solution = w[10];
    s.element_solution = w[11];
    s.reaction_index = w[12];
    if (s.node_count < 0 || s.element_count < 0 || s.reaction_count < 0)
        rst_fail(file, "set " + text_of(set) + " has a negative node, element or reaction count");
    // Written after the sign check, so a refused set leaves the earlier counts in place.
    file.header.node_count = s.node_count;
    file.header.element_count = s.element_count;
    return s;
}

RstElementIndex rst_read_element_index(const RstFile& file, std::int64_t p) {
    const std::vector<std::int32_t> w = rst_read_ints(file, p, "element index");
    if (w.size() < 11) rst_fail(file, "an element index record is too short");
    RstElementIndex e;
    // Copies as many words as both sides have: a longer record is cut, and with a shorter one the
    // remaining entries keep their initial values.
    for (std::size_t i = 0; i < e.word.size() && i < w.size(); ++i) e.word[i] = w[i];
    return e;
}

RstElementDescription rst_read_element_description(const RstFile& file, std::int64_t p,
                                                   const std::vector<RstElementTypeInfo>& types, std::int32_t element) {
    const std::vector<std::int32_t> w = rst_read_ints(file, p, "element description");
    RstElementDescription d;
    if (w.size() < 10) rst_fail(file, "the description of element " + text_of(element) + " is missing or too short");
    d.type = w[1];
    // `types` has one slot more than the highest type number, so valid numbers run from 1 to size
    // - 1. This must come before the lookup below.
    if (d.type < 1 || d.type >= static_cast<std::int32_t>(types.size()))
        rst_fail(file, "element " + text_of(element) + " has the undefined element type " + text_of(d.type));
    const std::int32_t n = types[static_cast<std::size_t>(d.type)].nodes;
    // Ten fixed words precede the node list, so a type with 8 nodes needs at least 18 words. A
    // type that was skipped for lack of a code has 0 nodes and gives an empty list.
    if (static_cast<std::int64_t>(w.size()) < 10 + static_cast<std::int64_t>(n))
        rst_fail(file, "the description of element " + text_of(element) + " lists fewer nodes than its type has");
    d.nodes.assign(w.begin() + 10, w.begin() + 10 + n);
    return d;
}

// Pairs each entry of the reaction index with the value at the same place in the record that
// follows it, and splits the entry into a node position and a DOF, both counted from 0.
std::vector<RstReaction> rst_read_reactions(const RstFile& file, const RstSolutionHeader& s, std::int32_t set,
                                            std::int32_t dofs) {
    std::vector<RstReaction> out;
    // Returning before any read means a set without reactions needs no valid reaction pointer.
    if (s.reaction_count == 0) return out;
    const std::vector<std::int32_t> index = rst_read_ints(file, s.reaction_index, "reaction index");
    if (static_cast<std::int64_t>(index.size()) < s.reaction_count)
        rst_fail(file, "the reaction index of set " + text_of(set) + " is shorter than its reaction count");
    // The value record has no pointer of its own; it is found as the one directly after the index,
    // which only the head can tell.
    const RstRecordHead h = rst_peek_record(file, s.reaction_index);
    const std::vector<double> values = rst_read_reals_count(file, h.next, s.reaction_count, "reaction value");
    if (static_cast<std::int64_t>(values.size()) < s.reaction_count)
        rst_fail(file, "the reaction values of set " + text_of(set) + " are missing");
    // Widened before multiplying so that a large node count times the DOFs cannot overflow 32
    // bits. The count is the set's own, not the table's.
    const std::int64_t limit = static_cast<std::int64_t>(s.node_count) * dofs;
    out.reserve(static_cast<std::size_t>(s.reaction_count));
    for (std::int32_t j = 0; j < s.reaction_count; ++j) {
        const std::int64_t e = index[static_cast<std::size_t>(j)];
        if (e < 1 || e > limit)
            rst_fail(file,
                     "reaction entry " + text_of(e) + " of set " + text_of(set) + " lies outside the nodal solution");
        // Entries count from 1 through all DOFs of one node before the next. With 3 DOFs, entry 8
        // gives 7 / 3 = 2 and 7 % 3 = 1: the third node position, second DOF.
        out.push_back({static_cast<std::int32_t>((e - 1) / dofs), static_cast<std::int32_t>((e - 1) % dofs),
                       values[static_cast<std::size_t>(j)]});
    }
    return out;
}

}  // namespace resconv
