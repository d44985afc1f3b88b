// Button transitions in second-generation recordings: the fast search along the press links, the
// full walk it falls back on, and the transition search behind wmtk_find_button_transition.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"
#include "recording/v2_recording_builder.h"

using wmtk_test::LogCapture;

namespace wmtk_test {
namespace {

using v2rec::ScopedFile;
using v2rec::V2RecordingBuilder;

// Zeroes the whole information, so every label except the two set here is an empty string. The
// transition tests expect a button 1 single press to report the first label and a button 2 single
// press the second.
std::unique_ptr<wmtk_recording_info_t> info_with_texts() {
    auto info = std::make_unique<wmtk_recording_info_t>();
    std::memset(info.get(), 0, sizeof *info);
    std::strcpy(info->device_info.v2_config.labels[CONFIG_V2_STRING_BUTTON_EVENT_0], "Start walk");
    std::strcpy(info->device_info.v2_config.labels[CONFIG_V2_STRING_BUTTON_EVENT_0 + 1], "Stop walk");
    return info;
}

// A press as a bare structure (no link after it), for damaged chains.
std::vector<uint8_t> press_bytes(uint32_t event, uint64_t sync_time_us) {
    // The body is 24 bytes: the event in bytes 0 to 3, bytes 4 to 11 left zero, and the sync time
    // in bytes 12 to 19. The declared size of 28 is the body plus four, so the next structure
    // starts 28 bytes on.
    std::vector<uint8_t> body(24, 0);
    std::memcpy(body.data(), &event, 4);
    std::memcpy(body.data() + 12, &sync_time_us, 8);
    return V2RecordingBuilder::structure(v2rec::kButtonPress, 28, body);
}

// The declared size of 8 is the 4-byte target offset plus four, matching the press helper. This is
// why a press followed by its link spans 28 + 8 bytes.
std::vector<uint8_t> link_bytes(uint32_t target) {
    std::vector<uint8_t> body(4, 0);
    std::memcpy(body.data(), &target, 4);
    return V2RecordingBuilder::structure(v2rec::kLastButtonPressOffset, 8, body);
}

// Adds n DATA samples 10 ms apart, with both clocks equal. For example, n = 12 and t0 = 100,000
// gives times 100,000 to 210,000.
void samples(V2RecordingBuilder& b, int n, uint64_t t0) {
    for (int i = 0; i < n; ++i) b.data(b.sample(t0 + 10'000u * i, t0 + 10'000u * i));
}

// Presses P1 (button 1), H (button 1 held 3 s), P2 (button 2) and P3 (button 1) in different
// blocks after the first, with data between them, and the closing link naming P3.
struct Chain {
    V2RecordingBuilder b;
    size_t p1 = 0, hold = 0, p2 = 0, p3 = 0;
    // The leading pad block puts every press past the first block. The runs of samples between
    // presses are meant to spread the presses over different blocks, which the first test checks
    // for P1 and P3.
    Chain() {
        b.pad_block();
        samples(b, 5, 0);
        p1 = b.button_press(BUTTON_1_SINGLE_PRESS, 1, 1'000'000, 0);
        samples(b, 12, 100'000);
        hold = b.button_press(BUTTON_1_HOLD_DOWN_3S, 2, 1'500'000, 0);
        samples(b, 12, 200'000);
        p2 = b.button_press(BUTTON_2_SINGLE_PRESS, 3, 2'000'000, 1);
        samples(b, 20, 300'000);
        p3 = b.button_press(BUTTON_1_SINGLE_PRESS, 4, 3'000'000, 0);
        samples(b, 3, 400'000);
        b.last_press_link();
    }
};

// The held press counts as a press here: searching from p1 + 1 returns H, not P2. Past P3 the
// search gives WMTK_NOT_FOUND and leaves the position as it was.
TEST(V2FastButtonSearch, WalksTheChainBackToTheFirstPressAtOrAfterThePosition) {
    Chain c;
    ASSERT_GT(c.p1, v2rec::kBlock);
    ASSERT_NE(c.p1 / v2rec::kBlock, c.p3 / v2rec::kBlock);
    ScopedFile f = c.b.open();
    struct Case {
        uint64_t from;
        int status;
        uint64_t found;
    };
    const Case cases[] = {
        {0, WMTK_OK, c.p1},        {c.p1, WMTK_OK, c.p1}, {c.p1 + 1, WMTK_OK, c.hold},          {c.p2, WMTK_OK, c.p2},
        {c.p2 + 1, WMTK_OK, c.p3}, {c.p3, WMTK_OK, c.p3}, {c.p3 + 1, WMTK_NOT_FOUND, c.p3 + 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.from);
        uint64_t pos = k.from;
        EXPECT_EQ(wmtk_fast_button_search(f.get(), &pos), k.status);
        EXPECT_EQ(pos, k.found);
    }
    uint64_t pos = 0;
    EXPECT_EQ(wmtk_fast_button_search(nullptr, &pos), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_fast_button_search(f.get(), nullptr), WMTK_INVALID_PARAM);
}

// The extra pad ends the file exactly on a block boundary. Reading the header of the block at the
// end gets 0 bytes and is logged, yet the search still reaches P1 through the block before.
TEST(V2FastButtonSearch, FileEndingOnABlockBoundarySearchesTheBlockBefore) {
    Chain c;
    c.b.pad_block();
    ASSERT_EQ(c.b.position() % v2rec::kBlock, 0u);
    ScopedFile f = c.b.open();
    LogCapture log;
    uint64_t pos = 0;
    EXPECT_EQ(wmtk_fast_button_search(f.get(), &pos), WMTK_OK);
    EXPECT_EQ(pos, c.p1);
    EXPECT_TRUE(
        log.contains("Failed to read 2001 sd block header, wrong size. Expected 4 but only read back 0 bytes\n"));
}

TEST(V2FastButtonSearch, StructureSearchesWithinABlockAndARange) {
    Chain c;
    ScopedFile f = c.b.open();
    // Integer division rounds p2 down to the start of its block.
    const off_t block = static_cast<off_t>(c.p2 / v2rec::kBlock * v2rec::kBlock);
    off_t found = 0;
    ASSERT_EQ(wmtk_find_last_struct_type_in_block(f.get(), block, SD_STRUCTURE_TYPE_BUTTON_PRESS, &found), WMTK_OK);
    EXPECT_EQ(found, static_cast<off_t>(c.p2));
    found = 0;
    EXPECT_EQ(wmtk_find_last_struct_type_in_block(f.get(), block, SD_STRUCTURE_TYPE_DATA_RANGE, &found),
              WMTK_NOT_FOUND);
    // The range starts at the first block boundary and ends just past P3. The first press in it is
    // P1, which the first test places beyond that boundary.
    ASSERT_EQ(wmtk_find_next_struct_type_in_range(f.get(), 0 + static_cast<off_t>(v2rec::kBlock),
                                                  SD_STRUCTURE_TYPE_BUTTON_PRESS, static_cast<off_t>(c.p3 + 1), &found),
              WMTK_OK);
    EXPECT_EQ(found, static_cast<off_t>(c.p1));
    // The range starts just after P3's 28 bytes, so no press remains before the end of the file.
    EXPECT_EQ(
        wmtk_find_next_struct_type_in_range(f.get(), static_cast<off_t>(c.p3 + 28), SD_STRUCTURE_TYPE_BUTTON_PRESS,
                                            static_cast<off_t>(c.b.position()), &found),
        WMTK_NOT_FOUND);
    EXPECT_EQ(wmtk_find_next_struct_type_in_range(f.get(), -1, SD_STRUCTURE_TYPE_BUTTON_PRESS, 100, &found),
              WMTK_FILE_ERROR);
}

// Time and position carry from one call to the next. Each call starts at the position, skips the
// hold, returns the next single press, and leaves the position just past it. Once no single press
// remains, the call still returns WMTK_OK but sets time to 0.
TEST(V2ButtonTransition, SinglePressesInTurnWithTheirTextsThenNone) {
    Chain c;
    ScopedFile f = c.b.open();
    auto info = info_with_texts();
    struct Step {
        uint64_t time;
        size_t after;
        const char* text;
    };
    // The 3 s hold is stepped over.
    const Step steps[] = {{1'000'000, c.p1 + 28, "Start walk"},
                          {2'000'000, c.p2 + 28, "Stop walk"},
                          {3'000'000, c.p3 + 28, "Start walk"}};
    uint64_t time = 77;
    int64_t position = 0;
    for (const Step& s : steps) {
        char text[32];
        // Prefilling with 'x' shows that the text is terminated within the buffer rather than by
        // leftover bytes.
        std::memset(text, 'x', sizeof text);
        ASSERT_EQ(wmtk_find_button_transition(f.path().c_str(), info.get(), &time, &position, 1, text, sizeof text),
                  WMTK_OK);
        EXPECT_EQ(time, s.time);
        EXPECT_EQ(position, static_cast<int64_t>(s.after));
        EXPECT_STREQ(text, s.text);
        EXPECT_EQ(text[sizeof text - 1], '\0');
    }
    EXPECT_EQ(wmtk_find_button_transition(f.path().c_str(), info.get(), &time, &position, 1, nullptr, 0), WMTK_OK);
    EXPECT_EQ(time, 0u);
}

// Each size is traced through the same first press, "Start walk". Size 0 leaves the buffer
// untouched. Size 1 writes only the terminator. Size 4 copies "Sta" and then the terminator. Size
// 8 copies "Start w" and then the terminator, so at most size - 1 characters are copied.
TEST(V2ButtonTransition, DescriptionSizes) {
    Chain c;
    ScopedFile f = c.b.open();
    auto info = info_with_texts();
    struct Case {
        int size;
        std::string expected;  // the first 8 bytes afterwards
    };
    const Case cases[] = {
        {0, std::string("xxxxxxxx")},
        {1, std::string("\0xxxxxxx", 8)},
        {4, std::string("Sta\0xxxx", 8)},
        {8, std::string("Start w\0", 8)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.size);
        char text[8];
        std::memset(text, 'x', sizeof text);
        uint64_t time = 0;
        int64_t position = 0;
        ASSERT_EQ(wmtk_find_button_transition_2001(f.path().c_str(), info.get(), &time, &position, 0, text, k.size),
                  WMTK_OK);
        EXPECT_EQ(time, 1'000'000u);
        EXPECT_EQ(std::string(text, 8), k.expected);
    }
}

// The builder with nothing added gives a file with only its header. The search still returns
// WMTK_OK and clears the time to 0. A path that cannot be opened gives WMTK_FILE_ERROR instead.
TEST(V2ButtonTransition, HeaderOnlyFileHasNoTransition) {
    V2RecordingBuilder b;
    ScopedFile f = b.open();
    auto info = info_with_texts();
    LogCapture log;
    uint64_t time = 5;
    int64_t position = 0;
    EXPECT_EQ(wmtk_find_button_transition_2001(f.path().c_str(), info.get(), &time, &position, 0, nullptr, 0), WMTK_OK);
    EXPECT_EQ(time, 0u);
    EXPECT_TRUE(log.contains("walking its structures from the start of the file"));
    EXPECT_EQ(wmtk_find_button_transition_2001("/nonexistent/rec.bin", info.get(), &time, &position, 0, nullptr, 0),
              WMTK_FILE_ERROR);
}

// Damaged chains: the fast search refuses them and the full walk finds the right press.
TEST(V2ButtonTransition, BrokenChainsFallBackOnTheFullWalk) {
    // kCycle makes the links of P1 and P2 name each other. kRepeat makes P2's link name P2 itself.
    // kForward makes P2's link point 100 bytes ahead of P2. kNotAPress aims the closing link at a
    // DATA structure.
    enum Damage { kCycle, kRepeat, kForward, kNotAPress };
    for (Damage d : {kCycle, kRepeat, kForward, kNotAPress}) {
        SCOPED_TRACE(static_cast<int>(d));
        V2RecordingBuilder b;
        b.pad_block();
        samples(b, 3, 0);
        const size_t p1 = b.position();
        // A press takes 28 bytes and its link 8, so P2 starts 36 bytes after P1. The assertion
        // below checks this.
        const size_t p2 = p1 + 28 + 8;
        // p1 and p2 are adjacent press + link pairs, placed by hand.
        b.place(press_bytes(BUTTON_2_SINGLE_PRESS, 111));
        // In every case but kCycle, P1's link is 0.
        b.place(link_bytes(d == kCycle ? static_cast<uint32_t>(p2) : 0));
        ASSERT_EQ(b.position(), p2);
        b.place(press_bytes(BUTTON_1_SINGLE_PRESS, 222));
        // For kCycle and kNotAPress, P2 links back to P1, so in kNotAPress only the closing link
        // is damaged.
        const uint32_t after_p2 = d == kRepeat    ? static_cast<uint32_t>(p2)
                                  : d == kForward ? static_cast<uint32_t>(p2 + 100)
                                                  : static_cast<uint32_t>(p1);
        b.place(link_bytes(after_p2));
        const size_t data_at = b.data(b.sample(5, 5));
        // The closing link names P2 in every case except kNotAPress.
        b.place(link_bytes(d == kNotAPress ? static_cast<uint32_t>(data_at) : static_cast<uint32_t>(p2)));
        ScopedFile f = b.open();
        // The fast search's result is checked only for the three damaged links. For kNotAPress
        // only the full walk's result is checked.
        if (d != kNotAPress) {
            uint64_t pos = 0;
            EXPECT_EQ(wmtk_fast_button_search(f.get(), &pos), WMTK_FILE_ERROR);
        }
        auto info = info_with_texts();
        uint64_t time = 0;
        int64_t position = 0;
        ASSERT_EQ(wmtk_find_button_transition_2001(f.path().c_str(), info.get(), &time, &position, 0, nullptr, 0),
                  WMTK_OK);
        // Whatever the damage, the first single press is P1, so the walk reports its time of 111
        // and the offset just past its 28 bytes.
        EXPECT_EQ(time, 111u);
        EXPECT_EQ(position, static_cast<int64_t>(p1 + 28));
    }
}

TEST(V2ButtonTransition, ManyHeldPressesBeforeASinglePress) {
    V2RecordingBuilder b;
    b.pad_block();
    // All 1000 presses are 7 s holds, which the transition search steps over one by one before
    // reaching the single press.
    for (int i = 0; i < 1000; ++i) b.button_press(BUTTON_2_HOLD_DOWN_7S, i, 1000u + i, 0);
    const size_t single = b.button_press(BUTTON_2_SINGLE_PRESS, 1000, 9'999'999, 2);
    b.last_press_link();
    ScopedFile f = b.open();
    auto info = info_with_texts();
    uint64_t time = 0;
    int64_t position = 0;
    LogCapture log;  // a thousand chain walks
    ASSERT_EQ(wmtk_find_button_transition_2001(f.path().c_str(), info.get(), &time, &position, 0, nullptr, 0), WMTK_OK);
    EXPECT_EQ(time, 9'999'999u);
    EXPECT_EQ(position, static_cast<int64_t>(single + 28));
}

}  // namespace
}  // namespace wmtk_test
