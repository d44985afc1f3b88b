// Filling a device information record from a sensor of either generation, the ids of all openable
// sensors, SD-card capacity and use, and halting every openable sensor.
#include <cinttypes>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <wmtk/wmtk_api_calibration.h>
#include <wmtk/wmtk_api_sensor.h>
#include <wmtk/wmtk_api_sensor_cmd.h>
#include <wmtk/wmtk_api_sensor_info.h>

#include "device/wmtk_ds.h"
#include "device/wmtk_l1_v2_commands.h"
#include "device/wmtk_sensor_cmd.h"
#include "device/wmtk_sensor_info.h"
#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_misc.h"
#include "v2_common_misc.h"

namespace {

using Link = wmtk_v2_sensor_device_handle_t;

// Byte limits handed to the version-string and case-id reads; each read is bounded by its limit,
// so a limit must not exceed the record array it writes into.
constexpr uint32_t kVersionStringBytes = 256;
constexpr int kLabelBytes = 16;
constexpr uint32_t kCaseIdBytes = 16;
// Highest number of sensor indices probed by wmtk_sensor_get_device_id_list; the probe stops
// sooner at the first index that fails to open.
constexpr int kMaxSensors = 36;
// First-generation sensors: a fixed flash size, its write position in 512-byte blocks.
constexpr uint32_t kV1FlashMegabytes = 7120;
// With 512-byte blocks, 2048 blocks make one megabyte, so a write position of 10240 blocks reports
// 5 MB; the division truncates, so 4095 blocks reports 1.
constexpr uint32_t kBlocksPerMegabyte = 2048;

// How a first-generation configuration value is stored in the record.
enum class Store : uint8_t {
    Flag,   // bool: value != 0
    Byte,   // low 8 bits
    Word,   // 32 bits (unsigned, signed or an enumeration)
    Rate,   // uint16 rate in Hz of an output-select value
    Radio,  // two-value read: first- and second-generation radio modes
};

// One table row: which first-generation setting to request, how to narrow its answer, and the byte
// offset in the record that receives it.
struct ConfigRead {
    WMTKDeviceConfig id;
    Store store;
    size_t at;  // offset in wmtk_device_info_t
};

// Byte offset of a record field, used by store_value to write through a raw pointer; the macro is
// undefined right after the table so it stays local to it.
#define AT(field) offsetof(wmtk_device_info_t, field)
// The configuration reads of a first-generation fill, in the order they are sent.
constexpr ConfigRead kConfigReads[] = {
    {CONFIG_ENABLE_ACCEL, Store::Flag, AT(accelerometer_enabled_flag)},
    {CONFIG_ACCEL_FULL_SCALE, Store::Flag, AT(accelerometer_full_scale_flag)},
    {CONFIG_ENABLE_GYRO, Store::Flag, AT(gyroscope_enabled_flag)},
    {CONFIG_ENABLE_MAG, Store::Flag, AT(magnetometer_enabled_flag)},
    {CONFIG_ENABLE_BUTTON, Store::Flag, AT(enable_button)},
    {CONFIG_BATTERY_LED, Store::Flag, AT(battery_led)},
    {CONFIG_EXTEND_LED, Store::Word, AT(extend_led)},
    {CONFIG_DEBUG_LED, Store::Flag, AT(debug_led)},
    {CONFIG_BATTERY_CUTOFF, Store::Word, AT(battery_cutoff)},
    {CONFIG_BUTTON_MODE, Store::Byte, AT(button_mode)},
    {CONFIG_SPIN_MODE, Store::Word, AT(spin_mode)},
    {CONFIG_ALWAYS_OFF, Store::Flag, AT(always_off_flag)},
    {CONFIG_ENABLE_SD, Store::Flag, AT(sd_card_enabled_flag)},
    {CONFIG_BYPASS_DECIMATION, Store::Flag, AT(decimation_bypass_flag)},
    {CONFIG_DECIMATION_SELECT, Store::Word, AT(decimation_rate)},
    {CONFIG_OUTPUT_SELECT, Store::Rate, AT(sample_rate)},
    {CONFIG_TEMP_SELECT, Store::Byte, AT(selected_temperature_sensor)},
    {CONFIG_WIRELESS_ADDR_BLOCK_0, Store::Word, AT(wireless_block0)},
    {CONFIG_WIRELESS_ADDR_BLOCK_1, Store::Word, AT(wireless_block1)},
    {CONFIG_WIRELESS_ADDR_BLOCK_2, Store::Word, AT(wireless_block2)},
    {CONFIG_WIRELESS_ADDR_BLOCK_3, Store::Word, AT(wireless_block3)},
    {CONFIG_WIRELESS_CHANNEL_0, Store::Byte, AT(wireless_channel0)},
    {CONFIG_WIRELESS_CHANNEL_1, Store::Byte, AT(wireless_channel1)},
    {CONFIG_WIRELESS_CHANNEL_2, Store::Byte, AT(wireless_channel2)},
    {CONFIG_WIRELESS_CHANNEL_3, Store::Byte, AT(wireless_channel3)},
    {CONFIG_ENABLE_WIRELESS, Store::Flag, AT(enable_wireless)},
    {CONFIG_WIRELESS_PROTOCOL, Store::Radio, AT(wireless_protocol)},
    {CONFIG_WIRELESS_TIME_SLICE, Store::Byte, AT(wireless_timeslice)},
    {CONFIG_WIRELESS_LATENCY, Store::Word, AT(wireless_latency)},
    {CONFIG_LOCAL_TIMEZONE, Store::Word, AT(timezone)},
};
#undef AT

// Writes one answer at dest plus c.at, with the width fixed by c.store: sizeof(bool) for Flag, one
// byte for Byte, four for Word, two for Rate. The field at that offset must have that width, or
// neighbouring bytes are overwritten or left stale. value2 is read only for Radio.
void store_value(wmtk_device_info_t* dest, const ConfigRead& c, uint32_t value, uint32_t value2) {
    unsigned char* at = reinterpret_cast<unsigned char*>(dest) + c.at;
    switch (c.store) {
        case Store::Flag: {
            const bool flag = value != 0;
            std::memcpy(at, &flag, sizeof flag);
            break;
        }
        // Keeps only the low byte, so an answer of 0x1FF is stored as 0xFF.
        case Store::Byte: *at = static_cast<uint8_t>(value); break;
        case Store::Word: std::memcpy(at, &value, sizeof value); break;
        case Store::Rate: {
            // Turns the output-select code into a rate in Hz, then narrows it to 16 bits.
            const uint16_t hz = static_cast<uint16_t>(
                wmtk_monitor_output_select_rate_t_to_int(static_cast<wmtk_monitor_output_select_rate_t>(value)));
            std::memcpy(at, &hz, sizeof hz);
            break;
        }
        // The only kind that ignores c.at and writes two named fields, one per radio generation.
        case Store::Radio:
            dest->wireless_protocol = static_cast<wmtk_wireless_mode_t>(value);
            dest->wireless_protocol_v2 = static_cast<wireless_v2_radio_mode_t>(value2);
            break;
    }
}

// A step that fails returns its status at once; fields filled before stay filled.
[[nodiscard]] int v1_populate(wmtk_device_handle_t h, wmtk_device_info_t* dest) {
    // The steps run in a fixed order, and the first failure returns its status; the version
    // strings come first, so they may already be filled when a later step fails.
    WMTK_RETURN_IF_FAILED(wmtk_sensor_cmd_version_string_1(h, dest->firmware_version_string1, kVersionStringBytes));
    WMTK_RETURN_IF_FAILED(wmtk_sensor_cmd_version_string_2(h, dest->firmware_version_string2, kVersionStringBytes));
    WMTK_RETURN_IF_FAILED(wmtk_sensor_cmd_version_string_2_as_number(h, &dest->firmware_version_string2_number));
    WMTK_RETURN_IF_FAILED(wmtk_sensor_cmd_version_string_3(h, dest->firmware_version_string3, kVersionStringBytes));
    WMTK_RETURN_IF_FAILED(wmtk_sensor_config_get_label(h, dest->device_label, kLabelBytes));

    // A failed read of the factory calibration blob is logged and aborts the fill.
    int r = wmtk_sensor_cmd_calibration_data_blob(h, dest->calibration_binary_blob, WMTK_DEVICE_INFO_CALIBRATION_BYTES);
    if (r != WMTK_OK) {
        wmtk_log_error("Error while trying to get normal calibration data blob, r=%d %s\n", r, wmtk_status_text(r));
        return r;
    }
    r = wmtk_sensor_cmd_user_calibration_data_blob(h, dest->user_calibration_binary_blob,
                                                   WMTK_DEVICE_INFO_CALIBRATION_BYTES);
    // An unrecognised user-calibration layout is accepted so the fill goes on; any other error
    // aborts it.
    if (r != WMTK_OK && r != WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE) {
        wmtk_log_error("Error while converting user cal data\n");
        return r;
    }

    // One scratch record serves both conversions; only cal_version is taken from it each time.
    wmtk_calibration_data_t record;
    r = wmtk_convert_calibration_blob_to_wmtk_calibration_data_t(dest->calibration_binary_blob, &record);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to convert normal calibration blob calibration version\n");
        return r;
    }
    // The command at the end of the fill writes this field again, so after a full success it holds
    // the sensor's reported calibration version, while a failure in between leaves this converted
    // value.
    dest->calibration_version_number = record.cal_version;
    // A sensor without a user calibration (erased or empty record) has user version 0.
    r = wmtk_convert_calibration_blob_to_wmtk_calibration_data_t(dest->user_calibration_binary_blob, &record);
    // A failed conversion is not an error here; it only sets the user version to 0.
    dest->user_calibration_version_number = r == WMTK_OK ? record.cal_version : 0;

