// The mesh device list of a second-generation access point, parsed into the context's sensor slots.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <wmtk/wmtk_types_context.h>
#include "test_v2_fixture.h"

namespace wmtk::v2test {
namespace {

using wmtk::emu::MeshMember;

// Each test starts with one second-generation access point already added and opened, so a test
// only fills that point's emulated mesh list and then calls wmtk_v2_mesh_devices_cmd.
class V2Mesh : public V2Test {
protected:
    // The base fixture is set up before the access point is added, and the point is opened before
    // any test sends a command.
    void SetUp() override {
        V2Test::SetUp();
        ap_ = &add_access_point();
        open_access_point();
    }

    // Zeroed slots, as the context allocates them.
    static std::unique_ptr<per_device_info_t[]> slots(size_t n) {
        // The memset clears every byte, so a slot the command never touches reads back device_id
        // 0; the tests rely on this to tell untouched slots apart.
        auto s = std::make_unique<per_device_info_t[]>(n);
        std::memset(static_cast<void*>(s.get()), 0, sizeof(per_device_info_t) * n);
        return s;
    }

    // Builds a member whose values are easy to recognise: hardware_id is id plus 1000 (4242 gives
    // 5242), config i holds i, statistic i holds 100 + i, and the first label is "S<id>".
    static MeshMember member(uint32_t id) {
        MeshMember m;
        m.device_id = id;
        m.hardware_id = 1000 + id;
        m.wireless_status = 2;
        for (size_t i = 0; i < m.config.size(); ++i) m.config[i] = static_cast<uint32_t>(i);
        for (size_t i = 0; i < m.statistics.size(); ++i) m.statistics[i] = static_cast<uint32_t>(100 + i);
        // The "S<id>" label marks where the label text begins in the emulator's line, which the
        // spill test uses to cut a line at "S11".
        m.labels[0] = "S" + std::to_string(id);
        return m;
    }

    // A label can fill all 24 characters with no terminator, so strnlen caps the read at 24 rather
    // than relying on a NUL.
    static std::string label(const per_device_info_t& slot, int i) {
        const char* l = slot.discovered_device_id_data.v2_config_data.labels[i];
        return std::string(l, strnlen(l, 24));
    }

