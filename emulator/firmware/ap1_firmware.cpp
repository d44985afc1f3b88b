// The emulated first-generation access point's vendor requests.
#include "firmware/ap1_firmware.h"

#include "firmware/ap1_stream.h"
#include "firmware/ap1_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace wmtk::emu {

namespace {

constexpr uint64_t kCountsPerSecond = 2560;
constexpr uint16_t kAnyIndex = 0xFFFF;  // as an index bound: every index up to it
constexpr uint16_t kCommitIndex = 0xFFFF;
// A reset takes the device off the bus for this long.
constexpr uint64_t kResetAbsenceUs = 2'000'000;
constexpr uint32_t kMaxSamplesPerTransfer = 512;

enum class Dir : uint8_t { Out, In };
// Who may be sent a request: everyone, from a sub-version on, from a bDeviceProtocol on.
enum class Gate : uint8_t { None, Sub, Protocol };

uint64_t le64(const Bytes& data) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8 && i < data.size(); ++i) v |= static_cast<uint64_t>(data[i]) << (8 * i);
    return v;
}
uint32_t le32(const Bytes& data, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && at + i < data.size(); ++i) v |= static_cast<uint32_t>(data[at + i]) << (8 * i);
    return v;
}
ControlReply u64(uint64_t v) {
    Bytes b(8);
    for (int i = 0; i < 8; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    return ControlReply::ok(std::move(b));
}
ControlReply pair(uint32_t first, uint32_t second = 0) {
    return u64(static_cast<uint64_t>(first) | static_cast<uint64_t>(second) << 32);
}
ControlReply done() { return ControlReply::ok(); }

}  // namespace

DeviceConfig AccessPointV1Firmware::defaults() {
    DeviceConfig c = AccessPointV1::defaults();
    c.device_protocol = 2;
    return c;
}

AccessPointV1Firmware::AccessPointV1Firmware(DeviceConfig config)
    : AccessPointV1(std::move(config)),
      text_(std::make_unique<AccessPointV1Text>(*this)),
      stream_(std::make_unique<AccessPointV1Stream>(*this)) {}

void AccessPointV1Firmware::on_in_wait(uint8_t endpoint) {
    if (endpoint == AccessPointV1Stream::kEndpoint) stream_->on_in_wait();
    Device::on_in_wait(endpoint);
}

uint64_t AccessPointV1Firmware::sync_value() const {
    const uint64_t counts = now_us() * kCountsPerSecond / 1'000'000u;
    return static_cast<uint64_t>(static_cast<int64_t>(counts) + clock_offset_);
}

void AccessPointV1Firmware::set_sync_value(uint64_t value) {
    const uint64_t counts = now_us() * kCountsPerSecond / 1'000'000u;
    clock_offset_ = static_cast<int64_t>(value) - static_cast<int64_t>(counts);
}

uint64_t AccessPointV1Firmware::effective_sub_version() const {
    return config().device_protocol >= 2 ? state_.sub_version : 0;
}

ControlReply AccessPointV1Firmware::on_control(const ControlRequest& request) {
    // A handler a test sets wins over the firmware.
    if (has_control_handler()) return Device::on_control(request);
    for (Stall& s : stalls_) {
        if (s.count == 0 || s.request != request.request || s.index != request.index) continue;
        if (s.count > 0) --s.count;
        return ControlReply::stall();
    }
    return vendor_request(request);
}

ControlReply AccessPointV1Firmware::refuse(const ControlRequest& request) {
    char text[96];
    std::snprintf(text, sizeof text, "%s %u value %u index %u", request.device_to_host() ? "IN" : "OUT",
                  request.request, request.value, request.index);
    gate_violations_.emplace_back(text);
    return ControlReply::stall();
}

