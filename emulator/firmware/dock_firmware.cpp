// Firmware of the emulated first-generation docking station.
#include "dock_firmware.h"

#include <algorithm>
#include <cstring>

#include "request_rows.h"
#include "sensor_v1_firmware.h"

namespace wmtk::emu {

namespace {

constexpr uint8_t kEpTextOut = 0x08;
constexpr uint8_t kEpTextIn = 0x8B;
constexpr uint8_t kEpLinkOut = 0x0E;
constexpr uint8_t kEpLinkIn = 0x8F;

// Bits on the serial link per byte (start, 8 data, stop).
constexpr uint64_t kBitsPerByte = 10;
// Link bytes travel to the host in packets of at most this many bytes.
constexpr size_t kLinkPacketSize = 64;

// Builds the 8-byte answer for a 32-bit value: the value little-endian in bytes 0 to 3, then
// zeros. For example, 9600 (0x2580) becomes 80 25 00 00 00 00 00 00.
Bytes word32(uint32_t value) {
    Bytes b(8, 0);
    for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    return b;
}

// All eight bytes carry the value, least significant first.
Bytes word64(uint64_t value) {
    Bytes b(8, 0);
    for (int i = 0; i < 8; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    return b;
}

// Reads at most the first four bytes, little-endian; missing bytes count as zero, so an empty
// buffer gives 0.
uint32_t first_word(const Bytes& data) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && i < data.size(); ++i) v |= static_cast<uint32_t>(data[i]) << (8 * i);
    return v;
}

// Time the link takes for `count` bytes at `rate` baud, rounded up.
uint64_t link_time_us(size_t count, uint32_t rate) {
    // Adding rate - 1 before dividing rounds up. One byte at 9600 baud is 10,000,000 / 9600 =
    // 1041.67, giving 1042 us, and 64 bytes give 66667 us. link_write returns before sending
    // anything at rate 0.
    return (static_cast<uint64_t>(count) * kBitsPerByte * 1'000'000u + rate - 1) / rate;
}

enum : uint8_t {
    kRqSubversion = 1,
    kRqSdMode = 2,
    kRqUart = 3,
    kRqDockInfo = 4,
    kRqHardwareVersion = 5,
    kRqFirmwareVersion = 6,
    kRqMode = 7,
    kRqMonitorPresent = 8,
    kRqDockedModuleId = 9,
    kRqPower = 13,
    kRqMinimumHost = 14,
    kRqResetInto = 15,
    kRqMisc = 17,
};

// Index 0xFFFF stays apart from the field indices 0 to 5 that request 4 also uses.
constexpr uint16_t kCommitIndex = 0xFFFF;

}  // namespace

DeviceConfig DockingStationV1Firmware::defaults() {
    DeviceConfig c = DockingStationV1::defaults();
    c.device_protocol = 2;
    c.serial = "1001";
    return c;
}

DockingStationV1Firmware::DockingStationV1Firmware(DeviceConfig config, std::unique_ptr<DockedSensorV1> sensor)
    : DockingStationV1(std::move(config), std::move(sensor)) {}

// The vendor requests, one row per sub-function (request, direction, index range, data it
// carries); anything else stalls, as does a write of less than its 8 bytes.
struct DockingStationV1Requests {
    using Ds = DockingStationV1Firmware;
    using Rq = ControlRequest;
    using Row = RequestRow<ControlReply (*)(Ds&, const Rq&)>;

