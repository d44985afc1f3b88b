/* stream_sets: configures every access point and sensor attached, streams synchronised sample sets
 * for a while and checks that what each sensor reports is physically plausible.
 *
 *   stream_sets [seconds] [--no-configure]
 *
 * It uses the shipped library's calls only, in the order a streaming program makes them:
 *
 *   1. wmtk_ctx_allocate_new_context, wmtk_ctx_open_all_access_points: find the access points;
 *   2. wmtk_init_streaming_config, wmtk_ctx_autoconfigure_devices_and_accesspoint_streaming: put
 *      the sensors on the air (--no-configure keeps the system as an earlier run left it). A
 *      second-generation system whose access points held no sensors yet lists its sensors only
 *      after wmtk_ctx_disconnect and wmtk_ctx_open_all_access_points again;
 *   3. wmtk_ctx_sync_record_list_head: a clean start with every sensor's queue at the same instant;
 *   4. wmtk_ctx_get_next_access_point_record_list until `seconds` of sets have come (0: a set is
 *      ready, 4: try again a little later), each sensor's record read with
 *      wmtk_ctx_extract_data_by_device_id;
 *   5. wmtk_ctx_disconnect, wmtk_ctx_free_context, wmtk_exit.
 *
 * Checks, per sensor: every set holds a record of it at the set's time with a finite unit
 * orientation quaternion; the median |acceleration| is 9.81 +- 0.4 m/s^2 (gravity), the median
 * |field| 20 to 70 uT (the Earth's), the median temperature 5 to 45 C and, on the second
 * generation, the median pressure 80 to 110 kPa; and over the 4 s after the first 5 s in which the
 * sensor turned most, the rotation of its orientation agrees with its gyroscope's integrated rate
 * within max(0.1 rad, 15 %) (axis, sign and size); it must have turned at least 0.3 rad there.
 * Sensors start at rest: the trackers take the first seconds for the gyroscope bias. Without hardware, run it with the emulator preloaded:
 *
 *   LD_PRELOAD=.../libwmtk_usb_emulator.so WMTK_EMULATOR_DEVICES="ap1*2;dock1*5" stream_sets
 *
 * The correlation queue files (fifo.<id>.dat) go to the current directory. Exit status 0 when
 * every check passed, 1 otherwise, with a line naming the check and the sensor that failed. */
#include <wmtk/wmtk.h>

#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kMaxSensors = 36 };
static const double kSyncCountsPerSecond = 2560.0;
static const double kSettleSeconds = 5.0; /* at rest and tracker start-up: not compared */
static const double kWindowSeconds = 4.0;
static const double kMinTurn = 0.3; /* rad: less over the window leaves nothing to compare */

/* What one sensor reported, one entry per set. */
typedef struct {
    double t;     /* s since the first set */
    double q[4];  /* orientation, w x y z: turns sensor-frame vectors into the room frame */
    double w[3];  /* angular rate, rad/s, sensor frame */
    double acc;   /* |acceleration|, m/s^2 */
    double field; /* |magnetic field|, uT */
    double temperature;
    double pressure; /* kPa, second generation only */
} Sample;

