// freqsolve over older result files that the user made read-only: a ".LCM"
// (mode 0444 or 0000) or ".DD3" (0444) in a folder the user may write. The
// run is made by a user who is not root (root may write any file), or, for
// root, with the opening of the file for writing refused by a preloaded
// library. The run ends with exit code 1 and the message of a file it cannot
// create, and both older files stay as they were, their modes too: a file
// the user protected is neither removed nor replaced.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "testsupport/model_builder.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::ModelBuilder;
using testsupport::RunResult;
using testsupport::TempDir;
using Bytes = std::vector<std::uint8_t>;

void build_masses(const TempDir& dir) {
    ModelBuilder b(dir.path());
    testsupport::build_point_masses(b, {{1.0, {100, 200, 300}}, {2.0, {400, 500, 600}}});
    b.frequency_options({.modes = 3});
    ASSERT_TRUE(b.write());
}

// The user the runs are made by: the test's own when it is not root, else
// "nobody" (uid 0 when there is none).
struct User {
    uid_t uid = 0;
    gid_t gid = 0;
};

User run_user() {
    if (::geteuid() != 0) return {::geteuid(), ::getegid()};
    const passwd* nobody = ::getpwnam("nobody");
    return nobody ? User{nobody->pw_uid, nobody->pw_gid} : User{};
}

// freqsolve in `dir` as `user`: for another user than the test's, through
// setpriv, from a copy of the program in the folder (which that user can
// reach wherever the build lies), every file of the folder that user's.
RunResult freqsolve_as(const TempDir& dir, const User& user, const std::vector<std::string>& env = {}) {
    const std::string program = testsupport::program_path("freqsolve");
    if (user.uid == ::geteuid())
        return testsupport::run_program(program, {"m"}, "", dir.path(), env, 120);
    const std::string copy = dir.file("freqsolve");
    std::error_code ec;
    std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << ec.message();
    ::chmod(copy.c_str(), 0755);
    ::chmod(dir.path().c_str(), 0777);
    for (const std::string& f : testsupport::list_files(dir.path()))
        EXPECT_EQ(::chown(dir.file(f).c_str(), user.uid, user.gid), 0) << f;
    std::vector<std::string> with_home = env;
    with_home.push_back("HOME=" + dir.path());
    const RunResult r = testsupport::run_program(
        testsupport::find_on_path("setpriv"),
        {"--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid), "--clear-groups", copy, "m"},
        "", dir.path(), with_home, 120);
    std::remove(copy.c_str());
    return r;
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct ReadOnly {
    const char* name;
    const char* file;  // the file made read-only
    mode_t mode;
    bool shim;  // the opening for writing refused by the preloaded library, as root
};

void PrintTo(const ReadOnly& c, std::ostream* os) { *os << c.name; }

const ReadOnly kReadOnly[] = {
    {"mode_file_read_only", "m.LCM", 0444, false},
    {"mode_file_without_any_access", "m.LCM", 0000, false},
    {"node_mass_file_read_only", "m.DD3", 0444, false},
    {"mode_file_refused_to_root", "m.LCM", 0444, true},
};

class ReadOnlyResultFile : public ::testing::TestWithParam<ReadOnly> {};

TEST_P(ReadOnlyResultFile, IsNeitherRemovedNorReplaced) {
    const ReadOnly& c = GetParam();
    User user;
    std::vector<std::string> env;
    if (c.shim) {
#ifndef FAIL_CALL_SHIM
        GTEST_SKIP() << "no failing-call library in a sanitizer build (its run-time must be loaded first)";
#else
        env = {std::string("LD_PRELOAD=") + FAIL_CALL_SHIM, "FAIL_CALL_OPS=open",
               std::string("FAIL_CALL_FILES=") + c.file, "FAIL_CALL_AT=1", "FAIL_CALL_ONCE=1",
               "FAIL_CALL_ERRNO=" + std::to_string(EACCES)};
        user = {::geteuid(), ::getegid()};
#endif
    } else {
        user = run_user();
        if (user.uid == 0) GTEST_SKIP() << "no user but root to run as";
        if (user.uid != ::geteuid() && !testsupport::program_on_path("setpriv"))
            GTEST_SKIP() << "no setpriv to run as another user";
    }
    TempDir dir;
    build_masses(dir);
    const RunResult first = freqsolve_as(dir, user);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const Bytes lcm = testsupport::read_file(dir.file("m.LCM")), dd3 = testsupport::read_file(dir.file("m.DD3"));
    ASSERT_FALSE(lcm.empty());
    ASSERT_FALSE(dd3.empty());
    ASSERT_EQ(::chmod(dir.file(c.file).c_str(), c.mode), 0);
    const RunResult run = freqsolve_as(dir, user, env);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find(std::string("Unable to create file ") + c.file + " - permission denied"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(mode_of(dir.file(c.file)), c.mode);
    ::chmod(dir.file(c.file).c_str(), 0644);
    EXPECT_TRUE(testsupport::read_file(dir.file("m.LCM")) == lcm) << "m.LCM changed";
    EXPECT_TRUE(testsupport::read_file(dir.file("m.DD3")) == dd3) << "m.DD3 changed";
}

INSTANTIATE_TEST_SUITE_P(Freqsolve, ReadOnlyResultFile, ::testing::ValuesIn(kReadOnly),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
