// Sample vocabulary, fixed-point scaling, radio element conversion and the structure sum shared
// with the sensor firmware.
#include "v2_common.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "v2_common_table.h"
#include "v2_packed_access.h"
#include "v2_report.h"

namespace {

using v2_table::text_at;

constexpr const char* kReadingTypeText[] = {
    "NONE",        "BMA28X_ACCEL",    "BMA28X_TEMPERATURE", "ADXL375_ACCEL", "GYRO",
    "MAG5883_MAG", "BMP280_PRESSURE", "BMP280_TEMPERATURE", "FUSED_ACCEL",   "DW1000_RANGE",
    "NONE"};
constexpr const char* kReadingTypeShort[] = {"NONE", "BMAA", "BMAT",  "ADXL",   "MAX", "MAG",
                                             "BMPP", "BMPT", "FUSED", "DW1000", "NONE"};
constexpr const char* kOutputClassText[] = {"ACCEL",       "ACCEL_MID", "ACCEL_HIGH", "GYRO", "MAG",
                                            "TEMPERATURE", "PRESSURE",  "RANGE",      "LAST"};
constexpr const char* kOutputClassShort[] = {"Acc", "AcM", "AcH", "Gyr", "Mag", "Tmp", "Prs", "Rng", "???"};
constexpr const char* kQueueTypeText[] = {"QUEUE_TYPE_ACCEL_MID_G",
                                          "QUEUE_TYPE_ACCEL_HIGH_G",
                                          "QUEUE_TYPE_GYRO",
                                          "QUEUE_TYPE_MAG",
                                          "QUEUE_TYPE_TEMPERATURE",
                                          "QUEUE_TYPE_PRESSURE",
                                          "QUEUE_TYPE_COUNT_END_ELEMENT"};
// Length of "QUEUE_TYPE_" without its terminator, which is 11. wmtk_queue_type_t_to_str_short
// compares and skips exactly this many characters.
constexpr std::size_t kQueuePrefixLength = sizeof("QUEUE_TYPE_") - 1;
// Indexed by si_queue_type_t, not queue_type_t. It has its own order and adds ACCEL_FUSED, so it
// cannot be reused for the other enumeration.
constexpr const char* kSiQueueTypeText[] = {"ACCEL_MID_G", "ACCEL_HIGH_G", "GYRO",       "MAG",
                                            "TEMPERATURE", "PRESSURE",     "ACCEL_FUSED"};
constexpr const char* kSensorTypeText[] = {"SENSOR_TYPE_NONE",   "SENSOR_TYPE_BMA28X",     "SENSOR_TYPE_ADXL375",
                                           "SENSOR_TYPE_GYRO",   "SENSOR_TYPE_MAG5883",    "SENSOR_TYPE_BMP280",
                                           "SENSOR_TYPE_DW1000", "SENSOR_TYPE_END_ELEMENT"};
constexpr const char* kSensorTypeUserText[] = {"NONE",    "BMA28X", "ADXL375", "GYRO",
                                               "MAG5883", "BMP280", "DW1000",  "END_ELE"};

// Fixed-point scale of reading types 1 to 9 (index 0 unused): limit, divisor (32767 / limit),
// offset, all single precision.
struct Scale {
    // Bound on (value - offset) before scaling. For each listed type, max_value times divisor is
    // about 32767, so a clamped value fits in int16.
    float max_value;
    // Counts per unit: multiplied in when encoding and divided out when decoding. Zero only in the
    // unused row 0.
    float divisor;
    // Subtracted before encoding and added back after decoding. Only pressure (type 6) has a
    // non-zero offset.
    float offset;
};
constexpr Scale kScales[] = {
    {0.0f, 0.0f, 0.0f},             // 0: no scale
    {200.0f, 163.835f, 0.0f},       // 1 BMA28X_ACCEL
    {256.0f, 127.99609375f, 0.0f},  // 2 BMA28X_TEMPERATURE
    {2000.0f, 16.3835f, 0.0f},      // 3 ADXL375_ACCEL
    {35.0f, 936.2f, 0.0f},          // 4 MAX21000_GYRO
    {400.0f, 81.9175f, 0.0f},       // 5 MAG5883_MAG
    {50.0f, 655.34f, 70.0f},        // 6 BMP280_PRESSURE
    {256.0f, 127.99609375f, 0.0f},  // 7 BMP280_TEMPERATURE
    {2000.0f, 16.3835f, 0.0f},      // 8 FUSED_ACCEL
    {64.0f, 511.984375f, 0.0f},     // 9 DW1000_RANGE
};

// The scale of a reading type; types without one are logged ("... to <what>") and give null.
const Scale* scale_of(sensor_reading_type_t v, const char* what) {
    // Index 0 and anything at or past the table's ten rows fall through to the error report. That
    // includes NONE and any byte read from a packet.
    const int i = static_cast<int>(v);
    if (i >= 1 && i < static_cast<int>(std::size(kScales))) return &kScales[i];
    v2_report(V2_REPORT_ERROR, "ERROR: Unable to map sensor_reading_type_t %d to %s\n", i, what);
    return nullptr;
}

// Reading types with three values: 1, 3, 4, 5 and 8.
constexpr bool kIs3d[] = {false, true, false, true, true, true, false, false, true, false, false};

// One value to fixed point: (v - offset) clamped to +-max, scaled, truncated toward zero, low 16
// bits kept. A NaN codes as 0.
std::int16_t to_fixed(float v, float offset, float max_value, float divisor) {
    // Example for pressure (offset 70, max 50, divisor 655.34): v = 101.3 gives x = 31.3, scaled =
    // 20512.1, and the result is 20512.
    float x = v - offset;
    // Checked before clamping because NaN fails both comparisons and would otherwise pass through
    // unclamped.
    if (std::isnan(x)) return 0;
    if (x > max_value) x = max_value;
    if (x < -max_value) x = -max_value;
    float scaled = x * divisor;
    // The clamp keeps `scaled` within +-32768 for every listed type; the guard only matters for a
    // caller-made scale.
    if (!(scaled > -2147483648.0f && scaled < 2147483648.0f)) return 0;
    // The int32 cast truncates toward zero, so -1.9 becomes -1. The unsigned casts keep only the
    // low 16 bits of that count.
    return static_cast<std::int16_t>(
        static_cast<std::uint16_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(scaled))));
}

