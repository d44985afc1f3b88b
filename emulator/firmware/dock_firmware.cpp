// Firmware of the emulated first-generation docking station.
#include "dock_firmware.h"

#include <algorithm>
#include <cstring>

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

Bytes word32(uint32_t value) {
    Bytes b(8, 0);
    for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    return b;
}

Bytes word64(uint64_t value) {
    Bytes b(8, 0);
    for (int i = 0; i < 8; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    return b;
}

uint32_t first_word(const Bytes& data) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && i < data.size(); ++i) v |= static_cast<uint32_t>(data[i]) << (8 * i);
    return v;
}

// Time the link takes for `count` bytes at `rate` baud, rounded up.
uint64_t link_time_us(size_t count, uint32_t rate) {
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

}  // namespace

DeviceConfig DockingStationV1Firmware::defaults() {
    DeviceConfig c = DockingStationV1::defaults();
    c.device_protocol = 2;
    c.serial = "1001";
    return c;
}

DockingStationV1Firmware::DockingStationV1Firmware(DeviceConfig config, std::unique_ptr<DockedSensorV1> sensor)
    : DockingStationV1(std::move(config), std::move(sensor)) {}

ControlReply DockingStationV1Firmware::on_control(const ControlRequest& rq) {
    const bool in = rq.device_to_host();
    switch (rq.request) {
        case kRqSubversion:
            if (in) return ControlReply::ok(word64(state_.protocol_subversion));
            break;
        case kRqSdMode:
            if (!in) {
                state_.sd_mode = rq.value;
                return ControlReply::ok();
            }
            break;
        case kRqUart:
            return uart(rq);
        case kRqDockInfo:
            return dock_info(rq);
        case kRqHardwareVersion:
            if (in) return ControlReply::ok(word32(state_.hardware_version));
            break;
        case kRqFirmwareVersion:
            if (in) return ControlReply::ok(word64(state_.firmware_version));
            break;
        case kRqMode:
            if (in) return ControlReply::ok(word32(state_.mode));
            break;
        case kRqMonitorPresent:
            if (in && rq.index == 0) return ControlReply::ok(word32(state_.monitor_present));
            if (in && rq.index == 1) return ControlReply::ok(word32(state_.data_forwarding));
            break;
        case kRqDockedModuleId:
            if (in) return ControlReply::ok(word32(docked_module_id()));
            break;
        case kRqPower:
            if (in && rq.index == 0) return ControlReply::ok(word32(state_.power_source));
            if (in && rq.index == 1) return ControlReply::ok(word32(state_.usb_millivolts));
            if (in && rq.index == 2) return ControlReply::ok(word32(state_.external_millivolts));
            break;
        case kRqMinimumHost:
            if (in) return ControlReply::ok(word64(state_.minimum_host_library_version));
            break;
        case kRqResetInto:
            if (!in) {
                // The answer leaves before the station does.
                const uint32_t target = rq.value;
                schedule(0, [this, target] { reset_into(target); });
                return ControlReply::ok();
            }
            break;
        case kRqMisc:
            return misc(rq);
        default:
            break;
    }
    return ControlReply::stall();
}

ControlReply DockingStationV1Firmware::uart(const ControlRequest& rq) {
    if (!rq.device_to_host()) {
        if (rq.index == 0) {
            state_.uart_mode = rq.value;
            return ControlReply::ok();
        }
        if (rq.index == 101) {
            pending_rate_ = static_cast<uint32_t>(rq.value) * 100u;
            rate_changing_ = true;
            polls_left_ = state_.rate_done_after_polls;
            return ControlReply::ok();
        }
        return ControlReply::stall();
    }
    if (rq.index == 100) return ControlReply::ok(word32(state_.link_rate));
    if (rq.index == 102) {
        if (!rate_changing_) return ControlReply::ok(word32(1));
        if (polls_left_ != kNever && --polls_left_ <= 0) {
            rate_changing_ = false;
            state_.link_rate = pending_rate_;
            return ControlReply::ok(word32(1));
        }
        return ControlReply::ok(word32(0));
    }
    return ControlReply::stall();
}

ControlReply DockingStationV1Firmware::dock_info(const ControlRequest& rq) {
    if (rq.device_to_host()) {
        if (rq.index == 0xFFFF) return ControlReply::ok(word32(state_.commit_result));
        if (rq.index == 2) return ControlReply::ok(word32(state_.hardware_version));
        if (rq.index == 1 && rq.value <= 1) {
            const size_t half = rq.value;
            Bytes b(state_.case_id.begin() + static_cast<long>(8 * half),
                    state_.case_id.begin() + static_cast<long>(8 * half + 8));
            if (state_.short_case_id_half == static_cast<int>(half)) b.resize(4);
            return ControlReply::ok(std::move(b));
        }
        return ControlReply::stall();
    }
    if (rq.index == 0xFFFF) {
        if (state_.commit_result == 0) {
            state_.dock_id = pending_.dock_id;
            state_.case_id = pending_.case_id;
            state_.hardware_version = pending_.hardware_version;
            state_.led_calibration = pending_.led_calibration;
        }
        return ControlReply::ok();
    }
    if (rq.data.size() < 8) return ControlReply::stall();
    switch (rq.index) {
        case 0:
            pending_.dock_id = first_word(rq.data);
            break;
        case 1:
            if (rq.value > 1) return ControlReply::stall();
            std::copy(rq.data.begin(), rq.data.begin() + 8, pending_.case_id.begin() + 8 * rq.value);
            break;
        case 2:
            pending_.hardware_version = first_word(rq.data);
            break;
        case 3:
        case 4:
        case 5:
            pending_.led_calibration[rq.index - 3u] = first_word(rq.data);
            break;
        default:
            return ControlReply::stall();
    }
    return ControlReply::ok();
}

