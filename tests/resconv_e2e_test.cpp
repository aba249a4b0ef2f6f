// End-to-end tests of resconv: result files made by testsupport's writer in
// the big-endian record form are translated by the built program; the
// outputs are read back with the suite's codecs and checked field by field
// against values worked out from the input. A damaged input ends with a
// message naming the file, exit code 1 and no output of its own; the other
// inputs are converted as they are alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "formats/endian.h"
#include "formats/hto.h"
#include "formats/lcd.h"
#include "formats/lcm.h"
#include "formats/ste.h"
#include "result_inputs.h"
#include "testsupport/ansys_result_writer.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testresults::element_results;
using testresults::modal_results;
using testresults::thermal_results;
using testsupport::RstFileDescription;
using testsupport::RstImage;
using testsupport::RstLayout;
using testsupport::RstSetDescription;
using testsupport::TempDir;

testsupport::RunResult resconv(const TempDir& dir, const std::vector<std::string>& args,
                               const std::string& input = "") {
    return testsupport::run_program(testsupport::program_path("resconv"), args, input, dir.path(), {}, 60);
}

bool has_file(const testsupport::RunResult& r, const std::string& name) {
    for (const auto& f : r.files)
        if (f == name) return true;
    return false;
}

std::int32_t word_at(const std::vector<std::uint8_t>& b, std::size_t byte) {
    return formats::le_get_i32(b.data() + byte);
}
float real_at(const std::vector<std::uint8_t>& b, std::size_t byte) { return formats::le_get_f32(b.data() + byte); }

// ------------------------------------------------------------------ .LCD

// Static results of four nodes numbered out of order, DOF codes 1, 2, 3, 6
// and 7, three sets: set 1 with partial reactions, set 2 without reactions,
// set 3 without results.
constexpr int kDofs = 5;
const std::vector<std::int32_t> kCodes = {1, 2, 3, 6, 7};
const std::vector<std::int32_t> kNodes = {3, 1, 4, 2};  // by position

double displacement(int set, int position, int ordinal) { return 100.0 * set + 10.0 * position + ordinal + 0.5; }

RstFileDescription static_results() {
    RstFileDescription s;
    s.dof_codes = kCodes;
    s.node_numbers = kNodes;
    for (int set = 1; set <= 2; ++set) {
        RstSetDescription r;
        for (int p = 0; p < 4; ++p)
            for (int k = 0; k < kDofs; ++k) r.nodal.push_back(displacement(set, p, k));
        if (set == 1) {
            // Position 1 (node 1): ordinals 0, 2 and 4 (codes 1, 3, 7); position 3 (node 2): ordinal 1.
            r.reaction_index = {1 * kDofs + 1, 1 * kDofs + 3, 1 * kDofs + 5, 3 * kDofs + 2};
            r.reactions = {-11.0, -13.0, -17.0, -32.0};
        }
        s.sets.push_back(r);
    }
    RstSetDescription none;
    none.absent = true;
    s.sets.push_back(none);
    return s;
}

