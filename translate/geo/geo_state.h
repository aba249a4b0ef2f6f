// Process-wide state of the model analysis and the command-file writer: the
// element groups and their converted real constants, the look-up lists, the
// orientation nodes, and the writer's output, counts and active sets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace shell {
struct ModelStore;
}

namespace geo {

// One element group: the combination of real set, element type and shape flag.
struct GroupKey {
    std::int32_t real = 0, type = 0, shape = 0;
    friend bool operator==(const GroupKey&, const GroupKey&) = default;
};

// Real constants of one group in the suite's layout, converted from the
// deck's own values of its set.
struct GroupConstants {
    std::int32_t set = 0;  // 0: the group has no set
    bool written = false;  // false: the group's constants are not written (no set, ANSYS 45)
    std::vector<float> values;
};

// Find-or-append list with a one-entry cache (group keys, integers, materials).
template <class T>
struct CachedList {
    std::vector<T> items;
    T cached{};
    std::int32_t cached_position = 0;
    void clear() {
        items.clear();
        cached = T{};
        cached_position = 0;
    }
};

// Window services the writer and the analysis use; the phases fill them from
// the shell, tests record them.
struct GeoServices {
    std::function<void(int percent)> progress;        // bar; the phase text at 0
    std::function<void(const std::string&)> message;  // an informing box
};

// The orientation nodes made so far, indexed so that a beam finds the node it
// may share without a look at every other one (see beam_orientation). The
// k-th node made is entry k - 1 of `nodes`: its number, and its normal and
// position as the store holds them.
struct OrientationIndex {
    struct Node {
        std::int32_t number;
        float w[3];
        float p[3];
    };
    struct Cell {
        std::int64_t i[4];  // direction cell of the unit normal (3), plane-offset bin
        friend bool operator==(const Cell&, const Cell&) = default;
    };
    struct CellHash {
        std::size_t operator()(const Cell& c) const noexcept {
            std::uint64_t h = 0x9E3779B97F4A7C15ull;
            for (std::int64_t v : c.i) h = (h ^ static_cast<std::uint64_t>(v)) * 0x100000001B3ull;
            return static_cast<std::size_t>(h ^ (h >> 29));
        }
    };
    bool ready = false;      // the bounds below are set at the first beam
    double radius = 0.0;     // bound on the distance of every finite node from the origin
    double offset_bin = 0.0;  // width of a plane-offset bin
    std::vector<Node> nodes;
    std::unordered_map<Cell, std::vector<std::int32_t>, CellHash> cells;  // node k in its cell
    std::multimap<double, std::int32_t> by_length;  // node k by the length of its normal
    // Numbers for new nodes: those above highest_node first, then the free
    // ones below it; `named` marks the numbers an element names.
    std::vector<bool> named;
    std::int64_t numbers_tried = 0;  // numbers looked at for new nodes, in that order
    void clear() { *this = OrientationIndex{}; }
};

struct GeoState {
    shell::ModelStore* store = nullptr;
    GeoServices ui;
    std::int32_t node_limit = 2048000;

    // Analysis.
    CachedList<GroupKey> groups;               // position k = group k
    CachedList<std::int32_t> ints;             // real-set renumbering of the writer
    CachedList<std::int32_t> materials;        // material renumbering of the writer
    std::vector<GroupConstants> constants;     // by group - 1
    std::vector<std::int64_t> group_elements;  // elements of each group
    std::vector<std::int32_t> group_family;    // family code of each group
    std::int32_t highest_node = 0, orientation_nodes = 0;
    OrientationIndex orientation;
    std::int64_t left_out = 0;  // elements of unknown family or beyond the group table
    std::int64_t unoriented = 0;  // beams left without an orientation node: no number free

    // Writer.
    std::FILE* out = nullptr;
    bool failed = false;  // a write to the command file failed
    int write_errno = 0;
    std::int64_t line_count = 0, divisor = 1;
    int last_percent = 0;
    struct Counts {
        std::int32_t highest = 0, in_use = 0;
    };
    Counts counts[23];  // by table number
    int cs = 0, cs_written = 0, tp = 0, tp_written = 0, tc = 0, tc_written = 0;
};

}  // namespace geo