    // ap_ is set in SetUp and points into the access point the fixture added.
    wmtk::emu::V2TextFirmware& firmware() { return ap_->firmware(); }
    AccessPointV2Firmware* ap_ = nullptr;
};

// Checks one member with distinctive config values against both the raw copies in the slot and the
// device-info fields derived from them.
TEST_F(V2Mesh, LineFillsTheSlot) {
    MeshMember m = member(4242);
    m.config[CONFIG_V2_OUTPUT_RATE] = 200;
    m.config[CONFIG_V2_ENABLE_ACCEL] = 1;
    m.config[CONFIG_V2_ENABLE_GYRO] = 0;
    m.config[CONFIG_V2_ENABLE_MAG] = 1;
    m.config[CONFIG_V2_ENABLE_PRESSURE] = 0;
    m.config[CONFIG_V2_SD_CARD_BUFFERING] = 2;
    m.config[CONFIG_V2_WIRELESS_PROTOCOL] = WIRELESS_V2_RADIO_MODE_STREAM_RX;
    m.config[CONFIG_V2_WIRELESS_CHANNEL] = 50;
    m.config[CONFIG_V2_WIRELESS_MESH_CHANNEL] = 9;
    m.config[CONFIG_V2_WIRELESS_LATENCY_MS] = 65535;
    m.statistics[DEVICE_STATISTIC_FIRMWARE_DATE] = 20200102;
    // A label with a comma and one with a backslash must come back verbatim, and the empty fourth
    // label must stay empty.
    m.labels = {"Left upper arm long", "a,b", "c\\d", "", "Z"};
    firmware().mesh().push_back(m);

    // Two slots for one member, so the second slot shows that nothing is written past the devices
    // actually listed.
    auto s = slots(2);
    int index = 0;
    // Devices are stored starting at s[index], and index moves past each one; a return of 0 means
    // the reply ended normally.
    EXPECT_EQ(wmtk_v2_mesh_devices_cmd(link(), 2, &index, s.get()), 0);
    EXPECT_EQ(sent(), "mesh devices\r\n");
    EXPECT_EQ(steps().front(), "IN");  // flushed first
    // ASSERT stops the test here so slot fields are not read if nothing was stored.
    ASSERT_EQ(index, 1);

    const per_device_info_t& slot = s[0];
    const wmtk_device_state_data_t& state = slot.discovered_device_id_data;
    const wmtk_device_info_t& info = slot.sensor_handle.device_info;
    EXPECT_EQ(state.device_id, 4242u);
    EXPECT_EQ(info.device_id, 4242u);
    // 5242 comes from member(), as 4242 + 1000.
    EXPECT_EQ(info.hardware_id, 5242u);
    EXPECT_EQ(state.v2_current_wireless_status, 2u);
    // Compares all 49 config values and 16 statistics by index; streaming i names the index that
    // failed.
    for (int i = 0; i < 49; ++i) EXPECT_EQ(state.v2_config_data.config_values[i], m.config[i]) << i;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(info.v2_device_statistics[i], m.statistics[i]) << i;
    EXPECT_EQ(label(slot, 0), "Left upper arm long");
    EXPECT_EQ(label(slot, 1), "a,b");
    EXPECT_EQ(label(slot, 2), "c\\d");
    EXPECT_EQ(label(slot, 3), "");
    EXPECT_EQ(label(slot, 4), "Z");
    // The device info carries a byte-identical copy of the config block kept in the state data.
    EXPECT_EQ(std::memcmp(&info.v2_config, &state.v2_config_data, sizeof info.v2_config), 0);

    // The firmware-date statistic appears as its decimal text.
    EXPECT_STREQ(info.firmware_version_string1, "20200102");
    EXPECT_STREQ(info.device_label, "Left upper arm ");  // first 15 characters
    // case_id is the device id written in decimal.
    EXPECT_STREQ(info.case_id, "4242");
    EXPECT_EQ(info.sample_rate, 200);
    EXPECT_EQ(state.v2_output_rate, 200u);
    EXPECT_TRUE(info.accelerometer_enabled_flag);
    EXPECT_FALSE(info.gyroscope_enabled_flag);
    EXPECT_TRUE(info.magnetometer_enabled_flag);
    EXPECT_FALSE(info.pressure_enabled_flag);
    EXPECT_TRUE(info.accelerometer_full_scale_flag);
    // SD buffering value 2 leaves sd_card_enabled_flag false, while value 1 in the wireless-off
    // test sets it.
    EXPECT_FALSE(info.sd_card_enabled_flag);
    EXPECT_EQ(info.wireless_protocol_v2, WIRELESS_V2_RADIO_MODE_STREAM_RX);
    // With this nonzero radio mode, wireless is enabled and the generic protocol reads as
    // access-point mode. The two channels come from the wireless channel and mesh channel entries.
    EXPECT_TRUE(info.enable_wireless);
    EXPECT_EQ(info.wireless_protocol, WIRELESS_PROTO_ACCESS_POINT);
    EXPECT_EQ(info.wireless_channel0, 50);
    EXPECT_EQ(info.wireless_channel1, 9);
    EXPECT_EQ(info.wireless_latency, 65535u);
    // Only the one slot was touched.
    EXPECT_EQ(s[1].discovered_device_id_data.device_id, 0u);
}

// The slot is pre-set to wireless on with SPEW, so the asserts show that a zero radio mode
// actively clears those fields rather than leaving stale values.
TEST_F(V2Mesh, WirelessOffClearsTheWirelessFields) {
    MeshMember m = member(5);
    m.config[CONFIG_V2_WIRELESS_PROTOCOL] = 0;
    m.config[CONFIG_V2_SD_CARD_BUFFERING] = 1;
    firmware().mesh().push_back(m);
    auto s = slots(1);
    s[0].sensor_handle.device_info.enable_wireless = true;
    s[0].sensor_handle.device_info.wireless_protocol = WIRELESS_PROTO_SPEW;
    int index = 0;
    EXPECT_EQ(wmtk_v2_mesh_devices_cmd(link(), 1, &index, s.get()), 0);
    EXPECT_FALSE(s[0].sensor_handle.device_info.enable_wireless);
    EXPECT_EQ(s[0].sensor_handle.device_info.wireless_protocol, static_cast<wmtk_wireless_mode_t>(0));
    EXPECT_TRUE(s[0].sensor_handle.device_info.sd_card_enabled_flag);
}

// Capacity 3 with index starting at 1: member 1 goes to s[1], id 0 is skipped without using a
// slot, and member 2 goes to s[2]. Index then equals capacity, so member 3 is dropped and s[3]
// stays zero.
TEST_F(V2Mesh, ZeroIdIsSkippedAndLinesBeyondCapacityAreDropped) {
    firmware().mesh() = {member(1), member(0), member(2), member(3)};
    auto s = slots(4);
    int index = 1;  // the first slot is taken already
    EXPECT_EQ(wmtk_v2_mesh_devices_cmd(link(), 3, &index, s.get()), 0);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(s[0].discovered_device_id_data.device_id, 0u);
    EXPECT_EQ(s[1].discovered_device_id_data.device_id, 1u);
    EXPECT_EQ(s[2].discovered_device_id_data.device_id, 2u);
    EXPECT_EQ(s[3].discovered_device_id_data.device_id, 0u);

    // Full already: everything is read and dropped, and the reply still ends well.
    EXPECT_EQ(wmtk_v2_mesh_devices_cmd(link(), 3, &index, s.get()), 0);
    EXPECT_EQ(index, 3);
}

// Exactly 24 'a' fill label 0 and the following comma ends it, so "b" lands in label 1 and not in
// a spill.
TEST_F(V2Mesh, LabelsFillTwentyFourCharactersEach) {
    MeshMember m = member(9);
    m.labels[0] = std::string(24, 'a');  // a full label, then its comma
    m.labels[1] = "b";
    firmware().mesh().push_back(m);
    // A text longer than a label spills into the next one.
    std::string spill = wmtk::emu::V2TextFirmware::mesh_line(member(11));
    spill = spill.substr(0, spill.find("S11")) + std::string(26, 'x') + ",y";
    firmware().extra_mesh_lines().push_back(spill);

    auto s = slots(2);
    int index = 0;
    EXPECT_EQ(wmtk_v2_mesh_devices_cmd(link(), 2, &index, s.get()), 0);
    // Member 9 is in s[0] and the spilled line in s[1].
    ASSERT_EQ(index, 2);
    EXPECT_EQ(label(s[0], 0), std::string(24, 'a'));
    EXPECT_EQ(label(s[0], 1), "b");
    EXPECT_EQ(label(s[1], 0), std::string(24, 'x'));
    EXPECT_EQ(label(s[1], 1), "xx");
    EXPECT_EQ(label(s[1], 2), "y");
}

TEST_F(V2Mesh, LongLinesAreReadWholeOrDiscarded) {
    // Numbers padded with leading zeros make a 1500-character line that still fits the buffer.
    MeshMember m = member(77);
    std::string padded;
    // Each value is zero-padded to 20 digits plus a comma, 21 characters per field, to make the
    // line long without changing any value.
    auto number = [](uint32_t v) {
        std::string t = std::to_string(v);
        return std::string(20 - t.size(), '0') + t + ",";
    };
    padded += number(m.device_id) + number(m.hardware_id) + number(m.wireless_status);
    for (uint32_t v : m.config) padded += number(v);
    for (uint32_t v : m.statistics) padded += number(v);
    // "Long," is 5 characters, so the run of q tops the line up to exactly 1500. Label 1 then
    // keeps only the first 24 q.
    padded += "Long," + std::string(1500 - padded.size() - 5, 'q');
    ASSERT_EQ(padded.size(), 1500u);
    firmware().extra_mesh_lines().push_back(padded);
    // A line that does not fit: its end must not turn into another slot.
    std::string too_long =
        wmtk::emu::V2TextFirmware::mesh_line(member(88)) + "," + std::string(2100, 'z') + ",99,1,2,3";
    firmware().extra_mesh_lines().push_back(too_long);
    firmware().mesh().push_back(member(5));  // listed before the extra lines
    firmware().extra_mesh_lines().push_back(wmtk::emu::V2TextFirmware::mesh_line(member(6)));

    auto s = slots(5);
    int index = 0;
    EXPECT_EQ(wmtk_v2_mesh_devices_cmd(link(), 5, &index, s.get()), 0);
    // Three devices are stored in order: 5, then 77, then 6. Member 88's line is discarded whole.
    ASSERT_EQ(index, 3);
    EXPECT_EQ(s[0].discovered_device_id_data.device_id, 5u);
    const per_device_info_t& slot = s[1];
    EXPECT_EQ(slot.discovered_device_id_data.device_id, 77u);
    EXPECT_EQ(slot.sensor_handle.device_info.hardware_id, 1077u);
    for (int i = 0; i < 49; ++i) EXPECT_EQ(slot.discovered_device_id_data.v2_config_data.config_values[i], m.config[i]);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(slot.sensor_handle.device_info.v2_device_statistics[i], m.statistics[i]);
    EXPECT_EQ(label(slot, 0), "Long");
    EXPECT_EQ(label(slot, 1), std::string(24, 'q'));
    EXPECT_EQ(s[2].discovered_device_id_data.device_id, 6u);
    EXPECT_NE(log_text().find("Discarding a mesh device line longer than 2047 bytes"), std::string::npos);
}

TEST_F(V2Mesh, ShortLineLeavesTheMissingNumbersZero) {
    firmware().extra_mesh_lines().push_back("31,7");
    auto s = slots(1);
    // Filling the slot with 0x5A before the call proves that zeros read afterwards were written by
    // the command for the missing numbers, not left over.
    std::memset(static_cast<void*>(&s[0]), 0x5A, sizeof s[0]);
    int index = 0;
    EXPECT_EQ(wmtk_v2_mesh_devices_cmd(link(), 1, &index, s.get()), 0);
    ASSERT_EQ(index, 1);
    EXPECT_EQ(s[0].discovered_device_id_data.device_id, 31u);
    EXPECT_EQ(s[0].sensor_handle.device_info.hardware_id, 7u);
    EXPECT_EQ(s[0].discovered_device_id_data.v2_current_wireless_status, 0u);
    EXPECT_EQ(s[0].discovered_device_id_data.v2_config_data.config_values[48], 0u);
    EXPECT_EQ(s[0].sensor_handle.device_info.v2_device_statistics[15], 0u);
    EXPECT_EQ(label(s[0], 0), "");
}

TEST_F(V2Mesh, RefusalsAndEndlessListsGive10) {
    firmware().mesh().push_back(member(1));
    // Member 1 is listed before the error line, so one slot is stored even though the command
    // fails with 10.
    firmware().refuse("mesh devices", "ERROR no mesh", 1);
    auto s = slots(2);
    int index = 0;
    EXPECT_EQ(wmtk_v2_mesh_devices_cmd(link(), 2, &index, s.get()), 10);
    EXPECT_EQ(index, 1);  // the slot filled before the refusal stays
    EXPECT_NE(log_text().find("Failed to get mesh device list: error was 'ERROR no mesh'"), std::string::npos);

    std::string endless;
    // 1000 lines with device id 0 store nothing, so index stays 0. The OK after them comes after
    // the command has already given up.
    for (int i = 0; i < 1000; ++i) endless += "0,1,2\r\n";
    endless += "OK\r\n";  // one line too late
    firmware().override_reply("mesh devices", endless, 1);
    index = 0;
    EXPECT_EQ(wmtk_v2_mesh_devices_cmd(link(), 2, &index, s.get()), 10);
    EXPECT_EQ(index, 0);

    // A negative index gives 1, and a null index or null slot array gives 33.
    int bad_index = -1;
    EXPECT_EQ(wmtk_v2_mesh_devices_cmd(link(), 2, &bad_index, s.get()), 1);
    EXPECT_EQ(wmtk_v2_mesh_devices_cmd(link(), 2, nullptr, s.get()), 33);
    EXPECT_EQ(wmtk_v2_mesh_devices_cmd(link(), 2, &index, nullptr), 33);
}

}  // namespace
}  // namespace wmtk::v2test
