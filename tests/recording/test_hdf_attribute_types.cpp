// Attributes of both layouts stored in other types than the kit's writers give them: a number
// converts when it is whole and fits its field, whatever integer, enumeration or float holds it;
// a text, a fraction, a value out of range or a number where a text belongs is refused, naming
// the file, the object, the attribute and its stored type.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <wmtk/wmtk.h>

#include "recording/hdf_test_support.h"
#include "support/log_capture.h"

namespace wmtk_test {
namespace attribute_types {
namespace {

enum class stored { u8, i32, u32, i64be, f32, f64, boolean, text, vtext };

// Replaces attribute `name` of `object` with one value of the stored type.
void put_attribute(const std::string& file, const char* object, const char* name, stored kind, double number,
                   const char* text) {
    const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    const hid_t o = H5Oopen(f, object, H5P_DEFAULT);
    ASSERT_GE(o, 0);
    if (H5Aexists(o, name) > 0) {
        ASSERT_GE(H5Adelete(o, name), 0);
    }
    hid_t type = -1, memory = -1;
    bool own = false;
    const int8_t flag = static_cast<int8_t>(number);
    const uint8_t u8 = static_cast<uint8_t>(number);
    const int32_t i32 = static_cast<int32_t>(number);
    const uint32_t u32 = static_cast<uint32_t>(number);
    const int64_t i64 = static_cast<int64_t>(number);
    const float f32 = static_cast<float>(number);
    const void* value = &number;
    switch (kind) {
        case stored::u8: type = H5T_STD_U8LE, memory = H5T_NATIVE_UINT8, value = &u8; break;
        case stored::i32: type = H5T_STD_I32LE, memory = H5T_NATIVE_INT32, value = &i32; break;
        case stored::u32: type = H5T_STD_U32LE, memory = H5T_NATIVE_UINT32, value = &u32; break;
        case stored::i64be: type = H5T_STD_I64BE, memory = H5T_NATIVE_INT64, value = &i64; break;
        case stored::f32: type = H5T_IEEE_F32LE, memory = H5T_NATIVE_FLOAT, value = &f32; break;
        case stored::f64: type = H5T_IEEE_F64LE, memory = H5T_NATIVE_DOUBLE; break;
        case stored::boolean: {  // as h5py stores a bool
            type = memory = H5Tenum_create(H5T_NATIVE_INT8);
            own = true;
            const int8_t no = 0, yes = 1;
            H5Tenum_insert(type, "FALSE", &no);
            H5Tenum_insert(type, "TRUE", &yes);
            value = &flag;
            break;
        }
        case stored::text:
            type = memory = H5Tcopy(H5T_C_S1);
            own = true;
            H5Tset_size(type, std::strlen(text));
            value = text;
            break;
        case stored::vtext:
            type = memory = H5Tcopy(H5T_C_S1);
            own = true;
            H5Tset_size(type, H5T_VARIABLE);
            value = &text;
            break;
    }
    const hid_t space = H5Screate(H5S_SCALAR);
    const hid_t a = H5Acreate2(o, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(a, 0);
    EXPECT_GE(H5Awrite(a, memory, value), 0);
    H5Aclose(a);
    H5Sclose(space);
    if (own) H5Tclose(type);
    H5Oclose(o);
    H5Fclose(f);
}

struct attribute_case {
    bool v5;
    const char* object;
    const char* name;
    stored kind;
    double number;
    const char* text;
    int status;
    std::string expected;  // in the CSV text on success, in the log otherwise
};

TEST(HdfAttributeTypes, NumbersConvertWholeAndInRangeEverythingElseIsRefused) {
    hdf_test::scratch_dir dir;
    const char* v1 = "/SI-000042";
    const char* v2 = "/Sensors/AB-000001/Configuration";
    const attribute_case cases[] = {
        {false, v1, "SampleRate", stored::u8, 100, nullptr, 0, "Sample Rate=100,"},
        {false, v1, "SampleRate", stored::i64be, 1000, nullptr, 0, "Sample Rate=1000,"},
        {false, v1, "SampleRate", stored::f64, 128, nullptr, 0, "Sample Rate=128,"},
        {false, v1, "SampleRate", stored::f64, 128.5, nullptr, 20,
         "refused: its value 128.5 (a floating-point number of 8 bytes) is not a whole number"},
        {false, v1, "SampleRate", stored::text, 0, "128", 20,
         "refused: it is a string of 3 bytes, where a whole number from 0 to 65535 belongs"},
        {false, v1, "SampleRate", stored::u32, 70000, nullptr, 20,
         "refused: its value 70000 (an unsigned integer of 4 bytes) lies outside 0 to 65535"},
        {false, v1, "TimeGood", stored::boolean, 1, nullptr, 0, "Time Good=1,"},
        {false, v1, "TimeGood", stored::i32, 256, nullptr, 20, "lies outside 0 to 255"},
        {false, v1, "CalibrationVersion", stored::i32, -1, nullptr, 20, "lies outside 0 to 4294967295"},
        {false, v1, "DecimationFactor", stored::f32, 2, nullptr, 0, "Decimation Factor=2,"},
        {false, v1, "HardwareID", stored::u32, 4294967295.0, nullptr, 0, "Sample Rate="},
        {false, v1, "AccelerometersEnabled", stored::text, 0, "1", 20, "where a whole number from 0 to 255 belongs"},
        {false, v1, "ModuleID", stored::f64, 7.5, nullptr, 20, "is not a whole number"},
        {false, v1, "VersionString1", stored::i32, 3, nullptr, 20,
         "refused: it is a signed integer of 4 bytes, where a text belongs"},
        {false, v1, "VersionString1", stored::vtext, 0, "abc", 0, "Version String1=abc,"},
        {true, v2, "Label 0", stored::vtext, 0, "knee", 0, ",knee,"},
        {false, "/", "FileFormatVersion", stored::f64, 4, nullptr, 0, "Sample Rate="},
        {true, "/", "FileFormatVersion", stored::f32, 5, nullptr, 0, "Format=7,AB-000001"},
        {false, "/", "FileFormatVersion", stored::text, 0, "4", 20,
         "refused: it is a string of 1 bytes, where a whole number from 0 to 2147483647 belongs"},
        {true, v2, "Label 0", stored::u32, 5, nullptr, 20,
         "refused: it is an unsigned integer of 4 bytes, where a text belongs"},
        {false, "/", "CaseIdList", stored::i32, 1, nullptr, 20,
         "refused: it is a signed integer of 4 bytes, where a list of texts belongs"},
    };
    for (const attribute_case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(static_cast<int>(c.kind)));
        const std::string h5 = dir.file("types.h5"), csv = dir.file("types.csv");
        hdf_test::write_small_recording(h5, c.v5, 16);  // every metadata line
        put_attribute(h5, c.object, c.name, c.kind, c.number, c.text);
        LogCapture log;
        EXPECT_EQ(wmtk_convert_h5_to_csv(h5.c_str(), csv.c_str(), ','), c.status) << log.text();
        if (c.status == 0) {
            EXPECT_NE(hdf_test::read_text(csv).find(c.expected), std::string::npos) << hdf_test::read_text(csv);
        } else {
            const std::string line = "HDF5 file " + h5 + ": attribute \"" + c.name + "\" of " + c.object + " refused: ";
            EXPECT_TRUE(log.contains(line)) << log.text();
            EXPECT_TRUE(log.contains(c.expected)) << log.text();
        }
        std::filesystem::remove(csv);
    }
}

// "Sensor Type" that is there but not an IMU's text skips its group; the calibration's version is
// a number like the rest.
TEST(HdfAttributeTypes, SecondGenerationSensorTypeAndCalibrationVersion) {
    hdf_test::scratch_dir dir;
    const std::string h5 = dir.file("types.h5"), csv = dir.file("types.csv");
    hdf_test::write_small_recording(h5, true, 4);
    put_attribute(h5, "/Sensors/AB-000001", "Sensor Type", stored::i32, 1, nullptr);
    LogCapture log;
    int n = 0;
    EXPECT_EQ(wmtk_get_hdf_device_list(h5.c_str(), nullptr, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(log.contains("refused")) << log.text();
    put_attribute(h5, "/Sensors/AB-000001", "Sensor Type", stored::vtext, 0, "IMU");
    EXPECT_EQ(wmtk_get_hdf_device_list(h5.c_str(), nullptr, &n), 0);
    EXPECT_EQ(n, 1);
    wmtk_sensor_compensation_t comp{};
    put_attribute(h5, "/Sensors/AB-000001", "User Calibration Version", stored::text, 0, "1");
    log.clear();
    EXPECT_EQ(wmtk_read_hdf_calibration_data(h5.c_str(), "AB-000001", &comp), 20);
    EXPECT_TRUE(log.contains("HDF5 file " + h5 +
                             ": attribute \"User Calibration Version\" of /Sensors/AB-000001 refused: it is a string"))
        << log.text();
}

// An attribute that is there but that HDF5 cannot open (its datatype's class byte damaged) is no
// absent "Sensor Type": the file is refused, never converted without that sensor.
TEST(HdfAttributeTypes, AnUnreadableSensorTypeRefusesTheFile) {
    hdf_test::scratch_dir dir;
    const std::string h5 = dir.file("damaged.h5"), csv = dir.file("damaged.csv");
    hdf_test::write_small_recording(h5, true, 4, 2);
    std::string bytes = hdf_test::read_text(h5);
    const std::string name("Sensor Type\0", 12);
    const size_t at = bytes.rfind(name);
    ASSERT_NE(at, std::string::npos);
    const size_t type = bytes.find('\x13', at + name.size());  // version 1, class string
    ASSERT_LT(type, at + name.size() + 8);
    bytes[type] = '\x1f';
    std::ofstream(h5, std::ios::binary | std::ios::trunc) << bytes;
    LogCapture log;
    int n = 0;
    EXPECT_EQ(wmtk_get_hdf_device_list(h5.c_str(), nullptr, &n), 20);
    EXPECT_EQ(wmtk_convert_h5_to_csv(h5.c_str(), csv.c_str(), ','), 20);
    EXPECT_FALSE(std::filesystem::exists(csv));
    EXPECT_EQ(log.count("HDF5 file " + h5 + ": attribute \"Sensor Type\" of /Sensors/AB-00000"), 2) << log.text();
    EXPECT_TRUE(log.contains(" refused: it cannot be read (")) << log.text();
}

// A sensor without its orientation converts with zeros; when /Processed holds a member that names
// no sensor (a damaged name), a warning names the file, the sensor and the member.
TEST(HdfAttributeTypes, AnOrientationUnderAnotherNameIsSaid) {
    hdf_test::scratch_dir dir;
    const std::string h5 = dir.file("moved.h5"), csv = dir.file("moved.csv");
    for (const bool renamed : {true, false}) {
        SCOPED_TRACE(renamed ? "renamed" : "removed");
        hdf_test::write_small_recording(h5, true, 4, 2);
        const hid_t f = H5Fopen(h5.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
        ASSERT_GE(f, 0);
        if (renamed) {
            EXPECT_GE(H5Lmove(f, "/Processed/AB-000002", f, "/Processed/AB-0000\x01\x32", H5P_DEFAULT, H5P_DEFAULT), 0);
        } else {
            EXPECT_GE(H5Ldelete(f, "/Processed/AB-000002", H5P_DEFAULT), 0);
        }
        H5Fclose(f);
        LogCapture log;
        EXPECT_EQ(wmtk_convert_h5_to_csv(h5.c_str(), csv.c_str(), ','), 0);
        const std::string warning = "HDF5 file " + h5 +
                                    ": sensor AB-000002 has no /Processed/AB-000002/Orientation, and /Processed "
                                    "holds \"AB-0000\x01\x32\", which names no sensor; the sensor's orientation is "
                                    "written as 0\n";
        EXPECT_EQ(log.contains("WRN: " + warning), renamed) << log.text();
        EXPECT_EQ(log.count("which names no sensor"), renamed ? 1 : 0);
    }
}

}  // namespace
}  // namespace attribute_types
}  // namespace wmtk_test