    // A rate change (value: rate / 100) ends after state().rate_done_after_polls polls of the flag.
    static ControlReply change_rate(Ds& d, const Rq& r) {
        // The value carries the rate in hundreds, so 1152 becomes 115200. The new rate is only
        // held here; link_rate keeps the old one until rate_done applies it.
        d.pending_rate_ = static_cast<uint32_t>(r.value) * 100u;
        d.rate_changing_ = true;
        // polls_left_ counts the done-flag polls still needed; kNever leaves it at -1 for good.
        d.polls_left_ = d.state_.rate_done_after_polls;
        return ControlReply::ok();
    }
    static ControlReply rate_done(Ds& d, const Rq&) {
        // With no change under way, the flag reads done (1).
        if (!d.rate_changing_) return ControlReply::ok(word32(1));
        // kNever is never decremented. Otherwise each poll counts down, and the poll that reaches
        // 0 or below applies the pending rate. With rate_done_after_polls 1 the first poll answers
        // 1; with 3 the first two answer 0; a setting of 0 also finishes on the first poll.
        if (d.polls_left_ != kNever && --d.polls_left_ <= 0) {
            d.rate_changing_ = false;
            d.state_.link_rate = d.pending_rate_;
            return ControlReply::ok(word32(1));
        }
        return ControlReply::ok(word32(0));
    }
    // Case id bytes 0 to 7 (value 0) or 8 to 15 (value 1).
    static ControlReply case_id_half(Ds& d, const Rq& r) {
        // The 16-byte id has only halves 0 and 1; any higher value stalls before the iterators
        // could leave the array.
        if (r.value > 1) return ControlReply::stall();
        const size_t half = r.value;
        Bytes b(d.state_.case_id.begin() + static_cast<long>(8 * half),
                d.state_.case_id.begin() + static_cast<long>(8 * half + 8));
        // The default short_case_id_half of -1 matches no half, so both halves answer all eight
        // bytes.
        if (d.state_.short_case_id_half == static_cast<int>(half)) b.resize(4);
        return ControlReply::ok(std::move(b));
    }
    // A refused commit (commit_result not 0) keeps the station information as it was.
    static ControlReply commit(Ds& d, const Rq&) {
        // The four fields are copied as a group. A field never written still holds pending_'s
        // State default (hardware version 3, zero ids and calibration), and a commit puts that
        // value in place. The answer is ok either way; the host learns of a refusal only by
        // reading the result code.
        if (d.state_.commit_result == 0) {
            d.state_.dock_id = d.pending_.dock_id;
            d.state_.case_id = d.pending_.case_id;
            d.state_.hardware_version = d.pending_.hardware_version;
            d.state_.led_calibration = d.pending_.led_calibration;
        }
        return ControlReply::ok();
    }