    WMTK_RETURN_IF_FAILED(wmtk_sensor_cmd_device_id(h, &dest->device_id));
    WMTK_RETURN_IF_FAILED(wmtk_sensor_cmd_case_id(h, dest->case_id, kCaseIdBytes));
    WMTK_RETURN_IF_FAILED(wmtk_sensor_cmd_hw_id(h, &dest->hardware_id));
    WMTK_RETURN_IF_FAILED(wmtk_sensor_cmd_protocol_version(h, &dest->protocol_version));

    // Walks the table in order and stops at the first failed read. Both outputs restart at 0 on
    // each row, and the second pointer is passed only for the two-value radio read.
    for (const ConfigRead& c : kConfigReads) {
        uint32_t value = 0;
        uint32_t value2 = 0;
        WMTK_RETURN_IF_FAILED(
            wmtk_sensor_cmd_config_get2(h, c.id, &value, c.store == Store::Radio ? &value2 : nullptr));
        store_value(dest, c, value, value2);
    }
    WMTK_RETURN_IF_FAILED(wmtk_sensor_cmd_calibration_version(h, &dest->calibration_version_number));
    return WMTK_OK;
}

// The base-10 integer part of a second-generation time-zone text such as "-8.0".
int32_t timezone_hours(const char (&text)[WMTK_MONITOR_CONFIG_STRING_LENGTH]) {
    // One byte longer than the source and zero-filled, so a time-zone text that fills its whole
    // array still ends in a terminator before strtol reads it.
    char bounded[WMTK_MONITOR_CONFIG_STRING_LENGTH + 1] = {};
    std::memcpy(bounded, text, sizeof text);
    // strtol stops at the first non-digit, so "-8.0" gives -8 and "5.5" gives 5; text with no
    // leading number gives 0.
    return static_cast<int32_t>(std::strtol(bounded, nullptr, 10));
}

