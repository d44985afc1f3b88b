/*
 * Builds and reads the first-generation sensors' stored calibration record, and turns a physical
 * Reading into the raw 16-bit counts that firmware would send. v1_calibration_record fills a
 * record for a sensor id in stored version 4, 5 or 6, drawing every value from a hash of the id so
 * each sensor always gets the same record. parse_v1_calibration reads any of the three layouts. It
 * brings versions 4 and 5 to a version 5 form and then upgrades that form, so both paths leave
 * V1Calibration in version 6 terms. v1_counts then inverts that calibration (error matrix, gain
 * with its temperature drift, and a bias table interpolated at the host's temperature) and models
 * the magnetometer's set/reset flips within each sync second.
 */
#include "physics/v1_counts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wmtk::emu::physics {

namespace {

using Mat3 = std::array<double, 9>;  // column-major: (row r, column c) at r + 3c
using Vec3 = std::array<double, 3>;

// Q50 keeps 50 fraction bits in a signed 64-bit word, so stored values must lie within ±8192; Q18
// in a signed 16-bit word covers ±0.125.
constexpr double kQ50 = 1125899906842624.0;  // 2^50
constexpr double kQ18 = 262144.0;            // 2^18
constexpr double kPi = 3.141592653589793;
constexpr double kHostGravity = 9.806;  // the host's g per accelerometer unit
// Sync counts per second; at 128 Hz one sample spans 2560 / 128 = 20 counts.
constexpr uint64_t kSyncPerSecond = 2560;
// Tag words have top two bits 01 and carry the version in their low 32 bits; parse_v1_calibration
// checks both parts.
constexpr uint64_t kVersion5Word = 0x4000000000000005ull;
constexpr uint64_t kVersion6Word = 0x4000000000000006ull;
// Bytes of the stored union; parse needs at least this many, and v1_calibration_record writes the
// version just past them.
constexpr size_t kUnionSize = 1448;

// ---- Little-endian fields --------------------------------------------------------------------

uint64_t get_u64(std::span<const uint8_t> b, size_t at) {
    // Least significant byte first: byte at + i supplies bits 8i to 8i + 7.
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v |= static_cast<uint64_t>(b[at + i]) << (8 * i);
    return v;
}
uint16_t get_u16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
double get_q50(std::span<const uint8_t> b, size_t at) {
    // Reinterpreted as signed before scaling, so a set top bit reads negative; the word 2^49 reads
    // as 0.5.
    return static_cast<double>(static_cast<int64_t>(get_u64(b, at))) / kQ50;
}
void put_u64(uint8_t* at, uint64_t v) {
    for (size_t i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}
// Truncates toward zero through int64, so 53.2 is stored as the whole part of 53.2 * 2^50.
void put_q50(uint8_t* at, double v) { put_u64(at, static_cast<uint64_t>(static_cast<int64_t>(v * kQ50))); }
void put_q18(uint8_t* at, double v) { put_u16(at, static_cast<uint16_t>(static_cast<int16_t>(v * kQ18))); }

// ---- 3 x 3 matrices --------------------------------------------------------------------------

Mat3 rows(double a, double b, double c, double d, double e, double f, double g, double h, double i) {
    // Arguments go row by row and are stored column-major: a lands at (0, 0), b at (0, 1), d at
    // (1, 0).
    return {a, d, g, b, e, h, c, f, i};
}
Mat3 mul(const Mat3& a, const Mat3& b) {
    Mat3 out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += a[static_cast<size_t>(r + 3 * k)] * b[static_cast<size_t>(k + 3 * c)];
            out[static_cast<size_t>(r + 3 * c)] = s;
        }
    return out;
}
Vec3 apply(const Mat3& m, const Vec3& v) {
    Vec3 out{};
    for (size_t r = 0; r < 3; ++r) out[r] = m[r] * v[0] + m[r + 3] * v[1] + m[r + 6] * v[2];
    return out;
}
// Inverts by the adjugate over the determinant expanded along row 0; a zero determinant carries
// through as infinities or NaN, which to_count turns into a clamp limit or 0.
Mat3 inverse(const Mat3& m) {
    auto at = [&](int r, int c) { return m[static_cast<size_t>(r + 3 * c)]; };
    const double det = at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
                       at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
                       at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
    Mat3 out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Cofactor of (c, r), divided by the determinant.
            const int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
            // The cyclic indices pick the two rows other than c and the two columns other than r
            // in an order that builds the cofactor's sign in, so no (-1)^(r+c) factor is needed.
            out[static_cast<size_t>(r + 3 * c)] = (at(r0, c0) * at(r1, c1) - at(r0, c1) * at(r1, c0)) / det;
        }
    return out;
}

