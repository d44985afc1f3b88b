// The offset self-test of a first-generation sensor lying still in its docking station: 100 raw
// samples compensated with the sensor's own calibration, judged against fixed limits, and the
// gyroscope offsets recalibrated from the same samples.
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <wmtk/wmtk_api_calibration.h>
#include <wmtk/wmtk_api_recalibration.h>
#include <wmtk/wmtk_api_sensor_cmd.h>
#include <wmtk/wmtk_api_sensor_info.h>

#include "calibration/wmtk_compensation.h"
#include "device/wmtk_ds.h"
#include "device/wmtk_sensor_cmd.h"
#include "device/wmtk_sensor_info.h"
#include "foundation/wmtk_internal.h"

namespace {

// A sample count of at least 2 is needed, because the variance in stats_of divides by n - 1.
constexpr int kSamples = 100;
constexpr int kChannels = 10;  // accelerometer x y z, gyroscope x y z, magnetometer x y z, temperature
// Each attempt starts sampling, sleeps kSampleSettleMs and then reads, so five failed reads cost
// at least 5.5 s of sleeping before the last read status is returned.
constexpr int kAttempts = 5;
constexpr uint32_t kSampleSettleMs = 1100;
// The sample reply: blocks of 25 samples of 20 bytes, each block followed by 12 unused bytes.
constexpr int kSampleBytes = 20;
constexpr int kSamplesPerBlock = 25;
// A block of 25 samples spans 500 bytes, and the gap is skipped after each block. Sample 25 starts
// at byte 512 and sample 99 at 99*20 + 3*12 = 2016, so the reply is read up to byte 2036.
constexpr int kBlockGapBytes = 12;
// Sample i gets sync value 20*i, so sample 3 gets 60: a counter rising by a fixed step for each
// compensated record.
constexpr uint64_t kSyncStep = 20;
// The flag word of a sample with every sensor on, full scale and the gyroscope's temperature.
constexpr uint16_t kSampleFlags = 0x5F;
// These seed the running maximum and minimum in stats_of.
constexpr double kStartMaximum = -1000.0;
constexpr double kStartMinimum = 1000.0;

// Indices into the ten-channel order given with kChannels. kGyroX..kGyroZ (3..5) also pick the raw
// gyroscope words copied for recalibration.
enum Channel { kAccelX = 0, kGyroX = 3, kGyroZ = 5, kMagX = 6, kTemperature = 9 };

// One limit applied to channels first..last. Comparisons are written so that a NaN statistic
// fails the test.
enum class Test : uint8_t {
    Range,       // maximum > upper or minimum < lower
    MeanOffset,  // mean outside lower .. upper
    Noise,       // variance above upper
};

// The channel range is first..last inclusive. A Noise test reads only upper. When the limit fails,
// bit is ORed into the judge result and message is logged at debug level.
struct Limit {
    int first;
    int last;
    Test test;
    double upper;
    double lower;
    int bit;
    const char* message;
};

// In the order each channel applies them.
constexpr Limit kLimits[] = {
    {0, 2, Test::Range, 100.0, -100.0, WMTK_BAD_ACCELEROMETER_RANGE, "Bad accelerometer, out of range\n"},
    {0, 2, Test::Noise, 0.01, 0.0, WMTK_BAD_ACCELEROMETER_NOISE, "Bad accelerometer noise (could be movement)\n"},
    {3, 5, Test::MeanOffset, 0.2, -0.2, WMTK_BAD_GYROSCOPE_OFFSET, "Offset error, recommend gyro recalibration\n"},
    {3, 5, Test::Noise, 0.005, 0.0, WMTK_BAD_GYROSCOPE_NOISE, "Bad gyroscope noise (could be movement)\n"},
    {3, 5, Test::Range, 60.0, -60.0, WMTK_BAD_GYROSCOPE_RANGE, "Bad gyroscope range\n"},
    {6, 8, Test::Noise, 2.0, 0.0, WMTK_BAD_MAGNETOMETER_NOISE, "Bad magnetometer noise (could be motors)\n"},
    {6, 8, Test::Range, 5000.0, -5000.0, WMTK_BAD_MAGNETOMETER_RANGE, "Bad magnetometer out of range\n"},
    {9, 9, Test::Noise, 1.0, 0.0, WMTK_BAD_TEMPERATURE_NOISE, "Bad temperature noise\n"},
    {9, 9, Test::Range, 70.0, -30.0, WMTK_BAD_TEMPERATURE_OFFSET, "Bad temperature offset\n"},
};
// Magnitude of the accelerometer means, m/s^2.
constexpr double kGravityLow = 9.51;
constexpr double kGravityHigh = 10.11;

struct Stats {
    double maximum;
    double minimum;
    double mean;
    double variance;
};

// The mean divides by n and the variance by n - 1, so n must be at least 2. Example: values 1, 2,
// 3 give mean 2, squared deviations 1 + 0 + 1 = 2, and variance 2 / 2 = 1.
Stats stats_of(const double* v, int n) {
    Stats s{kStartMaximum, kStartMinimum, 0.0, 0.0};
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        if (v[i] > s.maximum) s.maximum = v[i];
        if (v[i] < s.minimum) s.minimum = v[i];
        sum += v[i];
    }
    s.mean = sum / n;
    double squares = 0.0;
    for (int i = 0; i < n; ++i) squares += (v[i] - s.mean) * (v[i] - s.mean);
    s.variance = squares / (n - 1);
    return s;
}

