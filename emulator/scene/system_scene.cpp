// Configured first- and second-generation systems on an emulated bus.
#include "system_scene.h"

#include "firmware/ap1_stream.h"
#include "physics/v1_counts.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace wmtk::emu {

namespace {

// Builds first- and second-generation systems on an emulated bus, set up as auto-configuration
// would leave them. build_v1_scene adds one first-generation access point per sensors_per_ap
// entry, all on one shared sync cable and one sync epoch taken from the first. It fills each
// access point's group, channels, address blocks, pipe mappings and version 6 calibration blocks,
// and sets its streamed sensors to encode with those blocks. The sensors, kept once per slot and
// sorted by slot, then form one configuration blob that is copied to every access point.
// build_v2_scene adds second-generation access points that share one sync clock, and fills their
// text settings and mesh tables.
constexpr uint32_t kBlockBase = 0xA5C30000u;

// Builds the device-information record the host holds for the sensor on `pipe` of `group`. The
// memset leaves every field not set here at zero, padding included, so
// accelerometer_full_scale_flag is false. Channels and blocks are copied from `state`, so they
// must be set before this is called.
wmtk_device_info_t v1_record(uint32_t id, int group, int pipe, const AccessPointV1Firmware::State& state) {
    wmtk_device_info_t r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.device_id = id;
    r.hardware_id = 0x0300;
    r.accelerometer_enabled_flag = true;
    r.gyroscope_enabled_flag = true;
    r.magnetometer_enabled_flag = true;
    r.sd_card_enabled_flag = true;
    r.enable_wireless = true;
    r.sample_rate = 128;
    // Samples carry the sensor's temperature (generic packets of protocol version 1, undecimated).
    r.protocol_version = 1;
    r.decimation_factor = 1;
    std::snprintf(r.device_label, sizeof r.device_label, "S%d.%d", group, pipe);
    std::snprintf(r.case_id, sizeof r.case_id, "C%u", id);
    r.wireless_timeslice = static_cast<uint8_t>(pipe);
    // Pipe 0 gets address id 1, so the address id is never 0 for pipes 0 to 5.
    r.wireless_addr_id = static_cast<uint8_t>(pipe + 1);
    r.wireless_channel0 = static_cast<uint8_t>(state.channels[0]);
    r.wireless_block0 = state.blocks[0];
    r.wireless_channel1 = static_cast<uint8_t>(state.channels[1]);
    r.wireless_block1 = state.blocks[1];
    return r;
}

}  // namespace

uint32_t v1_scene_sensor_id(int group, int pipe) {
    // Example: group 1, pipe 2 gives 1000 + 10 + 2 + 1 = 1013; group 0, pipe 0 gives 1001, the
    // default of v1_scene_calibration_block.
    return 1000u + 10u * static_cast<uint32_t>(group) + static_cast<uint32_t>(pipe) + 1u;
}
uint32_t v1_scene_ap_id(int ap) { return 500u + static_cast<uint32_t>(ap); }

std::array<uint8_t, AccessPointV1Firmware::kCalibrationBlockSize> v1_scene_calibration_block(uint32_t sensor_id) {
    // The returned record is the access point's block type only while the two sizes agree;
    // otherwise compilation stops here.
    static_assert(AccessPointV1Firmware::kCalibrationBlockSize == physics::kV1RecordSize);
    return physics::v1_calibration_record(sensor_id, 6);
}

std::vector<uint8_t> v1_scene_blob(const std::vector<wmtk_device_info_t>& records) {
    // Records are laid back to back with no header; an empty list gives an empty blob.
    std::vector<uint8_t> blob(records.size() * sizeof(wmtk_device_info_t));
    for (size_t i = 0; i < records.size(); ++i)
        std::memcpy(blob.data() + i * sizeof(wmtk_device_info_t), &records[i], sizeof(wmtk_device_info_t));
    return blob;
}

