// CSV output: the generation-neutral entry points and the two row writers.
#pragma once

#include <string>

#include <wmtk/wmtk_types_csv.h>
#include <wmtk/wmtk_types_device_info.h>
#include <wmtk/wmtk_types_record.h>
#include <wmtk/wmtk_api_csv.h>

// One line of the first-generation layout (header line first when sampleNumber is 0).
// WMTK_OK, WMTK_INVALID_PARAM (neither flag), WMTK_FILE_ERROR (stream error) or WMTK_NULL_PARAMETER_ERROR.
[[nodiscard]] int wmtk_write_record_csv_v1(wmtk_csv_t file_handle, const wmtk_device_info_t* info,
                                           const wmtk_record_t* records, int sampleNumber, int nDevices, bool store_raw,
                                           bool store_si, char delimiter);
// One line of the "Format=7" layout (three header lines first when sampleNumber is 0). WMTK_OK, WMTK_FILE_ERROR or
// WMTK_NULL_PARAMETER_ERROR.
[[nodiscard]] int wmtk_write_record_csv_v2(wmtk_csv_t file_handle, const wmtk_device_info_t* info,
                                           const wmtk_record_t* records, int sampleNumber, int nDevices,
                                           char delimiter);

// "%f" text of a value with '.' as decimal separator: six decimals, "nan"/"-nan"/"inf"/"-inf".
void wmtk_csv_append_fixed6(std::string& out, double value);
// The decimal separator of the user's default locale as the environment names it (what
// setlocale(LC_ALL, "") would select); "." when the environment names no usable locale.
std::string wmtk_csv_user_decimal_separator();
