// Calibration record conversion: stored first-generation records (versions 4 to 6) into host
// compensation records, the upgrades of versions 4 and 5 to version 6, and the writers of the
// stored forms of versions 5 and 6.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include <wmtk/wmtk_api_calibration.h>
#include <wmtk/wmtk_types_calibration.h>

#include "calibration/wmtk_calibration.h"
#include "calibration/wmtk_vector_math.h"
#include "foundation/wmtk_internal.h"

using wmtk::calibration::kMagOffsetCenter;
using wmtk::calibration::kQ18Scale;
using wmtk::calibration::kQ50Scale;
using wmtk::calibration::q50_to_double;
using wmtk::calibration::saturate_trunc_i64;
using wmtk::calibration::saturate_trunc_u16;

namespace {

// Size of the whole stored blob; the blob writer zeroes this many bytes, and version 7 records are
// copied out at this length.
constexpr std::size_t kBlobSize = sizeof(calibration_data_t);  // 2048
// Length of every per-temperature table; the upgrade from version 4 fills each table entry by
// entry over this range.
constexpr int kTable = WMTK_CAL_TEMP_TABLE_SIZE;
// At this index the temperature offset d in the version 4 upgrade is zero, so the entry holds the
// plain bias; the version 6 upgrade also takes its single magnetometer biases from this entry.
constexpr int kTableIndex20C = 30;

// A Q50 field of a stored record and the double of the same meaning in the host record. Stored
// records are packed, so their fields are reached by offset and memcpy.
template <typename H>
struct Q50Field {
    // Byte offset of the 8-byte Q50 word inside the stored struct, read and written through
    // memcpy.
    std::size_t offset;
    // Member of the host record that receives the value divided by 2^50, or supplies it when
    // writing.
    double H::*member;
};

// A uint16 table or single bias carried unchanged.
template <typename H>
struct CountField {
    // Byte offset of the field inside the stored struct.
    std::size_t offset;
    // Byte offset of the same field inside the host record; it is a raw offset because the copy is
    // done with memcpy, not by member access.
    std::size_t host_offset;
    // Byte count taken from the host field's size, and used for both the stored and the host side,
    // so the stored field must be at least this large.
    std::size_t bytes;
};

// Needs a field of the same name in both the stored and the host struct; if either lacks it, the
// table fails to compile.
#define WMTK_Q50(S, H, f) \
    Q50Field<H> { offsetof(S, f), &H::f }
// For a field whose stored and host names differ; the tables use it only to map accl_z_dtemp_scale
// to accl_z_bias_dtemp.
#define WMTK_Q50_AS(S, sf, H, hf) \
    Q50Field<H> { offsetof(S, sf), &H::hf }
// The field name must match in both structs, and the copy length comes from the host type.
#define WMTK_COUNTS(S, H, f) \
    CountField<H> { offsetof(S, f), offsetof(H, f), sizeof(H::f) }

// Q50 fields that the stored and host forms of versions 5 and 6 share, instantiated once per
// (stored, host) pair; the reader, the finiteness check and the writer all walk this same list.
template <typename S, typename H>
constexpr Q50Field<H> kSharedQ50[] = {
    WMTK_Q50(S, H, accl_x_scale),         WMTK_Q50(S, H, accl_y_scale),
    WMTK_Q50(S, H, accl_z_scale),         WMTK_Q50(S, H, accl_x_scale_temp),
    WMTK_Q50(S, H, accl_y_scale_temp),    WMTK_Q50(S, H, accl_z_scale_temp),
    WMTK_Q50(S, H, accl_xy_sensitivity),  WMTK_Q50(S, H, accl_xz_sensitivity),
    WMTK_Q50(S, H, accl_yz_sensitivity),  WMTK_Q50_AS(S, accl_z_dtemp_scale, H, accl_z_bias_dtemp),
    WMTK_Q50(S, H, gyro_x_scale),         WMTK_Q50(S, H, gyro_y_scale),
    WMTK_Q50(S, H, gyro_z_scale),         WMTK_Q50(S, H, gyro_x_scale_temp),
    WMTK_Q50(S, H, gyro_y_scale_temp),    WMTK_Q50(S, H, gyro_z_scale_temp),
    WMTK_Q50(S, H, gyro_xy_sensitivity),  WMTK_Q50(S, H, gyro_xz_sensitivity),
    WMTK_Q50(S, H, gyro_yz_sensitivity),  WMTK_Q50(S, H, gyro_accl_roll),
    WMTK_Q50(S, H, gyro_accl_pitch),      WMTK_Q50(S, H, gyro_accl_yaw),
    WMTK_Q50(S, H, temperature_bias),     WMTK_Q50(S, H, temperature_scale),
    WMTK_Q50(S, H, temperature_bias_msp), WMTK_Q50(S, H, temperature_scale_msp),
    WMTK_Q50(S, H, mag_x_scale),          WMTK_Q50(S, H, mag_y_scale),
    WMTK_Q50(S, H, mag_z_scale),          WMTK_Q50(S, H, mag_xy_sensitivity),
    WMTK_Q50(S, H, mag_xz_sensitivity),   WMTK_Q50(S, H, mag_yz_sensitivity),
    WMTK_Q50(S, H, mag_conversion_gain),
};

// The six accelerometer and gyroscope bias tables, moved byte for byte with no scaling in either
// direction.
template <typename S, typename H>
constexpr CountField<H> kAcclGyroTables[] = {
    WMTK_COUNTS(S, H, accl_x_bias), WMTK_COUNTS(S, H, accl_y_bias), WMTK_COUNTS(S, H, accl_z_bias),
    WMTK_COUNTS(S, H, gyro_x_bias), WMTK_COUNTS(S, H, gyro_y_bias), WMTK_COUNTS(S, H, gyro_z_bias),
};

// Magnetometer offsets are kept relative to kMagOffsetCenter: a stored 0 reads as 32768, and a
// stored Q50 of -0.5 reads as 32767.5.
template <typename S, typename H>
constexpr Q50Field<H> kMagOffsets[] = {
    WMTK_Q50(S, H, mag_x_offset),
    WMTK_Q50(S, H, mag_y_offset),
    WMTK_Q50(S, H, mag_z_offset),
};

using S5 = wmtk_calibration_data_v5_t;
using S6 = wmtk_calibration_data_v6_t;
using S4 = wmtk_calibration_data_v4_t;
using H5 = calibration_v5_t;
using H6 = calibration_v6_t;
using H4 = calibration_v4_t;

// Version 5's own magnetometer Q50 fields: the per-axis temperature scales and the three alignment
// angles.
constexpr Q50Field<H5> kV5MagQ50[] = {
    WMTK_Q50(S5, H5, mag_x_scale_temp), WMTK_Q50(S5, H5, mag_y_scale_temp), WMTK_Q50(S5, H5, mag_z_scale_temp),
    WMTK_Q50(S5, H5, mag_accl_roll),    WMTK_Q50(S5, H5, mag_accl_pitch),   WMTK_Q50(S5, H5, mag_accl_yaw),
};
// Version 5 keeps magnetometer biases as tables, which the version 6 upgrade indexes at
// kTableIndex20C.
constexpr CountField<H5> kV5MagTables[] = {WMTK_COUNTS(S5, H5, mag_x_bias), WMTK_COUNTS(S5, H5, mag_y_bias),
                                           WMTK_COUNTS(S5, H5, mag_z_bias)};

// Version 6's magnetometer alignment vector and inclination, which take the place of version 5's
// angles and temperature scales.
constexpr Q50Field<H6> kV6MagQ50[] = {
    WMTK_Q50(S6, H6, mag_accl_x),
    WMTK_Q50(S6, H6, mag_accl_y),
    WMTK_Q50(S6, H6, mag_accl_z),
    WMTK_Q50(S6, H6, mag_inclination),
};
// Version 6 keeps single magnetometer biases instead of tables; they are copied raw like the
// tables.
constexpr CountField<H6> kV6MagBiases[] = {WMTK_COUNTS(S6, H6, mag_x_bias), WMTK_COUNTS(S6, H6, mag_y_bias),
                                           WMTK_COUNTS(S6, H6, mag_z_bias)};

// Version 4 holds its biases and temperature terms as Q50 scalars rather than tables; this list
// covers every field the v4 copy reads except the gyro_z_bias_temp table, which is read
// separately.
constexpr Q50Field<H4> kV4Q50[] = {
    WMTK_Q50(S4, H4, accl_x_bias),
    WMTK_Q50(S4, H4, accl_y_bias),
    WMTK_Q50(S4, H4, accl_z_bias),
    WMTK_Q50(S4, H4, accl_x_bias_temp),
    WMTK_Q50(S4, H4, accl_y_bias_temp),
    WMTK_Q50(S4, H4, accl_z_bias_temp),
    WMTK_Q50(S4, H4, accl_x_scale),
    WMTK_Q50(S4, H4, accl_y_scale),
    WMTK_Q50(S4, H4, accl_z_scale),
    WMTK_Q50(S4, H4, accl_x_scale_temp),
    WMTK_Q50(S4, H4, accl_y_scale_temp),
    WMTK_Q50(S4, H4, accl_z_scale_temp),
    WMTK_Q50(S4, H4, accl_xy_sensitivity),
    WMTK_Q50(S4, H4, accl_xz_sensitivity),
    WMTK_Q50(S4, H4, accl_yz_sensitivity),
    WMTK_Q50_AS(S4, accl_z_dtemp_scale, H4, accl_z_bias_dtemp),
    WMTK_Q50(S4, H4, gyro_x_bias),
    WMTK_Q50(S4, H4, gyro_y_bias),
    WMTK_Q50(S4, H4, gyro_z_bias),
    WMTK_Q50(S4, H4, gyro_x_bias_temp),
    WMTK_Q50(S4, H4, gyro_x_bias_temp2),
    WMTK_Q50(S4, H4, gyro_y_bias_temp),
    WMTK_Q50(S4, H4, gyro_y_bias_temp2),
    WMTK_Q50(S4, H4, gyro_x_scale),
    WMTK_Q50(S4, H4, gyro_y_scale),
    WMTK_Q50(S4, H4, gyro_z_scale),
    WMTK_Q50(S4, H4, gyro_x_scale_temp),
    WMTK_Q50(S4, H4, gyro_y_scale_temp),
    WMTK_Q50(S4, H4, gyro_z_scale_temp),
    WMTK_Q50(S4, H4, gyro_xy_sensitivity),
    WMTK_Q50(S4, H4, gyro_xz_sensitivity),
    WMTK_Q50(S4, H4, gyro_yz_sensitivity),
    WMTK_Q50(S4, H4, gyro_accl_roll),
    WMTK_Q50(S4, H4, gyro_accl_pitch),
    WMTK_Q50(S4, H4, gyro_accl_yaw),
    WMTK_Q50(S4, H4, mag_xy_sensitivity),
    WMTK_Q50(S4, H4, mag_xz_sensitivity),
    WMTK_Q50(S4, H4, mag_yz_sensitivity),
    WMTK_Q50(S4, H4, mag_x_bias),
    WMTK_Q50(S4, H4, mag_y_bias),
    WMTK_Q50(S4, H4, mag_z_bias),
    WMTK_Q50(S4, H4, mag_x_scale),
    WMTK_Q50(S4, H4, mag_y_scale),
    WMTK_Q50(S4, H4, mag_z_scale),
    WMTK_Q50(S4, H4, mag_accl_roll),
    WMTK_Q50(S4, H4, mag_accl_pitch),
    WMTK_Q50(S4, H4, mag_accl_yaw),
    WMTK_Q50(S4, H4, temperature_bias),
    WMTK_Q50(S4, H4, temperature_scale),
    WMTK_Q50(S4, H4, temperature_bias_msp),
    WMTK_Q50(S4, H4, temperature_scale_msp),
};

// ---- reading -------------------------------------------------------------------------------------

int64_t load_i64(const void* record, std::size_t offset) {
    // Starts at zero, then memcpy fills all eight bytes from the packed record, whatever the
    // word's alignment there.
    int64_t v = 0;
    std::memcpy(&v, static_cast<const unsigned char*>(record) + offset, sizeof(v));
    return v;
}

template <typename H, std::size_t N>
void read_q50(H& host, const void* stored, const Q50Field<H> (&fields)[N]) {
    // Each stored word is divided by 2^50, so a stored 2^49 becomes 0.5.
    for (const auto& f : fields) host.*(f.member) = q50_to_double(load_i64(stored, f.offset));
}

template <typename H, std::size_t N>
void read_offsets(H& host, const void* stored, const Q50Field<H> (&fields)[N]) {
    // Adds the center back after scaling, so a stored 0 gives an offset of 32768.0.
    for (const auto& f : fields) host.*(f.member) = q50_to_double(load_i64(stored, f.offset)) + kMagOffsetCenter;
}

template <typename H, std::size_t N>
void read_counts(H& host, const void* stored, const CountField<H> (&fields)[N]) {
    // Raw byte copy; the host and stored layouts of each table must agree in element size and byte
    // order.
    for (const auto& f : fields)
        std::memcpy(reinterpret_cast<unsigned char*>(&host) + f.host_offset,
                    static_cast<const unsigned char*>(stored) + f.offset, f.bytes);
}

// Low 32 bits of a raw word, as the diagnostic lines show them.
long low32(int64_t raw) { return static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(raw))); }

