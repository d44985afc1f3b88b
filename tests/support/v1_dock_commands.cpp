// The calls of the first-generation docking-station link fuzz target (see v1_dock_commands.h).
#include "v1_dock_commands.h"

#include <cstring>
#include <memory>

#include "device/wmtk_ds.h"
#include "device/wmtk_sensor_cmd.h"
#include "fuzz_fixture.h"

namespace wmtk_test::v1dock {

namespace {

// A heap buffer of exactly `length` bytes filled with a marker, so a write past it is caught and a
// missing terminator shows.
std::unique_ptr<char[]> text_buffer(uint32_t length) {
    // make_unique value-initialises the array to zeros, so the 'X' fill is needed: without it a
    // zero already in the buffer would pass for a terminator the call never wrote.
    auto p = std::make_unique<char[]>(length);
    std::memset(p.get(), 'X', length);
    return p;
}

// A text call given `length` bytes: on success the text ends inside them.
template <class Text>
int text_call(uint32_t length, Text call) {
    // The destination is exactly `length` bytes, so any overrun lands outside the heap block.
    auto dest = text_buffer(length);
    const int r = call(dest.get(), length);
    // Only a successful call must leave a terminator; on failure the contents are not checked. The
    // search stops at `length`, so a terminator written past the end does not count.
    if (r == WMTK_OK) fuzz_check(std::memchr(dest.get(), '\0', length) != nullptr);
    return r;
}

int case_id(wmtk_device_handle_t h, uint8_t p) {
    // Lengths run from 1 to 24: p = 30 gives 1 + 30 % 24 = 7 bytes.
    return text_call(1u + p % 24u, [h](char* d, uint32_t n) { return wmtk_sensor_cmd_case_id(h, d, n); });
}
int version_string(wmtk_device_handle_t h, uint8_t p) {
    // Since p is a uint8_t, the length runs from 1 to 256.
    return text_call(1u + p, [h](char* d, uint32_t n) { return wmtk_sensor_cmd_version_string_1(h, d, n); });
}
int version_number(wmtk_device_handle_t h, uint8_t) {
    int64_t number = 0;
    return wmtk_sensor_cmd_version_string_2_as_number(h, &number);
}
int error_name(wmtk_device_handle_t h, uint8_t p) {
    // The parameter serves twice, as the error code to name and, plus one, as the destination
    // length.
    return text_call(1u + p, [h, p](char* d, uint32_t n) { return wmtk_sensor_cmd_error_name(h, d, n, p); });
}
int device_id(wmtk_device_handle_t h, uint8_t) {
    uint32_t id = 0;
    return wmtk_sensor_cmd_device_id(h, &id);
}
int battery(wmtk_device_handle_t h, uint8_t p) {
    uint16_t millivolts = 0;
    uint8_t status = 0;
    // Odd parameters read the voltage, even ones the charge status.
    return (p & 1u) != 0 ? wmtk_sensor_cmd_battery_voltage(h, &millivolts)
                         : wmtk_sensor_cmd_battery_charge_status(h, &status);
}
int config_get(wmtk_device_handle_t h, uint8_t p) {
    uint32_t value = 0;
    // The modulo keeps the configuration id in 0..63.
    return wmtk_sensor_cmd_config_get(h, static_cast<WMTKDeviceConfig>(p % 64u), &value);
}
int memory_dump(wmtk_device_handle_t h, uint8_t p) {
    // n is 1..256 and is passed both as the byte count and as the destination size.
    const int32_t n = 1 + p;
    auto dest = std::make_unique<uint8_t[]>(static_cast<size_t>(n));
    return wmtk_sensor_cmd_memory_dump(h, 0x1000u, n, dest.get(), n);
}
int sample_get(wmtk_device_handle_t h, uint8_t) {
    auto dest = std::make_unique<uint8_t[]>(WMTK_SENSOR_SAMPLE_BLOCK_SIZE);
    return wmtk_sensor_cmd_sample_get(h, dest.get(), WMTK_SENSOR_SAMPLE_BLOCK_SIZE);
}
int time_get(wmtk_device_handle_t h, uint8_t) {
    uint32_t t[6] = {};
    return wmtk_sensor_cmd_time_get(h, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5]);
}
int calibration(wmtk_device_handle_t h, uint8_t p) {
    // Odd parameters fetch a raw blob of 2 to 256 bytes; even ones fill a compensation struct.
    if ((p & 1u) != 0) {
        auto blob = std::make_unique<uint8_t[]>(1u + p);
        return wmtk_sensor_cmd_calibration_data_blob(h, blob.get(), 1u + p);
    }
    auto comp = std::make_unique<wmtk_sensor_compensation_t>();
    return wmtk_sensor_cmd_calibration_data(h, comp.get());
}
int dock_version(wmtk_device_handle_t h, uint8_t p) {
    return text_call(1u + p,
                     [h](char* d, uint32_t n) { return wmtk_ds_get_version_string(h, d, static_cast<int>(n)); });
}
// The mode is returned as the call's status as it stands.
int dock_mode(wmtk_device_handle_t h, uint8_t) { return wmtk_get_ds_mode(h); }
int dock_version_number(wmtk_device_handle_t h, uint8_t) {
    uint64_t version = 0;
    return wmtk_ds_get_firmware_version_from_text(h, &version);
}
int dock_text(wmtk_device_handle_t h, uint8_t p) {
    // The low two bits pick 1 to 4 lines and the upper six a length of 1 to 64: p = 14 gives 3
    // lines into 4 bytes.
    const uint32_t lines = 1u + (p & 3u);
    return text_call(1u + (p >> 2), [h, lines](char* d, uint32_t n) {
        return wmtk_send_dockingstation_cmd(h, "status\n", d, n, lines, 100);
    });
}

// Each entry's Path tells whether its answer comes back on the sensor path or as station text.
constexpr Call kCalls[] = {
    {"case_id", Path::Sensor, case_id},
    {"version_string", Path::Sensor, version_string},
    {"version_number", Path::Sensor, version_number},
    {"error_name", Path::Sensor, error_name},
    {"device_id", Path::Sensor, device_id},
    {"battery", Path::Sensor, battery},
    {"config_get", Path::Sensor, config_get},
    {"memory_dump", Path::Sensor, memory_dump},
    {"sample_get", Path::Sensor, sample_get},
    {"time_get", Path::Sensor, time_get},
    {"calibration", Path::Sensor, calibration},
    {"dock_version", Path::Text, dock_version},
    {"dock_mode", Path::Text, dock_mode},
    {"dock_version_number", Path::Text, dock_version_number},
    {"dock_text", Path::Text, dock_text},
};

}  // namespace

// The span views a static array, so it stays valid for the whole run.
std::span<const Call> calls() { return kCalls; }

}  // namespace wmtk_test::v1dock
