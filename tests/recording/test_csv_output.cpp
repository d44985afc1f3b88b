// CSV output in both layouts: exact lines, the decimal separator, and reported write errors.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"
#include "recording/common/data_app_csv.h"
#include "recording/hdf_test_support.h"
#include "support/device_info_builders.h"
#include "support/text_lines.h"

using wmtk_test::LogCapture;

using namespace hdf_test;

namespace {

using wmtk_test::lines_of;

// Splits at every delimiter and keeps empty cells: n delimiters give n + 1 cells, so "a,,b" gives
// "a", "", "b", and an empty line gives one empty cell.
std::vector<std::string> cells_of(const std::string& line, char delimiter) {
    std::vector<std::string> cells;
    size_t start = 0;
    for (size_t end; (end = line.find(delimiter, start)) != std::string::npos; start = end + 1) {
        cells.push_back(line.substr(start, end - start));
    }
    cells.push_back(line.substr(start));
    return cells;
}

// First-generation info with a fixed label, version texts, calibration version 6 and the time-good
// flag, which the metadata lines below expect word for word.
wmtk_device_info_t gen1(const char* case_id, uint32_t device_id) {
    wmtk_device_info_t info = wmtk_test::first_generation_info(case_id, device_id);
    set_text(info.device_label, sizeof(info.device_label), "Waist");
    set_text(info.firmware_version_string1, 256, "one");
    set_text(info.firmware_version_string2, 256, "two");
    set_text(info.firmware_version_string3, 256, "three");
    info.calibration_version_number = 6;
    info.time_good_flag = true;
    return info;
}

// Each first-generation field gets a distinct count, so a value in the wrong column shows.
wmtk_record_t gen1_record(uint64_t sync) {
    wmtk_record_t r = v2_record(3);
    r.sync_val64 = sync;
    r.button_status = 1;
    r.flags = 7;
    r.optional_data = 99;
    r.temperature_average = 1500.25;
    r.accl_x_axis = 100;
    r.gyro_x_axis = 200;
    r.mag_x_axis = 300;
    r.mag_common_axis = 400;
    r.pressure = 500;
    return r;
}

// Each test gets its own scratch directory; every write call uses the same out.csv path there and
// returns what the file then holds.
class CsvOutput : public ::testing::Test {
protected:
    // Writes `rows` lines through wmtk_write_record_csv and returns the file's text.
    std::string write(std::vector<wmtk_device_info_t>& info, std::vector<wmtk_record_t>& records, int rows, bool raw,
                      bool si, char delimiter, int* last_status = nullptr) {
        const wmtk_csv_t csv = wmtk_create_file_csv(path.c_str());
        EXPECT_NE(csv, nullptr);
        int status = 0;
        // Stops at the first nonzero status, so last_status is the failing call's status, or 0
        // when every row was written.
        for (int row = 0; row < rows && status == 0; ++row) {
            // The row index decides what each call adds: the tests show the header lines come with
            // row 0, and in the first-generation layout row k also carries metadata line k in its
            // first cell.
            status = wmtk_write_record_csv(csv, info.data(), records.data(), row, static_cast<int>(info.size()), raw,
                                           si, delimiter);
        }
        if (last_status != nullptr) *last_status = status;
        // Close is checked even after a failed write, so the file is closed before it is read
        // back.
        EXPECT_EQ(wmtk_close_file_csv(csv), 0);
        return read_text(path);
    }

