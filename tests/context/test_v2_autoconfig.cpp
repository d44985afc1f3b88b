// Second-generation auto-configuration on the emulated bus: the radio plan of the access points,
// the sensors' settings, target access points and transmit masks, the access points' mesh tables,
// the writer of one device information, and the entry points that choose the procedure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "context/wmtk_l3_ctx_autoconfig.h"
#include "context/wmtk_l3_v1_ctx_plan.h"
#include "context/wmtk_l3_v2_ctx_autoconfig.h"
#include "support/context_emu_fixture.h"
#include "emulator/scene/system_scene.h"

namespace {

using wmtk::emu::AccessPointV2Firmware;
using wmtk::emu::SensorV2Firmware;
using wmtk::emu::TransferKind;

// Access point i is given device id 9000 + i. Target access point ids and mesh ids can then be
// told apart from the sensor ids, which start at 500.
constexpr uint32_t kApIdBase = 9000;
constexpr uint32_t kSensorIdBase = 500;

// Builds an emulated second-generation system on the bus. It records how many commands each device
// had already taken, so the line helpers return only what the procedure under test sent.
class V2Autoconfig : public wmtk_test::ContextEmuTest {
protected:
    // SetUp returns early on a fatal failure in the base fixture, so the configuration is created
    // only when the bus is ready. The configuration starts from the library's defaults, and each
    // test then changes single fields.
    void SetUp() override {
        ContextEmuTest::SetUp();
        if (HasFatalFailure()) return;
        cfg_ = std::make_unique<wmtk_streaming_config_t>();
        ASSERT_EQ(wmtk_init_streaming_config(cfg_.get()), 0);
    }

    // `aps` access points and `sensors` sensors on USB; the context opens the access points.
    void system(int aps, int sensors, bool open = true) {
        // Access points are added first, so aps_[i] is serial "AP" + i with device id 9000 + i.
        for (int i = 0; i < aps; ++i) {
            auto c = AccessPointV2Firmware::defaults();
            c.serial = "AP" + std::to_string(i);
            AccessPointV2Firmware& ap = bus().add<AccessPointV2Firmware>(c);
            // The access point's id comes from the firmware's DEVICE_DATA_SENSOR_ID item. Sensors
            // are later configured with this value as their target access point.
            ASSERT_TRUE(ap.firmware().set("DEVICE_DATA_SENSOR_ID", std::to_string(kApIdBase + i)));
            aps_.push_back(&ap);
        }
        for (int k = 0; k < sensors; ++k) {
            auto c = SensorV2Firmware::defaults();
            c.serial = "S" + std::to_string(k);
            SensorV2Firmware& s = bus().add<SensorV2Firmware>(c);
            ASSERT_TRUE(s.firmware().set("DEVICE_DATA_SENSOR_ID", std::to_string(kSensorIdBase + k)));
            // Each sensor is marked valid so that the procedure's validity read passes. A test
            // that clears this flag makes the procedure refuse that sensor.
            ASSERT_TRUE(s.firmware().set("DEVICE_DATA_CONFIG_VALID", "1"));
            sensors_.push_back(&s);
        }
        // Access points are marked valid as well. A test can reset one of them afterwards to
        // exercise the access point refusal.
        for (AccessPointV2Firmware* ap : aps_) ASSERT_TRUE(ap->firmware().set("DEVICE_DATA_CONFIG_VALID", "1"));
        // Passing open = false leaves the context without an access point. The entry-point test
        // uses this to reach the "no access point open" result.
        if (open) {
            ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
        }
        // The transcript is cleared so that bulk_outs() counts only transfers made after the
        // system was built, and not those of the opening.
        bus().clear_transcript();
        // The counts at this point let ap_lines and sensor_lines skip the commands that opening
        // the access points issued.
        for (AccessPointV2Firmware* ap : aps_) ap_commands_before_.push_back(ap->firmware().commands().size());
        for (SensorV2Firmware* s : sensors_) sensor_commands_before_.push_back(s->firmware().commands().size());
    }

    // Runs the combined second-generation entry point with cfg_. Repeated calls reuse the same
    // devices and configuration.
    int run() { return wmtk_ctx_autoconfigure_devices_and_accesspoint_streaming(handle(), cfg_.get()); }

    // Command lines a device took since system() (argument lines joined with '|').
    template <class Fw>
    static std::vector<std::string> lines_of(Fw& device, size_t from) {
        std::vector<std::string> out;
        const auto& all = device.firmware().commands();
        for (size_t i = from; i < all.size(); ++i) {
            std::string line = all[i].line;
            for (const std::string& a : all[i].args) line += "|" + a;
            out.push_back(line);
        }
        return out;
    }
    std::vector<std::string> ap_lines(int i) { return lines_of(*aps_[i], ap_commands_before_[i]); }
    std::vector<std::string> sensor_lines(int k) { return lines_of(*sensors_[k], sensor_commands_before_[k]); }