// The error-matrix building blocks, angles in radians.
Mat3 sensitivity(double xy, double xz, double yz) {
    // Symmetric: each pair of axes shares one skew angle, and each diagonal entry is the product
    // of the cosines of the two angles touching that axis; all angles zero give the identity.
    return rows(std::cos(xz) * std::cos(xy), std::sin(xy), std::sin(xz),  //
                std::sin(xy), std::cos(yz) * std::cos(xy), std::sin(yz),  //
                std::sin(xz), std::sin(yz), std::cos(yz) * std::cos(xz));
}
// roll and pitch turn by +a about x and y; yaw_term has sin(a) above the diagonal, so it turns by
// -a about z.
Mat3 roll(double a) { return rows(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)); }
Mat3 pitch(double a) { return rows(std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)); }
Mat3 yaw_term(double a) { return rows(std::cos(a), std::sin(a), 0, -std::sin(a), std::cos(a), 0, 0, 0, 1); }
// Rodrigues' formula: the vector's length is the angle and its direction the axis; below 1e-12 the
// axis stays zero and the result is exactly the identity.
Mat3 axis_angle(double x, double y, double z) {
    const double theta = std::sqrt(z * z + (x * x + y * y));
    double u = 0, v = 0, w = 0;
    if (theta >= 1e-12) {
        u = x / theta;
        v = y / theta;
        w = z / theta;
    }
    const double C = 1 - std::cos(theta);
    const double s = std::sin(theta);
    return rows(1 - C * (v * v + w * w), u * v * C - s * w, u * w * C + s * v,  //
                u * v * C + s * w, 1 - C * (u * u + w * w), v * w * C - s * u,  //
                u * w * C - s * v, v * w * C + s * u, 1 - C * (u * u + v * v));
}

// ---- The version 5 form (what versions 4 and 5 become before the upgrade to version 6) -------

struct Version5 {
    // Entry e of each per-axis table holds the bias count at e - 30 degrees from 20 C, as
    // table_bias reads it.
    std::array<std::array<uint16_t, kV1TableEntries>, 3> accl_bias{}, gyro_bias{}, mag_bias{};
    Vec3 accl_scale{}, accl_scale_temp{}, gyro_scale{}, gyro_scale_temp{};
    double accl_xy = 0, accl_xz = 0, accl_yz = 0;
    double gyro_xy = 0, gyro_xz = 0, gyro_yz = 0, gyro_roll = 0, gyro_pitch = 0, gyro_yaw = 0;
    Vec3 mag_scale{};
    double mag_xy = 0, mag_xz = 0, mag_yz = 0, mag_roll = 0, mag_pitch = 0, mag_yaw = 0;
    Vec3 mag_offset{};
    double mag_gain = 0;
    // Temperature bias and scale for the gyroscope's sensor, then for the msp sensor, in the order
    // copy_shared reads them.
    double temperature[4] = {};
};

// The accelerometer and gyroscope part shared by stored versions 5 and 6 (bytes 8 to 919).
void read_shared(std::span<const uint8_t> b, Version5& v) {
    // Byte layout: accelerometer scales at 8, drifts at 32, sensitivities 56 to 79, bias tables
    // from 88 at 122 bytes (61 two-byte entries) per axis. The gyroscope repeats this from 456,
    // with roll, pitch and yaw at 528 to 551 and tables from 552.
    for (size_t a = 0; a < 3; ++a) {
        v.accl_scale[a] = get_q50(b, 8 + 8 * a);
        v.accl_scale_temp[a] = get_q50(b, 32 + 8 * a);
        v.gyro_scale[a] = get_q50(b, 456 + 8 * a);
        v.gyro_scale_temp[a] = get_q50(b, 480 + 8 * a);
        for (size_t e = 0; e < kV1TableEntries; ++e) {
            v.accl_bias[a][e] = get_u16(b, 88 + 122 * a + 2 * e);
            v.gyro_bias[a][e] = get_u16(b, 552 + 122 * a + 2 * e);
        }
    }
    v.accl_xy = get_q50(b, 56);
    v.accl_xz = get_q50(b, 64);
    v.accl_yz = get_q50(b, 72);
    v.gyro_xy = get_q50(b, 504);
    v.gyro_xz = get_q50(b, 512);
    v.gyro_yz = get_q50(b, 520);
    v.gyro_roll = get_q50(b, 528);
    v.gyro_pitch = get_q50(b, 536);
    v.gyro_yaw = get_q50(b, 544);
}

