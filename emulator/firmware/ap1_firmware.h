// Firmware of the emulated first-generation access point: the vendor control requests 0 to 37
// with their value/index sub-functions and 8-byte data stages, and the command channel:
// newline-terminated text commands on OUT 0x05 (lone line ends and NUL bytes, which the host's
// command-buffer flush sends, are ignored), answer lines ending "\r\n" on IN 0x82, each answer
// exactly as many lines as the host reads for its command.
//
//   auto& ap = bus.add<wmtk::emu::AccessPointV1Firmware>();        // bDeviceProtocol 2, sub-version 30
//   ap.state().sub_version = 12;                                    // older firmware
//   ap.state().flush_completes = false;                             // IN 27 never reports completion
//   ... run the kit ...
//   EXPECT_TRUE(ap.gate_violations().empty());                      // nothing sent below its gate
//
// The device answers as the host relies on it: an IN request answers 8 bytes, a 64-bit value or
// a pair of 32-bit values with the first in bytes 0 to 3. A request that the host may only send
// from a protocol sub-version (or bDeviceProtocol) on is stalled when the device is older, and
// noted in gate_violations(); so are requests the host never sends (numbers marked deprecated,
// unknown sub-functions).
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

class AccessPointV1Text;
class AccessPointV1Stream;

class AccessPointV1Firmware : public AccessPointV1 {
public:
    static constexpr size_t kCalibrationBlockSize = 1452;
    static constexpr int kCalibrationSlots = 6;

    // A value the host loaded, with the virtual time at which it arrived.
    struct TimedValue {
        uint64_t value;
        uint64_t time_us;
        bool operator==(const TimedValue&) const = default;
    };

    // What the firmware holds; tests read and change it directly.
    struct State {
        uint64_t sub_version = 30;                   // answer of request 36 (bDeviceProtocol >= 2)
        uint64_t firmware_version = 20161004000000;  // answer of request 5
        uint64_t min_host_version = 20120510153441;  // answer of IN 34
        std::string version_text = "20161004000000-emu";
        std::string board_version_text = "3";
        uint32_t mode = 2;  // answer of request 4: 1 bootloader, 2 firmware

        // Identity (request 6): the written values take effect at the commit.
        uint32_t id = 0;
        uint32_t board_version = 3;
        std::array<uint8_t, 16> case_id{};
        std::array<uint32_t, 3> led_scalars{};  // red, green, blue
        uint32_t commit_result = 0;             // answer of IN 6 index 0xFFFF
        int commits = 0;
        uint32_t samples_per_transfer = 200;

        // Radio plan.
        std::array<uint32_t, 2> channels{};
        std::array<uint32_t, 2> blocks{};
        std::array<uint32_t, 2> pipe_counts{};
        std::array<uint32_t, 6> pipe_mappings{};
        std::array<uint32_t, 2> rf_power{};
        uint32_t apply_mode = 0;  // index of the last apply (0 normal, 2 paired test)
        int applies = 0;
        bool wireless_disabled = false;
        uint32_t config_update_done = 1;  // answer of IN 28
        uint32_t timing_mode = 0;

        // Groups and modes.
        uint32_t sensor_group = 0;
        uint32_t ap_group = 0;
        uint32_t single_ap_mode = 0;
        uint32_t requested_device_state = 0;
        uint32_t expected_sync_delta = 0;
        std::array<uint32_t, 4> verbose{};  // request 33 by index
        uint64_t host_library_version = 0;  // payload of OUT 34

        // Clock and sync values (sync counts, 2560 per second); the clock runs with virtual time.
        uint64_t subtractor = 0;
        uint64_t max_latency_seconds = 0;
        uint64_t minimum_sync_value = 0;
        std::array<int64_t, 6> monitor_latency{};  // IN 23 index 1 to 6

        // LEDs.
        uint32_t led_override = 0;  // 0: firmware controls the LED
        uint32_t warning_threshold = 0;
        uint32_t error_threshold = 0;
        uint32_t streaming_status = 1;  // IN 7 index 1
        uint32_t pipe_flags = 0;

        // Packet FIFO flush.
        int fifo_flushes = 0;
        bool flush_completes = true;  // IN 27 reports completion

        // Pins, PWM and the sync pulse counter.
        std::array<uint32_t, 3> pins{};  // pin 0, 1 (outputs), 2 (input)
        bool pwm_running = false;
        std::vector<uint64_t> pwm_starts;  // virtual times of every PWM start (OUT 8 value 1)
        uint64_t pulses_emitted = 0;
        uint64_t pulse_counter = 0;
        // The sync input counts the pulses of every output on its cable, its own included (an
        // access point on no shared cable counts its own output).
        bool on_sync_cable = true;      // false: the input hears nothing
        uint64_t pulses_missed = 0;     // pulses of every burst the input misses
        int failing_counter_reads = 0;  // the next N counter reads fail (IN 11 stalls)

