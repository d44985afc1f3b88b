// First-generation auto-configuration: brings the context's access points and docked sensors into
// one streaming system (fresh mode), or re-programs the access points from the plan a restored
// context holds (restore mode).
//
// Order: access point firmware, sync cable, maximum delay, a first common sync epoch with PWM on
// access point 0, the dock poll, the radio channel plan, a second common epoch with the access
// points' streaming settings, the sensors (or, restoring, the stored mappings and calibration),
// the sensors' timing mode, and the configuration blob written and read back.
#include "context/wmtk_l3_v1_ctx_autoconfig.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include <wmtk/wmtk_api_access_point.h>
#include <wmtk/wmtk_api_context.h>
#include <wmtk/wmtk_api_sensor.h>

#include "context/wmtk_l3_ctx.h"
#include "context/wmtk_l3_v1_ctx.h"
#include "context/wmtk_l3_v1_ctx_plan.h"
#include "device/wmtk_ap.h"
#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_time.h"

namespace {

constexpr uint64_t kSyncCountsPerSecond = WMTK_SYNC_COUNTS_PER_SECOND;
// The common epoch lies one second ahead, time enough to load every access point before it.
constexpr uint64_t kEpochLead = kSyncCountsPerSecond;
constexpr uint32_t kNoLatencyLimitMs = 0xFFFF;
constexpr uint32_t kNoDelayLimitSeconds = 0xFFFF;
constexpr uint32_t kChannelStep = 7;
constexpr uint32_t kChannelCount = 95;
// The highest channel a first-generation radio takes.
constexpr uint32_t kMaxRadioChannel = 95;
constexpr int kSensorsPerGroup = 6;
constexpr int kPipesPerRadio = 3;
constexpr uint32_t kBlinkThreshold = 3 * kSyncCountsPerSecond;  // 7680
constexpr uint32_t kDockBaudRate = 57600;
constexpr uint64_t kDockBaudSubVersion = 9;     // stations above it take the faster link
constexpr uint64_t kTimingModeSubVersion = 17;  // access points above it take timing mode 1
constexpr int64_t kLastOldFirmwareDate = 20110510;

using Config = wmtk_streaming_config_t;

// Logs `message` with the access point's index at error level when `r` failed; returns `r`.
[[nodiscard]] int ap_step(int r, const char* message, uint32_t index) {
    if (r != WMTK_OK) wmtk_log_error(message, static_cast<int>(index));
    return r;
}

// Busy-waits on the host clock, without sleeping, until it reaches `epoch`.
void wait_for_epoch(uint64_t epoch) {
    while (wmtk_get_now_sync_value_host() < epoch) {
    }
}

[[nodiscard]] int start_pwm_on_first(wmtk_context_t* ctx, bool with_status_text) {
    wmtk_log_info("Starting pwm mode on ap index number %d\n", 0);
    const int r = wtmk_ap_start_pwm_output(&ctx->ap_handle_list[0]);
    if (r == WMTK_OK) return WMTK_OK;
    if (with_status_text) {
        wmtk_log_error("Failed to start PWM on access point %d, %s\n", 0, wmtk_status_text(r));
    } else {
        wmtk_log_error("Failed to start PWM on access point %d\n", 0);
    }
    return r;
}

// The rate the sensors are given: refused when no sensor runs it.
[[nodiscard]] int check_output_rate(const Config* config) {
    if (config == nullptr || !config->apply_new_sensor_modes) return WMTK_OK;
    return wmtk_v1_output_rate_refused(config->output_rate_hz) ? WMTK_INVALID_PARAM : WMTK_OK;
}

// The radio channels the access points will be given: a fresh plan starts at the configuration's
// channel and stays below 95 after it; a restored plan is the stored one. A channel no radio
// takes is refused here rather than by each access point's radio set-up.
[[nodiscard]] int check_channel_plan(const wmtk_context_t* ctx, uint32_t aps, uint32_t start_channel, bool restore) {
    bool refused = start_channel > kMaxRadioChannel;
    for (uint32_t i = 0; restore && i < aps; ++i) {
        const wmtk_access_point_configuration_t& c = ctx->ap_handle_list[i].ap_configuration;
        refused = refused || c.radio1_channel > kMaxRadioChannel || c.radio2_channel > kMaxRadioChannel;
    }
    if (!refused) return WMTK_OK;
    wmtk_log_error("Wireless channels cannot be > %d\n", static_cast<int>(kMaxRadioChannel));
    return WMTK_INVALID_PARAM;
}

[[nodiscard]] int check_ap_firmware(wmtk_context_t* ctx, uint32_t aps) {
    for (uint32_t i = 0; i < aps; ++i) {
        const int r = wmtk_ap_verify_supported_version(&ctx->ap_handle_list[i]);
        if (r != WMTK_OK) {
            wmtk_log_error("Unsupported AP firmware version on AP# %d, %s\n", static_cast<int>(i), wmtk_status_text(r));
            return r;
        }
    }
    return WMTK_OK;
}

// The largest delay in whole seconds, held in 32 bits: the setter refuses what it cannot keep.
[[nodiscard]] int set_max_delay(wmtk_context_t* ctx, const Config* config) {
    uint32_t seconds = kNoDelayLimitSeconds;
    if (config != nullptr && config->wireless_max_latency_ms != kNoLatencyLimitMs) {
        seconds = config->wireless_max_latency_ms / 1000u;
    }
    const int r = wmtk_set_max_sample_delay_seconds(ctx, seconds);
    if (r != WMTK_OK) wmtk_log_error("Unable to set max latency on context\n");
    return r;
}

// Loads one common sync epoch into every access point and starts PWM on the first once the host
// clock reaches it.
[[nodiscard]] int first_common_epoch(wmtk_context_t* ctx, uint32_t aps, bool restore) {
    const uint64_t epoch = wmtk_get_now_sync_value_host() + kEpochLead;
    for (uint32_t i = 0; i < aps; ++i) {
        wmtk_access_point_handle* ap = &ctx->ap_handle_list[i];
        int r = WMTK_OK;
        if (!restore) {
            r = ap_step(wmtk_ap_populate_sensor_group(ap), "Failed to get sensor group from access point %d\n", i);
            if (r != WMTK_OK) return r;
        }
        r = ap_step(wtmk_ap_set_max_latency_value_seconds(ap, ctx->max_data_delay_seconds),
                    "Failed to set max latency %d\n", i);
        if (r != WMTK_OK) return r;
        wmtk_log_info("Stopping pwm mode on ap index number %d\n", static_cast<int>(i));
        r = ap_step(wtmk_ap_stop_pwm_output(ap), "Failed to stop PWM on access point %d\n", i);
        if (r != WMTK_OK) return r;
        r = ap_step(wtmk_ap_set_sync_value(ap, epoch), "Failed to reset sync value on access point %d\n", i);
        if (r != WMTK_OK) return r;
        r = wtmk_ap_flush_packet_fifo(ap);
        if (r != WMTK_OK) return r;
    }
    wait_for_epoch(epoch);
    return start_pwm_on_first(ctx, false);
}

// Counts the docked sensors and gives every docking station the faster link to its sensor.
int32_t prepare_docks(wmtk_context_t* ctx) {
    int32_t num_devices = 0;
    // A poll that fails logs its cause and leaves the count it reached (0 on a hard failure).
    (void)wmtk_ctx_poll_for_attached_sensors(ctx, &num_devices);
    wmtk_log_info("got num_devices = %d\n", num_devices);
    for (int32_t i = 0; i < num_devices; ++i) {
        wmtk_device_handle_t handle = wmtk_sensor_allocate_and_open(static_cast<uint32_t>(i));
        if (handle == nullptr) continue;
        // A failed read leaves the fresh handle's sub-version, so the dock keeps its default link.
        (void)wmtk_sensor_comm_channel_verify_supported_version(handle);
        if (static_cast<wmtk_sensor_device_handle_t*>(handle)->usb_protocol_subversion > kDockBaudSubVersion) {
            // A dock that refuses the faster link keeps its default one.
            (void)wmtk_ds_set_monitor_baud_rate(handle, kDockBaudRate);
        }
        if (wmtk_sensor_close_and_free(handle) != WMTK_OK) wmtk_log_error("Unable to close and free handle\n");
    }
    return num_devices;
}

// Pipes of the group an access point serves. A group beyond the sensors found wraps in 8 bits and
// is capped, so such an access point (usually a backup) gets 3 + 3 pipes.
void pipe_counts(int32_t num_devices, uint8_t sensor_group, uint32_t* radio1, uint32_t* radio2) {
    const auto in_group = static_cast<uint8_t>(num_devices - kSensorsPerGroup * sensor_group);
    const int nd = std::min<int>(in_group, kSensorsPerGroup);
    *radio1 = static_cast<uint32_t>(std::min(nd, kPipesPerRadio));
    *radio2 = static_cast<uint32_t>(nd > kPipesPerRadio ? nd - kPipesPerRadio : 0);
}

// A new radio plan for one access point from the running start channel; the channel for the next
// access point is returned.
uint32_t plan_access_point(wmtk_access_point_handle* ap, uint32_t index, uint32_t start_channel, int32_t num_devices) {
    const wmtk_access_point_configuration_t old = ap->ap_configuration;
    wmtk_access_point_configuration_t c;
    std::memset(static_cast<void*>(&c), 0, sizeof c);
    pipe_counts(num_devices, ap->sensor_group, &c.radio1_pipe_count, &c.radio2_pipe_count);
    const uint32_t radio1 = start_channel;
    const uint32_t radio2 = (radio1 + kChannelStep) % kChannelCount;
    c.radio1_channel = static_cast<uint8_t>(radio1);
    c.radio2_channel = static_cast<uint8_t>(radio2);
    wmtk_log_info("Configuring access point number %d with channels %u, %u\n", static_cast<int>(index),
                  c.radio1_channel, c.radio2_channel);
    // Both blocks follow radio 1's channel.
    c.address_blockA = wmtk_get_block_for_channel_number(c.radio1_channel, true);
    c.address_blockB = wmtk_get_block_for_channel_number(c.radio1_channel, false);
    wmtk_log_info("radio1Channel = %d,  radio2Channel = %d, addressBlockA = 0x%X, addressBlockB = 0x%X\r\n",
                  c.radio1_channel, c.radio2_channel, c.address_blockA, c.address_blockB);
    c.id = old.id;
    c.board_version = old.board_version;
    c.sensor_group = old.sensor_group;
    std::memcpy(c.case_id, old.case_id, sizeof c.case_id);
    ap->ap_configuration = c;
    return (radio2 + kChannelStep) % kChannelCount;
}

[[nodiscard]] int channel_plan(wmtk_context_t* ctx, uint32_t aps, uint32_t start_channel, int32_t num_devices,
                               bool restore) {
    uint32_t channel = start_channel;
    for (uint32_t i = 0; i < aps; ++i) {
        wmtk_access_point_handle* ap = &ctx->ap_handle_list[i];
        if (!restore) channel = plan_access_point(ap, i, channel, num_devices);
        const wmtk_access_point_configuration_t& c = ap->ap_configuration;
        const int r = wmtk_configure_accesspoint(ap, static_cast<uint8_t>(c.radio1_pipe_count),
                                                 static_cast<uint8_t>(c.radio2_pipe_count));
        if (r != WMTK_OK) return r;
    }
    return WMTK_OK;
}

// The streaming settings of one access point at the second epoch.
[[nodiscard]] int streaming_settings(wmtk_access_point_handle* ap, uint32_t index, uint64_t epoch,
                                     uint32_t single_ap_mode) {
    wmtk_log_info("Stopping pwm mode on ap index number %d\n", static_cast<int>(index));
    int r = ap_step(wtmk_ap_stop_pwm_output(ap), "Failed to stop PWM on access point %d\n", index);
    if (r != WMTK_OK) return r;
    r = ap_step(wtmk_ap_set_sync_value(ap, epoch), "Failed to set sync value on access point %d\n", index);
    if (r != WMTK_OK) return r;
    r = ap_step(wtmk_ap_enable_blinking_led(ap), "Failed to enable blinking LED on access point %d\n", index);
    if (r != WMTK_OK) return r;
    r = wmtk_ap_set_verbose_error_events(ap, 1);
    if (r != WMTK_OK && r != WMTK_UNSUPPORTED_COMMAND) return r;
    r = wtmk_ap_flush_packet_fifo(ap);
    if (r != WMTK_OK) return r;
    r = wmtk_ap_set_single_ap_mode(ap, single_ap_mode);
    if (r != WMTK_OK) return r;
    // The record holds what the access point was given, as an open would read it back.
    ap->ap_configuration.single_ap_mode = single_ap_mode;
    r = wmtk_ap_set_warning_blink_threshold(ap, kBlinkThreshold);
    if (r != WMTK_OK) return r;
    r = wmtk_ap_set_error_blink_threshold(ap, kBlinkThreshold);
    if (r != WMTK_OK) return r;
    return wmtk_ap_set_monitor_timing_mode(ap, false);
}

[[nodiscard]] int second_common_epoch(wmtk_context_t* ctx, uint32_t aps) {
    const uint64_t epoch = wmtk_get_now_sync_value_host() + kEpochLead;
    const uint32_t single_ap_mode = aps == 1 ? 1u : 0u;
    for (uint32_t i = 0; i < aps; ++i) {
        const int r = streaming_settings(&ctx->ap_handle_list[i], i, epoch, single_ap_mode);
        if (r != WMTK_OK) return r;
    }
    wait_for_epoch(epoch);
    return start_pwm_on_first(ctx, true);
}

[[nodiscard]] int configure_sensors(wmtk_context_t* ctx, uint32_t aps, Config* config, bool restore) {
    if (!restore) {
        wmtk_log_debug("Configuring all attached sensors\n");
        const int r = wmtk_configure_all_attached_sensors_internal(ctx, config);
        if (r != WMTK_OK) {
            wmtk_log_debug("return value from wmtk_configure_all_attached_sensors() is %d, %s\n", r,
                           wmtk_status_text(r));
        }
        return r;
    }
    for (uint32_t i = 0; i < aps; ++i) {
        const int r = wmtk_ctx_set_access_point_id_mappings_and_calibration_data(ctx, static_cast<int>(i));
        if (r != WMTK_OK) return r;
    }
    return WMTK_OK;
}

// Whether some attached sensor streams on two access points, one of them this one.
bool has_backup_partner(const wmtk_context_t* ctx, const wmtk_access_point_configuration_t& c) {
    for (const per_device_info_t& slot : ctx->sensor_list) {
        if (!slot.sensor_handle.is_vesk_attached) continue;
        const wmtk_device_info_t& info = slot.sensor_handle.device_info;
        if (info.wireless_channel0 == 0 || info.wireless_channel1 == 0) continue;
        for (uint8_t channel : {info.wireless_channel0, info.wireless_channel1}) {
            if (channel == c.radio1_channel || channel == c.radio2_channel) return true;
        }
    }
    return false;
}

// Sensors with firmware from 2011-05-11 on take timing mode 1 and stream to a single access point
// unless a backup partner hears them too. The firmware date is that of the first attached sensor.
[[nodiscard]] int sensor_timing(wmtk_context_t* ctx, uint32_t aps) {
    const per_device_info_t* first = nullptr;
    for (const per_device_info_t& slot : ctx->sensor_list) {
        if (slot.sensor_handle.is_vesk_attached) {
            first = &slot;
            break;
        }
    }
    if (first == nullptr || first->sensor_handle.device_info.firmware_version_string2_number <= kLastOldFirmwareDate) {
        return WMTK_OK;
    }
    for (uint32_t i = 0; i < aps; ++i) {
        wmtk_access_point_handle* ap = &ctx->ap_handle_list[i];
        int r = WMTK_OK;
        if (ap->usb_protocol_subversion > kTimingModeSubVersion) {
            r = wmtk_ap_set_monitor_timing_mode(ap, true);
            if (r != WMTK_OK) return r;
        }
        ap->ap_configuration.single_ap_mode = has_backup_partner(ctx, ap->ap_configuration) ? 0u : 1u;
        r = wmtk_ap_set_single_ap_mode(ap, ap->ap_configuration.single_ap_mode);
        if (r != WMTK_OK) return r;
    }
    return WMTK_OK;
}

// Fresh mode starts every sensor slot empty.
void clear_sensor_slots(wmtk_context_t* ctx) {
    for (per_device_info_t& slot : ctx->sensor_list) {
        slot.sensor_handle.is_vesk_attached = false;
        std::memset(static_cast<void*>(&slot.sensor_handle.device_info), 0, sizeof slot.sensor_handle.device_info);
        wmtk_ctx_reset_slot_state(&slot);
    }
}

}  // namespace

