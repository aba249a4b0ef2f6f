// Writing side of the element stress file "<problem>.STE" for the static
// solver: one load case's block per call, reusing a file only when its
// header, element table and case table are what this run writes for the
// model, and starting anew otherwise. Offsets stay within the file's signed
// 32-bit words.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "formats/ste.h"

namespace elements {

// Process-wide state of the open file between ste_open_case and ste_close_case.
struct SteFileState {
    std::FILE* stream = nullptr;
    formats::SteHeader header;
    std::int32_t slots[formats::kSteCaseSlots] = {};  // the case table as the file holds it
    std::int64_t block_offset = 0;
    bool new_block = false;
    std::vector<float> words;  // one record being written
};
extern SteFileState ste_file;

// Bytes of the record of element `rec` of the loaded model (0 for springs
// and masses, which have none): the one rule of record lengths that the
// block length, the element table and the records written all follow.
std::int64_t ste_record_bytes(const std::uint32_t* rec);
// Block length in bytes of the loaded model (sum of its record lengths).
std::int64_t ste_case_bytes();
// The element table of the loaded model: per element number, 1 + the word
// offset of its record in a case block, 0 for a number without a record.
// For a model whose block fits the file's offsets (formats::ste_block_fits).
std::vector<std::int32_t> ste_element_table();
// Node positions of a record in the element file's node order.
int ste_node_positions(const std::uint32_t* record, int nodes_with_coords);
// Opens or creates the file for the current load case, and with it the
// ".LCD" (frame::lcd_open_file); un-names, in one commit in both files, the
// case when its block is written again and every case that only one of the
// two files names; positions at the case's block.
void ste_open_case();
void ste_create();
// Writes `words` floats at the current position.
void ste_write_words(const float* words, int count);
// Completes the case of `block_bytes` bytes (ste_case_bytes, as its records
// were written): the element table (first block only, ste_element_table) is
// written, and the header and slot that name the block are staged for the
// ".LCD" commit that names the case there (frame::lcd_close_case), after
// which the file is closed.
void ste_close_case(std::int64_t block_bytes);

}  // namespace elements
