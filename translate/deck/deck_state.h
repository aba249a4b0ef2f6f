// Process-wide state of the deck reader, grouped in one context: the current
// line and its commands, the fields of the command being run, the repeat memory,
// the translator state that commands lean on, NUMOFF counts and companion flags.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <istream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace shell {
struct ModelStore;
}

namespace deck {

// Record capacity of the node- and element-indexed tables.
inline constexpr std::int32_t kRecordCapacity = 2048000;
// Node entries of an element record (fields 6..40).
inline constexpr int kElementNodeSlots = 35;
// Fields of an element record: its node count, its first node, its element
// coordinate system.
inline constexpr int kElemNodeCount = 5;
inline constexpr int kElemFirstNode = 6;
inline constexpr int kElemCsys = 41;
// Value positions of a real-constant record (fields 5..160).
inline constexpr int kRealPositions = 156;
// Words of an element-type record.
inline constexpr int kTypeRecordWords = 32;

// One line of the deck after squeezing: the kept characters and the positions
// (1-based, in the squeezed text) of every "$" that separates its commands.
struct DeckLine {
    std::string squeezed;
    std::vector<int> dollars;  // positions of the "$" signs, in order
    int part_count() const { return static_cast<int>(dollars.size()) + 1; }
};

// Fields of the command being run. field(1) is the command word.
struct CommandFields {
    std::vector<std::string> f;  // f[0] is field 1
    int format_flag = 0;         // 0 none, 1 R5.0-R5.2, 2 R5.3, 3 R5.5
    int letter = 0;              // first character of the word - 64
    std::string last_word;       // field 1 of the previous command
    int count() const { return static_cast<int>(f.size()); }
    const std::string& field(int k) const;
    const std::string& word() const { return field(1); }
};

// Repeat memory: the word of the last command run and, per field, the value a
// handler last read from it as a number (absent = blank).
struct SavedFields {
    std::string word;
    std::vector<std::optional<double>> values;  // index k = field k
    void clear() {
        word.clear();
        values.clear();
    }
};

// Context that commands lean on, and the number limits they check against.
struct TranslatorState {
    std::int32_t current_csys = 0;
    std::int32_t current_type = 1;
    std::int32_t current_mat = 1;
    std::int32_t current_real = 1;
    std::int32_t last_element = 0;
    std::int32_t last_node = 0;
    std::int32_t previous_node = 0;
    std::int32_t last_real_set = 0;
    std::int32_t last_cp_set = 0, highest_cp_set = 0;
    std::int32_t last_ce = 0, highest_ce = 0;
    std::int32_t circle_system = 0;
    std::int32_t curve_number = 0;
    std::int32_t real_constants_given = 0;

