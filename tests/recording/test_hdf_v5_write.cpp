// Appending to version 5 recordings: block rows, data-status and ranging rows, annotations, and
// every buffered write failure reaching a caller.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/log_capture.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"
#include "recording/hdf/data_app_v2_hdf.h"
#include "recording/hdf_test_support.h"

using wmtk_test::LogCapture;

using namespace hdf_test;

namespace {

// Shared fixture: create records the file it made in path, and write turns a flat, device-major
// record vector into one block call.
class V5Write : public ::testing::Test {
protected:
    // A fresh recording of the given sensors; the path is kept in `path`.
    hid_t create(std::vector<wmtk_device_info_t>& info, bool compress = false, bool all = false,
                 const char* name = "rec.h5") {
        // Each call replaces path, so after two creates it names the second file; SmallBlocks
        // passes one.h5 to expect_h5py on its own for this reason.
        path = dir.file(name);
        const hid_t file =
            wmtk_create_file_hdf_v2(path.c_str(), info.data(), static_cast<int>(info.size()), compress, all);
        // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
        // that return void.
        EXPECT_GE(file, 0);
        return file;
    }
    // start is the sample index of the block's first row, so a second block of 50 after 100 rows
    // passes 100.
    int write(hid_t file, std::vector<wmtk_device_info_t>& info, const std::vector<wmtk_record_t>& records, int start,
              bool all = false) {
        // Rows per device come from integer division. 200 records over two sensors give n = 100,
        // so the vector must hold the same count for each device.
        const int n = static_cast<int>(records.size() / info.size());
        return wmtk_write_record_list_hdf_v2(file, info.data(), records.data(), start, static_cast<int>(info.size()), n,
                                             false, all);
    }

