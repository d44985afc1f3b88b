// CSV output of recordings: the handle, the layout dispatch and the row writers of both layouts.
#include "recording/common/data_app_csv.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_device_info.h"
#include "foundation/wmtk_time.h"
#include "recording/common/data_app_guard.h"

namespace {

// The user's decimal separator, resolved when an output starts at row 0 (or on first use). The
// process's own locale is never changed.
struct decimal_separator {
    bool resolved = false;
    std::string text = ".";
};

// A function-local static, so the process shares one separator, created on first use.
decimal_separator& separator() {
    static decimal_separator instance;
    return instance;
}

// Row 0 marks a new output, so the separator is looked up again there, which picks up a locale
// change between outputs; other rows reuse the cached text. The returned reference points into the
// shared instance, so a later row-0 call changes what an existing line_writer sees.
const std::string& user_separator(int sampleNumber) {
    decimal_separator& s = separator();
    if (!s.resolved || sampleNumber == 0) {
        s.text = wmtk_csv_user_decimal_separator();
        s.resolved = true;
    }
    return s.text;
}

// One line under construction.
class line_writer {
public:
    // `sensors` sizes the buffer once for a whole line (about 400 characters per sensor at most
    // for ordinary values).
    line_writer(char delimiter, const std::string& decimal, int sensors) : delimiter_(delimiter), decimal_(decimal) {
        // Clamping to 0..64 sensors caps the reservation at 1024 + 400·64 = 26624 bytes; a
        // negative count reserves 1024.
        text_.reserve(1024 + 400 * static_cast<size_t>(std::clamp(sensors, 0, 64)));
    }
    line_writer& text(const char* s) {
        text_.append(s);
        return *this;
    }
    // At most `size` bytes of a fixed-size field.
    line_writer& field(const char* s, size_t size) {
        // strnlen stops at the first zero or at `size`, so a field filled to its last byte without
        // a terminator is read only within its bounds.
        text_.append(s, strnlen(s, size));
        return *this;
    }
    line_writer& delim(int count = 1) {
        // Repeats the delimiter `count` times in one append; delim(3) leaves two empty columns
        // between the surrounding values.
        text_.append(static_cast<size_t>(count), delimiter_);
        return *this;
    }
    line_writer& number(uint64_t value) {
        char buffer[24];
        // 24 characters hold the 20 digits of the largest uint64_t, and the sign and 19 digits of
        // the smallest int64_t.
        const auto end = std::to_chars(buffer, buffer + sizeof(buffer), value).ptr;
        text_.append(buffer, end);
        return *this;
    }
    line_writer& integer(int64_t value) {
        char buffer[24];
        const auto end = std::to_chars(buffer, buffer + sizeof(buffer), value).ptr;
        text_.append(buffer, end);
        return *this;
    }
    line_writer& fixed(double value) {
        // Remembers where the new number starts, so that only its own dot is swapped for the
        // user's separator; a '.' earlier in the line is left alone. With "," as separator, 1.5
        // becomes "1,500000".
        const size_t at = text_.size();
        wmtk_csv_append_fixed6(text_, value);
        if (decimal_ != ".") {
            const size_t dot = text_.find('.', at);
            if (dot != std::string::npos) text_.replace(dot, 1, decimal_);
        }
        return *this;
    }
    line_writer& end_line() {
        text_.push_back('\n');
        return *this;
    }
    // Hands the text to the stream; WMTK_FILE_ERROR when the stream reports an error.
    int write(FILE* stream) {
        const size_t size = text_.size();
        const size_t written = std::fwrite(text_.data(), 1, size, stream);
        // Cleared whether or not the write succeeded, so the same writer can build the next line.
        text_.clear();
        // A short write, or an error flag already set on the stream by an earlier write, both
        // count as failure.
        return written != size || std::ferror(stream) ? WMTK_FILE_ERROR : WMTK_OK;
    }

private:
    char delimiter_;
    const std::string& decimal_;
    std::string text_;
};

[[nodiscard]] int finish(line_writer& line, FILE* stream) {
    const int status = line.write(stream);
    if (status != WMTK_OK) wmtk_log_error("Error writing to CSV file\n");
    return status;
}

// ---------------------------------------------------------------------------------------------
// First-generation layout

constexpr const char* kCommonNames[] = {"Sync Count", "Time", "Button Status"};
// "Raw Pressure " ends in a space: the column names are a stored layout that readers of these
// files match exactly, so the name stays as it has always been written.
constexpr const char* kRawNames[] = {"Flags",
                                     "Optional Data",
                                     "Sample Count",
                                     "Raw Temperature",
                                     "Raw Acceleration X",
                                     "Raw Acceleration Y",
                                     "Raw Acceleration Z",
                                     "Raw Gyroscope X",
                                     "Raw Gyroscope Y",
                                     "Raw Gyroscope Z",
                                     "Raw Magnetometer X",
                                     "Raw Magnetometer Y",
                                     "Raw Magnetometer Z",
                                     "Magnetometer Bridge Current",
                                     "Raw Pressure "};
// "Temperature (deg C) Z" carries a stray " Z" for the same reason: readers match the header as
// written, so the name is part of the layout and must not be tidied.
constexpr const char* kSiNames[] = {
    "Acceleration X (m/s^2)",        "Acceleration Y (m/s^2)",     "Acceleration Z (m/s^2)",
    "Angular Velocity X (rad/s)",    "Angular Velocity Y (rad/s)", "Angular Velocity Z (rad/s)",
    "Magnetic Field X (uT)",         "Magnetic Field Y (uT)",      "Magnetic Field Z (uT)",
    "Orientation Quaternion Scalar", "Orientation Quaternion X",   "Orientation Quaternion Y",
    "Orientation Quaternion Z",      "Temperature (deg C) Z",      "Pressure (Pa)"};

// `first` is shared across calls for one device, so a delimiter goes between every pair of names,
// including across lists, but never before the first name.
template <size_t N>
void names(line_writer& line, const char* const (&list)[N], bool& first) {
    for (const char* name : list) {
        if (!first) line.delim();
        line.text(name);
        first = false;
    }
}

// Row k carries metadata cell k in its first column. Rows 0 to 12 each get one "Name=value" text,
// and later rows get an empty cell. Cells 3 to 12 come from the first device only; case IDs and
// labels list every device, each after a ':'.
void metadata_cell(line_writer& line, const wmtk_device_info_t* info, int nDevices, int k) {
    const wmtk_device_info_t& first = info[0];
    char text[64];
    switch (k) {
        case 0: line.text("File Format Version=").integer(6); break;
        case 1:
            line.text("Monitor Case IDs= ");
            for (int i = 0; i < nDevices; ++i) {
                line.text(":");
                if (info[i].case_id[0] != '\0') {
                    line.field(info[i].case_id, sizeof(info[i].case_id));
                } else {
                    // A device without a case ID is named from its numeric ID padded to six
                    // digits; ID 42 gives "SI-000042".
                    std::snprintf(text, sizeof(text), "SI-%06u", info[i].device_id);
                    line.text(text);
                }
            }
            break;
        case 2:
            line.text("Monitor Labels= ");
            for (int i = 0; i < nDevices; ++i) line.text(":").field(info[i].device_label, sizeof(info[i].device_label));
            break;
        case 3: line.text("Version String1=").field(first.firmware_version_string1, 256); break;
        case 4: line.text("Version String2=").field(first.firmware_version_string2, 256); break;
        case 5: line.text("Version String3=").field(first.firmware_version_string3, 256); break;
        case 6:
            line.text("Calibration Version=").integer(static_cast<int32_t>(first.calibration_version_number));
            break;
        case 7: line.text("Sample Rate=").integer(first.sample_rate); break;
        case 8: line.text("Decimation Factor=").integer(static_cast<int32_t>(first.decimation_factor)); break;
        case 9: line.text("Time Good=").integer(first.time_good_flag ? 1 : 0); break;
        case 10: line.text("Decimation Bypass=").integer(first.decimation_bypass_flag ? 1 : 0); break;
        case 11: line.text("Gravity=").fixed(9.806); break;
        case 12: line.text("Magnetic field magnitude=").fixed(53.2); break;
        default: break;
    }
}

// Writes 15 values, one per kRawNames column. The sample count is the caller's row number, not a
// record field, and counts of a sensor that is not populated are written as 0 so that the column
// count stays fixed.
void raw_values(line_writer& line, const wmtk_record_t& r, int sampleNumber) {
    line.delim().number(r.flags).delim().number(r.optional_data).delim().integer(sampleNumber);
    line.delim().fixed(r.temperature_average);
    const auto counts = [&line](bool populated, std::initializer_list<unsigned> values) {
        for (const unsigned v : values) line.delim().number(populated ? v : 0);
    };
    counts(r.accl_isPopulated, {r.accl_x_axis, r.accl_y_axis, r.accl_z_axis});
    counts(r.gyro_isPopulated, {r.gyro_x_axis, r.gyro_y_axis, r.gyro_z_axis});
    counts(r.mag_isPopulated, {r.mag_x_axis, r.mag_y_axis, r.mag_z_axis, r.mag_common_axis});
    counts(r.pressure_isPopulated, {r.pressure});
}

// Writes 15 values, one per kSiNames column. An unpopulated sensor gives a literal "0" rather than
// "0.000000"; orientation, temperature and pressure are always written.
void si_values(line_writer& line, const wmtk_record_t& r) {
    const auto values = [&line](bool populated, std::initializer_list<double> list) {
        for (const double v : list) {
            line.delim();
            if (populated) {
                line.fixed(v);
            } else {
                line.text("0");
            }
        }
    };
    values(r.accl_isPopulated, {r.accl_x_axis_si, r.accl_y_axis_si, r.accl_z_axis_si});
    values(r.gyro_isPopulated, {r.gyro_x_axis_si, r.gyro_y_axis_si, r.gyro_z_axis_si});
    values(r.mag_isPopulated, {r.mag_x_axis_si, r.mag_y_axis_si, r.mag_z_axis_si});
    values(true, {r.orientation_quaternion0, r.orientation_quaternion1, r.orientation_quaternion2,
                  r.orientation_quaternion3, r.temperature_si, r.pressure_si});
}

}  // namespace

