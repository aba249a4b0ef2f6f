// Reading a temperature result file step by step: the header and the
// directory are checked once per open file, so that reading every step of a
// file of many steps reads its directory once, not once per step; each
// step's temperatures are its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "formats/hto.h"

namespace {

constexpr std::int32_t kNodes = 2;
constexpr std::int32_t kSteps = 600;

// A transient file of kSteps saved steps of kNodes nodes; node n of step s
// holds the temperature 10 s + n.
std::vector<std::uint8_t> many_steps() {
    formats::HtoHeader h;
    h.slots = formats::hto_directory_slots(kSteps);
    h.last_step = kSteps;
    h.saved_steps = kSteps;
    h.node_count = kNodes;
    h.highest_node = kNodes;
    h.element_count = 1;
    h.highest_element = 1;
    const std::uint64_t first = formats::hto_first_node_record(static_cast<std::uint64_t>(h.slots));
    std::vector<std::uint8_t> file(formats::hto_record_offset(first + std::uint64_t{kSteps} * kNodes), 0);
    formats::hto_encode_header(h, file.data());
    for (std::int32_t s = 1; s <= kSteps; ++s) {
        const std::uint64_t block = first + static_cast<std::uint64_t>(s - 1) * kNodes;
        formats::HtoSlot slot{static_cast<std::int32_t>(block), 0.1f * static_cast<float>(s)};
        formats::hto_encode_slot(slot, file.data() + formats::hto_slot_offset(static_cast<std::uint64_t>(s)));
        for (std::int32_t n = 1; n <= kNodes; ++n) {
            formats::HtoNodeRecord r;
            r.node = n;
            r.temperature = static_cast<float>(10 * s + n);
            formats::hto_encode_node(r, file.data() + formats::hto_record_offset(block + static_cast<std::uint64_t>(n - 1)));
        }
    }
    return file;
}

// A stream over `bytes` that counts the bytes read through it.
struct Counted {
    const std::vector<std::uint8_t>* bytes;
    std::int64_t at = 0;
    std::uint64_t read = 0;
};

std::FILE* open_counted(Counted& c) {
    cookie_io_functions_t io{};
    io.read = [](void* p, char* buf, std::size_t n) -> ssize_t {
        auto& c = *static_cast<Counted*>(p);
        const auto size = static_cast<std::int64_t>(c.bytes->size());
        const std::size_t got = c.at >= size ? 0 : std::min<std::size_t>(n, static_cast<std::size_t>(size - c.at));
        std::memcpy(buf, c.bytes->data() + c.at, got);
        c.at += static_cast<std::int64_t>(got);
        c.read += got;
        return static_cast<ssize_t>(got);
    };
    io.seek = [](void* p, off64_t* offset, int whence) -> int {
        auto& c = *static_cast<Counted*>(p);
        const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? c.at : static_cast<std::int64_t>(c.bytes->size());
        c.at = base + *offset;
        *offset = c.at;
        return 0;
    };
    std::FILE* f = fopencookie(&c, "rb", io);
    if (f) std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

// A file's bytes opened through a counting stream as steps to read.
struct OpenedSteps {
    std::vector<std::uint8_t> file;
    Counted counted{&file};
    std::FILE* f = nullptr;
    formats::HtoSteps steps;
    formats::HtoStatus opened = formats::HtoStatus::read_error;
    std::vector<float> t;
    std::vector<std::uint8_t> present;

    explicit OpenedSteps(std::vector<std::uint8_t> bytes) : file(std::move(bytes)) {
        f = open_counted(counted);
        if (f) opened = formats::hto_open_steps(steps, f, {kNodes, kNodes, 1});
    }
    ~OpenedSteps() {
        if (f) std::fclose(f);
    }
    formats::HtoStatus read(std::int32_t step) { return formats::hto_read_opened_step(steps, step, t, present); }
};

TEST(HtoSteps, EveryStepOfOneOpenFileReadsTheDirectoryOnce) {
    OpenedSteps o(many_steps());
    ASSERT_EQ(o.opened, formats::HtoStatus::ok);
    for (std::int32_t s = 1; s <= kSteps; ++s) {
        ASSERT_EQ(o.read(s), formats::HtoStatus::ok) << s;
        for (std::int32_t n = 1; n <= kNodes; ++n) {
            EXPECT_EQ(o.present[static_cast<std::size_t>(n - 1)], 1);
            EXPECT_EQ(o.t[static_cast<std::size_t>(n - 1)], static_cast<float>(10 * s + n)) << s;
        }
    }
    // The header, the directory once and each step's slot and records: less
    // than twice the file (a check per step would read the directory 600
    // times, about 300 times the file).
    EXPECT_LT(o.counted.read, 2 * o.file.size());
}

// A directory that names overlapping blocks is refused by every step read.
TEST(HtoSteps, RefusedDirectoryIsSaidByEveryStep) {
    std::vector<std::uint8_t> file = many_steps();
    formats::HtoSlot slot;
    formats::hto_decode_slot(file.data() + formats::hto_slot_offset(1), slot);
    formats::hto_encode_slot(slot, file.data() + formats::hto_slot_offset(2));
    OpenedSteps o(std::move(file));
    ASSERT_EQ(o.opened, formats::HtoStatus::ok);
    for (std::int32_t s : {1, 300, kSteps}) EXPECT_EQ(o.read(s), formats::HtoStatus::bad_format) << s;
    EXPECT_EQ(o.read(kSteps + 1), formats::HtoStatus::no_step);
    EXPECT_EQ(formats::hto_read_step(o.f, {kNodes, kNodes, 1}, 1, o.t, o.present), formats::HtoStatus::bad_format);
    EXPECT_EQ(formats::hto_read_step(o.f, {kNodes + 1, kNodes + 1, 1}, 1, o.t, o.present),
              formats::HtoStatus::mismatch);
}

}  // namespace
