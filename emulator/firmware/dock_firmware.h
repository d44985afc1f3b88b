// Firmware of the emulated first-generation docking station: its vendor requests, its text channel
// (OUT 0x08 / IN 0x8B) and the half-duplex serial link to the docked sensor (OUT 0x0E / IN 0x8F).
//
//   auto& dock = bus.add<wmtk::emu::DockingStationV1Firmware>();     // protocol 2, sub-version 10
//   dock.state().firmware_version = 20150101000000;
//   dock.state().rate_done_after_polls = wmtk::emu::kNever;          // the rate change never ends
//   dock.link_faults().wrong_echo_at = 3;                            // the next send's 4th echo is wrong
//   ... run the kit ...
//   EXPECT_EQ(dock.docked_sensor()->received(), wmtk::emu::Bytes{0x00, 0x00, 0x00, 0x00, 0x00});
//
// Serial link: every byte the host writes to OUT 0x0E is clocked out at the current link rate
// (10 bits per byte) and echoed on IN 0x8F when it has gone out, in order and before anything the
// sensor answers; the sensor gets the bytes at that moment and its answer follows on the link at
// the same rate. At rate 0 the link is off: nothing is echoed or forwarded.
//
// Vendor requests (32-bit answers as two little-endian words (value, 0); 64-bit as one word):
// 1 sub-version; 2 SD mode; 3 UART mode (index 0), rate change (OUT value = rate / 100, index 101),
// rate (IN index 100), done flag (IN index 102); 4 station information (writes take effect with the
// commit, OUT index 0xFFFF; IN index 0xFFFF gives the commit's result code); 5 hardware version;
// 6 firmware version; 7 mode; 8 sensor present (index 0) and forwarding (index 1); 9 docked sensor
// id (0 with no sensor docked, the id of a docked SensorV1Firmware); 13 power source / USB / external millivolts (index 0 / 1 / 2); 14 minimum host library
// version; 15 reset into (value); 17 flushes of the link / text FIFOs (index 1 / 2), poke address /
// value (index 3 / 4), FIFO sizes (index 5 to 8), debug values (index 0, value = id). Anything else
// stalls.
//
// Text channel: lines end with "\n" or "\r"; NUL bytes and empty lines are ignored. "mode" and
// "version" are answered with their line and "OK"; "resetintofirmware" / "resetintobootloader"
// reset the station without an answer; anything else gets "ERROR unknown command".
//
// A reset (request 15 or the text commands) makes the station leave the bus and come back after
// `reset_delay_us`.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device_kinds.h"
#include "usb_emulator.h"

namespace wmtk::emu {

// A count of polls that never runs out.
inline constexpr int kNever = -1;

class DockingStationV1Firmware : public DockingStationV1 {
public:
    struct State {
        uint64_t protocol_subversion = 10;  // answer of request 1
        uint64_t firmware_version = 20140421000000ull;
        uint64_t minimum_host_library_version = 0;
        uint32_t hardware_version = 3;
        uint32_t mode = 2;  // 1 bootloader, 2 firmware
        uint32_t monitor_present = 1;
        uint32_t data_forwarding = 1;
        uint32_t docked_module_id = 4321;  // request 9 for a sensor without firmware model
        uint32_t power_source = 3;
        uint32_t usb_millivolts = 5000;
        uint32_t external_millivolts = 12000;
        uint32_t dock_id = 0;  // the committed station information
        std::array<uint8_t, 16> case_id{};
        std::array<uint32_t, 3> led_calibration{};  // red, green, blue
        uint32_t commit_result = 0;                 // the result code a commit reports; not 0: refused
        std::array<uint32_t, 4> fifo_sizes{};       // link TX, link RX, command TX, command RX
        std::map<uint16_t, uint32_t> debug_values;
        std::vector<std::pair<uint32_t, uint32_t>> pokes;  // (address, value)
        uint32_t uart_mode = 0;
        uint32_t sd_mode = 0;
        uint32_t link_rate = 9600;      // serial link rate; 0: link off
        int rate_done_after_polls = 1;  // done flag after that many polls; kNever: never
        int short_case_id_half = -1;    // 0 / 1: that half is answered with 4 bytes
        uint64_t reset_delay_us = 3'000'000;
    };

    struct LinkFaults {
        int wrong_echo_at = -1;  // the next write to OUT 0x0E echoes a wrong byte at this position
        int dropped_echoes = 0;  // the next N writes to OUT 0x0E are not echoed (nor forwarded)
    };

    static DeviceConfig defaults();  // protocol 2, serial "1001"
    explicit DockingStationV1Firmware(DeviceConfig config = defaults(),
                                      std::unique_ptr<DockedSensorV1> sensor = std::make_unique<DockedSensorV1>());

    State& state() { return state_; }
    LinkFaults& link_faults() { return link_faults_; }
    // The text lines the station received, in order.
    const std::vector<std::string>& text_commands() const { return text_commands_; }
    // The reply of a text command instead of its own (raw bytes, line ends included).
    void override_text_reply(const std::string& command, std::string raw) { text_overrides_[command] = std::move(raw); }
    // Resets the station went through (request 15 value or the text command's target).
    const std::vector<uint32_t>& resets() const { return resets_; }

protected:
    ControlReply on_control(const ControlRequest& request) override;
    void on_bulk_out(uint8_t endpoint, std::span<const uint8_t> data) override;
    void on_plug() override;

private:
    friend struct DockingStationV1Requests;  // the table of vendor requests

    uint32_t docked_module_id() const;
    void link_write(std::span<const uint8_t> data);
    // Puts bytes on the link towards the host after `delay_us`; returns when they are all out.
    uint64_t link_send(Bytes bytes, uint64_t not_before_us);
    void flush_link();
    void text_write(std::span<const uint8_t> data);
    void text_command(const std::string& line);
    void reset_into(uint32_t target);

    State state_;
    LinkFaults link_faults_;
    // Station information written and not yet committed.
    State pending_;
    std::vector<std::string> text_commands_;
    std::map<std::string, std::string> text_overrides_;
    std::string text_line_;
    std::vector<uint32_t> resets_;
    uint32_t pending_rate_ = 0;
    int polls_left_ = 0;
    bool rate_changing_ = false;
    uint64_t link_free_at_us_ = 0;
    uint64_t link_generation_ = 0;
};

}  // namespace wmtk::emu
