// The frame stream of the emulated second-generation access point (IN 0x81 after "streamb").
//
// Frames: a 12-byte header (magic 0xFEDC1234, payload type, payload length, CRC-16/XMODEM of the
// payload, reserved; little-endian) and the payload. While streaming the access point sends a
// statistics frame (type 2: {clock µs, queue size}) every 100 ms of virtual time and the samples of
// its mesh members at their output rate (CONFIG_V2_OUTPUT_RATE, 128 Hz when 0) as type-1 frames or,
// per member, type-7 compressed blocks of up to 13 samples made with the compressed-block encoder.
// Readings are SI values of a motion script in the stream's fixed point. Frames the test builds
// (any type, corrupt ones, text lines) are sent on demand, now or at a chosen virtual time.
//
// The frames are made with the firmware-shared encoder and fixed-point code, which the preloaded
// emulator compiles in too, so both builds send the same frames.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "usb_emulator.h"

#include <wmtk/v2_common.h>

namespace wmtk::emu {

class V2TextFirmware;

class AccessPointV2Stream {
public:
    static constexpr uint8_t kEndpoint = 0x81;
    static constexpr uint32_t kMagic = 0xFEDC1234u;

    // One sensor of the mesh. Sample n is due at the stream's start + phase_us + n / rate (virtual
    // time); its wireless sync time is the access point's sync clock then, its microcontroller time
    // the sensor's own free-running clock (virtual time + mcu_offset_us; by default an offset
    // derived from the device id).
    struct Member {
        bool compressed = false;  // type-7 blocks instead of type-1 frames
        double rotation_rate = 0; // rad/s about z; accelerometer 9.8 m/s² down z, field (20, 0, -40) µT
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
    };
    // One sample as sent: its device, its sample (as the host should decode it).
    struct Sent {
        uint32_t device_id;
        host_stream_data_sample_t sample;
    };

    explicit AccessPointV2Stream(V2TextFirmware& owner);

    Member& member(uint32_t device_id) { return members_.try_emplace(device_id, member_defaults).first->second; }
    // What a member not scripted yet starts from.
    Member member_defaults{};
    // Statistics frames (the access point's sync clock in µs and its queue size): period (0: none)
    // and the queue size they report.
    uint64_t stats_period_us = 100'000;
    uint32_t queue_size = 0;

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
    // A sample in SI units (m/s², rad/s, µT, °C, Pa) at wireless time `time_us`.
    static host_stream_data_sample_t make_sample(uint32_t device_id, uint64_t time_us, const std::array<double, 9>& v,
                                                 double temperature_c = 25.0, double pressure_pa = 101325.0);
    static Bytes sample_frame(const host_stream_data_sample_t& s);
    static Bytes ranging_frame(uint32_t device_id, uint64_t time_us, uint32_t remote_id, uint64_t anchor);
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

private:
    void pump();
    void produce(uint64_t until_us, Bytes& out);
    uint64_t due_us(const Member& member, uint32_t rate, uint64_t n) const;

    V2TextFirmware& owner_;
    std::map<uint32_t, Member> members_;
    bool running_ = false;
    bool pump_pending_ = false;
    uint64_t start_us_ = 0;
    uint64_t next_stats_us_ = 0;
    std::map<uint32_t, uint64_t> next_index_;
    std::map<uint32_t, std::vector<host_stream_data_sample_t>> blocks_;
    std::vector<Bytes> injected_;
    std::map<uint64_t, std::vector<Bytes>> timed_;
    std::vector<Sent> sent_;
};

}  // namespace wmtk::emu