static int fail(const char* what, int status) {
    printf("%s failed: %d %s\n", what, status, wmtk_strerror((WMTK_Status)status));
    return 1;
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

static int compare_doubles(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

/* Median of field `offset` (a double inside Sample) over samples[0..n). */
static double median_of(const Sample* samples, size_t n, size_t offset, double* scratch) {
    for (size_t i = 0; i < n; ++i) scratch[i] = *(const double*)((const char*)&samples[i] + offset);
    qsort(scratch, n, sizeof *scratch, compare_doubles);
    return n % 2 ? scratch[n / 2] : 0.5 * (scratch[n / 2 - 1] + scratch[n / 2]);
}

/* Finds the kWindowSeconds after kSettleSeconds over which the sensor turned most (by its rates)
 * and compares the rotation of its orientation with its integrated gyroscope there. Returns 0 when
 * they agree; prints the figures either way. */
static int check_rotation(uint32_t id, const Sample* s, size_t n) {
    size_t best_first = 0, best_last = 0;
    double best = -1.0;
    size_t last = 0;
    double moved = 0.0; /* sum of |rate| dt over (first, last] */
    for (size_t first = 0; first < n; ++first) {
        if (s[first].t < kSettleSeconds) continue;
        if (last < first) last = first, moved = 0.0;
        while (last + 1 < n && s[last + 1].t - s[first].t <= kWindowSeconds) {
            ++last;
            const double* w = s[last].w;
            moved += sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) * (s[last].t - s[last - 1].t);
        }
        if (s[last].t - s[first].t < kWindowSeconds - 0.1) break; /* the run ended */
        if (moved > best) best = moved, best_first = first, best_last = last;
        if (first + 1 <= last) {
            const double* w = s[first + 1].w;
            moved -= sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) * (s[first + 1].t - s[first].t);
        }
    }
    if (best < 0.0) {
        printf("sensor %u: rotation check failed: the run is shorter than %g s\n", id, kSettleSeconds + kWindowSeconds);
        return 1;
    }
    /* The gyroscope's rotation over the window: each sample's rate over the time since the one
     * before, applied in the sensor's frame. */
    double integrated[4] = {1.0, 0.0, 0.0, 0.0};
    for (size_t i = best_first + 1; i <= best_last; ++i) {
        double dt = s[i].t - s[i - 1].t;
        double r[3] = {0.5 * s[i].w[0] * dt, 0.5 * s[i].w[1] * dt, 0.5 * s[i].w[2] * dt};
        double a = sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        double step[4] = {cos(a), 0.0, 0.0, 0.0};
        for (int k = 0; k < 3; ++k) step[k + 1] = a > 0.0 ? r[k] * sin(a) / a : 0.0;
        quat_mul(integrated, step, integrated);
    }
    /* The orientation's rotation over the window, in the sensor's frame: conj(q_first) q_last. */
    const double* q0 = s[best_first].q;
    double conj0[4] = {q0[0], -q0[1], -q0[2], -q0[3]};
    double relative[4];
    quat_mul(conj0, s[best_last].q, relative);

    double gyro_vector[3], tracker_vector[3];
    rotation_vector(integrated, gyro_vector);
    rotation_vector(relative, tracker_vector);
    double gyro_angle = 0.0, difference = 0.0;
    for (int k = 0; k < 3; ++k) {
        gyro_angle += gyro_vector[k] * gyro_vector[k];
        difference += (tracker_vector[k] - gyro_vector[k]) * (tracker_vector[k] - gyro_vector[k]);
    }
    gyro_angle = sqrt(gyro_angle);
    difference = sqrt(difference);
    if (gyro_angle < kMinTurn) {
        printf(
            "sensor %u: rotation check failed: it turned only %.3f rad in its most moving %g s, nothing to "
            "compare (the sensors must move; stream for longer?)\n",
            id, gyro_angle, kWindowSeconds);
        return 1;
    }
    double allowed = fmax(0.1, 0.15 * gyro_angle);
    printf(
        "    %.1f-%.1f s: gyroscope turned (%.3f, %.3f, %.3f) rad, orientation (%.3f, %.3f, %.3f) rad, "
        "apart %.3f rad\n",
        s[best_first].t, s[best_last].t, gyro_vector[0], gyro_vector[1], gyro_vector[2], tracker_vector[0],
        tracker_vector[1], tracker_vector[2], difference);
    if (difference > allowed) {
        printf(
            "sensor %u: rotation check failed: the orientation turned %.3f rad away from the gyroscope's "
            "%.3f rad (allowed %.3f)\n",
            id, difference, gyro_angle, allowed);
        return 1;
    }
    return 0;
}

