// The frame stream of the emulated second-generation access point (IN 0x81 after "streamb").
//
// Frames: a 12-byte header (magic 0xFEDC1234, payload type, payload length, CRC-16/XMODEM of the
// payload, reserved; little-endian) and the payload. While streaming the access point sends a
// statistics frame (type 2: {clock µs, queue size}) every 100 ms of virtual time and the samples of
// its mesh members at their output rate (CONFIG_V2_OUTPUT_RATE, 128 Hz when 0) as type-1 frames or,
// per member, type-7 compressed blocks of up to 13 samples made with the compressed-block encoder.
// Readings are a member's physical readings (physics/room_model.h, functions of the time since
// "streamb") in the stream's SI fixed point: m/s², rad/s, µT, °C and kPa. Frames the test builds
// (any type, corrupt ones, text lines) are sent on demand, now or at a chosen virtual time.
//
// Events, none unless scripted: a member's button presses (type 3, wireless payload 11, one event
// per frame), a member's ranging measurements when it is a ranging tag (type-1 frames with the
// ranging flag), and the edges the access point's sync box detects (type 6, edge detect). Each
// leaves at its own time after the start, stamped with the sync clock then. While a sync box is
// attached (V2TextFirmware::sync_attached), a pin query during streaming (requests 66 and 67) is
// answered in the stream by a type-6 query frame with the pin's level.
//
//   auto& s = ap.firmware().stream();
//   s.member(2001).button_presses.push_back({500'000, BUTTON_1_SINGLE_PRESS, 0, "Start"});
//   s.member(2001).ranging_period_us = 250'000;     // measurements to ranging_remote_id
//   s.sync_box_edges.push_back({750'000, CAN_SYNC_BOX_PIN_INPUT, CAN_EDGE_RISING_EDGE});
//
// The frames are made with the firmware-shared encoder and fixed-point code, which the preloaded
// emulator compiles in too, so both builds send the same frames.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "physics/room_model.h"
#include "usb_emulator.h"

#include <wmtk/v2_common.h>

namespace wmtk::emu {

class V2TextFirmware;

class AccessPointV2Stream {
public:
    static constexpr uint8_t kEndpoint = 0x81;
    static constexpr uint32_t kMagic = 0xFEDC1234u;

    // A press of a member's button: `at_us` after the start the access point passes it on.
    struct ButtonPress {
        uint64_t at_us = 0;
        uint32_t button_event = 0;  // button_event_t
        uint32_t option = 0;        // the selected button option
        std::string label;          // the event's text, at most 23 characters
    };
    // An edge on a pin of the sync box, detected `at_us` after the start.
    struct SyncBoxEdge {
        uint64_t at_us = 0;
        uint16_t pin = 0;   // can_sync_box_pin_t
        uint16_t edge = 0;  // can_edge_t
    };
    // One sensor of the mesh. Sample n is due at the stream's start + phase_us + n / rate (virtual
    // time); its wireless sync time is the access point's sync clock then, its microcontroller time
    // the sensor's own free-running clock (virtual time + mcu_offset_us; by default an offset
    // derived from the device id).
    struct Member {
        bool compressed = false;  // type-7 blocks instead of type-1 frames
        // How the sensor moves: still and level unless scripted (a device set's sensors move as a
        // person does).
        physics::MotionScript motion = physics::still();
        uint64_t phase_us = 0;
        std::optional<int64_t> mcu_offset_us;
        // Faults, by sample number n: samples the radio loses; a dropout losing every sample due in
        // [dropout_from_us, dropout_from_us + dropout_us) after the start; from sample sync_jump_at
        // on, the sync time runs sync_jump_us ahead (the microcontroller clock does not); from
        // sample mcu_back_at on, the microcontroller clock runs mcu_back_us behind.
        std::set<uint64_t> lost;
        uint64_t dropout_from_us = 0;
        uint64_t dropout_us = 0;
        uint64_t sync_jump_at = UINT64_MAX;
        uint64_t sync_jump_us = 0;
        uint64_t mcu_back_at = UINT64_MAX;
        uint64_t mcu_back_us = 0;
        // Events: button presses, in any order; as a ranging tag, one measurement to
        // ranging_remote_id every ranging_period_us after the start (0: not a tag).
        std::vector<ButtonPress> button_presses;
        uint64_t ranging_period_us = 0;
        uint32_t ranging_remote_id = 0;
    };
    // One sample as sent: its device, its sample (as the host should decode it).
    struct Sent {
        uint32_t device_id;
        host_stream_data_sample_t sample;
    };

    explicit AccessPointV2Stream(V2TextFirmware& owner);

