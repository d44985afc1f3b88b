// Firmware of the emulated first-generation sensor in a docking station: the framed command
// protocol on the station's serial link.
//
//   auto& dock = bus.add<wmtk::emu::DockingStationV1Firmware>(
//       wmtk::emu::DockingStationV1Firmware::defaults(), std::make_unique<wmtk::emu::SensorV1Firmware>());
//   auto& sensor = static_cast<wmtk::emu::SensorV1Firmware&>(*dock.docked_sensor());
//   sensor.state().device_id = 1234;
//   sensor.fault(16).response_code = 2;        // DEVICE_ID answered with RES_BAD_CMD, every time
//   sensor.fault(16).times = 1;                // ... only once
//   ... run the kit ...
//   EXPECT_EQ(sensor.commands().back(), 16);
//
// Request [cmd][N u16][payload][CRC-16/XMODEM over all before it]; reply [code][M u16][data][CRC].
// A bad CRC is answered with code 1, an unknown command with code 2, a payload of the wrong length
// with code 3. RESET is not answered; nothing is sent unasked.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device_kinds.h"
#include "physics/room_model.h"
#include "usb_emulator.h"

namespace wmtk::emu {

// Configuration items 5 and 6: the radio channels of the sensor's primary and backup access
// points; item 15: the radio protocol, 5 when the sensor streams to a primary with a backup.
inline constexpr size_t kV1ConfigWirelessChannel0 = 5;
inline constexpr size_t kV1ConfigWirelessChannel1 = 6;
inline constexpr size_t kV1ConfigWirelessProtocol = 15;
inline constexpr uint32_t kV1WirelessStreamWithBackup = 5;
// Configuration item 16: the accelerometer measures in its full-scale range (not 0) or in its
// normal one (0).
inline constexpr size_t kV1ConfigAccelFullScale = 16;
// Configuration item 23: the decimation setting (0 1x1, 1 2x1, 2 2x2, 3 5x1, 4 4x2, 5 5x2, 6 4x4,
// 7 5x4, 8 8x4, 9 8x5, 10 8x8; the factor is the product of the two numbers).
inline constexpr size_t kV1ConfigDecimation = 23;
inline constexpr std::array<uint32_t, 11> kV1DecimationFactors = {1, 2, 4, 5, 8, 10, 16, 20, 32, 40, 64};

// The configuration of a sensor that no host has configured yet: every item 0 but the
// accelerometer's range, which starts in full scale.
constexpr std::array<uint32_t, 38> v1_factory_config() {
    std::array<uint32_t, 38> config{};
    config[kV1ConfigAccelFullScale] = 1;
    return config;
}

class SensorV1Firmware : public DockedSensorV1 {
public:
    static constexpr size_t kCalibrationSize = 2048;
    static constexpr size_t kSampleBlockSize = 2048;

    static std::array<uint8_t, kCalibrationSize> erased() {
        std::array<uint8_t, kCalibrationSize> a;
        a.fill(0xFF);
        return a;
    }

    struct State {
        uint32_t device_id = 1234;
        uint32_t hw_id = 7;
        std::string case_id = "SI-1234";
        std::string version_string_1 = "2014-05-01-fw";
        std::string version_string_2 = "2014-05-01-12";
        std::string version_string_3 = "boot-3";
        uint32_t bootloader_version = 3;
        uint32_t protocol_version = 2;
        std::array<uint32_t, 38> config = v1_factory_config();
        // Every accepted CONFIG_SET as (item, value), in the order the items were set.
        std::vector<std::pair<uint8_t, uint32_t>> config_writes;
        uint8_t config_status = 1;
        uint8_t config_valid = 1;
        int config_commits = 0;
        // Clock: year, month, day, hour, minute, second.
        std::array<uint32_t, 6> time{2014, 5, 1, 12, 0, 0};
        uint64_t sync_value = 0;
        int sync_commits = 0;
        uint8_t mode = 2;
        uint8_t dock_status = 1;
        uint8_t battery_charge_status = 1;
        uint16_t battery_voltage = 4100;
        uint16_t battery_charge_rate = 0;
        uint8_t off_reason = 0;
        uint32_t uptime = 100;
        uint32_t last_uptime = 90;
        uint32_t last_standby_uptime = 80;
        uint16_t status_register = 0;
        uint32_t flash_block = 0;
        uint16_t timer_adjust = 0;
        uint32_t tag = 0;
        std::map<uint8_t, uint32_t> debug_values;
        std::vector<uint16_t> error_log;  // error ids, oldest first
        std::map<uint16_t, std::string> error_names;
        std::map<uint16_t, uint16_t> error_stats;
        // Statistics counters by id: max, min, count, sum.
        std::map<uint16_t, std::array<uint32_t, 4>> stats;
        // Calibration areas: erased (0xFF) until a test hands in a record.
        std::array<uint8_t, kCalibrationSize> calibration = erased();
        std::array<uint8_t, kCalibrationSize> user_calibration = erased();
        std::array<uint8_t, kSampleBlockSize> sample_block{};
        std::vector<uint8_t> memory = std::vector<uint8_t>(65536, 0);
        std::array<uint8_t, 33> led_pattern{};
        bool halted = false;
        bool in_bootloader = false;
        bool flash_unlocked = false;
        bool standby = false;
        bool sampling = false;
        int resets = 0;
        int flash_formats = 0;
    };

