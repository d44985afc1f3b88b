// Auto-configuration entry points: the generation of the context's first access point chooses
// the procedure; the separate-argument forms build a default configuration around their values.
#include "context/wmtk_l3_ctx_autoconfig.h"

#include <new>

#include <wmtk/wmtk_api_autoconfig.h>
#include <wmtk/wmtk_api_streaming_config.h>

#include "context/wmtk_l3_ctx.h"
#include "context/wmtk_l3_v1_ctx_autoconfig.h"
#include "context/wmtk_l3_v1_ctx_mesh.h"
#include "context/wmtk_l3_v2_ctx_autoconfig.h"

extern "C" {

// Checks the context (null, then registry) and the configuration, then runs the first- or
// second-generation procedure chosen by the tag of the context's first access point slot. An
// unknown generation is handled as the `{WMTK_HANDLE_VERSION_UNKNOWN}` argument tells the
// dispatch. Both procedures get context_restore_flag false.
int wmtk_ctx_autoconfigure_devices_and_accesspoint_streaming(wmtk_ctx_t context,
                                                             wmtk_streaming_config_t* streaming_config) {
    // The context is checked before the configuration, so a call with both wrong reports the
    // context's status.
    WMTK_CTX_CHECK(context);
    WMTK_CHECK_NULL(streaming_config);
    wmtk_context_t* ctx = static_cast<wmtk_context_t*>(context);
    return wmtk_ctx_dispatch(
        ctx,
        [&] {
            // First-generation sensors cannot record while they stream rapidly.
            if (streaming_config->wireless_rapid_streaming) streaming_config->enable_sd_card = false;
            // The cleared enable_sd_card is written into the caller's own structure, so the caller
            // reads it back as false after a first-generation call with rapid streaming.
            return wmtk_ctx_v1_autoconfigure_devices_and_accesspoint_streaming_internal(context, streaming_config,
                                                                                        false);
        },
        [&] {
            return wmtk_ctx_v2_autoconfigure_devices_and_accesspoint_streaming_internal(context, streaming_config,
                                                                                        false);
        },
        {WMTK_HANDLE_VERSION_UNKNOWN});
}

int wmtk_ctx_autoconfigure_devices_mesh(wmtk_ctx_t context, wmtk_streaming_config_t* streaming_config) {
    WMTK_CHECK_NULL(context);
    WMTK_CHECK_NULL(streaming_config);
    // The structure is only read here, so unlike the streaming path the caller's configuration is
    // never changed. Its accel_full_scale_mode, apply_new_sensor_modes and decimation_rate are not
    // passed on; output_rate_hz and enable_pressure are.
    const wmtk_streaming_config_t& c = *streaming_config;
    // Mesh operation always uses the accelerometer's full scale.
    return wmtk_configure_all_attached_sensors_mesh_internal(context, c.wireless_channel_number, c.enable_sd_card,
                                                             c.erase_sd_card, true, c.enable_accel, c.enable_gyro,
                                                             c.enable_mag, c.enable_pressure, true, c.output_rate_hz);
}

// Lets the separate-argument forms share one path: a fresh default configuration with the nine
// values written over it, handed to the main entry point, which then runs the context check.
int wmtk_autoconfigure_devices_and_accesspoint5_internal(wmtk_ctx_t context, uint8_t wireless_channel_number,
                                                         bool enable_sd_card, bool erase_sd_card,
                                                         bool accel_full_scale_mode, bool enable_accel,
                                                         bool enable_gyro, bool enable_mag, bool apply_new_sensor_modes,
                                                         wmtk_monitor_decimation_rate_t decimation_rate) {
    // About 200 kB: too large for the stack of every caller.
    wmtk_streaming_config_t* cfg = new (std::nothrow) wmtk_streaming_config_t;
    // With std::nothrow a failed allocation gives null instead of throwing, so the failure is
    // logged and returned as a status.
    if (cfg == nullptr) {
        wmtk_log_error("Unable to allocate streaming config structure\n");
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    // Defaults are set first, so every field not written below keeps its default value. If the
    // initialisation fails, its status is returned and the main entry point is never called.
    int r = wmtk_init_streaming_config(cfg);
    if (r == WMTK_OK) {
        cfg->wireless_channel_number = wireless_channel_number;
        cfg->enable_sd_card = enable_sd_card;
        cfg->erase_sd_card = erase_sd_card;
        cfg->accel_full_scale_mode = accel_full_scale_mode;
        cfg->enable_accel = enable_accel;
        cfg->enable_gyro = enable_gyro;
        cfg->enable_mag = enable_mag;
        cfg->apply_new_sensor_modes = apply_new_sensor_modes;
        cfg->decimation_rate = decimation_rate;
        // A bad context is reported only here, after the allocation and the initialisation.
        r = wmtk_ctx_autoconfigure_devices_and_accesspoint_streaming(context, cfg);
    }
    // Reached on both the success and the failure path, so the configuration is released whatever
    // r holds.
    delete cfg;
    return r;
}

// The exported form always applies the new sensor modes (true).
int wmtk_ctx_autoconfigure_devices_and_accesspoint5(wmtk_ctx_t context, uint8_t wireless_channel_number,
                                                    bool enable_sd_card, bool erase_sd_card, bool accel_full_scale_mode,
                                                    bool enable_accel, bool enable_gyro, bool enable_mag,
                                                    wmtk_monitor_decimation_rate_t decimation_rate) {
    return wmtk_autoconfigure_devices_and_accesspoint5_internal(context, wireless_channel_number, enable_sd_card,
                                                                erase_sd_card, accel_full_scale_mode, enable_accel,
                                                                enable_gyro, enable_mag, true, decimation_rate);
}

// Like the older forms (SD on, no erase, full scale, all three sensors, decimation 1x1), but it
// passes apply_new_sensor_modes false, and it calls the internal form directly.
int wmtk_autoconfigure_devices_and_accesspoint_wireless(wmtk_ctx_t context, uint8_t wireless_channel_number) {
    return wmtk_autoconfigure_devices_and_accesspoint5_internal(context, wireless_channel_number, true, false, true,
                                                                true, true, true, false, WMTK_DECIMATE_1x1);
}

// Goes through the exported five-value form, so the new sensor modes are applied.
int wmtk_autoconfigure_devices_and_accesspoint(wmtk_ctx_t context, uint8_t wireless_channel_number) {
    return wmtk_ctx_autoconfigure_devices_and_accesspoint5(context, wireless_channel_number, true, false, true, true,
                                                           true, true, WMTK_DECIMATE_1x1);
}

// As the one-value form, with the SD card setting given by the caller.
int wmtk_autoconfigure_devices_and_accesspoint2(wmtk_ctx_t context, uint8_t wireless_channel_number,
                                                bool enable_sd_card) {
    return wmtk_ctx_autoconfigure_devices_and_accesspoint5(context, wireless_channel_number, enable_sd_card, false,
                                                           true, true, true, true, WMTK_DECIMATE_1x1);
}

// As the two-value form, with the SD erase setting also given by the caller.
int wmtk_autoconfigure_devices_and_accesspoint3(wmtk_ctx_t context, uint8_t wireless_channel_number,
                                                bool enable_sd_card, bool erase_sd_card) {
    return wmtk_ctx_autoconfigure_devices_and_accesspoint5(context, wireless_channel_number, enable_sd_card,
                                                           erase_sd_card, true, true, true, true, WMTK_DECIMATE_1x1);
}

}  // extern "C"
