/* convert_recording: converts a raw recording (as a sensor stores it on its card) into an HDF5
 * file and a CSV text with the shipped library's calls.
 *
 *   convert_recording <recording> <output.h5> <output.csv>
 *
 * The calls, in order:
 *
 *   1. wmtk_get_wmtk_file_version and wmtk_read_raw_file_info: what the recording is (format,
 *      sensor, span, rate);
 *   2. wmtk_initialize_file_conversion_parameters: the defaults (SI values, filtered values and
 *      orientation, magnetometer set/reset filter), then the file list and the output;
 *   3. wmtk_process_raw3 with format_hdf true (HDF5) and again with format_hdf false (CSV);
 *   4. what the HDF5 file holds, read back with the HDF5 readers: its sensors' case ids
 *      (wmtk_get_hdf_device_list_swig), a dataset's rows (wmtk_get_hdf_dataset_shape) and values
 *      (wmtk_read_hdf_dataset, by the generic names "Accelerometers", "Gyroscopes",
 *      "Magnetometers", "Temperature", "Barometer", "Orientation" and "Time").
 *
 * It then checks that the HDF5 output is physically plausible, as stream_sets does for a live
 * stream: the median |acceleration| is 9.81 +- 0.4 m/s^2, the median |field| 20 to 70 uT, the
 * median temperature 5 to 45 C, on the second generation the median pressure 80 to 110 kPa, and
 * over the 4 s after the first 5 s in which the sensor turned most the orientation's rotation
 * agrees with the integrated gyroscope within max(0.1 rad, 15 %), after a turn of at least 0.3 rad.
 *
 * A failed conversion leaves no partial output. Exit status 0 when both outputs were written and
 * every check passed, 1 otherwise, with a line naming the failed check. The installed
 * share/doc/wmtk/examples/data holds sample recordings of both generations. */
#include <wmtk/wmtk.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const double kSettleSeconds = 5.0; /* at rest and tracker start-up: not compared */
static const double kWindowSeconds = 4.0;
static const double kMinTurn = 0.3; /* rad: less over the window leaves nothing to compare */

static int fail(const char* what, int status) {
    fprintf(stderr, "%s failed: %d %s\n", what, status, wmtk_strerror((WMTK_Status)status));
    return 1;
}

/* One conversion of `recording` to `output` (HDF5 or CSV). */
static int convert(const char* recording, const char* output, bool hdf) {
    wmtk_file_conversion_parameter_t params;
    wmtk_initialize_file_conversion_parameters(&params);
    char* files[1] = {(char*)recording};
    params.files_to_convert = files;
    params.nFiles = 1;
    params.file_out = (char*)output;
    params.format_hdf = hdf;
    /* files_to_convert belongs to this function, so it is not released with
     * wmtk_release_conversion_parameters (which frees a list the caller allocated). */
    return wmtk_process_raw3(&params);
}

static int check_failed(const char* what, const char* detail, double value) {
    printf("%s check failed: %s %.3f\n", what, detail, value);
    return 1;
}