void copy_shared(const Version5& v, V1Calibration& out) {
    out.accl_bias = v.accl_bias;
    out.gyro_bias = v.gyro_bias;
    out.accl_scale = v.accl_scale;
    out.accl_scale_temp = v.accl_scale_temp;
    out.gyro_scale = v.gyro_scale;
    out.gyro_scale_temp = v.gyro_scale_temp;
    // The accelerometer keeps only the skew terms; the gyroscope is roll * pitch * yaw_term *
    // sensitivity, so a vector meets the skew first.
    out.accl_matrix = sensitivity(v.accl_xy, v.accl_xz, v.accl_yz);
    out.gyro_matrix =
        mul(roll(v.gyro_roll),
            mul(pitch(v.gyro_pitch), mul(yaw_term(v.gyro_yaw), sensitivity(v.gyro_xy, v.gyro_xz, v.gyro_yz))));
    out.temperature_bias = v.temperature[0];
    out.temperature_scale = v.temperature[1];
    out.temperature_bias_msp = v.temperature[2];
    out.temperature_scale_msp = v.temperature[3];
}

// Version 6 magnetometer: A(rotation vector) * U.
void set_mag_v6(V1Calibration& out, const Vec3& scale, double xy, double xz, double yz, const Vec3& rotation) {
    // U is upper triangular: scales on the diagonal, cross terms above it.
    const Mat3 upper = rows(scale[0], xy, xz, 0, scale[1], yz, 0, 0, scale[2]);
    out.mag_matrix = mul(axis_angle(rotation[0], rotation[1], rotation[2]), upper);
}

// The upgrade of a version 5 form to version 6 (the magnetometer's x and y scales trade places,
// the sensitivities become products with the new scales, the angles a rotation vector).
void upgrade_5_to_6(const Version5& v, V1Calibration& out) {
    copy_shared(v, out);
    // Version 6 keeps a single magnetometer bias per axis: entry 30 of each table, the value at 20
    // C.
    for (size_t a = 0; a < 3; ++a) out.mag_bias[a] = v.mag_bias[a][30];
    // After the x/y scale swap, set_mag_v6's xy slot gets xy times the new x scale, its xz slot yz
    // times the new x scale, and its yz slot xz times the new y scale; the rotation vector is
    // (pitch, roll, yaw).
    const Vec3 scale = {v.mag_scale[1], v.mag_scale[0], v.mag_scale[2]};
    set_mag_v6(out, scale, scale[0] * v.mag_xy, scale[0] * v.mag_yz, scale[1] * v.mag_xz,
               {v.mag_pitch, v.mag_roll, v.mag_yaw});
    out.mag_offset = v.mag_offset;
    out.mag_gain = v.mag_gain;
    // The upgrade sets this inclination regardless of what the record held.
    out.mag_inclination = 1.16937;
}

// Truncated toward zero to 32 bits, the low 16 kept; values beyond 32 bits (a record outside the
// defined range) give 0.
uint16_t trunc16(double v) {
    // The negated test also sends NaN to 0. For example 32900.7 gives 32900, -5 wraps to 65531,
    // and 70000 keeps its low 16 bits, 4464.
    if (!(std::fabs(v) < 2147483647.0)) return 0;
    return static_cast<uint16_t>(static_cast<int32_t>(v));
}

