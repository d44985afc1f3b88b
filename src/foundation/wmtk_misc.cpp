/*
 * Holds small helpers shared across the kit: case-insensitive comparison, float clamping, one-time
 * library start-up, radio-mode and status lookups, and parsers of device answer text. Start-up
 * reads an environment variable once and copies it into the global override buffer; an explicit
 * override call writes the same buffer at any time. Every enum lookup goes through table_index,
 * which maps out-of-range values to the table size so each caller can return its own fallback. The
 * parsers all read text a device sent back; wmtk_get_n_numbers uses a local length-bounded
 * parse_u64 instead of strtoull because its buffer may lack a terminator.
 */
#include "foundation/wmtk_misc.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "foundation/wmtk_internal.h"

// Lowercases both bytes before comparing and stops at the first difference or at a shared
// terminator (a == b == 0). For example, "ab" against "AB" with n = 5 stops at i = 2 and returns
// 0.
extern "C" int strncasecmpLocal(const char* s1, const char* s2, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const int a = std::tolower(static_cast<unsigned char>(s1[i]));
        const int b = std::tolower(static_cast<unsigned char>(s2[i]));
        if (a != b || a == 0)
            return static_cast<int>(static_cast<unsigned char>(a)) - static_cast<int>(static_cast<unsigned char>(b));
    }
    return 0;
}

// Passes the longer length so a prefix still differs at its terminator: "ab" against "abc" returns
// 0 - 'c'. Both pointers must be non-null because strlen reads them.
extern "C" int strcasecmpLocal(const char* s1, const char* s2) {
    const size_t n1 = std::strlen(s1);
    const size_t n2 = std::strlen(s2);
    return strncasecmpLocal(s1, s2, n1 > n2 ? n1 : n2);
}

// A NaN value fails both comparisons and comes back unchanged.
extern "C" float saturate_f(float value, float min_value, float max_value) {
    if (value > max_value) return max_value;
    if (value < min_value) return min_value;
    return value;
}

// ---------------------------------------------------------------------------------------------
// Start-up and identity

char g_sensor_override_version[WMTK_SENSOR_OVERRIDE_VERSION_SIZE] = "";

namespace {

// Set only after the environment has been read, so only the first wmtk_lib_init call consults it.
bool did_init = false;

void set_override(const char* text) {
    if (text == nullptr) {
        g_sensor_override_version[0] = '\0';
        return;
    }
    // Copies at most 511 bytes and always terminates the buffer, so longer text is cut short
    // rather than overrunning it.
    const size_t n = strnlen(text, WMTK_SENSOR_OVERRIDE_VERSION_SIZE - 1);
    std::memcpy(g_sensor_override_version, text, n);
    g_sensor_override_version[n] = '\0';
}

}  // namespace

