// Calibration records, labels and the firmware check of one sensor, on both generations, against the
// emulated first-generation sensor (behind its docking station) and second-generation sensor.
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/wmtk_sensor_cmd.h"
#include "foundation/wmtk_misc.h"
#include "test_ds_fixture.h"

namespace wmtk::dstest {
namespace {

using wmtk::emu::Bytes;

constexpr uint8_t kCalibrationData = 59;
constexpr uint8_t kUserCalibrationData = 73;

// The payload of the last frame the first-generation sensor received.
Bytes last_payload(const SensorV1Firmware& s) {
    const Bytes& f = s.frames().back();
    // Keeps the frame minus its first three and last two bytes, so a 9-byte frame gives a 4-byte
    // payload; it expects at least one frame, each of five bytes or more.
    return Bytes(f.begin() + 3, f.end() - 2);
}

// Writes the word little-endian into the first eight bytes and leaves the rest of the area as it
// was; 0x4000000000000006 puts 0x06 at index 0 and 0x40 at index 7.
void put_word(std::array<uint8_t, SensorV1Firmware::kCalibrationSize>& area, uint64_t word) {
    for (int i = 0; i < 8; ++i) area[static_cast<size_t>(i)] = static_cast<uint8_t>(word >> (8 * i));
}

// Each test gets one docking station holding a first-generation sensor, with the handle already
// open.
class SensorCalV1 : public DockTest {
protected:
    void SetUp() override {
        DockTest::SetUp();
        dock_ = &add_dock_with_sensor();
        h_ = open();
    }
    // Clears both minimum-version overrides after each test, so a raised minimum cannot leak into
    // later tests.
    void TearDown() override {
        wmtk_calibration_override_minimum_supported_version(0);
        wmtk_sensor_override_minimum_supported_version(nullptr);
        DockTest::TearDown();
    }
    SensorV1Firmware& sensor() { return sensor_of(*dock_); }
    DockingStationV1Firmware* dock_ = nullptr;
    wmtk_sensor_device_handle_t* h_ = nullptr;
};

// Each test gets a second-generation sensor, opened, with from_ set past the bytes the open itself
// sent.
class SensorCalV2 : public DockTest {
protected:
    void SetUp() override {
        DockTest::SetUp();
        sensor_ = &add_v2_sensor();
        h_ = open();
        from_ = sent();
    }
    // Counts every byte the emulated sensor has recorded under 0x01, which text() and the tests
    // read as host output.
    size_t sent() const { return sensor_->out_bytes(0x01).size(); }
    // The text sent since the last call (or since the open).
    std::string text() {
        const Bytes out = sensor_->out_bytes(0x01);
        // The cast turns the size_t offset into the signed type that iterator arithmetic takes.
        std::string t(out.begin() + static_cast<long>(from_), out.end());
        // Moving from_ to the end makes each call consume its text; a bare text() call throws away
        // output a test does not check.
        from_ = out.size();
        return t;
    }
    wmtk::emu::V2TextFirmware& fw() { return sensor_->firmware(); }
    SensorV2Firmware* sensor_ = nullptr;
    wmtk_sensor_device_handle_t* h_ = nullptr;
    size_t from_ = 0;
};

// ---- calibration records ------------------------------------------------------------------------

TEST_F(SensorCalV1, CalibrationVersionFromTheFirstEightBytes) {
    // One row per word: the status the version read should give and the version it should leave
    // behind.
    struct Case {
        const char* name;
        uint64_t word;
        int status;
        uint32_t version;
    };
    // The table gives the rule: a zero word is refused, top bits 10 give 4 whatever the low bits
    // are, and top bits 01 give 5 for low 0, 6 for low 6, and refusal for low 7.
    const Case cases[] = {
        {"empty record", 0, WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE, 77},
        {"erased word", ~0ull, 0, 4},  // only 8 bytes arrive: the rest reads as 0
        {"version 6", 0x4000000000000006ull, 0, 6},
        {"01 with 0", 0x4000000000000000ull, 0, 5},
        {"01 with 7", 0x4000000000000007ull, WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE, 77},
        {"top bits 10", 0x8000000000000006ull, 0, 4},
    };
    for (const Case& c : cases) {
        put_word(sensor().state().calibration, c.word);
        // Seeded with 77 so the refused rows show that a failed read leaves the output untouched.
        uint32_t version = 77;
        EXPECT_EQ(wmtk_sensor_cmd_calibration_version(h_, &version), c.status) << c.name;
        EXPECT_EQ(version, c.version) << c.name;
        EXPECT_EQ(sensor().commands().back(), kCalibrationData) << c.name;
        // Two zero bytes, then the requested length as a little-endian 16-bit value: the version
        // read asks for 8 bytes.
        EXPECT_EQ(last_payload(sensor()), (Bytes{0, 0, 8, 0})) << c.name;
    }
}

TEST_F(SensorCalV1, SupportedCalibrationVersionUsesTheAcceptedRange) {
    // Top bits 10, which the table above reads as version 4.
    put_word(sensor().state().calibration, 0x8000000000000000ull);  // version 4
    EXPECT_EQ(wmtk_sensor_verify_supported_calibration_version(h_), 0);
    // With the minimum raised to 5, version 4 falls below the range, and the log names both the
    // version and the range.
    wmtk_calibration_override_minimum_supported_version(5);
    EXPECT_EQ(wmtk_sensor_verify_supported_calibration_version(h_), WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION);
    EXPECT_NE(log_text().find("Device calibration data version 4 is out of expected range (5 to 6)"),
              std::string::npos);
    // The device's refusal comes back as the status; the fault stays in place until clear_faults.
    sensor().fault(kCalibrationData).response_code = 5;
    EXPECT_EQ(wmtk_sensor_verify_supported_calibration_version(h_), WMTK_DEVICE_RESPONSE_ERROR_ERROR_EXECUTING_COMMAND);
}

TEST_F(SensorCalV1, CompensationRecordFetch) {
    wmtk_sensor_compensation_t defaults;
    // The reference that a failed fetch must leave behind, compared byte for byte.
    wmtk_initialize_calibration_data(&defaults);
    wmtk_sensor_compensation_t comp;

    // A failed fetch leaves the defaults behind, not what the caller had.
    std::memset(&comp, 0x5A, sizeof comp);
    // Filling comp with 0x5A first shows that the failed fetch overwrites it with the defaults
    // rather than leaving it as it was.
    sensor().fault(kCalibrationData).response_code = 5;
    EXPECT_EQ(wmtk_sensor_cmd_calibration_data(h_, &comp), WMTK_DEVICE_RESPONSE_ERROR_ERROR_EXECUTING_COMMAND);
    EXPECT_EQ(std::memcmp(&comp, &defaults, sizeof comp), 0);
    // Later fetches in this test must see normal replies.
    sensor().clear_faults();

    // An erased user record cannot be converted.
    EXPECT_EQ(wmtk_sensor_cmd_user_calibration_data(h_, &comp), WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE);
    EXPECT_EQ(sensor().commands().back(), kUserCalibrationData);
    // The user record read asks for 2048 bytes: 0x0800 sent little-endian as 00 08.
    EXPECT_EQ(last_payload(sensor()), (Bytes{0, 0, 0x00, 0x08}));

    // Top bits 01 with low 6 gives version 6, seen both as converted and as raw.
    put_word(sensor().state().calibration, 0x4000000000000006ull);
    EXPECT_EQ(wmtk_sensor_cmd_calibration_data(h_, &comp), 0);
    EXPECT_EQ(comp.converted_calibration_version, 6u);
    EXPECT_EQ(comp.raw_calibration_version, 6u);

    put_word(sensor().state().user_calibration, 0x4000000000000007ull);
    // A word the version read refuses as an unknown structure makes the user record fetch report
    // an unsupported version instead.
    EXPECT_EQ(wmtk_sensor_cmd_user_calibration_data(h_, &comp), WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION);
}

TEST_F(SensorCalV1, RawRecordIsBoundedByTheRecordAndTheDestination) {
    for (size_t i = 0; i < sensor().state().calibration.size(); ++i) {
        // Multiples of 7 taken modulo 256 give each offset a distinct enough byte that a shifted
        // copy would fail the memcmp.
        sensor().state().calibration[i] = static_cast<uint8_t>(i * 7);
    }
    std::array<uint8_t, 3000> dest;
    dest.fill(0xEE);
    // The destination has room for 3000 bytes, but the request is still for the 2048-byte record.
    ASSERT_EQ(wmtk_sensor_cmd_calibration_data_blob(h_, dest.data(), 3000), 0);
    EXPECT_EQ(last_payload(sensor()), (Bytes{0, 0, 0x00, 0x08}));
    EXPECT_EQ(std::memcmp(dest.data(), sensor().state().calibration.data(), 2048), 0);
    // The byte just past the record keeps its fill, so nothing beyond 2048 was written.
    EXPECT_EQ(dest[2048], 0xEE);

    dest.fill(0xEE);
    // A 10-byte destination shrinks the request itself to 10 bytes.
    ASSERT_EQ(wmtk_sensor_cmd_user_calibration_data_blob(h_, dest.data(), 10), 0);
    EXPECT_EQ(sensor().commands().back(), kUserCalibrationData);
    EXPECT_EQ(last_payload(sensor()), (Bytes{0, 0, 10, 0}));
    // The last copied byte comes from the user record; the next one keeps its fill.
    EXPECT_EQ(dest[9], 0xFF);
    EXPECT_EQ(dest[10], 0xEE);

    // The sensor refuses a record read past its end: passed up, nothing copied.
    dest.fill(0xEE);
    // The device refuses with an invalid-parameter status, which is passed up unchanged.
    sensor().fault(kCalibrationData).response_code = 4;
    EXPECT_EQ(wmtk_sensor_cmd_calibration_data_blob(h_, dest.data(), 100),
              WMTK_DEVICE_RESPONSE_ERROR_INVALID_PARAM_VALUE);
    EXPECT_EQ(dest[0], 0xEE);
}

// On a first-generation handle, second-generation calls either return a refusal or return 0
// without sending a frame or touching their outputs.
TEST_F(SensorCalV1, SecondGenerationCallsDoNothingOrRefuse) {
    const size_t frames = sensor().frames().size();
    calibration_data_t record{};
    EXPECT_EQ(wmtk_write_calibration_data(h_, &record, true), WMTK_NOT_V2_MONITOR_HANDLE);
    EXPECT_EQ(wmtk_write_calibration_data_v2(h_, &record, CALIBRATION_TYPE_KX), WMTK_NOT_V2_MONITOR_HANDLE);
    EXPECT_EQ(wmtk_read_calibration_data(h_, &record, false), WMTK_NOT_V2_MONITOR_HANDLE);

    uint32_t value = 99;
    char label[24] = "untouched";
    EXPECT_EQ(wmtk_sensor_cmd_use_calibration(h_, false), 0);
    EXPECT_EQ(wmtk_sensor_config_get_v2(h_, CONFIG_V2_OUTPUT_RATE, &value), 0);
    EXPECT_EQ(wmtk_sensor_config_set_v2(h_, CONFIG_V2_OUTPUT_RATE, 5), 0);
    EXPECT_EQ(wmtk_sensor_config_get_label_v2(h_, CONFIG_V2_STRING_LOCATION, label, sizeof label), 0);
    EXPECT_EQ(wmtk_sensor_config_set_label_v2(h_, CONFIG_V2_STRING_LOCATION, "x", 1), 0);
    EXPECT_EQ(value, 99u);
    EXPECT_STREQ(label, "untouched");
    // No frame was added by any of the calls above.
    EXPECT_EQ(sensor().frames().size(), frames);
}

TEST_F(SensorCalV2, CalibrationCalls) {
    ASSERT_TRUE(fw().set("DEVICE_DATA_CALIBRATION_VERSION", "7"));
    uint32_t version = 0;
    // The second generation reads the version from a text reply and sends one get line.
    EXPECT_EQ(wmtk_sensor_cmd_calibration_version(h_, &version), 0);
    EXPECT_EQ(version, 7u);
    EXPECT_EQ(text(), "get DEVICE_DATA_CALIBRATION_VERSION\r\n");
    // 7 lies outside the range a host compensates.
    EXPECT_EQ(wmtk_sensor_verify_supported_calibration_version(h_), WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION);
    // Discards the get that the verify call sent, so the next check starts clean.
    text();

    // First-generation records are refused by the command layer, nothing sent.
    wmtk_sensor_compensation_t comp;
    uint8_t blob[16];
    // These record calls refuse a second-generation handle before anything goes out.
    EXPECT_EQ(wmtk_sensor_cmd_calibration_data(h_, &comp), WMTK_NOT_V1_DOCK_HANDLE);
    EXPECT_EQ(wmtk_sensor_cmd_user_calibration_data_blob(h_, blob, sizeof blob), WMTK_NOT_V1_DOCK_HANDLE);
    EXPECT_EQ(text(), "");

    EXPECT_EQ(wmtk_sensor_cmd_use_calibration(h_, false), 0);
    // The flag is inverted: use_calibration(false) sets the disable setting to 1, and true sets it
    // back to 0.
    EXPECT_EQ(text(), "set DISABLE_CALIBRATOIN_DATA 1\r\n");
    EXPECT_EQ(fw().config(CONFIG_V2_DISABLE_CALIBRATION_DATA), 1u);
    EXPECT_EQ(wmtk_sensor_cmd_use_calibration(h_, true), 0);
    EXPECT_EQ(text(), "set DISABLE_CALIBRATOIN_DATA 0\r\n");

    // The user record reaches the user area.
    calibration_data_t record{};
    // 2048 is the record length; device_id is the field the checks follow into the user area.
    record.length = 2048;
    record.device_id = 4321;
    EXPECT_EQ(wmtk_write_calibration_data(h_, &record, true), 0);
    // 4321 is 0x10E1, so byte 8 of the user area must hold 0xE1.
    EXPECT_EQ(fw().calibration(wmtk::emu::V2TextFirmware::Calibration::User)[8], 4321 & 0xFF);
    calibration_data_t back{};
    // Reading the user record back returns the id that was written.
    EXPECT_EQ(wmtk_read_calibration_data(h_, &back, true), 0);
    EXPECT_EQ(back.device_id, 4321u);
}

// A zero-initialised handle was never opened, so the handle-taking calls report that its version
// is unknown.
TEST_F(DockTest, ClosedHandleGets69) {
    wmtk_sensor_device_handle_t closed{};
    uint32_t v = 0;
    wmtk_sensor_compensation_t comp;
    uint8_t blob[8];
    char label[24];
    EXPECT_EQ(wmtk_sensor_cmd_calibration_version(&closed, &v), WMTK_HANDLE_VERSION_UNKNOWN);
    EXPECT_EQ(wmtk_sensor_cmd_calibration_data(&closed, &comp), WMTK_HANDLE_VERSION_UNKNOWN);
    EXPECT_EQ(wmtk_sensor_cmd_calibration_data_blob(&closed, blob, sizeof blob), WMTK_HANDLE_VERSION_UNKNOWN);
    EXPECT_EQ(wmtk_sensor_config_get_label(&closed, label, sizeof label), WMTK_HANDLE_VERSION_UNKNOWN);
    EXPECT_EQ(wmtk_sensor_config_set_v2(&closed, CONFIG_V2_OUTPUT_RATE, 1), WMTK_HANDLE_VERSION_UNKNOWN);
    EXPECT_EQ(wmtk_sensor_verify_supported_version(&closed), WMTK_HANDLE_VERSION_UNKNOWN);
    // A null output is reported even on a closed handle, so the null check comes before the
    // version check.
    EXPECT_EQ(wmtk_sensor_cmd_calibration_version(&closed, nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_sensor_config_get_label(nullptr, label, sizeof label), WMTK_NULL_PARAMETER_ERROR);
}

// ---- labels -------------------------------------------------------------------------------------

TEST_F(SensorCalV1, LabelTravelsAsFourLittleEndianWords) {
    // Each group of four characters is packed little-endian into one word: 'A' to 'D' become
    // 0x44434241.
    ASSERT_EQ(wmtk_sensor_config_set_label(h_, "ABCDEFGHIJKLMNOP", 16), 0);
    const auto& config = sensor().state().config;
    EXPECT_EQ(config[CONFIG_LABEL_0], 0x44434241u);
    EXPECT_EQ(config[CONFIG_LABEL_1], 0x48474645u);
    EXPECT_EQ(config[CONFIG_LABEL_3], 0x504F4E4Du);
    // Four CONFIG_SETs with ids 31 to 34.
    std::vector<uint8_t> ids;
    // The command number is in frame byte 0, and for CONFIG_SET the config id is in byte 3.
    for (const Bytes& f : sensor().frames()) {
        if (f[0] == CMD_CONFIG_SET) ids.push_back(f[3]);
    }
    EXPECT_EQ(ids, (std::vector<uint8_t>{31, 32, 33, 34}));

    char back[20];
    std::memset(back, '#', sizeof back);
    // A length of 16 fills exactly 16 bytes with no terminator, so byte 16 keeps its '#'.
    ASSERT_EQ(wmtk_sensor_config_get_label(h_, back, 16), 0);
    EXPECT_EQ(std::string(back, 17), "ABCDEFGHIJKLMNOP#");  // no terminator
    EXPECT_NE(log_text().find("Retrieved label from device as 'ABCDEFGHIJKLMNOP'"), std::string::npos);

    // A length beyond the text copies only the text.
    ASSERT_EQ(wmtk_sensor_config_set_label(h_, "abc", 16), 0);
    // "abc" with a length of 16 copies three characters and zero-fills the rest of that word and
    // of the following words.
    EXPECT_EQ(config[CONFIG_LABEL_0], 0x00636261u);
    EXPECT_EQ(config[CONFIG_LABEL_1], 0u);
}

// The first-generation label calls take exactly 16, and the string calls take 24: 15 and 17 are
// refused, as are -1, 23 and 25; no frame goes out.
TEST_F(SensorCalV1, LabelSizesOutsideTheLimitsSendNothing) {
    const size_t frames = sensor().frames().size();
    char buffer[32];
    EXPECT_EQ(wmtk_sensor_config_get_label(h_, buffer, 15), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_sensor_config_set_label(h_, "ABCDEFGHIJKLMNOPQ", 17), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_sensor_config_set_label(h_, "A", -1), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_sensor_config_get_label_v2(h_, CONFIG_V2_STRING_LABEL_0, buffer, 23), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_sensor_config_set_label_v2(h_, CONFIG_V2_STRING_LABEL_0, "A", 25), WMTK_INVALID_PARAM);
    EXPECT_EQ(sensor().frames().size(), frames);

    // A failed word read stops the label read.
    sensor().fault(CMD_CONFIG_GET).response_code = 5;
    // The label is read word by word, so a failing word read ends the call with the device status.
    EXPECT_EQ(wmtk_sensor_config_get_label(h_, buffer, 16), WMTK_DEVICE_RESPONSE_ERROR_ERROR_EXECUTING_COMMAND);
}

TEST_F(SensorCalV2, LabelsAsStrings) {
    EXPECT_EQ(wmtk_sensor_config_set_label(h_, "left wrist", 10), 0);
    // On the second generation the label goes out as a single text line, not as four words.
    EXPECT_EQ(text(), "set label_0 left wrist\r\n");
    EXPECT_EQ(fw().label(0), "left wrist");
    char label[24];
    EXPECT_EQ(wmtk_sensor_config_get_label(h_, label, 16), 0);
    // The get names the setting in capitals, while the set above uses lower case.
    EXPECT_EQ(text(), "get LABEL_0\r\n");
    EXPECT_STREQ(label, "left wrist");
    // The first-generation limit of 16 holds for both generations.
    EXPECT_EQ(wmtk_sensor_config_set_label(h_, "left wrist", 24), WMTK_INVALID_PARAM);

    const std::string long24 = "ABCDEFGHIJKLMNOPQRSTUVWX";
    // Of 24 characters, only the first 23 are sent.
    EXPECT_EQ(wmtk_sensor_config_set_label_v2(h_, CONFIG_V2_STRING_LOCATION, long24.c_str(), 24), 0);
    EXPECT_EQ(text(), "set LOCATION " + long24.substr(0, 23) + "\r\n");
    // A shorter length cuts the string: 5 of 24 characters sends "ABCDE".
    EXPECT_EQ(wmtk_sensor_config_set_label_v2(h_, CONFIG_V2_STRING_LOCATION, long24.c_str(), 5), 0);
    EXPECT_EQ(text(), "set LOCATION ABCDE\r\n");
    EXPECT_EQ(wmtk_sensor_config_get_label_v2(h_, CONFIG_V2_STRING_LOCATION, label, sizeof label), 0);
    EXPECT_EQ(text(), "get LOCATION\r\n");
    EXPECT_STREQ(label, "ABCDE");

    // A label that would end its command line early is refused by the link.
    EXPECT_EQ(wmtk_sensor_config_set_label(h_, "a\r\nhalt", 7), WMTK_INVALID_PARAM);
    // A bare newline is refused just as CR LF is; text() then confirms that nothing was sent.
    EXPECT_EQ(wmtk_sensor_config_set_label_v2(h_, CONFIG_V2_STRING_LABEL_1, "x\ny", 3), WMTK_INVALID_PARAM);
    EXPECT_EQ(text(), "");

    uint32_t value = 0;
    // Numeric settings go as decimal text and read back as the same number.
    EXPECT_EQ(wmtk_sensor_config_set_v2(h_, CONFIG_V2_WIRELESS_CHANNEL, 42), 0);
    EXPECT_EQ(text(), "set WIRELESS_CHANNEL 42\r\n");
    EXPECT_EQ(wmtk_sensor_config_get_v2(h_, CONFIG_V2_WIRELESS_CHANNEL, &value), 0);
    EXPECT_EQ(text(), "get WIRELESS_CHANNEL\r\n");
    EXPECT_EQ(value, 42u);
}

// ---- firmware check -----------------------------------------------------------------------------

TEST_F(SensorCalV1, FirmwareBuildDateAgainstTheMinimum) {
    // The second version string is read as a date and then a suffix, and checked against the
    // minimum.
    struct Case {
        const char* version_string_2;
        int status;
    };
    // Only the date part is compared: any suffix passes from 2016-10-04 on; a string without the
    // third dash, or an empty one, cannot be parsed.
    const Case cases[] = {
        {"2016-10-04-x", 0},
        {"2016-10-05-1234", 0},
        {"2016-10-03-x", WMTK_UNSUPPORTED_DEVICE_FIRMWARE_VERSION},
        {"2016-10-04", WMTK_COMMUNICATIONS_ERROR},  // a date alone has two dashes
        {"", WMTK_COMMUNICATIONS_ERROR},
    };
    for (const Case& c : cases) {
        sensor().state().version_string_2 = c.version_string_2;
        EXPECT_EQ(wmtk_sensor_verify_supported_version(h_), c.status) << c.version_string_2;
    }
    // A refused version is logged as its date alone, together with the minimum.
    EXPECT_NE(log_text().find("Unsupported device firmware version: '2016-10-03', device id = 0. Minimum version is "
                              "'2016-10-04'"),
              std::string::npos);
    EXPECT_NE(log_text().find("Unable to parse device firmware version: '2016-10-04'"), std::string::npos);

    // The override from the environment, then its reset.
    sensor().state().version_string_2 = "2016-10-03-x";
    // The environment is read only when the check call runs, so unsetting the variable afterwards
    // keeps the lowered minimum in force.
    ASSERT_EQ(setenv("WMTK_MINIMUM_DEVICE_VERSION", "2015-01-01", 1), 0);
    wmtk_sensor_check_enviroment_for_override_minimum_version();
    unsetenv("WMTK_MINIMUM_DEVICE_VERSION");
    EXPECT_EQ(wmtk_sensor_verify_supported_version(h_), 0);
    // Passing nullptr puts back the default minimum, so 2016-10-03 is refused again.
    wmtk_sensor_override_minimum_supported_version(nullptr);
    EXPECT_EQ(wmtk_sensor_verify_supported_version(h_), WMTK_UNSUPPORTED_DEVICE_FIRMWARE_VERSION);

    // A failing read of the version string is passed up as the device status.
    sensor().fault(CMD_VERSION_STRING_2).response_code = 5;
    EXPECT_EQ(wmtk_sensor_verify_supported_version(h_), WMTK_DEVICE_RESPONSE_ERROR_ERROR_EXECUTING_COMMAND);
}

// The structure sum is compared first; only when it matches the host's is the firmware version
// held against 20160105000000.
TEST_F(SensorCalV2, StructureSumThenFirmwareVersion) {
    struct Case {
        const char* sum;
        const char* firmware;
        int status;
    };
    // The host computes the sum; the matching rows hand the sensor the same number as text.
    const std::string host_sum = std::to_string(wmtk_calculate_common_header_structure_sum());
    const Case cases[] = {
        {host_sum.c_str(), "20160105000000", 0},
        {host_sum.c_str(), "20160104999999", WMTK_UNSUPPORTED_DEVICE_FIRMWARE_VERSION},
        {"12345", "20300101000000", WMTK_FIRMWARE_INCOMPATABLE},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(fw().set("DEVICE_DATA_STRUCTURE_SUM", c.sum));
        ASSERT_TRUE(fw().set("DEVICE_DATA_FIRMWARE_VERSION", c.firmware));
        // Drops the text from the sets above, so the final check sees only the last call's output.
        text();
        EXPECT_EQ(wmtk_sensor_verify_supported_version(h_), c.status) << c.firmware;
    }
    // A foreign layout is refused before the firmware version is asked for, without a log line.
    EXPECT_EQ(text(), "get DEVICE_DATA_STRUCTURE_SUM\r\n");
    // The second row's refusal is logged along with the minimum it missed.
    EXPECT_NE(log_text().find("V2 Unsupported device firmware version: '20160104999999'. Need a minimum version of "
                              "20160105000000"),
              std::string::npos);
}

}  // namespace
}  // namespace wmtk::dstest
