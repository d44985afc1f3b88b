// Seeds of the second-generation recording fuzz target, made by the builder. The files are written
// into fuzz/corpus/sd_recording/ of the source tree when WMTK_WRITE_FUZZ_SEEDS is set; otherwise the
// test only checks that every seed still builds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "sd_common.h"
#include "v2_recording_builder.h"

using v2rec::V2RecordingBuilder;

namespace {

void add_samples(V2RecordingBuilder& b, int count, std::uint64_t sync, std::uint64_t mcu) {
    for (int i = 0; i < count; ++i) b.data(b.sample(sync + 7812u * i, mcu + 7812u * i));
}

std::vector<std::pair<std::string, V2RecordingBuilder>> seeds() {
    std::vector<std::pair<std::string, V2RecordingBuilder>> out;
    {
        V2RecordingBuilder b;
        b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
        b.config_value(CONFIG_V2_WIRELESS_PROTOCOL, 2);
        b.string(SD_STRING_VALUE_SENSOR_ID, 0, "KNEE-L");
        b.string(SD_STRING_VALUE_FIRMWARE_VERSION, 0, "2.1.0");
        b.string(SD_STRING_VALUE_CONFIG_V2_STRING, CONFIG_V2_STRING_TIMEZONE_OFFSET, "-7.5");
        b.metrics(SD_METRIC_BATTERY, 1, {3700, 80, 120, 50, 500, 0, 0, 0});
        b.error_event({0, 1, 2, ERROR_EMMC_FF_READ, 1});
        add_samples(b, 20, 10'000'000, 5'000'000);
        b.range(v2rec::Range{42, 7, 10'200'000, 5'200'000, 1234});
        b.button_press(1, 5'210'000, 10'210'000, 0);
        b.last_press_link();
        out.emplace_back("data_samples", b);
    }
    {
        V2RecordingBuilder b;
        b.config_value(CONFIG_V2_OUTPUT_RATE, 100);
        for (int block = 0; block < 8; ++block) {
            std::vector<filtered_data_sample_t> samples;
            for (int i = 0; i < 13; ++i) {
                const std::uint64_t t = 130'000u * block + 10'000u * i;
                samples.push_back(
                    v2rec::filtered_sample(20'000'000 + t, 3'000'000 + t,
                                           {{OUTPUT_CLASS_ACCEL, v2rec::SiReading{8, 0, {0.1f * i, -9.8f, 0.2f}}},
                                            {OUTPUT_CLASS_GYRO, v2rec::SiReading{4, 0, {0.01f * i, 0.02f, -0.03f}}},
                                            {OUTPUT_CLASS_MAG, v2rec::SiReading{5, 0, {20.0f, -3.0f, 40.0f}}}}));
            }
            b.compressed(samples, 10'000);
        }
        out.emplace_back("compressed_blocks", b);
        // The same recording cut inside its last compressed block.
        b.truncate(b.position() - 40);
        out.emplace_back("compressed_blocks_cut", b);
    }
    {
        V2RecordingBuilder b;
        b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
        b.calibration_image(v2rec::device_image(7, "CASE", "MODULE", std::vector<std::uint8_t>(2048, 1),
                                                std::vector<std::uint8_t>(2048, 2)));
        add_samples(b, 14, 1'000'000, 2'000'000);
        out.emplace_back("calibration_image", b);
    }
    {
        V2RecordingBuilder b;
        b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
        add_samples(b, 3, 1'000'000, 2'000'000);
        b.zero_fill_block();
        b.raw(V2RecordingBuilder::structure(v2rec::kPadding, 450));
        b.raw(V2RecordingBuilder::structure(v2rec::kData, 100));
        b.zero_fill_block();
        b.raw(V2RecordingBuilder::structure(15, 12));
        b.zero_fill_block();
        b.place(V2RecordingBuilder::compressed_bytes(252, 13, 1'100'000, 2'100'000));
        add_samples(b, 8, 1'200'000, 2'200'000);
        out.emplace_back("damaged_blocks", b);
    }
    {
        // Times that disagree with the samples around them (a sync time, a microcontroller time,
        // both), and a compressed block whose samples read past its bytes.
        V2RecordingBuilder b;
        b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
        for (int i = 0; i < 30; ++i) {
            const std::uint64_t sync = 1'000'000 + 7812u * i + (i == 10 ? 1'000'000 : 0) + (i == 20 ? 500'000 : 0);
            const std::uint64_t mcu = 2'000'000 + 7812u * i + (i == 15 ? 3'000'000 : 0) + (i == 20 ? 2'000'000 : 0);
            b.data(b.sample(sync, mcu));
        }
        b.place(V2RecordingBuilder::compressed_bytes(60, 13, 1'240'000, 2'240'000));
        add_samples(b, 10, 1'350'000, 2'350'000);
        out.emplace_back("damaged_times", b);
    }
    {
        // Damaged times at the ends, which place the recording and bound its span: the first
        // sample's sync time, and both times of the last two samples.
        V2RecordingBuilder b;
        b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
        for (int i = 0; i < 40; ++i) {
            const std::uint64_t sync = 1'000'000 + 7812u * i + (i == 0 ? 1'000'000 : 0) + (i >= 38 ? 700'000 : 0);
            const std::uint64_t mcu = 2'000'000 + 7812u * i + (i >= 38 ? 2'000'000 : 0);
            b.data(b.sample(sync, mcu));
        }
        out.emplace_back("damaged_end_times", b);
    }
    {
        // Sync times 2^63 us past their microcontroller times, beside samples 5 s past theirs:
        // offsets further apart than a signed 64-bit integer holds, at the first sample, in the
        // middle and at the last.
        V2RecordingBuilder b;
        b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
        constexpr std::uint64_t kFar = std::uint64_t{1} << 63;
        for (int i = 0; i < 40; ++i) {
            const std::uint64_t mcu = 5'000'000 + 7812u * i;
            const bool far = i == 0 || i == 20 || i == 39;
            b.data(b.sample(mcu + (far ? kFar : 5'000'000), mcu));
        }
        out.emplace_back("offsets_far_apart", b);
    }
    {
        v2rec::FileHeader h;
        h.num_raw_sensors = 7;
        h.num_si_sensors = 8;
        V2RecordingBuilder b(h);
        b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
        add_samples(b, 12, 1'000'000, 2'000'000);
        out.emplace_back("too_many_sensors", b);
    }
    {
        V2RecordingBuilder b;
        b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
        std::vector<std::uint8_t> piece(128, 0x33);
        b.calibration_piece(4224, piece.data());
        b.calibration_piece(0xFFFFFFF0u, piece.data());
        add_samples(b, 20, 1'000'000, 2'000'000);
        b.truncate(b.position() - 30);
        out.emplace_back("piece_outside_and_truncated", b);
    }
    {
        // Calibration with a sector of zeros amid it, samples with a sector of zeros, one of 0xFF
        // and one written twice after them, and a stale sector at the end.
        V2RecordingBuilder b;
        b.config_value(CONFIG_V2_OUTPUT_RATE, 128);
        std::vector<std::uint8_t> piece(128, 0x44);
        for (std::uint32_t k = 0; k < 4; ++k) b.calibration_piece(128 * k, piece.data());
        b.zero_fill_block();
        b.raw(std::vector<std::uint8_t>(512, 0));
        for (std::uint32_t k = 8; k < 12; ++k) b.calibration_piece(128 * k, piece.data());
        b.zero_fill_block();
        add_samples(b, 12, 1'000'000, 2'000'000);
        b.zero_fill_block();
        const std::size_t sector = b.position();
        add_samples(b, 12, 1'100'000, 2'100'000);
        b.zero_fill_block();
        const std::vector<std::uint8_t> repeated(b.bytes().begin() + static_cast<long>(sector), b.bytes().end());
        b.raw(repeated);
        b.raw(std::vector<std::uint8_t>(512, 0));
        b.raw(std::vector<std::uint8_t>(512, 0xFF));
        add_samples(b, 12, 1'300'000, 2'300'000);
        b.zero_fill_block();
        b.raw(repeated);
        out.emplace_back("bad_and_repeated_sectors", b);
    }
    return out;
}

}  // namespace

TEST(V2FuzzSeeds, BuildAndOptionallyWrite) {
    const auto all = seeds();
    ASSERT_FALSE(all.empty());
    for (const auto& [name, builder] : all) EXPECT_GT(builder.position(), v2rec::kFileHeaderSize) << name;
    if (std::getenv("WMTK_WRITE_FUZZ_SEEDS") == nullptr) return;
    const std::filesystem::path dir = std::filesystem::path(WMTK_SOURCE_DIR) / "fuzz" / "corpus" / "sd_recording";
    std::filesystem::create_directories(dir);
    for (const auto& [name, builder] : all) builder.write((dir / name).string());
}