// count / divisor + offset in single precision; a zero divisor gives the IEEE quotient (infinity
// with the count's sign, NaN for a zero count) without dividing by zero.
float from_fixed(float count, float divisor, float offset) {
    if (divisor == 0.0f) {
        // NaN plus any offset stays NaN. An unknown type therefore decodes a zero count as NaN and
        // other counts as signed infinity.
        if (count == 0.0f) return std::numeric_limits<float>::quiet_NaN() + offset;
        return std::copysign(std::numeric_limits<float>::infinity(), count) + offset;
    }
    return count / divisor + offset;
}

// Same bound as the BMA28X scale's max_value. Fused values at exactly ±200 still use the BMA
// scale.
constexpr float kBmaLimit = 200.0f;

// Packed float member access of si_generic_sample_t.
constexpr std::size_t kFloatValues = offsetof(si_generic_sample_t, si);
// Reads the axis-th float after the si member through the packed loader. Callers pass axis 0 to 2,
// and 1-D types use only axis 0.
float float_value(const si_generic_sample_t* s, unsigned axis) {
    return v2::load<float>(s, kFloatValues + axis * sizeof(float));
}
void set_float_value(si_generic_sample_t* s, unsigned axis, float v) {
    v2::store<float>(s, kFloatValues + axis * sizeof(float), v);
}
constexpr std::size_t kFixedValues = offsetof(si_generic_fixed_point_sample_t, si);
// Same scheme for the 16-bit counts of the fixed-point sample; each axis is sizeof(int16_t)
// further on.
std::int16_t fixed_value(const si_generic_fixed_point_sample_t* s, unsigned axis) {
    return v2::load<std::int16_t>(s, kFixedValues + axis * sizeof(std::int16_t));
}
void set_fixed_value(si_generic_fixed_point_sample_t* s, unsigned axis, std::int16_t v) {
    v2::store<std::int16_t>(s, kFixedValues + axis * sizeof(std::int16_t), v);
}