    scratch_dir dir;
    std::string path;
};

// Two sensors write two blocks each, and every dataset grows to 150 rows. The exception is D2's
// Gyroscope: with gyroscope_enabled_flag false it stays at shape (0, 3).
TEST_F(V5Write, BlocksGrowEveryWrittenDatasetAndSkipDisabledSensors) {
    std::vector<wmtk_device_info_t> info = {v2_info("D1"), v2_info("D2")};
    info[1].gyroscope_enabled_flag = false;
    const hid_t file = create(info);
    // Device-major: 100 rows of D1, then 100 rows of D2.
    std::vector<wmtk_record_t> block = v2_records(0, 100);
    // D2's records start at index 1000, so its values differ from D1's. D2's row 149 is the 50th
    // row of v2_records(1100, 50), index 1149, which gives a Magnetometer value of 20.0 + 0.01 *
    // 1149.
    std::vector<wmtk_record_t> second = v2_records(1000, 100);
    block.insert(block.end(), second.begin(), second.end());
    // A zero v2_sync_val64_us makes the writer take the time from sync_val64, so row 0 is expected
    // to read 10000390 while the other rows keep their microsecond times.
    block[0].v2_sync_val64_us = 0;
    block[0].sync_val64 = 25601;  // 10 s and one count
    ASSERT_EQ(write(file, info, block, 0), 0);
    std::vector<wmtk_record_t> more = v2_records(100, 50);
    std::vector<wmtk_record_t> more2 = v2_records(1100, 50);
    more.insert(more.end(), more2.begin(), more2.end());
    ASSERT_EQ(write(file, info, more, 100), 0);
    ASSERT_EQ(wmtk_close_file_hdf(file), 0);

    expect_h5py(path, R"PY(
f = h5py.File(path, "r")
for name in ["Accelerometer", "Gyroscope", "Magnetometer", "Barometer", "Temperature", "Time"]:
    assert f["Sensors/D1/" + name].shape[0] == 150, name
for name in ["Accelerometer", "Magnetometer", "Barometer", "Temperature", "Time"]:
    assert f["Sensors/D2/" + name].shape[0] == 150, name
assert f["Sensors/D2/Gyroscope"].shape == (0, 3)
assert f["Processed/D1/Orientation"].shape == (150, 4) and f["Processed/D2/Orientation"].shape == (150, 4)
t = f["Sensors/D1/Time"][:]
assert t[0] == 10000390 and t[1] == 1700000000000000 + 10000 and t[149] == 1700000000000000 + 149 * 10000, t[:3]
a = f["Sensors/D1/Accelerometer"][:]
assert a[120, 0] == 0.001 * 120 and a[120, 2] == 1.5
assert f["Sensors/D2/Magnetometer"][149, 0] == 20.0 + 0.01 * 1149
o = f["Processed/D2/Orientation"][:]
assert o[3, 1] == 0.000001 * 1003 and o[3, 2] == -0.5
assert f["Sensors/D1/Barometer"][7] == 101.325 and f["Sensors/D1/Temperature"][7] == 25.0 + 0.001 * 7
)PY");
}

// Refused arguments map to distinct codes. Zero samples returns 1 and logs, a null info or record
// array returns 33, and a sensor missing from the file returns 20. The file still closes with 0,
// so a refused call leaves no failure pending.
TEST_F(V5Write, BadArgumentsAreRefused) {
    std::vector<wmtk_device_info_t> info = {v2_info("E1")};
    const hid_t file = create(info);
    const std::vector<wmtk_record_t> records = v2_records(0, 2);
    {
        LogCapture log;
        EXPECT_EQ(wmtk_write_record_list_hdf_v2(file, info.data(), records.data(), 0, 1, 0, false, false), 1);
        EXPECT_NE(log.text().find("Error, nSamples = 0\n"), std::string::npos);
    }
    EXPECT_EQ(wmtk_write_record_list_hdf_v2(file, nullptr, records.data(), 0, 1, 2, false, false), 33);
    EXPECT_EQ(wmtk_write_record_list_hdf_v2(file, info.data(), nullptr, 0, 1, 2, false, false), 33);
    // A sensor the file does not hold.
    std::vector<wmtk_device_info_t> other = {v2_info("NOPE")};
    EXPECT_EQ(wmtk_write_record_list_hdf_v2(file, other.data(), records.data(), 0, 1, 2, false, false), 20);
    EXPECT_EQ(wmtk_close_file_hdf(file), 0);
}

// With raw logging and the all-sensors flag, the Low and High pairs get scaled values and the Raw
// pairs get counts. The negative raw entries show the counts are stored signed.
TEST_F(V5Write, AllSensorsFillsTheExtraAccelerometersWithSignedRawCounts) {
    std::vector<wmtk_device_info_t> info = {v2_info("R1")};
    info[0].v2_config.config_values[CONFIG_V2_ENABLE_RAW_SD_DATA_LOGGING] = 1;
    const hid_t file = create(info, false, true);
    ASSERT_EQ(write(file, info, v2_records(0, 10), 0, true), 0);
    ASSERT_EQ(wmtk_close_file_hdf(file), 0);
    expect_h5py(path, R"PY(
g = h5py.File(path, "r")["Sensors/R1"]
assert g["AccelerometerLow"][4].tolist() == [5.0, 2.0, 3.0]
assert g["AccelerometerHigh"][4].tolist() == [4.0, 9.0, 6.0]
assert g["AccelerometerLowRaw"][4].tolist() == [-1004.0, 2000.0, -3.0], g["AccelerometerLowRaw"][4]
assert g["AccelerometerHighRaw"][4].tolist() == [-7.0, 8.0, -13.0]
)PY");
}

// One block of 1000 rows and 42 blocks of at most 24 rows must give identical datasets, both
// compressed and uncompressed. The seven non-empty datasets are the five sensors, Time and
// Orientation.
TEST_F(V5Write, SmallBlocksAndOneBlockGiveIdenticalDatasets) {
    for (const bool compress : {false, true}) {
        std::vector<wmtk_device_info_t> info = {v2_info("B1")};
        const std::vector<wmtk_record_t> records = v2_records(0, 1000);
        const hid_t one = create(info, compress, false, "one.h5");
        ASSERT_EQ(write(one, info, records, 0), 0);
        ASSERT_EQ(wmtk_close_file_hdf(one), 0);
        const hid_t many = create(info, compress, false, "many.h5");
        for (int start = 0; start < 1000; start += 24) {
            // The last block starts at 984 = 41 * 24 and holds the remaining 16 rows.
            const int n = std::min(24, 1000 - start);
            ASSERT_EQ(write(many, info, {records.begin() + start, records.begin() + start + n}, start), 0);
        }
        ASSERT_EQ(wmtk_close_file_hdf(many), 0);
        // The script opens one.h5 and derives the many.h5 path from it by text replacement.
        expect_h5py(dir.file("one.h5"), R"PY(
a = h5py.File(path, "r")
b = h5py.File(path.replace("one.h5", "many.h5"), "r")
names = []
a.visit(lambda n: names.append(n) if isinstance(a[n], h5py.Dataset) and a[n].shape and a[n].shape[0] else None)
assert len(names) == 7, names
for n in names:
    assert a[n].shape == b[n].shape == ((1000, a[n].shape[1]) if len(a[n].shape) == 2 else (1000,)), n
    assert np.array_equal(a[n][:], b[n][:]), n
)PY");
    }
}

// Under compression, Time goes through the integer scale-offset mode, so extreme u64 values come
// back exactly. Floats must lie within half a unit of their kept last digit, with 4, 5 or 6 digits
// as the compressed-layout test sets.
TEST_F(V5Write, CompressedValuesKeepTheirDigitsAndTimesStayExact) {
    std::vector<wmtk_device_info_t> info = {v2_info("P1")};
    const hid_t file = create(info, true);
    std::vector<wmtk_record_t> records = v2_records(0, 300);
    records[10].v2_sync_val64_us = 1;  // 0 would take the sync value
    // Largest signed 64-bit value; it must survive the unsigned integer filter intact.
    records[11].v2_sync_val64_us = (1ull << 63) - 1;
    // All 64 bits set, read back as 2**64 - 1.
    records[12].v2_sync_val64_us = ~0ull;
    records[13].v2_sync_val64_us = 0;
    // Both time sources are zero, so the row's time is expected to be 0.
    records[13].sync_val64 = 0;
    ASSERT_EQ(write(file, info, records, 0), 0);
    ASSERT_EQ(wmtk_close_file_hdf(file), 0);
    expect_h5py(path, R"PY(
f = h5py.File(path, "r")
t = f["Sensors/P1/Time"][:]
assert t.dtype == np.dtype("<u8")
assert t[10] == 1 and t[11] == 2**63 - 1 and t[12] == 2**64 - 1 and t[13] == 0, t[9:15]
assert t[299] == 1700000000000000 + 299 * 10000
i = np.arange(300)
def near(name, column, want, digits):
    got = f[name][:, column] if column is not None else f[name][:]
    assert np.all(np.abs(got - want) <= 0.5 * 10.0 ** -digits + 1e-12), (name, np.max(np.abs(got - want)))
near("Sensors/P1/Accelerometer", 1, -9.80665 + 0.0001 * i, 4)
near("Sensors/P1/Gyroscope", 0, 0.00001 * i, 5)
near("Sensors/P1/Gyroscope", 2, 3.14159 + 0 * i, 5)
near("Sensors/P1/Magnetometer", 0, 20.0 + 0.01 * i, 4)
near("Sensors/P1/Barometer", None, 101.325 + 0 * i, 4)
near("Processed/P1/Orientation", 1, 0.000001 * i, 6)
)PY");
}

// With compression, a NaN is stored as 0.0, while infinities are kept, and the chunk holding them
// is stored losslessly. Without compression, NaN is kept. 8010 rows span a full 8000-row chunk and
// part of a second.
TEST_F(V5Write, NanIsNeverStoredThroughScaleOffsetInfinitiesAre) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const bool compress : {true, false}) {
        std::vector<wmtk_device_info_t> info = {v2_info("N1")};
        const hid_t file = create(info, compress, false, compress ? "nan_c.h5" : "nan_u.h5");
        // More than a chunk in one block: whole chunks may go out without being buffered first.
        std::vector<wmtk_record_t> records = v2_records(0, 8010);
        records[5].accl_x_axis_si = nan;
        // A negated NaN must also read back as 0.0 when compressed.
        records[6].accl_y_axis_si = -nan;
        records[7].orientation_quaternion2 = nan;
        records[3].gyro_x_axis_si = inf;  // Gyroscope column 0 holds both infinities
        records[4].gyro_x_axis_si = -inf;
        ASSERT_EQ(write(file, info, records, 0), 0);
        ASSERT_EQ(wmtk_close_file_hdf(file), 0);
        // The per-mode assertions are appended to the shared script, and the shared part branches
        // on the dataset's compression attribute to choose the Gyroscope check.
        const std::string check = compress ? R"PY(
assert a[5, 0] == 0.0 and a[6, 1] == 0.0 and o[7, 2] == 0.0, (a[5], a[6], o[7])
assert abs(a[4, 0] - 0.004) <= 0.00005 and abs(a[8, 1] - (-9.80665 + 0.0008)) <= 0.00005
)PY"
                                           : R"PY(
