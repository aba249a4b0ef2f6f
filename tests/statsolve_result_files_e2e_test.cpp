// statsolve's ".LCD" and ".STE" across load cases and runs: a model of
// springs and masses alone (no element writes a stress record) keeps every
// case; a failed open or read of an older file ends the run and keeps what
// the files hold, at every such call of a first run and of a rerun, and so
// does a failed seek, tell or write at every such call of a rerun; the
// report of a run ended by the user says nothing after its error entry; an
// older file with a second name (a hard link, or a symbolic link at the
// problem's name) keeps every case in the rerun's own file and is itself
// left as it was; a fault or a kill while the rerun copies such a file
// leaves the name holding the older file, and the copy keeps its
// permission bits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "formats/endian.h"
#include "formats/lcd.h"
#include "formats/ste.h"
#include "second_name.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::ModelBuilder;
using testsupport::RunResult;
using testsupport::TempDir;
using Bytes = std::vector<std::uint8_t>;

RunResult statsolve(const TempDir& dir, const std::vector<std::string>& env = {}) {
    return testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path(), env, 120);
}

[[maybe_unused]] bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The blocks that each file names, by 0-based case: ".LCD" records and
// ".STE" block bytes (empty for a block of 0 words). A file that is missing
// or too short to hold its tables names nothing.
struct Named {
    std::map<int, Bytes> lcd, ste;
    bool operator==(const Named&) const = default;
};

[[maybe_unused]] void PrintTo(const Named& n, std::ostream* os) {
    for (const auto* m : {&n.lcd, &n.ste}) {
        *os << (m == &n.lcd ? "m.LCD names" : "; m.STE names");
        for (const auto& [c, b] : *m) *os << " " << c + 1 << " (" << b.size() << " bytes)";
    }
}

Named named_blocks(const TempDir& dir) {
    Named n;
    const Bytes lcd = testsupport::read_file(dir.file("m.LCD"));
    if (lcd.size() >= formats::kLcdHeaderBytes) {
        formats::LcdHeader h;
        formats::lcd_decode_header(lcd.data(), h);
        for (int c = 0; c < formats::kLcdSlots; ++c) {
            if (h.slot[c].count == 0) continue;
            const std::int64_t at = formats::lcd_record_offset(h.slot[c].first);
            const std::int64_t end = at + std::int64_t{h.slot[c].count} * formats::kLcdRecordSize;
            n.lcd[c] =
                end <= static_cast<std::int64_t>(lcd.size()) ? Bytes(lcd.begin() + at, lcd.begin() + end) : Bytes{0xEE};
        }
    }
    const Bytes ste = testsupport::read_file(dir.file("m.STE"));
    if (static_cast<std::int64_t>(ste.size()) >= formats::ste_slot_offset(formats::kSteCaseSlots)) {
        formats::SteHeader h;
        formats::ste_decode_header(ste.data(), h);
        const std::int64_t words = h.w[formats::kSteWordBlockWords];
        for (int c = 0; c < formats::kSteCaseSlots; ++c) {
            const std::int64_t at = formats::le_get_i32(ste.data() + formats::ste_slot_offset(c));
            if (at == 0) continue;
            const std::int64_t end = at + 4 * words;
            n.ste[c] =
                end <= static_cast<std::int64_t>(ste.size()) ? Bytes(ste.begin() + at, ste.begin() + end) : Bytes{0xEE};
        }
    }
    return n;
}

// ---- springs and masses alone: every node its own system on ground springs
// along x, y and z, so that a load f at a node moves it by f / k.

struct SpringNode {
    double mass;
    std::array<double, 3> k;
};
const SpringNode kSprings[] = {{2.0, {100, 200, 400}}, {3.0, {50, 300, 600}}};
const testsupport::Vec3d kGravity = {0, 0, -9.81};

// Case 1 under gravity, case c > 1 under a force (c - 1) * (1, -2, 3) * scale
// at node 2.
testsupport::Vec3d spring_force(int c, double scale) {
    return {(c - 1) * scale, -2.0 * (c - 1) * scale, 3.0 * (c - 1) * scale};
}

