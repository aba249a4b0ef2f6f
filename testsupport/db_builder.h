// Problem-database builder for tests and examples: tables of fixed-size
// records set word by word (integers, reals) and written through the formats
// table-file writer as "<dir>/<name><EXT>". Word 0 of a record is its number.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

class TableBuilder {
public:
    // `descriptor_pages` 0: D = ceil(8W / P) as the writing rule computes it.
    // `max_records` 0: the highest record number set when the table is written.
    TableBuilder(std::string ext, std::uint32_t words, std::uint32_t max_records, std::uint32_t descriptor_pages = 0);

    const std::string& ext() const { return ext_; }
    std::uint32_t words() const { return words_; }
    std::uint32_t max_records() const { return max_records_; }

    // Creates record `number` (1-based) when absent; all its words zero but
    // word 0. Returns its words (size W).
    std::vector<std::uint32_t>& record(std::uint32_t number);
    TableBuilder& set_i32(std::uint32_t number, std::uint32_t word, std::int32_t value);
    TableBuilder& set_u32(std::uint32_t number, std::uint32_t word, std::uint32_t value);
    TableBuilder& set_f32(std::uint32_t number, std::uint32_t word, float value);
    // An f64 in words `word` and `word` + 1, low word first.
    TableBuilder& set_f64(std::uint32_t number, std::uint32_t word, double value);
    // Word `word` of record `number` as written so far (0 when not set).
    std::uint32_t get_u32(std::uint32_t number, std::uint32_t word) const;
    // Words first .. first + n - 1 (integers as given).
    TableBuilder& set_words(std::uint32_t number, std::uint32_t first, const std::vector<std::uint32_t>& values);
    TableBuilder& set_reals(std::uint32_t number, std::uint32_t first, const std::vector<float>& values);

    // Writes the table to `path`; records are created in increasing number.
    // False when the writer fails or a record lies outside 1..R.
    bool write(const std::string& path) const;

private:
    std::string ext_;
    std::uint32_t words_;
    std::uint32_t max_records_;
    std::uint32_t descriptor_pages_;
    std::map<std::uint32_t, std::vector<std::uint32_t>> records_;
};

// A set of tables named after one problem in one folder.
class ProblemBuilder {
public:
    ProblemBuilder(std::string dir, std::string name);
    // The table with this extension, made on first use with the given layout.
    TableBuilder& table(const std::string& ext, std::uint32_t words, std::uint32_t max_records,
                        std::uint32_t descriptor_pages = 0);
    // "<dir>/<name>"
    std::string problem_path() const;
    bool write() const;

private:
    std::string dir_;
    std::string name_;
    std::map<std::string, TableBuilder> tables_;
};

}  // namespace testsupport
