// Recalibration of a sensor's magnetometer and gyroscope from an HDF5 recording of that sensor
// alone. The magnetometer front end finds the still periods before and after the user's tumble
// in the gyroscope rows, cuts out the tumble and hands its samples to the magnetometer core; the
// gyroscope front end hands a resting recording to the gyroscope core. Both read the recording
// through the HDF5 readers and return the updated calibration as a 2048-byte blob.
//
// Every reader call's status is checked, every count read from the file is bounded before it
// sizes a buffer, and the temperature table index is kept inside the 61-entry tables.
#include "recording/finished/wmtk_recalibration_h5.h"

#include <hdf5.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <wmtk/wmtk_api_calibration.h>
#include <wmtk/wmtk_api_hdf.h>
#include <wmtk/wmtk_api_recalibration.h>
#include <wmtk/wmtk_api_reprocess.h>

#include "foundation/wmtk_internal.h"
#include "recording/common/data_app_guard.h"
#include "recording/hdf/wmtk_hdf_attribute.h"
#include "recording/hdf/wmtk_hdf_input.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"

namespace wmtk::recalibration_h5 {

namespace {

// A half-open range [start, end) of sample indices around one sample; window_of keeps end from
// falling below start.
struct Window {
    std::size_t start;
    std::size_t end;
};

// Centres a window of width fs on sample i, truncates both bounds toward zero and clamps them to
// [0, n]. Example with fs = 128 and n = 1000: i = 10 gives lo = -54 and hi = 74, so [0, 74); i =
// 990 gives lo = 926 and hi = 1054, so [926, 1000).
Window window_of(std::size_t i, std::size_t n, double fs) {
    const double lo = static_cast<double>(i) - fs / 2;
    const double hi = static_cast<double>(i) + fs / 2;
    // Negative lower bounds become 0 before the cast, so the cast only sees non-negative values
    // and truncates rather than wrapping.
    const std::size_t start = lo < 0 ? 0 : static_cast<std::size_t>(lo);
    const std::size_t end = hi > static_cast<double>(n) ? n : static_cast<std::size_t>(hi);
    // Taking the max keeps the window width non-negative.
    return {start, std::max(start, end)};
}

}  // namespace

std::vector<double> quiet_measure(const double* x, const double* y, std::size_t n, double fs) {
    std::vector<double> q(n);
    // Prefix sums with a leading zero: p1[k] is the sum of the first k samples and p2[k] the sum
    // of their squares, so any window's sum is p[end] - p[start] in constant time.
    std::vector<double> p1x(n + 1, 0.0), p2x(n + 1, 0.0), p1y(n + 1, 0.0), p2y(n + 1, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        p1x[k + 1] = p1x[k] + x[k];
        p2x[k + 1] = p2x[k] + x[k] * x[k];
        p1y[k + 1] = p1y[k] + y[k];
        p2y[k + 1] = p2y[k] + y[k] * y[k];
    }
    for (std::size_t i = 0; i < n; ++i) {
        const Window w = window_of(i, n, fs);
        const double count = static_cast<double>(w.end - w.start);
        auto spread = [&](const std::vector<double>& p1, const std::vector<double>& p2) {
            const double s1 = p1[w.end] - p1[w.start];
            const double s2 = p2[w.end] - p2[w.start];
            // The mean divides by one more than the window's sample count, the same divisor
            // quiet_measure_direct uses, so both give the same q.
            const double m = s1 / (count + 1);
            // This is the sum of (sample - m)^2 over the window, expanded as s2 - 2 m s1 + count
            // m^2. Rounding in the subtraction can go slightly negative, so it is floored at 0
            // before the square root.
            return std::max(0.0, s2 - 2 * m * s1 + count * m * m);
        };
        // Only the two axes passed in contribute, and their spreads add into one quiet value per
        // sample.
        q[i] = std::sqrt(spread(p1x, p2x) + spread(p1y, p2y));
    }
    return q;
}

std::vector<double> quiet_measure_direct(const double* x, const double* y, std::size_t n, double fs) {
    std::vector<double> q(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Window w = window_of(i, n, fs);
        // Same divisor as quiet_measure: the window's sample count plus one.
        const double width = static_cast<double>(w.end - w.start + 1);
        double v = 0;
        // Each axis gets its own mean; the squared deviations of both axes accumulate into one v.
        for (const double* axis : {x, y}) {
            double sum = 0;
            for (std::size_t k = w.start; k < w.end; ++k) sum += axis[k];
            const double m = sum / width;
            for (std::size_t k = w.start; k < w.end; ++k) v += (axis[k] - m) * (axis[k] - m);
        }
        q[i] = std::sqrt(v);
    }
    return q;
}

bool quiet_segment(const std::vector<double>& q, std::size_t from, std::size_t to, double fs, bool close_at_end,
                   Segment* segment) {
    // Kept as long so the fs/2 cut below can go negative. With no quiet run at all both bounds
    // stay 0, the cut gives end = -fs/2 and the final check fails.
    long best_first = 0, best_last = 0, run_first = 0;
    bool in_run = false;
    for (std::size_t i = from; i < to; ++i) {
        // With close_at_end the last sample of the range counts as not quiet, which closes a run
        // still open there so it is compared; without it, a run open at `to` is never recorded.
        const bool quiet = q[i] < 1.0 && !(close_at_end && i + 1 == to);
        if (quiet) {
            if (!in_run) run_first = static_cast<long>(i);
            in_run = true;
        } else if (in_run) {
            const long last = static_cast<long>(i) - 1;
            // Runs compare by last - first; the strict test keeps the earlier of two equally long
            // runs.
            if (last - run_first > best_last - best_first) {
                best_first = run_first;
                best_last = last;
            }
            in_run = false;
        }
    }
    // Trims fs/2 from each end of the best run. Example with fs = 128 and a run from 100 to 400:
    // start 164, end 336, a span of 172, which passes the fs test.
    segment->start = static_cast<long>(static_cast<double>(best_first) + fs / 2);
    segment->end = static_cast<long>(static_cast<double>(best_last) - fs / 2);
    // end > 0 also rejects the no-run case; the trimmed segment must span at least fs samples.
    return segment->end > 0 && static_cast<double>(segment->end - segment->start) >= fs;
}

std::size_t samples_to_half_turn(const double* gyro, std::size_t n, std::size_t first, int step, double fs) {
    // Accumulated |rate| / fs per axis; the three axes are summed separately and never combined.
    double turned[3] = {0, 0, 0};
    for (std::size_t taken = 0;; ++taken) {
        // Forward stops when the index would reach n; backward stops when taken reaches first, so
        // the backward scan visits first down to 1.
        if (step > 0 ? first + taken >= n : taken >= first) return 0;
        const std::size_t i = step > 0 ? first + taken : first - taken;
        bool half_turn = false;
        for (int a = 0; a < 3; ++a) {
            turned[a] += std::fabs(gyro[static_cast<std::size_t>(a) * n + i]) / fs;
            half_turn = half_turn || turned[a] >= M_PI;
        }
        // The count includes the sample that crossed pi. Example: a constant 1 on one axis at fs =
        // 128 adds 1/128 per sample; 402 samples give 3.1406 and the 403rd gives 3.1484, so 403 is
        // returned.
        if (half_turn) return taken + 1;
    }
}

void fracdelay(const double* raw, std::size_t count, double* out) {
    for (std::size_t i = 0; i < count; ++i) {
        double v = 0;
        // Output i reads raw rows i + 1 to i + kFracDelayTaps, so raw must hold count +
        // kFracDelayTaps values; the newest row, raw[i + kFracDelayTaps], gets coefficient
        // kFracDelay[0].
        for (std::size_t k = 0; k < kFracDelayTaps; ++k) v += kFracDelay[k] * raw[i + kFracDelayTaps - k];
        out[i] = v;
    }
}

int temperature_entry(double t) {
    // Adding 10.5 moves -10 C to entry 0 and rounds to the nearest degree. Example: 25.3 C gives
    // floor(35.8) = 35; -12 C gives -2, which becomes 0.
    const double index = std::floor(t + 10.5);
    // The negated test also sends NaN to entry 0, since every comparison with NaN is false.
    if (!(index >= 0)) return 0;
    // Entries past the end, e.g. 55 C giving 65, become WMTK_CAL_TEMP_TABLE_SIZE - 1.
    return index > WMTK_CAL_TEMP_TABLE_SIZE - 1 ? WMTK_CAL_TEMP_TABLE_SIZE - 1 : static_cast<int>(index);
}

namespace {

// u = (1 + (T - 20) s[a]) (v(a) - table(a)[t] / 1024), then M u with M column-major.
void compensate(double* data, std::size_t n, std::size_t i, double t_c, int t, const float* scale_temp,
                const int16_t* const tables[3], const float* m) {
    // All three u values are computed before anything is written, because the matrix product
    // overwrites the same three axis slots in place.
    double u[3];
    for (std::size_t a = 0; a < 3; ++a) {
        // Table entries are scaled by 1024; the scale factor is relative to 20 C, so at t_c = 20
        // only the table bias is removed.
        u[a] = (1 + (t_c - 20) * scale_temp[a]) * (data[a * n + i] - tables[a][t] / 1024.0);
    }
    // m is column-major: row r of M is m[r], m[r + 3], m[r + 6].
    for (std::size_t r = 0; r < 3; ++r) data[r * n + i] = m[r] * u[0] + m[r + 3] * u[1] + m[r + 6] * u[2];
}

}  // namespace

void compensate_v5(const cal_data_v1_t& c, std::size_t n, double* temperature, double* gyro, double* acc) {
    // Per-axis bias tables, all indexed by the one temperature entry of each row.
    const int16_t* const gyro_tables[3] = {c.gyro_x_bias, c.gyro_y_bias, c.gyro_z_bias};
    const int16_t* const acc_tables[3] = {c.acc_x_bias, c.acc_y_bias, c.acc_z_bias};
    for (std::size_t i = 0; i < n; ++i) {
        // The converted temperature replaces the raw one in place, so the caller's array
        // afterwards holds the values the magnetometer core receives.
        const double t_c = (temperature[i] - c.temperature_bias) * c.temperature_scale;
        temperature[i] = t_c;
        // One table entry per row, shared by that row's gyroscope and accelerometer.
        const int t = temperature_entry(t_c);
        compensate(gyro, n, i, t_c, t, c.gyro_scale_temp, gyro_tables, c.gyro_scale_misalignment);
        compensate(acc, n, i, t_c, t, c.acc_scale_temp, acc_tables, c.acc_scale_misalignment);
    }
}

}  // namespace wmtk::recalibration_h5