assert np.isnan(a[5, 0]) and np.isnan(a[6, 1]) and np.isnan(o[7, 2])
)PY";
        expect_h5py(path, R"PY(
f = h5py.File(path, "r")
a = f["Sensors/N1/Accelerometer"][:]
o = f["Processed/N1/Orientation"][:]
g = f["Sensors/N1/Gyroscope"][:]
assert g[3, 0] == np.inf and g[4, 0] == -np.inf, g[:6, 0]
want = 0.00001 * np.arange(8010)
want[3] = np.inf
want[4] = -np.inf
if f["Sensors/N1/Gyroscope"].compression:
    # The chunk holding the infinities is stored losslessly; the next one keeps five digits.
    assert np.array_equal(g[:8000, 0], want[:8000])
    assert np.all(np.abs(g[8000:, 0] - want[8000:]) <= 0.000005)
else:
    assert np.array_equal(g[:, 0], want), g[:, 0]
assert g.shape == (8010, 3) and a.shape == (8010, 3)
)PY" + check);
    }
}

// Each set status bit that is recognised appends one Errors row stamped with the given time. The
// message is a 50-byte string padded with zero bytes. No Errors group exists when nothing is
// appended. Some recognised bits, 21 and 2 here, give an empty message.
TEST_F(V5Write, DataStatusRowsFollowTheSetBits) {
    struct Case {
        uint32_t status;
        int rows;
        const char* messages;  // Python list of the expected messages
    };
    const Case cases[] = {
        {0, 0, "[]"},
        {1u | 0xFE000000u, 0, "[]"},  // bit 0 and bits 25 to 31 are ignored
        {1u << 24, 1, "[b'Orientation held (tracker refused the sample)']"},
        {(1u << 1) | (1u << 19), 2, "[b'Accelerometer stuck or clipped at limit', b'Skipped sample']"},
        {1u << 21, 1, "[b'']"},
        {(1u << 17) | (1u << 23) | (1u << 2), 3, "[b'Accelerometer NaN value', b'Orientation NaN', b'']"},
    };
    for (const Case& c : cases) {
        std::vector<wmtk_device_info_t> info = {v2_info("Q1")};
        const hid_t file = create(info);
        ASSERT_EQ(wmtk_hdf_write_data_status(file, "Q1", c.status, 123456789), 0);
        ASSERT_EQ(wmtk_close_file_hdf(file), 0);
        // The row count is spliced in as a Python literal that picks between the no-group check
        // and the row checks.
        expect_h5py(path, std::string(R"PY(
f = h5py.File(path, "r")
rows = )PY") + std::to_string(c.rows) +
                              R"PY(
if rows == 0:
    assert "Errors" not in f["Sensors/Q1"]
else:
    t = f["Sensors/Q1/Errors/Time"]
    m = f["Sensors/Q1/Errors/Message"]
    assert t.dtype == np.dtype("<u8") and m.dtype == np.dtype("S50") and t.chunks == (10,)
    assert t[:].tolist() == [123456789] * rows
    assert m[:].tolist() == )PY" +
                              c.messages + R"PY(, m[:]
    raw = m.id.get_type()
    buf = np.zeros(rows, dtype="V50")
    m.id.read(h5py.h5s.ALL, h5py.h5s.ALL, buf, mtype=raw)
    assert all(bytes(b)[len(s):] == bytes(50 - len(s)) for b, s in zip(buf, m[:].tolist()))
)PY");
    }
}