extern "C" {

void wmtk_lib_init(void) {
    if (did_init) return;
    wmtk_sensor_check_enviroment_for_override_minimum_version();
    did_init = true;
}

int wmtk_sensor_override_minimum_supported_version(const char* new_version) {
    set_override(new_version);
    return WMTK_OK;
}

// An unset variable leaves any override already in place untouched.
int wmtk_sensor_check_enviroment_for_override_minimum_version(void) {
    const char* value = std::getenv("WMTK_MINIMUM_DEVICE_VERSION");
    if (value != nullptr) set_override(value);
    return WMTK_OK;
}

const char* wmtk_get_library_version(void) { return "20120510153441"; }

const char* wmtk_get_library_build_datetime(void) { return "20190318034543"; }

void wmtk_backtrace_print(void) {}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// Radio modes

namespace {

constexpr const char* kWirelessModeNames[] = {
    "WIRELESS_PROTO_SYNC",         "WIRELESS_PROTO_STREAM",        "WIRELESS_PROTO_SPEW",
    "WIRELESS_PROTO_CARRIER",      "WIRELESS_PROTO_CARRIER_SWEEP", "WIRELESS_PROTO_STREAM_MUX",
    "WIRELESS_PROTO_SUPER_SPEW",   "WIRELESS_PROTO_CONFIG",        "WIRELESS_PROTO_CLOCK_CAL",
    "WIRELESS_PROTO_ACCESS_POINT",
};

constexpr const char* kStreamingStatusNames[] = {
    "WMTK_AP_RECEIVING_UNKNOWN",
    "WMTK_AP_RECEIVING_FROM_ALL_MONITORS",
    "WMTK_AP_RECEIVING_FROM_ALL_MONITORS_AND_CATCHING_UP",
    "WMTK_AP_RECEIVING_FROM_ALL_MONITORS_AND_FALLING_BEHIND",
    "WMTK_AP_NOT_RECEIVING_DATA_FROM_SOME_MONITORS",
    "WMTK_AP_NOT_RECEIVING_DATA_FROM_ANY_MONITORS",
};

// Indexed by wireless_v2_radio_mode_t.
constexpr wmtk_wireless_mode_t kV2ToV1[] = {
    WIRELESS_PROTO_SYNC,           // OFF
    WIRELESS_PROTO_SYNC,           // MESH_ONLY
    WIRELESS_PROTO_STREAM,         // STREAM_TX
    WIRELESS_PROTO_ACCESS_POINT,   // STREAM_RX
    WIRELESS_PROTO_STREAM,         // BASIC
    WIRELESS_PROTO_ACCESS_POINT,   // LISTEN
    WIRELESS_PROTO_CARRIER,        // CARRIER
    WIRELESS_PROTO_SPEW,           // SPEW
    WIRELESS_PROTO_CARRIER_SWEEP,  // CARRIER_SWEEP
    WIRELESS_PROTO_STREAM,         // STREAM_TX_RAPID
};
// Adding a second-generation mode breaks the build until kV2ToV1 gets a matching row.
static_assert(sizeof(kV2ToV1) / sizeof(kV2ToV1[0]) == WIRELESS_V2_RADIO_MODE_ENUM_LAST_ELEMENT);

// Indexed by wmtk_wireless_mode_t. Not the inverse of kV2ToV1: a carrier sweep written to a
// second-generation device becomes a plain carrier.
constexpr wireless_v2_radio_mode_t kV1ToV2[] = {
    WIRELESS_V2_RADIO_MODE_MESH_ONLY,  // SYNC
    WIRELESS_V2_RADIO_MODE_STREAM_TX,  // STREAM
    WIRELESS_V2_RADIO_MODE_SPEW,       // SPEW
    WIRELESS_V2_RADIO_MODE_CARRIER,    // CARRIER
    WIRELESS_V2_RADIO_MODE_CARRIER,    // CARRIER_SWEEP
    WIRELESS_V2_RADIO_MODE_STREAM_RX,  // STREAM_MUX
    WIRELESS_V2_RADIO_MODE_SPEW,       // SUPER_SPEW
    WIRELESS_V2_RADIO_MODE_OFF,        // CONFIG
    WIRELESS_V2_RADIO_MODE_OFF,        // CLOCK_CAL
    WIRELESS_V2_RADIO_MODE_STREAM_RX,  // ACCESS_POINT
};

// Yields the array length as a constant, so it can serve as table_index's template argument.
template <typename T, size_t N>
constexpr size_t count_of(const T (&)[N]) {
    return N;
}

// Index into a table of N, or N when the value lies outside it.
template <size_t N>
size_t table_index(int value) {
    // For example, with N = 10, -1 and 12 both give 10, which no table entry uses, while 3 gives
    // 3.
    return value >= 0 && static_cast<size_t>(value) < N ? static_cast<size_t>(value) : N;
}

}  // namespace

extern "C" {

// Out-of-range modes become SYNC. Round trips can change the mode: STREAM_MUX maps to STREAM_RX
// here, and STREAM_RX maps back to ACCESS_POINT.
wmtk_wireless_mode_t wireless_v2_radio_mode_t_to_wmtk_wireless_mode_t(wireless_v2_radio_mode_t v) {
    const size_t i = table_index<count_of(kV2ToV1)>(static_cast<int>(v));
    return i < count_of(kV2ToV1) ? kV2ToV1[i] : WIRELESS_PROTO_SYNC;
}

wireless_v2_radio_mode_t wmtk_wireless_mode_t_to_wireless_v2_radio_mode_t(wmtk_wireless_mode_t v) {
    const size_t i = table_index<count_of(kV1ToV2)>(static_cast<int>(v));
    return i < count_of(kV1ToV2) ? kV1ToV2[i] : WIRELESS_V2_RADIO_MODE_OFF;
}

// Both name tables are indexed by enum value; values outside them get a fixed "unknown" text.
const char* wmtk_wireless_mode_t_str(wmtk_wireless_mode_t mode) {
    const size_t i = table_index<count_of(kWirelessModeNames)>(static_cast<int>(mode));
    return i < count_of(kWirelessModeNames) ? kWirelessModeNames[i] : "WIRELESS_MODE_UNKNOWN";
}

const char* wmtk_ap_wireless_streaming_status_t_str(wmtk_ap_wireless_streaming_status_t status) {
    const size_t i = table_index<count_of(kStreamingStatusNames)>(static_cast<int>(status));
    return i < count_of(kStreamingStatusNames) ? kStreamingStatusNames[i] : "UNKNOWN_STREAMING_STATUS_TYPE";
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// Parsers of device answers

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // 99 is larger than every base, so any non-alphanumeric character ends the digit loop.
    return 99;
}

// strtoull(text + pos, &end, 0) over text[0, len), which need not be terminated: leading white
// space, an optional sign (a minus negates, wrapping), "0x" hexadecimal, leading 0 octal, saturation
// at UINT64_MAX on overflow. Returns the position after the number, or `pos` when there is none.
size_t parse_u64(const char* text, size_t len, size_t pos, uint64_t* value) {
    *value = 0;
    size_t p = pos;
    while (p < len && is_space(text[p])) ++p;
    bool negative = false;
    if (p < len && (text[p] == '+' || text[p] == '-')) {
        negative = text[p] == '-';
        ++p;
    }
    unsigned base = 10;
    // A lone "0", or "0x" with no hex digit after it, is read in base 8. The '0' itself is the
    // digit, so parsing stops at the 'x' with value 0.
    if (p < len && text[p] == '0') {
        if (p + 2 < len && (text[p + 1] == 'x' || text[p + 1] == 'X') && digit_value(text[p + 2]) < 16) {
            base = 16;
            p += 2;
        } else {
            base = 8;
        }
    }
    const size_t digits_start = p;
    uint64_t v = 0;
    bool overflow = false;
    while (p < len) {
        const int d = digit_value(text[p]);
        if (d >= static_cast<int>(base)) break;
        // Tests before the multiply-add so the wrap is never used. The loop still consumes the
        // remaining digits, so the returned position lies past the whole number even when the
        // value saturates.
        if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / base) overflow = true;
        v = v * base + static_cast<uint64_t>(d);
        ++p;
    }
    // Skipped blanks and a sign are not consumed here, so the caller sees no progress.
    if (p == digits_start) return pos;  // no conversion
    if (overflow) {
        *value = UINT64_MAX;
    } else {
        *value = negative ? (~v + 1u) : v;
    }
    return p;
}

}  // namespace

