// Test-side builder of second-generation raw recordings ("WMTK2001" files).
//
// The builder writes every structure byte by byte at the offsets of the file layout: a 78-byte file
// header, then structures that each start with a 4-byte header (size including the header, type,
// magic 'M'). It keeps the writer's rule that no structure crosses a 512-byte block and no block
// ends in a 1- to 3-byte tail: a structure of size s goes at position p only when
// 512 - p mod 512 - s is 0 or at least 4; otherwise the rest of the block is first filled with a
// PADDING structure.
//
// SI readings are given as floats and stored through the kit's float-to-fixed conversion, so a
// reader's output can be compared with the exact fixed-point values (see si_fixed()). Compressed
// blocks are made with the kit's block encoder; the encoded_samples of the result are the samples as
// a block carries them (the two times and the SI values; no temperatures, flags or raw readings).
//
// Damaged files come from the *_unchecked, raw and truncate calls, which bypass the placement rule.
//
// Typical use:
//     V2RecordingBuilder b;                        // 2 raw, 3 SI sensors, device 42
//     b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
//     b.string(SD_STRING_VALUE_SENSOR_ID, 0, "KNEE-L");
//     b.data(b.sample(1'000'000, 2'000'000));
//     ScopedFile f = b.open();                    // a temporary file holding the bytes
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"
#include "v2_common.h"
#include "v2_compression.h"

namespace v2rec {

inline constexpr std::size_t kBlock = 512;
inline constexpr std::size_t kFileHeaderSize = 78;
inline constexpr std::size_t kImageSize = 4332;  // device-information image
inline constexpr std::size_t kImageFactoryCal = 236;
inline constexpr std::size_t kImageUserCal = 2284;

// The clocks at the start of the converter tests' recordings, and the case id they carry.
inline constexpr std::uint64_t kSync0 = 10'000'000;
inline constexpr std::uint64_t kMcu0 = 5'000'000;
inline constexpr const char* kCase = "XI-000042";

// Structure types as stored.
enum Type : std::uint8_t {
    kPadding = 0,
    kFileHeader = 1,
    kData = 2,
    kErrorState = 3,
    kErrorEvent = 4,
    kCalibration = 5,
    kConfigValue = 6,
    kString = 9,
    kMetrics = 10,
    kButtonPress = 11,
    kDataRange = 12,
    kDataCompressed = 13,
    kLastButtonPressOffset = 14,
};

struct FileHeader {
    std::uint8_t num_raw_sensors = 2;
    std::uint8_t num_si_sensors = 3;
    std::uint32_t hardware_id = 2048;
    std::uint32_t monitor_id = 42;
    std::uint32_t monitor_type = 0;
    // 2024-03-15 12:30:45 as the sensor stores it (years since 1900, month from 0).
    std::uint8_t year = 124, month = 2, day = 15, hour = 12, minute = 30, second = 45;
    std::uint64_t microcontroller_time_us = 1'000'000;
    std::uint16_t milliseconds = 250;
};

struct RawReading {
    std::uint8_t type = 0;  // sensor_reading_type_t; 0 = empty
    std::uint8_t temperature_aux = 0;
    std::int16_t temperature = 0;
    std::array<std::int16_t, 3> values{};
};

struct SiReading {
    std::uint8_t type = 0;  // sensor_reading_type_t; 0 = empty
    std::int8_t temperature_c = 0;
    std::array<float, 3> values{};
};

// The fixed-point form a reading is stored in.
si_generic_fixed_point_sample_t si_fixed(const SiReading& r);

// One DATA structure. Readings beyond the header's counts are not written; missing ones are empty.
struct Sample {
    std::uint32_t device_id = 42;
    std::uint64_t sync_epoch_ms_offset = 0;
    std::uint64_t sync_time_us = 0;
    std::uint64_t microcontroller_time_us = 0;
    std::uint32_t flags = 0;
    std::vector<RawReading> raw;
    std::vector<SiReading> si;
};

struct Range {
    std::uint32_t device_id = 42;
    std::uint32_t remote_device_id = 0;
    std::uint64_t wireless_sync_time_us = 0;
    std::uint64_t stm32_time_us = 0;
    std::uint64_t range = 0;
};

struct ErrorRecord {
    std::uint64_t sync_epoch_ms_offset = 0;
    std::uint64_t wireless_sync_time_us = 0;
    std::uint64_t microcontroller_time_ms = 0;
    std::uint32_t event_type = 0;
    std::uint32_t count_or_state = 0;
};

// A compressed block as placed: where, how many samples the encoder took, and those samples.
struct CompressedBlock {
    std::size_t offset = 0;
    std::size_t size = 0;
    std::vector<filtered_data_sample_t> encoded_samples;
};

// A filtered sample for the block encoder: SI readings by output-class slot (0 to 7).
filtered_data_sample_t filtered_sample(std::uint64_t wireless_sync_time_us, std::uint64_t microcontroller_time_us,
                                       const std::vector<std::pair<unsigned, SiReading>>& slots);

// A zero-filled device-information image with the given identity and calibration records.
std::vector<std::uint8_t> device_image(std::uint32_t sensor_id, std::string_view case_id, std::string_view module_id,
                                       const std::vector<std::uint8_t>& factory_cal,
                                       const std::vector<std::uint8_t>& user_cal);

// A temporary file holding a recording; closed and removed on destruction.
class ScopedFile {
public:
    explicit ScopedFile(const std::vector<std::uint8_t>& bytes);
    ~ScopedFile();
    ScopedFile(ScopedFile&& other) noexcept;
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;
    ScopedFile& operator=(ScopedFile&&) = delete;
    FILE* get() const { return file_; }
    const std::string& path() const { return path_; }

private:
    wmtk_test::TempDir dir_;
    std::string path_;
    FILE* file_ = nullptr;
};

class V2RecordingBuilder {
public:
    explicit V2RecordingBuilder(const FileHeader& header = {});