// An unknown sensor returns 1 and logs without creating a group. So does "Q1/Errors", which names
// a path below a sensor. A null id returns 33. Valid calls append, so two calls leave times [7,
// 8].
TEST_F(V5Write, DataStatusForAnUnknownSensorCreatesNothing) {
    std::vector<wmtk_device_info_t> info = {v2_info("Q1")};
    const hid_t file = create(info);
    LogCapture log;
    EXPECT_EQ(wmtk_hdf_write_data_status(file, "ZZ", 1u << 1, 5), 1);
    EXPECT_EQ(wmtk_hdf_write_data_status(file, "Q1/Errors", 1u << 1, 5), 1);
    EXPECT_NE(log.text().find("Sensor group ZZ does not exist\n"), std::string::npos);
    EXPECT_EQ(wmtk_hdf_write_data_status(file, nullptr, 1u << 1, 5), 33);
    // Rows accumulate over calls.
    EXPECT_EQ(wmtk_hdf_write_data_status(file, "Q1", 1u << 4, 7), 0);
    EXPECT_EQ(wmtk_hdf_write_data_status(file, "Q1", 1u << 8, 8), 0);
    ASSERT_EQ(wmtk_close_file_hdf(file), 0);
    expect_h5py(path, R"PY(
f = h5py.File(path, "r")
assert sorted(f["Sensors"].keys()) == ["Q1"]
assert f["Sensors/Q1/Errors/Time"][:].tolist() == [7, 8]
assert f["Sensors/Q1/Errors/Message"][:].tolist() == [b"Accelerometer empty", b"Gyroscope empty"]
)PY");
}

