// Calibration hex files: a fixed-size byte image with a fill flag per byte, loaded from and saved
// as text records in the extended tek-hex layout. Files come from users and other tools, so every
// field is checked against the line it was read from before it is used.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <wmtk/wmtk_api_tekhex.h>

#include "foundation/wmtk_internal.h"
#include "recording/common/data_app_guard.h"

namespace {

// Line reads take at most this many characters; a longer line is seen as several lines.
constexpr int kMaxLineChars = 1022;
// Characters of a number field that the reader looks at.
constexpr int kMaxNumberChars = 15;

// Character positions of a record.
constexpr std::size_t kLengthPos = 1;
constexpr std::size_t kTypePos = 3;
constexpr std::size_t kChecksumPos = 4;
constexpr std::size_t kAddressSizePos = 6;
constexpr std::size_t kAddressPos = 7;
constexpr std::size_t kDataPos = 15;
// Length field of a data record without data bytes: type, checksum, address size and address.
constexpr unsigned kFixedFieldsLength = kDataPos - 1;
constexpr unsigned kBytesPerRecord = 16;

constexpr uint32_t kCalibrationImageSize = 1024u * 1024u;
constexpr std::size_t kBlobSize = 2048;
constexpr int kCalibrationFileVersion = 6;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Sum of the digit values of the record's characters after the '%', without the checksum itself;
// a character that is not a hexadecimal digit counts 0.
unsigned record_checksum(const char* line, std::size_t length) {
    unsigned sum = 0;
    for (std::size_t i = kLengthPos; i < length; ++i) {
        if (i == kChecksumPos || i == kChecksumPos + 1) continue;
        const int d = hex_digit(line[i]);
        if (d > 0) sum += static_cast<unsigned>(d);
    }
    return sum % 256u;
}

// Removes leading and trailing white space in place; returns the start of the trimmed text.
char* trim(char* line) {
    while (*line != '\0' && std::isspace(static_cast<unsigned char>(*line))) ++line;
    std::size_t n = std::strlen(line);
    while (n > 0 && std::isspace(static_cast<unsigned char>(line[n - 1]))) line[--n] = '\0';
    return line;
}

[[nodiscard]] int syntax_error(FILE* f, const char* message) {
    std::fclose(f);
    std::printf("%s\n", message);
    std::fflush(stdout);
    return TEKHEX_ERROR_SYNTAX;
}

// One '%' line. TEKHEX_ERROR_OK, or the load's result with the file still open.
[[nodiscard]] int load_record(tekhex_t* hex, char* line, const char** message) {
    const std::size_t length = std::strlen(line);
    const unsigned declared = tekhex_splice_hex(static_cast<int>(kLengthPos), 2, line);
    if (declared != length - 1 || (declared % 2) != 0 || length <= kTypePos) {
        *message = "TekHex: invalid line length";
        return TEKHEX_ERROR_SYNTAX;
    }
    const char type = line[kTypePos];
    if (type != '6' && type != '8') {
        *message = "TekHex: invalid line type";
        return TEKHEX_ERROR_SYNTAX;
    }
    if (type == '8') return TEKHEX_ERROR_OK;
    // A data record must hold its fixed fields before any of them is read.
    if (declared < kFixedFieldsLength) {
        *message = "TekHex: invalid line length";
        return TEKHEX_ERROR_SYNTAX;
    }
    if (record_checksum(line, length) != tekhex_splice_hex(static_cast<int>(kChecksumPos), 2, line)) {
        *message = "TekHex: invalid line checksum";
        return TEKHEX_ERROR_SYNTAX;
    }
    if (line[kAddressSizePos] != '8') {
        *message = "TekHex: invalid address size";
        return TEKHEX_ERROR_SYNTAX;
    }
    // 64-bit addresses: a record near the top of the address space ends at the image's end
    // instead of wrapping round onto its start.
    uint64_t address = tekhex_splice_hex(static_cast<int>(kAddressPos), 8, line);
    for (std::size_t pos = kDataPos; pos + 1 < length; pos += 2, ++address) {
        if (hex == nullptr || hex->data == nullptr || hex->data_default == nullptr) return TEKHEX_ERROR_NULL;
        if (address >= hex->data_size) return TEKHEX_ERROR_ADDRESS;
        const unsigned value = tekhex_splice_hex(static_cast<int>(pos), 2, line);
        const int rc = tekhex_write(hex, static_cast<unsigned int>(address), static_cast<unsigned char>(value));
        if (rc != TEKHEX_ERROR_OK) return rc;
    }
    return TEKHEX_ERROR_OK;
}

// One data record of the bytes at [address, address + count), count at most 16.
int format_record(tekhex_t* hex, uint32_t address, unsigned count, char (&out)[64]) {
    // The checksum goes in last, over the finished record.
    std::size_t n = static_cast<std::size_t>(std::snprintf(
        out, sizeof out, "%%%02x6008%08x", kFixedFieldsLength + 2 * count, static_cast<unsigned>(address)));
    static constexpr char kDigits[] = "0123456789abcdef";
    for (unsigned i = 0; i < count && n + 2 < sizeof out; ++i) {
        unsigned char value = 0;
        const int rc = tekhex_read(hex, address + i, &value);
        if (rc != TEKHEX_ERROR_OK) return rc;
        out[n++] = kDigits[value >> 4];
        out[n++] = kDigits[value & 0x0F];
    }
    out[n] = '\0';
    const unsigned checksum = record_checksum(out, n);
    out[kChecksumPos] = kDigits[checksum >> 4];
    out[kChecksumPos + 1] = kDigits[checksum & 0x0F];
    return TEKHEX_ERROR_OK;
}

}  // namespace

