// Diagnostic print (DEBUG level) and plausibility checks of host calibration records.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <wmtk/wmtk_api_calibration.h>
#include <wmtk/wmtk_types_calibration.h>

#include "calibration/wmtk_calibration.h"
#include "foundation/wmtk_internal.h"

namespace {

// Pairs the printed name with a pointer to a double member, so a constant table can drive the
// printing instead of one log call per field.
template <typename Record>
struct DoubleField {
    const char* name;
    double Record::*member;
};

// Pointer to a member array of WMTK_CAL_TEMP_TABLE_SIZE uint16_t entries. Dereferencing it on a
// record yields the whole array, which decays to a pointer for printing.
template <typename Record>
struct TableField {
    const char* name;
    uint16_t (Record::*member)[WMTK_CAL_TEMP_TABLE_SIZE];
};

// Bounds are inclusive; out_of_range reports only values strictly below low or strictly above
// high.
template <typename Record>
struct RangeCheck {
    const char* name;
    double Record::*member;
    double low;
    double high;
};

// #f stringizes the member name, so the printed or reported name always matches the member spelled
// in the table.
#define WMTK_FIELD(R, f) \
    DoubleField<R> { #f, &R::f }
#define WMTK_TABLE(R, f) \
    TableField<R> { #f, &R::f }
#define WMTK_RANGE(R, f, lo, hi) \
    RangeCheck<R> { #f, &R::f, lo, hi }

// The caller passes its own __LINE__, so the log names the function that rejected the null
// pointer. The parameter name in the message is fixed.
void null_record(int line) {
    wmtk_log_null_pointer_error(__FILE_NAME__, line, "parameter '%s' is null\n", "calibration_data");
}

// ---- version 4 ----------------------------------------------------------------------------------

constexpr DoubleField<calibration_v4_t> kV4PrintHead[] = {
    WMTK_FIELD(calibration_v4_t, accl_x_bias),         WMTK_FIELD(calibration_v4_t, accl_y_bias),
    WMTK_FIELD(calibration_v4_t, accl_z_bias),         WMTK_FIELD(calibration_v4_t, accl_x_bias_temp),
    WMTK_FIELD(calibration_v4_t, accl_y_bias_temp),    WMTK_FIELD(calibration_v4_t, accl_z_bias_temp),
    WMTK_FIELD(calibration_v4_t, accl_x_scale),        WMTK_FIELD(calibration_v4_t, accl_y_scale),
    WMTK_FIELD(calibration_v4_t, accl_z_scale),        WMTK_FIELD(calibration_v4_t, accl_x_scale_temp),
    WMTK_FIELD(calibration_v4_t, accl_y_scale_temp),   WMTK_FIELD(calibration_v4_t, accl_z_scale_temp),
    WMTK_FIELD(calibration_v4_t, accl_xy_sensitivity), WMTK_FIELD(calibration_v4_t, accl_xz_sensitivity),
    WMTK_FIELD(calibration_v4_t, accl_yz_sensitivity), WMTK_FIELD(calibration_v4_t, gyro_x_bias),
    WMTK_FIELD(calibration_v4_t, gyro_y_bias),         WMTK_FIELD(calibration_v4_t, gyro_z_bias),
    WMTK_FIELD(calibration_v4_t, gyro_x_bias_temp),    WMTK_FIELD(calibration_v4_t, gyro_x_bias_temp2),
    WMTK_FIELD(calibration_v4_t, gyro_y_bias_temp),    WMTK_FIELD(calibration_v4_t, gyro_y_bias_temp2),
};

// Printed after the gyro_z_bias_temp entries, which sit between the head and the tail in the
// version 4 print.
constexpr DoubleField<calibration_v4_t> kV4PrintTail[] = {
    WMTK_FIELD(calibration_v4_t, gyro_x_scale),
    WMTK_FIELD(calibration_v4_t, gyro_y_scale),
    WMTK_FIELD(calibration_v4_t, gyro_z_scale),
    WMTK_FIELD(calibration_v4_t, gyro_x_scale_temp),
    WMTK_FIELD(calibration_v4_t, gyro_y_scale_temp),
    WMTK_FIELD(calibration_v4_t, gyro_z_scale_temp),
    WMTK_FIELD(calibration_v4_t, gyro_xy_sensitivity),
    WMTK_FIELD(calibration_v4_t, gyro_xz_sensitivity),
    WMTK_FIELD(calibration_v4_t, gyro_yz_sensitivity),
    WMTK_FIELD(calibration_v4_t, gyro_accl_roll),
    WMTK_FIELD(calibration_v4_t, gyro_accl_pitch),
    WMTK_FIELD(calibration_v4_t, gyro_accl_yaw),
    WMTK_FIELD(calibration_v4_t, mag_x_bias),
    WMTK_FIELD(calibration_v4_t, mag_y_bias),
    WMTK_FIELD(calibration_v4_t, mag_z_bias),
    WMTK_FIELD(calibration_v4_t, mag_x_scale),
    WMTK_FIELD(calibration_v4_t, mag_y_scale),
    WMTK_FIELD(calibration_v4_t, mag_z_scale),
    WMTK_FIELD(calibration_v4_t, mag_xy_sensitivity),
    WMTK_FIELD(calibration_v4_t, mag_xz_sensitivity),
    WMTK_FIELD(calibration_v4_t, mag_yz_sensitivity),
    WMTK_FIELD(calibration_v4_t, temperature_bias),
    WMTK_FIELD(calibration_v4_t, temperature_scale),
    WMTK_FIELD(calibration_v4_t, temperature_bias_msp),
    WMTK_FIELD(calibration_v4_t, temperature_scale_msp),
};

// Checked before the per-entry gyro_z_bias_temp checks, then the tail runs. Each row gives a
// member and its inclusive bounds.
constexpr RangeCheck<calibration_v4_t> kV4ChecksHead[] = {
    WMTK_RANGE(calibration_v4_t, accl_x_bias, -1, 1),         WMTK_RANGE(calibration_v4_t, accl_y_bias, -1, 1),
    WMTK_RANGE(calibration_v4_t, accl_z_bias, -1, 1),         WMTK_RANGE(calibration_v4_t, accl_x_bias_temp, -1, 1),
    WMTK_RANGE(calibration_v4_t, accl_y_bias_temp, -1, 1),    WMTK_RANGE(calibration_v4_t, accl_z_bias_temp, -1, 1),
    WMTK_RANGE(calibration_v4_t, accl_x_scale, -1, 1),        WMTK_RANGE(calibration_v4_t, accl_y_scale, -1, 1),
    WMTK_RANGE(calibration_v4_t, accl_z_scale, -1, 1),        WMTK_RANGE(calibration_v4_t, accl_x_scale_temp, -1, 1),
    WMTK_RANGE(calibration_v4_t, accl_y_scale_temp, -1, 1),   WMTK_RANGE(calibration_v4_t, accl_z_scale_temp, -1, 1),
    WMTK_RANGE(calibration_v4_t, accl_xy_sensitivity, -1, 1), WMTK_RANGE(calibration_v4_t, accl_xz_sensitivity, -1, 1),
    WMTK_RANGE(calibration_v4_t, accl_yz_sensitivity, -1, 1), WMTK_RANGE(calibration_v4_t, gyro_x_bias, -10, -1),
    WMTK_RANGE(calibration_v4_t, gyro_y_bias, -10, -1),       WMTK_RANGE(calibration_v4_t, gyro_z_bias, -1, 1),
    WMTK_RANGE(calibration_v4_t, gyro_x_bias_temp, -1, 1),    WMTK_RANGE(calibration_v4_t, gyro_y_bias_temp, -1, 1),
    WMTK_RANGE(calibration_v4_t, gyro_x_bias_temp2, -1, 1),   WMTK_RANGE(calibration_v4_t, gyro_y_bias_temp2, -1, 1),
};

// Includes the two temperature fields but not their _msp counterparts.
constexpr RangeCheck<calibration_v4_t> kV4ChecksTail[] = {
    WMTK_RANGE(calibration_v4_t, gyro_x_scale, -1, 1),
    WMTK_RANGE(calibration_v4_t, gyro_y_scale, -1, 1),
    WMTK_RANGE(calibration_v4_t, gyro_z_scale, -1, 1),
    WMTK_RANGE(calibration_v4_t, gyro_x_scale_temp, -1, 1),
    WMTK_RANGE(calibration_v4_t, gyro_y_scale_temp, -1, 1),
    WMTK_RANGE(calibration_v4_t, gyro_z_scale_temp, -1, 1),
    WMTK_RANGE(calibration_v4_t, gyro_xy_sensitivity, -1, 1),
    WMTK_RANGE(calibration_v4_t, gyro_xz_sensitivity, -1, 1),
    WMTK_RANGE(calibration_v4_t, gyro_yz_sensitivity, -1, 1),
    WMTK_RANGE(calibration_v4_t, gyro_accl_roll, -1, 1),
    WMTK_RANGE(calibration_v4_t, gyro_accl_pitch, -1, 1),
    WMTK_RANGE(calibration_v4_t, gyro_accl_yaw, -1, 1),
    WMTK_RANGE(calibration_v4_t, temperature_bias, 1400, 1800),
    WMTK_RANGE(calibration_v4_t, temperature_scale, 0, 1),
};

// ---- versions 5 and 6 ---------------------------------------------------------------------------

// The checks of versions 5 and 6 are the same fields; the records share their first 1056 bytes.
template <typename R>
constexpr RangeCheck<R> kV56Checks[] = {
    WMTK_RANGE(R, accl_x_scale, 1.0259e-05, 6.0518e-04),
    WMTK_RANGE(R, accl_y_scale, 1.0259e-05, 6.0518e-04),
    WMTK_RANGE(R, accl_z_scale, 1.0259e-05, 6.0518e-04),
    WMTK_RANGE(R, accl_xy_sensitivity, -0.1, 0.1),
    WMTK_RANGE(R, accl_xz_sensitivity, -0.1, 0.1),
    WMTK_RANGE(R, accl_yz_sensitivity, -0.1, 0.1),
    WMTK_RANGE(R, gyro_x_scale, 0, 0.1),
    WMTK_RANGE(R, gyro_y_scale, 0, 0.1),
    WMTK_RANGE(R, gyro_z_scale, 0, 0.1),
    WMTK_RANGE(R, gyro_xy_sensitivity, -0.1, 0.1),
    WMTK_RANGE(R, gyro_xz_sensitivity, -0.1, 0.1),
    WMTK_RANGE(R, gyro_yz_sensitivity, -0.1, 0.1),
    WMTK_RANGE(R, gyro_accl_roll, -1, 1),
    WMTK_RANGE(R, gyro_accl_pitch, -1, 1),
    WMTK_RANGE(R, gyro_accl_yaw, -1, 1),
};

// Accelerometer and gyroscope part shared by the prints of versions 5 and 6.
template <typename R>
constexpr TableField<R> kAcclTables[] = {WMTK_TABLE(R, accl_x_bias), WMTK_TABLE(R, accl_y_bias),
                                         WMTK_TABLE(R, accl_z_bias)};
// Printed one field per line, after the three accelerometer bias tables.
template <typename R>
constexpr DoubleField<R> kAcclScalars[] = {
    WMTK_FIELD(R, accl_x_scale),        WMTK_FIELD(R, accl_y_scale),        WMTK_FIELD(R, accl_z_scale),
    WMTK_FIELD(R, accl_x_scale_temp),   WMTK_FIELD(R, accl_y_scale_temp),   WMTK_FIELD(R, accl_z_scale_temp),
    WMTK_FIELD(R, accl_xy_sensitivity), WMTK_FIELD(R, accl_xz_sensitivity), WMTK_FIELD(R, accl_yz_sensitivity),
};
// Gyroscope biases of versions 5 and 6 are tables, printed in full as unsigned values.
template <typename R>
constexpr TableField<R> kGyroTables[] = {WMTK_TABLE(R, gyro_x_bias), WMTK_TABLE(R, gyro_y_bias),
                                         WMTK_TABLE(R, gyro_z_bias)};
// Printed one per line, ending with the rotation of the gyroscope relative to the accelerometer.
template <typename R>
constexpr DoubleField<R> kGyroScalars[] = {
    WMTK_FIELD(R, gyro_x_scale),        WMTK_FIELD(R, gyro_y_scale),        WMTK_FIELD(R, gyro_z_scale),
    WMTK_FIELD(R, gyro_x_scale_temp),   WMTK_FIELD(R, gyro_y_scale_temp),   WMTK_FIELD(R, gyro_z_scale_temp),
    WMTK_FIELD(R, gyro_xy_sensitivity), WMTK_FIELD(R, gyro_xz_sensitivity), WMTK_FIELD(R, gyro_yz_sensitivity),
    WMTK_FIELD(R, gyro_accl_roll),      WMTK_FIELD(R, gyro_accl_pitch),     WMTK_FIELD(R, gyro_accl_yaw),
};
// Printed on one continued line by print_temperature_items, each item followed by ", ".
template <typename R>
constexpr DoubleField<R> kTemperatureItems[] = {
    WMTK_FIELD(R, temperature_bias),
    WMTK_FIELD(R, temperature_scale),
    WMTK_FIELD(R, temperature_bias_msp),
    WMTK_FIELD(R, temperature_scale_msp),
};

// Version 5 magnetometer biases are tables; in version 6 they are single values printed directly.
constexpr TableField<calibration_v5_t> kV5MagTables[] = {
    WMTK_TABLE(calibration_v5_t, mag_x_bias),
    WMTK_TABLE(calibration_v5_t, mag_y_bias),
    WMTK_TABLE(calibration_v5_t, mag_z_bias),
};
constexpr DoubleField<calibration_v5_t> kV5MagScalars[] = {
    WMTK_FIELD(calibration_v5_t, mag_x_scale),        WMTK_FIELD(calibration_v5_t, mag_y_scale),
    WMTK_FIELD(calibration_v5_t, mag_z_scale),        WMTK_FIELD(calibration_v5_t, mag_x_scale_temp),
    WMTK_FIELD(calibration_v5_t, mag_y_scale_temp),   WMTK_FIELD(calibration_v5_t, mag_z_scale_temp),
    WMTK_FIELD(calibration_v5_t, mag_xy_sensitivity), WMTK_FIELD(calibration_v5_t, mag_xz_sensitivity),
    WMTK_FIELD(calibration_v5_t, mag_yz_sensitivity), WMTK_FIELD(calibration_v5_t, mag_accl_roll),
    WMTK_FIELD(calibration_v5_t, mag_accl_pitch),     WMTK_FIELD(calibration_v5_t, mag_accl_yaw),
    WMTK_FIELD(calibration_v5_t, mag_x_offset),       WMTK_FIELD(calibration_v5_t, mag_y_offset),
    WMTK_FIELD(calibration_v5_t, mag_z_offset),       WMTK_FIELD(calibration_v5_t, mag_conversion_gain),
};

// Version 6 has no magnetometer scale_temp fields. Its rotation is the vector mag_accl_x/y/z,
// which axis_angle turns into a matrix, rather than roll, pitch and yaw.
constexpr DoubleField<calibration_v6_t> kV6MagScalars[] = {
    WMTK_FIELD(calibration_v6_t, mag_x_scale),         WMTK_FIELD(calibration_v6_t, mag_y_scale),
    WMTK_FIELD(calibration_v6_t, mag_z_scale),         WMTK_FIELD(calibration_v6_t, mag_xy_sensitivity),
    WMTK_FIELD(calibration_v6_t, mag_xz_sensitivity),  WMTK_FIELD(calibration_v6_t, mag_yz_sensitivity),
    WMTK_FIELD(calibration_v6_t, mag_accl_x),          WMTK_FIELD(calibration_v6_t, mag_accl_y),
    WMTK_FIELD(calibration_v6_t, mag_accl_z),          WMTK_FIELD(calibration_v6_t, mag_x_offset),
    WMTK_FIELD(calibration_v6_t, mag_y_offset),        WMTK_FIELD(calibration_v6_t, mag_z_offset),
    WMTK_FIELD(calibration_v6_t, mag_conversion_gain), WMTK_FIELD(calibration_v6_t, mag_inclination),
};

// ---- print helpers ------------------------------------------------------------------------------

void print_u16_table(const char* name, const uint16_t* table) {
    // Every entry but the last is followed by ", ", and the last closes the bracket, so the output
    // ends without a trailing comma. The table needs at least one entry. uint16_t values promote
    // to int, which matches %d.
    wmtk_log_debug("%s = [", name);
    for (int i = 0; i < WMTK_CAL_TEMP_TABLE_SIZE - 1; ++i) wmtk_log_debug2("%d, ", table[i]);
    wmtk_log_debug2("%d]\n", table[WMTK_CAL_TEMP_TABLE_SIZE - 1]);
}

template <typename R, std::size_t N>
void print_tables(const R& record, const TableField<R> (&fields)[N]) {
    // record.*(f.member) is a reference to the member array, which decays to a pointer to its
    // first entry.
    for (const auto& f : fields) print_u16_table(f.name, record.*(f.member));
}

template <typename R, std::size_t N>
void print_scalar_lines(const R& record, const DoubleField<R> (&fields)[N]) {
    // One wmtk_log_debug call, and one output line, per field.
    for (const auto& f : fields) wmtk_log_debug("%s = %f\n", f.name, record.*(f.member));
}

template <typename R, std::size_t N>
void print_continued_items(const R& record, const DoubleField<R> (&fields)[N]) {
    // Items are continued with wmtk_log_debug2 and no newline; the caller ends the line.
    for (const auto& f : fields) wmtk_log_debug2("%s = %f, ", f.name, record.*(f.member));
}

// Accelerometer and gyroscope part of versions 5 and 6, up to gyro_accl_yaw.
template <typename R>
void print_accl_gyro(const R& record) {
    // Accelerometer tables, then accelerometer scalars, then the same two groups for the
    // gyroscope, in that order.
    print_tables(record, kAcclTables<R>);
    print_scalar_lines(record, kAcclScalars<R>);
    print_tables(record, kGyroTables<R>);
    print_scalar_lines(record, kGyroScalars<R>);
}

template <typename R>
void print_temperature_items(const R& record) {
    // The newline ends the line that the continued items leave open.
    print_continued_items(record, kTemperatureItems<R>);
    wmtk_log_debug2("\n");
}

// ---- version 7 ----------------------------------------------------------------------------------

struct V7Sensor {
    const char* label;  // "accl", "acclH", "gyro", "mag"
    // Byte offsets into cal_data_v1_t of the x, y and z bias tables. Each is read as
    // WMTK_CAL_TEMP_TABLE_SIZE int16_t values.
    std::size_t bias_offset[3];
    // Byte offset of nine floats holding a column-major 3 x 3 matrix.
    std::size_t misalignment_offset;
    // Byte offset of three floats, one per axis.
    std::size_t scale_temp_offset;
    // Each raw bias entry is divided by this before printing.
    double bias_divisor;
};

// With these divisors, a raw mag bias of 512 prints as 2.000000, and the same raw value for accl,
// acclH or gyro prints as 0.500000.
constexpr V7Sensor kV7Sensors[] = {
    {"accl",
     {offsetof(cal_data_v1_t, acc_x_bias), offsetof(cal_data_v1_t, acc_y_bias), offsetof(cal_data_v1_t, acc_z_bias)},
     offsetof(cal_data_v1_t, acc_scale_misalignment),
     offsetof(cal_data_v1_t, acc_scale_temp),
     1024.0},
    {"acclH",
     {offsetof(cal_data_v1_t, accH_x_bias), offsetof(cal_data_v1_t, accH_y_bias), offsetof(cal_data_v1_t, accH_z_bias)},
     offsetof(cal_data_v1_t, accH_scale_misalignment),
     offsetof(cal_data_v1_t, accH_scale_temp),
     1024.0},
    {"gyro",
     {offsetof(cal_data_v1_t, gyro_x_bias), offsetof(cal_data_v1_t, gyro_y_bias), offsetof(cal_data_v1_t, gyro_z_bias)},
     offsetof(cal_data_v1_t, gyro_scale_misalignment),
     offsetof(cal_data_v1_t, gyro_scale_temp),
     1024.0},
    {"mag",
     {offsetof(cal_data_v1_t, mag_x_bias), offsetof(cal_data_v1_t, mag_y_bias), offsetof(cal_data_v1_t, mag_z_bias)},
     offsetof(cal_data_v1_t, mag_scale_misalignment),
     offsetof(cal_data_v1_t, mag_scale_temp),
     256.0},
};

// Indexed by axis, 0 to 2, in the bias tables and the scale_temp lines.
constexpr const char* kAxisNames[3] = {"x", "y", "z"};

void print_v7_sensor(const cal_data_v1_t& data, const V7Sensor& sensor) {
    // Fields are reached by byte offset and copied out with memcpy into locals, so no typed
    // pointer into the record is formed at those offsets.
    const auto* base = reinterpret_cast<const unsigned char*>(&data);
    for (int axis = 0; axis < 3; ++axis) {
        // Version 7 biases are read as signed, unlike the uint16_t tables of versions 5 and 6.
        int16_t table[WMTK_CAL_TEMP_TABLE_SIZE];
        std::memcpy(table, base + sensor.bias_offset[axis], sizeof(table));
        wmtk_log_debug("%s_%s_bias = [", sensor.label, kAxisNames[axis]);
        // The division happens in double because bias_divisor is double, so fractional values are
        // kept.
        for (int i = 0; i < WMTK_CAL_TEMP_TABLE_SIZE - 1; ++i) wmtk_log_debug2("%f, ", table[i] / sensor.bias_divisor);
        wmtk_log_debug2("%f]\n", table[WMTK_CAL_TEMP_TABLE_SIZE - 1] / sensor.bias_divisor);
    }

    // The matrix is column-major, so row r is m[r], m[r + 3], m[r + 6], and the first printed line
    // is m[0], m[3], m[6].
    float m[9];
    std::memcpy(m, base + sensor.misalignment_offset, sizeof(m));
    // Continuation rows line up under the first row's bracket.
    char label[40];
    // The longest label, acclH_scale_misalignment, is 24 characters and fits in 40.
    std::snprintf(label, sizeof(label), "%s_scale_misalignment", sensor.label);
    // The extra 3 covers " = ". For gyro, the 23-character label gives an indent of 26, so the
    // next rows' "[" falls under the first.
    const int indent = static_cast<int>(std::strlen(label)) + 3;
    wmtk_log_debug("%s = [%01.4f, %01.4f, %01.4f]\n", label, m[0], m[3], m[6]);
    // %* takes indent as the field width and pads the empty string to that many spaces.
    for (int r = 1; r < 3; ++r) wmtk_log_debug("%*s[%01.4f, %01.4f, %01.4f]\n", indent, "", m[r], m[r + 3], m[r + 6]);

    float scale_temp[3];
    // Three floats, one per axis, each printed on its own line.
    std::memcpy(scale_temp, base + sensor.scale_temp_offset, sizeof(scale_temp));
    for (int axis = 0; axis < 3; ++axis)
        wmtk_log_debug("%s_%s_scale_temp = %f\n", sensor.label, kAxisNames[axis], scale_temp[axis]);
}

}  // namespace

extern "C" {

// Version 4 prints the whole record as one continued line: the head fields, then each
// gyro_z_bias_temp entry under the same name, then the tail.
void wmtk_print_calibration_data_v4(calibration_v4_t* calibration_data) {
    if (calibration_data == nullptr) return null_record(__LINE__);
    const calibration_v4_t& r = *calibration_data;
    wmtk_log_debug("Calibration Record: ");
    print_continued_items(r, kV4PrintHead);
    // The range-for walks every entry of the gyro_z_bias_temp array; entries carry no index in the
    // output.
    for (double entry : r.gyro_z_bias_temp) wmtk_log_debug2("gyro_z_bias_temp = %f, ", entry);
    print_continued_items(r, kV4PrintTail);
    wmtk_log_debug2("\n");
}

// Prints the accelerometer and gyroscope sections, then the magnetometer tables and scalars, then
// the temperature line.
void wmtk_print_calibration_data_v5(calibration_v5_t* calibration_data) {
    if (calibration_data == nullptr) return null_record(__LINE__);
    const calibration_v5_t& r = *calibration_data;
    wmtk_log_debug("Calibration Record: ");
    print_accl_gyro(r);
    print_tables(r, kV5MagTables);
    print_scalar_lines(r, kV5MagScalars);
    print_temperature_items(r);
}

// Same layout as version 5, except the magnetometer biases are single unsigned values and the
// scalars are those of version 6.
void wmtk_print_calibration_data_v6(calibration_v6_t* calibration_data) {
    if (calibration_data == nullptr) return null_record(__LINE__);
    const calibration_v6_t& r = *calibration_data;
    wmtk_log_debug("Calibration Record: ");
    print_accl_gyro(r);
    wmtk_log_debug("mag_x_bias = %u\n", r.mag_x_bias);
    wmtk_log_debug("mag_y_bias = %u\n", r.mag_y_bias);
    wmtk_log_debug("mag_z_bias = %u\n", r.mag_z_bias);
    print_scalar_lines(r, kV6MagScalars);
    print_temperature_items(r);
}

// Prints the header fields first, then each sensor in kV7Sensors order (accl, acclH, gyro, mag),
// then the magnetic field values and a temperature line.
void wmtk_print_calibration_data_v7(calibration_data_t* calibration_data) {
    if (calibration_data == nullptr) return null_record(__LINE__);
    const calibration_data_t& r = *calibration_data;
    wmtk_log_debug("Device ID: %u\n", r.device_id);
    wmtk_log_debug("Length: %u\n", r.length);
    wmtk_log_debug("Structure Version: %u\n", r.structure_version);
    wmtk_log_debug("Calibration Record: ");
    const cal_data_v1_t& d = r.data.cal_data_v1;
    for (const V7Sensor& sensor : kV7Sensors) print_v7_sensor(d, sensor);
    wmtk_log_debug("magnetic_field_magnitude = %f\n", d.magnetic_field_magnitude);
    wmtk_log_debug("magnetic_field_inclination = %f\n", d.magnetic_inclination);
    wmtk_log_debug2("temperature_bias = %f, ", d.temperature_bias);
    wmtk_log_debug2("temperature_scale = %f, ", d.temperature_scale);
    wmtk_log_debug2("\n");
}

// Returns nothing, so an unknown version is only logged. The null check and the dispatch mirror
// the validation and compensation entry points.
void wmtk_print_calibration_data(wmtk_sensor_compensation_t* calibration_data) {
    if (calibration_data == nullptr) return null_record(__LINE__);
    switch (calibration_data->converted_calibration_version) {
        case CALIBRATION_V4: return wmtk_print_calibration_data_v4(&calibration_data->data.v4);
        case CALIBRATION_V5: return wmtk_print_calibration_data_v5(&calibration_data->data.v5);
        case CALIBRATION_V6: return wmtk_print_calibration_data_v6(&calibration_data->data.v6);
        case CALIBRATION_V7: return wmtk_print_calibration_data_v7(&calibration_data->data.v7);
        default:
            wmtk_log_error("Unknown calibration version, cannot print: %u\n",
                           calibration_data->converted_calibration_version);
    }
}

}  // extern "C"

namespace {

// A field strictly outside [low, high] is reported; NaN compares false and passes.
bool out_of_range(const char* name, double value, double low, double high) {
    if (value < low || value > high) {
        wmtk_log_debug("%s: %f is out of expected range\n", name, value);
        return true;
    }
    return false;
}

template <typename R, std::size_t N>
bool run_checks(const R& record, const RangeCheck<R> (&checks)[N]) {
    bool bad = false;
    // |= does not short-circuit, so every field is checked and every out-of-range value is logged,
    // even after the first failure.
    for (const auto& c : checks) bad |= out_of_range(c.name, record.*(c.member), c.low, c.high);
    return bad;
}

}  // namespace

extern "C" {

// Checks run in print order: the head, then each gyro_z_bias_temp entry under an indexed name,
// then the tail. Any single failure gives WMTK_BAD_DATA.
int wmtk_validate_calibration_data_v4(calibration_v4_t* calibration_data) {
    WMTK_CHECK_NULL(calibration_data);
    const calibration_v4_t& r = *calibration_data;
    bool bad = run_checks(r, kV4ChecksHead);
    for (int i = 0; i < WMTK_CAL_TEMP_TABLE_SIZE; ++i) {
        char name[32];
        // The longest name, gyro_z_bias_temp[ followed by the digits and ], stays well within 32
        // bytes for any plausible table size.
        std::snprintf(name, sizeof(name), "gyro_z_bias_temp[%d]", i);
        bad |= out_of_range(name, r.gyro_z_bias_temp[i], -1, 1);
    }
    bad |= run_checks(r, kV4ChecksTail);
    return bad ? WMTK_BAD_DATA : WMTK_OK;
}

int wmtk_validate_calibration_data_v5(calibration_v5_t* calibration_data) {
    WMTK_CHECK_NULL(calibration_data);
    // Versions 5 and 6 share one check list, instantiated once per record type.
    return run_checks(*calibration_data, kV56Checks<calibration_v5_t>) ? WMTK_BAD_DATA : WMTK_OK;
}

int wmtk_validate_calibration_data_v6(calibration_v6_t* calibration_data) {
    WMTK_CHECK_NULL(calibration_data);
    return run_checks(*calibration_data, kV56Checks<calibration_v6_t>) ? WMTK_BAD_DATA : WMTK_OK;
}

// Version 7 and unknown versions both return WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION before any
// summary is logged.
int wmtk_validate_calibration_data(wmtk_sensor_compensation_t* calibration_data) {
    WMTK_CHECK_NULL(calibration_data);
    int status = WMTK_OK;
    switch (calibration_data->converted_calibration_version) {
        case CALIBRATION_V4: status = wmtk_validate_calibration_data_v4(&calibration_data->data.v4); break;
        case CALIBRATION_V5: status = wmtk_validate_calibration_data_v5(&calibration_data->data.v5); break;
        case CALIBRATION_V6: status = wmtk_validate_calibration_data_v6(&calibration_data->data.v6); break;
        default: return WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION;
    }
    // The summary is logged only for WMTK_BAD_DATA or WMTK_OK; any other status is returned
    // without one.
    if (status == WMTK_BAD_DATA) wmtk_log_debug("Bad calibration data!\n");
    if (status == WMTK_OK) wmtk_log_debug("Calibration data OK\n");
    return status;
}

}  // extern "C"
