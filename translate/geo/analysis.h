// The model analysis: element groups by real set, type and shape, the
// conversion of each group's real constants to the suite's layout, and the
// orientation nodes of two-node ANSYS 4 beams.
#pragma once

#include <cstdint>
#include <vector>

#include "translate/geo/geo_state.h"

namespace geo {

// Resets the lists of a run (groups, integers, materials, constants).
void geo_reset(GeoState& g);

// The analysis pass over the store of g: groups every element (its type field
// becomes its group number), orients ANSYS 4 beams, gives three-node ANSYS 63
// shells a fourth node and writes one .EG1 record per group.
void model_analyze(GeoState& g);

// 1-based group of the combination; a new one is appended. 0 when the group
// table is full (the element is then left out).
std::int32_t group_key_index(GeoState& g, std::int32_t type, std::int32_t real, std::int32_t shape);
// 1-based position of the value in the integer list; a new value is appended.
std::int32_t list_find_or_add_int(GeoState& g, std::int32_t value);
// 1-based position of a material set in the material list; appended when new.
std::int32_t list_find_cached(GeoState& g, std::int32_t material);

// Sum of the four values divided by the number of non-zero ones (0 if none).
float avg_nonzero4(const float* a);

// Conversion of one set for ANSYS element number n with key options k[1..8].
// a[1..] are the deck's values (count entries). Returns the suite's values,
// sets options o[1..8] and may change the family. False: no conversion (the
// set keeps its values and the group no options).
struct Conversion {
    std::vector<float> values;
    std::int32_t options[9] = {};
    int family = 0;
    bool mas_shell_flag = false;  // ANSYS 63 with key option 6 = 2
};
bool convert_real_constants(GeoState& g, std::int32_t n, const std::int32_t k[9], const std::vector<float>& a,
                            Conversion& c);

// Orientation node of a two-node ANSYS 4 beam (element e, real set, node count).
void beam_orientation(GeoState& g, std::int32_t e, std::int32_t real, std::int32_t count);

// The analysis phase of a run on the shell's store.
bool analyze_phase();
// The analysis and writer state of the current run.
GeoState& geo_state();

}  // namespace geo
