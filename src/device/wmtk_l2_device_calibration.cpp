// Calibration records and labels of one sensor, both generations, and the sensor firmware check.
//
// First-generation records travel as framed commands with an offset and a length; the label is
// four 32-bit configuration items. Second-generation records, values and strings use the text
// protocol.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include <wmtk/wmtk_api_calibration.h>
#include <wmtk/wmtk_api_sensor_cmd.h>
#include <wmtk/wmtk_api_sensor_info.h>

#include "calibration/wmtk_calibration.h"
#include "device/wmtk_ds.h"
#include "device/wmtk_l1_v2_commands.h"
#include "device/wmtk_sensor_cmd.h"
#include "device/wmtk_sensor_info.h"
#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_misc.h"
#include "v2_common.h"
#include "v2_common_misc.h"

namespace {

using Link = wmtk_v2_sensor_device_handle_t;

constexpr uint16_t kCalibrationRecordBytes = 2048;
// The bytes that tell a first-generation record's version.
constexpr uint16_t kVersionWordBytes = 8;
constexpr int kLabelBytes = 16;
constexpr int kV2LabelBytes = WMTK_CONFIG_V2_STRING_MAX_LENGTH;
constexpr uint32_t kVersionTextLength = 4096;
constexpr int kDateDashes = 3;

constexpr WMTKDeviceConfig kLabelItems[] = {CONFIG_LABEL_0, CONFIG_LABEL_1, CONFIG_LABEL_2, CONFIG_LABEL_3};

// Asks a first-generation sensor for `length` bytes of a calibration record from offset 0.
[[nodiscard]] int request_record(wmtk_device_handle_t h, WMTK_Device_Cmd_Number cmd, uint16_t length,
                                 wmtk_sensor_response* response) {
    // The payload is a 16-bit offset of zero followed by the length in little-endian order. For
    // example, 2048 (0x0800) is sent as bytes 0, 0, 0x00, 0x08, and the 8-byte version request is
    // sent as 0, 0, 0x08, 0x00.
    const uint8_t payload[4] = {0, 0, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    return wmtk_sensor_payload_command(h, cmd, payload, sizeof payload, response);
}

// The reply's data as a stored record: the bytes received, zeros after them.
void reply_to_record(const wmtk_sensor_response& response, wmtk_calibration_data_t* record) {
    // The record is zeroed first, so a reply shorter than the record leaves a zero tail rather
    // than stale stack bytes.
    std::memset(record, 0, sizeof *record);
    size_t n = response.payload_size;
    // The copy is capped at the record's data field, so a reported payload size larger than the
    // field cannot write past it.
    if (n > sizeof record->data) n = sizeof record->data;
    std::memcpy(&record->data, response.response_data.raw, n);
}

// Only the first kVersionWordBytes of the record are fetched, and
// wmtk_sensor_set_calibration_version derives cal_version from them. On any failure, the error is
// returned and *calibration_version is left unwritten.
[[nodiscard]] int v1_calibration_version(wmtk_device_handle_t h, uint32_t* calibration_version) {
    wmtk_sensor_response response;
    int r = request_record(h, CMD_CALIBRATION_DATA, kVersionWordBytes, &response);
    if (r != WMTK_OK) return r;
    wmtk_calibration_data_t record;
    reply_to_record(response, &record);
    r = wmtk_sensor_set_calibration_version(&record);
    if (r != WMTK_OK) return r;
    *calibration_version = record.cal_version;
    return WMTK_OK;
}

// Word i of a label as the little-endian value of its four bytes.
uint32_t label_word(const char* label, int i) {
    uint32_t v = 0;
    // Each byte goes through uint8_t before widening, so a char of 0x80 or above is not
    // sign-extended. For example, bytes 0x41 0x42 0x43 0x44 give 0x44434241.
    for (int b = 0; b < 4; ++b) v |= static_cast<uint32_t>(static_cast<uint8_t>(label[4 * i + b])) << (8 * b);
    return v;
}

// At most `limit` characters of `text`, stopping at its end, into a zeroed buffer of limit + 1.
template <size_t N>
void copy_bounded(char (&out)[N], const char* text, int limit) {
    // The limit is clamped to N - 1, so the last byte of out is never overwritten and stays the
    // terminator. strnlen also stops early at a terminator in text.
    static_assert(N > 0);
    std::memset(out, 0, N);
    // For example, N = 17 and limit 16 with text "abc" copies 3 bytes. With N = 24 and limit 24,
    // at most 23 bytes are copied.
    const size_t n = strnlen(text, static_cast<size_t>(limit) < N - 1 ? static_cast<size_t>(limit) : N - 1);
    std::memcpy(out, text, n);
}

// Reads the firmware version text, cuts it at the third dash and refuses it when it sorts below
// the minimum. Every path after the allocation frees the buffer before returning.
[[nodiscard]] int v1_verify_supported_version(wmtk_device_handle_t h) {
    const wmtk_sensor_device_handle_t* sensor = wmtk_get_device_handle(h);
    // The buffer is zero-filled, so bytes the version command does not write read as the end of
    // the text.
    char* text = static_cast<char*>(std::calloc(kVersionTextLength, 1));
    if (text == nullptr) return WMTK_MEMORY_ALLOCATION_ERROR;
    const int r = wmtk_sensor_cmd_version_string_2(h, text, kVersionTextLength);
    if (r != WMTK_OK) {
        std::free(text);
        return r;
    }
    // The build date is the text before the third dash.
    int dashes = 0;
    // The scan stops at the terminator or at the end of the buffer, whichever comes first.
    for (uint32_t i = 0; i < kVersionTextLength && text[i] != '\0'; ++i) {
        // The third dash is replaced by a terminator, so "A-B-C-D" becomes "A-B-C". With only two
        // dashes, dashes stays below kDateDashes and the text is left whole.
        if (text[i] == '-' && ++dashes == kDateDashes) {
            text[i] = '\0';
            break;
        }
    }
    // This forces a terminator at the last byte in case the reply filled the whole buffer, so the
    // log call and strcmp below stay within it.
    text[kVersionTextLength - 1] = '\0';
    const uint32_t device_id = sensor->device_info.device_id;
    if (dashes < kDateDashes) {
        wmtk_log_error("Unable to parse device firmware version: '%s', device id = %u\n", text, device_id);
        std::free(text);
        return WMTK_COMMUNICATIONS_ERROR;
    }
    // A non-empty g_sensor_override_version takes the place of WMTK_SENSOR_MINIMUM_FIRMWARE_DATE
    // as the minimum.
    const char* minimum =
        g_sensor_override_version[0] != '\0' ? g_sensor_override_version : WMTK_SENSOR_MINIMUM_FIRMWARE_DATE;
    int result = WMTK_OK;
    // The comparison is byte-wise: text equal to the minimum passes, and only text sorting before
    // it is refused.
    if (std::strcmp(text, minimum) < 0) {
        wmtk_log_error("Unsupported device firmware version: '%s', device id = %u. Minimum version is '%s'\n", text,
                       device_id, minimum);
        result = WMTK_UNSUPPORTED_DEVICE_FIRMWARE_VERSION;
    }
    std::free(text);
    return result;
}

// Two checks run in order. The structure sum reported by the sensor must equal the locally
// computed header sum, and only then is the firmware version read and compared.
[[nodiscard]] int v2_verify_supported_version(Link* link) {
    uint32_t sum = 0;
    int r = wmtk_v2_get_uint32_str(link, wmtk_device_data_t_to_str(DEVICE_DATA_STRUCTURE_SUM), &sum);
    if (r != WMTK_OK) return r;
    // On a sum mismatch, WMTK_FIRMWARE_INCOMPATABLE is returned without reading the firmware
    // version.
    if (sum != wmtk_calculate_common_header_structure_sum()) return WMTK_FIRMWARE_INCOMPATABLE;
    uint64_t version = 0;
    r = wmtk_v2_get_uint64_str(link, wmtk_device_data_t_to_str(DEVICE_DATA_FIRMWARE_VERSION), &version);
    if (r != WMTK_OK) return r;
    // A version equal to WMTK_V2_SENSOR_NEWEST_REFUSED_FIRMWARE is still refused, which is why the
    // log reports that value plus one as the minimum.
    if (version <= WMTK_V2_SENSOR_NEWEST_REFUSED_FIRMWARE) {
        wmtk_log_error("V2 Unsupported device firmware version: '%" PRIu64 "'. Need a minimum version of %" PRIu64 "\n",
                       version, WMTK_V2_SENSOR_NEWEST_REFUSED_FIRMWARE + 1);
        return WMTK_UNSUPPORTED_DEVICE_FIRMWARE_VERSION;
    }
    return WMTK_OK;
}

// A call that exists for second-generation sensors only: 68 on a first-generation handle.
template <class V2>
[[nodiscard]] int v2_only(wmtk_device_handle_t h, V2 v2) {
    // wmtk_sensor_dispatch receives the argument-less first-generation callable first and the
    // Link-taking callable second. Here the first one only logs and returns the error.
    return wmtk_sensor_dispatch(
        h,
        [] {
            wmtk_log_error("Non V2 monitor handle\n");
            return static_cast<int>(WMTK_NOT_V2_MONITOR_HANDLE);
        },
        v2);
}

// A first-generation command; a second-generation handle reaches the command layer, which refuses
// it (WMTK_NOT_V1_DOCK_HANDLE).
template <class V1>
[[nodiscard]] int v1_command(wmtk_device_handle_t h, V1 v1) {
    // The same v1 callable, captured by reference, serves both branches; the second-generation
    // branch ignores its Link.
    return wmtk_sensor_dispatch(h, v1, [&](Link*) { return v1(); });
}

// A call that does nothing on a first-generation handle.
template <class V2>
[[nodiscard]] int v2_or_nothing(wmtk_device_handle_t h, V2 v2) {
    // On a first-generation handle the result is WMTK_OK with no traffic, so output parameters are
    // left as the caller passed them.
    return wmtk_sensor_dispatch(
        h, [] { return static_cast<int>(WMTK_OK); }, v2);
}

}  // namespace

extern "C" {

// ---- calibration records ------------------------------------------------------------------------

int wmtk_sensor_cmd_calibration_version(wmtk_device_handle_t dev_handle, uint32_t* calibration_version) {
    // Both pointers are checked before dispatch, so neither generation's path sees a null.
    WMTK_CHECK_NULL(dev_handle);
    WMTK_CHECK_NULL(calibration_version);
    // A first-generation sensor decodes the version from the first record bytes, while a
    // second-generation one reads DEVICE_DATA_CALIBRATION_VERSION as a 32-bit value.
    return wmtk_sensor_dispatch(
        dev_handle, [&] { return v1_calibration_version(dev_handle, calibration_version); },
        [&](Link* link) {
            return wmtk_v2_get_uint32_str(link, wmtk_device_data_t_to_str(DEVICE_DATA_CALIBRATION_VERSION),
                                          calibration_version);
        });
}

// A failed read is returned unchanged, and only a version that was read is passed on to the
// internal check for judging.
int wmtk_sensor_verify_supported_calibration_version(wmtk_device_handle_t h) {
    uint32_t version = 0;
    const int r = wmtk_sensor_cmd_calibration_version(h, &version);
    if (r != WMTK_OK) return r;
    return wmtk_sensor_verify_supported_calibration_version_internal(version);
}

// cmd_number selects which record is fetched: CMD_CALIBRATION_DATA or CMD_USER_CALIBRATION_DATA in
// the wrappers below.
int wmtk_sensor_cmd_calibration_data_internal(wmtk_device_handle_t dev_handle, wmtk_sensor_compensation_t* sensor_comp,
                                              WMTK_Device_Cmd_Number cmd_number) {
    WMTK_CHECK_NULL(dev_handle);
    WMTK_CHECK_NULL(sensor_comp);
    return v1_command(dev_handle, [&] {
        // Defaults before any traffic: a failed fetch leaves them behind.
        wmtk_initialize_calibration_data(sensor_comp);
        wmtk_sensor_response response;
        // The whole kCalibrationRecordBytes record is requested from offset 0.
        const int r = request_record(dev_handle, cmd_number, kCalibrationRecordBytes, &response);
        if (r != WMTK_OK) return r;
        wmtk_calibration_data_t record;
        reply_to_record(response, &record);
        wmtk_sensor_set_calibration_version(&record);  // the conversion judges the version
        // The result of converting the record into sensor_comp is the function's result.
        return wmtk_copy_calibration_response(sensor_comp, &record);
    });
}

// Copies the raw record bytes without conversion; dest bytes past the copied count are not
// touched.
int wmtk_sensor_cmd_calibration_data_blob_internal(wmtk_device_handle_t dev_handle, uint8_t* dest, uint32_t dest_length,
                                                   WMTK_Device_Cmd_Number cmd_number) {
    WMTK_CHECK_NULL(dev_handle);
    WMTK_CHECK_NULL(dest);
    // asked is the smaller of dest_length and 2048, so it always fits in 16 bits. For example,
    // dest_length 100 asks for 100 bytes, and 5000 asks for 2048.
    const uint16_t asked =
        static_cast<uint16_t>(dest_length < kCalibrationRecordBytes ? dest_length : kCalibrationRecordBytes);
    return v1_command(dev_handle, [&] {
        wmtk_sensor_response response;
        const int r = request_record(dev_handle, cmd_number, asked, &response);
        if (r != WMTK_OK) return r;
        // Copies the smallest of dest_length, the reply's payload_size and 2048 bytes. A short
        // reply therefore fills only the front of dest.
        for (uint32_t i = 0; i < dest_length && i < response.payload_size && i < kCalibrationRecordBytes; ++i) {
            dest[i] = response.response_data.raw[i];
        }
        return static_cast<int>(WMTK_OK);
    });
}

// The factory record is read with CMD_CALIBRATION_DATA; the user variant below differs only in its
// command number.
int wmtk_sensor_cmd_calibration_data(wmtk_device_handle_t dev_handle, wmtk_sensor_compensation_t* sensor_comp) {
    return wmtk_sensor_cmd_calibration_data_internal(dev_handle, sensor_comp, CMD_CALIBRATION_DATA);
}

int wmtk_sensor_cmd_user_calibration_data(wmtk_device_handle_t dev_handle, wmtk_sensor_compensation_t* sensor_comp) {
    return wmtk_sensor_cmd_calibration_data_internal(dev_handle, sensor_comp, CMD_USER_CALIBRATION_DATA);
}

// The blob wrappers pass dest_length through unchanged, and the internal call caps it at 2048.
int wmtk_sensor_cmd_calibration_data_blob(wmtk_device_handle_t dev_handle, uint8_t* dest, uint32_t dest_length) {
    return wmtk_sensor_cmd_calibration_data_blob_internal(dev_handle, dest, dest_length, CMD_CALIBRATION_DATA);
}

int wmtk_sensor_cmd_user_calibration_data_blob(wmtk_device_handle_t dev_handle, uint8_t* dest, uint32_t dest_length) {
    return wmtk_sensor_cmd_calibration_data_blob_internal(dev_handle, dest, dest_length, CMD_USER_CALIBRATION_DATA);
}

// A true flag selects CALIBRATION_TYPE_USER and false selects CALIBRATION_TYPE_DEFAULT.
int wmtk_write_calibration_data(wmtk_device_handle_t h, const calibration_data_t* src, bool user_cal_data_flag) {
    return wmtk_write_calibration_data_v2(h, src,
                                          user_cal_data_flag ? CALIBRATION_TYPE_USER : CALIBRATION_TYPE_DEFAULT);
}

int wmtk_write_calibration_data_v2(wmtk_device_handle_t h, const calibration_data_t* src,
                                   calibration_type_t calibratin_type) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(src);
    // Through v2_only, a first-generation handle gets WMTK_NOT_V2_MONITOR_HANDLE and nothing is
    // written.
    return v2_only(h, [&](Link* link) { return wmtk_v2_write_calibration_data(link, src, calibratin_type); });
}

int wmtk_read_calibration_data(wmtk_device_handle_t h, calibration_data_t* dest, bool user_cal_data_flag) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(dest);
    // The user flag is passed to the second-generation read as a bool, without mapping it to a
    // calibration type.
    return v2_only(h, [&](Link* link) { return wmtk_v2_read_calibration_data(link, dest, user_cal_data_flag); });
}

