// Writes the example problem database "fin": an aluminium cooling fin of
// 0.1 x 0.02 x 0.002 m meshed with twenty 8-node hexahedra along its length,
// its base held at 100 C, convection (25 W/m^2K to 20 C) on its two broad
// faces and its tip, as a steady-state thermal analysis. Usage:
//   make_fin <output folder>
// The tables are written through the suite's table-file writer (testsupport).
#include <cstdint>
#include <cstdio>

#include "testsupport/db_builder.h"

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
    testsupport::ProblemBuilder db(argv[1], "fin");
    auto& mas = db.table(".MAS", 96, 40);
    for (std::uint32_t r : {3u, 4u, 5u, 7u, 10u, 15u, 19u, 22u, 25u, 32u}) mas.record(r);
    // Record id 9: steady state (type 1), order from the elements, tolerance, iterations, consistent.
    mas.set_i32(10, 51, 1).set_i32(10, 52, 0).set_f32(10, 53, 0.001f).set_i32(10, 54, 30).set_i32(10, 55, 1);
    db.table(".EGR", 32, 10).set_i32(1, 1, 45);
    db.table(".MAT", 576, 10).set_f32(1, 43, kConductivity);
    auto& nod = db.table(".NOD", 32, 200);
    for (int i = 0; i <= kElements; ++i)
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j) {
                const auto n = static_cast<std::uint32_t>(node_number(i, j, k));
                nod.set_f32(n, 5, static_cast<float>(kLength * i / kElements))
                    .set_f32(n, 6, static_cast<float>(kWidth * j))
                    .set_f32(n, 7, static_cast<float>(kThickness * k));
            }
    auto& ele = db.table(".ELE", 64, 100);
    auto& epr = db.table(".EPR", 192, 100);
    for (int i = 0; i < kElements; ++i) {
        const auto e = static_cast<std::uint32_t>(i + 1);
        const int v[8] = {node_number(i, 0, 0),     node_number(i + 1, 0, 0), node_number(i + 1, 1, 0),
                          node_number(i, 1, 0),     node_number(i, 0, 1),     node_number(i + 1, 0, 1),
                          node_number(i + 1, 1, 1), node_number(i, 1, 1)};
        ele.set_i32(e, 1, 1).set_i32(e, 2, 1).set_i32(e, 3, 1).set_i32(e, 4, 8);
        for (std::uint32_t k = 0; k < 8; ++k) ele.set_i32(e, 5 + k, v[k]);
        // Faces 4 (z = 0) and 5 (z = t) of every element, and face 1 (x = L) of the tip.
        int faces = 110000;
        if (i == kElements - 1) faces += 10;
        epr.set_i32(e, 36, faces);
        for (std::uint32_t f : {1u, 4u, 5u}) epr.set_f32(e, 37 + f, kFilm).set_f32(e, 43 + f, kAmbient);
    }
    auto& lod = db.table(".LOD", 512, 200);
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j) {
            const auto n = static_cast<std::uint32_t>(node_number(0, j, k));
            lod.set_i32(n, 22, 1000000).set_f32(n, 29, kBase);
        }
    if (!db.write()) {
        std::fprintf(stderr, "make_fin: cannot write the tables in %s\n", argv[1]);
        return 1;
    }
    return 0;
}
