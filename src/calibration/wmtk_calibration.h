// Internal interface of the calibration records: accepted-version range, fixed-point helpers and
// the small 3 x 3 matrix builders shared by the conversion and compensation code.
#pragma once

#include <cstdint>

extern "C" {
// Lowest accepted calibration version; 0 means the built-in minimum (4).
extern uint32_t g_calibration_override_version;

// 0 when calibration_version lies in the accepted range, else 24 after a WARNING line.
[[nodiscard]] int wmtk_sensor_verify_supported_calibration_version_internal(const uint32_t calibration_version);
}

namespace wmtk::calibration {

inline constexpr int64_t kCalVersionV5Word = 0x4000000000000005LL;
inline constexpr int64_t kCalVersionV6Word = 0x4000000000000006LL;
inline constexpr double kQ50Scale = 1125899906842624.0;  // 2^50
inline constexpr double kQ18Scale = 262144.0;            // 2^18
inline constexpr double kMagOffsetCenter = 32768.0;

// Q50 word -> value.
inline double q50_to_double(int64_t stored) { return static_cast<double>(stored) / kQ50Scale; }

// Truncation toward zero, saturated to the int64 range; NaN gives 0.
int64_t saturate_trunc_i64(double value);
// Truncation toward zero, saturated to 0 .. 65535; NaN gives 0.
uint16_t saturate_trunc_u16(double value);

// Rotation matrix (column-major) of a rotation vector, axis times angle: the version 6
// magnetometer's alignment. The identity for a vector shorter than 1e-12.
void axis_angle(double* m, double x, double y, double z);

}  // namespace wmtk::calibration