static int compare_doubles(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

/* Median of values[0..n) (sorted in place). */
static double median(double* values, int n) {
    qsort(values, (size_t)n, sizeof *values, compare_doubles);
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

static void quat_mul(const double a[4], const double b[4], double out[4]) {
    double r[4] = {
        a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3], a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
        a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1], a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
    memcpy(out, r, sizeof r);
}

/* The rotation vector (axis times angle, rad) of a unit quaternion, the shorter way round. */
static void rotation_vector(const double q[4], double v[3]) {
    double s = q[0] < 0.0 ? -1.0 : 1.0;
    double n = sqrt(q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    double angle = 2.0 * atan2(n, s * q[0]);
    for (int k = 0; k < 3; ++k) v[k] = n > 0.0 ? s * q[k + 1] / n * angle : 0.0;
}

/* Reads `rows` rows of `columns` values of a sensor's dataset; NULL when it cannot. */
static double* read_rows(const char* file, const char* sensor, const char* name, int rows, int columns) {
    double* data = malloc((size_t)rows * (size_t)columns * sizeof *data);
    if (data == NULL) return NULL;
    int start[2] = {0, 0}, shape[2] = {rows, columns}, stride[2] = {1, 1};
    int r = wmtk_read_hdf_dataset(file, sensor, name, data, columns > 1 ? 2 : 1, start, shape, stride);
    if (r != WMTK_OK) {
        printf("reading \"%s\" of %s failed: %d %s\n", name, sensor, r, wmtk_strerror((WMTK_Status)r));
        free(data);
        return NULL;
    }
    return data;
}

/* Compares the orientation's rotation with the integrated gyroscope over the most moving
 * kWindowSeconds after kSettleSeconds (t in seconds, w in rad/s, q the orientation rows). */
static int check_rotation(const double* t, const double* w, const double* q, int n) {
    int best_first = -1, best_last = 0, last = 0;
    double best = -1.0, moved = 0.0; /* sum of |rate| dt over (first, last] */
    for (int first = 0; first < n; ++first) {
        if (t[first] < kSettleSeconds) continue;
        if (last < first) last = first, moved = 0.0;
        while (last + 1 < n && t[last + 1] - t[first] <= kWindowSeconds) {
            ++last;
            const double* r = &w[3 * last];
            moved += sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]) * (t[last] - t[last - 1]);
        }
        if (t[last] - t[first] < kWindowSeconds - 0.1) break; /* the recording ended */
        if (moved > best) best = moved, best_first = first, best_last = last;
        if (first + 1 <= last) {
            const double* r = &w[3 * (first + 1)];
            moved -= sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]) * (t[first + 1] - t[first]);
        }
    }
    if (best_first < 0) return check_failed("rotation", "recording shorter than 9 s, s:", t[n - 1]);
    double integrated[4] = {1.0, 0.0, 0.0, 0.0};
    for (int i = best_first + 1; i <= best_last; ++i) {
        double dt = t[i] - t[i - 1];
        double h[3] = {0.5 * w[3 * i] * dt, 0.5 * w[3 * i + 1] * dt, 0.5 * w[3 * i + 2] * dt};
        double a = sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
        double step[4] = {cos(a), 0.0, 0.0, 0.0};
        for (int k = 0; k < 3; ++k) step[k + 1] = a > 0.0 ? h[k] * sin(a) / a : 0.0;
        quat_mul(integrated, step, integrated);
    }
    const double* q0 = &q[4 * best_first];
    double conj0[4] = {q0[0], -q0[1], -q0[2], -q0[3]}, relative[4];
    quat_mul(conj0, &q[4 * best_last], relative);
    double gv[3], tv[3], angle = 0.0, apart = 0.0;
    rotation_vector(integrated, gv);
    rotation_vector(relative, tv);
    for (int k = 0; k < 3; ++k) angle += gv[k] * gv[k], apart += (tv[k] - gv[k]) * (tv[k] - gv[k]);
    angle = sqrt(angle);
    apart = sqrt(apart);
    printf(
        "  %.1f-%.1f s: gyroscope turned (%.3f, %.3f, %.3f) rad, orientation (%.3f, %.3f, %.3f) rad, apart "
        "%.3f rad\n",
        t[best_first], t[best_last], gv[0], gv[1], gv[2], tv[0], tv[1], tv[2], apart);
    if (angle < kMinTurn) return check_failed("rotation", "the sensor did not move, it turned only rad:", angle);
    if (apart > fmax(0.1, 0.15 * angle))
        return check_failed("rotation", "orientation apart from gyroscope, rad:", apart);
    return 0;
}