    static constexpr Row kRows[] = {
        Row::in(kRqSubversion, 0).any_index().by([](Ds& d, const Rq&) {
            return ControlReply::ok(word64(d.state_.protocol_subversion));
        }),
        Row::out(kRqSdMode, 0).any_index().by([](Ds& d, const Rq& r) {
            // Only recorded, for state() to show.
            d.state_.sd_mode = r.value;
            return ControlReply::ok();
        }),
        // Sensor link: event mode, rate change, rate, done flag.
        Row::out(kRqUart, 0).by([](Ds& d, const Rq& r) {
            // Only index 0 sets the mode; indices 100 to 102 of the same request are the rate rows
            // below.
            d.state_.uart_mode = r.value;
            return ControlReply::ok();
        }),
        Row::out(kRqUart, 101).by(change_rate),
        Row::in(kRqUart, 100).by([](Ds& d, const Rq&) { return ControlReply::ok(word32(d.state_.link_rate)); }),
        Row::in(kRqUart, 102).by(rate_done),
        // Station information: written values take effect with the commit.
        Row::in(kRqDockInfo, kCommitIndex).by([](Ds& d, const Rq&) {
            return ControlReply::ok(word32(d.state_.commit_result));
        }),
        Row::in(kRqDockInfo, 2).by([](Ds& d, const Rq&) {
            return ControlReply::ok(word32(d.state_.hardware_version));
        }),
        Row::in(kRqDockInfo, 1).by(case_id_half),
        Row::out(kRqDockInfo, kCommitIndex).by(commit),
        Row::out(kRqDockInfo, 0).at_least(8).by([](Ds& d, const Rq& r) {
            // Only the first four of the eight bytes count. The value goes to pending_ and shows
            // in answers only after a commit.
            d.pending_.dock_id = first_word(r.data);
            return ControlReply::ok();
        }),
        Row::out(kRqDockInfo, 1).at_least(8).by([](Ds& d, const Rq& r) {
            // Value 0 fills bytes 0 to 7 of the pending id and value 1 fills bytes 8 to 15;
            // at_least(8) ensures that the eight bytes copied exist.
            if (r.value > 1) return ControlReply::stall();
            std::copy(r.data.begin(), r.data.begin() + 8, d.pending_.case_id.begin() + 8 * r.value);
            return ControlReply::ok();
        }),
        Row::out(kRqDockInfo, 2).at_least(8).by([](Ds& d, const Rq& r) {
            d.pending_.hardware_version = first_word(r.data);
            return ControlReply::ok();
        }),
        Row::out(kRqDockInfo, 3).indices(3, 5).at_least(8).by([](Ds& d, const Rq& r) {
            // Indices 3, 4 and 5 map to led_calibration[0], [1] and [2].
            d.pending_.led_calibration[r.index - 3u] = first_word(r.data);
            return ControlReply::ok();
        }),
        Row::in(kRqHardwareVersion, 0).any_index().by([](Ds& d, const Rq&) {
            return ControlReply::ok(word32(d.state_.hardware_version));
        }),
        Row::in(kRqFirmwareVersion, 0).any_index().by([](Ds& d, const Rq&) {
            return ControlReply::ok(word64(d.state_.firmware_version));
        }),
        Row::in(kRqMode, 0).any_index().by([](Ds& d, const Rq&) { return ControlReply::ok(word32(d.state_.mode)); }),
        Row::in(kRqMonitorPresent, 0).by([](Ds& d, const Rq&) {
            return ControlReply::ok(word32(d.state_.monitor_present));
        }),
        Row::in(kRqMonitorPresent, 1).by([](Ds& d, const Rq&) {
            return ControlReply::ok(word32(d.state_.data_forwarding));
        }),
        Row::in(kRqDockedModuleId, 0).any_index().by([](Ds& d, const Rq&) {
            // Derived from the docked sensor rather than read from state alone; see
            // docked_module_id().
            return ControlReply::ok(word32(d.docked_module_id()));
        }),
        Row::in(kRqPower, 0).by([](Ds& d, const Rq&) { return ControlReply::ok(word32(d.state_.power_source)); }),
        Row::in(kRqPower, 1).by([](Ds& d, const Rq&) { return ControlReply::ok(word32(d.state_.usb_millivolts)); }),
        Row::in(kRqPower, 2).by([](Ds& d, const Rq&) {
            return ControlReply::ok(word32(d.state_.external_millivolts));
        }),
        Row::in(kRqMinimumHost, 0).any_index().by([](Ds& d, const Rq&) {
            return ControlReply::ok(word64(d.state_.minimum_host_library_version));
        }),
        Row::out(kRqResetInto, 0).any_index().by([](Ds& d, const Rq& r) {
            // The answer leaves before the station does.
            const uint32_t target = r.value;
            d.schedule(0, [&d, target] { d.reset_into(target); });
            return ControlReply::ok();
        }),
        // Miscellaneous: FIFO flushes, poke, FIFO sizes, debug values.
        Row::out(kRqMisc, 1).by([](Ds& d, const Rq&) {
            // Drops the queued link bytes and everything still being clocked; see flush_link().
            d.flush_link();
            return ControlReply::ok();
        }),
        Row::out(kRqMisc, 2).by([](Ds& d, const Rq&) {
            // Empties both the text reply FIFO and the partly received line, so bytes sent before
            // the flush cannot join the next command.
            d.clear_in(kEpTextIn);
            d.text_line_.clear();
            return ControlReply::ok();
        }),
        Row::out(kRqMisc, 3).at_least(8).by([](Ds& d, const Rq& r) {
            // Each write to index 3 opens a new (address, 0) entry, and index 4 then fills in its
            // value.
            d.state_.pokes.emplace_back(first_word(r.data), 0);
            return ControlReply::ok();
        }),
        Row::out(kRqMisc, 4).at_least(8).by([](Ds& d, const Rq& r) {
            // A value written with no address before it stalls. A second value write replaces the
            // last entry's value.
            if (d.state_.pokes.empty()) return ControlReply::stall();
            d.state_.pokes.back().second = first_word(r.data);
            return ControlReply::ok();
        }),
        Row::in(kRqMisc, 5).indices(5, 8).by([](Ds& d, const Rq& r) {
            // Indices 5 to 8 map onto fifo_sizes[0] to [3].
            return ControlReply::ok(word32(d.state_.fifo_sizes[r.index - 5u]));
        }),
        Row::in(kRqMisc, 0).by([](Ds& d, const Rq& r) {
            // The debug id comes in the request's value, not its index; an unknown id answers 0.
            auto it = d.state_.debug_values.find(r.value);
            return ControlReply::ok(word32(it == d.state_.debug_values.end() ? 0 : it->second));
        }),
    };
};