TEST(ResconvLcd, TwoSetsWithPartialReactionsFieldByField) {
    TempDir dir;
    ASSERT_TRUE(testsupport::rst_result_image(static_results()).write(dir.file("m.rst")));
    auto r = resconv(dir, {"m", "-batch"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Translation completed"), std::string::npos) << r.err;

    const auto bytes = testsupport::read_file(dir.file("m.LCD"));
    ASSERT_EQ(bytes.size(), 880u + 2 * 4 * 80);
    formats::LcdHeader h;
    formats::lcd_decode_header(bytes.data(), h);
    EXPECT_EQ(h.next_record, (880 + 640) / 80 + 1);
    EXPECT_EQ(h.record_size, 80);
    EXPECT_EQ(h.slot_count, 100);
    EXPECT_EQ(h.highest_node, 4);
    EXPECT_EQ(h.cases_stored, 3);  // every set of the input
    EXPECT_EQ(h.node_count, 4);
    EXPECT_EQ(h.format, 0);
    EXPECT_EQ(h.slot[0].first, 12);
    EXPECT_EQ(h.slot[0].count, 4);
    EXPECT_EQ(h.slot[1].first, 16);
    EXPECT_EQ(h.slot[1].count, 4);
    EXPECT_EQ(h.slot[2].first, 0);
    EXPECT_EQ(h.slot[2].count, 0);

    for (int set = 1; set <= 2; ++set) {
        // Records in ascending node number.
        for (int k = 0; k < 4; ++k) {
            formats::LcdNodeRecord n;
            formats::lcd_decode_node(bytes.data() + formats::lcd_record_offset(h.slot[set - 1].first + k), n);
            EXPECT_EQ(n.node, static_cast<std::uint32_t>(k + 1));
        }
        const auto c = testsupport::read_lcd_case(dir.file("m.LCD"), set);
        ASSERT_EQ(c.size(), 4u);
        for (int p = 0; p < 4; ++p) {
            const formats::LcdNodeRecord& n = c.at(static_cast<std::uint32_t>(kNodes[static_cast<std::size_t>(p)]));
            EXPECT_EQ(n.displacement[0], displacement(set, p, 0));
            EXPECT_EQ(n.displacement[1], displacement(set, p, 1));
            EXPECT_EQ(n.displacement[2], displacement(set, p, 2));
            EXPECT_EQ(n.displacement[3], 0.0);
            EXPECT_EQ(n.displacement[4], 0.0);
            EXPECT_EQ(n.displacement[5], displacement(set, p, 3));  // code 6; code 7 has no displacement
        }
    }
    const auto c1 = testsupport::read_lcd_case(dir.file("m.LCD"), 1);
    const formats::LcdNodeRecord& n1 = c1.at(1);
    EXPECT_FLOAT_EQ(n1.force[0], -11.0f);
    EXPECT_FLOAT_EQ(n1.force[1], 0.0f);
    EXPECT_FLOAT_EQ(n1.force[2], -13.0f);
    EXPECT_FLOAT_EQ(n1.force7, -17.0f);
    EXPECT_FLOAT_EQ(c1.at(2).force[1], -32.0f);
    EXPECT_FLOAT_EQ(c1.at(2).force[0], 0.0f);
    EXPECT_FLOAT_EQ(c1.at(3).force[0], 0.0f);
    // Set 2 has no reactions.
    const auto c2 = testsupport::read_lcd_case(dir.file("m.LCD"), 2);
    EXPECT_FLOAT_EQ(c2.at(1).force[0], 0.0f);
    EXPECT_FLOAT_EQ(c2.at(1).force7, 0.0f);
}

TEST(ResconvLcd, HugeDisplacementsAreCleanedNegativeOnesKept) {
    TempDir dir;
    RstFileDescription s;
    s.dof_codes = {1, 2};
    s.node_numbers = {1};
    RstSetDescription set;
    set.nodal = {2.0e30, -2.0e30};
    s.sets.push_back(set);
    ASSERT_TRUE(testsupport::rst_result_image(s).write(dir.file("m.rst")));
    auto r = resconv(dir, {"m", "-batch"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto c = testsupport::read_lcd_case(dir.file("m.LCD"), 1);
    EXPECT_EQ(c.at(1).displacement[0], 0.0);
    EXPECT_EQ(c.at(1).displacement[1], -2.0e30);
}

TEST(ResconvLcd, ModalOrBucklingStructuralFileGivesNoLcd) {
    for (int kind : {1, 2}) {
        TempDir dir;
        RstFileDescription s = static_results();
        s.analysis_kind = kind;
        ASSERT_TRUE(testsupport::rst_result_image(s).write(dir.file("m.rst")));
        auto r = resconv(dir, {"m", "-batch"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_FALSE(has_file(r, "m.LCD")) << "analysis kind " << kind;
        EXPECT_TRUE(has_file(r, "m.STE")) << "analysis kind " << kind;
    }
}

TEST(ResconvLcd, MoreSetsWithResultsThanSlotsIsRefused) {
    TempDir dir;
    RstFileDescription s;
    s.dof_codes = {1};
    s.node_numbers = {1};
    for (int i = 0; i < 101; ++i) {
        RstSetDescription set;
        set.nodal = {1.0 * i};
        s.sets.push_back(set);
    }
    ASSERT_TRUE(testsupport::rst_result_image(s).write(dir.file("m.rst")));
    auto r = resconv(dir, {"m", "-batch"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("m.rst"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("100"), std::string::npos) << r.err;
    EXPECT_FALSE(has_file(r, "m.LCD"));
}

// ------------------------------------------------------------------ .STE

constexpr int kSwap[6] = {0, 1, 2, 3, 5, 4};

TEST(ResconvSte, SolidsTrussAndLayeredShellFieldByField) {
    TempDir dir;
    ASSERT_TRUE(testsupport::rst_result_image(element_results()).write(dir.file("m.rst")));
    auto r = resconv(dir, {"m", "-batch"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto b = testsupport::read_file(dir.file("m.STE"));
    ASSERT_GE(b.size(), 4u * 229);
    // Header and slots.
    const std::int32_t expect_header[10] = {20, 200, 9, 9, 5, 100, 2, 4, 1, 20};
    for (int w = 0; w < 10; ++w) EXPECT_EQ(word_at(b, 4 * w), expect_header[w]) << "header word " << w;
    const std::int32_t block1 = 4 * (220 + 9);
    const std::int32_t record_words = 189 + 373 + 93 + 12;
    EXPECT_EQ(word_at(b, 80), block1);
    EXPECT_EQ(word_at(b, 84), block1 + 4 * record_words);
    EXPECT_EQ(word_at(b, 88), 0);
    EXPECT_EQ(word_at(b, 480), 1);
    EXPECT_EQ(word_at(b, 484), 2);
    EXPECT_EQ(b.size(), static_cast<std::size_t>(block1 + 2 * 4 * record_words));
    // Element table from byte 880: records in element-number order 2, 4, 5, 7.
    const std::int32_t table[9] = {0, 1, 0, 190, 563, 0, 656, 0, 0};
    for (int e = 0; e < 9; ++e) EXPECT_EQ(word_at(b, 880 + 4 * e), table[e]) << "element " << e + 1;

    for (int set = 1; set <= 2; ++set) {
        const float f = static_cast<float>(set);
        // 8-node solid.
        auto w = testsupport::read_ste_record(dir.file("m.STE"), set, 5);
        ASSERT_EQ(w.size(), 93u);
        EXPECT_EQ(w[0], 5.0f);
        EXPECT_EQ(w[1], 93.0f);
        EXPECT_EQ(w[2], 45.0f);
        EXPECT_EQ(w[3], 8.0f);
        EXPECT_EQ(w[4], 0.0f);
        EXPECT_EQ(w[5], 1.0f);
        EXPECT_FLOAT_EQ(w[13], 3.0f * f);  // strain energy / volume
        EXPECT_FLOAT_EQ(w[28], 6.0f * f);
        for (int c = 0; c < 6; ++c) {
            EXPECT_FLOAT_EQ(w[static_cast<std::size_t>(7 + c)], f * 0.5f * (kSwap[c] + 1)) << "strain " << c;
            EXPECT_FLOAT_EQ(w[static_cast<std::size_t>(14 + c)], f * (35.0f + kSwap[c] + 1)) << "centre " << c;
        }
        for (int j = 0; j < 8; ++j) {
            EXPECT_EQ(w[static_cast<std::size_t>(29 + 8 * j)], static_cast<float>(j + 1));
            for (int c = 0; c < 6; ++c)
                EXPECT_FLOAT_EQ(w[static_cast<std::size_t>(30 + 8 * j + c)], f * (10 * j + kSwap[c] + 1));
        }
        // 20-node solid: mid-side node 9 holds the mean of corners 1 and 2,
        // node 20 that of corners 4 and 8.
        w = testsupport::read_ste_record(dir.file("m.STE"), set, 2);
        ASSERT_EQ(w.size(), 189u);
        EXPECT_EQ(w[3], 20.0f);
        for (int c = 0; c < 6; ++c) {
            EXPECT_FLOAT_EQ(w[static_cast<std::size_t>(30 + 8 * 8 + c)], f * (100 + 5 + kSwap[c])) << c;
            EXPECT_FLOAT_EQ(w[static_cast<std::size_t>(30 + 8 * 19 + c)], f * (100 + 50 + kSwap[c])) << c;
        }
        EXPECT_EQ(w[29 + 8 * 19], 20.0f);
        // Truss: force magnitudes at the two nodes, axial stress words.
        w = testsupport::read_ste_record(dir.file("m.STE"), set, 7);
        ASSERT_EQ(w.size(), 12u);
        EXPECT_EQ(w[2], 8.0f);
        EXPECT_FLOAT_EQ(w[7], 5.0f * f);
        EXPECT_FLOAT_EQ(w[8], 2.0f * f);
        EXPECT_FLOAT_EQ(w[9], 7.0f * f);
        EXPECT_FLOAT_EQ(w[10], 8.0f * f);
        // Layered shell: 96 stress values over 4 points give 2 layers; each
        // layer takes its own values: first six of layer l, point j at
        // 24 l + 6 j, second six after all layers' first ones (48).
        w = testsupport::read_ste_record(dir.file("m.STE"), set, 4);
        ASSERT_EQ(w.size(), 373u);
        EXPECT_EQ(w[4], 1.0f);
        EXPECT_EQ(w[5], 2.0f);
        for (int l = 0; l < 2; ++l)
            for (int j = 0; j < 4; ++j) {
                const int base = 104 * l;
                EXPECT_EQ(w[static_cast<std::size_t>(base + 59 + 15 * j)], static_cast<float>(11 + j));
                for (int c = 0; c < 6; ++c) {
                    EXPECT_FLOAT_EQ(w[static_cast<std::size_t>(base + 60 + 15 * j + c)],
                                    f * (24 * l + 6 * j + kSwap[c] + 1))
                        << "layer " << l << " point " << j;
                    EXPECT_FLOAT_EQ(w[static_cast<std::size_t>(base + 67 + 15 * j + c)],
                                    f * (48 + 24 * l + 6 * j + kSwap[c] + 1))
                        << "layer " << l << " point " << j;
                }
            }
        // The mass element has no record.
        EXPECT_TRUE(testsupport::read_ste_record(dir.file("m.STE"), set, 9).empty());
    }
}

// Set 2's block of element_results() has set 1's layout, so that the one
// element table serves both: each record at its table place (elements 2, 4, 5
// and 7 back to back in set 1), the record of the element without results in
// set 2 all zeros. Returns the byte where set 2's block starts.
std::size_t expect_second_block_like_first(const std::vector<std::uint8_t>& b, int missing_element) {
    const std::size_t block1 = 4 * (220 + 9), words = 189 + 373 + 93 + 12, block2 = block1 + 4 * words;
    EXPECT_EQ(b.size(), block2 + 4 * words);
    EXPECT_EQ(word_at(b, 84), static_cast<std::int32_t>(block2));
    EXPECT_EQ(word_at(b, 484), 2);
    struct Record {
        int element;
        std::int32_t place, length;
    };
    const Record records[] = {{2, 1, 189}, {4, 190, 373}, {5, 563, 93}, {7, 656, 12}};
    const std::int32_t table[9] = {0, 1, 0, 190, 563, 0, 656, 0, 0};
    for (int e = 0; e < 9; ++e) EXPECT_EQ(word_at(b, 880 + 4 * e), table[e]) << "element " << e + 1;
    for (const Record& r : records) {
        const std::size_t at = block2 + 4 * static_cast<std::size_t>(r.place - 1);
        if (at + 4 * static_cast<std::size_t>(r.length) > b.size()) {
            ADD_FAILURE() << "element " << r.element << " lies outside the file";
            continue;
        }
        if (r.element == missing_element) {
            for (std::int32_t w = 0; w < r.length; ++w)
                EXPECT_EQ(word_at(b, at + 4 * static_cast<std::size_t>(w)), 0) << "element " << r.element << " word " << w;
        } else {
            EXPECT_EQ(real_at(b, at), static_cast<float>(r.element));
            EXPECT_EQ(real_at(b, at + 4), static_cast<float>(r.length)) << "element " << r.element;
        }
    }
    return block2;
}

// Set 2 lacks the truss (element 7): its block keeps a zero record in the
// truss's place.
TEST(ResconvSte, LaterSetLackingAnElementIsConverted) {
    TempDir dir;
    ASSERT_TRUE(testsupport::rst_result_image(element_results(false)).write(dir.file("m.rst")));
    auto r = resconv(dir, {"m", "-batch"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has_file(r, "m.LCD"));
    const auto b = testsupport::read_file(dir.file("m.STE"));
    const std::size_t block2 = expect_second_block_like_first(b, 7);
    // Set 2's values are doubled: the solid's energy per volume is 12 / 2.
    if (b.size() >= block2 + 4 * (562 + 14)) {
        EXPECT_FLOAT_EQ(real_at(b, block2 + 4 * (562 + 13)), 6.0f);
    }
}

TEST(ResconvSte, SetWithoutElementResultsTakesNoSlot) {
    TempDir dir;
    RstFileDescription s = element_results();
    s.sets[0].elements.clear();
    ASSERT_TRUE(testsupport::rst_result_image(s).write(dir.file("m.rst")));
    auto r = resconv(dir, {"m", "-batch"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto b = testsupport::read_file(dir.file("m.STE"));
    EXPECT_EQ(word_at(b, 80), 4 * (220 + 9));
    EXPECT_EQ(word_at(b, 84), 0);
    EXPECT_EQ(word_at(b, 480), 1);
    EXPECT_EQ(word_at(b, 484), 0);
    // The stored set is set 2: its values are doubled.
    auto w = testsupport::read_ste_record(dir.file("m.STE"), 1, 7);
    ASSERT_EQ(w.size(), 12u);
    EXPECT_FLOAT_EQ(w[7], 10.0f);
}

// ------------------------------------------------------------------ .HTO

TEST(ResconvHto, TemperaturesReactionHeatAndAveragedFluxes) {
    TempDir dir;
    ASSERT_TRUE(testsupport::rst_result_image(thermal_results()).write(dir.file("m.rth")));
    auto r = resconv(dir, {"m", "-batch"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto b = testsupport::read_file(dir.file("m.HTO"));
    ASSERT_EQ(b.size(), 48048u + 2 * 6 * 48);
    const std::int32_t expect[12] = {48, 6000, 2, 2, 1, 6, 6, 2, 2, 0, 1, 0};
    for (int w = 0; w < 12; ++w)
        EXPECT_EQ(word_at(b, 4 * static_cast<std::size_t>(w)), expect[w]) << "header word " << w;
    EXPECT_EQ(word_at(b, 48), 1002);
    EXPECT_EQ(real_at(b, 52), 1.0f);
    EXPECT_EQ(word_at(b, 56), 1008);
    EXPECT_EQ(real_at(b, 60), 2.0f);
    EXPECT_EQ(word_at(b, 64), 0);

    const double angle = 90.0 * 0.01745327777777778;  // degrees as the result files' angles are turned
    const double cs = std::cos(angle), sn = std::sin(angle);
    for (int set = 1; set <= 2; ++set) {
        std::vector<formats::HtoNodeRecord> n;
        for (int k = 0; k < 6; ++k) {
            const std::size_t at = 48048 + 48 * static_cast<std::size_t>(6 * (set - 1) + k);
            n.emplace_back();
            formats::hto_decode_node(b.data() + at, n.back());
            EXPECT_EQ(n.back().node, k + 1);
            EXPECT_FLOAT_EQ(n.back().temperature, static_cast<float>(20.0 * set + k));
            EXPECT_FLOAT_EQ(n.back().second_value, static_cast<float>(0.25 * k));
        }
        const float f = static_cast<float>(set);
        EXPECT_FLOAT_EQ(n[0].reaction_heat, set == 1 ? 5.5f : 0.0f);
        EXPECT_FLOAT_EQ(n[1].reaction_heat, 0.0f);  // a reaction of the second DOF is no heat
        // Node 4 is the first point of element 1 (its number equals the
        // element's point count): its contribution counts.
        EXPECT_FLOAT_EQ(n[3].flux_x, 10.0f * f);
        EXPECT_FLOAT_EQ(n[3].gradient[0], 1.0f * f);
        EXPECT_FLOAT_EQ(n[3].gradient[2], 0.5f);
        EXPECT_FLOAT_EQ(n[0].flux_x, 11.0f * f);
        // Node 2: element 1's point 2 and element 2's turned point 0.
        EXPECT_NEAR(n[1].flux_x, f * (12.0 + cs) / 2, 1e-5);
        EXPECT_NEAR(n[1].flux_y, f * sn / 2, 1e-5);
        EXPECT_FLOAT_EQ(n[1].gradient[2], 0.25f);
        // Node 6 is listed twice in a row: it counts once.
        EXPECT_NEAR(n[5].flux_x, f * 3 * cs, 1e-5);
        EXPECT_NEAR(n[5].flux_y, f * 3 * sn, 1e-5);
        EXPECT_NEAR(n[4].flux_y, f * 2 * sn, 1e-5);
        EXPECT_FLOAT_EQ(n[4].flux_z, 0.0f);
    }
}

// ------------------------------------------------------------------ inputs that are converted

// An input that is converted (exit code 0) and the checks of its outputs.
struct ConvertedInput {
    const char* name;
    const char* input;  // file name in the run folder
    std::function<RstImage()> image;
    std::function<void(const TempDir&)> check;
};

// Element types 1 (8-node solid) and 3 (truss) around type 2, whose
// element-type index entry is 0 or, given `routine`, whose record names that
// routine; element 2 is of type 2.
RstFileDescription type_gap_results(std::optional<std::int32_t> routine = std::nullopt) {
    RstFileDescription s;
    s.dof_codes = {1, 2, 3};
    for (int n = 1; n <= 9; ++n) s.node_numbers.push_back(n);
    s.types = {{1, 45, 8, 8}, {3, 8, 2, 2}};
    if (routine) s.types.push_back({2, *routine, 2, 2});
    s.elements = {{1, 1, {1, 2, 3, 4, 5, 6, 7, 8}}, {2, 2, {8, 9}}, {3, 3, {8, 9}}};
    RstSetDescription set;
    set.nodal.assign(27, 0.0);
    testsupport::RstElementValues hex, other, truss;
    for (int i = 0; i < 48; ++i) hex.stress.push_back(i + 1.0);
    hex.values = {2.0, 6.0};
    other.stress = {1.0, 2.0};
    other.values = {1.0, 1.0};
    truss.forces = {3, 4, 0, 0, 0, 2};
    truss.stress = {7, 8};
    set.elements = {hex, other, truss};
    s.sets = {set};
    return s;
}

// The .STE of type_gap_results: records of elements 1 and 3 only, the truss's
// values worked out from its forces and stresses.
void check_type_gap_ste(const TempDir& dir) {
    EXPECT_TRUE(testsupport::file_exists(dir.file("m.LCD")));
    const auto b = testsupport::read_file(dir.file("m.STE"));
    ASSERT_EQ(b.size(), 4u * (220 + 3 + 93 + 12));
    EXPECT_EQ(word_at(b, 880), 1);
    EXPECT_EQ(word_at(b, 884), 0);  // element 2: type code 0, no record
    EXPECT_EQ(word_at(b, 888), 94);
    const auto w = testsupport::read_ste_record(dir.file("m.STE"), 1, 3);
    ASSERT_EQ(w.size(), 12u);
    EXPECT_EQ(w[0], 3.0f);
    EXPECT_FLOAT_EQ(w[7], 5.0f);  // |(3, 4, 0)|
    EXPECT_FLOAT_EQ(w[8], 2.0f);
    EXPECT_FLOAT_EQ(w[9], 7.0f);
}

// Two 4-node thermal planes on nodes 1..4: element 1 of type 1 with flux 10
// and gradient 1 at each point, element 2 of type 2 (no element-type record,
// or one of `routine`) with flux 100 and gradient 50.
RstFileDescription heat_gap_results(std::optional<std::int32_t> routine = std::nullopt) {
    RstFileDescription s;
    s.dof_codes = {20};
    s.node_numbers = {1, 2, 3, 4};
    s.types = {{1, 55, 4, 4}, {3, 55, 4, 4}};
    if (routine) s.types.push_back({2, *routine, 4, 4});
    s.elements = {{1, 1, {1, 2, 3, 4}}, {2, 2, {1, 2, 3, 4}}};
    RstSetDescription set;
    set.nodal = {1, 2, 3, 4};
    testsupport::RstElementValues a, b;
    for (int j = 0; j < 4; ++j) {
        a.flux.insert(a.flux.end(), {10.0, 0.0, 0.0});
        a.gradient.insert(a.gradient.end(), {1.0, 0.0, 0.0});
        b.flux.insert(b.flux.end(), {100.0, 0.0, 0.0});
        b.gradient.insert(b.gradient.end(), {50.0, 0.0, 0.0});
    }
    set.elements = {a, b};
    s.sets = {set};
    return s;
}

// The .HTO of heat_gap_results: the fluxes and gradients of element 1 alone.
void check_heat_gap_hto(const TempDir& dir) {
    const auto b = testsupport::read_file(dir.file("m.HTO"));
    ASSERT_EQ(b.size(), 48048u + 4 * 48);
    for (int k = 0; k < 4; ++k) {
        formats::HtoNodeRecord n;
        formats::hto_decode_node(b.data() + 48048 + 48 * k, n);
        EXPECT_EQ(n.temperature, k + 1.0f);
        EXPECT_FLOAT_EQ(n.flux_x, 10.0f) << "node " << k + 1;
        EXPECT_FLOAT_EQ(n.gradient[0], 1.0f) << "node " << k + 1;
    }
}

// A layered shell (code 91) of 4 points whose set has forces and element
// values but no stress record; `volume` is its element volume.
RstFileDescription single_element_results(std::int32_t routine, double volume, bool stress) {
    RstFileDescription s;
    s.dof_codes = {1, 2, 3, 4, 5, 6};
    s.node_numbers = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::int32_t nodes = routine == 45 ? 8 : 4;
    s.types = {{1, routine, nodes, nodes}};
    s.elements = {{1, 1, {1, 2, 3, 4, 5, 6, 7, 8}}};
    s.elements[0].nodes.resize(static_cast<std::size_t>(nodes));
    RstSetDescription set;
    set.nodal.assign(48, 0.0);
    testsupport::RstElementValues v;
    v.forces.assign(6 * static_cast<std::size_t>(nodes), 1.5);
    if (stress) v.stress.assign(6 * static_cast<std::size_t>(nodes), 2.5);
    v.values = {volume, 6.0};
    set.elements = {v};
    s.sets = {set};
    return s;
}

const ConvertedInput kConvertedInputs[] = {
    {"ElementTypeWithoutRecordGetsNoSteRecord", "m.rst",
     [] { return testsupport::rst_result_image(type_gap_results()); }, check_type_gap_ste},
    {"ElementTypeWithoutRecordContributesNoHeat", "m.rth",
     [] { return testsupport::rst_result_image(heat_gap_results()); }, check_heat_gap_hto},
    {"SetWithFewerNodesThanTheFile", "m.rst",
     [] {
         RstFileDescription s = static_results();
         s.sets[1].node_count = 3;  // positions 0..2 (nodes 3, 1, 4)
         s.sets[1].nodal.resize(3 * kDofs);
         return testsupport::rst_result_image(s);
     },
     [](const TempDir& dir) {
         formats::LcdHeader h;
         const auto c1 = testsupport::read_lcd_case(dir.file("m.LCD"), 1, &h);
         EXPECT_EQ(h.node_count, 3);  // the count the last set read has stated
         EXPECT_EQ(h.slot[1].first, 16);
         EXPECT_EQ(h.slot[1].count, 4);
         EXPECT_EQ(c1.at(2).displacement[0], displacement(1, 3, 0));
         const auto c2 = testsupport::read_lcd_case(dir.file("m.LCD"), 2);
         ASSERT_EQ(c2.size(), 4u);
         for (int p = 0; p < 3; ++p)
             EXPECT_EQ(c2.at(static_cast<std::uint32_t>(kNodes[static_cast<std::size_t>(p)])).displacement[1],
                       displacement(2, p, 1));
         for (int c = 0; c < 6; ++c) EXPECT_EQ(c2.at(2).displacement[c], 0.0) << c;  // no values in set 2
         formats::SteHeader sh;
         testsupport::read_ste_record(dir.file("m.STE"), 1, 1, &sh);
         EXPECT_EQ(sh.w[formats::kSteWordNodeCount], 3);
     }},
    {"SetWithMoreNodesThanTheFile", "m.rst",
     [] {
         RstFileDescription s = static_results();
         s.sets[1].node_count = 5;  // position 4 has no node number
         for (int k = 0; k < kDofs; ++k) s.sets[1].nodal.push_back(-1.0e6);
         s.sets[1].reaction_index = {4 * kDofs + 1, 0 * kDofs + 2};
         s.sets[1].reactions = {-99.0, -21.0};
         return testsupport::rst_result_image(s);
     },
     [](const TempDir& dir) {
         formats::LcdHeader h;
         const auto c2 = testsupport::read_lcd_case(dir.file("m.LCD"), 2, &h);
         EXPECT_EQ(h.node_count, 5);
         ASSERT_EQ(c2.size(), 4u);
         for (int p = 0; p < 4; ++p) {
             const auto& n = c2.at(static_cast<std::uint32_t>(kNodes[static_cast<std::size_t>(p)]));
             EXPECT_EQ(n.displacement[0], displacement(2, p, 0));
             EXPECT_EQ(n.force[0], 0.0f);
         }
         EXPECT_FLOAT_EQ(c2.at(3).force[1], -21.0f);  // position 0, ordinal 1
     }},
    {"SetWithFewerElementsThanTheFile", "m.rst",
     [] {
         RstFileDescription s = element_results();
         s.sets[1].element_count = 3;  // the shell (position 3) and the mass have no results in set 2
         return testsupport::rst_result_image(s);
     },
     [](const TempDir& dir) {
         const auto b = testsupport::read_file(dir.file("m.STE"));
         EXPECT_EQ(word_at(b, 4 * formats::kSteWordElementCount), 3);  // as set 2 stated it to the .LCD
         const std::size_t block2 = expect_second_block_like_first(b, 4);  // the shell has no results
         if (b.size() >= block2 + 4 * (655 + 8)) {
             EXPECT_FLOAT_EQ(real_at(b, block2 + 4 * (655 + 7)), 10.0f);  // truss |(6, 8, 0)|
         }
     }},
    {"ThermalSetWithFewerNodesThanTheFile", "m.rth",
     [] {
         RstFileDescription s = thermal_results();
         s.sets[1].node_count = 5;  // node 6 (position 5) has no temperature in set 2
         s.sets[1].nodal.resize(10);
         return testsupport::rst_result_image(s);
     },
     [](const TempDir& dir) {
         const auto b = testsupport::read_file(dir.file("m.HTO"));
         ASSERT_EQ(b.size(), 48048u + 2 * 6 * 48);
         EXPECT_EQ(word_at(b, 4 * 5), 6);  // the header was written before any set
         EXPECT_EQ(word_at(b, 56), 1008);
         formats::HtoNodeRecord n5, n6;
         formats::hto_decode_node(b.data() + 48048 + 48 * (6 + 4), n5);
         formats::hto_decode_node(b.data() + 48048 + 48 * (6 + 5), n6);
         EXPECT_FLOAT_EQ(n5.temperature, 44.0f);
         EXPECT_FLOAT_EQ(n5.second_value, 1.0f);
         EXPECT_EQ(n6.node, 6);
         EXPECT_EQ(n6.temperature, 0.0f);
         EXPECT_EQ(n6.second_value, 0.0f);
         const double angle = 90.0 * 0.01745327777777778;
         EXPECT_NEAR(n6.flux_y, 2 * 3 * std::sin(angle), 1e-5);  // element 2 still reaches node 6
     }},
    {"LayeredShellWithoutStressHasNoLayers", "m.rst",
     [] { return testsupport::rst_result_image(single_element_results(91, 2.0, false)); },
     [](const TempDir& dir) {
         const auto w = testsupport::read_ste_record(dir.file("m.STE"), 1, 1);
         // L = 0 stress values / (12 x 4 points) = 0: 179 x 0 + 15 words.
         const std::vector<float> expect = {1, 15, 91, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
         EXPECT_EQ(w, expect);
     }},
    {"ElementVolumeTooSmallToDivideBy", "m.rst",
     [] { return testsupport::rst_result_image(single_element_results(45, 5e-324, true)); },
     [](const TempDir& dir) {
         const auto w = testsupport::read_ste_record(dir.file("m.STE"), 1, 1);
         ASSERT_EQ(w.size(), 93u);
         for (std::size_t i = 0; i < w.size(); ++i) EXPECT_TRUE(std::isfinite(w[i])) << "word " << i;
         EXPECT_EQ(w[13], 0.0f);  // no energy per volume, as for a volume of 0
         EXPECT_EQ(w[28], 6.0f);
         EXPECT_FLOAT_EQ(w[14], 2.5f);
     }},
};

void PrintTo(const ConvertedInput& c, std::ostream* os) { *os << c.name; }

// Writes the image as `input` in the folder and translates problem "m".
testsupport::RunResult translate(const TempDir& dir, const char* input, const RstImage& image) {
    EXPECT_TRUE(image.write(dir.file(input)));
    return resconv(dir, {"m", "-batch"});
}

class ResconvConverts : public ::testing::TestWithParam<ConvertedInput> {};

TEST_P(ResconvConverts, CompletesAndWritesWhatTheInputHolds) {
    const ConvertedInput& c = GetParam();
    TempDir dir;
    const auto r = translate(dir, c.input, c.image());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Translation completed"), std::string::npos) << r.err;
    c.check(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResconvConverts, ::testing::ValuesIn(kConvertedInputs),
                         [](const auto& info) { return std::string(info.param.name); });

// An element type whose routine the routine map gives no code is not
// converted, as a type without a record: the structural and the thermal file
// (read in one run) convert, its element has no .STE record and adds no heat.
struct UnmappedRoutine {
    const char* name;
    std::int32_t routine;
};

void PrintTo(const UnmappedRoutine& c, std::ostream* os) { *os << "routine " << c.routine; }

class ResconvUnmappedRoutine : public ::testing::TestWithParam<UnmappedRoutine> {};

TEST_P(ResconvUnmappedRoutine, TypeIsLeftOutAndTheRestConverts) {
    const std::int32_t routine = GetParam().routine;
    TempDir dir;
    ASSERT_TRUE(testsupport::rst_result_image(type_gap_results(routine)).write(dir.file("m.rst")));
    ASSERT_TRUE(testsupport::rst_result_image(heat_gap_results(routine)).write(dir.file("m.rth")));
    const auto r = resconv(dir, {"m", "-batch"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Translation completed"), std::string::npos) << r.err;
    check_type_gap_ste(dir);
    check_heat_gap_hto(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Routines, ResconvUnmappedRoutine,
    ::testing::Values(UnmappedRoutine{"Zero", 0}, UnmappedRoutine{"Negative", -5},
                      UnmappedRoutine{"LowestInteger", std::numeric_limits<std::int32_t>::min()},
                      UnmappedRoutine{"NotListed", 6}, UnmappedRoutine{"JustBeyondTheMap", 109},
                      UnmappedRoutine{"TwoHundred", 200},
                      UnmappedRoutine{"HighestInteger", std::numeric_limits<std::int32_t>::max()}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ .LCM

struct ModalCase {
    const char* name;
    int eigen_kind;
    bool second_frequency;
};
void PrintTo(const ModalCase& c, std::ostream* os) { *os << c.name; }

class ResconvLcm : public ::testing::TestWithParam<ModalCase> {};

TEST_P(ResconvLcm, ModeTableAndShapes) {
    const ModalCase& mc = GetParam();
    TempDir dir;
    testsupport::RstModeDescription s;
    s.eigen_kind = mc.eigen_kind;
    s.dof_codes = {1, 2, 3};
    s.node_numbers = {2, 1, 3};
    const double two_pi = 2.0 * 3.141592653589793;
    for (int m = 1; m <= 3; ++m) {
        s.eigenvalues.push_back(std::pow(two_pi * m, 2));
        if (mc.second_frequency) s.eigenvalues.push_back(std::pow(two_pi * 10 * m, 2));
        std::vector<double> shape;
        for (int p = 0; p < 3; ++p)
            for (int k = 0; k < 3; ++k) shape.push_back(m + 0.1 * p + 0.01 * k);
        s.shapes.push_back(shape);
    }
    ASSERT_TRUE(testsupport::rst_mode_image(s).write(dir.file("m.mode")));
    auto r = resconv(dir, {"m", "-batch"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto b = testsupport::read_file(dir.file("m.LCM"));
    ASSERT_EQ(b.size(), 2760u + 3 * 3 * 60);
    formats::LcmHeader h;
    formats::lcm_decode_header(b.data(), h);
    const std::int32_t expect[15] = {56, 60, 225, 3, 2, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int w = 0; w < 15; ++w) EXPECT_EQ(h.w[w], expect[w]) << "header word " << w;
    for (int m = 0; m < 3; ++m) {
        formats::LcmModeEntry e;
        formats::lcm_decode_mode_entry(b.data() + formats::lcm_mode_entry_offset(m), e);
        EXPECT_EQ(e.first, 47 + 3 * m);
        EXPECT_NEAR(e.frequency, m + 1.0, 1e-5 * (m + 1));
        float third;
        std::memcpy(&third, &e.third, sizeof third);
        if (mc.second_frequency)
            EXPECT_NEAR(third, 10.0 * (m + 1), 1e-4 * (m + 1));
        else
            EXPECT_EQ(e.third, 0u);
        for (int k = 0; k < 3; ++k) {
            formats::LcmNodeRecord n;
            formats::lcm_decode_node(b.data() + formats::lcm_record_offset(e.first + k), n);
            EXPECT_EQ(n.node, k + 1);
            const int p = n.node == 2 ? 0 : (n.node == 1 ? 1 : 2);
            for (int c = 0; c < 3; ++c) EXPECT_EQ(n.value[c], m + 1 + 0.1 * p + 0.01 * c);
            for (int c = 3; c < 6; ++c) EXPECT_EQ(n.value[c], 0.0);
        }
    }
    // The unused mode entries stay zero.
    for (std::size_t at = 60 + 12 * 3; at < 2760; ++at) ASSERT_EQ(b[at], 0) << "byte " << at;
}

INSTANTIATE_TEST_SUITE_P(EigenvalueKinds, ResconvLcm,
                         ::testing::Values(ModalCase{"RealEigenvalues", 1, false},
                                           ModalCase{"TwoValuesPerModeKind4", 4, true},
                                           ModalCase{"TwoValuesPerModeKind3", 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResconvFiles, AllThreeInputsGiveAllFourOutputs) {
    TempDir dir;
    ASSERT_TRUE(testsupport::rst_result_image(static_results()).write(dir.file("m.rst")));
    ASSERT_TRUE(testsupport::rst_result_image(thermal_results()).write(dir.file("m.rth")));
    testsupport::RstModeDescription s;
    s.dof_codes = {1};
    s.node_numbers = {1};
    s.eigenvalues = {1.0};
    s.shapes = {{1.0}};
    ASSERT_TRUE(testsupport::rst_mode_image(s).write(dir.file("m.mode")));
    ASSERT_TRUE(testsupport::write_text(dir.file("m.GEO"), "old command file\n"));
    auto r = resconv(dir, {"m.rst", "-batch"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.files,
              (std::vector<std::string>{"m.HTO", "m.LCD", "m.LCM", "m.STE", "m.lock", "m.mode", "m.rst", "m.rth"}));
}

// ------------------------------------------------------------------ bad input

struct BadInput {
    const char* name;
    std::function<std::vector<std::uint8_t>()> bytes;
    const char* message;  // part of the message besides the file name
};
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

std::vector<std::uint8_t> damaged(const std::function<void(RstImage&, const RstLayout&)>& damage,
                                  RstFileDescription desc = element_results()) {
    RstLayout lay;
    RstImage img = testsupport::rst_result_image(desc, &lay);
    damage(img, lay);
    return img.bytes();
}

class ResconvBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(ResconvBadInput, MessageNamingTheFileExitOneAndOldOutputsKept) {
    const BadInput& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(testsupport::write_file(dir.file("m.rst"), c.bytes()));
    ASSERT_TRUE(testsupport::write_text(dir.file("m.LCD"), "old results\n"));
    auto r = resconv(dir, {"m", "-batch"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_FALSE(r.timed_out);
    EXPECT_NE(r.err.find("m.rst"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Translation completed"), std::string::npos) << r.err;
    EXPECT_EQ(r.files, (std::vector<std::string>{"m.LCD", "m.lock", "m.rst"}));
    EXPECT_EQ(testsupport::read_text(dir.file("m.LCD")), "old results\n");
}

INSTANTIATE_TEST_SUITE_P(
    Damaged, ResconvBadInput,
    ::testing::Values(
        BadInput{"LittleEndianFile", [] { return testsupport::rst_result_image(element_results()).bytes(true); },
                 "little-endian"},
        BadInput{"TextFile", [] { return std::vector<std::uint8_t>(1000, 'x'); }, "not an ANSYS binary result file"},
        BadInput{"EmptyFile", [] { return std::vector<std::uint8_t>(); }, "not an ANSYS binary result file"},
        BadInput{"TruncatedFile",
                 [] {
                     auto b = testsupport::rst_result_image(element_results()).bytes();
                     b.resize(b.size() * 2 / 3);
                     return b;
                 },
                 "end of the file"},
        BadInput{"NodeTablePointerBeyondEnd",
                 [] {
                     return damaged(
                         [](RstImage& i, const RstLayout&) { i.word(testsupport::rst_header_word(14)) = 50000000; });
                 },
                 "beyond the end of the file"},
        BadInput{"RecordLengthOfGigabytes",
                 [] { return damaged([](RstImage& i, const RstLayout& l) { i.word(l.node_table) = 0x7ffffff0u; }); },
                 "damaged or runs past the end"},
        BadInput{"NodeCountOfGigabytes",
                 [] {
                     return damaged(
                         [](RstImage& i, const RstLayout&) { i.word(testsupport::rst_header_word(2)) = 1u << 30; });
                 },
                 "node number table is shorter"},
        BadInput{"HighestElementOfGigabytes",
                 [] {
                     return damaged(
                         [](RstImage& i, const RstLayout&) { i.word(testsupport::rst_header_word(5)) = 1u << 30; });
                 },
                 "out of range"},
        BadInput{"SetCountOfGigabytes",
                 [] {
                     return damaged(
                         [](RstImage& i, const RstLayout&) { i.word(testsupport::rst_header_word(8)) = 1u << 30; });
                 },
                 "set index is shorter"},
        BadInput{"NodeNumberAboveHighest",
                 [] { return damaged([](RstImage& i, const RstLayout& l) { i.payload(l.node_table, 3) = 999; }); },
                 "node number 999"},
        BadInput{"RepeatedNodeNumber",
                 [] { return damaged([](RstImage& i, const RstLayout& l) { i.payload(l.node_table, 3) = 1; }); },
                 "appears twice"},
        BadInput{"ReactionEntryOutsideTheSolution",
                 [] {
                     RstLayout lay;
                     RstImage img = testsupport::rst_result_image(static_results(), &lay);
                     // The reaction index is the record before the set's
                     // reaction values; find it through the solution header.
                     const std::int64_t p = img.payload(lay.solution_headers[0], 12);
                     img.payload(p, 0) = 4 * kDofs + 1;
                     return img.bytes();
                 },
                 "reaction entry"},
        BadInput{"LayeredShellRecordLongerThanTheBuffer",
                 [] {
                     RstFileDescription s = element_results();
                     for (auto& set : s.sets) set.elements[3].stress.assign(12 * 4 * 9, 1.0);  // nine layers
                     return testsupport::rst_result_image(s).bytes();
                 },
                 "at most 1500"},
        BadInput{"UndefinedElementType",
                 [] {
                     RstFileDescription s = element_results();
                     s.elements[0].type = 6;
                     return testsupport::rst_result_image(s).bytes();
                 },
                 "undefined element type"}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ values no output can hold

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A result file holding a value that no output may carry: a NaN or an
// infinity (a damaged file, "has invalid format" as the solvers say), or a
// finite value beyond the range of the single-precision words it goes to.
struct UnwritableValue {
    const char* name;
    const char* input;
    std::function<RstImage()> image;
    const char* message;
};

RstImage with_structural(const std::function<void(RstFileDescription&)>& change) {
    RstFileDescription s = element_results();
    change(s);
    return testsupport::rst_result_image(s);
}
RstImage with_thermal(const std::function<void(RstFileDescription&)>& change) {
    RstFileDescription s = thermal_results();
    change(s);
    return testsupport::rst_result_image(s);
}
RstImage with_modes(const std::function<void(testsupport::RstModeDescription&)>& change) {
    testsupport::RstModeDescription s = modal_results();
    change(s);
    return testsupport::rst_mode_image(s);
}

const UnwritableValue kUnwritableValues[] = {
    {"NaNDisplacement", "m.rst",
     [] { return with_structural([](RstFileDescription& s) { s.sets[1].nodal[4] = kNaN; }); },
     "File m.rst has invalid format"},
    {"InfiniteReaction", "m.rst",
     [] {
         return with_structural([](RstFileDescription& s) {
             s.sets[0].reaction_index = {1};
             s.sets[0].reactions = {kInf};
         });
     },
     "File m.rst has invalid format"},
    {"NaNStress", "m.rst",
     [] { return with_structural([](RstFileDescription& s) { s.sets[0].elements[0].stress[7] = kNaN; }); },
     "File m.rst has invalid format"},
    {"InfiniteElementVolume", "m.rst",
     [] { return with_structural([](RstFileDescription& s) { s.sets[1].elements[0].values[0] = -kInf; }); },
     "File m.rst has invalid format"},
    {"NaNTemperature", "m.rth", [] { return with_thermal([](RstFileDescription& s) { s.sets[0].nodal[2] = kNaN; }); },
     "File m.rth has invalid format"},
    {"InfiniteHeatFlux", "m.rth",
     [] { return with_thermal([](RstFileDescription& s) { s.sets[1].elements[1].flux[4] = kInf; }); },
     "File m.rth has invalid format"},
    {"NaNModeShape", "m.mode",
     [] { return with_modes([](testsupport::RstModeDescription& s) { s.shapes[1][3] = kNaN; }); },
     "File m.mode has invalid format"},
    {"InfiniteEigenvalue", "m.mode",
     [] { return with_modes([](testsupport::RstModeDescription& s) { s.eigenvalues[0] = kInf; }); },
     "File m.mode has invalid format"},
    {"StressBeyondSingleRange", "m.rst",
     [] { return with_structural([](RstFileDescription& s) { s.sets[0].elements[2].stress[0] = 1e300; }); },
     "single-precision words of m.STE"},
    {"ReactionBeyondSingleRange", "m.rst",
     [] {
         return with_structural([](RstFileDescription& s) {
             s.sets[0].reaction_index = {1};
             s.sets[0].reactions = {-1e300};
         });
     },
     "single-precision words of m.LCD"},
    {"HeatFluxBeyondSingleRange", "m.rth",
     [] { return with_thermal([](RstFileDescription& s) { s.sets[0].elements[0].flux[0] = 1e300; }); },
     "single-precision words of m.HTO"},
    {"EigenvalueBeyondSingleRange", "m.mode",
     [] { return with_modes([](testsupport::RstModeDescription& s) { s.eigenvalues[1] = 1e300; }); },
     "single-precision words of m.LCM"},
};

void PrintTo(const UnwritableValue& c, std::ostream* os) { *os << c.name; }

class ResconvUnwritableValue : public ::testing::TestWithParam<UnwritableValue> {};

TEST_P(ResconvUnwritableValue, IsRefusedWithNothingWritten) {
    const UnwritableValue& c = GetParam();
    TempDir dir;
    const auto r = translate(dir, c.input, c.image());
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Translation completed"), std::string::npos) << r.err;
    EXPECT_EQ(r.files, (std::vector<std::string>{"m.lock", c.input}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ResconvUnwritableValue, ::testing::ValuesIn(kUnwritableValues),
                         [](const auto& info) { return std::string(info.param.name); });

// Only buckling (1) and modal (2) files hold mode shapes: a mode file of any
// other analysis kind converts to nothing, which the run says, with exit
// code 1, instead of completing.
TEST(ResconvLcm, ModeFileOfAnotherAnalysisKindIsRefused) {
    for (const std::int32_t kind : {0, 3, 4, -1}) {
        TempDir dir;
        const auto r =
            translate(dir, "m.mode", with_modes([&](testsupport::RstModeDescription& s) { s.analysis_kind = kind; }));
        EXPECT_EQ(r.exit_code, 1) << kind << "\n" << r.err;
        EXPECT_NE(r.err.find("Nothing converted from m.mode: its analysis kind " + std::to_string(kind) +
                             " is neither buckling (1) nor modal (2)\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("Translation completed"), std::string::npos) << r.err;
        EXPECT_EQ(r.files, (std::vector<std::string>{"m.lock", "m.mode"})) << kind;
    }
}

// All three inputs, of which one cannot be converted: each input is converted
// on its own, so the other two give what they give alone, the refusal is said,
// the refused input's outputs are not written (the old ones stay) and the run
// ends with exit code 1.
struct OneInputRefused {
    const char* name;
    const char* input;  // the input that is refused
    std::function<RstImage()> image;
    std::vector<std::string> outputs;  // its outputs
    const char* message;
};
void PrintTo(const OneInputRefused& c, std::ostream* os) { *os << c.name; }

const OneInputRefused kOneInputRefused[] = {
    {"ModeFileOfAnotherAnalysisKind",
     "m.mode",
     [] { return with_modes([](testsupport::RstModeDescription& s) { s.analysis_kind = 7; }); },
     {"m.LCM"},
     "Nothing converted from m.mode: its analysis kind 7 is neither buckling (1) nor modal (2)"},
    {"StructuralFileRefusedAfterItsLcd",
     "m.rst",
     [] { return with_structural([](RstFileDescription& s) { s.sets[0].elements[2].stress[0] = 1e300; }); },
     {"m.LCD", "m.STE"},
     "single-precision words of m.STE"},
    {"DamagedThermalFile",
     "m.rth",
     [] { return with_thermal([](RstFileDescription& s) { s.sets[0].nodal[2] = kNaN; }); },
     {"m.HTO"},
     "File m.rth has invalid format"},
};

class ResconvOneInputRefused : public ::testing::TestWithParam<OneInputRefused> {};

TEST_P(ResconvOneInputRefused, OthersAreConvertedAsAlone) {
    const OneInputRefused& c = GetParam();
    const std::vector<std::pair<std::string, RstImage>> valid = {
        {"m.rst", testsupport::rst_result_image(element_results())},
        {"m.mode", testsupport::rst_mode_image(modal_results())},
        {"m.rth", testsupport::rst_result_image(thermal_results())}};
    // The valid inputs alone, for what each gives.
    TempDir alone;
    for (const auto& [name, image] : valid) {
        if (name != c.input) {
            ASSERT_TRUE(image.write(alone.file(name)));
        }
    }
    const auto reference = resconv(alone, {"m", "-batch"});
    ASSERT_EQ(reference.exit_code, 0) << reference.err;

    TempDir dir;
    for (const auto& [name, image] : valid) {
        if (name != c.input) {
            ASSERT_TRUE(image.write(dir.file(name)));
        }
    }
    ASSERT_TRUE(c.image().write(dir.file(c.input)));
    for (const std::string& old : c.outputs) ASSERT_TRUE(testsupport::write_text(dir.file(old), "old results\n"));
    const auto r = resconv(dir, {"m", "-batch"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Translation completed"), std::string::npos) << r.err;
    for (const std::string& old : c.outputs) EXPECT_EQ(testsupport::read_text(dir.file(old)), "old results\n") << old;
    std::vector<std::string> expected = reference.files;
    expected.insert(expected.end(), c.outputs.begin(), c.outputs.end());
    expected.push_back(c.input);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(r.files, expected);
    for (const std::string& f : reference.files)
        EXPECT_EQ(testsupport::read_file(dir.file(f)), testsupport::read_file(alone.file(f))) << f;
}

INSTANTIATE_TEST_SUITE_P(Cases, ResconvOneInputRefused, ::testing::ValuesIn(kOneInputRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// All three inputs converted, older files of all four outputs present, but
// one output's name, or the temporary name it is first written under, is
// taken by a folder. The outputs of one input go in place together (.LCD
// with .STE), those of the others on their own: the folder and the older
// files of its input's outputs stay as they were, the other inputs' outputs
// replace their older files, nothing is left under another name, and the
// run ends with the reason (what stands in the way) and exit code 1.
struct OutputInTheWay {
    const char* name;
    const char* folder;             // the name that is a folder
    std::vector<std::string> kept;  // the outputs of the same input
    const char* message;
};
void PrintTo(const OutputInTheWay& c, std::ostream* os) { *os << c.name; }

const OutputInTheWay kOutputsInTheWay[] = {
    {"ModeShapes", "m.LCM", {}, "Cannot replace file m.LCM: Is a directory\n"},
    {"ThermalResults", "m.HTO", {}, "Cannot replace file m.HTO: Is a directory\n"},
    {"ElementStressesOfThePair",
     "m.STE",
     {"m.LCD"},
     "Cannot replace file m.STE: Is a directory; m.LCD is left as it was\n"},
    {"NodalResultsOfThePair",
     "m.LCD",
     {"m.STE"},
     "Cannot replace file m.LCD: Is a directory; m.STE is left as it was\n"},
    {"TemporaryNameOfThePair", "m.LCD.part", {"m.LCD", "m.STE"}, "Cannot create file m.LCD.part: Not a regular file\n"},
    {"TemporaryNameOfModeShapes", "m.LCM.part", {"m.LCM"}, "Cannot create file m.LCM.part: Not a regular file\n"},
    {"RecordOfThePair",
     "m.LCD.journal",
     {"m.LCD", "m.STE"},
     "Cannot replace file m.LCD: cannot make m.LCD.journal: Not a regular file; m.STE is left as it was\n"},
};

class ResconvOutputInTheWay : public ::testing::TestWithParam<OutputInTheWay> {};

TEST_P(ResconvOutputInTheWay, CostsOnlyItsOwnInputsOutputs) {
    const OutputInTheWay& c = GetParam();
    const std::vector<std::pair<std::string, RstImage>> inputs = {
        {"m.rst", testsupport::rst_result_image(element_results())},
        {"m.mode", testsupport::rst_mode_image(modal_results())},
        {"m.rth", testsupport::rst_result_image(thermal_results())}};
    const std::vector<std::string> outputs = {"m.HTO", "m.LCD", "m.LCM", "m.STE"};
    TempDir reference_dir, dir;
    for (const auto& [name, image] : inputs) {
        ASSERT_TRUE(image.write(reference_dir.file(name)));
        ASSERT_TRUE(image.write(dir.file(name)));
    }
    const auto reference = resconv(reference_dir, {"m", "-batch"});
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    for (const std::string& out : outputs) {
        if (out != c.folder) {
            ASSERT_TRUE(testsupport::write_text(dir.file(out), "old results\n"));
        }
    }
    ASSERT_EQ(::mkdir(dir.file(c.folder).c_str(), 0755), 0);
    const auto r = resconv(dir, {"m", "-batch"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Translation completed"), std::string::npos) << r.err;
    struct stat st {};
    EXPECT_TRUE(::stat(dir.file(c.folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    EXPECT_TRUE(testsupport::list_files(dir.file(c.folder)).empty());
    std::vector<std::string> expected = {"m.lock", "m.mode", "m.rst", "m.rth"};
    for (const std::string& out : outputs) {
        if (out == c.folder) continue;
        expected.push_back(out);
        const bool kept = std::find(c.kept.begin(), c.kept.end(), out) != c.kept.end();
        if (kept) {
            EXPECT_EQ(testsupport::read_text(dir.file(out)), "old results\n") << out;
        } else {
            EXPECT_TRUE(testsupport::read_file(dir.file(out)) == testsupport::read_file(reference_dir.file(out)))
                << out << " is not the new file";
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(r.files, expected);  // no temporary file, no older file under another name
}

INSTANTIATE_TEST_SUITE_P(Cases, ResconvOutputInTheWay, ::testing::ValuesIn(kOutputsInTheWay),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResconvLcmLimits, MoreModesThanTheModeTableIsRefused) {
    TempDir dir;
    testsupport::RstModeDescription s;
    s.dof_codes = {1};
    s.node_numbers = {1};
    for (int m = 0; m < 226; ++m) {
        s.eigenvalues.push_back(1.0 + m);
        s.shapes.push_back({1.0});
    }
    ASSERT_TRUE(testsupport::rst_mode_image(s).write(dir.file("m.mode")));
    auto r = resconv(dir, {"m", "-batch"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("m.mode"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("225"), std::string::npos) << r.err;
    EXPECT_EQ(r.files, (std::vector<std::string>{"m.lock", "m.mode"}));
}

// A run stopped as a closed window is (SIGTERM while the element results of
// many trusses are read, the finished .LCD waiting under its temporary name):
// exit code 1 and no output, old or partial, replaced or left behind.
TEST(ResconvFiles, ClosedWindowRemovesPartialOutputs) {
    TempDir dir;
    RstFileDescription s;
    s.dof_codes = {1, 2, 3};
    const int elements = 40000;
    for (int n = 1; n <= elements + 1; ++n) s.node_numbers.push_back(n);
    s.types = {{1, 8, 2, 2}};
    for (int e = 1; e <= elements; ++e) s.elements.push_back({e, 1, {e, e + 1}});
    for (int set = 0; set < 2; ++set) {
        RstSetDescription r;
        r.nodal.assign(3 * static_cast<std::size_t>(elements + 1), 0.001);
        testsupport::RstElementValues v;
        v.forces = {1, 2, 3, 4, 5, 6};
        v.stress = {7, 8};
        r.elements.assign(static_cast<std::size_t>(elements), v);
        s.sets.push_back(r);
    }
    ASSERT_TRUE(testsupport::rst_result_image(s).write(dir.file("m.rst")));
    ASSERT_TRUE(testsupport::write_text(dir.file("m.LCD"), "old results\n"));
    bool seen = false;
    auto r = testsupport::run_program(testsupport::program_path("resconv"), {"m", "-batch"}, "", dir.path(), {}, 60,
                                      [&](int pid) {
                                          for (int i = 0; i < 20000 && !seen; ++i) {
                                              seen = testsupport::file_exists(dir.file("m.STE.part"));
                                              if (!seen) ::usleep(200);
                                          }
                                          ::kill(pid, SIGTERM);
                                      });
    ASSERT_TRUE(seen) << "the run ended before its outputs were under way";
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.files, (std::vector<std::string>{"m.LCD", "m.lock", "m.rst"}));
    EXPECT_EQ(testsupport::read_text(dir.file("m.LCD")), "old results\n");
}

TEST(ResconvFiles, MissingResultFileIsReportedWithItsName) {
    TempDir dir;
    auto r = resconv(dir, {"beam", "-batch"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Ansys result file does not exist"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("beam.rst"), std::string::npos) << r.err;
    EXPECT_TRUE(r.files.empty());
}

// `yes WORD | resconv beam`: an input that goes on without end. The question
// and the open dialog each ask three times at most, then the run ends as
// cancelled and says why.
TEST(ResconvFiles, InputThatNeverAnswersEndsTheRun) {
    struct Case {
        const char* name;
        const char* word;
        const char* told;
    };
    const Case cases[] = {
        {"another word on every line", "Ok", "\nNo valid answer in 3 lines - answered Cancel\n"},
        {"retry on every line", "Retry", "\nNo file that can be read was chosen in 3 tries - Translation Terminated\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string input;
        for (int i = 0; i < 200; ++i) input += std::string(c.word) + "\n";
        auto r = resconv(dir, {"beam"}, input);
        EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.told), std::string::npos) << c.name << "\n" << r.err.substr(0, 2000);
        for (const char* again : {"Please answer", "File open failed."}) {
            std::size_t n = 0;
            for (std::size_t at = r.err.find(again); at != std::string::npos; at = r.err.find(again, at + 1)) ++n;
            EXPECT_LE(n, 3u) << c.name << ": " << again;
        }
        EXPECT_TRUE(r.files.empty()) << c.name;
    }
}

TEST(ResconvFiles, RetryChoosesAnotherFileByTheDialog) {
    TempDir dir;
    ASSERT_TRUE(testsupport::rst_result_image(static_results()).write(dir.file("other.rst")));
    auto r = resconv(dir, {"beam"}, "retry\n" + dir.file("other.rst") + "\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has_file(r, "other.LCD"));
}

TEST(ResconvFiles, ProblemNameFromBatchFileAndDottedDirectory) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("a.b").c_str(), 0755), 0);
    ASSERT_TRUE(testsupport::rst_result_image(static_results()).write(dir.file("a.b/m.rst")));
    ASSERT_TRUE(testsupport::write_text(dir.file("X.BAT"), "a.b/m.rst\r\nsecond line\n"));
    auto r = resconv(dir, {});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(testsupport::file_exists(dir.file("a.b/m.LCD")));
}

TEST(ResconvFiles, ReadOnlyInputIsConvertedAndLeftUnchanged) {
    TempDir dir;
    ASSERT_TRUE(testsupport::rst_result_image(static_results()).write(dir.file("m.rst")));
    const auto before = testsupport::read_file(dir.file("m.rst"));
    ASSERT_EQ(::chmod(dir.file("m.rst").c_str(), 0444), 0);
    auto r = resconv(dir, {"m", "-batch"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has_file(r, "m.LCD"));
    EXPECT_EQ(testsupport::read_file(dir.file("m.rst")), before);
}

TEST(ResconvFiles, OnlyAProbedFileCompletesWithoutOutputs) {
    TempDir dir;
    ASSERT_TRUE(testsupport::write_text(dir.file("m.rmg"), "x"));
    auto r = resconv(dir, {"m", "-silent"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Translation completed"), std::string::npos) << r.err;
    EXPECT_EQ(r.files, (std::vector<std::string>{"m.lock", "m.rmg"}));
}

TEST(ResconvFiles, HwndAsLastWordIsHarmless) {
    TempDir dir;
    ASSERT_TRUE(testsupport::rst_result_image(static_results()).write(dir.file("m.rst")));
    auto r = resconv(dir, {"m", "-HWND"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has_file(r, "m.LCD"));
}

}  // namespace
