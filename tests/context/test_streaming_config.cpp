// The streaming configuration: defaults (byte image, padding included) and the cache accessor.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"

namespace {

using wmtk_test::LogCapture;

// Checks that the streaming-configuration initializer writes a fixed image over every byte of the
// structure. It also checks that the device-info accessor returns entries only for indices 0 to
// 35, without logging other indices, and that a null configuration is reported by both functions
// as a null parameter, each logging one line.
TEST(StreamingConfig, DefaultsHaveAnExactByteImage) {
    auto config = std::make_unique<wmtk_streaming_config_t>();
    // Filling with 0xA5 first means any byte the initializer leaves untouched, padding included,
    // shows up as 0xA5 instead of a coincidental zero.
    std::memset(static_cast<void*>(config.get()), 0xA5, sizeof(*config));  // garbage, padding and cache included
    ASSERT_EQ(0, wmtk_init_streaming_config(config.get()));
    // Every byte not set below must come out as zero.
    std::string expected(sizeof(wmtk_streaming_config_t), '\0');
    expected[0] = 80;                                                             // channel
    for (size_t offset : {1u, 3u, 4u, 5u, 6u, 7u, 8u, 9u}) expected[offset] = 1;  // SD .. write to device
    expected[12] = 5;                                                             // WMTK_DECIMATE_5x2
    expected[16] = static_cast<char>(128);                                        // output rate
    expected[20] = 1;                                                             // divider
    expected[28] = static_cast<char>(0xFF);                                       // latency 65535 ms
    expected[29] = static_cast<char>(0xFF);
    const std::string actual(reinterpret_cast<const char*>(config.get()), sizeof(*config));
    ASSERT_EQ(expected.size(), actual.size());
    // Compared one byte at a time so that a failure names the offset that differs.
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(expected[i], actual[i]) << "byte " << i;

    EXPECT_EQ(80, config->wireless_channel_number);
    EXPECT_FALSE(config->erase_sd_card);
    EXPECT_FALSE(config->button_enable);
    EXPECT_FALSE(config->wireless_rapid_streaming);
    EXPECT_EQ(WMTK_DECIMATE_5x2, config->decimation_rate);
    EXPECT_EQ(128u, config->output_rate_hz);
    EXPECT_EQ(65535u, config->wireless_max_latency_ms);
    EXPECT_EQ(0u, config->wireless_group_code);
}

TEST(StreamingConfig, CacheAccessorCoversTheThirtySixEntriesOnly) {
    auto config = std::make_unique<wmtk_streaming_config_t>();
    ASSERT_EQ(0, wmtk_init_streaming_config(config.get()));
    LogCapture log;
    EXPECT_EQ(nullptr, wmtk_streaming_config_get_device_info(config.get(), -1));
    // 36 is one past the last entry, so both ends of the range return null.
    EXPECT_EQ(nullptr, wmtk_streaming_config_get_device_info(config.get(), 36));
    EXPECT_EQ(&config->device_info_cache[0], wmtk_streaming_config_get_device_info(config.get(), 0));
    wmtk_device_info_t* last = wmtk_streaming_config_get_device_info(config.get(), 35);
    ASSERT_EQ(&config->device_info_cache[35], last);
    // The last entry ends the structure.
    EXPECT_EQ(reinterpret_cast<const char*>(config.get()) + sizeof(*config), reinterpret_cast<const char*>(last + 1));
    EXPECT_EQ("", log.text());  // an index out of range is not a logged error
}

TEST(StreamingConfig, NullConfigurationIsLoggedAsANullParameter) {
    LogCapture log;
    EXPECT_EQ(WMTK_NULL_PARAMETER_ERROR, wmtk_init_streaming_config(nullptr));
    EXPECT_EQ(nullptr, wmtk_streaming_config_get_device_info(nullptr, 0));
    // The initializer and the accessor each log one error naming the parameter, so both the source
    // prefix and the message are counted twice.
    EXPECT_EQ(2, log.count(":ERR:  wmtk_types.cpp("));
    EXPECT_EQ(2, log.count("): parameter 'streaming_config' is null\n"));
}

}  // namespace