    const FileHeader& header() const { return header_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::size_t position() const { return bytes_.size(); }

    // Well-formed structures; each returns the offset it was placed at.
    std::size_t config_value(std::uint32_t field, std::uint32_t value);
    // `text` of at most 128 bytes; a text of exactly 128 bytes is stored without a terminator.
    std::size_t string(std::uint32_t field_type, std::uint32_t string_config, std::string_view text);
    std::size_t calibration_piece(std::uint32_t byte_offset, const std::uint8_t* data128);
    // The whole image in 34 pieces of 128 bytes; the last, at 4224, carries 108 bytes of it.
    void calibration_image(const std::vector<std::uint8_t>& image);
    Sample sample(std::uint64_t sync_time_us, std::uint64_t microcontroller_time_us) const;
    std::size_t data(const Sample& s);
    // Encodes `samples` into one block until it is full; the block holds at least one sample.
    CompressedBlock compressed(const std::vector<filtered_data_sample_t>& samples, std::int16_t nominal_delta_us,
                               std::uint32_t device_id = 42, std::uint64_t sync_epoch_ms_offset = 0);
    std::size_t range(const Range& r);
    std::size_t metrics(std::uint32_t type, std::uint64_t stm32_time_us, const std::array<std::int32_t, 8>& values);
    std::size_t error_state(const ErrorRecord& e);
    std::size_t error_event(const ErrorRecord& e);
    // A BUTTON_PRESS followed by a LAST_BUTTON_PRESS_OFFSET link naming the press before it (0 for
    // the first press).
    std::size_t button_press(std::uint32_t event, std::uint64_t stm32_time_us, std::uint64_t sync_time_us,
                             std::uint32_t selected_option);
    // A link naming the last press (0 when there was none).
    std::size_t last_press_link();
    // Fills the rest of the current block with one PADDING structure (nothing at a block start).
    void pad_block();

    // Any structure bytes, placed by the rule (bytes[0..1] must hold its size).
    std::size_t place(const std::vector<std::uint8_t>& structure);
    // Damage: bytes placed where the position stands, without the rule.
    std::size_t raw(const std::vector<std::uint8_t>& any_bytes);
    // A structure of `declared_size` with the given type and magic, `body` after its header.
    static std::vector<std::uint8_t> structure(std::uint8_t type, std::size_t declared_size,
                                               const std::vector<std::uint8_t>& body = {}, std::uint8_t magic = 'M');
    // A compressed structure of exactly `size` bytes (at least 4) whose head says `samples`.
    static std::vector<std::uint8_t> compressed_bytes(std::size_t size, std::uint8_t samples,
                                                      std::uint64_t wireless_start, std::uint64_t mcu_start);
    // Zero bytes to the end of the current block.
    void zero_fill_block();
    void truncate(std::size_t size);

    ScopedFile open() const { return ScopedFile(bytes_); }
    void write(const std::string& path) const;

private:
    FileHeader header_;
    std::vector<std::uint8_t> bytes_;
    std::uint32_t last_press_ = 0;
};

}  // namespace v2rec