// Fields of a stored version 5 or 6 record into the host record: the accelerometer and gyroscope
// part is common, the magnetometer fields are the version's own.
template <typename S, typename H, std::size_t NM, std::size_t NC>
void read_stored_v56(H& h, const void* stored, const Q50Field<H> (&mag_q50)[NM],
                     const CountField<H> (&mag_counts)[NC]) {
    // The tables are copied first because the debug lines below print host table entries.
    read_counts(h, stored, kAcclGyroTables<S, H>);
    read_counts(h, stored, mag_counts);
    wmtk_log_debug("accl_x_bias = %d\n", h.accl_x_bias[0]);
    wmtk_log_debug("gyro_x_bias = %d\n", h.gyro_x_bias[0]);
    // Only version 6 has a scalar mag_x_bias; version 5's is a table, so it is left out of this
    // print.
    if constexpr (std::is_same_v<H, H6>) wmtk_log_debug("mag_x_bias = %u\n", h.mag_x_bias);
    // Taken from the stored word, because the host temperature_bias is not filled until read_q50
    // below.
    wmtk_log_debug("temperature_bias = %ld\n", low32(load_i64(stored, offsetof(S, temperature_bias))));
    // The shared fields, the version's own magnetometer fields and the centred offsets are read in
    // turn; together they fill every Q50 member this read path touches.
    read_q50(h, stored, kSharedQ50<S, H>);
    read_q50(h, stored, mag_q50);
    read_offsets(h, stored, kMagOffsets<S, H>);
}