void build_springs(const TempDir& dir, int cases, const std::vector<int>& active, double scale) {
    ModelBuilder b(dir.path());
    std::vector<testsupport::PointMass> nodes;
    for (const SpringNode& s : kSprings) nodes.push_back({s.mass, s.k});
    testsupport::build_point_masses(b, nodes);
    b.gravity_allowed();
    b.case_word(1, 0);
    b.gravity(1, kGravity);
    for (int c = 2; c <= cases; ++c) {
        b.case_word(c, 0);
        b.force(2, spring_force(c, scale), c);
    }
    for (int c : active) b.active(c);
    ASSERT_TRUE(b.write());
}

// What is wrong with case c's (1-based) displacements in ".LCD".
std::string check_springs(const TempDir& dir, int c, double scale) {
    const auto records = testsupport::read_lcd_case(dir.file("m.LCD"), c);
    if (records.size() != 2) return "case " + std::to_string(c) + " has " + std::to_string(records.size()) + " nodes";
    for (std::uint32_t n = 1; n <= 2; ++n) {
        const SpringNode& s = kSprings[n - 1];
        for (int a = 0; a < 3; ++a) {
            double load = 0;
            if (c == 1) load = s.mass * kGravity[static_cast<std::size_t>(a)];
            if (c > 1 && n == 2) load = spring_force(c, scale)[static_cast<std::size_t>(a)];
            const double want = load / s.k[static_cast<std::size_t>(a)];
            const double got = records.at(n).displacement[a];
            if (std::fabs(got - want) > 1e-6 * std::fabs(want) + 1e-12)
                return "case " + std::to_string(c) + " node " + std::to_string(n) + " axis " + std::to_string(a) +
                       ": " + std::to_string(got) + " for " + std::to_string(want);
        }
    }
    return "";
}

// Cases 1 to 4 in one run, then case 2 again under another force: both
// files name every case after each run, with the loads' displacements.
TEST(SpringsAndMassesOnly, KeepEveryCaseInBothFiles) {
    constexpr int kCases = 4;
    TempDir dir;
    build_springs(dir, kCases, {1, 2, 3, 4}, 1.0);
    const RunResult first = statsolve(dir);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    for (const auto& [run, scale2] : {std::pair{"first run", 1.0}, std::pair{"case 2 again", 5.0}}) {
        SCOPED_TRACE(run);
        if (scale2 != 1.0) {
            build_springs(dir, kCases, {2}, scale2);
            const RunResult again = statsolve(dir);
            ASSERT_EQ(again.exit_code, 0) << again.err;
        }
        const Named n = named_blocks(dir);
        EXPECT_EQ(n.lcd.size(), static_cast<std::size_t>(kCases));
        EXPECT_EQ(n.ste.size(), static_cast<std::size_t>(kCases));
        for (int c = 1; c <= kCases; ++c) {
            EXPECT_TRUE(n.lcd.count(c - 1) && n.ste.count(c - 1)) << "case " << c << " not named in both";
            EXPECT_EQ(check_springs(dir, c, c == 2 ? scale2 : 1.0), "");
        }
    }
}

// ---- an older file with a second name

// The rerun's files name every case with the loads' displacements, the
// names the rerun writes under hold files of one name, and the older files'
// other names are as they were.
struct SecondName {
    const char* name;
    std::vector<const char*> files;  // the older files given a second name
    bool symbolic;                   // moved elsewhere, a symbolic link left at the name; else a hard link
};

class OlderFileWithASecondName : public ::testing::TestWithParam<SecondName> {};