        // Sync value loads (OUT 25) and subtractor loads (OUT 21) with their virtual times.
        std::vector<TimedValue> sync_loads;
        std::vector<TimedValue> subtractor_loads;
        int blink_enables = 0;  // OUT 7 value 0: the LED back to blinking

        // Miscellaneous requests.
        std::array<uint32_t, 2> paired_counters{};                     // transmitted, received
        std::map<uint32_t, std::array<uint32_t, 2>> radio1_registers;  // current, expected
        std::map<uint32_t, std::array<uint32_t, 2>> radio2_registers;
        std::map<uint32_t, uint32_t> memory;
        uint32_t memory_address = 0;
        uint64_t candidate_firmware = 0;
        uint32_t candidate_ok = 1;
        std::array<uint32_t, 3> mem_check{};  // index, flag, bad address
        int command_buffer_flushes = 0;
        bool misc_index7 = false;
        std::vector<uint32_t> resets;  // modes of the resets asked for

        std::string debug_info = "ap debug";  // answer of "getapdebuginfo"

        // Blocks kept for the host.
        std::array<std::array<uint8_t, kCalibrationBlockSize>, kCalibrationSlots> calibration{};
        std::vector<uint8_t> configuration_blob;
        int calibration_reply_digits = -1;  // >= 0: "get calibration data" answers only this many digits
    };

    static DeviceConfig defaults();
    explicit AccessPointV1Firmware(DeviceConfig config = defaults());

    State& state() { return state_; }
    const State& state() const { return state_; }

    // The access point clock now, in sync counts.
    uint64_t sync_value() const;
    void set_sync_value(uint64_t value);

    // Resets into a mode (1 bootloader, 2 firmware, 3 serial): the device leaves the bus and comes
    // back in its new mode.
    void reset_into_mode(uint32_t mode);
    // Emits n sync pulses on the sync cable: every access point on the cable counts them, this one
    // included (without a shared cable only this one).
    void emit_pulses(uint64_t n);
    // Joins a sync cable shared with other access points (the cable outlives its members).
    void connect_sync_cable(std::shared_ptr<std::vector<AccessPointV1Firmware*>> cable);
    // The access points on this one's sync cable (null: none shared).
    const std::vector<AccessPointV1Firmware*>* sync_cable() const { return cable_.get(); }
    ~AccessPointV1Firmware() override;

    // Stalls the next `count` requests with this number and index (kAlways: every one).
    void stall(uint8_t request, uint16_t index, int count = kAlways) { stalls_.push_back({request, index, count}); }

    // The command channel (commands taken, scripting).
    AccessPointV1Text& text() { return *text_; }
    // The binary sample stream on IN 0x8B (sensors, motion, injected packets, faults).
    AccessPointV1Stream& stream() { return *stream_; }
    // Replaces the whole answer of the next `count` commands whose line is `command` by `raw`.
    void override_reply(std::string command, std::string raw, int count = kAlways);
    // Upper-case hexadecimal text of bytes, two digits each, and back (false on an odd length or a
    // character that is not a hexadecimal digit).
    static std::string hex(const uint8_t* data, size_t length);
    static bool unhex(const std::string& text, std::vector<uint8_t>& out);

    // Requests the host sent although the device's firmware is too old for them (or that it never
    // sends), as "OUT 37 value 1 index 7" texts.
    const std::vector<std::string>& gate_violations() const { return gate_violations_; }

protected:
    ControlReply on_control(const ControlRequest& request) override;
    void on_bulk_out(uint8_t endpoint, std::span<const uint8_t> data) override;
    void on_in_wait(uint8_t endpoint) override;

private:
    friend struct AccessPointV1Requests;  // the table of vendor requests

    ControlReply vendor_request(const ControlRequest& request);
    ControlReply refuse(const ControlRequest& request);
    ControlReply apply_radio(uint32_t mode);
    ControlReply verbose(const ControlRequest& request);
    ControlReply reset_into(const ControlRequest& request);
    void empty_command_buffer();
    uint64_t effective_sub_version() const;

    struct Stall {
        uint8_t request;
        uint16_t index;
        int count;
    };

    State state_;
    std::vector<Stall> stalls_;
    std::unique_ptr<AccessPointV1Text> text_;
    std::unique_ptr<AccessPointV1Stream> stream_;
    std::shared_ptr<std::vector<AccessPointV1Firmware*>> cable_;
    int64_t clock_offset_ = 0;  // sync counts added to the virtual time's count
    std::vector<std::string> gate_violations_;
};

}  // namespace wmtk::emu
