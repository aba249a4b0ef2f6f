// ANSYS result files that several end-to-end tests of the result translator
// convert, as descriptions for testsupport's writer.
#pragma once

#include <cstdint>
#include <vector>

#include "testsupport/ansys_result_writer.h"

namespace testresults {

// 20 nodes 1..20; elements by position: 5 (8-node solid), 2 (20-node
// solid), 7 (truss), 4 (layered shell, two layers), 9 (mass: no record).
inline testsupport::RstFileDescription element_results(bool second_set_matches = true) {
    testsupport::RstFileDescription s;
    s.dof_codes = {1, 2, 3};
    for (int n = 1; n <= 20; ++n) s.node_numbers.push_back(n);
    s.types = {{1, 45, 8, 8}, {2, 95, 20, 8}, {3, 8, 2, 2}, {4, 91, 4, 4}, {5, 21, 1, 1}};
    std::vector<std::int32_t> hex20;
    for (int n = 1; n <= 20; ++n) hex20.push_back(n);
    s.elements = {
        {5, 1, {1, 2, 3, 4, 5, 6, 7, 8}}, {2, 2, hex20}, {7, 3, {3, 9}}, {4, 4, {11, 12, 13, 14}}, {9, 5, {20}}};
    for (int set = 1; set <= 2; ++set) {
        testsupport::RstSetDescription r;
        const double f = set;
        for (int p = 0; p < 20; ++p)
            for (int k = 0; k < 3; ++k) r.nodal.push_back(0.0);
        testsupport::RstElementValues hex8, hex, truss, shell, mass;
        for (int j = 0; j < 8; ++j)
            for (int c = 0; c < 6; ++c) {
                hex8.stress.push_back(f * (10 * j + c + 1));
                hex8.strain.push_back(f * 0.5 * (c + 1));
                hex.stress.push_back(f * (100 + 10 * j + c));
            }
        hex8.values = {2.0, 6.0 * f};
        hex.values = {1.0, 1.0};
        truss.forces = {3 * f, 4 * f, 0, 0, 0, 2 * f};
        truss.stress = {7 * f, 8 * f};
        for (int i = 0; i < 96; ++i) shell.stress.push_back(f * (i + 1));
        mass.values = {1.0, 0.0};
        r.elements = {hex8, hex, truss, shell, mass};
        if (set == 2 && !second_set_matches) r.elements[2].present = false;  // the truss lacks results
        s.sets.push_back(r);
    }
    return s;
}

// Six nodes 1..6, DOF codes 20 (temperature) and 21; two 4-node planes:
// element 1 on nodes (4, 1, 2, 3) without angles, element 2 on (2, 5, 6, 6)
// turned by 90 degrees about z. Set 2 has doubled element values.
inline testsupport::RstFileDescription thermal_results() {
    testsupport::RstFileDescription s;
    s.dof_codes = {20, 21};
    s.node_numbers = {1, 2, 3, 4, 5, 6};
    s.types = {{1, 55, 4, 4}};
    s.elements = {{1, 1, {4, 1, 2, 3}}, {2, 1, {2, 5, 6, 6}}};
    for (int set = 1; set <= 2; ++set) {
        testsupport::RstSetDescription r;
        for (int p = 0; p < 6; ++p) {
            r.nodal.push_back(20.0 * set + p);
            r.nodal.push_back(0.25 * p);
        }
        if (set == 1) {
            r.reaction_index = {1, 4};  // position 0 temperature, position 1 the second DOF
            r.reactions = {5.5, 9.0};
        }
        testsupport::RstElementValues a, b;
        for (int j = 0; j < 4; ++j) {
            a.flux.insert(a.flux.end(), {set * (10.0 + j), 0.0, 0.0});
            a.gradient.insert(a.gradient.end(), {set * (1.0 + j), 0.0, 0.5});
            b.flux.insert(b.flux.end(), {set * (j + 1.0), 0.0, 0.0});
            b.gradient.insert(b.gradient.end(), {0.0, 0.0, 0.0});
        }
        b.angles = {90.0, 0.0, 0.0};
        r.elements = {a, b};
        s.sets.push_back(r);
    }
    return s;
}

// Two modes of two nodes with DOF codes 1 and 2.
inline testsupport::RstModeDescription modal_results() {
    testsupport::RstModeDescription s;
    s.dof_codes = {1, 2};
    s.node_numbers = {1, 2};
    s.eigenvalues = {4.0, 9.0};
    s.shapes = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    return s;
}

}  // namespace testresults
