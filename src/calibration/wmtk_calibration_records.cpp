// Calibration records: defaults, version detection of stored first-generation records and the
// range of accepted record versions.
#include <cmath>
#include <cstring>

#include <wmtk/wmtk_api_calibration.h>
#include <wmtk/wmtk_types_calibration.h>

#include "calibration/wmtk_calibration.h"
#include "foundation/wmtk_internal.h"

extern "C" {
// Minimum accepted record version, set by wmtk_calibration_override_minimum_supported_version; 0
// leaves kDefaultMinimumVersion in force.
uint32_t g_calibration_override_version = 0;
}

namespace wmtk::calibration {

int64_t saturate_trunc_i64(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is the first double above the int64 range; -2^63 itself is representable.
    if (value >= 9223372036854775808.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(value);
}

// Same for 0 ... 65535: 70000.0 and infinity give 65535, -3.5 gives 0, 12.9 gives 12.
uint16_t saturate_trunc_u16(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 65535.0) return 65535;
    if (value <= 0.0) return 0;
    return static_cast<uint16_t>(value);
}

}  // namespace wmtk::calibration

namespace {

constexpr uint32_t kDefaultMinimumVersion = 4;
constexpr uint32_t kMaximumVersion = 6;
// Bytes at the start of cal->data that are copied for detection; the record's data must span at
// least this many.
constexpr int kDetectionBytes = 256;

}  // namespace

extern "C" {

void wmtk_initialize_calibration_data(wmtk_sensor_compensation_t* dest) {
    if (dest == nullptr) {
        wmtk_log_null_pointer_error(__FILE_NAME__, __LINE__, "parameter '%s' is null\n", "dest");
        return;
    }
    // Afterwards every byte but the six version 4 biases below reads zero.
    std::memset(dest, 0, sizeof(*dest));
    calibration_v4_t& v4 = dest->data.v4;
    v4.accl_x_bias = 2.500001792;
    v4.accl_y_bias = 2.500001792;
    v4.accl_z_bias = 2.500001792;
    v4.gyro_x_bias = 2963.8656;
    v4.gyro_y_bias = 2963.8656;
    v4.gyro_z_bias = 11029.7088;
}

int wmtk_sensor_set_calibration_version(wmtk_calibration_data_t* cal) {
    WMTK_CHECK_NULL(cal);
    uint8_t raw[kDetectionBytes];
    std::memcpy(raw, &cal->data, sizeof(raw));
    int64_t word = 0;
    // The first eight bytes in host byte order. Top two bits 01 mark a record that carries its
    // version in the low word; for example 0x4000000000000006 gives 6.
    std::memcpy(&word, raw, sizeof(word));

    wmtk_log_debug("Cal Version high 32 bits = 0x%X\n", static_cast<unsigned>(word >> 32));
    wmtk_log_debug("Cal Version low 32 bits = 0x%X\n",
                   static_cast<unsigned>(static_cast<uint64_t>(word) & 0xFFFFFFFFu));
    wmtk_log_debug("cal->data.calibration_version >> 62 = %d\n", static_cast<int>(word >> 62));

    uint32_t candidate = 0;
    if ((static_cast<uint64_t>(word) >> 62) == 1) {
        candidate = static_cast<uint32_t>(static_cast<uint64_t>(word) & 0xFFFFFFFFu);
    } else {
        int num_0xffs = 0;
        int num_0x00s = 0;
        // Counts run over all 256 bytes. A record without the marker that is neither all 0xFF nor
        // all 0x00 is taken as version 4.
        for (uint8_t b : raw) {
            if (b == 0xFF) ++num_0xffs;
            if (b == 0x00) ++num_0x00s;
        }
        wmtk_log_debug("num_to_compare = %d, num_0xffs = %d\n", kDetectionBytes, num_0xffs);
        if (num_0xffs == kDetectionBytes || num_0x00s == kDetectionBytes) {
            cal->cal_version = 0;  // an erased or empty record
            return WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE;
        }
        candidate = CALIBRATION_V4;
    }

    wmtk_log_debug("Cal Version set to %d\n", static_cast<int>(candidate));
    switch (candidate) {
        case 0:  // early version 5 records carry 0 in the low word
        case CALIBRATION_V5: cal->cal_version = CALIBRATION_V5; return WMTK_OK;
        case CALIBRATION_V4:
        case CALIBRATION_V6: cal->cal_version = candidate; return WMTK_OK;
        // An unrecognised version, say 9, is still stored in cal_version while the status reports
        // an unknown structure.
        default: cal->cal_version = candidate; return WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE;
    }
}

// Every later check reads the new value; 0 restores the built-in minimum.
int wmtk_calibration_override_minimum_supported_version(const uint32_t new_version) {
    g_calibration_override_version = new_version;
    return WMTK_OK;
}

int wmtk_sensor_verify_supported_calibration_version_internal(const uint32_t calibration_version) {
    // The range is inclusive. By default it is 4 ... 6; with an override of 5, versions 5 and 6
    // pass, and with an override of 7 or more no version passes.
    const uint32_t minimum =
        g_calibration_override_version != 0 ? g_calibration_override_version : kDefaultMinimumVersion;
    if (calibration_version >= minimum && calibration_version <= kMaximumVersion) return WMTK_OK;
    wmtk_log_warning("Device calibration data version %u is out of expected range (%u to %u)\n", calibration_version,
                     minimum, kMaximumVersion);
    return WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION;
}

}  // extern "C"