// MeanOffset and Noise are negated in-range checks, so a NaN mean or variance fails. Range reads
// maximum and minimum, which never become NaN because comparisons with NaN are false in stats_of.
bool fails(const Limit& limit, const Stats& s) {
    switch (limit.test) {
        case Test::Range: return s.maximum > limit.upper || s.minimum < limit.lower;
        case Test::MeanOffset: return !(s.mean >= limit.lower && s.mean <= limit.upper);
        case Test::Noise: return !(s.variance <= limit.upper);
    }
    return false;
}

// Ten 16-bit words per sample, in channel order.
struct RawSample {
    uint16_t v[kChannels];  // ax ay az gx gy gz mx my mz t
};

// Everything the test works on, in one allocation.
struct Workspace {
    uint8_t reply[WMTK_SENSOR_SAMPLE_BLOCK_SIZE];
    RawSample raw[kSamples];
    // Compensated values, channel-major. &si[0][0] is the flat layout the judge reads, with
    // channel c at offset c*kSamples.
    double si[kChannels][kSamples];
    // Raw gyroscope words, axis-major: axis a of sample i sits at a*kSamples + i, so y of sample 7
    // sits at 107.
    uint16_t gyro[3 * kSamples];
    wmtk_device_info_t info;
    // Compensation state carried from one compensate call to the next.
    wmtk_device_state_data_t state;
    wmtk_sensor_compensation_t comp;
    wmtk_record_t record;
};

// Each word is low byte then high byte, so bytes 0x34 0x12 give 0x1234. The gap is skipped just
// before samples 25, 50 and 75.
void unpack(Workspace& w) {
    const uint8_t* p = w.reply;
    for (int i = 0; i < kSamples; ++i) {
        if (i > 0 && i % kSamplesPerBlock == 0) p += kBlockGapBytes;
        for (int c = 0; c < kChannels; ++c) w.raw[i].v[c] = static_cast<uint16_t>(p[2 * c] | p[2 * c + 1] << 8);
        p += kSampleBytes;
    }
}

// The calibration the sensor's samples are compensated with: the user record when it has one.
[[nodiscard]] int prepare_compensation(const wmtk_device_info_t* device_info, wmtk_sensor_compensation_t* comp) {
    wmtk_initialize_calibration_data(comp);
    // A nonzero user calibration version selects the user blob; otherwise calibration_binary_blob
    // is used.
    const uint8_t* blob = device_info->user_calibration_version_number != 0 ? device_info->user_calibration_binary_blob
                                                                            : device_info->calibration_binary_blob;
    wmtk_calibration_data_t record;
    std::memset(&record, 0, sizeof record);
    // Exactly sizeof record.data bytes are copied into a zeroed record, so the chosen blob must
    // hold at least that many.
    std::memcpy(&record.data, blob, sizeof record.data);
    // The version step runs first. comp is filled only when it succeeds, and the status of
    // whichever step ran last is returned.
    int r = wmtk_sensor_set_calibration_version(&record);
    if (r == WMTK_OK) r = wmtk_copy_calibration_response(comp, &record);
    return r;
}

