/*
 * Runs the first-generation converter over a recording held in memory and gathers what it
 * produced. The bytes go to a scratch file first. The information reader fills the result's
 * recording entry, and a copy of its device entry gets the caller's calibration. That entry and
 * the options become the converter's parameters, and CSV output goes to a memory stream that is
 * parsed into a header and rows afterwards. plan_v1_blocks makes a DATA block plan from the same
 * kind of bytes; a caller can pass it back in through options.plan.
 */
#include "recording/v1_conversion_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "recording/convert/data_app_v1_convert.h"
#include "recording/raw_v1/data_app_v1_blocks.h"

namespace wmtk_test {

namespace {

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, ',')) out.push_back(cell);
    if (!line.empty() && line.back() == ',') out.emplace_back();
    return out;
}

}  // namespace

// Linear scan of the header, so a repeated name resolves to its first column.
int V1Conversion::column(const std::string& name) const {
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (header[i] == name) return static_cast<int>(i);
    }
    return -1;
}

V1Conversion run_v1_conversion(const std::vector<uint8_t>& recording, const V1ConvertOptions& options) {
    V1Conversion result;
    // The file has to outlive the information read, the fopen and the conversion, so it stays in
    // scope until the function returns; result.path keeps a copy of its name.
    TempFile file(recording);
    result.path = file.path();
    // The entry as a conversion run prepares it: the recording's information, version 4 and no
    // caller calibration unless one is given.
    wmtk_recording_info_t* recording_info = result.recording.get();
    std::memset(recording_info, 0, sizeof *recording_info);
    // A refusal does not stop the run; the status is kept in the result so that tests can check
    // it.
    result.info_status = wmtk_read_raw_file_info(file.path(), recording_info);
    if (result.info_status != WMTK_OK) {
        // Recordings the reader refuses are still handed over, from a cleared entry.
        std::memset(recording_info, 0, sizeof *recording_info);
    }
    wmtk_device_info_t* info = result.info.get();
    *info = recording_info->device_info;
    // The caller's version replaces the one the reader found; by default it is 4.
    info->calibration_version_number = options.caller_version;
    std::memset(info->calibration_binary_blob, 0, 8);
    if (options.caller_blob != nullptr) std::memcpy(info->calibration_binary_blob, options.caller_blob->data(), 2048);

    hid_t hdf = 0;
    if (!options.hdf_path.empty()) {
        // A negative handle ends the run early, leaving status at its default of -1 and no CSV
        // captured. A handle of 0 means no HDF5 output.
        hdf = wmtk_create_file_hdf3(options.hdf_path.c_str(), info, 1, false, false);
        if (hdf < 0) return result;
    }
    char* text = nullptr;
    std::size_t text_size = 0;
    FILE* csv = options.csv ? open_memstream(&text, &text_size) : nullptr;

    wmtk_conversion_parameter_t params;
    std::memset(&params, 0, sizeof params);
    params.fin = std::fopen(file.path(), "rb");
    params.info = info;
    params.fout_csv = csv;
    params.fout_hdf = hdf;
    params.store_raw = options.store_raw;
    params.store_si = options.store_si;
    params.store_filtered = true;
    params.compress = false;
    // split() cuts cells only at ',', so this delimiter must stay in step with it.
    params.csv_delimiter = ',';
    params.progress = options.progress;
    params.dechop_raw_magnetometer = options.dechop;
    params.v1_plan = options.plan;
    // The chained assignment gives both sync fields the same start value, and the next line does
    // the same for the end.
    params.sync_start_v1 = params.sync_start_us = options.sync_start;
    params.sync_end_v1 = params.sync_end_us = options.sync_end;
    params.orientation_model = WMTK_ORIENTATION_MODEL_ALL;
    result.status = wmtk_convert_raw_0007(&params);
    std::fclose(params.fin);
    if (hdf > 0) {
        const int closed = wmtk_close_file_hdf(hdf);
        // A failure to close the HDF5 file is reported only when the conversion itself succeeded,
        // so a conversion error is never masked.
        if (result.status == WMTK_OK) result.status = closed;
    }
    if (csv != nullptr) {
        // open_memstream sets text and text_size only on flush or close, so the close must come
        // before the assign. The buffer is malloc-allocated, hence free.
        std::fclose(csv);
        result.csv.assign(text, text_size);
        std::free(text);
        std::istringstream lines(result.csv);
        std::string line;
        bool first = true;
        while (std::getline(lines, line)) {
            // Strips the carriage return of CRLF line ends so the last cell compares cleanly.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (first) {
                result.header = split(line);
                first = false;
            } else {
                result.rows.push_back(split(line));
            }
        }
    }
    return result;
}

bool plan_v1_blocks(const std::vector<uint8_t>& recording, std::size_t sample_size, uint32_t step,
                    wmtk::v1file::BlockPlan* plan) {
    TempFile file(recording);
    FILE* f = std::fopen(file.path(), "rb");
    if (f == nullptr) return false;
    wmtk::v1file::RecordingEnd end;
    // If the end of the recording is not found, the && skips planning, and the function returns
    // false after closing the file.
    const bool made = wmtk::v1file::find_recording_end(f, sample_size, &end) &&
                      wmtk::v1file::plan_blocks(f, end, sample_size, step, 12, plan);
    std::fclose(f);
    return made;
}

}  // namespace wmtk_test
