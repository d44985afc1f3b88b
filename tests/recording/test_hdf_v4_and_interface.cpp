// Version 4 recordings and the HDF5 output interface (layout by the first entry's generation).
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_time.h"
#include "support/log_capture.h"
#include "recording/hdf/data_app_hdf_dispatch.h"
#include "recording/hdf_test_support.h"
#include "support/device_info_builders.h"

using wmtk_test::LogCapture;

using namespace hdf_test;

namespace {

// Builds a first-generation device entry with all three sensor families on. The two calibration
// blobs get different fills, 0xF0 and 0x0A, so the layout check can tell which one a group stored.
// With both versions at 6 it expects 0x0A. With the user version lowered to 5 it expects 0xF0.
wmtk_device_info_t v1_info(const char* case_id, uint32_t device_id) {
    wmtk_device_info_t info = wmtk_test::first_generation_info(case_id, device_id);
    set_text(info.device_label, sizeof(info.device_label), "Left Wrist");
    info.accelerometer_enabled_flag = info.gyroscope_enabled_flag = info.magnetometer_enabled_flag = true;
    info.time_good_flag = true;
    info.recording_mode = RECORDING_MODE_MESH;
    info.data_mode = DATA_MODE_LOGGED;
    info.calibration_version_number = 6;
    info.user_calibration_version_number = 6;
    for (int i = 0; i < 2048; ++i) {
        info.calibration_binary_blob[i] = 0xF0;
        info.user_calibration_binary_blob[i] = 0x0A;
    }
    // Minutes from UTC: the layout check expects LocalTimeOffset -480 × 60 × 1 000 000 = -28 800
    // 000 000 microseconds.
    info.timezone = -480;
    set_text(info.timezone_string, sizeof(info.timezone_string), "America/Los_Angeles");
    set_text(info.firmware_version_string1, 256, "fw one");
    set_text(info.firmware_version_string2, 256, "2013-01-02-build");
    set_text(info.firmware_version_string3, 256, "radio 3");
    // Eight characters, which the layout check expects in an S9 RawFileVersion attribute, one byte
    // more than the text.
    set_text(info.sd_file_version, sizeof(info.sd_file_version), "WMTK0007");
    return info;
}

// A second-generation record with its own sync cleared and the fields that only a first-generation
// layout stores filled in. Each has a distinctive value that the h5py checks look for: 1234.5 in
// Raw/Temperature, 77 in the fourth column of Raw/Magnetometers, 0.5 in Filtered/Gyroscopes.
wmtk_record_t v1_record_with_extras(int i) {
    wmtk_record_t r = v2_record(i);
    r.v2_sync_val64_us = 0;
    // Record i syncs at 2 560 000 + 20·i counts, so consecutive records are 20 counts apart and
    // every row's value is distinct.
    r.sync_val64 = 2560ull * 1000 + static_cast<uint64_t>(i) * 20;
    r.button_status = static_cast<uint8_t>(i % 2);
    r.flags = 0x12;
    r.opt_select = 3;
    // 40000 + i still fits 16 bits for the indices used here; for i = 500 the check expects
    // OptData 40500.
    r.optional_data = 40000 + i;
    r.temperature_average = 1234.5;
    r.gyro_x_axis = 100;
    r.mag_common_axis = 77;
    r.gyro_x_axis_filtered = 0.5;
    return r;
}

// `first` is both the starting index and the seed of the values, so blocks started at 0 and at 500
// differ row by row.
std::vector<wmtk_record_t> v1_records(int first, int count) {
    std::vector<wmtk_record_t> out;
    for (int i = 0; i < count; ++i) out.push_back(v1_record_with_extras(first + i));
    return out;
}

class V4Recording : public ::testing::Test {
protected:
    scratch_dir dir;
    std::string path = dir.file("v4.h5");
};

// Compressed creation of two devices, then two blocks of 100 rows per device, then a full h5py
// check of attributes, filters, chunking and values.
TEST_F(V4Recording, LayoutWithEveryFamilyCompressed) {
    // The second entry has an empty case id and device id 1234; creation derives "SI-001234" for
    // it and writes it back into this array as both case id and label, as the two expectations
    // show.
    std::vector<wmtk_device_info_t> info = {v1_info("SI-000042", 42), v1_info("", 1234)};
    set_text(info[1].device_label, sizeof(info[1].device_label), "");
    info[0].accelerometer_full_scale_flag = true;
    info[1].calibration_version_number = 6;
    info[1].user_calibration_version_number = 5;
    const int unknown_mode = 7;  // as a stored record may hold it
    std::memcpy(&info[1].recording_mode, &unknown_mode, sizeof(unknown_mode));
    set_text(info[0].device_label, sizeof(info[0].device_label), "");
    std::memcpy(info[0].device_label, "ABCDEFGHIJKLMNOP", 16);  // 16 characters, no terminator
    // Must succeed before the later `info[1]` expectations, since they rely on what creation wrote
    // into the array.
    const hid_t file = wmtk_create_file_hdf3(path.c_str(), info.data(), 2, true, true);
    ASSERT_GE(file, 0);
    EXPECT_STREQ(info[1].case_id, "SI-001234");
    EXPECT_STREQ(info[1].device_label, "SI-001234");

    // Records are passed device after device: 100 rows of the first device, then 100 of the
    // second, matching the count of 100 and the 2 devices in the call.
    std::vector<wmtk_record_t> block = v1_records(0, 100);
    std::vector<wmtk_record_t> second = v1_records(500, 100);
    // These sync values reach the second device's first rows. The check expects SyncValue 2561 and
    // Times 1000390 and 2000000 microseconds, which match 2560 counts per second, truncated.
    second[0].sync_val64 = 2561;
    second[1].sync_val64 = 5120;
    // Beyond 16 bits: the check expects OptData to hold 65535 for this row.
    second[2].optional_data = 70000;
    block.insert(block.end(), second.begin(), second.end());
    // A fresh copy of the second entry, its case id empty again, reaches the same group.
    std::vector<wmtk_device_info_t> fresh = info;
    set_text(fresh[1].case_id, sizeof(fresh[1].case_id), "");
    ASSERT_EQ(wmtk_write_record_list_hdf2(file, fresh.data(), block.data(), 0, 2, 100, true, true, true, true, false),
              0);
    // The second call starts at row 100, so each dataset of both groups reaches 200 rows.
    std::vector<wmtk_record_t> more = v1_records(100, 100);
    std::vector<wmtk_record_t> more2 = v1_records(600, 100);
    // The fourth record of the second device's second block, row 103, becomes the one Annotations
    // entry: "Tag Data: 4242", device 1234, with the Time of that row.
    more2[3].tag_data_isPopulated = true;
    more2[3].tag_data = 4242;
    for (auto& r : more2) r.gyro_isPopulated = false;  // the first record decides for the block
    more.insert(more.end(), more2.begin(), more2.end());
    ASSERT_EQ(wmtk_write_record_list_hdf2(file, fresh.data(), more.data(), 100, 2, 100, true, true, true, true, false),
              0);
    ASSERT_EQ(wmtk_close_file_hdf(file), 0);

    // Among other things, the check expects scale-offset with 3, 4, 2, 8 and 4 decimal digits on
    // calibrated and filtered floats. It expects integer scale-offset on Raw counts, shuffle on
    // Time and SyncValue, and deflate at level 5 except on Raw/Temperature. It also expects chunks
    // of 7680 rows, late allocation and no fill. The second device's gyroscope datasets stop at
    // 100 rows.
    expect_h5py(path, R"PY(
f = h5py.File(path, "r")
assert f.attrs["FileFormatVersion"] == 4
labels = f.attrs["MonitorLabelList"]
assert labels.dtype == np.dtype("S16") and labels.shape == (2,)
assert labels.tolist() == [b"ABCDEFGHIJKLMNO", b"SI-001234"], labels
assert f.attrs["CaseIdList"].tolist() == [b"SI-000042", b"SI-001234"]
ann = f["Annotations"]
assert ann.dtype.names == ("Time", "Device ID", "Annotation") and ann.dtype.itemsize == 2064
assert len(ann) == 1 and ann[0]["Annotation"] == b"Tag Data: 4242" and ann[0]["Device ID"] == 1234
t1 = f["SI-001234/Time"][:]
assert ann[0]["Time"] == t1[103]

g = f["SI-000042"]
assert sorted(k for k in g.keys()) == ["ButtonStatus", "Calibrated", "Filtered", "Raw", "SyncValue", "Time"]
attrs = {"FilteredDataPopulated": "<i4", "SampleRate": "<u4", "DecimationFactor": "<u4", "ModuleID": "<u4",
         "TimeGood": "<i4", "HardwareID": "<i4", "RecordingMode": "|S23", "DataMode": "|S20",
         "AccelerometersEnabled": "<i4", "GyroscopesEnabled": "<i4", "MagnetometersEnabled": "<i4",
         "DecimationBypass": "<i4", "CalibrationVersion": "<u4", "VersionString1": "|S256",
         "VersionString2": "|S256", "VersionString3": "|S256", "CalibratedDataPopulated": "<i4",
         "LocalTimeOffset": "<i8", "LocalTimeOffsetUnits": "|S26", "Timezone": "|S40", "RawDataPopulated": "<i4",
         "CalibrationData": "|u1"}
assert sorted(g.attrs.keys()) == sorted(attrs), sorted(g.attrs.keys())
for name, t in attrs.items():
    assert g.attrs.get_id(name).dtype.str == t, (name, g.attrs.get_id(name).dtype.str)
assert g.attrs["LocalTimeOffset"] == -28800000000 and g.attrs["LocalTimeOffsetUnits"] == b"GMT offset in microseconds"
assert g.attrs["RecordingMode"] == b"Synchronized logging" and g.attrs["DataMode"] == b"Logged to monitor"
assert g.attrs["CalibrationVersion"] == 6 and g.attrs["CalibrationData"][0] == 0x0A
assert g.attrs["CalibrationData"].shape == (2048,) and g.attrs["ModuleID"] == 42
assert g.attrs["Timezone"] == b"America/Los_Angeles" and g.attrs["VersionString2"] == b"2013-01-02-build"
h = f["SI-001234"]
assert h.attrs["RecordingMode"] == b"Unknown" and h.attrs["CalibrationVersion"] == 6
assert h.attrs["CalibrationData"][0] == 0xF0
assert g["Raw"].attrs["RawFileVersion"] == b"WMTK0007" and g["Raw"].attrs.get_id("RawFileVersion").dtype == np.dtype("S9")
acc = g["Calibrated/Accelerometers"]
assert acc.attrs["Range"] == b"6g" and acc.attrs["Gravity"] == 9.806 and acc.attrs["Units"] == b"m/s^2"
assert h["Calibrated/Accelerometers"].attrs["Range"] == b"2g"
assert g["Calibrated/Magnetometers"].attrs["Units"] == b"microtesla"
assert g["Calibrated/Magnetometers"].attrs["EarthFieldMagnitude"] == 53.2
assert g["Raw/Magnetometers"].attrs["EarthFieldMagnitude"] == 53.2 and g["Raw/Accelerometers"].attrs["Gravity"] == 9.806
assert g["Time"].attrs["Units"] == b"Microseconds since 0:00 Jan 1, 1970 UTC"
assert g["SyncValue"].attrs.get_id("Units").dtype == np.dtype("S48")

DS, INT, SH, DF = h5py.h5z.FILTER_SCALEOFFSET, h5py.h5z.FILTER_SCALEOFFSET, h5py.h5z.FILTER_SHUFFLE, h5py.h5z.FILTER_DEFLATE
want = {"Calibrated/Accelerometers": [(DS, 0, 3), (DF, 5)], "Calibrated/Gyroscopes": [(DS, 0, 4), (DF, 5)],
        "Calibrated/Magnetometers": [(DS, 0, 2), (DF, 5)], "Calibrated/Orientation": [(DS, 0, 8), (DF, 5)],
        "Calibrated/Temperature": [(DS, 0, 4), (DF, 5)], "Filtered/Accelerometers": [(DS, 0, 3), (DF, 5)],
        "Filtered/Gyroscopes": [(DS, 0, 4), (DF, 5)], "Filtered/Magnetometers": [(DS, 0, 2), (DF, 5)],
        "Time": [(SH,), (DF, 5)], "SyncValue": [(SH,), (DF, 5)], "ButtonStatus": [(DF, 5)],
        "Raw/Temperature": [(DS, 0, 4)], "Raw/DataFlags": [(INT, 2, 0), (DF, 5)], "Raw/OptData": [(INT, 2, 0), (DF, 5)],
        "Raw/Accelerometers": [(INT, 2, 0), (DF, 5)], "Raw/Gyroscopes": [(INT, 2, 0), (DF, 5)],
        "Raw/Magnetometers": [(INT, 2, 0), (DF, 5)]}
for name, filters in want.items():
    d = g[name]
    p = d.id.get_create_plist()
    got = [p.get_filter(i) for i in range(p.get_nfilters())]
    assert len(got) == len(filters), (name, got)
    for (fid, flags, values, _), w in zip(got, filters):
        assert fid == w[0], (name, got)
        if fid == DS:
            assert values[0] == w[1] and values[1] == w[2], (name, values)
        if fid == DF:
            assert values[0] == 5
    cols = 4 if name in ("Raw/Magnetometers", "Calibrated/Orientation") else 3 if len(d.shape) == 2 else None
    assert d.chunks == ((7680, 1) if cols else (7680,)), (name, d.chunks)
    assert d.maxshape == ((None, cols) if cols else (None,))
    assert p.get_alloc_time() == h5py.h5d.ALLOC_TIME_LATE and p.get_fill_time() == h5py.h5d.FILL_TIME_NEVER
types = {"Raw/DataFlags": "<u2", "Raw/OptData": "<u2", "Raw/Accelerometers": "<u2", "ButtonStatus": "|u1",
         "Time": "<u8", "SyncValue": "<u8"}
for name, t in types.items():
    assert g[name].dtype.str == t, name

t = h["Time"][:]
assert len(t) == 200 and t[0] == 1000390 and t[1] == 2000000, t[:3]
assert h["SyncValue"][0] == 2561
assert h["Raw/OptData"][2] == 65535 and h["Raw/OptData"][0] == 40500
assert h["Raw/DataFlags"][0] == 0x312
assert h["Raw/Magnetometers"][5].tolist()[3] == 77
for name in ["Time", "SyncValue", "ButtonStatus", "Calibrated/Accelerometers", "Calibrated/Orientation",
             "Calibrated/Temperature", "Filtered/Magnetometers", "Raw/Temperature", "Raw/Gyroscopes"]:
    assert g[name].shape[0] == 200, name
assert h["Calibrated/Gyroscopes"].shape[0] == 100 and h["Filtered/Gyroscopes"].shape[0] == 100
assert h["Raw/Gyroscopes"].shape[0] == 100 and h["Time"].shape[0] == 200
assert abs(g["Filtered/Gyroscopes"][3, 0] - 0.5) < 1e-4 and abs(g["Raw/Temperature"][7] - 1234.5) < 1e-4
)PY");
}

// Creation without compression arguments. The first-generation groups appear only on the first
// write: a file closed unwritten holds only Annotations.
TEST_F(V4Recording, FamiliesFollowTheFlagsAndUncompressedHasNoFilter) {
    std::vector<wmtk_device_info_t> info = {v1_info("M1", 1)};
    const std::string empty = dir.file("empty.h5");
    const hid_t unwritten = wmtk_create_file_hdf(empty.c_str(), info.data(), 1);
    ASSERT_GE(unwritten, 0);
    ASSERT_EQ(wmtk_close_file_hdf(unwritten), 0);
    expect_h5py(empty, R"PY(
f = h5py.File(path, "r")
assert list(f.keys()) == ["Annotations"] and f.attrs["FileFormatVersion"] == 4
)PY");
    // Three blocks of 10 rows with one set of family flags, then a block asking for a family the
    // first blocks never created.
    const hid_t file = wmtk_create_file_hdf(path.c_str(), info.data(), 1);
    ASSERT_GE(file, 0);
    ASSERT_EQ(wmtk_write_record_list_hdf(file, info.data(), v1_records(0, 10).data(), 0, 1, 10, false, true, false), 0);
    ASSERT_EQ(wmtk_write_record_list_hdf(file, info.data(), v1_records(10, 10).data(), 10, 1, 10, false, true, false),
              0);
    // Other flags than the first block's: the group asked for is missing.
    EXPECT_EQ(wmtk_write_record_list_hdf(file, info.data(), v1_records(20, 10).data(), 20, 1, 10, true, true, false),
              20);
    ASSERT_EQ(wmtk_close_file_hdf(file), 0);
    // No filter on any dataset. Every dataset has 30 rows, so the refused third block still added
    // its rows to the datasets it reached before failing.
    expect_h5py(path, R"PY(
g = h5py.File(path, "r")["M1"]
assert sorted(g.keys()) == ["ButtonStatus", "Calibrated", "SyncValue", "Time"], list(g.keys())
assert g.attrs["FilteredDataPopulated"] == 0 and g.attrs["RawDataPopulated"] == 0
assert g.attrs["CalibratedDataPopulated"] == 1
def check(name, obj):
    if isinstance(obj, h5py.Dataset):
        assert obj.id.get_create_plist().get_nfilters() == 0, name
        assert obj.shape[0] == 30, (name, obj.shape)  # the refused block's rows before "Raw" stay
g.visititems(check)
)PY");
}

// A file opened read-only takes the writer's calls. 10 + 7660 = 7670 rows stay below one 7680-row
// chunk, and that write returns 0.
TEST_F(V4Recording, BufferedFailuresOfAReadOnlyFileReachACaller) {
    std::vector<wmtk_device_info_t> info = {v1_info("R1", 1)};
    const hid_t made = wmtk_create_file_hdf(path.c_str(), info.data(), 1);
    ASSERT_EQ(wmtk_write_record_list_hdf(made, info.data(), v1_records(0, 10).data(), 0, 1, 10, false, true, true), 0);
    ASSERT_EQ(wmtk_close_file_hdf(made), 0);
    for (const bool chunk : {true, false}) {
        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        ASSERT_GE(file, 0);
        // Returns 0 although the file cannot be written, so the failure can only surface later.
        EXPECT_EQ(
            wmtk_write_record_list_hdf(file, info.data(), v1_records(10, 7660).data(), 10, 1, 7660, false, true, true),
            0);
        // Ten more rows reach 7680 and fill the first chunk, and this write returns 20. Without
        // it, the same failure shows up at close.
        if (chunk) {
            EXPECT_EQ(wmtk_write_record_list_hdf(file, info.data(), v1_records(7670, 10).data(), 7670, 1, 10, false,
                                                 true, true),
                      20);
        }
        // Close returns 20 in both passes: the rows accepted earlier fail when they finally reach
        // the read-only file.
        EXPECT_EQ(wmtk_close_file_hdf(file), 20);
    }
}

// A case id with a slash and a path in a missing directory both yield -1. The first leaves no
// file, and neither leaves any HDF5 object open.
TEST_F(V4Recording, RefusedCreationsAndCloses) {
    std::vector<wmtk_device_info_t> info = {v1_info("a/b", 1)};
    EXPECT_EQ(wmtk_create_file_hdf(path.c_str(), info.data(), 1), -1);
    EXPECT_FALSE(std::filesystem::exists(path));
    info[0] = v1_info("OK", 1);
    EXPECT_EQ(wmtk_create_file_hdf(dir.file("missing/dir/x.h5").c_str(), info.data(), 1), -1);
    EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0);
    // An id that is no open file is answered with 20 rather than 0.
    EXPECT_EQ(wmtk_close_file_hdf(123456), 20);  // not a file
}

