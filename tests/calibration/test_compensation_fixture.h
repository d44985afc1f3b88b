// Shared fixture of the record compensation tests: a sensor slot prepared the way the streaming
// context and the file converters prepare theirs (state zeroed, first_sample true,
// mag_buffer_index -1), a synthetic version 6 calibration and a 128 Hz device.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include <wmtk/wmtk.h>

#include "calibration/wmtk_compensation.h"
#include "foundation/wmtk_record.h"
#include "support/compensation_builders.h"

namespace wmtk_test {

inline constexpr double kG = 9.806;
inline constexpr uint64_t kSyncStart = 2560ULL * 1000;  // whole seconds: phase 0 of the set/reset cycle
inline constexpr uint64_t kSyncStep = 20;               // 2560 / 128 Hz

inline void set_identity3(double* m) {
    for (int i = 0; i < 9; ++i) m[i] = (i % 4 == 0) ? 1.0 : 0.0;
}

class CompensationTest : public ::testing::Test {
protected:
    void SetUp() override {
        wmtk_set_log_level(WMTK_LL_ERROR);
        slot_ = make_sensor_slot(false);
        make_v6();

        rec = record(kSyncStart);
    }

    void TearDown() override {
        wmtk_cleanup_orientation_info(&slot_->state.orientation_info);
        wmtk_set_log_level(WMTK_LL_DEBUG);
    }

    // The state as its owner prepares it before a sensor's first record.
    void reset_state() { reset_slot_state(slot_->state); }

    // Version 6: neutral bias tables, 1/4096 accelerometer scale, identity matrices, 20 C at a raw
    // reading of 1900 from the gyroscope sensor.
    void make_v6() { set_v6_calibration(slot_->comp); }

    // Version 5 with the same neutral calibration.
    void make_v5() {
        std::memset(&slot_->comp, 0, sizeof(slot_->comp));
        set_v5_calibration(slot_->comp);
    }

    calibration_v6_t& v6() { return slot_->comp.data.v6; }
    wmtk_device_state_data_t& state() { return slot_->state; }
    wmtk_device_info_t& info() { return slot_->info; }
    wmtk_sensor_compensation_t& comp() { return slot_->comp; }

    // A first-generation record at rest, z up, at 20 C.
    static wmtk_record_t record(uint64_t sync) {
        wmtk_record_t r;
        wmtk_record_init_empty(&r);
        r.sync_val64 = sync;
        r.accl_x_axis = 32768;
        r.accl_y_axis = 32768;
        r.accl_z_axis = 36864;
        r.accl_full_scale_mode = true;
        r.accl_isPopulated = true;
        r.gyro_x_axis = r.gyro_y_axis = r.gyro_z_axis = 32768;
        r.gyro_isPopulated = true;
        r.mag_x_axis = r.mag_y_axis = r.mag_z_axis = 32768;
        r.mag_isPopulated = true;
        r.temperature = 1900;
        r.temperature_isPopulated = true;
        return r;
    }

    int run(int dechop = 1) {
        return wmtk_compensate_record_internal(&slot_->comp, &slot_->state, &slot_->info, &rec, dechop);
    }

    // Compensates `r` in place.
    int run(wmtk_record_t& r, int dechop = 1) {
        return wmtk_compensate_record_internal(&slot_->comp, &slot_->state, &slot_->info, &r, dechop);
    }

    wmtk_record_t rec;

private:
    std::unique_ptr<SensorSlot> slot_;
};

}  // namespace wmtk_test
