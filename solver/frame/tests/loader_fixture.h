// A small problem database for the loader's tests: the tables of one problem in
// a temporary folder, written through testsupport's builder, with helpers for
// nodes, groups, materials and elements by type, and a reset of the process-wide
// model and database state so that each test starts from nothing.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/db_schema.h"
#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/model.h"
#include "solver/frame/progress.h"
#include "solver/frame/swapfile.h"
#include "testsupport/model_builder.h"
#include "testsupport/temp_dir.h"

namespace loader_test {

// Closes every table and the temporary file and clears the model and the
// progress ranges, so that tests do not see each other.
inline void reset_process_state() {
    frame::db_state.reset();
    frame::model.reset();
    frame::g_swap.reset();
    frame::progress_window.reset();
    frame::fatal_state.quiet = true;  // no boxes in tests; the message still reaches the report
}

// Reads the real constant directly, as the element library's accessor does.
inline double test_real_constant(int set, int k) {
    const auto& sets = frame::model.real_constants;
    if (set < 0 || static_cast<std::size_t>(set) >= sets.size() || sets[static_cast<std::size_t>(set)].count < 1)
        frame::fatal_error("Real constant set %d is not defined", set + 1);
    const auto& s = sets[static_cast<std::size_t>(set)];
    return k < s.count ? s.values[static_cast<std::size_t>(k)] : 0.0;
}

// Class words of the database element records by family.
using Classes = testsupport::ElementClass;
constexpr Classes kLine = testsupport::kLineClass;
constexpr Classes kPoint = testsupport::kPointClass;
constexpr Classes kTri = testsupport::kTriangleClass;
constexpr Classes kQuad = testsupport::kQuadrilateralClass;
constexpr Classes kTet = testsupport::kTetrahedronClass;
constexpr Classes kHex = testsupport::kHexahedronClass;

class TestDb {
public:
    TestDb() : b_(dir.path()) { reset_process_state(); }
    ~TestDb() { reset_process_state(); }

    testsupport::ModelBuilder& builder() { return b_; }
    // .MAS record ids are 0-based: record number = id + 1.
    testsupport::TableBuilder& mas() { return b_.table(formats::db::kMas); }
    testsupport::TableBuilder& nod() { return b_.table(formats::db::kNod); }
    testsupport::TableBuilder& ele() { return b_.table(formats::db::kEle); }
    testsupport::TableBuilder& egr() { return b_.table(formats::db::kEgr); }
    testsupport::TableBuilder& mat() { return b_.table(formats::db::kMat); }
    testsupport::TableBuilder& rlc() { return b_.table(formats::db::kRlc); }
    testsupport::TableBuilder& csy() { return b_.table(formats::db::kCsy); }
    testsupport::TableBuilder& itc() { return b_.table(formats::db::kItc); }
    testsupport::TableBuilder& dsp() { return b_.table(formats::db::kDsp); }
    testsupport::TableBuilder& lod() { return b_.table(formats::db::kLod); }
    testsupport::TableBuilder& ilc() { return b_.table(formats::db::kIlc); }

    void mas_word(int id, int word, std::int32_t value) { b_.mas_i32({id, word}, value); }

    void node(int n, float x, float y, float z) { b_.node(static_cast<std::uint32_t>(n), x, y, z); }
    // Nodes 1..n on a line.
    void nodes(int n) {
        for (int i = 1; i <= n; ++i) node(i, static_cast<float>(i), 0.0f, 0.0f);
    }
    void group(int g, int type, int planar = 0) { b_.group(g, type, planar); }
    void material(int m, float E = 2.0e11f, float nu = 0.3f) { b_.material(m, {.young = E, .poisson = nu}); }
    void real_set(int r, const std::vector<float>& values) {
        b_.real_constants(r, std::vector<double>(values.begin(), values.end()));
    }
    void element(int e, int group, Classes c, const std::vector<int>& nodes, int material = 1, int real = 0,
                 int csys = 0) {
        b_.element(static_cast<std::uint32_t>(e), group, c, nodes, material, real, csys);
    }

    // Writes the tables and opens the problem (as the main routine does).
    void open() {
        ASSERT_TRUE(b_.write());
        frame::model.hooks.real_constant_value = test_real_constant;
        frame::db_open_problem(b_.problem_path().c_str());
    }
    // The loading phase up to the node numbering (no report, structure or swap).
    void load() {
        open();
        frame::model_read_options();
        frame::model_read_csys();
        frame::model_read_groups();
        frame::model_read_curves();
        frame::model_read_materials();
        frame::model_read_nodes();
        frame::model_read_elements();
    }
    std::string path(const std::string& ext) const { return b_.problem_path() + ext; }

    testsupport::TempDir dir;

private:
    testsupport::ModelBuilder b_;
};

// Escapes a message for the death-test regular expression.
inline std::string regex_of(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        if (c == '\n') continue;
        out += c;
    }
    return out;
}

// Database node number of node index i.
inline int database_node(int index) {
    const auto& map = frame::model.node_map;
    for (std::size_t k = 0; k < map.size(); ++k)
        if (map[k] == index) return static_cast<int>(k) + 1;
    return 0;
}

// Node words of element e (0-based element index).
inline std::vector<int> element_nodes(int e) {
    const std::uint32_t* p = frame::model.elements.data();
    for (int i = 0; i < e; ++i) frame::elem_next(&p);
    const std::int32_t* w = frame::elem_nodes(p);
    return std::vector<int>(w, w + frame::elem_node_words(p));
}

inline const std::uint32_t* element_record(int e) {
    const std::uint32_t* p = frame::model.elements.data();
    for (int i = 0; i < e; ++i) frame::elem_next(&p);
    return p;
}

}  // namespace loader_test
