// One sample of the second-generation converter's decoding pass: its times and readings into a
// record, then the orientation of the kept samples of a block at once.
#include "recording/convert/data_app_v2_convert_steps.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstring>
#include <new>

#include "calibration/wmtk_orientation_batch.h"
#include "foundation/wmtk_data_integrity.h"
#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_record.h"

// --------------------------------------------------------------------------------------------
// One sample, in two halves around the orientation update so that the tracker can step over the
// samples of a whole block at once.

namespace {

// Where each raw reading goes in the record, by its queue type. The high-range accelerometer keeps
// its signed counts; the other three-axis readings are unsigned counts.
struct RawTarget {
    queue_type_t queue;
    void (*store)(wmtk_record_t* s, const raw_generic_sample_t& r);
};

uint16_t u16(int16_t v) { return static_cast<uint16_t>(v); }

constexpr RawTarget kRawTargets[] = {
    {QUEUE_TYPE_ACCEL_MID_G,
     [](wmtk_record_t* s, const raw_generic_sample_t& r) {
         s->accl_x_axis = u16(r.raw.r3.raw_x), s->accl_y_axis = u16(r.raw.r3.raw_y),
         s->accl_z_axis = u16(r.raw.r3.raw_z);
         s->accl_isPopulated = true;
     }},
    {QUEUE_TYPE_ACCEL_HIGH_G,
     [](wmtk_record_t* s, const raw_generic_sample_t& r) {
         s->accl_high_x_axis = r.raw.r3.raw_x, s->accl_high_y_axis = r.raw.r3.raw_y,
         s->accl_high_z_axis = r.raw.r3.raw_z;
     }},
    {QUEUE_TYPE_GYRO,
     [](wmtk_record_t* s, const raw_generic_sample_t& r) {
         s->gyro_x_axis = u16(r.raw.r3.raw_x), s->gyro_y_axis = u16(r.raw.r3.raw_y),
         s->gyro_z_axis = u16(r.raw.r3.raw_z);
         s->gyro_isPopulated = true;
     }},
    {QUEUE_TYPE_MAG,
     [](wmtk_record_t* s, const raw_generic_sample_t& r) {
         s->mag_x_axis = u16(r.raw.r3.raw_x), s->mag_y_axis = u16(r.raw.r3.raw_y), s->mag_z_axis = u16(r.raw.r3.raw_z);
         s->mag_isPopulated = true;
     }},
    {QUEUE_TYPE_TEMPERATURE,
     [](wmtk_record_t* s, const raw_generic_sample_t& r) {
         s->temperature = static_cast<double>(r.raw.r3.raw_x);
         s->temperature_isPopulated = true;
     }},
    {QUEUE_TYPE_PRESSURE,
     [](wmtk_record_t* s, const raw_generic_sample_t& r) {
         s->pressure = u16(r.raw.r3.raw_x);
         s->pressure_isPopulated = true;
     }},
};

// Where each SI reading goes in the record, by its sensor reading type: up to three values (a
// reading of one value has no y and z) and the flag that says the record holds them.
struct SiTarget {
    uint8_t reading_type;
    double wmtk_record_t::*x;
    double wmtk_record_t::*y;
    double wmtk_record_t::*z;
    bool wmtk_record_t::*populated;

