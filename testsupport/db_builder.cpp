// Problem-database builder: keeps records in memory and writes each table
// through formats' table-file writer, with the header's counters rewritten
// at the end as the pre-processor leaves them.
#include "testsupport/db_builder.h"

#include <cstring>

#include "formats/table_file.h"

namespace testsupport {

// Only stores the sizes; no file is touched before write(). A max_records of 0 lets write() derive
// the capacity from the records.
TableBuilder::TableBuilder(std::string ext, std::uint32_t words, std::uint32_t max_records,
                           std::uint32_t descriptor_pages)
    : ext_(std::move(ext)), words_(words), max_records_(max_records), descriptor_pages_(descriptor_pages) {}

// Creates the record on first use, zero-filled and with its own number in word 0; the setters all
// come through here.
std::vector<std::uint32_t>& TableBuilder::record(std::uint32_t number) {
    auto [it, fresh] = records_.try_emplace(number);
    if (fresh) {
        it->second.assign(words_, 0);
        if (!it->second.empty()) it->second[0] = number;
    }
    return it->second;
}

TableBuilder& TableBuilder::set_u32(std::uint32_t number, std::uint32_t word, std::uint32_t value) {
    auto& r = record(number);
    // A word past the record's end is ignored, though the record itself has been created by then.
    if (word < r.size()) r[word] = value;
    return *this;
}

TableBuilder& TableBuilder::set_i32(std::uint32_t number, std::uint32_t word, std::int32_t value) {
    return set_u32(number, word, static_cast<std::uint32_t>(value));
}

TableBuilder& TableBuilder::set_f32(std::uint32_t number, std::uint32_t word, float value) {
    std::uint32_t u;
    // The bit pattern is stored, not a converted number: 1.0f becomes 0x3F800000.
    std::memcpy(&u, &value, sizeof u);
    return set_u32(number, word, u);
}

TableBuilder& TableBuilder::set_f64(std::uint32_t number, std::uint32_t word, double value) {
    std::uint64_t u;
    std::memcpy(&u, &value, sizeof u);
    // Low half first: 1.0 puts 0 in the given word and 0x3FF00000 in the next, so a double needs
    // two words inside the record.
    set_u32(number, word, static_cast<std::uint32_t>(u));
    return set_u32(number, word + 1, static_cast<std::uint32_t>(u >> 32));
}

std::uint32_t TableBuilder::get_u32(std::uint32_t number, std::uint32_t word) const {
    const auto it = records_.find(number);
    // Unlike the setters, reading creates no record; an absent record or word reads as 0.
    return it != records_.end() && word < it->second.size() ? it->second[word] : 0;
}

TableBuilder& TableBuilder::set_words(std::uint32_t number, std::uint32_t first,
                                      const std::vector<std::uint32_t>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) set_u32(number, first + static_cast<std::uint32_t>(i), values[i]);
    return *this;
}

TableBuilder& TableBuilder::set_reals(std::uint32_t number, std::uint32_t first, const std::vector<float>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) set_f32(number, first + static_cast<std::uint32_t>(i), values[i]);
    return *this;
}

bool TableBuilder::write(const std::string& path) const {
    std::uint32_t capacity = max_records_;
    // The last key is the highest record number: records 2 and 7 need room for 7. An empty table
    // still gets a capacity of 1.
    if (capacity == 0) capacity = records_.empty() ? 1 : records_.rbegin()->first;
    formats::TableWriter w;
    bool ok = formats::table_writer_create(w, path, words_, capacity, descriptor_pages_) == formats::TableStatus::ok;
    for (const auto& [number, words] : records_) {
        if (!ok) break;
        // The writer gets the number when it creates the record, and the words from index 1 on
        // follow. A changed word 0 is therefore not passed on, and one-word records need no second
        // call.
        ok = formats::table_writer_create_record(w, number) == formats::TableStatus::ok &&
             (words.size() < 2 ||
              formats::table_writer_put_words(w, number, 1, std::span(words).subspan(1)) == formats::TableStatus::ok);
    }
    // An opened file is closed even after a failure, and a failing close makes the result false as
    // well.
    bool closed = w.file == nullptr || formats::table_writer_close(w, true) == formats::TableStatus::ok;
    return ok && closed;
}

ProblemBuilder::ProblemBuilder(std::string dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {}

TableBuilder& ProblemBuilder::table(const std::string& ext, std::uint32_t words, std::uint32_t max_records,
                                    std::uint32_t descriptor_pages) {
    auto it = tables_.find(ext);
    // The first call for an extension fixes the table's sizes; later calls return the same table
    // and ignore their other arguments.
    if (it == tables_.end()) it = tables_.emplace(ext, TableBuilder(ext, words, max_records, descriptor_pages)).first;
    return it->second;
}

std::string ProblemBuilder::problem_path() const { return dir_ + "/" + name_; }

bool ProblemBuilder::write() const {
    bool ok = true;
    // The write stands before "&& ok", so one failed table does not keep the rest from being
    // written. The extension is appended as it is and must bring its own dot.
    for (const auto& [ext, t] : tables_) ok = t.write(problem_path() + ext) && ok;
    return ok;
}

}  // namespace testsupport
