// Layout of the nodal results file "<problem>.LCD": 80-byte records, a header
// record with 100 load-case slots in records 2 to 11, then per stored case one
// block of node records. All words little-endian; offsets are 64-bit here.
// Encoders and decoders follow the field-table convention of record_codec.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace formats {

constexpr std::int32_t kLcdRecordSize = 80;
constexpr std::int32_t kLcdSlots = 100;
constexpr std::int32_t kLcdFirstRecord = 12;  // first node record of a new file
constexpr std::int32_t kLcdFormat = 2;
constexpr std::size_t kLcdHeaderBytes = 880;  // header record and the slot area

// One load-case slot: first record of its block and its node record count
// (0 = case not stored).
struct LcdSlot {
    std::int32_t first = 0;
    std::int32_t count = 0;
};

struct LcdHeader {
    std::int32_t next_record = kLcdFirstRecord;  // w0
    std::int32_t record_size = kLcdRecordSize;   // w1
    std::int32_t slot_count = kLcdSlots;         // w2
    std::int32_t highest_node = 0;               // w3
    std::int32_t cases_stored = 0;               // w4
    std::int32_t node_count = 0;                 // w5
    std::int32_t format = kLcdFormat;            // w6
    LcdSlot slot[kLcdSlots] = {};
};

// One node record.
struct LcdNodeRecord {
    std::uint32_t node = 0;       // database node number
    double displacement[6] = {};  // translations x, y, z, rotations x, y, z
    float force[6] = {};          // reaction forces x, y, z, moments x, y, z
    float force7 = 0.0f;          // a seventh reaction (DOF code 7) of translated results; 0 from the solvers
};

// A new file's header for a model.
LcdHeader lcd_new_header(std::int32_t node_count, std::int32_t highest_node);
void lcd_encode_header(const LcdHeader& h, std::uint8_t out[kLcdHeaderBytes]);
void lcd_decode_header(const std::uint8_t in[kLcdHeaderBytes], LcdHeader& h);
// True when an existing file's header may be reused for this model: it is
// what the solvers write for it. The fixed words match exactly, every slot of
// a case not stored is {0, 0}, the stored blocks hold node_count records each,
// lie from the first data record on without overlapping and before the next
// free record (which follows the last block written by one unused record,
// as each new block leaves; a block that no slot names any more keeps its
// place below it), and the file holds every record before the next free one
// (lcd_counted_bytes). Bytes after those belong to no case.
bool lcd_header_usable(const LcdHeader& h, std::int32_t node_count, std::int32_t highest_node, std::int64_t file_size);
// The length of the records that header `h` counts: the header area and
// every block below its next free record.
std::int64_t lcd_counted_bytes(const LcdHeader& h);
// First record of the block for a case not stored: the lowest place below
// the next free record where `node_count` records and the unused record
// after them overlap no stored block (a block no slot names any more), else
// the next free record.
std::int32_t lcd_free_block(const LcdHeader& h, std::int32_t node_count);
// lcd_header_usable on the header area `bytes` of a file, whose bytes that no
// field names must be 0 as well.
bool lcd_file_reusable(const std::uint8_t bytes[kLcdHeaderBytes], std::int32_t node_count, std::int32_t highest_node,
                       std::int64_t file_size);
// Byte offset of 1-based record r.
inline std::int64_t lcd_record_offset(std::int32_t r) { return static_cast<std::int64_t>(r - 1) * kLcdRecordSize; }
void lcd_encode_node(const LcdNodeRecord& n, std::uint8_t out[kLcdRecordSize]);
void lcd_decode_node(const std::uint8_t in[kLcdRecordSize], LcdNodeRecord& n);

}  // namespace formats