// The item written is a disable flag, so the sense is inverted: true writes 0 and false writes 1.
// A first-generation handle returns WMTK_OK with no effect.
int wmtk_sensor_cmd_use_calibration(wmtk_device_handle_t h, bool useCalibration) {
    WMTK_CHECK_NULL(h);
    return v2_or_nothing(h, [&](Link* link) {
        return wmtk_v2_set_uint32(link, CONFIG_V2_DISABLE_CALIBRATION_DATA, useCalibration ? 0 : 1);
    });
}

// ---- labels and second-generation items ---------------------------------------------------------

int wmtk_sensor_config_get_label(wmtk_device_handle_t h, char* BYTE_ARRAY, int buff_size) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(BYTE_ARRAY);
    // Both generations need room for kLabelBytes. The first-generation path fills exactly 16 bytes
    // and adds no terminator.
    if (buff_size < kLabelBytes) {
        wmtk_log_error("buff_size passed to wmtk_sensor_config_get_label() is too small, must be at least 16");
        return WMTK_INVALID_PARAM;
    }
    return wmtk_sensor_dispatch(
        h,
        [&] {
            // Item i supplies label bytes 4i to 4i+3 in little-endian order, the inverse of
            // label_word. A failing item stops the loop, leaving the earlier bytes already
            // written.
            for (int i = 0; i < 4; ++i) {
                uint32_t word = 0;
                const int r = wmtk_sensor_cmd_config_get(h, kLabelItems[i], &word);
                if (r != WMTK_OK) return r;
                for (int b = 0; b < 4; ++b) BYTE_ARRAY[4 * i + b] = static_cast<char>(word >> (8 * b));
            }
            // A 16-character label has no terminator here.
            wmtk_log_debug("Retrieved label from device as '%.*s'\n", kLabelBytes, BYTE_ARRAY);
            return static_cast<int>(WMTK_OK);
        },
        [&](Link* link) {
            // The second-generation read may use the whole caller buffer, not just 16 bytes.
            return wmtk_v2_get_string2(link, config_v2_string_t_to_str(CONFIG_V2_STRING_LABEL_0), BYTE_ARRAY,
                                       static_cast<uint32_t>(buff_size));
        });
}

