// End-to-end test of what heatsolve writes to name a saved step in its
// result file, traced write by write: after the directory is laid down, each
// step writes its slot and then commits the header that names it, each in one
// write of its own length, however many steps came before: in a new file, and
// in a restart from step 16,400 of a file whose slots lie past the 128 KiB
// that one buffered write of the commits carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "formats/hto.h"
#include "testsupport/heat_model.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::HeatModel;
using testsupport::TempDir;

struct Write {
    std::int64_t at = 0, size = 0;
    bool operator==(const Write& o) const { return at == o.at && size == o.size; }
};

[[maybe_unused]] void PrintTo(const Write& w, std::ostream* os) { *os << w.size << " bytes at " << w.at; }

std::int64_t slot_at(int step) {
    return static_cast<std::int64_t>(formats::hto_slot_offset(static_cast<std::uint64_t>(step)));
}

constexpr std::int64_t kHeader = formats::kHtoRecordSize, kSlot = formats::kHtoSlotBytes;

// A bar of one hexahedron held at one end, transient from t = 0 (or
// `start`) in steps of 1 to `final_time`, every step saved; a restart when
// asked.
void build_bar(const TempDir& dir, double final_time, bool restart, double start = 0.0) {
    HeatModel m(dir, "m");
    m.material(2.0, 1.5, 1.0);
    m.transient(start, final_time, 1.0, 20.0, false);
    m.intervals(1000000, 1);
    const testsupport::Bar bar = testsupport::build_bar(m, 1, 1.0, false);
    testsupport::fix_station(m, bar, 0.0, 100.0);
    m.restart(restart);
    ASSERT_TRUE(m.write());
}

#ifdef SIGNAL_WRITE_SHIM
// heatsolve in `dir`, its writes to m.HTO traced: those into the header and
// the directory, which ends at `directory_end`, in order.
std::vector<Write> traced_writes(const TempDir& dir, std::int64_t directory_end) {
    const auto run = testsupport::run_program(testsupport::program_path("heatsolve"), {"m"}, "", dir.path(),
                                              {std::string("LD_PRELOAD=") + SIGNAL_WRITE_SHIM,
                                               "SIGNAL_WRITE_FILES=.HTO", "SIGNAL_WRITE_TRACE=" + dir.file("t")});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<Write> writes;
    std::ifstream in(dir.file("t"));
    std::string ext;
    Write w;
    while (in >> ext >> w.at >> w.size)
        if (w.at < directory_end) writes.push_back(w);
    return writes;
}

// The first `count` writes lay down bytes `from` to `to` in one pass, in order.
void expect_laid_down(const std::vector<Write>& writes, std::size_t count, std::int64_t from, std::int64_t to) {
    ASSERT_LE(count, writes.size());
    std::int64_t at = from;
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(writes[i].at, at) << "write " << i;
        at += writes[i].size;
    }
    EXPECT_EQ(at, to);
}

// Each step from `first` to `last`: its slot, then the header that names it.
std::vector<Write> step_commits(int first, int last) {
    std::vector<Write> w;
    for (int k = first; k <= last; ++k) w.insert(w.end(), {{slot_at(k), kSlot}, {0, kHeader}});
    return w;
}

std::int64_t directory_end(std::int32_t slots) {
    return static_cast<std::int64_t>(
        formats::hto_record_offset(formats::hto_first_node_record(static_cast<std::uint64_t>(slots))));
}
#endif

