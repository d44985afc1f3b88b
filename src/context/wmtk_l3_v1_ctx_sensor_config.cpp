// Writing a device information to a sensor: the dispatch by generation, the first-generation
// writer (configuration items over the docking station's link, clock, commit and check), reading a
// docked sensor's device information, and re-applying a planned configuration to one station.
#include <cinttypes>
#include <iterator>

#include <wmtk/wmtk_api_sensor.h>
#include <wmtk/wmtk_api_sensor_cmd.h>
#include <wmtk/wmtk_api_sensor_info.h>
#include <wmtk/wmtk_api_streaming_config.h>

#include "context/wmtk_l3_ctx.h"
#include "context/wmtk_l3_v1_ctx_plan.h"
#include "context/wmtk_l3_v2_ctx_autoconfig.h"
#include "device/wmtk_ds.h"
#include "device/wmtk_sensor_cmd.h"
#include "foundation/wmtk_output_rates.h"
#include "foundation/wmtk_internal.h"

namespace {

using Value = uint32_t (*)(const wmtk_device_info_t&);

// One configuration item: the value sent, and the value compared with the current settings
// (null: the sent value).
struct ConfigItem {
    // item is the identifier sent, value computes what is sent, and compared, when set, decides
    // instead whether the item changed.
    WMTKDeviceConfig item;
    Value value;
    Value compared;
};

// Sends the output-select code for the planned rate; its table entry compares the rate in Hz
// instead.
uint32_t output_select(const wmtk_device_info_t& d) {
    return static_cast<uint32_t>(wmtk_output_rate_hz_to_wmtk_monitor_output_select_rate_t(d.sample_rate));
}

// The items in the order the sensor receives them.
constexpr ConfigItem kConfigItems[] = {
    {CONFIG_ENABLE_ACCEL, [](const wmtk_device_info_t& d) -> uint32_t { return d.accelerometer_enabled_flag; },
     nullptr},
    {CONFIG_ACCEL_FULL_SCALE, [](const wmtk_device_info_t& d) -> uint32_t { return d.accelerometer_full_scale_flag; },
     nullptr},
    {CONFIG_ENABLE_GYRO, [](const wmtk_device_info_t& d) -> uint32_t { return d.gyroscope_enabled_flag; }, nullptr},
    {CONFIG_ENABLE_MAG, [](const wmtk_device_info_t& d) -> uint32_t { return d.magnetometer_enabled_flag; }, nullptr},
    {CONFIG_ENABLE_BUTTON, [](const wmtk_device_info_t& d) -> uint32_t { return d.enable_button; }, nullptr},
    {CONFIG_BUTTON_MODE, [](const wmtk_device_info_t& d) -> uint32_t { return d.button_mode; }, nullptr},
    {CONFIG_SPIN_MODE, [](const wmtk_device_info_t& d) -> uint32_t { return static_cast<uint32_t>(d.spin_mode); },
     nullptr},
    {CONFIG_ALWAYS_OFF, [](const wmtk_device_info_t& d) -> uint32_t { return d.always_off_flag; }, nullptr},
    // The gyroscope's own temperature sensor when the gyroscope runs.
    {CONFIG_TEMP_SELECT,
     [](const wmtk_device_info_t& d) -> uint32_t {
         // The temperature source follows the gyroscope flag, so its compare key is that flag: the
         // item is re-sent exactly when the gyroscope setting changes.
         return static_cast<uint32_t>(d.gyroscope_enabled_flag ? WMTK_TEMP_SENSOR_GYRO : WMTK_TEMP_SENSOR_MSP);
     },
     [](const wmtk_device_info_t& d) -> uint32_t { return d.gyroscope_enabled_flag; }},
    {CONFIG_ENABLE_SD, [](const wmtk_device_info_t& d) -> uint32_t { return d.sd_card_enabled_flag; }, nullptr},
    {CONFIG_BYPASS_DECIMATION, [](const wmtk_device_info_t& d) -> uint32_t { return d.decimation_bypass_flag; },
     nullptr},
    {CONFIG_DECIMATION_SELECT,
     [](const wmtk_device_info_t& d) -> uint32_t { return static_cast<uint32_t>(d.decimation_rate); }, nullptr},
    {CONFIG_OUTPUT_SELECT, output_select, [](const wmtk_device_info_t& d) -> uint32_t { return d.sample_rate; }},
    {CONFIG_WIRELESS_CHANNEL_0, [](const wmtk_device_info_t& d) -> uint32_t { return d.wireless_channel0; }, nullptr},
    {CONFIG_WIRELESS_CHANNEL_1, [](const wmtk_device_info_t& d) -> uint32_t { return d.wireless_channel1; }, nullptr},
    {CONFIG_WIRELESS_CHANNEL_2, [](const wmtk_device_info_t& d) -> uint32_t { return d.wireless_channel2; }, nullptr},
    {CONFIG_WIRELESS_CHANNEL_3, [](const wmtk_device_info_t& d) -> uint32_t { return d.wireless_channel3; }, nullptr},
    {CONFIG_WIRELESS_ADDR_BLOCK_0, [](const wmtk_device_info_t& d) -> uint32_t { return d.wireless_block0; }, nullptr},
    {CONFIG_WIRELESS_ADDR_BLOCK_1, [](const wmtk_device_info_t& d) -> uint32_t { return d.wireless_block1; }, nullptr},
    {CONFIG_WIRELESS_ADDR_BLOCK_2, [](const wmtk_device_info_t& d) -> uint32_t { return d.wireless_block2; }, nullptr},
    {CONFIG_WIRELESS_ADDR_BLOCK_3, [](const wmtk_device_info_t& d) -> uint32_t { return d.wireless_block3; }, nullptr},
    {CONFIG_WIRELESS_PROTOCOL,
     [](const wmtk_device_info_t& d) -> uint32_t { return static_cast<uint32_t>(d.wireless_protocol); }, nullptr},
    {CONFIG_WIRELESS_ADDR_ID, [](const wmtk_device_info_t& d) -> uint32_t { return d.wireless_addr_id; }, nullptr},
    {CONFIG_WIRELESS_TIME_SLICE, [](const wmtk_device_info_t& d) -> uint32_t { return d.wireless_timeslice; }, nullptr},
    {CONFIG_ENABLE_WIRELESS, [](const wmtk_device_info_t& d) -> uint32_t { return d.enable_wireless; }, nullptr},
};
// Adding or removing an item must keep the table at this count.
static_assert(std::size(kConfigItems) == 25, "a first-generation sensor takes 25 configuration items");

// Items whose values are logged when the sensor reports its configuration invalid.
constexpr uint32_t kLoggedItemsEnd = CONFIG_ENABLE_LED + 1;

// Example: planned and current both at 100 Hz compare equal on sample_rate, so the output-select
// item is skipped without converting either rate.
bool same_setting(const ConfigItem& c, const wmtk_device_info_t& planned, const wmtk_device_info_t& current) {
    const Value key = c.compared != nullptr ? c.compared : c.value;
    return key(planned) == key(current);
}

// The configuration dump after an invalid check: items 0 to 28 and the button mode.
void log_configuration(wmtk_device_handle_t h) {
    // Asks the sensor to log every item from 0 through CONFIG_ENABLE_LED; statuses are ignored so
    // every item is tried.
    for (uint32_t item = 0; item < kLoggedItemsEnd; ++item) {
        // Logging only.
        (void)wmtk_sensor_cmd_config_log(h, static_cast<WMTKDeviceConfig>(item));
    }
    // Logging only.
    (void)wmtk_sensor_cmd_config_log(h, CONFIG_BUTTON_MODE);
}

// Clears errors, commits, then asks the sensor to check; a command failure returns its status, and
// a check answering 0 dumps the configuration and reports it invalid. The logged time counts from
// the caller's start_ms, so it includes the item writes and the clock set.
[[nodiscard]] int commit_and_check(wmtk_sensor_device_handle_t* sensor_handle, uint64_t start_ms) {
    wmtk_log_debug("Clearing errors on monitor\n");
    int r = wmtk_sensor_cmd_error_clear(sensor_handle);
    if (r != WMTK_OK) return r;
    wmtk_log_debug("Commiting configuration\n");
    r = wmtk_sensor_cmd_config_commit(sensor_handle);
    if (r != WMTK_OK) return r;
    wmtk_log_debug("Checking config on monitor\n");
    uint8_t valid = 0;
    r = wmtk_sensor_cmd_config_check(sensor_handle, &valid);
    if (r != WMTK_OK) return r;
    if (valid == 0) {
        wmtk_log_error(
            "Monitor is indicating an invalid monitor configuration, returning "
            "WMTK_INVALID_MONITOR_CONFIGURATION...\n");
        log_configuration(sensor_handle);
        return WMTK_INVALID_MONITOR_CONFIGURATION;
    }
    wmtk_log_debug("Config on monitor is valid\n");
    wmtk_log_debug("It took %" PRIu64 "ms to apply configuration to device %d\n",
                   wmtk_get_time_ms_64(nullptr) - start_ms, static_cast<int>(sensor_handle->device_info.device_id));
    return WMTK_OK;
}

}  // namespace