    // What the sensor does wrong with a chosen command (counts as in Faults; kAlways: every time).
    struct CommandFault {
        int times = kAlways;
        int response_code = -1;  // 0..255: this code instead of the real one
        bool bad_crc = false;    // the reply's CRC is wrong
        bool oversized = false;  // the reply announces 5000 data bytes and sends them
        bool no_reply = false;   // nothing comes back
        uint64_t delay_us = 0;   // the reply comes this much later
    };

    // A sensor lying still in its dock, as its compensated samples should read: accelerometer in
    // m/s^2, gyroscope in rad/s, temperature in degrees Celsius. The magnetometer reads no field.
    struct StillSensor {
        std::array<double, 3> accel_si{0.0, 0.0, 9.81};
        std::array<double, 3> gyro_si{0.0, 0.0, 0.0};
        double temperature_c = 25.0;
    };
    // The factory calibration the sample block is built from: a version 6 record with the same
    // bias on every table entry, gains of kAccelGain g and kGyroGain rad/s per count, no cross-axis
    // terms, temperature = (reading - kTemperatureBias) * kTemperatureScale.
    static constexpr uint16_t kBiasCounts = 32768;
    // Magnetometer offset; the samples read it, which is no field from the first sample on.
    static constexpr uint16_t kMagOffsetCounts = 30000;
    static constexpr double kAccelGain = 1.0 / 4096.0;
    static constexpr double kGyroGain = 0.001;
    static constexpr double kMagGain = 0.001;
    static constexpr double kTemperatureBias = 1000.0;
    static constexpr double kTemperatureScale = 0.1;
    static std::array<uint8_t, kCalibrationSize> still_calibration();
    // still_calibration() with another version word (0x4000000000000000 | structure version).
    static std::array<uint8_t, kCalibrationSize> calibration_of_version(uint64_t version_word);
    // Writes still_calibration() into the factory area and fills the sample block with 100 samples
    // of `still`.
    void set_still(const StillSensor& still);
    // Fills the sample block with 100 samples of `still` (SI, µT and °C as the room model gives
    // them) encoded with the sensor's own factory calibration (physics/v1_counts.h), as the host's
    // self-test compensates them: full-scale accelerometer, the gyroscope's temperature sensor,
    // 128 Hz. The magnetometer reads the field under its set/reset drive, sample i at sync value
    // 20 i (the block starts on a polarity flip and holds the next one at sample 64), as the host
    // takes the samples to be timed.
    // Falls back to set_still when the calibration is not a first-generation record.
    void set_still_calibrated(const physics::Reading& still);
    // A stored 1,452-byte calibration block as the sensor keeps it (2,048 bytes, the rest erased).
    static std::array<uint8_t, kCalibrationSize> calibration_image(std::span<const uint8_t> block);

    ~SensorV1Firmware() override;
    // The accelerometer range the sensor counts in: the one configured on it.
    bool accel_full_scale() const { return state_.config[kV1ConfigAccelFullScale] != 0; }
    // The multiple of one temperature reading that the sensor's temperature word carries: the
    // readings summed over its configured decimation, the sum halved while the factor is above 16
    // (a setting the sensor does not know counts as 1x1).
    uint32_t temperature_multiple() const {
        const uint32_t setting = state_.config[kV1ConfigDecimation];
        uint32_t factor = setting < kV1DecimationFactors.size() ? kV1DecimationFactors[setting] : 1;
        while (factor > 16) factor /= 2;
        return factor;
    }
    // Joins the sensors a system's access points know by id (the list outlives its members; a
    // sensor leaves it when it goes).
    void join_system(std::shared_ptr<std::vector<const SensorV1Firmware*>> sensors);

    State& state() { return state_; }
    const State& state() const { return state_; }
    CommandFault& fault(uint8_t command) { return faults_[command]; }
    void clear_faults() { faults_.clear(); }
    // Command numbers of the well-formed frames received, in order.
    const std::vector<uint8_t>& commands() const { return commands_; }
    // The whole frames received (bad ones included), in order.
    const std::vector<Bytes>& frames() const { return frames_; }

    void receive(std::span<const uint8_t> data, std::vector<Output>& out) override;

private:
    void on_frame(const Bytes& frame, std::vector<Output>& out);
    // The reply data of a well-formed command, from its row in the command table; returns the
    // response code (an unknown command or a payload of the wrong length is refused).
    uint8_t execute(uint8_t command, std::span<const uint8_t> payload, Bytes& data);
    // The fault set for the command, counted down.
    CommandFault take_fault(uint8_t command);
    // The reply frame of the command's answer as the fault changes it.
    Output faulty_reply(const CommandFault& fault, uint8_t code, Bytes data) const;
    Bytes reply_frame(uint8_t code, const Bytes& data) const;

    State state_;
    std::map<uint8_t, CommandFault> faults_;
    std::vector<uint8_t> commands_;
    std::vector<Bytes> frames_;
    Bytes pending_;
    std::shared_ptr<std::vector<const SensorV1Firmware*>> system_;
};

}  // namespace wmtk::emu
