// The deck reading loop: squeezing a line, cutting it into commands at "$",
// splitting a command into fields, the repeat command and the field readers.
// Lines and fields are kept whole, whatever their length.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <limits>
#include <sstream>
#include <utility>
#include <vector>

#include "translate/deck/deck_reader.h"
#include "translate/deck/keywords.h"
#include "translate/deck/numtext.h"
#include "translate/shell/utility.h"

namespace deck {

namespace {
const std::string kEmpty;
// Fields of a repeated command that weigh as much as one repetition more.
constexpr std::int64_t kFieldsPerRepetition = 32;
}

const std::string& CommandFields::field(int k) const {
    if (k < 1 || k > count()) return kEmpty;
    return f[static_cast<std::size_t>(k - 1)];
}

bool LineSource::read_more() {
    constexpr std::size_t kChunk = 1 << 16;
    if (buffer_.size() < kChunk) buffer_.resize(kChunk);
    at_ = end_ = 0;
    if (file != nullptr) {
        errno = 0;
        end_ = std::fread(buffer_.data(), 1, buffer_.size(), file);
        if (std::ferror(file)) read_error = errno ? errno : EIO;
    } else if (in != nullptr) {
        in->read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        end_ = static_cast<std::size_t>(in->gcount());
        if (in->bad()) read_error = EIO;
    }
    // Bytes read before a failed read are not taken: the text is not whole.
    if (read_error != 0) end_ = 0;
    return end_ > 0;
}

bool LineSource::next(std::string& line) {
    if (pushed) {
        line = std::move(*pushed);
        pushed.reset();
        ++line_number;
        return true;
    }
    for (;;) {
        using Got = platform::LineSplitter::Got;
        Got got = Got::End;
        if (at_ < end_) {
            const char* at = buffer_.data() + at_;
            got = lines_.take(at, buffer_.data() + end_, longest);
            at_ = static_cast<std::size_t>(at - buffer_.data());
        } else if (!ended && read_more()) {
            continue;
        } else {
            ended = true;
            if (read_error == 0) got = lines_.finish();
        }
        if (got == Got::More) continue;
        if (got == Got::End) {
            line.clear();
            return false;
        }
        line.swap(lines_.line());  // a Line, or the kept start of a LongLine
        ++line_number;
        return true;
    }
}

void squeeze_line(std::string_view raw, DeckLine& out) {
    out.squeezed.clear();
    out.dollars.clear();
    const std::size_t len = raw.size();
    for (std::size_t i = 0; i < len; ++i) {
        const char c = raw[i];
        const char n = i + 1 < len ? raw[i + 1] : ' ';
        if (c == '!') break;
        if (c == ' ' && (n == '!' || n == '*')) break;
        bool keep;
        if (!out.squeezed.empty() && out.squeezed.back() == ',')
            keep = c != ' ';
        else
            keep = c != ' ' || (n != ' ' && n != ',');
        if (!keep) continue;
        out.squeezed += c;
        if (c == '$') out.dollars.push_back(static_cast<int>(out.squeezed.size()));
    }
}

bool deck_read_line(DeckContext& d, LineSource& file) {
    d.reading = &file;
    std::string raw;
    if (!file.next(raw)) {
        d.line = DeckLine{};
        return false;
    }
    squeeze_line(raw, d.line);
    return true;
}

namespace {

bool is_separator(unsigned char c) { return c <= ' ' || c == ','; }

// Closes the open token as the next field, or as a release tag.
void close_token(CommandFields& cmd, std::string& token) {
    std::string_view head(token.data(), token.size() < 4 ? token.size() : 4);
    if (head == "R5.0" || head == "R5.1" || head == "R5.2")
        cmd.format_flag = 1;
    else if (head == "R5.3")
        cmd.format_flag = 2;
    else if (head == "R5.5")
        cmd.format_flag = 3;
    else
        cmd.f.push_back(token);
    token.clear();
}

// Splits text into fields, appending them: a comma always ends a field (also
// an empty one), blanks and control characters end an open token, "*" ends
// the scan. A "*" that starts a token, or that stands in the command word,
// begins a comment and the open token is dropped; inside a later field (3*2)
// it is part of the field, which keeps its text up to the next separator, so
// that a reader of it refuses the command instead of losing the field. With
// tags, release tags set the format flag instead of becoming fields.
void scan_fields(CommandFields& cmd, std::string_view text, bool tags) {
    std::string token;
    bool open = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!is_separator(c)) {
            if (c == '*') {
                if (open && (cmd.count() >= 1 || !tags)) {
                    while (i < text.size() && !is_separator(static_cast<unsigned char>(text[i]))) {
                        char t = text[i++];
                        if (t >= 'a' && t <= 'z') t = static_cast<char>(t - 'a' + 'A');
                        token += t;
                    }
                    cmd.f.push_back(token);
                }
                return;  // the rest is a comment
            }
            if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
            token += static_cast<char>(c);
            open = true;
            continue;
        }
        if (open || c == ',') {
            if (tags)
                close_token(cmd, token);
            else {
                cmd.f.push_back(token);
                token.clear();
            }
            open = false;
        }
    }
    if (open) {
        if (tags)
            close_token(cmd, token);
        else
            cmd.f.push_back(token);
    }
}

