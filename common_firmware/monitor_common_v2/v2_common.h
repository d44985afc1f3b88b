/* Sample forms and fixed-point scaling shared with the sensor firmware.
 *
 * Every structure here except wireless_packet_header_t is packed, little-endian and in member
 * order: these are the stream payloads of the access point, the samples in the sensors'
 * recordings and the decoded form of the compressed sample block. Read and write their members
 * by byte copy (see v2_packed_access.h in the kit), never through pointers to members. */
#ifndef V2_COMMON_H
#define V2_COMMON_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The firmware-shared enumerations carry numbers as they arrive from a device, including numbers
 * outside the list; in C++ they get an int base so that every such number is a valid value. */
#ifndef V2_ENUM_BASE
#ifdef __cplusplus
#define V2_ENUM_BASE : int
#else
#define V2_ENUM_BASE
#endif
#endif

#ifdef __cplusplus
#define V2_LAYOUT_CHECK(cond, msg) static_assert(cond, msg)
#else
#define V2_LAYOUT_CHECK(cond, msg) _Static_assert(cond, msg)
#endif

/* Reading types; 4-bit codes that also travel as nibbles. */
typedef enum sensor_reading_type_t V2_ENUM_BASE {
    SENSOR_READING_TYPE_NONE = 0,
    SENSOR_READING_TYPE_BMA28X_ACCEL = 1,
    SENSOR_READING_TYPE_BMA28X_TEMPERATURE = 2,
    SENSOR_READING_TYPE_ADXL375_ACCEL = 3,
    SENSOR_READING_TYPE_MAX21000_GYRO = 4,
    SENSOR_READING_TYPE_MAG5883_MAG = 5,
    SENSOR_READING_TYPE_BMP280_PRESSURE = 6,
    SENSOR_READING_TYPE_BMP280_TEMPERATURE = 7,
    SENSOR_READING_TYPE_FUSED_ACCEL = 8,
    SENSOR_READING_TYPE_DW1000_RANGE = 9,
    SENSOR_READING_TYPE_LAST_ELEMENT = 10
} sensor_reading_type_t;

/* Output classes: the index of the eight fixed-point slots of a sample. */
typedef enum si_output_sensor_class_t V2_ENUM_BASE {
    OUTPUT_CLASS_ACCEL = 0,
    OUTPUT_CLASS_ACCEL_MID = 1,
    OUTPUT_CLASS_ACCEL_HIGH = 2,
    OUTPUT_CLASS_GYRO = 3,
    OUTPUT_CLASS_MAG = 4,
    OUTPUT_CLASS_TEMPERATURE = 5,
    OUTPUT_CLASS_PRESSURE = 6,
    OUTPUT_CLASS_RANGE = 7,
    OUTPUT_CLASS_LAST_ELEMENT2 = 8
} si_output_sensor_class_t;

/* Queue types: the index of the six raw slots of a sample. */
typedef enum queue_type_t V2_ENUM_BASE {
    QUEUE_TYPE_ACCEL_MID_G = 0,
    QUEUE_TYPE_ACCEL_HIGH_G = 1,
    QUEUE_TYPE_GYRO = 2,
    QUEUE_TYPE_MAG = 3,
    QUEUE_TYPE_TEMPERATURE = 4,
    QUEUE_TYPE_PRESSURE = 5,
    QUEUE_TYPE_COUNT_END_ELEMENT = 6
} queue_type_t;

/* The firmware's SI queues; the host only names them. */
typedef enum si_queue_type_t V2_ENUM_BASE {
    SI_QUEUE_TYPE_ACCEL_MID_G = 0,
    SI_QUEUE_TYPE_ACCEL_HIGH_G = 1,
    SI_QUEUE_TYPE_GYRO = 2,
    SI_QUEUE_TYPE_MAG = 3,
    SI_QUEUE_TYPE_TEMPERATURE = 4,
    SI_QUEUE_TYPE_PRESSURE = 5,
    SI_QUEUE_TYPE_ACCEL_FUSED = 6,
    SI_QUEUE_TYPE_LAST_ELEMENT = 7
} si_queue_type_t;

