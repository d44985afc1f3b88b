// One of the streaming context's 36 sensor slots.
//
// The slot is stored with the context image as raw bytes. It holds, so far, the fields that the
// device layers read and write; the context adds its own bookkeeping.
#pragma once

#include <cstdint>

#include <wmtk/wmtk.h>

#include "foundation/wmtk_data_integrity.h"

extern "C" {

typedef struct per_device_info_t {
    // The sensor handle of the slot; the device layers fill its device information.
    wmtk_sensor_device_handle_t sensor_handle;
    // Calibration of the sensor, used by record compensation.
    wmtk_sensor_compensation_t compensation_data;
    // Processing state of the sensor; its device_id is the sensor's id on the radio.
    wmtk_device_state_data_t discovered_device_id_data;
    // Subtracted when ranging sync values are adjusted (microseconds).
    int64_t device_epoch_offset_us;
    // Data-integrity status; starts zeroed and keeps its repeat counters between samples.
    wmtk_data_status_t data_status;
} per_device_info_t;

}  // extern "C"