int letter_of(const std::string& word) {
    if (word.empty()) return ' ' - 64;
    return static_cast<unsigned char>(word[0]) - 64;
}

}  // namespace

int deck_split_fields(DeckContext& d, int part) {
    CommandFields& cmd = d.cmd;
    cmd.f.clear();
    cmd.format_flag = 0;
    cmd.letter = 0;
    const DeckLine& line = d.line;
    std::size_t start = part <= 1 ? 0 : static_cast<std::size_t>(line.dollars[static_cast<std::size_t>(part - 2)]);
    std::size_t end = part <= static_cast<int>(line.dollars.size())
                          ? static_cast<std::size_t>(line.dollars[static_cast<std::size_t>(part - 1)] - 1)
                          : line.squeezed.size();
    if (start > line.squeezed.size()) start = line.squeezed.size();
    if (end < start) end = start;
    scan_fields(cmd, std::string_view(line.squeezed).substr(start, end - start), true);
    if (cmd.count() > 1 && cmd.f[0].empty()) cmd.f[0] = cmd.last_word;
    if (cmd.count() == 0) cmd.f.emplace_back();
    cmd.last_word = cmd.f[0];
    cmd.letter = letter_of(cmd.f[0]);
    return cmd.letter < 1 ? 1 : 0;
}

void deck_read_continuation(DeckContext& d) {
    if (d.reading == nullptr) return;
    std::string raw;
    if (!d.reading->next(raw)) return;
    // The fields read so far keep their numbers; the new ones are read on use.
    scan_fields(d.cmd, raw, false);
}

bool is_repeat_word(const std::string& word, std::int64_t& count) {
    count = 0;
    if (word.size() < 2 || word[0] != 'R' || word[1] != 'P') return false;
    if (word.size() == 2) return true;  // "RP" alone repeats 0 times
    std::size_t i = 2;
    bool neg = false;
    if (word[i] == '+' || word[i] == '-') neg = word[i++] == '-';
    if (i >= word.size()) return false;
    std::int64_t n = 0;
    for (; i < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9') return false;
        if (n > 1000000000000LL) return false;
        n = n * 10 + (word[i] - '0');
    }
    count = neg ? -n : n;
    return true;
}

namespace {

// While a repeat runs, a stop box of the same text as one that an earlier
// repetition of it showed is not shown again, and neither is any box once
// the repeat has shown kNotesShown of them; a repetition so refused, or
// refused by a note of a deck line already told, is counted, and the count is
// told at the end of the deck. A repetition that finds every further one
// would be refused the same way ends the repeat; the repetitions left are
// counted as refused. A command refused at every one of millions of
// repetitions thus says so once and costs no more than one repetition.
class RepeatScope {
public:
    explicit RepeatScope(DeckContext& d) : d_(d), box_(std::move(d.ui.stop_box)) {
        d_.ui.stop_box = [this](const std::string& text) {
            if (shown_.size() >= static_cast<std::size_t>(kNotesShown) ||
                std::find(shown_.begin(), shown_.end(), text) != shown_.end()) {
                // A warning held back refuses nothing.
                if (!d_.repeat.warning) d_.repeat.refused_untold = true;
                return;
            }
            shown_.push_back(text);
            if (box_) box_(text);
        };
        d_.repeat = RepeatRun{};
        d_.repeat.active = true;
    }
    ~RepeatScope() {
        d_.ui.stop_box = std::move(box_);
        d_.repeat = RepeatRun{};
    }
    RepeatScope(const RepeatScope&) = delete;
    RepeatScope& operator=(const RepeatScope&) = delete;