namespace {

using namespace wmtk::recalibration_h5;

// Size of the sensor id buffer, terminator included.
constexpr std::size_t kIdSlot = 16;
// Field magnitude used when the caller passes exactly 0.
constexpr double kDefaultField = 53.2;
// Rate kept for every format other than 5, since only format 5 has its rate read from the file.
constexpr double kFirstGenerationRate = 128.0;
// Together with kMinRate, the accepted range of a format 5 "Sample Rate".
constexpr int kMaxRate = 9999;
constexpr int kMinRate = 2;
// Upper bound on the gyroscope rows read for gyroscope recalibration, which caps the buffers sized
// from them.
constexpr int kMaxGyroRows = 76800;
// Table entry logged as the bias; by temperature_entry it covers 19.5 C up to 20.5 C.
constexpr int kRoomTemperatureEntry = 30;

// The one sensor of the recording. count_message is logged at error level for the magnetometer,
// at debug level for the gyroscope.
[[nodiscard]] int only_sensor(const char* file, bool error_level, std::array<char, kIdSlot>& id) {
    // The list reader is called twice: first with no list only to count sensors, then to copy the
    // single id into the slot.
    int count = 0;
    int status = wmtk_get_hdf_device_list(file, nullptr, &count);
    if (status != WMTK_OK) {
        wmtk_log_error("Error getting hdf device list\n");
        return status;
    }
    // Exactly one sensor is accepted, so the second call has room for just one name.
    if (count >= 2) {
        const char* message = "Unable to calibrate recordings with more than one monitor\n";
        if (error_level) {
            wmtk_log_error("%s", message);
        } else {
            wmtk_log_debug("%s", message);
        }
        return WMTK_INVALID_PARAM;
    }
    if (count < 1) {
        wmtk_log_error("No sensors found in %s\n", file);
        return WMTK_NOT_FOUND;
    }
    // Cleared so a shorter id is followed by zeros.
    id.fill('\0');
    char* list[1] = {id.data()};
    status = wmtk_get_hdf_device_list(file, list, &count);
    if (status != WMTK_OK) {
        wmtk_log_error("Error getting hdf device list 2\n");
        return status;
    }
    // Forces a terminator in the last byte, so id.data() is a C string even if the reader filled
    // every byte.
    id.back() = '\0';
    return WMTK_OK;
}

// File format version and, for version 5, the sensor's "Sample Rate".
[[nodiscard]] int format_and_rate(const char* file, const char* id, int* version, double* fs) {
    // The file is opened directly through HDF5 here, so the library must be usable first; every
    // path after this check ends in wmtk_hdf_shutdown_library.
    if (!wmtk_hdf_library_usable()) return WMTK_FILE_ERROR;
    hid_t fid = -1;
    // The TRY block keeps HDF5 from printing its error stack for a missing or unreadable file;
    // failure shows up as a negative fid.
    H5E_BEGIN_TRY { fid = H5Fopen(file, H5F_ACC_RDONLY, H5P_DEFAULT); }
    H5E_END_TRY;
    if (fid < 0) {
        wmtk_log_error("Failed to open %s for reading\n", file);
        wmtk_hdf_shutdown_library();
        return WMTK_FILE_ERROR;
    }
    int status = WMTK_OK;
    {
        wmtk_hdf_id fh(fid, H5Fclose);
        *version = wmtk_read_hdf_file_format(fid);
        // Only format 5 reads a rate; for other formats *fs keeps the caller's value.
        if (*version == 5) {
            char group[64];
            std::snprintf(group, sizeof group, "Sensors/%s/Configuration", id);
            wmtk_log_debug("Reading sample rate from: \"%s\"\n", group);
            int64_t rate = 0;
            wmtk_hdf_attribute_found read = wmtk_hdf_attribute_found::absent;
            // The group is opened only when its path resolves through hard links, so a missing
            // group leaves read as absent.
            if (wmtk_hdf_reach_path(fid, group) == wmtk_hdf_reach::hard) {
                wmtk_hdf_id configuration;
                H5E_BEGIN_TRY { configuration = wmtk_hdf_id(H5Gopen2(fid, group, H5P_DEFAULT), H5Gclose); }
                H5E_END_TRY;
                // A rate of another type, or one out of the range of an int, is refused (logged).
                if (configuration)
                    read = wmtk_hdf_read_whole_attribute(configuration.get(), "Sample Rate", INT_MIN, INT_MAX, &rate);
            }
            if (read == wmtk_hdf_attribute_found::read)
                wmtk_log_debug("Read sample rate as %d\n", static_cast<int>(rate));
            // An absent attribute or a rate outside kMinRate to kMaxRate is an error, and *fs is
            // then left unchanged.
            if (read != wmtk_hdf_attribute_found::read || rate < kMinRate || rate > kMaxRate) {
                wmtk_log_error("Unable to read sample rate from file.\n");
                status = WMTK_FILE_ERROR;
            } else {
                *fs = static_cast<int>(rate);
            }
        }
    }
    wmtk_hdf_shutdown_library();
    return status;
}

// Rows of a sensor's dataset: its first dimension; the rank must be at most 2.
[[nodiscard]] int dataset_rows(const char* file, const char* id, const char* name, int* rows, int* rank) {
    int ndims = 0;
    // The first call, without a shape array, learns the rank; the rank is checked before the
    // second call fills the two-slot shape, so a higher rank never reaches it.
    int status = wmtk_get_hdf_dataset_shape(file, id, name, nullptr, &ndims);
    if (status != WMTK_OK) {
        wmtk_log_error("Unable to read the shape of %s of sensor %s in %s, %d %s\n", name, id, file, status,
                       wmtk_status_text(status));
        return status;
    }
    if (ndims < 1 || ndims > 2) {
        wmtk_log_error("Unexpected rank %d of %s\n", ndims, name);
        return WMTK_FILE_ERROR;
    }
    int shape[2] = {0, 0};
    status = wmtk_get_hdf_dataset_shape(file, id, name, shape, &ndims);
    if (status != WMTK_OK) return status;
    // A negative length is refused so the later casts to size_t cannot wrap.
    if (shape[0] < 0) {
        wmtk_log_error("Unexpected length %d of %s\n", shape[0], name);
        return WMTK_FILE_ERROR;
    }
    *rows = shape[0];
    if (rank != nullptr) *rank = ndims;
    return WMTK_OK;
}

// Rows [first, first + rows) of a three-column dataset, axis by axis into out (3 * rows).
[[nodiscard]] int read_axes(const char* file, const char* id, const char* name, int first, int rows, double* out) {
    // The file holds x, y, z per row; the buffer receives them interleaved and the loop below
    // transposes them axis-major. Example: row 2's z value, interleaved[8], goes to out[2 n + 2].
    std::vector<double> interleaved(static_cast<std::size_t>(rows) * 3);
    int start[2] = {first, 0};
    int shape[2] = {rows, 3};
    int stride[2] = {1, 1};
    const int status = wmtk_read_hdf_dataset(file, id, name, interleaved.data(), 2, start, shape, stride);
    if (status != WMTK_OK) {
        wmtk_log_error("Unable to read %s\n", name);
        return status;
    }
    const std::size_t n = static_cast<std::size_t>(rows);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t a = 0; a < 3; ++a) out[a * n + i] = interleaved[i * 3 + a];
    return WMTK_OK;
}

