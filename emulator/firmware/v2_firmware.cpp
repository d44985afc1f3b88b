// Firmware of the emulated second-generation sensor and access point (see v2_firmware.h).
#include "v2_firmware.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <ctime>
#include <sstream>

namespace wmtk::emu {

namespace {

// Bulk OUT endpoint: on_bulk_out hands only data on this endpoint to the firmware; data on any
// other endpoint goes to Device.
constexpr uint8_t kOut = 0x01;
// Bulk IN endpoint: the line protocol answers on it, and on_in_wait wakes the stream only when the
// host waits on it.
constexpr uint8_t kIn = 0x81;
// While streaming with ignore_stop_ set, a stop line sets the stream's statistics period to this
// value (10 ms) instead of ending the stream.
constexpr uint64_t kFillerPeriodUs = 10'000;
// Strings and mesh labels are cut to this many characters when stored; longer input is truncated,
// not refused.
constexpr size_t kLabelLength = 24;
// set_mesh refuses to add a new device id once the mesh table holds this many members; existing
// members can still be updated.
constexpr size_t kMaxMeshMembers = 36;
// Position of DEVICE_STATISTIC_HARDWARE_ID in kStatisticNames; set_mesh copies a member's
// statistic at this index into its hardware_id as well.
constexpr size_t kHardwareIdStatistic =
    11;  // DEVICE_STATISTIC_HARDWARE_ID  // members one access point's mesh table holds

// The device's vocabulary.
constexpr std::array<std::string_view, 49> kConfigNames = {"OUTPUT_RATE",
                                                           "OUTPUT_RATE_WIRELESS_DIVIDER",
                                                           "ENABLE_ACCEL",
                                                           "ENABLE_GYRO",
                                                           "ENABLE_MAG",
                                                           "ENABLE_PRESSURE",
                                                           "CONFIG_V2_FILE_FORMAT",
                                                           "ENABLE_SI_SD_DATA_LOGGING",
                                                           "ENABLE_RAW_SD_DATA_LOGGING",
                                                           "WIRELESS_PROTOCOL",
                                                           "WIRELESS_CHANNEL",
                                                           "WIRELESS_TX_POWER",
                                                           "WIRELESS_LATENCY_MS",
                                                           "WIRELESS_GROUP_CODE",
                                                           "WIRELESS_TX_MASK",
                                                           "WIRELESS_TARGET_AP_ID",
                                                           "WIRELESS_DEBUG_CONTROL",
                                                           "FILTER_MODE",
                                                           "FILTER_MAX_LATENCY_MS",
                                                           "SD_CARD_BUFFERING",
                                                           "BATTERY_CUTOFF",
                                                           "LED_MODE",
                                                           "BUTTON_MODE",
                                                           "EXTERNAL_COMMUNICATIONS_MODE",
                                                           "LCD_DISPLAY_ENABLE",
                                                           "LCD_DISPLAY_ANGLE",
                                                           "NUMBER_OF_APS",
                                                           "DEBUG_LCD_ENABLE",
                                                           "ENABLE_USB_CDC_ACM_VCOM",
                                                           "ENABLE_AP_DATA_STREAMING",
                                                           "UNUSED2",
                                                           "UNUSED3",
                                                           "UNUSED4",
                                                           "DISABLE_CALIBRATOIN_DATA",
                                                           "RAW_RATE_OVERRIDE_ACCEL_MID",
                                                           "RAW_RATE_OVERRIDE_ACCEL_HIGH",
                                                           "RAW_RATE_OVERRIDE_GYRO",
                                                           "RAW_RATE_OVERRIDE_MAG",
                                                           "RANGE_OVERRIDE_ACCEL_MID",
                                                           "RANGE_OVERRIDE_GYRO",
                                                           "RANGE_OVERRIDE_MAG",
                                                           "LOGGING_BEHAVIOR",
                                                           "ENABLE_RANGING",
                                                           "SENSOR_INDEX",
                                                           "SENSOR_COUNT",
                                                           "MOUNT_MODE",
                                                           "WIRELESS_MESH_CHANNEL",
                                                           "WIRELESS_DOCKING_BEHAVIOR",
                                                           "STANDBY_MODE"};
// Names of the string store; a name's position is its index in strings_ and in a mesh member's
// labels.
constexpr std::array<std::string_view, 10> kStringNames = {
    "LABEL_0",        "LABEL_1",        "LABEL_2",        "LOCATION",       "TIMEZONE",
    "BUTTON_EVENT_0", "BUTTON_EVENT_1", "BUTTON_EVENT_2", "BUTTON_EVENT_3", "TIMEZONE_OFFSET"};
// Names of the device data store; position is the index into device_data_, so the constructor's
// indices 11 and 15 and kSyncValueItem depend on this order.
constexpr std::array<std::string_view, 33> kDeviceDataNames = {"DEVICE_DATA_CASE_ID",
                                                               "DEVICE_DATA_SENSOR_ID",
                                                               "DEVICE_DATA_BUTTON_1",
                                                               "DEVICE_DATA_BUTTON_2",
                                                               "DEVICE_DATA_DIGITAL_INPUT",
                                                               "DEVICE_DATA_DIGITAL_OUTPUT",
                                                               "DEVICE_DATA_ANALOG_INPUT",
                                                               "DEVICE_DATA_SYNC_VALUE",
                                                               "DEVICE_DATA_EPOCH_MS_OFFSET",
                                                               "DEVICE_DATA_HARDWARE_ID",
                                                               "DEVICE_DATA_MODULE_ID",
                                                               "DEVICE_DATA_FIRMWARE_VERSION",
                                                               "DEVICE_DATA_USB_MILLIVOLTS",
                                                               "DEVICE_DATA_DISK_TOTAL_MEGS",
                                                               "DEVICE_DATA_DISK_USED_MEGS",
                                                               "DEVICE_DATA_STRUCTURE_SUM",
                                                               "DEVICE_DATA_DELETE_OLD_FILES",
                                                               "DEVICE_DATA_CONFIG_VALID",
                                                               "DEVICE_DATA_CALIBRATION_VERSION",
                                                               "DEVICE_DATA_BATTERY_MILLIVOLTS",
                                                               "DEVICE_DATA_BATTERY_CHARGE_STATUS",
                                                               "DEVICE_DATA_BOOTLOADER_VERSION",
                                                               "DEVICE_DATA_COMPILE_DATETIME",
                                                               "DEVICE_DATA_TEMPERATURE_C",
                                                               "DEVICE_DATA_BATTERY_CURRENT_MA",
                                                               "DEVICE_DATA_BATTERY_SOH",
                                                               "DEVICE_DATA_BATTERY_NOMINAL_AVAILABLE_CAPACITY_MAH",
                                                               "DEVICE_DATA_BATTERY_FULL_AVAILABLE_CAPACITY_MAH",
                                                               "DEVICE_DATA_BATTERY_CYCLE_COUNT",
                                                               "DEVICE_DATA_BATTERY_DESIGN_CAPACITY_MAH",
                                                               "DEVICE_DATA_BATTERY_BQ_FW_VERSION",
                                                               "DEVICE_DATA_EXTERNAL_CONTROLLER_FW_DATE",
                                                               "DEVICE_DATA_EXTERNAL_CONTROLLER_FW_HASH"};
// get answers this item from the shared clock when one is set, instead of from the stored text.
constexpr size_t kSyncValueItem = 7;  // DEVICE_DATA_SYNC_VALUE

// Position is the index into statistics_ and a mesh member's statistics; index 10 is the structure
// sum the constructor sets and index 11 the hardware id.
constexpr std::array<std::string_view, 16> kStatisticNames = {"DEVICE_STATISTIC_NONE",
                                                              "DEVICE_STATISTIC_RSSI",
                                                              "DEVICE_STATISTIC_CPU_PERCENT",
                                                              "DEVICE_STATISTIC_BATTERY_PERCENT",
                                                              "DEVICE_STATISTIC_BATTERY_VOLTAGE_MV",
                                                              "DEVICE_STATISTIC_BATTERY_TIME_TO_EMPTY_MINUTES",
                                                              "DEVICE_STATISTIC_BATTERY_REMAINING_CAPACITY_MAH",
                                                              "DEVICE_STATISTIC_BATTERY_FULL_CHARGE_CAPACITY_MAH",
                                                              "DEVICE_STATISTIC_FILTER_QUEUE_SAMPLES_PER_SECOND",
                                                              "DEVICE_STATISTIC_WIRELESS_QUEUE_SAMPLES_PER_SECOND",
                                                              "DEVICE_STATISTIC_STRUCTURE_SUM",
                                                              "DEVICE_STATISTIC_HARDWARE_ID",
                                                              "DEVICE_STATISTIC_MINIMUM_SYNC_VALUE_HIGH",
                                                              "DEVICE_STATISTIC_MINIMUM_SYNC_VALUE_LOW",
                                                              "DEVICE_STATISTIC_FIRMWARE_DATE",
                                                              "DEVICE_STATISTIC_SCHEMATIC_REVISION"};
// Position is the index into sync_query_; control uses field 0 as the output pin and field 1 as
// the input pin.
constexpr std::array<std::string_view, 14> kSyncQueryNames = {
    "GET_OUTPUT_PIN",       "GET_INPUT_PIN",     "GET_MODE",         "GET_LED_COLOR",       "GET_ERROR_STATE",
    "GET_LAST_ERROR_STATE", "GET_PCB_VERSION",   "GET_UID_LOW",      "GET_UID_MID",         "GET_UID_HIGH",
    "GET_CAN_ERRORS",       "GET_OUTPUT_ERRORS", "GET_INPUT_ERRORS", "GET_FIRMWARE_VERSION"};
// Position is the index into sync_set_.
constexpr std::array<std::string_view, 2> kSyncSetNames = {"SET_OUTPUT_PIN", "SET_LED_COLOR"};

// Case-insensitive comparison: the size check comes first so std::equal never reads past the end
// of b, and the cast to unsigned char keeps std::tolower defined for bytes above 127.
bool iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A whole unsigned decimal.
std::optional<uint64_t> parse_unsigned(std::string_view text) {
    // Empty text and more than 20 characters are refused; signs, blanks and any other non-digit
    // make the loop below refuse the text.
    if (text.empty() || text.size() > 20) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Builds the value digit by digit, e.g. "123": 0 -> 1 -> 12 -> 123.
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// Puts a backslash before each comma and backslash so a label cannot split the comma-separated
// mesh line, e.g. a,b becomes a\,b.
std::string escape_label(const std::string& label) {
    std::string out;
    for (char c : label) {
        if (c == ',' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Kinds for rows that both the sensor and the access point answer; the mesh and streamb rows are
// for the access point alone.
constexpr KindSet kBoth = kKindSensorV2 | kKindAccessPointV2;
// Line framing handed to LineCommandFirmware for both device kinds: commands end in CR LF, replies
// end in CR LF and the protocol is bound to the kIn endpoint.
constexpr LineProtocol kProtocol{.in_endpoint = kIn, .line_ends = "\r\n", .reply_end = "\r\n", .closing = "OK"};

}  // namespace

// Each row gives a command line, a count matching the args its handler reads, the handler, and the
// kinds that accept it. Several rows share a handler that tells them apart by comparing
// command.line with the row's text, so renaming a row also means changing that handler's
// comparison. Only get and set carry the last flag; they read their name and value from the line
// itself after the first four characters.
std::span<const V2TextFirmware::Row> V2TextFirmware::command_table() {
    // Static storage, so the span returned below stays valid for the life of every firmware
    // object.
    static constexpr Row kRows[] = {
        {"get", 0, &get_item, kBoth, true},
        {"set", 0, &set_item, kBoth, true},
        {"echo", 1, &echo, kBoth},
        {"read calibration", 0, &read_calibration_cmd, kBoth},
        {"read user calibration", 0, &read_calibration_cmd, kBoth},
        {"write calibration", 1, &write_calibration_cmd, kBoth},
        {"write user calibration", 1, &write_calibration_cmd, kBoth},
        {"write kx calibration", 1, &write_calibration_cmd, kBoth},
        {"error count", 0, &counter, kBoth},
        {"error stats size", 0, &counter, kBoth},
        {"sync_attached", 0, &counter, kBoth},
        {"state stats get", 1, &stats_get, kBoth},
        {"event stats get", 1, &stats_get, kBoth},
        {"error name", 1, &error_name, kBoth},
        {"sync value", 0, &sync_value, kBoth},
        {"min sync set", 1, &min_sync_set, kBoth},
        {"error_states", 0, &error_states, kBoth},
        {"time_set", 1, &time_set, kBoth},
        {"time_get2", 0, &time_get, kBoth},
        {"bl", 0, &silent, kBoth},
        {"reset", 0, &silent, kBoth},
        {"s", 0, &silent, kBoth},
        {"bq27_disable_charge", 0, &action, kBoth},
        {"bq27_enable_charge", 0, &action, kBoth},
        {"halt", 0, &action, kBoth},
        {"unhalt", 0, &action, kBoth},
        {"standby", 0, &action, kBoth},
        {"reset config", 0, &action, kBoth},
        {"error data enable", 0, &action, kBoth},
        {"error data disable", 0, &action, kBoth},
        {"clear errors", 0, &clear_errors, kBoth},
        {"format sd", 0, &action, kBoth},
        {"apply config", 0, &action, kBoth},
        {"wireless power off", 0, &action, kBoth},
        {"nrf_disable_fake_occlusion", 0, &action, kBoth},
        {"nrf_enable_fake_occlusion", 0, &action, kBoth},
        {"setmeshdata", 3, &set_mesh_data, kKindAccessPointV2},
        {"clear mesh data", 0, &clear_mesh, kKindAccessPointV2},
        {"mesh data ready", 0, &mesh_ready, kKindAccessPointV2},
        {"mesh devices", 0, &mesh_devices, kKindAccessPointV2},
        {"streamb", 0, &stream_start, kKindAccessPointV2},
    };
    return kRows;
}

// Every device data item starts as the text "0"; a few items are then given fixed values, and the
// output rate starts at 100.
V2TextFirmware::V2TextFirmware(Device& device, KindSet kind)
    : LineCommandFirmware(device, kProtocol, kind, command_table()) {
    for (auto& item : device_data_) item.assign(1, '0');
    device_data_[15] = std::to_string(kStructureSum);  // DEVICE_DATA_STRUCTURE_SUM
    device_data_[11] = "20200101120000";               // DEVICE_DATA_FIRMWARE_VERSION
    statistics_[10] = kStructureSum;                   // DEVICE_STATISTIC_STRUCTURE_SUM
    config_[0] = 100;                                  // OUTPUT_RATE
}

// Searches the stores in a fixed order (config, string, device data, statistic, sync query, sync
// set) and returns the first case-insensitive match, with the name's position in its list as the
// index.
std::optional<V2TextFirmware::Item> V2TextFirmware::find(std::string_view name) const {
    // Generic lambda so one search serves name lists of different lengths.
    auto look = [&](auto& names, Store store) -> std::optional<Item> {
        for (size_t i = 0; i < names.size(); ++i) {
            if (iequal(names[i], name)) return Item{store, i};
        }
        return std::nullopt;
    };
    if (auto i = look(kConfigNames, Store::Config)) return i;
    if (auto i = look(kStringNames, Store::String)) return i;
    if (auto i = look(kDeviceDataNames, Store::DeviceData)) return i;
    if (auto i = look(kStatisticNames, Store::Statistic)) return i;
    if (auto i = look(kSyncQueryNames, Store::SyncQuery)) return i;
    return look(kSyncSetNames, Store::SyncSet);
}

// Vendor control requests from the host; on_control assembles the payload from the request's 8
// data bytes. Unknown request numbers return false, which on_control turns into a stall, and are
// not recorded.
bool V2TextFirmware::control(uint8_t request, uint64_t payload) {
    constexpr uint8_t kSetOutputPin = 64;
    constexpr uint8_t kClearOutputPin = 65;
    constexpr uint8_t kGetOutputPin = 66;
    constexpr uint8_t kGetInputPin = 67;
    constexpr uint8_t kSetMinimumSyncValue = 68;
    constexpr uint8_t kSetMaxLatency = 69;
    switch (request) {
        case kSetOutputPin:
        case kClearOutputPin:
            set("DEVICE_DATA_DIGITAL_OUTPUT", request == kSetOutputPin ? "1" : "0");
            sync_query_[0] = request == kSetOutputPin ? 1 : 0;  // the sync box's output pin
            break;
        case kGetOutputPin:
        case kGetInputPin: {
            // The sync box answers later in the stream with the pin's level (query field 0 output,
            // 1 input); without a sync box nothing comes.
            const auto field = static_cast<uint16_t>(request == kGetOutputPin ? 0 : 1);
            // The request is accepted and recorded even when nothing can be answered, i.e. when
            // not streaming or with sync_attached at 0.
            if (streaming_ && sync_attached != 0) stream_.answer_pin_query(field, sync_query_[field]);
            break;
        }
        // Keeps the full 64-bit payload; this is a separate value from min_sync_value, which the
        // "min sync set" command sets.
        case kSetMinimumSyncValue: streaming_min_sync_value_us = payload; break;
        // Only the low 32 bits of the payload are kept.
        case kSetMaxLatency: streaming_max_latency_ms = static_cast<uint32_t>(payload); break;
        default: return false;
    }
    // Every accepted request is logged in order with its payload.
    control_commands_.push_back({request, payload});
    return true;
}

// Returns false for an unknown name or, for a numeric item, for text that parse_unsigned refuses.
// Numeric stores keep the low 32 bits, but device data keeps the full decimal, e.g. 4294967296
// becomes 0 as a config value and "4294967296" as device data.
bool V2TextFirmware::set(std::string_view name, std::string_view value) {
    const auto item = find(name);
    if (!item) return false;
    if (item->store == Store::String) {
        strings_[item->index] = std::string(value.substr(0, kLabelLength));
        return true;
    }
    // Device data items that hold text rather than a number.
    static constexpr size_t kTextDeviceData[] = {0 /* DEVICE_DATA_CASE_ID */};
    if (item->store == Store::DeviceData &&
        std::find(std::begin(kTextDeviceData), std::end(kTextDeviceData), item->index) != std::end(kTextDeviceData)) {
        device_data_[item->index] = std::string(value);
        return true;
    }
    // Leading zeros vanish, since device data is re-formatted from the number: "007" is stored as
    // "7".
    const auto number = parse_unsigned(value);
    if (!number) return false;
    const auto v32 = static_cast<uint32_t>(*number);
    switch (item->store) {
        case Store::Config: config_[item->index] = v32; break;
        case Store::DeviceData: device_data_[item->index] = std::to_string(*number); break;
        case Store::Statistic: statistics_[item->index] = v32; break;
        case Store::SyncQuery: sync_query_[item->index] = v32; break;
        case Store::SyncSet: sync_set_[item->index] = v32; break;
        // Strings returned earlier; this case only keeps the switch over Store complete.
        case Store::String: break;
    }
    return true;
}

// Numeric stores answer in decimal; strings and device data answer their stored text. Returns
// nullopt only for an unknown name.
std::optional<std::string> V2TextFirmware::get(std::string_view name) const {
    const auto item = find(name);
    if (!item) return std::nullopt;
    switch (item->store) {
        case Store::Config: return std::to_string(config_[item->index]);
        case Store::String: return strings_[item->index];
        case Store::DeviceData:
            // Without a shared clock this answers the stored text, which starts as "0", whereas
            // the "sync value" command falls back to the firmware's own clock.
            if (item->index == kSyncValueItem && shared_clock_ != nullptr) return std::to_string(sync_clock_us());
            return device_data_[item->index];
        case Store::Statistic: return std::to_string(statistics_[item->index]);
        case Store::SyncQuery: return std::to_string(sync_query_[item->index]);
        case Store::SyncSet: return std::to_string(sync_set_[item->index]);
    }
    // Reached only for a Store value outside the cases above.
    return std::nullopt;
}

// Device time plus a signed offset; e.g. set_clock_us(1,000,000,000) at device time 5,000,000
// stores an offset of 995,000,000, so at device time 6,000,000 this returns 1,001,000,000.
uint64_t V2TextFirmware::clock_us() const {
    return static_cast<uint64_t>(static_cast<int64_t>(device().now_us()) + clock_offset_us_);
}

// The shared clock maps device time when set; otherwise the firmware's own clock is used.
uint64_t V2TextFirmware::sync_clock_us() const {
    return shared_clock_ != nullptr ? shared_clock_->at(device().now_us()) : clock_us();
}

// Stores only the difference from device time, so the clock keeps running with the device after
// being set.
void V2TextFirmware::set_clock_us(uint64_t utc_us) {
    clock_offset_us_ = static_cast<int64_t>(utc_us) - static_cast<int64_t>(device().now_us());
}

// Line layout: device id, hardware id, wireless status, then every config value and every
// statistic each followed by a comma, then the labels joined by commas and escaped. With no labels
// the line ends in a comma.
std::string V2TextFirmware::mesh_line(const MeshMember& member) {
    std::string line = std::to_string(member.device_id) + "," + std::to_string(member.hardware_id) + "," +
                       std::to_string(member.wireless_status) + ",";
    for (uint32_t v : member.config) line += std::to_string(v) + ",";
    for (uint32_t v : member.statistics) line += std::to_string(v) + ",";
    for (size_t i = 0; i < member.labels.size(); ++i) {
        if (i > 0) line += ",";
        line += escape_label(member.labels[i]);
    }
    return line;
}

// While streaming every line is taken here and none is answered; returns false when not streaming.
// Only "s" has an effect: it ends the stream, or, with ignore_stop_ set, only changes the
// statistics period so the stream keeps running.
bool V2TextFirmware::intercept(const Command& command) {
    if (!streaming_) return false;
    // While streaming only the stop is heard, and nothing is answered.
    if (command.line == "s" && !ignore_stop_) streaming_ = false;
    if (command.line == "s") {
        if (ignore_stop_) {
            stream_.stats_period_us = kFillerPeriodUs;
        } else {
            stream_.on_stop();
        }
    }
    return true;
}

// ---- command handlers ---------------------------------------------------------------------------

V2TextFirmware::Answer V2TextFirmware::get_item(V2TextFirmware& fw, const Command& command, Lines& out) {
    // The name is what follows the first four characters, "get ", matched without regard to case.
    const auto value = fw.get(std::string_view(command.line).substr(4));
    if (!value) return fail(out, "unknown name");
    out.push_back(*value);
    return Answer::Close;
}

V2TextFirmware::Answer V2TextFirmware::set_item(V2TextFirmware& fw, const Command& command, Lines& out) {
    // The value is everything after the first blank, so it may hold further blanks: "set LABEL_0
    // left knee" sets LABEL_0 to "left knee".
    const std::string_view rest = std::string_view(command.line).substr(4);
    const size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) return fail(out, "missing value");
    if (!fw.set(rest.substr(0, blank), rest.substr(blank + 1))) return fail(out, "unknown name or bad value");
    return Answer::Close;
}

V2TextFirmware::Answer V2TextFirmware::echo(V2TextFirmware&, const Command& command, Lines& out) {
    // Answers the first argument unchanged, followed by the close.
    out.push_back(command.args.at(0));
    return Answer::Close;
}

V2TextFirmware::Answer V2TextFirmware::read_calibration_cmd(V2TextFirmware& fw, const Command& command, Lines& out) {
    // Only the exact line "read calibration" reads the factory area; the only other row on this
    // handler, "read user calibration", reads the user area.
    out.push_back(fw.read_calibration(command.line == "read calibration" ? Calibration::Factory : Calibration::User));
    return Answer::Close;
}

V2TextFirmware::Answer V2TextFirmware::write_calibration_cmd(V2TextFirmware& fw, const Command& command, Lines& out) {
    const std::string& line = command.line;
    // Any line other than the first two names is the kx row, so this chain must follow the table's
    // row texts.
    const Calibration which = line == "write calibration"        ? Calibration::Factory
                              : line == "write user calibration" ? Calibration::User
                                                                 : Calibration::Kx;
    if (!fw.write_calibration(which, command.args.at(0))) return fail(out, "bad calibration data");
    return Answer::Close;
}

V2TextFirmware::Answer V2TextFirmware::counter(V2TextFirmware& fw, const Command& command, Lines& out) {
    const std::string& line = command.line;
    // Answers one of three counters as a decimal; any line but the first two answers
    // sync_attached.
    out.push_back(std::to_string(line == "error count"        ? fw.error_count
                                 : line == "error stats size" ? fw.error_stats_size
                                                              : fw.sync_attached));
    return Answer::Close;
}

V2TextFirmware::Answer V2TextFirmware::stats_get(V2TextFirmware& fw, const Command& command, Lines& out) {
    // The id is decimal; an id with no entry answers 0 instead of failing.
    const auto id = parse_unsigned(command.args.at(0));
    if (!id) return fail(out, "bad id");
    const auto& stats = command.line == "state stats get" ? fw.state_stats_ : fw.event_stats_;
    const auto it = stats.find(static_cast<uint32_t>(*id));
    out.push_back(std::to_string(it == stats.end() ? 0u : it->second));
    return Answer::Close;
}

// An id with no name answers UNKNOWN rather than failing; only an unparseable id fails.
V2TextFirmware::Answer V2TextFirmware::error_name(V2TextFirmware& fw, const Command& command, Lines& out) {
    const auto id = parse_unsigned(command.args.at(0));
    if (!id) return fail(out, "bad index");
    const auto it = fw.error_names_.find(static_cast<uint32_t>(*id));
    out.push_back(it == fw.error_names_.end() ? std::string("UNKNOWN") : it->second);
    return Answer::Close;
}

// Always answers a number: the shared clock when set, otherwise the firmware's own clock.
V2TextFirmware::Answer V2TextFirmware::sync_value(V2TextFirmware& fw, const Command&, Lines& out) {
    out.push_back(std::to_string(fw.sync_clock_us()));
    return Answer::Close;
}

// Keeps the full 64-bit value in min_sync_value; the control request sets a different field.
V2TextFirmware::Answer V2TextFirmware::min_sync_set(V2TextFirmware& fw, const Command& command, Lines& out) {
    const auto value = parse_unsigned(command.args.at(0));
    if (!value) return fail(out, "bad value");
    fw.min_sync_value = *value;
    return Answer::Close;
}

// One line per asserted state in stored order; after clear errors only the close is sent.
V2TextFirmware::Answer V2TextFirmware::error_states(V2TextFirmware& fw, const Command&, Lines& out) {
    for (int state : fw.asserted_states_) out.push_back(std::to_string(state));
    return Answer::Close;
}

// Expects seven whitespace-separated integers: year, month, day, hour, minute, second and
// millisecond, read as UTC through timegm. A missing or non-integer field fails with nothing
// changed. The milliseconds add to the microsecond clock, e.g. 678 adds 678,000 us.
V2TextFirmware::Answer V2TextFirmware::time_set(V2TextFirmware& fw, const Command& command, Lines& out) {
    std::istringstream in(command.args.at(0));
    int f[7];
    for (int& v : f) {
        if (!(in >> v)) return fail(out, "bad time");
    }
    struct tm utc = {};
    utc.tm_year = f[0] - 1900;
    utc.tm_mon = f[1] - 1;
    utc.tm_mday = f[2];
    utc.tm_hour = f[3];
    utc.tm_min = f[4];
    utc.tm_sec = f[5];
    const time_t seconds = timegm(&utc);
    // Setting the clock only stores an offset (see set_clock_us), so later reads keep advancing
    // with device time.
    fw.set_clock_us(static_cast<uint64_t>(seconds) * 1'000'000u + static_cast<uint64_t>(f[6]) * 1000u);
    return Answer::Close;
}

// Prints the same seven fields time_set reads, so its answer can be fed back; e.g. a clock at
// 1,234,567,890 us gives second 1234 of the epoch and millisecond 567.
V2TextFirmware::Answer V2TextFirmware::time_get(V2TextFirmware& fw, const Command&, Lines& out) {
    const uint64_t now = fw.clock_us();
    const time_t seconds = static_cast<time_t>(now / 1'000'000u);
    struct tm utc = {};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%d %d %d %d %d %d %u", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<unsigned>(now / 1000u % 1000u));
    out.push_back(text);
    return Answer::Close;
}

// Accepts the command and closes without changing any state.
V2TextFirmware::Answer V2TextFirmware::action(V2TextFirmware&, const Command&, Lines&) { return Answer::Close; }

// Empties the asserted states, so error_states answers no state lines afterwards.
V2TextFirmware::Answer V2TextFirmware::clear_errors(V2TextFirmware& fw, const Command&, Lines&) {
    fw.asserted_states_.clear();
    return Answer::Close;
}

// Answers Open instead of Close, so these commands get no close.
V2TextFirmware::Answer V2TextFirmware::silent(V2TextFirmware&, const Command&, Lines&) { return Answer::Open; }

// Table rules and refusals are those of set_mesh.
V2TextFirmware::Answer V2TextFirmware::set_mesh_data(V2TextFirmware& fw, const Command& command, Lines& out) {
    if (!fw.set_mesh(command)) return fail(out, "bad mesh data");
    return Answer::Close;
}

// Empties the member table; extra_mesh_lines_ are left as they are.
V2TextFirmware::Answer V2TextFirmware::clear_mesh(V2TextFirmware& fw, const Command&, Lines&) {
    fw.mesh_.clear();
    return Answer::Close;
}

// Counts every poll. The first mesh_not_ready_polls polls, or all of them when that is kAlways,
// answer 0 and later ones answer mesh_data_ready; e.g. with 2, polls 1 and 2 answer 0 and poll 3
// answers the flag.
V2TextFirmware::Answer V2TextFirmware::mesh_ready(V2TextFirmware& fw, const Command&, Lines& out) {
    ++fw.mesh_ready_polls;
    const bool settling = fw.mesh_not_ready_polls == kAlways || fw.mesh_ready_polls <= fw.mesh_not_ready_polls;
    out.push_back(std::to_string(settling ? 0u : fw.mesh_data_ready));
    return Answer::Close;
}

// Members in the order they were first added, then the extra lines verbatim and unescaped.
V2TextFirmware::Answer V2TextFirmware::mesh_devices(V2TextFirmware& fw, const Command&, Lines& out) {
    for (const MeshMember& member : fw.mesh_) out.push_back(mesh_line(member));
    for (const std::string& extra : fw.extra_mesh_lines_) out.push_back(extra);
    return Answer::Close;
}

// streaming_ is set before on_start runs; the Open answer sends no close, and from then on
// intercept takes every line.
V2TextFirmware::Answer V2TextFirmware::stream_start(V2TextFirmware& fw, const Command&, Lines&) {
    fw.streaming_ = true;
    fw.stream_.on_start();
    return Answer::Open;
}

// ---- stores -------------------------------------------------------------------------------------

bool V2TextFirmware::set_mesh(const Command& command) {
    // Arguments are the item name, the member's decimal device id and the value; id 0 or an id
    // that does not fit in 32 bits is refused.
    const std::string& name = command.args.at(0);
    const auto id = parse_unsigned(command.args.at(1));
    if (!id) return false;
    if (*id == 0 || *id > 0xFFFFFFFFu) return false;
    const std::string& text = command.args.at(2);
    // Which item of a member the name is, checked before the table changes.
    enum class Field { Config, Statistic, Label } field{};
    size_t index = 0;
    auto look = [&](auto& names, Field f) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (iequal(names[i], name)) {
                field = f;
                index = i;
                return true;
            }
        }
        return false;
    };
    // Config names are tried first, then statistics, then string names, which address the member's
    // labels.
    if (!look(kConfigNames, Field::Config) && !look(kStatisticNames, Field::Statistic) &&
        !look(kStringNames, Field::Label)) {
        return false;
    }
    std::optional<uint64_t> value;
    if (field == Field::Config) value = parse_unsigned(text);
    // Statistics come as signed numbers; the table keeps their low 32 bits.
    if (field == Field::Statistic) {
        const bool negative = !text.empty() && text[0] == '-';
        value = parse_unsigned(negative ? std::string_view(text).substr(1) : std::string_view(text));
        if (value && negative) value = 0 - *value;
    }
    // Labels take the text unparsed; config and statistic values must be numbers.
    if (field != Field::Label && !value) return false;
    // A sensor not yet in the table gets an entry of its own (the host fills a cleared table so).
    auto member = std::find_if(mesh_.begin(), mesh_.end(),
                               [&](const MeshMember& m) { return m.device_id == static_cast<uint32_t>(*id); });
    if (member == mesh_.end()) {
        // A new id is refused only when the table is full; ids already present are still updated.
        if (mesh_.size() >= kMaxMeshMembers) return false;
        MeshMember added;
        added.device_id = static_cast<uint32_t>(*id);
        mesh_.push_back(added);
        // The iterator is taken after push_back, since push_back can move the elements.
        member = std::prev(mesh_.end());
    }
    switch (field) {
        case Field::Config: member->config[index] = static_cast<uint32_t>(*value); break;
        case Field::Statistic:
            member->statistics[index] = static_cast<uint32_t>(*value);
            // Also updates the hardware id that mesh_line prints as its second field.
            if (index == kHardwareIdStatistic) member->hardware_id = static_cast<uint32_t>(*value);
            break;
        case Field::Label: member->labels[index] = text.substr(0, kLabelLength); break;
    }
    return true;
}

// Accepts exactly kCalibrationSize whitespace-separated items, each 0x followed by one or two hex
// digits, e.g. 0xA is 10 and 0xFF is 255. The bytes are gathered in a local record, so any refusal
// leaves the stored calibration unchanged.
bool V2TextFirmware::write_calibration(Calibration which, const std::string& items) {
    std::array<uint8_t, kCalibrationSize> record{};
    std::istringstream in(items);
    std::string item;
    size_t count = 0;
    while (in >> item) {
        // Checking the count before storing refuses an extra item before it could be written past
        // the record.
        if (count == kCalibrationSize || item.size() < 3 || item.size() > 4 || item[0] != '0' || item[1] != 'x') {
            return false;
        }
        char* end = nullptr;
        const unsigned long value = std::strtoul(item.c_str() + 2, &end, 16);
        // Trailing characters that are not hex digits, as in 0x1G, leave end short of the
        // terminator and are refused.
        if (*end != '\0' || value > 0xFF) return false;
        record[count++] = static_cast<uint8_t>(value);
    }
    // Fewer items than a full record are refused as well.
    if (count != kCalibrationSize) return false;
    calibration_[static_cast<size_t>(which)] = record;
    return true;
}

// Writes each byte as 0x in uppercase hex without leading zeros, followed by a space (10 becomes
// "0xA "), which is the form write_calibration accepts.
std::string V2TextFirmware::read_calibration(Calibration which) const {
    std::string text;
    char item[8];
    for (uint8_t byte : calibration_[static_cast<size_t>(which)]) {
        std::snprintf(item, sizeof item, "0x%X ", byte);
        text += item;
    }
    return text;
}

// The stream is woken only when the host waits on the IN endpoint.
void V2TextFirmware::on_in_wait(uint8_t endpoint) {
    if (endpoint == kIn) stream_.on_in_wait();
}

// ---- the devices --------------------------------------------------------------------------------

template <typename Kind>
TextFirmwareDevice<Kind>::TextFirmwareDevice(DeviceConfig config)
    : Kind(std::move(config)), firmware_(*this, Kind::kKind) {}

// Only data on kOut reaches the firmware's line reader; all other endpoints keep Device's
// handling.
template <typename Kind>
void TextFirmwareDevice<Kind>::on_bulk_out(uint8_t endpoint, std::span<const uint8_t> data) {
    if (endpoint == kOut) {
        firmware_.receive(data);
    } else {
        Device::on_bulk_out(endpoint, data);
    }
}

// The firmware runs first, so any stream data it queues is in place before Device's handling of
// the wait.
template <typename Kind>
void TextFirmwareDevice<Kind>::on_in_wait(uint8_t endpoint) {
    firmware_.on_in_wait(endpoint);
    Device::on_in_wait(endpoint);
}

// The firmware answers only host-to-device requests on an access point with exactly 8 data bytes
// and no control handler installed; everything else goes to Device.
template <typename Kind>
ControlReply TextFirmwareDevice<Kind>::on_control(const ControlRequest& request) {
    if (this->has_control_handler() || Kind::kKind != kKindAccessPointV2 || request.device_to_host() ||
        request.data.size() != 8) {
        return Device::on_control(request);
    }
    uint64_t payload = 0;
    // Little-endian: data[0] is the lowest byte, so bytes 10 27 00 00 00 00 00 00 (hex) give
    // 10000.
    for (size_t i = 0; i < 8; ++i) payload |= static_cast<uint64_t>(request.data[i]) << (8 * i);
    // Requests control does not know are stalled.
    return firmware_.control(request.request, payload) ? ControlReply::ok() : ControlReply::stall();
}

// Explicit instantiations, so the template members defined in this file exist for the two device
// kinds used elsewhere.
template class TextFirmwareDevice<SensorV2>;
template class TextFirmwareDevice<AccessPointV2>;

}  // namespace wmtk::emu