ControlReply DockingStationV1Firmware::misc(const ControlRequest& rq) {
    if (rq.device_to_host()) {
        if (rq.index >= 5 && rq.index <= 8) return ControlReply::ok(word32(state_.fifo_sizes[rq.index - 5u]));
        if (rq.index == 0) {
            auto it = state_.debug_values.find(rq.value);
            return ControlReply::ok(word32(it == state_.debug_values.end() ? 0 : it->second));
        }
        return ControlReply::stall();
    }
    switch (rq.index) {
        case 1:
            flush_link();
            return ControlReply::ok();
        case 2:
            clear_in(kEpTextIn);
            text_line_.clear();
            return ControlReply::ok();
        case 3:
            if (rq.data.size() < 8) break;
            state_.pokes.emplace_back(first_word(rq.data), 0);
            return ControlReply::ok();
        case 4:
            if (rq.data.size() < 8 || state_.pokes.empty()) break;
            state_.pokes.back().second = first_word(rq.data);
            return ControlReply::ok();
        default:
            break;
    }
    return ControlReply::stall();
}

void DockingStationV1Firmware::on_bulk_out(uint8_t endpoint, std::span<const uint8_t> data) {
    if (endpoint == kEpLinkOut) {
        link_write(data);
    } else if (endpoint == kEpTextOut) {
        text_write(data);
    }
}

void DockingStationV1Firmware::on_plug() {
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
    for (size_t offset = 0; offset < bytes.size(); offset += kLinkPacketSize) {
        const size_t n = std::min(kLinkPacketSize, bytes.size() - offset);
        const uint64_t done = start + link_time_us(n, state_.link_rate);
        Bytes packet(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + n));
        schedule(done - now_us(), [this, generation, p = std::move(packet)]() mutable {
            if (generation == link_generation_) deliver_in(kEpLinkIn, std::move(p));
        });
        start = done;
    }
    link_free_at_us_ = start;
    return start;
}

uint32_t DockingStationV1Firmware::docked_module_id() const {
    const DockedSensorV1* sensor = docked_sensor();
    if (sensor == nullptr) return 0;
    if (const auto* fw = dynamic_cast<const SensorV1Firmware*>(sensor)) return fw->state().device_id;
    return state_.docked_module_id;
}

void DockingStationV1Firmware::link_write(std::span<const uint8_t> data) {
    if (state_.link_rate == 0 || data.empty()) return;
    if (link_faults_.dropped_echoes > 0) {
        --link_faults_.dropped_echoes;
        return;
    }
    Bytes echo(data.begin(), data.end());
    if (link_faults_.wrong_echo_at >= 0) {
        if (static_cast<size_t>(link_faults_.wrong_echo_at) < echo.size()) echo[link_faults_.wrong_echo_at] ^= 0xFF;
        link_faults_.wrong_echo_at = -1;
    }
    const uint64_t clocked_in = link_send(std::move(echo), 0);
    DockedSensorV1* sensor = docked_sensor();
    if (sensor == nullptr) return;
    const uint64_t generation = link_generation_;
    const Bytes sent(data.begin(), data.end());
    schedule(clocked_in - now_us(), [this, generation, sensor, sent] {
        if (generation != link_generation_ || sensor != docked_sensor()) return;
        std::vector<DockedSensorV1::Output> answers;
        sensor->receive(sent, answers);
        for (DockedSensorV1::Output& a : answers) link_send(std::move(a.bytes), now_us() + a.delay_us);
    });
}

void DockingStationV1Firmware::flush_link() {
    ++link_generation_;
    clear_in(kEpLinkIn);
    link_free_at_us_ = now_us();
}

void DockingStationV1Firmware::text_write(std::span<const uint8_t> data) {
    for (uint8_t b : data) {
        if (b == 0) continue;
        if (b == '\n' || b == '\r') {
            if (!text_line_.empty()) text_command(text_line_);
            text_line_.clear();
            continue;
        }
        text_line_.push_back(static_cast<char>(b));
    }
}

void DockingStationV1Firmware::text_command(const std::string& line) {
    text_commands_.push_back(line);
    if (auto it = text_overrides_.find(line); it != text_overrides_.end()) {
        deliver_in(kEpTextIn, bytes(it->second));
        return;
    }
    if (line == "mode") {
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
    if (target == 0) state_.mode = 1;
    if (target == 1) state_.mode = 2;
    reenumerate(state_.reset_delay_us);
}

}  // namespace wmtk::emu
