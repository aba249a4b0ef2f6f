// The typed builder puts each field at the byte of the record where the
// database layout has it. The expected places are written out here as byte
// offsets, not taken from the schema constants, so that a wrong constant
// (which the loaders would share with the builder) is caught.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "formats/endian.h"
#include "formats/table_file.h"
#include "testsupport/model_builder.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::ModelBuilder;

// Checks the builder against byte offsets by writing real table files and reading them back. Each
// row of kFields carries one build step and the place its value must reach; LandsAtItsByte runs
// the step in a fresh folder, writes the tables, reads the named record through the table reader
// and compares four bytes. A second test fills the tables with low record numbers and compares the
// page size in each file's header. Builder and reader meet only in the files, so a row fails when
// either of them misplaces the data.
struct FieldCase {
    const char* name;
    std::function<void(ModelBuilder&)> build;
    const char* ext;
    std::uint32_t record;  // record number (record id + 1)
    // Counted from zero at the start of the page that table_reader_read fills in.
    std::uint32_t byte;
    bool real;  // f32, else i32
    // A double holds both kinds: i32 values such as 1000111 are exact in it, and f32 values are
    // narrowed before the comparison.
    double expected;
};
// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// FieldCase. A failing row is then shown by its name and not as raw bytes.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class BuilderField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(BuilderField, LandsAtItsByte) {
    const FieldCase& c = GetParam();
    testsupport::TempDir dir;
    ModelBuilder b(dir.path());
    c.build(b);
    ASSERT_TRUE(b.write());
    formats::TableReader r;
    ASSERT_EQ(formats::table_reader_open(r, dir.file(std::string("m") + c.ext)), formats::TableStatus::ok);
    std::vector<std::uint8_t> page;
    ASSERT_EQ(formats::table_reader_read(r, c.record, page), formats::TableStatus::ok);
    formats::table_reader_close(r);
    // Keeps the four-byte read inside the page: byte 816 of an .ITC record needs a page of at
    // least 820 bytes.
    ASSERT_LE(c.byte + 4, page.size());
    // Both sides must be single precision. 0.01 has no exact binary form, so the stored float
    // would differ from the double 0.01 and an equal comparison would fail.
    if (c.real)
        EXPECT_EQ(formats::le_get_f32(&page[c.byte]), static_cast<float>(c.expected));
    else
        EXPECT_EQ(formats::le_get_i32(&page[c.byte]), static_cast<std::int32_t>(c.expected));
}

testsupport::ThermalOptions thermal() {
    testsupport::ThermalOptions o;
    // Expected in the record as type 2, not as 1, at byte 204 of record 10.
    o.transient = true;
    o.element_order = 2;
    o.tolerance = 0.01;
    o.max_iterations = 12;
    // Expected as 0 in the record: the flag at byte 220 is zero when lumping is asked for.
    o.lumped = true;
    // The three times differ from one another, so a start, final or increment value written in
    // another's place is seen.
    o.start_time = 1.5;
    o.final_time = 9.5;
    o.time_increment = 0.25;
    o.initial_temperature = 20.0;
    o.print_interval = 4;
    o.save_interval = 2;
    o.flux_output = true;
    o.restart = true;
    o.stefan_boltzmann = 5.0e-8;
    o.absolute_offset = 273.0;
    // Expected at byte 124 of record 3, while the other thermal rows look in records 5, 7 and 10.
    o.load_set = 3;
    return o;
}

void thermal_options(ModelBuilder& b) { b.thermal_options(thermal()); }
void frequency_options(ModelBuilder& b) {
    // Designated initialisers must follow the order of the members in the struct, or the call does
    // not compile.
    b.frequency_options(
        {.modes = 7, .upper_limit = 150.0, .element_order = 2, .no_continuity = true, .option_bits = 16});
}