TEST(HeatsolveStepCommit, WritesTheSlotAndTheHeaderAtAnyStepCount) {
#ifndef SIGNAL_WRITE_SHIM
    GTEST_SKIP() << "no write-tracing library in a sanitizer build (its run-time must be loaded first)";
#else
    // A new file: its empty directory, then each step's slot and header.
    constexpr int kSteps = 12;
    TempDir fresh;
    build_bar(fresh, kSteps, false);
    const std::vector<Write> writes = traced_writes(fresh, directory_end(6000));
    ASSERT_EQ(testsupport::read_hto_header(fresh.file("m.HTO")).saved_steps, kSteps);
    ASSERT_GT(writes.size(), 2u * kSteps);
    const std::size_t laid = writes.size() - 2 * kSteps;
    expect_laid_down(writes, laid, kHeader, directory_end(6000));
    EXPECT_EQ(std::vector<Write>(writes.begin() + static_cast<std::ptrdiff_t>(laid), writes.end()),
              step_commits(1, kSteps));

    // The same file's last step made step 16,400 of a directory of 16,500
    // slots: the restart first un-names the steps after it (the header),
    // empties their slots and the one after them (all of them empty here but
    // that one), then commits each of its steps.
    constexpr int kFrom = 16400, kSlots = 16500, kMore = 4;
    static_assert(kHeader + kSlot * kFrom > (1 << 17));
    const std::vector<std::uint8_t> file = testsupport::read_file(fresh.file("m.HTO"));
    formats::HtoHeader h;
    formats::hto_decode_header(file.data(), h);
    formats::HtoSlot last;
    formats::hto_decode_slot(file.data() + slot_at(kSteps), last);
    const auto block =
        static_cast<std::ptrdiff_t>(formats::hto_record_offset(static_cast<std::uint64_t>(last.first_record)));
    h.slots = kSlots;
    h.last_step = kFrom;
    h.saved_steps = 1;
    h.last_time = static_cast<float>(kFrom);
    std::vector<std::uint8_t> big(static_cast<std::size_t>(directory_end(kSlots)), 0);
    formats::hto_encode_header(h, big.data());
    const formats::HtoSlot slot{static_cast<std::int32_t>(formats::hto_first_node_record(kSlots)), h.last_time};
    formats::hto_encode_slot(slot, big.data() + slot_at(kFrom));
    big.insert(big.end(), file.begin() + block, file.begin() + block + h.node_count * kHeader);
    TempDir restart;
    build_bar(restart, kFrom + kMore, true);
    ASSERT_TRUE(testsupport::write_file(restart.file("m.HTO"), big));
    const std::vector<Write> later = traced_writes(restart, directory_end(kSlots));
    EXPECT_EQ(testsupport::read_hto_header(restart.file("m.HTO")).last_step, kFrom + kMore);
    ASSERT_GT(later.size(), 1u + 2 * kMore);
    EXPECT_EQ(later[0], (Write{0, kHeader}));
    const std::size_t emptied = later.size() - 1 - 2 * kMore;
    expect_laid_down(std::vector<Write>(later.begin() + 1, later.end()), emptied, slot_at(kFrom + 1),
                     slot_at(kFrom + 2));
    EXPECT_EQ(std::vector<Write>(later.begin() + 1 + static_cast<std::ptrdiff_t>(emptied), later.end()),
              step_commits(kFrom + 1, kFrom + kMore));
#endif
}

// The progress line says a saved step is done ("100%") only once the commit
// that names it is written: a run killed at the last step's commit (the last
// counted write, found by a traced run) shows the step's records written but
// not its 100%, while every step before it reached 100% after its records.
TEST(HeatsolveStepCommit, SaysDoneOnlyOnceTheStepIsCommitted) {
#ifndef SIGNAL_WRITE_SHIM
    GTEST_SKIP() << "no write-signalling library in a sanitizer build (its run-time must be loaded first)";
#else
    constexpr int kSteps = 3;
    TempDir traced, killed;
    build_bar(traced, kSteps, false);
    build_bar(killed, kSteps, false);
    const std::vector<Write> writes = traced_writes(traced, std::numeric_limits<std::int64_t>::max());
    ASSERT_FALSE(writes.empty());
    ASSERT_EQ(writes.back(), (Write{0, kHeader})) << "the last write is the last step's commit";
    const auto r = testsupport::run_program(testsupport::program_path("heatsolve"), {"m"}, "", killed.path(),
                                            {std::string("LD_PRELOAD=") + SIGNAL_WRITE_SHIM, "SIGNAL_WRITE_FILES=.HTO",
                                             "SIGNAL_WRITE_AT=" + std::to_string(writes.size())});
    EXPECT_NE(r.exit_code, 0) << r.err;
    // The percentages shown under each "Saving results", up to the next
    // line of another kind (the next step's, or the ending's message).
    std::vector<std::vector<std::string>> saving;
    bool in_saving = false;
    for (const std::string& line : testsupport::lines_of(r.err)) {
        if (line.find("Saving results") != std::string::npos) {
            saving.emplace_back();
            in_saving = true;
        } else if (in_saving && !line.empty() && line.back() == '%' && line.find(' ') == std::string::npos) {
            saving.back().push_back(line);
        } else {
            in_saving = false;
        }
    }
    ASSERT_EQ(saving.size(), static_cast<std::size_t>(kSteps)) << r.err;
    for (int s = 0; s < kSteps; ++s) {
        const std::vector<std::string>& shown = saving[static_cast<std::size_t>(s)];
        const bool done = std::find(shown.begin(), shown.end(), "100%") != shown.end();
        EXPECT_EQ(done, s + 1 < kSteps) << "step " << s + 1 << ":\n" << r.err;
        EXPECT_NE(std::find(shown.begin(), shown.end(), "99%"), shown.end()) << "step " << s + 1 << ":\n" << r.err;
    }
#endif
}