// Stored version 4 to the version 5 form, with the upgrade's constants.
Version5 read_version4(std::span<const uint8_t> b) {
    auto q = [&](size_t index) { return get_q50(b, 8 * index); };  // the Q50 at 8 * index
    Version5 v;
    // Version 4 stores physical terms as Q50 at 8 * index; this function turns them into version 5
    // counts and tables.
    const double accl_bias[3] = {q(0), q(1), q(2)};
    const double accl_bias_temp[3] = {q(3), q(4), q(5)};
    for (size_t a = 0; a < 3; ++a) {
        v.accl_scale[a] = (1 + q(6 + a)) * 15 / 65536;
        v.accl_scale_temp[a] = 15 * q(9 + a) / 65536;
    }
    v.accl_xy = q(12);
    v.accl_xz = q(13);
    v.accl_yz = q(14);
    const double gyro_bias[3] = {q(15), q(16), q(17)};
    // 272: x bias_temp, x bias_temp2, y bias_temp, y bias_temp2, then scales from 288.
    const double gyro_x_t = get_q50(b, 272), gyro_x_t2 = get_q50(b, 280);
    const double gyro_y_t = get_q50(b, 288), gyro_y_t2 = get_q50(b, 296);
    auto g = [&](size_t index) { return get_q50(b, 304 + 8 * index); };  // from gyro_x_scale
    v.gyro_scale[0] = (1 + g(0)) * 18849.55592153876 / 11796480;
    v.gyro_scale[1] = (1 + g(1)) * 18849.55592153876 / 180 / 65536;
    v.gyro_scale[2] = (1 + g(2)) * 9.42477796076938 / 180 / 0.000136 / 65536;
    v.gyro_scale_temp[0] = 18849.55592153876 * g(3) / 180 / 65536;
    v.gyro_scale_temp[1] = 18849.55592153876 * g(4) / 180 / 65536;
    v.gyro_scale_temp[2] = 9.42477796076938 * g(5) / 180 / 0.000136 / 65536;
    v.gyro_xy = g(6);
    v.gyro_xz = g(7);
    v.gyro_yz = g(8);
    v.gyro_roll = g(9);
    v.gyro_pitch = g(10);
    v.gyro_yaw = g(11);
    // Entry i is built at dT = i - 30: accelerometer biases drift linearly, x and y gyroscope
    // biases follow a quadratic, and z adds the stored Q18 drift. Every value is offset by 32768
    // and wrapped by trunc16.
    for (size_t i = 0; i < kV1TableEntries; ++i) {
        const double d = static_cast<double>(i) - 30.0;
        for (size_t a = 0; a < 3; ++a)
            v.accl_bias[a][i] = trunc16((d * accl_bias_temp[a] + accl_bias[a]) * 65536 / 15 + 32768);
        v.gyro_bias[0][i] =
            trunc16((d * d * gyro_x_t2 + (gyro_bias[0] + d * gyro_x_t)) * 65536 / 3 / kPi / 2000 * 180 + 32768);
        v.gyro_bias[1][i] =
            trunc16((d * d * gyro_y_t2 + (gyro_bias[1] + d * gyro_y_t)) * 65536 / 3 / kPi / 2000 * 180 + 32768);
        const double z_temp =
            static_cast<double>(static_cast<int16_t>(get_u16(b, 144 + 2 * i))) / kQ18;  // sign-extended Q18
        v.gyro_bias[2][i] = trunc16((z_temp + gyro_bias[2]) * 65536 / 3 / kPi * 180 * 0.000136 + 32768);
        // Version 4 has no magnetometer bias table; a flat 32768 makes the upgrade's entry 30 add
        // nothing, since v1_counts subtracts 32768.
        for (size_t a = 0; a < 3; ++a) v.mag_bias[a][i] = 32768;
    }
    // Slots cross over: the x scale comes from slot 7 and y from slot 6, xz from slot 2 and yz
    // from slot 1, roll from slot 10 and pitch from slot 9, and the x offset from slot 4 and y
    // from slot 3. Offsets stored in field units become counts as 1200 * value + 32768.
    auto m = [&](size_t index) { return get_q50(b, 400 + 8 * index); };
    // 400: xy, xz, yz sensitivity, x y z bias, x y z scale, roll, pitch, yaw.
    v.mag_scale = {(1 + m(7)) / 1200, (1 + m(6)) / 1200, (1 + m(8)) / 1200};
    v.mag_xy = m(0);
    v.mag_xz = m(2);
    v.mag_yz = m(1);
    v.mag_roll = m(10);
    v.mag_pitch = m(9);
    v.mag_yaw = m(11);
    v.mag_offset = {1200 * m(4) + 32768, 1200 * m(3) + 32768, 1200 * m(5) + 32768};
    v.mag_gain = 53.2;
    // Temperatures come from 496, 504, 520 and 528; the word at 512 is not read.
    v.temperature[0] = get_q50(b, 496);
    v.temperature[1] = get_q50(b, 504);
    v.temperature[2] = get_q50(b, 520);
    v.temperature[3] = get_q50(b, 528);
    return v;
}

// After the shared block come magnetometer scales at 920, sensitivities 968 to 991, roll, pitch
// and yaw to 1015, and bias tables from 1016. Then temperatures at 1384, offsets at 1416 (stored
// around 0, returned around 32768) and the gain at 1440, ending at kUnionSize.
Version5 read_version5(std::span<const uint8_t> b) {
    Version5 v;
    read_shared(b, v);
    for (size_t a = 0; a < 3; ++a) {
        v.mag_scale[a] = get_q50(b, 920 + 8 * a);
        for (size_t e = 0; e < kV1TableEntries; ++e) v.mag_bias[a][e] = get_u16(b, 1016 + 122 * a + 2 * e);
        v.mag_offset[a] = get_q50(b, 1416 + 8 * a) + 32768;
    }
    v.mag_xy = get_q50(b, 968);
    v.mag_xz = get_q50(b, 976);
    v.mag_yz = get_q50(b, 984);
    v.mag_roll = get_q50(b, 992);
    v.mag_pitch = get_q50(b, 1000);
    v.mag_yaw = get_q50(b, 1008);
    for (size_t k = 0; k < 4; ++k) v.temperature[k] = get_q50(b, 1384 + 8 * k);
    v.mag_gain = get_q50(b, 1440);
    return v;
}

