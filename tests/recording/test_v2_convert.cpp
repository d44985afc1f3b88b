// Second-generation converter, on recordings from the test-side builder; HDF5 output read back
// with the HDF5 library's own calls and h5py.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"
#include "hdf_test_support.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"
#include "recording/convert/data_app_v2_convert.h"
#include "recording/convert/data_app_v2_convert_steps.h"
#include "recording/hdf/data_app_v2_hdf.h"
#include "recording/raw_v2/data_app_v2_info.h"
#include "v2_recording_builder.h"

using wmtk_test::LogCapture;

using hdf_test::read_dataset;
using v2rec::kCase;
using v2rec::kMcu0;
using v2rec::kSync0;
using v2rec::V2RecordingBuilder;

namespace {

// Time of sample i at 128 Hz from `origin`.
uint64_t at(uint64_t origin, int i) { return origin + static_cast<uint64_t>(i) * 15625u / 2u; }

// Readings that change from sample to sample (fused accelerometer, gyroscope, magnetometer).
std::vector<v2rec::SiReading> readings(int i) {
    return {v2rec::SiReading{8, 24, {0.5f + 0.01f * i, -1.25f, 9.75f}},
            v2rec::SiReading{4, 25, {0.125f, -0.25f + 0.001f * i, 1.0f}},
            v2rec::SiReading{5, 0, {20.0f, -35.5f, 12.25f + 0.1f * i}}};
}

// The value a reading has once stored in fixed point and read back.
double decoded(const v2rec::SiReading& r, int axis) {
    const si_generic_fixed_point_sample_t f = v2rec::si_fixed(r);
    si_generic_sample_t v{};
    wmtk_si_fixed_to_float(&f, &v);
    const float values[] = {v.si.v3.si_x, v.si.v3.si_y, v.si.v3.si_z};
    return values[axis];
}

V2RecordingBuilder configured() {
    V2RecordingBuilder b;
    b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
    b.config_value(CONFIG_V2_ENABLE_ACCEL, 1);
    b.config_value(CONFIG_V2_ENABLE_GYRO, 1);
    b.config_value(CONFIG_V2_ENABLE_MAG, 1);
    return b;
}

void add_sample(V2RecordingBuilder& b, int i, uint64_t sync, uint64_t mcu) {
    v2rec::Sample s = b.sample(sync, mcu);
    s.si = readings(i);
    b.data(s);
}

// n samples at 128 Hz; `sync_of` may bend the sync clock.
V2RecordingBuilder recording(int n, const std::function<uint64_t(int)>& sync_of = {},
                             const std::function<uint64_t(int)>& mcu_of = {}) {
    V2RecordingBuilder b = configured();
    for (int i = 0; i < n; ++i) {
        add_sample(b, i, sync_of ? sync_of(i) : at(kSync0, i), mcu_of ? mcu_of(i) : at(kMcu0, i));
    }
    return b;
}

struct Options {
    bool hdf = true;
    bool csv = false;
    bool unsynchronized = false;
    bool compress = false;
    // The span as offsets on the sync clock (the epoch offset is added); UINT64_MAX: the span of
    // the recording information (one interval before the first sample to the last).
    uint64_t start = UINT64_MAX;
    uint64_t end = UINT64_MAX;
    bool absolute_zero_start = false;
    uint64_t epoch = UINT64_MAX;        // the epoch offset; UINT64_MAX: the recording information's
    std::function<void(hid_t)> before;  // runs on the new HDF5 file before the conversion
};

Options spanning(uint64_t start, uint64_t end = UINT64_MAX) {
    Options o;
    o.start = start;
    o.end = end;
    return o;
}

struct Converted {
    int status = -1;
    std::string log;
    std::string h5;
    std::string csv;
    uint64_t E = 0;
    uint64_t start = 0;
    wmtk_recording_info_t info{};
};

Converted convert(const hdf_test::scratch_dir& dir, const V2RecordingBuilder& b, const Options& o = {}) {
    Converted r;
    const v2rec::ScopedFile f = b.open();
    {
        LogCapture quiet;
        EXPECT_EQ(wmtk_read_file_info_2001(f.get(), &r.info), 0);
    }
    r.E = o.epoch == UINT64_MAX ? r.info.epoch_time_offset_us : o.epoch;
    wmtk_device_info_t info = r.info.device_info;
    wmtk_conversion_parameter_t params{};
    params.fin = f.get();
    params.info = &info;
    params.store_si = true;
    params.store_filtered = true;
    params.compress = o.compress;
    params.csv_delimiter = ',';
    params.epoch_time_offset_us = r.E;
    params.orientation_model = WMTK_ORIENTATION_MODEL_ALL;
    params.store_unsynchronized = o.unsynchronized;
    params.sync_start_us = (o.start == UINT64_MAX ? r.info.start_sync_count : o.start) + r.E;
    params.sync_end_us = (o.end == UINT64_MAX ? r.info.end_sync_count : o.end) + r.E;
    if (o.absolute_zero_start) params.sync_start_us = 0;
    r.start = params.sync_start_us;
    r.h5 = dir.file("out.h5");
    r.csv = dir.file("out.csv");
    hid_t file = -1;
    if (o.hdf) {
        file = wmtk_create_file_hdf_v2(r.h5.c_str(), &info, 1, o.compress, false);
        EXPECT_GE(file, 0);
        if (o.before) o.before(file);
        params.fout_hdf = file;
    }
    if (o.csv) params.fout_csv = static_cast<FILE*>(wmtk_create_file_csv(r.csv.c_str()));
    {
        LogCapture log;
        r.status = wmtk_convert_raw_2001(&params);
        r.log = log.text();
    }
    if (o.hdf) {
        EXPECT_EQ(wmtk_close_file_hdf(file), 0);
    }
    if (o.csv) {
        EXPECT_EQ(wmtk_close_file_csv(params.fout_csv), 0);
    }
    return r;
}

std::vector<uint64_t> times(const Converted& r) {
    return read_dataset<uint64_t>(r.h5, std::string("/Sensors/") + kCase + "/Time");
}
std::vector<double> accel(const Converted& r) {
    return read_dataset<double>(r.h5, std::string("/Sensors/") + kCase + "/Accelerometer");
}
std::vector<double> orientation(const Converted& r) {
    return read_dataset<double>(r.h5, std::string("/Processed/") + kCase + "/Orientation");
}
std::vector<uint64_t> error_times(const Converted& r) {
    return read_dataset<uint64_t>(r.h5, std::string("/Sensors/") + kCase + "/Errors/Time");
}

std::vector<std::string> file_lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// ---------------------------------------------------------------------------------------------

TEST(Convert2001, ResamplesOntoTheGridWithExactValuesOnItAndLinearOnesBetween) {
    hdf_test::scratch_dir dir;
    constexpr int n = 2499;  // odd: the last grid point lies 1 us before the last sample
    const Converted r = convert(dir, recording(n));
    ASSERT_EQ(r.status, 0) << r.log.substr(0, 4000);
    const std::vector<uint64_t> t = times(r);
    // The span starts one interval before the first sample: n + 1 outputs, 1000 + 1000 + 500.
    ASSERT_EQ(t.size(), static_cast<std::size_t>(n + 1));
    for (std::size_t k = 0; k < t.size(); ++k) {
        ASSERT_EQ(t[k], r.start + static_cast<uint64_t>(static_cast<double>(k) * 1e6 / 128.0)) << k;
    }
    EXPECT_EQ(t[1] - t[0], 7812u);
    EXPECT_EQ(t[4] - t[0], 31250u);
    EXPECT_EQ(t.back(), at(kSync0, n - 1) + r.E - 1);

    const std::vector<double> a = accel(r);
    ASSERT_EQ(a.size(), 3 * t.size());
    int on_grid = 0;
    for (std::size_t k = 0; k < t.size(); ++k) {
        if (t[k] < kSync0 + r.E) {
            // Before the first sample: its values.
            ASSERT_EQ(a[3 * k], decoded(readings(0)[0], 0)) << k;
            continue;
        }
        // The pair of samples around t[k].
        const uint64_t rel = t[k] - r.E - kSync0;
        int i = static_cast<int>(rel * 2 / 15625);
        while (at(0, i + 1) <= rel) ++i;
        const double x0 = decoded(readings(i)[0], 0);
        if (at(0, i) == rel) {
            ++on_grid;
            ASSERT_EQ(a[3 * k], x0) << k;
            ASSERT_EQ(a[3 * k + 2], decoded(readings(i)[0], 2)) << k;
            continue;
        }
        const double x1 = decoded(readings(i + 1)[0], 0);
        const double w = static_cast<double>(rel - at(0, i)) / static_cast<double>(at(0, i + 1) - at(0, i));
        ASSERT_NEAR(a[3 * k], x1 * w + x0 * (1 - w), 1e-12) << k;
    }
    EXPECT_GT(on_grid, 1000);
    const std::vector<double> q = orientation(r);
    ASSERT_EQ(q.size(), 4 * t.size());
    for (double v : q) ASSERT_TRUE(std::isfinite(v));
    EXPECT_TRUE(error_times(r).empty());
}

TEST(Convert2001, WholeRecordingGivesOneRowPerSampleAndOneMoreForEvenAndOddCounts) {
    for (int n : {40, 41}) {
        SCOPED_TRACE(n);
        hdf_test::scratch_dir dir;
        Options o;
        o.csv = true;
        const Converted r = convert(dir, recording(n), o);
        ASSERT_EQ(r.status, 0);
        const std::vector<uint64_t> t = times(r);
        ASSERT_EQ(t.size(), static_cast<std::size_t>(n + 1));
        const uint64_t last = at(kSync0, n - 1) + r.E;
        const std::vector<double> a = accel(r);
        if (n % 2 == 0) {
            // The last sample falls on the grid and is written with its own values.
            EXPECT_EQ(t.back(), last);
            EXPECT_EQ(a[3 * n], decoded(readings(n - 1)[0], 0));
        } else {
            EXPECT_EQ(t.back(), last - 1);
        }
        const std::vector<std::string> csv = file_lines(r.csv);
        EXPECT_EQ(csv.size(), static_cast<std::size_t>(3 + n + 1));
    }
}

TEST(Convert2001, ForwardSyncJumpMovesTheEarlierSamplesByWhatTheMicrocontrollerDidNotSee) {
    constexpr int n = 3000;
    // The sync clock jumps from sample 1000 to 1001; the microcontroller clock steps 7,812 us. A
    // jump of an hour moves the earlier samples further than the converter's packed times reach.
    struct Case {
        uint64_t jump;
        const char* log;
    };
    const Case cases[] = {{10'000'000u, "Adding jump 9992188 to samples before 1001\n"},
                          {3'600'000'000u, "Adding jump 3599992188 to samples before 1001\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jump);
        hdf_test::scratch_dir dir;
        const auto sync = [&](int i) {
            return i <= 1000 ? at(kSync0, i) : at(kSync0, 1000) + c.jump + (at(0, i) - at(0, 1001));
        };
        const Converted r = convert(dir, recording(n, sync), spanning(sync(0) + c.jump - 7812u - 7812u));
        ASSERT_EQ(r.status, 0);
        // Samples 0 to 1000 move later by the sync gap less the microcontroller gap.
        EXPECT_NE(r.log.find(c.log), std::string::npos);
        const std::vector<uint64_t> errors = error_times(r);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], sync(1001) + r.E);
        // No gap in the output grid: every step is 7812 or 7813 us, and the grid covers all samples.
        const std::vector<uint64_t> t = times(r);
        ASSERT_GT(t.size(), 2900u);
        EXPECT_EQ(t.front(), r.start);
        for (std::size_t k = 1; k < t.size(); ++k) ASSERT_LE(t[k] - t[k - 1], 7813u) << k;
        hdf_test::expect_h5py(r.h5,
                              "m = h5py.File(path, 'r')['/Sensors/XI-000042/Errors/Message'][:]\n"
                              "assert [x.decode() for x in m] == ['Skipped sample'], m\n");
    }
}