// The first sample for a partner creates Sensors/<id>/<partner> with Time and u64 Range tables in
// 10-row chunks, and later samples append. An id the file lacks, GHOST, gets a new sensor group
// with no attributes. A partner name containing '/' returns 20.
TEST_F(V5Write, RangingSamplesMakeThePartnerGroupOnFirstUse) {
    std::vector<wmtk_device_info_t> info = {v2_info("AN1")};
    const hid_t file = create(info);
    EXPECT_EQ(wmtk_write_ranging_sample_hdf(file, "P7", "AN1", 100, 2500), 0);
    EXPECT_EQ(wmtk_write_ranging_sample_hdf(file, "P7", "AN1", 200, 2600), 0);
    EXPECT_EQ(wmtk_write_ranging_sample_hdf(file, "P8", "GHOST", 300, 10), 0);
    EXPECT_EQ(wmtk_write_ranging_sample_hdf(file, "x/y", "AN1", 300, 10), 20);
    ASSERT_EQ(wmtk_close_file_hdf(file), 0);
    expect_h5py(path, R"PY(
f = h5py.File(path, "r")
p = f["Sensors/AN1/P7"]
assert p["Time"][:].tolist() == [100, 200] and p["Range"][:].tolist() == [2500, 2600]
assert p["Time"].chunks == (10,) and p["Range"].dtype == np.dtype("<u8")
assert f["Sensors/AN1"].attrs["Sensor Type"] == b"IMU"
ghost = f["Sensors/GHOST"]
assert len(ghost.attrs) == 0 and ghost["P8/Time"][:].tolist() == [300] and ghost["P8/Range"][:].tolist() == [10]
)PY");
}

