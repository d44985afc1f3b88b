/* stream_sets: configures every access point and sensor attached, streams synchronised sample sets
 * for a while and checks each one.
 *
 *   stream_sets [seconds] [--no-configure]
 *
 * It uses the shipped library's calls only, in the order a streaming program makes them:
 *
 *   1. wmtk_ctx_allocate_new_context, wmtk_ctx_open_all_access_points: find the access points;
 *   2. wmtk_init_streaming_config, wmtk_ctx_autoconfigure_devices_and_accesspoint_streaming: put
 *      the sensors on the air (--no-configure keeps the system as an earlier run left it);
 *   3. wmtk_ctx_sync_record_list_head: a clean start with every sensor's queue at the same instant;
 *   4. wmtk_ctx_get_next_access_point_record_list until `seconds` of sets have come (0: a set is
 *      ready, 4: try again a little later), each sensor's record read with
 *      wmtk_ctx_extract_data_by_device_id;
 *   5. wmtk_ctx_disconnect, wmtk_ctx_free_context, wmtk_exit.
 *
 * Every set must hold a record of every sensor at the set's sync value, with a finite unit
 * orientation quaternion, and each sensor's orientation must have changed over the run (the
 * sensors are expected to move). Without hardware, run it with the emulator preloaded:
 *
 *   LD_PRELOAD=.../libwmtk_usb_emulator.so WMTK_EMULATOR_DEVICES="ap1*2;dock1*5" stream_sets 10
 *
 * The correlation queue files (fifo.<id>.dat) go to the current directory. Exit status 0 when
 * every check passed, 1 otherwise. */
#include <wmtk/wmtk.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kMaxSensors = 36 };
static const double kSyncCountsPerSecond = 2560.0;

typedef struct {
    double first[4]; /* w, x, y, z of the sensor's first record */
    double last[4];
} Track;

static int fail(const char* what, int status) {
    printf("%s failed: %d %s\n", what, status, wmtk_strerror((WMTK_Status)status));
    return 1;
}

/* Angle in radians of the rotation between two unit quaternions. */
static double angle_between(const double a[4], const double b[4]) {
    double dot = fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
    if (dot > 1.0) dot = 1.0;
    return 2.0 * acos(dot);
}

/* Checks one set: a record of every sensor at the set's sync value with a finite unit quaternion. */
static int check_set(wmtk_ctx_t context, const uint32_t* ids, int count, Track* tracks, uint64_t* sync_value,
                     int first_set) {
    for (int i = 0; i < count; ++i) {
        wmtk_record_t record;
        int r = wmtk_ctx_extract_data_by_device_id(context, ids[i], &record);
        if (r != WMTK_OK) {
            printf("set without a record of sensor %u (%d)\n", ids[i], r);
            return 1;
        }
        if (i == 0) *sync_value = record.sync_val64;
        if (record.sync_val64 != *sync_value) {
            printf("sensor %u at sync value %llu in the set of %llu\n", ids[i], (unsigned long long)record.sync_val64,
                   (unsigned long long)*sync_value);
            return 1;
        }
        double q[4] = {record.orientation_quaternion0, record.orientation_quaternion1, record.orientation_quaternion2,
                       record.orientation_quaternion3};
        double norm = sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        if (!isfinite(norm) || fabs(norm - 1.0) > 1e-6) {
            printf("sensor %u: quaternion (%g, %g, %g, %g) is not a finite unit quaternion\n", ids[i], q[0], q[1], q[2],
                   q[3]);
            return 1;
        }
        memcpy(first_set ? tracks[i].first : tracks[i].last, q, sizeof q);
        if (first_set) memcpy(tracks[i].last, q, sizeof q);
    }
    return 0;
}

int main(int argc, char** argv) {
    double seconds = 10.0;
    int configure = 1;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--no-configure") == 0) {
            configure = 0;
        } else {
            char* end = NULL;
            seconds = strtod(argv[i], &end);
            if (end == argv[i] || *end != '\0' || !(seconds > 0.0) || seconds > 86400.0) {
                fprintf(stderr, "usage: stream_sets [seconds] [--no-configure]\n");
                return 2;
            }
        }
    }
    /* The kit logs at debug level to stdout by default: keep only its errors. */
    wmtk_set_log_level(WMTK_LL_NONE);

    wmtk_ctx_t context = wmtk_ctx_allocate_new_context();
    if (context == NULL) return fail("wmtk_ctx_allocate_new_context", WMTK_MEMORY_ALLOCATION_ERROR);
    int r = wmtk_ctx_open_all_access_points(context);
    if (r != WMTK_OK) return fail("wmtk_ctx_open_all_access_points", r);

    if (configure) {
        wmtk_streaming_config_t config;
        wmtk_init_streaming_config(&config); /* defaults: channel 80, 128 Hz */
        config.enable_accel = true;
        config.enable_gyro = true;
        config.enable_mag = true;
        config.decimation_rate = WMTK_DECIMATE_1x1;
        r = wmtk_ctx_autoconfigure_devices_and_accesspoint_streaming(context, &config);
        if (r != WMTK_OK) return fail("auto-configuration", r);
    }

    uint32_t ids[kMaxSensors];
    r = wmtk_ctx_get_device_id_list(context, ids, kMaxSensors);
    if (r != WMTK_OK) return fail("wmtk_ctx_get_device_id_list", r);
    int count = 0;
    while (count < kMaxSensors && ids[count] != 0) ++count;
    if (count == 0) return fail("finding sensors", WMTK_NO_MORE_DATA);
    printf("streaming %d sensors for %g s\n", count, seconds);

    r = wmtk_ctx_sync_record_list_head(context);
    if (r != WMTK_OK) return fail("wmtk_ctx_sync_record_list_head", r);

    Track tracks[kMaxSensors];
    uint64_t first_sync = 0;
    uint64_t last_sync = 0;
    unsigned sets = 0;
    int bad = 0;
    while (!bad && (sets == 0 || (double)(last_sync - first_sync) < seconds * kSyncCountsPerSecond)) {
        r = wmtk_ctx_get_next_access_point_record_list(context);
        if (r == WMTK_NO_MORE_DATA) {
            wmtk_msleep(5); /* nothing ready yet */
            continue;
        }
        if (r != WMTK_OK) return fail("wmtk_ctx_get_next_access_point_record_list", r);
        uint64_t sync_value = 0;
        bad = check_set(context, ids, count, tracks, &sync_value, sets == 0);
        if (sets == 0) first_sync = sync_value;
        last_sync = sync_value;
        ++sets;
    }

    printf("%u sets over %.2f s, %u omitted\n", sets, (double)(last_sync - first_sync) / kSyncCountsPerSecond,
           wmtk_ctx_get_total_omitted_sample_sets(context));
    for (int i = 0; i < count && !bad; ++i) {
        const double* q = tracks[i].last;
        const double turned = angle_between(tracks[i].first, q);
        printf("  sensor %u: last quaternion (%.4f, %.4f, %.4f, %.4f), turned %.2f rad\n", ids[i], q[0], q[1], q[2],
               q[3], turned);
        if (turned < 0.1) {
            printf("sensor %u: the orientation did not follow any motion\n", ids[i]);
            bad = 1;
        }
    }

    wmtk_ctx_disconnect(context);
    wmtk_ctx_free_context(context);
    wmtk_exit();
    return bad;
}
