// Writes the example problem database "cantilever": a steel bar of 1.0 x 0.1 x
// 0.1 m meshed with ten 8-node hexahedra, clamped at x = 0 and loaded by 1000 N
// downwards (-z) at its free end, as one active load case. Usage:
//   make_cantilever <output folder>
// The tables are written through the suite's table-file writer (testsupport).
#include <cstdio>
#include <string>

#include "testsupport/model_builder.h"

namespace {

constexpr int kElements = 10;      // along x
constexpr double kLength = 1.0;    // m
constexpr double kSide = 0.1;      // m, square section
constexpr float kYoung = 2.1e11f;  // Pa
constexpr float kPoisson = 0.3f;
constexpr float kDensity = 7850.0f;    // kg/m^3
constexpr float kTipForce = -1000.0f;  // N in z, shared by the four end nodes

// Node number of grid point (i along x, j along y, k along z), from 1.
int node_number(int i, int j, int k) { return 1 + 4 * i + 2 * k + j; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_cantilever <output folder>\n");
        return 1;
    }
    // Load case 1 active; the master table's other records hold defaults.
    testsupport::ModelBuilder db(argv[1], "cantilever");

    for (int i = 0; i <= kElements; ++i)
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j)
                db.node(static_cast<std::uint32_t>(node_number(i, j, k)), static_cast<float>(kLength * i / kElements),
                        static_cast<float>(kSide * j), static_cast<float>(kSide * k));

    // One group of 8-node solids (type 45), one material.
    db.group(1, 45);
    db.material(1, {.young = kYoung, .poisson = kPoisson, .density = kDensity});

    // Global cartesian system 1, so that the system table exists.
    db.csys(1, 1, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});

    for (int i = 0; i < kElements; ++i)
        db.element(static_cast<std::uint32_t>(i + 1), 1, testsupport::kHexahedronClass,
                   {node_number(i, 0, 0), node_number(i + 1, 0, 0), node_number(i + 1, 1, 0), node_number(i, 1, 0),
                    node_number(i, 0, 1), node_number(i + 1, 0, 1), node_number(i + 1, 1, 1), node_number(i, 1, 1)});

    // Clamped end: x, y and z fixed at the four nodes of x = 0.
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j) db.support(static_cast<std::uint32_t>(node_number(0, j, k)), 111);

    // Tip load of case 1, shared by the four end nodes.
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            db.force(static_cast<std::uint32_t>(node_number(kElements, j, k)), {0.0, 0.0, kTipForce / 4.0f});

    if (!db.write()) {
        std::fprintf(stderr, "make_cantilever: cannot write the tables in %s\n", argv[1]);
        return 1;
    }
    return 0;
}
