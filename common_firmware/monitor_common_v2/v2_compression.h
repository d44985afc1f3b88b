/* Compressed sample block shared with the sensor firmware.
 *
 * A block holds up to 13 samples: a header with the start times, the nominal spacing and the list
 * of reading types present, then a byte buffer in which every sample stores a 32-bit bitmask, its
 * values (one signed byte of difference to the previous sample where the bitmask bit is set, an
 * absolute 16-bit value otherwise) and, from the second sample on, the 24-bit deviations of its
 * two times from the nominal spacing. */
#ifndef V2_COMPRESSION_H
#define V2_COMPRESSION_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "v2_common.h"

#ifdef __cplusplus
extern "C" {
#endif

#define COMPRESSED_RECORD_SIZE_OVERHEAD (8 + 8 + 2 + 1 + 8 + 6)
#define NRF_MAX_PACKET_DATA_SIZE2 234
#define COMPRESSED_RECORD_WIRELESS_BUFFER_SIZE (NRF_MAX_PACKET_DATA_SIZE2 - COMPRESSED_RECORD_SIZE_OVERHEAD)
#define COMPRESSED_RECORD_SD_CARD_BUFFER_SIZE (245 - COMPRESSED_RECORD_SIZE_OVERHEAD - 4)
#define COMPRESSED_RECORD_ACTUAL_BUFFER_SIZE COMPRESSED_RECORD_SD_CARD_BUFFER_SIZE
#define COMPRESSED_RECORD_MAX_SAMPLES 13
#define COMPRESSED_RECORD_TYPE_NIBBLES 16
#define COMPRESSED_RECORD_MAX_VALUES 32 /* bits of a sample's bitmask */

#pragma pack(push, 1)

typedef struct v2_compressed_records_header_t {
    uint64_t wireless_sync_value_start_us; /* wireless sync time of the first sample */
    uint64_t stm32_sync_time_start_us;     /* microcontroller time of the first sample */
    int16_t nominal_delta_us;              /* nominal spacing of consecutive samples */
    uint8_t number_of_samples;             /* 1 to 13 in a valid block */
    uint8_t sensor_type_list[8];           /* 16 reading-type nibbles, low nibble first */
} v2_compressed_records_header_t;

typedef struct v2_compressed_records_t {
    v2_compressed_records_header_t header;
    uint8_t data_buffer[COMPRESSED_RECORD_ACTUAL_BUFFER_SIZE];
} v2_compressed_records_t;

/* The radio form: the same header with a shorter buffer. */
typedef struct v2_delta_encoded_records_wireless_t {
    v2_compressed_records_header_t header;
    uint8_t data_buffer[COMPRESSED_RECORD_WIRELESS_BUFFER_SIZE];
} v2_delta_encoded_records_wireless_t;

/* Payload of the access point's compressed-sample frames. */
typedef struct v2_compressed_host_records_t {
    uint32_t device_id;
    v2_compressed_records_t compressed_data;
} v2_compressed_host_records_t;

#pragma pack(pop)

/* State of a decoder working through one block. Embedded in the access point handle and so in
 * the context image: its layout is pinned below. */
typedef struct v2_compressed_record_decode_tracking {
    uint32_t decoding_bit_index;   /* kept in the layout, unused */
    uint32_t sample_decode_number; /* samples already decoded */
    uint32_t decode_buffer_offset; /* next byte of data_buffer to read */
    filtered_data_sample_t last_decoded_sample;
} v2_compressed_record_decode_tracking;

/* State of an encoder filling one block. */
typedef struct v2_compressed_record_encode_tracking {
    bool set_sensor_types_flag;     /* the type list has been written */
    uint32_t buffer_offset;         /* next byte to write */
    uint32_t max_sample_size_bytes; /* estimate of the largest sample */
    uint32_t max_buffer_size;       /* usable part of data_buffer, at most 208 */
    filtered_data_sample_t last_encoded_filtered_sample;
} v2_compressed_record_encode_tracking;

V2_LAYOUT_CHECK(sizeof(v2_compressed_records_header_t) == 27, "v2_compressed_records_header_t size");
V2_LAYOUT_CHECK(offsetof(v2_compressed_records_header_t, stm32_sync_time_start_us) == 8, "header layout");
V2_LAYOUT_CHECK(offsetof(v2_compressed_records_header_t, nominal_delta_us) == 16, "header layout");
V2_LAYOUT_CHECK(offsetof(v2_compressed_records_header_t, number_of_samples) == 18, "header layout");
V2_LAYOUT_CHECK(offsetof(v2_compressed_records_header_t, sensor_type_list) == 19, "header layout");
V2_LAYOUT_CHECK(COMPRESSED_RECORD_ACTUAL_BUFFER_SIZE == 208, "block buffer size");
V2_LAYOUT_CHECK(COMPRESSED_RECORD_WIRELESS_BUFFER_SIZE == 201, "radio block buffer size");
V2_LAYOUT_CHECK(sizeof(v2_compressed_records_t) == 235, "v2_compressed_records_t size");
V2_LAYOUT_CHECK(offsetof(v2_compressed_records_t, data_buffer) == 27, "v2_compressed_records_t layout");
V2_LAYOUT_CHECK(sizeof(v2_delta_encoded_records_wireless_t) == 228, "v2_delta_encoded_records_wireless_t size");
V2_LAYOUT_CHECK(sizeof(v2_compressed_host_records_t) == 239, "v2_compressed_host_records_t size");
V2_LAYOUT_CHECK(offsetof(v2_compressed_host_records_t, compressed_data) == 4, "host records layout");
V2_LAYOUT_CHECK(sizeof(v2_compressed_record_decode_tracking) == 164, "decode tracking is a stored format");
V2_LAYOUT_CHECK(offsetof(v2_compressed_record_decode_tracking, decoding_bit_index) == 0, "decode tracking");
V2_LAYOUT_CHECK(offsetof(v2_compressed_record_decode_tracking, sample_decode_number) == 4, "decode tracking");
V2_LAYOUT_CHECK(offsetof(v2_compressed_record_decode_tracking, decode_buffer_offset) == 8, "decode tracking");
V2_LAYOUT_CHECK(offsetof(v2_compressed_record_decode_tracking, last_decoded_sample) == 12, "decode tracking");

/* Result of decoding one sample. */
typedef enum v2_decompression_resposne_t V2_ENUM_BASE {
    V2_DECOMPRESSION_RESPONSE_SUCCESS = 0,
    V2_DECOMPRESSION_RESPONSE_FAILED = 1,
    V2_DECOMPRESSION_RESPONSE_NO_MORE_DATA = 2
} v2_decompression_resposne_t;

/* Kind of block the encoder builds: the values of CONFIG_V2_ENABLE_SI_SD_DATA_LOGGING. */
typedef enum config_v2_si_sd_data_logging_type_t V2_ENUM_BASE {
    CONFIG_V2_SI_SD_DATA_LOGGING_OFF = 0,
    CONFIG_V2_SI_SD_DATA_LOGGING_DEFAULT = 1,
    CONFIG_V2_SI_SD_DATA_LOGGING_INDIVIDUAL_SENSORS = 2, /* both accelerometers besides the fused one */
    CONFIG_V2_SI_SD_DATA_LOGGING_LAST_ELEMENT = 3
} config_v2_si_sd_data_logging_type_t;

const char* v2_decompression_resposne_t_to_str(v2_decompression_resposne_t v);

/* Largest number of value bytes of a reading type: 6, 2 or 0. */
uint32_t v2_compressed_get_data_size_bytes(sensor_reading_type_t t);

void v2_delta_encoded_records_wireless_t_to_v2_compressed_records_t(v2_compressed_records_t* dest,
                                                                    const v2_delta_encoded_records_wireless_t* src);
void v2_compressed_records_t_to_v2_delta_encoded_records_wireless_t(v2_delta_encoded_records_wireless_t* dest,
                                                                    const v2_compressed_records_t* src);

void v2_compressed_records_t_init(v2_compressed_record_encode_tracking* encode_tracking,
                                  v2_compressed_record_decode_tracking* decode_tracking, v2_compressed_records_t* data,
                                  const int32_t nominal_delta, const uint32_t max_buffer_length);
bool v2_compressed_records_t_validate(const v2_compressed_records_t* data, const uint32_t expected_sensor_count);

v2_decompression_resposne_t v2_compressed_records_t_decode_sample_reading2(
    v2_compressed_record_decode_tracking* tracking, const v2_compressed_records_t* data,
    filtered_data_sample_t* filtered_sample);
bool v2_compressed_records_t_decode_sample_reading(v2_compressed_record_decode_tracking* tracking,
                                                   const v2_compressed_records_t* data,
                                                   filtered_data_sample_t* filtered_sample);
bool v2_compressed_records_t_more_to_decode(const v2_compressed_record_decode_tracking* tracking,
                                            const v2_compressed_records_t* data);

bool v2_compressed_records_t_append_sample_reading(v2_compressed_record_encode_tracking* tracking,
                                                   v2_compressed_records_t* data,
                                                   const filtered_data_sample_t* filtered_sample,
                                                   const config_v2_si_sd_data_logging_type_t log_data_type);
uint32_t v2_compressed_records_t_get_bytes_remaining_in_buffer(const v2_compressed_record_encode_tracking* tracking);
void v2_compressed_records_t_append_sensor_reading_type(v2_compressed_record_encode_tracking* tracking,
                                                        v2_compressed_records_t* data, const sensor_reading_type_t t);

/* Bounds checks: accept when index + payload_length - 1 lies below buffer_size. */
bool bounds_check(uint32_t index, uint32_t buffer_size, uint32_t payload_length, const char* function_name);
bool decode_bounds_check(const v2_compressed_record_decode_tracking* tracking, uint32_t payload_length,
                         const char* function_name);
bool append_bounds_check(const v2_compressed_record_encode_tracking* tracking, uint32_t payload_length,
                         const char* function_name);

/* Byte primitives: little-endian, bounds-checked, each advancing the tracking's offset by its
 * width. Nothing is read or written when the check refuses. */
bool append_uint32_t(v2_compressed_record_encode_tracking* tracking, v2_compressed_records_t* data, uint32_t value);
bool append_int32_t(v2_compressed_record_encode_tracking* tracking, v2_compressed_records_t* data, int32_t value);
bool append_int24_t(v2_compressed_record_encode_tracking* tracking, v2_compressed_records_t* data, int32_t value);
bool append_uint16_t(v2_compressed_record_encode_tracking* tracking, v2_compressed_records_t* data, uint16_t value);
bool append_int16_t(v2_compressed_record_encode_tracking* tracking, v2_compressed_records_t* data, int16_t value);
bool append_int8_t(v2_compressed_record_encode_tracking* tracking, v2_compressed_records_t* data, int8_t value);
bool decode_uint32_t(v2_compressed_record_decode_tracking* tracking, const v2_compressed_records_t* data,
                     uint32_t* value);
bool decode_int32_t(v2_compressed_record_decode_tracking* tracking, const v2_compressed_records_t* data,
                    int32_t* value);
bool decode_int24_t(v2_compressed_record_decode_tracking* tracking, const v2_compressed_records_t* data,
                    int32_t* value);
bool decode_uint16_t(v2_compressed_record_decode_tracking* tracking, const v2_compressed_records_t* data,
                     uint16_t* value);
bool decode_int16_t(v2_compressed_record_decode_tracking* tracking, const v2_compressed_records_t* data,
                    int16_t* value);
bool decode_int8_t(v2_compressed_record_decode_tracking* tracking, const v2_compressed_records_t* data, int8_t* value);

/* Value coders: value `value_index` of a sample, one byte of difference to `previous` (bitmask bit
 * set) or the absolute 16-bit value. The encoder codes absolutes only when `allow_difference` is
 * false (the first sample of a block). */
bool append_int8_16_t(v2_compressed_record_encode_tracking* tracking, v2_compressed_records_t* data, int16_t value,
                      int16_t previous, bool allow_difference, uint32_t value_index, uint32_t* bitmask);
bool decode_int8_16_t(v2_compressed_record_decode_tracking* tracking, const v2_compressed_records_t* data,
                      uint32_t bitmask, uint32_t value_index, int16_t previous, int16_t* value);

/* One reading type of a sample, from or into its fixed-point slot; `value_index` runs over the
 * values of the sample. */
bool append_full_sample_data(v2_compressed_record_encode_tracking* tracking, v2_compressed_records_t* data,
                             const filtered_data_sample_t* sample, sensor_reading_type_t t, bool allow_difference,
                             uint32_t* value_index, uint32_t* bitmask);
bool decode_full_sample_data(v2_compressed_record_decode_tracking* tracking, const v2_compressed_records_t* data,
                             uint32_t bitmask, sensor_reading_type_t t, uint32_t* value_index,
                             filtered_data_sample_t* sample);

#ifdef __cplusplus
}
#endif

#endif /* V2_COMPRESSION_H */