    Member& member(uint32_t device_id) {
        const auto [it, added] = members_.try_emplace(device_id, member_defaults);
        if (added) {
            // Each sensor moves its own way and has its own noise.
            it->second.motion.variant += device_id;
            it->second.motion.seed += device_id;
        }
        return it->second;
    }
    // What a member not scripted yet starts from (its motion's variant and seed then add its id).
    Member member_defaults{};
    // Statistics frames (the access point's sync clock in µs and its queue size): period (0: none)
    // and the queue size they report.
    uint64_t stats_period_us = 100'000;
    uint32_t queue_size = 0;
    // Edges the sync box detects, in any order.
    std::vector<SyncBoxEdge> sync_box_edges;
    // The sync box's answer to a pin query (field 0 output, 1 input) with the pin's level, sent at
    // the next IN wait.
    void answer_pin_query(uint16_t field, uint32_t level);

    void on_start();
    void on_stop() { running_ = false; }
    // The host waits on IN 0x81.
    void on_in_wait();

    // Bytes sent at the next IN wait / at virtual time `at_us` (absolute).
    void inject(Bytes bytes) { injected_.push_back(std::move(bytes)); }
    void inject_at(uint64_t at_us, Bytes bytes) { timed_[at_us].push_back(std::move(bytes)); }

    const std::vector<Sent>& sent() const { return sent_; }
    // Virtual time of the last "streamb".
    uint64_t start_us() const { return start_us_; }

    // Frame builders.
    static Bytes frame(uint16_t type, const Bytes& payload);
    // A sample in SI units (m/s², rad/s, µT, °C, kPa) at wireless time `time_us`.
    static host_stream_data_sample_t make_sample(uint32_t device_id, uint64_t time_us, const std::array<double, 9>& v,
                                                 double temperature_c = 25.0,
                                                 double pressure_kpa = physics::kRoomPressure);
    // The sample of a physical reading.
    static host_stream_data_sample_t reading_sample(uint32_t device_id, uint64_t time_us, const physics::Reading& r);
    static Bytes sample_frame(const host_stream_data_sample_t& s);
    static Bytes ranging_frame(uint32_t device_id, uint64_t time_us, uint32_t remote_id, uint64_t anchor);
    // A ranging measurement of a tag at sync time `time_us`, its microcontroller time `mcu_us`.
    static host_stream_data_sample_t ranging_sample(uint32_t device_id, uint64_t time_us, uint64_t mcu_us,
                                                    uint32_t remote_id, uint64_t anchor);
    // The anchor timestamp of a measurement at sync time `time_us`: the ranging radio's 40-bit
    // clock of 63.8976 GHz.
    static uint64_t anchor_ticks(uint64_t time_us);
    // A block of the given samples (at most 13, same device); empty when they do not fit.
    static Bytes compressed_frame(uint32_t device_id, const std::vector<host_stream_data_sample_t>& samples);
    static Bytes stats_frame(uint64_t clock_us, uint32_t queue);
    static Bytes event_count_frame(uint32_t event, uint32_t count);
    static Bytes error_state_frame(uint32_t state, uint32_t status);
    static Bytes status_frame(uint32_t device_id, int32_t rssi, uint32_t wireless_percent, uint32_t millivolts,
                              uint32_t percent, uint32_t minutes);
    // data_type 1 query {field, result}; 3 edge {pin, edge}; others with zero data.
    static Bytes sync_box_frame(uint8_t data_type, uint64_t wireless_us, uint16_t field_or_pin, uint32_t value);
    // Button events (wireless payload type 11) with `count` as the element count.
    static Bytes button_frame(const std::vector<std::array<uint32_t, 3>>& events, uint8_t count,
                              uint64_t event_time_us);
    // One button event with its own times and text.
    static Bytes button_frame(uint32_t device_id, const ButtonPress& press, uint64_t event_time_us, uint64_t mcu_us);

private:
    void pump();
    void produce(uint64_t until_us, Bytes& out);
    // The events due from events_from_us_ to `until_us`, in time order.
    void produce_events(uint64_t until_us, Bytes& out);
    // The time of the next event not sent yet (UINT64_MAX: none).
    uint64_t next_event_us() const;
    uint64_t due_us(const Member& member, uint32_t rate, uint64_t n) const;
    // The member's microcontroller clock at virtual time `due`.
    static uint64_t mcu_us(const Member& member, uint32_t device_id, uint64_t due);

    V2TextFirmware& owner_;
    std::map<uint32_t, Member> members_;
    bool running_ = false;
    bool pump_pending_ = false;
    uint64_t start_us_ = 0;
    uint64_t next_stats_us_ = 0;
    std::map<uint32_t, uint64_t> next_index_;
    // Events due before this virtual time have been sent.
    uint64_t events_from_us_ = 0;
    std::map<uint32_t, std::vector<host_stream_data_sample_t>> blocks_;
    std::vector<Bytes> injected_;
    std::map<uint64_t, std::vector<Bytes>> timed_;
    std::vector<Sent> sent_;
};

}  // namespace wmtk::emu