int wmtk_sensor_config_set_label(wmtk_device_handle_t h, const char* label_str, int str_length) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(label_str);
    // A length of 0 gives an empty label, which the first-generation path sends as four zero
    // words.
    if (str_length < 0 || str_length > kLabelBytes) {
        wmtk_log_error("str_length must be >= 0 && <= 16");
        return WMTK_INVALID_PARAM;
    }
    // The extra byte keeps a terminator after 16 characters. The zero fill from copy_bounded pads
    // shorter labels, so label_word reads zeros past the text.
    char label[kLabelBytes + 1];
    copy_bounded(label, label_str, str_length);
    wmtk_log_debug("Setting label on device to '%s'\n", label);
    return wmtk_sensor_dispatch(
        h,
        [&] {
            for (int i = 0; i < 4; ++i) {
                // Each word is a separate configuration write. A failure midway leaves the earlier
                // items already changed on the sensor.
                const int r = wmtk_sensor_cmd_config_set(h, kLabelItems[i], label_word(label, i));
                if (r != WMTK_OK) return r;
            }
            return static_cast<int>(WMTK_OK);
        },
        [&](Link* link) { return wmtk_v2_set_string2(link, "label_0", label); });
}

// Reads any second-generation string item named by label_string. A first-generation handle returns
// WMTK_OK without touching BYTE_ARRAY.
int wmtk_sensor_config_get_label_v2(wmtk_device_handle_t h, config_v2_string_t label_string, char* BYTE_ARRAY,
                                    int buff_size) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(BYTE_ARRAY);
    // The minimum size is kV2LabelBytes (WMTK_CONFIG_V2_STRING_MAX_LENGTH), which the log text
    // gives as 24.
    if (buff_size < kV2LabelBytes) {
        wmtk_log_error("buff_size passed to wmtk_sensor_config_get_label() is too small, must be at least 24");
        return WMTK_INVALID_PARAM;
    }
    return v2_or_nothing(h, [&](Link* link) {
        return wmtk_v2_get_string2(link, config_v2_string_t_to_str(label_string), BYTE_ARRAY,
                                   static_cast<uint32_t>(buff_size));
    });
}

