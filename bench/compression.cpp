// Decoding throughput of compressed sample blocks: decoded samples per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "v2_compression.h"
#include "v2_packed_access.h"
#include <wmtk/wmtk_api_foundation.h>

namespace {

// Full blocks of samples with a fused accelerometer, gyroscope, magnetometer, temperature and
// pressure: the usual content of a sensor's stream.
std::vector<v2_compressed_records_t> make_blocks(std::size_t count, int jump_percent) {
    // The fixed seed makes the blocks identical from run to run for a given argument.
    std::mt19937 rng(7);
    // Values drift by up to ±60 per sample. A draw of 0 to 99 below jump_percent instead picks any
    // 16-bit value, so 0 never jumps and 100 always does.
    std::uniform_int_distribution<int> small(-60, 60), any(-32768, 32767), percent(0, 99);
    std::vector<v2_compressed_records_t> blocks(count);
    std::uint64_t t = 1000000;
    // Values persist across samples and blocks, so each block continues from where the previous
    // one left off.
    int values[7][3] = {};
    for (auto& block : blocks) {
        v2_compressed_record_encode_tracking tracking;
        v2_compressed_records_t_init(&tracking, nullptr, &block, 7812, COMPRESSED_RECORD_ACTUAL_BUFFER_SIZE);
        // Samples are appended until the append returns false because the block is full. The
        // rejected sample is dropped, but its value changes are kept.
        for (;;) {
            filtered_data_sample_t s;
            std::memset(&s, 0, sizeof s);
            v2::set_wireless_time(&s, t);
            v2::set_mcu_time(&s, t / 2);
            // Five slots are filled. Slots 1 and 2 keep the zeros left by the memset.
            const unsigned slots[] = {0, 3, 4, 5, 6};
            const std::uint8_t types[] = {8, 4, 5, 7, 6};
            for (unsigned i = 0; i < 5; ++i) {
                v2::set_slot_type(&s, slots[i], types[i]);
                for (unsigned axis = 0; axis < 3; ++axis) {
                    int& v = values[slots[i]][axis];
                    // The drift is clamped to the int16 range. For example, 32750 + 40 becomes
                    // 32767.
                    v = percent(rng) < jump_percent ? any(rng) : std::max(-32768, std::min(32767, v + small(rng)));
                    v2::set_slot_value(&s, slots[i], axis, static_cast<std::int16_t>(v));
                }
            }
            if (!v2_compressed_records_t_append_sample_reading(&tracking, &block, &s,
                                                               CONFIG_V2_SI_SD_DATA_LOGGING_DEFAULT)) {
                break;
            }
            // The wireless time steps 7812 with ±60 jitter. The mcu time is always half of it.
            t += 7812 + small(rng);
        }
    }
    return blocks;
}

void decode_blocks(benchmark::State& state) {
    wmtk_set_log_level(WMTK_LL_NONE);
    // The 256 blocks are built before timing starts. The argument is the jump percentage.
    const auto blocks = make_blocks(256, static_cast<int>(state.range(0)));
    std::size_t samples = 0;
    filtered_data_sample_t out;
    for (auto _ : state) {
        for (const auto& block : blocks) {
            // Validation runs inside the timed loop, so its cost counts. An invalid block marks
            // the error, but decoding still goes on.
            if (!v2_compressed_records_t_validate(&block, 0)) state.SkipWithError("invalid block");
            // Each block is decoded with fresh tracking state, starting from its first sample.
            v2_compressed_record_decode_tracking tracking;
            v2_compressed_records_t_init(nullptr, &tracking, nullptr, 0, 0);
            while (v2_compressed_records_t_decode_sample_reading2(&tracking, &block, &out) ==
                   V2_DECOMPRESSION_RESPONSE_SUCCESS) {
                ++samples;
            }
            benchmark::DoNotOptimize(out);
        }
    }
    // samples counts every decoded sample over all iterations. kIsRate divides it by the elapsed
    // time, which gives samples per second.
    state.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}

}  // namespace

// Argument: percentage of values that jump (coded absolute) instead of drifting (one byte).
BENCHMARK(decode_blocks)->Arg(0)->Arg(20)->Arg(100);
