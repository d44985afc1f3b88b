// Second-generation auto-configuration: every access point gets its channel, the mesh channel,
// the receive mode and the system's timing; every sensor on USB its settings, channel, target
// access point and transmit mask, and a copy of its configuration in its access point's mesh
// table. Also the writer of one device information to one second-generation sensor.
//
// The steps, in order: the checks (everything that can be refused, before a device is touched),
// the access point configuration (each access point in turn), the sensor configuration (each
// sensor on USB: opened, its settings written, its configuration copied to its access point's mesh
// table), then every access point applies its configuration.
#include "context/wmtk_l3_v2_ctx_autoconfig.h"

#include <cinttypes>
#include <cmath>
#include <cstring>

#include <wmtk/wmtk_api_access_point.h>
#include <wmtk/wmtk_api_context.h>
#include <wmtk/wmtk_api_sensor_info.h>

#include "context/wmtk_l3_ctx.h"
#include "device/wmtk_l1_v2_commands.h"
#include "device/wmtk_sensor_info.h"
#include "foundation/wmtk_output_rates.h"
#include "v2_common_misc.h"

namespace {

using Link = wmtk_v2_sensor_device_handle_t;

// The output rates a second-generation sensor runs.
constexpr uint32_t kMinOutputRateHz = 20;
constexpr uint32_t kMaxOutputRateHz = 1000;
constexpr uint32_t kMaskBits = 32;
// The highest radio channel a second-generation device takes.
constexpr uint32_t kMaxRadioChannel = 83;
constexpr uint32_t kStringBytes = 257;  // a configuration string of at most 256 characters

// One named value of the configuration table and its number.
struct Setting {
    config_value_t item;
    uint32_t value;
};

template <size_t N>
[[nodiscard]] int send_settings(Link* link, const Setting (&settings)[N]) {
    for (const Setting& s : settings) WMTK_RETURN_IF_FAILED(wmtk_v2_set_uint32(link, s.item, s.value));
    return WMTK_OK;
}

const char* device_data(wmtk_device_data_t item) { return wmtk_device_data_t_to_str(item); }

// DEVICE_DATA_CONFIG_VALID of a device: WMTK_INVALID_MONITOR_CONFIGURATION when it refused its configuration.
[[nodiscard]] int check_config_valid(Link* link) {
    uint32_t valid = 0;
    WMTK_RETURN_IF_FAILED(wmtk_v2_get_uint32_str(link, device_data(DEVICE_DATA_CONFIG_VALID), &valid));
    return valid == 0 ? WMTK_INVALID_MONITOR_CONFIGURATION : WMTK_OK;
}

// LABEL_0 from the 16-byte label field, which is unterminated when full.
[[nodiscard]] int send_label(Link* link, const wmtk_device_info_t& info) {
    char label[sizeof info.device_label + 1] = {};
    std::memcpy(label, info.device_label, strnlen(info.device_label, sizeof info.device_label));
    return wmtk_v2_set_label_string(link, CONFIG_V2_STRING_LABEL_0, label);
}

// The access point configuration of access point i.
[[nodiscard]] int configure_ap(wmtk_context_t* ctx, uint32_t i, uint32_t mesh_channel,
                               const wmtk_streaming_config_t& cfg) {
    Link* link = &ctx->ap_handle_list[i].monitor_v2_handle;
    WMTK_RETURN_IF_FAILED(wmtk_v2_check_structure_sum(link));
    WMTK_RETURN_IF_FAILED(wmtk_v2_set_time_now(link));
    const Setting settings[] = {
        {CONFIG_V2_WIRELESS_CHANNEL, wmtk::context::v2_ap_channel(cfg.wireless_channel_number, i)},
        {CONFIG_V2_WIRELESS_MESH_CHANNEL, mesh_channel},
        {CONFIG_V2_WIRELESS_PROTOCOL, WIRELESS_V2_RADIO_MODE_STREAM_RX},
        {CONFIG_V2_WIRELESS_LATENCY_MS, cfg.wireless_max_latency_ms},
        {CONFIG_V2_WIRELESS_GROUP_CODE, cfg.wireless_group_code},
        {CONFIG_V2_NUMBER_OF_APS, ctx->num_configured_aps},
    };
    WMTK_RETURN_IF_FAILED(send_settings(link, settings));
    WMTK_RETURN_IF_FAILED(wmtk_v2_clear_mesh_data(link));
    WMTK_RETURN_IF_FAILED(check_config_valid(link));
    return wmtk_v2_apply_config(link);
}

// The device information of the sensor in `slot`: the configuration's cached entry for its id, or
// what the sensor reports.
[[nodiscard]] int take_device_info(wmtk_sensor_device_handle_t* h, uint32_t id, const wmtk_streaming_config_t& cfg) {
    if (id != 0) {
        for (const wmtk_device_info_t& cached : cfg.device_info_cache) {
            if (cached.device_id != id) continue;
            wmtk_log_debug("Found cached device_info_t for %u and using for autoconfiguration...\n", id);
            h->device_info = cached;
            return WMTK_OK;
        }
    }
    wmtk_log_debug("Did not find cached device information for module id %u, retrieving now...\n", id);
    return wmtk_sensor_populate_device_info(h, &h->device_info);
}

void apply_new_modes(wmtk_context_t* ctx, wmtk_device_info_t* d, const wmtk_streaming_config_t& cfg) {
    d->accelerometer_enabled_flag = cfg.enable_accel;
    d->gyroscope_enabled_flag = cfg.enable_gyro;
    d->magnetometer_enabled_flag = cfg.enable_mag;
    d->pressure_enabled_flag = cfg.enable_pressure;
    d->accelerometer_full_scale_flag = cfg.accel_full_scale_mode;
    d->sd_card_enabled_flag = cfg.enable_sd_card;
    d->spin_mode = SPIN_MODE_NONE;
    d->sample_rate = static_cast<uint16_t>(cfg.output_rate_hz);
    d->decimation_rate = cfg.decimation_rate;
    d->decimation_bypass_flag = false;
    ctx->expected_sync_delta = wmtk_monitor_get_expected_sync_delta_raw(cfg.output_rate_hz);
    ctx->expected_sync_delta_us = wmtk_monitor_get_expected_sync_delta_microseconds(cfg.output_rate_hz);
}

struct SensorPlan {
    uint32_t index;           // k: USB index and sensor slot
    uint32_t sensors_per_ap;  // P
    uint32_t mesh_channel;
};

// The writes of the sensor configuration on an open sensor; the caller closes it when one fails.
[[nodiscard]] int write_sensor(wmtk_context_t* ctx, wmtk_sensor_device_handle_t* h, uint32_t id, const SensorPlan& plan,
                               const wmtk_streaming_config_t& cfg) {
    Link* link = &h->monitor_v2_handle;
    const wmtk_device_info_t& d = h->device_info;
    WMTK_RETURN_IF_FAILED(wmtk_v2_set_time_now(link));
    const Setting enables[] = {
        {CONFIG_V2_ENABLE_ACCEL, d.accelerometer_enabled_flag},
        {CONFIG_V2_ENABLE_GYRO, d.gyroscope_enabled_flag},
        {CONFIG_V2_ENABLE_MAG, d.magnetometer_enabled_flag},
        {CONFIG_V2_ENABLE_PRESSURE, d.pressure_enabled_flag},
    };
    WMTK_RETURN_IF_FAILED(send_settings(link, enables));

    const uint32_t ap_index = plan.index / plan.sensors_per_ap;
    Link* ap_link = &ctx->ap_handle_list[ap_index].monitor_v2_handle;
    const uint32_t bits = kMaskBits / plan.sensors_per_ap;
    const uint32_t mask = wmtk::context::v2_tx_mask(plan.index, plan.sensors_per_ap);
    const Setting radio[] = {
        {CONFIG_V2_WIRELESS_CHANNEL, wmtk::context::v2_ap_channel(cfg.wireless_channel_number, ap_index)},
        {CONFIG_V2_WIRELESS_MESH_CHANNEL, plan.mesh_channel},
        {CONFIG_V2_OUTPUT_RATE, cfg.output_rate_hz},
        {CONFIG_V2_WIRELESS_LATENCY_MS, cfg.wireless_max_latency_ms},
        {CONFIG_V2_WIRELESS_PROTOCOL,
         static_cast<uint32_t>(cfg.wireless_rapid_streaming ? WIRELESS_V2_RADIO_MODE_STREAM_TX_RAPID
                                                            : WIRELESS_V2_RADIO_MODE_STREAM_TX)},
        {CONFIG_V2_WIRELESS_GROUP_CODE, cfg.wireless_group_code},
        {CONFIG_V2_WIRELESS_TARGET_AP_ID, ctx->ap_handle_list[ap_index].ap_configuration.id},
    };
    WMTK_RETURN_IF_FAILED(send_settings(link, radio));
    wmtk_log_debug(
        "channel_mod=%u, num_bits_per_device=%u, sensorHandleIdx=%u, tx_mask=0x%X, num_monitors_per_ap=%u\r\n",
        ap_index, bits, plan.index, mask, plan.sensors_per_ap);
    const Setting rest[] = {
        {CONFIG_V2_WIRELESS_TX_MASK, mask},
        {CONFIG_V2_OUTPUT_RATE_WIRELESS_DIVIDER, cfg.wireless_divider},
        {CONFIG_V2_ENABLE_SI_SD_DATA_LOGGING, d.sd_card_enabled_flag},
        {CONFIG_V2_ENABLE_RAW_SD_DATA_LOGGING, 0},
    };
    WMTK_RETURN_IF_FAILED(send_settings(link, rest));
    WMTK_RETURN_IF_FAILED(send_label(link, d));
    if (cfg.erase_sd_card) WMTK_RETURN_IF_FAILED(wmtk_v2_delete_old_data_files(link));
    WMTK_RETURN_IF_FAILED(wmtk_v2_sensor_populate_device_info(link, &h->device_info));
    WMTK_RETURN_IF_FAILED(check_config_valid(link));
    return wmtk_ctx_v2_copy_monitor_config_to_ap(ap_link, link, id);
}

// The sensor configuration of sensor k.
[[nodiscard]] int configure_sensor(wmtk_context_t* ctx, const SensorPlan& plan, const wmtk_streaming_config_t& cfg) {
    wmtk_sensor_device_handle_t* h = &ctx->sensor_list[plan.index].sensor_handle;
    Link* link = &h->monitor_v2_handle;
    WMTK_RETURN_IF_FAILED(wmtk_v2_monitor_handle_init(link));
    WMTK_RETURN_IF_FAILED(wmtk_v2_monitor_open(link, static_cast<int>(plan.index)));
    h->handle_version = WMTK_V2_HANDLE;

    uint32_t id = 0;
    int r = wmtk_v2_get_uint32_str(link, device_data(DEVICE_DATA_SENSOR_ID), &id);
    if (r != WMTK_OK) {
        // Cleanup of a failed step; that step's failure is returned.
        (void)wmtk_v2_monitor_close(link);
        return r;
    }
    // A device information that cannot be read leaves the sensor open (the context's disconnect
    // closes it), as does a failing final "apply config".
    WMTK_RETURN_IF_FAILED(take_device_info(h, id, cfg));
    if (cfg.apply_new_sensor_modes) apply_new_modes(ctx, &h->device_info, cfg);

    r = write_sensor(ctx, h, id, plan, cfg);
    if (r != WMTK_OK) {
        // Cleanup of a failed step; that step's failure is returned.
        (void)wmtk_v2_monitor_close(link);
        return r;
    }
    WMTK_RETURN_IF_FAILED(wmtk_v2_apply_config(link));
    return wmtk_v2_monitor_close(link);
}

}  // namespace

