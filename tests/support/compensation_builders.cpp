// Builders of a sensor slot for record compensation (see compensation_builders.h).
#include "compensation_builders.h"

#include <cstring>

namespace wmtk_test {

namespace {

// Writes a 3 x 3 identity: among indices 0 to 8, only 0, 4 and 8 (the diagonal in either row or
// column order) satisfy i % 4 == 0.
void set_identity3(double* m) {
    for (int i = 0; i < 9; ++i) m[i] = (i % 4 == 0) ? 1.0 : 0.0;
}

}  // namespace

// The state must already hold a valid or all-zero orientation record, because cleanup reads it.
// Cleanup runs before the memset so it still sees the buffers it releases. The fields set
// afterwards are the only non-zero starting values.
void reset_slot_state(wmtk_device_state_data_t& state) {
    wmtk_cleanup_orientation_info(&state.orientation_info);
    std::memset(&state, 0, sizeof(state));
    state.first_sample = true;
    state.mag_buffer_index = -1;
    state.orientation_info.model = WMTK_ORIENTATION_MODEL_ALL;
}

std::unique_ptr<SensorSlot> make_sensor_slot(bool magnetometer) {
    auto slot = std::make_unique<SensorSlot>();
    // Starting from all-zero bytes gives reset_slot_state an empty orientation record to clean up,
    // and leaves every field not set below at zero.
    std::memset(static_cast<void*>(slot.get()), 0, sizeof(SensorSlot));
    reset_slot_state(slot->state);
    wmtk_device_info_t& info = slot->info;
    info.sample_rate = 128;
    info.decimation_rate = WMTK_DECIMATE_1x1;
    info.accelerometer_enabled_flag = true;
    info.accelerometer_full_scale_flag = true;
    info.gyroscope_enabled_flag = true;
    info.magnetometer_enabled_flag = magnetometer;
    info.selected_temperature_sensor = WMTK_TEMP_SENSOR_GYRO;
    return slot;
}

// A bias of 32768 counts, the middle of the 16-bit range, stands for zero bias. Every temperature
// entry gets the same value, so temperature has no effect on bias.
void set_v5_calibration(wmtk_sensor_compensation_t& comp) {
    comp.converted_calibration_version = 5;
    calibration_v5_t& c = comp.data.v5;
    for (int i = 0; i < WMTK_CAL_TEMP_TABLE_SIZE; ++i) {
        c.accl_x_bias[i] = c.accl_y_bias[i] = c.accl_z_bias[i] = 32768;
        c.gyro_x_bias[i] = c.gyro_y_bias[i] = c.gyro_z_bias[i] = 32768;
        c.mag_x_bias[i] = c.mag_y_bias[i] = c.mag_z_bias[i] = 32768;
    }
    // At 1/4096 g per count, a reading 4096 counts past the bias is 1 g.
    c.accl_x_scale = c.accl_y_scale = c.accl_z_scale = 1.0 / 4096;
    c.gyro_x_scale = c.gyro_y_scale = c.gyro_z_scale = 0.001;
    c.mag_x_scale = c.mag_y_scale = c.mag_z_scale = 1.0;
    set_identity3(c.accl_error_matrix);
    set_identity3(c.gyro_error_matrix);
    set_identity3(c.mag_error_matrix);
    c.mag_x_offset = c.mag_y_offset = c.mag_z_offset = 32768;
    c.mag_conversion_gain = 1.0;
    // With bias 1500 and scale 0.05, a raw reading of 1900 gives (1900 - 1500) * 0.05 = 20 C.
    c.temperature_bias = 1500;
    c.temperature_scale = 0.05;
}

// Each bias table entry is bias + i * bias_step, truncated to 16 bits, so large values wrap modulo
// 65536. For example, accl_bias 32768 with bias_step 2 gives entry 3 = 32774.
void set_v6_calibration(wmtk_sensor_compensation_t& comp, const V6Calibration& p) {
    comp.converted_calibration_version = 6;
    calibration_v6_t& c = comp.data.v6;
    for (int i = 0; i < WMTK_CAL_TEMP_TABLE_SIZE; ++i) {
        const auto step = static_cast<uint16_t>(i * p.bias_step);
        c.accl_x_bias[i] = c.accl_y_bias[i] = c.accl_z_bias[i] = static_cast<uint16_t>(p.accl_bias + step);
        c.gyro_x_bias[i] = c.gyro_y_bias[i] = c.gyro_z_bias[i] = static_cast<uint16_t>(p.gyro_bias + step);
    }
    c.accl_x_scale = c.accl_y_scale = c.accl_z_scale = p.accl_scale;
    c.gyro_x_scale = c.gyro_y_scale = c.gyro_z_scale = p.gyro_scale;
    c.accl_x_scale_temp = p.accl_x_scale_temp;
    c.gyro_x_scale_temp = p.gyro_x_scale_temp;
    c.accl_xy_sensitivity = p.accl_xy_sensitivity;
    c.gyro_xz_sensitivity = p.gyro_xz_sensitivity;
    c.mag_x_scale = c.mag_y_scale = c.mag_z_scale = p.mag_scale;
    c.mag_x_bias = c.mag_y_bias = c.mag_z_bias = 32768;
    c.mag_x_offset = c.mag_y_offset = c.mag_z_offset = 32768;  // magnetometer offsets in counts
    c.mag_conversion_gain = p.mag_conversion_gain;
    c.mag_inclination = p.mag_inclination;
    c.temperature_bias = p.temperature_bias;
    c.temperature_scale = p.temperature_scale;
    set_identity3(c.accl_error_matrix);
    set_identity3(c.gyro_error_matrix);
    set_identity3(c.mag_error_matrix);
    // This comes last because the kit's derivation reads the fields set above and replaces the
    // identity matrices. Its status is discarded.
    if (p.derive_matrices) (void)wmtk_calculate_compensation_matrices_v6(&c);
}

}  // namespace wmtk_test
