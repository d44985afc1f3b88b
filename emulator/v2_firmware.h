// Firmware of the emulated second-generation sensor and access point: the line-oriented text
// protocol on OUT 0x01 / IN 0x81.
//
//   auto& sensor = bus.add<wmtk::emu::SensorV2Firmware>();
//   sensor.firmware().set("OUTPUT_RATE", "100");                 // any value, string, data item
//   sensor.firmware().refuse("set LABEL_0", "ERROR busy");        // closing line instead of "OK"
//   sensor.firmware().override_reply("time_get2", "2024 1 2 3 4 5\r\nOK\r\n");
//   ... run the kit ...
//   EXPECT_EQ(sensor.firmware().commands().back().line, "halt");
//
// Input: "\r\n", "\r" and "\n" all end a line, empty lines are ignored; commands that take
// argument lines (echo, setmeshdata, state/event stats get, error name, min sync set, time_set,
// write [user |kx ]calibration) collect them before they run. Replies are lines ending "\r\n",
// written as one piece and closed by "OK". Unknown commands and names are answered with one
// "ERROR ..." line. "bl", "reset", "streamb" and "s" get no reply.
//
// The access point also keeps the mesh table ("mesh devices", "setmeshdata", "clear mesh data",
// "mesh data ready") and streams: after "streamb" it answers no text and sends filler frames on
// IN 0x81 every 10 ms until "s" (which it may be told to ignore).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device_kinds.h"
#include "usb_emulator.h"

namespace wmtk::emu {

// One member of an access point's mesh, as listed by "mesh devices".
struct MeshMember {
    uint32_t device_id = 0;
    uint32_t hardware_id = 0;
    uint32_t wireless_status = 0;
    std::array<uint32_t, 49> config{};
    std::array<uint32_t, 16> statistics{};
    std::array<std::string, 10> labels;
};

class V2TextFirmware {
public:
    static constexpr uint32_t kStructureSum = 1986477273u;
    static constexpr size_t kCalibrationSize = 2048;
    enum class Calibration { Factory = 0, User = 1, Kx = 2 };

    struct Command {
        std::string line;               // the command line
        std::vector<std::string> args;  // its argument lines
    };

    V2TextFirmware(Device& device, bool access_point);

    // Bytes the host sent to OUT 0x01.
    void receive(std::span<const uint8_t> data);
    // The host waits on an IN endpoint (streaming filler).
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
    // The line a member is listed with (no line end).
    static std::string mesh_line(const MeshMember& member);

    // Scripting. A command matches when its line equals `command` or begins with `command` and a
    // blank (letter case ignored); `count` replies are affected (kAlways: all).
    // The whole reply replaced by `raw` (sent as it stands; "" sends nothing).
    void override_reply(std::string command, std::string raw, int count = kAlways);
    // The closing "OK" replaced by `closing`.
    void refuse(std::string command, std::string closing = "ERROR", int count = kAlways);

    // Streaming (access point).
    bool streaming() const { return streaming_; }
    void set_ignore_stop(bool ignore) { ignore_stop_ = ignore; }

    // Every command run so far, in order.
    const std::vector<Command>& commands() const { return commands_; }
    // Lines the device has not yet seen complete (an unfinished command).
    bool idle() const { return current_.empty() && !pending_; }

private:
    struct Rule {
        std::string command;
        std::string text;
        int count;
        bool whole_reply;
    };
    enum class Kind { Config, String, DeviceData, Statistic, SyncQuery, SyncSet };
    struct Item {
        Kind kind;
        size_t index;
    };

    void end_line();
    void run(const Command& command);
    // The normal answer: value lines, and whether it closes with "OK" (false: nothing more).
    bool answer(const Command& command, std::vector<std::string>& lines);
    void reply(const std::string& raw);
    std::optional<Item> find(std::string_view name) const;
    Rule* take_rule(const std::string& line, bool whole_reply);
    bool write_calibration(Calibration which, const std::string& items);
    std::string read_calibration(Calibration which) const;
    bool set_mesh(const Command& command);

    Device& device_;
    bool access_point_;
    std::array<uint32_t, 49> config_{};
    std::array<std::string, 10> strings_;
    std::array<std::string, 33> device_data_;
    std::array<uint32_t, 16> statistics_{};
    std::array<uint32_t, 14> sync_query_{};
    std::array<uint32_t, 2> sync_set_{};
    std::array<std::array<uint8_t, kCalibrationSize>, 3> calibration_{};
    int64_t clock_offset_us_ = 0;
    std::vector<int> asserted_states_;
    std::map<uint32_t, uint32_t> state_stats_;
    std::map<uint32_t, uint32_t> event_stats_;
    std::map<uint32_t, std::string> error_names_;
    std::vector<MeshMember> mesh_;
    std::vector<std::string> extra_mesh_lines_;
    std::vector<Rule> rules_;
    std::vector<ControlCommand> control_commands_;
    bool streaming_ = false;
    bool ignore_stop_ = false;
    bool filler_pending_ = false;

    std::string current_;
    std::optional<Command> pending_;
    size_t pending_args_ = 0;
    std::vector<Command> commands_;
};

// A second-generation device of kind `Kind` whose OUT 0x01 / IN 0x81 run the text firmware
// (with the access point's mesh and streaming when `kAccessPoint`).
template <typename Kind, bool kAccessPoint>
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

extern template class TextFirmwareDevice<SensorV2, false>;
extern template class TextFirmwareDevice<AccessPointV2, true>;

using SensorV2Firmware = TextFirmwareDevice<SensorV2, false>;
using AccessPointV2Firmware = TextFirmwareDevice<AccessPointV2, true>;

}  // namespace wmtk::emu
