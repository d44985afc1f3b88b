// The emulated first-generation access point's vendor requests.
#include "firmware/ap1_firmware.h"

#include "firmware/ap1_stream.h"
#include "firmware/ap1_text.h"
#include "firmware/request_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace wmtk::emu {

namespace {

// The sync clock advances 2560 counts per second of bus time, so 1.5 s is 3840 counts.
constexpr uint64_t kCountsPerSecond = 2560;
// This wIndex selects the ApInfo commit sub-function, in both directions.
constexpr uint16_t kCommitIndex = 0xFFFF;
// A reset takes the device off the bus for this long.
constexpr uint64_t kResetAbsenceUs = 2'000'000;
// This is the largest value ApInfo index 5 accepts for samples_per_transfer; anything above it is
// refused.
constexpr uint32_t kMaxSamplesPerTransfer = 512;

// The vendor requests by number (the numbers between are deprecated: the host never sends them).
enum Request : uint8_t {
    kSingleApMode = 1,
    kWarningBlinkThreshold = 2,
    kErrorBlinkThreshold = 3,
    kGetMode = 4,
    kGetVersion = 5,
    kApInfo = 6,
    kLed = 7,
    kPwmOutput = 8,
    kStartNPwmOutputs = 10,
    kSyncPulseCounter = 11,
    kSensorGroup = 13,
    kRadioBlockAddresses = 16,
    kRadioChannels = 18,
    kRadioPipeCounts = 20,
    kSyncSubtractor = 21,
    kMaxLatency = 23,
    kSyncValue = 25,
    kFlushPacketFifo = 27,
    kWirelessConfigUpdate = 28,
    kApGroup = 30,
    kRequestedDeviceState = 31,
    kVerboseEvents = 33,
    kHostLibraryVersion = 34,
    kResetInto = 35,
    kSupportedFeatures = 36,
    kMisc = 37,
};

// Reads up to eight bytes as a little-endian value. Missing bytes count as zero, so a short data
// stage {0x01, 0x02} loads 0x0201.
uint64_t le64(const Bytes& data) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8 && i < data.size(); ++i) v |= static_cast<uint64_t>(data[i]) << (8 * i);
    return v;
}
// Reads four little-endian bytes starting at offset at. Bytes past the end of the data count as
// zero.
uint32_t le32(const Bytes& data, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && at + i < data.size(); ++i) v |= static_cast<uint32_t>(data[at + i]) << (8 * i);
    return v;
}
// Replies with the value as eight little-endian bytes.
ControlReply u64(uint64_t v) {
    Bytes b(8);
    for (int i = 0; i < 8; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    return ControlReply::ok(std::move(b));
}
// Packs first into the low word and second into the high word. pair(5, 7) replies with 05 00 00 00
// 07 00 00 00.
ControlReply pair(uint32_t first, uint32_t second = 0) {
    return u64(static_cast<uint64_t>(first) | static_cast<uint64_t>(second) << 32);
}
// Success with an empty data stage.
ControlReply done() { return ControlReply::ok(); }

}  // namespace

DeviceConfig AccessPointV1Firmware::defaults() {
    DeviceConfig c = AccessPointV1::defaults();
    // Protocol 2 makes protocol-gated rows available and lets effective_sub_version report the
    // real sub-version.
    c.device_protocol = 2;
    return c;
}

AccessPointV1Firmware::AccessPointV1Firmware(DeviceConfig config)
    : AccessPointV1(std::move(config)),
      text_(std::make_unique<AccessPointV1Text>(*this)),
      stream_(std::make_unique<AccessPointV1Stream>(*this)) {}

void AccessPointV1Firmware::on_in_wait(uint8_t endpoint) {
    // On the stream endpoint the stream gets its turn first, then the base Device behaviour runs
    // for every endpoint.
    if (endpoint == AccessPointV1Stream::kEndpoint) stream_->on_in_wait();
    Device::on_in_wait(endpoint);
}

uint64_t AccessPointV1Firmware::sync_value() const {
    // The sync value is the counts since bus time zero plus the loaded offset. At 2 s that is 5120
    // counts, and with an offset of −120 the result is 5000.
    const uint64_t counts = now_us() * kCountsPerSecond / 1'000'000u;
    return static_cast<uint64_t>(static_cast<int64_t>(counts) + clock_offset_);
}

