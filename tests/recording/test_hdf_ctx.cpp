// Live recording from a context: the file of every expected sensor, one row per sensor and set,
// and completed chunks written out one per later call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/context_emu_fixture.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"
#include "recording/hdf/data_app_hdf_ctx.h"
#include "recording/hdf_test_support.h"
#include "support/log_capture.h"

using namespace hdf_test;
using wmtk_test::LogCapture;

namespace {

class CtxHdf : public wmtk_test::ContextEmuTest {
protected:
    // Puts a sensor into slot `slot` of the context (as discovery and configuration would).
    void add_sensor(uint32_t slot, const wmtk_device_info_t& info) {
        ctx()->sensor_list[slot].discovered_device_id_data.device_id = info.device_id;
        ctx()->sensor_list[slot].sensor_handle.device_info = info;
    }
    // The 36-sensor second-generation scene, ids 101..136, case ids "L00".."L35".
    void add_v2_sensors(uint32_t n) {
        for (uint32_t s = 0; s < n; ++s) {
            char case_id[16];
            std::snprintf(case_id, sizeof case_id, "L%02u", s);
            add_sensor(s, v2_info(case_id, 101 + s));
        }
    }
    // Makes set `i` the context's most recent set: sensor s holds v2_record(i + 100000 * s).
    void make_recent_set(uint32_t n, int i) {
        for (uint32_t s = 0; s < n; ++s) {
            wmtk_record_t r = v2_record(i + 100000 * static_cast<int>(s));
            r.device_info_serial_number = 101 + s;
            ctx()->most_recent_list.data_records[s] = r;
        }
    }
    int write(hid_t file, int row) { return wmtk_ctx_write_record_hdf(file, handle(), row, true, true, false, false); }

    scratch_dir dir;
    std::string path = dir.file("live.h5");
};

int thirty_seven(wmtk_ctx_t, uint32_t* dest) {
    *dest = 37;
    return 0;
}

TEST_F(CtxHdf, RefusalsNameTheirCauseAndWriteNothing) {
    // A file of one sensor to write into; every refused call below must leave it without rows.
    std::vector<wmtk_device_info_t> one = {v2_info("R1", 7)};
    const hid_t file = wmtk_create_file_hdf3(path.c_str(), one.data(), 1, false, false);
    ASSERT_GE(file, 0);
    LogCapture log;

    EXPECT_EQ(wmtk_ctx_create_file_hdf(dir.file("a.h5").c_str(), nullptr), -1);
    EXPECT_EQ(wmtk_ctx_write_record_hdf(file, nullptr, 0, true, true, false, false), 33);
    EXPECT_TRUE(log.contains("parameter 'context' is null")) << log.text();

    // More sensors than a file takes (a context cannot hold them: the count is the test's).
    log.clear();
    EXPECT_EQ(wmtk_ctx_create_file_hdf_counted(dir.file("b.h5").c_str(), handle(), thirty_seven), -1);
    EXPECT_TRUE(log.contains("expectedNumSensors > WMTK_MAX_NUMBER_OF_SENSORS, 37, 36\n")) << log.text();
    EXPECT_EQ(wmtk_ctx_write_record_hdf_counted(file, handle(), 0, true, true, false, false, thirty_seven), 1);

    // No expected sensor: no file, no row, and no failure for the write.
    log.clear();
    EXPECT_EQ(wmtk_ctx_create_file_hdf(dir.file("c.h5").c_str(), handle()), -1);
    EXPECT_EQ(write(file, 0), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("c.h5")));

    // A gap in the sensor slots: two sensors counted, the second id listed as 0, not found.
    add_sensor(0, v2_info("G1", 5));
    add_sensor(2, v2_info("G3", 9));
    make_recent_set(3, 0);
    log.clear();
    EXPECT_EQ(wmtk_ctx_create_file_hdf(dir.file("d.h5").c_str(), handle()), -1);
    EXPECT_TRUE(log.contains("Unable to get device info for sensor index 1.\n")) << log.text();
    EXPECT_NE(write(file, 0), 0);
    EXPECT_TRUE(log.contains("Error getting device info...\n")) << log.text();

    // A freed context: the registry check answers.
    const wmtk_ctx_t stale = free_context();
    EXPECT_EQ(wmtk_ctx_create_file_hdf(dir.file("e.h5").c_str(), stale), -1);
    EXPECT_EQ(wmtk_ctx_write_record_hdf(file, stale, 0, true, true, false, false), 16);

    ASSERT_EQ(wmtk_close_file_hdf(file), 0);
    expect_h5py(path, R"PY(
f = h5py.File(path, "r")
assert f["Sensors/R1/Time"].shape == (0,) and f["Sensors/R1/Accelerometer"].shape == (0, 3)
)PY");
}