namespace {

// Fixed six-decimal text of a finite |value| below 2^40 from exact integer arithmetic: value is
// m 2^e exactly, so value 10^6 = m 10^6 2^e exactly (m 10^6 < 2^73 fits 128 bits), and the text's
// digits are that number rounded to an integer, half to even: the correctly rounded result that
// to_chars (and printf) give. False for values outside that range (the caller uses to_chars).
bool append_fixed6_exact(std::string& out, double value) {
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(value), &exponent);  // |value| = fraction 2^exponent
    // frexp gives a fraction in [0.5, 1), so exponent 40 still admits values just below 2^40. Zero
    // gives fraction 0 and exponent 0, hence m = 0 and "0.000000".
    if (exponent > 40) return false;
    // m = fraction 2^53 is an integer below 2^53; |value| = m 2^(exponent - 53).
    const auto m = static_cast<uint64_t>(std::ldexp(fraction, 53));
    // Exponent at most 40 keeps the shift at 13 or more, so shift - 1 is valid. Tiny values make
    // the shift large; a subnormal can reach over 1000, hence the guard below.
    const int shift = 53 - exponent;  // > 12
    unsigned __int128 scaled = static_cast<unsigned __int128>(m) * 1000000u;
    uint64_t units = 0;  // round(|value| 10^6)
    // 128-bit shifts need a count below 128. Since m·10^6 < 2^73, a shift of 100 or more would
    // leave units at 0 anyway, with the rest below half.
    if (shift < 100) {
        const unsigned __int128 one = 1;
        // `rest` is the bits shifted out and `half` is the value at which rounding goes up.
        // Example: 2^-7 gives m = 2^52 and shift 59, so scaled>>59 = 7812 and rest equals half;
        // 7812 is even, so the text is "0.007812".
        const unsigned __int128 rest = scaled & ((one << shift) - 1);
        const unsigned __int128 half = one << (shift - 1);
        scaled >>= shift;
        units = static_cast<uint64_t>(scaled);
        if (rest > half || (rest == half && (units & 1u) != 0)) ++units;
    }  // else |value| < 2^-46: rounds to zero
    char buffer[32];
    char* end = buffer + sizeof buffer;
    char* p = end;
    // Six fractional digits are written from the right, then the dot. The do-while writes at least
    // one integer digit, so 0.25 gives "0.250000".
    for (int k = 0; k < 6; ++k) {
        *--p = static_cast<char>('0' + units % 10);
        units /= 10;
    }
    *--p = '.';
    do {
        *--p = static_cast<char>('0' + units % 10);
        units /= 10;
    } while (units != 0);
    // signbit rather than value < 0, so -0.0, and negatives that round to zero such as -1e-9,
    // print "-0.000000", as printf does.
    if (std::signbit(value)) *--p = '-';
    out.append(p, end);
    return true;
}

}  // namespace

