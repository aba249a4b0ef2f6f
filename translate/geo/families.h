// Constant tables by ANSYS element number: the suite's element-group code of
// each number and the largest node count with a shape class. Numbers outside
// the tables count as unknown (code 0).
#pragma once

#include <cstdint>

namespace geo {

// Suite element-group code of an ANSYS element number; 0 when unknown.
int family_code(std::int64_t ansys);
// Largest node count x 100 + shape class; 0 when unknown.
int node_count_entry(std::int64_t ansys);
// EGROUP name of a suite element-group code; nullptr when the code has none.
const char* group_name(int code);

}  // namespace geo
