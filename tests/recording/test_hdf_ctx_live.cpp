// Live recording from a streaming context: 36 emulated sensors, each set written as the main
// streaming call hands it out. The context's first-generation file is written uncompressed here, so
// it must hold every set's values exactly; its second-generation file is always compressed, so it
// holds them within the decimal precision each dataset keeps.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "support/context_emu_fixture.h"
#include "emulator/firmware/ap1_stream.h"
#include "emulator/firmware/ap2_stream.h"
#include "emulator/scene/system_scene.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"
#include "recording/hdf_test_support.h"

namespace {

using wmtk::emu::build_v1_scene;
using wmtk::emu::build_v2_scene;
using wmtk::emu::V1Scene;
using wmtk::emu::V1SceneOptions;
using wmtk::emu::V2Scene;
using wmtk::emu::V2SceneOptions;

constexpr int kSets = 1000;
constexpr uint32_t kSensors = 36;

// The decimal digits a dataset's scale-offset filter keeps; -1 when it has none.
int scale_offset_digits(hid_t file, const std::string& path) {
    int digits = -1;
    const hid_t d = H5Dopen2(file, path.c_str(), H5P_DEFAULT);
    if (d < 0) return digits;
    const hid_t plist = H5Dget_create_plist(d);
    unsigned flags = 0;
    size_t n = 8;
    unsigned values[8] = {};
    unsigned config = 0;
    if (H5Pget_filter_by_id2(plist, H5Z_FILTER_SCALEOFFSET, &flags, &n, values, 0, nullptr, &config) >= 0 && n >= 2)
        digits = static_cast<int>(values[1]);
    H5Pclose(plist);
    H5Dclose(d);
    return digits;
}

class CtxHdfLive : public wmtk_test::ContextEmuTest {
protected:
    hdf_test::scratch_dir dir;
    std::string path = dir.file("live_v1.h5");

