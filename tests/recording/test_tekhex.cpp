// Calibration hex files: the image, the record reader and writer, and the calibration file writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"
#include "recording/v1_recording_builder.h"

using wmtk_test::LogCapture;

namespace wmtk_test {
namespace {

// One mebibyte, the image size the full-image and calibration tests use: at 16 bytes a record it
// saves as 65536 records, and 0xFFFF8 and 0xFFFF0 lie within its last record.
constexpr unsigned kMiB = 1024u * 1024u;

// An image that frees itself.
struct Image {
    // Zero-initialised so that the pointers are null if tekhex_init fails before setting them.
    tekhex_t hex{};
    // EXPECT rather than ASSERT, because a constructor cannot return early: a failed init is
    // reported, and the object is still built.
    explicit Image(unsigned size, unsigned char fill = 0xFF) { EXPECT_EQ(tekhex_init(&hex, size, fill), 0); }
    ~Image() { tekhex_free(&hex); }
    // Reads the buffer directly with no bounds check, so the address must be below the size given
    // to the constructor.
    unsigned char at(unsigned address) const { return hex.data[address]; }
    // Holds 1 while a byte was never written or loaded and 0 after tekhex_write or a loaded record
    // sets it; tekhex_clear sets it back to 1.
    unsigned char is_default(unsigned address) const { return hex.data_default[address]; }
};

std::unique_ptr<TempFile> text_file(const std::string& text) {
    // The text's characters become the file's bytes unchanged, so "\r\n", tabs and upper case
    // reach the loader exactly as written.
    return std::make_unique<TempFile>(std::vector<uint8_t>(text.begin(), text.end()), "wmtk_hex");
}

std::vector<std::string> lines_of(const char* path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    // getline drops each '\n' but keeps any '\r'; a file that cannot be opened yields no lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Any non-hex character counts as 0, so record() can checksum fields deliberately filled with
    // letters such as 'z'.
    return 0;
}

// A record with a right checksum over the given fields ("%LLTCC" + size + address + data).
std::string record(const std::string& length, char type, char address_size, const std::string& address,
                   const std::string& data) {
    // "00" holds the checksum's place at positions 4 and 5, and the length field is taken as
    // given, so callers can build records with a wrong length on purpose. Example: "10", '6', '8',
    // "00000010", "ab" gives digit sum 1+0+6+8+1+10+11 = 37 = 0x25, so the record is
    // "%10625800000010ab".
    std::string r = "%" + length + type + "00" + address_size + address + data;
    unsigned sum = 0;
    for (std::size_t i = 1; i < r.size(); ++i)
        if (i != 4 && i != 5) sum += static_cast<unsigned>(digit_value(r[i]));
    char cs[3];
    // Two lowercase digits plus the terminator fill the three bytes; the sum is taken modulo 256
    // first.
    std::snprintf(cs, sizeof cs, "%02x", sum % 256u);
    r[4] = cs[0];
    r[5] = cs[1];
    return r;
}

struct LoadResult {
    int rc;
    std::string out;  // standard output of the load
};

LoadResult load(tekhex_t* hex, const std::string& text) {
    auto file = text_file(text);
    ::testing::internal::CaptureStdout();
    // The loader reports comments, metadata and errors on standard output, so capturing it lets
    // each test compare the exact messages; the temporary file outlives the call.
    const int rc = tekhex_load(hex, file->path());
    return {rc, ::testing::internal::GetCapturedStdout()};
}

TEST(Tekhex, ImageCallsCheckPointersAndAddresses) {
    EXPECT_EQ(tekhex_init(nullptr, 16, 0), TEKHEX_ERROR_NULL);
    tekhex_t empty{};
    EXPECT_EQ(tekhex_init(&empty, 0, 0), TEKHEX_ERROR_SIZE);

    Image image(16, 0x5A);
    unsigned char v = 0;
    EXPECT_EQ(tekhex_read(&image.hex, 15, &v), 0);
    EXPECT_EQ(v, 0x5A);
    EXPECT_EQ(tekhex_is_default(&image.hex, 15, &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(tekhex_write(&image.hex, 15, 0x12), 0);
    EXPECT_EQ(tekhex_read(&image.hex, 15, &v), 0);
    EXPECT_EQ(v, 0x12);
    EXPECT_EQ(tekhex_is_default(&image.hex, 15, &v), 0);
    EXPECT_EQ(v, 0);

    // The size itself is the first out-of-range address: 16 is refused for an image of 16 bytes.
    EXPECT_EQ(tekhex_write(&image.hex, 16, 0), TEKHEX_ERROR_ADDRESS);
    EXPECT_EQ(tekhex_read(&image.hex, 16, &v), TEKHEX_ERROR_ADDRESS);
    // The largest 32-bit address must also be refused, not wrap onto a valid one.
    EXPECT_EQ(tekhex_is_default(&image.hex, 0xFFFFFFFFu, &v), TEKHEX_ERROR_ADDRESS);
    EXPECT_EQ(tekhex_read(&image.hex, 0, nullptr), TEKHEX_ERROR_NULL);
    EXPECT_EQ(tekhex_is_default(&image.hex, 0, nullptr), TEKHEX_ERROR_NULL);

    EXPECT_EQ(tekhex_clear(&image.hex, 0x00), 0);
    EXPECT_EQ(image.at(15), 0x00);
    EXPECT_EQ(image.is_default(15), 1);

    // After tekhex_free the buffers are null but data_size stays 4, so an in-range address reports
    // the null buffer rather than a bad address.
    tekhex_t released{};
    ASSERT_EQ(tekhex_init(&released, 4, 0), 0);
    EXPECT_EQ(tekhex_free(&released), 0);
    EXPECT_EQ(released.data, nullptr);
    EXPECT_EQ(released.data_default, nullptr);
    EXPECT_EQ(released.data_size, 4u);
    EXPECT_EQ(tekhex_write(&released, 0, 1), TEKHEX_ERROR_NULL);
    EXPECT_EQ(tekhex_read(&released, 0, &v), TEKHEX_ERROR_NULL);
    EXPECT_EQ(tekhex_clear(&released, 0), TEKHEX_ERROR_NULL);
    EXPECT_EQ(tekhex_free(nullptr), TEKHEX_ERROR_NULL);
}

TEST(Tekhex, SpliceHexReadsBoundedFields) {
    struct Case {
        const char* text;
        int start, count;
        unsigned expected;
    };
    // Each case names a start index and a character count. "%2e6fe8" from 1 for 2 reads "2e"; the
    // upper-case line from 4 reads "FE" as 0xfe; reading stops at the terminator, and a negative
    // start, zero count or non-digit text gives 0.
    const Case cases[] = {
        {"%2e6fe8", 1, 2, 0x2e},
        {"%2E6FE8", 4, 2, 0xfe},
        {"x-1", 1, 2, 0},      // negative
        {"xzz", 1, 2, 0},      // no digits
        {"x 7f", 1, 3, 0x7f},  // leading blank
        {"0x1f", 0, 4, 0x1f},  // prefix
        {"ab", 1, 8, 0xb},     // stops at the terminator
        {"ab", 5, 2, 0},       // starts beyond the terminator
        {"ab", -1, 2, 0},
        {"ab", 0, 0, 0},
        {"1234567890abcdef0", 0, 17, 0x890abcde},  // 15 digits, the low 32 bits of the value
        {"fffffffff", 0, 9, 0xffffffff},
    };
    for (const Case& c : cases) {
        // Copied into a mutable string because the function takes a non-const char pointer.
        std::string text = c.text;
        EXPECT_EQ(tekhex_splice_hex(c.start, c.count, text.data()), c.expected) << c.text << " " << c.start;
    }
    EXPECT_EQ(tekhex_splice_hex(0, 2, nullptr), 0u);
}

TEST(Tekhex, SavedRecordsHaveTheirExactFormAndLoadBackInEitherCase) {
    // 0xFF at 0 to 15, 0xAB at 16: one full record and one short last record.
    Image small(17);
    tekhex_write(&small.hex, 16, 0xAB);
    auto out = text_file("");
    // Save writes six lines before the records and then every byte, default or not, in records of
    // 16 bytes: here one full record and a last record of one byte.
    ASSERT_EQ(tekhex_save(&small.hex, out->path(), 7), 0);
    std::vector<std::string> lines = lines_of(out->path());
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[6], "%2e6fe800000000ffffffffffffffffffffffffffffffff");
    EXPECT_EQ(lines[7], "%10625800000010ab");

    Image page(2048);
    for (unsigned i = 0; i < 16; ++i) tekhex_write(&page.hex, 0x7f0 + i, static_cast<unsigned char>(i));
    ASSERT_EQ(tekhex_save(&page.hex, out->path(), 7), 0);
    lines = lines_of(out->path());
    // 2048 bytes make 128 records after the six leading lines.
    ASSERT_EQ(lines.size(), 6u + 128u);
    EXPECT_EQ(lines.back(), "%2e6ac8000007f0000102030405060708090a0b0c0d0e0f");

    // The same records in upper case, indented with tabs and ended by a carriage return.
    for (const std::string& line :
         {std::string("%2e6ac8000007f0000102030405060708090a0b0c0d0e0f"), std::string("%10625800000010ab")}) {
        std::string upper = line;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        Image image(2048, 0x00);
        // Leading tabs, a trailing blank and "\r\n" around upper-case digits must all be accepted
        // silently.
        const LoadResult r = load(&image.hex, "\t\t" + upper + " \r\n");
        EXPECT_EQ(r.rc, 0) << r.out;
        EXPECT_EQ(r.out, "");
        // The second character tells the two records apart: length "2e" is the 16-byte record,
        // "10" the one-byte record.
        if (line[1] == '2') {
            for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(image.at(0x7f0 + i), i);
            // The byte just before the record stays marked default, so loading touches only the
            // bytes a record carries.
            EXPECT_EQ(image.is_default(0x7ef), 1);
            EXPECT_EQ(image.is_default(0x7f0), 0);
        } else {
            EXPECT_EQ(image.at(0x10), 0xAB);
            EXPECT_EQ(image.is_default(0x11), 1);
        }
    }
}

TEST(Tekhex, MalformedLinesAreRefusedWithTheirMessage) {
    const std::string ff16(32, 'f');
    const std::string good = record("2e", '6', '8', "00000000", ff16);
    struct Case {
        const char* what;
        std::string line;
        int rc;
        const char* message;
    };
    std::string wrong_checksum = good;
    // The checksum's low digit is changed to a different digit, so only the checksum is wrong.
    wrong_checksum[5] = wrong_checksum[5] == '0' ? '1' : '0';
    const Case cases[] = {
        {"length one too large", record("2f", '6', '8', "00000000", ff16), 5, "TekHex: invalid line length"},
        {"odd length", record("2d", '6', '8', "00000000", std::string(30, 'f') + "f"), 5,
         "TekHex: invalid line length"},
        {"shorter than the fixed fields", "%0460", 5, "TekHex: invalid line length"},
        {"only the start", "%", 5, "TekHex: invalid line length"},
        {"type 7", record("2e", '7', '8', "00000000", ff16), 5, "TekHex: invalid line type"},
        {"wrong checksum", wrong_checksum, 5, "TekHex: invalid line checksum"},
        {"address size 4", record("2e", '6', '4', "00000000", ff16), 5, "TekHex: invalid address size"},
        {"unknown start", "X" + good.substr(1), 5, "TekHex: invalid start of line"},
    };
    for (const Case& c : cases) {
        Image image(64, 0x00);
        // A good record before the bad line stays stored; nothing after it is read.
        const LoadResult r =
            load(&image.hex, record("10", '6', '8', "00000020", "ab") + "\n" + c.line + "\n" + good + "\n");
        EXPECT_EQ(r.rc, c.rc) << c.what;
        EXPECT_EQ(r.out, std::string(c.message) + "\n") << c.what;
        EXPECT_EQ(image.at(0x20), 0xAB) << c.what;
        EXPECT_EQ(image.is_default(0), 1) << c.what;
    }
}

TEST(Tekhex, CommentsMetadataAndTerminationRecordsDoNotTouchTheImage) {
    Image image(64, 0x00);
    const LoadResult r = load(&image.hex,
                              "# first comment\n"
                              "   :calibration_version=6  \n"
                              "\n"
                              "%088zz4xx\n");  // termination record: only its length field is checked
    EXPECT_EQ(r.rc, 0);
    // Blank lines print nothing; the metadata line is reported without its surrounding blanks.
    EXPECT_EQ(r.out, "TekHex: comment '# first comment'\nTekHex: metadata ':calibration_version=6'\n");
    // ASSERT stops at the first touched byte instead of reporting all 64.
    for (unsigned i = 0; i < 64; ++i) ASSERT_EQ(image.is_default(i), 1);

    // A termination record does not end the file: records after it still load.
    const LoadResult after = load(&image.hex, "%088zz4xx\n" + record("10", '6', '8', "00000003", "5a") + "\n");
    EXPECT_EQ(after.rc, 0);
    EXPECT_EQ(image.at(3), 0x5A);
}

TEST(Tekhex, RecordsBeyondTheImageStopAtItsEnd) {
    Image image(kMiB, 0xFF);
    std::string data;
    for (int i = 0; i < 16; ++i) data += "0" + std::string(1, "0123456789abcdef"[i]);
    // Sixteen bytes 00 to 0f at 0xFFFF8: the first eight fill the image's last addresses and the
    // rest fall past its end, giving an address error with no message.
    LoadResult r = load(&image.hex, record("2e", '6', '8', "000ffff8", data) + "\n");
    EXPECT_EQ(r.rc, TEKHEX_ERROR_ADDRESS);
    EXPECT_EQ(r.out, "");
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(image.at(0xFFFF8 + i), i);
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(image.is_default(i), 1) << "wrapped onto the image start";

    // Near the top of the 32-bit address space: no wrap onto address 0.
    r = load(&image.hex, record("2e", '6', '8', "fffffff8", data) + "\n");
    EXPECT_EQ(r.rc, TEKHEX_ERROR_ADDRESS);
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(image.is_default(i), 1) << "wrapped onto the image start";
}

TEST(Tekhex, FilesThatCannotBeReadEndTheLoad) {
    Image image(16);
    EXPECT_EQ(tekhex_load(&image.hex, "/nonexistent/calibration.hex"), TEKHEX_ERROR_FILE_IO);
    EXPECT_EQ(tekhex_load(&image.hex, nullptr), TEKHEX_ERROR_FILE_IO);
    // A directory opens but every read fails: the load must end, not spin.
    EXPECT_EQ(tekhex_load(&image.hex, "/tmp"), TEKHEX_ERROR_FILE_IO);

    // An image without buffers: lines without data load, the first data byte is refused.
    tekhex_t released{};
    ASSERT_EQ(tekhex_init(&released, 16, 0), 0);
    tekhex_free(&released);
    EXPECT_EQ(load(&released, "# only a comment\n").rc, 0);
    // Comment lines never write, so they load into a freed image; the first data byte meets the
    // null buffer.
    EXPECT_EQ(load(&released, record("10", '6', '8', "00000000", "01") + "\n").rc, TEKHEX_ERROR_NULL);
}

TEST(Tekhex, SaveReportsFilesThatCannotBeWritten) {
    Image image(64);
    EXPECT_EQ(tekhex_save(&image.hex, "/nonexistent/calibration.hex", 1), TEKHEX_ERROR_FILE_IO);
    // A full disk is not reported as a saved file.
    EXPECT_EQ(tekhex_save(&image.hex, "/dev/full", 1), TEKHEX_ERROR_FILE_IO);
    EXPECT_EQ(tekhex_save(nullptr, "/dev/null", 1), TEKHEX_ERROR_NULL);
}

TEST(Tekhex, FullImageSurvivesSaveAndLoad) {
    Image original(kMiB, 0xFF);
    uint32_t x = 12345;
    for (unsigned i = 0; i < kMiB; ++i) {
        // A fixed linear congruential sequence makes the data reproducible; the shift keeps its
        // higher, better-mixed bits.
        x = x * 1103515245u + 12345u;
        original.hex.data[i] = static_cast<unsigned char>(x >> 16);
    }
    auto file = text_file("");
    ASSERT_EQ(tekhex_save(&original.hex, file->path(), 42), 0);
    Image loaded(kMiB, 0xFF);
    ASSERT_EQ(tekhex_load(&loaded.hex, file->path()), 0);
    EXPECT_EQ(std::memcmp(original.hex.data, loaded.hex.data, kMiB), 0);
    // Every byte comes back marked non-default, including those equal to the fill value 0xFF.
    for (unsigned i = 0; i < kMiB; ++i) ASSERT_EQ(loaded.is_default(i), 0) << i;
}

// Sets TZ for the lifetime of the object.
class FixedTimeZone {
public:
    explicit FixedTimeZone(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", tz, 1);
        // tzset makes the C time functions reread TZ immediately, not at their next call.
        tzset();
    }
    ~FixedTimeZone() {
        // Restores TZ exactly as it was, unset if it had not been set.
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

TEST(Tekhex, CalibrationFileCarriesTheNewerBlob) {
    FixedTimeZone tz("UTC0");
    struct Case {
        uint32_t factory_version, user_version;
        bool factory_chosen;
    };
    // The factory blob is written only when its version is strictly greater: with equal versions,
    // 5 and 5, the user blob wins.
    const Case cases[] = {{6, 0, true}, {5, 5, false}, {4, 6, false}};
    for (const Case& c : cases) {
        auto info = std::make_unique<wmtk_device_info_t>();
        // The struct is cleared whole so that every field the writer reads has a known value.
        std::memset(info.get(), 0, sizeof *info);
        for (int i = 0; i < 2048; ++i) {
            // Different patterns, multiples of 7 and 13i+1, make the two blobs distinguishable in
            // the written image.
            info->calibration_binary_blob[i] = static_cast<uint8_t>(i * 7);
            info->user_calibration_binary_blob[i] = static_cast<uint8_t>(i * 13 + 1);
        }
        info->calibration_version_number = c.factory_version;
        info->user_calibration_version_number = c.user_version;
        info->device_id = 1234;
        auto file = text_file("");
        std::string path = file->path();
        const std::time_t before = std::time(nullptr);
        ASSERT_EQ(wmtk_write_calibration_file(info.get(), path.data()), WMTK_OK);

        const std::vector<std::string> lines = lines_of(file->path());
        ASSERT_EQ(lines.size(), 6u + 65536u);
        EXPECT_EQ(lines[0], "# WMTK Inc.");
        EXPECT_EQ(lines[1], "# Movement Monitor Calibration Data");
        EXPECT_EQ(lines[2], "# ");
        // Two characters of "# " plus the 24-character asctime-style stamp.
        ASSERT_EQ(lines[3].size(), 2u + 24u) << lines[3];
        EXPECT_TRUE(std::regex_match(lines[3], std::regex("# [A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] "
                                                          "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}")))
            << lines[3];
        std::tm written{};
        ASSERT_NE(strptime(lines[3].c_str() + 2, "%a %b %e %H:%M:%S %Y", &written), nullptr);
        // With TZ set to UTC0 the written local time equals UTC, so timegm recovers the stamp.
        const std::time_t stamp = timegm(&written);
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, std::time(nullptr));
        // The version line reads 6 in every case, whichever blob is chosen.
        EXPECT_EQ(lines[4], ":calibration_version=6");
        EXPECT_EQ(lines[5], ":module_id=1234");
        // The record at 0x800 follows the 2048-byte blob and holds only 0xFF, so the rest of the
        // mebibyte is written as filler.
        EXPECT_EQ(lines[6 + 128], record("2e", '6', '8', "00000800", std::string(32, 'f')));
        EXPECT_EQ(lines.back(), record("2e", '6', '8', "000ffff0", std::string(32, 'f')));

        Image image(kMiB, 0xFF);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(tekhex_load(&image.hex, file->path()), 0);
        ::testing::internal::GetCapturedStdout();
        const uint8_t* expected = c.factory_chosen ? info->calibration_binary_blob : info->user_calibration_binary_blob;
        EXPECT_EQ(std::memcmp(image.hex.data, expected, 2048), 0) << c.factory_version << "/" << c.user_version;
    }
}

TEST(Tekhex, CalibrationFileFailures) {
    auto info = std::make_unique<wmtk_device_info_t>();
    std::memset(info.get(), 0, sizeof *info);
    char unwritable[] = "/nonexistent/calibration.hex";
    EXPECT_EQ(wmtk_write_calibration_file(info.get(), unwritable), WMTK_FILE_ERROR);
    EXPECT_EQ(wmtk_write_calibration_file(info.get(), nullptr), WMTK_FILE_ERROR);
    // Started just before the null-info call, so only that call's log is checked.
    LogCapture log;
    EXPECT_EQ(wmtk_write_calibration_file(nullptr, unwritable), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_TRUE(log.contains("device_info"));
}

}  // namespace
}  // namespace wmtk_test
