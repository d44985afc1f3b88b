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
 * It then checks that what the HDF5 file holds is physically true, as stream_sets does for a live
 * stream (sensor_checks.h, beside this file: gravity, the Earth's field in every sample and
 * standing still in the room, temperature, pressure, and the orientation turning as the gyroscope
 * does, or holding when the sensor lay still).
 *
 * A recording that cannot be read is named with the reason (missing, a directory, empty, not a
 * recording, a format the kit does not convert, cut short in its header or before its first whole
 * sample, a damaged configuration block). The kit's information lines, warnings and errors go to
 * convert_recording.log in the current directory. A run prints, once each, the kit's warnings (the
 * damage the kit found in the recording and what it did about it) and its gap lines (samples
 * missing where the recording's time has a gap, which the kit does not call damage), as the
 * conversions say them (each conversion says each once), and ends with the count of each
 * after its own verdict; a failure prints the log's last warnings and errors on standard error
 * beside the failed call's status. A failed
 * conversion leaves no partial output. Exit status 0 when both outputs were written and every check
 * passed, 1 otherwise, with a line naming the failed check. The installed
 * share/doc/wmtk/examples/data holds sample recordings of both generations. */
#define _POSIX_C_SOURCE 200809L /* fseeko */

#include <wmtk/wmtk.h>

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sensor_checks.h"

/* The kit logs everything to stdout by default. Its information lines, warnings and errors go to a
 * log of this run in the current directory instead (the kit appends, so it is emptied first); a
 * passing run prints none of it but for the lines about the recording, a failure its last lines.
 * The information level is kept for the lines that say where samples are missing. Without the file
 * the kit stays silent. */
static const char kKitLog[] = "convert_recording.log";
enum { kKitLogTailLines = 12 };

static void kit_log_to_file(void) {
    FILE* f = fopen(kKitLog, "w");
    int made = f != NULL && fclose(f) == 0 && wmtk_set_log_file(kKitLog) == WMTK_OK;
    wmtk_set_log_level(made ? WMTK_LL_INFO : WMTK_LL_NONE);
}

/* A line of the kit's log starts with the time in milliseconds, a colon, the level ("DBG", "NFO",
 * "WRN", "ERR"), a colon and a space; a message's further lines carry no such prefix. The level's
 * three letters of a line that starts a message (copied into `level`), and its text after the
 * prefix; NULL for a further line. */
static const char* kit_line_text(const char* line, char level[4]) {
    const char* p = line;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == line || p[0] != ':' || strlen(p) < 6 || p[4] != ':' || p[5] != ' ') return NULL;
    memcpy(level, p + 1, 3);
    level[3] = '\0';
    return p + 6;
}

/* Prints the last lines of the kit's log on stderr: what the kit said before a call failed. Its
 * information lines (and their further lines) are left out: the reason is a warning or an error. */
static void print_kit_log_tail(void) {
    char tail[8192];
    FILE* f = fopen(kKitLog, "rb");
    if (f == NULL) return;
    long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    long from = size > (long)sizeof tail - 1 ? size - ((long)sizeof tail - 1) : 0;
    size_t got = size > 0 && fseek(f, from, SEEK_SET) == 0 ? fread(tail, 1, sizeof tail - 1, f) : 0;
    fclose(f);
    tail[got] = '\0';
    char* start = tail;
    if (from > 0) { /* the first line is cut */
        start = strchr(tail, '\n');
        start = start != NULL ? start + 1 : &tail[got];
    }
    /* Two passes over the lines: count those kept, then print the last kKitLogTailLines of them. */
    int kept = 0, printed = 0;
    for (int pass = 0; pass < 2; ++pass) {
        int information = 0, index = 0;
        for (char* line = start; *line != '\0';) {
            char* next = strchr(line, '\n');
            size_t length = next != NULL ? (size_t)(next - line) + 1 : strlen(line);
            char level[4], saved = line[length];
            line[length] = '\0';
            if (kit_line_text(line, level) != NULL) information = strcmp(level, "NFO") == 0;
            if (!information && pass == 0) ++kept;
            if (!information && pass == 1 && index++ >= kept - kKitLogTailLines) {
                if (printed++ == 0) fprintf(stderr, "convert_recording: the kit's log (%s) ends with:\n", kKitLog);
                fprintf(stderr, "%s%s", line, next != NULL ? "" : "\n");
            }
            line[length] = saved;
            line += length;
        }
    }
}

