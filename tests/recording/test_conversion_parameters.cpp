/*
 * Checks the conversion parameter record's setup and teardown. Initialisation must leave exactly a
 * known set of defaults and every other byte zero, and it must refuse a null record. Release must
 * refuse a null record or a null file array and leave the record's fields as they were. The
 * calibration paths it is handed are stack memory, so a sanitizer would catch any attempt to free
 * them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <wmtk/wmtk.h>

#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"

using wmtk_test::LogCapture;

namespace {

TEST(ConversionParameters, InitialisationClearsEverythingButTheDefaults) {
    wmtk_file_conversion_parameter_t p;
    // A nonzero fill first means the byte-wise comparison below passes only if initialisation
    // writes every byte, padding included.
    std::memset(&p, 0xA5, sizeof p);
    ASSERT_EQ(wmtk_initialize_file_conversion_parameters(&p), WMTK_OK);

    wmtk_file_conversion_parameter_t expected;
    std::memset(&expected, 0, sizeof expected);
    expected.store_si = true;
    expected.store_filtered = true;
    expected.format_hdf = true;
    expected.compress = true;
    expected.dechop_raw_magnetometer = true;
    expected.csv_delimiter = ',';
    std::strcpy(expected.timezone_string, "Unknown");
    expected.orientation_model = WMTK_ORIENTATION_MODEL_ALL;
    // Compares the whole record byte for byte, so a default set beyond the ones listed here fails
    // the test.
    EXPECT_EQ(std::memcmp(&p, &expected, sizeof p), 0);
    EXPECT_STREQ(p.timezone_string, "Unknown");
    EXPECT_FALSE(p.store_raw);
    EXPECT_EQ(p.files_to_convert, nullptr);
    EXPECT_EQ(p.progress, nullptr);

    EXPECT_EQ(wmtk_initialize_file_conversion_parameters(nullptr), WMTK_NULL_PARAMETER_ERROR);
}

TEST(ConversionParameters, ReleaseFreesThePathsAndTheArrayOnly) {
    wmtk_file_conversion_parameter_t p;
    wmtk_initialize_file_conversion_parameters(&p);
    p.nFiles = 3;
    // The paths and the array are heap memory, matching nFiles, so a leak-checking sanitizer would
    // report any that release leaves allocated.
    p.files_to_convert = static_cast<char**>(std::malloc(3 * sizeof(char*)));
    for (int i = 0; i < 3; ++i) p.files_to_convert[i] = strdup("recording.dat");
    // Not heap memory: freeing it would be reported by the sanitizer.
    char calibration_path[] = "cal.hex";
    char* calibration_files[] = {calibration_path, calibration_path, calibration_path};
    p.calibration_files = calibration_files;
    char** const array = p.files_to_convert;

    EXPECT_EQ(wmtk_release_conversion_parameters(&p), WMTK_OK);
    EXPECT_EQ(p.files_to_convert, array);  // left as it was
    // Release resets neither the count nor the calibration pointer, so callers must not read the
    // record as emptied.
    EXPECT_EQ(p.nFiles, 3);
    EXPECT_EQ(p.calibration_files, calibration_files);
}

TEST(ConversionParameters, ReleaseRefusesNullRecordOrArrayAndFreesNothing) {
    LogCapture log;
    EXPECT_EQ(wmtk_release_conversion_parameters(nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_NE(log.text().find("parameter 'conversion parameters file' is null"), std::string::npos);

    wmtk_file_conversion_parameter_t p;
    wmtk_initialize_file_conversion_parameters(&p);
    // files_to_convert is still null from initialisation, so a nonzero count with no array is
    // refused.
    p.nFiles = 2;
    char stack_path[] = "x";
    char* calibration_files[] = {stack_path, stack_path};
    p.calibration_files = calibration_files;
    EXPECT_EQ(wmtk_release_conversion_parameters(&p), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_NE(log.text().find("parameter 'file array' is null"), std::string::npos);
}

}  // namespace