/* The physical checks of one sensor's run. */
static int check_sensor(uint32_t id, const Sample* s, size_t n, int second_generation, double* scratch) {
    double acc = median_of(s, n, offsetof(Sample, acc), scratch);
    double field = median_of(s, n, offsetof(Sample, field), scratch);
    double temperature = median_of(s, n, offsetof(Sample, temperature), scratch);
    double pressure = second_generation ? median_of(s, n, offsetof(Sample, pressure), scratch) : 0.0;
    printf("  sensor %u: median |acceleration| %.3f m/s^2, |field| %.2f uT, temperature %.2f C", id, acc, field,
           temperature);
    if (second_generation) printf(", pressure %.2f kPa", pressure);
    printf("\n");
    int bad = 0;
    if (!(fabs(acc - 9.81) <= 0.4)) {
        printf("sensor %u: acceleration check failed: median %.3f m/s^2, not gravity (9.81 +- 0.4)\n", id, acc);
        bad = 1;
    }
    if (!(field >= 20.0 && field <= 70.0)) {
        printf("sensor %u: field check failed: median %.2f uT, not 20 to 70 uT\n", id, field);
        bad = 1;
    }
    if (!(temperature >= 5.0 && temperature <= 45.0)) {
        printf("sensor %u: temperature check failed: median %.2f C, not 5 to 45 C\n", id, temperature);
        bad = 1;
    }
    if (second_generation && !(pressure >= 80.0 && pressure <= 110.0)) {
        printf("sensor %u: pressure check failed: median %.2f kPa, not 80 to 110 kPa\n", id, pressure);
        bad = 1;
    }
    return check_rotation(id, s, n) || bad;
}

/* Reads one set into each sensor's samples. Second-generation samples are timed in microseconds
 * (v2_sync_val64_us); their sync values are rounded to the sync-count grid. */
static int read_set(wmtk_ctx_t context, const uint32_t* ids, int count, Sample** samples, size_t n, uint64_t* start,
                    int* second_generation) {
    uint64_t set_time = 0;
    for (int i = 0; i < count; ++i) {
        wmtk_record_t record;
        int r = wmtk_ctx_extract_data_by_device_id(context, ids[i], &record);
        if (r != WMTK_OK) {
            printf("sensor %u: set check failed: no record in set %zu (%d)\n", ids[i], n, r);
            return 1;
        }
        if (i == 0) {
            *second_generation = record.sensor_version == 2;
            set_time = *second_generation ? record.v2_sync_val64_us : record.sync_val64;
            if (n == 0) *start = set_time;
        }
        uint64_t time = *second_generation ? record.v2_sync_val64_us : record.sync_val64;
        if (time != set_time) {
            printf("sensor %u: set check failed: sample at %llu in the set of %llu\n", ids[i], (unsigned long long)time,
                   (unsigned long long)set_time);
            return 1;
        }
        Sample* s = &samples[i][n];
        s->t = (double)(time - *start) / (*second_generation ? 1e6 : kSyncCountsPerSecond);
        s->q[0] = record.orientation_quaternion0;
        s->q[1] = record.orientation_quaternion1;
        s->q[2] = record.orientation_quaternion2;
        s->q[3] = record.orientation_quaternion3;
        double norm = sqrt(s->q[0] * s->q[0] + s->q[1] * s->q[1] + s->q[2] * s->q[2] + s->q[3] * s->q[3]);
        if (!isfinite(norm) || fabs(norm - 1.0) > 1e-6) {
            printf("sensor %u: quaternion check failed: (%g, %g, %g, %g) is not a finite unit quaternion\n", ids[i],
                   s->q[0], s->q[1], s->q[2], s->q[3]);
            return 1;
        }
        s->w[0] = record.gyro_x_axis_si;
        s->w[1] = record.gyro_y_axis_si;
        s->w[2] = record.gyro_z_axis_si;
        s->acc = sqrt(record.accl_x_axis_si * record.accl_x_axis_si + record.accl_y_axis_si * record.accl_y_axis_si +
                      record.accl_z_axis_si * record.accl_z_axis_si);
        s->field = sqrt(record.mag_x_axis_si * record.mag_x_axis_si + record.mag_y_axis_si * record.mag_y_axis_si +
                        record.mag_z_axis_si * record.mag_z_axis_si);
        s->temperature = record.temperature_si;
        s->pressure = record.pressure_si;
    }
    return 0;
}

/* The sensors the context lists, up to the first 0. */
static int list_sensors(wmtk_ctx_t context, uint32_t* ids) {
    memset(ids, 0, kMaxSensors * sizeof *ids);
    if (wmtk_ctx_get_device_id_list(context, ids, kMaxSensors) != WMTK_OK) return 0;
    int count = 0;
    while (count < kMaxSensors && ids[count] != 0) ++count;
    return count;
}