// To add a row, give the builder call, the table's extension, the record, the byte and the value.
// Values are best unlike their neighbours and not zero, since a zero may also be what an untouched
// field holds.
const FieldCase kFields[] = {
    // Model.
    {"node_z", [](ModelBuilder& b) { b.node(4, 1, 2, 3); }, ".NOD", 4, 28, true, 3.0},
    {"element_material",
     [](ModelBuilder& b) {
         // 5, 6 and 7 are all different, so a swap among the last three arguments shows; this row
         // checks the material, 5.
         b.element(2, 1, testsupport::kLineClass, {1, 2}, 5, 6, 7);
     },
     ".ELE", 2, 8, false, 5},
    {"element_second_node",
     [](ModelBuilder& b) {
         // Node 9 differs from node 1, so finding the first node in the second node's place fails
         // the row.
         b.element(2, 1, testsupport::kLineClass, {1, 9});
     },
     ".ELE", 2, 24, false, 9},
    {"element_corner_class",
     [](ModelBuilder& b) {
         b.element(2, 1, testsupport::kQuadrilateralClass, {1, 2, 3, 4});
     },
     ".ELE", 2, 132, false, 4},
    {"element_csys",
     [](ModelBuilder& b) {
         // The last argument is the coordinate system. The 1 and 0 before it cannot be mistaken
         // for the expected 7.
         b.element(2, 1, testsupport::kLineClass, {1, 2}, 1, 0, 7);
     },
     ".ELE", 2, 160, false, 7},
    {"group_planar_option", [](ModelBuilder& b) { b.group(3, 42, 2); }, ".EGR", 3, 16, false, 2},
    {"material_poisson", [](ModelBuilder& b) { b.material(2, {.young = 1, .poisson = 0.25}); }, ".MAT", 2, 40, true,
     0.25},
    {"material_expansion", [](ModelBuilder& b) { b.material(2, {.expansion = 1e-5}); }, ".MAT", 2, 112, true, 1e-5},
    {"material_density", [](ModelBuilder& b) { b.material(2, {.density = 7850}); }, ".MAT", 2, 148, true, 7850},
    {"material_specific_heat", [](ModelBuilder& b) { b.material(2, {.specific_heat = 460}); }, ".MAT", 2, 160, true,
     460},
    {"material_conductivity", [](ModelBuilder& b) { b.material(2, {.conductivity = 45}); }, ".MAT", 2, 172, true, 45},
    {"real_constant_second",
     [](ModelBuilder& b) {
         // The second constant is checked because its place depends on both the start of the list
         // and the spacing.
         b.real_constants(3, {0.5, 0.75});
     },
     ".RLC", 3, 20, true, 0.75},
    {"temperature_curve_second_point_y",
     [](ModelBuilder& b) {
         // Curve 2 is expected in record 12, whereas time curve 2 in the next row is in record 2
         // of the same table: for the same number the two kinds lie ten records apart.
         b.temperature_curve(2, {{0, 1}, {10, 3}});
     },
     ".ITC", 12, 4 * 204, true, 3},
    {"time_curve_point_count",
     [](ModelBuilder& b) {
         b.time_curve(2, {{0, 1}, {10, 3}, {20, 0}});
     },
     ".ITC", 2, 12, false, 3},
    // Statics.
    {"second_load_case_active", [](ModelBuilder& b) { b.active(2); }, ".MAS", 23, 8, false, 1},
    {"reference_temperature", [](ModelBuilder& b) { b.thermal_loads(15.0); }, ".MAS", 5, 284, true, 15},
    {"support_code", [](ModelBuilder& b) { b.support(5, 101); }, ".DSP", 5, 8, false, 101},
    {"support_rotation_z",
     [](ModelBuilder& b) {
         // Only the third component is set, so reading a neighbouring rotation would give 0 and
         // not 0.5.
         b.support(5, 111111, {}, 0, {0, 0, 0.5});
     },
     ".DSP", 5, 32, true, 0.5},
    {"force_case_2_flags_with_temperature",
     [](ModelBuilder& b) {
         // Both calls share one flag number in load case 2, with a decimal digit for each
         // component: the force gives 111 and the temperature 1000000. The second call must add to
         // what the first wrote, not replace it.
         b.force(6, {1, 2, 3}, 2).temperature(6, 50.0, 2);
     },
     ".LOD", 6, 4 * 31, false, 1000111},
    {"force_case_2_z",
     [](ModelBuilder& b) {
         // The flags of case 2 are at word 31, so x, y and z follow at words 32, 33 and 34.
         b.force(6, {1, 2, 3}, 2);
     },
     ".LOD", 6, 4 * 34, true, 3},
    {"moment_case_1_y",
     [](ModelBuilder& b) {
         // The offsets fit a step of nine words for each load case. Case 2 has its flags at word
         // 31, so case 1 has them at 22, forces at 23 to 25 and moments from 26, which puts y at
         // 27. The temperature of set 3 follows the same step: 29 + 2 * 9 = 47.
         b.moment(6, {1, 2, 3});
     },
     ".LOD", 6, 4 * 27, true, 2},
    {"pressure_case_2_code", [](ModelBuilder& b) { b.pressure(4, 1, 4, 2.5, 2).pressure(4, 0, 1, 1.0, 2); }, ".PSR", 4,
     44 + 32, false, 41},
    {"pressure_case_1_face_2", [](ModelBuilder& b) { b.pressure(4, 2, 4, 2.5); }, ".PSR", 4, 44 + 12, true, 2.5},
    {"gravity_z",
     [](ModelBuilder& b) {
         b.gravity(3, {0, 0, -9.81});
     },
     ".ILC", 3, 64, true, -9.81},
    {"thermal_step", [](ModelBuilder& b) { b.thermal_step(1, 4); }, ".ILC", 1, 152, false, 4},
    // Frequency.
    {"frequency_mode_count", frequency_options, ".MAS", 26, 88, false, 7},
    {"frequency_upper_limit", frequency_options, ".MAS", 26, 96, true, 150},
    {"frequency_no_continuity", frequency_options, ".MAS", 26, 100, false, 1},
    {"frequency_option_bits", frequency_options, ".MAS", 26, 160, false, 16},
    // Thermal.
    {"thermal_load_set", thermal_options, ".MAS", 3, 124, false, 3},
    {"thermal_initial_temperature", thermal_options, ".MAS", 5, 44, true, 20},
    {"thermal_final_time", thermal_options, ".MAS", 5, 48, true, 9.5},
    {"thermal_absolute_offset", thermal_options, ".MAS", 5, 124, true, 273},
    {"thermal_time_increment", thermal_options, ".MAS", 5, 244, true, 0.25},
    {"thermal_save_interval", thermal_options, ".MAS", 5, 252, false, 2},
    {"thermal_start_time", thermal_options, ".MAS", 7, 120, true, 1.5},
    {"thermal_restart", thermal_options, ".MAS", 7, 156, false, 1},
    {"thermal_stefan_boltzmann", thermal_options, ".MAS", 10, 36, true, 5.0e-8},
    {"thermal_transient_type", thermal_options, ".MAS", 10, 204, false, 2},
    {"thermal_tolerance", thermal_options, ".MAS", 10, 212, true, 0.01},
    {"thermal_lumped_capacity", thermal_options, ".MAS", 10, 220, false, 0},
    {"prescribed_temperature_of_set_3", [](ModelBuilder& b) { b.temperature(8, 100.0, 3); }, ".LOD", 8, 4 * (29 + 18),
     true, 100},
    {"heat_source", [](ModelBuilder& b) { b.heat_source(8, 12.5); }, ".DSP", 8, 72, true, 12.5},
    {"initial_temperature", [](ModelBuilder& b) { b.initial_temperature(8, 37.0); }, ".INI", 8, 96, true, 37},
    {"heat_generation", [](ModelBuilder& b) { b.heat_generation(2, 1000.0); }, ".EPR", 2, 196, true, 1000},
    {"convection_flags_faces_0_and_2", [](ModelBuilder& b) { b.convection(2, 2, 10, 20).convection(2, 0, 5, 20); },
     ".EPR", 2, 144, false, 101},
    {"convection_film_face_2", [](ModelBuilder& b) { b.convection(2, 2, 10, 20); }, ".EPR", 2, 4 * 39, true, 10},
    {"convection_ambient_face_2", [](ModelBuilder& b) { b.convection(2, 2, 10, 20); }, ".EPR", 2, 4 * 45, true, 20},
    {"flux_flags_face_1", [](ModelBuilder& b) { b.flux(2, 1, 300); }, ".EPR", 2, 248, false, 10},
    {"flux_face_1", [](ModelBuilder& b) { b.flux(2, 1, 300); }, ".EPR", 2, 4 * 64, true, 300},
    {"radiation_flags_face_3", [](ModelBuilder& b) { b.radiation(2, 3, 300, 0.8, 1.0); }, ".EPR", 2, 124, false, 1000},
    {"radiation_second_factor_face_3", [](ModelBuilder& b) { b.radiation(2, 3, 300, 0.8, 0.5); }, ".EPR", 2, 4 * 28,
     true, 0.5},
};