int tekhex_init(tekhex_t* hex, unsigned int size, unsigned char default_value) {
    if (hex == nullptr) return TEKHEX_ERROR_NULL;
    if (size == 0) return TEKHEX_ERROR_SIZE;
    hex->data_size = size;
    hex->data = static_cast<unsigned char*>(std::malloc(size));
    hex->data_default = static_cast<unsigned char*>(std::malloc(size));
    if (hex->data == nullptr || hex->data_default == nullptr) return TEKHEX_ERROR_MEMORY;
    std::memset(hex->data, default_value, size);
    std::memset(hex->data_default, 1, size);
    return TEKHEX_ERROR_OK;
}

int tekhex_free(tekhex_t* hex) {
    if (hex == nullptr) return TEKHEX_ERROR_NULL;
    std::free(hex->data);
    std::free(hex->data_default);
    hex->data = nullptr;
    hex->data_default = nullptr;
    return TEKHEX_ERROR_OK;
}

int tekhex_clear(tekhex_t* hex, unsigned char default_value) {
    if (hex == nullptr || hex->data == nullptr || hex->data_default == nullptr) return TEKHEX_ERROR_NULL;
    std::memset(hex->data, default_value, hex->data_size);
    std::memset(hex->data_default, 1, hex->data_size);
    return TEKHEX_ERROR_OK;
}

int tekhex_write(tekhex_t* hex, unsigned int address, unsigned char value) {
    if (hex == nullptr || hex->data == nullptr || hex->data_default == nullptr) return TEKHEX_ERROR_NULL;
    if (address >= hex->data_size) return TEKHEX_ERROR_ADDRESS;
    hex->data[address] = value;
    hex->data_default[address] = 0;
    return TEKHEX_ERROR_OK;
}

int tekhex_read(tekhex_t* hex, unsigned int address, unsigned char* value) {
    if (hex == nullptr || hex->data == nullptr || hex->data_default == nullptr || value == nullptr)
        return TEKHEX_ERROR_NULL;
    if (address >= hex->data_size) return TEKHEX_ERROR_ADDRESS;
    *value = hex->data[address];
    return TEKHEX_ERROR_OK;
}

int tekhex_is_default(tekhex_t* hex, unsigned int address, unsigned char* value) {
    if (hex == nullptr || hex->data == nullptr || hex->data_default == nullptr || value == nullptr)
        return TEKHEX_ERROR_NULL;
    if (address >= hex->data_size) return TEKHEX_ERROR_ADDRESS;
    *value = hex->data_default[address];
    return TEKHEX_ERROR_OK;
}

