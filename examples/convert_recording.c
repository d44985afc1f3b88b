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
 *   4. what the HDF5 file holds: its sensors' case ids (wmtk_get_hdf_device_list_swig) and the
 *      rows of a sensor's "Calibrated/Accelerometers" dataset (wmtk_get_hdf_dataset_shape).
 *
 * A failed conversion leaves no partial output. Exit status 0 when both outputs were written,
 * 1 otherwise. examples/data/sample_v1.raw is a 25 s recording of a sensor at rest, then moving. */
#include <wmtk/wmtk.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
    int shape[2] = {0, 0};
    int rank = 0;
    r = wmtk_get_hdf_dataset_shape(argv[2], sensors[0].id, "Calibrated/Accelerometers", shape, &rank);
    if (r != WMTK_OK || rank != 2) return fail("reading the accelerometer dataset's shape", r != WMTK_OK ? r : 1);
    printf("wrote %s: sensor %s, %d accelerometer rows of %d values\n", argv[2], sensors[0].id, shape[0], shape[1]);

    r = convert(recording, argv[3], false);
    if (r != WMTK_OK) return fail("conversion to CSV", r);
    printf("wrote %s\n", argv[3]);
    return 0;
}
