// The seeds of the first-generation recording fuzzer are made by the recording builder. This test
// keeps the committed seeds equal to what the builder makes; run it with WMTK_UPDATE_FUZZ_SEEDS=1
// to write them afresh after a change of the builder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "recording/v1_recording_builder.h"

namespace wmtk_test {
namespace {

// Fuzz input: 16-bit little-endian length of recording A, A, then recording B.
std::vector<uint8_t> seed(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // The prefix is A's size, low byte then high byte, so it can state only sizes up to 65535; a
    // 3072-byte A gives 0x00, 0x0C.
    std::vector<uint8_t> out{static_cast<uint8_t>(a.size()), static_cast<uint8_t>(a.size() >> 8)};
    out.insert(out.end(), a.begin(), a.end());
    // B follows directly with no length of its own; the single seeds pass an empty B, leaving just
    // the prefix and A.
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Each run adds its sample count starting at its sync count, all runs sharing one locked setting;
// wireless goes into the configuration.
std::vector<uint8_t> recording(int version, std::initializer_list<std::pair<uint32_t, uint64_t>> runs,
                               bool locked = true, bool wireless = true) {
    V1RecordingBuilder b(version);
    b.conf().wireless = wireless;
    // The button reads as pressed for the first 6 of every 40 samples (k % 40 < 6), so every seed
    // built here holds presses.
    b.motion(v1_turning(50, [](uint64_t k) { return k % 40 < 6; }));
    V1DataOptions options;
    options.locked = locked;
    for (const auto& [samples, sync] : runs) b.add_samples(samples, sync, options);
    return b.build();
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds() {
    constexpr uint64_t S = kV1StartSync;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    out.emplace_back("locked_pair", seed(recording(7, {{24 * 5, S}}), recording(7, {{24 * 4, S + 24 * 20 + 100}})));
    out.emplace_back("logging_pair",
                     seed(recording(7, {{24 * 3, S}}, false, false), recording(7, {{24 * 3, S + 240}}, false, false)));
    out.emplace_back("v0005_pair", seed(recording(5, {{24 * 3, S}}), recording(5, {{24 * 3 + 7, S + 480}})));
    out.emplace_back("v0006_single", seed(recording(6, {{24 * 2 + 5, S}}), {}));
    out.emplace_back("v0004_single", seed(v1_recording_0004(), {}));
    // Two runs, the second starting 10000 sync counts after S; block 15 is then erased and 100
    // bytes of 0x42 trail the last block.
    std::vector<uint8_t> damaged = recording(7, {{24 * 3, S}, {24, S + 10000}});
    v1_erase_block(damaged, 15);
    damaged.resize(damaged.size() + 100, 0x42);
    out.emplace_back("v0007_damaged", seed(damaged, recording(7, {{24 * 2, S}})));
    return out;
}

TEST(V1FuzzSeeds, CommittedSeedsAreTheBuildersRecordings) {
    const std::filesystem::path dir = std::filesystem::path(WMTK_SOURCE_DIR) / "fuzz" / "corpus" / "v1_recordings";
    const char* update = std::getenv("WMTK_UPDATE_FUZZ_SEEDS");
    // Only the exact value "1" rewrites the seeds; any other value, or none, only compares.
    const bool write = update != nullptr && std::string(update) == "1";
    if (write) std::filesystem::create_directories(dir);
    for (const auto& [name, bytes] : seeds()) {
        SCOPED_TRACE(name);
        ASSERT_LE(bytes.size(), 65535u + 2 + 65535u);
        const std::filesystem::path path = dir / name;
        if (write) {
            // The write comes before the read, so in update mode the comparison below reads back
            // the file just written.
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        std::ifstream in(path, std::ios::binary);
        // ASSERT returns from the test, so one missing seed stops the check of all later ones.
        ASSERT_TRUE(in.good()) << "missing seed; run with WMTK_UPDATE_FUZZ_SEEDS=1";
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::vector<uint8_t> committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(committed == bytes) << "seed differs from the builder's; run with WMTK_UPDATE_FUZZ_SEEDS=1";
    }
}

}  // namespace
}  // namespace wmtk_test