/* Physical sensor chips. */
typedef enum sensor_type_t V2_ENUM_BASE {
    SENSOR_TYPE_NONE = 0,
    SENSOR_TYPE_BMA28X = 1,
    SENSOR_TYPE_ADXL375 = 2,
    SENSOR_TYPE_GYRO = 3,
    SENSOR_TYPE_MAG5883 = 4,
    SENSOR_TYPE_BMP280 = 5,
    SENSOR_TYPE_DW1000 = 6,
    SENSOR_TYPE_END_ELEMENT = 7
} sensor_type_t;

#define V2_RAW_SAMPLE_SLOTS 6u /* QUEUE_TYPE_COUNT_END_ELEMENT */
#define V2_SI_SAMPLE_SLOTS 8u  /* OUTPUT_CLASS_LAST_ELEMENT2 */

/* filtered_data_sample_t.flags */
#define FILTERED_DATA_SAMPLE_FLAGS_RAW_DATA_ONLY 1u
#define FILTERED_DATA_SAMPLE_FLAGS_RANGE_DATA 2u

#pragma pack(push, 1)

/* One raw reading. */
typedef struct raw_generic_sample_t {
    uint8_t sensor_reading_type; /* 0 when the slot is empty */
    uint8_t raw_sensor_temperature_aux;
    int16_t raw_sensor_temperature;
    union {
        struct {
            int16_t raw_x;
            int16_t raw_y;
            int16_t raw_z;
        } r3;
        struct {
            int16_t raw_v;
            int16_t aux_data_1;
            int16_t aux_data_2;
        } r1;
    } raw;
} raw_generic_sample_t;

/* One SI reading in fixed point. */
typedef struct si_generic_fixed_point_sample_t {
    uint8_t sensor_reading_type; /* 0 = empty slot */
    int8_t temperature_c;
    union {
        struct {
            int16_t si_x;
            int16_t si_y;
            int16_t si_z;
        } v3;
        struct {
            uint16_t v1;
        } v1;
        struct {
            int16_t v1;
        } v1u;
    } si;
} si_generic_fixed_point_sample_t;

/* One SI reading as single-precision floats. */
typedef struct si_generic_sample_t {
    uint8_t sensor_reading_type;
    int8_t temperature_c;
    uint8_t padding1;
    uint8_t padding2;
    union {
        struct {
            float si_x;
            float si_y;
            float si_z;
        } v3;
        struct {
            float si_v;
        } v1;
        struct {
            uint64_t anchor_timestamp;
            uint32_t remote_device_id;
        } range;
    } si;
} si_generic_sample_t;

/* One ranging measurement. */
typedef struct wireless_packet_range_data_t {
    uint64_t wireless_sync_time_us;
    uint64_t stm32_time_us; /* microcontroller clock */
    uint32_t remote_device_id;
    uint64_t anchor_timestamp;
} wireless_packet_range_data_t;

/* The slots of a sample: raw readings by queue type, SI readings by output class. */
typedef struct filtered_data_sample_slots_t {
    raw_generic_sample_t raw_data_array[6];                 /* indexed by queue_type_t */
    si_generic_fixed_point_sample_t si_data_fixed_array[8]; /* indexed by si_output_sensor_class_t */
} filtered_data_sample_slots_t;

/* One output sample of a sensor. */
typedef struct filtered_data_sample_t {
    uint64_t sync_epoch_ms_offset;
    uint64_t wireless_sync_time_us;
    uint64_t microcontroller_time_us;
    uint32_t flags; /* FILTERED_DATA_SAMPLE_FLAGS_ */
    union {
        filtered_data_sample_slots_t samples;
        wireless_packet_range_data_t range_data_value;
    } data;
} filtered_data_sample_t;

/* Payload of the access point's sensor-sample frames and decoded form of recorded samples. */
typedef struct host_stream_data_sample_t {
    uint32_t device_id;
    filtered_data_sample_t data_sample;
} host_stream_data_sample_t;