// Rows [first, first + rows) of the temperature column.
[[nodiscard]] int read_temperature(const char* file, const char* id, int first, int rows, double* out) {
    int rank = 0, total = 0;
    // The rank comes from the dataset itself, so Temperature is read with the same rank it is
    // stored with, one column or two dimensions.
    int status = dataset_rows(file, id, "Temperature", &total, &rank);
    if (status != WMTK_OK) return status;
    int start[2] = {first, 0};
    int shape[2] = {rows, 1};
    int stride[2] = {1, 1};
    status = wmtk_read_hdf_dataset(file, id, "Temperature", out, rank, start, shape, stride);
    if (status != WMTK_OK) wmtk_log_error("Unable to read Temperature\n");
    return status;
}

// Logs the room-temperature magnetometer bias from whichever layout the converted record uses:
// versions 5 and 7 keep per-temperature tables, version 6 one value per axis; any other version
// logs nothing.
void log_mag_bias(const wmtk_sensor_compensation_t& comp) {
    const uint32_t v = comp.converted_calibration_version;
    if (v == 5) {
        const calibration_v5_t& c = comp.data.v5;
        wmtk_log_debug("Mag bias = [%u, %u, %u]\n", c.mag_x_bias[kRoomTemperatureEntry],
                       c.mag_y_bias[kRoomTemperatureEntry], c.mag_z_bias[kRoomTemperatureEntry]);
    } else if (v == 6) {
        const calibration_v6_t& c = comp.data.v6;
        wmtk_log_debug("Mag bias = [%u, %u, %u]\n", c.mag_x_bias, c.mag_y_bias, c.mag_z_bias);
    } else if (v == 7) {
        const cal_data_v1_t& c = comp.data.v7.data.cal_data_v1;
        wmtk_log_debug("Mag bias = [%d, %d, %d]\n", c.mag_x_bias[kRoomTemperatureEntry],
                       c.mag_y_bias[kRoomTemperatureEntry], c.mag_z_bias[kRoomTemperatureEntry]);
    }
}

