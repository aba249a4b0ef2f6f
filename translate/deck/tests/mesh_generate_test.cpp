// Copy and reflection generators over meshed lines, areas and volumes:
// positions of the new nodes against the shifted or mirrored originals,
// element connectivity and orientation, new mesh records, and generations that
// are refused whole.
#include <algorithm>
#include <cmath>
#include <functional>

#include "translate/deck/handlers.h"
#include "translate/deck/mesh.h"
#include "translate/deck/mesh_generate.h"
#include "translate/deck/mesh_volume.h"
#include "translate/deck/tests/deck_fixture.h"

namespace deck {
namespace {

using namespace shell;

// Drives the copy and reflection generators directly and reads back what they leave in the deck's
// tables. A test first builds a source mesh, by running a short deck, calling a mesher or writing
// the records by hand. Then copy() or reflect() loads the command fields and calls the generator
// on the same context d, and at(), element_nodes() and mesh_record() fetch the results. Messages
// gather in notes over the whole test. New meshes take node and element numbers after those in
// use, so the expected numbers depend on the order of the steps.
class Generator : public DeckFixture {
protected:
    // Runs a generator with the fields given after its name.
    void generate(void (*fn)(DeckContext&, int), int kind, std::vector<std::string> fields) {
        // Field 0 is the place of the command's name, so an empty entry is put there and the first
        // value given becomes field 1.
        fields.insert(fields.begin(), "");
        d.cmd.f = fields;
        // Emptied before each call, so that what an earlier command left in d.saved cannot reach
        // this one.
        d.saved.clear();
        fn(d, kind);
    }
    // Fields in order: number of copies, first mesh, last mesh, step, three increments in the
    // active system, and the increment of the mesh number.
    void copy(int kind, std::vector<std::string> fields) { generate(gen_copy_meshes, kind, std::move(fields)); }
    // Fields in order: offset of the mesh number (0 mirrors in place), first mesh, last mesh,
    // step, and the axis across which to mirror, 1 to 3, with an empty field meaning 1.
    void reflect(int kind, std::vector<std::string> fields) { generate(gen_reflect_meshes, kind, std::move(fields)); }

    std::array<double, 3> at(std::int32_t node) {
        // A node's coordinates are fields 6 to 8 of its record.
        return {gr(TBL_NOD, node, 6), gr(TBL_NOD, node, 7), gr(TBL_NOD, node, 8)};
    }
    void expect_at(std::int32_t node, std::array<double, 3> p, double tol = 1e-5) {
        // A failed ASSERT returns from this helper alone; the calling test carries on with its
        // next check.
        ASSERT_TRUE(has(TBL_NOD, node)) << "node " << node;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(gr(TBL_NOD, node, 6 + c), p[c], tol) << "node " << node << " " << c;
    }
    // Fields 1 to 9 of a mesh record: its number, first node, first element, nodes per element,
    // node counts in the three grid directions, last node and last element. A line mesh has 0 in
    // the second and third counts, an area mesh in the third.
    std::vector<std::int32_t> mesh_record(int table, std::int32_t m) {
        std::vector<std::int32_t> f;
        for (int k = 1; k <= 9; ++k) f.push_back(gi(table, m, k));
        return f;
    }
    // z component of a planar element's normal (twice its signed area).
    double signed_area(std::int32_t e) {
        const auto n = element_nodes(e);
        double a = 0;
        for (std::size_t i = 0; i < n.size(); ++i) {
            // The modulo closes the outline from the last node back to the first. For element (1,
            // 2, 5, 4) of the area deck the four terms are 0, 1.5, 0.5 and -1; they add up to 1,
            // twice the area of 0.5. A clockwise order of the same nodes gives -1.
            const auto p = at(n[i]), q = at(n[(i + 1) % n.size()]);
            a += p[0] * q[1] - q[0] * p[1];
        }
        return a;
    }
    // Triple product of the edges from node 1 of a brick to its nodes 2, 4
    // and 5: positive for a brick that is not inside out.
    double brick_orientation(std::int32_t e) {
        const auto n = element_nodes(e);
        const auto p1 = at(n[0]), p2 = at(n[1]), p4 = at(n[3]), p5 = at(n[4]);
        double a[3], b[3], c[3];
        // The edges run along the brick's three grid directions, so a unit brick gives +1.
        // Exchanging its bottom and top faces without moving a node reverses the third edge and
        // gives -1.
        for (int k = 0; k < 3; ++k) a[k] = p2[k] - p1[k], b[k] = p4[k] - p1[k], c[k] = p5[k] - p1[k];
        return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
               a[2] * (b[0] * c[1] - b[1] * c[0]);
    }

