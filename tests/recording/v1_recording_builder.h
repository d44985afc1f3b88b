// Builder of first-generation raw recordings ("WMTK0005", "WMTK0006", "WMTK0007") for tests and
// fuzz seeds, written from the file's block layouts:
//
//   block 0      header: magic, device id, hardware id, sample rate, decimation, device flags,
//                calibration version, three 128-byte firmware strings, case id (16), label (16)
//   CAL0-CAL4    the 2048-byte factory calibration blob, 508 bytes per block from offset 4
//                (CAL4 carries the last 16)
//   UCD0-UCD4    the user calibration blob in the same way ("WMTK0007" only)
//   CONF         configuration values, 4 bytes each, and the label at offset 128
//   DATA...      sync of the first sample at 8, sample count at 16, button bits at 20, block
//                flags at 28 (bit 6: sync lock; high byte: optional-data selector), sync offset
//                at 31, samples from 32
//
// A "WMTK0007" sample is a temperature word and three words per enabled sensor (accelerometer,
// gyroscope, magnetometer); a "WMTK0005"/"WMTK0006" sample has no temperature word and the
// magnetometer group carries a fourth word, the bridge current. Samples come from a motion script
// (raw counts per sample index). Corruptions are applied to the built bytes with the helpers at
// the end.
//
// Typical use:
//   V1RecordingBuilder b(7);
//   b.add_samples(240, kStartSync);                 // ten full blocks of 24 samples at 128 Hz
//   TempFile file(b.build());
//   wmtk_read_raw_file_info(file.path(), &info);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "support/temp_dir.h"

namespace wmtk_test {

inline constexpr std::size_t kV1Block = 512;
inline constexpr std::size_t kV1BlobSize = 2048;
inline constexpr int kV1FirstDataBlock0007 = 12;  // header, CAL0-4, UCD0-4, CONF
inline constexpr int kV1FirstDataBlock0005 = 7;   // header, CAL0-4, CONF
// A sync value at a whole second, well after the clock's epoch.
inline constexpr uint64_t kV1StartSync = 2560ULL * 1'600'000'000ULL;
// Short name of the start sync, for the sync values the converter tests spell out.
inline constexpr uint64_t S = kV1StartSync;

using V1Block = std::array<uint8_t, kV1Block>;
using V1Blob = std::array<uint8_t, kV1BlobSize>;

// Raw counts of one sample.
struct V1RawSample {
    uint16_t temperature = 1900;
    std::array<uint16_t, 3> acc{32768, 32768, 36864};
    std::array<uint16_t, 3> gyro{32768, 32768, 32768};
    std::array<uint16_t, 3> mag{32768, 32768, 32768};
    uint16_t bridge_current = 0;  // "WMTK0005"/"WMTK0006" only
    bool button = false;          // encoded into the block's button bits ("WMTK0007")
};

// Raw counts of sample k, counted from the recording's first sample.
using V1MotionScript = std::function<V1RawSample(uint64_t k)>;
// At rest, z up, button released.
V1MotionScript v1_still();
// Turning about z: the z gyroscope reads `gyro_counts` above its centre and the magnetometer's x
// and y counts turn by 0.01 rad per sample; buttons from `pressed` (may be empty).
V1MotionScript v1_turning(uint16_t gyro_counts, std::function<bool(uint64_t)> pressed = {});

struct V1Header {
    uint32_t device_id = 42;
    uint32_t hardware_id = 0x0105;
    uint16_t sample_rate = 128;
    uint16_t decimation = 10;
    uint16_t device_flags = 1;  // bit 0: time good
    uint32_t calibration_version = 6;
    std::string firmware1 = "monitor 1.4.2";
    std::string firmware2 = "2016-11-01-12:00:00";
    std::string firmware3 = "radio 3.1";
    std::string case_id = "SI-000042";   // written into its 16 bytes; 16 characters leave no terminator
    std::string label = "Header label";  // offset 432
};

struct V1Conf {
    int32_t timezone = 0;  // minutes
    bool accel = true, gyro = true, mag = true, sd = true;
    bool wireless = true;
    bool accel_full_scale = false;
    uint32_t mag_set_reset = 1;  // continuous
    uint32_t temperature_sensor = 1;
    uint32_t output_rate_code = 5;  // 128 Hz
    uint32_t decimation_code = 0;
    bool decimation_bypass = false;
    uint32_t wireless_protocol = 1;    // streaming
    std::string label = "Conf label";  // offset 128
};

// How a run of samples is cut into DATA blocks and flagged.
struct V1DataOptions {
    bool locked = true;                   // bit 6 of the block flags
    uint8_t sync_offset = 0;              // byte 31
    uint8_t optional_select = 0;          // high byte of the block flags
    uint32_t block_samples = 0;           // samples per block; 0: as many as 480 bytes hold
    std::optional<uint32_t> button_bits;  // set verbatim instead of from the motion script
    std::optional<uint16_t> count_field;  // written as the count instead of the true count
};

class V1RecordingBuilder {
public:
    // version 5, 6 or 7.
    explicit V1RecordingBuilder(int version = 7);