    // Runs n repetitions; the number run (none for a count of 0 or below,
    // which thus takes nothing from the deck's repetitions).
    std::int64_t run(std::int64_t n) {
        if (n <= 0) return 0;
        // Fields that a repetition adds from a continuation line are its own:
        // the next repetition starts from the repeat line's fields again.
        const std::size_t fields = d_.cmd.f.size();
        for (std::int64_t i = 0; i < n; ++i) {
            d_.repeat.refused_untold = false;
            d_.repeat.futile = false;
            deck_dispatch(d_);
            if (d_.cmd.f.size() > fields) {
                d_.cmd.f.resize(fields);
                if (d_.repeat.numbers.size() > fields + 1) d_.repeat.numbers.resize(fields + 1);
            }
            if (d_.repeat.refused_untold) ++d_.notes.repetitions;
            if (d_.repeat.futile) {
                d_.notes.repetitions += n - i - 1;
                return i + 1;
            }
        }
        return n;
    }

private:
    DeckContext& d_;
    std::function<void(const std::string&)> box_;
    std::vector<std::string> shown_;  // texts of the boxes shown by this repeat
};

}  // namespace

void deck_repeat_futile(DeckContext& d) {
    if (d.repeat.active) d.repeat.futile = true;
}

void deck_warning_box(DeckContext& d, const std::string& text) {
    if (!d.ui.stop_box) return;
    d.repeat.warning = true;
    d.ui.stop_box(text);
    d.repeat.warning = false;
}

std::string message_quote(std::string_view text) {
    constexpr std::size_t kQuoted = 60;
    std::string shown;
    for (char c : text) {
        if (shown.size() >= kQuoted) {
            shown += "...";
            break;
        }
        shown += (static_cast<unsigned char>(c) < ' ' || c == 127) ? '?' : c;
    }
    return shown;
}

void deck_run_line(DeckContext& d) {
    d.last_shown.clear();
    ++d.line_serial;
    for (int p = 1; p <= d.line.part_count(); ++p) {
        if (deck_split_fields(d, p) == 1) continue;
        const std::string& word = d.cmd.word();
        if (word != d.last_shown) {
            d.last_shown = word;
            if (d.ui.show_word) d.ui.show_word(word.substr(0, 20));
        }
        std::int64_t n = 1;
        if (is_repeat_word(word, n)) {
            const std::string repeat_word = word;
            // The repeated command sees this line's fields as increments to the
            // values its previous run left in the repeat memory.
            d.cmd.f[0] = d.saved.word;
            d.cmd.letter = letter_of(d.saved.word);
            if (d.saved.word.empty()) n = 0;
            // No repetition past the record capacity can add anything, and a count
            // beyond it would only keep the reader busy.
            if (n > d.ts.node_limit) {
                deck_note(d, "Line " + std::to_string(deck_line_number(d)) + ": " + message_quote(repeat_word) +
                                 " repeats " + message_quote(d.saved.word) + " past the capacity of " +
                                 std::to_string(d.ts.node_limit) + " records; it is repeated " +
                                 std::to_string(d.ts.node_limit) + " times");
                n = d.ts.node_limit;
            }
            // All the repeats of a run together do no more than two repeats as
            // long as the capacity (enough to fill the node and the element
            // table), each repetition weighed by its fields, so that a deck of
            // many repeats costs no more than that either.
            const std::int64_t total = 2 * static_cast<std::int64_t>(d.ts.node_limit);
            const std::int64_t weight = 1 + static_cast<std::int64_t>(d.cmd.count()) / kFieldsPerRepetition;
            const std::int64_t allowed = std::max<std::int64_t>(0, total - d.repeat_work) / weight;
            if (n > allowed && allowed == 0 && d.repeat_work_told) {
                // Told once: the repetitions of later repeats are counted.
                d.notes.repetitions += n;
                n = 0;
            } else if (n > allowed) {
                d.repeat_work_told = allowed == 0;
                deck_note(d, "Line " + std::to_string(deck_line_number(d)) + ": " + message_quote(repeat_word) +
                                 " repeats " + message_quote(d.saved.word) + " past the " + std::to_string(total) +
                                 " repetitions that the repeats of a deck run in all; " +
                                 (allowed == 0 ? std::string("it is not repeated")
                                               : "it is repeated " + std::to_string(allowed) + " times"));
                n = allowed;
            }
            d.repeat_work += RepeatScope(d).run(n) * weight;
        } else {
            d.saved.clear();
            deck_dispatch(d);
        }
        d.saved.word = d.cmd.word();
    }
}

void deck_run_file(DeckContext& d, LineSource& file) {
    while (deck_read_line(d, file)) deck_run_line(d);
}

// ---------------------------------------------------------------- field readers

