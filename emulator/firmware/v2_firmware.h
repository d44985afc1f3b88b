// Firmware of the emulated second-generation sensor and access point: the line-oriented text
// protocol on OUT 0x01 / IN 0x81, built on the line-protocol base (line_firmware.h).
//
//   auto& sensor = bus.add<wmtk::emu::SensorV2Firmware>();
//   sensor.firmware().set("OUTPUT_RATE", "100");                 // any value, string, data item
//   sensor.firmware().refuse("set LABEL_0", "ERROR busy");        // closing line instead of "OK"
//   sensor.firmware().override_reply("time_get2", "2024 1 2 3 4 5\r\nOK\r\n");
//   ... run the kit ...
//   EXPECT_EQ(sensor.firmware().commands().back().line, "halt");
//
// Input: "\r\n", "\r" and "\n" all end a line, empty lines are ignored (an awaited argument line may
// be empty: an empty value); commands that take
// argument lines (echo, setmeshdata, state/event stats get, error name, min sync set, time_set,
// write [user |kx ]calibration) collect them before they run. Replies are lines ending "\r\n",
// written as one piece and closed by "OK". Unknown commands and names are answered with one
// "ERROR ..." line. "bl", "reset", "streamb" and "s" get no reply.
//
// The access point also keeps the mesh table ("mesh devices", "setmeshdata", "clear mesh data",
// "mesh data ready"; "clear mesh data" empties it) and streams: after "streamb" it answers no text
// and sends frames on IN 0x81
// (ap2_stream.h) until "s" (which it may be told to ignore: it then keeps sending, every 10 ms). A
// sensor answers those commands as unknown.
//
// Unlike the first generation, whose access point, docking station and sensor each speak their own
// protocol (one file each), the second-generation sensor and access point run one command interpreter:
// the same commands, variables, replies and refusals, with the access point's mesh table and stream on
// top. So both stay in this one class, told apart by their kind; a split would copy the interpreter.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ap2_stream.h"
#include "device_kinds.h"
#include "line_firmware.h"
#include "usb_emulator.h"

namespace wmtk::emu {

// One wireless sync clock shared by every device of a scene (microseconds): the bus's virtual time
// plus an offset. Access points report it as their sync value and sensors stamp their samples on
// it; a device's calendar time ("time_set") never moves it.
struct SharedSyncClock {
    int64_t offset_us = 0;
    uint64_t at(uint64_t virtual_now_us) const {
        return static_cast<uint64_t>(static_cast<int64_t>(virtual_now_us) + offset_us);
    }
};

// One member of an access point's mesh, as listed by "mesh devices".
struct MeshMember {
    uint32_t device_id = 0;
    uint32_t hardware_id = 0;
    uint32_t wireless_status = 0;
    std::array<uint32_t, 49> config{};
    std::array<uint32_t, 16> statistics{};
    std::array<std::string, 10> labels;
};

class V2TextFirmware : public LineCommandFirmware<V2TextFirmware> {
public:
    static constexpr uint32_t kStructureSum = 1986477273u;
    static constexpr size_t kCalibrationSize = 2048;
    enum class Calibration { Factory = 0, User = 1, Kx = 2 };

    // `kind`: kKindSensorV2 or kKindAccessPointV2.
    V2TextFirmware(Device& device, KindSet kind);

    // The host waits on an IN endpoint (the access point's frame stream).
    void on_in_wait(uint8_t endpoint);

    // The store of configuration values, configuration strings, device data items, statistics and
    // sync-box items, by name without regard to case. set() gives false for an unknown name or a
    // number item given something else than an unsigned decimal.
    bool set(std::string_view name, std::string_view value);
    std::optional<std::string> get(std::string_view name) const;
    uint32_t config(int index) const { return config_.at(static_cast<size_t>(index)); }
    const std::string& label(int index) const { return strings_.at(static_cast<size_t>(index)); }

    std::array<uint8_t, kCalibrationSize>& calibration(Calibration which) {
        return calibration_[static_cast<size_t>(which)];
    }

    // The device clock (UTC microseconds since 1970); runs with the bus's virtual time.
    uint64_t clock_us() const;
    void set_clock_us(uint64_t utc_us);
    // The wireless sync clock: the shared clock of a scene when one is set, else the device clock.
    // With a shared clock, "sync value" and DEVICE_DATA_SYNC_VALUE answer it, and "time_set"
    // moves only the calendar time.
    void share_sync_clock(std::shared_ptr<const SharedSyncClock> clock) { shared_clock_ = std::move(clock); }
    uint64_t sync_clock_us() const;

    // Error states and statistics.
    std::vector<int>& asserted_states() { return asserted_states_; }
    std::map<uint32_t, uint32_t>& state_stats() { return state_stats_; }
    std::map<uint32_t, uint32_t>& event_stats() { return event_stats_; }
    std::map<uint32_t, std::string>& error_names() { return error_names_; }
    uint32_t error_count = 0;
    uint32_t error_stats_size = 0;
    uint32_t sync_attached = 0;
    uint64_t min_sync_value = 0;

    // Access point vendor requests while streaming (numbers of wmtk_v2_control_transfer_t): each
    // taken request with its 64-bit payload, and what the set requests change.
    struct ControlCommand {
        uint8_t request;
        uint64_t payload;
    };
    const std::vector<ControlCommand>& control_commands() const { return control_commands_; }
    uint64_t streaming_min_sync_value_us = 0;
    uint32_t streaming_max_latency_ms = 0;
    // Request 64 to 69 of an access point: true when taken.
    bool control(uint8_t request, uint64_t payload);