void wmtk_csv_append_fixed6(std::string& out, double value) {
    // The fast path handles finite values below 2^40; NaN, infinity and larger magnitudes fall
    // through.
    if (std::isfinite(value) && append_fixed6_exact(out, value)) return;
    if (std::isnan(value)) {
        out.append(std::signbit(value) ? "-nan" : "nan");
        return;
    }
    if (std::isinf(value)) {
        out.append(value < 0 ? "-inf" : "inf");
        return;
    }
    // 400 characters fit 309 integer digits plus sign, point and six decimals.
    char buffer[400];  // the largest double has 309 integer digits
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
    out.append(buffer, result.ptr);
}

std::string wmtk_csv_user_decimal_separator() {
    // Builds the user's numeric locale from the environment as a separate object, so the process
    // locale is left alone. It is freed after its radix text is copied, and "." is used when the
    // object cannot be built or has an empty radix.
    const locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (user == static_cast<locale_t>(0)) return ".";
    const char* radix = nl_langinfo_l(RADIXCHAR, user);
    std::string text = radix != nullptr && radix[0] != '\0' ? radix : ".";
    freelocale(user);
    return text;
}

// At row 0 a header line comes first: "Metadata" and then each device's column names. Every row
// then starts with its metadata cell and holds, for each device, the sync count, its time in
// microseconds, the button status, and the raw and SI groups as chosen.
int wmtk_write_record_csv_v1(wmtk_csv_t file_handle, const wmtk_device_info_t* info, const wmtk_record_t* records,
                             int sampleNumber, int nDevices, bool store_raw, bool store_si, char delimiter) {
    WMTK_CHECK_NULL(file_handle);
    WMTK_CHECK_NULL(info);
    WMTK_CHECK_NULL(records);
    FILE* stream = static_cast<FILE*>(file_handle);
    line_writer line(delimiter, user_separator(sampleNumber), nDevices);
    if (sampleNumber == 0) {
        line.text("Metadata").delim();
        for (int i = 0; i < nDevices; ++i) {
            // With neither group chosen, the partial header is still written and
            // WMTK_INVALID_PARAM is returned, or the write error if that write failed. With
            // nDevices zero this check never runs.
            if (!store_raw && !store_si) {
                const int status = finish(line, stream);
                return status != WMTK_OK ? status : WMTK_INVALID_PARAM;
            }
            if (i > 0) line.delim();
            bool first = true;
            names(line, kCommonNames, first);
            if (store_raw) names(line, kRawNames, first);
            if (store_si) names(line, kSiNames, first);
        }
        line.end_line();
    }
    metadata_cell(line, info, nDevices, sampleNumber);
    line.delim();
    for (int i = 0; i < nDevices; ++i) {
        const wmtk_record_t& r = records[i];
        if (i > 0) line.delim();
        // The time column is truncated microseconds at 2560 counts a second. Sync 2561 gives
        // 1·1000000 + 1·390625/1000 = 1000390.
        line.number(r.sync_val64).delim().number(wmtk_sync_counts_to_us(r.sync_val64)).delim().number(r.button_status);
        if (store_raw) raw_values(line, r, sampleNumber);
        if (store_si) si_values(line, r);
    }
    line.end_line();
    return finish(line, stream);
}