// Only the shared block and the temperatures (at 1000) pass through the version 5 form; the
// magnetometer goes straight into its final matrix.
void read_version6(std::span<const uint8_t> b, V1Calibration& out) {
    Version5 v;
    read_shared(b, v);
    for (size_t k = 0; k < 4; ++k) v.temperature[k] = get_q50(b, 1000 + 8 * k);
    copy_shared(v, out);
    Vec3 scale{}, rotation{};
    for (size_t a = 0; a < 3; ++a) {
        scale[a] = get_q50(b, 920 + 8 * a);
        rotation[a] = get_q50(b, 968 + 8 * a);
        // One bias count per axis, not a table.
        out.mag_bias[a] = get_u16(b, 992 + 2 * a);
        out.mag_offset[a] = get_q50(b, 1032 + 8 * a) + 32768;
    }
    set_mag_v6(out, scale, get_q50(b, 944), get_q50(b, 952), get_q50(b, 960), rotation);
    out.mag_gain = get_q50(b, 1056);
    out.mag_inclination = get_q50(b, 1064);
}

// ---- Per-sensor variation ---------------------------------------------------------------------

// A value in [-1, 1) that depends on the sensor id and on `what` only.
double spread(uint32_t id, uint32_t what) {
    // Hashes the 64-bit word (id, what), so each pair gives a fixed value and different `what`
    // give unrelated ones.
    uint64_t z = (static_cast<uint64_t>(id) << 32 | what) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) / 4503599627370496.0 - 1.0;  // 53 bits over 2^52
}

// A magnetometer offset (the set/reset midpoint), 300 to 1500 counts below 32768.
double mag_offset(uint32_t id, uint32_t what) { return 32768 - 900 + 600 * spread(id, what); }

// Rounds to nearest and clamps to 0..65535, so out-of-range tables saturate instead of wrapping as
// in trunc16.
uint16_t table_count(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<uint16_t>(std::clamp(std::nearbyint(v), 0.0, 65535.0));
}

// Accelerometer and gyroscope of stored versions 5 and 6 (bytes 8 to 919).
void write_shared(uint8_t* r, uint32_t id) {
    // Each value takes the next spread index in call order, 0 to 38, so reordering or adding a
    // draw changes every later field for every id.
    uint32_t k = 0;
    auto u = [&] { return spread(id, k++); };
    for (size_t a = 0; a < 3; ++a) {
        const double accl_scale = 15.0 / 65536 * (1 + 0.015 * u());
        put_q50(r + 8 + 8 * a, accl_scale);
        put_q50(r + 32 + 8 * a, accl_scale * 1.5e-4 * u());
        const double gyro_scale = 1.6e-3 * (1 + 0.015 * u());
        put_q50(r + 456 + 8 * a, gyro_scale);
        put_q50(r + 480 + 8 * a, gyro_scale * 2e-4 * u());
        // Bias tables: an offset, a drift and a little curvature over temperature.
        const double accl0 = 32768 + 150 * u(), accl1 = 1.5 * u(), accl2 = 0.01 * u();
        const double gyro0 = 32768 + 40 * u(), gyro1 = 0.8 * u(), gyro2 = 0.005 * u();
        // A quadratic over d = e - 30; with accl0 = 32800, accl1 = 1 and accl2 = 0.01, entry 0 is
        // 32800 - 30 + 9 = 32779.
        for (size_t e = 0; e < kV1TableEntries; ++e) {
            const double d = static_cast<double>(e) - 30.0;
            put_u16(r + 88 + 122 * a + 2 * e, table_count(accl0 + accl1 * d + accl2 * d * d));
            put_u16(r + 552 + 122 * a + 2 * e, table_count(gyro0 + gyro1 * d + gyro2 * d * d));
        }
    }
    for (size_t f = 0; f < 3; ++f) put_q50(r + 56 + 8 * f, 0.005 * u());   // accelerometer sensitivities
    for (size_t f = 0; f < 6; ++f) put_q50(r + 504 + 8 * f, 0.005 * u());  // gyroscope sensitivities, angles
}

void write_temperatures(uint8_t* at, uint32_t id) {
    // Indices 100 to 103 stay clear of write_shared's 0 to 38, and both versions 5 and 6 call
    // this, so one id gets the same temperature terms in either.
    put_q50(at, 1280 + 30 * spread(id, 100));
    put_q50(at + 8, 0.0625 * (1 + 0.02 * spread(id, 101)));
    put_q50(at + 16, 1400 + 30 * spread(id, 102));
    put_q50(at + 24, 0.1 * (1 + 0.02 * spread(id, 103)));
}