TEST_P(OlderFileWithASecondName, KeepsEveryCaseAndIsLeftAsItWas) {
    constexpr int kCases = 4;
    const SecondName& c = GetParam();
    TempDir dir, elsewhere;
    build_springs(dir, kCases, {1, 3, 4}, 1.0);
    const RunResult first = statsolve(dir);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    std::map<std::string, Bytes> older;
    for (const std::string file : c.files) {
        const std::string other = c.symbolic ? elsewhere.file(file) : dir.file("bak" + file.substr(1));
        ASSERT_TRUE(testsupport::give_second_name(dir.file(file), other, c.symbolic)) << file;
        older[other] = testsupport::read_file(other);
    }
    // Cases 2 and 3 under twice the force.
    build_springs(dir, kCases, {2, 3}, 2.0);
    const RunResult again = statsolve(dir);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    for (const auto& [other, bytes] : older) EXPECT_TRUE(testsupport::read_file(other) == bytes) << other << " changed";
    for (const char* file : {"m.LCD", "m.STE"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(dir.file(file).c_str(), &st), 0) << file;
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << file << " is not a file of one name";
    }
    const Named n = named_blocks(dir);
    for (int k = 1; k <= kCases; ++k) {
        EXPECT_TRUE(n.lcd.count(k - 1) && n.ste.count(k - 1)) << "case " << k << " not named in both";
        EXPECT_EQ(check_springs(dir, k, k == 2 || k == 3 ? 2.0 : 1.0), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Statsolve, OlderFileWithASecondName,
    ::testing::Values(SecondName{"lcd_hard_link", {"m.LCD"}, false}, SecondName{"ste_hard_link", {"m.STE"}, false},
                      SecondName{"both_hard_links", {"m.LCD", "m.STE"}, false},
                      SecondName{"lcd_symbolic_link", {"m.LCD"}, true},
                      SecondName{"ste_symbolic_link", {"m.STE"}, true}),
    [](const ::testing::TestParamInfo<SecondName>& i) { return std::string(i.param.name); });

// A fault or a kill while the rerun copies an older file with a second name
// leaves the name holding the older file (never a cut or missing one, the
// other name as it was) and no copy behind it once the next run has run,
// which keeps every older case; a copy that completes keeps the older
// file's permission bits (a private file stays private).
struct CopyFault {
    const char* name;
    const char* file;  // the older file given a second name
    bool symbolic;
    int error;  // the copy's first write fails with it; 0: no fault
    bool kill;  // the run is killed at the copy's first write
};
void PrintTo(const CopyFault& c, std::ostream* os) { *os << c.name; }

class CopyOfAnOlderFile : public ::testing::TestWithParam<CopyFault> {};

TEST_P(CopyOfAnOlderFile, LeavesTheNameWholeAndPrivate) {
    const CopyFault& c = GetParam();
    std::vector<std::string> env;
    if (c.error || c.kill) {
#ifdef FAIL_CALL_SHIM
        env = {std::string("LD_PRELOAD=") + FAIL_CALL_SHIM, "FAIL_CALL_OPS=write", std::string("FAIL_CALL_FILES=") + c.file,
               "FAIL_CALL_AT=1", "FAIL_CALL_ONCE=1", "FAIL_CALL_ERRNO=" + std::to_string(c.error)};
        if (c.kill) env.push_back("FAIL_CALL_KILL=1");
#else
        GTEST_SKIP() << "no call-failing library in a sanitizer build (its run-time must be loaded first)";
#endif
    }
    constexpr int kCases = 4;
    TempDir dir, elsewhere;
    build_springs(dir, kCases, {1, 3, 4}, 1.0);
    const RunResult first = statsolve(dir);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const std::string name = dir.file(c.file);
    ASSERT_EQ(::chmod(name.c_str(), 0600), 0);
    const std::string other = c.symbolic ? elsewhere.file(c.file) : dir.file(std::string("bak") + (c.file + 1));
    ASSERT_TRUE(testsupport::give_second_name(name, other, c.symbolic));
    const Bytes older = testsupport::read_file(other);
    struct stat was {};
    ASSERT_EQ(::lstat(name.c_str(), &was), 0);
    build_springs(dir, kCases, {2, 3}, 2.0);
    const RunResult faulty = statsolve(dir, env);
    EXPECT_TRUE(testsupport::read_file(other) == older) << other << " changed";
    if (c.error || c.kill) {
        EXPECT_NE(faulty.exit_code, 0);
        if (c.error == ENOSPC) {
            EXPECT_TRUE(has(faulty.err, std::string("Error while writing to file ") + c.file + " - disk full"))
                << faulty.err;
        }
        if (c.error && c.error != ENOSPC) {
            EXPECT_TRUE(has(faulty.err, std::string("Error while writing to file ") + c.file + " - " +
                                            std::strerror(c.error)))
                << faulty.err;
        }
        // The name holds what it held: the older file's other name, or the
        // link to it.
        struct stat now {};
        ASSERT_EQ(::lstat(name.c_str(), &now), 0) << "the name was removed";
        EXPECT_TRUE(now.st_dev == was.st_dev && now.st_ino == was.st_ino) << "the name holds another file";
        EXPECT_TRUE(testsupport::read_file(name) == older);
        if (c.error) {
            EXPECT_FALSE(testsupport::file_exists(name + ".copy"));
        }
        // The next run keeps every older case.
        const RunResult next = statsolve(dir);
        ASSERT_EQ(next.exit_code, 0) << next.err;
    } else {
        ASSERT_EQ(faulty.exit_code, 0) << faulty.err;
    }
    EXPECT_TRUE(testsupport::read_file(other) == older) << other << " changed";
    EXPECT_FALSE(testsupport::file_exists(name + ".copy")) << "a copy left behind";
    struct stat st {};
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << "not a file of one name";
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the copy is readable by others";
    const Named n = named_blocks(dir);
    for (int k = 1; k <= kCases; ++k) {
        EXPECT_TRUE(n.lcd.count(k - 1) && n.ste.count(k - 1)) << "case " << k << " not named in both";
        EXPECT_EQ(check_springs(dir, k, k == 2 || k == 3 ? 2.0 : 1.0), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Statsolve, CopyOfAnOlderFile,
    ::testing::Values(CopyFault{"lcd_hard_link", "m.LCD", false, 0, false},
                      CopyFault{"ste_symbolic_link", "m.STE", true, 0, false},
                      CopyFault{"lcd_hard_link_disk_full", "m.LCD", false, ENOSPC, false},
                      CopyFault{"lcd_symbolic_link_io_error", "m.LCD", true, EIO, false},
                      CopyFault{"ste_hard_link_io_error", "m.STE", false, EIO, false},
                      CopyFault{"lcd_hard_link_killed", "m.LCD", false, 0, true},
                      CopyFault{"ste_symbolic_link_killed", "m.STE", true, 0, true}),
    [](const ::testing::TestParamInfo<CopyFault>& i) { return std::string(i.param.name); });

// ---- a failed open or read of ".LCD" or ".STE"

// A block of n x n x n hexahedra (one by default) clamped at z = 0, its top
// pulled in a direction of case c and run r of its own.
[[maybe_unused]] void build_block(const TempDir& dir, int run, const std::vector<int>& active, int n = 1) {
    ModelBuilder b(dir.path());
    testsupport::build_hexahedron_block(b, n);
    b.group(1, 45);
    b.material(1, {.young = 2.0e5, .poisson = 0.3});
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            b.support(testsupport::block_node(n, i, j, 0), 111);
            for (int c = 1; c <= 4; ++c)
                b.force(testsupport::block_node(n, i, j, n), {1.0 + run, 0.5 * c, -1.0 / (c + run)}, c);
        }
    for (int c = 1; c <= 4; ++c) b.case_word(c, 0);
    for (int c : active) b.active(c);
    ASSERT_TRUE(b.write());
}

[[maybe_unused]] void copy_results(const TempDir& from, const TempDir& to) {
    for (const char* f : {"m.LCD", "m.STE"}) {
        if (testsupport::file_exists(from.file(f))) {
            ASSERT_TRUE(testsupport::write_file(to.file(f), testsupport::read_file(from.file(f))));
        }
    }
}

#ifdef FAIL_CALL_SHIM
std::vector<std::string> fail_env(const std::string& ops, const std::string& log, int at, int error,
                                  bool once = true) {
    std::vector<std::string> env = {"LD_PRELOAD=" + std::string(FAIL_CALL_SHIM), "FAIL_CALL_OPS=" + ops,
                                    "FAIL_CALL_FILES=.LCD,.STE"};
    if (!log.empty()) env.push_back("FAIL_CALL_LOG=" + log);
    if (at > 0) {
        env.push_back("FAIL_CALL_AT=" + std::to_string(at));
        if (once) env.push_back("FAIL_CALL_ONCE=1");
        env.push_back("FAIL_CALL_ERRNO=" + std::to_string(error));
    }
    return env;
}

// The kinds ('o' open, 'd' read, 's' seek, 't' tell, 'w' write) of the
// calls of kinds `ops` on the two files in a whole run of `run` solving
// `active` in a copy of `start`.
std::string calls_of(const std::string& ops, const TempDir& start, int run, const std::vector<int>& active) {
    TempDir dir;
    copy_results(start, dir);
    build_block(dir, run, active);
    const RunResult r = statsolve(dir, fail_env(ops, dir.file("calls"), 0, 0));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const Bytes b = testsupport::read_file(dir.file("calls"));
    return std::string(b.begin(), b.end());
}
#endif

struct Sweep {
    const char* name;
    const char* ops;          // the kinds of call that fail
    std::vector<int> older;   // the cases run 1 solves (none: no older files)
    std::vector<int> solved;  // the cases run 2 solves, in order
    std::vector<int> next;    // the cases the whole run after it solves
    bool every_later = false;  // every later call of those kinds fails too
};

void PrintTo(const Sweep& s, std::ostream* os) { *os << s.name; }

[[maybe_unused]] bool holds(const std::vector<int>& cases, int c) { return std::find(cases.begin(), cases.end(), c) != cases.end(); }

// What is wrong with the cases the two files name (`got`): each file names
// the same cases; a case in `complete` (1-based) holds the values of the
// whole run 2 (`after`), any other case that run 2 solves holds one run's
// values or is named in neither, and a case it does not solve holds run 1's
// values (`before`) if run 1 solved it, else is named in neither.
[[maybe_unused]] std::string judge(const Named& got, const Named& before, const Named& after, const std::vector<int>& solved,
                  const std::vector<int>& complete) {
    for (int c = 0; c < formats::kLcdSlots; ++c) {
        const std::string which = "case " + std::to_string(c + 1);
        const bool in_lcd = got.lcd.count(c), in_ste = got.ste.count(c);
        if (in_lcd != in_ste) return which + " named in one file";
        const bool was = before.lcd.count(c) != 0;
        const bool first = in_lcd && was && got.lcd.at(c) == before.lcd.at(c) && got.ste.at(c) == before.ste.at(c);
        const bool second =
            in_lcd && after.lcd.count(c) && got.lcd.at(c) == after.lcd.at(c) && got.ste.at(c) == after.ste.at(c);
        if (holds(complete, c + 1)) {
            if (!second) return which + " completed by run 2 is lost";
        } else if (holds(solved, c + 1)) {
            if (in_lcd && !first && !second) return which + " is not one run's";
        } else if (in_lcd != was || (was && !first)) {
            return which + " lost run 1's values";
        }
    }
    return "";
}

class FailedCall : public ::testing::TestWithParam<Sweep> {};

// Run 2 fails one call of the sweep's kinds on ".LCD" or ".STE" (EIO at
// every call, and EACCES at every open), each call of a whole run in turn,
// or (every_later) that call and every later one of those kinds.
// It either completes as the whole run does, or it ends with exit code 1
// and one line that says which file it could not read (or write or make,
// for the opens that write); then each file names the same cases, every
// case run 2 does not solve holds run 1's values, every case it completed
// before the failing call holds its values, and a case it was solving holds
// one run's values or is named in neither; but when every later call fails,
// a commit that cannot put back what it wrote says so, and the files may
// then name different cases. A whole run after it keeps every case it does
// not solve and holds the values of those it solves.
TEST_P(FailedCall, EndsTheRunAndKeepsEveryStoredCase) {
#ifndef FAIL_CALL_SHIM
    GTEST_SKIP() << "no failing-call library in a sanitizer build (its run-time must be loaded first)";
#else
    const Sweep& s = GetParam();
    TempDir older, whole;
    if (!s.older.empty()) {
        build_block(older, 1, s.older);
        ASSERT_EQ(statsolve(older).exit_code, 0);
    }
    copy_results(older, whole);
    build_block(whole, 2, s.solved);
    ASSERT_EQ(statsolve(whole).exit_code, 0);
    const Named before = named_blocks(older), after = named_blocks(whole);
    const std::string calls = calls_of(s.ops, older, 2, s.solved);
    // The calls of run 2 up to the end of each case it solves.
    std::vector<std::size_t> done_after;
    for (std::size_t k = 1; k <= s.solved.size(); ++k)
        done_after.push_back(
            calls_of(s.ops, older, 2, std::vector<int>(s.solved.begin(), s.solved.begin() + static_cast<long>(k)))
                .size());
    ASSERT_EQ(done_after.back(), calls.size());
    ASSERT_GT(calls.size(), 0u);
    for (int error : {EIO, EACCES}) {
        for (std::size_t at = 1; at <= calls.size(); ++at) {
            if (error == EACCES && calls[at - 1] != 'o') continue;
            SCOPED_TRACE(std::string(error == EIO ? "EIO" : "EACCES") + " at call " + std::to_string(at) + " ('" +
                         calls[at - 1] + "')");
            TempDir dir;
            copy_results(older, dir);
            build_block(dir, 2, s.solved);
            const RunResult run =
                statsolve(dir, fail_env(s.ops, "", static_cast<int>(at), error, !s.every_later));
            const Named got = named_blocks(dir);
            if (run.exit_code == 0) {
                EXPECT_EQ(got, after) << "a run that fails says so";
            } else {
                ASSERT_EQ(run.exit_code, 1) << run.err;
                EXPECT_TRUE(has(run.err, "Error while reading file m.") ||
                            has(run.err, "Error while writing to file m.") || has(run.err, "Unable to create file m."))
                    << run.err;
                EXPECT_FALSE(has(run.err, "Problem solved")) << run.err;
                std::vector<int> complete;
                for (std::size_t k = 0; k < s.solved.size(); ++k)
                    if (at > done_after[k]) complete.push_back(s.solved[k]);
                if (!(s.every_later && has(run.err, "could not be put back as it was"))) {
                    EXPECT_EQ(judge(got, before, after, s.solved, complete), "") << run.err;
                }
            }
            build_block(dir, 2, s.next);
            const RunResult again = statsolve(dir);
            ASSERT_EQ(again.exit_code, 0) << again.err;
            if (s.next == s.solved)
                EXPECT_EQ(named_blocks(dir), after) << "after a whole run";
            else
                EXPECT_EQ(judge(named_blocks(dir), before, after, s.solved, s.next), "") << "after a whole run";
        }
    }
#endif
}

// Opens and reads of the older files, of a first run and of a rerun; the
// seeks, tells and writes of a rerun that adds a case and writes one again
// (one failing, or it and every later one), followed by a run of the new
// case alone.
INSTANTIATE_TEST_SUITE_P(Statsolve, FailedCall,
                         ::testing::Values(Sweep{"first_run", "open,read", {}, {1, 2, 3}, {1, 2, 3}},
                                           Sweep{"rerun", "open,read", {1, 2, 3, 4}, {2, 3}, {2, 3}},
                                           Sweep{"commit", "lseek,ftell,write", {1, 3, 4}, {2, 3}, {2}},
                                           Sweep{"commit_every_later_call", "lseek,ftell,write", {1, 3, 4}, {2, 3},
                                                 {2}, true}),
                         [](const ::testing::TestParamInfo<Sweep>& i) { return std::string(i.param.name); });

// The older file shrinks between the run's look at its length and its read
// of the header (the run is held before the second seek of the file, which
// follows the look at its end, the file cut to a few bytes, and the run
// continued; the files are longer than a stream's buffer, which the look at
// the end fills with the file's last block): the read that ends early is a
// read error, the run ends with exit code 1 and leaves both files as they
// are; it does not take the file for one cut short and start it anew.
TEST(OlderFileShrinks, AfterItsLengthIsTakenEndsTheRunAndKeepsTheFiles) {
#ifndef FAIL_CALL_SHIM
    GTEST_SKIP() << "no failing-call library in a sanitizer build (its run-time must be loaded first)";
#else
    constexpr int kSide = 3;
    TempDir older;
    build_block(older, 1, {1, 3, 4}, kSide);
    ASSERT_EQ(statsolve(older).exit_code, 0);
    constexpr std::size_t kLeft = 10;
    for (const char* file : {"m.LCD", "m.STE"}) {
        SCOPED_TRACE(file);
        const std::string other = file == std::string("m.LCD") ? "m.STE" : "m.LCD";
        TempDir dir;
        copy_results(older, dir);
        build_block(dir, 2, {2}, kSide);
        const Bytes kept_other = testsupport::read_file(dir.file(other));
        const Bytes start = testsupport::read_file(dir.file(file));
        ASSERT_GT(start.size(), 8192u);
        const Bytes left(start.begin(), start.begin() + kLeft);
        bool stopped = false;
        const RunResult run = testsupport::run_program(
            testsupport::program_path("statsolve"), {"m"}, "", dir.path(),
            {"LD_PRELOAD=" + std::string(FAIL_CALL_SHIM), "FAIL_CALL_OPS=lseek",
             std::string("FAIL_CALL_FILES=") + file, "FAIL_CALL_AT=2", "FAIL_CALL_STOP=1"},
            120, [&](int pid) {
                stopped = testsupport::wait_until_stopped(pid);
                if (stopped) stopped = testsupport::write_file(dir.file(file), left);
                ::kill(pid, SIGCONT);
            });
        ASSERT_TRUE(stopped);
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_TRUE(has(run.err, std::string("Error while reading file ") + file)) << run.err;
        EXPECT_FALSE(has(run.err, "Problem solved")) << run.err;
        EXPECT_TRUE(testsupport::read_file(dir.file(file)) == left) << "the file was started anew";
        EXPECT_TRUE(testsupport::read_file(dir.file(other)) == kept_other) << other << " changed";
    }
#endif
}

// ---- the report of a run the user ends

// An interrupt at each write of case 2's records or of the commits of a run
// of cases 1 to 3: the run ends with "Terminated by user", and the report
// says nothing after its error entry, whatever the worker still computes:
// no extremes, reactions or strain energy of a case the files do not keep.
TEST(TerminatedByUser, ReportEndsWithTheErrorEntry) {
#ifndef SIGNAL_WRITE_SHIM
    GTEST_SKIP() << "no write-signalling library in a sanitizer build (its run-time must be loaded first)";
#else
    const std::vector<std::string> shim = {"LD_PRELOAD=" + std::string(SIGNAL_WRITE_SHIM),
                                           "SIGNAL_WRITE_FILES=.LCD,.STE"};
    std::size_t writes = 0;
    {
        TempDir dir;
        build_block(dir, 1, {1, 2, 3});
        std::vector<std::string> env = shim;
        env.push_back("SIGNAL_WRITE_TRACE=" + dir.file("t"));
        ASSERT_EQ(statsolve(dir, env).exit_code, 0);
        const Bytes trace = testsupport::read_file(dir.file("t"));
        for (std::uint8_t b : trace) writes += b == '\n';
    }
    ASSERT_GT(writes, 2u);
    const std::string entry = "*** ERROR ***\n\nTerminated by user.\n";
    for (std::size_t n = 1; n <= writes; ++n) {
        SCOPED_TRACE("signalled at result-file write " + std::to_string(n));
        TempDir dir;
        build_block(dir, 1, {1, 2, 3});
        std::vector<std::string> env = shim;
        env.push_back("SIGNAL_WRITE_AT=" + std::to_string(n));
        const RunResult run = statsolve(dir, env);
        ASSERT_EQ(run.exit_code, 1) << run.err;
        ASSERT_TRUE(has(run.err, "Terminated by user")) << run.err;
        const std::string report = testsupport::read_text(dir.file("m.OUT"));
        const std::size_t at = report.find(entry);
        if (at == std::string::npos) {
            // The interrupt came after the worker had closed the whole
            // report (a slow run), which then takes no entry.
            EXPECT_TRUE(has(report, "T O T A L  S O L U T I O N  T I M E")) << report;
            continue;
        }
        EXPECT_EQ(report.substr(at + entry.size()), "") << "after the error entry";
    }
#endif
}

}  // namespace
