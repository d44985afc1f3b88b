// The source names in the null-parameter lines of files that were renamed or split off: users
// filter their logs by these names, so each keeps the name its lines always carried.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <wmtk/wmtk.h>

#include "calibration/wmtk_record_interpolation.h"
#include "context/wmtk_ctx_sample_rows.h"
#include "context/wmtk_record_ll_disk.h"
#include "foundation/wmtk_internal.h"
#include "recording/hdf/data_app_hdf_dispatch.h"
#include "recording/convert/data_app_v2_convert.h"
#include "recording/convert/data_app_v2_convert_steps.h"
#include "recording/hdf/data_app_v2_hdf.h"
#include "support/log_capture.h"

namespace {

struct LogSourceNameCase {
    const char* what;
    std::function<int()> call;
    const char* source;     // the base name the error line carries
    const char* parameter;  // the null parameter it names
};

TEST(LogSourceNames, RenamedFilesKeepTheirNamesInNullParameterLines) {
    // The zero-initialized records give the cases real pointers for the arguments they do not
    // null, so each call meets only the one null argument its case names.
    wmtk_record_t record{};
    wmtk_recording_info_t recording{};
    wmtk_device_info_t info{};
    wmtk_sensor_compensation_t compensation{};
    // Cases may share a source file, as the two HDF5 block dispatch calls do. Each of those nulls
    // a different argument, so their lines differ only in the parameter name.
    const LogSourceNameCase cases[] = {
        {"sample-set row",
         [] {
             // This call's result is dropped. The lambda returns the expected status itself, so
             // for this case only the two log lines are checked.
             wmtk_init_sample_buffer_row(nullptr);
             return WMTK_NULL_PARAMETER_ERROR;
         },
         "wmtk_l1_ap.cpp", "r"},
        {"compensation record", [&] { return wmtk_ctx_populate_compensation_record(nullptr, &compensation, 1); },
         "wmtk_l1_ap.cpp", "context"},
        {"streaming configuration", [] { return wmtk_init_streaming_config(nullptr); }, "wmtk_types.cpp",
         "streaming_config"},
        {"context dump", [] { return wmtk_log_context(nullptr, WMTK_LL_ERROR); }, "wmtk_logging.cpp", "context"},
        {"first-generation HDF5 to CSV", [] { return wmtk_convert_h5_to_csv_v1(nullptr, "out.csv", ','); },
         "data_app_v1_csv.cpp", "h5file"},
        {"second-generation HDF5 to CSV", [] { return wmtk_convert_h5_to_csv_v2(nullptr, "out.csv", ','); },
         "data_app_v2_csv.cpp", "h5file"},
        {"HDF5 to CSV by file format version", [] { return wmtk_convert_h5_to_csv("in.h5", nullptr, ','); },
         "data_app_h5_csv.cpp", "csvfile"},
        {"record interpolation", [&] { return wmtk_interpolate_samples(&record, &record, nullptr, 0); },
         "wmtk_l3_ctx.cpp", "output_record"},
        {"queue node read", [] { return wmtk_disk_ll_read_sample(nullptr, 0, nullptr); }, "wmtk_record_ll_disk.cpp",
         "ll"},
        {"HDF5 block dispatch",
         [&] { return wmtk_write_record_list_hdf2(-1, nullptr, &record, 0, 1, 1, true, true, false, false, false); },
         "data_app_hdf.cpp", "info"},
        {"HDF5 block dispatch, records",
         [&] { return wmtk_write_record_list_hdf2(-1, &info, nullptr, 0, 1, 1, true, true, false, false, false); },
         "data_app_hdf.cpp", "records"},
        {"second-generation converter, one sample",
         [] { return wmtk_convert_raw_2001_handle_record(nullptr, nullptr, 0); }, "data_app_v2_convert.cpp", "params"},
        {"second-generation configuration attributes", [] { return wmtk_write_configuration_v2(nullptr, -1); },
         "data_app_v2_hdf.cpp", "info"},
        {"second-generation block append",
         [&] { return wmtk_write_record_list_hdf_v2(-1, nullptr, &record, 0, 1, 1, true, true); },
         "data_app_v2_hdf.cpp", "info"},
        {"second-generation data-status row", [] { return wmtk_hdf_write_data_status(-1, nullptr, 2, 0); },
         "data_app_v2_hdf.cpp", "case_id"},
        {"first-generation information", [] { return wmtk_read_file_info_0007(nullptr, nullptr); }, "data_app_v1.cpp",
         "in_file"},
        {"first-generation button search",
         [] {
             // These give the time and block outputs real places to land, while the case still
             // expects the line to name 'file'.
             uint64_t time = 0;
             int64_t block = 0;
             return wmtk_find_button_transition_0007(nullptr, nullptr, &time, &block, 1, nullptr);
         },
         "data_app_v1.cpp", "file"},
        {"sensor list of a finished recording", [] { return wmtk_get_hdf_device_list(nullptr, nullptr, nullptr); },
         "data_app_hdf_read.cpp", "file"},
        {"raw recording information by format", [&] { return wmtk_read_raw_file_info(nullptr, &recording); },
         "data_app.cpp", "file"},
    };
    // Each case gets its own log capture, so the counts below cover only that one call's lines.
    for (const LogSourceNameCase& c : cases) {
        // Failures are labelled with the case's description, which tells apart the cases that
        // share a source name.
        SCOPED_TRACE(c.what);
        wmtk_test::LogCapture log;
        EXPECT_EQ(WMTK_NULL_PARAMETER_ERROR, c.call());
        // Exactly one line must carry the error tag, two spaces, the base name and an opening
        // parenthesis. For example, ":ERR:  data_app_hdf.cpp(" for the dispatch cases. A second
        // matching line would fail the count as surely as a missing one.
        EXPECT_EQ(1, log.count(std::string(":ERR:  ") + c.source + "("));
        // The same line's tail must name the parameter and end the line. For example, "):
        // parameter 'records' is null" followed by a newline, which keeps 'records' from also
        // matching a longer name.
        EXPECT_EQ(1, log.count(std::string("): parameter '") + c.parameter + "' is null\n"));
    }
}

}  // namespace
