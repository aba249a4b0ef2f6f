// The element-family tables: by ANSYS element number the suite's element-group
// code and the largest node count, and the EGROUP name of each code. Look-ups
// outside the tables give 0 (unknown) instead of reading past them.
#include "translate/geo/families.h"

#include <array>

namespace geo {

namespace {

// One row of the element table. The last field packs two numbers: 2004 for ANSYS 90 means 20 nodes
// and shape class 4, 1010 for ANSYS 87 means 10 nodes and class 10.
struct FamilyEntry {
    int ansys, family, nodes;
};

// Rows may stand in any order, but each ANSYS number must lie within 0 to 200, because it becomes
// an array index without a check. If a number were listed twice, the later row would win. Several
// numbers can share a family yet differ in nodes: 45 and 80 both give 45, with 804 and 808.
constexpr FamilyEntry kFamilies[] = {
    {1, 1, 202},    {2, 2, 603},    {3, 3, 202},    {4, 4, 302},    {5, 45, 804},   {8, 8, 202},    {10, 8, 202},
    {12, 37, 202},  {13, 42, 403},  {14, 18, 202},  {15, 15, 403},  {16, 9, 202},   {17, 17, 402},  {18, 29, 303},
    {20, 9, 202},   {21, 21, 101},  {23, 3, 202},   {24, 4, 303},   {25, 42, 403},  {26, 37, 303},  {27, 27, 202},
    {28, 64, 404},  {29, 42, 403},  {30, 45, 804},  {31, 31, 202},  {32, 1, 202},   {33, 8, 202},   {34, 34, 202},
    {35, 2, 603},   {37, 37, 402},  {39, 18, 202},  {41, 44, 403},  {42, 42, 403},  {43, 64, 403},  {44, 4, 303},
    {45, 45, 804},  {46, 46, 804},  {48, 37, 303},  {49, 37, 404},  {51, 11, 202},  {52, 37, 202},  {53, 24, 803},
    {54, 4, 303},   {55, 42, 403},  {56, 42, 403},  {57, 64, 403},  {58, 45, 804},  {59, 59, 202},  {60, 29, 303},
    {61, 11, 202},  {63, 64, 403},  {64, 45, 804},  {66, 8, 202},   {67, 45, 403},  {68, 8, 202},   {69, 45, 804},
    {70, 45, 804},  {71, 21, 101},  {72, 72, 404},  {73, 45, 804},  {74, 42, 803},  {75, 42, 403},  {77, 42, 803},
    {78, 42, 803},  {79, 42, 404},  {80, 45, 808},  {81, 42, 404},  {82, 42, 803},  {83, 42, 803},  {84, 42, 803},
    {86, 45, 804},  {87, 92, 1010}, {88, 42, 803},  {90, 45, 2004}, {91, 91, 803},  {92, 92, 1010}, {93, 93, 803},
    {95, 45, 2004}, {96, 25, 804},  {98, 92, 1010}, {99, 91, 803},  {106, 42, 403}, {107, 45, 804}, {108, 42, 803},
    {146, 2, 603}};

struct NameEntry {
    int code;
    const char* name;
};

// Every family code used in kFamilies has a row here, so a new family needs one too, or group_name
// returns nullptr for it. Names are not unique (44 and 49 are both SHELL4T), so a name cannot be
// turned back into its code.
constexpr NameEntry kNames[] = {
    {1, "TRUSS2D"},  {2, "TRIANG"},   {3, "BEAM2D"},   {4, "BEAM3D"},   {5, "BEAM2DL"},  {6, "BEAM3DL"},
    {8, "TRUSS3D"},  {9, "PIPE"},     {11, "SHELLAX"}, {14, "BOUND"},   {15, "FLOW2D"},  {16, "FLOW3D"},
    {17, "TPIPE"},   {18, "SPRING"},  {21, "MASS"},    {24, "MAG2D"},   {25, "MAG3D"},   {27, "GENSTIF"},
    {28, "RBAR"},    {29, "ELBOW"},   {31, "RLINK"},   {34, "CLINK"},   {35, "ELINK"},   {37, "GAP"},
    {42, "PLANE2D"}, {43, "SHELL3T"}, {44, "SHELL4T"}, {45, "SOLID"},   {46, "SOLIDL"},  {47, "SOLIDPZ"},
    {49, "SHELL4T"}, {53, "SHELL3L"}, {54, "SHELL4L"}, {59, "IMPIPE"},  {62, "SHELL4C"}, {63, "SHELL3"},
    {64, "SHELL4"},  {72, "TETRA4R"}, {91, "SHELL9L"}, {92, "TETRA10"}, {93, "SHELL9"},  {98, "TETRA4"}};

// Both tables by ANSYS number 1 to 200.
struct Tables {
    // 201 slots let the ANSYS number serve directly as the index. The zero fill makes gaps such as
    // 6 or 152 read as unknown.
    std::array<int, 201> family{};
    std::array<int, 201> nodes{};
};

const Tables& tables() {
    // Filled once, on the first look-up; the static keeps the returned reference valid for later
    // calls.
    static const Tables t = [] {
        Tables x;
        for (const FamilyEntry& e : kFamilies) {
            x.family[static_cast<std::size_t>(e.ansys)] = e.family;
            x.nodes[static_cast<std::size_t>(e.ansys)] = e.nodes;
        }
        return x;
    }();
    return t;
}

}  // namespace

int family_code(std::int64_t ansys) {
    // Tested on the full 64-bit value before the cast, so a negative or huge number cannot wrap
    // into a valid index.
    if (ansys < 1 || ansys > 200) return 0;
    return tables().family[static_cast<std::size_t>(ansys)];
}

int node_count_entry(std::int64_t ansys) {
    if (ansys < 1 || ansys > 200) return 0;
    return tables().nodes[static_cast<std::size_t>(ansys)];
}

const char* group_name(int code) {
    // A linear search; code 0 has no row, so an unknown family ends in nullptr.
    for (const NameEntry& e : kNames)
        if (e.code == code) return e.name;
    return nullptr;
}

}  // namespace geo