extern "C" {

int wmtk_ctx_v1_autoconfigure_devices_and_accesspoint_streaming_internal(wmtk_ctx_t context,
                                                                         wmtk_streaming_config_t* streaming_config,
                                                                         bool context_restore_flag) {
    WMTK_CTX_CHECK(context);
    const bool restore = context_restore_flag;
    if (!restore) WMTK_CHECK_NULL(streaming_config);
    int r = check_output_rate(restore ? nullptr : streaming_config);
    if (r != WMTK_OK) return r;
    auto* ctx = static_cast<wmtk_context_t*>(context);
    const uint64_t start_ms = wmtk_get_time_ms_64(nullptr);
    ctx->last_found_sync_value = 0;
    ctx->last_returned_sample_list_sync_value = 0;
    const uint32_t aps = wmtk_ctx_configured_aps(ctx);
    const uint32_t start_channel = streaming_config != nullptr ? streaming_config->wireless_channel_number
                                                               : ctx->ap_handle_list[0].ap_configuration.radio1_channel;
    r = check_channel_plan(ctx, aps, start_channel, restore);
    if (r != WMTK_OK) return r;
    if (!restore) clear_sensor_slots(ctx);

    r = check_ap_firmware(ctx, aps);
    if (r != WMTK_OK) return r;
    r = wmtk_ap_verify_synchornization_cable(ctx);
    if (r != WMTK_OK) return r;
    r = set_max_delay(ctx, streaming_config);
    if (r != WMTK_OK) return r;
    r = first_common_epoch(ctx, aps, restore);
    if (r != WMTK_OK) return r;
    const int32_t num_devices = restore ? 0 : prepare_docks(ctx);
    r = channel_plan(ctx, aps, start_channel, num_devices, restore);
    if (r != WMTK_OK) return r;
    r = second_common_epoch(ctx, aps);
    if (r != WMTK_OK) return r;
    r = configure_sensors(ctx, aps, streaming_config, restore);
    if (r != WMTK_OK) return r;
    r = sensor_timing(ctx, aps);
    if (r != WMTK_OK) return r;

    wmtk_log_debug("Setting context device info blob...\n");
    r = wmtk_ctx_set_device_info_blob(ctx);
    if (r != WMTK_OK) return r;
    r = wmtk_ap_v1_init_handle_settings(ctx);
    if (r != WMTK_OK) return r;
    wmtk_log_debug("It took %" PRIu64 "ms to autoconfigure system\n", wmtk_get_time_ms_64(nullptr) - start_ms);
    return WMTK_OK;
}

}  // extern "C"
