// The mesh device list of a second-generation access point: one line per mesh member, parsed into
// the streaming context's sensor slots.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <wmtk/wmtk_types_context.h>
#include "device/wmtk_l1_v2_commands.h"
#include "device/wmtk_v2_text.h"
#include "foundation/wmtk_misc.h"

using namespace wmtk::v2;

namespace {

// A mesh line carries 68 numbers and up to 10 labels, with escapes: it may be far longer than a
// reply line of the other commands.
constexpr size_t kMeshLineLength = 2048;
// A device that never ends a line is given up on after this many bytes of it.
constexpr size_t kMeshLineGiveUpBytes = 65536;
// The reply ends with "OK"; a device that keeps sending lines is given up on after this many.
constexpr int kMeshLineLimit = 1000;

constexpr int kConfigCount = WMTK_MONITOR_CONFIG_VALUE_COUNT;
constexpr int kStatisticCount = WMTK_DEVICE_STATISTICS_COUNT;
constexpr int kLabelCount = WMTK_MONITOR_CONFIG_STRING_COUNT;
constexpr int kLabelLength = WMTK_MONITOR_CONFIG_STRING_LENGTH;

// Reads one reply line that ends in LF. Its text ends at the first CR. A line that does not fit
// into `line` is read to its LF and reported by *fits = false.
[[nodiscard]] int read_mesh_line(wmtk_v2_sensor_device_handle_t* handle, char* line, size_t capacity, bool* fits) {
    size_t length = 0;
    size_t consumed = 0;
    bool text_ended = false;
    *fits = true;
    line[0] = '\0';
    for (;;) {
        uint8_t byte = 0;
        const int r = wmtk_usb_readByte5(handle->devh, &byte, kEpIn, &handle->ep_in_buffer, kLineTimeoutMs);
        if (r != WMTK_OK) {
            wmtk_log_error("Unable to read next char from libusb handle...\n");
            return r;
        }
        if (byte == '\n') return WMTK_OK;
        if (++consumed > kMeshLineGiveUpBytes) {
            wmtk_log_error("Mesh device line does not end within %zu bytes\r\n", kMeshLineGiveUpBytes);
            return WMTK_COMMUNICATIONS_ERROR;
        }
        if (byte == '\r') text_ended = true;
        if (text_ended) continue;
        if (length + 1 >= capacity) {
            *fits = false;
            continue;
        }
        line[length++] = static_cast<char>(byte);
        line[length] = '\0';
    }
}

// Reads `count` unsigned decimals, each followed by one separator character; never reads past the
// end of the text (numbers missing at the end are 0). Returns where the text after them begins.
const char* parse_numbers(const char* p, uint32_t* values, int count) {
    for (int i = 0; i < count; ++i) {
        char* end = nullptr;
        values[i] = static_cast<uint32_t>(std::strtoul(p, &end, 10));
        p = end;
        if (*p != '\0') ++p;
    }
    return p;
}

// Up to 10 labels separated by commas, at most 24 characters each; a backslash takes the next
// character literally.
void parse_labels(const char* p, char (*labels)[kLabelLength]) {
    std::memset(labels, 0, sizeof(char) * kLabelCount * kLabelLength);
    for (int label = 0; label < kLabelCount && *p != '\0'; ++label) {
        int n = 0;
        while (*p != '\0' && *p != ',' && n < kLabelLength) {
            if (*p == '\\') {
                ++p;
                if (*p == '\0') break;
            }
            labels[label][n++] = *p++;
        }
        if (*p == ',') ++p;
    }
}

void fill_slot(per_device_info_t* slot, const char* line) {
    uint32_t head[3] = {};
    const char* p = parse_numbers(line, head, 3);
    wmtk_device_state_data_t& state = slot->discovered_device_id_data;
    wmtk_device_info_t& info = slot->sensor_handle.device_info;
    state.device_id = head[0];
    info.device_id = head[0];
    info.hardware_id = head[1];
    state.v2_current_wireless_status = head[2];

    uint32_t* config = state.v2_config_data.config_values;
    p = parse_numbers(p, config, kConfigCount);
    p = parse_numbers(p, info.v2_device_statistics, kStatisticCount);
    parse_labels(p, state.v2_config_data.labels);

    std::snprintf(info.firmware_version_string1, sizeof info.firmware_version_string1, "%u",
                  info.v2_device_statistics[DEVICE_STATISTIC_FIRMWARE_DATE]);
    info.v2_config = state.v2_config_data;
    std::memset(info.device_label, 0, sizeof info.device_label);
    const char* label0 = state.v2_config_data.labels[0];
    for (size_t i = 0; i < sizeof info.device_label - 1 && i < static_cast<size_t>(kLabelLength) && label0[i] != '\0';
         ++i) {
        info.device_label[i] = label0[i];
    }
    std::snprintf(info.case_id, sizeof info.case_id, "%u", head[0]);
    state.v2_output_rate = config[CONFIG_V2_OUTPUT_RATE];
    info.sample_rate = static_cast<uint16_t>(config[CONFIG_V2_OUTPUT_RATE]);
    info.accelerometer_enabled_flag = config[CONFIG_V2_ENABLE_ACCEL] != 0;
    info.gyroscope_enabled_flag = config[CONFIG_V2_ENABLE_GYRO] != 0;
    info.magnetometer_enabled_flag = config[CONFIG_V2_ENABLE_MAG] != 0;
    info.pressure_enabled_flag = config[CONFIG_V2_ENABLE_PRESSURE] != 0;
    info.accelerometer_full_scale_flag = true;
    info.sd_card_enabled_flag = config[CONFIG_V2_SD_CARD_BUFFERING] < 2;
    const uint32_t protocol = config[CONFIG_V2_WIRELESS_PROTOCOL];
    info.wireless_protocol_v2 = static_cast<wireless_v2_radio_mode_t>(protocol);
    info.enable_wireless = protocol != 0;
    info.wireless_protocol =
        protocol != 0
            ? wireless_v2_radio_mode_t_to_wmtk_wireless_mode_t(static_cast<wireless_v2_radio_mode_t>(protocol))
            : static_cast<wmtk_wireless_mode_t>(0);
    info.wireless_channel0 = static_cast<uint8_t>(config[CONFIG_V2_WIRELESS_CHANNEL]);
    info.wireless_channel1 = static_cast<uint8_t>(config[CONFIG_V2_WIRELESS_MESH_CHANNEL]);
    info.wireless_latency = config[CONFIG_V2_WIRELESS_LATENCY_MS];
}

}  // namespace

