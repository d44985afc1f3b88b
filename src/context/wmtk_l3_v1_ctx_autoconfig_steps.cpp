// The building blocks of first-generation auto-configuration: the synchronisation-cable test, the
// address block of a radio channel, the radio set-up of one access point with its retries, and the
// poll that counts the docked sensors which answer.
#include <cinttypes>

#include <wmtk/wmtk_api_access_point.h>
#include <wmtk/wmtk_api_context.h>
#include <wmtk/wmtk_api_sensor.h>
#include <wmtk/wmtk_api_sensor_cmd.h>

#include "context/wmtk_l3_ctx.h"
#include "context/wmtk_l3_v1_ctx_autoconfig.h"
#include "device/wmtk_ap.h"
#include "foundation/wmtk_internal.h"

namespace {

constexpr uint32_t kSyncCountsPerSecond = WMTK_SYNC_COUNTS_PER_SECOND;
constexpr uint32_t kCablePulses = 100;
constexpr int kCableReads = 5;
// Time for the pulses to go out on the cable, plus a margin: 49 ms.
constexpr uint64_t kCableWaitMs = kCablePulses * 1000u / kSyncCountsPerSecond + 10u;
constexpr int kRadioSetupTries = 3;

constexpr uint32_t kBlockBaseA = 0xF000BA00u;
constexpr uint32_t kBlockBaseB = 0xF000A500u;

// Stops the PWM output and clears the pulse counter of every access point.
[[nodiscard]] int prepare_cable_test(wmtk_context_t* ctx, uint32_t aps) {
    for (uint32_t i = 0; i < aps; ++i) {
        wmtk_access_point_handle* ap = &ctx->ap_handle_list[i];
        wmtk_log_info("Stopping pwm mode on ap index number %d\n", static_cast<int>(i));
        int r = wtmk_ap_stop_pwm_output(ap);
        if (r != WMTK_OK) {
            wmtk_log_error("Failed to stop PWM on access point %d\n", static_cast<int>(i));
            return r;
        }
        r = wmtk_ap_reset_sync_pulse_counter(ap);
        if (r != WMTK_OK) {
            wmtk_log_error("Failed to reset sync counter on access point %d\n", static_cast<int>(i));
            return r;
        }
    }
    return WMTK_OK;
}

// Reads one access point's counter until it shows every pulse, at most kCableReads times.
[[nodiscard]] int check_pulse_count(wmtk_access_point_handle* ap, uint32_t index) {
    uint64_t count = 0;
    for (int read = 0; read < kCableReads; ++read) {
        const int r = wtmk_ap_get_sync_pulse_counter(ap, &count);
        if (r != WMTK_OK) {
            wmtk_log_error("Failed to get sync pulse counter on AP %d, r=%d %s\n", static_cast<int>(index), r,
                           wmtk_status_text(r));
            return r;
        }
        if (count == kCablePulses) return WMTK_OK;
        wmtk_msleep(kCableWaitMs);
    }
    wmtk_log_error("AP index number %d returned %u sync counts, expected to get %u\n", static_cast<int>(index),
                   static_cast<unsigned>(count), kCablePulses);
    return WMTK_SYNC_LINE_ERROR;
}

// Pings the sensor of an opened docking station that forwards data and reads its id; `*counted`
// when both answered. WMTK_UNABLE_TO_PING_MONITOR_ERROR when the station forwards data but its sensor does not answer.
[[nodiscard]] int count_docked_sensor(wmtk_sensor_device_handle_t* h, int index, bool* counted) {
    *counted = false;
    uint32_t forwarding = 0;
    int r = wmtk_ds_is_monitor_data_forwarding_enabled(h, &forwarding);
    if (r == WMTK_UNSUPPORTED_COMMAND) {
        forwarding = 1;  // a station that cannot tell forwards its sensor's data
    } else if (r != WMTK_OK) {
        return r;
    }
    if (forwarding == 0) {
        wmtk_log_debug("Data forwarding on dock ID %u is not enabled, skipping...\n", h->dock_id);
        return WMTK_OK;
    }
    wmtk_log_debug("Pinging vesk number %d\n", index);
    uint8_t mode = 0;
    r = wmtk_sensor_cmd_ping(h, &mode);
    if (r != WMTK_OK) {
        wmtk_log_info("No monitor attached to dock..., r=%d %s\n", r, wmtk_status_text(r));
        wmtk_log_error("Unable to ping monitor on dock %u even though forwarding is enabled.\n", h->dock_id);
        return WMTK_UNABLE_TO_PING_MONITOR_ERROR;
    }
    uint32_t id = 0;
    r = wmtk_sensor_cmd_device_id(h, &id);
    if (r != WMTK_OK) {
        wmtk_log_info("No monitor attached to dock... r=%d %s\n", r, wmtk_status_text(r));
        return WMTK_OK;
    }
    wmtk_log_info("Got monitor id as %d\n", static_cast<int>(id));
    *counted = true;
    return WMTK_OK;
}

}  // namespace

