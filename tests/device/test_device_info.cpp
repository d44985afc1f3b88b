// The device information record: defaults (byte image, padding included) and the sensor model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"

namespace {

using wmtk_test::LogCapture;

// The record is first filled with 0xA5 so that any byte the initializer skipped, padding included,
// would still read 0xA5. The comparison against a mostly zero image would then fail.
TEST(DeviceInfo, DefaultsHaveAnExactByteImage) {
    wmtk_device_info_t info;
    std::memset(&info, 0xA5, sizeof(info));  // garbage, padding included
    ASSERT_EQ(0, wmtk_initialize_device_info(&info));
    uint8_t expected[sizeof(wmtk_device_info_t)] = {};
    // These are fixed offsets into the record's layout. Any change to the order, size or padding
    // of wmtk_device_info_t fields moves them, so this table has to change with it.
    for (size_t offset : {2u, 3u, 4u, 5u, 8u}) expected[offset] = 1;  // full scale, acc, gyro, mag, SD card
    expected[40] = 5;                                                 // WMTK_DECIMATE_5x2
    expected[44] = 128;                                               // sample rate
    expected[48] = 10;                                                // decimation factor
    expected[5044] = 1;                                               // radio on
    expected[5052] = 2;                                               // second-generation STREAM_TX
    const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
    // The streamed index names the first byte that differs, and ASSERT stops the test there.
    for (size_t i = 0; i < sizeof(info); ++i) ASSERT_EQ(expected[i], bytes[i]) << "byte " << i;
}

TEST(DeviceInfo, OffsetTestResultsStartZeroed) {
    wmtk_device_status_t results;
    std::memset(&results, 0x5A, sizeof(results));
    // The 0x5A fill shows that the initializer zeroes every byte itself rather than relying on
    // memory that was already clear.
    ASSERT_EQ(0, wmtk_initialize_offset_test_results(&results));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&results);
    for (size_t i = 0; i < sizeof(results); ++i) ASSERT_EQ(0, bytes[i]);
    EXPECT_EQ(WMTK_NULL_PARAMETER_ERROR, wmtk_initialize_offset_test_results(nullptr));
}

// Only an upper-case prefix followed by a dash is recognized, and any digits may follow the dash.
// Lower case, a prefix with no dash, or an empty string all give WMTK_UNKNOWN_DEVICE_TYPE.
TEST(DeviceInfo, MonitorTypeFromCaseId) {
    struct Case {
        const char* case_id;
        int status;
        wmtk_monitor_type_t type;
    };
    const Case cases[] = {
        {"SI-9", 0, MONITOR_VESK},
        {"BE-9", 0, MONITOR_BRAMLOT},
        {"AL-9", 0, MONITOR_QUINDEL},
        {"SI-001234", 0, MONITOR_VESK},
        {"si-9", WMTK_UNKNOWN_DEVICE_TYPE, MONITOR_VESK},
        {"SI", WMTK_UNKNOWN_DEVICE_TYPE, MONITOR_VESK},
        {"", WMTK_UNKNOWN_DEVICE_TYPE, MONITOR_VESK},
    };
    for (const Case& c : cases) {
        // The output starts as MONITOR_QUINDEL, and every failing row expects MONITOR_VESK. So
        // even the unknown-type paths write the output.
        wmtk_monitor_type_t type = MONITOR_QUINDEL;
        EXPECT_EQ(c.status, wmtk_sensor_get_monitor_type(c.case_id, &type)) << c.case_id;
        EXPECT_EQ(c.type, type) << c.case_id;
    }
}

TEST(DeviceInfo, NullArgumentsOfTheMonitorTypeAreNotLogged) {
    LogCapture log;
    wmtk_monitor_type_t type;
    EXPECT_EQ(WMTK_NULL_PARAMETER_ERROR, wmtk_sensor_get_monitor_type(nullptr, &type));
    EXPECT_EQ(WMTK_NULL_PARAMETER_ERROR, wmtk_sensor_get_monitor_type("SI-1", nullptr));
    // Both null checks of the monitor-type call return without logging. The initializer's null
    // check below does log, with its source file and the parameter name.
    EXPECT_EQ("", log.text());
    EXPECT_EQ(WMTK_NULL_PARAMETER_ERROR, wmtk_initialize_device_info(nullptr));
    EXPECT_NE(std::string::npos, log.text().find(":ERR:  wmtk_device_info.cpp("));
    EXPECT_NE(std::string::npos, log.text().find("): parameter 'device_info' is null\n"));
}

}  // namespace
