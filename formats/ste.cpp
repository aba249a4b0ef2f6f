// Encoding of the ".STE" element stress layout (see ste.h): the header, the
// sextet order of the file and the four record builders. Integers inside the
// records are stored as floats, as the layout asks.
#include "formats/ste.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "formats/endian.h"
#include "formats/record_codec.h"

namespace formats {

// Words not set here stay 0, among them the cases stored and the block length, so
// ste_counted_bytes of a new header equals ste_data_offset. With a highest element of 10 that is
// 80 + 400 + 40 = 520 bytes.
SteHeader ste_new_header(std::int32_t highest_element, std::int32_t element_count, std::int32_t node_count) {
    SteHeader h;
    h.w[kSteWordHeaderLength] = kSteHeaderWords;
    h.w[kSteWordCaseTable] = kSteCaseSlots;
    h.w[kSteWordElementTable] = highest_element;
    h.w[kSteWordHighestElement] = highest_element;
    h.w[kSteWordElementCount] = element_count;
    h.w[kSteWordCaseSlots] = kSteCaseSlots;
    h.w[kSteWordNodeCount] = node_count;
    return h;
}

namespace {

// The header's field table: word i at byte 4i.
template <class Io, class H>
void ste_header_fields(Io& io, H& h) {
    for (int i = 0; i < kSteHeaderWords; ++i) io(4 * static_cast<std::size_t>(i), h.w[i]);
}

}  // namespace

void ste_encode_header(const SteHeader& h, std::uint8_t out[4 * kSteHeaderWords]) {
    encode_record(h, out, 4 * kSteHeaderWords, [](auto& io, auto& r) { ste_header_fields(io, r); });
}

void ste_decode_header(const std::uint8_t in[4 * kSteHeaderWords], SteHeader& h) {
    decode_record(in, h, [](auto& io, auto& r) { ste_header_fields(io, r); });
}

bool ste_slots_usable(const std::int32_t slots[kSteCaseSlots], const SteHeader& h, std::int64_t file_size) {
    const std::int64_t block = 4 * static_cast<std::int64_t>(h.w[kSteWordBlockWords]);
    const std::int64_t stored = h.w[kSteWordCasesStored];
    const std::int64_t first = ste_data_offset(h);
    // The range test on the count comes first: it bounds the size of the vector below and keeps
    // the product well inside 64 bits.
    if (stored < 0 || stored > kSteCaseSlots || file_size < first + stored * block) return false;
    std::vector<bool> taken(static_cast<std::size_t>(stored), false);
    for (int k = 0; k < kSteCaseSlots; ++k) {
        const std::int64_t at = slots[k];
        if (at == 0) continue;
        // Without element records every stored case names the one empty
        // block at the data's start.
        if (block == 0 && at == first) continue;
        // An offset must be a whole number of blocks past the data start. With a start of 520 and
        // 200-byte blocks, 920 gives index 2, which is accepted when at least 3 blocks are
        // counted, while 900 fails the remainder test.
        if (block <= 0 || at < first || (at - first) % block != 0) return false;
        const std::int64_t index = (at - first) / block;
        // A block already taken by another slot is refused, since rewriting one case would then
        // change the other. Counted blocks left untaken are accepted.
        if (index >= stored || taken[static_cast<std::size_t>(index)]) return false;
        taken[static_cast<std::size_t>(index)] = true;
    }
    return true;
}

// With a start of 520, 200-byte blocks, three counted blocks and slots naming 520 and 920, the
// result is 720. If all three were named it would be 1120, just past them. With a block length of
// 0, either return gives the data start.
std::int64_t ste_free_block(const std::int32_t slots[kSteCaseSlots], const SteHeader& h) {
    const std::int64_t block = 4 * static_cast<std::int64_t>(h.w[kSteWordBlockWords]);
    const std::int64_t first = ste_data_offset(h);
    for (std::int64_t i = 0; i < h.w[kSteWordCasesStored]; ++i) {
        bool named = false;
        for (int k = 0; k < kSteCaseSlots; ++k) named = named || slots[k] == first + i * block;
        if (!named) return first + i * block;
    }
    return ste_counted_bytes(h);
}

// The packed form is the upper triangle row by row, so its diagonal sits at 0, 3 and 5; the file
// wants the diagonal first. Values narrow to float here.
void ste_sextet(float out[6], const double p[6]) {
    out[0] = static_cast<float>(p[0]);  // xx
    out[1] = static_cast<float>(p[3]);  // yy
    out[2] = static_cast<float>(p[5]);  // zz
    out[3] = static_cast<float>(p[1]);  // xy
    out[4] = static_cast<float>(p[2]);  // xz
    out[5] = static_cast<float>(p[4]);  // yz
}

namespace {

float f(double v) { return static_cast<float>(v); }

// The formula uses the principal stresses through their squared differences alone, so their order
// does not matter. Stresses 100, 0, 0 give sqrt((0 + 10000 + 10000) / 2) = 100, and three equal
// stresses give 0.
double von_mises_of(const double s[3]) {
    return std::sqrt(((s[1] - s[2]) * (s[1] - s[2]) + (s[0] - s[2]) * (s[0] - s[2]) + (s[0] - s[1]) * (s[0] - s[1])) /
                     2.0);
}

// Clears the `words` words of a record and writes its head: element number,
// record length, element type and node count.
void begin_record(float* out, int words, std::int32_t element, std::int32_t type, int n) {
    // Clearing first lets the builders set just the words they have values for; the gaps in each
    // layout below rely on being 0 from here.
    std::memset(out, 0, sizeof(float) * static_cast<std::size_t>(words));
    // Numbers stored as floats are exact up to 16,777,216.
    out[0] = f(element);
    out[1] = f(words);
    out[2] = f(type);
    out[3] = f(n);
}

// The three principal stresses followed by their von Mises stress.
void principal_words(float* out, const double p[3]) {
    for (int k = 0; k < 3; ++k) out[k] = f(p[k]);
    out[3] = f(von_mises_of(p));
}

}  // namespace

// Eight nodes give 29 + 64 = 93 words, and `out` needs room for all of them before the call. Word
// 4 and words 24 to 27 stay 0.
int ste_build_solid(float* out, const SteSolidValues& v) {
    const int words = ste_solid_words(v.n);
    begin_record(out, words, v.element, v.type, v.n);
    out[5] = 1.0f;
    out[6] = f(v.error);
    ste_sextet(out + 7, v.strain);
    out[13] = f(v.energy_density);
    ste_sextet(out + 14, v.centre);
    principal_words(out + 20, v.principal);
    out[28] = f(v.energy);
    for (int j = 0; j < v.n; ++j) {
        // Each node takes 8 words: its number, six stresses and a last word left 0.
        float* e = out + 29 + 8 * j;
        e[0] = f(v.node_numbers[j]);
        ste_sextet(e + 1, v.node_stress[j]);
    }
    return words;
}

// The top and bottom surfaces use the same pattern 15 words apart: sextet at 29 and 44, principal
// stresses with von Mises at 35 and 50. Words 7 to 14, 39 to 43 and 54 to 58 stay 0. Four nodes
// give 59 + 60 = 119 words.
int ste_build_shell(float* out, const SteShellValues& v) {
    const int words = ste_shell_words(v.n);
    begin_record(out, words, v.element, v.type, v.n);
    out[4] = 1.0f;
    out[5] = 1.0f;
    out[6] = f(v.error);
    ste_sextet(out + 15, v.strain_top);
    out[21] = f(v.energy_density);
    ste_sextet(out + 22, v.strain_bottom);
    out[28] = f(v.energy);
    ste_sextet(out + 29, v.centre_top);
    principal_words(out + 35, v.principal_top);
    ste_sextet(out + 44, v.centre_bottom);
    principal_words(out + 50, v.principal_bottom);
    for (int j = 0; j < v.n; ++j) {
        // Each node takes 15 words: its number, the top sextet at 1 and the bottom one at 8, with
        // words 7 and 14 left 0.
        float* e = out + 59 + 15 * j;
        e[0] = f(v.node_numbers[j]);
        ste_sextet(e + 1, v.node_top[j]);
        ste_sextet(e + 8, v.node_bottom[j]);
    }
    return words;
}

int ste_build_beam(float* out, std::int32_t element, std::int32_t type, int n, const std::uint32_t* node_numbers,
                   const float (*end_words)[10]) {
    const int words = ste_beam_words(n);
    begin_record(out, words, element, type, n);
    for (int j = 0; j < n; ++j) {
        // Two ends give 7 + 24 = 31 words, the second end starting at word 19. Within an end, word
        // 7 stays 0 between the moments and the stresses, which is why the ten input values are
        // copied in two runs.
        float* e = out + 7 + 12 * j;
        e[0] = f(node_numbers[j]);
        for (int k = 0; k < 6; ++k) e[1 + k] = end_words[j][k];
        for (int k = 0; k < 4; ++k) e[8 + k] = end_words[j][6 + k];
    }
    return words;
}

int ste_build_truss(float* out, std::int32_t element, std::int32_t type, double axial_force, double axial_stress) {
    // The node count is fixed at 2 and no node numbers are stored; words 4 to 6, 8 and 10 stay 0.
    begin_record(out, kSteTrussWords, element, type, 2);
    out[7] = f(axial_force);
    out[9] = f(axial_stress);
    return kSteTrussWords;
}

}  // namespace formats
