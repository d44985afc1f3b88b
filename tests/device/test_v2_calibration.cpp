// Calibration records moved to and from a second-generation sensor as lines of hexadecimal items.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/failing_allocations.h"
#include "test_v2_fixture.h"

namespace wmtk::v2test {
namespace {

using Calibration = wmtk::emu::V2TextFirmware::Calibration;

// Fixture whose every test starts with one emulated sensor on the bus and the link already opened
// to it. `sensor_` points into the bus, so `firmware()` reads what the sensor received and stored.
class V2Calibration : public V2Test {
protected:
    void SetUp() override {
        V2Test::SetUp();
        // The sensor must be on the bus before the open, since the open looks for a device to
        // claim.
        sensor_ = &add_sensor();
        open_sensor();
    }

    // Renders each byte as an uppercase hexadecimal item followed by one blank, e.g. {0xAB, 0x01}
    // gives "0xAB 0x1 ". The 8-byte buffer fits the longest item "0xFF " (5 characters) plus its
    // terminator.
    static std::string items(const std::vector<uint8_t>& bytes) {
        std::string out;
        char item[8];
        for (uint8_t b : bytes) {
            std::snprintf(item, sizeof item, "0x%X ", b);
            out += item;
        }
        return out;
    }

    wmtk::emu::V2TextFirmware& firmware() { return sensor_->firmware(); }
    SensorV2Firmware* sensor_ = nullptr;
};

// An all-zero record goes out in a single bulk transfer: the header line ending in CR, 2048 items
// of "0x0 ", then a closing CR.
TEST_F(V2Calibration, ZeroRecordIsSentAsOneLineOfItems) {
    calibration_data_t record = {};
    EXPECT_EQ(wmtk_v2_write_calibration_data(link(), &record, CALIBRATION_TYPE_DEFAULT), 0);

    std::string expected = "write calibration\r";
    for (int i = 0; i < 2048; ++i) expected += "0x0 ";
    expected += "\r";
    EXPECT_EQ(bulk_outs(), 1);  // one send
    EXPECT_EQ(sent(), expected);
    EXPECT_EQ(steps().front(), "IN");  // flushed first
}

TEST_F(V2Calibration, HeaderFollowsTheRecordType) {
    struct Case {
        int type;
        const char* header;
        Calibration stored;
    };
    // The type 7 case matches none of the named types, so it expects the default header and the
    // Factory slot.
    const Case cases[] = {{CALIBRATION_TYPE_DEFAULT, "write calibration\r", Calibration::Factory},
                          {CALIBRATION_TYPE_USER, "write user calibration\r", Calibration::User},
                          {CALIBRATION_TYPE_KX, "write kx calibration\r", Calibration::Kx},
                          {7, "write calibration\r", Calibration::Factory}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        bus().clear_transcript();
        std::vector<uint8_t> bytes(2048, 0);
        // Tagging byte 0 with type + 1 (7 gives 8) lets each case tell its stored record from the
        // previous case's record.
        bytes[0] = static_cast<uint8_t>(c.type + 1);
        calibration_data_t record;
        std::memcpy(&record, bytes.data(), sizeof record);
        EXPECT_EQ(wmtk_v2_write_calibration_data(link(), &record, static_cast<calibration_type_t>(c.type)), 0);
        // rfind with position 0 only matches at the start, so this checks that the sent text
        // begins with the header.
        EXPECT_EQ(sent().rfind(c.header, 0), 0u);
        // Reads back the firmware slot that the header should have chosen, proving the record
        // landed there and not in another slot.
        EXPECT_EQ(firmware().calibration(c.stored)[0], c.type + 1);
    }
}

TEST_F(V2Calibration, RecordWrittenThenReadBackIsIdentical) {
    // A fixed seed keeps the random record the same on every run.
    std::mt19937 rng(7);
    std::vector<uint8_t> bytes(2048);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    // Byte 5 has a neighbour item on each side, so " 0xAB " can only match if items are separated
    // by single blanks.
    bytes[5] = 0xAB;
    calibration_data_t record;
    std::memcpy(&record, bytes.data(), sizeof record);

    ASSERT_EQ(wmtk_v2_write_calibration_data(link(), &record, CALIBRATION_TYPE_USER), 0);
    EXPECT_NE(sent().find(" 0xAB "), std::string::npos);
    calibration_data_t back;
    // Filling with 0x55 makes any byte the read fails to overwrite show up in the memcmp.
    std::memset(&back, 0x55, sizeof back);
    ASSERT_EQ(wmtk_v2_read_calibration_data(link(), &back, true), 0);
    EXPECT_EQ(std::memcmp(&back, bytes.data(), sizeof back), 0);
    EXPECT_EQ(firmware().commands().back().line, "read user calibration");
    EXPECT_EQ(log_text().find("WRN:"), std::string::npos);
}

// The write is sent once and not retried: one bulk out, and the ERROR reply yields 10.
TEST_F(V2Calibration, WriteAnsweredWithErrorGives10WithoutRetry) {
    firmware().refuse("write calibration", "ERROR");
    calibration_data_t record = {};
    EXPECT_EQ(wmtk_v2_write_calibration_data(link(), &record, CALIBRATION_TYPE_DEFAULT), 10);
    EXPECT_EQ(bulk_outs(), 1);
}

TEST_F(V2Calibration, ShortAndOddRepliesAreParsedAsFarAsTheyGo) {
    std::vector<uint8_t> full(2048);
    // Gives each position a known value, e.g. index 0 is 0x01, index 1 is 0x08, and index 2047 is
    // 0xFA.
    for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<uint8_t>(i * 7 + 1);
    std::string no_trailing_blank = items(full);
    // Dropping the final blank leaves "0xFA" unterminated. The expected data zeroes that last
    // byte, so an item only counts when a blank follows it, which gives the 2047-of-2048 warning.
    no_trailing_blank.pop_back();

    struct Case {
        const char* name;
        std::string line;
        std::vector<uint8_t> expected;  // the rest are 0
        bool warning;
    };
    std::vector<uint8_t> all_but_last = full;
    all_but_last.back() = 0;
    // Every case still returns 0. Parsing stops at the first non-item ("zz"). Bare hexadecimal
    // without 0x is accepted in either case. "0x100" leaves 0 in the third byte. An empty line
    // yields all zeros.
    const Case cases[] = {
        {"last item without a trailing blank", no_trailing_blank, all_but_last, true},
        {"two items then a word", "0xAB 0x1 zz ", {0xAB, 0x01}, true},
        {"bare hexadecimal", "AB 7f 0x100 ", {0xAB, 0x7F, 0x00}, true},
        {"empty line", "", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The override applies to the next read only, so each case gets its own reply line
        // followed by OK.
        firmware().override_reply("read calibration", c.line + "\r\nOK\r\n", 1);
        calibration_data_t back;
        std::memset(&back, 0x55, sizeof back);
        EXPECT_EQ(wmtk_v2_read_calibration_data(link(), &back, false), 0);
        std::vector<uint8_t> expected = c.expected;
        // Bytes past the parsed items must read 0, not the 0x55 fill, so the reply is zero-padded
        // to the full 2048.
        expected.resize(2048, 0);
        EXPECT_EQ(std::memcmp(&back, expected.data(), sizeof back), 0);
    }
    const std::string log = log_text();
    EXPECT_NE(log.find("WRN: Calibration reply held only 2047 of 2048 bytes"), std::string::npos);
    EXPECT_NE(log.find("held only 2 of 2048 bytes"), std::string::npos);
}

// Unlike the write, a refused read is sent a second time, and the two refusals give 18.
TEST_F(V2Calibration, RefusedReadIsRetriedAndGives18) {
    firmware().refuse("read calibration", "ERROR");
    calibration_data_t back;
    EXPECT_EQ(wmtk_v2_read_calibration_data(link(), &back, false), 18);
    EXPECT_EQ(sent(), "read calibration\r\nread calibration\r\n");
}

TEST_F(V2Calibration, NullArgumentsGive33) {
    calibration_data_t record = {};
    // Null link or null record is rejected with 33 before any transfer, as the bulk_outs check
    // confirms.
    EXPECT_EQ(wmtk_v2_write_calibration_data(nullptr, &record, CALIBRATION_TYPE_USER), 33);
    EXPECT_EQ(wmtk_v2_write_calibration_data(link(), nullptr, CALIBRATION_TYPE_USER), 33);
    EXPECT_EQ(wmtk_v2_read_calibration_data(link(), nullptr, true), 33);
    EXPECT_EQ(bulk_outs(), 0);
}

// The 16,000-byte text buffer of either direction cannot be had: 8, nothing sent, no exception.
TEST_F(V2Calibration, NoMemoryForTheTextGives8) {
    calibration_data_t record = {};
    int write = 0;
    int read = 0;
    size_t refused = 0;
    {
        // Results are kept in outer variables so the checks run after `fail` has gone out of scope
        // and ordinary allocation is back.
        wmtk_test::FailingAllocations fail(16000);
        write = wmtk_v2_write_calibration_data(link(), &record, CALIBRATION_TYPE_USER);
        read = wmtk_v2_read_calibration_data(link(), &record, true);
        refused = fail.refused();
    }
    EXPECT_EQ(write, WMTK_MEMORY_ALLOCATION_ERROR);
    EXPECT_EQ(read, WMTK_MEMORY_ALLOCATION_ERROR);
    // One refusal per call: each direction asks for its text buffer once and gives up on the first
    // failure.
    EXPECT_EQ(refused, 2u);
    EXPECT_EQ(bulk_outs(), 0);
}

}  // namespace
}  // namespace wmtk::v2test