void log_new_mag(const wmtk_sensor_compensation_t& comp) {
    // Converts radians to degrees for the inclination log.
    constexpr double kDeg = 180.0 / M_PI;
    const uint32_t v = comp.converted_calibration_version;
    if (v == 6) {
        wmtk_log_debug("new compensation_data->mag_x_scale = %f\n", comp.data.v6.mag_x_scale);
        wmtk_log_debug("magnetometer inclination angle = %f\n", comp.data.v6.mag_inclination * kDeg);
    } else if (v == 7) {
        const cal_data_v1_t& c = comp.data.v7.data.cal_data_v1;
        wmtk_log_debug("new compensation_data->mag_x_scale = %f\n", static_cast<double>(c.mag_scale[0]));
        wmtk_log_debug("magnetometer inclination angle (deg) = %f\n", c.magnetic_inclination * kDeg);
    }
    log_mag_bias(comp);
}

// The rotation segment of the recording: [start, start + length).
struct Rotation {
    // First rotation row in the axis-major gyroscope rows.
    int start = 0;
    int length = 0;
    // Per-axis gyroscope mean that segment subtracts from every row.
    double offset[3] = {0, 0, 0};
};

// Finds the two quiet segments and the rotation between them in the axis-major gyroscope rows,
// and removes the gyroscope offset from them.
[[nodiscard]] int segment(std::vector<double>& gyro, std::size_t n, double fs, Rotation* rot) {
    wmtk_log_debug("Segmenting recording\n");
    // The quiet measure sees only the first two gyroscope axes (x at offset 0, y at offset n); the
    // third axis plays no part in finding still periods.
    const std::vector<double> q = quiet_measure(gyro.data(), gyro.data() + n, n, fs);
    Segment first, second;
    // The first still period is sought in [0, n/2) and the second in [n/2, n); the second closes
    // at the end, so a still period lasting to the last sample is found.
    if (!quiet_segment(q, 0, n / 2, fs, false, &first)) {
        wmtk_log_error("Unable to find stationary segment in first half of recording\n");
        return WMTK_RECALIBRATION_INSUFFICIENT_DATA;
    }
    if (!quiet_segment(q, n / 2, n, fs, true, &second)) {
        wmtk_log_error("Unable to find stationary segment in second half of recording\n");
        return WMTK_RECALIBRATION_INSUFFICIENT_DATA;
    }
    for (std::size_t a = 0; a < 3; ++a) {
        double mean[2] = {0, 0};
        const Segment* segments[2] = {&first, &second};
        for (int s = 0; s < 2; ++s) {
            for (long i = segments[s]->start; i < segments[s]->end; ++i)
                mean[s] += gyro[a * n + static_cast<std::size_t>(i)];
            // The divisor is the segment span, which quiet_segment has made at least fs, and fs is
            // at least 2 here.
            mean[s] /= static_cast<double>(segments[s]->end - segments[s]->start);
        }
        // The offset averages the two segment means, so both still periods weigh the same whatever
        // their lengths; it is removed from the whole axis, rotation included.
        rot->offset[a] = (mean[0] + mean[1]) / 2;
        for (std::size_t i = 0; i < n; ++i) gyro[a * n + i] -= rot->offset[a];
    }
    wmtk_log_debug("Gyro average = [%f, %f, %f]\n", rot->offset[0], rot->offset[1], rot->offset[2]);

    const std::size_t e0 = static_cast<std::size_t>(first.end);
    // Walks forward from the end of the first still period until one axis has turned through pi;
    // the rotation is taken to start there.
    const std::size_t o0 = samples_to_half_turn(gyro.data(), n, e0, 1, fs);
    if (o0 == 0) {
        wmtk_log_error("Overran end of data looking for start of rotation\n");
        return WMTK_RECALIBRATION_INSUFFICIENT_MOVEMENT;
    }
    // An offset under fs or over 4 fs samples only warns; the recalibration goes on.
    if (static_cast<double>(o0) > 4 * fs) {
        wmtk_log_warning("offset from end of first quiet segment to start of rotation was very long (%d)\n",
                         static_cast<int>(o0));
    } else if (static_cast<double>(o0) < fs) {
        wmtk_log_warning("offset from end of first quiet segment to start of rotation was very short (%d)\n",
                         static_cast<int>(o0));
    }
    const std::size_t s1 = static_cast<std::size_t>(second.start);
    // The mirror search, walking backward from where the second still period starts.
    const std::size_t o1 = samples_to_half_turn(gyro.data(), n, s1, -1, fs);
    if (o1 == 0) {
        wmtk_log_error("Overran start of data looking for end of rotation\n");
        return WMTK_RECALIBRATION_INSUFFICIENT_MOVEMENT;
    }
    if (static_cast<double>(o1) > 4 * fs) {
        wmtk_log_warning("offset from end of rotation to start of stationary segment was very long (%d)\n",
                         static_cast<int>(o1));
    } else if (static_cast<double>(o1) < fs) {
        wmtk_log_warning("offset from end of rotation to start of stationary segment was very short (%d)\n",
                         static_cast<int>(o1));
    }
    // Example: e0 = 500, o0 = 300, s1 = 2000, o1 = 250 give start 800 and length 2000 - 800 - 250
    // + 1 = 951. Searches that overlap give zero or less and are refused.
    const long start = static_cast<long>(e0 + o0);
    const long length = static_cast<long>(s1) - start - static_cast<long>(o1) + 1;
    if (length < 1) {
        wmtk_log_error("Rotation segment is empty\n");
        return WMTK_RECALIBRATION_INSUFFICIENT_MOVEMENT;
    }
    // Both values lie below n, which came from an int row count, so the casts fit.
    rot->start = static_cast<int>(start);
    rot->length = static_cast<int>(length);
    return WMTK_OK;
}

