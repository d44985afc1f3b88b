// A live file of a second-generation system that auto-configuration has just brought up takes the
// second-generation layout: the sensors keep their hardware ids through the configuration.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/context_emu_fixture.h"
#include "emulator/device_kinds.h"
#include "recording/hdf/data_app_hdf_dispatch.h"
#include "recording/hdf_test_support.h"

namespace {

class AutoconfiguredLiveFile : public wmtk_test::ContextEmuTest {
protected:
    hdf_test::scratch_dir dir;
};

TEST_F(AutoconfiguredLiveFile, ConfiguredSecondGenerationSystemWritesVersion5) {
    std::string error;
    ASSERT_TRUE(wmtk::emu::add_device_set(bus(), wmtk_test::scene_text("v2_configured_2ap_4sensors.devices"), &error))
        << error;
    // Access points are opened before auto-configuration, which then sets up the devices and
    // streaming with the settings `wmtk_init_streaming_config` filled in.
    ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
    wmtk_streaming_config_t config;
    ASSERT_EQ(wmtk_init_streaming_config(&config), 0);
    ASSERT_EQ(wmtk_ctx_autoconfigure_devices_and_accesspoint_streaming(handle(), &config), 0);

    // Each of the four sensor ids must still report hardware id 2049 after the configuration; a
    // failing id is printed with the error.
    for (uint32_t id : {2101u, 2102u, 2103u, 2104u}) {
        wmtk_device_info_t info{};
        ASSERT_EQ(wmtk_ctx_get_device_info(handle(), id, &info), 0) << id;
        EXPECT_EQ(info.hardware_id, 2049u) << id;
    }

    const std::string path = dir.file("live.h5");
    const hid_t file = wmtk_ctx_create_file_hdf(path.c_str(), handle());
    ASSERT_GE(file, 0);
    // The writer's handle is closed before the file is reopened read-only, so the check reads what
    // was stored on disk.
    ASSERT_EQ(wmtk_close_file_hdf(file), 0);
    const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    const hid_t attribute = H5Aopen(f, "FileFormatVersion", H5P_DEFAULT);
    // Starting at 0 makes a missing or unreadable attribute fail the final check instead of
    // leaving `version` undefined.
    int version = 0;
    EXPECT_GE(attribute, 0);
    // A missing attribute is recorded as a failure without stopping, so the file is still closed.
    if (attribute >= 0) {
        EXPECT_GE(H5Aread(attribute, H5T_NATIVE_INT, &version), 0);
        H5Aclose(attribute);
    }
    H5Fclose(f);
    EXPECT_EQ(version, 5);
}

}  // namespace
