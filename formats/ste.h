// Layout of the element stress file "<problem>.STE": a 20-word header, a case
// table of 100 byte offsets, an element table (record word offset + 1 per
// element number) and case blocks of float records. Words are 32-bit
// little-endian; all offsets in the file are signed 32-bit values. The
// header codec follows the field-table convention of record_codec.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace formats {

constexpr std::int32_t kSteHeaderWords = 20;
constexpr std::int32_t kSteCaseSlots = 100;
constexpr std::int64_t kSteMaxOffset = 0x7FFFFFFF;  // largest offset the file's words hold

// Header words (indexes into SteHeader::w).
enum SteHeaderWord : int {
    kSteWordHeaderLength = 0,  // 20
    kSteWordCaseTable = 1,     // S, length of the case table in words (100)
    kSteWordElementTable = 2,  // highest element number = element table length
    kSteWordHighestElement = 3,
    kSteWordElementCount = 4,
    kSteWordCaseSlots = 5,  // 100
    kSteWordCasesStored = 6,
    kSteWordBlockWords = 7,   // W, 0 until the first case is finished
    kSteWordSetOrdinals = 8,  // 0 from the solvers; 1 in translated files, whose case table adds set ordinals
    kSteWordNodeCount = 9,
};

struct SteHeader {
    std::int32_t w[kSteHeaderWords] = {};
};

SteHeader ste_new_header(std::int32_t highest_element, std::int32_t element_count, std::int32_t node_count);
void ste_encode_header(const SteHeader& h, std::uint8_t out[4 * kSteHeaderWords]);
void ste_decode_header(const std::uint8_t in[4 * kSteHeaderWords], SteHeader& h);
// Byte offset of the case table slot k and of element e's table entry (1-based e).
inline std::int64_t ste_slot_offset(int k) { return 4 * kSteHeaderWords + 4 * static_cast<std::int64_t>(k); }
inline std::int64_t ste_element_entry_offset(const SteHeader& h, std::int32_t e) {
    return 4 * kSteHeaderWords + 4 * static_cast<std::int64_t>(h.w[kSteWordCaseTable]) +
           4 * static_cast<std::int64_t>(e - 1);
}
// First data byte D.
inline std::int64_t ste_data_offset(const SteHeader& h) {
    return 4 * kSteHeaderWords + 4 * (static_cast<std::int64_t>(h.w[kSteWordCaseTable]) + h.w[kSteWordElementTable]);
}

// True when the case table `slots` (the first kSteCaseSlots words) of a file
// of `file_size` bytes with header `h` may be reused: every stored case's
// offset starts one of the header's counted blocks (word 6, of word 7's
// length, from byte D on), no two cases share a block, and the file holds
// every counted block (ste_counted_bytes). With a block length of 0 (a
// model without element records) every stored case names the one empty
// block at byte D. A counted block that no slot
// names (left by a case un-named while it was written again) belongs to no
// case, and neither do bytes after the last counted block.
bool ste_slots_usable(const std::int32_t slots[kSteCaseSlots], const SteHeader& h, std::int64_t file_size);
// The length of the header, tables and counted blocks of header `h`.
inline std::int64_t ste_counted_bytes(const SteHeader& h) {
    return ste_data_offset(h) +
           static_cast<std::int64_t>(h.w[kSteWordCasesStored]) * 4 * static_cast<std::int64_t>(h.w[kSteWordBlockWords]);
}
// Offset of the lowest counted block that no slot of `slots` names, else of
// the block after the counted ones.
std::int64_t ste_free_block(const std::int32_t slots[kSteCaseSlots], const SteHeader& h);
// True when a block of `bytes` bytes at byte `offset` stays within the
// offsets that the file's signed 32-bit words can hold.
inline bool ste_block_fits(std::int64_t offset, std::int64_t bytes) {
    return offset >= 0 && bytes >= 0 && offset + bytes <= kSteMaxOffset;
}

// Record lengths in words; n = node positions of the record.
inline std::int32_t ste_solid_words(int n) { return 29 + 8 * n; }
inline std::int32_t ste_shell_words(int n) { return 59 + 15 * n; }
inline std::int32_t ste_beam_words(int n) { return 7 + 12 * n; }
constexpr std::int32_t kSteTrussWords = 11;

// A packed tensor (xx, xy, xz, yy, yz, zz) as the file's sextet (xx, yy, zz, xy, xz, yz).
void ste_sextet(float out[6], const double packed[6]);

// Record builders: each fills `out` (room for its word count) and returns the word count.
struct SteSolidValues {
    std::int32_t element = 0, type = 0, n = 0;
    double error = 0, energy_density = 0, energy = 0;
    double strain[6] = {};                        // packed
    double centre[6] = {};                        // packed
    double principal[3] = {};                     // of the centre stress, largest first
    const std::uint32_t* node_numbers = nullptr;  // n
    const double (*node_stress)[6] = nullptr;     // n packed tensors
};
int ste_build_solid(float* out, const SteSolidValues& v);

struct SteShellValues {
    std::int32_t element = 0, type = 0, n = 0;
    double error = 0, energy_density = 0, energy = 0;
    double strain_top[6] = {}, strain_bottom[6] = {};
    double centre_top[6] = {}, centre_bottom[6] = {};
    double principal_top[3] = {}, principal_bottom[3] = {};
    const std::uint32_t* node_numbers = nullptr;
    const double (*node_top)[6] = nullptr;
    const double (*node_bottom)[6] = nullptr;
};
int ste_build_shell(float* out, const SteShellValues& v);

// Beam: per end the 10 kept words: forces Fx Fy Fz, moments Mx My Mz, then the
// axial, two bending and the torsional stress.
int ste_build_beam(float* out, std::int32_t element, std::int32_t type, int n, const std::uint32_t* node_numbers,
                   const float (*end_words)[10]);
int ste_build_truss(float* out, std::int32_t element, std::int32_t type, double axial_force, double axial_stress);

}  // namespace formats
