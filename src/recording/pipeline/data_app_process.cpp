// Conversion runs: one or more raw recordings into one HDF5 recording or one CSV text. Options
// are checked, every recording's information read, the output opened, the span the recordings
// share found, a calibration hex file applied per recording, and each recording handed to the
// converter of its generation.
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <wmtk/wmtk_api_hdf.h>
#include <wmtk/wmtk_api_recording.h>
#include <wmtk/wmtk_types_tekhex.h>
#include <wmtk/wmtk_api_tekhex.h>

#include "recording/pipeline/data_app_process.h"

#include "foundation/wmtk_internal.h"
#include "recording/common/data_app.h"
#include "recording/pipeline/data_app_file_info.h"
#include "foundation/wmtk_device_info.h"
#include "recording/common/data_app_staged.h"
#include "recording/raw_v1/data_app_v1_blocks.h"
#include "recording/convert/data_app_v1_convert.h"
#include "recording/hdf/data_app_v1_hdf.h"
#include "recording/convert/data_app_v2_convert.h"
#include "recording/hdf/data_app_v2_hdf.h"
#include "recording/common/data_app_guard.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"
#include "recording/raw_v2/data_app_v2_info.h"

namespace {

constexpr unsigned int kHexImageSize = 1048576;
constexpr std::size_t kBlobSize = 2048;
// Open end of a span when whole recordings are stored.
constexpr uint64_t kOpenEnd = 9223372036854775807ULL;

// What a run holds open; everything is closed by finish().
struct Run {
    wmtk_file_conversion_parameter_t* options = nullptr;
    std::vector<wmtk_device_info_t> entries;
    // Each recording's information and, for a "WMTK0007" recording, the plan of its DATA blocks:
    // read once, for the span search and the converter as well.
    std::vector<wmtk_recording_info_t> infos;
    std::vector<wmtk::v1file::BlockPlan> plans;
    // For a "WMTK2001" recording: its information for its converter, and where one recording is
    // converted on its own, the walk and decisions its information was read by (holding those of
    // several recordings at once would add up their memory).
    std::vector<wmtk::recording::V2HandOver> v2;
    std::vector<FILE*> inputs;
    hid_t hdf = -1;
    FILE* csv = nullptr;
    wmtk_staged_output staged;  // a named output, until the run has written all of it
    uint64_t first_sample = 0;
    uint64_t last_sample = 0;
    std::vector<wmtk::recording::conversion_yield> yields;  // what each recording's conversion gave
    wmtk_convert_raw_2001_times_t* times = nullptr;         // a timed run's phase times