void AccessPointV1Firmware::set_sync_value(uint64_t value) {
    const uint64_t counts = now_us() * kCountsPerSecond / 1'000'000u;
    // The offset is chosen so that sync_value() returns value at this instant and advances 2560
    // per second from there. At 1 s (2560 counts), loading 10000 sets the offset to 7440.
    clock_offset_ = static_cast<int64_t>(value) - static_cast<int64_t>(counts);
}

uint64_t AccessPointV1Firmware::effective_sub_version() const {
    // Below protocol 2 the sub-version reads as 0, so every row gated on a sub-version is refused.
    return config().device_protocol >= 2 ? state_.sub_version : 0;
}

ControlReply AccessPointV1Firmware::on_control(const ControlRequest& request) {
    // A handler a test sets wins over the firmware.
    if (has_control_handler()) return Device::on_control(request);
    // Configured stalls match on request and index, not on direction, and the first match wins. A
    // count of 0 is inactive, a positive count is used up one stall at a time, and a negative
    // count stalls every time.
    for (Stall& s : stalls_) {
        if (s.count == 0 || s.request != request.request || s.index != request.index) continue;
        if (s.count > 0) --s.count;
        return ControlReply::stall();
    }
    return vendor_request(request);
}

ControlReply AccessPointV1Firmware::refuse(const ControlRequest& request) {
    char text[96];
    // Each refusal is logged as text such as "IN 6 value 2 index 1" before the request stalls.
    std::snprintf(text, sizeof text, "%s %u value %u index %u", request.device_to_host() ? "IN" : "OUT",
                  request.request, request.value, request.index);
    gate_violations_.emplace_back(text);
    return ControlReply::stall();
}

// The vendor requests, one row per sub-function (request, direction, index range) with the
// firmware it needs; a request that matches no row is never sent by the host.
struct AccessPointV1Requests {
    using Fw = AccessPointV1Firmware;
    using Rq = ControlRequest;
    using Row = RequestRow<ControlReply (*)(Fw&, const Rq&)>;