TEST_F(CtxHdf, EachSetBecomesOneRowPerSensorWithinTheStoredPrecision) {
    add_v2_sensors(3);
    const hid_t file = wmtk_ctx_create_file_hdf(path.c_str(), handle());
    ASSERT_GE(file, 0);
    for (int i = 0; i < 25; ++i) {
        make_recent_set(3, i);
        ASSERT_EQ(write(file, i), 0) << i;
    }
    ASSERT_EQ(wmtk_close_file_hdf(file), 0);
    expect_h5py(path, R"PY(
f = h5py.File(path, "r")
def tolerance(d):
    p = d.id.get_create_plist()
    for k in range(p.get_nfilters()):
        code, flags, values, name = p.get_filter(k)
        if code == h5py.h5z.FILTER_SCALEOFFSET:
            return 0.5 * 10.0 ** -values[1] + 1e-12
    raise AssertionError("not compressed: " + d.name)
for s in range(3):
    g = "Sensors/L%02d/" % s
    i = np.arange(25) + 100000 * s
    assert (f[g + "Time"][:] == 1700000000000000 + i * 10000).all()
    for name, col, want in [("Accelerometer", 0, 0.001 * i), ("Magnetometer", 0, 20.0 + 0.01 * i),
                            ("Temperature", None, 25.0 + 0.001 * i)]:
        d = f[g + name]
        got = d[:] if col is None else d[:, col]
        assert d.shape[0] == 25 and np.abs(got - want).max() <= tolerance(d), (name, got - want)
    o = f["Processed/L%02d/Orientation" % s]
    assert o.shape == (25, 4) and np.abs(o[:, 1] - 0.000001 * i).max() <= tolerance(o)
)PY");
}

// Across chunk boundaries no call writes more than one chunk, and every row reaches the file.
TEST_F(CtxHdf, CompletedChunksGoOutOnePerLaterCall) {
    // Twelve sensors complete about a hundred chunks in the same call, twice.
    constexpr uint32_t kSensors = 12;
    constexpr int kSets = 16100;
    add_v2_sensors(kSensors);
    const hid_t file = wmtk_ctx_create_file_hdf(path.c_str(), handle());
    ASSERT_GE(file, 0);
    uint64_t most = 0;
    for (int i = 0; i < kSets; ++i) {
        make_recent_set(kSensors, i);
        const uint64_t before = wmtk_hdf_row_writes(file);
        ASSERT_EQ(write(file, i), 0) << i;
        const uint64_t made = wmtk_hdf_row_writes(file) - before;
        most = std::max(most, made);
        if (i == 7999 || i == 15999) {
            EXPECT_EQ(made, 0u) << "the completing call wrote " << made;
        }
        if (i == 8000) {
            EXPECT_EQ(made, 1u);
        }
    }
    EXPECT_EQ(most, 1u);
    ASSERT_EQ(wmtk_close_file_hdf(file), 0);
    expect_h5py(path, R"PY(
f = h5py.File(path, "r")
for s in range(12):
    i = np.arange(16100) + 100000 * s
    g = f["Sensors/L%02d" % s]
    for name in g:
        if isinstance(g[name], h5py.Dataset) and name in ("Accelerometer", "Gyroscope", "Magnetometer", "Barometer", "Temperature", "Time"):
            assert g[name].shape[0] == 16100, (s, name, g[name].shape)
    assert (g["Time"][:] == 1700000000000000 + i * 10000).all(), s
    assert np.abs(g["Accelerometer"][:, 0] - 0.001 * i).max() < 1e-3
    assert f["Processed/L%02d/Orientation" % s].shape == (16100, 4)
)PY");
}

TEST_F(CtxHdf, AFailedChunkWriteReachesTheCallThatMakesItOrTheClose) {
    add_v2_sensors(1);
    for (const bool deferred : {true, false}) {
        const hid_t made = wmtk_ctx_create_file_hdf(path.c_str(), handle());
        ASSERT_GE(made, 0);
        ASSERT_EQ(wmtk_close_file_hdf(made), 0);
        // The recording opened read-only behind the kit's back: every write of a chunk fails.
        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        ASSERT_GE(file, 0);
        const int sets = deferred ? 8001 : 30;
        LogCapture log;
        for (int i = 0; i < sets; ++i) {
            make_recent_set(1, i);
            const int status = write(file, i);
            ASSERT_EQ(status, deferred && i == 8000 ? 20 : 0) << i;
        }
        if (deferred) {
            EXPECT_TRUE(log.contains("Error writing to HDF file, 20 ")) << log.text();
        }
        EXPECT_EQ(wmtk_close_file_hdf(file), 20);
    }
}

}  // namespace