// Twelve annotations exceed one 10-row chunk, so the table must extend. The table append then
// returns 20 for a deleted table, 1 for a record size of 40, and 0 for sizeof(state), after which
// Events holds one row.
TEST_F(V5Write, AnnotationsAppendAndAFailedAppendIsReported) {
    std::vector<wmtk_device_info_t> info = {v2_info("AN1")};
    const hid_t file = create(info);
    for (uint32_t i = 0; i < 12; ++i) {
        wmtk_annotation_t note{};
        note.time = 1000 + i;
        note.device_id = 77;
        std::snprintf(note.text, sizeof(note.text), "note %u", i);
        ASSERT_EQ(wmtk_write_annotation(file, note), 0);
    }
    // Deleting the link leaves the States path unresolvable.
    ASSERT_EQ(H5Ldelete(file, "/Sensors/AN1/Metrics/States", H5P_DEFAULT), 0);
    const wmtk_error_table_t state{};
    EXPECT_EQ(wmtk_hdf_append_table_records(file, "/Sensors/AN1/Metrics/States", &state, 1, sizeof(state)), 20);
    EXPECT_EQ(wmtk_hdf_append_table_records(file, "/Sensors/AN1/Metrics/Events", &state, 1, 40), 1);
    EXPECT_EQ(wmtk_hdf_append_table_records(file, "/Sensors/AN1/Metrics/Events", &state, 1, sizeof(state)), 0);
    ASSERT_EQ(wmtk_close_file_hdf(file), 0);
    expect_h5py(path, R"PY(
f = h5py.File(path, "r")
a = f["Annotations"][:]
assert len(a) == 12 and a[11]["Time"] == 1011 and a[11]["Sensor ID"] == 77 and a[11]["Annotation"] == b"note 11"
assert len(f["Sensors/AN1/Metrics/Events"]) == 1
)PY");

    // A file without the table.
    const std::string bare = dir.file("bare.h5");
    // The bare file is made with plain HDF5 and has no Annotations table, so the annotation write
    // returns 20. wmtk_close_file_hdf still closes such a file with 0.
    const hid_t other = H5Fcreate(bare.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(other, 0);
    EXPECT_EQ(wmtk_write_annotation(other, wmtk_annotation_t{}), 20);
    EXPECT_EQ(wmtk_close_file_hdf(other), 0);
}

// A recording opened read-only behind the writer's back: every buffered failure reaches a caller.
class V5Failures : public V5Write {
protected:
    // Reopens the fresh recording read-only with plain HDF5, so rows are accepted into buffers but
    // every flush to disk fails.
    hid_t read_only_copy(std::vector<wmtk_device_info_t>& info) {
        const hid_t made = create(info);
        EXPECT_EQ(wmtk_close_file_hdf(made), 0);
        return H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    }
};

// Chunks hold 8000 rows. 7999 rows sit in buffers and the call returns 0; the 8000th row completes
// the chunk, its flush fails, and that block returns 20.
TEST_F(V5Failures, TheBlockThatCompletesAChunkReportsItsFailedWrite) {
    std::vector<wmtk_device_info_t> info = {v2_info("F1")};
    const hid_t file = read_only_copy(info);
    ASSERT_GE(file, 0);
    EXPECT_EQ(write(file, info, v2_records(0, 7999), 0), 0);  // buffered only
    EXPECT_EQ(write(file, info, v2_records(7999, 1), 7999), 20);
    // The other datasets still hold the rows they buffered, which cannot be written either.
    EXPECT_EQ(wmtk_close_file_hdf(file), 20);
}

// Thirty rows never fill a chunk, so the failed write first shows up at close.
TEST_F(V5Failures, APartialLastChunkReportsFromTheClose) {
    std::vector<wmtk_device_info_t> info = {v2_info("F1")};
    const hid_t file = read_only_copy(info);
    ASSERT_GE(file, 0);
    EXPECT_EQ(write(file, info, v2_records(0, 30), 0), 0);
    EXPECT_EQ(wmtk_close_file_hdf(file), 20);
}

// wmtk_hdf_shutdown_library flushes buffered rows; the failure is held and returned by the next
// call on that file, either a close or a write. Each pass makes a new read-only copy at the same
// path.
TEST_F(V5Failures, AShutdownFlushFailureComesBackOnTheNextCallOnThatFile) {
    std::vector<wmtk_device_info_t> info = {v2_info("F1")};
    for (const bool by_close : {false, true}) {
        const hid_t file = read_only_copy(info);
        ASSERT_GE(file, 0);
        EXPECT_EQ(write(file, info, v2_records(0, 30), 0), 0);
        wmtk_hdf_shutdown_library();
        if (by_close) {
            EXPECT_EQ(wmtk_close_file_hdf(file), 20);
        } else {
            EXPECT_EQ(write(file, info, v2_records(30, 1), 30), 20);
        }
    }
}

// With the Magnetometer link deleted, a five-row block returns 20 even though it fills no chunk.
// The close then returns 0, so nothing stays pending.
TEST_F(V5Failures, AMissingDatasetFailsTheBlock) {
    std::vector<wmtk_device_info_t> info = {v2_info("F2")};
    const hid_t file = create(info);
    ASSERT_EQ(H5Ldelete(file, "/Sensors/F2/Magnetometer", H5P_DEFAULT), 0);
    EXPECT_EQ(write(file, info, v2_records(0, 5), 0), 20);
    EXPECT_EQ(wmtk_close_file_hdf(file), 0);
}

// 8123 rows are one full chunk plus 123 buffered rows. The library shutdown must write the
// buffered rows too, so h5py sees all 8123 while the handle is still open.
TEST_F(V5Write, ShutdownInTheMiddleOfARecordingKeepsEveryBufferedRow) {
    std::vector<wmtk_device_info_t> info = {v2_info("M1")};
    const hid_t file = create(info, true);
    ASSERT_EQ(write(file, info, v2_records(0, 8123), 0), 0);
    wmtk_hdf_shutdown_library();  // what a reader does while the recording is written
    expect_h5py(path, R"PY(
f = h5py.File(path, "r")
assert f["Sensors/M1/Time"].shape == (8123,) and f["Processed/M1/Orientation"].shape == (8123, 4)
assert f["Sensors/M1/Time"][8122] == 1700000000000000 + 8122 * 10000
)PY");
}

// A hundred create, write, status, ranging and close cycles, alternating compression.
// wmtk_hdf_close_file closes without shutting the library down, and an object count of 0 after
// each close shows that every id the calls opened was released.
TEST_F(V5Write, NoIdOutlivesTheCloseOverManyRecordings) {
    for (int cycle = 0; cycle < 100; ++cycle) {
        std::vector<wmtk_device_info_t> info = {v2_info("L1")};
        const hid_t file = create(info, cycle % 2 == 0);
        ASSERT_EQ(write(file, info, v2_records(0, 10), 0), 0);
        ASSERT_EQ(wmtk_hdf_write_data_status(file, "L1", 2, 1), 0);
        ASSERT_EQ(wmtk_write_ranging_sample_hdf(file, "P", "L1", 1, 2), 0);
        ASSERT_EQ(wmtk_hdf_close_file(file), 0);  // the close without the library shutdown
        ASSERT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0) << cycle;
    }
    wmtk_hdf_shutdown_library();
}

}  // namespace
