// The temperature result file "<problem>.HTO" of a thermal run: created at the
// first saved step, one block of node records per saved step entered in the
// directory, and the restart of a transient run from a saved step (every
// header field, slot and record checked against the model and the file size
// before use; the later steps are removed when the first new step is saved).
// A step's node records and its directory slot reach the file before the
// header names the step, in one write of the header alone at any step count
// (no reader takes a step past the header's last), so that a run ended by a
// write error (a full disk) leaves the steps completed before; a file that
// this run created and that holds no complete step yet is removed when the
// run ends (frame::result_file_*).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "formats/hto.h"
#include "formats/table_file.h"
#include "heatsolve/heat.h"
#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"

namespace heatsolve {

namespace {

using frame::fatal_error;

struct HtoWriter {
    bool have_header = false;
    formats::HtoHeader header;
    std::int64_t next_record = 0;
    std::FILE* file = nullptr;
    // A restart rewrites the header and empties the slots after its step only
    // when the first new step is saved: until then the file stays as it was.
    bool restart_pending = false;
    // A new file's directory is written with its first step.
    bool directory_pending = false;
    // The last slot that a restart empties after its step: the file's last
    // named step, and the slot after it, which a run that ended before the
    // header named its step leaves filled.
    std::int64_t restart_clear_to = 0;
    // Time steps of the run from its options (the last step's own increment
    // may differ from dt): the directory's size.
    std::int64_t planned_steps = 1;
};
HtoWriter g_hto;

frame::TableDescriptor& descriptor() { return frame::db_state.tables[frame::kTabHto]; }
std::string path() { return frame::db_problem_file(".HTO"); }

[[noreturn]] void write_error() { frame::result_file_write_error(g_hto.file, path()); }

void write_at(std::uint64_t offset, const void* data, std::size_t n) {
    if (!formats::stream_seek(g_hto.file, offset) || std::fwrite(data, 1, n, g_hto.file) != n) write_error();
}

// Closes the file after reading it.
void close_file() {
    if (!g_hto.file) return;
    std::fclose(g_hto.file);
    g_hto.file = nullptr;
}

[[noreturn]] void not_compatible() {
    close_file();
    fatal_error("Cannot restart because previous results are not compatible");
}

// Zero-filled slots from `first_step` to `last_step` (1-based, inclusive),
// written in pieces so that a large directory needs no large buffer.
void write_empty_slots(std::int64_t first_step, std::int64_t last_step) {
    static const std::uint8_t zero[4096] = {};
    std::uint64_t at = formats::hto_slot_offset(static_cast<std::uint64_t>(first_step));
    std::uint64_t left = last_step >= first_step ? static_cast<std::uint64_t>(last_step - first_step + 1) * 8 : 0;
    while (left > 0) {
        const std::size_t n = left < sizeof zero ? static_cast<std::size_t>(left) : sizeof zero;
        write_at(at, zero, n);
        at += n;
        left -= n;
    }
}

// Record numbers in slots are i32.
constexpr std::int64_t kMaxRecord = std::numeric_limits<std::int32_t>::max();
// The largest directory: its slot count is an i32 and a multiple of 6.
constexpr std::int64_t kMaxSlots = kMaxRecord - kMaxRecord % 6;

// Directory slots of the run: at least formats::kHtoTransientSteps in a
// transient run, one step in a steady-state one.
std::int32_t run_directory_slots(std::int64_t steps) {
    return formats::hto_directory_slots(heat.transient ? std::max(steps, formats::kHtoTransientSteps) : 1);
}

// Reads and checks node record block `first` (1-based record) of a restart
// file of `size` bytes: the model's nodes in ascending number, every value
// finite. Calls `take` with the node index and temperature of each record.
template <class Take>
void read_restart_block(std::int64_t first, std::int32_t slots, std::int64_t size, Take take) {
    const frame::ModelState& m = frame::model;
    const std::uint64_t block = formats::hto_record_offset(static_cast<std::uint64_t>(first));
    if (first < static_cast<std::int64_t>(formats::hto_first_node_record(static_cast<std::uint64_t>(slots))) ||
        block + static_cast<std::uint64_t>(m.node_count) * formats::kHtoRecordSize > static_cast<std::uint64_t>(size))
        not_compatible();
    if (!formats::stream_seek(g_hto.file, block)) not_compatible();
    std::uint8_t rec[formats::kHtoRecordSize];
    std::int32_t previous = 0;
    for (std::int32_t i = 0; i < m.node_count; ++i) {
        if (std::fread(rec, 1, sizeof rec, g_hto.file) != sizeof rec) not_compatible();
        formats::HtoNodeRecord nr;
        formats::hto_decode_node(rec, nr);
        // Records run in ascending node number over the model's nodes.
        if (nr.node <= previous || nr.node > m.highest_node || m.node_map[static_cast<std::size_t>(nr.node) - 1] < 0)
            not_compatible();
        const float values[] = {nr.flux_x,      nr.temperature, nr.flux_y, nr.gradient[0], nr.gradient[1],
                                nr.gradient[2], nr.reaction_heat, nr.flux_z, nr.second_value};
        for (float v : values)
            if (!std::isfinite(v)) not_compatible();
        previous = nr.node;
        take(m.node_map[static_cast<std::size_t>(nr.node) - 1], nr.temperature);
    }
}

}  // namespace

void hto_check_step_count(std::int32_t node_count) {
    const HeatRunState& h = heat;
    // C = ceil((final - start) / dt) of a transient run, kept unbounded here.
    const double steps = std::ceil((static_cast<double>(h.final_time) - h.start_time) / h.dt);
    // Every saved step takes one block of node records: the steps that the
    // save interval selects and the last one.
    const double saved = std::floor(steps / h.save_interval) + 1.0;
    // The time is summed in double: an increment too small to move it at the
    // far end of the interval would never end the run.
    const double far = std::max(std::fabs(static_cast<double>(h.start_time)), std::fabs(static_cast<double>(h.final_time)));
    const bool advances = far + h.dt > far;
    bool fits = advances && steps <= static_cast<double>(kMaxSlots);
    if (fits) {
        // The last record of the last saved block is a record number too.
        const auto first = formats::hto_first_node_record(
            static_cast<std::uint64_t>(run_directory_slots(static_cast<std::int64_t>(steps))));
        fits = static_cast<double>(first) - 1.0 + saved * std::max(node_count, 1) <= static_cast<double>(kMaxRecord);
    }
    if (!fits)
        fatal_error("Too many time steps (%d)",
                    steps < static_cast<double>(kMaxRecord) ? static_cast<int>(steps) : static_cast<int>(kMaxRecord));
    g_hto.planned_steps = static_cast<std::int64_t>(steps);
}

void hto_open() {
    HeatRunState& h = heat;
    const frame::ModelState& m = frame::model;
    if (!g_hto.have_header) {
        // The step count was checked against the file's room when the options were read.
        const std::int32_t slots = run_directory_slots(g_hto.planned_steps);
        if (h.step > slots) fatal_error("Too many time steps (%d)", h.step);
        // Until its first step is complete the new file is removed at exit.
        g_hto.file = frame::result_file_create(path());
        if (!g_hto.file) frame::db_error_create(descriptor());
        // The header and the directory are written when the step is complete.
        formats::HtoHeader& hd = g_hto.header;
        hd = formats::HtoHeader();
        hd.slots = slots;
        hd.node_count = m.node_count;
        hd.highest_node = m.highest_node;
        hd.element_count = m.element_count;
        hd.highest_element = m.highest_element;
        hd.start_time = h.start_time;
        hd.steady_state = h.transient ? 0 : 1;
        g_hto.next_record =
            static_cast<std::int64_t>(formats::hto_first_node_record(static_cast<std::uint64_t>(hd.slots)));
        g_hto.have_header = true;
        g_hto.directory_pending = true;
    } else {
        // The step's slot and its block's record numbers must fit the file.
        if (h.step > g_hto.header.slots || g_hto.next_record + m.node_count - 1 > kMaxRecord)
            fatal_error("Too many time steps (%d)", h.step);
        g_hto.file = frame::result_file_resume(path());
        if (!g_hto.file) frame::db_error_open(descriptor());
        if (g_hto.restart_pending) {
            // The first step after a restart replaces the later steps: the
            // header stops naming them, in one commit, before their records
            // are overwritten; then their slots are emptied (the slots after
            // them are empty already).
            std::uint8_t head[formats::kHtoRecordSize];
            formats::hto_encode_header(g_hto.header, head);
            frame::result_file_commit(g_hto.file, path(), {{0, head, sizeof head}});
            write_empty_slots(std::int64_t{g_hto.header.last_step} + 1, g_hto.restart_clear_to);
            g_hto.restart_pending = false;
        }
    }
    if (!formats::stream_seek(g_hto.file, formats::hto_record_offset(static_cast<std::uint64_t>(g_hto.next_record))))
        write_error();
}

namespace {

formats::HtoNodeRecord node_record(std::int32_t node, double temperature, const float* gf) {
    formats::HtoNodeRecord r;
    r.node = node;
    r.temperature = static_cast<float>(temperature);
    if (gf) {
        for (int d = 0; d < 3; ++d) r.gradient[d] = gf[d];
        r.flux_x = gf[3];
        r.flux_y = gf[4];
        r.flux_z = gf[5];
    }
    return r;
}

}  // namespace

void hto_check_record(double temperature, const float* gf) {
    const formats::HtoNodeRecord r = node_record(0, temperature, gf);
    for (float v : {r.temperature, r.gradient[0], r.gradient[1], r.gradient[2], r.flux_x, r.flux_y, r.flux_z})
        if (!std::isfinite(v)) frame::error_improper_model();
}

void hto_write_node(std::int32_t node, double temperature, const float* gf) {
    const formats::HtoNodeRecord r = node_record(node, temperature, gf);
    std::uint8_t rec[formats::kHtoRecordSize];
    formats::hto_encode_node(r, rec);
    if (std::fwrite(rec, 1, sizeof rec, g_hto.file) != sizeof rec) write_error();
}

void hto_end_step() {
    HeatRunState& h = heat;
    // A new file gets its directory now, with the other slots empty.
    if (g_hto.directory_pending) write_empty_slots(1, g_hto.header.slots);
    formats::HtoSlot slot;
    slot.first_record = static_cast<std::int32_t>(g_hto.next_record);
    slot.time = static_cast<float>(h.time);
    std::uint8_t b[formats::kHtoSlotBytes];
    formats::hto_encode_slot(slot, b);
    // The step's slot goes with its records: it names nothing until the
    // header counts the step (no reader takes a step past the header's last).
    write_at(formats::hto_slot_offset(static_cast<std::uint64_t>(h.step)), b, sizeof b);
    g_hto.next_record += frame::model.node_count;
    g_hto.header.saved_steps += 1;
    g_hto.header.last_step = h.step;
    g_hto.header.last_time = static_cast<float>(h.time);
    std::uint8_t head[formats::kHtoRecordSize];
    formats::hto_encode_header(g_hto.header, head);
    // The header names the step in one commit of its own 48 bytes, at any
    // step count; the step is complete and the file keeps it whatever
    // follows.
    frame::result_file_commit(g_hto.file, path(), {{0, head, sizeof head}});
    frame::result_file_close(g_hto.file, path());
    g_hto.directory_pending = false;
}

void hto_read_restart_temperatures(std::vector<double>& T) {
    HeatRunState& h = heat;
    const frame::ModelState& m = frame::model;
    std::fill(T.begin(), T.end(), 0.0);
    // A file that is there but cannot be opened for writing is said as such.
    g_hto.file = frame::result_file_reopen(path());
    if (!g_hto.file) fatal_error("Cannot restart without previous results");
    const std::int64_t size = formats::stream_size(g_hto.file);
    std::uint8_t rec[formats::kHtoRecordSize];
    if (size < static_cast<std::int64_t>(formats::kHtoRecordSize) || !formats::stream_seek(g_hto.file, 0) ||
        std::fread(rec, 1, sizeof rec, g_hto.file) != sizeof rec)
        not_compatible();
    formats::HtoHeader hd;
    formats::hto_decode_header(rec, hd);
    if (hd.record_size != static_cast<std::int32_t>(formats::kHtoRecordSize) || hd.node_count != m.node_count ||
        hd.highest_node != m.highest_node || hd.element_count != m.element_count ||
        hd.highest_element != m.highest_element || hd.steady_state != 0)
        not_compatible();
    // The header goes on into the continued file: its reserved word is 0 and its times are numbers.
    if (hd.reserved != 0 || !std::isfinite(hd.start_time) || !std::isfinite(hd.last_time)) not_compatible();
    // The directory must be a whole number of records inside the file.
    if (hd.slots <= 0 || hd.slots % 6 != 0 ||
        formats::hto_record_offset(formats::hto_first_node_record(static_cast<std::uint64_t>(hd.slots))) >
            static_cast<std::uint64_t>(size))
        not_compatible();
    // The slots up to the last step are trusted only when they name blocks
    // inside the file that follow each other without overlapping: one that
    // names another step's records would start the run from that step and
    // write over the steps it keeps.
    if (formats::hto_check_directory(g_hto.file, hd, m.node_count, static_cast<std::uint64_t>(size)) !=
        formats::HtoStatus::ok)
        not_compatible();
    if (h.start_time == hd.start_time) h.start_time = hd.last_time;
    if (!(h.final_time > h.start_time)) {
        close_file();
        fatal_error("Invalid time interval for the analysis (%.5g, %.5g)", static_cast<double>(h.start_time),
                    static_cast<double>(h.final_time));
    }
    // The saved steps up to the start time, read a piece of the directory at a time.
    struct Kept {
        std::int32_t step;
        std::int32_t first;
    };
    std::vector<Kept> kept;
    float time = 0.0f;
    std::uint8_t dir[4096];
    const std::int32_t per_read = static_cast<std::int32_t>(sizeof dir / formats::kHtoSlotBytes);
    bool later = false;
    // A slot past the header's last step names nothing: a run that ended
    // between a step's slot and the header that counts it leaves one.
    const std::int32_t named = std::min(hd.slots, std::max(hd.last_step, 0));
    for (std::int32_t s0 = 0; s0 < named && !later; s0 += per_read) {
        const std::int32_t n = std::min(per_read, named - s0);
        const std::size_t bytes = static_cast<std::size_t>(n) * formats::kHtoSlotBytes;
        if (!formats::stream_seek(g_hto.file, formats::hto_slot_offset(static_cast<std::uint64_t>(s0) + 1)) ||
            std::fread(dir, 1, bytes, g_hto.file) != bytes)
            not_compatible();
        for (std::int32_t k = 0; k < n && !later; ++k) {
            formats::HtoSlot slot;
            formats::hto_decode_slot(&dir[static_cast<std::size_t>(k) * formats::kHtoSlotBytes], slot);
            if (slot.first_record == 0) continue;
            if (!(slot.time <= h.start_time)) {
                later = true;
                continue;
            }
            if (!std::isfinite(slot.time)) not_compatible();
            kept.push_back({s0 + k + 1, slot.first_record});
            time = slot.time;
        }
    }
    if (kept.empty()) {
        close_file();
        fatal_error("Cannot restart without results for the starting point");
    }
    // Every kept step goes on into the continued file: each block lies after
    // the directory and inside the file and holds the model's nodes with
    // finite values. The last one gives the start temperatures.
    for (std::size_t i = 0; i + 1 < kept.size(); ++i)
        read_restart_block(kept[i].first, hd.slots, size, [](std::int32_t, float) {});
    read_restart_block(kept.back().first, hd.slots, size, [&](std::int32_t node, float temperature) {
        if (heat_node_has_equation(node)) T[static_cast<std::size_t>(node)] = temperature;
    });
    close_file();
    // What the file holds is complete; it changes only when the first new
    // step is saved (hto_open).
    frame::result_file_kept(path(), size);
    h.start_time = time;
    h.step = kept.back().step;
    g_hto.restart_clear_to = std::min<std::int64_t>(hd.slots, std::int64_t{named} + 1);
    hd.last_step = kept.back().step;
    hd.saved_steps = static_cast<std::int32_t>(kept.size());
    hd.last_time = time;
    g_hto.header = hd;
    g_hto.have_header = true;
    g_hto.restart_pending = true;
    g_hto.next_record = std::int64_t{kept.back().first} + m.node_count;
}

}  // namespace heatsolve