    // find_request looks these rows up by the key that control_key builds from the request. Each
    // row names a direction, a request and an index, or any index, or a range of indices whose
    // start the handler subtracts. The from_sub_version and from_protocol gates are checked
    // afterwards by serves.
    static constexpr Row kRows[] = {
        Row::out(kSingleApMode, 0).by([](Fw& f, const Rq& r) {
            f.state_.single_ap_mode = r.value;
            return done();
        }),
        Row::in(kSingleApMode, 0).from_sub_version(22).by([](Fw& f, const Rq&) {
            return pair(f.state_.single_ap_mode);
        }),
        Row::out(kWarningBlinkThreshold, 0).any_index().by([](Fw& f, const Rq& r) {
            // value gives the high 16 bits and index the low 16 bits: value 0x0001 with index
            // 0x0002 stores 0x00010002.
            f.state_.warning_threshold = static_cast<uint32_t>(r.value) << 16 | r.index;
            return done();
        }),
        Row::out(kErrorBlinkThreshold, 0).any_index().by([](Fw& f, const Rq& r) {
            f.state_.error_threshold = static_cast<uint32_t>(r.value) << 16 | r.index;
            return done();
        }),
        Row::in(kGetMode, 0).from_protocol(2).by([](Fw& f, const Rq&) { return pair(f.state_.mode); }),
        Row::in(kGetVersion, 0).from_protocol(1).by([](Fw& f, const Rq&) { return u64(f.state_.firmware_version); }),
        // Identity and information block.
        Row::in(kApInfo, 0).by([](Fw& f, const Rq&) { return pair(f.state_.id, f.state_.board_version); }),
        Row::out(kApInfo, 0).from_sub_version(6).by([](Fw& f, const Rq& r) {
            f.state_.id = le32(r.data, 0);
            return done();
        }),
        Row::in(kApInfo, 1).from_sub_version(5).by([](Fw& f, const Rq& r) {
            if (r.value > 1) return f.refuse(r);
            // case_id is read in two 8-byte halves, chosen by value 0 or 1. Any value above 1 is
            // refused before the array is indexed.
            const auto half = f.state_.case_id.begin() + r.value * 8;
            return ControlReply::ok(Bytes(half, half + 8));
        }),
        Row::out(kApInfo, 1).from_sub_version(6).by([](Fw& f, const Rq& r) {
            if (r.value > 1) return f.refuse(r);
            // Writes fill one half, padding with zeros when the data stage is shorter than 8
            // bytes.
            for (size_t i = 0; i < 8; ++i) f.state_.case_id[r.value * 8 + i] = i < r.data.size() ? r.data[i] : 0;
            return done();
        }),
        Row::out(kApInfo, 2).indices(2, 4).from_sub_version(6).by([](Fw& f, const Rq& r) {
            f.state_.led_scalars[r.index - 2u] = r.value;
            return done();
        }),
        Row::out(kApInfo, 5).from_sub_version(17).by([](Fw& f, const Rq& r) {
            if (r.value > kMaxSamplesPerTransfer) return f.refuse(r);
            f.state_.samples_per_transfer = r.value;
            return done();
        }),
        Row::in(kApInfo, 5).from_sub_version(17).by([](Fw& f, const Rq&) {
            return pair(f.state_.samples_per_transfer);
        }),
        Row::out(kApInfo, kCommitIndex).from_sub_version(6).by([](Fw& f, const Rq&) {
            // A commit only counts. commit_result is read back unchanged by it.
            ++f.state_.commits;
            return done();
        }),
        Row::in(kApInfo, kCommitIndex).from_sub_version(6).by([](Fw& f, const Rq&) {
            return pair(f.state_.commit_result);
        }),
        // LEDs.
        Row::out(kLed, 0).by([](Fw& f, const Rq&) {
            // Index 0 drops any LED override, returning the LEDs to blinking, and counts the
            // enable.
            f.state_.led_override = 0;
            ++f.state_.blink_enables;
            return done();
        }),
        Row::out(kLed, 2).from_sub_version(14).by([](Fw& f, const Rq& r) {
            f.state_.led_override = r.value;
            return done();
        }),
        Row::in(kLed, 1).from_sub_version(8).by(
            [](Fw& f, const Rq&) { return pair(f.state_.streaming_status, f.state_.pipe_flags); }),
        // PWM and pins.
        Row::out(kPwmOutput, 0).by([](Fw& f, const Rq& r) {
            // Every start records its bus time, and a value of 0 only stops the PWM.
            f.state_.pwm_running = r.value != 0;
            if (r.value != 0) f.state_.pwm_starts.push_back(f.now_us());
            return done();
        }),
        Row::out(kPwmOutput, 1000).from_sub_version(19).by([](Fw& f, const Rq& r) {
            f.state_.pins[0] = r.value;
            return done();
        }),
        Row::out(kPwmOutput, 2000).from_sub_version(24).by([](Fw& f, const Rq& r) {
            f.state_.pins[1] = r.value;
            return done();
        }),
        Row::in(kPwmOutput, 1000).from_sub_version(19).by([](Fw& f, const Rq&) { return pair(f.state_.pins[0]); }),
        Row::in(kPwmOutput, 2000).from_sub_version(24).by([](Fw& f, const Rq&) { return pair(f.state_.pins[1]); }),
        Row::in(kPwmOutput, 3000).from_sub_version(25).by([](Fw& f, const Rq&) { return pair(f.state_.pins[2]); }),
        Row::out(kStartNPwmOutputs, 0).any_index().from_protocol(1).by([](Fw& f, const Rq& r) {
            // value supplies the high 16 bits and index the low 16 bits of the pulse count, so
            // value 1 with index 0 emits 65536 pulses.
            f.emit_pulses(static_cast<uint64_t>(r.value) << 16 | r.index);
            return done();
        }),
        Row::out(kSyncPulseCounter, 0).from_protocol(1).by([](Fw& f, const Rq&) {
            f.state_.pulse_counter = 0;
            return done();
        }),
        Row::in(kSyncPulseCounter, 0).from_protocol(1).by([](Fw& f, const Rq&) {
            // Each injected failing read stalls once and uses up one from the count, then reads
            // succeed again.
            if (f.state_.failing_counter_reads > 0) {
                --f.state_.failing_counter_reads;
                return ControlReply::stall();
            }
            return u64(f.state_.pulse_counter);
        }),
        Row::out(kSensorGroup, 0).by([](Fw& f, const Rq& r) {
            f.state_.sensor_group = r.value;
            return done();
        }),
        Row::in(kSensorGroup, 0).by([](Fw& f, const Rq&) { return pair(f.state_.sensor_group); }),
        // Radio addresses, expected sync step, RF power.
        Row::out(kRadioBlockAddresses, 0).by([](Fw& f, const Rq& r) {
            // Two 32-bit words are taken from bytes 0 and 4 of the data stage. The channels and
            // pipe counts below use the same layout.
            f.state_.blocks = {le32(r.data, 0), le32(r.data, 4)};
            return done();
        }),
        Row::in(kRadioBlockAddresses, 0).by([](Fw& f, const Rq&) {
            return pair(f.state_.blocks[0], f.state_.blocks[1]);
        }),
        Row::out(kRadioBlockAddresses, 1).from_sub_version(10).by([](Fw& f, const Rq& r) {
            f.state_.expected_sync_delta = r.value;
            return done();
        }),
        Row::in(kRadioBlockAddresses, 1).from_sub_version(10).by([](Fw& f, const Rq&) {
            return pair(f.state_.expected_sync_delta);
        }),
        Row::out(kRadioBlockAddresses, 2).indices(2, 3).from_sub_version(16).by([](Fw& f, const Rq& r) {
            f.state_.rf_power[r.index - 2u] = r.value;
            return done();
        }),
        Row::out(kRadioChannels, 0).by([](Fw& f, const Rq& r) {
            f.state_.channels = {le32(r.data, 0), le32(r.data, 4)};
            return done();
        }),
        Row::in(kRadioChannels, 0).by([](Fw& f, const Rq&) {
            return pair(f.state_.channels[0], f.state_.channels[1]);
        }),
        // Pipe counts, pipe mappings, timing mode.
        Row::out(kRadioPipeCounts, 0).by([](Fw& f, const Rq& r) {
            f.state_.pipe_counts = {le32(r.data, 0), le32(r.data, 4)};
            return done();
        }),
        Row::in(kRadioPipeCounts, 0).by([](Fw& f, const Rq&) {
            return pair(f.state_.pipe_counts[0], f.state_.pipe_counts[1]);
        }),
        Row::out(kRadioPipeCounts, 1).from_sub_version(4).by([](Fw& f, const Rq& r) {
            // Pipe mappings exist for values 0 to 5; higher values are refused before the array is
            // touched.
            if (r.value > 5) return f.refuse(r);
            f.state_.pipe_mappings[r.value] = le32(r.data, 0);
            return done();
        }),
        Row::in(kRadioPipeCounts, 1).from_sub_version(4).by([](Fw& f, const Rq& r) {
            if (r.value > 5) return f.refuse(r);
            return pair(f.state_.pipe_mappings[r.value]);
        }),
        Row::out(kRadioPipeCounts, 2).from_sub_version(18).by([](Fw& f, const Rq& r) {
            f.state_.timing_mode = r.value;
            return done();
        }),
        Row::out(kSyncSubtractor, 0).by([](Fw& f, const Rq& r) {
            f.state_.subtractor = le64(r.data);
            // Every load is logged with its bus time, next to the stored value.
            f.state_.subtractor_loads.push_back({f.state_.subtractor, f.now_us()});
            return done();
        }),
        Row::in(kSyncSubtractor, 0).by([](Fw& f, const Rq&) { return u64(f.state_.subtractor); }),
        // Latency and minimum sync value.
        Row::out(kMaxLatency, 0).by([](Fw& f, const Rq& r) {
            f.state_.max_latency_seconds = r.value;
            return done();
        }),
        Row::out(kMaxLatency, 32).from_sub_version(30).by([](Fw& f, const Rq& r) {
            f.state_.minimum_sync_value = le64(r.data);
            return done();
        }),
        Row::in(kMaxLatency, 32).from_sub_version(30).by([](Fw& f, const Rq&) {
            return u64(f.state_.minimum_sync_value);
        }),
        Row::in(kMaxLatency, 1).indices(1, 6).from_sub_version(28).by([](Fw& f, const Rq& r) {
            // Indices 1 to 6 select monitor_latency[index − 1].
            return u64(static_cast<uint64_t>(f.state_.monitor_latency[r.index - 1u]));
        }),
        Row::out(kSyncValue, 0).by([](Fw& f, const Rq& r) {
            // The clock is loaded before it is logged, and the stream is told only afterwards, so
            // the stream sees the new clock.
            f.set_sync_value(le64(r.data));
            f.state_.sync_loads.push_back({le64(r.data), f.now_us()});
            f.stream_->on_clock_loaded();
            return done();
        }),
        Row::in(kSyncValue, 0).by([](Fw& f, const Rq&) { return u64(f.sync_value()); }),
        Row::out(kFlushPacketFifo, 0).by([](Fw& f, const Rq&) {
            ++f.state_.fifo_flushes;
            // The flush is counted, then the stream's pending data is dropped.
            f.stream_->flush();
            return done();
        }),
        Row::in(kFlushPacketFifo, 0).from_sub_version(21).by([](Fw& f, const Rq&) {
            return pair(f.state_.flush_completes ? 1u : 0u);
        }),
        // Radio configuration.
        Row::out(kWirelessConfigUpdate, 0).by([](Fw& f, const Rq&) { return f.apply_radio(0); }),
        Row::out(kWirelessConfigUpdate, 2).by([](Fw& f, const Rq&) { return f.apply_radio(2); }),
        Row::out(kWirelessConfigUpdate, 1).from_sub_version(13).by([](Fw& f, const Rq&) {
            f.state_.wireless_disabled = true;
            f.stream_->on_radio(false);
            return done();
        }),
        Row::in(kWirelessConfigUpdate, 0).from_sub_version(23).by([](Fw& f, const Rq&) {
            return pair(f.state_.config_update_done);
        }),
        Row::out(kApGroup, 0).by([](Fw& f, const Rq& r) {
            f.state_.ap_group = r.value;
            return done();
        }),
        Row::in(kApGroup, 0).by([](Fw& f, const Rq&) { return pair(f.state_.ap_group); }),
        Row::out(kRequestedDeviceState, 0).by([](Fw& f, const Rq& r) {
            f.state_.requested_device_state = r.value;
            f.stream_->on_device_state(r.value);
            return done();
        }),
        Row::out(kVerboseEvents, 0).from_sub_version(2).by([](Fw& f, const Rq& r) { return f.verbose(r); }),
        Row::out(kVerboseEvents, 1).from_sub_version(7).by([](Fw& f, const Rq& r) { return f.verbose(r); }),
        Row::out(kVerboseEvents, 3).from_sub_version(9).by([](Fw& f, const Rq& r) { return f.verbose(r); }),
        Row::out(kHostLibraryVersion, 0).from_sub_version(8).by([](Fw& f, const Rq& r) {
            // The host's version is stored, but the IN direction of the same request answers with
            // min_host_version instead.
            f.state_.host_library_version = le64(r.data);
            return done();
        }),
        Row::in(kHostLibraryVersion, 0).from_protocol(1).by([](Fw& f, const Rq&) {
            return u64(f.state_.min_host_version);
        }),
        Row::out(kResetInto, 0).from_protocol(1).by([](Fw& f, const Rq& r) { return f.reset_into(r); }),
        Row::in(kSupportedFeatures, 0).from_protocol(2).by([](Fw& f, const Rq&) { return u64(f.state_.sub_version); }),
        // Miscellaneous.
        Row::out(kMisc, 1).from_sub_version(3).by([](Fw& f, const Rq&) {
            ++f.state_.command_buffer_flushes;
            f.empty_command_buffer();
            return done();
        }),
        Row::out(kMisc, 2).from_sub_version(12).by([](Fw& f, const Rq& r) {
            f.state_.memory_address = le32(r.data, 0);
            return done();
        }),
        Row::in(kMisc, 2).from_sub_version(12).by(
            [](Fw& f, const Rq&) { return pair(f.state_.memory[f.state_.memory_address]); }),
        Row::out(kMisc, 3).from_sub_version(12).by([](Fw& f, const Rq& r) {
            f.state_.memory[f.state_.memory_address] = le32(r.data, 0);
            return done();
        }),
        Row::in(kMisc, 4).from_sub_version(15).by(
            [](Fw& f, const Rq&) { return pair(f.state_.paired_counters[0], f.state_.paired_counters[1]); }),
        Row::in(kMisc, 5).indices(5, 6).from_sub_version(20).by([](Fw& f, const Rq& r) {
            // Index 5 reads radio 1 and index 6 reads radio 2, and value selects the register.
            auto& registers = r.index == 5 ? f.state_.radio1_registers : f.state_.radio2_registers;
            const auto& v = registers[r.value];
            return pair(v[0], v[1]);
        }),
        Row::out(kMisc, 7).from_sub_version(26).by([](Fw& f, const Rq& r) {
            // Only a value of exactly 1 turns this on; any other value turns it off.
            f.state_.misc_index7 = r.value == 1;
            return done();
        }),
        Row::out(kMisc, 8).from_sub_version(27).by([](Fw& f, const Rq& r) {
            f.state_.candidate_firmware = le64(r.data);
            return done();
        }),
        Row::in(kMisc, 8).from_sub_version(27).by([](Fw& f, const Rq&) { return pair(f.state_.candidate_ok); }),
        Row::in(kMisc, 9).indices(9, 11).from_sub_version(29).by(
            [](Fw& f, const Rq& r) { return pair(f.state_.mem_check[r.index - 9u]); }),
    };

