// Process-wide state of the model analysis and the command-file writer: the
// element groups and their converted real constants, the look-up lists, the
// orientation nodes, and the writer's output, counts and active sets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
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
    std::int64_t left_out = 0;  // elements of unknown family or beyond the group table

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
