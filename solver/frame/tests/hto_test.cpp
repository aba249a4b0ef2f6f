// Tests of the temperature result file as the static solver reads it: files
// laid out byte by byte from the layout table, one step's temperatures taken
// as thermal loads through the load-case record, and every damaged or foreign
// file (a slot naming another step's block among them) refused with its
// message instead of a read outside the file or the map.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/endian.h"
#include "formats/hto.h"
#include "solver/frame/model.h"
#include "solver/frame/tests/loader_fixture.h"
#include "testsupport/temp_dir.h"

namespace {

using namespace frame;
using loader_test::TestDb;

// One node record of a step: number and temperature.
struct NodeTemp {
    std::int32_t node;
    float t;
};

// A .HTO image: header words, S slots, then the given steps' blocks in order.
struct HtoImage {
    // Only this header word changes with the field; bytes() still lays every record out at 48
    // bytes, so setting 40 damages the header and nothing else.
    std::int32_t record_size = 48;
    // Keep this a multiple of 6: a 48-byte directory record holds six 8-byte slots, and bytes()
    // divides without rounding up.
    std::int32_t slots = 6;
    // These counts match the model built by thermal_model, so an unchanged image is accepted and a
    // refusal comes from the one thing a case alters.
    std::int32_t nodes = 3, highest = 5, elements = 1;
    std::int32_t steady = 1;
    std::vector<std::vector<NodeTemp>> steps;  // step s at index s - 1; empty = not saved
    std::vector<std::uint8_t> bytes() const {
        // Record numbers are 1-based: record 1 is the header, then slots / 6 directory records.
        // With 6 slots the nodes start at record 3, with 12 slots at record 4.
        const std::size_t first = static_cast<std::size_t>(slots) / 6 + 2;
        std::size_t records = first - 1;
        for (const auto& s : steps) records += s.size();
        std::vector<std::uint8_t> b(records * 48, 0);
        int last = 0, saved = 0;
        std::size_t next = first;
        for (std::size_t s = 0; s < steps.size(); ++s) {
            // A step that was not saved keeps a zero slot and takes no records, so the next saved
            // step's block follows the previous one directly.
            if (steps[s].empty()) continue;
            // The slot holds the record number of the block's first node, not a byte offset. With
            // 12 slots and three nodes in step 1, step 3's slot at byte 64 names record 7.
            formats::le_put_i32(&b[48 + 8 * s], static_cast<std::int32_t>(next));
            formats::le_put_f32(&b[48 + 8 * s + 4], 0.5f * static_cast<float>(s + 1));
            for (const NodeTemp& n : steps[s]) {
                std::uint8_t* r = &b[(next - 1) * 48];
                formats::le_put_i32(r, n.node);
                // This value and the one at byte 12 surround the temperature, so a reader that
                // takes a neighbouring word yields a plainly wrong load.
                formats::le_put_f32(r + 4, 111.0f);  // flux x: not a temperature
                formats::le_put_f32(r + 8, n.t);
                formats::le_put_f32(r + 12, 222.0f);
                ++next;
            }
            // The last step is a step number while saved is a count, and they part when a step is
            // skipped: steps 1 and 3 give last 3 and saved 2.
            last = static_cast<int>(s) + 1;
            ++saved;
        }
        // The words stand in file order. The start and last times, words 9 and 11, are floats, but
        // a zero integer has the same bits as 0.0f.
        const std::int32_t header[12] = {record_size, slots, last, saved, 0, nodes, highest, elements, 1, 0, steady, 0};
        for (int w = 0; w < 12; ++w) formats::le_put_i32(&b[4 * static_cast<std::size_t>(w)], header[w]);
        return b;
    }
};

// Nodes 1, 2 and 5 (highest number 5), one truss, thermal loads on with a
// reference temperature of 20; load case 1 asks for thermal step `step`.
void thermal_model(TestDb& db, int step) {
    db.node(1, 0, 0, 0);
    db.node(2, 1, 0, 0);
    // Leaving out numbers 3 and 4 makes the node count (3) differ from the highest number (5), and
    // gives the refusals a number in range that has no node.
    db.node(5, 2, 0, 0);
    db.group(1, 8);
    db.material(1);
    db.element(1, 1, loader_test::kLine, {1, 2});
    db.mas_word(4, 16, 1);
    db.mas().set_f32(5, 71, 20.0f);
    db.ilc().set_i32(1, 38, step);
}

void read_case(TestDb& db) {
    db.load();
    // The loader stops after node numbering, so the sizes that the sparse set-up would leave are
    // filled in here. This must follow load(), which sets corner_count.
    model.first_block_rows = model.system_node_count = model.corner_count;
    // Cases are 0-based in the model, so case 0 reads record 1, where thermal_model put the step.
    model.current_case = 0;
    model_read_load_case();
}

// Returns the stored load, which is the temperature less the reference of 20. The number must
// belong to an existing node, because the map entry is used as an index unchecked.
float temperature_of(int number) {
    return model.temperatures[static_cast<std::size_t>(model.node_map[static_cast<std::size_t>(number) - 1])];
}

TEST(HtoLayout, DirectorySize) {
    struct Case {
        std::int64_t steps;
        std::int32_t slots;
    };
    // The values sit on both sides of a boundary: the slot count is the step count rounded up to a
    // multiple of 6, so 6 steps fit in 6 slots and 7 need 12.
    for (const Case& c : {Case{1, 6}, Case{6, 6}, Case{7, 12}, Case{6000, 6000}, Case{6001, 6006}})
        EXPECT_EQ(formats::hto_directory_slots(c.steps), c.slots) << c.steps;
    EXPECT_EQ(formats::hto_first_node_record(6), 3u);
    EXPECT_EQ(formats::hto_record_offset(3), 96u);
    EXPECT_EQ(formats::hto_slot_offset(2), 56u);
}

// Fields land at the byte offsets of the layout tables.
TEST(HtoLayout, EncodedFieldsSitAtTheirOffsets) {
    formats::HtoHeader h;
    h.slots = 6006;
    h.last_step = 3;
    h.saved_steps = 2;
    h.node_count = 44;
    h.highest_node = 50;
    h.element_count = 10;
    h.highest_element = 12;
    h.start_time = 0.25f;
    h.steady_state = 0;
    h.last_time = 1.5f;
    std::uint8_t b[48];
    formats::hto_encode_header(h, b);
    // The leading 48 was never set on h, so this also checks that the record size is written
    // without the caller's help.
    const std::int32_t words[] = {48, 6006, 3, 2, 0, 44, 50, 10, 12};
    for (int w = 0; w < 9; ++w) EXPECT_EQ(formats::le_get_i32(b + 4 * w), words[w]) << w;
    EXPECT_FLOAT_EQ(formats::le_get_f32(b + 36), 0.25f);
    EXPECT_EQ(formats::le_get_i32(b + 40), 0);
    EXPECT_FLOAT_EQ(formats::le_get_f32(b + 44), 1.5f);

    formats::HtoNodeRecord n;
    n.node = 7;
    n.flux_x = 1;
    n.temperature = 2;
    n.flux_y = 3;
    n.gradient[0] = 4;
    n.gradient[1] = 5;
    n.gradient[2] = 6;
    n.flux_z = 8;
    std::uint8_t r[48];
    // The filler shows that the encoder clears the unused words at 28, 36, 40 and 44 itself
    // instead of leaving what the buffer held.
    std::fill(r, r + 48, std::uint8_t{0xEE});
    formats::hto_encode_node(n, r);
    EXPECT_EQ(formats::le_get_i32(r), 7);
    const int at[] = {4, 8, 12, 16, 20, 24, 32};
    const float want[] = {1, 2, 3, 4, 5, 6, 8};
    for (int i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(formats::le_get_f32(r + at[i]), want[i]) << at[i];
    for (int z : {28, 36, 40, 44}) EXPECT_EQ(formats::le_get_i32(r + z), 0) << z;
    formats::HtoNodeRecord back;
    formats::hto_decode_node(r, back);
    EXPECT_FLOAT_EQ(back.temperature, 2.0f);
    EXPECT_FLOAT_EQ(back.flux_z, 8.0f);

    std::uint8_t slot[8];
    formats::hto_encode_slot({13, 0.75f}, slot);
    EXPECT_EQ(formats::le_get_i32(slot), 13);
    EXPECT_FLOAT_EQ(formats::le_get_f32(slot + 4), 0.75f);
}

TEST(HtoRead, SteadyStateStepAsThermalLoads) {
    TestDb db;
    thermal_model(db, 1);
    HtoImage img;
    img.steps = {{{1, 120.0f}, {2, 70.0f}, {5, 20.0f}}};
    ASSERT_TRUE(testsupport::write_file(db.path(".HTO"), img.bytes()));
    read_case(db);
    EXPECT_EQ(model.load_case.thermal_step, 1);
    EXPECT_FLOAT_EQ(temperature_of(1), 100.0f);
    EXPECT_FLOAT_EQ(temperature_of(2), 50.0f);
    EXPECT_FLOAT_EQ(temperature_of(5), 0.0f);
}

TEST(HtoRead, TransientStepFromItsOwnBlock) {
    TestDb db;
    thermal_model(db, 3);
    HtoImage img;
    img.slots = 12;  // node records from record 4
    img.steady = 0;
    // Step 3 lists its nodes as 5, 1, 2, so temperatures must be placed by node number, not by
    // position. Reading step 1's block by mistake would give -19 for node 1 instead of 5.
    img.steps = {{{1, 1.0f}, {2, 2.0f}, {5, 3.0f}}, {}, {{5, 35.0f}, {1, 25.0f}, {2, 30.0f}}};
    ASSERT_TRUE(testsupport::write_file(db.path(".HTO"), img.bytes()));
    read_case(db);
    EXPECT_FLOAT_EQ(temperature_of(1), 5.0f);
    EXPECT_FLOAT_EQ(temperature_of(2), 10.0f);
    EXPECT_FLOAT_EQ(temperature_of(5), 15.0f);
}

struct BadHto {
    const char* what;
    int step;
    // A case either edits the image, leaving the bytes empty so that the test serialises it
    // afterwards, or fills the bytes itself for damage the image cannot express.
    void (*change)(HtoImage&, std::vector<std::uint8_t>&);
    std::string message;  // "%s" stands for the file's path
};

// A case's description as a test name: letters and digits kept, the rest '_'.
std::string readable(const char* what, std::size_t index) {
    std::string name;
    // The cast matters because isalnum is undefined for negative char values.
    for (const char* p = what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name + "_" + std::to_string(index);
}

void PrintTo(const BadHto& c, std::ostream* os) { *os << c.what; }

class HtoRefusals : public ::testing::TestWithParam<BadHto> {};

TEST_P(HtoRefusals, StopsWithMessage) {
    const BadHto& c = GetParam();
    TestDb db;
    thermal_model(db, c.step);
    HtoImage img;
    img.steps = {{{1, 1.0f}, {2, 2.0f}, {5, 3.0f}}};
    std::vector<std::uint8_t> bytes;
    c.change(img, bytes);
    if (bytes.empty()) bytes = img.bytes();
    ASSERT_TRUE(testsupport::write_file(db.path(".HTO"), bytes));
    std::string message = c.message;
    // The path goes in before regex_of runs, so its dots and other special characters are escaped
    // along with the message.
    if (std::size_t at = message.find("%s"); at != std::string::npos) message.replace(at, 2, db.path(".HTO"));
    // The statement runs in a child process, so the exit ends only the child and the model it
    // loaded never reaches this process.
    EXPECT_EXIT(read_case(db), ::testing::ExitedWithCode(1), loader_test::regex_of(message)) << c.what;
}

const BadHto kBadHto[] = {
    {"record size not 48", 1, [](HtoImage& i, std::vector<std::uint8_t>&) { i.record_size = 40; },
     "File %s has invalid format"},
    {"node count of another model", 1, [](HtoImage& i, std::vector<std::uint8_t>&) { i.nodes = 4; },
     "Thermal analysis results don't correspond to the current model"},
    {"highest node of another model", 1, [](HtoImage& i, std::vector<std::uint8_t>&) { i.highest = 6; },
     "Thermal analysis results don't correspond to the current model"},
    {"element count of another model", 1, [](HtoImage& i, std::vector<std::uint8_t>&) { i.elements = 2; },
     "Thermal analysis results don't correspond to the current model"},
    {"step after the last", 2, [](HtoImage&, std::vector<std::uint8_t>&) {},
     "No temperature data found for the time step number 2"},
    {"negative step", -1, [](HtoImage&, std::vector<std::uint8_t>&) {},
     "No temperature data found for the time step number -1"},
    {"step whose slot is empty", 1,
     [](HtoImage& i, std::vector<std::uint8_t>&) {
         // Saving step 2 makes the last step 2, so step 1 is within range and only its zero slot
         // can cause the refusal.
         i.steps = {{}, {{1, 1.0f}, {2, 2.0f}, {5, 3.0f}}};
     },
     "No temperature data found for the time step number 1"},
    {"node number 0", 1, [](HtoImage& i, std::vector<std::uint8_t>&) { i.steps[0][1].node = 0; },
     "File %s has invalid format"},
    {"node number above the highest", 1, [](HtoImage& i, std::vector<std::uint8_t>&) { i.steps[0][2].node = 6; },
     "File %s has invalid format"},
    {"node number the model does not have", 1, [](HtoImage& i, std::vector<std::uint8_t>&) { i.steps[0][2].node = 3; },
     "File %s has invalid format"},
    {"block beyond the end of the file", 1,
     [](HtoImage& i, std::vector<std::uint8_t>& b) {
         b = i.bytes();
         // The file shrinks from 5 records to 4, while the slot still names record 3 for a block
         // of three nodes, which needs record 5.
         b.resize(b.size() - 48);
     },
     "File %s has invalid format"},
    {"first record inside the directory", 1,
     [](HtoImage& i, std::vector<std::uint8_t>& b) {
         b = i.bytes();
         // Record 1 is the header; with 6 slots, node records cannot start before record 3.
         formats::le_put_i32(&b[48], 1);
     },
     "File %s has invalid format"},
    {"step beyond the directory", 7,
     [](HtoImage& i, std::vector<std::uint8_t>& b) {
         // With the last step raised, step 7 passes the range check, but its slot would lie at
         // byte 96, which is already the first node record.
         b = i.bytes();
         formats::le_put_i32(&b[8], 7);  // last step 7 in a directory of 6 slots
     },
     "File %s has invalid format"},
    {"short header", 1, [](HtoImage&, std::vector<std::uint8_t>& b) { b.assign(20, 0); },
     "Unexpected end of file while reading %s"},
    // The blocks follow each other in the order the steps were saved: a slot
    // that names another step's block is damage, whichever step is asked.
    {"slot naming the block of the step before it", 2,
     [](HtoImage& i, std::vector<std::uint8_t>& b) {
         i.steps.push_back({{1, 4.0f}, {2, 5.0f}, {5, 6.0f}});
         b = i.bytes();
         // Slot 2 changes from record 6 to record 3. That block is complete and its nodes are
         // valid, so its contents alone cannot reveal the damage.
         formats::le_put_i32(&b[56], formats::le_get_i32(&b[48]));
     },
     "File %s has invalid format"},
    {"slot naming the block of the step after it", 1,
     [](HtoImage& i, std::vector<std::uint8_t>& b) {
         i.steps.push_back({{1, 4.0f}, {2, 5.0f}, {5, 6.0f}});
         b = i.bytes();
         // Slot 1 changes from record 3 to record 6, again a complete block with valid nodes.
         formats::le_put_i32(&b[48], formats::le_get_i32(&b[56]));
     },
     "File %s has invalid format"},
};

INSTANTIATE_TEST_SUITE_P(Damaged, HtoRefusals, ::testing::ValuesIn(kBadHto),
                         [](const auto& info) { return readable(info.param.what, info.index); });

TEST(HtoRead, MissingFileIsRefusedWhenAStepIsAsked) {
    TestDb db;
    thermal_model(db, 1);
    // This pattern is a regular expression written by hand, so it does not pass through regex_of;
    // the wildcard covers the temporary folder.
    EXPECT_EXIT(read_case(db), ::testing::ExitedWithCode(1), "Unable to open file .*m\\.HTO");
}

TEST(HtoRead, StepZeroReadsTheLoadTableInstead) {
    TestDb db;
    thermal_model(db, 0);
    // In node 2's record, word 22 flags a temperature for case 1 and word 29 holds it: 45 less the
    // reference 20 gives 25.
    db.lod().set_i32(2, 22, 1000000).set_f32(2, 29, 45.0f);
    read_case(db);  // no .HTO exists, and none is needed
    EXPECT_FLOAT_EQ(temperature_of(2), 25.0f);
    // A node without a load record gets 0, not 0 - 20 = -20: the reference is subtracted only
    // where a temperature is given.
    EXPECT_FLOAT_EQ(temperature_of(1), 0.0f);
}

}  // namespace