    // The ungated rows always pass. Sub-version gates use the effective sub-version, so they fail
    // below protocol 2. The final return covers a gate value outside the enum.
    static bool serves(const Fw& f, const Row& row) {
        switch (row.gate) {
            case Gate::None: return true;
            case Gate::SubVersion: return f.effective_sub_version() >= row.least;
            case Gate::Protocol: return f.config().device_protocol >= row.least;
        }
        return false;
    }
};

ControlReply AccessPointV1Firmware::vendor_request(const ControlRequest& rq) {
    // A request with no matching row, or whose row's gate is not met, is refused: it stalls and is
    // logged as a gate violation.
    const auto match = find_request(AccessPointV1Requests::kRows, control_key(rq));
    if (match.result != Match::Found || !AccessPointV1Requests::serves(*this, *match.row)) return refuse(rq);
    return match.row->handler(*this, rq);
}

ControlReply AccessPointV1Firmware::apply_radio(uint32_t mode) {
    // The mode and the count are recorded, the radio is re-enabled, and the stream is told the
    // radio is on.
    state_.apply_mode = mode;
    ++state_.applies;
    state_.wireless_disabled = false;
    stream_->on_radio(true);
    return ControlReply::ok();
}

ControlReply AccessPointV1Firmware::verbose(const ControlRequest& request) {
    // Settings are keyed by the request's index: 0, 1 or 3 from the rows.
    state_.verbose[request.index] = request.value;
    return ControlReply::ok();
}