    // Access point: the mesh table, lines listed after the members (raw text, each sent followed by
    // "\r\n"), and the "mesh data ready" answer.
    std::vector<MeshMember>& mesh() { return mesh_; }
    std::vector<std::string>& extra_mesh_lines() { return extra_mesh_lines_; }
    uint32_t mesh_data_ready = 1;
    // The mesh settles: the first `mesh_not_ready_polls` queries answer 0 (kAlways: never ready).
    int mesh_not_ready_polls = 0;
    int mesh_ready_polls = 0;  // queries answered
    // The line a member is listed with (no line end).
    static std::string mesh_line(const MeshMember& member);

    // Streaming (access point).
    bool streaming() const { return streaming_; }
    void set_ignore_stop(bool ignore) { ignore_stop_ = ignore; }
    // The frames sent while streaming.
    AccessPointV2Stream& stream() { return stream_; }

protected:
    bool intercept(const Command& command) override;

private:
    enum class Store { Config, String, DeviceData, Statistic, SyncQuery, SyncSet };
    struct Item {
        Store store;
        size_t index;
    };

    static std::span<const Row> command_table();
    std::optional<Item> find(std::string_view name) const;
    bool write_calibration(Calibration which, const std::string& items);
    std::string read_calibration(Calibration which) const;
    bool set_mesh(const Command& command);

    // Command handlers (one per table row or group of rows).
    static Answer get_item(V2TextFirmware& fw, const Command& command, Lines& out);
    static Answer set_item(V2TextFirmware& fw, const Command& command, Lines& out);
    static Answer echo(V2TextFirmware& fw, const Command& command, Lines& out);
    static Answer read_calibration_cmd(V2TextFirmware& fw, const Command& command, Lines& out);
    static Answer write_calibration_cmd(V2TextFirmware& fw, const Command& command, Lines& out);
    static Answer counter(V2TextFirmware& fw, const Command& command, Lines& out);
    static Answer stats_get(V2TextFirmware& fw, const Command& command, Lines& out);
    static Answer error_name(V2TextFirmware& fw, const Command& command, Lines& out);
    static Answer sync_value(V2TextFirmware& fw, const Command& command, Lines& out);
    static Answer min_sync_set(V2TextFirmware& fw, const Command& command, Lines& out);
    static Answer error_states(V2TextFirmware& fw, const Command& command, Lines& out);
    static Answer time_set(V2TextFirmware& fw, const Command& command, Lines& out);
    static Answer time_get(V2TextFirmware& fw, const Command& command, Lines& out);
    static Answer action(V2TextFirmware& fw, const Command& command, Lines& out);
    static Answer clear_errors(V2TextFirmware& fw, const Command& command, Lines& out);
    static Answer silent(V2TextFirmware& fw, const Command& command, Lines& out);
    static Answer set_mesh_data(V2TextFirmware& fw, const Command& command, Lines& out);
    static Answer clear_mesh(V2TextFirmware& fw, const Command& command, Lines& out);
    static Answer mesh_ready(V2TextFirmware& fw, const Command& command, Lines& out);
    static Answer mesh_devices(V2TextFirmware& fw, const Command& command, Lines& out);
    static Answer stream_start(V2TextFirmware& fw, const Command& command, Lines& out);

    std::array<uint32_t, 49> config_{};
    std::array<std::string, 10> strings_;
    std::array<std::string, 33> device_data_;
    std::array<uint32_t, 16> statistics_{};
    std::array<uint32_t, 14> sync_query_{};
    std::array<uint32_t, 2> sync_set_{};
    std::array<std::array<uint8_t, kCalibrationSize>, 3> calibration_{};
    int64_t clock_offset_us_ = 0;
    std::shared_ptr<const SharedSyncClock> shared_clock_;
    std::vector<int> asserted_states_;
    std::map<uint32_t, uint32_t> state_stats_;
    std::map<uint32_t, uint32_t> event_stats_;
    std::map<uint32_t, std::string> error_names_;
    std::vector<MeshMember> mesh_;
    std::vector<std::string> extra_mesh_lines_;
    std::vector<ControlCommand> control_commands_;
    bool streaming_ = false;
    bool ignore_stop_ = false;
    AccessPointV2Stream stream_{*this};
};

// A second-generation device of kind `Kind` whose OUT 0x01 / IN 0x81 run the text firmware.
template <typename Kind>
class TextFirmwareDevice : public Kind {
public:
    explicit TextFirmwareDevice(DeviceConfig config = Kind::defaults());
    V2TextFirmware& firmware() { return firmware_; }

protected:
    void on_bulk_out(uint8_t endpoint, std::span<const uint8_t> data) override;
    void on_in_wait(uint8_t endpoint) override;
    // An access point takes the vendor requests 64 to 69 (OUT, 8-byte payload); a handler a test
    // sets wins; everything else stalls.
    ControlReply on_control(const ControlRequest& request) override;

private:
    V2TextFirmware firmware_;
};

extern template class TextFirmwareDevice<SensorV2>;
extern template class TextFirmwareDevice<AccessPointV2>;

using SensorV2Firmware = TextFirmwareDevice<SensorV2>;
using AccessPointV2Firmware = TextFirmwareDevice<AccessPointV2>;

}  // namespace wmtk::emu
