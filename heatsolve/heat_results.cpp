// The temperature result file "<problem>.HTO" of a thermal run: created at the
// first saved step, one block of node records per saved step entered in the
// directory, and the restart of a transient run from a saved step (every
// header field, slot and record checked against the model and the file size
// before use; later steps are removed).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "formats/hto.h"
#include "formats/table_file.h"
#include "heatsolve/heat.h"
#include "solver/frame/database.h"
#include "solver/frame/fatal.h"

namespace heatsolve {

namespace {

using frame::fatal_error;

struct HtoWriter {
    bool have_header = false;
    formats::HtoHeader header;
    std::int64_t next_record = 0;
    std::FILE* file = nullptr;
};
HtoWriter g_hto;

frame::TableDescriptor& descriptor() { return frame::db_state.tables[frame::kTabHto]; }
std::string path() { return frame::db_problem_file(".HTO"); }

void write_at(std::uint64_t offset, const void* data, std::size_t n) {
    if (!formats::stream_seek(g_hto.file, offset) || std::fwrite(data, 1, n, g_hto.file) != n)
        frame::db_error_write(descriptor());
}

void write_header() {
    std::uint8_t rec[formats::kHtoRecordSize];
    formats::hto_encode_header(g_hto.header, rec);
    write_at(0, rec, sizeof rec);
}

void close_file() {
    if (!g_hto.file) return;
    const bool failed = std::fclose(g_hto.file) != 0;
    g_hto.file = nullptr;
    if (failed) frame::db_error_write(descriptor());
}

[[noreturn]] void not_compatible() {
    close_file();
    fatal_error("Cannot restart because previous results are not compatible");
}

}  // namespace

void hto_reset() {
    close_file();
    g_hto = HtoWriter();
}

void hto_open() {
    HeatRunState& h = heat;
    const frame::ModelState& m = frame::model;
    if (!g_hto.have_header) {
        g_hto.file = std::fopen(path().c_str(), "w+b");
        if (!g_hto.file) frame::db_error_create(descriptor());
        std::int64_t steps = 1;
        if (h.transient) {
            const double c = std::ceil((static_cast<double>(h.final_time) - h.start_time) / h.dt);
            steps = c > 2.0e9 ? 2000000000 : static_cast<std::int64_t>(c);
            if (steps < 6000) steps = 6000;
        }
        formats::HtoHeader& hd = g_hto.header;
        hd = formats::HtoHeader();
        hd.slots = formats::hto_directory_slots(steps);
        hd.node_count = m.node_count;
        hd.highest_node = m.highest_node;
        hd.element_count = m.element_count;
        hd.highest_element = m.highest_element;
        hd.start_time = h.start_time;
        hd.steady_state = h.transient ? 0 : 1;
        write_header();
        std::vector<std::uint8_t> zero(static_cast<std::size_t>(hd.slots) * formats::kHtoSlotBytes, 0);
        write_at(formats::kHtoRecordSize, zero.data(), zero.size());
        g_hto.next_record =
            static_cast<std::int64_t>(formats::hto_first_node_record(static_cast<std::uint64_t>(hd.slots)));
        g_hto.have_header = true;
    } else {
        if (h.step > g_hto.header.slots) fatal_error("Too many time steps (%d)", h.step);
        g_hto.file = std::fopen(path().c_str(), "r+b");
        if (!g_hto.file) frame::db_error_open(descriptor());
    }
    if (!formats::stream_seek(g_hto.file, formats::hto_record_offset(static_cast<std::uint64_t>(g_hto.next_record))))
        frame::db_error_write(descriptor());
}

void hto_write_node(std::int32_t node, double temperature, const float* gf) {
    formats::HtoNodeRecord r;
    r.node = node;
    r.temperature = static_cast<float>(temperature);
    if (gf) {
        for (int d = 0; d < 3; ++d) r.gradient[d] = gf[d];
        r.flux_x = gf[3];
        r.flux_y = gf[4];
        r.flux_z = gf[5];
    }
    std::uint8_t rec[formats::kHtoRecordSize];
    formats::hto_encode_node(r, rec);
    if (std::fwrite(rec, 1, sizeof rec, g_hto.file) != sizeof rec) frame::db_error_write(descriptor());
}

void hto_end_step() {
    HeatRunState& h = heat;
    formats::HtoSlot slot;
    slot.first_record = static_cast<std::int32_t>(g_hto.next_record);
    slot.time = static_cast<float>(h.time);
    std::uint8_t b[formats::kHtoSlotBytes];
    formats::hto_encode_slot(slot, b);
    write_at(formats::hto_slot_offset(static_cast<std::uint64_t>(h.step)), b, sizeof b);
    g_hto.next_record += frame::model.node_count;
    g_hto.header.saved_steps += 1;
    g_hto.header.last_step = h.step;
    g_hto.header.last_time = static_cast<float>(h.time);
    write_header();
    close_file();
}

void hto_read_restart_temperatures(std::vector<double>& T) {
    HeatRunState& h = heat;
    const frame::ModelState& m = frame::model;
    std::fill(T.begin(), T.end(), 0.0);
    g_hto.file = std::fopen(path().c_str(), "r+b");
    if (!g_hto.file) fatal_error("Cannot restart without previous results");
    const std::int64_t size = formats::stream_size(g_hto.file);
    std::uint8_t rec[formats::kHtoRecordSize];
    if (size < static_cast<std::int64_t>(formats::kHtoRecordSize) || !formats::stream_seek(g_hto.file, 0) ||
        std::fread(rec, 1, sizeof rec, g_hto.file) != sizeof rec)
        not_compatible();
    formats::HtoHeader hd;
    formats::hto_decode_header(rec, hd);
    if (hd.record_size != static_cast<std::int32_t>(formats::kHtoRecordSize) || hd.node_count != m.node_count ||
        hd.highest_node != m.highest_node || hd.element_count != m.element_count || hd.steady_state != 0)
        not_compatible();
    // The directory must be a whole number of records inside the file.
    if (hd.slots <= 0 || hd.slots % 6 != 0 ||
        formats::hto_record_offset(formats::hto_first_node_record(static_cast<std::uint64_t>(hd.slots))) >
            static_cast<std::uint64_t>(size))
        not_compatible();
    if (h.start_time == hd.start_time) h.start_time = hd.last_time;
    if (!(h.final_time > h.start_time)) {
        close_file();
        fatal_error("Invalid time interval for the analysis (%.5g, %.5g)", static_cast<double>(h.start_time),
                    static_cast<double>(h.final_time));
    }
    std::int32_t step = 0, used = 0, first = 0;
    float time = 0.0f;
    std::vector<std::uint8_t> dir(static_cast<std::size_t>(hd.slots) * formats::kHtoSlotBytes);
    if (!formats::stream_seek(g_hto.file, formats::kHtoRecordSize) ||
        std::fread(dir.data(), 1, dir.size(), g_hto.file) != dir.size())
        not_compatible();
    for (std::int32_t s = 0; s < hd.slots; ++s) {
        formats::HtoSlot slot;
        formats::hto_decode_slot(&dir[static_cast<std::size_t>(s) * formats::kHtoSlotBytes], slot);
        if (slot.first_record == 0) continue;
        if (!(slot.time <= h.start_time)) break;
        step = s + 1;
        first = slot.first_record;
        time = slot.time;
        ++used;
    }
    if (step == 0) {
        close_file();
        fatal_error("Cannot restart without results for the starting point");
    }
    // The step's block must lie after the directory and inside the file.
    const std::uint64_t block = formats::hto_record_offset(static_cast<std::uint64_t>(first));
    if (static_cast<std::uint64_t>(first) < formats::hto_first_node_record(static_cast<std::uint64_t>(hd.slots)) ||
        block + static_cast<std::uint64_t>(m.node_count) * formats::kHtoRecordSize > static_cast<std::uint64_t>(size))
        not_compatible();
    // Temperatures of the step.
    if (!formats::stream_seek(g_hto.file, block)) not_compatible();
    std::int32_t previous = 0;
    for (std::int32_t i = 0; i < m.node_count; ++i) {
        if (std::fread(rec, 1, sizeof rec, g_hto.file) != sizeof rec) not_compatible();
        formats::HtoNodeRecord nr;
        formats::hto_decode_node(rec, nr);
        // Records run in ascending node number over the model's nodes.
        if (nr.node <= previous || nr.node > m.highest_node || m.node_map[static_cast<std::size_t>(nr.node) - 1] < 0 ||
            !std::isfinite(nr.temperature))
            not_compatible();
        previous = nr.node;
        const std::int32_t node = m.node_map[static_cast<std::size_t>(nr.node) - 1];
        if (heat_node_has_equation(node)) T[static_cast<std::size_t>(node)] = nr.temperature;
    }
    h.start_time = time;
    h.step = step;
    hd.last_step = step;
    hd.saved_steps = used;
    hd.last_time = time;
    g_hto.header = hd;
    g_hto.have_header = true;
    write_header();
    std::vector<std::uint8_t> zero(static_cast<std::size_t>(hd.slots - step) * formats::kHtoSlotBytes, 0);
    if (!zero.empty())
        write_at(formats::hto_slot_offset(static_cast<std::uint64_t>(step) + 1), zero.data(), zero.size());
    g_hto.next_record = first + m.node_count;
    close_file();
}

}  // namespace heatsolve