    V1Header& header() { return header_; }
    V1Conf& conf() { return conf_; }
    V1RecordingBuilder& calibration(const V1Blob& blob);
    V1RecordingBuilder& user_calibration(const V1Blob& blob);  // "WMTK0007" only; default erased
    V1RecordingBuilder& motion(V1MotionScript script);

    // Appends DATA blocks holding `samples` samples, the first at `first_sync`, consecutive
    // samples one sync step apart; full blocks first, the remainder in a last shorter block.
    V1RecordingBuilder& add_samples(uint32_t samples, uint64_t first_sync, const V1DataOptions& options = {});
    // Appends a block verbatim (an unknown tag, an erased block, a hand-made DATA block).
    V1RecordingBuilder& add_block(const V1Block& block);

    int version() const { return version_; }
    // Bytes per sample and samples in a full block under the current configuration.
    std::size_t sample_bytes() const;
    uint32_t full_block_samples() const;
    // Sync counts between samples: 2560 / rate for "WMTK0007", 20 for the older versions.
    uint32_t sync_step() const;
    // Index of the first DATA block: 12 for "WMTK0007", 7 otherwise.
    int first_data_block() const { return version_ == 7 ? kV1FirstDataBlock0007 : kV1FirstDataBlock0005; }

    std::vector<uint8_t> build() const;

private:
    V1Block header_block() const;
    V1Block conf_block() const;
    void blob_blocks(std::vector<uint8_t>& out, const char* prefix, const V1Blob& blob) const;

    int version_;
    V1Header header_;
    V1Conf conf_;
    V1Blob calibration_{};
    V1Blob user_calibration_{};
    V1MotionScript motion_;
    uint64_t next_sample_ = 0;
    std::vector<V1Block> data_blocks_;
};

// The known calibration of the builder's recordings: neutral bias tables, 1/4096 accelerometer
// scale, 0.001 gyroscope scale, identity matrices. Version 6 unless stated.
wmtk_sensor_compensation_t v1_known_compensation(int version = 6);
// That record as a stored blob, made with the kit's calibration writer (versions 5 and 6).
V1Blob v1_calibration_blob(int version = 6);
// A version 4 blob: no version word, a Q50 accelerometer bias first.
V1Blob v1_calibration_blob_v4();
// A hand-made "WMTK0004" recording: header with the v4 blob's head, three CAL pieces and a last
// piece that starts with 0, then one DATA block of 10 samples from kV1StartSync with the
// gyroscope off.
std::vector<uint8_t> v1_recording_0004();
// Erased storage: all 0xFF.
V1Blob v1_erased_blob();
// Button bit of sample k in a block of n samples, -1 when the block carries none (n > 128).
int v1_button_bit(uint32_t n, uint32_t k);

// Corruptions and edits of built bytes.
void v1_put(std::vector<uint8_t>& bytes, std::size_t pos, uint64_t value, int width);
void v1_put_block_field(std::vector<uint8_t>& bytes, int block, std::size_t offset, uint64_t value, int width);
void v1_erase_block(std::vector<uint8_t>& bytes, int block);
V1Block v1_tagged_block(const char* tag, uint8_t fill = 0);

// A file under /tmp removed when the object goes.
class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& bytes, const std::string& stem = "wmtk_rec");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const char* path() const { return path_.c_str(); }

private:
    TempDir dir_;
    std::string path_;
};

}  // namespace wmtk_test
