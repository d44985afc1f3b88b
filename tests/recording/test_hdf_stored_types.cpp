// Stored types whose bit layout lies outside their size (the kit's own recordings with one datatype
// message rewritten, hdf_damaged_types.h) are refused before HDF5 converts a value of them, which
// would read past the value: attributes and datasets alike, a compound's members each, with a line
// naming the file, the object and what is wrong; a layout one unit past a bound is refused where
// the same layout at the bound passes. Every layout HDF5 itself builds passes.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <filesystem>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "recording/hdf/wmtk_hdf_input.h"
#include "recording/hdf_damaged_types.h"
#include "recording/hdf_test_support.h"
#include "support/log_capture.h"

namespace wmtk_test {
namespace stored_types {
namespace {

using hdf_test::type_damage;

// The entry points a row calls.
enum class reader { file_format, to_csv, samples, timestamps, reprocess, table };

// What `call` returns for the recording `h5` (the file format version for file_format, else a
// status).
int call(reader r, const std::string& h5, const std::string& csv) {
    std::vector<double> values(64, -1.0);
    std::vector<uint64_t> times(16, 7);
    int start[2] = {0, 0}, shape[2] = {4, 3}, stride[2] = {1, 1};
    switch (r) {
        case reader::file_format: {
            const hid_t f = H5Fopen(h5.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
            const int version = wmtk_read_hdf_file_format(f);
            H5Fclose(f);
            return version;
        }
        case reader::to_csv: return wmtk_convert_h5_to_csv(h5.c_str(), csv.c_str(), ',');
        case reader::samples:
            return wmtk_read_hdf_dataset(h5.c_str(), "AB-000001", "Accelerometers", values.data(), 2, start, shape,
                                         stride);
        case reader::timestamps:
            return wmtk_read_hdf_timestamps(h5.c_str(), "SI-000042", "Time", times.data(), 0, 4, 1);
        case reader::reprocess: return wmtk_reprocess_orientation(const_cast<char*>(h5.c_str()));
        case reader::table: {
            const hid_t f = H5Fopen(h5.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
            shape[0] = 0;
            const int status = wmtk_read_hdf_dataset_internal(f, "/Sensors/AB-000001/Metrics/Battery", values.data(), 1,
                                                              start, shape, stride, H5T_STD_REF_OBJ);
            H5Fclose(f);
            return status;
        }
    }
    return -1;
}

struct damage_case {
    type_damage damage;
    bool v5;
    reader entry;
    int result;
    std::string line;  // after "HDF5 file <file>: "
};

TEST(HdfStoredTypes, LayoutsOutsideTheirSizeAreRefusedBeforeAnyValueIsConverted) {
    hdf_test::scratch_dir dir;
    const std::string version =
        "attribute \"FileFormatVersion\" of / refused: its stored type is damaged: an unsigned "
        "integer of 4 bytes declares 4863 bits of precision from bit 0, outside its 32 bits\n";
    const std::string time =
        "dataset /SI-000042/Time refused: its stored type is damaged: an unsigned integer of 8 "
        "bytes declares 64 bits of precision from bit 64, outside its 64 bits\n";
    const std::string accelerometer =
        "dataset /Sensors/AB-000001/Accelerometer refused: its stored type is damaged: a floating-point number of 8 "
        "bytes has its exponent at bits 200 to 210, outside its 64 bits of precision\n";
    const std::string member =
        "dataset /Sensors/AB-000001/Metrics/Battery refused: its stored type is damaged: "
        "member \"Voltage (mV)\" of a compound of 48 bytes (a signed integer of 4 bytes) ";
    const damage_case cases[] = {
        {type_damage::version_precision, true, reader::file_format, 0, version},
        {type_damage::version_precision, false, reader::to_csv, WMTK_FILE_ERROR, version},
        {type_damage::time_offset, false, reader::timestamps, WMTK_FILE_ERROR, time},
        {type_damage::accelerometer_exponent, true, reader::samples, WMTK_FILE_ERROR, accelerometer},
        {type_damage::accelerometer_exponent, true, reader::to_csv, WMTK_FILE_ERROR, accelerometer},
        {type_damage::accelerometer_exponent, true, reader::reprocess, WMTK_FILE_ERROR, accelerometer},
        {type_damage::wide_exponent, true, reader::samples, WMTK_FILE_ERROR,
         "dataset /Sensors/AB-000001/Accelerometer refused: its stored type is damaged: a floating-point number of 16 "
         "bytes has an exponent of 80 bits, more than 64\n"},
        {type_damage::fields_overlap, true, reader::samples, WMTK_FILE_ERROR,
         "dataset /Sensors/AB-000001/Accelerometer refused: its stored type is damaged: a floating-point number of 8 "
         "bytes has its exponent (bits 52 to 62) and its mantissa (bits 0 to 52) overlapping\n"},
        {type_damage::member_precision, true, reader::table, WMTK_FILE_ERROR,
         member + "declares 4863 bits of precision from bit 0, outside its 32 bits\n"},
        {type_damage::member_offset, true, reader::table, WMTK_FILE_ERROR,
         member + "lies at byte 48, outside the compound's 48 bytes\n"},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.line + " (entry point " + std::to_string(static_cast<int>(c.entry)) + ")");
        const std::string h5 = dir.file("damaged.h5"), csv = dir.file("damaged.csv");
        hdf_test::write_small_recording(h5, c.v5, 8);
        hdf_test::damage_stored_type(h5, c.damage);
        std::filesystem::remove(csv);
        const std::string before = hdf_test::read_text(h5);
        LogCapture log;
        EXPECT_EQ(call(c.entry, h5, csv), c.result) << log.text();
        EXPECT_TRUE(log.contains("HDF5 file " + h5 + ": " + c.line)) << log.text();
        EXPECT_FALSE(std::filesystem::exists(csv));
        EXPECT_TRUE(hdf_test::read_text(h5) == before);
    }
}

// A stored type as a datatype message declares it (hex), decoded by HDF5 as it stands (as an
// encoded type: the message after two bytes saying so). The fields below are bytes in hex.
hid_t decoded(const std::string& message) {
    const std::string encoded = std::string("\x03\x00", 2) + hdf_test::from_hex(message.c_str());
    return H5Tdecode(encoded.data());
}

// An unsigned little-endian integer of 4 bytes with `precision` bits from bit `offset`.
std::string u32_message(const char* offset, const char* precision) {
    return std::string("1000000004000000") + offset + "00" + precision + "00";
}
// A little-endian float of `size` bytes (a 4-byte field: "08000000" for 8) with `precision` bits
// from bit 0, its sign at bit `sign`, and `fields` the exponent's position and bits, then the
// mantissa's (a byte each).
std::string float_message(const char* sign, const char* size, const char* precision, const char* fields) {
    return std::string("1120") + sign + "00" + size + "0000" + precision + "00" + fields + "ff030000";
}
// A compound of 48 bytes holding one signed integer of 4 bytes, "Voltage (mV)", at byte `at`.
std::string member_message(const char* at) {
    return std::string("1601000030000000566f6c7461676520286d562900000000") + at + "000000" + std::string(56, '0') +
           "100800000400000000002000";
}

// Layouts one unit past each bound are refused; the same layouts at the bound pass.
TEST(HdfStoredTypes, LayoutsOnePastTheirBoundsAreRefusedAndLayoutsAtThemPass) {
    struct bound_case {
        std::string message;
        std::string refusal;  // after "its stored type is damaged: "; empty: sound
    };
    const std::string u32 = "an unsigned integer of 4 bytes declares ";
    const std::string member = "member \"Voltage (mV)\" of a compound of 48 bytes (a signed integer of 4 bytes) ";
    const bound_case cases[] = {
        {u32_message("00", "21"), u32 + "33 bits of precision from bit 0, outside its 32 bits"},
        {u32_message("00", "20"), ""},
        {u32_message("02", "1f"), u32 + "31 bits of precision from bit 2, outside its 32 bits"},
        {u32_message("01", "1f"), ""},
        {member_message("2d"), member + "lies at byte 45, outside the compound's 48 bytes"},
        {member_message("2c"), ""},
        // Sign at bit 0, mantissa at bits 1 to 52, exponent at bits 53 to 63.
        {float_message("00", "08000000", "3f", "350b0134"),
         "a floating-point number of 8 bytes has its exponent at bits 53 to 63, outside its 63 bits of precision"},
        {float_message("00", "08000000", "40", "350b0134"), ""},
        // 16 bytes: an exponent of 65 bits (62 to 126), then of 64 bits (63 to 126).
        {float_message("7f", "10000000", "80", "3e41003e"),
         "a floating-point number of 16 bytes has an exponent of 65 bits, more than 64"},
        {float_message("7f", "10000000", "80", "3f40003f"), ""},
    };
    for (const bound_case& c : cases) {
        SCOPED_TRACE(c.message);
        const hid_t type = decoded(c.message);
        ASSERT_GE(type, 0);
        std::string why;
        const bool sound = wmtk_hdf_stored_type_sound(type, &why);
        H5Tclose(type);
        EXPECT_EQ(sound, c.refusal.empty()) << why;
        if (!c.refusal.empty()) {
            EXPECT_EQ(why, "its stored type is damaged: " + c.refusal);
        }
    }
}

// Types as HDF5 builds them, of every class the readers may meet, with the smallest and largest
// layouts their sizes hold.
TEST(HdfStoredTypes, EveryLayoutHdf5BuildsIsSound) {
    std::vector<hid_t> own;
    const auto copy = [&](hid_t type) { return own.emplace_back(H5Tcopy(type)); };
    const hid_t narrow = copy(H5T_STD_U32LE);  // 12 bits from bit 20: the top of its 32
    H5Tset_precision(narrow, 12);
    H5Tset_offset(narrow, 20);
    const hid_t one_bit = copy(H5T_NATIVE_B8);
    H5Tset_precision(one_bit, 1);
    const hid_t flag = own.emplace_back(H5Tenum_create(H5T_NATIVE_INT8));
    const int8_t no = 0, yes = 1;
    H5Tenum_insert(flag, "FALSE", &no);
    H5Tenum_insert(flag, "TRUE", &yes);
    const hsize_t three = 3;
    const hid_t triple = own.emplace_back(H5Tarray_create2(H5T_IEEE_F64BE, 1, &three));
    const hid_t sequence = own.emplace_back(H5Tvlen_create(H5T_STD_U16BE));
    const hid_t text = copy(H5T_C_S1);
    H5Tset_size(text, H5T_VARIABLE);
    const hid_t record = own.emplace_back(H5Tcreate(H5T_COMPOUND, 48));
    H5Tinsert(record, "Time", 8, H5T_STD_U64LE);
    H5Tinsert(record, "Voltage (mV)", 16, H5T_STD_I32LE);
    H5Tinsert(record, "Axes", 20, triple);
    H5Tinsert(record, "Last", 44, narrow);
    const hid_t types[] = {H5T_NATIVE_UINT8,
                           H5T_STD_I64BE,
                           H5T_IEEE_F32BE,
                           H5T_NATIVE_DOUBLE,
                           H5T_NATIVE_LDOUBLE,
                           H5T_NATIVE_B64,
                           H5T_STD_REF_OBJ,
                           H5T_C_S1,
                           narrow,
                           one_bit,
                           flag,
                           triple,
                           sequence,
                           text,
                           record};
    for (const hid_t type : types) {
        SCOPED_TRACE(wmtk_hdf_type_text(type));
        std::string why;
        EXPECT_TRUE(wmtk_hdf_stored_type_sound(type, &why)) << why;
    }
    EXPECT_EQ(wmtk_hdf_type_text(flag), "an enumeration of 1 bytes");
    for (const hid_t type : own) H5Tclose(type);
}

}  // namespace
}  // namespace stored_types
}  // namespace wmtk_test