    scratch_dir dir;
    std::string path = dir.file("out.csv");
};

TEST_F(CsvOutput, FirstGenerationHeaderGroupsFollowTheFlags) {
    std::vector<wmtk_device_info_t> info = {gen1("A", 1), gen1("B", 2)};
    std::vector<wmtk_record_t> records = {gen1_record(2561), gen1_record(5119)};
    const std::vector<std::string> both = cells_of(lines_of(write(info, records, 1, true, true, ';'))[0], ';');
    // One Metadata column, then 33 columns per monitor when both the raw and the SI groups are on.
    ASSERT_EQ(both.size(), 1u + 2 * 33);
    EXPECT_EQ(both[0], "Metadata");
    EXPECT_EQ(both[1], "Sync Count");
    // The trailing space is part of the written header text, and the check keeps it exact.
    EXPECT_EQ(both[18], "Raw Pressure ");
    EXPECT_EQ(both[32], "Temperature (deg C) Z");
    EXPECT_EQ(both[33], "Pressure (Pa)");
    EXPECT_EQ(both[34], "Sync Count");

    const std::string raw_only = lines_of(write(info, records, 1, true, false, ','))[0];
    // Raw only: 18 columns per monitor, and the last header cell is "Raw Pressure ", 13 characters
    // long.
    EXPECT_EQ(cells_of(raw_only, ',').size(), 1u + 2 * 18);
    EXPECT_EQ(raw_only.substr(raw_only.size() - 13), "Raw Pressure ");

    int status = 0;
    // With neither group, the header is just "Metadata," and the call returns 1, which ends the
    // loop after one row.
    EXPECT_EQ(write(info, records, 1, false, false, ',', &status), "Metadata,");
    EXPECT_EQ(status, 1);
}

TEST_F(CsvOutput, FirstGenerationMetadataAndValues) {
    std::vector<wmtk_device_info_t> info = {gen1("", 42), gen1("CASE", 7)};
    // Sixteen bytes with no terminator in both fields: the expected lines show them printed as
    // exactly 16 characters, so the writer bounds them by the field size.
    std::memcpy(info[1].case_id, "0123456789ABCDEF", 16);  // no terminator
    std::memcpy(info[1].device_label, "LABEL-LABEL-LABX", 16);
    std::vector<wmtk_record_t> records = {gen1_record(2561), gen1_record(5119)};
    records[1].gyro_isPopulated = false;
    records[1].orientation_quaternion0 = records[1].orientation_quaternion1 = 0;
    records[1].orientation_quaternion2 = records[1].orientation_quaternion3 = 0;
    // 15 rows give a header plus 15 lines; the first 13 carry metadata in their first cell, and
    // the last two carry an empty one.
    const std::vector<std::string> lines = lines_of(write(info, records, 15, true, true, ','));
    ASSERT_EQ(lines.size(), 16u);
    const char* expected[] = {"File Format Version=6",
                              "Monitor Case IDs= :SI-000042:0123456789ABCDEF",
                              "Monitor Labels= :Waist:LABEL-LABEL-LABX",
                              "Version String1=one",
                              "Version String2=two",
                              "Version String3=three",
                              "Calibration Version=6",
                              "Sample Rate=128",
                              "Decimation Factor=5",
                              "Time Good=1",
                              "Decimation Bypass=0",
                              "Gravity=9.806000",
                              "Magnetic field magnitude=53.200000",
                              "",
                              ""};
    for (int k = 0; k < 15; ++k) EXPECT_EQ(cells_of(lines[1 + k], ',')[0], expected[k]) << k;

    const std::vector<std::string> row = cells_of(lines[1], ',');
    ASSERT_EQ(row.size(), 1u + 2 * 33);
    // Monitor 0: sync 2561 -> 1000390 us; raw counts; SI values.
    EXPECT_EQ(std::vector<std::string>(row.begin() + 1, row.begin() + 9),
              (std::vector<std::string>{"2561", "1000390", "1", "7", "99", "0", "1500.250000", "100"}));
    EXPECT_EQ(row[17], "400");
    EXPECT_EQ(row[18], "500");
    EXPECT_EQ(row[19], "0.003000");
    EXPECT_EQ(row[28], "1.000000");
    EXPECT_EQ(row[32], "25.003000");
    EXPECT_EQ(row[33], "101.325000");
    // Monitor 1: sync 5119 -> 1999609 us; no gyroscope: raw and SI gyroscope columns are "0".
    EXPECT_EQ(row[34], "5119");
    EXPECT_EQ(row[35], "1999609");
    EXPECT_EQ(row[34 + 10], "0");
    EXPECT_EQ(row[34 + 21], "0");
    EXPECT_EQ(row[34 + 22], "0");
    EXPECT_EQ(row[34 + 27], "0.000000");
    EXPECT_EQ(cells_of(lines[2], ',')[1 + 5], "1");  // Sample Count of the second line
}

TEST_F(CsvOutput, SecondGenerationLayout) {
    std::vector<wmtk_device_info_t> info = {v2_info("A1"), v2_info("B2")};
    set_text(info[0].device_label, sizeof(info[0].device_label), "L1");
    set_text(info[1].device_label, sizeof(info[1].device_label), "L2");
    std::vector<wmtk_record_t> records = {v2_record(1), v2_record(2)};
    records[1].v2_sync_val64_us = 999;
    std::vector<wmtk_device_info_t> one = {info[0]};
    std::vector<wmtk_record_t> first = {records[0]};
    std::vector<std::string> lines = lines_of(write(one, first, 2, false, false, ','));
    ASSERT_EQ(lines.size(), 5u);
    // Second-generation output has three header lines, then one line per row. A single sensor
    // takes 15 columns: time, three axes each for accelerometer, gyroscope and magnetometer,
    // barometer, and four orientation values.
    EXPECT_EQ(lines[0], "Format=7,A1,,,L1,,,,,,,,,,");
    EXPECT_EQ(lines[1], "Time,Accelerometer,,,Gyroscope,,,Magnetometer,,,Barometer,Orientation,,,");
    EXPECT_EQ(lines[2], ",X,Y,Z,X,Y,Z,X,Y,Z,,S,X,Y,Z");
    EXPECT_EQ(lines[3],
              "1700000000010000,0.001000,-9.806550,1.500000,0.000010,-0.200000,3.141590,20.010000,"
              "-5.500000,40.250000,101.325000,1.000000,0.000001,-0.500000,0.250000");

    info[0].magnetometer_enabled_flag = false;
    lines = lines_of(write(info, records, 1, false, false, ';'));
    ASSERT_EQ(lines.size(), 4u);
    // Two sensors give 29 cells on every line, header lines included: the second sensor has no
    // time column, so it adds 14 columns, not 15.
    for (const std::string& line : lines) EXPECT_EQ(std::count(line.begin(), line.end(), ';'), 28) << line;
    const std::vector<std::string> row = cells_of(lines[3], ';');
    EXPECT_EQ(row[0], "1700000000010000");  // the first sensor's time only
    // A disabled magnetometer leaves its three cells empty rather than writing zeros.
    EXPECT_EQ(row[7], "");
    EXPECT_EQ(row[8], "");
    EXPECT_EQ(row[9], "");
    EXPECT_EQ(row[10], "101.325000");
    // Column 15 is the second sensor's first column, its accelerometer X.
    EXPECT_EQ(row[15], "0.002000");
}

// wmtk_csv_append_fixed6 must give the same text as snprintf's "%f" for each listed value,
// including signed zero, NaN, infinities, values below the sixth decimal and very large
// magnitudes.
TEST_F(CsvOutput, FixedTextMatchesPrintf) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {0.0,    -0.0,      1e-7,  5e-7, 2.5e-6,  123456789.1234565,
                             1e300,  -1e-300,   nan,   -nan, inf,     -inf,
                             0.5e-6, 1.0000005, 9.806, 53.2, -1980.0, 2.0000015};
    for (const double v : values) {
        char expected[512];
        std::snprintf(expected, sizeof(expected), "%f", v);
        std::string got;
        wmtk_csv_append_fixed6(got, v);
        EXPECT_EQ(got, expected) << v;
    }
}