ControlReply DockingStationV1Firmware::on_control(const ControlRequest& rq) {
    const auto match = find_request(DockingStationV1Requests::kRows, control_key(rq));
    // Every lookup result other than Found stalls; the rows then stall on their own for values
    // they refuse.
    if (match.result != Match::Found) return ControlReply::stall();
    return match.row->handler(*this, rq);
}

void DockingStationV1Firmware::on_bulk_out(uint8_t endpoint, std::span<const uint8_t> data) {
    // Bulk data on any other endpoint is ignored.
    if (endpoint == kEpLinkOut) {
        link_write(data);
    } else if (endpoint == kEpTextOut) {
        text_write(data);
    }
}

void DockingStationV1Firmware::on_plug() {
    // A replug puts the link back at 9600 baud and cancels any rate change under way. The
    // generation bump makes every echo, answer or forward scheduled before it drop itself when it
    // fires.
    state_.link_rate = 9600;
    rate_changing_ = false;
    link_free_at_us_ = 0;
    ++link_generation_;
    text_line_.clear();
}

uint64_t DockingStationV1Firmware::link_send(Bytes bytes, uint64_t not_before_us) {
    // The station forwards what the link clocks in one USB packet at a time.
    uint64_t start = std::max({now_us(), link_free_at_us_, not_before_us});
    const uint64_t generation = link_generation_;
    // Each packet of at most 64 bytes is delivered when its last byte is clocked in. For example,
    // 130 bytes at 9600 baud leave as 64, 64 and 2 bytes at start + 66667, + 133334 and + 135418
    // us.
    for (size_t offset = 0; offset < bytes.size(); offset += kLinkPacketSize) {
        const size_t n = std::min(kLinkPacketSize, bytes.size() - offset);
        const uint64_t done = start + link_time_us(n, state_.link_rate);
        Bytes packet(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + n));
        // The delay is relative (done minus now); done is never before now because start is at
        // least now_us(). The captured generation drops the packet if the link was flushed or
        // replugged in the meantime.
        schedule(done - now_us(), [this, generation, p = std::move(packet)]() mutable {
            if (generation == link_generation_) deliver_in(kEpLinkIn, std::move(p));
        });
        start = done;
    }
    // Later sends queue behind this one, and the return value is the time its last byte is out.
    link_free_at_us_ = start;
    return start;
}

uint32_t DockingStationV1Firmware::docked_module_id() const {
    const DockedSensorV1* sensor = docked_sensor();
    // With no docked sensor the answer is 0. A SensorV1Firmware model reports its own device id;
    // any other sensor reports the configured state value.
    if (sensor == nullptr) return 0;
    if (const auto* fw = dynamic_cast<const SensorV1Firmware*>(sensor)) return fw->state().device_id;
    return state_.docked_module_id;
}

