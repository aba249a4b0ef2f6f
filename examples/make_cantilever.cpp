// Writes the example problem database "cantilever": a steel bar of 1.0 x 0.1 x
// 0.1 m meshed with ten 8-node hexahedra, clamped at x = 0 and loaded by 1000 N
// downwards (-z) at its free end, as one active load case. Usage:
//   make_cantilever <output folder>
// The tables are written through the suite's table-file writer (testsupport).
#include <cstdio>
#include <cstring>
#include <string>

#include "testsupport/db_builder.h"

namespace {

constexpr int kElements = 10;      // along x
constexpr double kLength = 1.0;    // m
constexpr double kSide = 0.1;      // m, square section
constexpr float kYoung = 2.1e11f;  // Pa
constexpr float kPoisson = 0.3f;
constexpr float kDensity = 7850.0f;  // kg/m^3
constexpr float kTipForce = -1000.0f;  // N in z, shared by the four end nodes

// Node number of grid point (i along x, j along y, k along z), from 1.
int node_number(int i, int j, int k) { return 1 + 4 * i + 2 * k + j; }

void put_f64(testsupport::TableBuilder& t, std::uint32_t record, std::uint32_t word, double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    t.set_u32(record, word, static_cast<std::uint32_t>(u));
    t.set_u32(record, word + 1, static_cast<std::uint32_t>(u >> 32));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_cantilever <output folder>\n");
        return 1;
    }
    testsupport::ProblemBuilder db(argv[1], "cantilever");

    // Master table: the records that the solver reads for options, refusals
    // and status words; load case 1 active.
    auto& mas = db.table(".MAS", 96, 40);
    for (std::uint32_t number : {3u, 4u, 5u, 15u, 17u, 19u, 22u, 23u, 25u, 26u, 30u, 31u, 32u}) mas.record(number);
    mas.set_i32(23, 1, 1);

    auto& nod = db.table(".NOD", 32, 1000);
    for (int i = 0; i <= kElements; ++i)
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j) {
                const auto n = static_cast<std::uint32_t>(node_number(i, j, k));
                nod.set_f32(n, 5, static_cast<float>(kLength * i / kElements));
                nod.set_f32(n, 6, static_cast<float>(kSide * j));
                nod.set_f32(n, 7, static_cast<float>(kSide * k));
            }

    // One group of 8-node solids (type 45), one material.
    db.table(".EGR", 32, 10).set_i32(1, 1, 45);
    auto& mat = db.table(".MAT", 576, 10);
    mat.set_f32(1, 1, kYoung).set_f32(1, 10, kPoisson).set_f32(1, 37, kDensity);

    // Global cartesian system 1, so that the system table exists.
    auto& csy = db.table(".CSY", 64, 10);
    csy.set_i32(1, 1, 1);
    for (int a = 0; a < 3; ++a) put_f64(csy, 1, static_cast<std::uint32_t>(40 + 2 * (3 * a + a)), 1.0);

    auto& ele = db.table(".ELE", 64, 1000);
    for (int i = 0; i < kElements; ++i) {
        const auto e = static_cast<std::uint32_t>(i + 1);
        const int corners[8] = {node_number(i, 0, 0),     node_number(i + 1, 0, 0), node_number(i + 1, 1, 0),
                                node_number(i, 1, 0),     node_number(i, 0, 1),     node_number(i + 1, 0, 1),
                                node_number(i + 1, 1, 1), node_number(i, 1, 1)};
        ele.set_i32(e, 1, 1).set_i32(e, 2, 1).set_i32(e, 3, 0).set_i32(e, 4, 8);
        for (std::uint32_t c = 0; c < 8; ++c) ele.set_i32(e, 5 + c, corners[c]);
        ele.set_i32(e, 31, 4).set_i32(e, 33, 8);
    }

    // Clamped end: x, y and z fixed at the four nodes of x = 0.
    auto& dsp = db.table(".DSP", 128, 1000);
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j) dsp.set_i32(static_cast<std::uint32_t>(node_number(0, j, k)), 2, 111);

    // Tip load of case 1 (block from word 21): z force flag (hundreds digit).
    auto& lod = db.table(".LOD", 512, 1000);
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j) {
            const auto n = static_cast<std::uint32_t>(node_number(kElements, j, k));
            lod.set_i32(n, 22, 100).set_f32(n, 25, kTipForce / 4.0f);
        }

    if (!db.write()) {
        std::fprintf(stderr, "make_cantilever: cannot write the tables in %s\n", argv[1]);
        return 1;
    }
    return 0;
}