// Every field conversion ends with the matrices of its version (they always succeed) and a print.
template <typename H>
[[nodiscard]] int finish_copy(H* h, int (*build_matrices)(H*), void (*print)(H*)) {
    // The status of build_matrices is not examined, so the function returns WMTK_OK whatever it
    // reports.
    build_matrices(h);
    wmtk_log_debug("Sensor comp after wmtk_sensor_get_calibration()\n");
    print(h);
    return WMTK_OK;
}

// ---- writing -------------------------------------------------------------------------------------

template <typename H, std::size_t N>
bool all_finite(const H& host, const Q50Field<H> (&fields)[N]) {
    // Rejects NaN and infinity: the writer would otherwise turn NaN into 0 and infinity into the
    // int64 limit without any error.
    for (const auto& f : fields)
        if (!std::isfinite(host.*(f.member))) return false;
    return true;
}

// Mirror of load_i64: an unaligned-safe store of one 8-byte word.
void store_i64(void* record, std::size_t offset, int64_t v) {
    std::memcpy(static_cast<unsigned char*>(record) + offset, &v, sizeof(v));
}

template <typename H, std::size_t N>
void write_q50(void* stored, const H& host, const Q50Field<H> (&fields)[N]) {
    // Scales by 2^50 and truncates toward zero; 0.5 becomes 2^49, and any magnitude of 8192 (2^63
    // / 2^50) or more saturates to the int64 limit.
    for (const auto& f : fields) store_i64(stored, f.offset, saturate_trunc_i64(host.*(f.member) * kQ50Scale));
}

