// Builders of a sensor slot for record compensation, shared by the compensation tests and the
// compensation benchmark: the slot prepared the way the streaming context and the file converters
// prepare theirs, a 128 Hz first-generation device, and a version 6 calibration.
#pragma once

#include <cstdint>
#include <memory>

#include <wmtk/wmtk.h>

namespace wmtk_test {

// Everything one sensor slot holds (the state alone is 8 KB: keep it on the heap).
struct SensorSlot {
    wmtk_sensor_compensation_t comp;
    wmtk_device_state_data_t state;
    wmtk_device_info_t info;
};

// The state as its owner prepares it before a sensor's first record: orientation buffers
// released, everything zero, first_sample true, mag_buffer_index -1, every orientation input on.
void reset_slot_state(wmtk_device_state_data_t& state);

// A zero-filled slot with a prepared state and a 128 Hz device without decimation: full-scale
// accelerometer, gyroscope, the gyroscope's temperature sensor, and the magnetometer when asked.
// No calibration yet.
std::unique_ptr<SensorSlot> make_sensor_slot(bool magnetometer);

// The fields of a version 6 calibration that the builders set. The defaults are neutral: zero
// bias at every temperature, 1/4096 g and 0.001 rad/s per count, identity error matrices, 20 C
// at a raw reading of 1900.
struct V6Calibration {
    uint16_t accl_bias = 32768;  // entry i of each accelerometer bias table: accl_bias + i * bias_step
    uint16_t gyro_bias = 32768;  // the same for the gyroscope tables
    uint16_t bias_step = 0;
    double accl_scale = 1.0 / 4096;
    double gyro_scale = 0.001;
    double accl_x_scale_temp = 0;
    double gyro_x_scale_temp = 0;
    double accl_xy_sensitivity = 0;
    double gyro_xz_sensitivity = 0;
    double mag_scale = 0;
    double mag_conversion_gain = 0.01;
    double mag_inclination = 1.17;
    double temperature_bias = 1500;
    double temperature_scale = 0.05;
    // False: identity error matrices. True: the matrices the kit derives from the fields above.
    bool derive_matrices = false;
};

// Makes `comp` the neutral version 5 calibration: zero bias at every temperature, 1/4096 g and
// 0.001 rad/s per count, unit magnetometer scales and gain, identity error matrices, magnetometer
// offsets at 32768 counts, 20 C at a raw reading of 1900. Fields not named keep their values.
void set_v5_calibration(wmtk_sensor_compensation_t& comp);

// Makes `comp` a version 6 calibration with `c` (magnetometer biases and offsets at 32768 counts);
// fields not named above keep their values.
void set_v6_calibration(wmtk_sensor_compensation_t& comp, const V6Calibration& c = {});

}  // namespace wmtk_test