V1Scene build_v1_scene(Bus& bus, const V1SceneOptions& options) {
    V1Scene scene;
    const int n = static_cast<int>(options.sensors_per_ap.size());
    uint64_t epoch = 0;
    auto cable = std::make_shared<std::vector<AccessPointV1Firmware*>>();
    for (int k = 0; k < n; ++k) {
        auto& ap = bus.add<AccessPointV1Firmware>();
        ap.connect_sync_cable(cable);  // the scene's access points share one sync cable
        auto& s = ap.state();
        s.sub_version = options.sub_version;
        s.id = v1_scene_ap_id(k);
        std::snprintf(reinterpret_cast<char*>(s.case_id.data()), s.case_id.size(), "CASE-%02d", k);
        // Without an entry in options.groups, the index is the group. Access points given the same
        // group map the same sensor ids.
        const int group = static_cast<size_t>(k) < options.groups.size() ? options.groups[static_cast<size_t>(k)] : k;
        s.sensor_group = static_cast<uint32_t>(group);
        s.ap_group = 0;
        // Two channels per access point in steps of 7 (modulo 95), address blocks from the channel.
        s.channels = {static_cast<uint32_t>((14 * k) % 95), static_cast<uint32_t>((14 * k + 7) % 95)};
        // Example: k = 1 gives channels 14 and 21, so the blocks are 0xA5C3000E and 0xA5C30115.
        s.blocks = {kBlockBase | s.channels[0], kBlockBase | s.channels[1] | 0x100u};
        s.pipe_counts = {3, 3};
        // One common sync timeline: the clocks of a fresh bus agree, and the subtractor is the common
        // epoch that the 32-bit sync values of the samples count from.
        if (k == 0) epoch = ap.sync_value();
        s.subtractor = epoch;
        s.expected_sync_delta = options.expected_sync_delta;
        // At most six pipes are filled per access point, whatever sensors_per_ap asks.
        for (int j = 0; j < options.sensors_per_ap[static_cast<size_t>(k)] && j < 6; ++j) {
            const uint32_t id = v1_scene_sensor_id(group, j);
            s.pipe_mappings[static_cast<size_t>(j)] = id;
            s.calibration[static_cast<size_t>(j)] = v1_scene_calibration_block(id);
            // The sensor's samples are encoded with that block, as the sensor's own record.
            StreamSensor& streamed = ap.stream().sensor(j);
            streamed.encoding = StreamSensor::Encoding::Calibrated;
            streamed.generic = true;
            streamed.host_reads_temperature = true;
            // and in the accelerometer range its record (the configuration the host holds) says.
            const wmtk_device_info_t record = v1_record(id, group, j, s);
            streamed.full_scale = record.accelerometer_full_scale_flag;
            // Slot is 6 x group + pipe; for example, group 1, pipe 2 is slot 8. A sensor already
            // listed by an earlier access point of the same group is still configured here but is
            // added to the scene only once.
            const auto slot = static_cast<uint32_t>(6 * group + j);
            if (std::find(scene.slots.begin(), scene.slots.end(), slot) != scene.slots.end()) continue;
            scene.slots.push_back(slot);
            scene.sensor_ids.push_back(id);
            scene.records.push_back(record);
            scene.calibrations.push_back(s.calibration[static_cast<size_t>(j)]);
        }
        scene.aps.push_back(&ap);
    }
    // The blob lists the sensors in slot order.
    std::vector<size_t> order(scene.slots.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts indices rather than records, so the four parallel vectors below are permuted together
    // and stay aligned. aps keeps creation order.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scene.slots[a] < scene.slots[b]; });
    V1Scene sorted = scene;
    for (size_t i = 0; i < order.size(); ++i) {
        sorted.slots[i] = scene.slots[order[i]];
        sorted.sensor_ids[i] = scene.sensor_ids[order[i]];
        sorted.records[i] = scene.records[order[i]];
        sorted.calibrations[i] = scene.calibrations[order[i]];
    }
    scene = std::move(sorted);
    const std::vector<uint8_t> blob = v1_scene_blob(scene.records);
    // Every access point gets the same blob, including the sensors of other groups.
    for (AccessPointV1Firmware* ap : scene.aps) ap->state().configuration_blob = blob;
    return scene;
}

uint32_t v2_scene_sensor_id(int ap, int member) {
    return 2000u + 10u * static_cast<uint32_t>(ap) + static_cast<uint32_t>(member) + 1u;
}
uint32_t v2_scene_ap_id(int ap) { return 700u + static_cast<uint32_t>(ap); }

V2Scene build_v2_scene(Bus& bus, const V2SceneOptions& options) {
    V2Scene scene;
    scene.clock = std::make_shared<SharedSyncClock>();
    // Unless clock_from_1970 is set, the offset makes the shared clock read zero at the bus's
    // current time.
    scene.clock->offset_us = options.clock_from_1970 ? 0 : -static_cast<int64_t>(bus.now_us());
    const int n = static_cast<int>(options.mesh_sizes.size());
    for (int k = 0; k < n; ++k) {
        auto& ap = bus.add<AccessPointV2Firmware>();
        V2TextFirmware& fw = ap.firmware();
        fw.set("DEVICE_DATA_SENSOR_ID", std::to_string(v2_scene_ap_id(k)));
        // Example: access point 2 gets hardware id 0x0903.
        fw.set("DEVICE_DATA_HARDWARE_ID", std::to_string(0x0901 + k));
        fw.set("DEVICE_DATA_CASE_ID", "AP2CASE-" + std::to_string(k));
        fw.set("NUMBER_OF_APS", std::to_string(n));
        fw.share_sync_clock(scene.clock);
        for (int m = 0; m < options.mesh_sizes[static_cast<size_t>(k)]; ++m) {
            MeshMember member;
            member.device_id = v2_scene_sensor_id(k, m);
            member.hardware_id = 0x0801;
            member.wireless_status = 1;
            member.config[0] = options.output_rate_hz;  // output rate
            member.labels[0] = "S2." + std::to_string(k) + "." + std::to_string(m);
            // Members are appended after any the firmware already holds; sensor_ids follow access
            // point order, then mesh order.
            fw.mesh().push_back(member);
            scene.sensor_ids.push_back(member.device_id);
        }
        scene.aps.push_back(&ap);
    }
    return scene;
}

}  // namespace wmtk::emu