    // Volume mesh v: a grid of nx by ny by nz nodes from node `base`, one unit
    // apart from `origin`, with its bricks from element `first` on, written
    // as the volume mesher lays them out.
    void volume_mesh(std::int32_t v, std::int32_t base, std::int32_t first, int nx, int ny, int nz,
                     std::array<float, 3> origin = {}) {
        for (int k = 1; k <= nz; ++k)
            for (int j = 1; j <= ny; ++j)
                for (int i = 1; i <= nx; ++i) {
                    const float p[3] = {origin[0] + i - 1, origin[1] + j - 1, origin[2] + k - 1};
                    // Numbers run along i first, then j, then k: in a 3 by 4 by 5 grid from node
                    // 1, the node above node 1 is 13.
                    node_put(d, static_cast<std::int32_t>(grid_node_number(base, i, j, k, nx, ny)), p, 0);
                }
        // Starts one below the first brick because the loop increments before it stores;
        // afterwards e is the number of the last brick, which the mesh record needs.
        std::int32_t e = first - 1;
        auto g = [&](int i, int j, int k) {
            return static_cast<std::int32_t>(grid_node_number(base, i, j, k, nx, ny));
        };
        for (int k = 1; k < nz; ++k)
            for (int j = 1; j < ny; ++j)
                for (int i = 1; i < nx; ++i)
                    store_element(d, ++e, 1, 2, 3,
                                  {g(i, j, k), g(i + 1, j, k), g(i + 1, j + 1, k), g(i, j + 1, k), g(i, j, k + 1),
                                   g(i + 1, j, k + 1), g(i + 1, j + 1, k + 1), g(i, j + 1, k + 1)},
                                  -1);
        // For the 3 by 4 by 5 grid from node 1 and element 1 this is 1, 1, 1, 8, 3, 4, 5, 60, 24:
        // 60 nodes and 2 x 3 x 4 bricks.
        const std::int32_t rec[] = {v, base, first, 8, nx, ny, nz, base + nx * ny * nz - 1, e};
        store_put_int(store_, TBL_VOL, v, 1, v);
        for (int f = 2; f <= 9; ++f) store_put_int(store_, TBL_VOL, v, f, rec[f - 1]);
    }
};

// The square from (1, 0) to (2, 1), meshed as area 1 of 3 by 2 nodes: nodes 1
// to 6 at x = 1, 1.5, 2 on y = 0 and y = 1; elements (1, 2, 5, 4) and
// (2, 3, 6, 5), or four triangles for type 2.
std::string area_deck(const char* type = "42") {
    return std::string("ET,1,") + type +
           "\nMAT,3\nREAL,2\nK,1,1\nK,2,2\nK,3,2,1\nK,4,1,1\nCESIZE,2,1\nA,1,2,3,4\nAMESH,1\n";
}

TEST_F(Generator, CopiesOfAnAreaMeshAreShiftedAndRenumbered) {
    run(area_deck());
    // The message is evaluated only when the check fails, so notes[0] is not touched while notes
    // is empty.
    ASSERT_TRUE(notes.empty()) << notes[0];
    copy(kAreaMeshes, {"2", "1", "", "", "0.5", "0", "3", "1"});
    ASSERT_TRUE(notes.empty()) << notes[0];
    for (int t = 1; t <= 2; ++t)
        for (std::int32_t k = 1; k <= 6; ++k) {
            auto p = at(k);
            // Copy t is shifted by t times the increments, measured from the source and not from
            // the copy before it in number. Node 6 at (2, 1, 0) gives node 12 at (2.5, 1, 3) and
            // node 18 at (3, 1, 6).
            expect_at(k + 6 * t, {p[0] + 0.5 * t, p[1], p[2] + 3.0 * t});
        }
    EXPECT_EQ(count(TBL_NOD), 18);
    EXPECT_EQ(element_nodes(3), (std::vector<std::int32_t>{7, 8, 11, 10}));
    EXPECT_EQ(element_nodes(4), (std::vector<std::int32_t>{8, 9, 12, 11}));
    // Element 6 is the second element of the second copy: source (2, 3, 6, 5) plus 2 x 6 nodes.
    EXPECT_EQ(element_nodes(6), (std::vector<std::int32_t>{14, 15, 18, 17}));
    for (std::int32_t e = 3; e <= 6; ++e) {
        EXPECT_EQ(gi(TBL_ELE, e, 2), 1);
        EXPECT_EQ(gi(TBL_ELE, e, 3), 3);
        EXPECT_EQ(gi(TBL_ELE, e, 4), 2);
        EXPECT_EQ(gi(TBL_ELE, e, 41), -1);
    }
    EXPECT_EQ(mesh_record(TBL_ARE, 2), (std::vector<std::int32_t>{2, 7, 3, 4, 3, 2, 0, 12, 4}));
    EXPECT_EQ(mesh_record(TBL_ARE, 3), (std::vector<std::int32_t>{3, 13, 5, 4, 3, 2, 0, 18, 6}));
    // Field 14 of record 40 follows the highest area mesh number; the line and volume tests below
    // read fields 13 and 15 for theirs.
    EXPECT_EQ(gi(TBL_MAS, 40, 14), 3);
}

TEST_F(Generator, CopyIncrementsApplyInTheActiveSystem) {
    // In the global cylindrical system a copy 90 degrees on is the source
    // turned a quarter about z: (x, y) becomes (-y, x).
    run(area_deck() + "CSYS,1\n");
    // The increments are read as radius, angle in degrees and z. The mesh increment of 5 makes the
    // copy mesh 6, but its nodes and elements still follow directly on the source's, as 7 to 12
    // and 3 to 4.
    copy(kAreaMeshes, {"1", "1", "", "", "0", "90", "0", "5"});
    ASSERT_TRUE(notes.empty()) << notes[0];
    for (std::int32_t k = 1; k <= 6; ++k) {
        auto p = at(k);
        expect_at(k + 6, {-p[1], p[0], p[2]});
    }
    EXPECT_EQ(mesh_record(TBL_ARE, 6), (std::vector<std::int32_t>{6, 7, 3, 4, 3, 2, 0, 12, 4}));
}

TEST_F(Generator, CopyWithoutAMeshIncrementCopiesTheNodesOnce) {
    run(area_deck());
    copy(kAreaMeshes, {"5", "1", "", "", "1"});
    ASSERT_TRUE(notes.empty()) << notes[0];
    // Six source nodes plus one set of six, although the first field asks for five copies; without
    // field 8 no elements and no mesh record are made either.
    EXPECT_EQ(count(TBL_NOD), 12);
    expect_at(12, {3, 1, 0});
    EXPECT_EQ(count(TBL_ELE), 2);
    EXPECT_EQ(count(TBL_ARE), 1);
}

TEST_F(Generator, CopiesOfEverySecondMeshSkipTheGaps) {
    // Areas 1 and 3 meshed, 2 absent: meshes 1 to 3 in steps of 2 are copied
    // to 11 and 13, the second's nodes and elements after the first's.
    run(area_deck() + "CESIZE,1,1\nAMESH,3\n");
    ASSERT_TRUE(notes.empty()) << notes[0];
    // The source meshes hold nodes 1 to 6 and 7 to 10, elements 1 to 2 and 3. Mesh 11 therefore
    // starts at node 11 and element 4, and mesh 13 at node 17 and element 6. The increment of 10
    // is added to each source number, so the gap at 2 reappears at 12.
    copy(kAreaMeshes, {"1", "1", "3", "2", "0", "2", "0", "10"});
    ASSERT_TRUE(notes.empty()) << notes[0];
    EXPECT_EQ(mesh_record(TBL_ARE, 11), (std::vector<std::int32_t>{11, 11, 4, 4, 3, 2, 0, 16, 5}));
    EXPECT_EQ(mesh_record(TBL_ARE, 13), (std::vector<std::int32_t>{13, 17, 6, 4, 2, 2, 0, 20, 6}));
    EXPECT_FALSE(has(TBL_ARE, 12));
    expect_at(17, {1, 2, 0});
    EXPECT_EQ(element_nodes(6), (std::vector<std::int32_t>{17, 18, 20, 19}));
    EXPECT_EQ(gi(TBL_MAS, 40, 14), 13);
}

TEST_F(Generator, CopyOfACollapsedAreaKeepsItsFreeNumbers) {
    // Corner K3 = K4: the grid's last two numbers (8 and 9) hold no node.
    run("ET,1,42\nK,1\nK,2,1\nK,3,1,1\nCESIZE,2,2\nA,1,2,3,3\nAMESH,1\n");
    ASSERT_TRUE(notes.empty()) << notes[0];
    ASSERT_FALSE(has(TBL_NOD, 8));
    copy(kAreaMeshes, {"1", "1", "", "", "2", "0", "0", "1"});
    ASSERT_TRUE(notes.empty()) << notes[0];
    // The copy starts at node 10, after the last number of the source's grid, although the highest
    // node in use is 7. Every number is thus shifted by 9, and the unused 8 and 9 become the
    // unused 17 and 18. Closing the gap would break the grid numbering that the record describes.
    EXPECT_EQ(mesh_record(TBL_ARE, 2), (std::vector<std::int32_t>{2, 10, 5, 4, 3, 3, 0, 18, 8}));
    EXPECT_FALSE(has(TBL_NOD, 17));
    EXPECT_FALSE(has(TBL_NOD, 18));
    expect_at(16, {3, 1, 0});
    // A triangle at the collapsed corner is stored with its last node repeated, and the repetition
    // survives the shift: (4, 5, 7, 7) plus 9.
    EXPECT_EQ(element_nodes(7), (std::vector<std::int32_t>{13, 14, 16, 16}));
}

struct ReflectCase {
    // Also serves as the test's name, so it has to be unique in the suite and made of letters and
    // digits.
    const char* name;
    const char* type;
    // The axis field as written in the command, counted from 1; it has to agree with the 0-based
    // coordinate below.
    const char* axis;
    int mirrored;  // coordinate that changes sign, 0-based
    // Expected node lists of the images, in the order of their sources.
    std::vector<std::vector<std::int32_t>> elements;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const ReflectCase& c, std::ostream* os) { *os << c.name; }

class AreaReflection : public Generator, public ::testing::WithParamInterface<ReflectCase> {};

TEST_P(AreaReflection, ImagesAreMirroredAndTurnTheSameWay) {
    const ReflectCase& c = GetParam();
    run(area_deck(c.type));
    ASSERT_TRUE(notes.empty()) << notes[0];
    // Taken before the reflection, since the images are numbered on from here: 2 for
    // quadrilaterals, 4 for triangles.
    const std::int32_t sources = store_highest_record(store_, TBL_ELE);
    reflect(kAreaMeshes, {"10", "1", "", "", c.axis});
    ASSERT_TRUE(notes.empty()) << notes[0];
    for (std::int32_t k = 1; k <= 6; ++k) {
        auto p = at(k);
        p[c.mirrored] = -p[c.mirrored];
        expect_at(k + 6, p);
    }
    for (std::size_t i = 0; i < c.elements.size(); ++i) {
        const auto e = static_cast<std::int32_t>(sources + 1 + i);
        // An image keeps the first node of its source and runs through the others backwards.
        // Source (1, 2, 5, 4) plus 6 is (7, 8, 11, 10), stored as (7, 10, 11, 8); triangle (1, 2,
        // 4) becomes (7, 10, 8).
        EXPECT_EQ(element_nodes(e), c.elements[i]) << "element " << e;
        EXPECT_EQ(gi(TBL_ELE, e, 3), 3);
        EXPECT_EQ(gi(TBL_ELE, e, 41), -1);
        // Mirrored across a plane containing z, a counter-clockwise element
        // stays counter-clockwise only with its nodes reordered.
        if (c.mirrored != 2) {
            EXPECT_GT(signed_area(e), 0.0) << "element " << e;
        }
    }
    const std::int32_t per = c.elements[0].size() == 4 ? 4 : 3;
    EXPECT_EQ(mesh_record(TBL_ARE, 11), (std::vector<std::int32_t>{11, 7, sources + 1, per, 3, 2, 0, 12, 2 * sources}));
    EXPECT_EQ(gi(TBL_MAS, 40, 14), 11);
    EXPECT_EQ(d.ts.last_element, 2 * sources);
}

INSTANTIATE_TEST_SUITE_P(
    Areas, AreaReflection,
    ::testing::Values(ReflectCase{"QuadrilateralsAcrossX", "42", "", 0, {{7, 10, 11, 8}, {8, 11, 12, 9}}},
                      ReflectCase{"QuadrilateralsAcrossY", "42", "2", 1, {{7, 10, 11, 8}, {8, 11, 12, 9}}},
                      ReflectCase{"QuadrilateralsAcrossZ", "42", "3", 2, {{7, 10, 11, 8}, {8, 11, 12, 9}}},
                      ReflectCase{"Triangles", "2", "1", 0, {{7, 10, 8}, {8, 10, 11}, {8, 11, 9}, {9, 11, 12}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Generator, ReflectionWithoutOffsetMirrorsInPlace) {
    run(area_deck());
    reflect(kAreaMeshes, {"0", "1", "", "", "1"});
    ASSERT_TRUE(notes.empty()) << notes[0];
    expect_at(1, {-1, 0, 0});
    expect_at(6, {-2, 1, 0});
    EXPECT_EQ(count(TBL_NOD), 6);
    EXPECT_EQ(count(TBL_ELE), 2);
    EXPECT_EQ(count(TBL_ARE), 1);
    // In place, only the nodes move. The element keeps its node list as stored, whereas an image
    // with new numbers has its list reversed.
    EXPECT_EQ(element_nodes(1), (std::vector<std::int32_t>{1, 2, 5, 4}));
}

TEST_F(Generator, TwoReflectedMeshesFollowEachOther) {
    run(area_deck() + "CESIZE,1,1\nAMESH,2\n");
    reflect(kAreaMeshes, {"5", "1", "2"});
    ASSERT_TRUE(notes.empty()) << notes[0];
    EXPECT_EQ(mesh_record(TBL_ARE, 6), (std::vector<std::int32_t>{6, 11, 4, 4, 3, 2, 0, 16, 5}));
    EXPECT_EQ(mesh_record(TBL_ARE, 7), (std::vector<std::int32_t>{7, 17, 6, 4, 2, 2, 0, 20, 6}));
    expect_at(20, {-2, 1, 0});
    // Source element 3 is (7, 8, 10, 9); with the node shift of 10 and the reversal it becomes
    // (17, 19, 20, 18).
    EXPECT_EQ(element_nodes(6), (std::vector<std::int32_t>{17, 19, 20, 18}));
}

TEST_F(Generator, VolumeMeshCopyAndReflection) {
    // Volume 1: 3 by 4 by 5 nodes from node 1 (a block of 2 x 3 x 4 bricks
    // at (1, 0, 0)), elements 1 to 24.
    run("");
    volume_mesh(1, 1, 1, 3, 4, 5, {1, 0, 0});
    copy(kVolumeMeshes, {"1", "1", "", "", "0", "0", "10", "1"});
    ASSERT_TRUE(notes.empty()) << notes[0];
    EXPECT_EQ(mesh_record(TBL_VOL, 2), (std::vector<std::int32_t>{2, 61, 25, 8, 3, 4, 5, 120, 48}));
    for (std::int32_t k = 1; k <= 60; ++k) {
        auto p = at(k);
        expect_at(k + 60, {p[0], p[1], p[2] + 10});
    }
    for (std::int32_t e = 1; e <= 24; ++e) {
        auto n = element_nodes(e);
        for (auto& k : n) k += 60;
        EXPECT_EQ(element_nodes(e + 24), n) << "element " << e + 24;
        EXPECT_EQ(gi(TBL_ELE, e + 24, 3), 2);
    }
    EXPECT_EQ(gi(TBL_MAS, 40, 15), 2);

    // Mirrored across the plane y = 0: the top face comes first.
    reflect(kVolumeMeshes, {"2", "1", "", "", "2"});
    ASSERT_TRUE(notes.empty()) << notes[0];
    EXPECT_EQ(mesh_record(TBL_VOL, 3), (std::vector<std::int32_t>{3, 121, 49, 8, 3, 4, 5, 180, 72}));
    for (std::int32_t k = 1; k <= 60; ++k) {
        auto p = at(k);
        expect_at(k + 120, {p[0], -p[1], p[2]});
    }
    // Brick 1 is (1, 2, 5, 4, 13, 14, 17, 16). Its image adds 120 to each node and puts the second
    // group of four first, which undoes the change of sign that the mirroring causes in the triple
    // product.
    EXPECT_EQ(element_nodes(49), (std::vector<std::int32_t>{133, 134, 137, 136, 121, 122, 125, 124}));
    for (std::int32_t e = 1; e <= 72; ++e) EXPECT_GT(brick_orientation(e), 0.0) << "element " << e;
    EXPECT_EQ(gi(TBL_MAS, 40, 15), 3);
}

TEST_F(Generator, CopiesAndImagesOfAMeshedVolume) {
    // A skewed block of 2 x 1 x 1 bricks (3 by 2 by 2 nodes) from the volume
    // mesher: volume 1, nodes 1 to 12, elements 1 and 2.
    run("ET,1,45\nK,1\nK,2,2\nK,3,2.5,1.5\nK,4,0,1\nK,5,0,0,1\nK,6,2,0,1.2\nK,7,2.5,1.5,1.5\nK,8,0,1,1\n");
    // Fields 7 to 9 of record 40 give the mesher its node counts, 3, 2 and 2, which come back as
    // fields 5 to 7 of the mesh record.
    for (int f : {7, 8, 9}) store_put_int(store_, TBL_MAS, 40, f, f == 7 ? 3 : 2);
    // Field 1 is the mesh number, fields 2 to 9 are the eight corner keypoints, bottom face first.
    d.cmd.f = {"", "1", "1", "2", "3", "4", "5", "6", "7", "8"};
    d.saved.clear();
    mesh_volume(d);
    ASSERT_TRUE(notes.empty()) << notes[0];
    ASSERT_EQ(mesh_record(TBL_VOL, 1), (std::vector<std::int32_t>{1, 1, 1, 8, 3, 2, 2, 12, 2}));

    // Two copies 3 apart in z, then the images of all three across z = 0.
    copy(kVolumeMeshes, {"2", "1", "", "", "0", "0", "3", "1"});
    ASSERT_TRUE(notes.empty()) << notes[0];
    // The range 1 to 3 takes in the source and both copies, so this must follow the copy. Meshes
    // 11 to 13 then take nodes 37 to 72 and elements 7 to 12, a constant shift of 36 nodes and 6
    // elements.
    reflect(kVolumeMeshes, {"10", "1", "3", "", "3"});
    ASSERT_TRUE(notes.empty()) << notes[0];
    for (int t = 1; t <= 2; ++t) {
        EXPECT_EQ(mesh_record(TBL_VOL, 1 + t),
                  (std::vector<std::int32_t>{1 + t, 1 + 12 * t, 1 + 2 * t, 8, 3, 2, 2, 12 + 12 * t, 2 + 2 * t}));
        for (std::int32_t k = 1; k <= 12; ++k) {
            auto p = at(k);
            expect_at(k + 12 * t, {p[0], p[1], p[2] + 3.0 * t});
        }
    }
    for (std::int32_t m = 1; m <= 3; ++m)
        EXPECT_EQ(mesh_record(TBL_VOL, 10 + m),
                  (std::vector<std::int32_t>{10 + m, 25 + 12 * m, 5 + 2 * m, 8, 3, 2, 2, 36 + 12 * m, 6 + 2 * m}));
    for (std::int32_t k = 1; k <= 36; ++k) {
        auto p = at(k);
        expect_at(k + 36, {p[0], p[1], -p[2]});
    }
    for (std::int32_t e = 1; e <= 6; ++e) {
        auto n = element_nodes(e);
        for (auto& k : n) k += 36;
        // Exchanges the two faces: element 1, (1, 2, 5, 4, 7, 8, 11, 10), has the image (43, 44,
        // 47, 46, 37, 38, 41, 40). The rule is the same across z as across y.
        std::rotate(n.begin(), n.begin() + 4, n.end());
        EXPECT_EQ(element_nodes(e + 6), n) << "element " << e + 6;
    }
    for (std::int32_t e = 1; e <= 12; ++e) EXPECT_GT(brick_orientation(e), 0.0) << "element " << e;
    EXPECT_EQ(gi(TBL_MAS, 40, 15), 13);
}

TEST_F(Generator, BeamCopiesGetTheirOwnOrientationNodes) {
    // Line mesh 1: nodes 1 to 3 at x = 0, 1, 2, orientation node 4 at (0, 1, 0).
    run("ET,1,4\nK,1\nK,2,2\nK,9,0,1\nCESIZE,2,1\n");
    d.cmd.f = {"", "1", "1", "2", "9"};
    d.saved.clear();
    mesh_line(d);
    ASSERT_TRUE(notes.empty()) << notes[0];
    ASSERT_EQ(element_nodes(2), (std::vector<std::int32_t>{2, 3, 4}));
    copy(kLineMeshes, {"2", "1", "", "", "0", "0", "1", "1"});
    ASSERT_TRUE(notes.empty()) << notes[0];
    // The rows of the copies first (5-7, 8-10), then one orientation node each.
    expect_at(7, {2, 0, 1});
    expect_at(10, {2, 0, 2});
    expect_at(11, {0, 1, 1});
    expect_at(12, {0, 1, 2});
    EXPECT_EQ(element_nodes(3), (std::vector<std::int32_t>{5, 6, 11}));
    EXPECT_EQ(element_nodes(6), (std::vector<std::int32_t>{9, 10, 12}));
    // The record covers the row alone: its last node is 10, not the orientation node 12, and it
    // counts 2 nodes per element although each element lists three.
    EXPECT_EQ(mesh_record(TBL_LIN, 3), (std::vector<std::int32_t>{3, 8, 5, 2, 3, 0, 0, 10, 6}));
    EXPECT_EQ(gi(TBL_MAS, 40, 13), 3);

    // A mirror image shares the source's orientation node.
    reflect(kLineMeshes, {"10", "1"});
    ASSERT_TRUE(notes.empty()) << notes[0];
    expect_at(14, {-1, 0, 0});
    // The image row starts at 13, after the orientation nodes of the copies. Unlike areas, line
    // elements keep their direction when mirrored.
    EXPECT_EQ(element_nodes(7), (std::vector<std::int32_t>{13, 14, 4}));
    EXPECT_EQ(mesh_record(TBL_LIN, 11), (std::vector<std::int32_t>{11, 13, 7, 2, 3, 0, 0, 15, 8}));
}

struct RefusedCase {
    const char* name;
    const char* deck;  // after the area deck
    bool reflection;
    std::vector<std::string> fields;
    const char* why;  // part of the note
    // 0 leaves the active system as it is.
    std::int32_t csys = 0;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class GeneratorRefused : public Generator, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(GeneratorRefused, NothingIsWritten) {
    const RefusedCase& c = GetParam();
    run(area_deck() + c.deck);
    ASSERT_TRUE(notes.empty()) << notes[0];
    const int nodes = count(TBL_NOD), elements = count(TBL_ELE), meshes = count(TBL_ARE);
    double sum = 0;
    // A fingerprint of the node positions over the whole table. The differing weights make an
    // exchange of two unequal coordinates show up, which a plain sum would miss.
    for (std::int32_t k = 1; k <= kCapacity; ++k) sum += at(k)[0] + 2 * at(k)[1] + 3 * at(k)[2];
    // Set once the deck has run, so that the source mesh is built in the ordinary system and the
    // generator alone meets the undefined one.
    if (c.csys != 0) d.ts.current_csys = c.csys;
    if (c.reflection)
        reflect(kAreaMeshes, c.fields);
    else
        copy(kAreaMeshes, c.fields);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find(" refused: "), std::string::npos) << notes[0];
    EXPECT_NE(notes[0].find(c.why), std::string::npos) << notes[0];
    EXPECT_EQ(count(TBL_NOD), nodes);
    EXPECT_EQ(count(TBL_ELE), elements);
    EXPECT_EQ(count(TBL_ARE), meshes);
    double after = 0;
    for (std::int32_t k = 1; k <= kCapacity; ++k) after += at(k)[0] + 2 * at(k)[1] + 3 * at(k)[2];
    // Exact comparison is right here: unchanged values added in the same order give the same
    // double.
    EXPECT_EQ(after, sum);
}

// Mesh 1 has 6 nodes and 2 elements, and the limits follow from that. Two copies at an increment
// of 200 reach mesh 1 + 400 = 401; 200 copies need 6 + 200 x 6 = 1206 nodes; with element 990 in
// use, 10 copies reach 990 + 20 = 1010; with node 995 in use, the image's six nodes end at 1001.
INSTANTIATE_TEST_SUITE_P(
    Generations, GeneratorRefused,
    ::testing::Values(
        RefusedCase{"CopyOntoAnExistingMesh",
                    "AMESH,2\n",
                    false,
                    {"1", "1", "", "", "1", "", "", "1"},
                    "mesh 2 exists already"},
        RefusedCase{"ReflectionOntoAnExistingMesh", "AMESH,2\n", true, {"1", "1"}, "mesh 2 exists already"},
        RefusedCase{
            "ReflectionOntoTheNextSourceOfTheRange", "AMESH,2\n", true, {"1", "1", "2"}, "mesh 2 exists already"},
        RefusedCase{"CopyPastTheMeshNumbers",
                    "",
                    false,
                    {"2", "1", "", "", "1", "", "", "200"},
                    "mesh 401 would lie outside the mesh numbers"},
        RefusedCase{
            "ReflectionPastTheMeshNumbers", "", true, {"400", "1"}, "mesh 401 would lie outside the mesh numbers"},
        RefusedCase{"CopiesPastTheNodeTable",
                    "",
                    false,
                    {"200", "1", "", "", "1", "", "", "1"},
                    "nodes up to 1206, past the node table"},
        RefusedCase{"CopiesPastTheElementTable",
                    "EN,990,1,2,5,4\n",
                    false,
                    {"10", "1", "", "", "1", "", "", "1"},
                    "elements up to 1010, past the element table"},
        RefusedCase{
            "ImageNodesPastTheNodeTable", "N,995\n", true, {"5", "1"}, "node 1001 would lie outside the node table"},
        RefusedCase{"ElementOnAMissingNode",
                    "NDELE,5\n",
                    false,
                    {"1", "1", "", "", "1", "", "", "1"},
                    "area mesh 1 refused: element 1 refers to node 5, which does not exist"},
        RefusedCase{"UndefinedActiveSystemForACopy",
                    "",
                    false,
                    {"1", "1", "", "", "1", "", "", "1"},
                    "system 11 is not defined",
                    11},
        RefusedCase{"UndefinedActiveSystemInPlace", "", true, {"0", "1"}, "system 11 is not defined", 11}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Generator, FieldsOutOfRangeEndTheGenerationWithANote) {
    run(area_deck());
    // The order matters: the six cases with a number out of range come first and the one that is
    // no number comes last, because the checks below tell them apart by position.
    const struct {
        bool reflection;
        std::vector<std::string> fields;
    } cases[] = {{true, {"1", "-1"}},
                 {true, {"1", "401"}},
                 {true, {"401", "1"}},
                 {true, {"1", "1", "", "", "4"}},
                 {false, {"0", "1", "", "", "1", "", "", "401"}},
                 {false, {"401", "1", "", "", "1", "", "", "1"}},
                 {false, {"1", "1", "", "", "x"}}};
    for (const auto& c : cases) {
        if (c.reflection)
            reflect(kAreaMeshes, c.fields);
        else
            copy(kAreaMeshes, c.fields);
    }
    EXPECT_EQ(count(TBL_NOD), 6);
    EXPECT_EQ(count(TBL_ELE), 2);
    EXPECT_EQ(count(TBL_ARE), 1);
    // Each refused line is told once, naming the field.
    ASSERT_EQ(notes.size(), 7u);
    for (std::size_t i = 0; i + 1 < notes.size(); ++i)
        EXPECT_NE(notes[i].find("\" is outside "), std::string::npos) << notes[i];
    EXPECT_NE(notes.back().find("\"x\" is not a number"), std::string::npos) << notes.back();
}

TEST_F(Generator, ScaledNodesAndAPlainElementBlock) {
    run(area_deck());
    // Nodes 1 to 6 scaled by (2, 3, 1) in place, then mirrored onto 11 to 16
    // across the plane x = 5.
    EXPECT_EQ(gen_scale_nodes(d, 1, 6, 0, 2, 3, 1, 0), 0);
    expect_at(6, {4, 3, 0});
    // Across x = 5 a node goes to 10 - x: node 6, scaled to x = 4, gives node 16 at 6, and node 1
    // at 2 gives node 11 at 8.
    EXPECT_EQ(gen_reflect_nodes(d, 1, 6, 10, 1, 5, 0), 0);
    expect_at(16, {6, 3, 0});
    expect_at(11, {8, 0, 0});
    // Elements 1 and 2 copied after the highest element, onto nodes 11 to 16,
    // in their own order.
    EXPECT_TRUE(gen_copy_element_block(d, 1, 2, 1, 6));
    EXPECT_EQ(element_nodes(3), (std::vector<std::int32_t>{11, 12, 15, 14}));
    EXPECT_EQ(element_nodes(4), (std::vector<std::int32_t>{12, 13, 16, 15}));
    EXPECT_EQ(d.ts.last_element, 4);
    ASSERT_TRUE(notes.empty()) << notes[0];
    // New numbers must be free: the same node image again is refused whole.
    EXPECT_EQ(gen_reflect_nodes(d, 1, 6, 10, 1, 0, 0), 1);
    expect_at(11, {8, 0, 0});
    EXPECT_EQ(notes.size(), 1u);
}

}  // namespace
}  // namespace deck
