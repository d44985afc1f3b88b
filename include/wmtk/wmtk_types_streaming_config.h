/* What the caller wants of an auto-configured streaming system: radio channel, sensor settings,
 * output rate, latency, and device information known beforehand.
 *
 * Plain data owned by the caller (no pointers). Its bytes are handed across the C interface and
 * kept by language bindings, so its size and offsets are pinned. */
#ifndef WMTK_TYPES_STREAMING_CONFIG_H
#define WMTK_TYPES_STREAMING_CONFIG_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_device_info.h"
#include "wmtk_types_foundation.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Number of device information entries a configuration can carry (one per sensor slot). */
#define WMTK_STREAMING_CONFIG_CACHE_ENTRIES 36

typedef struct wmtk_streaming_config_t {
    uint8_t wireless_channel_number;                /*  0: base radio channel (80) */
    bool enable_sd_card;                            /*  1: sensors record to SD (true) */
    bool erase_sd_card;                             /*  2: erase recorded data first (false) */
    bool accel_full_scale_mode;                     /*  3: accelerometer full scale (true) */
    bool enable_accel;                              /*  4 (true) */
    bool enable_gyro;                               /*  5 (true) */
    bool enable_mag;                                /*  6 (true) */
    bool enable_pressure;                           /*  7 (true) */
    bool apply_new_sensor_modes;                    /*  8: these settings replace the sensors' own (true) */
    bool set_configuration_on_device;               /*  9: write the plan to docked sensors (true) */
    wmtk_monitor_decimation_rate_t decimation_rate; /* 12 (WMTK_DECIMATE_5x2) */
    uint32_t output_rate_hz;                        /* 16 (128) */
    uint32_t wireless_divider;                      /* 20 (1) */
    bool button_enable;                             /* 24 (false) */
    uint32_t wireless_max_latency_ms;               /* 28 (65535) */
    uint32_t wireless_group_code;                   /* 32 (0) */
    bool wireless_rapid_streaming;                  /* 36 (false) */
    /* Matched by device_id (0 never matches); a match replaces reading the sensor and counts as
     * its current settings. */
    wmtk_device_info_t device_info_cache[WMTK_STREAMING_CONFIG_CACHE_ENTRIES]; /* 40 */
} wmtk_streaming_config_t;

WMTK_LAYOUT_CHECK(sizeof(wmtk_streaming_config_t) == 203944, "wmtk_streaming_config_t is 203,944 bytes");
WMTK_LAYOUT_CHECK(offsetof(wmtk_streaming_config_t, enable_sd_card) == 1, "enable_sd_card moved");
WMTK_LAYOUT_CHECK(offsetof(wmtk_streaming_config_t, set_configuration_on_device) == 9,
                  "set_configuration_on_device moved");
WMTK_LAYOUT_CHECK(offsetof(wmtk_streaming_config_t, decimation_rate) == 12, "decimation_rate moved");
WMTK_LAYOUT_CHECK(offsetof(wmtk_streaming_config_t, output_rate_hz) == 16, "output_rate_hz moved");
WMTK_LAYOUT_CHECK(offsetof(wmtk_streaming_config_t, wireless_divider) == 20, "wireless_divider moved");
WMTK_LAYOUT_CHECK(offsetof(wmtk_streaming_config_t, button_enable) == 24, "button_enable moved");
WMTK_LAYOUT_CHECK(offsetof(wmtk_streaming_config_t, wireless_max_latency_ms) == 28, "wireless_max_latency_ms moved");
WMTK_LAYOUT_CHECK(offsetof(wmtk_streaming_config_t, wireless_group_code) == 32, "wireless_group_code moved");
WMTK_LAYOUT_CHECK(offsetof(wmtk_streaming_config_t, wireless_rapid_streaming) == 36, "wireless_rapid_streaming moved");
WMTK_LAYOUT_CHECK(offsetof(wmtk_streaming_config_t, device_info_cache) == 40, "device_info_cache moved");

#ifdef __cplusplus
}
#endif

#endif /* WMTK_TYPES_STREAMING_CONFIG_H */