// The row's name becomes the end of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fields, BuilderField, ::testing::ValuesIn(kFields),
                         [](const ::testing::TestParamInfo<FieldCase>& i) { return std::string(i.param.name); });

// Table record sizes are the database's, whatever the highest record.
TEST(ModelBuilderTables, RecordSizesAreTheDatabases) {
    testsupport::TempDir dir;
    ModelBuilder b(dir.path());
    // Every call uses number 1, so a page size worked out from the highest record would come out
    // too small for the larger tables.
    b.node(1, 0, 0, 0).group(1, 45).material(1, {.young = 1}).element(1, 1, testsupport::kPointClass, {1});
    b.support(1, 1).force(1, {1, 0, 0}).pressure(1, 0, 4, 1.0).real_constants(1, {1.0}).gravity(1, {0, 0, 1});
    // The temperature curve is here for .ITC, the convection for .EPR and the axes for .CSY;
    // without such a call a table might not be there to open.
    b.csys(1, 1, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}).temperature_curve(1, {{0, 1}}).convection(1, 0, 1, 1);
    b.initial_temperature(1, 1);
    ASSERT_TRUE(b.write());
    const std::pair<const char*, std::uint32_t> sizes[] = {
        {".MAS", 384}, {".NOD", 128},  {".DSP", 512}, {".LOD", 2048}, {".ELE", 256}, {".PSR", 1792}, {".EPR", 768},
        {".EGR", 128}, {".MAT", 2304}, {".RLC", 640}, {".ITC", 4096}, {".CSY", 256}, {".ILC", 256},  {".INI", 256}};
    for (const auto& [ext, bytes] : sizes) {
        formats::TableReader r;
        ASSERT_EQ(formats::table_reader_open(r, dir.file(std::string("m") + ext)), formats::TableStatus::ok) << ext;
        // The size comes from the file's own header, and the extension in the message tells which
        // table is wrong.
        EXPECT_EQ(r.header.page_size, bytes) << ext;
        formats::table_reader_close(r);
    }
}

}  // namespace