namespace {

double saved_value(const DeckContext& d, int k) {
    if (k < 0 || static_cast<std::size_t>(k) >= d.saved.values.size()) return 0.0;
    return d.saved.values[static_cast<std::size_t>(k)].value_or(0.0);
}

void save_value(DeckContext& d, int k, double v) {
    if (k < 0) return;
    if (static_cast<std::size_t>(k) >= d.saved.values.size()) d.saved.values.resize(static_cast<std::size_t>(k) + 1);
    d.saved.values[static_cast<std::size_t>(k)] = v;
}

// True for the first refusal told of the deck line being run. Without a
// reading file there is no line to tell once, and every refusal is told.
bool first_refusal_of_line(DeckContext& d) {
    if (d.reading == nullptr) return true;
    if (d.refusal_noted_serial == d.line_serial) return false;
    d.refusal_noted_serial = d.line_serial;
    return true;
}

void note_field(DeckContext& d, int k, const std::string& what, const std::string& shown) {
    deck_refusal_note(d, "Line " + std::to_string(deck_line_number(d)) + ": " + message_quote(d.cmd.word()) +
                             " field " + std::to_string(k) + " \"" + message_quote(shown) + "\" " + what +
                             "; the command is ignored");
}

void note_field(DeckContext& d, int k, const std::string& what) { note_field(d, k, what, d.cmd.field(k)); }

void note_not_a_number(DeckContext& d, int k) { note_field(d, k, "is not a number"); }

template <typename T>
std::string range_text(T min, T max) {
    std::ostringstream out;
    out << std::setprecision(std::numeric_limits<T>::digits10 + 1) << min << ".." << max;
    return out.str();
}

// A value outside its range. Under a repeat the value refused is the field's
// increment added to what the previous repetition left, and that value is
// quoted, not the field.
template <typename T>
void note_outside(DeckContext& d, int k, T value, T min, T max) {
    std::ostringstream shown;
    shown << std::setprecision(std::numeric_limits<T>::digits10 + 1) << value;
    note_field(d, k, "is outside " + range_text(min, max), d.repeat.active ? shown.str() : d.cmd.field(k));
}

}  // namespace

void field_note_outside(DeckContext& d, int k, std::int32_t min, std::int32_t max) {
    note_outside(d, k, static_cast<std::int32_t>(saved_value(d, k)), min, max);
}

std::int64_t deck_line_number(const DeckContext& d) { return d.reading ? d.reading->line_number : 0; }

void deck_note(DeckContext& d, const std::string& text) {
    if (d.notes.shown >= kNotesShown) {
        ++d.notes.held;
        return;
    }
    ++d.notes.shown;
    if (!d.ui.note) return;
    // A line of a companion command file is named with its file.
    if (d.reading != nullptr && !d.reading->name.empty())
        d.ui.note(d.reading->name + ": " + text);
    else
        d.ui.note(text);
}

void deck_refusal_note(DeckContext& d, const std::string& text) {
    if (first_refusal_of_line(d))
        deck_note(d, text);
    else if (d.repeat.active)
        d.repeat.refused_untold = true;
}

void deck_refuse(DeckContext& d, const std::string& command, const std::string& why) {
    deck_refusal_note(d, "Line " + std::to_string(deck_line_number(d)) + ": " + message_quote(command) + " refused: " + why);
}

void deck_notes_end(DeckContext& d, const std::string& lines) {
    const auto count = [](std::int64_t n, const std::string& one, const std::string& more) {
        return std::to_string(n) + (n == 1 ? one : more);
    };
    if (d.notes.held > 0 && d.ui.note)
        d.ui.note(count(d.notes.held, " more " + lines + " was ignored or skipped",
                        " more " + lines + "s were ignored or skipped"));
    if (d.notes.repetitions > 0 && d.ui.note)
        d.ui.note(count(d.notes.repetitions, " more repetition was refused", " more repetitions were refused"));
    d.notes = NoteCounts{};
}

namespace {

// Field k read as a number (field_number); while a repeat runs, once for all
// its repetitions.
bool field_as_number(DeckContext& d, int k, double& value) {
    const CommandFields& cmd = d.cmd;
    if (!d.repeat.active) return field_number(cmd.field(k), value);
    const std::size_t i = k < 1 || k > cmd.count() ? 0 : static_cast<std::size_t>(k);
    if (d.repeat.numbers.size() <= i) d.repeat.numbers.resize(i + 1);
    RepeatRun::Number& n = d.repeat.numbers[i];
    if (!n.read) {
        n.is_number = field_number(cmd.field(k), n.value);
        n.read = true;
    }
    value = n.value;
    return n.is_number;
}

int get_int(DeckContext& d, std::int32_t& value, std::int32_t def, std::int32_t min, std::int32_t max, int k,
            bool tell_range) {
    std::int64_t a = 0;
    double any = 0.0;
    if (!field_as_number(d, k, any)) {
        note_not_a_number(d, k);
        value = def;
        return 1;
    }
    const bool ok = number_to_int(any, a);
    std::int64_t b = static_cast<std::int64_t>(saved_value(d, k));
    std::int64_t v = ok ? a + b : 0;
    save_value(d, k, static_cast<double>(v));
    if (!ok || v < INT32_MIN || v > INT32_MAX) {
        // A number that does not fit is never cut into another value.
        note_field(d, k, "does not fit an integer");
        value = def;
        return 1;
    }
    value = v == 0 ? def : static_cast<std::int32_t>(v);
    if ((min != 0 || max != 0) && (value < min || value > max)) {
        if (tell_range) note_outside(d, k, value, min, max);
        return 1;
    }
    return 0;
}

}  // namespace