void DockingStationV1Firmware::link_write(std::span<const uint8_t> data) {
    // With the link off (rate 0) or an empty write, there is no echo and nothing reaches the
    // sensor.
    if (state_.link_rate == 0 || data.empty()) return;
    // A dropped echo consumes one whole write; the sensor does not get those bytes either.
    if (link_faults_.dropped_echoes > 0) {
        --link_faults_.dropped_echoes;
        return;
    }
    Bytes echo(data.begin(), data.end());
    // The wrong-echo fault hits one write only: the byte at that position has all its bits
    // flipped. A position past the end of this write clears the fault without changing anything.
    if (link_faults_.wrong_echo_at >= 0) {
        if (static_cast<size_t>(link_faults_.wrong_echo_at) < echo.size()) echo[link_faults_.wrong_echo_at] ^= 0xFF;
        link_faults_.wrong_echo_at = -1;
    }
    // The echo goes out first, and its finish time is when the sensor is handed the bytes, so the
    // echo precedes any answer.
    const uint64_t clocked_in = link_send(std::move(echo), 0);
    DockedSensorV1* sensor = docked_sensor();
    if (sensor == nullptr) return;
    const uint64_t generation = link_generation_;
    // The sensor receives the bytes as written, not the echo with its fault.
    const Bytes sent(data.begin(), data.end());
    schedule(clocked_in - now_us(), [this, generation, sensor, sent] {
        // The forward is dropped if the link was flushed or replugged, or if another sensor (or
        // none) is docked by then.
        if (generation != link_generation_ || sensor != docked_sensor()) return;
        std::vector<DockedSensorV1::Output> answers;
        sensor->receive(sent, answers);
        // Each answer waits its own delay after the sensor got the bytes, then queues behind
        // whatever the link is still sending.
        for (DockedSensorV1::Output& a : answers) link_send(std::move(a.bytes), now_us() + a.delay_us);
    });
}

void DockingStationV1Firmware::flush_link() {
    // Bumping the generation cancels every packet and sensor forward already scheduled; the link
    // is then free from this moment.
    ++link_generation_;
    clear_in(kEpLinkIn);
    link_free_at_us_ = now_us();
}

void DockingStationV1Firmware::text_write(std::span<const uint8_t> data) {
    for (uint8_t b : data) {
        // NUL bytes are dropped even in the middle of a line.
        if (b == 0) continue;
        // Either line end finishes a line, so "\r\n" ends the line and then meets an empty one,
        // which is not a command. Bytes after the last line end wait in text_line_ for the next
        // write.
        if (b == '\n' || b == '\r') {
            if (!text_line_.empty()) text_command(text_line_);
            text_line_.clear();
            continue;
        }
        text_line_.push_back(static_cast<char>(b));
    }
}

void DockingStationV1Firmware::text_command(const std::string& line) {
    // Every line is logged, including one answered by an override.
    text_commands_.push_back(line);
    // An override replaces the built-in answer of any line, including the reset commands, which
    // then do not reset.
    if (auto it = text_overrides_.find(line); it != text_overrides_.end()) {
        deliver_in(kEpTextIn, bytes(it->second));
        return;
    }
    if (line == "mode") {
        // Mode 1 answers bootloader; every other mode answers firmware.
        deliver_in(kEpTextIn, bytes(state_.mode == 1 ? "bootloader\r\nOK\r\n" : "firmware\r\nOK\r\n"));
    } else if (line == "version") {
        deliver_in(kEpTextIn, bytes(std::to_string(state_.firmware_version) + "-dock\r\nOK\r\n"));
    } else if (line == "resetintofirmware" || line == "resetintobootloader") {
        // The command's transfer completes before the station leaves.
        const uint32_t target = line == "resetintofirmware" ? 1 : 0;
        schedule(0, [this, target] { reset_into(target); });
    } else {
        deliver_in(kEpTextIn, bytes("ERROR unknown command\r\n"));
    }
}

void DockingStationV1Firmware::reset_into(uint32_t target) {
    resets_.push_back(target);
    // Target 0 enters the bootloader (mode 1) and target 1 the firmware (mode 2). Any other target
    // is logged and re-enumerates with the mode unchanged.
    if (target == 0) state_.mode = 1;
    if (target == 1) state_.mode = 2;
    reenumerate(state_.reset_delay_us);
}

}  // namespace wmtk::emu