// At row 0, three header lines come first: case ID and label, sensor group names, and axis
// letters. Each line gives every device 14 columns, matching the 3+3+3+1+4 values written for it
// on every row.
int wmtk_write_record_csv_v2(wmtk_csv_t file_handle, const wmtk_device_info_t* info, const wmtk_record_t* records,
                             int sampleNumber, int nDevices, char delimiter) {
    WMTK_CHECK_NULL(file_handle);
    WMTK_CHECK_NULL(info);
    WMTK_CHECK_NULL(records);
    FILE* stream = static_cast<FILE*>(file_handle);
    line_writer line(delimiter, user_separator(sampleNumber), nDevices);
    if (sampleNumber == 0) {
        line.text("Format=7");
        for (int i = 0; i < nDevices; ++i) {
            line.delim().field(info[i].case_id, sizeof(info[i].case_id)).delim(3);
            line.field(info[i].device_label, sizeof(info[i].device_label)).delim(10);
        }
        line.end_line().text("Time");
        for (int i = 0; i < nDevices; ++i) {
            line.delim().text("Accelerometer").delim(3).text("Gyroscope").delim(3).text("Magnetometer").delim(3);
            line.text("Barometer").delim().text("Orientation").delim(3);
        }
        line.end_line();
        for (int i = 0; i < nDevices; ++i) {
            for (int k = 0; k < 3; ++k) line.delim().text("X").delim().text("Y").delim().text("Z");
            line.delim().delim().text("S").delim().text("X").delim().text("Y").delim().text("Z");
        }
        line.end_line();
    }
    // Only the first device's microsecond time fills the time column; with no devices, the row is
    // a bare newline.
    if (nDevices > 0) line.number(records[0].v2_sync_val64_us);
    for (int i = 0; i < nDevices; ++i) {
        const wmtk_device_info_t& d = info[i];
        const wmtk_record_t& r = records[i];
        const auto group = [&line](bool enabled, std::initializer_list<double> values) {
            for (const double v : values) {
                line.delim();
                // A disabled sensor's columns are left empty, unlike the first layout's "0", so
                // each device still spans 14 columns.
                if (enabled) line.fixed(v);
            }
        };
        group(d.accelerometer_enabled_flag, {r.accl_x_axis_si, r.accl_y_axis_si, r.accl_z_axis_si});
        group(d.gyroscope_enabled_flag, {r.gyro_x_axis_si, r.gyro_y_axis_si, r.gyro_z_axis_si});
        group(d.magnetometer_enabled_flag, {r.mag_x_axis_si, r.mag_y_axis_si, r.mag_z_axis_si});
        group(d.pressure_enabled_flag, {r.pressure_si});
        group(true, {r.orientation_quaternion0, r.orientation_quaternion1, r.orientation_quaternion2,
                     r.orientation_quaternion3});
    }
    line.end_line();
    return finish(line, stream);
}