    // Closes the output and the inputs still open. A run that converted every recording takes
    // the status of closing its output, so that rows lost at the end never pass for a whole file;
    // only then does a named output replace its destination.
    int finish(int status);
};

int Run::finish(int status) {
    if (hdf > 0) {
        const uint64_t closing = times != nullptr ? wmtk_v2_phase_clock_now(*times) : 0;
        const int closed = wmtk_close_file_hdf(hdf);
        if (times != nullptr) times->close_ns += wmtk_v2_phase_clock_now(*times) - closing;
        if (status == WMTK_OK) status = closed;
        hdf = -1;
    }
    if (csv != nullptr) {
        // The standard output is flushed and stays open.
        const int closed = csv == stdout ? std::fflush(csv) : std::fclose(csv);
        if (closed != 0) wmtk_log_error("Failed to write the CSV output\n");
        if (status == WMTK_OK && closed != 0) status = WMTK_FILE_ERROR;
        csv = nullptr;
    }
    for (FILE*& f : inputs) {
        if (f != nullptr) std::fclose(f);
        f = nullptr;
    }
    if (status == WMTK_OK) return staged.commit();
    staged.discard();
    return status;
}

[[nodiscard]] int check_options(const wmtk_file_conversion_parameter_t* p) {
    if (p->files_to_convert == nullptr) {
        wmtk_log_error("No input file(s) specified\n");
        return WMTK_NULL_PARAMETER_ERROR;
    }
    if (p->nFiles < 1) {
        wmtk_log_error("No input file(s) specified.\n");
        return WMTK_INVALID_PARAM;
    }
    if (p->nFiles > 1 && !p->format_hdf) return WMTK_INVALID_PARAM;  // CSV takes one recording
    if (p->file_out == nullptr) {
        wmtk_log_null_pointer_error(__FILE_NAME__, __LINE__, "parameter '%s' is null\n", "file_out");
        return WMTK_NULL_PARAMETER_ERROR;
    }
    wmtk_log_debug("Done checking arguments\n");
    return WMTK_OK;
}

// A named output that is one of the run's recordings or calibration hex files is refused before
// anything is written.
[[nodiscard]] int refuse_output_over_inputs(const wmtk_file_conversion_parameter_t* p) {
    const char* kind = p->format_hdf ? "HDF5" : "CSV";
    int status = wmtk_refuse_output_over_input(p->file_out, p->files_to_convert, p->nFiles, kind);
    if (status == WMTK_OK && p->calibration_files != nullptr) {
        status = wmtk_refuse_output_over_input(p->file_out, p->calibration_files, p->nFiles, kind);
    }
    return status;
}

// Why the file at `path` cannot be read as a recording at all (missing, a directory, unreadable,
// empty), or nullptr when it opens and holds bytes.
const char* unreadable_reason(const char* path) {
    struct stat st {};
    if (::stat(path, &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return std::strerror(errno);
    std::fclose(f);
    if (S_ISREG(st.st_mode) && st.st_size == 0) return "empty file";
    return nullptr;
}

// Reads every recording's information into its entry; counts the sensor groups of the output.
[[nodiscard]] int read_information(Run& run, int* sensors) {
    wmtk_file_conversion_parameter_t* p = run.options;
    wmtk_log_debug("Reading file info for %d files\n", p->nFiles);
    wmtk_recording_info_t recording;
    *sensors = 0;
    for (int i = 0; i < p->nFiles; ++i) {
        const char* path = p->files_to_convert[i];
        std::memset(&run.entries[i], 0, sizeof run.entries[i]);
        std::memset(&recording, 0, sizeof recording);
        wmtk_log_debug("Reading file info for %s\n", path != nullptr ? path : "(null)");
        wmtk::recording::V2HandOver& v2 = run.v2[static_cast<std::size_t>(i)];
        // Without the repair of the sync times, the converter decides nothing: nothing to keep.
        if (p->nFiles == 1 && !p->store_unsynchronized) {
            v2.timeline.reset(new (std::nothrow) wmtk::v2timeline::Held);
            if (v2.timeline == nullptr) return WMTK_MEMORY_ALLOCATION_ERROR;
        }
        const int status = wmtk::recording::read_raw_file_info(path, &recording, &run.plans[i], true, &v2);
        if (status != WMTK_OK) {
            const char* reason = path != nullptr ? unreadable_reason(path) : nullptr;
            if (reason != nullptr) {
                wmtk_log_error("Unable to read recording '%s': %s\n", path, reason);
            } else {
                wmtk_log_error("Unable to read recording '%s'\n", path != nullptr ? path : "(null)");
            }
            return status;
        }
        wmtk_log_debug("Done reading file info for %s\n", path);
        if (i == 0) {
            p->epoch_time_offset_us = recording.epoch_time_offset_us;
            wmtk_log_debug("read epoch_time_offset_us as %" PRIu64 " actual\n", recording.epoch_time_offset_us);
        } else {
            wmtk_log_debug("read epoch_time_offset_us as %" PRIu64 "\n", recording.epoch_time_offset_us);
        }
        run.infos[i] = recording;
        run.entries[i] = recording.device_info;
        run.entries[i].orientation_model = p->orientation_model;
        wmtk_log_debug("orientation model = %d\n", static_cast<int>(p->orientation_model));
        *sensors += run.entries[i].have_sk_data ? 2 : 1;
    }
    return WMTK_OK;
}

[[nodiscard]] int open_output(Run& run, int sensors) {
    wmtk_file_conversion_parameter_t* p = run.options;
    const bool named = p->file_out[0] != '\0';
    if (named) {
        const int status = run.staged.open(p->file_out, p->format_hdf ? "HDF5" : "CSV");
        if (status != WMTK_OK) return status;
    }
    if (named && p->format_hdf) {
        wmtk_log_debug("Creating HDF output file\n");
        // The first-generation layout has one group per entry: only the second-generation layout
        // counts a sensor with sock data twice.
        // The layout's creator is called directly (not through the exported call, which clears
        // HDF5's error stack on return) so that the library's reason reaches the line below.
        const bool second = wmtk_is_second_generation(run.entries[0]);
        const int groups = second ? sensors : p->nFiles;
        run.hdf = second ? wmtk_create_file_hdf_v2(run.staged.path(), run.entries.data(), groups, p->compress,
                                                   p->store_all_sensors)
                         : wmtk_create_file_hdf_v1(run.staged.path(), run.entries.data(), groups);
        wmtk_log_debug("Done creating HDF file\n");
        if (run.hdf <= 0) {
            const std::string reason = wmtk_hdf_take_library_error();
            wmtk_log_error(
                "Unable to create HDF5 file '%s': %s\n", p->file_out,
                reason.empty() ? "its layout could not be written (the lines above say why)" : reason.c_str());
        }
    } else if (named) {
        run.csv = std::fopen(run.staged.path(), "wb");
        if (run.csv == nullptr)
            wmtk_log_error("Unable to create CSV file '%s': %s\n", p->file_out, std::strerror(errno));
    } else if (p->format_hdf) {
        return WMTK_INVALID_PARAM;
    } else {
        run.csv = stdout;
    }
    if (run.csv == nullptr && run.hdf <= 0) return WMTK_FILE_ERROR;
    return WMTK_OK;
}

[[nodiscard]] int open_inputs(Run& run) {
    wmtk_file_conversion_parameter_t* p = run.options;
    wmtk_log_debug("Opening %d input files for reading\n", p->nFiles);
    for (int i = 0; i < p->nFiles; ++i) {
        const char* path = p->files_to_convert[i];
        wmtk_log_debug("Opening file %s\n", path);
        FILE* f = std::fopen(path, "rb");
        if (f == nullptr) {
            wmtk_log_error("Error opening file %s\n", path);
            return WMTK_FILE_ERROR;
        }
        if (std::ferror(f)) {
            wmtk_log_debug("Error reading from file %s\n", path);
            std::fclose(f);
            return WMTK_FILE_ERROR;
        }
        run.inputs[i] = f;
    }
    return WMTK_OK;
}

// Whether the common span ends at the end of one of the recordings (one step past its last sample),
// where that recording holds no sample.
bool span_ends_past_a_sample(const Run& run) {
    if (run.infos.empty() || run.last_sample == 0) return false;
    const uint64_t epoch = run.infos[0].epoch_time_offset_us;
    for (const wmtk_recording_info_t& info : run.infos) {
        if (info.end_sync_count + epoch == run.last_sample) return true;
    }
    return false;
}

[[nodiscard]] int find_span(Run& run) {
    wmtk_file_conversion_parameter_t* p = run.options;
    int status = wmtk::recording::find_first_and_last(run.inputs.data(), p->nFiles, &run.first_sample, &run.last_sample,
                                                      1, run.infos.data(), run.plans.data());
    if (status == WMTK_NO_FILE_OVERLAP) {
        status = wmtk::recording::find_first_and_last(run.inputs.data(), p->nFiles, &run.first_sample, &run.last_sample,
                                                      0, run.infos.data(), run.plans.data());
    }
    if (status != WMTK_OK && !p->store_unsynchronized) {
        wmtk_log_error("Error searching for overlapping file segments\n");
        return status;
    }
    wmtk_log_debug("first and last samples: %" PRIu64 ", %" PRIu64 "\n", run.first_sample, run.last_sample);
    return WMTK_OK;
}

// A calibration hex file in place of the recording's calibration: its first 2048 bytes, with the
// version in byte 0 when the top two bits of byte 7 say the record carries one.
[[nodiscard]] int apply_hex_file(wmtk_device_info_t& entry, const char* path) {
    tekhex_t hex;
    std::memset(&hex, 0, sizeof hex);
    if (tekhex_init(&hex, kHexImageSize, 0xFF) != TEKHEX_ERROR_OK || tekhex_load(&hex, path) != TEKHEX_ERROR_OK) {
        tekhex_free(&hex);
        wmtk_log_debug("Error reading hex file\n");
        return WMTK_FILE_ERROR;
    }
    for (unsigned int a = 0; a < kBlobSize; ++a) tekhex_read(&hex, a, &entry.calibration_binary_blob[a]);
    const int v = entry.calibration_binary_blob[7] >> 6;
    wmtk_log_debug("Calibration version info = %d %d\n", v, entry.calibration_binary_blob[0]);
    if (v == 1 || v == 2) entry.calibration_version_number = entry.calibration_binary_blob[0];
    wmtk_log_debug("Calibration version %d\n", static_cast<int>(entry.calibration_version_number));
    tekhex_free(&hex);
    return WMTK_OK;
}

void fill_file_parameters(Run& run, int i, wmtk_conversion_parameter_t* cp) {
    wmtk_file_conversion_parameter_t* p = run.options;
    std::memset(cp, 0, sizeof *cp);
    cp->fin = run.inputs[i];
    cp->info = const_cast<wmtk_device_info_t*>(&run.entries[i]);
    cp->fout_csv = run.csv;
    cp->fout_hdf = run.hdf > 0 ? run.hdf : 0;
    cp->store_raw = p->store_raw;
    cp->store_si = p->store_si;
    cp->store_filtered = p->store_filtered;
    cp->compress = p->compress;
    cp->csv_delimiter = p->csv_delimiter;
    cp->progress = p->progress;
    cp->dechop_raw_magnetometer = p->dechop_raw_magnetometer;
    cp->epoch_time_offset_us = p->epoch_time_offset_us;
    cp->orientation_model = p->orientation_model;
    cp->store_unsynchronized = p->store_unsynchronized;
    cp->store_all_sensors = p->store_all_sensors;
    cp->v1_plan = &run.plans[static_cast<std::size_t>(i)];  // taken over by the converter
    wmtk::recording::V2HandOver& v2 = run.v2[static_cast<std::size_t>(i)];
    cp->v2_hand_over = v2.read ? &v2 : nullptr;  // taken over by the converter
}

}  // namespace

int wmtk::recording::settle_empty_conversions(const char* const* paths, const conversion_yield* yields, int count) {
    bool any_stored = false;
    bool any_read = false;
    for (int i = 0; i < count; ++i) {
        any_stored = any_stored || yields[i].stored > 0;
        any_read = any_read || yields[i].read > 0;
    }
    // Beside a recording that gave samples, one that gave none is said and the run goes on: its
    // sensor's group in the output holds no row.
    int (*const say)(const char*, ...) = any_stored ? wmtk_log_warning : wmtk_log_error;
    const char* after = any_stored ? "; its sensor is written without rows" : "";
    for (int i = 0; i < count; ++i) {
        const conversion_yield& y = yields[i];
        if (y.stored > 0) continue;
        if (y.read > 0) {
            say("Recording '%s' gives no sample: none of the %" PRIu64 " samples read lies in the span from %" PRIu64
                " to %" PRIu64 "%s\n",
                paths[i], y.read, y.start, y.end, after);
        } else {
            say("Recording '%s' gives no sample: none of its samples could be read%s\n", paths[i], after);
        }
    }
    if (any_stored || count == 0) return WMTK_OK;
    return any_read ? WMTK_NO_FILE_OVERLAP : WMTK_FILE_ERROR;
}

namespace {

[[nodiscard]] int convert_one(Run& run, int i) {
    wmtk_file_conversion_parameter_t* p = run.options;
    wmtk_device_info_t& entry = run.entries[i];
    const char* path = p->files_to_convert[i];
    if (p->progress != nullptr) {
        std::snprintf(p->progress->task, sizeof p->progress->task, "Converting file %d of %d", i + 1, p->nFiles);
        p->progress->task_index = i;
    }
    // Version 4 tells the first-generation converter to use the recording's own calibration.
    entry.calibration_version_number = 4;
    std::memset(entry.calibration_binary_blob, 0, 8);
    wmtk_log_debug("Reading calibration file\n");
    const char* hex = p->calibration_files != nullptr ? p->calibration_files[i] : nullptr;
    if (hex != nullptr && hex[0] != '\0') {
        const int status = apply_hex_file(entry, hex);
        if (status != WMTK_OK) return status;
    }
    wmtk_file_version_t version = WMTK_FILE_VERSION_UNKNOWN;
    (void)wmtk_get_wmtk_file_version(path, &version);  // a failed probe leaves the version unknown
    wmtk_log_debug("\n\nFILE VERSION: %d\n\n", static_cast<int>(version));
    wmtk_log_debug("params->epoch_time_offset_us = %" PRIu64 "\n", p->epoch_time_offset_us);

    wmtk_conversion_parameter_t cp;
    fill_file_parameters(run, i, &cp);
    std::snprintf(entry.timezone_string, sizeof entry.timezone_string, "%.39s", p->timezone_string);
    uint64_t start = run.first_sample;
    if (p->sync_start != 0 || p->store_unsynchronized) {
        start = p->sync_start;
        wmtk_log_debug("Setting sync_start to %" PRIu64 "\n", start);
    }
    uint64_t end = p->sync_end != 0 ? p->sync_end : p->store_unsynchronized ? kOpenEnd : run.last_sample;
    // A first-generation recording's end is one step past its last sample, and the converter keeps
    // the samples up to its end inclusive: a span that ends at a recording's end ends before it, at
    // the last sample all the recordings share.
    if (version == WMTK_FILE_VERSION_0007 && end == run.last_sample && span_ends_past_a_sample(run)) --end;
    cp.sync_start_v1 = cp.sync_start_us = start;
    cp.sync_end_v1 = cp.sync_end_us = end;
    wmtk_log_debug("Converting file %s from sync value %" PRIu64 " to %" PRIu64 "\n", path, start, end);

    int status = WMTK_UNSUPPORTED_DATA_FILE_VERSION;
    if (version == WMTK_FILE_VERSION_0007) {
        status = wmtk_convert_raw_0007(&cp);
    } else if (version == WMTK_FILE_VERSION_2001) {
        status = wmtk_convert_raw_2001_timed(&cp, run.times);
    } else {
        wmtk_log_warning("Unable to determine a valid file format for %s\n", path);
    }
    if (status == WMTK_OK && cp.samples_stored == 0 && run.hdf > 0 && version == WMTK_FILE_VERSION_0007) {
        // The first-generation layout makes a sensor's group with its first block: one that gave no
        // sample still gets its group (of no row), as the file lists it.
        status =
            wmtk_write_empty_sensor_hdf_v1(run.hdf, entry, p->store_raw, p->store_si, p->store_filtered, p->compress);
    }
    std::fclose(run.inputs[i]);
    run.inputs[i] = nullptr;
    run.v2[static_cast<std::size_t>(i)].timeline.reset();
    run.yields[static_cast<std::size_t>(i)] = {cp.samples_read, cp.samples_stored, start, end};
    return status;
}

[[nodiscard]] int process(wmtk_file_conversion_parameter_t* params, wmtk_convert_raw_2001_times_t* times) {
    wmtk_log_debug("Converting files\n");
    wmtk_log_debug("Converting from sync %" PRIu64 " to %" PRIu64 ".\n", params->sync_start, params->sync_end);
    int status = check_options(params);
    if (status == WMTK_OK) status = refuse_output_over_inputs(params);
    if (status != WMTK_OK) return status;
    Run run;
    run.options = params;
    run.times = times;
    try {
        run.entries.resize(static_cast<std::size_t>(params->nFiles));
        run.infos.resize(static_cast<std::size_t>(params->nFiles));
        run.plans.resize(static_cast<std::size_t>(params->nFiles));
        run.v2.resize(static_cast<std::size_t>(params->nFiles));
        run.inputs.assign(static_cast<std::size_t>(params->nFiles), nullptr);
        run.yields.assign(static_cast<std::size_t>(params->nFiles), {});
    } catch (const std::bad_alloc&) {
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    int sensors = 0;
    status = read_information(run, &sensors);
    if (status != WMTK_OK) return status;
    status = open_output(run, sensors);
    if (status != WMTK_OK) return run.finish(status);
    if (params->progress != nullptr) {
        params->progress->num_tasks = params->nFiles;
        params->progress->task_index = 0;
    }
    status = open_inputs(run);
    if (status == WMTK_OK) status = find_span(run);
    for (int i = 0; status == WMTK_OK && i < params->nFiles; ++i) status = convert_one(run, i);
    if (status == WMTK_OK) {
        status = wmtk::recording::settle_empty_conversions(params->files_to_convert, run.yields.data(), params->nFiles);
    }
    return run.finish(status);
}

}  // namespace

int wmtk_process_raw3_timed(wmtk_file_conversion_parameter_t* params, wmtk_convert_raw_2001_times_t* times) {
    WMTK_CHECK_NULL(params);
    return process(params, times);
}

extern "C" {

int wmtk_process_raw3(wmtk_file_conversion_parameter_t* params) try {
    wmtk_hdf_quiet quiet;
    WMTK_CHECK_NULL(params);
    return process(params, nullptr);
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_process_raw3");
}

int wmtk_process_raw2(char** files_in, char** calibration_files, int nFiles, const char* file_out, bool store_raw,
                      bool store_si, bool store_filtered, bool format_hdf, bool compress, char csv_delimiter,
                      wmtk_progress_t* progress) try {
    wmtk_hdf_quiet quiet;
    wmtk_file_conversion_parameter_t params;
    wmtk_initialize_file_conversion_parameters(&params);
    params.files_to_convert = files_in;
    params.calibration_files = calibration_files;
    params.nFiles = nFiles;
    params.file_out = const_cast<char*>(file_out);  // only read
    params.store_raw = store_raw;
    params.store_si = store_si;
    params.store_filtered = store_filtered;
    params.format_hdf = format_hdf;
    params.compress = compress;
    params.csv_delimiter = csv_delimiter;
    params.progress = progress;
    return wmtk_process_raw3(&params);
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_process_raw2");
}

int wmtk_process_raw(char** files_in, char** calibration_files, int nFiles, const char* file_out, bool store_raw,
                     bool store_si, bool format_hdf, bool compress, char csv_delimiter, wmtk_progress_t* progress) try {
    wmtk_hdf_quiet quiet;
    // Filtered datasets are always stored by this form.
    return wmtk_process_raw2(files_in, calibration_files, nFiles, file_out, store_raw, store_si, true, format_hdf,
                             compress, csv_delimiter, progress);
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_process_raw");
}

}  // extern "C"