    // Takes sets from the main streaming call until kSets are written or the bus clock reaches
    // `end_us`, and writes each with the context's write call (`compress` false: a second-generation
    // file is compressed whatever the caller asks), keeping what each set held, sensor after sensor,
    // as the caller sees it. `idle_us` as for for_each_set. Returns the rows written.
    int write_live_sets(hid_t file, const std::vector<uint32_t>& ids, uint64_t end_us, uint64_t idle_us,
                        std::vector<wmtk_record_t>& sets) {
        int row = 0;
        for_each_set(end_us, idle_us, [&](const wmtk_device_sample_buffer_row_t&) {
            for (uint32_t id : ids) {
                wmtk_record_t rec;
                const int got = wmtk_ctx_extract_data_by_device_id(handle(), id, &rec);
                EXPECT_EQ(got, 0) << id;
                if (got != 0) return false;
                sets.push_back(rec);
            }
            const int written = wmtk_ctx_write_record_hdf(file, handle(), row, true, true, true, false);
            EXPECT_EQ(written, 0) << row;
            if (written != 0) return false;
            return ++row < kSets;
        });
        return row;
    }
};

TEST_F(CtxHdfLive, FirstGenerationStreamOfThirtySixSensorsIsStoredExactly) {
    V1SceneOptions o;
    o.sensors_per_ap = {6, 6, 6, 6, 6, 6};
    V1Scene scene = build_v1_scene(bus(), o);
    ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
    // The sets of the sample each decoder drops after its flush miss sensors: let the age rule
    // release them after one second instead of ten.
    ASSERT_EQ(wmtk_ctx_set_max_sample_delay_seconds(handle(), 1), 0);
    uint32_t expected = 0;
    ASSERT_EQ(wmtk_ctx_get_expected_number_of_sensors2(handle(), &expected), 0);
    ASSERT_EQ(expected, kSensors);
    std::vector<uint32_t> ids(kSensors);
    ASSERT_EQ(wmtk_ctx_get_device_id_list(handle(), ids.data(), kSensors), 0);

    const hid_t file = wmtk_ctx_create_file_hdf(path.c_str(), handle());
    ASSERT_GE(file, 0);
    // Every sensor turns at its own rate, so that values change from row to row.
    for (size_t a = 0; a < scene.aps.size(); ++a) {
        for (int slot = 0; slot < 6; ++slot) {
            scene.aps[a]->stream().sensor(slot).motion = wmtk::emu::Motion::rotation(
                slot % 3, 0.25 + 0.1 * static_cast<double>(slot) + 0.05 * static_cast<double>(a));
        }
    }
    for (auto* ap : scene.aps) ap->stream().start();

    // What each set held, sensor after sensor, as the caller sees it.
    std::vector<wmtk_record_t> sets;
    sets.reserve(static_cast<size_t>(kSets) * kSensors);
    // 1,000 sets take about 7.8 s at 128 Hz.
    const int row = write_live_sets(file, ids, bus().now_us() + 60'000'000, 20'000, sets);
    ASSERT_EQ(row, kSets);
    ASSERT_EQ(wmtk_close_file_hdf(file), 0);

    const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    for (uint32_t s = 0; s < kSensors; ++s) {
        SCOPED_TRACE(s);
        wmtk_device_info_t info{};
        ASSERT_EQ(wmtk_ctx_get_device_info(handle(), ids[s], &info), 0);
        const std::string g = std::string("/") + info.case_id + "/";
        const auto at = [&](int k) -> const wmtk_record_t& { return sets[static_cast<size_t>(k) * kSensors + s]; };

        const std::vector<uint64_t> sync = hdf_test::read_dataset<uint64_t>(f, g + "SyncValue");
        const std::vector<uint64_t> time = hdf_test::read_dataset<uint64_t>(f, g + "Time");
        ASSERT_EQ(sync.size(), static_cast<size_t>(kSets));
        ASSERT_EQ(time.size(), static_cast<size_t>(kSets));
        for (int k = 0; k < kSets; ++k) {
            ASSERT_EQ(sync[k], at(k).sync_val64) << k;
            // 2560 sync counts a second; one count is 390.625 us.
            const uint64_t v = at(k).sync_val64;
            ASSERT_EQ(time[k], v / 2560 * 1000000 + v % 2560 * 390625 / 1000) << k;
        }
        // Calibrated values, bit for bit, in every column.
        struct Family {
            const char* name;
            int columns;
            std::array<double, 4> (*values)(const wmtk_record_t&);
        };
        const Family families[] = {
            {"Calibrated/Accelerometers", 3,
             [](const wmtk_record_t& r) {
                 return std::array<double, 4>{r.accl_x_axis_si, r.accl_y_axis_si, r.accl_z_axis_si};
             }},
            {"Calibrated/Gyroscopes", 3,
             [](const wmtk_record_t& r) {
                 return std::array<double, 4>{r.gyro_x_axis_si, r.gyro_y_axis_si, r.gyro_z_axis_si};
             }},
            {"Calibrated/Magnetometers", 3,
             [](const wmtk_record_t& r) {
                 return std::array<double, 4>{r.mag_x_axis_si, r.mag_y_axis_si, r.mag_z_axis_si};
             }},
            {"Calibrated/Orientation", 4,
             [](const wmtk_record_t& r) {
                 return std::array<double, 4>{r.orientation_quaternion0, r.orientation_quaternion1,
                                              r.orientation_quaternion2, r.orientation_quaternion3};
             }},
            {"Calibrated/Temperature", 1,
             [](const wmtk_record_t& r) { return std::array<double, 4>{r.temperature_si}; }},
        };
        for (const Family& fam : families) {
            const std::vector<double> got = hdf_test::read_dataset<double>(f, g + fam.name);
            ASSERT_EQ(got.size(), static_cast<size_t>(kSets * fam.columns)) << fam.name;
            for (int k = 0; k < kSets; ++k) {
                for (int c = 0; c < fam.columns; ++c) {
                    ASSERT_EQ(got[static_cast<size_t>(k * fam.columns + c)], fam.values(at(k))[static_cast<size_t>(c)])
                        << fam.name << " row " << k << " column " << c;
                }
            }
        }
        const std::vector<uint16_t> raw = hdf_test::read_dataset<uint16_t>(f, g + "Raw/Accelerometers");
        ASSERT_EQ(raw.size(), static_cast<size_t>(3 * kSets));
        for (int k = 0; k < kSets; ++k) {
            ASSERT_EQ(raw[3 * k], at(k).accl_x_axis) << k;
            ASSERT_EQ(raw[3 * k + 2], at(k).accl_z_axis) << k;
        }
    }
    H5Fclose(f);
    // The stream really moved: the sets span the whole run and the sensors were compensated.
    EXPECT_GT(sets.back().sync_val64 - sets.front().sync_val64, 20u * (kSets - 1) - 1);
    EXPECT_NE(sets.front().accl_z_axis_si, 0.0);
}

TEST_F(CtxHdfLive, SecondGenerationStreamOfThirtySixSensorsIsStoredWithinEachDatasetsPrecision) {
    V2SceneOptions o;
    o.mesh_sizes = {6, 6, 6, 6, 6, 6};
    V2Scene scene = build_v2_scene(bus(), o);
    // Every sensor turns about z at its own rate (0.3 to 2.05 rad/s), so that the magnetometer and
    // orientation rows change from row to row and differ between sensors, and samples at its own
    // phase, so that the sets are resampled onto the common grid. Each sensor reports every reading
    // enabled, as auto-configuration with the default streaming settings leaves it.
    for (size_t a = 0; a < scene.aps.size(); ++a) {
        for (wmtk::emu::MeshMember& member : scene.aps[a]->firmware().mesh()) {
            for (int enable :
                 {CONFIG_V2_ENABLE_ACCEL, CONFIG_V2_ENABLE_GYRO, CONFIG_V2_ENABLE_MAG, CONFIG_V2_ENABLE_PRESSURE})
                member.config[static_cast<size_t>(enable)] = 1;
        }
        for (int m = 0; m < 6; ++m) {
            const size_t index = 6 * a + static_cast<size_t>(m);
            wmtk::emu::AccessPointV2Stream::Member& sensor =
                scene.aps[a]->firmware().stream().member(wmtk::emu::v2_scene_sensor_id(static_cast<int>(a), m));
            sensor.motion = wmtk::emu::physics::constant_turn(2, 0.3 + 0.05 * static_cast<double>(index));
            sensor.phase_us = index * 211 % 7812;
        }
    }
    ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
    ASSERT_EQ(wmtk_ctx_sync_record_list_head(handle()), 0);
    uint32_t expected = 0;
    ASSERT_EQ(wmtk_ctx_get_expected_number_of_sensors2(handle(), &expected), 0);
    ASSERT_EQ(expected, kSensors);
    std::vector<uint32_t> ids(kSensors);
    ASSERT_EQ(wmtk_ctx_get_device_id_list(handle(), ids.data(), kSensors), 0);

    const std::string v2_path = dir.file("live_v2.h5");
    const hid_t file = wmtk_ctx_create_file_hdf(v2_path.c_str(), handle());
    ASSERT_GE(file, 0);

    std::vector<wmtk_record_t> sets;
    sets.reserve(static_cast<size_t>(kSets) * kSensors);
    const uint64_t end = bus().now_us() + 30'000'000;  // 1,000 sets take about 7.8 s at 128 Hz
    // The main call's own waits move the bus on, so no extra idle time between calls.
    const int row = write_live_sets(file, ids, end, 0, sets);
    ASSERT_EQ(row, kSets);
    ASSERT_EQ(wmtk_close_file_hdf(file), 0);

    const hid_t f = H5Fopen(v2_path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    int version = 0;
    const hid_t attribute = H5Aopen(f, "FileFormatVersion", H5P_DEFAULT);
    ASSERT_GE(attribute, 0);
    EXPECT_GE(H5Aread(attribute, H5T_NATIVE_INT, &version), 0);
    H5Aclose(attribute);
    EXPECT_EQ(version, 5);

    struct Family {
        const char* group;
        const char* name;
        int columns;
        std::array<double, 4> (*values)(const wmtk_record_t&);
    };
    const Family families[] = {
        {"Sensors", "Accelerometer", 3,
         [](const wmtk_record_t& r) {
             return std::array<double, 4>{r.accl_x_axis_si, r.accl_y_axis_si, r.accl_z_axis_si};
         }},
        {"Sensors", "Gyroscope", 3,
         [](const wmtk_record_t& r) {
             return std::array<double, 4>{r.gyro_x_axis_si, r.gyro_y_axis_si, r.gyro_z_axis_si};
         }},
        {"Sensors", "Magnetometer", 3,
         [](const wmtk_record_t& r) {
             return std::array<double, 4>{r.mag_x_axis_si, r.mag_y_axis_si, r.mag_z_axis_si};
         }},
        {"Sensors", "Barometer", 1, [](const wmtk_record_t& r) { return std::array<double, 4>{r.pressure_si}; }},
        {"Sensors", "Temperature", 1, [](const wmtk_record_t& r) { return std::array<double, 4>{r.temperature_si}; }},
        {"Processed", "Orientation", 4,
         [](const wmtk_record_t& r) {
             return std::array<double, 4>{r.orientation_quaternion0, r.orientation_quaternion1,
                                          r.orientation_quaternion2, r.orientation_quaternion3};
         }},
    };
    std::vector<double> last_mag_y;
    for (uint32_t s = 0; s < kSensors; ++s) {
        SCOPED_TRACE(s);
        wmtk_device_info_t info{};
        ASSERT_EQ(wmtk_ctx_get_device_info(handle(), ids[s], &info), 0);
        const std::string case_id(info.case_id, strnlen(info.case_id, sizeof info.case_id));
        const auto at = [&](int k) -> const wmtk_record_t& { return sets[static_cast<size_t>(k) * kSensors + s]; };

        // Time is stored whole (integer scale-offset keeps every bit): the set's sync time in µs.
        const std::string time_path = "/Sensors/" + case_id + "/Time";
        EXPECT_EQ(scale_offset_digits(f, time_path), 0);
        const std::vector<uint64_t> time = hdf_test::read_dataset<uint64_t>(f, time_path);
        ASSERT_EQ(time.size(), static_cast<size_t>(kSets));
        int wrong = -1;  // the first row that differs
        for (int k = 0; k < kSets && wrong < 0; ++k) {
            if (at(k).v2_sync_val64_us == 0 || time[static_cast<size_t>(k)] != at(k).v2_sync_val64_us) wrong = k;
        }
        ASSERT_EQ(wrong, -1) << "Time row " << wrong;
        for (const Family& fam : families) {
            const std::string path = "/" + std::string(fam.group) + "/" + case_id + "/" + fam.name;
            const int digits = scale_offset_digits(f, path);
            ASSERT_GT(digits, 0) << path << " is not compressed";
            // Rounded to `digits` decimals (half a step, with room for the scaling's own rounding); a
            // value within one step of the fill value 0 is stored as the fill value itself.
            const double step = std::pow(10.0, -digits);
            const double half = 0.5 * step * (1 + 1e-9);
            const std::vector<double> got = hdf_test::read_dataset<double>(f, path);
            ASSERT_EQ(got.size(), static_cast<size_t>(kSets * fam.columns)) << path;
            for (int k = 0; k < kSets && wrong < 0; ++k) {
                const std::array<double, 4> want = fam.values(at(k));
                for (int c = 0; c < fam.columns; ++c) {
                    const double w = want[static_cast<size_t>(c)];
                    const double g = got[static_cast<size_t>(k * fam.columns + c)];
                    if (!(std::fabs(g - w) <= (std::fabs(w) < step ? step : half))) {
                        wrong = k;
                        ADD_FAILURE() << path << " row " << k << " column " << c << ": " << g << " stored for " << w;
                        break;
                    }
                }
            }
            ASSERT_EQ(wrong, -1);
            if (std::string(fam.name) == "Magnetometer") last_mag_y.push_back(got[3 * (kSets - 1) + 1]);
        }
    }
    H5Fclose(f);
    // The check is not idle: every sensor's field turned during the run, each to its own angle.
    for (uint32_t s = 0; s < kSensors; ++s) {
        double low = 1e9;
        double high = -1e9;
        for (int k = 0; k < kSets; ++k) {
            low = std::min(low, sets[static_cast<size_t>(k) * kSensors + s].mag_y_axis_si);
            high = std::max(high, sets[static_cast<size_t>(k) * kSensors + s].mag_y_axis_si);
        }
        EXPECT_GT(high - low, 10.0) << s;
    }
    std::sort(last_mag_y.begin(), last_mag_y.end());
    ASSERT_EQ(last_mag_y.size(), static_cast<size_t>(kSensors));
    EXPECT_EQ(std::adjacent_find(last_mag_y.begin(), last_mag_y.end()), last_mag_y.end());
    EXPECT_EQ(sets.back().v2_sync_val64_us - sets[kSensors - 1].v2_sync_val64_us, 7812u * (kSets - 1));
}

}  // namespace
