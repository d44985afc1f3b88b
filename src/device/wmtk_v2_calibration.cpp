// Moving a 2048-byte calibration record between the host and a second-generation sensor: written
// as one command line of hexadecimal items, read back as one reply line of items.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "device/wmtk_l1_v2_commands.h"
#include "device/wmtk_v2_text.h"

using namespace wmtk::v2;

namespace {

constexpr size_t kRecordSize = 2048;
// Lets the record be copied byte for byte with kRecordSize in both directions.
static_assert(sizeof(calibration_data_t) == kRecordSize, "a calibration record travels as 2048 bytes");
// Size of the write line and of the read-back text.
constexpr size_t kTextSize = 16000;
// Timeout handed to the send of the long write line.
constexpr uint32_t kWriteTimeoutMs = 2000;

using Text = std::unique_ptr<char[]>;

// The zero-filled text buffer, or null with an error line when memory runs out.
Text text_buffer() {
    // The trailing () zero-fills the buffer. The text therefore stays NUL-terminated after the
    // header copy and behind the final '\r', and a short reply parses as ending early.
    Text text(new (std::nothrow) char[kTextSize]());
    if (text == nullptr) wmtk_log_error("Unable to allocate memory for the calibration text\r\n");
    return text;
}

// Chooses the command that opens the write line. Calibration types other than user and kx get the
// generic command.
const char* write_header(calibration_type_t type) {
    switch (type) {
        case CALIBRATION_TYPE_USER: return "write user calibration\r";
        case CALIBRATION_TYPE_KX: return "write kx calibration\r";
        default: return "write calibration\r";
    }
}

}  // namespace

extern "C" {

int wmtk_v2_write_calibration_data(wmtk_v2_sensor_device_handle_t* handle, const calibration_data_t* src,
                                   calibration_type_t calibratin_type) {
    wmtk_log_debug("Called wmtk_v2_write_calibration_data()\r\n");
    WMTK_CHECK_NULL(handle);
    WMTK_CHECK_NULL(src);
    Text text = text_buffer();
    if (text == nullptr) return WMTK_MEMORY_ALLOCATION_ERROR;
    // Clears stale input first, so the reply read after the send is this command's own.
    int r = wmtk_v2_flush(handle);
    if (r != WMTK_OK) return r;

    const char* header = write_header(calibratin_type);
    size_t length = std::strlen(header);
    // The header goes in without its NUL. The first snprintf then writes the first item right
    // after the header's '\r'.
    std::memcpy(text.get(), header, length);
    uint8_t bytes[kRecordSize];
    std::memcpy(bytes, src, kRecordSize);
    for (size_t i = 0; i < kRecordSize; ++i) {
        // The 8 bytes cover the longest item "0xFF " (5 chars), its NUL, and the final '\r'. The
        // worst case is a 22-char header plus 2048 × 5 = 10240 item chars, which stays far below
        // kTextSize.
        if (length + 8 > kTextSize) {
            wmtk_log_error("Would overrun temp_buff, returing error...\r\n");
            return WMTK_COMMUNICATIONS_ERROR;
        }
        // snprintf returns the characters written, not counting the NUL, so `length` always points
        // at the terminator of the last item.
        length += static_cast<size_t>(std::snprintf(text.get() + length, kTextSize - length, "0x%X ", bytes[i]));
    }
    wmtk_log_debug("Write cal data buffer is \r\n%s\r\n", text.get());
    // The line ends "0x.. \r". The '\r' overwrites the NUL, and the zero-filled buffer still
    // terminates the text behind it.
    text[length++] = '\r';

    r = send_command(handle, text.get(), length, kWriteTimeoutMs, header);
    if (r != WMTK_OK) return r;
    char line[kLineLength] = {};
    // The device answers the whole write with a single status line.
    r = read_line(handle, line, kLineLength);
    if (r != WMTK_OK) return r;
    wmtk_log_debug("Read back '%s'\r\n", line);
    // Only a line beginning with "OK" counts as success; any other text gives a communications
    // error.
    if (begins_with(line, "OK")) {
        wmtk_log_debug("Successfully wrote calibration data to device\r\n");
        return WMTK_OK;
    }
    wmtk_log_error("Failed to run write calibration command, '%s', '%s', %d %s\r\n", header, line, r,
                   wmtk_status_text(r));
    return WMTK_COMMUNICATIONS_ERROR;
}

// Reads the record back as one reply line of hexadecimal items. The parsed bytes go to `dest`,
// with any bytes missing from the reply set to 0.
int wmtk_v2_read_calibration_data(wmtk_v2_sensor_device_handle_t* handle, calibration_data_t* dest,
                                  bool user_cal_data_flag) {
    WMTK_CHECK_NULL(handle);
    WMTK_CHECK_NULL(dest);
    Text text = text_buffer();
    if (text == nullptr) return WMTK_MEMORY_ALLOCATION_ERROR;
    // The command is sent without the "get " prefix. The wrapper repeats it once with a flush if
    // the first try fails.
    const int r = wmtk_v2_get_cmd(handle, user_cal_data_flag ? "read user calibration" : "read calibration", nullptr,
                                  nullptr, text.get(), static_cast<int>(kTextSize), false);
    if (r != WMTK_OK) return r;
    wmtk_log_debug("Read back cal blob data as \r\n%s\r\n", text.get());

    // Items are "0x%X " (the prefix is optional); an item counts only when something follows it.
    uint8_t bytes[kRecordSize] = {};
    int count = 0;
    const char* p = text.get();
    while (count < static_cast<int>(kRecordSize) && *p != '\0') {
        char* end = nullptr;
        // Base 16 accepts an optional "0x" prefix and skips leading spaces. For example, "0x1F 0x2
        // " gives 0x1F and then 0x2.
        const unsigned long value = std::strtoul(p, &end, 16);
        // Stops when no digits are found, or when the number ends the text. In "0x1 0x2" the last
        // item is dropped, giving a count of 1, while "0x1 0x2 " gives 2.
        if (end == p || *end == '\0') break;
        // Only the low byte is kept, so an item 0x1FF stores 0xFF.
        bytes[count++] = static_cast<uint8_t>(value & 0xFF);
        p = end;
    }
    // The whole record is copied even after a short parse, so unparsed bytes arrive in `dest` as
    // 0.
    std::memcpy(dest, bytes, kRecordSize);
    wmtk_log_debug("Read in %d bytes of calibration data\r\n", count);
    if (count < static_cast<int>(kRecordSize)) {
        // A short reply is only a warning; the function still returns WMTK_OK.
        wmtk_log_warning("Calibration reply held only %d of %d bytes, the rest are left 0\r\n", count,
                         static_cast<int>(kRecordSize));
    }
    return WMTK_OK;
}

}  // extern "C"