    void store(wmtk_record_t* s, double a, double b, double c) const {
        s->*x = a;
        if (y != nullptr) s->*y = b;
        if (z != nullptr) s->*z = c;
        s->*populated = true;
    }
};

using R = wmtk_record_t;
constexpr SiTarget kSiTargets[] = {
    {SENSOR_READING_TYPE_BMA28X_ACCEL, &R::accl_low_x_axis_si, &R::accl_low_y_axis_si, &R::accl_low_z_axis_si,
     &R::accl_isPopulated},
    {SENSOR_READING_TYPE_ADXL375_ACCEL, &R::accl_high_x_axis_si, &R::accl_high_y_axis_si, &R::accl_high_z_axis_si,
     &R::accl_isPopulated},
    {SENSOR_READING_TYPE_FUSED_ACCEL, &R::accl_x_axis_si, &R::accl_y_axis_si, &R::accl_z_axis_si, &R::accl_isPopulated},
    {SENSOR_READING_TYPE_MAX21000_GYRO, &R::gyro_x_axis_si, &R::gyro_y_axis_si, &R::gyro_z_axis_si,
     &R::gyro_isPopulated},
    {SENSOR_READING_TYPE_MAG5883_MAG, &R::mag_x_axis_si, &R::mag_y_axis_si, &R::mag_z_axis_si, &R::mag_isPopulated},
    {SENSOR_READING_TYPE_BMP280_PRESSURE, &R::pressure_si, nullptr, nullptr, &R::pressure_isPopulated},
    {SENSOR_READING_TYPE_BMA28X_TEMPERATURE, &R::temperature_si, nullptr, nullptr, &R::temperature_isPopulated},
    {SENSOR_READING_TYPE_BMP280_TEMPERATURE, &R::temperature_si, nullptr, nullptr, &R::temperature_isPopulated},
};

// The sample's sync time: its own (unsynchronised output) or the repaired one of the time pass.
[[nodiscard]] int sample_sync_time(const wmtk_conversion_parameter_t* params, const wmtk_convert_raw_2001_data_t* cd,
                                   uint64_t* tau) {
    const filtered_data_sample_t& s = cd->host_data_out.data_sample;
    const uint64_t E = params->epoch_time_offset_us;
    if (params->store_unsynchronized) {
        *tau = s.wireless_sync_time_us + E;
        return WMTK_OK;
    }
    const auto index = static_cast<std::size_t>(cd->input_sample_count);
    if (index >= cd->sync_timestamps.size()) {
        wmtk_log_error("Found more samples in the conversion pass than in the time pass (%zu)\n",
                       cd->sync_timestamps.size());
        return WMTK_FILE_ERROR;
    }
    *tau = cd->sync_timestamps[index] + E;
    return WMTK_OK;
}

// True when tau lies in the conversion span widened by one sample interval on each side.
bool inside_span(const wmtk_conversion_parameter_t* params, const wmtk_convert_raw_2001_data_t* cd, uint64_t tau) {
    const uint64_t start = params->sync_start_us;
    const uint64_t end = params->sync_end_us;
    const uint64_t delta = cd->sample_interval_us;
    const uint64_t lower = start > delta ? start - delta : 0;
    const uint64_t upper = end > UINT64_MAX - delta ? UINT64_MAX : end + delta;
    if (tau >= lower && tau <= upper) return true;
    wmtk_log_debug("%.15s: %" PRIu64 " < %" PRIu64 " or %" PRIu64 " > %" PRIu64 "\n", params->info->case_id, tau, start,
                   tau, end);
    return false;
}

// Raw readings sit at the slot of their queue type: all six slots are looked at.
void store_raw_readings(wmtk_conversion_parameter_t* params, const filtered_data_sample_t& s, wmtk_record_t* sample) {
    int populated_raw = 0;
    for (const raw_generic_sample_t& r : s.data.samples.raw_data_array) populated_raw += r.sensor_reading_type != 0;
    for (unsigned q = 0; q < V2_RAW_SAMPLE_SLOTS; ++q) {
        const raw_generic_sample_t& r = s.data.samples.raw_data_array[q];
        if (r.sensor_reading_type == 0) continue;
        const queue_type_t queue =
            wmtk_sensor_reading_type_to_to_queue_type_t(static_cast<sensor_reading_type_t>(r.sensor_reading_type));
        for (const RawTarget& target : kRawTargets) {
            if (target.queue == queue) target.store(sample, r);
        }
        uint64_t since = 0;
        if (populated_raw == 1 && queue >= 0 && queue < QUEUE_TYPE_COUNT_END_ELEMENT) {
            since = s.microcontroller_time_us - params->last_raw_sync_times[queue];
            params->last_raw_sync_times[queue] = s.microcontroller_time_us;
        }
        wmtk_log_debug("Raw Data: %s %d %d %d, sensor_type_time_delta_us=%" PRIu64 "\n",
                       wmtk_queue_type_t_to_str(queue), r.raw.r3.raw_x, r.raw.r3.raw_y, r.raw.r3.raw_z, since);
    }
}

// SI readings of a DATA structure sit at their position, those of a compressed block at their
// output class: all eight slots are looked at (empty ones hold type 0).
void store_si_readings(wmtk_convert_raw_2001_data_t* cd, const filtered_data_sample_t& s, wmtk_record_t* sample) {
    for (unsigned j = 0; j < V2_SI_SAMPLE_SLOTS; ++j) {
        const si_generic_fixed_point_sample_t& f = s.data.samples.si_data_fixed_array[j];
        if (f.sensor_reading_type == SENSOR_READING_TYPE_NONE) {
            wmtk_log_debug("Sensor Reading Type = SENSOR_READING_TYPE_NONE\n");
            continue;
        }
        si_generic_sample_t v{};
        (void)wmtk_si_fixed_to_float(&f, &v);
        if (!wmtk_check_finite_data(&v)) (void)wmtk_log_inf_nan_record(&v, &cd->host_data_out, j, nullptr);
        const double a = v.si.v3.si_x;
        const double b = v.si.v3.si_y;
        const double c = v.si.v3.si_z;
        for (const SiTarget& target : kSiTargets) {
            if (target.reading_type == f.sensor_reading_type) target.store(sample, a, b, c);
        }
        wmtk_log_debug("SI Data: %s %f %f %f\n",
                       sensor_reading_type_t_to_str(static_cast<sensor_reading_type_t>(f.sensor_reading_type)), a, b,
                       c);
    }
}

}  // namespace

