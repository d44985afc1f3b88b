// The maker's device kinds on the emulated bus.
//
// Each kind carries its descriptor defaults (product id, interfaces, bulk endpoints) and its bit
// (kKind); the firmware models in firmware/ derive from a kind and override Device's on_control /
// on_bulk_out / on_in_wait. A kind without one behaves like a plain Device and can be scripted the
// same way.
//
//   auto cfg = wmtk::emu::AccessPointV1::defaults();
//   cfg.address = 9;
//   auto& ap = bus.add<wmtk::emu::AccessPointV1>(cfg);
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "usb_emulator.h"

namespace wmtk::emu {

// The device kinds as bits, so that a firmware's command table can say which kinds answer a
// command. Each kind class names its own bit as kKind.
using KindSet = uint32_t;
inline constexpr KindSet kKindAccessPointV1 = 1u << 0;
inline constexpr KindSet kKindDockingStationV1 = 1u << 1;
inline constexpr KindSet kKindSensorV1 = 1u << 2;  // docked in a first-generation docking station
inline constexpr KindSet kKindSensorV2 = 1u << 3;
inline constexpr KindSet kKindAccessPointV2 = 1u << 4;
inline constexpr KindSet kKindDockingStationV2 = 1u << 5;

// First-generation access point: interface 0; OUT 0x05 text commands, IN 0x82 text lines,
// IN 0x8B binary sample stream.
class AccessPointV1 : public Device {
public:
    static constexpr KindSet kKind = kKindAccessPointV1;
    static DeviceConfig defaults();
    explicit AccessPointV1(DeviceConfig config = defaults());
};

// Second-generation access point: interface 0; OUT 0x01, IN 0x81.
class AccessPointV2 : public Device {
public:
    static constexpr KindSet kKind = kKindAccessPointV2;
    static DeviceConfig defaults();
    explicit AccessPointV2(DeviceConfig config = defaults());
};

// Second-generation sensor: interface 0; OUT 0x01, IN 0x81.
class SensorV2 : public Device {
public:
    static constexpr KindSet kKind = kKindSensorV2;
    static DeviceConfig defaults();
    explicit SensorV2(DeviceConfig config = defaults());
};

// Second-generation docking station: listed and counted, never opened by the kit.
class DockingStationV2 : public Device {
public:
    static constexpr KindSet kKind = kKindDockingStationV2;
    static DeviceConfig defaults();
    explicit DockingStationV2(DeviceConfig config = defaults());
};

// A first-generation sensor sitting in a docking station, reached over the station's serial link.
// This base only records the bytes that reached it and answers nothing.
class DockedSensorV1 {
public:
    static constexpr KindSet kKind = kKindSensorV1;

    // Bytes the sensor sends back over the station's link, ready `delay_us` after the bytes that
    // caused them have come in.
    struct Output {
        Bytes bytes;
        uint64_t delay_us = 0;
    };

    DockedSensorV1() = default;
    virtual ~DockedSensorV1() = default;
    DockedSensorV1(const DockedSensorV1&) = delete;
    DockedSensorV1& operator=(const DockedSensorV1&) = delete;

    // Bytes that reached the sensor over the link; what it answers goes to `out`.
    virtual void receive(std::span<const uint8_t> data, std::vector<Output>& out) {
        (void)out;
        received_.insert(received_.end(), data.begin(), data.end());
    }
    // Every byte that reached the sensor so far.
    const Bytes& received() const { return received_; }
    void clear_received() { received_.clear(); }

private:
    Bytes received_;
};

// First-generation docking station: three interfaces (the kit claims interface 2); OUT 0x08 dock
// text, OUT 0x0E sensor serial link; IN 0x8B dock text lines, IN 0x8F sensor bytes. Holds a docked
// sensor unless one is taken out.
class DockingStationV1 : public Device {
public:
    static constexpr KindSet kKind = kKindDockingStationV1;
    static DeviceConfig defaults();
    explicit DockingStationV1(DeviceConfig config = defaults(),
                              std::unique_ptr<DockedSensorV1> sensor = std::make_unique<DockedSensorV1>());

    DockedSensorV1* docked_sensor() const { return sensor_.get(); }
    void dock(std::unique_ptr<DockedSensorV1> sensor) { sensor_ = std::move(sensor); }
    std::unique_ptr<DockedSensorV1> undock() { return std::move(sensor_); }

private:
    std::unique_ptr<DockedSensorV1> sensor_;
};

// Builds the devices of a device-set text onto `bus` (format in README.md, for example
// "ap1:serial=AP0001;dock1;sensor2:bus=2"). Returns false and sets `error` on a malformed text;
// devices added before the error stay on the bus.
bool add_device_set(Bus& bus, std::string_view text, std::string* error = nullptr);

// The device set used when none is given.
inline constexpr std::string_view kDefaultDeviceSet = "ap1:serial=AP0001;dock1:serial=1001";

}  // namespace wmtk::emu
