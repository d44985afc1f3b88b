// Names of the error ids a first-generation sensor reports.
#include <iterator>

#include <wmtk/wmtk_api_vocabulary.h>

namespace {

// The enumerator names, indexed by wmtk_monitor_error_id_t 0 to 83.
constexpr const char* k_monitor_error_id[] = {
    "E_OK",                        // 0
    "E_EVENT_OVERFLOW",            // 1
    "E_BUFFER_OVERFLOW",           // 2
    "E_SD_RESPONSE_TIMEOUT",       // 3
    "E_SD_R1_INVALID",             // 4
    "E_SD_R1_PARAM_ERROR",         // 5
    "E_SD_R1_ADDRESS_ERROR",       // 6
    "E_SD_R1_ERASE_SEQ_ERROR",     // 7
    "E_SD_R1_CRC_ERROR",           // 8
    "E_SD_R1_ILLEGAL_CMD",         // 9
    "E_SD_R1_ERASE_RESET",         // 10
    "E_SD_CMD_0",                  // 11
    "E_SD_CMD_8",                  // 12
    "E_SD_CMD_55",                 // 13
    "E_SD_CMD_41",                 // 14
    "E_SD_CMD_16",                 // 15
    "E_SD_CMD_24",                 // 16
    "E_SD_CMD_17",                 // 17
    "E_SD_CMD_9",                  // 18
    "E_SD_CMD_OTHER",              // 19
    "E_SD_BAD_SIZE",               // 20
    "E_SD_STATE",                  // 21
    "E_SD_BUFFER_FULL",            // 22
    "E_SD_CMD_8_FORMAT",           // 23
    "E_SD_CMD_8_VOLTAGE",          // 24
    "E_SD_CMD_8_CHECK",            // 25
    "E_SD_WRITE_CRC",              // 26
    "E_SD_READ_CRC",               // 27
    "E_SD_CSD_CRC",                // 28
    "E_SD_WRITE_ERROR",            // 29
    "E_SD_WRITE_OTHER",            // 30
    "E_SD_PROCESS",                // 31
    "E_UART_COLLISION",            // 32
    "E_DECIMATE_OVERFLOW1",        // 33
    "E_DECIMATE_OVERFLOW2",        // 34
    "E_DECIMATE_NEG1",             // 35
    "E_DECIMATE_NEG2",             // 36
    "E_WIRELESS_BUFFER_OVERFLOW",  // 37
    "E_SPI_TIMEOUT",               // 38
    "E_DEBUG_1",                   // 39
    "E_DEBUG_2",                   // 40
    "E_DEBUG_3",                   // 41
    "E_DEBUG_4",                   // 42
    "E_DEBUG_5",                   // 43
    "E_DEBUG_6",                   // 44
    "E_DEBUG_7",                   // 45
    "E_DEBUG_8",                   // 46
    "E_DEBUG_9",                   // 47
    "E_DEBUG_10",                  // 48
    "E_DEBUG_11",                  // 49
    "E_DEBUG_12",                  // 50
    "E_DEBUG_13",                  // 51
    "E_DEBUG_14",                  // 52
    "E_DEBUG_15",                  // 53
    "E_DEBUG_16",                  // 54
    "E_OSC_FAULT",                 // 55
    "E_DCO_FAULT",                 // 56
    "E_LF_FAULT",                  // 57
    "E_XT1_FAULT",                 // 58
    "E_OFF_BATTERY",               // 59
    "E_OFF_SPIN",                  // 60
    "E_OFF_ALWAYS",                // 61
    "E_OFF_WIRELESS",              // 62
    "E_OFF_HALT",                  // 63
    "E_WDT_RESET",                 // 64
    "E_INVALID_CONFIG",            // 65
    "E_DEBUG_17",                  // 66
    "E_DEBUG_18",                  // 67
    "E_DEBUG_19",                  // 68
    "E_DEBUG_20",                  // 69
    "E_DEBUG_21",                  // 70
    "E_DEBUG_22",                  // 71
    "E_DEBUG_23",                  // 72
    "E_DEBUG_24",                  // 73
    "E_DEBUG_25",                  // 74
    "E_DEBUG_26",                  // 75
    "E_DEBUG_27",                  // 76
    "E_DEBUG_28",                  // 77
    "E_DEBUG_29",                  // 78
    "E_DEBUG_30",                  // 79
    "E_DEBUG_31",                  // 80
    "E_DEBUG_32",                  // 81
    "E_ISR_OVER_RUN",              // 82
    "E_STANDBY",                   // 83
};
// The assert compares only the count of names with E_STANDBY + 1, so removing a name, or appending
// an enumerator after E_STANDBY without one, stops the build. A name inserted in the middle and
// another dropped elsewhere would keep the count, still compile and shift the ids between them
// onto other texts, so the trailing index comments are what keep each name at its value.
static_assert(std::size(k_monitor_error_id) == E_STANDBY + 1);

}  // namespace

// Returns a pointer to a string literal with static storage, so the caller may keep it as long as
// it likes and must not free it; extern "C" lets C callers link to it by its plain name, and the
// result depends only on the id.
extern "C" WMTK_API const char* wmtk_monitor_error_id_str(wmtk_monitor_error_id_t id) {
    // Error ids arrive as unsigned 32-bit numbers from the access point stream.
    const auto index = static_cast<unsigned>(id);
    // Converting to unsigned folds both bad ends into one test: any value at or above 84 fails it,
    // and a negative value, if the enum's type could carry one, wraps to a huge unsigned number
    // and fails too. For example id 83 gives "E_STANDBY", while 84 and anything above give
    // "E_UNKNOWN", a text no table entry holds.
    return index < std::size(k_monitor_error_id) ? k_monitor_error_id[index] : "E_UNKNOWN";
}