    std::int32_t node_limit = kRecordCapacity;
    std::int32_t element_limit = kRecordCapacity;
    std::int32_t mat_limit = 20000;
    std::int32_t real_limit = 20000;
    std::int32_t real_values_limit = kRealPositions;
    std::int32_t csys_limit = 500;
    std::int32_t type_limit = 5000;
    std::int32_t coupling_limit = 5000;
    std::int32_t keypoint_limit = 400;
    std::int32_t line_limit = 400, area_limit = 400, volume_limit = 400;
    std::int32_t curve_points_limit = 100;
};

struct NumoffCounts {
    std::int32_t node = 0, elem = 0, mat = 0, real = 0, ceqn = 0, type = 0, csys = 0;
};

// Set when a companion file replaces the deck's own commands of its kind.
struct CompanionFlags {
    int element = 0, node = 0, loadstep = 0, file28 = 0, material = 0;
    // Paths of the files found (the series is found again by number).
    std::string job_name;
    std::string file28_path, element_path, node_path, loadstep_path, material_path;
    // The deck's own file (device and inode; both 0 when not known): a name
    // that leads to it is never taken as a companion.
    std::uint64_t deck_device = 0, deck_inode = 0;
};

// Material temperatures and temperature tables of a run: the temperature
// list of MPTEMP/MPTGEN (locations 1..24) and the keys material x 100 + slot
// of the temperature tables in the order they first occur (table e = key e).
struct MaterialTables {
    static constexpr int kLocations = 24;
    float temps[kLocations + 1] = {};  // index = location
    int size = 0;
    std::vector<std::int64_t> keys;
    std::int64_t last_key = 0;
    std::int32_t last_number = 0;
};

// A coordinate-system transform kept from the store (rotation rows, origin).
struct TransformCacheEntry {
    bool valid = false;
    std::int32_t number = 0;
    int kind = 1;
    float t[12] = {};
};

// Element-line state of the tagged E/EN forms (one copy per form).
struct ElementLineState {
    int node_count = 0;
    int first_expected = 1;
    int last_expected = 0;
};

// A file the reader takes lines from, its lines cut by the line-end rule of
// platform::LineSplitter (LF, CR LF, a bare CR, CR CR LF, LF CR) and kept
// whole, whatever their length. A block command that meets a line that is not
// its own hands it back, so that the deck loop runs it. A read that fails
// ends the lines as the end of the file does, and is kept in `read_error`.
struct LineSource {
    std::istream* in = nullptr;  // one of the two
    std::FILE* file = nullptr;
    std::optional<std::string> pushed;
    bool ended = false;
    int read_error = 0;            // the system error of a read that failed, 0 when none did
    std::int64_t line_number = 0;  // 1-based number of the line last taken
    std::string name;  // a companion file's name, for its notes; empty for the deck
    // Bytes of a line kept: the rest of a longer line is read and dropped.
    std::size_t longest = SIZE_MAX;
    bool next(std::string& line);  // false at end of file or on a read error
    void push_back(std::string line) {
        pushed = std::move(line);
        --line_number;  // taken again by the next call
    }

private:
    platform::LineSplitter lines_;
    std::vector<char> buffer_;  // bytes read and not yet cut into lines: from at_ to end_
    std::size_t at_ = 0, end_ = 0;
    bool read_more();  // false at the end of the file or on a read error
};

// Window services the reader uses. Tests replace them; read_deck fills them
// from the shell when they are empty.
struct DeckServices {
    std::function<void(const std::string& word)> show_word;  // row 4, column 5
    std::function<void(const std::string& text)> stop_box;   // message, stop icon
    std::function<bool(const std::string& text)> ask_ok;     // OK/Cancel question; true = OK
    std::function<void()> abort;                             // Cancel: end the run
    // A line that names what the reader refused or skipped and why (a deck line
    // with a field that is not a number, a block line that cannot be read).
    std::function<void(const std::string& text)> note;
};

// Notes of one run: the first few are shown one by one, the rest counted and
// told once at the end of the reading. Repetitions of a repeat that were
// refused without a box or note of their own (a box of the same text as one
// the repeat showed, a refusal of a deck line already told, the repetitions
// that a repeat ended early would only have refused again) are counted apart.
inline constexpr int kNotesShown = 20;
struct NoteCounts {
    int shown = 0;
    std::int64_t held = 0;         // deck lines whose note was not shown
    std::int64_t repetitions = 0;  // refused repetitions not told one by one
};

// The repeat being run, if any: set for each repetition by the repeat loop.
struct RepeatRun {
    bool active = false;
    bool refused_untold = false;  // this repetition was refused and told nothing
    bool futile = false;          // every further repetition would be refused the same way
    bool warning = false;         // the box being shown warns and refuses nothing
    // Each field of the repeated command read as a number, on first use
    // (index k = field k; 0 for every absent field): every repetition reads
    // the same fields, and a long field costs its length once, not once per
    // repetition. Cleared when a continuation line adds fields.
    struct Number {
        bool read = false;
        bool is_number = false;
        double value = 0.0;
    };
    std::vector<Number> numbers;
};

struct DeckContext {
    shell::ModelStore* store = nullptr;
    DeckServices ui;
    DeckLine line;
    CommandFields cmd;
    SavedFields saved;
    TranslatorState ts;
    NumoffCounts numoff;
    CompanionFlags companion;
    MaterialTables materials;
    std::int32_t area_keypoints[4] = {};  // keypoints of the next area (A), read by the mesher
    ElementLineState r50, r55;
    int all_mode = 0, all_index = 0;  // the run of codes started by ALL
    NoteCounts notes;
    RepeatRun repeat;
    std::set<std::int32_t> asked;       // ANSYS element numbers already asked about
    std::set<std::string> asked_names;  // element names outside the name table already asked about
    std::string last_shown;             // command word last written to the screen
    LineSource* reading = nullptr;      // current reading file
    // Serial number of the deck line being run (one per deck_run_line), the
    // serial of the line last told that a command was refused and that of the
    // line last told that its coordinate system is not defined, so that a
    // line is told once however many of its commands, repetitions or points
    // fail.
    std::uint64_t line_serial = 0;
    // Repetitions the repeats of this run have run, each weighed by its
    // fields: bounded for the whole run by twice the record capacity.
    std::int64_t repeat_work = 0;
    bool repeat_work_told = false;  // a repeat left with nothing to run was told
    std::uint64_t refusal_noted_serial = UINT64_MAX;
    std::uint64_t global_fallback_serial = UINT64_MAX;
    // The last forward and the last inverse transform read from the store, so
    // that a run of nodes in one system reads its record once.
    TransformCacheEntry csys_forward, csys_inverse;
    // Record buffer of the field-range transfers: word k holds field k of one
    // record (integers pass through it as reals). Sized for the longest record
    // that a transfer moves (an element record, 96 words).
    double record_buffer[97] = {};
};

}  // namespace deck
