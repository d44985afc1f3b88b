// Small text and number helpers, some shared with the sensor firmware.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
int strncasecmpLocal(const char* s1, const char* s2, size_t n);
int strcasecmpLocal(const char* s1, const char* s2);
float saturate_f(float value, float min_value, float max_value);
}