extern "C" {

// Writes through the handle's own device information: a different device_info is copied into it
// first, while null or the handle's own pointer writes it as it stands.
int wmtk_v1_sensor_apply_config(wmtk_sensor_device_handle_t* sensor_handle, wmtk_device_info_t* device_info,
                                wmtk_device_info_t* current_info) {
    WMTK_CHECK_NULL(sensor_handle);
    if (sensor_handle->handle_version != WMTK_V1_HANDLE) {
        wmtk_log_error("Non V1 Dock handle\n");
        return WMTK_NOT_V1_DOCK_HANDLE;
    }
    wmtk_device_info_t& info = sensor_handle->device_info;
    if (device_info != nullptr && device_info != &info) info = *device_info;
    const uint64_t start_ms = wmtk_get_time_ms_64(nullptr);
    wmtk_log_debug("Applying configuration to sensor...\n");
    // Kept consistent with the decimation_rate about to be written.
    info.decimation_factor = wmtk_monitor_decimation_rate_t_to_int(info.decimation_rate);

    for (const ConfigItem& c : kConfigItems) {
        // With current_info, unchanged items are skipped; without it all 25 go out in table order.
        // The first failing item returns at once, before the clock is set or anything is
        // committed.
        if (current_info != nullptr && same_setting(c, info, *current_info)) continue;
        const int r = wmtk_sensor_cmd_config_set(sensor_handle, c.item, c.value(info));
        if (r != WMTK_OK) return r;
    }
    // The sensor's clock gets the host time in whole seconds, ms / 1000, even when no item
    // changed.
    const int r = wmtk_sensor_cmd_time_set2(sensor_handle, static_cast<time_t>(wmtk_get_time_ms_64(nullptr) / 1000));
    if (r != WMTK_OK) return r;
    // Marked good once the clock is set, before commit and check, so it stays set if those fail.
    info.time_good_flag = true;
    return commit_and_check(sensor_handle, start_ms);
}

int wmtk_sensor_apply_config(wmtk_sensor_device_handle_t* sensor_handle, wmtk_device_info_t* device_info,
                             wmtk_device_info_t* current_info) {
    WMTK_CHECK_NULL(sensor_handle);
    // Picks the first- or second-generation writer by the handle's generation; both get the same
    // three arguments.
    return wmtk_sensor_dispatch(
        sensor_handle, [&] { return wmtk_v1_sensor_apply_config(sensor_handle, device_info, current_info); },
        [&](auto*) { return wmtk_v2_sensor_apply_config(sensor_handle, device_info, current_info); });
}

WMTK_API int wmtk_sensor_apply_configuration(wmtk_device_handle_t device_handle, wmtk_device_info_t* device_info) {
    // No current settings are passed, so every item is sent.
    return wmtk_sensor_apply_config(wmtk_get_device_handle(device_handle), device_info, nullptr);
}

int wmtk_populate_sensor_info(wmtk_sensor_device_handle_t* handle) {
    WMTK_CHECK_NULL(handle);
    // The handle's own device information is the destination.
    return wmtk_sensor_populate_device_info(handle, &handle->device_info);
}

WMTK_API int wmtk_apply_autoconfigure_sensor_config(wmtk_ctx_t context, wmtk_device_handle_t ds_handle) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(ds_handle);
    wmtk_context_t* the_context = static_cast<wmtk_context_t*>(context);
    wmtk_sensor_device_handle_t* h = wmtk_get_device_handle(ds_handle);
    // An open link of either generation is enough.
    if (h->devh == nullptr && h->monitor_v2_handle.devh == nullptr) {
        wmtk_log_error("Docking station handle is not open\n");
        return WMTK_INVALID_PARAM;
    }
    uint32_t module_id = 0;
    // Unlike the scan's read of the module id, a failure here is returned.
    const int r = wmtk_ds_get_docked_module_id(ds_handle, &module_id);
    if (r != WMTK_OK) return r;
    wmtk_log_debug("Docked module ID on dock %u is %u\n", h->dock_id, module_id);
    // An empty station answers 0, which no planned sensor carries.
    for (per_device_info_t& slot : the_context->sensor_list) {
        wmtk_device_info_t& planned = slot.sensor_handle.device_info;
        // The first planned slot carrying the docked module's id is written in full, without
        // current settings, and its status returned as is.
        if (module_id == 0 || planned.device_id != module_id) continue;
        const int applied = wmtk_sensor_apply_config(h, &planned, nullptr);
        wmtk_log_debug("Done applying configuration to monitor %u\n", module_id);
        return applied;
    }
    wmtk_log_error("Unable to find configuration for monitor %u on dock %u\n", module_id, h->dock_id);
    // Reached when no slot of the context was planned for the docked module, an empty station
    // included.
    return WMTK_INITIALIZATION_ERROR;
}

}  // extern "C"