void prepare_record(wmtk_record_t* rec) {
    std::memset(static_cast<void*>(rec), 0, sizeof *rec);
    rec->accl_full_scale_mode = true;
    rec->accl_isPopulated = true;
    rec->gyro_isPopulated = true;
    rec->mag_isPopulated = true;
    rec->temperature_isPopulated = true;
    // 0x5F has bits 0 to 4 and bit 6 set and bit 7 clear. The enable, full-scale,
    // temperature-select and sync-lock flags become 1, sync reset becomes 0, and bit 5 is copied
    // to no single flag.
    rec->flags = kSampleFlags;
    rec->flag_accel_enabled = kSampleFlags & 0x01;
    rec->flag_gyro_enabled = (kSampleFlags >> 1) & 1;
    rec->flag_mag_enabled = (kSampleFlags >> 2) & 1;
    rec->flag_full_scale_enabled = (kSampleFlags >> 3) & 1;
    rec->flag_temp_select = (kSampleFlags >> 4) & 1;
    rec->flag_sync_lock = (kSampleFlags >> 6) & 1;
    rec->flag_sync_reset = (kSampleFlags >> 7) & 1;
}

void prepare_info(wmtk_device_info_t* info) {
    // Overrides the copied device info with the sampling setup the records are compensated under:
    // decimation on at rate 128 and factor 10, all three sensors, and the gyroscope temperature.
    info->decimation_bypass_flag = false;
    info->accelerometer_full_scale_flag = true;
    info->accelerometer_enabled_flag = true;
    info->gyroscope_enabled_flag = true;
    info->magnetometer_enabled_flag = true;
    info->decimation_rate = WMTK_DECIMATE_5x2;
    info->sample_rate = 128;
    info->decimation_factor = 10;
    info->selected_temperature_sensor = WMTK_TEMP_SENSOR_GYRO;
}

// Compensates sample i into the record and keeps its SI values.
void compensate(Workspace& w, int i) {
    wmtk_record_t& rec = w.record;
    const uint16_t* v = w.raw[i].v;
    rec.sync_val64 = kSyncStep * static_cast<uint64_t>(i);
    rec.accl_x_axis = v[0];
    rec.accl_y_axis = v[1];
    rec.accl_z_axis = v[2];
    rec.gyro_x_axis = v[3];
    rec.gyro_y_axis = v[4];
    rec.gyro_z_axis = v[5];
    rec.mag_x_axis = v[6];
    rec.mag_y_axis = v[7];
    rec.mag_z_axis = v[8];
    // The raw temperature word is taken in tenths, so 253 becomes 25.3.
    rec.temperature = v[9] / 10.0;
    // One record per call, with w.state carried between calls; run_test calls it for samples 0..99
    // in increasing order.
    const int r = wmtk_compensate_record_internal(&w.comp, &w.state, &w.info, &rec, 1);
    // A failure is only logged. The SI fields are still read, so the sample stays in the
    // statistics.
    if (r != WMTK_OK) wmtk_log_warning("Error during calibration: %s\n", wmtk_status_text(r));
    const double si[kChannels] = {rec.accl_x_axis_si, rec.accl_y_axis_si, rec.accl_z_axis_si, rec.gyro_x_axis_si,
                                  rec.gyro_y_axis_si, rec.gyro_z_axis_si, rec.mag_x_axis_si,  rec.mag_y_axis_si,
                                  rec.mag_z_axis_si,  rec.temperature_si};
    for (int c = 0; c < kChannels; ++c) w.si[c][i] = si[c];
}

}  // namespace

