// Texts and severity classes of the status codes.
#include <cstddef>
#include <cstdint>

#include <wmtk/wmtk_api_foundation.h>

namespace {

// code is unsigned so that the lookup compares it with the status after a cast to uint32_t.
struct StatusName {
    uint32_t code;
    const char* name;
};

// Every named status and its text, sorted by code (a binary search looks them up).
constexpr StatusName kStatusNames[] = {
    {0, "WMTK_OK"},
    {1, "WMTK_INVALID_PARAM"},
    {2, "WMTK_MISSED_DATA"},
    {3, "WMTK_INITIALIZATION_ERROR"},
    {4, "WMTK_NO_MORE_DATA"},
    {5, "WMTK_FT_COMMUNICATIONS_ERROR"},
    {6, "WMTK_STATUS_ERROR"},
    {7, "WMTK_STATUS_UNKNOWN"},
    {8, "WMTK_MEMORY_ALLOCATION_ERROR"},
    {9, "WMTK_INSUFFICIENT_RESOURCES"},
    {10, "WMTK_COMMUNICATIONS_ERROR"},
    {11, "WMTK_NOT_ENOUGH_ACCESS_POINTS"},
    {12, "WMTK_INVALID_FIRMWARE"},
    {13, "WMTK_CANT_RESET_INTO_TARGET_MODE"},
    {14, "WMTK_FIRMWARE"},
    {15, "WMTK_BOOTLOADER"},
    {16, "WMTK_INVALID_CONTEXT_HANDLE"},
    {17, "WMTK_CRC16_ERROR"},
    {18, "WMTK_DEVICE_RESPONSE_ERROR"},
    {19, "WMTK_DEVICE_FIRMWARE_TOO_OLD"},
    {20, "WMTK_FILE_ERROR"},
    {21, "WMTK_UNSUPPORTED_DEVICE_FIRMWARE_VERSION"},
    {22, "WMTK_UNSUPPORTED_DOCKING_STATION_FIRMWARE_VERSION"},
    {23, "WMTK_UNSUPPORTED_AP_FIRMWARE_VERSION"},
    {24, "WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION"},
    {25, "WMTK_SYNC_LINE_ERROR"},
    {26, "WMTK_UNKNOWN_SENSOR_ID_ERROR"},
    {27, "WMTK_DEVICE_NOT_FOUND"},
    {28, "WMTK_UNSUPPORTED_COMMAND"},
    {29, "WMTK_DEVICE_TX_RX_COLLISION_ERROR"},
    {30, "WMTK_READ_TIMEOUT_ERROR"},
    {31, "WMTK_UNABLE_TO_SYNC_RECORD_HEAD_LIST_ERROR"},
    {32, "WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE"},
    {33, "WMTK_NULL_PARAMETER_ERROR"},
    {34, "WMTK_NOT_FOUND"},
    {35, "WMTK_UNKNOWN_DEVICE_TYPE"},
    {36, "WMTK_NO_CORRELATION_FIFO"},
    {37, "WMTK_UNSUPPORTED_DATA_FILE_VERSION"},
    {38, "WMTK_CORRUPT_DISK_FIFO"},
    {39, "WMTK_DOCK_UNSUPPORTED_HOST_LIBRARY_VERSION"},
    {40, "WMTK_AP_UNSUPPORTED_HOST_LIBRARY_VERSION"},
    {41, "WMTK_UNEXPECTED_STRUCTURE_VALUE"},
    {42, "WMTK_BAD_DATA"},
    {43, "WMTK_CORRUPT_CONTEXT"},
    {44, "WMTK_AP_READ_TIMEOUT_ERROR"},
    {45, "WMTK_MONITOR_READ_TIMEOUT_ERROR"},
    {46, "WMTK_DOCK_READ_TIMEOUT_ERROR"},
    {47, "WMTK_DEVICE_RESPONSE_ERROR_CRC_ERROR"},
    {48, "WMTK_DEVICE_RESPONSE_ERROR_INVALID_COMMAND"},
    {49, "WMTK_DEVICE_RESPONSE_ERROR_INVALID_PARAM_SIZE"},
    {50, "WMTK_DEVICE_RESPONSE_ERROR_INVALID_PARAM_VALUE"},
    {51, "WMTK_DEVICE_RESPONSE_ERROR_ERROR_EXECUTING_COMMAND"},
    {52, "WMTK_RECALIBRATION_INSUFFICIENT_DATA"},
    {53, "WMTK_RECALIBRATION_BAD_FIT"},
    {54, "WMTK_RECALIBRATION_INSUFFICIENT_MOVEMENT"},
    {55, "WMTK_FIRMWARE_COMBINATION_ERROR"},
    {56, "WMTK_DATA_FROM_UNEXPECTED_MONITOR_ERROR"},
    {57, "WMTK_ORIENTATION_ERROR"},
    {58, "WMTK_UNABLE_TO_PING_MONITOR_ERROR"},
    {59, "WMTK_FIRMWARE_INCOMPATABLE"},
    {60, "WMTK_INVALID_MONITOR_CONFIGURATION"},
    {61, "WMTK_UNABLE_TO_MATCH_EXPECTED_AP_IDS"},
    {62, "WMTK_AP_LIBUSB_ERROR_NO_DEVICE"},
    {63, "WMTK_DOCK_LIBUSB_ERROR_NO_DEVICE"},
    {64, "WMTK_UNSUPPORTED_AP_HANDLE_VERSION"},
    {65, "WMTK_NOT_V1_AP_HANDLE"},
    {66, "WMTK_NOT_V2_AP_HANDLE"},
    {67, "WMTK_NOT_V1_DOCK_HANDLE"},
    {68, "WMTK_NOT_V2_MONITOR_HANDLE"},
    {69, "WMTK_HANDLE_VERSION_UNKNOWN"},
    {70, "WMTK_CANT_MIX_HARDWARE_VERSIONS"},
    {71, "WMTK_CORRELATION_ERROR"},
    {72, "WMTK_NOT_ENOUGH_MONITORS"},
    {73, "WMTK_NO_FILE_OVERLAP"},
    {74, "WMTK_ECHO_SYNC_ERROR"},
    {75, "WMTK_AP_NOT_READY_TO_STREAM"},
    {76, "WMTK_INTERPOLATION_ERROR"},
    {77, "WMTK_ASYNC_MODE_RESPONSE"},
    {78, "WMTK_COMMUNICATION_MAGIC_NUMBER_ERROR"},
    {79, "WMTK_SENSOR_RESET_DURING_STREAMING"},
    {80, "WMTK_HDF_ERROR"},
    {81, "WMTK_BUFFER_VALIDATION"},
    {82, "WMTK_DECOMPRESSION_ERROR"},
    {83, "WMTK_DATA_COMM_CRC_ERROR"},
    {84, "WMTK_INCORRECT_NUMBER_OF_APS_CONNECTED"},
    {2000, "WMTK_LIB_USB_ERROR"},
    {2001, "WMTK_LIBUSB_ERROR_IO"},
    {2002, "WMTK_LIBUSB_ERROR_INVALID_PARAM"},
    {2003, "WMTK_LIBUSB_ERROR_ACCESS"},
    {2004, "WMTK_LIBUSB_ERROR_NO_DEVICE"},
    {2005, "WMTK_LIBUSB_ERROR_NOT_FOUND"},
    {2006, "WMTK_LIBUSB_ERROR_BUSY"},
    {2007, "WMTK_LIBUSB_ERROR_TIMEOUT"},
    {2008, "WMTK_LIBUSB_ERROR_OVERFLOW"},
    {2009, "WMTK_LIBUSB_ERROR_PIPE"},
    {2010, "WMTK_LIBUSB_ERROR_INTERRUPTED"},
    {2011, "WMTK_LIBUSB_ERROR_NO_MEM"},
    {2012, "WMTK_LIBUSB_ERROR_NOT_SUPPORTED"},
    {2098, "WMTK_LIBUSB_ERROR_UNKOWN"},
    {2099, "WMTK_LIBUSB_ERROR_OTHER"},
    {3000, "WMTK_FTDI_COMM_ERROR"},
};

// Checked at compile time: each code must be strictly greater than the one before, which rejects
// both a misplaced and a duplicate code, as the binary search in wmtk_strerror needs.
constexpr bool sorted_by_code() {
    for (size_t i = 1; i < sizeof(kStatusNames) / sizeof(kStatusNames[0]); ++i) {
        if (kStatusNames[i - 1].code >= kStatusNames[i].code) return false;
    }
    return true;
}
static_assert(sorted_by_code(), "status table must be sorted by code");
// The count pins the table: codes 0 through 84 make 85 entries, 2000 through 2012 thirteen more,
// then 2098, 2099 and 3000, so adding or removing a name also means changing this number.
static_assert(sizeof(kStatusNames) / sizeof(kStatusNames[0]) == 101, "101 named status codes");

// code is an int, matching the int that wmtk_error_severity takes.
struct SeverityOf {
    int code;
    WMTK_Status_Severity severity;
};

// Codes that are not errors; every other value is one.
constexpr SeverityOf kNonErrorSeverities[] = {
    {WMTK_OK, WMTK_SEVERITY_INFO},
    {WMTK_NO_MORE_DATA, WMTK_SEVERITY_INFO},
    {WMTK_FIRMWARE, WMTK_SEVERITY_INFO},
    {WMTK_BOOTLOADER, WMTK_SEVERITY_INFO},
    {WMTK_ASYNC_MODE_RESPONSE, WMTK_SEVERITY_INFO},
    {WMTK_MISSED_DATA, WMTK_SEVERITY_WARNING},
    {WMTK_RECALIBRATION_BAD_FIT, WMTK_SEVERITY_WARNING},
    {WMTK_RECALIBRATION_INSUFFICIENT_MOVEMENT, WMTK_SEVERITY_WARNING},
    {WMTK_NO_FILE_OVERLAP, WMTK_SEVERITY_WARNING},
};

}  // namespace

