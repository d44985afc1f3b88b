// Device sets given as text (the preloaded emulator reads one from WMTK_EMULATOR_DEVICES).
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "device_kinds.h"
#include "firmware/ap1_firmware.h"
#include "firmware/dock_firmware.h"
#include "firmware/sensor_v1_firmware.h"
#include "emulator_internal.h"
#include "firmware/v2_firmware.h"

namespace wmtk::emu {

namespace {

// One row per device kind of the device-set text: its name, the prefix of its default serials, its
// descriptor defaults and the class that carries its firmware (the plain kind class while it has
// none).
struct KindEntry {
    std::string_view name;
    std::string_view serial_prefix;
    DeviceConfig (*defaults)();
    std::unique_ptr<Device> (*make)(DeviceConfig);
};

DeviceConfig plain_defaults() { return DeviceConfig{}; }

template <class D>
std::unique_ptr<Device> make_kind(DeviceConfig config) {
    return std::make_unique<D>(std::move(config));
}

// A docking station with a first-generation sensor docked in it.
std::unique_ptr<Device> make_dock_with_sensor(DeviceConfig config) {
    return std::make_unique<DockingStationV1Firmware>(std::move(config), std::make_unique<SensorV1Firmware>());
}

constexpr KindEntry kKinds[] = {
    {"ap1", "AP1-", &AccessPointV1::defaults, &make_kind<AccessPointV1Firmware>},
    {"ap2", "AP2-", &AccessPointV2::defaults, &make_kind<AccessPointV2Firmware>},
    // Docking stations and second-generation sensors: their serial is their id, a decimal number.
    {"dock1", "1", &DockingStationV1Firmware::defaults, &make_dock_with_sensor},
    {"dock2", "DS2-", &DockingStationV2::defaults, &make_kind<DockingStationV2>},
    {"sensor2", "2", &SensorV2::defaults, &make_kind<SensorV2Firmware>},
    {"device", "DEV-", &plain_defaults, &make_kind<Device>},
};

struct SpeedName {
    std::string_view name;
    int speed;
};

constexpr SpeedName kSpeeds[] = {
    {"unknown", LIBUSB_SPEED_UNKNOWN}, {"low", LIBUSB_SPEED_LOW},     {"full", LIBUSB_SPEED_FULL},
    {"high", LIBUSB_SPEED_HIGH},       {"super", LIBUSB_SPEED_SUPER},
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())) != 0) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())) != 0) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t pos = s.find(sep, start);
        parts.push_back(trim(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start)));
        if (pos == std::string_view::npos) return parts;
        start = pos + 1;
    }
}

// A decimal or 0x-prefixed hexadecimal number no larger than `max`.
bool parse_number(std::string_view text, unsigned long max, unsigned long* out) {
    std::string s(text);
    if (s.empty() || s[0] == '-' || s[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(s.c_str(), &end, 0);
    if (errno != 0 || end == s.c_str() || *end != '\0' || v > max) return false;
    *out = v;
    return true;
}

bool fail(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
}

bool apply_field(DeviceConfig& c, std::string_view key, std::string_view value, std::string* error) {
    unsigned long v = 0;
    auto number = [&](unsigned long max) {
        if (parse_number(value, max, &v)) return true;
        return fail(error, "bad value '" + std::string(value) + "' for " + std::string(key));
    };
    if (key == "serial") {
        if (value.size() > 126) return fail(error, "serial longer than 126 characters");
        c.serial = std::string(value);
        return true;
    }
    if (key == "speed") {
        for (const auto& s : kSpeeds) {
            if (value == s.name) {
                c.speed = s.speed;
                return true;
            }
        }
        if (!number(LIBUSB_SPEED_SUPER_PLUS)) return false;
        c.speed = static_cast<int>(v);
        return true;
    }
    if (key == "bus") {
        if (!number(255)) return false;
        c.bus = static_cast<uint8_t>(v);
    } else if (key == "addr") {
        if (!number(127)) return false;
        c.address = static_cast<uint8_t>(v);
    } else if (key == "bcd") {
        if (!number(0xFFFF)) return false;
        c.bcd_device = static_cast<uint16_t>(v);
    } else if (key == "pid") {
        if (!number(0xFFFF)) return false;
        c.product_id = static_cast<uint16_t>(v);
    } else if (key == "vid") {
        if (!number(0xFFFF)) return false;
        c.vendor_id = static_cast<uint16_t>(v);
    } else if (key == "protocol") {
        if (!number(255)) return false;
        c.device_protocol = static_cast<uint8_t>(v);
    } else if (key == "interfaces") {
        if (!number(32)) return false;
        c.num_interfaces = static_cast<uint8_t>(v);
    } else {
        return fail(error, "unknown field '" + std::string(key) + "'");
    }
    return true;
}

}  // namespace

bool add_device_set(Bus& bus, std::string_view text, std::string* error) {
    int ordinal = 0;
    for (std::string_view entry : split(text, ';')) {
        if (entry.empty()) continue;
        std::string_view head = entry;
        std::string_view fields;
        if (size_t colon = entry.find(':'); colon != std::string_view::npos) {
            head = trim(entry.substr(0, colon));
            fields = entry.substr(colon + 1);
        }
        unsigned long count = 1;
        if (size_t star = head.find('*'); star != std::string_view::npos) {
            if (!parse_number(trim(head.substr(star + 1)), 127, &count) || count == 0) {
                return fail(error, "bad count in '" + std::string(entry) + "'");
            }
            head = trim(head.substr(0, star));
        }
        const KindEntry* kind = nullptr;
        for (const auto& k : kKinds) {
            if (head == k.name) kind = &k;
        }
        if (kind == nullptr) return fail(error, "unknown device kind '" + std::string(head) + "'");
        DeviceConfig config = kind->defaults();
        bool serial_given = false;
        if (!fields.empty()) {
            for (std::string_view field : split(fields, ',')) {
                if (field.empty()) continue;
                size_t eq = field.find('=');
                if (eq == std::string_view::npos) return fail(error, "field without '=': '" + std::string(field) + "'");
                std::string_view key = trim(field.substr(0, eq));
                if (!apply_field(config, key, trim(field.substr(eq + 1)), error)) return false;
                serial_given = serial_given || key == "serial";
            }
        }
        if (kind->make == &make_kind<Device> && config.product_id == 0) {
            return fail(error, "a plain device needs pid=");
        }
        for (unsigned long i = 0; i < count; ++i) {
            DeviceConfig c = config;
            ++ordinal;
            if (!serial_given) {
                char number[8];
                std::snprintf(number, sizeof number, "%04d", ordinal % 10000);
                c.serial = std::string(kind->serial_prefix) + number;
            }
            if (count > 1) c.address = 0;  // copies take the next free addresses
            bus.attach(kind->make(std::move(c)));
        }
    }
    return true;
}

Bus* make_default_bus() {
    auto* bus = new Bus();  // lives to the end of the process
#ifdef WMTK_EMULATOR_PRELOAD
    const char* text = std::getenv("WMTK_EMULATOR_DEVICES");
    std::string error;
    if (!add_device_set(*bus, text != nullptr ? std::string_view(text) : kDefaultDeviceSet, &error)) {
        std::fprintf(stderr, "usb emulator: WMTK_EMULATOR_DEVICES: %s\n", error.c_str());
    }
#endif
    return bus;
}

}  // namespace wmtk::emu