    // rfind(prefix, 0) == 0 is a prefix test: it matches only at position 0. The order of the
    // input lines is kept.
    static std::vector<std::string> starting(const std::vector<std::string>& lines, const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    // Counts whole-line matches, so "set OUTPUT_RATE 20" does not count "set OUTPUT_RATE 200".
    static size_t count(const std::vector<std::string>& lines, const std::string& line) {
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
    // Host-to-device bulk transfers since the last clear_transcript(). A result of zero shows that
    // no device was written to.
    size_t bulk_outs() const { return entries(TransferKind::BulkOut).size(); }

    std::unique_ptr<wmtk_streaming_config_t> cfg_;
    std::vector<AccessPointV2Firmware*> aps_;
    std::vector<SensorV2Firmware*> sensors_;
    // These vectors are parallel to aps_ and sensors_: entry i holds the command count of device i
    // when system() ended.
    std::vector<size_t> ap_commands_before_;
    std::vector<size_t> sensor_commands_before_;
};

// ---- plan arithmetic ------------------------------------------------------------------------------

TEST(V2AutoconfigPlan, ChannelPlan) {
    using wmtk::context::v2_ap_channel;
    using wmtk::context::v2_mesh_channel;
    // Each case gives a base channel, an access point count, the expected mesh channel and each
    // access point's channel. Successive access points step by 7 (80, 8, 15, …). The rows pin the
    // wrap near the top (80 is followed by 8) and the mesh channel near the bottom (5 on three
    // access points gives 79). A single access point uses the base channel as its mesh channel.
    struct Case {
        uint32_t channel, aps, mesh;
        std::vector<uint32_t> channels;
    };
    const Case cases[] = {
        {80, 2, 73, {80, 8}},    {80, 12, 73, {80, 8, 15, 22, 29, 36, 43, 50, 57, 64, 71, 78}},
        {5, 3, 79, {5, 12, 19}}, {8, 2, 82, {8, 15}},
        {9, 2, 2, {9, 16}},      {40, 1, 40, {40}},
    };
    for (const Case& c : cases) {
        // The message names the case that failed, because the loop shares one EXPECT line across
        // all cases.
        EXPECT_EQ(v2_mesh_channel(c.channel, c.aps), c.mesh) << c.channel << " " << c.aps;
        for (uint32_t i = 0; i < c.aps; ++i)
            EXPECT_EQ(v2_ap_channel(c.channel, i), c.channels[i]) << c.channel << " " << i;
    }
    // Every base channel the configuration takes (0 to 83) plans within the devices' 0 to 83, on
    // any number of access points: no plan is refused after the configuration was accepted.
    for (uint32_t channel = 0; channel <= 83; ++channel) {
        // Every access point count up to the context's limit is checked against every accepted
        // base channel.
        for (uint32_t aps = 1; aps <= WMTK_MAX_APS_PER_CONTEXT; ++aps) {
            EXPECT_LE(v2_mesh_channel(channel, aps), 83u) << channel << " " << aps;
            for (uint32_t i = 0; i < aps; ++i) EXPECT_LE(v2_ap_channel(channel, i), 83u) << channel << " " << i;
        }
    }
}

// v2_sensors_per_ap rounds up: 5 sensors on 2 access points gives 3, and 7 on 3 gives 3. With 3
// per access point, each sensor gets a 10-bit block of the 32-bit mask, chosen by k modulo 3.
// Sensor 3 therefore reuses 0x3FF. With one sensor per access point the whole mask is used, and
// with 32 each sensor gets a single bit.
TEST(V2AutoconfigPlan, TransmitMasks) {
    using wmtk::context::v2_sensors_per_ap;
    using wmtk::context::v2_tx_mask;
    struct Case {
        uint32_t sensors, aps, per_ap;
        std::vector<uint32_t> masks;
    };
    const Case cases[] = {
        {5, 2, 3, {0x3FF, 0xFFC00, 0x3FF00000, 0x3FF, 0xFFC00}},
        {1, 1, 1, {0xFFFFFFFF}},
        {3, 1, 3, {0x3FF, 0xFFC00, 0x3FF00000}},
        {7, 3, 3, {0x3FF, 0xFFC00, 0x3FF00000, 0x3FF, 0xFFC00, 0x3FF00000, 0x3FF}},
        {2, 2, 1, {0xFFFFFFFF, 0xFFFFFFFF}},
        {32, 1, 32, {0x1, 0x2}},
    };
    for (const Case& c : cases) {
        // ASSERT rather than EXPECT, because the mask checks below would be meaningless with a
        // wrong per_ap.
        ASSERT_EQ(v2_sensors_per_ap(c.sensors, c.aps), c.per_ap) << c.sensors << " on " << c.aps;
        for (uint32_t k = 0; k < c.masks.size(); ++k)
            EXPECT_EQ(v2_tx_mask(k, c.per_ap), c.masks[k]) << c.sensors << " on " << c.aps << ", sensor " << k;
    }
}

// ---- the procedure --------------------------------------------------------------------------------

TEST_F(V2Autoconfig, AccessPointsAndSensorsInTranscriptOrder) {
    system(1, 1);
    // A mesh member with id 77 is left in the table. The later check that the table holds only
    // sensor 500 shows that "clear mesh data" removes it.
    wmtk::emu::MeshMember old;
    old.device_id = 77;
    aps_[0]->firmware().mesh().push_back(old);  // left from an earlier run
    // A negative statistic travels into the mesh table as a signed number.
    sensors_[0]->firmware().override_reply("get DEVICE_STATISTIC_RSSI", "-61\r\nOK\r\n");
    // Every field sent to the devices is set to a value that differs from the others, so each
    // "set" line below shows which field it came from.
    cfg_->wireless_channel_number = 40;
    cfg_->output_rate_hz = 200;
    cfg_->wireless_max_latency_ms = 250;
    cfg_->wireless_group_code = 7;
    cfg_->wireless_divider = 2;
    cfg_->enable_pressure = false;
    ASSERT_EQ(run(), 0);

    const std::vector<std::string> ap = ap_lines(0);
    // The access point takes its 10 configuration lines, 75 mesh items for the one sensor, and a
    // final "apply config".
    ASSERT_EQ(ap.size(), 10u + 75u + 1u);
    // time_set carries the current time, so its expected line is rebuilt from ap[0] itself
    // (substr(9) drops "time_set|"). The access point takes protocol 3 and its own "apply config"
    // before any mesh data.
    EXPECT_EQ(std::vector<std::string>(ap.begin(), ap.begin() + 10),
              (std::vector<std::string>{
                  "time_set|" + ap[0].substr(9), "set WIRELESS_CHANNEL 40", "set WIRELESS_MESH_CHANNEL 40",
                  "set WIRELESS_PROTOCOL 3", "set WIRELESS_LATENCY_MS 250", "set WIRELESS_GROUP_CODE 7",
                  "set NUMBER_OF_APS 1", "clear mesh data", "get DEVICE_DATA_CONFIG_VALID", "apply config"}));
    // Each mesh line carries an item name, the sensor's id 500 and the value.
    const std::vector<std::string> mesh = starting(ap, "setmeshdata|");
    EXPECT_EQ(mesh.size(), 75u);
    EXPECT_EQ(ap.back(), "apply config");
    EXPECT_EQ(mesh[0], "setmeshdata|OUTPUT_RATE|500|200");
    EXPECT_EQ(count(mesh, "setmeshdata|DEVICE_STATISTIC_RSSI|500|-61"), 1u);
    // Positions 49 and 65 pin the fixed order of the mesh items.
    EXPECT_EQ(mesh[49], "setmeshdata|DEVICE_STATISTIC_NONE|500|0");
    // An empty label is sent as an empty value after the id.
    EXPECT_EQ(mesh[65], "setmeshdata|LABEL_0|500|");

    // The table holds exactly the configured sensor.
    ASSERT_EQ(aps_[0]->firmware().mesh().size(), 1u);
    const wmtk::emu::MeshMember& m = aps_[0]->firmware().mesh()[0];
    EXPECT_EQ(m.device_id, kSensorIdBase);
    EXPECT_EQ(m.config[CONFIG_V2_OUTPUT_RATE], 200u);
    EXPECT_EQ(m.config[CONFIG_V2_WIRELESS_TX_MASK], 0xFFFFFFFFu);
    EXPECT_EQ(m.config[CONFIG_V2_WIRELESS_TARGET_AP_ID], kApIdBase);
    // The table stores the statistic as a 32-bit pattern, so -61 is compared through a cast.
    EXPECT_EQ(m.statistics[DEVICE_STATISTIC_RSSI], static_cast<uint32_t>(-61));

    // The sensor: its settings, after its clock, in the fixed order; the read-back, the validity
    // check, then "apply config".
    const std::vector<std::string> sets = starting(sensor_lines(0), "set ");
    // The sensor takes protocol 2, which the access point does not. The mask 0xFFFFFFFF is sent in
    // decimal as 4294967295, and the label is sent with an empty value.
    EXPECT_EQ(sets, (std::vector<std::string>{
                        "set ENABLE_ACCEL 1", "set ENABLE_GYRO 1", "set ENABLE_MAG 1", "set ENABLE_PRESSURE 0",
                        "set WIRELESS_CHANNEL 40", "set WIRELESS_MESH_CHANNEL 40", "set OUTPUT_RATE 200",
                        "set WIRELESS_LATENCY_MS 250", "set WIRELESS_PROTOCOL 2", "set WIRELESS_GROUP_CODE 7",
                        "set WIRELESS_TARGET_AP_ID 9000", "set WIRELESS_TX_MASK 4294967295",
                        "set OUTPUT_RATE_WIRELESS_DIVIDER 2", "set ENABLE_SI_SD_DATA_LOGGING 1",
                        "set ENABLE_RAW_SD_DATA_LOGGING 0", "set LABEL_0 "}));
    const std::vector<std::string> s = sensor_lines(0);
    EXPECT_EQ(s.back(), "apply config");
    const auto time_at =
        std::find_if(s.begin(), s.end(), [](const std::string& l) { return l.rfind("time_set", 0) == 0; });
    const auto first_set = std::find(s.begin(), s.end(), "set ENABLE_ACCEL 1");
    // The clock is set immediately before the first setting, with no command in between.
    EXPECT_EQ(time_at + 1, first_set);
    // The validity flag is read once per sensor.
    EXPECT_EQ(count(s, "get DEVICE_DATA_CONFIG_VALID"), 1u);
    EXPECT_NE(log_text().find("tx_mask=0xFFFFFFFF, num_monitors_per_ap=1"), std::string::npos);

    // The slot keeps what the sensor reports now; the context's step follows the rate.
    EXPECT_EQ(ctx()->sensor_list[0].sensor_handle.handle_version, WMTK_V2_HANDLE);
    EXPECT_EQ(ctx()->sensor_list[0].sensor_handle.device_info.device_id, kSensorIdBase);
    EXPECT_EQ(ctx()->sensor_list[0].sensor_handle.device_info.sample_rate, 200u);
    // The expected step is 2560 / 200 in integer division, which is 12.
    EXPECT_EQ(ctx()->expected_sync_delta, 2560u / 200u);
    EXPECT_EQ(sensors_[0]->firmware().config(CONFIG_V2_WIRELESS_TX_MASK), 0xFFFFFFFFu);
    EXPECT_EQ(bus().open_handles(), 1);  // the access point only: the sensor was closed
}

TEST_F(V2Autoconfig, FiveSensorsOnTwoAccessPoints) {
    // Two access points and five sensors give 3 sensors per access point, so the access points get
    // 3 and 2 sensors.
    system(2, 5);
    cfg_->wireless_channel_number = 80;
    cfg_->wireless_rapid_streaming = true;
    ASSERT_EQ(run(), 0);
    const uint32_t masks[] = {0x3FF, 0xFFC00, 0x3FF00000, 0x3FF, 0xFFC00};
    for (int k = 0; k < 5; ++k) {
        const auto& fw = sensors_[k]->firmware();
        // k / 3 gives the target access point: sensors 0–2 go to access point 0, and 3–4 go to
        // access point 1.
        const int ap = k / 3;
        EXPECT_EQ(fw.config(CONFIG_V2_WIRELESS_TX_MASK), masks[k]) << k;
        EXPECT_EQ(fw.config(CONFIG_V2_WIRELESS_TARGET_AP_ID), kApIdBase + ap) << k;
        EXPECT_EQ(fw.config(CONFIG_V2_WIRELESS_CHANNEL), ap == 0 ? 80u : 8u) << k;
        // Every sensor uses the one mesh channel that the plan gives for 80 on two access points
        // (73), whatever its access point.
        EXPECT_EQ(fw.config(CONFIG_V2_WIRELESS_MESH_CHANNEL), 73u) << k;
        EXPECT_EQ(fw.config(CONFIG_V2_WIRELESS_PROTOCOL), 9u) << k;  // rapid streaming
    }
    for (int i = 0; i < 2; ++i) {
        const auto& fw = aps_[i]->firmware();
        EXPECT_EQ(fw.config(CONFIG_V2_WIRELESS_PROTOCOL), 3u);
        EXPECT_EQ(fw.config(CONFIG_V2_WIRELESS_CHANNEL), i == 0 ? 80u : 8u);
        EXPECT_EQ(fw.config(CONFIG_V2_NUMBER_OF_APS), 2u);
        // Two "apply config" lines per access point: one after its own settings and one after its
        // mesh data.
        EXPECT_EQ(count(ap_lines(i), "apply config"), 2u);
    }
    std::vector<uint32_t> ids0, ids1;
    for (const auto& m : aps_[0]->firmware().mesh()) ids0.push_back(m.device_id);
    for (const auto& m : aps_[1]->firmware().mesh()) ids1.push_back(m.device_id);
    // Mesh tables list their sensors in configuration order.
    EXPECT_EQ(ids0, (std::vector<uint32_t>{500, 501, 502}));
    EXPECT_EQ(ids1, (std::vector<uint32_t>{503, 504}));
}

TEST_F(V2Autoconfig, RefusalsBeforeAnyDeviceIsTouched) {
    // 33 sensors on one access point leave no transmit mask bit; a rate outside the sensors' 20 to
    // 1000 Hz is refused, whether or not the new sensor modes are applied: every sensor gets it.
    system(1, 33);
    EXPECT_EQ(run(), WMTK_NOT_ENOUGH_ACCESS_POINTS);
    struct Case {
        uint32_t rate;
        bool new_modes;
    };
    // Both rate limits are checked with and without new sensor modes: 19 and 1001 fail, and 20 and
    // 1000 pass in the next test.
    const Case cases[] = {{0, true},    {1, true},  {19, true},  {1001, true},  {2560, true},
                          {2561, true}, {0, false}, {19, false}, {1001, false}, {5000, false}};
    for (const Case& c : cases) {
        cfg_->output_rate_hz = c.rate;
        cfg_->apply_new_sensor_modes = c.new_modes;
        // Searching from the log's size before the run means each case must write its own message.
        const size_t log_before = log_text().size();
        EXPECT_EQ(run(), WMTK_INVALID_PARAM) << c.rate << " " << c.new_modes;
        EXPECT_NE(log_text().find("Invalid output data rate " + std::to_string(c.rate) + " Hz\n", log_before),
                  std::string::npos)
            << c.rate << " " << c.new_modes;
    }
    // None of the eleven refused runs sent anything to a device.
    EXPECT_EQ(bulk_outs(), 0u);
}

TEST_F(V2Autoconfig, ChannelAboveTheRadiosIsRefusedBeforeAnyDeviceIsTouched) {
    // The configuration's channel is refused above 83, also where the plan made of it would stay
    // below (84 on two access points: mesh 77, channels 5 and 12).
    system(2, 2);
    // The channel is a uint8_t here, so 255 is the highest value the configuration can hold.
    for (uint8_t channel : {84, 90, 231, 255}) {
        SCOPED_TRACE(static_cast<int>(channel));
        cfg_->wireless_channel_number = channel;
        const size_t log_before = log_text().size();
        EXPECT_EQ(run(), WMTK_INVALID_PARAM);
        EXPECT_NE(log_text().find("Wireless channels cannot be > 83\n", log_before), std::string::npos);
        // Checked inside the loop: since system() cleared the transcript, a transfer from any
        // refused run would show up here.
        EXPECT_EQ(bulk_outs(), 0u);
    }
    // The highest channel and the output rates at the ends of the sensors' range pass.
    cfg_->wireless_channel_number = 83;  // mesh channel 76, channels 4 and 11
    for (uint32_t rate : {20u, 1000u}) {
        cfg_->output_rate_hz = rate;
        EXPECT_EQ(run(), WMTK_OK) << rate;
        // sensor_lines accumulates across both runs. Each rate therefore appears exactly once,
        // because the two runs used different rates.
        EXPECT_EQ(count(sensor_lines(0), "set OUTPUT_RATE " + std::to_string(rate)), 1u);
    }
    // Both successful runs send the mesh channel, so each access point shows it twice.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(count(ap_lines(i), "set WIRELESS_MESH_CHANNEL 76"), 2u) << i;
    EXPECT_EQ(count(ap_lines(0), "set WIRELESS_CHANNEL 4"), 2u);
    EXPECT_EQ(count(ap_lines(1), "set WIRELESS_CHANNEL 11"), 2u);
}

TEST_F(V2Autoconfig, ZeroSensorsAfterTheAccessPointsAreConfigured) {
    system(2, 0);
    EXPECT_EQ(run(), WMTK_NOT_ENOUGH_MONITORS);
    EXPECT_NE(log_text().find("There are zero monitors attached to the host computer.\n"), std::string::npos);
    // Each access point took its own "apply config" once before the sensor count was checked,
    // which shows the access points are configured first.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(count(ap_lines(i), "apply config"), 1u);
}

TEST_F(V2Autoconfig, InvalidSensorConfigurationStopsBeforeTheFinalApply) {
    system(1, 3);
    // The middle sensor fails its validity check.
    ASSERT_TRUE(sensors_[1]->firmware().set("DEVICE_DATA_CONFIG_VALID", "0"));
    EXPECT_EQ(run(), WMTK_INVALID_MONITOR_CONFIGURATION);
    EXPECT_EQ(count(ap_lines(0), "apply config"), 1u);  // the access point configuration's only
    // Only sensor 500 is in the table. Mesh entries are written per sensor as each one passes, and
    // the refusal ends the procedure before sensor 2.
    ASSERT_EQ(aps_[0]->firmware().mesh().size(), 1u);
    EXPECT_EQ(aps_[0]->firmware().mesh()[0].device_id, kSensorIdBase);
    EXPECT_EQ(count(sensor_lines(1), "apply config"), 0u);
    // The sensor after the refused one is never contacted.
    EXPECT_TRUE(sensor_lines(2).empty());
    EXPECT_EQ(bus().open_handles(), 1);  // the refused sensor was closed
}

TEST_F(V2Autoconfig, AccessPointRefusalsAndStructureSum) {
    system(2, 1);
    ASSERT_TRUE(aps_[1]->firmware().set("DEVICE_DATA_CONFIG_VALID", "0"));
    EXPECT_EQ(run(), WMTK_INVALID_MONITOR_CONFIGURATION);
    // The invalid access point does not get "apply config".
    EXPECT_EQ(count(ap_lines(1), "apply config"), 0u);
    // The sensor is untouched because the access points are configured before any sensor.
    EXPECT_TRUE(sensor_lines(0).empty());

    // A structure sum that differed when the link was opened: nothing is sent to that access point.
    ctx()->ap_handle_list[0].monitor_v2_handle.structure_sum ^= 1u;
    // The transcript is cleared so that bulk_outs() counts only this second run.
    bus().clear_transcript();
    EXPECT_EQ(run(), WMTK_FIRMWARE_INCOMPATABLE);
    EXPECT_EQ(bulk_outs(), 0u);
}

TEST_F(V2Autoconfig, CachedDeviceInformationReplacesReadingTheSensor) {
    system(1, 1);
    // The cached information sits in slot 4, not slot 0. The log line below shows it was still
    // matched to device 500.
    wmtk_device_info_t* cached = wmtk_streaming_config_get_device_info(cfg_.get(), 4);
    ASSERT_NE(cached, nullptr);
    cached->device_id = kSensorIdBase;
    // A full label has no terminator: exactly its 16 bytes are sent, not what follows the field.
    std::memcpy(cached->device_label, "LeftWristSensor1", 16);
    // The orientation model is filled with non-zero bytes, and the run must still succeed.
    std::memset(&cached->orientation_model, 'x', sizeof cached->orientation_model);
    cached->gyroscope_enabled_flag = false;
    cfg_->apply_new_sensor_modes = false;
    cfg_->output_rate_hz = 40;  // without new modes the rate is sent as given
    ASSERT_EQ(run(), 0);
    const std::vector<std::string> s = sensor_lines(0);
    const auto time_at =
        std::find_if(s.begin(), s.end(), [](const std::string& l) { return l.rfind("time_set", 0) == 0; });
    // No "get LABEL_0" appears before the clock is set, so the label was not read from the sensor.
    EXPECT_EQ(std::find(s.begin(), time_at, "get LABEL_0"), time_at);  // not read before configuring
    EXPECT_EQ(count(s, "set LABEL_0 LeftWristSensor1"), 1u);
    // Both the cached gyroscope flag and the cached label reach the sensor.
    EXPECT_EQ(count(s, "set ENABLE_GYRO 0"), 1u);
    EXPECT_EQ(count(s, "set OUTPUT_RATE 40"), 1u);
    EXPECT_NE(log_text().find("Found cached device_info_t for 500 and using for autoconfiguration"), std::string::npos);
    EXPECT_EQ(ctx()->expected_sync_delta, 0u);  // left alone without new modes
}

TEST_F(V2Autoconfig, ControlCharacterFromADeviceEndsTheProcedure) {
    system(1, 2);
    // Byte 0x01 in a string the sensor reports is enough to stop the whole procedure with
    // WMTK_INVALID_PARAM.
    ASSERT_TRUE(sensors_[0]->firmware().set("LOCATION", "Hall\x01"));
    EXPECT_EQ(run(), WMTK_INVALID_PARAM);
    // The second sensor is never contacted, and the first is closed again, leaving only the access
    // point open.
    EXPECT_TRUE(sensor_lines(1).empty());
    EXPECT_EQ(bus().open_handles(), 1);
}

// ---- the writer -----------------------------------------------------------------------------------

TEST_F(V2Autoconfig, WriterSendsThirteenItemsThenTheTimeAndNoApply) {
    // A lone sensor on the bus, with no access point and nothing opened by the context.
    system(0, 1, false);
    // Opens device index 0, which is the sensor, as a second-generation handle.
    auto* hp = static_cast<wmtk_sensor_device_handle_t*>(wmtk_sensor_allocate_and_open(0));
    ASSERT_NE(hp, nullptr);
    wmtk_sensor_device_handle_t& h = *hp;
    // Value-initialised, so every field not set below is zero or false. That is why gyroscope and
    // pressure are sent as 0.
    wmtk_device_info_t d{};
    d.accelerometer_enabled_flag = true;
    d.magnetometer_enabled_flag = true;
    d.button_mode = 2;
    d.sd_card_enabled_flag = true;
    d.sample_rate = 64;
    d.wireless_channel0 = 12;
    d.wireless_channel1 = 5;
    d.wireless_latency = 90;
    // Mesh-only mode is sent as "set WIRELESS_PROTOCOL 1". wireless_addr_id becomes the group
    // code.
    d.wireless_protocol_v2 = WIRELESS_V2_RADIO_MODE_MESH_ONLY;
    d.wireless_addr_id = 3;
    d.decimation_rate = WMTK_DECIMATE_5x2;
    const size_t before = sensors_[0]->firmware().commands().size();
    ASSERT_EQ(wmtk_sensor_apply_config(&h, &d, nullptr), 0);  // by the handle's generation
    const std::vector<std::string> s = lines_of(*sensors_[0], before);
    // Thirteen settings plus time_set make 14 lines. Unlike the procedure, the writer sends no
    // validity read and no "apply config".
    ASSERT_EQ(s.size(), 14u);
    // This order differs from the procedure's: raw logging and button mode come before the rate.
    // wireless_channel0 is sent as the channel and wireless_channel1 as the mesh channel.
    EXPECT_EQ(std::vector<std::string>(s.begin(), s.end() - 1),
              (std::vector<std::string>{
                  "set ENABLE_ACCEL 1", "set ENABLE_GYRO 0", "set ENABLE_MAG 1", "set ENABLE_PRESSURE 0",
                  "set ENABLE_RAW_SD_DATA_LOGGING 0", "set BUTTON_MODE 2", "set ENABLE_SI_SD_DATA_LOGGING 1",
                  "set OUTPUT_RATE 64", "set WIRELESS_CHANNEL 12", "set WIRELESS_MESH_CHANNEL 5",
                  "set WIRELESS_LATENCY_MS 90", "set WIRELESS_PROTOCOL 1", "set WIRELESS_GROUP_CODE 3"}));
    EXPECT_EQ(s.back().rfind("time_set|", 0), 0u);
    EXPECT_TRUE(h.device_info.time_good_flag);
    // The writer stores the decimation as a factor converted from the enum.
    EXPECT_EQ(h.device_info.decimation_factor, wmtk_monitor_decimation_rate_t_to_int(WMTK_DECIMATE_5x2));
    h.handle_version = WMTK_V1_HANDLE;  // a docking station's handle
    EXPECT_EQ(wmtk_v2_sensor_apply_config(&h, nullptr, nullptr), WMTK_NOT_V2_MONITOR_HANDLE);
    // The second-generation version is restored before the handle is closed.
    h.handle_version = WMTK_V2_HANDLE;
    EXPECT_EQ(wmtk_sensor_close_and_free(hp), 0);
    EXPECT_EQ(wmtk_v2_sensor_apply_config(nullptr, nullptr, nullptr), WMTK_NULL_PARAMETER_ERROR);
}

// ---- entry points ---------------------------------------------------------------------------------

TEST_F(V2Autoconfig, EntryPointChecksAndSecondGenerationDispatch) {
    system(1, 1, false);
    EXPECT_EQ(run(), WMTK_HANDLE_VERSION_UNKNOWN);  // no access point open
    // Each null argument is refused on its own.
    EXPECT_EQ(wmtk_ctx_autoconfigure_devices_and_accesspoint_streaming(handle(), nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_ctx_autoconfigure_devices_and_accesspoint_streaming(nullptr, cfg_.get()), WMTK_NULL_PARAMETER_ERROR);
    // The address of an int is not a context handle, so it gets WMTK_INVALID_CONTEXT_HANDLE rather
    // than the null error.
    int not_a_context = 0;
    EXPECT_EQ(wmtk_ctx_autoconfigure_devices_and_accesspoint_streaming(&not_a_context, cfg_.get()),
              WMTK_INVALID_CONTEXT_HANDLE);
    // None of the four refusals reached a device.
    EXPECT_EQ(bulk_outs(), 0u);

    ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
    cfg_->wireless_rapid_streaming = true;
    cfg_->enable_sd_card = true;
    ASSERT_EQ(run(), 0);
    EXPECT_TRUE(cfg_->enable_sd_card);  // only the first generation gives up SD recording
    // The sensor was told to log to the SD card.
    EXPECT_EQ(sensors_[0]->firmware().config(CONFIG_V2_ENABLE_SI_SD_DATA_LOGGING), 1u);
}

TEST_F(V2Autoconfig, SeparateArgumentFormsConfigure128Hz) {
    system(1, 1);
    // The rate is set away from 128 so that each call's change to it is visible.
    ASSERT_TRUE(sensors_[0]->firmware().set("OUTPUT_RATE", "50"));
    // Radio plan only: the sensor keeps its enables but still takes the default rate.
    ASSERT_TRUE(sensors_[0]->firmware().set("ENABLE_GYRO", "0"));
    // This form takes only a channel. The sensor's gyroscope stays off, but its rate still becomes
    // 128.
    ASSERT_EQ(wmtk_autoconfigure_devices_and_accesspoint_wireless(handle(), 33), 0);
    EXPECT_EQ(sensors_[0]->firmware().config(CONFIG_V2_OUTPUT_RATE), 128u);
    EXPECT_EQ(sensors_[0]->firmware().config(CONFIG_V2_ENABLE_GYRO), 0u);
    EXPECT_EQ(aps_[0]->firmware().config(CONFIG_V2_WIRELESS_CHANNEL), 33u);

    ASSERT_TRUE(sensors_[0]->firmware().set("OUTPUT_RATE", "50"));
    // With enables passed explicitly, the gyroscope comes back on and SD logging is turned off.
    // The rate is still 128 Hz whatever the decimation.
    ASSERT_EQ(wmtk_ctx_autoconfigure_devices_and_accesspoint5(handle(), 20, false, false, true, true, true, true,
                                                              WMTK_DECIMATE_2x1),
              0);
    EXPECT_EQ(sensors_[0]->firmware().config(CONFIG_V2_OUTPUT_RATE), 128u);
    EXPECT_EQ(sensors_[0]->firmware().config(CONFIG_V2_ENABLE_GYRO), 1u);
    EXPECT_EQ(sensors_[0]->firmware().config(CONFIG_V2_ENABLE_SI_SD_DATA_LOGGING), 0u);
    // The unary + turns each captureless lambda into a plain function pointer, so all three share
    // one type in the braced list.
    for (auto form : {+[](wmtk_ctx_t c) { return wmtk_autoconfigure_devices_and_accesspoint(c, 21); },
                      +[](wmtk_ctx_t c) { return wmtk_autoconfigure_devices_and_accesspoint2(c, 22, true); },
                      +[](wmtk_ctx_t c) { return wmtk_autoconfigure_devices_and_accesspoint3(c, 23, true, false); }}) {
        // The rate is reset before each form, so every form must set 128 itself.
        ASSERT_TRUE(sensors_[0]->firmware().set("OUTPUT_RATE", "50"));
        ASSERT_EQ(form(handle()), 0);
        EXPECT_EQ(sensors_[0]->firmware().config(CONFIG_V2_OUTPUT_RATE), 128u);
    }
    // The last form used channel 23, so the access point keeps 23.
    EXPECT_EQ(aps_[0]->firmware().config(CONFIG_V2_WIRELESS_CHANNEL), 23u);
}

TEST_F(V2Autoconfig, FirstGenerationRapidStreamingGivesUpSdRecording) {
    // A first-generation access point is added and connected. Its handle version is then forced to
    // WMTK_V1_HANDLE so that the first-generation path runs.
    add_ap1();
    connect_ap1s(1);
    ctx()->ap_handle_list[0].ap_handle_version = WMTK_V1_HANDLE;
    cfg_->wireless_rapid_streaming = true;
    cfg_->enable_sd_card = true;
    (void)run();  // the procedure's own result is not looked at here
    // Rapid streaming on the first generation clears enable_sd_card in the caller's configuration.
    EXPECT_FALSE(cfg_->enable_sd_card);
}

}  // namespace

// Round trip: a system of two access points and six sensors on USB is auto-configured at 64 Hz;
// the sensors leave the USB and are worn; a re-open lists them from the access points' mesh
// tables with the configured rate, and head-list synchronisation and the main streaming call
// deliver full sets one 64 Hz period apart.
TEST_F(V2Autoconfig, ConfiguredSystemReopensAndStreams) {
    system(2, 6);
    // Both access points share one sync clock. It is offset by the bus's time at this moment.
    auto clock = std::make_shared<wmtk::emu::SharedSyncClock>();
    clock->offset_us = -static_cast<int64_t>(bus().now_us());
    for (AccessPointV2Firmware* ap : aps_) ap->firmware().share_sync_clock(clock);
    cfg_->output_rate_hz = 64;
    ASSERT_EQ(run(), 0);
    // The sensors leave the bus, then the context disconnects. Only the access points can list
    // them on the next open.
    for (SensorV2Firmware* s : sensors_) s->unplug();
    ASSERT_EQ(wmtk_ctx_disconnect(handle()), 0);

    ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
    // Both access points are reported as configured.
    EXPECT_EQ(ctx()->num_configured_aps, 2u);
    for (int k = 0; k < 6; ++k) {
        const wmtk_device_info_t& info = ctx()->sensor_list[k].sensor_handle.device_info;
        EXPECT_EQ(info.device_id, kSensorIdBase + static_cast<uint32_t>(k)) << k;
        EXPECT_EQ(info.sample_rate, 64u) << k;
    }
    // Only six slots are filled: slot 6 has id 0.
    EXPECT_EQ(ctx()->sensor_list[6].sensor_handle.device_info.device_id, 0u);

    ASSERT_EQ(wmtk_ctx_sync_record_list_head(handle()), 0);
    // The grid is 15 625 µs, which is one period at 64 Hz, over 3 000 000 µs and six sensors per
    // set.
    const size_t sets = stream_full_sets_on_grid(3'000'000, 15'625, 6);
    EXPECT_GT(sets, 150u);  // 3 s at 64 Hz, less the synchronisation's fill
    // No sample set was counted as omitted over the whole run.
    EXPECT_EQ(ctx()->total_omitted_sample_sets, 0u);
}