/* One sample as it travels over the radio. */
typedef struct wireless_packet_element_t {
    uint8_t wireless_sync_time_us_buf[7]; /* 56-bit little-endian microseconds */
    uint8_t accl_gyro_types;              /* low nibble: class 0 type; high nibble: gyroscope type */
    uint8_t stm32_time_us_buf[7];         /* 56-bit little-endian microseconds */
    uint8_t mag_pressure_types;           /* low nibble: pressure type; high nibble: magnetometer type */
    int16_t accl_x_si_fixed;
    int16_t accl_y_si_fixed;
    int16_t accl_z_si_fixed;
    int16_t gyro_x_si_fixed;
    int16_t gyro_y_si_fixed;
    int16_t gyro_z_si_fixed;
    int16_t mag_x_si_fixed;
    int16_t mag_y_si_fixed;
    int16_t mag_z_si_fixed;
    int16_t pressure_pa_fixed;
    int16_t temperature_c_fixed;
    uint8_t temperature_types; /* low nibble: temperature type */
} wireless_packet_element_t;

#pragma pack(pop)

/* Radio packet header; natural alignment. */
typedef struct wireless_packet_header_t {
    uint8_t type;
    uint8_t packet_id;
    uint16_t group_code;
    uint32_t tx_id; /* the sending device */
    uint32_t rx_id;
    uint8_t rssi;
} wireless_packet_header_t;

V2_LAYOUT_CHECK(sizeof(raw_generic_sample_t) == 10, "raw_generic_sample_t size");
V2_LAYOUT_CHECK(offsetof(raw_generic_sample_t, raw_sensor_temperature) == 2, "raw_generic_sample_t layout");
V2_LAYOUT_CHECK(offsetof(raw_generic_sample_t, raw) == 4, "raw_generic_sample_t layout");
V2_LAYOUT_CHECK(sizeof(si_generic_fixed_point_sample_t) == 8, "si_generic_fixed_point_sample_t size");
V2_LAYOUT_CHECK(offsetof(si_generic_fixed_point_sample_t, si) == 2, "si_generic_fixed_point_sample_t layout");
V2_LAYOUT_CHECK(sizeof(si_generic_sample_t) == 16, "si_generic_sample_t size");
V2_LAYOUT_CHECK(offsetof(si_generic_sample_t, si) == 4, "si_generic_sample_t layout");
V2_LAYOUT_CHECK(sizeof(wireless_packet_range_data_t) == 28, "wireless_packet_range_data_t size");
V2_LAYOUT_CHECK(offsetof(wireless_packet_range_data_t, remote_device_id) == 16, "range layout");
V2_LAYOUT_CHECK(offsetof(wireless_packet_range_data_t, anchor_timestamp) == 20, "range layout");
V2_LAYOUT_CHECK(sizeof(filtered_data_sample_slots_t) == 124, "filtered_data_sample_slots_t size");
V2_LAYOUT_CHECK(offsetof(filtered_data_sample_slots_t, si_data_fixed_array) == 60, "slots layout");
V2_LAYOUT_CHECK(sizeof(filtered_data_sample_t) == 152, "filtered_data_sample_t size");
V2_LAYOUT_CHECK(offsetof(filtered_data_sample_t, wireless_sync_time_us) == 8, "filtered_data_sample_t layout");
V2_LAYOUT_CHECK(offsetof(filtered_data_sample_t, microcontroller_time_us) == 16, "filtered_data_sample_t layout");
V2_LAYOUT_CHECK(offsetof(filtered_data_sample_t, flags) == 24, "filtered_data_sample_t layout");
V2_LAYOUT_CHECK(offsetof(filtered_data_sample_t, data) == 28, "filtered_data_sample_t layout");
V2_LAYOUT_CHECK(sizeof(host_stream_data_sample_t) == 156, "host_stream_data_sample_t size");
V2_LAYOUT_CHECK(offsetof(host_stream_data_sample_t, data_sample) == 4, "host_stream_data_sample_t layout");
V2_LAYOUT_CHECK(sizeof(wireless_packet_header_t) == 16, "wireless_packet_header_t size");
V2_LAYOUT_CHECK(offsetof(wireless_packet_header_t, tx_id) == 4, "wireless_packet_header_t layout");
V2_LAYOUT_CHECK(offsetof(wireless_packet_header_t, rx_id) == 8, "wireless_packet_header_t layout");
V2_LAYOUT_CHECK(offsetof(wireless_packet_header_t, rssi) == 12, "wireless_packet_header_t layout");
V2_LAYOUT_CHECK(sizeof(wireless_packet_element_t) == 39, "wireless_packet_element_t size");
V2_LAYOUT_CHECK(offsetof(wireless_packet_element_t, accl_gyro_types) == 7, "element layout");
V2_LAYOUT_CHECK(offsetof(wireless_packet_element_t, stm32_time_us_buf) == 8, "element layout");
V2_LAYOUT_CHECK(offsetof(wireless_packet_element_t, mag_pressure_types) == 15, "element layout");
V2_LAYOUT_CHECK(offsetof(wireless_packet_element_t, accl_x_si_fixed) == 16, "element layout");
V2_LAYOUT_CHECK(offsetof(wireless_packet_element_t, gyro_x_si_fixed) == 22, "element layout");
V2_LAYOUT_CHECK(offsetof(wireless_packet_element_t, mag_x_si_fixed) == 28, "element layout");
V2_LAYOUT_CHECK(offsetof(wireless_packet_element_t, pressure_pa_fixed) == 34, "element layout");
V2_LAYOUT_CHECK(offsetof(wireless_packet_element_t, temperature_c_fixed) == 36, "element layout");
V2_LAYOUT_CHECK(offsetof(wireless_packet_element_t, temperature_types) == 38, "element layout");