ControlReply AccessPointV1Firmware::vendor_request(const ControlRequest& rq) {
    using Fw = AccessPointV1Firmware;
    using Handler = ControlReply (*)(Fw&, const ControlRequest&);
    struct Row {
        uint8_t request;
        Dir dir;
        uint16_t index_from;
        uint16_t index_to;
        Gate gate;
        uint64_t least;
        Handler handler;
    };
    // One row per sub-function; a request that matches no row is never sent by the host.
    static constexpr Row kRows[] = {
        {1, Dir::Out, 0, 0, Gate::None, 0, [](Fw& f, const ControlRequest& r) {
             f.state_.single_ap_mode = r.value;
             return done();
         }},
        {1, Dir::In, 0, 0, Gate::Sub, 22, [](Fw& f, const ControlRequest&) { return pair(f.state_.single_ap_mode); }},
        {2, Dir::Out, 0, kAnyIndex, Gate::None, 0, [](Fw& f, const ControlRequest& r) {
             f.state_.warning_threshold = static_cast<uint32_t>(r.value) << 16 | r.index;
             return done();
         }},
        {3, Dir::Out, 0, kAnyIndex, Gate::None, 0, [](Fw& f, const ControlRequest& r) {
             f.state_.error_threshold = static_cast<uint32_t>(r.value) << 16 | r.index;
             return done();
         }},
        {4, Dir::In, 0, 0, Gate::Protocol, 2, [](Fw& f, const ControlRequest&) { return pair(f.state_.mode); }},
        {5, Dir::In, 0, 0, Gate::Protocol, 1, [](Fw& f, const ControlRequest&) { return u64(f.state_.firmware_version); }},
        // Identity and information block.
        {6, Dir::In, 0, 0, Gate::None, 0,
         [](Fw& f, const ControlRequest&) { return pair(f.state_.id, f.state_.board_version); }},
        {6, Dir::Out, 0, 0, Gate::Sub, 6, [](Fw& f, const ControlRequest& r) {
             f.state_.id = le32(r.data, 0);
             return done();
         }},
        {6, Dir::In, 1, 1, Gate::Sub, 5, [](Fw& f, const ControlRequest& r) {
             if (r.value > 1) return f.refuse(r);
             return ControlReply::ok(Bytes(f.state_.case_id.begin() + r.value * 8, f.state_.case_id.begin() + r.value * 8 + 8));
         }},
        {6, Dir::Out, 1, 1, Gate::Sub, 6, [](Fw& f, const ControlRequest& r) {
             if (r.value > 1) return f.refuse(r);
             for (size_t i = 0; i < 8; ++i) f.state_.case_id[r.value * 8 + i] = i < r.data.size() ? r.data[i] : 0;
             return done();
         }},
        {6, Dir::Out, 2, 4, Gate::Sub, 6, [](Fw& f, const ControlRequest& r) {
             f.state_.led_scalars[r.index - 2u] = r.value;
             return done();
         }},
        {6, Dir::Out, 5, 5, Gate::Sub, 17, [](Fw& f, const ControlRequest& r) {
             if (r.value > kMaxSamplesPerTransfer) return f.refuse(r);
             f.state_.samples_per_transfer = r.value;
             return done();
         }},
        {6, Dir::In, 5, 5, Gate::Sub, 17,
         [](Fw& f, const ControlRequest&) { return pair(f.state_.samples_per_transfer); }},
        {6, Dir::Out, kCommitIndex, kCommitIndex, Gate::Sub, 6, [](Fw& f, const ControlRequest&) {
             ++f.state_.commits;
             return done();
         }},
        {6, Dir::In, kCommitIndex, kCommitIndex, Gate::Sub, 6,
         [](Fw& f, const ControlRequest&) { return pair(f.state_.commit_result); }},
        // LEDs.
        {7, Dir::Out, 0, 0, Gate::None, 0, [](Fw& f, const ControlRequest&) {
             f.state_.led_override = 0;
             ++f.state_.blink_enables;
             return done();
         }},
        {7, Dir::Out, 2, 2, Gate::Sub, 14, [](Fw& f, const ControlRequest& r) {
             f.state_.led_override = r.value;
             return done();
         }},
        {7, Dir::In, 1, 1, Gate::Sub, 8,
         [](Fw& f, const ControlRequest&) { return pair(f.state_.streaming_status, f.state_.pipe_flags); }},
        // PWM and pins.
        {8, Dir::Out, 0, 0, Gate::None, 0, [](Fw& f, const ControlRequest& r) {
             f.state_.pwm_running = r.value != 0;
             if (r.value != 0) f.state_.pwm_starts.push_back(f.now_us());
             return done();
         }},
        {8, Dir::Out, 1000, 1000, Gate::Sub, 19, [](Fw& f, const ControlRequest& r) {
             f.state_.pins[0] = r.value;
             return done();
         }},
        {8, Dir::Out, 2000, 2000, Gate::Sub, 24, [](Fw& f, const ControlRequest& r) {
             f.state_.pins[1] = r.value;
             return done();
         }},
        {8, Dir::In, 1000, 1000, Gate::Sub, 19, [](Fw& f, const ControlRequest&) { return pair(f.state_.pins[0]); }},
        {8, Dir::In, 2000, 2000, Gate::Sub, 24, [](Fw& f, const ControlRequest&) { return pair(f.state_.pins[1]); }},
        {8, Dir::In, 3000, 3000, Gate::Sub, 25, [](Fw& f, const ControlRequest&) { return pair(f.state_.pins[2]); }},
        {10, Dir::Out, 0, kAnyIndex, Gate::Protocol, 1, [](Fw& f, const ControlRequest& r) {
             f.emit_pulses(static_cast<uint64_t>(r.value) << 16 | r.index);
             return done();
         }},
        {11, Dir::Out, 0, 0, Gate::Protocol, 1, [](Fw& f, const ControlRequest&) {
             f.state_.pulse_counter = 0;
             return done();
         }},
        {11, Dir::In, 0, 0, Gate::Protocol, 1, [](Fw& f, const ControlRequest&) {
             if (f.state_.failing_counter_reads > 0) {
                 --f.state_.failing_counter_reads;
                 return ControlReply::stall();
             }
             return u64(f.state_.pulse_counter);
         }},
        {13, Dir::Out, 0, 0, Gate::None, 0, [](Fw& f, const ControlRequest& r) {
             f.state_.sensor_group = r.value;
             return done();
         }},
        {13, Dir::In, 0, 0, Gate::None, 0, [](Fw& f, const ControlRequest&) { return pair(f.state_.sensor_group); }},
        // Radio addresses, expected sync step, RF power.
        {16, Dir::Out, 0, 0, Gate::None, 0, [](Fw& f, const ControlRequest& r) {
             f.state_.blocks = {le32(r.data, 0), le32(r.data, 4)};
             return done();
         }},
        {16, Dir::In, 0, 0, Gate::None, 0,
         [](Fw& f, const ControlRequest&) { return pair(f.state_.blocks[0], f.state_.blocks[1]); }},
        {16, Dir::Out, 1, 1, Gate::Sub, 10, [](Fw& f, const ControlRequest& r) {
             f.state_.expected_sync_delta = r.value;
             return done();
         }},
        {16, Dir::In, 1, 1, Gate::Sub, 10,
         [](Fw& f, const ControlRequest&) { return pair(f.state_.expected_sync_delta); }},
        {16, Dir::Out, 2, 3, Gate::Sub, 16, [](Fw& f, const ControlRequest& r) {
             f.state_.rf_power[r.index - 2u] = r.value;
             return done();
         }},
        {18, Dir::Out, 0, 0, Gate::None, 0, [](Fw& f, const ControlRequest& r) {
             f.state_.channels = {le32(r.data, 0), le32(r.data, 4)};
             return done();
         }},
        {18, Dir::In, 0, 0, Gate::None, 0,
         [](Fw& f, const ControlRequest&) { return pair(f.state_.channels[0], f.state_.channels[1]); }},
        // Pipe counts, pipe mappings, timing mode.
        {20, Dir::Out, 0, 0, Gate::None, 0, [](Fw& f, const ControlRequest& r) {
             f.state_.pipe_counts = {le32(r.data, 0), le32(r.data, 4)};
             return done();
         }},
        {20, Dir::In, 0, 0, Gate::None, 0,
         [](Fw& f, const ControlRequest&) { return pair(f.state_.pipe_counts[0], f.state_.pipe_counts[1]); }},
        {20, Dir::Out, 1, 1, Gate::Sub, 4, [](Fw& f, const ControlRequest& r) {
             if (r.value > 5) return f.refuse(r);
             f.state_.pipe_mappings[r.value] = le32(r.data, 0);
             return done();
         }},
        {20, Dir::In, 1, 1, Gate::Sub, 4, [](Fw& f, const ControlRequest& r) {
             if (r.value > 5) return f.refuse(r);
             return pair(f.state_.pipe_mappings[r.value]);
         }},
        {20, Dir::Out, 2, 2, Gate::Sub, 18, [](Fw& f, const ControlRequest& r) {
             f.state_.timing_mode = r.value;
             return done();
         }},
        {21, Dir::Out, 0, 0, Gate::None, 0, [](Fw& f, const ControlRequest& r) {
             f.state_.subtractor = le64(r.data);
             f.state_.subtractor_loads.push_back({f.state_.subtractor, f.now_us()});
             return done();
         }},
        {21, Dir::In, 0, 0, Gate::None, 0, [](Fw& f, const ControlRequest&) { return u64(f.state_.subtractor); }},
        // Latency and minimum sync value.
        {23, Dir::Out, 0, 0, Gate::None, 0, [](Fw& f, const ControlRequest& r) {
             f.state_.max_latency_seconds = r.value;
             return done();
         }},
        {23, Dir::Out, 32, 32, Gate::Sub, 30, [](Fw& f, const ControlRequest& r) {
             f.state_.minimum_sync_value = le64(r.data);
             return done();
         }},
        {23, Dir::In, 32, 32, Gate::Sub, 30,
         [](Fw& f, const ControlRequest&) { return u64(f.state_.minimum_sync_value); }},
        {23, Dir::In, 1, 6, Gate::Sub, 28, [](Fw& f, const ControlRequest& r) {
             return u64(static_cast<uint64_t>(f.state_.monitor_latency[r.index - 1u]));
         }},
        {25, Dir::Out, 0, 0, Gate::None, 0, [](Fw& f, const ControlRequest& r) {
             f.set_sync_value(le64(r.data));
             f.state_.sync_loads.push_back({le64(r.data), f.now_us()});
             f.stream_->on_clock_loaded();
             return done();
         }},
        {25, Dir::In, 0, 0, Gate::None, 0, [](Fw& f, const ControlRequest&) { return u64(f.sync_value()); }},
        {27, Dir::Out, 0, 0, Gate::None, 0, [](Fw& f, const ControlRequest&) {
             ++f.state_.fifo_flushes;
             f.stream_->flush();
             return done();
         }},
        {27, Dir::In, 0, 0, Gate::Sub, 21,
         [](Fw& f, const ControlRequest&) { return pair(f.state_.flush_completes ? 1u : 0u); }},
        // Radio configuration.
        {28, Dir::Out, 0, 0, Gate::None, 0, [](Fw& f, const ControlRequest&) { return f.apply_radio(0); }},
        {28, Dir::Out, 2, 2, Gate::None, 0, [](Fw& f, const ControlRequest&) { return f.apply_radio(2); }},
        {28, Dir::Out, 1, 1, Gate::Sub, 13, [](Fw& f, const ControlRequest&) {
             f.state_.wireless_disabled = true;
             f.stream_->on_radio(false);
             return done();
         }},
        {28, Dir::In, 0, 0, Gate::Sub, 23,
         [](Fw& f, const ControlRequest&) { return pair(f.state_.config_update_done); }},
        {30, Dir::Out, 0, 0, Gate::None, 0, [](Fw& f, const ControlRequest& r) {
             f.state_.ap_group = r.value;
             return done();
         }},
        {30, Dir::In, 0, 0, Gate::None, 0, [](Fw& f, const ControlRequest&) { return pair(f.state_.ap_group); }},
        {31, Dir::Out, 0, 0, Gate::None, 0, [](Fw& f, const ControlRequest& r) {
             f.state_.requested_device_state = r.value;
             f.stream_->on_device_state(r.value);
             return done();
         }},
        {33, Dir::Out, 0, 0, Gate::Sub, 2, [](Fw& f, const ControlRequest& r) { return f.verbose(r); }},
        {33, Dir::Out, 1, 1, Gate::Sub, 7, [](Fw& f, const ControlRequest& r) { return f.verbose(r); }},
        {33, Dir::Out, 3, 3, Gate::Sub, 9, [](Fw& f, const ControlRequest& r) { return f.verbose(r); }},
        {34, Dir::Out, 0, 0, Gate::Sub, 8, [](Fw& f, const ControlRequest& r) {
             f.state_.host_library_version = le64(r.data);
             return done();
         }},
        {34, Dir::In, 0, 0, Gate::Protocol, 1,
         [](Fw& f, const ControlRequest&) { return u64(f.state_.min_host_version); }},
        {35, Dir::Out, 0, 0, Gate::Protocol, 1, [](Fw& f, const ControlRequest& r) { return f.reset_into(r); }},
        {36, Dir::In, 0, 0, Gate::Protocol, 2, [](Fw& f, const ControlRequest&) { return u64(f.state_.sub_version); }},
        // Miscellaneous.
        {37, Dir::Out, 1, 1, Gate::Sub, 3, [](Fw& f, const ControlRequest&) {
             ++f.state_.command_buffer_flushes;
             f.empty_command_buffer();
             return done();
         }},
        {37, Dir::Out, 2, 2, Gate::Sub, 12, [](Fw& f, const ControlRequest& r) {
             f.state_.memory_address = le32(r.data, 0);
             return done();
         }},
        {37, Dir::In, 2, 2, Gate::Sub, 12,
         [](Fw& f, const ControlRequest&) { return pair(f.state_.memory[f.state_.memory_address]); }},
        {37, Dir::Out, 3, 3, Gate::Sub, 12, [](Fw& f, const ControlRequest& r) {
             f.state_.memory[f.state_.memory_address] = le32(r.data, 0);
             return done();
         }},
        {37, Dir::In, 4, 4, Gate::Sub, 15, [](Fw& f, const ControlRequest&) {
             return pair(f.state_.paired_counters[0], f.state_.paired_counters[1]);
         }},
        {37, Dir::In, 5, 6, Gate::Sub, 20, [](Fw& f, const ControlRequest& r) {
             auto& registers = r.index == 5 ? f.state_.radio1_registers : f.state_.radio2_registers;
             const auto& v = registers[r.value];
             return pair(v[0], v[1]);
         }},
        {37, Dir::Out, 7, 7, Gate::Sub, 26, [](Fw& f, const ControlRequest& r) {
             f.state_.misc_index7 = r.value == 1;
             return done();
         }},
        {37, Dir::Out, 8, 8, Gate::Sub, 27, [](Fw& f, const ControlRequest& r) {
             f.state_.candidate_firmware = le64(r.data);
             return done();
         }},
        {37, Dir::In, 8, 8, Gate::Sub, 27, [](Fw& f, const ControlRequest&) { return pair(f.state_.candidate_ok); }},
        {37, Dir::In, 9, 11, Gate::Sub, 29,
         [](Fw& f, const ControlRequest& r) { return pair(f.state_.mem_check[r.index - 9u]); }},
    };

    const Dir dir = rq.device_to_host() ? Dir::In : Dir::Out;
    for (const Row& row : kRows) {
        if (row.request != rq.request || row.dir != dir || rq.index < row.index_from || rq.index > row.index_to) {
            continue;
        }
        const bool allowed = row.gate == Gate::None ||
                             (row.gate == Gate::Sub && effective_sub_version() >= row.least) ||
                             (row.gate == Gate::Protocol && config().device_protocol >= row.least);
        if (!allowed) return refuse(rq);
        return row.handler(*this, rq);
    }
    return refuse(rq);
}