// The fixed text against to_chars (correctly rounded) over values of every magnitude the integer
// path serves and beyond it: random bit patterns, random values near each power of ten, exact ties
// at the seventh decimal (odd multiples of 2^-k), and the neighbours of the range's edges.
TEST_F(CsvOutput, FixedTextMatchesToCharsOverRandomAndEdgeValues) {
    std::vector<double> values;
    std::mt19937_64 rng(5);
    for (int i = 0; i < 200000; ++i) {
        const uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
    }
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int p = -12; p <= 14; ++p) {
        for (int i = 0; i < 4000; ++i) values.push_back(unit(rng) * std::pow(10.0, p));
    }
    for (int k = 1; k <= 30; ++k) {
        for (int n = 1; n < 400; n += 2) values.push_back(std::ldexp(static_cast<double>(n), -k));
        values.push_back(-std::ldexp(3.0, -k));
    }
    for (double edge : {std::ldexp(1.0, 40), std::ldexp(1.0, -46), 0.5e-6, 1.5e-6, 999999.9999995, 0.9999995}) {
        values.push_back(edge);
        values.push_back(std::nextafter(edge, 0.0));
        values.push_back(std::nextafter(edge, 2.0 * edge));
        values.push_back(-edge);
    }
    values.push_back(std::numeric_limits<double>::denorm_min());
    values.push_back(-std::numeric_limits<double>::denorm_min());
    values.push_back(std::numeric_limits<double>::max());
    int mismatches = 0;
    for (const double v : values) {
        // Non-finite values are left to the printf test above; only finite ones are compared
        // against to_chars here.
        if (!std::isfinite(v)) continue;
        char expected[400];
        const auto r = std::to_chars(expected, expected + sizeof expected, v, std::chars_format::fixed, 6);
        std::string got;
        wmtk_csv_append_fixed6(got, v);
        // Every mismatch is counted, but only the first nine are printed, each with its hex value.
        if (got != std::string(expected, r.ptr) && ++mismatches < 10) {
            ADD_FAILURE() << std::hexfloat << v << ": " << got << " != " << std::string(expected, r.ptr);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(CsvOutput, TextDoesNotDependOnTheProcessLocale) {
    std::vector<wmtk_device_info_t> info = {gen1("", 42)};
    std::vector<wmtk_record_t> records = {gen1_record(2561)};
    // Saved so the process locale can be restored after switching it.
    const std::string before_locale = std::setlocale(LC_ALL, nullptr);
    const std::string c_text = write(info, records, 13, true, true, ',');
    const char* comma = nullptr;
    // The first of these locales that the machine provides is used; each of them writes a decimal
    // comma.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            comma = name;
            break;
        }
    }
    if (comma != nullptr) {
        // With a comma locale active in the process, the file must come out the same as under the
        // starting locale.
        EXPECT_EQ(write(info, records, 13, true, true, ','), c_text) << comma;
        std::setlocale(LC_ALL, before_locale.c_str());
    }
    // Writing leaves the process's locale, its number parsing and its "%f" text as they were.
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before_locale);
    EXPECT_EQ(std::strtod("-7.5", nullptr), -7.5);
    char text[32];
    std::snprintf(text, sizeof(text), "%f", 9.806);
    EXPECT_STREQ(text, "9.806000");
    // The skip comes last, so the checks above still run on machines without such a locale.
    if (comma == nullptr) GTEST_SKIP() << "no comma locale installed (the install script generates de_DE.UTF-8)";
}