// The fields a first-generation sensor reports that follow from a second-generation configuration.
void derive_v2_fields(wmtk_device_info_t* d) {
    // The table is indexed by the CONFIG_V2_* values, so it must already hold the sensor's answers
    // when this runs.
    const uint32_t* v = d->v2_config.config_values;
    // Fields that have no second-generation setting get fixed values, as below.
    d->decimation_bypass_flag = false;
    d->accelerometer_full_scale_flag = true;
    d->accelerometer_enabled_flag = v[CONFIG_V2_ENABLE_ACCEL] != 0;
    d->gyroscope_enabled_flag = v[CONFIG_V2_ENABLE_GYRO] != 0;
    d->magnetometer_enabled_flag = v[CONFIG_V2_ENABLE_MAG] != 0;
    d->sd_card_enabled_flag = v[CONFIG_V2_ENABLE_SI_SD_DATA_LOGGING] != 0;
    d->always_off_flag = false;
    d->enable_button = true;
    d->button_mode = static_cast<uint8_t>(v[CONFIG_V2_BUTTON_MODE]);
    // Battery LED counts as on only when the LED mode is 0; any other mode turns it off.
    d->battery_led = v[CONFIG_V2_LED_MODE] == 0;
    d->extend_led = 0;
    d->debug_led = false;
    d->battery_cutoff = v[CONFIG_V2_BATTERY_CUTOFF];
    d->wireless_latency = v[CONFIG_V2_WIRELESS_LATENCY_MS];
    d->spin_mode = SPIN_MODE_NONE;
    d->selected_temperature_sensor = 0;
    d->decimation_rate = WMTK_DECIMATE_2x1;
    // The configured output rate is copied as a number and narrowed to 16 bits, with no conversion
    // from a rate code.
    d->sample_rate = static_cast<uint16_t>(v[CONFIG_V2_OUTPUT_RATE]);
    d->timezone = timezone_hours(d->v2_config.labels[CONFIG_V2_STRING_TIMEZONE_OFFSET]);
    // A radio mode of 0 means wireless is off; any other value turns it on and is also mapped to
    // the matching first-generation mode.
    const uint32_t radio = v[CONFIG_V2_WIRELESS_PROTOCOL];
    d->enable_wireless = radio != 0;
    d->wireless_protocol_v2 = static_cast<wireless_v2_radio_mode_t>(radio);
    d->wireless_protocol = wireless_v2_radio_mode_t_to_wmtk_wireless_mode_t(d->wireless_protocol_v2);
    d->wireless_timeslice = static_cast<uint8_t>(v[CONFIG_V2_WIRELESS_TX_MASK]);
    d->wireless_addr_id = static_cast<uint8_t>(v[CONFIG_V2_WIRELESS_GROUP_CODE]);
    d->wireless_channel0 = static_cast<uint8_t>(v[CONFIG_V2_WIRELESS_CHANNEL]);
    d->wireless_channel1 = static_cast<uint8_t>(v[CONFIG_V2_WIRELESS_MESH_CHANNEL]);
    // Only two channels are reported; the other channels and every address block are set to zero.
    d->wireless_channel2 = 0;
    d->wireless_channel3 = 0;
    d->wireless_block0 = 0;
    d->wireless_block1 = 0;
    d->wireless_block2 = 0;
    d->wireless_block3 = 0;
}

