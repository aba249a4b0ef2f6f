// The element checks that every element routine shares: degenerate geometry
// against the element's size and the material-set check. They end the run
// through the solvers' fatal-error routine with the current element's numbers.
#include "solver/elements/element_state.h"

#include <algorithm>
#include <cmath>

#include "solver/frame/fatal.h"

namespace elements {

void elem_error_degenerate() { frame::fatal_error("Degenerate element %d", elem_state().element_number); }

double corner_box_size(const double (*coords)[3], int corners) {
    if (corners <= 0) return 0.0;
    double lo[3], hi[3];
    for (int c = 0; c < 3; ++c) lo[c] = hi[c] = coords[0][c];
    for (int k = 1; k < corners; ++k)
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], coords[k][c]);
            hi[c] = std::max(hi[c], coords[k][c]);
        }
    return std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
}

// Written as a negated greater-than because a NaN fails the comparison and so counts as
// negligible. The limit grows with the size to the power dim: for a size of 2 and a volume, dim 3,
// it is 1e-12 times 8, or 8e-12.
bool measure_negligible(double measure, double size, int dim) {
    return !(std::fabs(measure) > kDegenerateRatio * std::pow(size, dim));
}

double elem_size() {
    const ElementState& e = elem_state();
    const int corners =
        e.kind >= 0 && e.kind < frame::kElementKinds ? frame::element_kind_table[e.kind].corners : e.nodes_with_coords;
    // Midside entries of coords are amplitudes, not positions, so a kind in the table is measured
    // over its corners alone; the smaller count keeps the box to entries that carry coordinates.
    return corner_box_size(e.coords, std::min(corners, e.nodes_with_coords));
}

void elem_check_measure(double measure, int dim) {
    if (measure_negligible(measure, elem_size(), dim)) elem_error_degenerate();
}

// No magnitude is taken, so a negative thickness counts as negligible too.
bool elem_thickness_negligible(double t) { return !(t > kThinRatio * elem_size()); }

int elem_group_option(int word) {
    const int g = elem_state().group;
    if (word < 1 || word > 6 || g < 0 || g >= static_cast<int>(frame::model.groups.size())) return 0;
    return frame::model.groups[static_cast<std::size_t>(g)].option[word - 1];
}

void elem_check_material() {
    const int m = elem_state().material;
    // The index counts from 0 but the message from 1: index 3 with three sets defined stops the
    // run naming set 4.
    if (m >= static_cast<int>(frame::model.materials.size()))
        frame::fatal_error("Material property set %d is not defined", m + 1);
}

}  // namespace elements
