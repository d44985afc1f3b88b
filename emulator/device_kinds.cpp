// Descriptor defaults of the maker's device kinds.
#include "device_kinds.h"

namespace wmtk::emu {

namespace {

// Builds a config from DeviceConfig's defaults, setting only product id, interface count and bulk
// endpoint addresses; addresses with the 0x80 bit set are IN endpoints, so {0x05, 0x82, 0x8B} is
// one OUT and two IN.
DeviceConfig kind(uint16_t product_id, uint8_t interfaces, std::vector<uint8_t> endpoints) {
    DeviceConfig c;
    c.product_id = product_id;
    c.num_interfaces = interfaces;
    c.endpoints = std::move(endpoints);
    return c;
}

}  // namespace

DeviceConfig AccessPointV1::defaults() { return kind(kPidAccessPointV1, 1, {0x05, 0x82, 0x8B}); }
AccessPointV1::AccessPointV1(DeviceConfig config) : Device(std::move(config)) {}

DeviceConfig AccessPointV2::defaults() { return kind(kPidAccessPointV2, 1, {0x01, 0x81}); }
AccessPointV2::AccessPointV2(DeviceConfig config) : Device(std::move(config)) {}

DeviceConfig SensorV2::defaults() { return kind(kPidSensorV2, 1, {0x01, 0x81}); }
SensorV2::SensorV2(DeviceConfig config) : Device(std::move(config)) {}

// An empty endpoint list: the station exposes one interface and no bulk endpoints.
DeviceConfig DockingStationV2::defaults() { return kind(kPidDockingStationV2, 1, {}); }
DockingStationV2::DockingStationV2(DeviceConfig config) : Device(std::move(config)) {}

DeviceConfig DockingStationV1::defaults() { return kind(kPidDockingStationV1, 3, {0x08, 0x0E, 0x8B, 0x8F}); }
// Takes ownership of `sensor`; a null one leaves the station empty, just as undock() does.
DockingStationV1::DockingStationV1(DeviceConfig config, std::unique_ptr<DockedSensorV1> sensor)
    : Device(std::move(config)), sensor_(std::move(sensor)) {}

}  // namespace wmtk::emu