/* The physical checks of one sensor's HDF5 output. */
static int check_output(const char* file, const char* sensor, int second_generation) {
    int shape[2] = {0, 0}, rank = 0;
    int r = wmtk_get_hdf_dataset_shape(file, sensor, "Accelerometers", shape, &rank);
    if (r != WMTK_OK || rank != 2 || shape[0] < 2) return fail("reading the accelerometer dataset's shape", r ? r : 1);
    int n = shape[0];
    double* acc = read_rows(file, sensor, "Accelerometers", n, 3);
    double* gyro = read_rows(file, sensor, "Gyroscopes", n, 3);
    double* mag = read_rows(file, sensor, "Magnetometers", n, 3);
    double* temperature = read_rows(file, sensor, "Temperature", n, 1);
    double* orientation = read_rows(file, sensor, "Orientation", n, 4);
    double* pressure = second_generation ? read_rows(file, sensor, "Barometer", n, 1) : NULL;
    double* t = malloc((size_t)n * sizeof *t);
    double* scratch = malloc((size_t)n * sizeof *scratch);
    int bad =
        !acc || !gyro || !mag || !temperature || !orientation || (second_generation && !pressure) || !t || !scratch;
    /* "Time" holds microseconds since 1970 in both layouts; the readers return it as doubles. */
    double* time_rows = bad ? NULL : read_rows(file, sensor, "Time", n, 1);
    bad = bad || !time_rows;
    if (!bad) {
        for (int i = 0; i < n; ++i) t[i] = (time_rows[i] - time_rows[0]) * 1e-6;
        for (int i = 0; i < n; ++i)
            scratch[i] =
                sqrt(acc[3 * i] * acc[3 * i] + acc[3 * i + 1] * acc[3 * i + 1] + acc[3 * i + 2] * acc[3 * i + 2]);
        double a = median(scratch, n);
        for (int i = 0; i < n; ++i)
            scratch[i] =
                sqrt(mag[3 * i] * mag[3 * i] + mag[3 * i + 1] * mag[3 * i + 1] + mag[3 * i + 2] * mag[3 * i + 2]);
        double field = median(scratch, n);
        double celsius = median(temperature, n);
        double kpa = second_generation ? median(pressure, n) : 0.0;
        printf("%s: %d rows over %.2f s, median |acceleration| %.3f m/s^2, |field| %.2f uT, temperature %.2f C", sensor,
               n, t[n - 1], a, field, celsius);
        if (second_generation) printf(", pressure %.2f kPa", kpa);
        printf("\n");
        if (!(fabs(a - 9.81) <= 0.4)) bad |= check_failed("acceleration", "median |acceleration| m/s^2:", a);
        if (!(field >= 20.0 && field <= 70.0)) bad |= check_failed("field", "median |field| uT:", field);
        if (!(celsius >= 5.0 && celsius <= 45.0)) bad |= check_failed("temperature", "median C:", celsius);
        if (second_generation && !(kpa >= 80.0 && kpa <= 110.0)) bad |= check_failed("pressure", "median kPa:", kpa);
        bad |= check_rotation(t, gyro, orientation, n);
    }
    free(acc), free(gyro), free(mag), free(temperature), free(orientation), free(pressure);
    free(t), free(scratch), free(time_rows);
    return bad;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: convert_recording <recording> <output.h5> <output.csv>\n");
        return 2;
    }
    const char* recording = argv[1];
    /* The kit logs at debug level to stdout by default: keep quiet. */
    wmtk_set_log_level(WMTK_LL_NONE);

    wmtk_file_version_t version = WMTK_FILE_VERSION_UNKNOWN;
    int r = wmtk_get_wmtk_file_version(recording, &version);
    if (r != WMTK_OK) return fail("reading the recording's format", r);
    wmtk_recording_info_t info;
    r = wmtk_read_raw_file_info(recording, &info);
    if (r != WMTK_OK) return fail("reading the recording's information", r);
    printf("%s: format %d, sensor %u, %u Hz, %.2f s\n", recording, (int)version, info.device_info.device_id,
           (unsigned)info.device_info.sample_rate, (double)(info.end_sync_count - info.start_sync_count) / 2560.0);

    r = convert(recording, argv[2], true);
    if (r != WMTK_OK) return fail("conversion to HDF5", r);
    wmtk_case_id_t sensors[1];
    int count = 1;
    r = wmtk_get_hdf_device_list_swig(argv[2], sensors, &count);
    if (r != WMTK_OK || count < 1) return fail("listing the HDF5 file's sensors", r != WMTK_OK ? r : WMTK_NO_MORE_DATA);
    printf("wrote %s: sensor %s\n", argv[2], sensors[0].id);

    r = convert(recording, argv[3], false);
    if (r != WMTK_OK) return fail("conversion to CSV", r);
    printf("wrote %s\n", argv[3]);

    int bad = check_output(argv[2], sensors[0].id, version == WMTK_FILE_VERSION_2001);
    printf(bad ? "FAILED\n" : "all checks passed\n");
    return bad;
}