extern "C" {

uint32_t wmtk_get_block_for_channel_number(uint32_t wireless_channel, bool a_channel) {
    const uint32_t c = wireless_channel;
    const uint32_t block = a_channel ? (kBlockBaseA | c << 16 | c) : (kBlockBaseB | c << 14 | c >> 2);
    wmtk_log_debug("Generating block for channel %u 0x%X\n", c, block);
    return block;
}

int wmtk_configure_accesspoint(wmtk_ap_handle_t ap_handle2, uint8_t radio1_pipe_count, uint8_t radio2_pipe_count) {
    WMTK_CHECK_NULL(ap_handle2);
    const wmtk_access_point_configuration_t& c = wmtk_get_ap_handle(ap_handle2)->ap_configuration;
    wmtk_log_info("Initializing wireless access point...\n");
    int r = WMTK_OK;
    for (int attempt = 0; attempt < kRadioSetupTries; ++attempt) {
        r = wmtk_init_access_point_wireless(ap_handle2, c.radio1_channel, c.radio2_channel, c.address_blockA,
                                            c.address_blockB, radio1_pipe_count, radio2_pipe_count);
        if (r == WMTK_OK) return WMTK_OK;
    }
    wmtk_log_error("Failed to initialize wireless access point\n");
    return r;
}

int wmtk_ap_verify_synchornization_cable(wmtk_ctx_t context) {
    WMTK_CTX_CHECK(context);
    auto* ctx = static_cast<wmtk_context_t*>(context);
    const uint32_t aps = wmtk_ctx_configured_aps(ctx);
    int r = prepare_cable_test(ctx, aps);
    if (r != WMTK_OK) return r;
    r = wtmk_ap_start_n_pwm_outputs(&ctx->ap_handle_list[0], kCablePulses);
    if (r != WMTK_OK) {
        wmtk_log_error("Failed to start %u PWM outputs on access point %d\n", kCablePulses, 0);
        return r;
    }
    wmtk_msleep(kCableWaitMs);
    for (uint32_t i = 0; i < aps; ++i) {
        r = check_pulse_count(&ctx->ap_handle_list[i], i);
        if (r != WMTK_OK) return r;
    }
    return WMTK_OK;
}

int wmtk_ctx_poll_for_attached_sensors(wmtk_ctx_t context, int32_t* num_attached_sensors) {
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(num_attached_sensors);
    auto* ctx = static_cast<wmtk_context_t*>(context);
    *num_attached_sensors = 0;
    int32_t count = 0;
    int result = WMTK_OK;
    for (int i = 0; i < WMTK_MAX_SENSORS_PER_CONTEXT; ++i) {
        wmtk_sensor_device_handle_t* h = &ctx->sensor_list[i].sensor_handle;
        int r = wmtk_sensor_open(h, static_cast<uint32_t>(i));
        if (r != WMTK_OK) {
            wmtk_log_info("Encountered last dock at index %d, r=%d %s\n", i, r, wmtk_status_text(r));
            break;
        }
        bool counted = false;
        r = count_docked_sensor(h, i, &counted);
        // The station was opened only to be counted; the count stands whatever its close reports.
        (void)wmtk_sensor_close(h);
        if (r == WMTK_UNABLE_TO_PING_MONITOR_ERROR) {
            result = r;
        } else if (r != WMTK_OK) {
            return r;
        }
        if (counted) ++count;
    }
    *num_attached_sensors = count;
    return result;
}

}  // extern "C"