// Returns a string literal with static storage; nothing is allocated.
extern "C" WMTK_API const char* wmtk_strerror(WMTK_Status status) {
    // A negative status becomes a large unsigned value here, -1 becoming 4294967295, which matches
    // no entry and no range and gives "Unknown Status Code".
    const uint32_t code = static_cast<uint32_t>(status);
    size_t lo = 0;
    size_t hi = sizeof(kStatusNames) / sizeof(kStatusNames[0]);
    // The search keeps a half-open range [lo, hi) over the table, and mid is lo + (hi - lo) / 2,
    // which cannot overflow.
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        // For 2007: mid 50 holds code 50, so lo becomes 51; mid 76 holds 76, lo 77; mid 89 holds
        // 2004, lo 90; mid 95 holds 2010, hi 95; mid 92 holds 2007 and its name is returned.
        if (kStatusNames[mid].code == code) return kStatusNames[mid].name;
        if (kStatusNames[mid].code < code) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // Codes with no entry fall back to their range: 2050 gives the same text as 2000 and 3500 the
    // same as 3000, while 85 to 1999 and anything from 4000 up are unknown.
    if (code >= 2000 && code <= 2999) return "WMTK_LIB_USB_ERROR";
    if (code >= 3000 && code <= 3999) return "WMTK_FTDI_COMM_ERROR";
    return "Unknown Status Code";
}

// A linear scan of the nine non-error codes, five INFO and four WARNING; any other value, unknown
// or negative included, is ERROR.
extern "C" WMTK_API WMTK_Status_Severity wmtk_error_severity(int status) {
    for (const SeverityOf& s : kNonErrorSeverities) {
        if (s.code == status) return s.severity;
    }
    // WMTK_RECALIBRATION_INSUFFICIENT_DATA is not in the list, so it counts as an error while the
    // two recalibration codes after it are warnings.
    return WMTK_SEVERITY_ERROR;
}