// Request key for a device data item: the text name the second-generation queries below look
// values up by.
const char* data_name(wmtk_device_data_t item) { return wmtk_device_data_t_to_str(item); }

}  // namespace

extern "C" {

// Reads the integer settings, all string settings, the label and the identity values, then derives
// the first-generation fields from them. Any failed read returns at once and leaves earlier fields
// filled.
int wmtk_v2_sensor_populate_device_info(wmtk_v2_sensor_device_handle_t* v2_handle, wmtk_device_info_t* dest) {
    WMTK_CHECK_NULL(v2_handle);
    WMTK_CHECK_NULL(dest);
    wmtk_log_debug("Called wmtk_v2_sensor_populate_device_info()...\r\n");
    monitor_configuration_t& config = dest->v2_config;
    for (int i = 0; i < CONFIG_V2_VALUE_LAST_ELEMENT; ++i) {
        const config_value_t item = static_cast<config_value_t>(i);
        if (!config_include_in_ini_file(item)) continue;  // the unused slots keep their contents
        // Integer settings are read only for items chosen by config_include_in_ini_file.
        WMTK_RETURN_IF_FAILED(wmtk_v2_get_uint32(v2_handle, item, &config.config_values[i]));
    }
    // Every string setting is requested under its own text name.
    for (int i = 0; i < CONFIG_V2_STRING_LAST_VALUE; ++i) {
        WMTK_RETURN_IF_FAILED(wmtk_v2_get_string2(v2_handle,
                                                  config_v2_string_t_to_str(static_cast<config_v2_string_t>(i)),
                                                  config.labels[i], WMTK_MONITOR_CONFIG_STRING_LENGTH));
    }
    // At most 16 characters; a shorter label is zero-filled, a longer one not terminated.
    const char* label = config.labels[CONFIG_V2_STRING_LABEL_0];
    const size_t n = strnlen(label, sizeof dest->device_label);
    std::memset(dest->device_label, 0, sizeof dest->device_label);
    std::memcpy(dest->device_label, label, n);

    // Only the first firmware version string is filled on this path; the second and third keep
    // their old contents.
    WMTK_RETURN_IF_FAILED(wmtk_v2_get_string2(v2_handle, data_name(DEVICE_DATA_FIRMWARE_VERSION),
                                              dest->firmware_version_string1, kVersionStringBytes));
    // Numeric identity values are read from text answers.
    WMTK_RETURN_IF_FAILED(wmtk_v2_get_uint32_str(v2_handle, data_name(DEVICE_DATA_SENSOR_ID), &dest->device_id));
    WMTK_RETURN_IF_FAILED(wmtk_v2_get_string2(v2_handle, data_name(DEVICE_DATA_CASE_ID), dest->case_id, kCaseIdBytes));
    WMTK_RETURN_IF_FAILED(wmtk_v2_get_uint32_str(v2_handle, data_name(DEVICE_DATA_HARDWARE_ID), &dest->hardware_id));
    WMTK_RETURN_IF_FAILED(wmtk_v2_get_uint32_str(v2_handle, data_name(DEVICE_DATA_CALIBRATION_VERSION),
                                                 &dest->calibration_version_number));
    // Must follow the reads above, because it reads the filled v2_config.
    derive_v2_fields(dest);
    return WMTK_OK;
}

// Hands the fill to the path for the sensor's generation: the first callable runs the
// first-generation command sequence, and the second passes the second-generation link to
// wmtk_v2_sensor_populate_device_info. Both write into the same dest.
int wmtk_sensor_populate_device_info(wmtk_device_handle_t sensor_handle, wmtk_device_info_t* dest) {
    WMTK_CHECK_NULL(sensor_handle);
    WMTK_CHECK_NULL(dest);
    wmtk_sensor_device_handle_t* h = wmtk_get_device_handle(sensor_handle);
    // Taken before either path runs, so the logged time covers the whole fill.
    const uint64_t start_ms = wmtk_get_time_ms_64(nullptr);
    wmtk_log_debug("Populating sensor info from monitor on dock %u, handle version %u\n", h->dock_id,
                   static_cast<unsigned>(h->handle_version));
    // A first-generation failure is returned untimed; every second-generation answer is timed.
    const auto timed = [&](int r) {
        // Logs the elapsed time with the device id that the fill has just written.
        wmtk_log_debug("It took %" PRIu64 "ms to get configuration from device %d\n",
                       wmtk_get_time_ms_64(nullptr) - start_ms, static_cast<int>(dest->device_id));
        return r;
    };
    return wmtk_sensor_dispatch(
        h,
        [&] {
            const int r = v1_populate(sensor_handle, dest);
            return r != WMTK_OK ? r : timed(r);
        },
        [&](auto* link) { return timed(wmtk_v2_sensor_populate_device_info(link, dest)); });
}

// Reuses one handle to open indices 0 through 35 in turn and stops at the first index that fails
// to open. It returns WMTK_OK even when no sensor is found. With buffer_length 4 and three sensors
// whose second id read fails, the buffer ends as {first id, third id, 0, 0}.
int wmtk_sensor_get_device_id_list(uint32_t* serial_number_buffer, uint32_t buffer_length) {
    WMTK_CHECK_NULL(serial_number_buffer);
    wmtk_device_handle_t h = wmtk_sensor_allocate_handle();
    if (h == nullptr) {
        wmtk_log_error("Unable to allocate memory for wmtk_sensor_device_handle_t\n");
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    // Zeroed first, so every unused slot reads as 0.
    for (uint32_t i = 0; i < buffer_length; ++i) serial_number_buffer[i] = 0;
    uint32_t stored = 0;
    for (int index = 0; index < kMaxSensors; ++index) {
        const int r = wmtk_sensor_open(h, static_cast<uint32_t>(index));
        if (r != WMTK_OK) {
            wmtk_log_info("Encountered last dock at index %d, r=%u %s\n", index, static_cast<unsigned>(r),
                          wmtk_status_text(r));
            break;
        }
        uint32_t id = 0;
        // A sensor whose id read fails leaves no gap in the buffer, and ids beyond buffer_length
        // are dropped.
        if (wmtk_sensor_cmd_device_id(h, &id) == WMTK_OK && stored < buffer_length) serial_number_buffer[stored++] = id;
        // Closed before the next open, since the single handle is reused for every index.
        wmtk_sensor_close(h);
    }
    wmtk_sensor_free_handle(h);
    return WMTK_OK;
}

// First generation reports the fixed flash size without asking the sensor; second generation asks
// the sensor for its disk total.
int wmtk_sensor_get_megabytes_total(wmtk_device_handle_t sensor_handle, uint32_t* dest) {
    WMTK_CHECK_NULL(sensor_handle);
    WMTK_CHECK_NULL(dest);
    return wmtk_sensor_dispatch(
        sensor_handle,
        [&] {
            *dest = kV1FlashMegabytes;
            return static_cast<int>(WMTK_OK);
        },
        [&](Link* link) { return wmtk_v2_get_uint32_str(link, data_name(DEVICE_DATA_DISK_TOTAL_MEGS), dest); });
}

// First generation turns the flash write position from blocks into megabytes, and a failed read
// leaves *dest unchanged; second generation asks for disk use directly.
int wmtk_sensor_get_megabytes_used(wmtk_device_handle_t sensor_handle, uint32_t* dest) {
    WMTK_CHECK_NULL(sensor_handle);
    WMTK_CHECK_NULL(dest);
    return wmtk_sensor_dispatch(
        sensor_handle,
        [&] {
            uint32_t blocks = 0;
            const int r = wmtk_sensor_cmd_flash_block_get(sensor_handle, &blocks);
            if (r == WMTK_OK) *dest = blocks / kBlocksPerMegabyte;
            return r;
        },
        [&](Link* link) { return wmtk_v2_get_uint32_str(link, data_name(DEVICE_DATA_DISK_USED_MEGS), dest); });
}

// Halts each sensor from index 0 up to the docking-station count. A failed open stops the loop at
// once and returns that status, with earlier sensors already halted. A failed halt is logged and
// the loop goes on.
int wmtk_halt_all_attached_sensors(void) {
    wmtk_device_handle_t h = wmtk_sensor_allocate_handle();
    if (h == nullptr) return WMTK_MEMORY_ALLOCATION_ERROR;
    uint32_t count = 0;
    int r = wmtk_sensor_get_num_attached_dockingstations1(&count);
    if (r != WMTK_OK) {
        wmtk_sensor_free_handle(h);
        return r;
    }
    int result = WMTK_OK;
    for (uint32_t i = 0; i < count; ++i) {
        wmtk_log_debug("----------------------------------------------------\n");
        r = wmtk_sensor_open(h, i);
        if (r != WMTK_OK) {
            wmtk_sensor_free_handle(h);
            return r;
        }
        r = wmtk_sensor_cmd_halt(h);
        if (r != WMTK_OK) {
            wmtk_log_error("ERROR: Unable to halt device %d, r=%d %s\n", static_cast<int>(i), r, wmtk_status_text(r));
            // Every halt failure becomes the same status, so the caller learns that some sensor
            // failed but not which one or why.
            result = WMTK_CANT_RESET_INTO_TARGET_MODE;
        } else {
            wmtk_log_info("Sent halt command to device number %d\n", static_cast<int>(i));
        }
        wmtk_sensor_close(h);
    }
    wmtk_sensor_free_handle(h);
    return result;
}

}  // extern "C"