// Written in the layout read_version6 reads, with magnetometer spread indices 200 to 242.
void write_version6(uint8_t* r, uint32_t id) {
    put_u64(r, kVersion6Word);
    write_shared(r, id);
    for (size_t a = 0; a < 3; ++a) {
        put_q50(r + 920 + 8 * a, (1 + 0.02 * spread(id, 200 + static_cast<uint32_t>(a))) / 1200);
        put_q50(r + 944 + 8 * a, 0.003 * spread(id, 210 + static_cast<uint32_t>(a)) / 1200);
        put_q50(r + 968 + 8 * a, 0.01 * spread(id, 220 + static_cast<uint32_t>(a)));
        put_u16(r + 992 + 2 * a, table_count(32768 + 80 * spread(id, 230 + static_cast<uint32_t>(a))));
        // Stored around 0; read_version6 adds 32768 back, giving an offset 300 to 1500 counts
        // below 32768.
        put_q50(r + 1032 + 8 * a, mag_offset(id, 240 + static_cast<uint32_t>(a)) - 32768);
    }
    write_temperatures(r + 1000, id);
    put_q50(r + 1056, 53.2);
    // Derived from kEarthField: atan2(45, hypot(20, 0)) is about 1.15 rad.
    put_q50(r + 1064, std::atan2(-kEarthField[2], std::hypot(kEarthField[0], kEarthField[1])));
}

// The same shared block and temperatures as version 6; the magnetometer follows read_version5's
// layout with indices 300 to 355.
void write_version5(uint8_t* r, uint32_t id) {
    put_u64(r, kVersion5Word);
    write_shared(r, id);
    for (size_t a = 0; a < 3; ++a) {
        const double scale = (1 + 0.02 * spread(id, 300 + static_cast<uint32_t>(a))) / 1200;
        put_q50(r + 920 + 8 * a, scale);
        put_q50(r + 944 + 8 * a, scale * 1e-4 * spread(id, 310 + static_cast<uint32_t>(a)));
        const double bias0 = 32768 + 80 * spread(id, 320 + static_cast<uint32_t>(a));
        const double bias1 = 0.5 * spread(id, 330 + static_cast<uint32_t>(a));
        for (size_t e = 0; e < kV1TableEntries; ++e)
            put_u16(r + 1016 + 122 * a + 2 * e, table_count(bias0 + bias1 * (static_cast<double>(e) - 30.0)));
        put_q50(r + 1416 + 8 * a, mag_offset(id, 340 + static_cast<uint32_t>(a)) - 32768);
    }
    for (size_t f = 0; f < 6; ++f) put_q50(r + 968 + 8 * f, 0.005 * spread(id, 350 + static_cast<uint32_t>(f)));
    write_temperatures(r + 1384, id);
    put_q50(r + 1440, 53.2);
}

void write_version4(uint8_t* r, uint32_t id) {
    uint32_t k = 400;
    auto u = [&] { return spread(id, k++); };
    auto q = [&](size_t index, double v) { put_q50(r + 8 * index, v); };
    for (size_t a = 0; a < 3; ++a) {
        q(a, 0.01 * u());        // accelerometer bias, g
        q(3 + a, 1e-4 * u());    // its drift, g per degree
        q(6 + a, 0.015 * u());   // gain error
        q(9 + a, 1.5e-4 * u());  // gain drift
        q(12 + a, 0.005 * u());  // sensitivities
        q(15 + a, 0.01 * u());   // gyroscope bias
    }
    const double z_drift = 8e-4 * u();
    for (size_t i = 0; i < kV1TableEntries; ++i) put_q18(r + 144 + 2 * i, z_drift * (static_cast<double>(i) - 30.0));
    put_q50(r + 272, 1e-4 * u());
    put_q50(r + 280, 1e-6 * u());
    put_q50(r + 288, 1e-4 * u());
    put_q50(r + 296, 1e-6 * u());
    for (size_t f = 0; f < 3; ++f) {
        put_q50(r + 304 + 8 * f, 0.015 * u());                           // gyroscope gain errors
        put_q50(r + 328 + 8 * f, 2e-4 * u());                            // their drift
        put_q50(r + 352 + 8 * f, 0.005 * u());                           // sensitivities
        put_q50(r + 376 + 8 * f, 0.005 * u());                           // roll, pitch, yaw
        put_q50(r + 400 + 8 * f, 0.003 * u());                           // magnetometer sensitivities
        // mag_offset uses an index as well, through k++, so each field still takes exactly one
        // index.
        put_q50(r + 424 + 8 * f, (mag_offset(id, k++) - 32768) / 1200);  // magnetometer offsets
        put_q50(r + 448 + 8 * f, 0.02 * u());                            // magnetometer gain errors
        put_q50(r + 472 + 8 * f, 0.005 * u());                           // magnetometer roll, pitch, yaw
    }
    put_q50(r + 496, 1280 + 30 * u());
    put_q50(r + 504, 0.0625 * (1 + 0.02 * u()));
    put_q50(r + 512, 0.0);  // accl_z_dtemp_scale
    put_q50(r + 520, 1400 + 30 * u());
    put_q50(r + 528, 0.1 * (1 + 0.02 * u()));
}

