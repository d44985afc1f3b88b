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
 * orientation quaternion, and what it reported is physically true (sensor_checks.h, beside this
 * file: gravity, the Earth's field in every sample and standing still in the room, temperature,
 * pressure, and the orientation turning as the gyroscope does, or holding when the sensor lay
 * still). Sensors start at rest: the trackers take the first seconds for the gyroscope bias.
 * Without hardware, run it with the emulator preloaded:
 *
 *   LD_PRELOAD=.../libwmtk_usb_emulator.so WMTK_EMULATOR_DEVICES="ap1*2;dock1*5" stream_sets
 *
 * The sensors' queue files (fifo.<id>.dat) go to the current directory: it must take files, which
 * is tried before any device is touched. So does the kit's log, stream_sets.log: its warnings and
 * errors (only its errors while the sets stream, when it notes every late packet). A passing run
 * prints none of it; a failure prints its last lines on standard error beside the failed call's
 * status, since they say why the kit gave up. Exit status 0 when every check passed, 1 otherwise,
 * with a line naming the check and the sensor that failed; 2 for wrong arguments or a current
 * directory that takes no file. */
#define _POSIX_C_SOURCE 200809L /* getpid, getcwd, readlink */

#include <wmtk/wmtk.h>

#include <errno.h>
#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "sensor_checks.h"

enum { kMaxSensors = 36 };
static const double kSyncCountsPerSecond = 2560.0;

/* The kit logs everything to stdout by default. Its warnings and errors go to a log of this run in
 * the current directory instead (the kit appends, so it is emptied first); a passing run prints
 * none of it, a failure its last lines. */
static const char kKitLog[] = "stream_sets.log";
enum { kKitLogTailLines = 12 };

/* Whether the log file could be made; without it the kit stays silent. */
static int kit_log_to_file(void) {
    FILE* f = fopen(kKitLog, "w");
    int made = f != NULL && fclose(f) == 0 && wmtk_set_log_file(kKitLog) == WMTK_OK;
    wmtk_set_log_level(made ? WMTK_LL_WARNING : WMTK_LL_NONE);
    return made;
}

/* Prints the last lines of the kit's log on stderr: what the kit said before a call failed. */
static void print_kit_log_tail(void) {
    char tail[4096];
    FILE* f = fopen(kKitLog, "rb");
    if (f == NULL) return;
    long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    long from = size > (long)sizeof tail - 1 ? size - ((long)sizeof tail - 1) : 0;
    size_t got = size > 0 && fseek(f, from, SEEK_SET) == 0 ? fread(tail, 1, sizeof tail - 1, f) : 0;
    fclose(f);
    tail[got] = '\0';
    if (got == 0) return;
    /* Back from the end over kKitLogTailLines line ends (the final one not counted). */
    size_t start = got - 1;
    int lines = 0;
    while (start > 0 && !(tail[start - 1] == '\n' && ++lines == kKitLogTailLines)) --start;
    const char* cut = start == 0 && from > 0 ? strchr(tail, '\n') : NULL; /* the first line is cut */
    if (cut != NULL) start = (size_t)(cut - tail) + 1;
    fprintf(stderr, "stream_sets: the kit's log (%s) ends with:\n%s", kKitLog, &tail[start]);
    if (tail[got - 1] != '\n') fputc('\n', stderr);
}

static int fail(const char* what, int status) {
    fprintf(stderr, "stream_sets: %s failed: %d %s\n", what, status, wmtk_strerror((WMTK_Status)status));
    print_kit_log_tail();
    return 1;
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
            printf("sensor %u: set check failed: no record in set %zu (%d %s)\n", ids[i], n, r,
                   wmtk_strerror((WMTK_Status)r));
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
        s->field[0] = record.mag_x_axis_si;
        s->field[1] = record.mag_y_axis_si;
        s->field[2] = record.mag_z_axis_si;
        s->temperature = record.temperature_si;
        s->pressure = record.pressure_si;
    }
    return 0;
}

/* Whether a file can be created (and removed again) in the current directory, where the kit
 * writes the sensors' queue files; says why not on stderr. */
