// Seeds of the first-generation docking-station link fuzz target: each call of the target run
// against the emulated station with its docked sensor, and what the station sent on the call's
// path taken from the bus transcript. The files are written into fuzz/corpus/v1_dock_link/ of the
// source tree when WMTK_WRITE_FUZZ_SEEDS is set; otherwise the test checks that every call still
// succeeds against the emulated devices and is answered.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/v1_dock_commands.h"
#include "test_ds_fixture.h"

namespace wmtk::dstest {
namespace {

using wmtk_test::v1dock::Path;

// The parameter each seed runs its call with.
uint8_t seed_parameter(const std::string& name) {
    if (name == "case_id") return 16;         // a 17-byte destination
    if (name == "dock_text") return 40 << 2;  // one line into 41 bytes
    if (name == "calibration") return 0;      // the converted record
    if (name == "config_get") return CONFIG_OUTPUT_SELECT;
    return 40;
}

TEST_F(DockTest, LinkFuzzSeedsFromTheEmulatedStation) {
    auto& dock = add_dock_with_sensor(2, 0);
    sensor_of(dock).state().error_names[40] = "FLASH_WRITE_TIMEOUT";
    sensor_of(dock).state().calibration = SensorV1Firmware::still_calibration();
    wmtk_sensor_device_handle_t* h = open();
    const char* write = std::getenv("WMTK_WRITE_FUZZ_SEEDS");
    const std::filesystem::path dir = std::filesystem::path(WMTK_SOURCE_DIR) / "fuzz" / "corpus" / "v1_dock_link";
    if (write != nullptr) std::filesystem::create_directories(dir);

    const auto calls = wmtk_test::v1dock::calls();
    for (size_t i = 0; i < calls.size(); ++i) {
        const auto& call = calls[i];
        const uint8_t parameter = seed_parameter(call.name);
        const uint8_t in = call.path == Path::Sensor ? WMTK_DS_EP_SENSOR_IN : WMTK_DS_EP_TEXT_IN;
        const size_t from = dock.transcript().size();
        const int r = call.run(h, parameter);
        EXPECT_TRUE(r == WMTK_OK || (r == WMTK_FIRMWARE && std::string(call.name) == "dock_mode"))
            << call.name << " gave " << r;
        std::string seed{static_cast<char>(i), static_cast<char>(parameter), 0};
        const auto transcript = dock.transcript();
        for (size_t e = from; e < transcript.size(); ++e) {
            if (transcript[e].kind == TransferKind::BulkIn && transcript[e].endpoint == in) {
                seed.append(transcript[e].data.begin(), transcript[e].data.end());
            }
        }
        EXPECT_GT(seed.size(), 3u) << call.name;
        if (write != nullptr) std::ofstream(dir / call.name, std::ios::binary) << seed;
    }
}

}  // namespace
}  // namespace wmtk::dstest
