// Firmware of the emulated second-generation sensor and access point (see v2_firmware.h).
#include "v2_firmware.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

namespace wmtk::emu {

namespace {

// Bulk endpoint numbers: bytes the host writes to kOut are fed to the line parser, and every reply
// and streaming filler is delivered on kIn. The high bit of 0x81 marks the device-to-host
// direction, as USB endpoint addresses do.
constexpr uint8_t kOut = 0x01;
constexpr uint8_t kIn = 0x81;
// While streaming, an idle IN endpoint gets one block of kFillerBytes filler bytes after this many
// microseconds.
constexpr uint64_t kFillerPeriodUs = 10'000;
constexpr size_t kFillerBytes = 64;
// Strings set with "set" or "setmeshdata" are cut to this many characters, so a 30-character label
// keeps only its first 24.
constexpr size_t kLabelLength = 24;

// The device's vocabulary.
constexpr std::array<std::string_view, 49> kConfigNames = {
    "OUTPUT_RATE", "OUTPUT_RATE_WIRELESS_DIVIDER", "ENABLE_ACCEL", "ENABLE_GYRO", "ENABLE_MAG", "ENABLE_PRESSURE",
    "CONFIG_V2_FILE_FORMAT", "ENABLE_SI_SD_DATA_LOGGING", "ENABLE_RAW_SD_DATA_LOGGING", "WIRELESS_PROTOCOL",
    "WIRELESS_CHANNEL", "WIRELESS_TX_POWER", "WIRELESS_LATENCY_MS", "WIRELESS_GROUP_CODE", "WIRELESS_TX_MASK",
    "WIRELESS_TARGET_AP_ID", "WIRELESS_DEBUG_CONTROL", "FILTER_MODE", "FILTER_MAX_LATENCY_MS", "SD_CARD_BUFFERING",
    "BATTERY_CUTOFF", "LED_MODE", "BUTTON_MODE", "EXTERNAL_COMMUNICATIONS_MODE", "LCD_DISPLAY_ENABLE",
    "LCD_DISPLAY_ANGLE", "NUMBER_OF_APS", "DEBUG_LCD_ENABLE", "ENABLE_USB_CDC_ACM_VCOM", "ENABLE_AP_DATA_STREAMING",
    "UNUSED2", "UNUSED3", "UNUSED4", "DISABLE_CALIBRATOIN_DATA", "RAW_RATE_OVERRIDE_ACCEL_MID",
    "RAW_RATE_OVERRIDE_ACCEL_HIGH", "RAW_RATE_OVERRIDE_GYRO", "RAW_RATE_OVERRIDE_MAG", "RANGE_OVERRIDE_ACCEL_MID",
    "RANGE_OVERRIDE_GYRO", "RANGE_OVERRIDE_MAG", "LOGGING_BEHAVIOR", "ENABLE_RANGING", "SENSOR_INDEX",
    "SENSOR_COUNT", "MOUNT_MODE", "WIRELESS_MESH_CHANNEL", "WIRELESS_DOCKING_BEHAVIOR", "STANDBY_MODE"};
// The position of a name in these tables is the index that find returns and that the storage
// arrays use. The constructor hard-codes indexes 15 and 11 of the device data table, 10 of the
// statistics table and 0 of the config table, so reordering a table moves those defaults.
constexpr std::array<std::string_view, 10> kStringNames = {
    "LABEL_0",        "LABEL_1",        "LABEL_2",        "LOCATION",       "TIMEZONE",
    "BUTTON_EVENT_0", "BUTTON_EVENT_1", "BUTTON_EVENT_2", "BUTTON_EVENT_3", "TIMEZONE_OFFSET"};
// Index 0, DEVICE_DATA_CASE_ID, is the only entry stored as free text; set re-renders every other
// entry as a decimal number.
constexpr std::array<std::string_view, 33> kDeviceDataNames = {
    "DEVICE_DATA_CASE_ID", "DEVICE_DATA_SENSOR_ID", "DEVICE_DATA_BUTTON_1", "DEVICE_DATA_BUTTON_2",
    "DEVICE_DATA_DIGITAL_INPUT", "DEVICE_DATA_DIGITAL_OUTPUT", "DEVICE_DATA_ANALOG_INPUT", "DEVICE_DATA_SYNC_VALUE",
    "DEVICE_DATA_EPOCH_MS_OFFSET", "DEVICE_DATA_HARDWARE_ID", "DEVICE_DATA_MODULE_ID",
    "DEVICE_DATA_FIRMWARE_VERSION", "DEVICE_DATA_USB_MILLIVOLTS", "DEVICE_DATA_DISK_TOTAL_MEGS",
    "DEVICE_DATA_DISK_USED_MEGS", "DEVICE_DATA_STRUCTURE_SUM", "DEVICE_DATA_DELETE_OLD_FILES",
    "DEVICE_DATA_CONFIG_VALID", "DEVICE_DATA_CALIBRATION_VERSION", "DEVICE_DATA_BATTERY_MILLIVOLTS",
    "DEVICE_DATA_BATTERY_CHARGE_STATUS", "DEVICE_DATA_BOOTLOADER_VERSION", "DEVICE_DATA_COMPILE_DATETIME",
    "DEVICE_DATA_TEMPERATURE_C", "DEVICE_DATA_BATTERY_CURRENT_MA", "DEVICE_DATA_BATTERY_SOH",
    "DEVICE_DATA_BATTERY_NOMINAL_AVAILABLE_CAPACITY_MAH", "DEVICE_DATA_BATTERY_FULL_AVAILABLE_CAPACITY_MAH",
    "DEVICE_DATA_BATTERY_CYCLE_COUNT", "DEVICE_DATA_BATTERY_DESIGN_CAPACITY_MAH", "DEVICE_DATA_BATTERY_BQ_FW_VERSION",
    "DEVICE_DATA_EXTERNAL_CONTROLLER_FW_DATE", "DEVICE_DATA_EXTERNAL_CONTROLLER_FW_HASH"};
// Index 10 is preset by the constructor, so "get DEVICE_STATISTIC_STRUCTURE_SUM" answers
// kStructureSum until it is changed.
constexpr std::array<std::string_view, 16> kStatisticNames = {
    "DEVICE_STATISTIC_NONE",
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
constexpr std::array<std::string_view, 14> kSyncQueryNames = {
    "GET_OUTPUT_PIN",  "GET_INPUT_PIN",  "GET_MODE",       "GET_LED_COLOR",     "GET_ERROR_STATE",
    "GET_LAST_ERROR_STATE", "GET_PCB_VERSION", "GET_UID_LOW", "GET_UID_MID",  "GET_UID_HIGH",
    "GET_CAN_ERRORS", "GET_OUTPUT_ERRORS", "GET_INPUT_ERRORS", "GET_FIRMWARE_VERSION"};
// Values for these two names live in their own array, separate from the query values.
constexpr std::array<std::string_view, 2> kSyncSetNames = {"SET_OUTPUT_PIN", "SET_LED_COLOR"};

// Commands followed by argument lines, and how many.
struct ArgumentRule {
    // Compared exactly and case-sensitively against the whole command line in end_line.
    std::string_view command;
    // Number of following non-empty lines gathered as arguments before the command runs.
    size_t lines;
};
// When a line equals one of these commands, the next lines become its arguments rather than
// commands. answer reads them with arg(0) and set_mesh reads three of them (name, device id,
// value), so these counts must match what those readers index.
constexpr ArgumentRule kArgumentRules[] = {
    {"echo", 1},          {"setmeshdata", 3},       {"state stats get", 1},
    {"event stats get", 1}, {"error name", 1},        {"min sync set", 1},
    {"time_set", 1},      {"write calibration", 1}, {"write user calibration", 1},
    {"write kx calibration", 1}};

// Actions answered with "OK" alone.
constexpr std::string_view kActions[] = {"bq27_disable_charge", "bq27_enable_charge", "halt", "unhalt",
                                         "standby", "reset config", "error data enable", "error data disable",
                                         "clear errors", "format sd", "apply config", "wireless power off",
                                         "nrf_disable_fake_occlusion", "nrf_enable_fake_occlusion"};

// Case-insensitive ASCII comparison that requires equal lengths. The cast to unsigned char keeps
// std::tolower defined for bytes above 0x7F.
bool iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A whole unsigned decimal.
std::optional<uint64_t> parse_unsigned(std::string_view text) {
    // Accepts only 1 to 20 plain digits. Signs, blanks and empty text are rejected, and leading
    // zeros are allowed, so "007" gives 7 and "+7" gives nothing.
    if (text.empty() || text.size() > 20) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// Puts a backslash before each comma and backslash so labels stay one field in the comma-separated
// mesh line, e.g. a,b\c becomes a\,b\\c.
std::string escape_label(const std::string& label) {
    std::string out;
    for (char c : label) {
        if (c == ',' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

// Every device data entry starts as the text "0", and the named entries below are then
// overwritten. The indexes are positions in the name tables above.
V2TextFirmware::V2TextFirmware(Device& device, bool access_point) : device_(device), access_point_(access_point) {
    for (auto& item : device_data_) item = "0";
    device_data_[15] = std::to_string(kStructureSum);       // DEVICE_DATA_STRUCTURE_SUM
    device_data_[11] = "20200101120000";                      // DEVICE_DATA_FIRMWARE_VERSION
    statistics_[10] = kStructureSum;                          // DEVICE_STATISTIC_STRUCTURE_SUM
    config_[0] = 100;                                         // OUTPUT_RATE
}

// Searches the tables in a fixed order (config, strings, device data, statistics, sync queries,
// sync sets) and returns the first case-insensitive match as a kind plus table index. A name found
// in none of them gives nullopt.
std::optional<V2TextFirmware::Item> V2TextFirmware::find(std::string_view name) const {
    auto look = [&](auto& names, Kind kind) -> std::optional<Item> {
        for (size_t i = 0; i < names.size(); ++i) {
            if (iequal(names[i], name)) return Item{kind, i};
        }
        return std::nullopt;
    };
    if (auto i = look(kConfigNames, Kind::Config)) return i;
    if (auto i = look(kStringNames, Kind::String)) return i;
    if (auto i = look(kDeviceDataNames, Kind::DeviceData)) return i;
    if (auto i = look(kStatisticNames, Kind::Statistic)) return i;
    if (auto i = look(kSyncQueryNames, Kind::SyncQuery)) return i;
    return look(kSyncSetNames, Kind::SyncSet);
}

// Handles vendor requests 64 to 69. Only recognised requests are logged in control_commands_, and
// any other code returns false, which on_control turns into a stall. The two pin queries change
// nothing here.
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
            break;
        case kGetOutputPin:
        case kGetInputPin:
            break;  // answered later in the stream
        case kSetMinimumSyncValue:
            // Keeps the full 64-bit payload, while the latency value below is narrowed to 32 bits.
            streaming_min_sync_value_us = payload;
            break;
        case kSetMaxLatency:
            streaming_max_latency_ms = static_cast<uint32_t>(payload);
            break;
        default:
            return false;
    }
    control_commands_.push_back({request, payload});
    return true;
}

// Returns false for an unknown name or for a non-numeric value on a numeric item. String items are
// truncated to kLabelLength, and CASE_ID is kept verbatim. Numeric device data is stored
// re-rendered, so "set DEVICE_DATA_SENSOR_ID 007" stores "7". The other kinds are narrowed to 32
// bits.
bool V2TextFirmware::set(std::string_view name, std::string_view value) {
    const auto item = find(name);
    if (!item) return false;
    if (item->kind == Kind::String) {
        strings_[item->index] = std::string(value.substr(0, kLabelLength));
        return true;
    }
    // Device data items that hold text rather than a number.
    static constexpr size_t kTextDeviceData[] = {0 /* DEVICE_DATA_CASE_ID */};
    if (item->kind == Kind::DeviceData &&
        std::find(std::begin(kTextDeviceData), std::end(kTextDeviceData), item->index) != std::end(kTextDeviceData)) {
        device_data_[item->index] = std::string(value);
        return true;
    }
    const auto number = parse_unsigned(value);
    if (!number) return false;
    switch (item->kind) {
        case Kind::Config:
            config_[item->index] = static_cast<uint32_t>(*number);
            break;
        case Kind::DeviceData:
            device_data_[item->index] = std::to_string(*number);
            break;
        case Kind::Statistic:
            statistics_[item->index] = static_cast<uint32_t>(*number);
            break;
        case Kind::SyncQuery:
            sync_query_[item->index] = static_cast<uint32_t>(*number);
            break;
        case Kind::SyncSet:
            sync_set_[item->index] = static_cast<uint32_t>(*number);
            break;
        // Unreachable, because strings returned above; it is listed so the switch covers every
        // kind.
        case Kind::String:
            break;
    }
    return true;
}

// Numeric kinds are rendered as decimal text; device data and strings come back as stored. Only an
// unknown name yields nullopt.
std::optional<std::string> V2TextFirmware::get(std::string_view name) const {
    const auto item = find(name);
    if (!item) return std::nullopt;
    switch (item->kind) {
        case Kind::Config:
            return std::to_string(config_[item->index]);
        case Kind::String:
            return strings_[item->index];
        case Kind::DeviceData:
            return device_data_[item->index];
        case Kind::Statistic:
            return std::to_string(statistics_[item->index]);
        case Kind::SyncQuery:
            return std::to_string(sync_query_[item->index]);
        case Kind::SyncSet:
            return std::to_string(sync_set_[item->index]);
    }
    return std::nullopt;
}

// Adds the signed offset to the device's running time, so the clock keeps advancing after
// set_clock_us rather than staying frozen at the set value.
uint64_t V2TextFirmware::clock_us() const {
    return static_cast<uint64_t>(static_cast<int64_t>(device_.now_us()) + clock_offset_us_);
}

// Picks the offset that makes clock_us equal utc_us at this instant: with device time 5,000,000
// and utc_us 1,000,000,000 the offset is 995,000,000.
void V2TextFirmware::set_clock_us(uint64_t utc_us) {
    clock_offset_us_ = static_cast<int64_t>(utc_us) - static_cast<int64_t>(device_.now_us());
}

// Builds one mesh line: the device id, hardware id and wireless status, then every config value
// and every statistic, each followed by a comma, and finally the escaped labels separated by
// commas with none after the last.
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

void V2TextFirmware::override_reply(std::string command, std::string raw, int count) {
    // A count of N uses the rule N times, zero disables it, and a negative count never runs out
    // because take_rule decrements only positive counts.
    rules_.push_back(Rule{std::move(command), std::move(raw), count, true});
}

// Unlike override_reply, this rule replaces only the closing "OK" line. The answer lines and the
// command's side effects still happen.
void V2TextFirmware::refuse(std::string command, std::string closing, int count) {
    rules_.push_back(Rule{std::move(command), std::move(closing), count, false});
}

// Returns the first rule in insertion order of the requested type with uses left. The line must
// equal the rule's command or start with it followed by a space, ignoring case, so a rule "get"
// matches "GET OUTPUT_RATE" but not "getx". The returned pointer is only valid until rules_ is
// modified.
V2TextFirmware::Rule* V2TextFirmware::take_rule(const std::string& line, bool whole_reply) {
    for (Rule& rule : rules_) {
        if (rule.whole_reply != whole_reply || rule.count == 0) continue;
        const bool match = iequal(line, rule.command) ||
                           (line.size() > rule.command.size() && line[rule.command.size()] == ' ' &&
                            iequal(std::string_view(line).substr(0, rule.command.size()), rule.command));
        if (!match) continue;
        if (rule.count > 0) --rule.count;
        return &rule;
    }
    return nullptr;
}

// Splits the byte stream on CR or LF and keeps a partial line in current_ across calls, so "ec"
// followed by "ho\r\n" forms "echo". The empty line between CR and LF is dropped by end_line.
void V2TextFirmware::receive(std::span<const uint8_t> data) {
    for (uint8_t byte : data) {
        if (byte == '\r' || byte == '\n') {
            end_line();
        } else {
            current_ += static_cast<char>(byte);
        }
    }
}

void V2TextFirmware::end_line() {
    // Blank lines are ignored everywhere, so an empty argument line cannot be supplied either.
    if (current_.empty()) return;
    std::string line = std::move(current_);
    // A moved-from string has an unspecified value, so it is cleared explicitly before the next
    // bytes append to it.
    current_.clear();
    // While a multi-line command is pending, every line is an argument, even one that looks like a
    // command. The command runs once the count from kArgumentRules is reached.
    if (pending_) {
        pending_->args.push_back(std::move(line));
        if (pending_->args.size() == pending_args_) {
            Command command = std::move(*pending_);
            pending_.reset();
            run(command);
        }
        return;
    }
    for (const ArgumentRule& rule : kArgumentRules) {
        // Exact, case-sensitive match: "ECHO" collects no argument and runs at once as an ordinary
        // line.
        if (line == rule.command) {
            pending_ = Command{std::move(line), {}};
            pending_args_ = rule.lines;
            return;
        }
    }
    run(Command{std::move(line), {}});
}

void V2TextFirmware::reply(const std::string& raw) {
    // An empty reply sends nothing, which is how "bl", "reset", "s" and "streamb" stay silent.
    if (!raw.empty()) device_.deliver_in(kIn, bytes(raw));
}

void V2TextFirmware::run(const Command& command) {
    // Every completed command is logged, including those ignored while streaming and those whose
    // reply is overridden.
    commands_.push_back(command);
    if (streaming_) {
        // While streaming only the stop is heard, and nothing is answered.
        if (command.line == "s" && !ignore_stop_) streaming_ = false;
        return;
    }
    // A whole-reply override skips answer entirely, so an overridden "set" changes nothing.
    if (Rule* rule = take_rule(command.line, true)) {
        reply(rule->text);
        return;
    }
    std::vector<std::string> lines;
    const bool closes = answer(command, lines);
    std::string raw;
    for (const std::string& line : lines) raw += line + "\r\n";
    // Each answer line ends in CRLF, and a successful command closes with "OK" or a refusal text.
    // For example, "get OUTPUT_RATE" after construction replies "100\r\nOK\r\n", while an error
    // reply is just "ERROR unknown name\r\n".
    if (closes) {
        const Rule* refusal = take_rule(command.line, false);
        raw += (refusal != nullptr ? refusal->text : std::string("OK")) + "\r\n";
    }
    reply(raw);
}

// Fills lines and returns whether a closing line should follow. Errors push an "ERROR ..." line
// and return false, so they never get an "OK". Command words are matched case-sensitively; only
// item names are looked up ignoring case.
bool V2TextFirmware::answer(const Command& command, std::vector<std::string>& lines) {
    const std::string& line = command.line;
    const auto arg = [&](size_t i) -> const std::string& { return command.args.at(i); };
    auto error = [&](std::string text) {
        lines.push_back("ERROR " + std::move(text));
        return false;
    };

    if (line.rfind("get ", 0) == 0) {
        const auto value = get(std::string_view(line).substr(4));
        if (!value) return error("unknown name");
        lines.push_back(*value);
        return true;
    }
    if (line.rfind("set ", 0) == 0) {
        const std::string rest = line.substr(4);
        // Only the first blank separates name from value, so "set LOCATION lab 2" stores "lab 2".
        const size_t blank = rest.find(' ');
        if (blank == std::string::npos) return error("missing value");
        if (!set(std::string_view(rest).substr(0, blank), std::string_view(rest).substr(blank + 1))) {
            return error("unknown name or bad value");
        }
        return true;
    }
    if (line == "echo") {
        // Commands listed in kArgumentRules always reach run with their arguments, so at() does
        // not throw for input arriving through end_line.
        lines.push_back(arg(0));
        return true;
    }
    if (line == "read calibration" || line == "read user calibration") {
        lines.push_back(read_calibration(line == "read calibration" ? Calibration::Factory : Calibration::User));
        return true;
    }
    if (line == "write calibration" || line == "write user calibration" || line == "write kx calibration") {
        const Calibration which = line == "write calibration"        ? Calibration::Factory
                                  : line == "write user calibration" ? Calibration::User
                                                                     : Calibration::Kx;
        if (!write_calibration(which, arg(0))) return error("bad calibration data");
        return true;
    }
    if (line == "error count" || line == "error stats size" || line == "sync_attached") {
        // Reports one of three plain counters.
        lines.push_back(std::to_string(line == "error count"        ? error_count
                                       : line == "error stats size" ? error_stats_size
                                                                    : sync_attached));
        return true;
    }
    if (line == "state stats get" || line == "event stats get") {
        const auto id = parse_unsigned(arg(0));
        if (!id) return error("bad id");
        auto& stats = line == "state stats get" ? state_stats_ : event_stats_;
        const auto it = stats.find(static_cast<uint32_t>(*id));
        // An id with no stored value reports 0 rather than an error.
        lines.push_back(std::to_string(it == stats.end() ? 0u : it->second));
        return true;
    }
    if (line == "error name") {
        const auto id = parse_unsigned(arg(0));
        if (!id) return error("bad index");
        const auto it = error_names_.find(static_cast<uint32_t>(*id));
        // An index with no stored name reports "UNKNOWN".
        lines.push_back(it == error_names_.end() ? std::string("UNKNOWN") : it->second);
        return true;
    }
    if (line == "sync value") {
        lines.push_back(std::to_string(clock_us()));
        return true;
    }
    if (line == "min sync set") {
        const auto value = parse_unsigned(arg(0));
        if (!value) return error("bad value");
        // Only stored; it affects no other reply in this code.
        min_sync_value = *value;
        return true;
    }
    if (line == "error_states") {
        for (int state : asserted_states_) lines.push_back(std::to_string(state));
        return true;
    }
    // The argument holds seven whitespace-separated integers: year, month, day, hour, minute,
    // second and millisecond. timegm reads the first six as UTC, and the milliseconds are scaled
    // by 1000 to microseconds.
    if (line == "time_set") {
        std::istringstream in(arg(0));
        int f[7];
        for (int& v : f) {
            if (!(in >> v)) return error("bad time");
        }
        struct tm utc = {};
        utc.tm_year = f[0] - 1900;
        utc.tm_mon = f[1] - 1;
        utc.tm_mday = f[2];
        utc.tm_hour = f[3];
        utc.tm_min = f[4];
        utc.tm_sec = f[5];
        const time_t seconds = timegm(&utc);
        set_clock_us(static_cast<uint64_t>(seconds) * 1'000'000u + static_cast<uint64_t>(f[6]) * 1000u);
        return true;
    }
    // Replies in the same seven-field layout time_set accepts. The milliseconds come from now /
    // 1000 % 1000, so a clock of 1,234,567 µs gives 234.
    if (line == "time_get2") {
        const uint64_t now = clock_us();
        const time_t seconds = static_cast<time_t>(now / 1'000'000u);
        struct tm utc = {};
        gmtime_r(&seconds, &utc);
        char text[64];
        std::snprintf(text, sizeof text, "%d %d %d %d %d %d %u", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                      utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<unsigned>(now / 1000u % 1000u));
        lines.push_back(text);
        return true;
    }
    // These get no reply at all, neither an answer line nor "OK".
    if (line == "bl" || line == "reset") return false;
    for (std::string_view a : kActions) {
        if (line == a) {
            // Only "clear errors" changes state; every other action just answers "OK".
            if (line == "clear errors") asserted_states_.clear();
            return true;
        }
    }
    // Mesh and streaming commands exist only on the access point. A sensor reaches the "unknown
    // command" error for them.
    if (access_point_) {
        if (line == "setmeshdata") {
            if (!set_mesh(command)) return error("bad mesh data");
            return true;
        }
        // Answers "OK" but leaves mesh_ untouched.
        if (line == "clear mesh data") return true;
        if (line == "mesh data ready") {
            lines.push_back(std::to_string(mesh_data_ready));
            return true;
        }
        if (line == "mesh devices") {
            for (const MeshMember& member : mesh_) lines.push_back(mesh_line(member));
            for (const std::string& extra : extra_mesh_lines_) lines.push_back(extra);
            return true;
        }
        if (line == "streamb") {
            // No "OK" is sent; from now on run ignores every line except the stop command.
            streaming_ = true;
            return false;
        }
    }
    if (line == "s") return false;
    return error("unknown command");
}

// Arguments are a config or string name, a mesh device id and a value. The id must match an
// existing member, since none is created here. Config values must be decimal and labels are
// truncated to kLabelLength, using the same table indexes as the local items.
bool V2TextFirmware::set_mesh(const Command& command) {
    const std::string& name = command.args.at(0);
    const auto id = parse_unsigned(command.args.at(1));
    if (!id) return false;
    auto member = std::find_if(mesh_.begin(), mesh_.end(),
                               [&](const MeshMember& m) { return m.device_id == static_cast<uint32_t>(*id); });
    if (member == mesh_.end()) return false;
    for (size_t i = 0; i < kConfigNames.size(); ++i) {
        if (iequal(kConfigNames[i], name)) {
            const auto value = parse_unsigned(command.args.at(2));
            if (!value) return false;
            member->config[i] = static_cast<uint32_t>(*value);
            return true;
        }
    }
    for (size_t i = 0; i < kStringNames.size(); ++i) {
        if (iequal(kStringNames[i], name)) {
            member->labels[i] = command.args.at(2).substr(0, kLabelLength);
            return true;
        }
    }
    return false;
}

// Needs exactly kCalibrationSize tokens, each "0x" plus one or two hex digits, such as "0x7" or
// "0xff". "0XFF" and "0x100" are rejected. The stored record is replaced only when all tokens are
// valid, so a failure keeps the previous calibration.
bool V2TextFirmware::write_calibration(Calibration which, const std::string& items) {
    std::array<uint8_t, kCalibrationSize> record{};
    std::istringstream in(items);
    std::string item;
    size_t count = 0;
    while (in >> item) {
        if (count == kCalibrationSize || item.size() < 3 || item.size() > 4 || item[0] != '0' || item[1] != 'x') {
            return false;
        }
        char* end = nullptr;
        const unsigned long value = std::strtoul(item.c_str() + 2, &end, 16);
        if (*end != '\0' || value > 0xFF) return false;
        record[count++] = static_cast<uint8_t>(value);
    }
    if (count != kCalibrationSize) return false;
    calibration_[static_cast<size_t>(which)] = record;
    return true;
}

// Writes each byte as "0x" plus uppercase hex and a trailing space, e.g. 10 becomes "0xA ". The
// output is accepted back by write_calibration.
std::string V2TextFirmware::read_calibration(Calibration which) const {
    std::string text;
    char item[8];
    for (uint8_t byte : calibration_[static_cast<size_t>(which)]) {
        std::snprintf(item, sizeof item, "0x%X ", byte);
        text += item;
    }
    return text;
}

void V2TextFirmware::on_in_wait(uint8_t endpoint) {
    // Filler is scheduled only while streaming, only for the IN endpoint, only when nothing is
    // queued there and only if none is already pending. This keeps at most one timer outstanding.
    if (endpoint != kIn || !streaming_ || filler_pending_ || device_.queued_in(kIn) != 0) return;
    filler_pending_ = true;
    device_.schedule(kFillerPeriodUs, [this] {
        filler_pending_ = false;
        // Streaming is checked again because a stop may arrive during the 10 ms wait.
        if (streaming_) device_.deliver_in(kIn, Bytes(kFillerBytes, 0xA5));
    });
}

// Kind is the base device model; the firmware gets this object as its Device and the access-point
// flag.
template <typename Kind, bool kAccessPoint>
TextFirmwareDevice<Kind, kAccessPoint>::TextFirmwareDevice(DeviceConfig config)
    : Kind(std::move(config)), firmware_(*this, kAccessPoint) {}

template <typename Kind, bool kAccessPoint>
void TextFirmwareDevice<Kind, kAccessPoint>::on_bulk_out(uint8_t endpoint, std::span<const uint8_t> data) {
    // Only the command endpoint feeds the text parser; other endpoints keep the base behaviour.
    if (endpoint == kOut) {
        firmware_.receive(data);
    } else {
        Device::on_bulk_out(endpoint, data);
    }
}

template <typename Kind, bool kAccessPoint>
void TextFirmwareDevice<Kind, kAccessPoint>::on_in_wait(uint8_t endpoint) {
    // The firmware may schedule filler before the base class handles the wait.
    firmware_.on_in_wait(endpoint);
    Device::on_in_wait(endpoint);
}

template <typename Kind, bool kAccessPoint>
ControlReply TextFirmwareDevice<Kind, kAccessPoint>::on_control(const ControlRequest& request) {
    // The firmware decodes only host-to-device requests with exactly 8 data bytes on the access
    // point, and only when no control handler is installed. Everything else goes to the base
    // class.
    if (this->has_control_handler() || !kAccessPoint || request.device_to_host() || request.data.size() != 8) {
        return Device::on_control(request);
    }
    uint64_t payload = 0;
    // Assembles the payload little-endian, so data bytes 0x10 0x27 followed by six zeros give
    // 10000.
    for (size_t i = 0; i < 8; ++i) payload |= static_cast<uint64_t>(request.data[i]) << (8 * i);
    return firmware_.control(request.request, payload) ? ControlReply::ok() : ControlReply::stall();
}

// Explicit instantiations for the two emulated models, so the template bodies in this file can be
// linked from elsewhere.
template class TextFirmwareDevice<SensorV2, false>;
template class TextFirmwareDevice<AccessPointV2, true>;

}  // namespace wmtk::emu