int main(int argc, char** argv) {
    double seconds = 30.0;
    int configure = 1;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--no-configure") == 0) {
            configure = 0;
        } else {
            char* end = NULL;
            seconds = strtod(argv[i], &end);
            if (end == argv[i] || *end != '\0' || !(seconds > 0.0) || seconds > 3600.0) {
                fprintf(stderr, "usage: stream_sets [seconds] [--no-configure]\n");
                return 2;
            }
        }
    }
    /* The kit logs at debug level to stdout by default: keep only what this program prints. */
    wmtk_set_log_level(WMTK_LL_NONE);

    wmtk_ctx_t context = wmtk_ctx_allocate_new_context();
    if (context == NULL) return fail("wmtk_ctx_allocate_new_context", WMTK_MEMORY_ALLOCATION_ERROR);
    int r = wmtk_ctx_open_all_access_points(context);
    if (r != WMTK_OK) return fail("wmtk_ctx_open_all_access_points", r);

    if (configure) {
        static wmtk_streaming_config_t config; /* large: not on the stack */
        wmtk_init_streaming_config(&config);   /* defaults: channel 80, 128 Hz */
        config.enable_accel = true;
        config.enable_gyro = true;
        config.enable_mag = true;
        config.decimation_rate = WMTK_DECIMATE_1x1;
        r = wmtk_ctx_autoconfigure_devices_and_accesspoint_streaming(context, &config);
        if (r != WMTK_OK) return fail("auto-configuration", r);
    }

    uint32_t ids[kMaxSensors];
    int count = list_sensors(context, ids);
    if (count == 0 && configure) {
        /* A second-generation system configured just now for the first time: its access points
         * list the sensors from the next opening on. */
        printf("no sensors listed yet: opening the configured system again\n");
        wmtk_ctx_disconnect(context);
        r = wmtk_ctx_open_all_access_points(context);
        if (r != WMTK_OK) return fail("opening the configured system", r);
        count = list_sensors(context, ids);
    }
    if (count == 0) return fail("finding sensors", WMTK_NO_MORE_DATA);
    printf("streaming %d sensors for %g s\n", count, seconds);

    r = wmtk_ctx_sync_record_list_head(context);
    if (r != WMTK_OK) return fail("wmtk_ctx_sync_record_list_head", r);

    /* Room for every set of the run (at most 1000 Hz) and a little more. */
    size_t capacity = (size_t)(seconds * 1000.0) + 16;
    Sample* samples[kMaxSensors];
    double* scratch = malloc(capacity * sizeof *scratch);
    int bad = scratch == NULL;
    for (int i = 0; i < count; ++i) {
        samples[i] = malloc(capacity * sizeof(Sample));
        bad |= samples[i] == NULL;
    }
    if (bad) return fail("allocating the sample buffers", WMTK_MEMORY_ALLOCATION_ERROR);

    uint64_t start = 0;
    int second_generation = 0;
    size_t sets = 0;
    while (!bad && sets < capacity && (sets == 0 || samples[0][sets - 1].t < seconds)) {
        r = wmtk_ctx_get_next_access_point_record_list(context);
        if (r == WMTK_NO_MORE_DATA) {
            wmtk_msleep(5); /* nothing ready yet */
            continue;
        }
        if (r != WMTK_OK) return fail("wmtk_ctx_get_next_access_point_record_list", r);
        bad = read_set(context, ids, count, samples, sets, &start, &second_generation);
        ++sets;
    }
    if (!bad) {
        printf("%zu sets over %.2f s, %u omitted\n", sets, samples[0][sets - 1].t,
               wmtk_ctx_get_total_omitted_sample_sets(context));
        for (int i = 0; i < count; ++i) bad |= check_sensor(ids[i], samples[i], sets, second_generation, scratch);
    }
    printf(bad ? "FAILED\n" : "all checks passed\n");

    for (int i = 0; i < count; ++i) free(samples[i]);
    free(scratch);
    wmtk_ctx_disconnect(context);
    wmtk_ctx_free_context(context);
    wmtk_exit();
    return bad;
}
