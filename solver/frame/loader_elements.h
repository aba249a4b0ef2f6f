// The element-record readers' shared pieces: one .ELE record's fields by the
// schema's names, and the table rows that say, by group type code, what an
// analysis makes of an element. The frame's reader (loader_elements.cpp) and
// the thermal one (heatsolve/heat_load.cpp) each keep one table of rows.
#pragma once

#include <cstddef>

#include "formats/db_schema.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model.h"

namespace frame {

// The fields of one .ELE record that an element row reads.
struct ElementFields {
    const TableRecord& rec;
    int e;       // element index
    int number;  // database number
    int n;       // node count
    const ElementGroup& group;
    int real_number;
    int node_at(int position) const {  // 1-based position
        return rec.i32(formats::db::ele::kFirstNode + position - 1);
    }
    // A quadrilateral given with 3 nodes or with node 3 = node 4 is a triangle.
    bool collapsed_to_triangle() const { return n == 3 || (n >= 4 && node_at(3) == node_at(4)); }
};

// One row of an element-record reader: the group type codes it serves (the
// list ends at the first 0), `choose`, which says what the element is, and
// `refine`, where given, which runs once the record is within the row's
// limits and settles what depends on its nodes or real constants.
template <class Choice>
struct ElementRow {
    int types[3];
    void (*choose)(const ElementFields&, Choice&);
    void (*refine)(const ElementFields&, Choice&);
};

// The row of `rows` that serves group type `type`; nullptr when none does.
template <class Choice, std::size_t N>
const ElementRow<Choice>* element_row(const ElementRow<Choice> (&rows)[N], int type) {
    for (const ElementRow<Choice>& row : rows)
        for (int t : row.types)
            if (t != 0 && t == type) return &row;
    return nullptr;
}

}  // namespace frame
