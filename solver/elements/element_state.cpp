// The two element checks that every element routine shares: the degenerate
// element error and the material-set check. They end the run through the
// solvers' fatal-error routine with the current element's numbers.
#include "solver/elements/element_state.h"

#include "solver/frame/fatal.h"

namespace elements {

void elem_error_degenerate() { frame::fatal_error("Degenerate element %d", elem_state().element_number); }

int elem_group_option(int word) {
    const int g = elem_state().group;
    if (word < 1 || word > 6 || g < 0 || g >= static_cast<int>(frame::model.groups.size())) return 0;
    return frame::model.groups[static_cast<std::size_t>(g)].option[word - 1];
}

void elem_check_material() {
    const int m = elem_state().material;
    if (m >= static_cast<int>(frame::model.materials.size()))
        frame::fatal_error("Material property set %d is not defined", m + 1);
}

}  // namespace elements