/* Texts; constant, never freed. */
const char* sensor_reading_type_t_to_str(sensor_reading_type_t v);
const char* sensor_reading_type_t_to_str_short(sensor_reading_type_t v);
const char* wmtk_si_output_sensor_class_t_to_user_str(si_output_sensor_class_t oc);
const char* wmtk_si_output_sensor_class_t_to_user_str_short(si_output_sensor_class_t oc);
const char* wmtk_queue_type_t_to_str(queue_type_t q);
const char* wmtk_queue_type_t_to_str_short(queue_type_t q);
const char* wmtk_si_queue_type_t_to_str(si_queue_type_t q);
const char* sensor_type_t_to_str(sensor_type_t t);
const char* sensor_type_t_to_user_str(sensor_type_t t);

/* Fixed-point scaling. */
float wmtk_sensor_reading_type_max_value(sensor_reading_type_t v);
float wmtk_sensor_reading_type_divisor_factor(sensor_reading_type_t v);
float wmtk_sensor_reading_type_offset(sensor_reading_type_t v);
bool wmtk_si_float_to_fixed(const si_generic_sample_t* src, si_generic_fixed_point_sample_t* dest);
bool wmtk_si_fixed_to_float(const si_generic_fixed_point_sample_t* src, si_generic_sample_t* dest);
bool wmtk_check_finite_data(const si_generic_sample_t* data);

/* Classification. */
bool wmtk_is_sensor_reading_type_t_3d(sensor_reading_type_t v);
bool wmtk_si_output_sensor_class_t_3d(si_output_sensor_class_t oc);
bool wmtk_is_queue_type_t_3d(queue_type_t q);
queue_type_t wmtk_sensor_reading_type_to_to_queue_type_t(sensor_reading_type_t v);
sensor_reading_type_t wmtk_type_class_to_reading_type(sensor_type_t t, si_output_sensor_class_t c);

/* Radio element. */
uint64_t wireless_buffer_to_uint64_t(const uint8_t* buff, uint8_t buff_length);
void wireless_uint64_t_to_buffer(uint64_t value, uint8_t* buff, uint8_t buff_length);
uint64_t wireless_packet_element_t_get_wireless_sync_time(const wireless_packet_element_t* p);
uint64_t wireless_packet_element_t_get_stm32_time(const wireless_packet_element_t* p);
sensor_reading_type_t wireless_get_reading_type(const wireless_packet_element_t* e, si_output_sensor_class_t oc);
void wireless_packet_to_host_data_sample(const wireless_packet_element_t* e, const wireless_packet_header_t* h,
                                         host_stream_data_sample_t* dest);
void filtered_data_sample_to_wireless_packet(const filtered_data_sample_t* s, wireless_packet_element_t* dest);

/* Structure sum shared with the firmware. */
uint32_t crc32_uint32_number(uint32_t crc, uint32_t num);
uint32_t wmtk_calculate_common_header_structure_sum(void);

#ifdef __cplusplus
}
#endif

#endif /* V2_COMMON_H */