/* What the kit said about the recording while it converted it, each line once though both
 * conversions read the same recording and say the same lines. (This program's own information read
 * before them says the same things in the words of the information; a conversion says each in the
 * words of its converter, and only those are counted.) */
typedef struct KitLines {
    int damage;        /* warnings: damage it found and what it did about it */
    int gaps;          /* information lines on samples missing where the recording's time has a gap */
    long long missing; /* the samples the gap lines name */
    int missing_about; /* a gap line names an estimate ("about N samples") */
} KitLines;

/* Whether `text` (at information level) says where samples are missing: "Recording '<file>': N
 * samples ... missing ...", first generation "about N" where the count is an estimate. A sensor that
 * skipped samples and a block lost from the file leave the same gap, so the kit does not call it
 * damage. Adds the count to `lines`. */
static int take_gap_line(const char* text, KitLines* lines) {
    const char* named = strncmp(text, "Recording '", 11) == 0 ? strstr(text + 11, "': ") : NULL;
    if (named == NULL || strstr(named, " missing ") == NULL) return 0;
    const char* count = named + 3;
    int about = strncmp(count, "about ", 6) == 0;
    char* after = NULL;
    long long n = strtoll(about ? count + 6 : count, &after, 10);
    if (after != NULL && strncmp(after, " sample", 7) == 0 && n > 0) lines->missing += n;
    lines->missing_about |= about;
    return 1;
}

/* The length of the kit's log so far (the kit writes each line out at once); 0 without one. */
static long kit_log_length(void) {
    FILE* f = fopen(kKitLog, "rb");
    if (f == NULL) return 0;
    long length = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : 0;
    fclose(f);
    return length > 0 ? length : 0;
}

/* Prints each warning and each gap line the kit logged from byte `from` of its log once, on standard
 * output, and counts them. */
static KitLines print_kit_lines(long from) {
    enum { kMostLines = 1000 };
    char* seen[kMostLines];
    int count = 0;
    KitLines lines = {0, 0, 0, 0};
    char line[1024];
    FILE* f = fopen(kKitLog, "rb");
    if (f == NULL) return lines;
    if (fseek(f, from, SEEK_SET) != 0) {
        fclose(f);
        return lines;
    }
    int at_start = 1; /* fgets returned the start of a line */
    while (fgets(line, sizeof line, f) != NULL) {
        size_t length = strlen(line);
        int whole = length > 0 && line[length - 1] == '\n';
        char level[4];
        const char* text = at_start ? kit_line_text(line, level) : NULL;
        at_start = whole;
        if (text == NULL) continue;
        int warning = strcmp(level, "WRN") == 0;
        KitLines gap = {0, 0, 0, 0};
        if (!warning && !(strcmp(level, "NFO") == 0 && take_gap_line(text, &gap))) continue;
        int known = 0;
        for (int i = 0; i < count && !known; ++i) known = strcmp(seen[i], text) == 0;
        if (known || count == kMostLines || (seen[count] = strdup(text)) == NULL) continue;
        ++count;
        if (warning) {
            ++lines.damage;
        } else {
            ++lines.gaps;
            lines.missing += gap.missing;
            lines.missing_about |= gap.missing_about;
        }
        printf("kit %s: %s%s", warning ? "warning" : "gap", text, whole ? "" : "...\n"); /* a longer line is cut */
    }
    fclose(f);
    for (int i = 0; i < count; ++i) free(seen[i]);
    return lines;
}

/* Names a failed call with its status; the caller prints the kit's log tail once. */
static int say_failed(const char* what, int status) {
    fprintf(stderr, "convert_recording: %s failed: %d %s\n", what, status, wmtk_strerror((WMTK_Status)status));
    return 1;
}

