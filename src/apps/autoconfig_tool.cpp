// autoconfig_tool: finds every access point and docked sensor, configures the system to stream on
// one radio channel at one output rate, lists the sensors, saves the context image in the current
// directory and closes everything.
//
//   autoconfig_tool [channel] [--odr rate] [--rapid]
//
// Built against the shipped library and its exported calls only.
#include <wmtk/wmtk.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kDefaultChannel = 80;
constexpr int kDefaultRate = 128;
constexpr int kMaxDevices = 36;
constexpr const char* kImagePath = "./wmtk_context_dump.dat";

// The number in an argument's leading sign and digits (0 when there is none), held to the int range.
int leading_number(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text)) != 0) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

struct Options {
    int channel = kDefaultChannel;
    int rate = kDefaultRate;
    bool rapid = false;
};

Options parse_arguments(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rapid") == 0) {
            options.rapid = true;
        } else if (std::strcmp(argv[i], "--odr") == 0) {
            // The next argument is the rate, whatever it says ("--odr" last changes nothing).
            if (i + 1 < argc) options.rate = leading_number(argv[++i]);
        } else {
            options.channel = leading_number(argv[i]);
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_arguments(argc, argv);
    const auto rate = static_cast<uint32_t>(options.rate);
    std::printf("Autoconfiguring access point and devices on channel %d with output data rate %u...\r\n",
                options.channel, rate);

    wmtk_ctx_t context = wmtk_ctx_allocate_new_context();
    int r = wmtk_ctx_open_all_access_points(context);
    if (r != WMTK_OK) {
        std::printf("Unable to open access points, error code %d, '%s'\r\n", r,
                    wmtk_strerror(static_cast<WMTK_Status>(r)));
        return 1;
    }

    wmtk_streaming_config_t config;
    (void)wmtk_init_streaming_config(&config);
    config.enable_accel = true;
    config.enable_gyro = true;
    config.enable_mag = true;
    config.enable_pressure = true;
    config.wireless_channel_number = static_cast<uint8_t>(options.channel);
    config.enable_sd_card = true;
    config.decimation_rate = WMTK_DECIMATE_1x1;
    config.output_rate_hz = rate;
    config.wireless_max_latency_ms = 0;
    config.wireless_rapid_streaming = options.rapid;
    r = wmtk_ctx_autoconfigure_devices_and_accesspoint_streaming(context, &config);
    if (r != WMTK_OK) {
        std::printf("Autoconfigure failed, r = %d, %s\n", r, wmtk_strerror(static_cast<WMTK_Status>(r)));
        return -1;
    }

    uint32_t ids[kMaxDevices] = {};
    r = wmtk_ctx_get_device_id_list(context, ids, kMaxDevices);
    if (r != WMTK_OK) {
        std::printf("Error getting device ID list, r = %d, %s\n", r, wmtk_strerror(static_cast<WMTK_Status>(r)));
        return -1;
    }
    std::printf("Device ID List is:\n");
    for (int i = 0; i < kMaxDevices && ids[i] != 0; ++i) std::printf("  %u\n", ids[i]);

    (void)wmtk_log_context(context, WMTK_LL_INFO);
    r = wmtk_ctx_persist_context_to_disk(context, kImagePath);
    if (r != WMTK_OK) {
        std::printf("Failed to persist context to disk... %d %s\n", r, wmtk_strerror(static_cast<WMTK_Status>(r)));
    } else {
        std::printf("Successfully dumped context to disk\n");
    }
    (void)wmtk_ctx_disconnect(context);
    (void)wmtk_ctx_free_context(context);
    return 0;
}