// The rotation's samples, axis by axis, in the units the magnetometer core takes.
struct Segmented {
    // Axis-major, rot.length rows per axis; temperature holds one value per row.
    std::vector<double> mag, acc, gyro, temperature;
};

[[nodiscard]] int read_rotation(const char* file, const char* id, int version, const std::vector<double>& all_gyro,
                                std::size_t n, const Rotation& rot, Segmented* seg) {
    const std::size_t l = static_cast<std::size_t>(rot.length);
    seg->gyro.resize(3 * l);
    for (std::size_t a = 0; a < 3; ++a)
        std::copy_n(&all_gyro[a * n + static_cast<std::size_t>(rot.start)], l, &seg->gyro[a * l]);
    seg->mag.resize(3 * l);
    wmtk_log_debug("mag data size should be %d\n", static_cast<int>(3 * l));
    int status = WMTK_OK;
    // Formats up to 4 filter raw magnetometer rows; format 5 reads its magnetometer rows
    // unfiltered.
    if (version <= 4) {
        const int before = static_cast<int>(kFracDelayTaps);
        // The filter needs kFracDelayTaps rows before the rotation; a rotation starting earlier
        // cannot be filtered.
        if (rot.start < before) {
            wmtk_log_error("Rotation starts before the magnetometer filter has its rows\n");
            return WMTK_RECALIBRATION_INSUFFICIENT_DATA;
        }
        // Reading kFracDelayTaps lead rows plus l more, from kFracDelayTaps rows before rot.start,
        // makes output row i end at file row rot.start + i.
        const std::size_t rows = l + kFracDelayTaps;
        std::vector<double> raw(3 * rows);
        status = read_axes(file, id, "Raw/Magnetometers", rot.start - before, static_cast<int>(rows), raw.data());
        if (status != WMTK_OK) return status;
        for (std::size_t a = 0; a < 3; ++a) fracdelay(&raw[a * rows], l, &seg->mag[a * l]);
    } else {
        status = read_axes(file, id, "Magnetometers", rot.start, rot.length, seg->mag.data());
        if (status != WMTK_OK) return status;
    }
    wmtk_log_debug("shape[0] = %d, shape[1] = %d\n", rot.length, 3);
    seg->acc.resize(3 * l);
    // The accelerometer rows cover the same rotation rows as the gyroscope copy.
    status = read_axes(file, id, version <= 4 ? "Calibrated/Accelerometers" : "Accelerometers", rot.start, rot.length,
                       seg->acc.data());
    if (status != WMTK_OK) return status;
    seg->temperature.resize(l);
    // Temperature rows match the same range; for format 5 the caller converts them later in place.
    return read_temperature(file, id, rot.start, rot.length, seg->temperature.data());
}