static int current_directory_takes_files(void) {
    char name[64];
    snprintf(name, sizeof name, ".stream_sets.%ld.check", (long)getpid());
    FILE* f = fopen(name, "wx");
    if (f != NULL && fclose(f) == 0 && remove(name) == 0) return 1;
    const char* reason = strerror(errno);
    char directory[4096];
    if (getcwd(directory, sizeof directory) == NULL) {
        /* A removed directory has no path; the system still keeps a link to it. */
        ssize_t got = readlink("/proc/self/cwd", directory, sizeof directory - 1);
        snprintf(&directory[got > 0 ? got : 0], sizeof directory - (size_t)(got > 0 ? got : 0), "%s",
                 got > 0 ? "" : ".");
    }
    fprintf(stderr,
            "stream_sets: cannot create a file in the current directory '%s': %s; the sensors' queue files are "
            "written there\n",
            directory, reason);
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

/* Reads the arguments into *seconds and *configure; 0, after the usage on stderr, for any other. */
static int parse_arguments(int argc, char** argv, double* seconds, int* configure) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--no-configure") == 0) {
            *configure = 0;
        } else {
            char* end = NULL;
            *seconds = strtod(argv[i], &end);
            if (end == argv[i] || *end != '\0' || !(*seconds > 0.0) || *seconds > 3600.0) {
                fprintf(stderr, "usage: stream_sets [seconds] [--no-configure]\n");
                return 0;
            }
        }
    }
    return 1;
}

/* Configures the opened system (unless told not to) and lists its sensors into ids: the number
 * listed, or -1 once fail() has named the step that failed. */
static int find_sensors(wmtk_ctx_t context, int configure, uint32_t* ids) {
    int r;
    if (configure) {
        static wmtk_streaming_config_t config; /* large: not on the stack */
        wmtk_init_streaming_config(&config);   /* defaults: channel 80, 128 Hz */
        config.enable_accel = true;
        config.enable_gyro = true;
        config.enable_mag = true;
        config.decimation_rate = WMTK_DECIMATE_1x1;
        r = wmtk_ctx_autoconfigure_devices_and_accesspoint_streaming(context, &config);
        if (r != WMTK_OK) return -fail("auto-configuration", r);
    }
    int count = list_sensors(context, ids);
    if (count == 0 && configure) {
        /* A second-generation system configured just now for the first time: its access points
         * list the sensors from the next opening on. */
        printf("no sensors listed yet: opening the configured system again\n");
        wmtk_ctx_disconnect(context);
        r = wmtk_ctx_open_all_access_points(context);
        if (r != WMTK_OK) return -fail("opening the configured system", r);
        count = list_sensors(context, ids);
    }
    if (count == 0) return -fail("finding sensors", WMTK_NO_MORE_DATA);
    return count;
}

int main(int argc, char** argv) {
    double seconds = 30.0;
    int configure = 1;
    if (!parse_arguments(argc, argv, &seconds, &configure)) return 2;
    if (!current_directory_takes_files()) return 2;
    const int kit_log = kit_log_to_file();

    wmtk_ctx_t context = wmtk_ctx_allocate_new_context();
    if (context == NULL) return fail("wmtk_ctx_allocate_new_context", WMTK_MEMORY_ALLOCATION_ERROR);
    int r = wmtk_ctx_open_all_access_points(context);
    if (r != WMTK_OK) return fail("wmtk_ctx_open_all_access_points", r);

    uint32_t ids[kMaxSensors];
    const int count = find_sensors(context, configure, ids);
    if (count < 0) return -count;
    printf("streaming %d sensor%s for %g s\n", count, count == 1 ? "" : "s", seconds);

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
    /* While sets stream, the kit warns of each late packet, sync step and empty poll it notices,
     * thousands a minute: this program counts the omitted sets and checks the values itself, and
     * the log keeps the kit's errors, which say why a call failed. */
    wmtk_set_log_level(kit_log ? WMTK_LL_ERROR : WMTK_LL_NONE);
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
    wmtk_set_log_level(kit_log ? WMTK_LL_WARNING : WMTK_LL_NONE);
    if (!bad) {
        printf("%zu sets over %.2f s, %u omitted\n", sets, samples[0][sets - 1].t,
               wmtk_ctx_get_total_omitted_sample_sets(context));
        for (int i = 0; i < count; ++i) {
            char name[32];
            snprintf(name, sizeof name, "sensor %u", ids[i]);
            bad |= check_sensor(name, samples[i], sets, second_generation, scratch);
        }
    }
    printf(bad ? "FAILED\n" : "all checks passed\n");
    if (bad) print_kit_log_tail();

    for (int i = 0; i < count; ++i) free(samples[i]);
    free(scratch);
    wmtk_ctx_disconnect(context);
    wmtk_ctx_free_context(context);
    wmtk_exit();
    wmtk_close_log_file();
    return bad;
}
