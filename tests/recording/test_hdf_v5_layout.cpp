// Creation of version 5 recordings: the layout as h5py and h5dump see it, and refused creations.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/log_capture.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"
#include "recording/hdf/data_app_v2_hdf.h"
#include "recording/hdf_test_support.h"

using wmtk_test::LogCapture;

using namespace hdf_test;

namespace {

// Every test in this suite builds its file paths through the one scratch_dir member, so each file
// it names lives under that fixture's directory.
class V5Layout : public ::testing::Test {
protected:
    scratch_dir dir;
};

// Creates one sensor with both trailing flags off (compression, then the all-sensors extras, as
// the V5Write::create helper names them) and checks the whole tree from Python, then the header
// dump against a stored copy.
TEST_F(V5Layout, OneUncompressedSensorHasTheFullTree) {
    wmtk_device_info_t info = v2_info("A1B2C3");
    const std::string path = dir.file("one.h5");
    // Success is any non-negative handle; the refused cases further down show -1 as the failure
    // value.
    const hid_t file = wmtk_create_file_hdf_v2(path.c_str(), &info, 1, false, false);
    ASSERT_GE(file, 0);
    // The file is closed before expect_h5py opens it from a second reader; a successful close
    // returns 0.
    ASSERT_EQ(wmtk_close_file_hdf(file), 0);

    // The script pins the v5 tree. A scalar little-endian u4 attribute FileFormatVersion equals 5.
    // Annotations is a compound whose fields end at 12 + 2048 = 2060 while the item size is 2064.
    // Each Metrics table is a 48-byte record, and the Wireless, Mesh and Battery fields start at
    // offset 8. Configuration holds exactly 57 attributes with no "Unused 2". The sensor datasets
    // use 8000-row chunks with one column per chunk, no filters, late allocation and no fill.
    expect_h5py(path, R"PY(
f = h5py.File(path, "r")
a = f.attrs["FileFormatVersion"]
assert a == 5 and a.dtype == np.dtype("<u4") and a.shape == (), (a, a.dtype)
ann = f["Annotations"]
assert ann.dtype.itemsize == 2064
assert [(n, ann.dtype.fields[n][0].str, ann.dtype.fields[n][1]) for n in ann.dtype.names] == \
    [("Time", "<u8", 0), ("Sensor ID", "<u4", 8), ("Annotation", "|S2048", 12)], ann.dtype.fields
assert ann.shape == (0,) and ann.maxshape == (None,) and ann.chunks == (10,)
assert ann.attrs["TITLE"] == b"Annotations"
fill = ann.id.get_create_plist()
buf = np.zeros(1, dtype=ann.dtype)
fill.get_fill_value(buf)
assert buf[0]["Time"] == 0 and buf[0]["Sensor ID"] == 0 and buf[0]["Annotation"] == b" ", buf
assert ann.compression is None

g = f["Sensors/A1B2C3"]
assert sorted(g.attrs.keys()) == sorted(["Sensor Type", "Hardware ID", "Calibration", "Calibration Version",
                                        "User Calibration", "User Calibration Version"]), list(g.attrs.keys())
st = g.attrs["Sensor Type"]
assert st == b"IMU" and g.attrs.get_id("Sensor Type").dtype == np.dtype("S4")
assert g.attrs["Hardware ID"] == 2048 and g.attrs["Hardware ID"].dtype == np.dtype("<u4")
cal = g.attrs["Calibration"]
assert cal.dtype == np.int8 and cal.shape == (2048,) and cal[1] == 1 and cal[255] == -1
assert g.attrs["User Calibration"][0] == -1
assert g.attrs["Calibration Version"] == 6 and g.attrs["User Calibration Version"] == 3

m = g["Metrics"]
assert sorted(m.keys()) == ["Battery", "Events", "Mesh", "States", "Wireless"]
expect = {
 "Wireless": [("Time", 8, "<u8"), ("Mesh Clock Offset", 16, "<i4"), ("Clock Adjustment", 20, "<i4"),
              ("Mesh Node Active1", 24, "<u4"), ("Mesh Node Active2", 28, "<u4"), ("Mesh Size", 32, "<u4")],
 "Mesh": [("Time", 8, "<u8"), ("Sensor ID", 16, "<u4"), ("Clock Adjustment", 20, "<i4"),
          ("Time Difference", 24, "<i4"), ("Logical Clock", 28, "<u4")],
 "Battery": [("Time", 8, "<u8"), ("Voltage (mV)", 16, "<i4"), ("Percent Charge", 20, "<i4"),
             ("Remaining Time (min)", 24, "<i4"), ("Average Current (mA)", 28, "<i4"),
             ("Full Capacity (mAh)", 32, "<i4")],
 "States": [("Time", 0, "<u8"), ("State ID", 8, "<u4"), ("State Name", 12, "|S32"), ("State Value", 44, "<u4")],
 "Events": [("Time", 0, "<u8"), ("Event ID", 8, "<u4"), ("Event Name", 12, "|S32"), ("Event Count", 44, "<u4")],
}
for name, fields in expect.items():
    t = m[name]
    assert t.dtype.itemsize == 48, name
    got = [(n, t.dtype.fields[n][1], t.dtype.fields[n][0].str) for n in t.dtype.names]
    assert got == fields, (name, got)
    assert t.shape == (0,) and t.chunks == (10,) and t.attrs["TITLE"] == name.encode()

c = g["Configuration"]
names = list(c.attrs.keys())
assert len(names) == 57, len(names)
labels = ["Label 0", "Label 1", "Label 2", "Location", "Timezone", "Button Event 0", "Button Event 1",
          "Button Event 2", "Button Event 3", "Timezone Offset"]
for i, n in enumerate(labels):
    assert c.attrs.get_id(n).dtype == np.dtype("S24"), n
    assert c.attrs[n] == ("label %d" % i).encode(), (n, c.attrs[n])
assert c.attrs["Firmware Version"] == b"2.10.3-abcdefghijklmnopq"
assert c.attrs["Sample Rate"] == 100 and c.attrs["Sample Rate"].dtype == np.dtype("<u4")
assert c.attrs["Wireless Mesh Channel"] == 146 and c.attrs["Unused 3"] == 131
assert "Unused 2" not in names
tables = {"Misc": (256, b"Misc"), "Config Strings": (260, b"Config String"), "Config": (136, b"Config")}
for name, (size, title) in tables.items():
    assert c[name].dtype.itemsize == size and c[name].attrs["TITLE"] == title, name
assert c["Config"].dtype.fields["Config Value"][1] == 132

limits = {"Accelerometer": (b"Accelerometer", b"m/s^2", -1980.0, 1980.0, b"BMA280+ADXL375"),
          "Gyroscope": (b"Gyroscope", b"rad/s", -34.9, 34.9, b"MAX21000"),
          "Magnetometer": (b"Magnetometer", b"uT", -800.0, 800.0, b"HMC5883L"),
          "Barometer": (b"Barometer", b"kPa", 30.0, 110.0, b"BMP280"),
          "Temperature": (b"Temperature", b"deg C", -40.0, 85.0, b"BMP280")}
datasets = [k for k in g.keys() if isinstance(g[k], h5py.Dataset)]
assert sorted(datasets) == sorted(list(limits) + ["Time"]), datasets
for name in datasets:
    d = g[name]
    cols = 3 if name in ("Accelerometer", "Gyroscope", "Magnetometer") else None
    assert d.shape == ((0, 3) if cols else (0,)) and d.maxshape == ((None, 3) if cols else (None,)), name
    assert d.chunks == ((8000, 1) if cols else (8000,)), (name, d.chunks)
    assert d.dtype == (np.dtype("<u8") if name == "Time" else np.dtype("<f8"))
    p = d.id.get_create_plist()
    assert p.get_nfilters() == 0, name
    assert p.get_alloc_time() == h5py.h5d.ALLOC_TIME_LATE and p.get_fill_time() == h5py.h5d.FILL_TIME_NEVER
    assert d.fillvalue == 0
    if name == "Time":
        assert list(d.attrs.keys()) == ["Units"] and d.attrs["Units"] == b"microseconds"
    else:
        t, u, lo, hi, n = limits[name]
        assert sorted(d.attrs.keys()) == ["Lower Limit", "Name", "Type", "Units", "Upper Limit"], list(d.attrs)
        assert d.attrs["Type"] == t and d.attrs["Units"] == u and d.attrs["Name"] == n
        assert d.attrs["Lower Limit"] == lo and d.attrs["Upper Limit"] == hi
        assert d.attrs["Lower Limit"].dtype == np.dtype("<f8")
assert g["Accelerometer"].attrs.get_id("Type").dtype == np.dtype("S14")
o = f["Processed/A1B2C3/Orientation"]
assert o.shape == (0, 4) and o.maxshape == (None, 4) and o.chunks == (8000, 1) and o.compression is None
)PY");

    // The header as the HDF5 tools print it, against the reviewed copy.
    expect_golden_header(path, "v5_one_sensor.h5dump");
}

// With compression on, each of the seven sensor and orientation datasets carries exactly two
// filters: scale-offset first, then deflate at level 5.
TEST_F(V5Layout, CompressedDatasetsCarryScaleOffsetThenDeflate) {
    wmtk_device_info_t info = v2_info("C1");
    const std::string path = dir.file("compressed.h5");
    // The fourth argument is the compression flag; here it is the only flag set.
    const hid_t file = wmtk_create_file_hdf_v2(path.c_str(), &info, 1, true, false);
    ASSERT_GE(file, 0);
    ASSERT_EQ(wmtk_close_file_hdf(file), 0);
    // In HDF5's scale-offset parameters, mode 0 is decimal scaling with the factor as the kept
    // decimal digits. So Accelerometer, Magnetometer, Barometer and Temperature keep 4, Gyroscope
    // 5 and Orientation 6. Time uses mode 2, the integer mode, and factor 0 lets the filter pick
    // the bit width.
    expect_h5py(path, R"PY(
f = h5py.File(path, "r")
want = {"Sensors/C1/Accelerometer": (0, 4), "Sensors/C1/Gyroscope": (0, 5), "Sensors/C1/Magnetometer": (0, 4),
        "Sensors/C1/Barometer": (0, 4), "Sensors/C1/Temperature": (0, 4), "Sensors/C1/Time": (2, 0),
        "Processed/C1/Orientation": (0, 6)}
for name, (mode, factor) in want.items():
    p = f[name].id.get_create_plist()
    assert p.get_nfilters() == 2, name
    so = p.get_filter(0)
    assert so[0] == h5py.h5z.FILTER_SCALEOFFSET, (name, so)
    assert so[2][0] == mode and so[2][1] == factor, (name, so)
    dfl = p.get_filter(1)
    assert dfl[0] == h5py.h5z.FILTER_DEFLATE and dfl[2][0] == 5, (name, dfl)
)PY");
}

// Only the all-sensors flag adds AccelerometerHigh and AccelerometerLow. The Raw twins also need
// both raw SD logging and the accelerometer enabled, and none of the extra datasets carries
// attributes.
TEST_F(V5Layout, AllSensorsAddsTheAccelerometerPairsAndTheRawPairOnlyWithRawLogging) {
    struct Case {
        uint32_t raw_logging;
        uint32_t accel_enabled;
        const char* expected;
    };
    const Case cases[] = {
        {0, 1, "['AccelerometerHigh', 'AccelerometerLow']"},
        {1, 1, "['AccelerometerHigh', 'AccelerometerHighRaw', 'AccelerometerLow', 'AccelerometerLowRaw']"},
        {1, 0, "['AccelerometerHigh', 'AccelerometerLow']"},
    };
    // Every case writes to the same all.h5. This relies on creation replacing an existing file,
    // which the replacement test below checks.
    for (const Case& c : cases) {
        wmtk_device_info_t info = v2_info("S1");
        info.v2_config.config_values[CONFIG_V2_ENABLE_RAW_SD_DATA_LOGGING] = c.raw_logging;
        info.v2_config.config_values[CONFIG_V2_ENABLE_ACCEL] = c.accel_enabled;
        const std::string path = dir.file("all.h5");
        // The fifth argument set to true asks for the extra accelerometer datasets.
        const hid_t file = wmtk_create_file_hdf_v2(path.c_str(), &info, 1, false, true);
        ASSERT_GE(file, 0);
        ASSERT_EQ(wmtk_close_file_hdf(file), 0);
        // The expected Python list text is spliced into the script and compared with str() of the
        // sorted names. The base Accelerometer dataset is excluded, so only the extras are
        // counted.
        expect_h5py(path, std::string(R"PY(
f = h5py.File(path, "r")
got = sorted(k for k in f["Sensors/S1"].keys() if k.startswith("Accelerometer") and k != "Accelerometer")
assert str(got) == ")PY") + c.expected +
                              R"PY(", got
for k in got:
    assert len(f["Sensors/S1"][k].attrs) == 0
)PY");
    }
}

// Each refused creation returns -1, logs its reason and leaves nothing at the path. A monitor
// count of zero or below is refused, as is a case id that is empty, is "." or "..", contains '/',
// or contains a tab.
TEST_F(V5Layout, RefusedCreationsLeaveNoFile) {
    struct Case {
        const char* case_id;
        int n_monitors;
        const char* message;
    };
    const Case cases[] = {
        {"OK1", 0, "ERROR: nMonitors <= 0\n"},
        {"OK1", -3, "ERROR: nMonitors <= 0\n"},
        {"a/b", 1, "Invalid case id 'a/b' for an HDF5 group\n"},
        {".", 1, "Invalid case id '.' for an HDF5 group\n"},
        {"..", 1, "Invalid case id '..' for an HDF5 group\n"},
        {"", 1, "Invalid case id '' for an HDF5 group\n"},
        {"tab\there", 1, "Invalid case id 'tab\there' for an HDF5 group\n"},
    };
    for (const Case& c : cases) {
        // A new LogCapture is built for each case, so the message search looks only at text from
        // that case's call.
        LogCapture log;
        wmtk_device_info_t info = v2_info(c.case_id);
        const std::string path = dir.file("refused.h5");
        // Streaming the case id makes a failing expectation name its case.
        EXPECT_EQ(wmtk_create_file_hdf_v2(path.c_str(), &info, c.n_monitors, false, false), -1) << c.case_id;
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        // All cases share refused.h5, so a file left behind by any case would also fail every
        // later one.
        EXPECT_FALSE(std::filesystem::exists(path)) << c.case_id;
    }
}

// Creation must truncate an existing non-HDF5 file. A case id that fills its field with no
// terminator is cut to its first fifteen characters.
TEST_F(V5Layout, ExistingFileIsReplacedAndLongCaseIdsKeepFifteenCharacters) {
    const std::string path = dir.file("replace.h5");
    {
        // Plain text is written so that the path already holds a file that HDF5 cannot open.
        std::ofstream old(path);
        old << "not an HDF5 file";
    }
    wmtk_device_info_t info = v2_info("");
    // The sixteen letters leave no NUL, and the groups expected below are named ABCDEFGHIJKLMNO,
    // the first fifteen.
    std::memcpy(info.case_id, "ABCDEFGHIJKLMNOP", 16);  // no terminator
    const hid_t file = wmtk_create_file_hdf_v2(path.c_str(), &info, 1, false, false);
    ASSERT_GE(file, 0);
    ASSERT_EQ(wmtk_close_file_hdf(file), 0);
    expect_h5py(path, R"PY(
f = h5py.File(path, "r")
assert list(f["Sensors"].keys()) == ["ABCDEFGHIJKLMNO"], list(f["Sensors"].keys())
assert list(f["Processed"].keys()) == ["ABCDEFGHIJKLMNO"]
)PY");
}

// Setting have_sk_data on the RQ1234 entry adds a twin group SK1234 next to it. The entry's own
// labels are rewritten from the foot side found in Label 0. "Right foot" gives "Right Ankle" and
// "RIGHT_ANKLE", "Left" gives "Left Ankle" and "LEFT_ANKLE", and "Hip" stays as it is, keeps
// "label 1" and logs a warning.
TEST_F(V5Layout, SockEntryGetsATwinGroupAndAnkleLabels) {
    struct Case {
        const char* label0;
        const char* own0;
        const char* own1;
    };
    const Case cases[] = {
        {"Right foot", "Right Ankle", "RIGHT_ANKLE"}, {"Left", "Left Ankle", "LEFT_ANKLE"}, {"Hip", "Hip", "label 1"}};
    for (const Case& c : cases) {
        LogCapture log;
        // Only the first entry is a sock, so P2 must keep its default labels.
        wmtk_device_info_t info[2] = {v2_info("RQ1234"), v2_info("P2")};
        info[0].have_sk_data = true;
        // The length of 24 matches the S24 string type the layout test expects for the label
        // attributes.
        set_text(info[0].v2_config.labels[0], 24, c.label0);
        const std::string path = dir.file("sock.h5");
        const hid_t file = wmtk_create_file_hdf_v2(path.c_str(), info, 3, false, false);
        ASSERT_GE(file, 0);
        ASSERT_EQ(wmtk_close_file_hdf(file), 0);
        // Creation rewrites the caller's info array in place, so the new labels can be read back
        // straight from info[0].
        EXPECT_STREQ(info[0].v2_config.labels[0], c.own0);
        EXPECT_STREQ(info[0].v2_config.labels[1], c.own1);
        if (std::string(c.label0) == "Hip") {
            EXPECT_NE(log.text().find("Unexpected label format for instrumented sock"), std::string::npos);
        }
        // The twin group keeps the original Label 0 and the default Label 1, while the sock's own
        // group stores the rewritten pair.
        expect_h5py(path, std::string(R"PY(
f = h5py.File(path, "r")
assert sorted(f["Sensors"].keys()) == ["P2", "RQ1234", "SK1234"], list(f["Sensors"].keys())
assert sorted(f["Processed"].keys()) == ["P2", "RQ1234", "SK1234"]
own = f["Sensors/RQ1234/Configuration"].attrs
twin = f["Sensors/SK1234/Configuration"].attrs
assert own["Label 0"] == b")PY") +
                              c.own0 + R"PY(" and own["Label 1"] == b")PY" + c.own1 + R"PY("
assert twin["Label 0"] == b")PY" +
                              c.label0 + R"PY(" and twin["Label 1"] == b"label 1"
assert f["Sensors/P2/Configuration"].attrs["Label 0"] == b"label 0"
)PY");
    }
}

}  // namespace