// The sensor `id`'s whole gyroscope dataset (three axes, axis-major) of a file of format
// `version` recorded at `fs`: WMTK_FILE_ERROR for a format after 5, WMTK_INVALID_PARAM for a
// recording longer than 5 minutes, else what reading it gives.
[[nodiscard]] int read_whole_gyroscopes(const char* file, const char* id, int version, double fs,
                                        std::vector<double>* gyro) {
    wmtk_log_debug("Reading gyroscope data\n");
    // Format 5 is the newest handled; newer formats are refused before any read.
    if (version > 5) {
        wmtk_log_error("Unsupported file version\n");
        return WMTK_FILE_ERROR;
    }
    int rows = 0;
    int status = dataset_rows(file, id, version <= 4 ? "Raw/Gyroscopes" : "Gyroscopes", &rows, nullptr);
    if (status != WMTK_OK) return status;
    // At most five minutes of rows, e.g. 38400 at fs = 128; this bounds the allocation below.
    if (static_cast<double>(rows) > fs * 60 * 5) {
        wmtk_log_error("Recording too long. Expected recording duration to be less than 5 minutes\n");
        return WMTK_INVALID_PARAM;
    }
    const std::size_t n = static_cast<std::size_t>(rows);
    gyro->assign(3 * n, 0.0);
    // An empty dataset skips the read; segmentation then finds no still period and reports
    // insufficient data.
    if (n > 0) {
        status = read_axes(file, id, version <= 4 ? "Calibrated/Gyroscopes" : "Gyroscopes", 0, rows, gyro->data());
        if (status != WMTK_OK) return status;
    }
    return WMTK_OK;
}

// The sensor `id`'s calibration record, which the magnetometer recalibration starts from:
// versions 5 to 7, and 7 alone for a file of format 5 (a second-generation recording is compensated
// with the second-generation record's tables); WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION else.
[[nodiscard]] int read_magnetometer_compensation(const char* file, const char* id, int version,
                                                 wmtk_sensor_compensation_t* comp) {
    // Zeroes the whole record so any field the reader leaves untouched holds 0.
    std::memset(comp, 0, sizeof *comp);
    const int status = wmtk_read_hdf_calibration_data(file, id, comp);
    if (status != WMTK_OK) {
        wmtk_log_error("Failed wmtk_read_hdf_calibration_data(), %u %s\r\n", static_cast<unsigned>(status),
                       wmtk_status_text(status));
        return status;
    }
    // The full record is printed before the version check, so a refused record still appears in
    // the log.
    wmtk_print_calibration_data(comp);
    const uint32_t cal_version = comp->converted_calibration_version;
    wmtk_log_debug("Read calibration version %d from monitor\n", static_cast<int>(cal_version));
    // Example: a format 5 file with a version 6 record is refused, as is any record version below
    // 5 or above 7.
    if (cal_version < 5 || cal_version > 7 || (version == 5 && cal_version != 7)) {
        wmtk_log_error("Unsupported calibration version\n");
        return WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION;
    }
    log_mag_bias(*comp);
    return WMTK_OK;
}