ControlReply AccessPointV1Firmware::apply_radio(uint32_t mode) {
    state_.apply_mode = mode;
    ++state_.applies;
    state_.wireless_disabled = false;
    stream_->on_radio(true);
    return ControlReply::ok();
}

ControlReply AccessPointV1Firmware::verbose(const ControlRequest& request) {
    state_.verbose[request.index] = request.value;
    return ControlReply::ok();
}

ControlReply AccessPointV1Firmware::reset_into(const ControlRequest& request) {
    if (request.value < 1 || request.value > 3) return refuse(request);
    reset_into_mode(request.value);
    return ControlReply::ok();
}

void AccessPointV1Firmware::reset_into_mode(uint32_t mode) {
    state_.resets.push_back(mode);
    if (mode != 3) state_.mode = mode;
    // The device leaves once the command has been taken and comes back in its new mode.
    schedule(1'000, [this] { reenumerate(kResetAbsenceUs); });
}

void AccessPointV1Firmware::emit_pulses(uint64_t n) {
    state_.pulses_emitted += n;
    auto hear = [n](State& s) {
        if (s.on_sync_cable) s.pulse_counter += n - std::min(n, s.pulses_missed);
    };
    if (cable_ == nullptr) {
        hear(state_);
        return;
    }
    for (AccessPointV1Firmware* member : *cable_) hear(member->state_);
}

void AccessPointV1Firmware::connect_sync_cable(std::shared_ptr<std::vector<AccessPointV1Firmware*>> cable) {
    cable_ = std::move(cable);
    cable_->push_back(this);
}

AccessPointV1Firmware::~AccessPointV1Firmware() {
    if (cable_ != nullptr) std::erase(*cable_, this);
}

void AccessPointV1Firmware::empty_command_buffer() { clear_in(0x82); }

}  // namespace wmtk::emu
