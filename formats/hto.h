// Layout of the temperature result file "<problem>.HTO": 48-byte records, a
// header record, a directory of step slots and blocks of node records, plus a
// reader of one step's temperatures that checks every offset against the size.
// All words are 32-bit little-endian; offsets are 64-bit. Encoders and
// decoders follow the field-table convention of record_codec.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace formats {

constexpr std::uint32_t kHtoRecordSize = 48;
constexpr std::uint32_t kHtoSlotBytes = 8;

// Record 1.
struct HtoHeader {
    std::int32_t record_size = 48;     // always 48
    std::int32_t slots = 0;            // S, directory slots (a multiple of 6)
    std::int32_t last_step = 0;        // number of the last saved step
    std::int32_t saved_steps = 0;      // number of saved steps
    std::int32_t reserved = 0;         // 0
    std::int32_t node_count = 0;       // defined .NOD records
    std::int32_t highest_node = 0;     // .NOD index count
    std::int32_t element_count = 0;    // defined .ELE records
    std::int32_t highest_element = 0;  // .ELE index count
    float start_time = 0.0f;           // start time of the analysis
    std::int32_t steady_state = 0;     // 1 steady state, 0 transient
    float last_time = 0.0f;            // time of the last saved step
};

// One directory slot: first node record of the step (0 = not saved) and its time.
struct HtoSlot {
    std::int32_t first_record = 0;
    float time = 0.0f;
};

// One node record.
struct HtoNodeRecord {
    std::int32_t node = 0;
    float flux_x = 0.0f;
    float temperature = 0.0f;
    float flux_y = 0.0f;
    float gradient[3] = {};
    float reaction_heat = 0.0f;  // word 7: filled by translated results, 0 from the solvers
    float flux_z = 0.0f;
    float second_value = 0.0f;  // word 9: a second nodal value of translated results
};

// Codecs in the convention of formats/record_codec.h.
void hto_encode_header(const HtoHeader& h, std::uint8_t out[kHtoRecordSize]);
void hto_decode_header(const std::uint8_t in[kHtoRecordSize], HtoHeader& h);
void hto_encode_slot(const HtoSlot& s, std::uint8_t out[kHtoSlotBytes]);
void hto_decode_slot(const std::uint8_t in[kHtoSlotBytes], HtoSlot& s);
void hto_encode_node(const HtoNodeRecord& n, std::uint8_t out[kHtoRecordSize]);
void hto_decode_node(const std::uint8_t in[kHtoRecordSize], HtoNodeRecord& n);

// Byte offset of record r (1-based).
inline std::uint64_t hto_record_offset(std::uint64_t record) { return (record - 1) * kHtoRecordSize; }
// Byte offset of the directory slot of step s (1-based).
inline std::uint64_t hto_slot_offset(std::uint64_t step) { return kHtoRecordSize + kHtoSlotBytes * (step - 1); }
// First node record of a file with S slots: S / 6 + 2.
inline std::uint64_t hto_first_node_record(std::uint64_t slots) { return slots / 6 + 2; }
// Directory size S = 6 ceil(C / 6) for C steps.
std::int32_t hto_directory_slots(std::int64_t steps);
// A transient run's directory has room for at least this many steps.
constexpr std::int64_t kHtoTransientSteps = 6000;

// Outcome of reading one step.
enum class HtoStatus {
    ok,
    bad_format,   // record size not 48, or an offset or node number outside the file/model
    mismatch,     // node count, highest node or element count differ from the model
    no_step,      // step outside 1..last step, or its slot is empty
    read_error,   // the stream failed
    end_of_file,  // the file ended inside a record that its header promises
};

// What a reader knows of its model.
struct HtoModelCounts {
    std::int32_t node_count = 0;
    std::int32_t highest_node = 0;
    std::int32_t element_count = 0;
};

// Checks the directory of an open .HTO stream of `file_size` bytes with
// header `h` before any slot is trusted: every filled slot up to the
// header's last step names a block of `node_count` records that lies after
// the directory, inside the file and after the block of the filled slot
// before it (the blocks follow each other in the order the steps were
// saved). bad_format when one does not; read_error when the stream fails.
HtoStatus hto_check_directory(std::FILE* f, const HtoHeader& h, std::int32_t node_count, std::uint64_t file_size);

// An open .HTO stream read step by step: its header and directory are
// checked once, when it is opened (hto_open_steps), not at every step.
struct HtoSteps {
    std::FILE* file = nullptr;
    HtoModelCounts counts;
    HtoHeader header;
    std::uint64_t file_size = 0;
    HtoStatus directory = HtoStatus::ok;  // what hto_check_directory said of the directory
};

// Reads the header of open stream `f` and checks it against `counts`
// (bad_format, mismatch, read_error, end_of_file), then checks the
// directory once (its outcome kept in `s.directory`, said by the reads).
HtoStatus hto_open_steps(HtoSteps& s, std::FILE* f, const HtoModelCounts& counts);

// Reads step `step` of steps opened with hto_open_steps: finds the step's
// slot and reads node_count records. `temperature` receives, per database
// node number - 1 (size highest_node), the record's temperature; `present`
// marks the numbers that had a record. A step outside 1..last step is
// no_step; a directory that hto_check_directory refused, bad_format (or
// read_error); node numbers outside 1..highest_node are bad_format.
HtoStatus hto_read_opened_step(const HtoSteps& s, std::int32_t step, std::vector<float>& temperature,
                               std::vector<std::uint8_t>& present);

// One step of an open .HTO stream: hto_open_steps, then hto_read_opened_step.
HtoStatus hto_read_step(std::FILE* f, const HtoModelCounts& counts, std::int32_t step, std::vector<float>& temperature,
                        std::vector<std::uint8_t>& present);

}  // namespace formats