// Copies the first rows of both results (three axes of `l` rows each) into the caller's arrays of
// *num_samples rows per axis (either may be null), and sets *num_samples to the rows copied.
void hand_back_axes(const std::vector<double>& original, const std::vector<double>& recalibrated, std::size_t l,
                    double* uncalibrated_data, double* calibrated_data, int* num_samples) {
    // A zero or negative *num_samples means no room, so nothing is copied and 0 is reported.
    const std::size_t capacity = *num_samples > 0 ? static_cast<std::size_t>(*num_samples) : 0;
    const std::size_t copied = std::min(l, capacity);
    for (std::size_t a = 0; a < 3; ++a) {
        // Axis a starts at a * capacity in the caller's array. Example: l = 951 and *num_samples =
        // 500 copy 500 rows per axis to offsets 0, 500 and 1000 and set *num_samples to 500.
        if (uncalibrated_data != nullptr) std::copy_n(&original[a * l], copied, &uncalibrated_data[a * capacity]);
        if (calibrated_data != nullptr) std::copy_n(&recalibrated[a * l], copied, &calibrated_data[a * capacity]);
    }
    *num_samples = static_cast<int>(copied);
}

// Runs single sensor, format and rate, whole gyroscope, segmentation, rotation rows, calibration
// record, format 5 compensation, then the core; a failing step returns its status before any later
// step runs.
[[nodiscard]] int recalibrate_magnetometers(char* file, double local_field_magnitude, uint8_t* calibration_block,
                                            double* uncalibrated_data, double* calibrated_data, int* num_samples) {
    WMTK_CHECK_NULL(file);
    WMTK_CHECK_NULL(calibration_block);
    WMTK_CHECK_NULL(num_samples);
    // Stays at this rate unless format_and_rate finds format 5 and a valid rate.
    double fs = kFirstGenerationRate;
    // Only an exact 0 selects the default; any other value, a negative one included, is passed on.
    if (local_field_magnitude == 0) local_field_magnitude = kDefaultField;
    wmtk_log_debug("Getting device list from hdf file.\n");
    std::array<char, kIdSlot> id_slot{};
    int status = only_sensor(file, true, id_slot);
    if (status != WMTK_OK) return status;
    const char* id = id_slot.data();
    wmtk_log_debug("Read first sensor id as: %s\n", id);
    int version = 0;
    status = format_and_rate(file, id, &version, &fs);
    if (status != WMTK_OK) return status;

    std::vector<double> gyro;
    status = read_whole_gyroscopes(file, id, version, fs, &gyro);
    if (status != WMTK_OK) return status;
    // Rows per axis of the axis-major gyroscope buffer.
    const std::size_t n = gyro.size() / 3;
    Rotation rot;
    status = segment(gyro, n, fs, &rot);
    if (status != WMTK_OK) return status;
    Segmented seg;
    status = read_rotation(file, id, version, gyro, n, rot, &seg);
    if (status != WMTK_OK) return status;

    wmtk_sensor_compensation_t comp;
    status = read_magnetometer_compensation(file, id, version, &comp);
    if (status != WMTK_OK) return status;
    const std::size_t l = static_cast<std::size_t>(rot.length);
    // Only format 5 rows are compensated here, with the version 7 record's tables that
    // read_magnetometer_compensation requires for that format; formats up to 4 already read
    // calibrated accelerometer and gyroscope rows.
    if (version == 5)
        compensate_v5(comp.data.v7.data.cal_data_v1, l, seg.temperature.data(), seg.gyro.data(), seg.acc.data());

    wmtk_log_debug("Calling wmtk_recalibrate_magnetometers with:\n");
    wmtk_log_debug("shape[0] = %u\n", static_cast<unsigned>(l));
    wmtk_log_debug("local_field_magnitude = %f\n", local_field_magnitude);
    wmtk_log_debug("fs = %f\n", fs);
    std::vector<double> original(3 * l), recalibrated(3 * l);
    // comp is passed by pointer and is what gets logged and converted afterwards; original and
    // recalibrated are sized for 3 l values.
    status = wmtk_recalibrate_magnetometers(seg.mag.data(), seg.acc.data(), seg.gyro.data(), seg.temperature.data(),
                                            rot.length, original.data(), recalibrated.data(), &comp,
                                            local_field_magnitude, fs);
    log_new_mag(comp);
    // The blob is written and the samples handed back whatever status the core returned, and that
    // status is what the caller gets; a conversion failure is only logged.
    if (wmtk_convert_wmtk_calibration_data_t_to_calibration_blob(calibration_block, &comp) != WMTK_OK) {
        wmtk_log_error("Unable to convert wmtk cal data blob\n");
    }
    hand_back_axes(original, recalibrated, l, uncalibrated_data, calibrated_data, num_samples);
    return status;
}