TEST(Convert2001, SyncStepsTheMicrocontrollerClockContradictsAreMarkedOutOfOrder) {
    // The step lies in the middle, with more samples on either side than a run at an end that
    // neither clock continues (left out as another sensor's).
    constexpr int kAt = 1800;
    struct Case {
        const char* name;
        std::function<uint64_t(int)> sync, mcu;
        const char* log;
    };
    const Case cases[] = {
        // A 10 s forward jump while the microcontroller clock went back: no shift.
        {"mcu back", [](int i) { return at(kSync0, i) + (i > kAt ? 10'000'000u : 0u); },
         [](int i) { return at(kMcu0, i) - (i > kAt ? 1'000'000u : 0u); },
         "': Out of order stm timestamps at the sample at byte "},
        // The sync clock steps back 5 ms below the sample before (12,812 us from where it would
        // be): the earlier samples move by the whole step, so that it steps 7,812 us as the
        // microcontroller clock did.
        {"sync back",
         [](int i) { return at(kSync0, i) - (i > kAt ? 12'812u : 0u); },
         {},
         "Subtracting jump 12812 from samples before 1801"},
        // The same while the microcontroller clock went back 1 s: it gives no step, and the sync
        // clock is made to step one interval.
        {"sync back, mcu back", [](int i) { return at(kSync0, i) - (i > kAt ? 12'812u : 0u); },
         [](int i) { return at(kMcu0, i) - (i > kAt ? 1'000'000u : 0u); },
         "Subtracting jump 12812 from samples before 1801"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hdf_test::scratch_dir dir;
        const Converted r = convert(dir, recording(2 * kAt, c.sync, c.mcu), spanning(at(kSync0, 0)));
        ASSERT_EQ(r.status, 0);
        EXPECT_NE(r.log.find(c.log), std::string::npos);
        EXPECT_EQ(r.log.find("Adding jump 9992188"), std::string::npos);
        const std::vector<uint64_t> errors = error_times(r);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors[0], c.sync(kAt + 1) + r.E);
        hdf_test::expect_h5py(r.h5,
                              "m = h5py.File(path, 'r')['/Sensors/XI-000042/Errors/Message'][0]\n"
                              "assert m.decode() == 'Out of order sample', m\n");
    }
}

TEST(Convert2001, UnsynchronizedStoresTheSamplesStrictlyInsideTheSpanAsTheyAre) {
    hdf_test::scratch_dir dir;
    // A sync jump that the repair would move: here it stays.
    const auto sync = [](int i) { return at(kSync0, i) + (i > 10 ? 1'000'000u : 0u); };
    Options o;
    o.unsynchronized = true;
    o.csv = true;
    o.start = sync(3);
    o.end = sync(15);
    const Converted r = convert(dir, recording(20, sync), o);
    ASSERT_EQ(r.status, 0);
    const std::vector<uint64_t> t = times(r);
    ASSERT_EQ(t.size(), 11u);
    for (int k = 0; k < 11; ++k) EXPECT_EQ(t[static_cast<std::size_t>(k)], sync(4 + k) + r.E);
    EXPECT_EQ(accel(r)[0], decoded(readings(4)[0], 0));
    EXPECT_TRUE(file_lines(r.csv).empty());
    EXPECT_TRUE(error_times(r).empty());
}

TEST(Convert2001, UnsynchronizedSyncValueIsInAccessPointCounts) {
    // sync_val64 of a stored record: tau div 10^6 x 2560 + trunc((tau mod 10^6) x 0.00256).
    wmtk_convert_raw_2001_data_t cd{};
    cd.rec.reset(new wmtk_record_t[1000]);
    cd.record_buffer_size = 1000;
    cd.sample_rate = 128;
    cd.sample_interval_us = 7812;
    cd.header.data.v2_0.num_si_sensors = 3;
    wmtk_device_info_t info = hdf_test::v2_info(kCase);
    wmtk_orientation_info_t& tracker = cd.internal_info.orientation_info;
    ASSERT_EQ(wmtk_initialize_orientation_info_v2(&tracker, 128, WMTK_ORIENTATION_MODEL_ALL, 1.17), 0);
    wmtk_conversion_parameter_t params{};
    params.info = &info;
    params.store_unsynchronized = true;
    params.epoch_time_offset_us = 1'700'000'000'000'000;
    params.sync_start_us = 1;
    params.sync_end_us = UINT64_MAX;
    cd.host_data_out.data_sample.wireless_sync_time_us = 2'999'999;
    cd.host_data_out.data_sample.microcontroller_time_us = 1;
    for (unsigned j = 0; j < 3; ++j)
        cd.host_data_out.data_sample.data.samples.si_data_fixed_array[j] = v2rec::si_fixed(readings(0)[j]);
    LogCapture log;
    EXPECT_EQ(wmtk_convert_raw_2001_handle_record(&params, &cd, 0), 0);
    // tau = 1,700,000,002,999,999: 1,700,000,002 s x 2560 + trunc(999,999 x 0.00256) = 2559.
    EXPECT_EQ(cd.rec[0].sync_val64, 1'700'000'002ull * 2560 + 2559);
    EXPECT_EQ(cd.sample_count, 1);
    wmtk_cleanup_orientation_info(&tracker);
}

TEST(Convert2001, SpanEdges) {
    hdf_test::scratch_dir dir;
    // A recording that starts long before the span: the first output is interpolated from a real
    // sample, with a finite orientation and no data-status rows.
    const Converted late = convert(dir, recording(400), spanning(at(kSync0, 200) + 3000));
    ASSERT_EQ(late.status, 0);
    const std::vector<uint64_t> t = times(late);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t[0], late.start);
    for (double v : orientation(late)) ASSERT_TRUE(std::isfinite(v));
    EXPECT_TRUE(error_times(late).empty());
    const std::vector<double> a = accel(late);
    EXPECT_NEAR(a[0], decoded(readings(200)[0], 0) * (1 - 3000 / 7812.0) + decoded(readings(201)[0], 0) * 3000 / 7812.0,
                1e-9);

    // A start of 0 produces no sample, and says so.
    hdf_test::scratch_dir dir2;
    const Converted zero = convert(dir2, recording(50), [] {
        Options o;
        o.absolute_zero_start = true;
        return o;
    }());
    EXPECT_EQ(zero.status, 0);
    EXPECT_TRUE(times(zero).empty());
    EXPECT_NE(zero.log.find("': No output samples: conversion start is 0\n"), std::string::npos);
}

TEST(Convert2001, SamplesMoreThanOneIntervalBeforeTheSpanDoNotReachTheTracker) {
    // The same recording with and without a wild sample far before the span: identical outputs.
    V2RecordingBuilder plain = configured();
    V2RecordingBuilder wild = configured();
    v2rec::Sample early = wild.sample(kSync0 - 100'000, kMcu0 - 100'000);
    early.si = {v2rec::SiReading{8, 0, {30.0f, 30.0f, -30.0f}}, v2rec::SiReading{4, 0, {5.0f, -5.0f, 5.0f}},
                v2rec::SiReading{5, 0, {-200.0f, 100.0f, 50.0f}}};
    wild.data(early);
    for (int i = 0; i < 200; ++i) {
        add_sample(plain, i, at(kSync0, i), at(kMcu0, i));
        add_sample(wild, i, at(kSync0, i), at(kMcu0, i));
    }
    hdf_test::scratch_dir d1;
    hdf_test::scratch_dir d2;
    Options span = spanning(kSync0 - 5000, at(kSync0, 199));
    span.epoch = 1'700'000'000'000'000;
    const Converted a = convert(d1, plain, span);
    const Converted b = convert(d2, wild, span);
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    ASSERT_EQ(a.E, b.E);
    EXPECT_EQ(orientation(a), orientation(b));
    EXPECT_EQ(times(a), times(b));
    EXPECT_EQ(accel(a), accel(b));
}

TEST(Convert2001, CompressedBlocksConvertLikeTheSameSamplesUncompressed) {
    V2RecordingBuilder packed = configured();
    V2RecordingBuilder plain = configured();
    constexpr int n = 260;
    std::vector<filtered_data_sample_t> samples;
    for (int i = 0; i < n; ++i) {
        const std::vector<v2rec::SiReading> r = readings(i);
        samples.push_back(
            v2rec::filtered_sample(at(kSync0, i), at(kMcu0, i),
                                   {{OUTPUT_CLASS_ACCEL, r[0]}, {OUTPUT_CLASS_GYRO, r[1]}, {OUTPUT_CLASS_MAG, r[2]}}));
    }
    int blocks = 0;
    for (std::size_t next = 0; next < samples.size(); ++blocks) {
        const v2rec::CompressedBlock placed = packed.compressed(
            std::vector<filtered_data_sample_t>(samples.begin() + static_cast<long>(next), samples.end()), 7812);
        ASSERT_GE(placed.encoded_samples.size(), 1u);
        next += placed.encoded_samples.size();
    }
    // The same samples as DATA structures: the same fixed-point values, raw readings left out as a
    // block leaves them out.
    for (int i = 0; i < n; ++i) {
        v2rec::Sample d = plain.sample(at(kSync0, i), at(kMcu0, i));
        d.raw.clear();
        d.si = readings(i);
        plain.data(d);
    }
    hdf_test::scratch_dir d1;
    hdf_test::scratch_dir d2;
    const Converted a = convert(d1, packed);
    const Converted b = convert(d2, plain);
    ASSERT_EQ(a.status, 0) << a.log.substr(0, 3000);
    ASSERT_EQ(b.status, 0);
    EXPECT_GT(blocks, 20);
    EXPECT_EQ(times(a).size(), static_cast<std::size_t>(n + 1));
    EXPECT_EQ(times(a), times(b));
    EXPECT_EQ(accel(a), accel(b));
    // Gyroscope and magnetometer of a block reach the tracker as those of a DATA structure do.
    EXPECT_EQ(orientation(a), orientation(b));
}

// One conversion into both outputs: the CSV text carries the file's values, within the "%f"
// rounding of the text when the file is not compressed, and within that plus each dataset's
// scale-offset precision when it is.
TEST(Convert2001, CsvValuesEqualTheFileValues) {
    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        hdf_test::scratch_dir dir;
        Options o;
        o.csv = true;
        o.compress = compress;
        constexpr int n = 301;
        const Converted r = convert(dir, recording(n), o);
        ASSERT_EQ(r.status, 0) << r.log.substr(0, 3000);
        const std::vector<uint64_t> t = times(r);
        ASSERT_EQ(t.size(), static_cast<std::size_t>(n + 1));
        const std::vector<std::string> lines = file_lines(r.csv);
        ASSERT_EQ(lines.size(), 3 + t.size());
        const std::string g = std::string("/Sensors/") + kCase + "/";
        struct Set {
            std::vector<double> values;
            std::size_t first_column;  // in a CSV line (Time is column 0, Barometer column 10)
            std::size_t width;
            int digits;  // decimal digits the compressed file keeps
        };
        const Set sets[] = {{accel(r), 1, 3, 4},
                            {read_dataset<double>(r.h5, g + "Gyroscope"), 4, 3, 5},
                            {read_dataset<double>(r.h5, g + "Magnetometer"), 7, 3, 4},
                            {orientation(r), 11, 4, 6}};
        for (const Set& set : sets) ASSERT_EQ(set.values.size(), set.width * t.size());
        double largest_gap = 0;
        for (std::size_t k = 0; k < t.size(); ++k) {
            std::vector<std::string> fields;
            std::stringstream line(lines[3 + k]);
            for (std::string field; std::getline(line, field, ',');) fields.push_back(field);
            ASSERT_EQ(fields.size(), 15u) << lines[3 + k];
            ASSERT_EQ(std::stoull(fields[0]), t[k]) << k;
            for (const Set& set : sets) {
                const double tolerance = 0.5e-6 * (1 + 1e-9) + (compress ? 0.5 * std::pow(10.0, -set.digits) : 0.0);
                for (std::size_t c = 0; c < set.width; ++c) {
                    const double text = std::stod(fields[set.first_column + c]);
                    const double stored = set.values[set.width * k + c];
                    ASSERT_NEAR(text, stored, tolerance) << "row " << k << " column " << set.first_column + c;
                    largest_gap = std::max(largest_gap, std::abs(text - stored));
                }
            }
        }
        // The compressed file really is rounded (the tolerance is needed), the plain one is not.
        if (compress) {
            EXPECT_GT(largest_gap, 1e-6);
        } else {
            EXPECT_LE(largest_gap, 0.5e-6 * (1 + 1e-9));
        }
    }
}

TEST(Convert2001, RecordingContentsReachTheTables) {
    V2RecordingBuilder b = configured();
    for (int k = 0; k < 4; ++k) {
        b.string(SD_STRING_VALUE_CONFIG_V2_STRING, CONFIG_V2_STRING_BUTTON_EVENT_0 + k, "Ev" + std::to_string(k));
    }
    b.config_value(CONFIG_V2_LOGGING_BEHAVIOR, 3);
    b.config_value(CONFIG_V2_ENABLE_RANGING, 1);
    b.error_state({0, 0, 1, 5, 7});  // before the first sample
    b.string(SD_STRING_VALUE_CASE_ID, 0, "CASE");
    b.string(SD_STRING_VALUE_HARDWARE_ID, 0, "HW-7");
    b.string(SD_STRING_VALUE_CONFIG_V2_STRING, 10, "too far");
    const auto sync = [](int i) { return at(kSync0, i); };
    const auto mcu = [](int i) { return at(kMcu0, i); };
    for (int i = 0; i < 100; ++i) {
        add_sample(b, i, sync(i), mcu(i));
        if (i == 10) b.metrics(0, mcu(10), {1, 2, 3, 4, 5, 0, 0, 0});          // at start: not written
        if (i == 50) b.metrics(0, mcu(50) + 2000, {6, 7, 8, 9, 10, 0, 0, 0});  // 2 ms after sample 50
        if (i == 60) b.error_event({0, 0, mcu(60) / 1000 + 3, 2, 9});
        if (i == 30) b.range(v2rec::Range{42, 1234, sync(30), mcu(30), 77});
    }
    b.button_press(BUTTON_1_SINGLE_PRESS, 0, sync(10), 0);  // at start
    b.button_press(BUTTON_1_SINGLE_PRESS, 0, sync(90), 0);  // at end
    b.button_press(BUTTON_1_SINGLE_PRESS, 0, sync(20), 2);
    b.button_press(BUTTON_1_SINGLE_PRESS, 0, sync(21), 5);
    b.button_press(BUTTON_1_HOLD_DOWN_3S, 0, sync(22), 1);
    b.button_press(BUTTON_2_SINGLE_PRESS, 0, sync(23), 3);
    b.last_press_link();

    hdf_test::scratch_dir dir;
    const Options span = spanning(sync(10), sync(90));
    const Converted r = convert(dir, b, span);
    ASSERT_EQ(r.status, 0) << r.log.substr(0, 3000);
    EXPECT_NE(r.log.find("metric sample was outside desired recording range"), std::string::npos);
    EXPECT_NE(r.log.find("Wireless metrics: 6, 7, 8, 9\n"), std::string::npos);
    EXPECT_NE(r.log.find("Unable to copy string setting index 10 as it is out of bounds.\n"), std::string::npos);
    const uint64_t E = r.E;
    const std::string code =
        "f = h5py.File(path, 'r')\n"
        "E = " +
        std::to_string(E) +
        "\n"
        "a = f['/Annotations'][:]\n"
        "got = [(int(x['Time']) - E, int(x['Sensor ID']), x['Annotation'].decode()) for x in a]\n"
        "want = [(" +
        std::to_string(sync(20)) + ", 42, 'Ev2'), (" + std::to_string(sync(21)) + ", 42, 'Unknown event'), (" +
        std::to_string(sync(22)) + ", 42, ''), (" + std::to_string(sync(23)) +
        ", 42, 'Ev1')]\n"
        "assert got == want, got\n"
        "g = f['/Sensors/XI-000042/XI-001234']\n"
        "assert list(g['Time'][:]) == [" +
        std::to_string(sync(30)) +
        " + E] and list(g['Range'][:]) == [77]\n"
        "w = f['/Sensors/XI-000042/Metrics/Wireless'][:]\n"
        "assert len(w) == 1 and int(w[0]['Time']) == " +
        std::to_string(sync(50) + 2000) +
        " + E, w\n"
        "assert int(w[0]['Mesh Clock Offset']) == 6 and int(w[0]['Mesh Size']) == 10\n"
        "s = f['/Sensors/XI-000042/Metrics/States'][:]\n"
        "assert len(s) == 1 and int(s[0]['Time']) == " +
        std::to_string(r.start) +
        " and int(s[0]['State Value']) == 7, s\n"
        "e = f['/Sensors/XI-000042/Metrics/Events'][:]\n"
        "assert len(e) == 1 and int(e[0]['Time']) == " +
        std::to_string(sync(60) + 3000 - mcu(60) % 1000) +
        " + E, e\n"
        "c = f['/Sensors/XI-000042/Configuration/Config'][:]\n"
        "ids = [int(x['Config ID']) for x in c]\n"
        "assert 41 in ids and 42 not in ids, ids\n"
        "m = f['/Sensors/XI-000042/Configuration/Misc'][:]\n"
        "assert [(x['Name'].decode(), x['Value'].decode()) for x in m] == [('HARDWARE_ID', 'HW-7')], m\n"
        "cs = f['/Sensors/XI-000042/Configuration/Config Strings'][:]\n"
        "assert [int(x['Config ID']) for x in cs] == [5, 6, 7, 8], cs\n";
    hdf_test::expect_h5py(r.h5, code);

    // With CSV output the metrics still log and nothing of the contents is written.
    hdf_test::scratch_dir dir2;
    Options csv = span;
    csv.hdf = false;
    csv.csv = true;
    const Converted c = convert(dir2, b, csv);
    ASSERT_EQ(c.status, 0);
    EXPECT_NE(c.log.find("Wireless metrics: 6, 7, 8, 9\n"), std::string::npos);
    EXPECT_EQ(file_lines(c.csv).size(), 3u + 81u);
}

TEST(Convert2001, AMicrocontrollerClockAtHalfSpeedIsCountedByTheSyncClock) {
    hdf_test::scratch_dir dir;
    // The microcontroller clock runs at half speed: the information counts the samples the sync
    // clock spans, which the conversion writes, all of them.
    const auto mcu = [](int i) { return kMcu0 + static_cast<uint64_t>(i) * 3906u; };
    const Converted r = convert(dir, recording(200, {}, mcu), spanning(kSync0, at(kSync0, 199)));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.info.num_samples, 200);
    EXPECT_EQ(times(r).size(), 200u);
}

TEST(Convert2001, Failures) {
    {
        // Passed over to the next sector boundary, where the file ends: every sample is kept.
        SCOPED_TRACE("structure size 0 and above 512 after the last sample");
        hdf_test::scratch_dir clean_dir;
        const Converted clean = convert(clean_dir, recording(20));
        for (uint16_t size : {uint16_t{0}, uint16_t{513}}) {
            V2RecordingBuilder b = recording(20);
            b.raw({static_cast<uint8_t>(size & 0xFF), static_cast<uint8_t>(size >> 8), 7, 'M'});
            hdf_test::scratch_dir dir;
            const Converted r = convert(dir, b);
            EXPECT_EQ(r.status, WMTK_OK) << r.log;
            EXPECT_EQ(times(r), times(clean));
        }
    }
    {
        SCOPED_TRACE("failing table append");
        V2RecordingBuilder b = recording(20);
        b.config_value(CONFIG_V2_LOGGING_BEHAVIOR, 1);
        hdf_test::scratch_dir dir;
        Options o;
        o.before = [](hid_t file) {
            ASSERT_GE(H5Ldelete(file, "/Sensors/XI-000042/Configuration/Config", H5P_DEFAULT), 0);
        };
        const Converted r = convert(dir, b, o);
        EXPECT_EQ(r.status, WMTK_FILE_ERROR);
        EXPECT_NE(r.log.find("herr = 20\r\n"), std::string::npos);
    }
    {
        SCOPED_TRACE("more samples in the second pass than in the first");
        wmtk_convert_raw_2001_data_t cd{};
        wmtk_device_info_t info = hdf_test::v2_info(kCase);
        wmtk_conversion_parameter_t params{};
        params.info = &info;
        LogCapture log;
        EXPECT_EQ(wmtk_convert_raw_2001_handle_record(&params, &cd, 0), WMTK_FILE_ERROR);
    }
    {
        SCOPED_TRACE("unreadable recording information");
        V2RecordingBuilder b = configured();  // no samples
        const v2rec::ScopedFile f = b.open();
        wmtk_device_info_t info = hdf_test::v2_info(kCase);
        wmtk_conversion_parameter_t params{};
        params.fin = f.get();
        params.info = &info;
        LogCapture log;
        EXPECT_EQ(wmtk_convert_raw_2001(&params), WMTK_FILE_ERROR);
    }
    {
        SCOPED_TRACE("sock data to CSV");
        hdf_test::scratch_dir dir;
        const v2rec::ScopedFile f = recording(40).open();
        wmtk_recording_info_t rinfo{};
        LogCapture log;
        ASSERT_EQ(wmtk_read_file_info_2001(f.get(), &rinfo), 0);
        wmtk_device_info_t info = rinfo.device_info;
        info.have_sk_data = true;
        wmtk_conversion_parameter_t params{};
        params.fin = f.get();
        params.info = &info;
        params.fout_csv = static_cast<FILE*>(wmtk_create_file_csv(dir.file("x.csv").c_str()));
        log.clear();
        EXPECT_EQ(wmtk_convert_raw_2001(&params), WMTK_FILE_ERROR);
        EXPECT_TRUE(
            log.contains("Unable to convert instrumented sock data to CSV file. HDF output format must be used.\n"));
        wmtk_close_file_csv(params.fout_csv);
    }
}

}  // namespace

namespace {

TEST(Convert2001, TwoOverlappingRecordingsThroughThePipelineShareOneGrid) {
    hdf_test::scratch_dir dir;
    // Recording A from kSync0, recording B (another sensor) 1 s later; same clocks, same offset.
    V2RecordingBuilder a = recording(800);
    v2rec::FileHeader hb;
    hb.monitor_id = 43;
    V2RecordingBuilder b(hb);
    b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
    b.config_value(CONFIG_V2_ENABLE_ACCEL, 1);
    b.config_value(CONFIG_V2_ENABLE_GYRO, 1);
    b.config_value(CONFIG_V2_ENABLE_MAG, 1);
    for (int i = 0; i < 800; ++i) add_sample(b, i, at(kSync0 + 1'000'000, i), at(kMcu0 + 1'000'000, i));
    std::string pa = dir.file("a.bin"), pb = dir.file("b.bin"), out = dir.file("both.h5");
    a.write(pa);
    b.write(pb);
    wmtk_recording_info_t ia{};
    wmtk_recording_info_t ib{};
    {
        LogCapture quiet;
        ASSERT_EQ(wmtk_read_raw_file_info(pa.c_str(), &ia), 0);
        ASSERT_EQ(wmtk_read_raw_file_info(pb.c_str(), &ib), 0);
    }
    const uint64_t E = ia.epoch_time_offset_us;
    char* names[] = {pa.data(), pb.data()};
    wmtk_file_conversion_parameter_t p{};
    wmtk_initialize_file_conversion_parameters(&p);
    p.files_to_convert = names;
    p.nFiles = 2;
    p.file_out = out.data();
    p.compress = false;
    {
        LogCapture log;
        ASSERT_EQ(wmtk_process_raw3(&p), 0) << log.text().substr(0, 3000);
    }
    // The common span starts where the later recording's does (one interval before its first sample).
    const uint64_t t1 = ib.start_sync_count + E;
    hdf_test::expect_h5py(out,
                          "f = h5py.File(path, 'r')\n"
                          "a = f['/Sensors/XI-000042/Time'][:]\n"
                          "b = f['/Sensors/XI-000043/Time'][:]\n"
                          "assert len(a) == len(b) and len(a) > 100, (len(a), len(b))\n"
                          "assert (a == b).all()\n"
                          "assert a[0] >= " +
                              std::to_string(t1) +
                              ", a[0]\n"
                              "d = np.diff(a.astype(np.int64))\n"
                              "assert set(d.tolist()) <= {7812, 7813}, set(d.tolist())\n"
                              "q = f['/Processed/XI-000043/Orientation'][:]\n"
                              "assert np.isfinite(q).all()\n");
}

}  // namespace
