// Device sets given as text (the preloaded emulator reads one from WMTK_EMULATOR_DEVICES).
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "device_kinds.h"
#include "firmware/ap1_firmware.h"
#include "firmware/ap1_stream.h"
#include "firmware/dock_firmware.h"
#include "firmware/sensor_v1_firmware.h"
#include "emulator_internal.h"
#include "firmware/v2_firmware.h"
#include "physics/room_model.h"
#include "physics/v1_counts.h"

namespace wmtk::emu {

namespace {

// A first-generation access point as found in the field: configured for 128 Hz (20 sync counts per
// sample) with its two radio address blocks set.
constexpr uint32_t kFieldSyncDelta = 20;
constexpr std::array<uint32_t, 2> kFieldBlocks = {0xA5C30000u, 0xA5C30107u};
// How the sensors behind an access point move (the `motion`, `turn`, `noise` and `drift` keys).
struct MotionKnobs {
    enum class Kind { Person, Still, Turn };
    Kind kind = Kind::Person;  // at rest for a few seconds, then moving as a person does
    double turn_rate = 0.0;    // Turn: rad/s about the vertical from the first sample
    bool noise = false;        // the knob's noise; without it each sensor reads its own noise floor
    double drift = 0.0;        // temperature drift, °C per minute

    // The script of the sensor with this variant and noise seed.
    physics::MotionScript script(uint32_t variant, uint64_t seed) const {
        physics::MotionScript s = kind == Kind::Person ? physics::person(variant, seed)
                                  : kind == Kind::Turn ? physics::constant_turn(2, turn_rate)
                                                       : physics::still();
        s.seed = seed;
        s.noise = noise;
        s.floor = true;
        s.temperature_drift = drift;
        return s;
    }
};

// One row per device kind of the device-set text: its name, the prefix of its default serials, its
// descriptor defaults and the class that carries its firmware (the plain kind class while it has
// none).
// What an entry sets beyond the descriptor: the device's id and an access point's mesh table.
struct EntryExtras {
    bool id_given = false;
    uint32_t id = 0;             // of the first copy; copies take the ids that follow
    std::vector<uint32_t> mesh;  // ids listed in a second-generation access point's mesh table
    // What an earlier configuration left on a first-generation access point. An access point in
    // service holds both; `delta=0` and `blocks=0+0` give one straight from the firmware.
    uint32_t sync_delta = kFieldSyncDelta;
    std::array<uint32_t, 2> blocks = kFieldBlocks;
    // A command a second-generation sensor refuses ("ERROR" closes its reply), as a failing device.
    std::string refuse;
    MotionKnobs motion;
    // Every first-generation access point of one set hangs on one sync cable.
    std::shared_ptr<std::vector<AccessPointV1Firmware*>> cable;
    // The set's first-generation sensors, which its access points receive by id.
    std::shared_ptr<std::vector<const SensorV1Firmware*>> sensors;
};

// Gives a new device its id (and mesh, cable): `id` is the entry's id for this copy.
using Setup = void (*)(Device&, uint32_t id, const EntryExtras&);

struct KindEntry {
    std::string_view name;
    std::string_view serial_prefix;
    DeviceConfig (*defaults)();
    std::unique_ptr<Device> (*make)(DeviceConfig);
    Setup setup;                 // null: the kind takes none of the keys below
    std::string_view id_prefix;  // default id: this digit, then the device's 4-digit position
    std::string_view keys;       // the keys beyond the descriptor it takes, each followed by a blank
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

void setup_ap1(Device& device, uint32_t id, const EntryExtras& extras) {
    auto& ap = static_cast<AccessPointV1Firmware&>(device);
    ap.state().id = id;
    ap.state().expected_sync_delta = extras.sync_delta;
    ap.state().blocks = extras.blocks;
    for (int slot = 0; slot < 6; ++slot) {
        StreamSensor& sensor = ap.stream().sensor(slot);
        // Each sensor moves its own way (its id gives its variant and noise seed), the same
        // whichever access point receives it.
        sensor.motion = Motion::scripted(extras.motion.script(0, 0));
        // As the docked sensors of a set send: generic packets with a temperature (the sensors'
        // protocol version 2 carries it), the magnetometer under set/reset drive, counts from each
        // sensor's own calibration (the block stored for its pipe, else its record).
        sensor.generic = true;
        sensor.set_reset = true;
        sensor.encoding = StreamSensor::Encoding::Calibrated;
        sensor.host_reads_temperature = true;
    }
    // The set's docked sensors count in the accelerometer range the host configured on them.
    ap.stream().attach_sensors(extras.sensors);
    ap.connect_sync_cable(extras.cable);
}

// The hardware revision of the second-generation sensors of a device set (v2.1).
constexpr uint32_t kHardwareId = 0x0801;

void setup_ap2(Device& device, uint32_t id, const EntryExtras& extras) {
    V2TextFirmware& fw = static_cast<AccessPointV2Firmware&>(device).firmware();
    fw.set("DEVICE_DATA_SENSOR_ID", std::to_string(id));
    fw.set("DEVICE_DATA_CONFIG_VALID", "1");  // a device in service holds a valid configuration
    // Its mesh members move as the knobs say, each its own way (their ids give variant and seed).
    fw.stream().member_defaults.motion = extras.motion.script(0, 0);
    // A configured system: each listed sensor as its access point holds it after configuration.
    for (uint32_t member_id : extras.mesh) {
        MeshMember member;
        member.device_id = member_id;
        member.hardware_id = kHardwareId;
        member.wireless_status = 1;
        member.config[0] = 128;  // OUTPUT_RATE
        member.labels[0] = std::string("S").append(std::to_string(member_id));
        fw.mesh().push_back(member);
    }
}

// The docked sensor's id, which the station also reports as its docked module.
void setup_dock1(Device& device, uint32_t id, const EntryExtras& extras) {
    auto& dock = static_cast<DockingStationV1Firmware&>(device);
    dock.state().docked_module_id = id;
    auto* sensor = static_cast<SensorV1Firmware*>(dock.docked_sensor());
    sensor->state().device_id = id;
    sensor->state().case_id = "SI-" + std::to_string(id);
    // A sensor in service runs firmware the host library supports (as the access points do).
    sensor->state().version_string_1 = "2016-10-04-fw";
    sensor->state().version_string_2 = "2016-10-04-12";
    // and holds its factory calibration; lying still, level, in the room, it samples what that
    // calibration turns back into the room's gravity, field and temperature.
    sensor->state().calibration = SensorV1Firmware::calibration_image(physics::v1_calibration_record(id));
    physics::MotionScript level;
    level.kind = physics::MotionScript::Kind::Still;
    sensor->set_still_calibrated(physics::read(level, 0.0));
    sensor->join_system(extras.sensors);
}

void setup_sensor2(Device& device, uint32_t id, const EntryExtras& extras) {
    V2TextFirmware& fw = static_cast<SensorV2Firmware&>(device).firmware();
    fw.set("DEVICE_DATA_SENSOR_ID", std::to_string(id));
    fw.set("DEVICE_DATA_CONFIG_VALID", "1");
    // Its case id (its id, as its access point lists it) and hardware revision.
    fw.set("DEVICE_DATA_CASE_ID", std::to_string(id));
    fw.set("DEVICE_DATA_HARDWARE_ID", std::to_string(kHardwareId));
    fw.set("DEVICE_STATISTIC_HARDWARE_ID", std::to_string(kHardwareId));
    if (!extras.refuse.empty()) fw.refuse(extras.refuse);
}

constexpr KindEntry kKinds[] = {
    // The newest firmware the kit supports (the vendor-request protocol, bDeviceProtocol 2).
    {"ap1", "AP1-", &AccessPointV1Firmware::defaults, &make_kind<AccessPointV1Firmware>, &setup_ap1, "5",
     "id delta blocks motion turn noise drift "},
    {"ap2", "AP2-", &AccessPointV2::defaults, &make_kind<AccessPointV2Firmware>, &setup_ap2, "7",
     "id mesh motion turn noise drift "},
    // Docking stations and second-generation sensors: their serial is their id, a decimal number.
    {"dock1", "1", &DockingStationV1Firmware::defaults, &make_dock_with_sensor, &setup_dock1, "3", "id "},
    {"dock2", "DS2-", &DockingStationV2::defaults, &make_kind<DockingStationV2>, nullptr, "", ""},
    {"sensor2", "2", &SensorV2::defaults, &make_kind<SensorV2Firmware>, &setup_sensor2, "2", "id refuse "},
    {"device", "DEV-", &plain_defaults, &make_kind<Device>, nullptr, "", ""},
};

// Largest mesh table a scene may give one access point (a context holds 36 sensors).
constexpr size_t kMaxMeshMembers = 36;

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

// A decimal number with optional sign and fraction within [lo, hi].
bool parse_real(std::string_view text, double lo, double hi, double* out) {
    std::string s(text);
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    if (errno != 0 || end == s.c_str() || *end != '\0' || !(v >= lo && v <= hi)) return false;
    *out = v;
    return true;
}

bool fail(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
}

// A list of numbers joined by "+", each within 1 to `max`, at most `limit` of them.
bool parse_list(std::string_view value, unsigned long max, size_t limit, std::vector<uint32_t>& out) {
    out.clear();
    for (std::string_view item : split(value, '+')) {
        unsigned long v = 0;
        if (!parse_number(item, max, &v) || v == 0 || out.size() == limit) return false;
        out.push_back(static_cast<uint32_t>(v));
    }
    return true;
}

// The keys beyond the descriptor (id, mesh, delta, blocks, refuse) for the kinds that take them. `taken`
// tells whether the key was one of them; false with `error` set on a wrong value or kind.
bool apply_extra(const KindEntry& kind, EntryExtras& extras, std::string_view key, std::string_view value,
                 std::string* error, bool* taken) {
    *taken = key == "id" || key == "mesh" || key == "delta" || key == "blocks" || key == "refuse" || key == "motion" ||
             key == "turn" || key == "noise" || key == "drift";
    if (!*taken) return true;
    if (kind.keys.find(std::string(key) + " ") == std::string_view::npos) {
        return fail(error, std::string("'").append(key).append("' does not apply to ").append(kind.name));
    }
    const std::string bad = "bad value '" + std::string(value) + "' for " + std::string(key);
    unsigned long v = 0;
    std::vector<uint32_t> list;
    if (key == "id") {
        if (!parse_number(value, 0xFFFFFFFFul, &v)) return fail(error, bad);
        extras.id_given = true;
        extras.id = static_cast<uint32_t>(v);
    } else if (key == "mesh") {
        if (!parse_list(value, 0xFFFFFFFFul, kMaxMeshMembers, extras.mesh)) return fail(error, bad);
    } else if (key == "refuse") {
        if (value.empty()) return fail(error, bad);
        extras.refuse = std::string(value);
    } else if (key == "motion") {
        if (value == "person") {
            extras.motion.kind = MotionKnobs::Kind::Person;
        } else if (value == "still") {
            extras.motion.kind = MotionKnobs::Kind::Still;
        } else {
            return fail(error, bad);
        }
    } else if (key == "turn") {
        double rate = 0;
        if (!parse_real(value, -30.0, 30.0, &rate)) return fail(error, bad);
        extras.motion.kind = MotionKnobs::Kind::Turn;
        extras.motion.turn_rate = rate;
    } else if (key == "noise") {
        if (!parse_number(value, 1, &v)) return fail(error, bad);
        extras.motion.noise = v == 1;
    } else if (key == "drift") {
        if (!parse_real(value, -10.0, 10.0, &extras.motion.drift)) return fail(error, bad);
    } else if (key == "delta") {
        if (!parse_number(value, 2560, &v)) return fail(error, bad);
        extras.sync_delta = static_cast<uint32_t>(v);
    } else if (value == "0+0") {
        extras.blocks = {};
    } else {
        if (!parse_list(value, 0xFFFFFFFFul, 2, list) || list.size() != 2) return fail(error, bad);
        extras.blocks = {list[0], list[1]};
    }
    return true;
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
    auto cable = std::make_shared<std::vector<AccessPointV1Firmware*>>();
    auto sensors = std::make_shared<std::vector<const SensorV1Firmware*>>();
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
        EntryExtras extras;
        extras.cable = cable;
        extras.sensors = sensors;
        bool serial_given = false;
        if (!fields.empty()) {
            for (std::string_view field : split(fields, ',')) {
                if (field.empty()) continue;
                size_t eq = field.find('=');
                if (eq == std::string_view::npos) return fail(error, "field without '=': '" + std::string(field) + "'");
                std::string_view key = trim(field.substr(0, eq));
                std::string_view value = trim(field.substr(eq + 1));
                bool taken = false;
                if (!apply_extra(*kind, extras, key, value, error, &taken)) return false;
                if (!taken && !apply_field(config, key, value, error)) return false;
                serial_given = serial_given || key == "serial";
            }
        }
        if (kind->make == &make_kind<Device> && config.product_id == 0) {
            return fail(error, "a plain device needs pid=");
        }
        for (unsigned long i = 0; i < count; ++i) {
            DeviceConfig c = config;
            ++ordinal;
            char number[8];
            std::snprintf(number, sizeof number, "%04d", ordinal % 10000);
            const uint32_t id =
                extras.id_given
                    ? extras.id + static_cast<uint32_t>(i)
                    : static_cast<uint32_t>(std::strtoul((std::string(kind->id_prefix) + number).c_str(), nullptr, 10));
            // A second-generation sensor's serial is its id.
            if (!serial_given) {
                c.serial = kind->make == &make_kind<SensorV2Firmware> ? std::to_string(id)
                                                                      : std::string(kind->serial_prefix) + number;
            }
            if (count > 1) c.address = 0;  // copies take the next free addresses
            Device& device = bus.attach(kind->make(std::move(c)));
            if (kind->setup != nullptr) kind->setup(device, id, extras);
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