// Needs raw counts, so reads Raw/Gyroscopes only, turns them into 16-bit words, reads the record
// and temperature and runs the core over every row read.
[[nodiscard]] int recalibrate_gyroscopes(char* file, uint8_t* calibration_block) {
    WMTK_CHECK_NULL(file);
    WMTK_CHECK_NULL(calibration_block);
    std::array<char, kIdSlot> id_slot{};
    // The same single-sensor rule, but a multi-sensor file is logged at debug level.
    int status = only_sensor(file, false, id_slot);
    if (status != WMTK_OK) return status;
    const char* id = id_slot.data();
    int rows = 0;
    status = dataset_rows(file, id, "Raw/Gyroscopes", &rows, nullptr);
    if (status != WMTK_OK) {
        // Second-generation recordings store calibrated values only: there are no counts to refit.
        wmtk_log_error(
            "Gyroscope recalibration needs the raw gyroscope counts (Raw/Gyroscopes) of a first-generation "
            "recording\n");
        return status;
    }
    // Caps the row count so the buffers below stay bounded; rows past kMaxGyroRows are not read.
    rows = std::clamp(rows, 0, kMaxGyroRows);
    const std::size_t n = static_cast<std::size_t>(rows);
    wmtk_log_debug("gyro data size should be %d\n", static_cast<int>(3 * n));
    std::vector<double> gyro(3 * n);
    if (n > 0) {
        status = read_axes(file, id, "Raw/Gyroscopes", 0, rows, gyro.data());
        if (status != WMTK_OK) return status;
    }
    wmtk_log_debug("shape[0] = %d, shape[1] = %d\n", rows, 3);
    std::vector<uint16_t> raw(3 * n);
    for (std::size_t k = 0; k < 3 * n; ++k) {
        // Raw readings are 16-bit words, stored signed or unsigned; anything else is cut to that range.
        const double v = std::isnan(gyro[k]) ? 0.0 : std::trunc(std::clamp(gyro[k], -32768.0, 65535.0));
        // Going through int32 to uint16 wraps modulo 65536: -1 becomes 65535, -32768 becomes 32768
        // and 40000 stays 40000.
        raw[k] = static_cast<uint16_t>(static_cast<int32_t>(v));
    }
    wmtk_sensor_compensation_t comp;
    // Cleared before reading, as in the magnetometer path.
    std::memset(&comp, 0, sizeof comp);
    status = wmtk_read_hdf_calibration_data(file, id, &comp);
    if (status != WMTK_OK) {
        wmtk_log_error("Failed wmtk_read_hdf_calibration_data(), %u %s\r\n", static_cast<unsigned>(status),
                       wmtk_status_text(status));
        return status;
    }
    std::vector<double> temperature(n);
    if (n > 0) {
        status = read_temperature(file, id, 0, rows, temperature.data());
        if (status != WMTK_OK) return status;
    }
    // The record is viewed through its version 6 layout for logging; c refers into comp, so the
    // second log shows the values after the core has run.
    const calibration_v6_t& c = comp.data.v6;
    wmtk_log_debug("Gyro bias = [%u, %u, %u]\n", c.gyro_x_bias[kRoomTemperatureEntry],
                   c.gyro_y_bias[kRoomTemperatureEntry], c.gyro_z_bias[kRoomTemperatureEntry]);
    // rows is the capped count here, matching the lengths of raw and temperature.
    status = wmtk_recalibrate_gyroscopes(raw.data(), temperature.data(), rows, &comp, false);
    wmtk_log_debug("Gyro bias = [%u, %u, %u]\n", c.gyro_x_bias[kRoomTemperatureEntry],
                   c.gyro_y_bias[kRoomTemperatureEntry], c.gyro_z_bias[kRoomTemperatureEntry]);
    // The caller's block changes only with a recalibrated record.
    if (status != WMTK_OK) return status;
    // A conversion failure is only logged; the core's OK status is still returned.
    if (wmtk_convert_wmtk_calibration_data_t_to_calibration_blob(calibration_block, &comp) != WMTK_OK) {
        wmtk_log_error("Unable to convert wmtk cal data blob\n");
    }
    return status;
}

}  // namespace

extern "C" {

// Every count that sizes a buffer is bounded above; an allocation that still fails is 8.
int wmtk_recalibrate_magnetometers_from_h5(char* file, double local_field_magnitude, uint8_t* calibration_block,
                                           double* uncalibrated_data, double* calibrated_data, int* num_samples) try {
    // The quiet guard lives for the whole call, whether it returns normally or by exception.
    wmtk_hdf_quiet quiet;
    try {
        return recalibrate_magnetometers(file, local_field_magnitude, calibration_block, uncalibrated_data,
                                         calibrated_data, num_samples);
    } catch (const std::bad_alloc&) {
        // Allocation failures anywhere in the path become WMTK_MEMORY_ALLOCATION_ERROR; the outer
        // function-try-block turns any other exception, one from the guard's construction
        // included, into a status.
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_recalibrate_magnetometers_from_h5");
}

// Same guard and exception handling as the magnetometer entry point.
int wmtk_recalibrate_gyroscopes_from_h5(char* file, uint8_t* calibration_block) try {
    wmtk_hdf_quiet quiet;
    try {
        return recalibrate_gyroscopes(file, calibration_block);
    } catch (const std::bad_alloc&) {
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_recalibrate_gyroscopes_from_h5");
}

}  // extern "C"