// Members of wireless_packet_element_t by offset.
constexpr std::size_t kElementAccl = offsetof(wireless_packet_element_t, accl_x_si_fixed);
constexpr std::size_t kElementGyro = offsetof(wireless_packet_element_t, gyro_x_si_fixed);
constexpr std::size_t kElementMag = offsetof(wireless_packet_element_t, mag_x_si_fixed);
constexpr std::size_t kElementPressure = offsetof(wireless_packet_element_t, pressure_pa_fixed);
constexpr std::size_t kElementTemperature = offsetof(wireless_packet_element_t, temperature_c_fixed);

}  // namespace

extern "C" {

const char* sensor_reading_type_t_to_str(sensor_reading_type_t v) {
    // The fallback text is passed to text_at for values the table does not cover.
    return text_at(kReadingTypeText, v, "UNKNOWN_SENSOR");
}
const char* sensor_reading_type_t_to_str_short(sensor_reading_type_t v) { return text_at(kReadingTypeShort, v, "???"); }
const char* wmtk_si_output_sensor_class_t_to_user_str(si_output_sensor_class_t oc) {
    return text_at(kOutputClassText, oc, "Unk");
}
const char* wmtk_si_output_sensor_class_t_to_user_str_short(si_output_sensor_class_t oc) {
    return text_at(kOutputClassShort, oc, "???");
}
const char* wmtk_queue_type_t_to_str(queue_type_t q) { return text_at(kQueueTypeText, q, "???"); }
const char* wmtk_queue_type_t_to_str_short(queue_type_t q) {
    const char* name = wmtk_queue_type_t_to_str(q);
    return std::strncmp(name, "QUEUE_TYPE_", kQueuePrefixLength) == 0 ? name + kQueuePrefixLength : name;
}
const char* wmtk_si_queue_type_t_to_str(si_queue_type_t q) { return text_at(kSiQueueTypeText, q, "???"); }
const char* sensor_type_t_to_str(sensor_type_t t) { return text_at(kSensorTypeText, t, "SENSOR_TYPE_UNKNOWN"); }
const char* sensor_type_t_to_user_str(sensor_type_t t) { return text_at(kSensorTypeUserText, t, "UNKNOWN"); }

float wmtk_sensor_reading_type_max_value(sensor_reading_type_t v) {
    // An unknown type is reported once per getter, and the getter yields 0.0f. float_to_fixed can
    // therefore log up to three reports for one bad sample.
    const Scale* scale = scale_of(v, "max_value");
    return scale != nullptr ? scale->max_value : 0.0f;
}

float wmtk_sensor_reading_type_divisor_factor(sensor_reading_type_t v) {
    const Scale* scale = scale_of(v, "divisor_factor");
    return scale != nullptr ? scale->divisor : 0.0f;
}

float wmtk_sensor_reading_type_offset(sensor_reading_type_t v) {
    const Scale* scale = scale_of(v, "offset");
    return scale != nullptr ? scale->offset : 0.0f;
}

bool wmtk_si_float_to_fixed(const si_generic_sample_t* src, si_generic_fixed_point_sample_t* dest) {
    if (src == nullptr || dest == nullptr) return false;
    // The type and temperature bytes are copied unchanged first, so dest carries them even when
    // the type has no scale.
    const std::uint8_t type_byte = v2::load<std::uint8_t>(src, offsetof(si_generic_sample_t, sensor_reading_type));
    const std::int8_t temperature = v2::load<std::int8_t>(src, offsetof(si_generic_sample_t, temperature_c));
    v2::store(dest, offsetof(si_generic_fixed_point_sample_t, sensor_reading_type), type_byte);
    v2::store(dest, offsetof(si_generic_fixed_point_sample_t, temperature_c), temperature);
    const auto type = static_cast<sensor_reading_type_t>(type_byte);
    // For FUSED_ACCEL this is row 8's offset, 0. The fused branch uses no other value from row 8.
    const float offset = wmtk_sensor_reading_type_offset(type);

    // Fused accelerometer values are coded with the BMA scale near zero and the ADXL scale beyond
    // ±200. The low bit of each count records which scale was used, at the cost of one count of
    // resolution.
    if (type == SENSOR_READING_TYPE_FUSED_ACCEL) {
        const Scale& low = kScales[SENSOR_READING_TYPE_BMA28X_ACCEL];
        const Scale& high = kScales[SENSOR_READING_TYPE_ADXL375_ACCEL];
        for (unsigned axis = 0; axis < 3; ++axis) {
            const float v = float_value(src, axis);
            std::uint16_t count;
            if (v > kBmaLimit || v < -kBmaLimit) {
                // Example: v = 500 gives 500 × 16.3835 = 8191.75, which truncates to 8191 and is
                // already odd. v = -500 gives -8191, stored as 0xE001 with the bit already set.
                count = static_cast<std::uint16_t>(to_fixed(v, offset, high.max_value, high.divisor)) | 1u;
            } else {
                // Example: v = 1.5 gives 245.75, which truncates to 245 and is cleared to 244. An
                // even count marks the BMA scale.
                count = static_cast<std::uint16_t>(to_fixed(v, offset, low.max_value, low.divisor)) & 0xFFFEu;
            }
            set_fixed_value(dest, axis, static_cast<std::int16_t>(count));
        }
        return true;
    }

    // For types without a scale, max_value and divisor are 0. Every finite value then clamps to 0
    // and codes as 0.
    const float max_value = wmtk_sensor_reading_type_max_value(type);
    const float divisor = wmtk_sensor_reading_type_divisor_factor(type);
    // All three axes are converted even for 1-D types. The unused axes carry whatever the source
    // held there.
    for (unsigned axis = 0; axis < 3; ++axis) {
        set_fixed_value(dest, axis, to_fixed(float_value(src, axis), offset, max_value, divisor));
    }
    return true;
}

bool wmtk_si_fixed_to_float(const si_generic_fixed_point_sample_t* src, si_generic_sample_t* dest) {
    if (src == nullptr || dest == nullptr) return false;
    const std::uint8_t type_byte =
        v2::load<std::uint8_t>(src, offsetof(si_generic_fixed_point_sample_t, sensor_reading_type));
    const std::int8_t temperature =
        v2::load<std::int8_t>(src, offsetof(si_generic_fixed_point_sample_t, temperature_c));
    v2::store(dest, offsetof(si_generic_sample_t, sensor_reading_type), type_byte);
    v2::store(dest, offsetof(si_generic_sample_t, temperature_c), temperature);
    const auto type = static_cast<sensor_reading_type_t>(type_byte);
    // The decoder must test the same type byte the encoder wrote, or the low-bit flag would be
    // read as data.
    const float offset = wmtk_sensor_reading_type_offset(type);

    if (type == SENSOR_READING_TYPE_FUSED_ACCEL) {
        for (unsigned axis = 0; axis < 3; ++axis) {
            const std::int16_t count = fixed_value(src, axis);
            float v;
            // An odd count is decoded with the ADXL divisor after clearing the flag bit. Example:
            // 8191 becomes 8190, and 8190 / 16.3835 ≈ 499.9.
            if (count & 1) {
                v = from_fixed(static_cast<float>(static_cast<std::int16_t>(count & ~1)),
                               kScales[SENSOR_READING_TYPE_ADXL375_ACCEL].divisor, offset);
            } else {
                // An even count is decoded with the BMA divisor. Example: 244 / 163.835 ≈ 1.489,
                // against the 1.5 originally coded.
                v = from_fixed(static_cast<float>(count), kScales[SENSOR_READING_TYPE_BMA28X_ACCEL].divisor, offset);
            }
            set_float_value(dest, axis, v);
        }
        return true;
    }

    // An unknown type gives divisor 0. from_fixed then produces NaN or ±infinity instead of
    // dividing by zero.
    const float divisor = wmtk_sensor_reading_type_divisor_factor(type);
    for (unsigned axis = 0; axis < 3; ++axis) {
        set_float_value(dest, axis, from_fixed(static_cast<float>(fixed_value(src, axis)), divisor, offset));
    }
    return true;
}

bool wmtk_check_finite_data(const si_generic_sample_t* data) {
    if (data == nullptr) return false;
    const auto type = static_cast<sensor_reading_type_t>(
        v2::load<std::uint8_t>(data, offsetof(si_generic_sample_t, sensor_reading_type)));
    // Checks three values for 3-D types and one value otherwise. That includes unknown type bytes,
    // so the unchecked axes of a 1-D sample may hold anything.
    const unsigned count = wmtk_is_sensor_reading_type_t_3d(type) ? 3u : 1u;
    for (unsigned axis = 0; axis < count; ++axis) {
        if (!std::isfinite(float_value(data, axis))) return false;
    }
    return true;
}

bool wmtk_is_sensor_reading_type_t_3d(sensor_reading_type_t v) {
    const int i = static_cast<int>(v);
    // The bounds check guards type bytes taken from packets, which can hold any value.
    return i >= 0 && i < static_cast<int>(std::size(kIs3d)) && kIs3d[i];
}

bool wmtk_si_output_sensor_class_t_3d(si_output_sensor_class_t oc) {
    // True for every class whose value lies between OUTPUT_CLASS_ACCEL and OUTPUT_CLASS_MAG
    // inclusive, so it depends on the enumeration order.
    return static_cast<int>(oc) >= OUTPUT_CLASS_ACCEL && static_cast<int>(oc) <= OUTPUT_CLASS_MAG;
}

bool wmtk_is_queue_type_t_3d(queue_type_t q) {
    // Like the class test, this relies on the mid-g, high-g, gyro and mag queues being numbered
    // consecutively.
    return static_cast<int>(q) >= QUEUE_TYPE_ACCEL_MID_G && static_cast<int>(q) <= QUEUE_TYPE_MAG;
}

queue_type_t wmtk_sensor_reading_type_to_to_queue_type_t(sensor_reading_type_t v) {
    // Both temperature types share one queue, and fused accel goes with the high-g queue. Type 0,
    // type 9 (range) and any larger value get QUEUE_TYPE_COUNT_END_ELEMENT.
    static constexpr queue_type_t kQueueOf[] = {
        QUEUE_TYPE_COUNT_END_ELEMENT,  // 0
        QUEUE_TYPE_ACCEL_MID_G,        // 1
        QUEUE_TYPE_TEMPERATURE,        // 2
        QUEUE_TYPE_ACCEL_HIGH_G,       // 3
        QUEUE_TYPE_GYRO,               // 4
        QUEUE_TYPE_MAG,                // 5
        QUEUE_TYPE_PRESSURE,           // 6
        QUEUE_TYPE_TEMPERATURE,        // 7
        QUEUE_TYPE_ACCEL_HIGH_G,       // 8
    };
    const int i = static_cast<int>(v);
    return (i >= 0 && i < static_cast<int>(std::size(kQueueOf))) ? kQueueOf[i] : QUEUE_TYPE_COUNT_END_ELEMENT;
}

sensor_reading_type_t wmtk_type_class_to_reading_type(sensor_type_t t, si_output_sensor_class_t c) {
    struct Pair {
        sensor_type_t type;
        si_output_sensor_class_t cls;
        sensor_reading_type_t reading;
    };
    // ADXL375 with class 0 yields the BMA28X reading type, as the firmware's table has it.
    static constexpr Pair kPairs[] = {
        {SENSOR_TYPE_BMA28X, OUTPUT_CLASS_ACCEL, SENSOR_READING_TYPE_BMA28X_ACCEL},
        {SENSOR_TYPE_BMA28X, OUTPUT_CLASS_TEMPERATURE, SENSOR_READING_TYPE_BMA28X_TEMPERATURE},
        {SENSOR_TYPE_ADXL375, OUTPUT_CLASS_ACCEL, SENSOR_READING_TYPE_BMA28X_ACCEL},
        {SENSOR_TYPE_GYRO, OUTPUT_CLASS_GYRO, SENSOR_READING_TYPE_MAX21000_GYRO},
        {SENSOR_TYPE_MAG5883, OUTPUT_CLASS_MAG, SENSOR_READING_TYPE_MAG5883_MAG},
        {SENSOR_TYPE_BMP280, OUTPUT_CLASS_TEMPERATURE, SENSOR_READING_TYPE_BMP280_TEMPERATURE},
        {SENSOR_TYPE_BMP280, OUTPUT_CLASS_PRESSURE, SENSOR_READING_TYPE_BMP280_PRESSURE},
        {SENSOR_TYPE_DW1000, OUTPUT_CLASS_RANGE, SENSOR_READING_TYPE_DW1000_RANGE},
    };
    // Linear search that returns the first matching pair. Any combination not listed, such as
    // BMP280 with the gyro class, gives NONE.
    for (const Pair& p : kPairs) {
        if (p.type == t && p.cls == c) return p.reading;
    }
    return SENSOR_READING_TYPE_NONE;
}

uint64_t wireless_buffer_to_uint64_t(const uint8_t* buff, uint8_t buff_length) {
    if (buff == nullptr) return 0;
    // Reads at most 8 bytes, least significant first. For example, {0x01, 0x02} gives 0x0201, and
    // a zero length gives 0.
    const unsigned n = buff_length < 8 ? buff_length : 8u;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < n; ++i) value |= static_cast<std::uint64_t>(buff[i]) << (8 * i);
    return value;
}