template <typename H, std::size_t N>
void write_offsets(void* stored, const H& host, const Q50Field<H> (&fields)[N]) {
    // Subtracts the center before scaling, so 32768.5 is stored as 2^49; offsets outside 32768 ±
    // 8192 saturate.
    for (const auto& f : fields)
        store_i64(stored, f.offset, saturate_trunc_i64((host.*(f.member) - kMagOffsetCenter) * kQ50Scale));
}

template <typename H, std::size_t N>
void write_counts(void* stored, const H& host, const CountField<H> (&fields)[N]) {
    // Copies raw table bytes from the host record back to the stored positions.
    for (const auto& f : fields)
        std::memcpy(static_cast<unsigned char*>(stored) + f.offset,
                    reinterpret_cast<const unsigned char*>(&host) + f.host_offset, f.bytes);
}

// Version 5 and 6 writers: the stored form of version S from host record H, or 1 when a value is
// not finite (the blob's bytes are then zero).
template <typename S, typename H, std::size_t NM, std::size_t NC>
[[nodiscard]] int write_stored(uint8_t* blob, const H& host, int64_t version_word, const Q50Field<H> (&mag_q50)[NM],
                               const CountField<H> (&mag_counts)[NC]) {
    // The blob is zeroed before the check, so a rejected record leaves sizeof(S) zero bytes in it
    // rather than partial data.
    std::memset(blob, 0, sizeof(S));
    // All three value lists are checked before anything is encoded, so no partly written record
    // can be produced.
    if (!all_finite(host, kSharedQ50<S, H>) || !all_finite(host, mag_q50) || !all_finite(host, kMagOffsets<S, H>)) {
        wmtk_log_error("Calibration record holds a value that is not finite; not written\n");
        return WMTK_INVALID_PARAM;
    }
    // Built in a local struct and copied out only once it is complete, so blob receives all of its
    // fields at once.
    S stored;
    std::memset(&stored, 0, sizeof(stored));  // the unused "nothing" fields stay zero
    // The version word leads the stored record; the writers pass kCalVersionV5Word or
    // kCalVersionV6Word.
    store_i64(&stored, offsetof(S, cal_version), version_word);
    write_q50(&stored, host, kSharedQ50<S, H>);
    write_q50(&stored, host, mag_q50);
    write_offsets(&stored, host, kMagOffsets<S, H>);
    write_counts(&stored, host, kAcclGyroTables<S, H>);
    write_counts(&stored, host, mag_counts);
    std::memcpy(blob, &stored, sizeof(stored));
    return WMTK_OK;
}

// ---- upgrade helpers -----------------------------------------------------------------------------

using wmtk::math::kPi;

// Fields every upgrade takes over unchanged. Each call stands where these writes stood, so the
// order of the writes is that of the field-by-field upgrade.
template <typename New, typename Old>
void keep_gyro_cross_axis(New& n, const Old& o) {
    // Gyroscope cross-axis sensitivities and alignment angles carry over unchanged between
    // versions.
    n.gyro_xy_sensitivity = o.gyro_xy_sensitivity;
    n.gyro_xz_sensitivity = o.gyro_xz_sensitivity;
    n.gyro_yz_sensitivity = o.gyro_yz_sensitivity;
    n.gyro_accl_roll = o.gyro_accl_roll;
    n.gyro_accl_pitch = o.gyro_accl_pitch;
    n.gyro_accl_yaw = o.gyro_accl_yaw;
}