int field_get_int(DeckContext& d, std::int32_t& value, std::int32_t def, std::int32_t min, std::int32_t max, int k) {
    return get_int(d, value, def, min, max, k, true);
}

int field_probe_int(DeckContext& d, std::int32_t& value, std::int32_t def, std::int32_t min, std::int32_t max, int k) {
    return get_int(d, value, def, min, max, k, false);
}

int field_get_real(DeckContext& d, float& value, float def, float min, float max, int k) {
    double read = 0.0;
    if (!field_as_number(d, k, read)) {
        note_not_a_number(d, k);
        value = def;
        return 1;
    }
    float a = static_cast<float>(read);
    float b = static_cast<float>(saved_value(d, k));
    float v = static_cast<float>(static_cast<double>(a) + static_cast<double>(b));
    save_value(d, k, static_cast<double>(v));
    if (!std::isfinite(v)) {
        note_field(d, k, "does not fit a single-precision real");
        value = def;
        return 1;
    }
    value = v == 0.0f ? def : v;
    if (min + max != 0.0f && (value > max || value < min)) {
        note_outside(d, k, value, min, max);
        return 1;
    }
    return 0;
}

void field_loop_defaults(std::int32_t first, std::int32_t last, std::int32_t& inc, std::int32_t& min,
                         std::int32_t& max) {
    std::int64_t diff = static_cast<std::int64_t>(last) - first;
    if (diff > 0) {
        inc = 1;
        min = 1;
        max = static_cast<std::int32_t>(diff);
    } else if (diff == 0) {
        inc = 1;
        min = 1;
        max = 1;
    } else {
        inc = -1;
        min = static_cast<std::int32_t>(diff);
        max = -1;
    }
}

int field_get_range(DeckContext& d, std::int32_t first_default, std::int32_t limit, std::int32_t& first,
                    std::int32_t& last, std::int32_t& inc, std::int64_t& count) {
    std::int32_t lo = 0, hi = 0;
    count = 0;
    if (field_get_int(d, first, first_default, 1, limit, 2) != 0) return 1;
    if (field_get_int(d, last, first, 1, limit, 3) != 0) return 1;
    field_loop_defaults(first, last, inc, lo, hi);
    if (field_get_int(d, inc, inc, lo, hi, 4) != 0 || inc == 0) return 1;
    count = (static_cast<std::int64_t>(last) - first + inc) / inc;
    return 0;
}

bool field_is(const DeckContext& d, int k, std::string_view label) { return d.cmd.field(k) == label; }

int field_probe_dof_code(DeckContext& d, int k, int& code) {
    static const struct {
        const char* label;
        int code;
    } kLabels[] = {{"FX", 1},   {"UX", 1},   {"FY", 2}, {"UY", 2},   {"PRES", 2}, {"FZ", 3},
                   {"UZ", 3},   {"VOLT", 3}, {"MX", 4}, {"ROTX", 4}, {"HEAT", 4}, {"MY", 5},
                   {"ROTY", 5}, {"FLOW", 5}, {"MZ", 6}, {"ROTZ", 6}, {"TEMP", 7}};
    // ALL stands for the codes of the table, 1 to 7, and for no more.
    constexpr int kLastCode = 7;
    const std::string& f = d.cmd.field(k);
    for (const auto& l : kLabels) {
        if (f == l.label) {
            code = l.code;
            d.all_mode = 0;
            d.all_index = 0;
            return 0;
        }
    }
    if (f == "ALL") {
        code = 1;
        d.all_mode = 7;
        d.all_index = 1;
        return 0;
    }
    if (d.all_mode == 7 && d.all_index < kLastCode) {
        code = ++d.all_index;
        return 0;
    }
    return 1;
}

int field_dof_code(DeckContext& d, int k, int& code) {
    if (field_probe_dof_code(d, k, code) == 0) return 0;
    note_field(d, k, "is not a known label");
    return 1;
}

}  // namespace deck
