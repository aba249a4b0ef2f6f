// Small models, one for each solver, that end-to-end tests run whole in a
// fraction of a second: a cube under two load cases (statsolve), a clamped
// block's three lowest modes (freqsolve), a bar's ten transient steps
// (heatsolve). Each is written as problem "m" into the folder.
#pragma once

#include <gtest/gtest.h>

#include "testsupport/heat_model.h"
#include "testsupport/model_builder.h"
#include "testsupport/temp_dir.h"

namespace smallmodels {

// A unit cube clamped at z = 0 under two load cases.
inline void build_statics(const testsupport::TempDir& dir) {
    testsupport::ModelBuilder b(dir.path());
    testsupport::build_hexahedron_block(b, 1);
    b.group(1, 45);
    b.material(1, {.young = 2.0e5, .poisson = 0.3});
    for (int i = 0; i <= 1; ++i)
        for (int j = 0; j <= 1; ++j) b.support(testsupport::block_node(1, i, j, 0), 111);
    for (int c = 1; c <= 2; ++c) {
        b.active(c);
        for (int i = 0; i <= 1; ++i)
            for (int j = 0; j <= 1; ++j) b.force(testsupport::block_node(1, i, j, 1), {1.0 * c, 0.0, -2.0}, c);
    }
    ASSERT_TRUE(b.write());
}

// A block of 2 x 2 x 2 hexahedra clamped at z = 0: its three lowest modes.
inline void build_frequency(const testsupport::TempDir& dir) {
    testsupport::ModelBuilder b(dir.path());
    testsupport::build_hexahedron_block(b, 2);
    b.group(1, 45);
    b.material(1, {.young = 2.0e5, .poisson = 0.3, .density = 7.8e-3});
    for (int i = 0; i <= 2; ++i)
        for (int j = 0; j <= 2; ++j) b.support(testsupport::block_node(2, i, j, 0), 111);
    b.frequency_options({.modes = 3});
    ASSERT_TRUE(b.write());
}

// A bar conducting heat from a fixed temperature, ten transient steps.
inline void build_thermal(const testsupport::TempDir& dir) {
    testsupport::HeatModel m(dir, "m");
    m.material(2.0, 1.5, 1.0);
    m.transient(0.0, 1.0, 0.1, 20.0, false);
    const testsupport::Bar bar = testsupport::build_bar(m, 3, 1.0, false);
    testsupport::fix_station(m, bar, 0.0, 100.0);
    ASSERT_TRUE(m.write());
}

}  // namespace smallmodels