TEST_F(CsvOutput, UserLocaleFromTheEnvironmentSetsTheDecimalSeparator) {
    // Only checks that the locale exists; the child below selects it through its environment.
    const locale_t german = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
    if (german == static_cast<locale_t>(0)) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    freelocale(german);
    // A child process with the user's locale in its environment.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("LC_ALL", "de_DE.UTF-8", 1);
        std::vector<wmtk_device_info_t> info = {gen1("", 42)};
        std::vector<wmtk_record_t> records = {gen1_record(2561)};
        const wmtk_csv_t csv = wmtk_create_file_csv(path.c_str());
        int status = 0;
        for (int row = 0; row < 13 && status == 0; ++row) {
            status = wmtk_write_record_csv(csv, info.data(), records.data(), row, 1, true, true, ';');
        }
        // _exit skips the test framework's teardown in the child; the exit code is 0 only if every
        // row and the close succeeded.
        _exit(status == 0 && wmtk_close_file_csv(csv) == 0 ? 0 : 1);
    }
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    ASSERT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);
    const std::vector<std::string> lines = lines_of(read_text(path));
    // Unlike the process locale in the test above, LC_ALL in the environment does set the decimal
    // separator, which is why ';' is the delimiter here; integer columns are unchanged.
    EXPECT_EQ(cells_of(lines[12], ';')[0], "Gravity=9,806000");
    const std::vector<std::string> row = cells_of(lines[1], ';');
    EXPECT_EQ(row[1], "2561");
    EXPECT_EQ(row[2], "1000390");
    EXPECT_EQ(row[7], "1500,250000");
}

TEST_F(CsvOutput, WriteErrorsAndNullArgumentsAreReported) {
    std::vector<wmtk_device_info_t> info = {v2_info("F1")};
    std::vector<wmtk_record_t> records = {v2_record(0)};
    // Writes to /dev/full fail for lack of space. Buffered text may only fail when it is flushed,
    // so the error can come from a write or from close, but close must report it.
    const wmtk_csv_t full = wmtk_create_file_csv("/dev/full");
    ASSERT_NE(full, nullptr);
    int status = 0;
    for (int row = 0; row < 2000 && status == 0; ++row) {
        status = wmtk_write_record_csv(full, info.data(), records.data(), row, 1, false, true, ',');
    }
    const int closed = wmtk_close_file_csv(full);
    EXPECT_TRUE(status == 20 || closed == 20) << status << " " << closed;
    EXPECT_EQ(closed, 20);

    // A short output closes cleanly and holds its last line.
    const wmtk_csv_t csv = wmtk_create_file_csv(path.c_str());
    // Each null argument gives 33 and adds no line; the file read below holds only the one
    // successful row.
    EXPECT_EQ(wmtk_write_record_csv(nullptr, info.data(), records.data(), 0, 1, false, true, ','), 33);
    EXPECT_EQ(wmtk_write_record_csv(csv, nullptr, records.data(), 0, 1, false, true, ','), 33);
    EXPECT_EQ(wmtk_write_record_csv(csv, info.data(), nullptr, 0, 1, false, true, ','), 33);
    EXPECT_EQ(wmtk_write_record_csv(csv, info.data(), records.data(), 0, 1, false, true, ','), 0);
    EXPECT_EQ(wmtk_close_file_csv(csv), 0);
    // One second-generation sensor and one row give three header lines plus one data line.
    EXPECT_EQ(lines_of(read_text(path)).size(), 4u);
    EXPECT_EQ(wmtk_close_file_csv(nullptr), 33);
    {
        LogCapture log;
        // A path under a missing directory gives null and logs the system's error text.
        EXPECT_EQ(wmtk_create_file_csv(dir.file("no/such/dir.csv").c_str()), nullptr);
        EXPECT_TRUE(log.contains("Unable to create CSV file '" + dir.file("no/such/dir.csv") +
                                 "': No such file or directory\n"))
            << log.text();
    }
}

}  // namespace