class OutputInterface : public ::testing::Test {
protected:
    scratch_dir dir;
    std::string path = dir.file("out.h5");
};

// The hardware id of the first entry chooses the format for the whole file; the second,
// first-generation entry does not. From the four cases, 2048 and 2303 give version 5, while 0 and
// 2304 give version 4.
TEST_F(OutputInterface, LayoutFollowsTheFirstEntrysGeneration) {
    struct Case {
        uint32_t hardware_id;
        int version;
    };
    for (const Case c : {Case{2048, 5}, Case{2303, 5}, Case{0, 4}, Case{2304, 4}}) {
        std::vector<wmtk_device_info_t> info = {v2_info("G1"), v1_info("G2", 2)};
        info[0].hardware_id = c.hardware_id;
        const hid_t file = wmtk_create_file_hdf(path.c_str(), info.data(), 2);
        ASSERT_GE(file, 0);
        ASSERT_EQ(wmtk_close_file_hdf(file), 0);
        expect_h5py(path, "assert h5py.File(path, 'r').attrs['FileFormatVersion'] == " + std::to_string(c.version));
    }
    // Unlike version 4, a version 5 file has its sensor datasets right after creation. Compressed
    // creation puts two filters on Gyroscope, uncompressed none.
    for (const bool compress : {false, true}) {
        std::vector<wmtk_device_info_t> info = {v2_info("C1")};
        const hid_t file = compress ? wmtk_create_file_hdf2(path.c_str(), info.data(), 1, true)
                                    : wmtk_create_file_hdf(path.c_str(), info.data(), 1);
        ASSERT_GE(file, 0);
        ASSERT_EQ(wmtk_close_file_hdf(file), 0);
        expect_h5py(path,
                    "f = h5py.File(path, 'r')\nassert f['Sensors/C1/Gyroscope'].id.get_create_plist()"
                    ".get_nfilters() == " +
                        std::string(compress ? "2" : "0"));
    }
}

