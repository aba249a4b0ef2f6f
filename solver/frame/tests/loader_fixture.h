// A small problem database for the loader's tests: the tables of one problem in
// a temporary folder, written through testsupport's builder, with helpers for
// nodes, groups, materials and elements by type, and a reset of the process-wide
// model and database state so that each test starts from nothing.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/model.h"
#include "testsupport/db_builder.h"
#include "testsupport/temp_dir.h"

namespace loader_test {

// Closes every table and clears the model, so that tests do not see each other.
inline void reset_process_state() {
    for (auto& t : frame::db_state.tables) frame::db_close_table(t);
    frame::db_init_tables();
    frame::db_state.path_set = false;
    frame::db_state.problem_path.clear();
    frame::model = frame::ModelState{};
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
struct Classes {
    int element_class;
    int corner_class;
};
constexpr Classes kLine{2, 2};
constexpr Classes kPoint{1, 1};
constexpr Classes kTri{3, 3};
constexpr Classes kQuad{3, 4};
constexpr Classes kTet{4, 4};
constexpr Classes kHex{4, 8};

class TestDb {
public:
    TestDb() : pb_(dir.path(), "m") {
        reset_process_state();
        // The master records that options and refusals read, and the status records.
        for (int number : {3, 4, 5, 15, 17, 19, 22, 23, 25, 26, 30, 31, 32}) mas().record(number);
        mas().set_i32(23, 1, 1);  // load case 1 active
    }
    ~TestDb() { reset_process_state(); }

    // .MAS record ids are 0-based: record number = id + 1.
    testsupport::TableBuilder& mas() { return pb_.table(".MAS", 96, 40); }
    testsupport::TableBuilder& nod() { return pb_.table(".NOD", 32, 300); }
    testsupport::TableBuilder& ele() { return pb_.table(".ELE", 64, 300); }
    testsupport::TableBuilder& egr() { return pb_.table(".EGR", 32, 50); }
    testsupport::TableBuilder& mat() { return pb_.table(".MAT", 576, 600); }
    testsupport::TableBuilder& rlc() { return pb_.table(".RLC", 160, 50); }
    testsupport::TableBuilder& csy() { return pb_.table(".CSY", 64, 20); }
    testsupport::TableBuilder& itc() { return pb_.table(".ITC", 1024, 40); }
    testsupport::TableBuilder& dsp() { return pb_.table(".DSP", 128, 300); }
    testsupport::TableBuilder& lod() { return pb_.table(".LOD", 512, 300); }
    testsupport::TableBuilder& ilc() { return pb_.table(".ILC", 64, 60); }

    void mas_word(int id, int word, std::int32_t value) { mas().set_i32(static_cast<std::uint32_t>(id) + 1, static_cast<std::uint32_t>(word), value); }

    void node(int n, float x, float y, float z) {
        nod().record(static_cast<std::uint32_t>(n));
        nod().set_f32(static_cast<std::uint32_t>(n), 5, x).set_f32(static_cast<std::uint32_t>(n), 6, y).set_f32(static_cast<std::uint32_t>(n), 7, z);
    }
    // Nodes 1..n on a line.
    void nodes(int n) {
        for (int i = 1; i <= n; ++i) node(i, static_cast<float>(i), 0.0f, 0.0f);
    }
    void group(int g, int type, int planar = 0) {
        egr().set_i32(static_cast<std::uint32_t>(g), 1, type).set_i32(static_cast<std::uint32_t>(g), 4, planar);
    }
    void material(int m, float E = 2.0e11f, float nu = 0.3f) {
        mat().set_f32(static_cast<std::uint32_t>(m), 1, E).set_f32(static_cast<std::uint32_t>(m), 10, nu);
    }
    void real_set(int r, const std::vector<float>& values) {
        rlc().set_i32(static_cast<std::uint32_t>(r), 1, static_cast<std::int32_t>(values.size()));
        rlc().set_reals(static_cast<std::uint32_t>(r), 4, values);
    }
    void element(int e, int group, Classes c, const std::vector<int>& nodes, int material = 1, int real = 0,
                 int csys = 0) {
        const auto n = static_cast<std::uint32_t>(e);
        ele().record(n);
        ele().set_i32(n, 1, group).set_i32(n, 2, material).set_i32(n, 3, real);
        ele().set_i32(n, 4, static_cast<std::int32_t>(nodes.size()));
        for (std::size_t i = 0; i < nodes.size(); ++i) ele().set_i32(n, 5 + static_cast<std::uint32_t>(i), nodes[i]);
        ele().set_i32(n, 31, c.element_class).set_i32(n, 33, c.corner_class).set_i32(n, 40, csys);
    }

    // Writes the tables and opens the problem (as the main routine does).
    void open() {
        ASSERT_TRUE(pb_.write());
        frame::model.hooks.real_constant_value = test_real_constant;
        frame::db_open_problem(pb_.problem_path().c_str());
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
    std::string path(const std::string& ext) const { return pb_.problem_path() + ext; }

    testsupport::TempDir dir;

private:
    testsupport::ProblemBuilder pb_;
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