// The temperatures of step `step` of the result file in `dir`, by node
// number; empty when the reader does not take the step.
std::map<int, float> step_of(const TempDir& dir, int step) {
    std::map<int, float> out;
    std::FILE* f = std::fopen(dir.file("m.HTO").c_str(), "rb");
    if (!f) return out;
    const formats::HtoHeader h = testsupport::read_hto_header(dir.file("m.HTO"));
    std::vector<float> t;
    std::vector<std::uint8_t> present;
    const auto st = formats::hto_read_step(f, {h.node_count, h.highest_node, h.element_count}, step, t, present);
    std::fclose(f);
    if (st == formats::HtoStatus::ok)
        for (std::size_t i = 0; i < t.size(); ++i)
            if (present[i]) out[static_cast<int>(i) + 1] = t[i];
    return out;
}

// A run that ended between a step's slot and the header that names it (a
// kill, or a device that failed at the header and at the put-back) leaves
// the slot filled past the header's last step, its records cut away. A
// restart from a later time goes on from the header's last step, as the
// result reader does, and ends with the uninterrupted run's steps.
TEST(HeatsolveStepCommit, RestartTakesNoSlotPastTheHeadersLastStep) {
    constexpr int kSteps = 10, kNamed = 5;
    TempDir whole, dir;
    build_bar(whole, kSteps, false);
    const auto w = testsupport::run_program(testsupport::program_path("heatsolve"), {"m"}, "", whole.path());
    ASSERT_EQ(w.exit_code, 0) << w.err;
    std::vector<std::uint8_t> file = testsupport::read_file(whole.file("m.HTO"));
    formats::HtoHeader h;
    formats::hto_decode_header(file.data(), h);
    formats::HtoSlot unnamed;
    formats::hto_decode_slot(file.data() + slot_at(kNamed + 1), unnamed);
    ASSERT_GT(unnamed.first_record, 0);
    h.last_step = h.saved_steps = kNamed;
    h.last_time = static_cast<float>(kNamed);
    formats::hto_encode_header(h, file.data());
    std::fill(file.begin() + slot_at(kNamed + 2), file.begin() + slot_at(kSteps + 1), std::uint8_t{0});
    file.resize(formats::hto_record_offset(static_cast<std::uint64_t>(unnamed.first_record)));
    EXPECT_TRUE(step_of(whole, kNamed + 1).size() > 0);
    build_bar(dir, kSteps, true, kNamed + 2.5);
    ASSERT_TRUE(testsupport::write_file(dir.file("m.HTO"), file));
    EXPECT_TRUE(step_of(dir, kNamed + 1).empty()) << "the reader takes no step past the header's last";

    const auto r = testsupport::run_program(testsupport::program_path("heatsolve"), {"m"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(testsupport::read_hto_header(dir.file("m.HTO")).last_step, kSteps);
    for (int s = 1; s <= kSteps; ++s) {
        const std::map<int, float> got = step_of(dir, s), want = step_of(whole, s);
        ASSERT_EQ(got.size(), want.size()) << "step " << s;
        for (const auto& [node, t] : want) EXPECT_NEAR(got.at(node), t, 1e-4) << "step " << s << " node " << node;
    }
}

}  // namespace