ControlReply AccessPointV1Firmware::reset_into(const ControlRequest& request) {
    // Only modes 1 to 3 are accepted; any other value is refused.
    if (request.value < 1 || request.value > 3) return refuse(request);
    reset_into_mode(request.value);
    return ControlReply::ok();
}

void AccessPointV1Firmware::reset_into_mode(uint32_t mode) {
    state_.resets.push_back(mode);
    // Mode 3 is logged but leaves state_.mode unchanged, so kGetMode keeps reporting the earlier
    // mode. The reset is scheduled 1 ms ahead so that this reply completes before the device drops
    // off the bus.
    if (mode != 3) state_.mode = mode;
    // The device leaves once the command has been taken and comes back in its new mode.
    schedule(1'000, [this] { reenumerate(kResetAbsenceUs); });
}

void AccessPointV1Firmware::emit_pulses(uint64_t n) {
    // Emitted pulses are counted on this device alone. Each device that hears them adds n minus
    // its missed pulses, never below zero, and only while it is on the sync cable: with n = 10,
    // three missed adds 7 and fifteen missed adds 0.
    state_.pulses_emitted += n;
    auto hear = [n](State& s) {
        if (s.on_sync_cable) s.pulse_counter += n - std::min(n, s.pulses_missed);
    };
    // With no cable, only this device hears its own pulses. With a cable, every member does, this
    // one included, since joining adds it to the shared list.
    if (cable_ == nullptr) {
        hear(state_);
        return;
    }
    for (AccessPointV1Firmware* member : *cable_) hear(member->state_);
}

void AccessPointV1Firmware::connect_sync_cable(std::shared_ptr<std::vector<AccessPointV1Firmware*>> cable) {
    cable_ = std::move(cable);
    // Every device joined to the same cable holds the same shared list and appends itself to it.
    cable_->push_back(this);
}

AccessPointV1Firmware::~AccessPointV1Firmware() {
    // The destructor removes this device from the cable, so other members' emit_pulses never reach
    // a destroyed device.
    if (cable_ != nullptr) std::erase(*cable_, this);
}

// Flushing the command buffer drops any IN data still queued on endpoint 0x82.
void AccessPointV1Firmware::empty_command_buffer() { clear_in(0x82); }

}  // namespace wmtk::emu
