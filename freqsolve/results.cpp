// Results of a frequency run: the analysis header with its kept report
// position, the per-mode diagnostic lines, the mode-shape file ".LCM" (created
// at the first reported mode of the run, node blocks in the order found, mode
// table sorted by frequency), the participation table rewritten after every
// mode, and the nodal-mass file ".DD3". A run that fails leaves the modes
// stored before and no ".LCM" or ".DD3" without complete data: a mode's
// block is written before the tables and the header that name it are
// committed together, and a block that a replacing mode writes again is
// un-named first. The modes of a cluster resolved anew go into new blocks,
// which one commit names in place of the old ones.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/endian.h"
#include "formats/table_file.h"
#include "freqsolve/freqsolve.h"
#include "freqsolve/supports.h"
#include "solver/elements/assembly.h"
#include "solver/elements/constraints.h"
#include "solver/frame/database.h"
#include "solver/frame/diaglog.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model.h"
#include "solver/frame/model_swap.h"
#include "solver/frame/progress.h"
#include "solver/frame/report.h"
#include "solver/frame/results.h"
#include "solver/frame/solver_main.h"
#include "solver/sparse/state.h"

namespace freqsolve {

namespace {

std::string file_name(const char* ext) { return frame::db_problem_file(ext); }

[[noreturn]] void create_error(const std::string& path) {
    frame::fatal_error("Unable to create file %s%s", path.c_str(), frame::db_error_suffix(errno, true));
}
void put(std::FILE*& f, const void* p, std::size_t n, const std::string& path) {
    if (std::fwrite(p, 1, n, f) != n) frame::result_file_write_error(f, path);
}
void seek(std::FILE*& f, std::int64_t at, const std::string& path) {
    if (!formats::stream_seek(f, static_cast<std::uint64_t>(at))) frame::result_file_write_error(f, path);
}

void report_save_position() {
    frame::ReportState& r = frame::report_state;
    if (!r.stream) return;
    std::fflush(r.stream);
    const long pos = std::ftell(r.stream);
    if (pos < 0) return;
    freq.report_pos = pos;
    freq.report_page = r.page;
    freq.report_lines = r.lines;
}

bool report_restore_position() {
    frame::ReportState& r = frame::report_state;
    if (!r.stream || freq.report_pos < 0) return false;
    std::fflush(r.stream);
    if (std::fseek(r.stream, freq.report_pos, SEEK_SET) != 0) return false;
    r.page = freq.report_page;
    r.lines = freq.report_lines;
    return true;
}

// The participation table of every stored mode, at the kept position.
void report_participation_table() {
    if (!report_restore_position()) return;
    frame::report_new_page();
    frame::report_printf(
        "\n Mode     Frequency            Mass Participation Factors\n"
        "            (Hz)         Total        X          Y          Z\n\n");
    const double M = freq.total_mass;
    double sum[3] = {0, 0, 0};
    int k = 0;
    for (const ModeSlot& s : freq.slots) {
        double f[3];
        for (int c = 0; c < 3; ++c) {
            const double p = s.participation[c];
            f[c] = p * (p / (3.0 * M));
            sum[c] += f[c];
        }
        frame::report_printf("%4d %12.4g      %8.5f   %8.5f   %8.5f   %8.5f\n", ++k, static_cast<double>(s.frequency),
                             f[0] + f[1] + f[2], f[0], f[1], f[2]);
    }
    frame::report_printf("\n                Total: %8.5f   %8.5f   %8.5f   %8.5f\n\n\n", sum[0] + sum[1] + sum[2],
                         sum[0], sum[1], sum[2]);
}

// The header words of the run's mode file.
formats::LcmHeader encode_header() {
    const ModeFileHeader& m = freq.lcm;
    formats::LcmHeader h;
    h.w[formats::kLcmWordRecords] = m.last_record;
    h.w[formats::kLcmWordRecordSize] = formats::kLcmRecordSize;
    h.w[formats::kLcmWordModeSlots] = kModeSlots;
    h.w[formats::kLcmWordHighestNode] = m.highest_node;
    h.w[formats::kLcmWordKind] = formats::kLcmKindFrequency;
    h.w[formats::kLcmWordNodeCount] = m.node_count;
    h.w[formats::kLcmWordFormat] = formats::kLcmFormat;
    h.w[formats::kLcmWordEntryBytes] = static_cast<std::int32_t>(formats::kLcmModeEntryBytes);
    h.w[formats::kLcmWordParticipation] = formats::kLcmParticipationTable;
    h.w[formats::kLcmWordModesStored] = m.modes_stored;
    h.w[formats::kLcmWordRigidModes] = m.rigid_modes;
    formats::lcm_set_total_mass(h, m.total_mass);
    return h;
}

// A new ".LCM" for this run: header, empty mode table and participation
// table. It holds no complete mode yet: the run keeps it once its first mode
// is stored.
void lcm_create() {
    const std::string path = file_name(".LCM");
    std::FILE* f = frame::result_file_create(path);
    if (!f) create_error(path);
    ModeFileHeader& h = freq.lcm;
    h = ModeFileHeader();
    h.highest_node = frame::model.highest_node;
    h.node_count = frame::model.node_count;
    h.rigid_modes = freq.held_space.rigid_mode_count();
    h.total_mass = freq.total_mass;
    std::vector<std::uint8_t> head(static_cast<std::size_t>(formats::lcm_record_offset(kModeFirstRecord)), 0);
    formats::lcm_encode_header(encode_header(), head.data());
    put(f, head.data(), head.size(), path);
    if (std::fflush(f) != 0) frame::result_file_write_error(f, path);
    std::FILE* closing = f;
    f = nullptr;
    if (std::fclose(closing) != 0) frame::result_file_write_error(f, path);
    freq.slots.clear();
    freq.lcm_open = true;
}

// Commits the header, the mode table and the participation table of the
// stored modes (they lie together from byte 0 to the first mode block).
void lcm_commit_tables(std::FILE*& f, const std::string& path) {
    freq.lcm.modes_stored = static_cast<std::int32_t>(freq.slots.size());
    std::vector<std::uint8_t> tables(static_cast<std::size_t>(formats::lcm_record_offset(kModeFirstRecord)), 0);
    formats::lcm_encode_header(encode_header(), tables.data());
    for (std::size_t k = 0; k < freq.slots.size(); ++k) {
        const ModeSlot& e = freq.slots[k];
        formats::LcmModeEntry entry;
        entry.first = e.first;
        entry.frequency = e.frequency;
        formats::lcm_encode_mode_entry(
            entry, &tables[static_cast<std::size_t>(formats::lcm_mode_entry_offset(static_cast<std::int32_t>(k)))]);
        for (int c = 0; c < 3; ++c)
            formats::le_put_f32(
                &tables[static_cast<std::size_t>(kParticipationTable) + formats::kLcmModeEntryBytes * k + 4 * c],
                e.participation[c]);
    }
    frame::result_file_commit(f, path, {{0, tables.data(), tables.size()}});
}

// Adds the mode of the block just written to the tables and commits them
// with the file's header (`grows`: the block was added after the others).
void lcm_add_mode(std::FILE*& f, const std::string& path, double frequency, const double* p, bool grows) {
    ModeSlot s;
    s.first = freq.block_first;
    s.frequency = static_cast<float>(frequency);
    for (int k = 0; k < 3; ++k) s.participation[k] = static_cast<float>(p[k]);
    // Equal frequencies keep the order in which they were found.
    auto at = std::upper_bound(freq.slots.begin(), freq.slots.end(), s.frequency,
                               [](float v, const ModeSlot& e) { return v < e.frequency; });
    freq.slots.insert(at, s);
    ModeFileHeader& h = freq.lcm;
    h.rigid_modes = freq.held_space.rigid_mode_count();
    if (grows) h.last_record += h.node_count;
    lcm_commit_tables(f, path);
}

void ensure_model_arrays() {
    if (!frame::model.node_map.empty() && !frame::model.coords.empty()) return;
    frame::swap_alloc_model();
    frame::swap_load_model();
}

}  // namespace

void report_analysis_header_freq() {
    frame::AnalysisHeader h = frame::model_analysis_header();
    h.analysis = "Linear frequency analysis";
    frame::report_analysis_header(h);
    report_save_position();
}

namespace {

// The records of the mode x's block (one per node), its node table logged
// (`found`: the mode the search just found, which the log names by its
// index, else a stored mode resolved anew).
std::vector<std::uint8_t> mode_block(const double* x, const ModeResult& r, bool found) {
    frame::ModelState& md = frame::model;
    // The search's unknowns of tied midside nodes become their amplitudes.
    std::vector<double> expanded;
    if (!elements::assembly.midside_ties.empty()) {
        const std::size_t rows =
            static_cast<std::size_t>(sparse::g_sparse.k11.n) + static_cast<std::size_t>(sparse::g_sparse.k22.n);
        frame::guarded_assign(expanded, 3 * rows, 0.0);
        std::copy(x, x + 3 * rows, expanded.begin());
        elements::midside_ties_expand(expanded.data());
        x = expanded.data();
    }
    ensure_model_arrays();
    frame::MidsideEdgeTable edges;
    if (md.midside_count > 0 && md.element_order == 2) edges = frame::midside_build_edge_table();
    // A mode that is not finite as the file holds it changes no file.
    frame::check_nodal_results_finite(x, nullptr, edges);
    if (!std::isfinite(static_cast<float>(r.frequency))) freq_refuse(kImproperModel);
    if (found)
        frame::info_log("\n%8sNormal Frequency %d:  %#.5g Hz\n\n\n", "", freq.mode_index + 1, r.frequency);
    else
        frame::info_log("\n%8sNormal Frequency resolved:  %#.5g Hz\n\n\n", "", r.frequency);
    frame::progress_set_range(0.0, 1.0);
    const std::int32_t C = md.corner_count, n1 = md.first_block_rows;
    const frame::LargestMotion big = frame::largest_motion(x, C, n1);
    const double tt = 1e-8 * big.translation, tr = 1e-8 * big.rotation;
    const bool table = (md.options & frame::kOptionDisplTable) != 0;
    if (table)
        frame::info_log("  Node  X-displ.     Y-displ.     Z-displ.%s\n\n",
                        md.shells ? "      X-rot.       Y-rot.       Z-rot." : "");
    const double total = static_cast<double>(C + md.midside_count > 0 ? C + md.midside_count : 1);
    std::int32_t done = 0;
    std::vector<std::uint8_t> block;
    block.reserve(static_cast<std::size_t>(md.node_count) * formats::kLcmRecordSize);
    for (std::int32_t n = 1; n <= md.highest_node; ++n) {
        const std::int32_t i = md.node_map[static_cast<std::size_t>(n - 1)];
        if (i < 0) continue;
        double D[6], F[6];
        int count = 3;
        const bool result_node = frame::node_result_values(x, nullptr, i, edges, D, F, count);
        formats::LcmNodeRecord rec;
        rec.node = n;
        for (int k = 0; k < 6; ++k) rec.value[k] = D[k];
        std::uint8_t b[formats::kLcmRecordSize];
        formats::lcm_encode_node(rec, b);
        block.insert(block.end(), b, b + sizeof b);
        if (!result_node) continue;
        frame::vec3_clear_small(D, tt);
        if (table) frame::info_log("%6d %# -12.5g %# -12.5g %# -12.5g", n, D[0], D[1], D[2]);
        if (count == 6) {
            frame::vec3_clear_small(D + 3, tr);
            if (table) frame::info_log(" %# -12.5g %# -12.5g %# -12.5g", D[3], D[4], D[5]);
        }
        if (table) frame::info_log("\n");
        frame::progress_set_fraction(++done / total);
    }
    if (table) frame::info_log("\n");
    return block;
}

// Writes the mode x that the search found into the mode file: into a block
// of its own after the others, or (`reuse` >= 0) into the block at record
// `reuse`, which the tables stop naming before it is written and name
// again, with the mode's frequency, once it is complete.
void write_mode(const double* x, const ModeResult& r, std::int32_t reuse) {
    const std::vector<std::uint8_t> block = mode_block(x, r, true);
    // The first mode reported in the run starts a new file.
    if (!freq.lcm_open) lcm_create();
    const ModeFileHeader& h = freq.lcm;
    const auto reused =
        std::find_if(freq.slots.begin(), freq.slots.end(), [&](const ModeSlot& s) { return s.first == reuse; });
    const bool replacing = reuse >= 0 && reused != freq.slots.end();
    const std::string path = file_name(".LCM");
    std::FILE* f = frame::result_file_resume(path);
    if (!f) create_error(path);
    if (replacing) {
        // The block is written again in place: the tables stop naming it
        // first. It stays where it is, and the file's last record with it.
        freq.block_first = reuse;
        freq.slots.erase(reused);
        lcm_commit_tables(f, path);
    } else {
        freq.block_first = h.last_record + 1;
    }
    seek(f, formats::lcm_record_offset(freq.block_first), path);
    // The mode's records reach the file before the tables and the header
    // name them; the mode is then complete.
    put(f, block.data(), block.size(), path);
    lcm_add_mode(f, path, r.frequency, r.participation, !replacing);
    frame::result_file_close(f, path);
    report_participation_table();
    frame::progress_set_fraction(1.0);
}

}  // namespace

void freq_report_mode(const double* x, const ModeResult& r, bool replace) {
    // A replacing mode takes the block of the highest stored frequency.
    write_mode(x, r, replace && !freq.slots.empty() ? freq.slots.back().first : -1);
    ++freq.modes_reported;
}

void freq_store_kept_modes(const std::vector<std::size_t>& kept, const std::vector<std::size_t>& fresh) {
    if (!freq.lcm_open) lcm_create();
    ModeFileHeader& h = freq.lcm;
    const std::string path = file_name(".LCM");
    std::FILE* f = frame::result_file_resume(path);
    if (!f) create_error(path);
    // The slots of the rigid-body modes stay; those of the elastic modes are
    // made anew.
    const std::size_t R = static_cast<std::size_t>(freq.held_space.rigid_mode_count());
    auto elastic_block = [&](std::int32_t first) {
        for (std::size_t i = R; i < freq.modes.size(); ++i)
            if (freq.modes[i].block == first) return true;
        return false;
    };
    std::vector<ModeSlot> slots;
    for (const ModeSlot& s : freq.slots)
        if (!elastic_block(s.first)) slots.push_back(s);
    std::vector<std::int32_t> blocks;
    for (const std::size_t i : kept) {
        const StoredMode& m = freq.modes[i];
        const auto old = std::find_if(freq.slots.begin(), freq.slots.end(),
                                      [&](const ModeSlot& s) { return m.block >= 0 && s.first == m.block; });
        if (old != freq.slots.end() && std::find(fresh.begin(), fresh.end(), i) == fresh.end()) {
            slots.push_back(*old);
            blocks.push_back(m.block);
            continue;
        }
        // A shape new to the file goes into a block after the others, which
        // no table names until the commit below.
        std::vector<double> x(m.x);
        if (freq.rotation_scale != 1.0) scale_rotation_rows(x.data(), freq.rotation_scale);
        ModeResult res;
        res.frequency = mode_frequency(m.lambda);
        mass_participation_sums(x.data(), res);
        const std::vector<std::uint8_t> block = mode_block(x.data(), res, false);
        ModeSlot s;
        s.first = h.last_record + 1;
        s.frequency = static_cast<float>(res.frequency);
        for (int k = 0; k < 3; ++k) s.participation[k] = static_cast<float>(res.participation[k]);
        seek(f, formats::lcm_record_offset(s.first), path);
        put(f, block.data(), block.size(), path);
        h.last_record += h.node_count;
        slots.push_back(s);
        blocks.push_back(s.first);
    }
    // One commit names the kept modes in place of those named before: a
    // cluster's modes change together. Equal frequencies keep their order.
    std::stable_sort(slots.begin(), slots.end(),
                     [](const ModeSlot& a, const ModeSlot& b) { return a.frequency < b.frequency; });
    freq.slots = std::move(slots);
    h.rigid_modes = freq.held_space.rigid_mode_count();
    lcm_commit_tables(f, path);
    frame::result_file_close(f, path);
    for (std::size_t i = R; i < freq.modes.size(); ++i) freq.modes[i].block = -1;
    for (std::size_t k = 0; k < kept.size(); ++k) freq.modes[kept[k]].block = blocks[k];
    report_participation_table();
}

void freq_drop_mode_file() {
    // The run's start removed any older mode file: one that exists now is
    // this run's. Named as holding no complete data, it goes at the run's
    // end like any file of a run that ended before its first mode.
    if (freq.lcm_open) frame::result_file_kept(file_name(".LCM"), -1);
}

void freq_refuse(const char* message) {
    freq_drop_mode_file();
    frame::fatal_error("%s", message);
}

void freq_correct_frequencies(const std::vector<std::pair<std::int32_t, double>>& changes) {
    if (changes.empty() || !freq.lcm_open) return;
    for (const auto& [block, frequency] : changes)
        for (ModeSlot& s : freq.slots)
            if (s.first == block) s.frequency = static_cast<float>(frequency);
    std::stable_sort(freq.slots.begin(), freq.slots.end(),
                     [](const ModeSlot& a, const ModeSlot& b) { return a.frequency < b.frequency; });
    const std::string path = file_name(".LCM");
    std::FILE* f = frame::result_file_resume(path);
    if (!f) create_error(path);
    lcm_commit_tables(f, path);
    frame::result_file_close(f, path);
    report_participation_table();
}

void dd3_write() {
    const frame::ModelState& md = frame::model;
    // The node map and the element records may have been released by the
    // mode loop; the file is written from the loaded model.
    ensure_model_arrays();
    const std::string path = file_name(".DD3");
    std::FILE* f = frame::result_file_create(path);
    if (!f) create_error(path);
    formats::Dd3Header h;
    h.highest_node = md.highest_node;
    h.node_count = md.node_count;
    h.corner_count = md.corner_count;
    std::uint8_t head[formats::kDd3HeaderBytes];
    formats::dd3_encode_header(h, head);
    put(f, head, sizeof head, path);
    const std::size_t H = static_cast<std::size_t>(std::max(md.highest_node, 0));
    std::vector<std::uint8_t> kinds(4 * H, 0);
    std::vector<std::uint8_t> entries;
    const std::int32_t C = md.corner_count;
    const std::int32_t shift = C - md.nodes_without_rotations;
    // The inertias carry the rotation scale squared; the file holds J.
    const double s2 = freq.rotation_scale * freq.rotation_scale;
    for (std::size_t n = 1; n <= H; ++n) {
        const std::int32_t i = md.node_map[n - 1];
        if (i < 0 || i >= C) continue;
        std::int32_t kind = formats::kDd3Mass;
        float values[7] = {freq.node_mass[static_cast<std::size_t>(i)], 0, 0, 0, 0, 0, 0};
        if (i >= md.nodes_without_rotations) {
            kind = formats::kDd3MassInertia;
            const std::size_t r = static_cast<std::size_t>(i + shift - C);
            for (int k = 0; k < 6; ++k) values[1 + k] = static_cast<float>(freq.inertia[6 * r + k] / s2);
        }
        formats::le_put_i32(&kinds[4 * (n - 1)], kind);
        const std::size_t words = formats::dd3_entry_bytes(kind) / 4;
        for (std::size_t k = 0; k < words; ++k) {
            std::uint8_t b[4];
            formats::le_put_f32(b, values[k]);
            entries.insert(entries.end(), b, b + 4);
        }
    }
    put(f, kinds.data(), kinds.size(), path);
    put(f, entries.data(), entries.size(), path);
    frame::result_file_close(f, path);
}

}  // namespace freqsolve
