// Writes the example problem database "fin": an aluminium cooling fin of
// 0.1 x 0.02 x 0.002 m meshed with twenty 8-node hexahedra along its length,
// its base held at 100 C, convection (25 W/m^2K to 20 C) on its two broad
// faces and its tip, as a steady-state thermal analysis. Usage:
//   make_fin <output folder>
// The tables are written through the suite's problem builder (testsupport).
#include <cstdint>
#include <cstdio>

#include "testsupport/model_builder.h"

namespace {

constexpr int kElements = 20;            // along x
constexpr double kLength = 0.1;          // m
constexpr double kWidth = 0.02;          // m, y
constexpr double kThickness = 0.002;     // m, z
constexpr float kConductivity = 200.0f;  // W/mK
constexpr float kBase = 100.0f;          // C
constexpr float kFilm = 25.0f;           // W/m^2K
constexpr float kAmbient = 20.0f;        // C

// Node number of grid point (i along x, j along y, k along z), from 1.
int node_number(int i, int j, int k) { return 1 + 4 * i + 2 * k + j; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fin <output folder>\n");
        return 1;
    }
    testsupport::ModelBuilder db(argv[1], "fin");
    // Steady state, order from the elements, consistent capacity.
    db.thermal_options({.tolerance = 0.001, .max_iterations = 30});
    db.group(1, 45);
    db.material(1, {.conductivity = kConductivity});
    for (int i = 0; i <= kElements; ++i)
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j)
                db.node(static_cast<std::uint32_t>(node_number(i, j, k)), kLength * i / kElements, kWidth * j,
                        kThickness * k);
    for (int i = 0; i < kElements; ++i) {
        const auto e = static_cast<std::uint32_t>(i + 1);
        db.element(e, 1, testsupport::kHexahedronClass,
                   {node_number(i, 0, 0), node_number(i + 1, 0, 0), node_number(i + 1, 1, 0), node_number(i, 1, 0),
                    node_number(i, 0, 1), node_number(i + 1, 0, 1), node_number(i + 1, 1, 1), node_number(i, 1, 1)},
                   1, 1);
        // Faces 4 (z = 0) and 5 (z = t) of every element, and face 1 (x = L) of the tip.
        for (int f : {4, 5}) db.convection(e, f, kFilm, kAmbient);
        if (i == kElements - 1) db.convection(e, 1, kFilm, kAmbient);
    }
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j) db.temperature(static_cast<std::uint32_t>(node_number(0, j, k)), kBase);
    if (!db.write()) {
        std::fprintf(stderr, "make_fin: cannot write the tables in %s\n", argv[1]);
        return 1;
    }
    return 0;
}