void wireless_uint64_t_to_buffer(uint64_t value, uint8_t* buff, uint8_t buff_length) {
    if (buff == nullptr) return;
    const unsigned n = buff_length < 8 ? buff_length : 8u;
    // Writes only the low 8 × n bits. A value wider than the buffer loses its high bytes, so a
    // round trip preserves only those bits.
    for (unsigned i = 0; i < n; ++i) buff[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

uint64_t wireless_packet_element_t_get_wireless_sync_time(const wireless_packet_element_t* p) {
    if (p == nullptr) return 0;
    // The buffer's size comes from sizeof, so the time can be no wider than the member array
    // allows.
    return wireless_buffer_to_uint64_t(p->wireless_sync_time_us_buf, sizeof p->wireless_sync_time_us_buf);
}

uint64_t wireless_packet_element_t_get_stm32_time(const wireless_packet_element_t* p) {
    if (p == nullptr) return 0;
    return wireless_buffer_to_uint64_t(p->stm32_time_us_buf, sizeof p->stm32_time_us_buf);
}

sensor_reading_type_t wireless_get_reading_type(const wireless_packet_element_t* e, si_output_sensor_class_t oc) {
    if (e == nullptr) return SENSOR_READING_TYPE_NONE;
    // The low nibble of accl_gyro_types is the accel type and the high nibble the gyro type. Mag
    // is high and pressure low in mag_pressure_types, and temperature uses the low nibble of
    // temperature_types. Any nibble from 0 to 15 is returned, even one with no name.
    unsigned nibble;
    switch (oc) {
        case OUTPUT_CLASS_ACCEL:
        case OUTPUT_CLASS_ACCEL_MID:
        case OUTPUT_CLASS_ACCEL_HIGH: nibble = e->accl_gyro_types & 0x0Fu; break;
        case OUTPUT_CLASS_GYRO: nibble = e->accl_gyro_types >> 4; break;
        case OUTPUT_CLASS_MAG: nibble = e->mag_pressure_types >> 4; break;
        case OUTPUT_CLASS_PRESSURE: nibble = e->mag_pressure_types & 0x0Fu; break;
        case OUTPUT_CLASS_TEMPERATURE: nibble = e->temperature_types & 0x0Fu; break;
        // Range and any other class have no nibble in the element, so they give reading type 0.
        default: nibble = 0; break;
    }
    return static_cast<sensor_reading_type_t>(nibble);
}

void wireless_packet_to_host_data_sample(const wireless_packet_element_t* e, const wireless_packet_header_t* h,
                                         host_stream_data_sample_t* dest) {
    if (e == nullptr || dest == nullptr) return;
    // With no header, device_id is left as dest already held it.
    if (h != nullptr) v2::store<std::uint32_t>(dest, offsetof(host_stream_data_sample_t, device_id), h->tx_id);
    // The embedded sample is addressed by byte offset from dest, matching the packed access used
    // for every other member here.
    auto* s = reinterpret_cast<filtered_data_sample_t*>(reinterpret_cast<std::uint8_t*>(dest) +
                                                        offsetof(host_stream_data_sample_t, data_sample));
    v2::set_wireless_time(s, wireless_packet_element_t_get_wireless_sync_time(e));
    v2::set_mcu_time(s, wireless_packet_element_t_get_stm32_time(e));

    struct Slot {
        si_output_sensor_class_t cls;
        std::size_t values;
        unsigned count;
    };
    static constexpr Slot kSlots[] = {
        {OUTPUT_CLASS_ACCEL, kElementAccl, 3},
        {OUTPUT_CLASS_GYRO, kElementGyro, 3},
        {OUTPUT_CLASS_MAG, kElementMag, 3},
        {OUTPUT_CLASS_PRESSURE, kElementPressure, 1},
        {OUTPUT_CLASS_TEMPERATURE, kElementTemperature, 1},
    };
    // Counts are copied as raw fixed-point values with no scaling. Use wmtk_si_fixed_to_float with
    // the slot's type to get units.
    for (const Slot& slot : kSlots) {
        v2::set_slot_type(s, slot.cls, static_cast<std::uint8_t>(wireless_get_reading_type(e, slot.cls)));
        for (unsigned axis = 0; axis < slot.count; ++axis) {
            // The 1-D pressure and temperature slots take only axis 0.
            v2::set_slot_value(s, slot.cls, axis, v2::load<std::int16_t>(e, slot.values + axis * sizeof(std::int16_t)));
        }
    }
}

void filtered_data_sample_to_wireless_packet(const filtered_data_sample_t* s, wireless_packet_element_t* dest) {
    if (s == nullptr || dest == nullptr) return;
    // The inverse of wireless_packet_to_host_data_sample. Times are packed little-endian into byte
    // buffers, and the counts go in without conversion.
    wireless_uint64_t_to_buffer(v2::wireless_time(s), dest->wireless_sync_time_us_buf,
                                sizeof dest->wireless_sync_time_us_buf);
    wireless_uint64_t_to_buffer(v2::mcu_time(s), dest->stm32_time_us_buf, sizeof dest->stm32_time_us_buf);
    for (unsigned axis = 0; axis < 3; ++axis) {
        v2::store(dest, kElementAccl + 2 * axis, v2::slot_value(s, OUTPUT_CLASS_ACCEL, axis));
        v2::store(dest, kElementGyro + 2 * axis, v2::slot_value(s, OUTPUT_CLASS_GYRO, axis));
        v2::store(dest, kElementMag + 2 * axis, v2::slot_value(s, OUTPUT_CLASS_MAG, axis));
    }
    v2::store(dest, kElementPressure, v2::slot_value(s, OUTPUT_CLASS_PRESSURE, 0));
    v2::store(dest, kElementTemperature, v2::slot_value(s, OUTPUT_CLASS_TEMPERATURE, 0));
    // Each type must fit in 4 bits to survive. The gyro and mag types go in the high nibbles and
    // accel and pressure in the low ones, matching wireless_get_reading_type.
    dest->accl_gyro_types =
        static_cast<std::uint8_t>(v2::slot_type(s, OUTPUT_CLASS_ACCEL) | (v2::slot_type(s, OUTPUT_CLASS_GYRO) << 4));
    dest->mag_pressure_types =
        static_cast<std::uint8_t>(v2::slot_type(s, OUTPUT_CLASS_PRESSURE) | (v2::slot_type(s, OUTPUT_CLASS_MAG) << 4));
    // The temperature type is stored whole, but only its low nibble is read back.
    dest->temperature_types = v2::slot_type(s, OUTPUT_CLASS_TEMPERATURE);
}

uint32_t crc32_uint32_number(uint32_t crc, uint32_t num) {
    // The number is fed to zlib's crc32 as four bytes, least significant first. The result does
    // not depend on host byte order.
    const unsigned char bytes[4] = {static_cast<unsigned char>(num), static_cast<unsigned char>(num >> 8),
                                    static_cast<unsigned char>(num >> 16), static_cast<unsigned char>(num >> 24)};
    return static_cast<uint32_t>(::crc32(crc, bytes, sizeof bytes));
}

// Chains the CRC over the figures in order, starting from 0, the initial value zlib uses.
// Changing, adding or reordering any figure changes the sum, which both sides must compute
// identically.
uint32_t wmtk_calculate_common_header_structure_sum(void) {
    // Figures both sides agree on; several are sizes of the shared forms (152, 156, 39, 27).
    static constexpr uint32_t kFigures[] = {8, 7, 15, 6, 7, 16, 9, 10, 49, 10, 16, 8, 152, 156, 39, 27, 4, 52};
    uint32_t sum = 0;
    for (uint32_t figure : kFigures) sum = crc32_uint32_number(sum, figure);
    return sum;
}

}  // extern "C"