namespace wmtk::v2convert {

// The sample's times, the span test, then its raw and SI readings into *sample. *kept is false
// for a sample outside the span (it changes nothing else).
[[nodiscard]] int prepare_sample(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd,
                                 wmtk_record_t* sample, bool* kept) {
    *kept = false;
    const filtered_data_sample_t& s = cd->host_data_out.data_sample;
    const uint64_t E = params->epoch_time_offset_us;
    wmtk_log_debug("Successfully read sample, epoch_ms_offset= %" PRIu64 ", wireless_sync= %" PRIu64
                   ", microcontroller_time_us= %" PRIu64 ", delta=%" PRId64 "us\n",
                   s.sync_epoch_ms_offset, s.wireless_sync_time_us, s.microcontroller_time_us,
                   static_cast<int64_t>(s.microcontroller_time_us - params->last_mcu_time_us));
    params->last_mcu_time_us = s.microcontroller_time_us;
    cd->most_recent_time_epoch_us = s.wireless_sync_time_us + E;
    cd->most_recent_time_stm = s.microcontroller_time_us;

    wmtk_record_init_empty(sample);
    sample->v2_mcu_time_val64_us = s.microcontroller_time_us;
    uint64_t tau = 0;
    const int st = sample_sync_time(params, cd, &tau);
    if (st != WMTK_OK) return st;
    sample->v2_sync_val64_us = tau;
    sample->sync_val64 = tau;
    const auto index = static_cast<std::size_t>(cd->input_sample_count);
    ++cd->input_sample_count;
    // A sample the time pass found no time to trust for is left out (its values neither).
    if (index < cd->dropped_samples.size() && cd->dropped_samples[index]) return WMTK_OK;
    // A sample of another stretch of the plan is converted in that stretch's turn.
    if (!in_turn(cd, index)) return WMTK_OK;
    if (!inside_span(params, cd, tau)) return WMTK_OK;
    *kept = true;

    wmtk_log_debug("cd_ptr->header.data.v2_0.num_raw_sensors = %d\n",
                   static_cast<int>(cd->header.data.v2_0.num_raw_sensors));
    wmtk_log_debug("cd_ptr->header.data.v2_0.num_si_sensors = %d\n",
                   static_cast<int>(cd->header.data.v2_0.num_si_sensors));
    store_raw_readings(params, s, sample);
    store_si_readings(cd, s, sample);
    return WMTK_OK;
}

// Orientation of `count` kept samples with the fused accelerometer, then their outputs. A sample
// the tracker refuses (a reading it cannot take, damaged or genuine) keeps the orientation before
// it and a data-status row; one line names the first of each run of such samples.
[[nodiscard]] int finish_samples(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd,
                                 wmtk_record_t* samples, std::size_t count) {
    if (count == 0) return WMTK_OK;
    PhaseScope orientation(cd, WMTK_V2_PHASE_ORIENTATION);
    double acc[3 * COMPRESSED_RECORD_MAX_SAMPLES] = {};
    double gyro[3 * COMPRESSED_RECORD_MAX_SAMPLES] = {};
    double mag[3 * COMPRESSED_RECORD_MAX_SAMPLES] = {};
    double q[4 * COMPRESSED_RECORD_MAX_SAMPLES] = {};
    int status[COMPRESSED_RECORD_MAX_SAMPLES] = {};
    for (std::size_t i = 0; i < count; ++i) {
        const wmtk_record_t& r = samples[i];
        const double a[] = {r.accl_x_axis_si, r.accl_y_axis_si, r.accl_z_axis_si};
        const double g[] = {r.gyro_x_axis_si, r.gyro_y_axis_si, r.gyro_z_axis_si};
        const double m[] = {r.mag_x_axis_si, r.mag_y_axis_si, r.mag_z_axis_si};
        std::memcpy(acc + 3 * i, a, sizeof a);
        std::memcpy(gyro + 3 * i, g, sizeof g);
        std::memcpy(mag + 3 * i, m, sizeof m);
    }
    // A refused sample's q repeats the orientation before it.
    (void)wmtk::orientation::update_batch(&cd->internal_info.orientation_info, true, count, acc, gyro, mag, q, status);
    (void)cd->phase_clock.enter(WMTK_V2_PHASE_RESAMPLE);
    for (std::size_t i = 0; i < count; ++i) {
        wmtk_record_t& r = samples[i];
        const bool refused = status[i] != WMTK_OK;
        if (refused && !cd->tracker_refusing) {
            wmtk_log_warning("Recording '%s': the orientation tracker refuses the sample at byte %" PRId64
                             " (%d %s); its readings are written with the orientation before it held, as are "
                             "those of the samples after it that it refuses\n",
                             cd->file_name.c_str(), cd->structure_pos, status[i], wmtk_status_text(status[i]));
        }
        cd->tracker_refusing = refused;
        r.orientation_quaternion0 = q[4 * i];
        r.orientation_quaternion1 = q[4 * i + 1];
        r.orientation_quaternion2 = q[4 * i + 2];
        r.orientation_quaternion3 = q[4 * i + 3];
        if (refused) {
            const int st = write_status_row(params, cd, 1u << WMTK_DATA_INTEGRITY_ORIENTATION_HELD, r.v2_sync_val64_us);
            if (st != WMTK_OK) return st;
        }
        const int st = finish_sample(params, cd, r);
        if (st != WMTK_OK) return st;
    }
    return WMTK_OK;
}

bool in_turn(const wmtk_convert_raw_2001_data_t* cd, std::size_t index) {
    if (cd->plan.empty()) return true;
    if (cd->plan_next >= cd->plan.size()) return false;
    const wmtk_convert_raw_2001_data_t::Stretch& s = cd->plan[cd->plan_next];
    return index >= s.first && index <= s.last;
}

[[nodiscard]] int place_sample(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd,
                               wmtk_record_t* batch, std::size_t* n, bool kept) {
    *n += kept;
    if (cd->plan.empty() || cd->off_the_walk || cd->plan_next >= cd->plan.size()) return WMTK_OK;
    const auto index = static_cast<std::size_t>(cd->input_sample_count - 1);
    if (index != cd->plan[cd->plan_next].last) return WMTK_OK;
    // The stretch ends here: its samples first, then the stretches after it in time that the walk
    // does not come to next.
    const int st = finish_samples(params, cd, batch, *n);
    *n = 0;
    if (st != WMTK_OK) return st;
    cd->plan_done[cd->plan_next] = true;
    ++cd->plan_next;
    return follow_plan(params, cd);
}

}  // namespace wmtk::v2convert