wmtk_csv_t wmtk_create_file_csv(const char* filename) try {
    if (filename == nullptr) {
        wmtk_log_error("Unable to create CSV file '%s': %s\n", "(null)", "no file name");
        return nullptr;
    }
    FILE* stream = std::fopen(filename, "w");
    if (stream == nullptr) {
        wmtk_log_error("Unable to create CSV file '%s': %s\n", filename, std::strerror(errno));
        return nullptr;
    }
    // 64 KiB full buffering: each row reaches the stream as a single fwrite.
    std::setvbuf(stream, nullptr, _IOFBF, 1 << 16);
    return stream;
} catch (...) {
    (void)wmtk_status_of_current_exception("wmtk_create_file_csv");
    return nullptr;
}

int wmtk_close_file_csv(wmtk_csv_t file_handle) try {
    WMTK_CHECK_NULL(file_handle);
    FILE* stream = static_cast<FILE*>(file_handle);
    // Standard output is flushed but never closed, so the caller keeps the stream.
    if (stream == stdout) return std::fflush(stream) == 0 && !std::ferror(stream) ? WMTK_OK : WMTK_FILE_ERROR;
    // The error flag is read before fclose, because the stream cannot be queried afterwards; a
    // write that failed earlier therefore still fails the close.
    const bool failed_before = std::ferror(stream) != 0;
    const bool flushed = std::fflush(stream) == 0;
    const bool closed = std::fclose(stream) == 0;
    if (failed_before || !flushed || !closed) {
        wmtk_log_error("Error closing CSV file\n");
        return WMTK_FILE_ERROR;
    }
    return WMTK_OK;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_close_file_csv");
}

int wmtk_write_record_csv(wmtk_csv_t file_handle, wmtk_device_info_t* info, wmtk_record_t* records, int sampleNumber,
                          int nDevices, bool store_raw, bool store_si, char delimiter) try {
    WMTK_CHECK_NULL(file_handle);
    WMTK_CHECK_NULL(info);
    WMTK_CHECK_NULL(records);
    // The layout is chosen from the first device alone, and every device in the call is written in
    // it.
    if (wmtk_is_second_generation(info[0])) {
        return wmtk_write_record_csv_v2(file_handle, info, records, sampleNumber, nDevices, delimiter);
    }
    return wmtk_write_record_csv_v1(file_handle, info, records, sampleNumber, nDevices, store_raw, store_si, delimiter);
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_write_record_csv");
}