// The bias of a 61-entry table at temperature offset dT from 20 C, interpolated as the host does.
double table_bias(const std::array<uint16_t, kV1TableEntries>& t, double dT) {
    // For dT = 2.25, lo = 32 and hi = 33, giving t[32] + 0.25 * (t[33] - t[32]); at a whole dT lo
    // equals hi and diff is 0.
    if (std::isnan(dT) || dT < -30) return t[0];
    if (dT > 30) return t[60];
    const auto lo = static_cast<int>(std::floor(dT) + 30);
    const auto hi = static_cast<int>(std::ceil(dT) + 30);
    const int diff = static_cast<int>(t[static_cast<size_t>(hi)]) - static_cast<int>(t[static_cast<size_t>(lo)]);
    return t[static_cast<size_t>(lo)] + (dT - (lo - 30)) * diff;
}

// Rounded and clamped to 16 bits; a record that cannot be inverted (a singular matrix, a zero gain)
// gives NaN, sent as 0.
uint16_t to_count(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<uint16_t>(std::clamp(std::nearbyint(v), 0.0, 65535.0));
}

// The 128 Hz and 80 Hz settling of the set/reset flip (samples 0 to 4 after it), per axis.
constexpr std::array<std::array<double, 5>, 3> kSettled128 = {{
    {-0.003, 0.424, 0.942, 0.994, 1.0},
    {-0.011, 0.69, 0.973, 0.976, 1.0},
    {0.002, 0.861, 0.987, 1.001, 1.0},
}};
constexpr std::array<std::array<double, 5>, 3> kSettled80 = {{
    {-0.001, 0.431, 0.985, 1.001, 1.0},
    {0.007, 0.704, 0.984, 1.002, 1.0},
    {0, 0.859, 0.996, 0.997, 1.0},
}};

}  // namespace

// A first word with top bits 01 is a tag: low word 0 or 5 means version 5, 4 or 6 means that
// version, and anything else is rejected. Any other first word means untagged version 4, unless
// the first 256 bytes are all 0xFF or all 0x00.
bool parse_v1_calibration(std::span<const uint8_t> stored, V1Calibration& out) {
    if (stored.size() < kUnionSize) return false;
    const uint64_t word = get_u64(stored, 0);
    int version = 4;
    if (word >> 62 == 1) {
        const auto low = static_cast<uint32_t>(word);
        if (low == 0 || low == 5) {
            version = 5;
        } else if (low == 4 || low == 6) {
            version = static_cast<int>(low);
        } else {
            return false;
        }
    } else {
        const auto ones = std::count(stored.begin(), stored.begin() + 256, uint8_t{0xFF});
        const auto zeros = std::count(stored.begin(), stored.begin() + 256, uint8_t{0x00});
        if (ones == 256 || zeros == 256) return false;
    }
    // Reset only after every rejection, so on false out is untouched and on true nothing from an
    // earlier record survives.
    out = V1Calibration{};
    out.stored_version = version;
    if (version == 6) {
        read_version6(stored, out);
    } else {
        upgrade_5_to_6(version == 5 ? read_version5(stored) : read_version4(stored), out);
    }
    return true;
}

// Any version other than 4 or 5 writes version 6, and the number stored after the union is the
// version actually written.
std::array<uint8_t, kV1RecordSize> v1_calibration_record(uint32_t sensor_id, int version) {
    std::array<uint8_t, kV1RecordSize> block{};
    uint8_t* r = block.data();
    if (version == 4) {
        write_version4(r, sensor_id);
    } else if (version == 5) {
        write_version5(r, sensor_id);
    } else {
        version = 6;
        write_version6(r, sensor_id);
    }
    const auto v = static_cast<uint32_t>(version);
    std::memcpy(r + kUnionSize, &v, sizeof v);  // the detected version, little-endian hosts
    return block;
}

// Returns 1 from the fifth sample after a flip on, and for an axis outside 0..2. 128 Hz and 80 Hz
// use the fixed tables, rates 1 to 64 Hz the first-order model, and other rates 1.
double v1_mag_settled(int axis, uint64_t since_flip, int sample_rate) {
    if (since_flip >= 5 || axis < 0 || axis > 2) return 1.0;
    const auto a = static_cast<size_t>(axis);
    if (sample_rate == 128) return kSettled128[a][since_flip];
    if (sample_rate == 80) return kSettled80[a][since_flip];
    if (sample_rate > 64 || sample_rate < 1) return 1.0;
    // A first-order settling with a 50 Hz corner that starts 7, 13 or 19 sync counts into the
    // sample (x, y, z); sample 0 still reads the old polarity.
    if (since_flip == 0) return 0.0;
    const double fs = sample_rate;
    // Delay in samples: at 64 Hz on axis 0 it is 7 * 64 / 2560 = 0.175, so sample 1 gives 1 -
    // exp(-(0.175 / 64) * 2π * 50), about 0.576.
    const double delay = (7.0 + 6.0 * axis) * fs / kSyncPerSecond;
    return 1 - std::exp(-((static_cast<double>(since_flip - 1) + delay) / fs) * 2 * kPi * 50);
}