// Reads `samples` values for each of kChannels channels, stored one channel after another; with
// 100 samples, channel 4 starts at si[400]. Returns 0 (no bit set) on null input or fewer than 2
// samples, otherwise the OR of every failed limit's bit.
extern "C" int wmtk_sensor_offset_test_judge(const double* si, int samples) {
    if (si == nullptr || samples < 2) return 0;
    int result = 0;
    double accel_means[3] = {};
    for (int c = 0; c < kChannels; ++c) {
        const Stats s = stats_of(si + static_cast<ptrdiff_t>(c) * samples, samples);
        for (const Limit& limit : kLimits) {
            if (c < limit.first || c > limit.last || !fails(limit, s)) continue;
            wmtk_log_debug("%s", limit.message);
            result |= limit.bit;
        }
        if (c <= 2) accel_means[c] = s.mean;
        // Runs once, after channel 2 stores the last accelerometer mean. Means 0, 0, 9.81 give
        // magnitude 9.81, which lies inside 9.51..10.11.
        if (c == 2) {
            // NaN means make a NaN magnitude, which fails too.
            const double magnitude = std::sqrt(accel_means[0] * accel_means[0] + accel_means[1] * accel_means[1] +
                                               accel_means[2] * accel_means[2]);
            if (!(magnitude >= kGravityLow && magnitude <= kGravityHigh)) {
                wmtk_log_debug("Bad accelerometer offsets\n");
                result |= WMTK_BAD_ACCELEROMETER_OFFSET;
            }
        }
        wmtk_log_debug("Sensor %d: var=%f, mean=%f, range=%f (%f %f)\n", c, s.variance, s.mean, s.maximum - s.minimum,
                       s.minimum, s.maximum);
    }
    return result;
}

namespace {

// A failed start returns at once. A failed read is logged and retried, and after five failed reads
// the last read status is returned.
[[nodiscard]] int fetch_samples(wmtk_device_handle_t h, uint8_t* reply) {
    int r = WMTK_OK;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        r = wmtk_sensor_cmd_sample_start(h);
        if (r != WMTK_OK) return r;
        wmtk_msleep(kSampleSettleMs);
        r = wmtk_sensor_cmd_sample_get(h, reply, WMTK_SENSOR_SAMPLE_BLOCK_SIZE);
        if (r == WMTK_OK) return r;
        wmtk_log_error("Attempt to get samples from docked monitor failed\n");
    }
    return r;
}

