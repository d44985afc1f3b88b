// Configured systems for tests and emulated runs: what auto-configuration leaves on the devices.
//
//   wmtk::emu::V1SceneOptions o;
//   o.sensors_per_ap = {6, 3};                        // two access points, groups 0 and 1
//   wmtk::emu::V1Scene scene = wmtk::emu::build_v1_scene(bus, o);
//   ... open the context: slots 0-5 and 6-8 hold scene.sensor_ids ...
//
//   wmtk::emu::V2SceneOptions o2;
//   o2.mesh_sizes = {3, 2};
//   wmtk::emu::V2Scene scene2 = wmtk::emu::build_v2_scene(bus, o2);
//   scene2.clock->offset_us += 5'000;                 // every device's sync clock moves together
//
// A first-generation scene holds, on each access point k: sensor group k, two radio channels and
// address blocks, a sync value subtractor, id and case id, the pipe mappings of its sensors, one
// calibration block per mapped pipe (the sensor's own record), the expected sync step, and the
// configuration blob (one device-information record per sensor, in slot order, each with
// wireless_addr_id = wireless_timeslice + 1 and a non-zero address block). A second-generation
// scene holds each access point's mesh table, id, case id, hardware id and the number of access
// points of the system, and one wireless sync clock shared by every access point of the scene.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wmtk/wmtk_types_calibration.h>
#include <wmtk/wmtk_types_device_info.h>

#include "firmware/ap1_firmware.h"
#include "firmware/v2_firmware.h"
#include "usb_emulator.h"

namespace wmtk::emu {

struct V1SceneOptions {
    std::vector<int> sensors_per_ap = {3};  // one entry per access point, 0 to 6 sensors each
    std::vector<int> groups;                // sensor group of each access point (empty: its index);
                                            // access points of one group carry the same sensors
    uint64_t sub_version = 30;
    uint32_t expected_sync_delta = 20;  // sync counts per sample (20: 128 Hz)
};

struct V1Scene {
    std::vector<AccessPointV1Firmware*> aps;
    std::vector<uint32_t> slots;              // the sensor slot (6 x group + pipe) of each sensor
    std::vector<uint32_t> sensor_ids;         // in slot order
    std::vector<wmtk_device_info_t> records;  // the blob's records, in slot order
    // Each sensor's calibration block (its own record, version 6), in slot order; every access point
    // holding the sensor stores it for its pipe.
    std::vector<std::array<uint8_t, AccessPointV1Firmware::kCalibrationBlockSize>> calibrations;
};

// Id of the sensor on pipe j of sensor group g, and of access point k.
uint32_t v1_scene_sensor_id(int group, int pipe);
uint32_t v1_scene_ap_id(int ap);
// The calibration block of the scene's sensor `sensor_id` (its own version 6 record, which the
// access points store for its pipe and encode its samples with).
std::array<uint8_t, AccessPointV1Firmware::kCalibrationBlockSize> v1_scene_calibration_block(uint32_t sensor_id = 1001);
// The blob bytes of a list of records.
std::vector<uint8_t> v1_scene_blob(const std::vector<wmtk_device_info_t>& records);

V1Scene build_v1_scene(Bus& bus, const V1SceneOptions& options);

struct V2SceneOptions {
    std::vector<int> mesh_sizes = {2};  // sensors in each access point's mesh
    uint32_t output_rate_hz = 128;      // every sensor's output rate
    bool clock_from_1970 = false;       // false: the sync clock counts from the scene's start
};

struct V2Scene {
    std::vector<AccessPointV2Firmware*> aps;
    std::vector<uint32_t> sensor_ids;  // in access point order, then mesh order
    std::shared_ptr<SharedSyncClock> clock;
};

uint32_t v2_scene_sensor_id(int ap, int member);
uint32_t v2_scene_ap_id(int ap);

V2Scene build_v2_scene(Bus& bus, const V2SceneOptions& options);

}  // namespace wmtk::emu
