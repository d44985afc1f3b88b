// Small text and number helpers (some shared with the sensor firmware), library start-up and the
// radio-mode maps between the two device generations.
#pragma once

#include <cstddef>
#include <cstdint>

#include <wmtk/v2_public_types.h>
#include <wmtk/wmtk_types_foundation.h>

extern "C" {
int strncasecmpLocal(const char* s1, const char* s2, size_t n);
int strcasecmpLocal(const char* s1, const char* s2);
float saturate_f(float value, float min_value, float max_value);

// Start-up: runs once per process (a second call does nothing).
void wmtk_lib_init(void);
// Takes WMTK_MINIMUM_DEVICE_VERSION, when set, as the sensor firmware override. Returns WMTK_OK.
int wmtk_sensor_check_enviroment_for_override_minimum_version(void);
// Size of the override text, terminator included.
#define WMTK_SENSOR_OVERRIDE_VERSION_SIZE 512
// When not empty, replaces the built-in minimum first-generation sensor firmware date.
extern char g_sensor_override_version[WMTK_SENSOR_OVERRIDE_VERSION_SIZE];
// The hook where a build may print a call trace; does nothing.
void wmtk_backtrace_print(void);

wmtk_wireless_mode_t wireless_v2_radio_mode_t_to_wmtk_wireless_mode_t(wireless_v2_radio_mode_t v);
wireless_v2_radio_mode_t wmtk_wireless_mode_t_to_wireless_v2_radio_mode_t(wmtk_wireless_mode_t v);

// strncmp of `prefix` against the start of `str`, one leading blank of `str` skipped.
int strprefixCmp(const char* str, const char* prefix);
// When `buffer` begins with `leadingString`, parses the unsigned number behind it (0x hex, leading
// 0 octal, else decimal) into `outputValue` and returns 0; otherwise returns 1.
[[nodiscard]] int wmtk_parse_number_from_string(const char* buffer, const char* leadingString, uint32_t* outputValue);
// Stores the decimal numbers that directly follow a blank, at most `numNumbers`; returns the count.
uint32_t wmtk_parse_numbers(const char* buff, uint32_t* numberArray, uint32_t numNumbers);
// Parses up to `numberArraySize` fixed-point numbers (64-bit, 50 fraction bits) from a device
// answer of at most `buffSize` bytes, after blanking a leading "OK". Reads nothing past buffSize.
int wmtk_get_n_numbers(double* numberArr, char* buffToParse, uint32_t buffSize, int numberArraySize);
}