int wmtk_sensor_config_set_label_v2(wmtk_device_handle_t h, config_v2_string_t label_string, const char* label_str,
                                    int str_length) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(label_str);
    // A str_length of 24 is accepted, but copy_bounded keeps at most 23 characters so the
    // terminator fits in the 24-byte buffer.
    if (str_length < 0 || str_length > kV2LabelBytes) {
        wmtk_log_error("str_length must be >= 0 && <= 24");
        return WMTK_INVALID_PARAM;
    }
    // The text sent always ends within the 24 bytes the sensor keeps.
    char label[kV2LabelBytes];
    copy_bounded(label, label_str, str_length);
    return v2_or_nothing(h, [&](Link* link) { return wmtk_v2_set_label_string(link, label_string, label); });
}

// On a first-generation handle, dest is not written and WMTK_OK is returned.
int wmtk_sensor_config_get_v2(wmtk_device_handle_t h, config_value_t setting, uint32_t* dest) {
    WMTK_CHECK_NULL(h);
    WMTK_CHECK_NULL(dest);
    return v2_or_nothing(h, [&](Link* link) { return wmtk_v2_get_uint32(link, setting, dest); });
}

// On a first-generation handle, nothing is sent and WMTK_OK is returned.
int wmtk_sensor_config_set_v2(wmtk_device_handle_t h, config_value_t setting, uint32_t value) {
    WMTK_CHECK_NULL(h);
    return v2_or_nothing(h, [&](Link* link) { return wmtk_v2_set_uint32(link, setting, value); });
}

// ---- firmware check -----------------------------------------------------------------------------

int wmtk_sensor_verify_supported_version(wmtk_device_handle_t h) {
    // The second-generation check is passed as a function directly, since it already takes a Link.
    WMTK_CHECK_NULL(h);
    return wmtk_sensor_dispatch(
        h, [&] { return v1_verify_supported_version(h); }, v2_verify_supported_version);
}

}  // extern "C"