namespace wmtk::context {

uint32_t v2_mesh_channel(uint32_t channel, uint32_t aps) {
    if (aps == 1) return channel;
    return channel < 9 ? channel + 74 : channel - 7;
}

uint32_t v2_ap_channel(uint32_t channel, uint32_t ap_index) {
    const uint32_t c = (7 * ap_index + channel) % 81;
    return c < channel ? c + 2 : c;
}

uint32_t v2_sensors_per_ap(uint32_t sensors, uint32_t aps) {
    return static_cast<uint32_t>(std::ceil(static_cast<float>(sensors) / static_cast<float>(aps)));
}

uint32_t v2_tx_mask(uint32_t sensor_index, uint32_t sensors_per_ap) {
    // Formed in 64 bits: one sensor per access point takes all 32 bits.
    const uint32_t bits = kMaskBits / sensors_per_ap;
    const uint64_t block = (uint64_t{1} << bits) - 1u;
    return static_cast<uint32_t>(block << (bits * (sensor_index % sensors_per_ap)));
}

}  // namespace wmtk::context

extern "C" {

int wmtk_ctx_v2_autoconfigure_devices_and_accesspoint_streaming_internal(wmtk_ctx_t context,
                                                                         wmtk_streaming_config_t* streaming_config,
                                                                         bool context_restore_flag) {
    (void)context_restore_flag;
    WMTK_CHECK_NULL(context);
    WMTK_CHECK_NULL(streaming_config);
    wmtk_context_t* ctx = static_cast<wmtk_context_t*>(context);
    const wmtk_streaming_config_t& cfg = *streaming_config;

    // Everything that can be refused is refused before a device is touched. The rate goes to every
    // sensor whether or not the configuration's new modes are applied.
    if (cfg.output_rate_hz < kMinOutputRateHz || cfg.output_rate_hz > kMaxOutputRateHz) {
        wmtk_log_error("Invalid output data rate %u Hz\n", cfg.output_rate_hz);
        return WMTK_INVALID_PARAM;
    }
    // The configuration's channel is a radio channel too, whatever plan the access points make of it.
    if (cfg.wireless_channel_number > kMaxRadioChannel) {
        wmtk_log_error("Wireless channels cannot be > %u\n", kMaxRadioChannel);
        return WMTK_INVALID_PARAM;
    }
    const uint32_t aps = wmtk_ctx_configured_aps(ctx);
    if (aps == 0) {
        wmtk_log_error("No access point is open to configure\n");
        return WMTK_NOT_ENOUGH_ACCESS_POINTS;
    }
    uint32_t sensors = 0;
    WMTK_RETURN_IF_FAILED(wmtk_v2_get_num_monitors_on_host(&sensors));
    const uint32_t per_ap = sensors == 0 ? 0 : wmtk::context::v2_sensors_per_ap(sensors, aps);
    if (per_ap > kMaskBits) {
        // No transmit mask bit would be left for a sensor.
        wmtk_log_error("%u sensors on %u access points: at most %u sensors stream to one access point\n", sensors, aps,
                       kMaskBits);
        return WMTK_NOT_ENOUGH_ACCESS_POINTS;
    }

    // A base channel up to 83 gives a plan within 0 to 82: the mesh channel is at most 82, an
    // access point's channel at most 80, or 82 where it wraps.
    const uint32_t mesh_channel = wmtk::context::v2_mesh_channel(cfg.wireless_channel_number, aps);
    for (uint32_t i = 0; i < aps; ++i) WMTK_RETURN_IF_FAILED(configure_ap(ctx, i, mesh_channel, cfg));

    if (sensors == 0) {
        wmtk_log_error("There are zero monitors attached to the host computer.\n");
        return WMTK_NOT_ENOUGH_MONITORS;
    }
    for (uint32_t k = 0; k < sensors && k < WMTK_MAX_SENSORS_PER_CONTEXT; ++k) {
        WMTK_RETURN_IF_FAILED(configure_sensor(ctx, SensorPlan{k, per_ap, mesh_channel}, cfg));
    }
    for (uint32_t i = 0; i < aps; ++i)
        WMTK_RETURN_IF_FAILED(wmtk_v2_apply_config(&ctx->ap_handle_list[i].monitor_v2_handle));
    return WMTK_OK;
}

int wmtk_ctx_v2_copy_monitor_config_to_ap(wmtk_v2_sensor_device_handle_t* ap_handle,
                                          wmtk_v2_sensor_device_handle_t* monitor_handle, uint32_t monitor_id) {
    WMTK_CHECK_NULL(ap_handle);
    WMTK_CHECK_NULL(monitor_handle);
    for (int i = 0; i < CONFIG_V2_VALUE_LAST_ELEMENT; ++i) {
        const config_value_t item = static_cast<config_value_t>(i);
        uint64_t value = 0;
        WMTK_RETURN_IF_FAILED(wmtk_v2_get_uint64(monitor_handle, item, &value));
        WMTK_RETURN_IF_FAILED(wmtk_v2_set_mesh_uint64_str(ap_handle, config_value_t_to_str(item), monitor_id, value));
    }
    for (int i = 0; i < DEVICE_STATISTIC_LAST_ELEMENT; ++i) {
        const char* name = wmtk_device_statistic_t_to_str_long(static_cast<wmtk_device_statistic_t>(i));
        int64_t value = 0;
        WMTK_RETURN_IF_FAILED(wmtk_v2_get_int64_str(monitor_handle, name, &value));
        WMTK_RETURN_IF_FAILED(wmtk_v2_set_mesh_int64_str(ap_handle, name, monitor_id, value));
    }
    for (int i = 0; i < CONFIG_V2_STRING_LAST_VALUE; ++i) {
        const char* name = config_v2_string_t_to_str(static_cast<config_v2_string_t>(i));
        char text[kStringBytes] = {};
        WMTK_RETURN_IF_FAILED(wmtk_v2_get_string2(monitor_handle, name, text, sizeof text));
        WMTK_RETURN_IF_FAILED(wmtk_v2_set_mesh_str_str(ap_handle, name, monitor_id, text));
    }
    return WMTK_OK;
}

int wmtk_v2_sensor_apply_config(wmtk_sensor_device_handle_t* sensor_handle, wmtk_device_info_t* device_info,
                                wmtk_device_info_t* current_info) {
    (void)current_info;
    WMTK_CHECK_NULL(sensor_handle);
    if (sensor_handle->handle_version != WMTK_V2_HANDLE) {
        wmtk_log_null_pointer_error("wmtk_l3_v2_ctx", __LINE__, "Non V2 monitor handle\n");
        return WMTK_NOT_V2_MONITOR_HANDLE;
    }
    wmtk_device_info_t& d = sensor_handle->device_info;
    wmtk_log_debug("Applying sensor config to V2 device...\n");
    if (device_info != nullptr) {
        wmtk_log_debug("device_info_t *device_info\n");
        // Logging only.
        (void)wmtk_log_device_info(device_info->device_id, device_info, WMTK_LL_DEBUG);
        d = *device_info;
    }
    wmtk_log_debug("device_info_t sensor_handle->device_info\n");
    // Logging only.
    (void)wmtk_log_device_info(d.device_id, &d, WMTK_LL_DEBUG);

    const uint64_t start_ms = wmtk_get_time_ms_64(nullptr);
    wmtk_log_debug("Applying configuration to V2 sensor...\n");
    d.decimation_factor = wmtk_monitor_decimation_rate_t_to_int(d.decimation_rate);

    Link* link = &sensor_handle->monitor_v2_handle;
    const Setting settings[] = {
        {CONFIG_V2_ENABLE_ACCEL, d.accelerometer_enabled_flag},
        {CONFIG_V2_ENABLE_GYRO, d.gyroscope_enabled_flag},
        {CONFIG_V2_ENABLE_MAG, d.magnetometer_enabled_flag},
        {CONFIG_V2_ENABLE_PRESSURE, d.pressure_enabled_flag},
        {CONFIG_V2_ENABLE_RAW_SD_DATA_LOGGING, 0},
        {CONFIG_V2_BUTTON_MODE, d.button_mode},
        {CONFIG_V2_ENABLE_SI_SD_DATA_LOGGING, d.sd_card_enabled_flag},
        {CONFIG_V2_OUTPUT_RATE, d.sample_rate},
        {CONFIG_V2_WIRELESS_CHANNEL, d.wireless_channel0},
        {CONFIG_V2_WIRELESS_MESH_CHANNEL, d.wireless_channel1},
        {CONFIG_V2_WIRELESS_LATENCY_MS, d.wireless_latency},
    };
    WMTK_RETURN_IF_FAILED(send_settings(link, settings));
    wmtk_log_debug("Setting wireless protocol to %s(%d)\n", wireless_v2_radio_mode_t_to_str(d.wireless_protocol_v2),
                   static_cast<int>(d.wireless_protocol_v2));
    // In a second-generation device information the address id holds the radio group code.
    const Setting radio[] = {
        {CONFIG_V2_WIRELESS_PROTOCOL, static_cast<uint32_t>(d.wireless_protocol_v2)},
        {CONFIG_V2_WIRELESS_GROUP_CODE, d.wireless_addr_id},
    };
    WMTK_RETURN_IF_FAILED(send_settings(link, radio));
    WMTK_RETURN_IF_FAILED(wmtk_v2_set_time_now(link));
    d.time_good_flag = true;
    wmtk_log_debug("It took %" PRIu64 "ms to apply configuration to device %d\n",
                   wmtk_get_time_ms_64(nullptr) - start_ms, static_cast<int>(d.device_id));
    return WMTK_OK;
}

}  // extern "C"