static int fail(const char* what, int status) {
    say_failed(what, status);
    print_kit_log_tail();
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

/* Reads `rows` rows of `columns` values of a sensor's dataset; NULL when it cannot. */
static double* read_rows(const char* file, const char* sensor, const char* name, int rows, int columns) {
    double* data = malloc((size_t)rows * (size_t)columns * sizeof *data);
    if (data == NULL) return NULL;
    int start[2] = {0, 0}, shape[2] = {rows, columns}, stride[2] = {1, 1};
    int r = wmtk_read_hdf_dataset(file, sensor, name, data, columns > 1 ? 2 : 1, start, shape, stride);
    if (r != WMTK_OK) {
        fprintf(stderr, "convert_recording: reading \"%s\" of %s failed: %d %s\n", name, sensor, r,
                wmtk_strerror((WMTK_Status)r));
        free(data);
        return NULL;
    }
    return data;
}

/* The formats by their version, as a recording names itself in its first 8 bytes. */
static const char* const kFormats[] = {"unknown",  "WMTK0000", "WMTK0001", "WMTK0002", "WMTK0003",
                                       "WMTK0004", "WMTK0005", "WMTK0006", "WMTK0007", "WMTK2001"};
#define CONVERTED_FORMATS "\"WMTK0005\" to \"WMTK0007\" or \"WMTK2001\""

static const char* format_name(wmtk_file_version_t version) {
    return (unsigned)version < sizeof kFormats / sizeof kFormats[0] ? kFormats[version] : kFormats[0];
}

/* A second-generation recording is its 78-byte file header, then structures of a 4-byte head (size
 * including the head, type) that never cross a 512-byte block. What the structures after the
 * header of a recording of `size` bytes come to, walked as the kit reads them: a whole sample
 * structure (DATA or DATA_COMPRESSED) that ends inside the file; the end of the file before one
 * (cut short); or, at byte *at, a structure whose size (*length: 0, or above 512) the walk cannot
 * step over (damaged). */
enum { V2_FILE_HEADER_SIZE = 78, V2_LONGEST_STRUCTURE = 512 };
enum v2_walk { V2_WHOLE_SAMPLE, V2_CUT_SHORT, V2_DAMAGED };
static enum v2_walk v2_walk_to_sample(FILE* f, long size, long* at, unsigned* length) {
    unsigned char head[4];
    for (off_t p = V2_FILE_HEADER_SIZE; p + (off_t)sizeof head <= (off_t)size && fseeko(f, p, SEEK_SET) == 0 &&
                                        fread(head, 1, sizeof head, f) == sizeof head;
         p += (off_t)*length) {
        *length = (unsigned)(head[0] | head[1] << 8);
        if (*length == 0 || *length > V2_LONGEST_STRUCTURE) {
            *at = (long)p;
            return V2_DAMAGED;
        }
        if ((head[2] == SD_STRUCTURE_TYPE_DATA || head[2] == SD_STRUCTURE_TYPE_DATA_COMPRESSED) &&
            p + *length <= (off_t)size)
            return V2_WHOLE_SAMPLE;
    }
    return V2_CUT_SHORT;
}

/* Says on stderr why the kit could not read `recording`: the system's reason it cannot be read, or
 * what it holds instead of a recording; `known` when it starts as a recording does. */
static void say_why(const char* recording, int known) {
    FILE* f = fopen(recording, "rb");
    if (f == NULL) {
        fprintf(stderr, "convert_recording: cannot open '%s': %s\n", recording, strerror(errno));
        return;
    }
    unsigned char head[8];
    errno = 0;
    size_t got = fread(head, 1, sizeof head, f);
    int error = ferror(f) ? errno : 0;
    long size = error == 0 && fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    /* A second-generation recording whose header is all there: whether a sample follows it. */
    long damaged_at = 0;
    unsigned damaged_length = 0;
    enum v2_walk walk =
        known && error == 0 && got == sizeof head && memcmp(head, "WMTK2001", 8) == 0 && size >= V2_FILE_HEADER_SIZE
            ? v2_walk_to_sample(f, size, &damaged_at, &damaged_length)
            : V2_WHOLE_SAMPLE;
    /* A first-generation recording whose header is all there but that holds fewer than the two DATA
     * blocks the kit converts at least (after its 12 leading blocks: header, calibration and
     * configuration). */
    long blocks = size / 512;
    int few_blocks =
        known && error == 0 && got == sizeof head && memcmp(head, "WMTK0007", 8) == 0 && blocks >= 1 && blocks < 14;
    /* A first-generation recording whose configuration block (CONF: which sensors it recorded) does
     * not stand where it belongs: block 11 of a "WMTK0007" recording, block 6 of the older ones. */
    long conf_at = -1;
    if (known && error == 0 && got == sizeof head && memcmp(head, "WMTK000", 7) == 0 && head[7] >= '5' &&
        head[7] <= '7')
        conf_at = (head[7] == '7' ? 11 : 6) * 512L;
    unsigned char conf_tag[4];
    int no_conf = conf_at > 0 && size >= conf_at + 512 && fseek(f, conf_at, SEEK_SET) == 0 &&
                  fread(conf_tag, 1, sizeof conf_tag, f) == sizeof conf_tag && memcmp(conf_tag, "CONF", 4) != 0;
    fclose(f);
    if (error != 0) {
        fprintf(stderr, "convert_recording: cannot read '%s': %s\n", recording, strerror(error));
    } else if (got == 0) {
        fprintf(stderr, "convert_recording: '%s' is empty\n", recording);
    } else if (walk == V2_CUT_SHORT) {
        fprintf(stderr,
                "convert_recording: '%s' is a \"%.8s\" recording whose header was read, but no whole sample follows "
                "it in its %ld bytes: it is cut short\n",
                recording, (const char*)head, size);
    } else if (walk == V2_DAMAGED) {
        fprintf(stderr,
                "convert_recording: '%s' is a \"%.8s\" recording damaged at byte %ld: the structure there says it is "
                "%u bytes long, which no structure is, and the kit cannot read past it\n",
                recording, (const char*)head, damaged_at, damaged_length);
    } else if (few_blocks) {
        char held[64];
        if (blocks >= 12) {
            snprintf(held, sizeof held, "%ld DATA block%s after its 12 leading blocks", blocks - 12,
                     blocks == 13 ? "" : "s");
        } else {
            snprintf(held, sizeof held, "%ld of its 12 leading blocks and no DATA block", blocks);
        }
        fprintf(stderr,
                "convert_recording: '%s' is a \"%.8s\" recording whose header was read, but it holds %s in its %ld "
                "bytes: the kit converts a first-generation recording of at least two DATA blocks\n",
                recording, (const char*)head, held, size);
    } else if (no_conf) {
        fprintf(stderr,
                "convert_recording: '%s' is a \"%.8s\" recording whose header was read, but its configuration block "
                "(CONF, at byte %ld) cannot be read: without it the sensors it recorded are unknown, and the kit does "
                "not convert it\n",
                recording, (const char*)head, conf_at);
    } else if (known) {
        fprintf(stderr,
                "convert_recording: '%s' starts as a recording (\"%.8s\") but its header cannot be read from its %ld "
                "bytes: it is cut short or damaged\n",
                recording, (const char*)head, size);
    } else {
        /* What it starts with, each byte that is not a printable letter shown in hexadecimal. */
        char shown[8 * 4 + 1];
        size_t k = 0;
        for (size_t i = 0; i < got; ++i) {
            if (head[i] >= 0x20 && head[i] < 0x7f && head[i] != '"' && head[i] != '\\') {
                shown[k++] = (char)head[i];
            } else {
                k += (size_t)snprintf(&shown[k], sizeof shown - k, "\\x%02x", head[i]);
            }
        }
        shown[k] = '\0';
        fprintf(stderr,
                "convert_recording: '%s' is not a recording the kit reads: it starts with \"%s\", where a recording "
                "starts with its format, " CONVERTED_FORMATS "\n",
                recording, shown);
    }
}

/* Reads one sensor's HDF5 output into samples and checks them. */
static int check_output(const char* file, const char* sensor, int second_generation) {
    int shape[2] = {0, 0}, rank = 0;
    int r = wmtk_get_hdf_dataset_shape(file, sensor, "Accelerometers", shape, &rank);
    if (r != WMTK_OK || rank != 2 || shape[0] < 2)
        return say_failed("reading the accelerometer dataset's shape", r ? r : 1); /* main prints the log tail */
    int n = shape[0];
    double* acc = read_rows(file, sensor, "Accelerometers", n, 3);
    double* gyro = read_rows(file, sensor, "Gyroscopes", n, 3);
    double* mag = read_rows(file, sensor, "Magnetometers", n, 3);
    double* temperature = read_rows(file, sensor, "Temperature", n, 1);
    double* orientation = read_rows(file, sensor, "Orientation", n, 4);
    /* A second-generation sensor that logged no pressure leaves its "Barometer" dataset empty. */
    int pressure_shape[2] = {0, 0}, pressure_rank = 0;
    const int with_pressure =
        second_generation &&
        (wmtk_get_hdf_dataset_shape(file, sensor, "Barometer", pressure_shape, &pressure_rank) != WMTK_OK ||
         pressure_shape[0] > 0);
    double* pressure = with_pressure ? read_rows(file, sensor, "Barometer", n, 1) : NULL;
    /* "Time" holds microseconds since 1970 in both layouts; the readers return it as doubles. */
    double* time_rows = read_rows(file, sensor, "Time", n, 1);
    Sample* samples = malloc((size_t)n * sizeof *samples);
    double* scratch = malloc((size_t)n * sizeof *scratch);
    int bad = !acc || !gyro || !mag || !temperature || !orientation || (with_pressure && !pressure) || !time_rows ||
              !samples || !scratch;
    if (!bad) {
        for (int i = 0; i < n; ++i) {
            Sample* s = &samples[i];
            s->t = (time_rows[i] - time_rows[0]) * 1e-6;
            memcpy(s->q, &orientation[4 * i], sizeof s->q);
            memcpy(s->w, &gyro[3 * i], sizeof s->w);
            memcpy(s->field, &mag[3 * i], sizeof s->field);
            s->acc = norm3(&acc[3 * i]);
            s->temperature = temperature[i];
            s->pressure = with_pressure ? pressure[i] : 0.0;
        }
        printf("%s: %d rows over %.2f s\n", sensor, n, samples[n - 1].t);
        bad = check_sensor(sensor, samples, (size_t)n, with_pressure, scratch);
    }
    free(acc), free(gyro), free(mag), free(temperature), free(orientation), free(pressure);
    free(time_rows), free(samples), free(scratch);
    return bad;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: convert_recording <recording> <output.h5> <output.csv>\n");
        return 2;
    }
    const char* recording = argv[1];
    kit_log_to_file();

    wmtk_file_version_t version = WMTK_FILE_VERSION_UNKNOWN;
    int r = wmtk_get_wmtk_file_version(recording, &version);
    if (r != WMTK_OK) {
        say_why(recording, 0);
        return fail("reading the recording's format", r);
    }
    wmtk_recording_info_t info;
    r = wmtk_read_raw_file_info(recording, &info);
    if (r != WMTK_OK) {
        if (version < WMTK_FILE_VERSION_0005) {
            fprintf(stderr,
                    "convert_recording: '%s' is a \"%s\" recording, a format the kit does not convert; it "
                    "converts " CONVERTED_FORMATS "\n",
                    recording, format_name(version));
        } else {
            say_why(recording, 1);
        }
        return fail("reading the recording's information", r);
    }
    /* Its times: microseconds on the second generation, sync counts (1/2560 s) on the first. */
    const int second_generation = version == WMTK_FILE_VERSION_2001;
    const double span =
        ((double)info.end_sync_count - (double)info.start_sync_count) / (second_generation ? 1e6 : 2560.0);
    printf("%s: format %s, sensor %u, %u Hz, %.2f s\n", recording, format_name(version), info.device_info.device_id,
           (unsigned)info.device_info.sample_rate, span);
    /* What the conversions say is what is counted. */
    const long conversions_from = kit_log_length();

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

    int bad = check_output(argv[2], sensors[0].id, second_generation);
    wmtk_close_log_file();
    KitLines kit = print_kit_lines(conversions_from);
    /* The verdict is this program's checks; what the kit said about the recording is counted apart. */
    printf(bad ? "FAILED\n" : "all checks passed\n");
    printf("%d damage line%s from the kit\n", kit.damage, kit.damage == 1 ? "" : "s");
    printf("%d gap line%s from the kit", kit.gaps, kit.gaps == 1 ? "" : "s");
    if (kit.gaps > 0)
        printf(": %s%lld sample%s missing", kit.missing_about ? "about " : "", kit.missing,
               kit.missing == 1 ? "" : "s");
    printf("\n");
    if (bad) print_kit_log_tail();
    return bad;
}
