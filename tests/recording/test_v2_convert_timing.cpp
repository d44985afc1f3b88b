// Phase times of second-generation conversions, through the conversion run.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"
#include "foundation/wmtk_platform.h"
#include "hdf_test_support.h"
#include "recording/pipeline/data_app_process.h"
#include "v2_recording_builder.h"

using wmtk_test::LogCapture;

using v2rec::V2RecordingBuilder;

namespace {

// `n` samples at 128 Hz in compressed blocks from the given clocks, for sensor `id`.
V2RecordingBuilder compressed_recording(uint32_t id, int n, uint64_t sync0, uint64_t mcu0) {
    v2rec::FileHeader h;
    h.monitor_id = id;
    V2RecordingBuilder b(h);
    b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
    b.config_value(CONFIG_V2_ENABLE_ACCEL, 1);
    b.config_value(CONFIG_V2_ENABLE_GYRO, 1);
    b.config_value(CONFIG_V2_ENABLE_MAG, 1);
    std::vector<filtered_data_sample_t> samples;
    for (int i = 0; i < n; ++i) {
        const uint64_t dt = static_cast<uint64_t>(i) * 15625u / 2u;
        samples.push_back(v2rec::filtered_sample(sync0 + dt, mcu0 + dt,
                                                 {{OUTPUT_CLASS_ACCEL, {8, 24, {0.5f + 0.001f * i, -1.25f, 9.75f}}},
                                                  {OUTPUT_CLASS_GYRO, {4, 25, {0.125f, -0.25f, 0.01f * (i % 50)}}},
                                                  {OUTPUT_CLASS_MAG, {5, 0, {20.0f, -35.5f, 12.25f}}}}));
    }
    for (std::size_t next = 0; next < samples.size();) {
        next +=
            b.compressed(std::vector<filtered_data_sample_t>(samples.begin() + static_cast<long>(next), samples.end()),
                         7812, id)
                .encoded_samples.size();
    }
    return b;
}

hsize_t rows_of(const std::string& file, const char* path) {
    const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t d = H5Dopen2(f, path, H5P_DEFAULT);
    const hid_t space = H5Dget_space(d);
    const hsize_t rows = static_cast<hsize_t>(H5Sget_simple_extent_npoints(space));
    H5Sclose(space);
    H5Dclose(d);
    H5Fclose(f);
    return rows;
}

// Two recordings into one compressed file, timed on either clock: every phase of the work is
// seen, the phases add up to the whole exactly, the two conversions add to one record, and the
// close is measured apart.
TEST(Convert2001Timing, PhasesOfEveryRecordingAddUpToTheWhole) {
    hdf_test::scratch_dir dir;
    std::string pa = dir.file("a.bin"), pb = dir.file("b.bin");
    {
        LogCapture quiet;  // the block encoder reports at debug level
        compressed_recording(42, 2500, 10'000'000, 5'000'000).write(pa);
        compressed_recording(43, 2500, 10'500'000, 7'000'000).write(pb);
    }
    for (const bool cpu_clock : {false, true}) {
        SCOPED_TRACE(cpu_clock ? "thread CPU clock" : "steady clock");
        std::string out = dir.file(cpu_clock ? "cpu.h5" : "steady.h5");
        char* names[] = {pa.data(), pb.data()};
        wmtk_file_conversion_parameter_t p{};
        wmtk_initialize_file_conversion_parameters(&p);
        p.files_to_convert = names;
        p.nFiles = 2;
        p.file_out = out.data();
        p.compress = true;
        wmtk_convert_raw_2001_times_t times{};
        times.thread_cpu_time = cpu_clock;
        const uint64_t before = wmtk::platform::steady_ns();
        {
            LogCapture log;
            ASSERT_EQ(wmtk_process_raw3_timed(&p, &times), 0) << log.text().substr(0, 3000);
        }
        const uint64_t wall = wmtk::platform::steady_ns() - before;

        for (const wmtk_v2_convert_phase phase : {WMTK_V2_PHASE_PASS1, WMTK_V2_PHASE_DECODE, WMTK_V2_PHASE_ORIENTATION,
                                                  WMTK_V2_PHASE_RESAMPLE, WMTK_V2_PHASE_HDF}) {
            EXPECT_GT(times.ns[phase], 0u) << "phase " << phase;
        }
        EXPECT_EQ(times.ns[WMTK_V2_PHASE_CSV], 0u);
        EXPECT_EQ(std::accumulate(std::begin(times.ns), std::end(times.ns), uint64_t{0}), times.total_ns);
        EXPECT_GT(times.close_ns, 0u);
        EXPECT_LE(times.total_ns + times.close_ns, wall);
        const hsize_t a = rows_of(out, "/Sensors/XI-000042/Time");
        const hsize_t b = rows_of(out, "/Sensors/XI-000043/Time");
        EXPECT_GT(a, 2000u);
        EXPECT_EQ(a, b);
        EXPECT_EQ(times.outputs, a + b);
    }
}

// The second pass reads the clock about once per block of records rather than at every phase
// switch (three per compressed block, two more per CSV row), for either output; the phases of
// the blocks it did not time are estimated and still add up to the whole.
TEST(Convert2001Timing, ReadsTheClockOncePerBlockOfRecords) {
    hdf_test::scratch_dir dir;
    std::string pa = dir.file("a.bin"), pb = dir.file("b.bin");
    {
        LogCapture quiet;
        compressed_recording(42, 2500, 10'000'000, 5'000'000).write(pa);
        compressed_recording(43, 2500, 10'500'000, 7'000'000).write(pb);
    }
    struct Case {
        bool hdf;
        wmtk_v2_convert_phase output_phase, idle_phase;
        uint64_t most_reads_per_output_inverse;  // reads stay below outputs / this
    };
    const Case cases[] = {{true, WMTK_V2_PHASE_HDF, WMTK_V2_PHASE_CSV, 8},
                          {false, WMTK_V2_PHASE_CSV, WMTK_V2_PHASE_HDF, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hdf ? "HDF5" : "CSV");
        std::string out = dir.file(c.hdf ? "blocks.h5" : "blocks.csv");
        char* names[] = {pa.data(), pb.data()};
        wmtk_file_conversion_parameter_t p{};
        wmtk_initialize_file_conversion_parameters(&p);
        p.files_to_convert = names;
        p.nFiles = c.hdf ? 2 : 1;  // a CSV output takes one recording
        p.file_out = out.data();
        p.format_hdf = c.hdf;
        p.compress = true;
        wmtk_convert_raw_2001_times_t times{};
        times.thread_cpu_time = true;
        {
            LogCapture log;
            ASSERT_EQ(wmtk_process_raw3_timed(&p, &times), 0) << log.text().substr(0, 3000);
        }
        EXPECT_GT(times.outputs, 2000u);
        EXPECT_GT(times.clock_reads, 0u);
        EXPECT_LT(times.clock_reads, times.outputs / c.most_reads_per_output_inverse) << times.outputs;
        for (const wmtk_v2_convert_phase phase :
             {WMTK_V2_PHASE_DECODE, WMTK_V2_PHASE_ORIENTATION, WMTK_V2_PHASE_RESAMPLE, c.output_phase}) {
            EXPECT_GT(times.ns[phase], 0u) << "phase " << phase;
        }
        EXPECT_EQ(times.ns[c.idle_phase], 0u);
        EXPECT_EQ(std::accumulate(std::begin(times.ns), std::end(times.ns), uint64_t{0}), times.total_ns);
    }
}

}  // namespace