template <typename New, typename Old>
void keep_temperature_pairs(New& n, const Old& o) {
    // Both temperature bias/scale pairs carry over unchanged.
    n.temperature_bias = o.temperature_bias;
    n.temperature_scale = o.temperature_scale;
    n.temperature_bias_msp = o.temperature_bias_msp;
    n.temperature_scale_msp = o.temperature_scale_msp;
}

}  // namespace

extern "C" {

int wmtk_convert_calibration_blob_to_wmtk_calibration_data_t(const uint8_t* blob,
                                                             wmtk_calibration_data_t* calibration_data) {
    WMTK_CHECK_NULL(blob);
    WMTK_CHECK_NULL(calibration_data);
    // Copies the blob into the data member as it stands; the version is decided only afterwards.
    std::memcpy(&calibration_data->data, blob, sizeof(calibration_data->data));
    // Logs temperature_bias under both the v5 and the v6 layout, since the record's version is not
    // known yet at this point.
    wmtk_log_debug("v5 temp_bias = %lu, v6 temp_bias = %lu\n",
                   static_cast<unsigned long>(load_i64(blob, offsetof(S5, temperature_bias))),
                   static_cast<unsigned long>(load_i64(blob, offsetof(S6, temperature_bias))));
    // The status returned is whatever wmtk_sensor_set_calibration_version reports for the filled
    // record.
    return wmtk_sensor_set_calibration_version(calibration_data);
}

int wmtk_copy_calibration_response_v4(calibration_v4_t* sensor_comp, wmtk_calibration_data_v4_t* calibration_data) {
    WMTK_CHECK_NULL(sensor_comp);
    WMTK_CHECK_NULL(calibration_data);
    const void* stored = calibration_data;
    calibration_v4_t& h = *sensor_comp;
    // These diagnostics print the stored words, reduced to their low 32 bits, before any
    // conversion.
    wmtk_log_debug("accl_x_bias = %ld\n", low32(load_i64(stored, offsetof(S4, accl_x_bias))));
    wmtk_log_debug("gyro_x_bias = %ld\n", low32(load_i64(stored, offsetof(S4, gyro_x_bias))));
    wmtk_log_debug("mag_x_bias = %ld\n", low32(load_i64(stored, offsetof(S4, mag_x_bias))));
    wmtk_log_debug("temperature_bias = %ld\n", low32(load_i64(stored, offsetof(S4, temperature_bias))));
    read_q50(h, stored, kV4Q50);
    // The gyro z temperature table is stored as int16 in Q18, not Q50; it is copied to a local
    // array first because the record is packed.
    int16_t table[kTable];
    std::memcpy(table, static_cast<const unsigned char*>(stored) + offsetof(S4, gyro_z_bias_temp), sizeof(table));
    // Each entry is divided by 2^18: a stored 16384 becomes 0.0625.
    for (int i = 0; i < kTable; ++i) h.gyro_z_bias_temp[i] = table[i] / kQ18Scale;
    return finish_copy(sensor_comp, wmtk_calculate_compensation_matrices_v4, wmtk_print_calibration_data_v4);
}

int wmtk_copy_calibration_response_v5(calibration_v5_t* sensor_comp, wmtk_calibration_data_v5_t* calibration_data) {
    WMTK_CHECK_NULL(sensor_comp);
    WMTK_CHECK_NULL(calibration_data);
    // The stored record's type S5 is named explicitly, because the tables depend on it and it
    // cannot be deduced from the arguments.
    read_stored_v56<S5>(*sensor_comp, calibration_data, kV5MagQ50, kV5MagTables);
    return finish_copy(sensor_comp, wmtk_calculate_compensation_matrices_v5, wmtk_print_calibration_data_v5);
}

int wmtk_copy_calibration_response_v6(calibration_v6_t* sensor_comp, wmtk_calibration_data_v6_t* calibration_data) {
    WMTK_CHECK_NULL(sensor_comp);
    WMTK_CHECK_NULL(calibration_data);
    read_stored_v56<S6>(*sensor_comp, calibration_data, kV6MagQ50, kV6MagBiases);
    return finish_copy(sensor_comp, wmtk_calculate_compensation_matrices_v6, wmtk_print_calibration_data_v6);
}

// The first argument is the destination: the v5 record is written from the v4 record given second.
int wmtk_convert_calibration_version_v5_v4(calibration_v5_t* sensor_comp_v5, calibration_v4_t* sensor_comp_v4) {
    WMTK_CHECK_NULL(sensor_comp_v5);
    WMTK_CHECK_NULL(sensor_comp_v4);
    calibration_v5_t& n = *sensor_comp_v5;
    const calibration_v4_t& o = *sensor_comp_v4;

    for (int i = 0; i < kTable; ++i) {
        // Temperature offset from the table's reference entry: i = 30 gives d = 0, and i = 0 gives
        // d = -30.
        const double d = i - kTableIndex20C;
        // Linear model times 65536/15, centred at 32768; for example, bias 0.15 with no slope
        // gives 655.36 + 32768, which truncates to 33423.
        n.accl_x_bias[i] = saturate_trunc_u16((d * o.accl_x_bias_temp + o.accl_x_bias) * 65536 / 15 + 32768);
        n.accl_y_bias[i] = saturate_trunc_u16((d * o.accl_y_bias_temp + o.accl_y_bias) * 65536 / 15 + 32768);
        n.accl_z_bias[i] = saturate_trunc_u16((d * o.accl_z_bias_temp + o.accl_z_bias) * 65536 / 15 + 32768);
        // Gyro x and y use a quadratic in d (bias + d·temp + d²·temp2) before the same centring at
        // 32768.
        n.gyro_x_bias[i] = saturate_trunc_u16((d * d * o.gyro_x_bias_temp2 + (o.gyro_x_bias + d * o.gyro_x_bias_temp)) *
                                                  65536 / 3 / kPi / 2000 * 180 +
                                              32768);
        n.gyro_y_bias[i] = saturate_trunc_u16((d * d * o.gyro_y_bias_temp2 + (o.gyro_y_bias + d * o.gyro_y_bias_temp)) *
                                                  65536 / 3 / kPi / 2000 * 180 +
                                              32768);
        // Gyro z takes v4's per-entry table plus the bias, with its own factor 0.000136 in place
        // of the / 2000.
        n.gyro_z_bias[i] =
            saturate_trunc_u16((o.gyro_z_bias_temp[i] + o.gyro_z_bias) * 65536 / 3 / kPi * 180 * 0.000136 + 32768);
        // Magnetometer tables are filled with the center value, because v4's magnetometer biases
        // go into the offsets below instead.
        n.mag_x_bias[i] = 32768;
        n.mag_y_bias[i] = 32768;
        n.mag_z_bias[i] = 32768;
    }

    // The v5 dtemp term is reset to 0 rather than taken from the value read from v4.
    n.accl_z_bias_dtemp = 0;
    // v4 stores scales as deviations from 1; (1 + s) is multiplied by 15/65536, the inverse of the
    // 65536/15 used for the bias tables, so s = 0 gives about 2.289e-4.
    n.accl_x_scale = (1 + o.accl_x_scale) * 15 / 65536;
    n.accl_y_scale = (1 + o.accl_y_scale) * 15 / 65536;
    n.accl_z_scale = (1 + o.accl_z_scale) * 15 / 65536;
    n.accl_x_scale_temp = 15 * o.accl_x_scale_temp / 65536;
    n.accl_y_scale_temp = 15 * o.accl_y_scale_temp / 65536;
    n.accl_z_scale_temp = 15 * o.accl_z_scale_temp / 65536;
    n.accl_xy_sensitivity = o.accl_xy_sensitivity;
    n.accl_xz_sensitivity = o.accl_xz_sensitivity;
    n.accl_yz_sensitivity = o.accl_yz_sensitivity;

    // 11796480 equals 180 × 65536, so the x and y lines compute the same expression.
    n.gyro_x_scale = (1 + o.gyro_x_scale) * 18849.55592153876 / 11796480;
    n.gyro_y_scale = (1 + o.gyro_y_scale) * 18849.55592153876 / 180 / 65536;
    n.gyro_z_scale = (1 + o.gyro_z_scale) * 9.42477796076938 / 180 / 0.000136 / 65536;
    n.gyro_x_scale_temp = 18849.55592153876 * o.gyro_x_scale_temp / 180 / 65536;
    n.gyro_y_scale_temp = 18849.55592153876 * o.gyro_y_scale_temp / 180 / 65536;
    n.gyro_z_scale_temp = 9.42477796076938 * o.gyro_z_scale_temp / 180 / 0.000136 / 65536;
    keep_gyro_cross_axis(n, o);

    // Version 4 records name the magnetometer's x and y axes (and roll and pitch) the other way
    // round; stored files depend on these swaps.
    n.mag_x_scale = (1 + o.mag_y_scale) / 1200;
    n.mag_y_scale = (1 + o.mag_x_scale) / 1200;
    n.mag_z_scale = (1 + o.mag_z_scale) / 1200;
    // v4 has no magnetometer temperature scale, so these are zero.
    n.mag_x_scale_temp = 0;
    n.mag_y_scale_temp = 0;
    n.mag_z_scale_temp = 0;
    n.mag_xy_sensitivity = o.mag_xy_sensitivity;
    // The xz and yz sensitivities cross over, in line with the x/y swap.
    n.mag_xz_sensitivity = o.mag_yz_sensitivity;
    n.mag_yz_sensitivity = o.mag_xz_sensitivity;
    n.mag_accl_roll = o.mag_accl_pitch;
    n.mag_accl_pitch = o.mag_accl_roll;
    n.mag_accl_yaw = o.mag_accl_yaw;
    // The inverse of the / 1200 applied to the scales, centred at 32768: a bias of 0.5 gives
    // 33368.
    n.mag_x_offset = 1200 * o.mag_y_bias + 32768;
    n.mag_y_offset = 1200 * o.mag_x_bias + 32768;
    n.mag_z_offset = 1200 * o.mag_z_bias + 32768;
    // Fixed value; no v4 field is read for it.
    n.mag_conversion_gain = 53.2;

    keep_temperature_pairs(n, o);

    // The result is the status of building the v5 matrices.
    return wmtk_calculate_compensation_matrices_v5(sensor_comp_v5);
}

int wmtk_convert_calibration_version_v6_v5(calibration_v6_t* sensor_comp_v6, calibration_v5_t* sensor_comp_v5) {
    WMTK_CHECK_NULL(sensor_comp_v6);
    WMTK_CHECK_NULL(sensor_comp_v5);
    calibration_v6_t& n = *sensor_comp_v6;
    const calibration_v5_t& o = *sensor_comp_v5;

    // The v5 bias tables are copied whole into the v6 tables, sized by the v6 field.
    std::memcpy(n.accl_x_bias, o.accl_x_bias, sizeof(n.accl_x_bias));
    std::memcpy(n.accl_y_bias, o.accl_y_bias, sizeof(n.accl_y_bias));
    std::memcpy(n.accl_z_bias, o.accl_z_bias, sizeof(n.accl_z_bias));
    // As in the v4 upgrade, the dtemp term is zeroed rather than carried over.
    n.accl_z_bias_dtemp = 0;
    n.accl_x_scale = o.accl_x_scale;
    n.accl_y_scale = o.accl_y_scale;
    n.accl_z_scale = o.accl_z_scale;
    n.accl_x_scale_temp = o.accl_x_scale_temp;
    n.accl_y_scale_temp = o.accl_y_scale_temp;
    n.accl_z_scale_temp = o.accl_z_scale_temp;
    n.accl_xy_sensitivity = o.accl_xy_sensitivity;
    n.accl_xz_sensitivity = o.accl_xz_sensitivity;
    n.accl_yz_sensitivity = o.accl_yz_sensitivity;

    std::memcpy(n.gyro_x_bias, o.gyro_x_bias, sizeof(n.gyro_x_bias));
    std::memcpy(n.gyro_y_bias, o.gyro_y_bias, sizeof(n.gyro_y_bias));
    std::memcpy(n.gyro_z_bias, o.gyro_z_bias, sizeof(n.gyro_z_bias));
    n.gyro_x_scale = o.gyro_x_scale;
    n.gyro_y_scale = o.gyro_y_scale;
    n.gyro_z_scale = o.gyro_z_scale;
    n.gyro_x_scale_temp = o.gyro_x_scale_temp;
    n.gyro_y_scale_temp = o.gyro_y_scale_temp;
    n.gyro_z_scale_temp = o.gyro_z_scale_temp;
    keep_gyro_cross_axis(n, o);

    // Single magnetometer biases: the 20 C entries of the tables.
    n.mag_x_bias = o.mag_x_bias[kTableIndex20C];
    n.mag_y_bias = o.mag_y_bias[kTableIndex20C];
    n.mag_z_bias = o.mag_z_bias[kTableIndex20C];
    // Version 6 swaps the magnetometer's x and y scales, the xz/yz sensitivities and roll/pitch
    // against version 5; the sensitivities become entries of the upper scale matrix.
    n.mag_x_scale = o.mag_y_scale;
    n.mag_y_scale = o.mag_x_scale;
    n.mag_z_scale = o.mag_z_scale;
    // Uses the already swapped n.mag_x_scale, so these lines must follow the scale assignments; a
    // scale of 0.002 and a sensitivity of 0.01 give 2e-5.
    n.mag_xy_sensitivity = n.mag_x_scale * o.mag_xy_sensitivity;
    n.mag_xz_sensitivity = n.mag_x_scale * o.mag_yz_sensitivity;
    n.mag_yz_sensitivity = n.mag_y_scale * o.mag_xz_sensitivity;
    // The v5 angles become the v6 alignment vector, with pitch and roll crossing to x and y.
    n.mag_accl_x = o.mag_accl_pitch;
    n.mag_accl_y = o.mag_accl_roll;
    n.mag_accl_z = o.mag_accl_yaw;
    // Offsets pass through unswapped, unlike in the v4 upgrade.
    n.mag_x_offset = o.mag_x_offset;
    n.mag_y_offset = o.mag_y_offset;
    n.mag_z_offset = o.mag_z_offset;
    n.mag_conversion_gain = o.mag_conversion_gain;
    // Fixed value; v5 has no inclination field.
    n.mag_inclination = 1.16937;

    keep_temperature_pairs(n, o);

    // The result is the status of building the v6 matrices.
    return wmtk_calculate_compensation_matrices_v6(sensor_comp_v6);
}

int wmtk_copy_calibration_response(wmtk_sensor_compensation_t* sensor_comp, wmtk_calibration_data_t* calibration_data) {
    WMTK_CHECK_NULL(sensor_comp);
    WMTK_CHECK_NULL(calibration_data);
    // Both version fields start at the input version; converted_calibration_version is raised to
    // V6 only after a full upgrade succeeds.
    const uint32_t version = calibration_data->cal_version;
    sensor_comp->converted_calibration_version = version;
    sensor_comp->raw_calibration_version = version;

    // Only the first 256 bytes of the record are logged.
    uint8_t raw[256];
    std::memcpy(raw, &calibration_data->data, sizeof(raw));
    wmtk_log_debug("Raw calibration data used for conversion:\n");
    for (uint8_t b : raw) wmtk_log_debug2("0x%X, ", b);
    wmtk_log_debug2("\n");
    wmtk_log_debug("wmtk_copy_calibration_response version = %d\n", static_cast<int>(version));

    // Versions 4 and 5 pass through a scratch record on their way to version 6.
    wmtk_sensor_compensation_t scratch;
    // Zeroed so that any scratch field not written by an upgrade step reads as zero.
    std::memset(&scratch, 0, sizeof(scratch));
    int status = WMTK_OK;
    switch (version) {
        case CALIBRATION_V4:
            // v4 is read into sensor_comp->data.v4, upgraded into scratch.data.v5, and then into
            // sensor_comp->data.v6; an early return leaves converted_calibration_version at 4.
            status = wmtk_copy_calibration_response_v4(&sensor_comp->data.v4, &calibration_data->data.v4);
            if (status != WMTK_OK) return status;
            status = wmtk_convert_calibration_version_v5_v4(&scratch.data.v5, &sensor_comp->data.v4);
            if (status != WMTK_OK) return status;
            status = wmtk_convert_calibration_version_v6_v5(&sensor_comp->data.v6, &scratch.data.v5);
            if (status != WMTK_OK) return status;
            sensor_comp->converted_calibration_version = CALIBRATION_V6;
            return WMTK_OK;
        case CALIBRATION_V5:
            // Version 5 is read straight into scratch, because sensor_comp only receives the v6
            // result.
            status = wmtk_copy_calibration_response_v5(&scratch.data.v5, &calibration_data->data.v5);
            if (status != WMTK_OK) return status;
            status = wmtk_convert_calibration_version_v6_v5(&sensor_comp->data.v6, &scratch.data.v5);
            if (status != WMTK_OK) return status;
            sensor_comp->converted_calibration_version = CALIBRATION_V6;
            return WMTK_OK;
        case CALIBRATION_V6:
            // Version 6 needs no upgrade, so converted_calibration_version stays at 6, as set
            // above.
            return wmtk_copy_calibration_response_v6(&sensor_comp->data.v6, &calibration_data->data.v6);
        // Version 7 is refused here, though the blob writer below copies v7 records out.
        case CALIBRATION_V7: return WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION;
        default: return WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE;
    }
}

int wmtk_convert_wmtk_calibration_data_v5_to_calibration_blob(uint8_t* blob, const calibration_v5_t* sensor_comp) {
    WMTK_CHECK_NULL(blob);
    WMTK_CHECK_NULL(sensor_comp);
    // The v5 writer stamps kCalVersionV5Word and uses v5's magnetometer field lists.
    return write_stored<S5>(blob, *sensor_comp, wmtk::calibration::kCalVersionV5Word, kV5MagQ50, kV5MagTables);
}

int wmtk_convert_wmtk_calibration_data_v6_to_calibration_blob(uint8_t* blob, const calibration_v6_t* sensor_comp) {
    WMTK_CHECK_NULL(blob);
    WMTK_CHECK_NULL(sensor_comp);
    // The v6 writer stamps kCalVersionV6Word and uses v6's single biases in place of tables.
    return write_stored<S6>(blob, *sensor_comp, wmtk::calibration::kCalVersionV6Word, kV6MagQ50, kV6MagBiases);
}

int wmtk_convert_wmtk_calibration_data_t_to_calibration_blob(uint8_t* blob,
                                                             const wmtk_sensor_compensation_t* calibration_data) {
    WMTK_CHECK_NULL(blob);
    WMTK_CHECK_NULL(calibration_data);
    // Callers hand the result on as a 2048-byte blob: nothing of their buffer may survive.
    std::memset(blob, 0, kBlobSize);
    // Chooses by converted_calibration_version, so a record read as version 4 or 5 and upgraded is
    // written as version 6.
    switch (calibration_data->converted_calibration_version) {
        case CALIBRATION_V5:
            return wmtk_convert_wmtk_calibration_data_v5_to_calibration_blob(blob, &calibration_data->data.v5);
        case CALIBRATION_V6:
            return wmtk_convert_wmtk_calibration_data_v6_to_calibration_blob(blob, &calibration_data->data.v6);
        // Version 7 records are copied byte for byte at the full blob size, with no field
        // conversion.
        case CALIBRATION_V7: std::memcpy(blob, &calibration_data->data.v7, kBlobSize); return WMTK_OK;
        // No writer exists for version 4; the read path upgrades such records to version 6.
        case CALIBRATION_V4: return WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION;
        default: return WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE;
    }
}

}  // extern "C"