// Bad arguments: a device count of zero or less, a null path or a null info array make creation
// return -1. Only the count case is checked for its log line and for leaving no file.
TEST_F(OutputInterface, ArgumentsAreChecked) {
    std::vector<wmtk_device_info_t> info = {v2_info("A1")};
    for (const int n : {0, -2}) {
        LogCapture log;
        EXPECT_EQ(wmtk_create_file_hdf3(path.c_str(), info.data(), n, false, false), -1);
        EXPECT_NE(log.text().find("Attempted to create a file containing no sensor data."), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_EQ(wmtk_create_file_hdf(nullptr, info.data(), 1), -1);
    EXPECT_EQ(wmtk_create_file_hdf(path.c_str(), nullptr, 1), -1);
    const hid_t file = wmtk_create_file_hdf(path.c_str(), info.data(), 1);
    ASSERT_GE(file, 0);
    std::vector<wmtk_record_t> records = v2_records(0, 10);
    // A null info array or a null record array makes the block writer return 33, and the file
    // still closes with 0.
    EXPECT_EQ(wmtk_write_record_list_hdf2(file, nullptr, records.data(), 0, 1, 10, false, true, false, false, false),
              33);
    EXPECT_EQ(wmtk_write_record_list_hdf2(file, info.data(), nullptr, 0, 1, 10, false, true, false, false, false), 33);
    EXPECT_EQ(wmtk_close_file_hdf(file), 0);
}

// Five single-row writes for both devices, then a 10-row block from row 5, give 15 rows per
// dataset, in both generations.
TEST_F(OutputInterface, OneRowPerDevicePerCallAndBlocksInRowOrder) {
    for (const bool second_generation : {true, false}) {
        std::vector<wmtk_device_info_t> info =
            second_generation ? std::vector<wmtk_device_info_t>{v2_info("D1"), v2_info("D2")}
                              : std::vector<wmtk_device_info_t>{v1_info("D1", 1), v1_info("D2", 2)};
        const hid_t file = wmtk_create_file_hdf(path.c_str(), info.data(), 2);
        ASSERT_GE(file, 0);
        for (int row = 0; row < 5; ++row) {
            // One record per device per call: D1 gets record `row`, D2 gets 100 + `row`, so D2's
            // row 4 holds record 104.
            std::vector<wmtk_record_t> set = {v1_record_with_extras(row), v1_record_with_extras(100 + row)};
            ASSERT_EQ(wmtk_write_record_hdf2(file, info.data(), set.data(), row, 2, false, true, false, false), 0);
        }
        std::vector<wmtk_record_t> block = v1_records(5, 10);
        std::vector<wmtk_record_t> block2 = v1_records(105, 10);
        block.insert(block.end(), block2.begin(), block2.end());
        ASSERT_EQ(wmtk_write_record_list_hdf(file, info.data(), block.data(), 5, 2, 10, false, true, false), 0);
        ASSERT_EQ(wmtk_close_file_hdf(file), 0);
        // The first-generation layout is checked on SyncValue, whose raw counts are compared
        // directly. The second-generation Time is compared against the same counts converted to
        // microseconds.
        const std::string time = second_generation ? "Sensors/D2/Time" : "D2/SyncValue";
        expect_h5py(path,
                    "f = h5py.File(path, 'r')\nt = f['" + time +
                        "'][:]\n"
                        "assert len(t) == 15, t\n"
                        "assert t[4] == " +
                        std::to_string(second_generation ? wmtk_sync_counts_to_us(v1_record_with_extras(104).sync_val64)
                                                         : v1_record_with_extras(104).sync_val64) +
                        ", t");
    }
}

}  // namespace