[[nodiscard]] int run_test(wmtk_device_handle_t h, const wmtk_device_info_t* device_info, wmtk_device_status_t* results,
                           Workspace& w) {
    // A calibration that cannot be used would only give meaningless values and a meaningless
    // recalibrated record: refuse before any sampling.
    int r = prepare_compensation(device_info, &w.comp);
    if (r != WMTK_OK) {
        wmtk_log_error("The calibration of monitor ID %u cannot be used for offset testing, r=%d %s\n",
                       device_info->device_id, r, wmtk_status_text(r));
        return r;
    }
    r = fetch_samples(h, w.reply);
    if (r != WMTK_OK) return r;
    unpack(w);

    prepare_record(&w.record);
    // w.info begins as a copy of the caller's info, and prepare_info then overrides only the
    // sampling fields.
    std::memcpy(static_cast<void*>(&w.info), device_info, sizeof w.info);
    prepare_info(&w.info);
    // The state starts zeroed, marked as the first sample, with the magnetometer buffer index at
    // -1.
    std::memset(static_cast<void*>(&w.state), 0, sizeof w.state);
    w.state.first_sample = true;
    w.state.mag_buffer_index = -1;

    wmtk_log_debug("Data from offset testing for monitor ID %u: (ax,ay,az,gx,gy,gz,mx,my,mz,t)\n",
                   device_info->device_id);
    for (int i = 0; i < kSamples; ++i) {
        const uint16_t* v = w.raw[i].v;
        wmtk_log_debug("--(%u,%u,%u,%u,%u,%u,%u,%u,%u,%u)\n", v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8],
                       v[9]);
        compensate(w, i);
        // The raw gyroscope words are kept for wmtk_recalibrate_gyroscopes, in the axis-major
        // layout of w.gyro.
        for (int a = 0; a < 3; ++a) w.gyro[a * kSamples + i] = v[kGyroX + a];
    }
    for (int i = 0; i < kSamples; ++i) {
        wmtk_log_debug(" %8f, %8f, %8f, %8f, %8f, %8f, %8f, %8f, %8f, %8f\n", w.si[0][i], w.si[1][i], w.si[2][i],
                       w.si[3][i], w.si[4][i], w.si[5][i], w.si[6][i], w.si[7][i], w.si[8][i], w.si[9][i]);
    }
    // The judgement uses the calibration read from the sensor, before w.comp is handed to the
    // gyroscope recalibration.
    results->result_code = wmtk_sensor_offset_test_judge(&w.si[0][0], kSamples);

    double temperatures[kSamples];
    // A local copy of the compensated temperature channel, in the same sample order as w.gyro.
    std::memcpy(temperatures, w.si[kTemperature], sizeof temperatures);
    results->gyro_recalibration_result =
        static_cast<WMTK_Status>(wmtk_recalibrate_gyroscopes(w.gyro, temperatures, kSamples, &w.comp, true));
    wmtk_log_debug("Gyro recalibration result = %s\n", wmtk_status_text(results->gyro_recalibration_result));

    // The recalibrated offsets, for the log only.
    for (int i = 0; i < kSamples; ++i) compensate(w, i);
    for (int c = kGyroX; c <= kGyroZ; ++c) {
        const Stats s = stats_of(w.si[c], kSamples);
        wmtk_log_debug("New calibration gyro %d: var=%f, mean=%f, range=%f (%f %f)\n", c, s.variance, s.mean,
                       s.maximum - s.minimum, s.minimum, s.maximum);
    }
    // A conversion failure is only logged. The function still returns WMTK_OK, so the outcome lies
    // in result_code and gyro_recalibration_result.
    if (wmtk_convert_wmtk_calibration_data_t_to_calibration_blob(results->gyro_recalibration_block, &w.comp) !=
        WMTK_OK) {
        wmtk_log_error("Unable to convert wmtk cal data blob\n");
    }
    return WMTK_OK;
}

}  // namespace

extern "C" {

int wmtk_v1_sensor_test_offsets(wmtk_device_handle_t device_handle, wmtk_device_info_t* device_info,
                                wmtk_device_status_t* results) {
    WMTK_CHECK_NULL(device_handle);
    WMTK_CHECK_NULL(device_info);
    WMTK_CHECK_NULL(results);
    // Cleared after the null checks, so every later early return reports no failed limits.
    results->result_code = 0;
    // A device_id of 0 is taken as info that was never populated.
    if (device_info->device_id == 0) {
        wmtk_log_error("The device_info structure passed to wmtk_sensor_test_offsets() must be populated with data\n");
        return WMTK_INVALID_PARAM;
    }
    // calloc zero-fills the workspace, including the state, before run_test fills it.
    Workspace* w = static_cast<Workspace*>(std::calloc(1, sizeof(Workspace)));
    if (w == nullptr) return WMTK_MEMORY_ALLOCATION_ERROR;
    const int r = run_test(device_handle, device_info, results, *w);
    // Runs on every outcome of run_test, before the workspace is freed.
    wmtk_cleanup_orientation_info(&w->state.orientation_info);  // the tracker compensation set up
    std::free(w);
    return r;
}

// A second-generation handle gets WMTK_OK with no test run, and results is left untouched.
int wmtk_sensor_test_offsets(wmtk_device_handle_t device_handle, wmtk_device_info_t* device_info,
                             wmtk_device_status_t* results) {
    WMTK_CHECK_NULL(device_handle);
    WMTK_CHECK_NULL(device_info);
    WMTK_CHECK_NULL(results);
    return wmtk_sensor_dispatch(
        device_handle, [&] { return wmtk_v1_sensor_test_offsets(device_handle, device_info, results); },
        [](wmtk_v2_sensor_device_handle_t*) { return static_cast<int>(WMTK_OK); });
}

}  // extern "C"