V1Counts v1_counts(const V1Calibration& cal, const Reading& reading, uint64_t sync_value, const V1Encoding& how) {
    V1Counts out;
    // gyro_temperature picks which temperature sensor's bias and scale make the raw count and the
    // host's dT.
    const double t_bias = how.gyro_temperature ? cal.temperature_bias : cal.temperature_bias_msp;
    const double t_scale = how.gyro_temperature ? cal.temperature_scale : cal.temperature_scale_msp;
    // The temperature the host compensates with, as it computes it from the raw reading.
    out.temperature = t_scale != 0 ? to_count(reading.temperature / t_scale + t_bias) : 0.0;
    // Without readings the host starts from the gyroscope sensor's raw value of 20 C, whichever
    // sensor it then converts with.
    const double host_raw = how.host_assumes_20c && cal.temperature_scale != 0
                                ? 20 / cal.temperature_scale + cal.temperature_bias
                                : out.temperature;
    // For example, 22 C with scale 0.0625 and bias 1280 gives 352 + 1280 = 1632 counts and dT =
    // (1632 - 1280) * 0.0625 - 20 = 2.
    const double dT = (host_raw - t_bias) * t_scale - 20;

    // Accelerometer and gyroscope: undo the error matrix, the gain and the bias.
    const double g_per_unit = kHostGravity / (how.full_scale ? 1.0 : 3.0);
    // The host computes M * (scale * (count - bias)); this runs that backwards: inverse matrix
    // first, then division by the drifted scale, then the bias table.
    const Vec3 accel =
        apply(inverse(cal.accl_matrix), {reading.acceleration[0] / g_per_unit, reading.acceleration[1] / g_per_unit,
                                         reading.acceleration[2] / g_per_unit});
    const Vec3 gyro = apply(inverse(cal.gyro_matrix), reading.angular_rate);
    // The field over mag_gain, then the inverse matrix, gives counts around 0 before the bias and
    // offset are applied.
    const Vec3 field = apply(inverse(cal.mag_matrix), {reading.field[0] / cal.mag_gain, reading.field[1] / cal.mag_gain,
                                                       reading.field[2] / cal.mag_gain});
    // The set/reset phase of this sample in the sync second: the first half second reads the field
    // negated, the second half as it is; the samples just after a flip are still settling.
    const int fs = std::max(how.sample_rate, 1);
    // Samples split the 2560 sync counts evenly: at 128 Hz step is 20, so sync 1300 is sample 65.
    // That sample is in the second half (half = 64), one sample after the flip, with polarity +1.
    const uint64_t step = std::max<uint64_t>(kSyncPerSecond / static_cast<uint64_t>(fs), 1);
    const uint64_t n = (sync_value % kSyncPerSecond) / step;
    const auto half = static_cast<uint64_t>(fs / 2);
    // At 1 Hz half is 0 and n is always 0, so every sample counts as the first after a flip in the
    // first half.
    const bool second_half = half > 0 && n > half - 1;
    const uint64_t since_flip = second_half ? n - half : n;
    const double polarity = second_half ? 1.0 : -1.0;
    for (size_t a = 0; a < 3; ++a) {
        out.accel[a] =
            to_count(accel[a] / (cal.accl_scale[a] + cal.accl_scale_temp[a] * dT) + table_bias(cal.accl_bias[a], dT));
        out.gyro[a] =
            to_count(gyro[a] / (cal.gyro_scale[a] + cal.gyro_scale_temp[a] * dT) + table_bias(cal.gyro_bias[a], dT));
        // The field in counts after the hard-iron bias, around 0.
        const double f = field[a] + cal.mag_bias[a] - 32768.0;
        if (how.set_reset) {
            // settled 0 gives -polarity * f, the old reading; settled 1 gives polarity * f. Both
            // sit on the axis's set/reset midpoint mag_offset.
            const double settled = v1_mag_settled(static_cast<int>(a), since_flip, fs);
            // From the old polarity (-polarity) towards the new one.
            out.mag[a] = to_count(cal.mag_offset[a] + f * polarity * (2 * settled - 1));
        } else {
            // Without set/reset the field is centred on 32768 instead of mag_offset.
            out.mag[a] = to_count(f + 32768.0);
        }
    }
    return out;
}

}  // namespace wmtk::emu::physics