extern "C" {

int strprefixCmp(const char* str, const char* prefix) {
    // Two nulls compare equal; a null str sorts first.
    if (str == nullptr || prefix == nullptr) return str == prefix ? 0 : (str == nullptr ? -1 : 1);
    if (str[0] == ' ') ++str;
    return std::strncmp(str, prefix, std::strlen(prefix));
}

int wmtk_parse_number_from_string(const char* buffer, const char* leadingString, uint32_t* outputValue) {
    WMTK_CHECK_NULL(buffer);
    WMTK_CHECK_NULL(leadingString);
    WMTK_CHECK_NULL(outputValue);
    const size_t n = std::strlen(leadingString);
    // A mismatch returns 1, not a WMTK error code. Missing digits yield 0 with WMTK_OK, because
    // strtoul stops at once.
    if (std::strncmp(buffer, leadingString, n) != 0) return 1;
    *outputValue = static_cast<uint32_t>(std::strtoul(buffer + n, nullptr, 0));
    return WMTK_OK;
}

uint32_t wmtk_parse_numbers(const char* buff, uint32_t* numberArray, uint32_t numNumbers) {
    // The result is a count, so a null argument is reported and counts as no number.
    if (buff == nullptr || numberArray == nullptr) {
        wmtk_log_null_pointer_error(__FILE_NAME__, __LINE__, "parameter '%s' is null\n",
                                    buff == nullptr ? "buff" : "numberArray");
        return 0;
    }
    uint32_t count = 0;
    for (const char* p = buff; *p != '\0' && count < numNumbers; ++p) {
        // Only a digit directly after a blank starts a number, so a leading number or "-3" is
        // skipped. For example, " 12 ab 7" gives 12 and 7.
        if (*p == ' ' && p[1] >= '0' && p[1] <= '9') {
            numberArray[count++] = static_cast<uint32_t>(std::strtoul(p + 1, nullptr, 10));
        }
    }
    return count;
}

int wmtk_get_n_numbers(double* numberArr, char* buffToParse, uint32_t buffSize, int numberArraySize) {
    WMTK_CHECK_NULL(numberArr);
    WMTK_CHECK_NULL(buffToParse);
    // The answer may arrive unterminated: the text ends at its zero or at buffSize.
    const size_t len = strnlen(buffToParse, buffSize);
    // The blanked 'O' and 'K' are then skipped by parse_u64 as white space.
    if (len >= 1 && (buffToParse[0] == 'o' || buffToParse[0] == 'O')) buffToParse[0] = ' ';
    if (len >= 2 && (buffToParse[1] == 'k' || buffToParse[1] == 'K')) buffToParse[1] = ' ';
    constexpr double kFixedPointOne = 1125899906842624.0;  // 2^50
    size_t pos = 0;
    for (int i = 0; i < numberArraySize; ++i) {
        uint64_t raw = 0;
        const size_t end = parse_u64(buffToParse, len, pos, &raw);
        // The signed reading divided by 2^50 turns 2251799813685248 (2^51) into 2.0, and
        // "-1125899906842624" into -1.0.
        numberArr[i] = static_cast<double>(static_cast<int64_t>(raw)) / kFixedPointOne;
        // Entries after the text ends are left untouched. If text cannot be parsed, pos does not
        // advance, so that entry and every later one get 0.
        if (end == len) break;
        pos = end;
    }
    return WMTK_OK;
}

}  // extern "C"