extern "C" {

int wmtk_v2_mesh_devices_cmd(wmtk_v2_sensor_device_handle_t* handle, int max_sensor_info_index,
                             int* sensor_info_index_ptr, per_device_info_t* sensor_list) {
    WMTK_CHECK_NULL(handle);
    WMTK_CHECK_NULL(sensor_info_index_ptr);
    WMTK_CHECK_NULL(sensor_list);
    if (*sensor_info_index_ptr < 0) {
        wmtk_log_error("Invalid sensor slot index %d\r\n", *sensor_info_index_ptr);
        return WMTK_INVALID_PARAM;
    }
    int r = wmtk_v2_flush(handle);
    if (r != WMTK_OK) return r;
    const char* command = "mesh devices\r\n";
    r = send_command(handle, command);
    if (r != WMTK_OK) return r;
    wmtk_log_debug("Successfully sent command '%s'\n", command);

    char line[kMeshLineLength];
    for (int lines = 0; lines < kMeshLineLimit; ++lines) {
        bool fits = true;
        r = read_mesh_line(handle, line, sizeof line, &fits);
        if (r != WMTK_OK) return r;
        if (!fits) {
            wmtk_log_warning("Discarding a mesh device line longer than %zu bytes\r\n", sizeof line - 1);
            continue;
        }
        if (begins_with(line, "OK")) return WMTK_OK;
        if (begins_with(line, "ERROR")) {
            wmtk_log_error("Failed to get mesh device list: error was '%s'\r\n", line);
            return WMTK_COMMUNICATIONS_ERROR;
        }
        wmtk_log_error("Sensor data is: '%s'\n", line);
        if (*sensor_info_index_ptr < max_sensor_info_index &&
            static_cast<uint32_t>(std::strtoul(line, nullptr, 10)) != 0) {
            fill_slot(&sensor_list[*sensor_info_index_ptr], line);
            ++*sensor_info_index_ptr;
        }
    }
    wmtk_log_error("Mesh device list did not end within %d lines\r\n", kMeshLineLimit);
    return WMTK_COMMUNICATIONS_ERROR;
}

}  // extern "C"
