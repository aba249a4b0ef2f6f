// Tests of the diagnostic log: nothing without -info, the byte scrambling at
// the positions the layout fixes, line breaks after 60 characters, decoding
// back to the messages, empty messages, the key from the settings store and a
// log that cannot be opened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "solver/frame/database.h"
#include "solver/frame/diaglog.h"
#include "solver/frame/model.h"
#include "testsupport/temp_dir.h"

namespace {

using namespace frame;
using testsupport::TempDir;

class DiagLog : public ::testing::Test {
protected:
    void SetUp() override {
        info_log_close();
        diag_log = DiagLogState{};
        model.reset();
        // Keep the settings store inside the test folder.
        const char* old = std::getenv("XDG_CONFIG_HOME");
        saved_config_ = old ? old : "";
        had_config_ = old != nullptr;
        setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
        db_state.problem_path = dir.file("beam");
        db_state.base_offset = db_base_name_offset(db_state.problem_path);
        db_state.path_set = true;
    }
    void TearDown() override {
        info_log_close();
        diag_log = DiagLogState{};
        db_state.path_set = false;
        db_state.problem_path.clear();
        model.reset();
        if (had_config_)
            setenv("XDG_CONFIG_HOME", saved_config_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    std::string log_text() {
        if (diag_log.stream) std::fflush(diag_log.stream);
        return testsupport::read_text(dir.file("beam.bbx"));
    }
    TempDir dir;

private:
    std::string saved_config_;
    bool had_config_ = false;
};

TEST_F(DiagLog, NothingWithoutInfo) {
    EXPECT_EQ(info_log("k11.n = %d\n", 12), 0);
    EXPECT_FALSE(testsupport::file_exists(dir.file("beam.bbx")));
}

// Byte p of the output is the message byte rotated left by p mod 7 bits and
// XORed with key byte p mod 38: positions 0, 7 and 14 are not rotated.
TEST_F(DiagLog, ScrambledBytesAtFixedPositions) {
    model.options = kOptionInfo;
    const std::string msg = "AAAAAAAAAAAAAAAB";  // 16 bytes
    ASSERT_EQ(info_log("%s", msg.c_str()), 16);
    const std::string text = log_text();
    ASSERT_EQ(text.substr(0, 2), "b1");
    const unsigned char* key = diag_log_key();
    auto pair_at = [&](int p) { return std::stoi(text.substr(2 + 2 * static_cast<std::size_t>(p), 2), nullptr, 16); };
    EXPECT_EQ(pair_at(0), 0x41 ^ key[0]);
    EXPECT_EQ(pair_at(7), 0x41 ^ key[7]);
    EXPECT_EQ(pair_at(14), 0x41 ^ key[14]);
    EXPECT_EQ(pair_at(1), 0x82 ^ key[1]);    // 0100 0001 rotated by 1
    EXPECT_EQ(pair_at(3), 0x0A ^ key[3]);    // rotated by 3: 0000 1010
    EXPECT_EQ(pair_at(15), 0x84 ^ key[15]);  // 'B' 0100 0010 at p = 15 rotated by 1
    for (char c : text.substr(2)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
}

TEST_F(DiagLog, LineBreaksAndDecoding) {
    model.options = kOptionInfo;
    const std::string first(29, 'x');  // fills the first line: marker + 58 digits
    ASSERT_EQ(info_log("%s", first.c_str()), 29);
    const std::string line = log_text();
    ASSERT_EQ(line.size(), 61u);
    EXPECT_EQ(line[60], '\n');
    EXPECT_EQ(info_log("%s", ""), 0);  // nothing written, position unchanged
    EXPECT_EQ(diag_log.position, 29u);
    ASSERT_EQ(info_log("\n k11.n = %d\n k22.n = %d\n", 1234, 56), 27);
    ASSERT_EQ(info_log("%s", std::string(40, 'y').c_str()), 40);
    const std::string text = log_text();
    // Later lines hold 30 pairs; no line end after the last pair.
    std::size_t start = text.find('\n') + 1;
    std::size_t second = text.find('\n', start);
    EXPECT_EQ(second - start, 60u);
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text.size(), 2 + 2 * (29u + 27u + 40u) + 3);  // 96 pairs: lines of 29, 30, 30, 7 pairs
    std::string decoded;
    ASSERT_TRUE(diag_log_decode(text, diag_log_key(), decoded));
    EXPECT_EQ(decoded, first + "\n k11.n = 1234\n k22.n = 56\n" + std::string(40, 'y'));
}

TEST_F(DiagLog, KeyFromTheSettingsStore) {
    struct Case {
        const char* value;
        bool used;
    };
    const std::string custom(37, 'Q');
    for (const Case& c : {Case{custom.c_str(), true}, Case{"too short", false}}) {
        diag_log = DiagLogState{};
        ASSERT_TRUE(platform::settings_write("Software\\Brenholt\\Ostrel", "LogKey", c.value));
        const unsigned char* key = diag_log_key();
        const std::string expected = c.used ? custom : std::string(kDefaultLogKey);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(key), 37), expected) << c.value;
        EXPECT_EQ(key[37], 0);
    }
}

TEST_F(DiagLog, UnopenableLogDropsMessages) {
    model.options = kOptionInfo;
    db_state.problem_path = dir.file("missing/beam");
    EXPECT_EQ(info_log("lost %d\n", 1), 0);
    EXPECT_EQ(diag_log.stream, nullptr);
    db_state.problem_path = dir.file("beam");
    EXPECT_EQ(info_log("kept\n"), 5);
    std::string decoded;
    ASSERT_TRUE(diag_log_decode(log_text(), diag_log_key(), decoded));
    EXPECT_EQ(decoded, "kept\n");
}

TEST(DiagLogDecode, MalformedTextIsRejected) {
    std::string out;
    for (const char* text : {"", "x1", "b1z0", "b1a"})
        EXPECT_FALSE(diag_log_decode(text, reinterpret_cast<const unsigned char*>(kDefaultLogKey), out)) << text;
}

}  // namespace