unsigned int tekhex_splice_hex(int start, int count, char* str) {
    if (str == nullptr || start < 0 || count <= 0) return 0;
    if (count > kMaxNumberChars) count = kMaxNumberChars;
    // Never past the terminator, even when start lies beyond it.
    const std::size_t end = static_cast<std::size_t>(start) + static_cast<std::size_t>(count);
    const std::size_t available = strnlen(str, end);
    if (available <= static_cast<std::size_t>(start)) return 0;
    const char* p = str + start;
    const char* const stop = str + available;

    // The conventional form of a hexadecimal number: blanks, a sign, an optional 0x, digits.
    while (p < stop && std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (p < stop && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (stop - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(p[2]) >= 0) p += 2;
    uint64_t value = 0;  // at most 15 digits: never overflows
    bool any = false;
    for (; p < stop && hex_digit(*p) >= 0; ++p) {
        value = value * 16u + static_cast<unsigned>(hex_digit(*p));
        any = true;
    }
    if (!any || (negative && value != 0)) return 0;
    return static_cast<unsigned int>(value);
}

int tekhex_load(tekhex_t* hex, const char* filename) {
    if (filename == nullptr) return TEKHEX_ERROR_FILE_IO;
    FILE* f = std::fopen(filename, "r");
    if (f == nullptr) return TEKHEX_ERROR_FILE_IO;
    char buffer[kMaxLineChars + 2];
    for (;;) {
        if (std::fgets(buffer, kMaxLineChars + 1, f) == nullptr) {
            // A failed read ends the load; the end of the file is success.
            const bool failed = std::ferror(f) != 0;
            std::fclose(f);
            return failed ? TEKHEX_ERROR_FILE_IO : TEKHEX_ERROR_OK;
        }
        char* line = trim(buffer);
        switch (line[0]) {
            case '\0': break;
            case '#': std::printf("TekHex: comment '%s'\n", line); break;
            case ':': std::printf("TekHex: metadata '%s'\n", line); break;
            case '%': {
                const char* message = nullptr;
                const int rc = load_record(hex, line, &message);
                if (message != nullptr) return syntax_error(f, message);
                if (rc != TEKHEX_ERROR_OK) {
                    std::fclose(f);
                    return rc;
                }
                break;
            }
            default: return syntax_error(f, "TekHex: invalid start of line");
        }
    }
}

int tekhex_save(tekhex_t* hex, const char* filename, int module_id) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char when[64] = "";
    if (localtime_r(&now, &local) != nullptr) std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &local);

    if (hex == nullptr) return TEKHEX_ERROR_NULL;
    if (filename == nullptr) return TEKHEX_ERROR_FILE_IO;
    FILE* f = std::fopen(filename, "w");
    if (f == nullptr) return TEKHEX_ERROR_FILE_IO;
    bool written = std::fprintf(f,
                                "# WMTK Inc.\n"
                                "# Movement Monitor Calibration Data\n"
                                "# \n"
                                "# %s\n"
                                ":calibration_version=%d\n"
                                ":module_id=%d\n",
                                when, kCalibrationFileVersion, module_id) > 0;

    const uint32_t size = hex->data_size;
    for (uint64_t address = 0; written && address < size; address += kBytesPerRecord) {
        const uint64_t left = size - address;
        const unsigned count = left < kBytesPerRecord ? static_cast<unsigned>(left) : kBytesPerRecord;
        char record[64];
        const int rc = format_record(hex, static_cast<uint32_t>(address), count, record);
        if (rc != TEKHEX_ERROR_OK) {
            std::fclose(f);
            return rc;
        }
        written = std::fputs(record, f) >= 0 && std::fputc('\n', f) != EOF;
    }
    // A file that could not be written in full is not reported as saved.
    const bool closed = std::fclose(f) == 0;
    return written && closed ? TEKHEX_ERROR_OK : TEKHEX_ERROR_FILE_IO;
}

int wmtk_write_calibration_file(wmtk_device_info_t* device_info, char* filename) try {
    WMTK_CHECK_NULL(device_info);
    tekhex_t hex{};
    if (tekhex_init(&hex, kCalibrationImageSize, 0xFF) != TEKHEX_ERROR_OK) {
        tekhex_free(&hex);
        wmtk_log_debug("Error writing hex file\n");
        return WMTK_FILE_ERROR;
    }
    const uint8_t* blob = device_info->calibration_version_number > device_info->user_calibration_version_number
                              ? device_info->calibration_binary_blob
                              : device_info->user_calibration_binary_blob;
    for (std::size_t i = 0; i < kBlobSize; ++i) tekhex_write(&hex, static_cast<unsigned int>(i), blob[i]);
    const int rc = tekhex_save(&hex, filename, static_cast<int>(device_info->device_id));
    tekhex_free(&hex);
    return rc == TEKHEX_ERROR_OK ? WMTK_OK : WMTK_FILE_ERROR;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_write_calibration_file");
}
