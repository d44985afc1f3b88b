// The emulated second-generation access point of a scene streams on the scene's wireless sync
// clock: statistics frames with that clock, sample times on it, each sensor's own free-running
// microcontroller clock and phase, and the injectable stream faults. Read back through the
// device layer's decoder.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "device/wmtk_ap.h"
#include "foundation/crc16.h"
#include "device/wmtk_ap_stream.h"
#include "device/wmtk_l1_v2_commands.h"
#include "device/wmtk_v2_stream.h"
#include "emulator/firmware/v2_firmware.h"
#include "emulator/scene/system_scene.h"
#include "support/usb_fixture.h"

namespace wmtk::ap2test {
namespace {

using wmtk::emu::AccessPointV2Stream;
using wmtk::emu::TransferKind;

class Ap2SceneStream : public wmtk::usbtest::UsbTest {
protected:
    void open(bool from_1970) {
        wmtk::emu::V2SceneOptions o;
        o.mesh_sizes = {3};
        o.clock_from_1970 = from_1970;
        start_us_ = bus().now_us();
        scene_ = wmtk::emu::build_v2_scene(bus(), o);
        handle_ = std::make_unique<wmtk_access_point_handle>();
        ASSERT_EQ(wmtk_ap_init_handle(ap()), 0);
        ASSERT_EQ(wmtk_v2_accesspoint_open(&ap()->monitor_v2_handle, 0), 0);
        ap()->ap_handle_version = WMTK_V2_HANDLE;
        slots_.resize(WMTK_MAX_SENSORS_PER_CONTEXT);
        for (uint32_t i = 0; i < 3; ++i) slots_[i].sensor_handle.device_info.device_id = scene_.sensor_ids[i];
    }
    void TearDown() override {
        if (handle_ != nullptr) {
            EXPECT_EQ(wmtk_ap_disconnect(ap()), 0);
        }
        UsbTest::TearDown();
    }
    wmtk_access_point_handle* ap() { return handle_.get(); }
    AccessPointV2Stream& stream() { return scene_.aps[0]->firmware().stream(); }
    AccessPointV2Stream::Member& member(int m) { return stream().member(scene_.sensor_ids[static_cast<size_t>(m)]); }

    // Streams for `us` of virtual time; the records by sensor id.
    std::map<uint32_t, std::vector<wmtk_record_t>> run(uint64_t us) {
        EXPECT_EQ(wmtk_v2_start_streaming(&ap()->monitor_v2_handle), 0);
        stream_start_us_ = stream().start_us();
        std::map<uint32_t, std::vector<wmtk_record_t>> got;
        const uint64_t end = bus().now_us() + us;
        while (bus().now_us() < end) {
            bus().run_for(20'000);
            bool allow = true;
            for (;;) {
                wmtk_record_t r;
                const int s = wmtk_ap_get_next_access_point_record_internal_packed(ap(), &r, nullptr, false,
                                                                                   slots_.data(), allow, 0, 0);
                allow = false;
                if (s == WMTK_NO_MORE_DATA) break;
                EXPECT_EQ(s, 0);
                if (s != 0) return got;
                got[r.device_info_serial_number].push_back(r);
            }
        }
        return got;
    }

    wmtk::emu::V2Scene scene_;
    std::unique_ptr<wmtk_access_point_handle> handle_;
    std::vector<per_device_info_t> slots_;
    uint64_t start_us_ = 0;
    uint64_t stream_start_us_ = 0;
};

TEST_F(Ap2SceneStream, SamplesCarryTheSceneClockAndEachSensorsOwnClockAndPhase) {
    open(false);
    member(0).phase_us = 0;
    member(1).phase_us = 3001;
    member(1).mcu_offset_us = 77'000'000;
    member(2).phase_us = 7000;
    const auto got = run(1'000'000);
    for (int m = 0; m < 3; ++m) {
        const auto& records = got.at(scene_.sensor_ids[static_cast<size_t>(m)]);
        ASSERT_GE(records.size(), 120u);
        for (size_t n = 0; n < records.size(); ++n) {
            // Due at the stream's start + phase + n / 128 s, stamped with the clock counting from the
            // scene's start.
            const uint64_t due = stream_start_us_ + member(m).phase_us + n * 1'000'000 / 128;
            ASSERT_EQ(records[n].v2_sync_val64_us, due - start_us_) << m << " " << n;
            const int64_t offset =
                member(m).mcu_offset_us.value_or(scene_.sensor_ids[static_cast<size_t>(m)] * 1'000'003ll);
            ASSERT_EQ(records[n].v2_mcu_time_val64_us, static_cast<uint64_t>(static_cast<int64_t>(due) + offset));
        }
    }
    // Statistics frames (type 2) at least every 100 ms, reporting the access point's sync clock
    // (from the scene's start) when they were made, before the host read them.
    uint64_t last = stream_start_us_ - start_us_;
    int stats = 0;
    for (const auto& e : bus().transcript()) {
        if (e.kind != TransferKind::BulkIn) continue;
        for (size_t at = 0; at + 24 <= e.data.size(); ++at) {
            if (std::memcmp(&e.data[at], "\x34\x12\xDC\xFE\x02\x00\x0C\x00", 8) != 0) continue;
            uint64_t clock = 0;
            std::memcpy(&clock, &e.data[at + 12], 8);
            EXPECT_LE(clock - last, 100'000u);
            EXPECT_LE(clock, e.time_us - start_us_);
            last = clock;
            ++stats;
        }
    }
    EXPECT_GE(stats, 9);
}

TEST_F(Ap2SceneStream, ClockFrom1970IsTheDeviceClock) {
    open(true);
    const auto got = run(100'000);
    const auto& records = got.at(scene_.sensor_ids[0]);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].v2_sync_val64_us, stream_start_us_);
}

TEST_F(Ap2SceneStream, InjectedLossesDropoutJumpAndBackwardClock) {
    open(false);
    member(0).lost = {5, 6, 40};
    member(1).dropout_from_us = 100'000;
    member(1).dropout_us = 300'000;
    member(2).sync_jump_at = 50;
    member(2).sync_jump_us = 20'000;
    member(2).mcu_back_at = 90;
    member(2).mcu_back_us = 1'000'000;
    const auto got = run(1'000'000);
    const auto& lossy = got.at(scene_.sensor_ids[0]);
    const auto& dropped = got.at(scene_.sensor_ids[1]);
    const auto& jumpy = got.at(scene_.sensor_ids[2]);
    const auto number = [&](const wmtk_record_t& r, uint64_t phase) {
        return ((r.v2_sync_val64_us - (stream_start_us_ - start_us_) - phase) * 128 + 500'000) / 1'000'000;
    };
    for (const auto& r : lossy) {
        const uint64_t n = number(r, 0);
        EXPECT_TRUE(n != 5 && n != 6 && n != 40) << n;
    }
    ASSERT_GE(lossy.size(), 20u);
    EXPECT_EQ(number(lossy[5], 0), 7u);
    // The samples due from 100 ms to 400 ms after the start (numbers 13 to 51) are lost.
    size_t gaps = 0;
    for (size_t k = 1; k < dropped.size(); ++k) {
        const uint64_t gap = dropped[k].v2_sync_val64_us - dropped[k - 1].v2_sync_val64_us;
        if (gap > 8000) {
            ++gaps;
            EXPECT_EQ(gap, 406'250u - 93'750u);
        }
    }
    EXPECT_EQ(gaps, 1u);
    ASSERT_GT(jumpy.size(), 100u);
    // The sync time jumps 20 ms ahead at sample 50; the microcontroller clock goes on evenly.
    const uint64_t step = 50 * 1'000'000 / 128 - 49 * 1'000'000 / 128;
    EXPECT_EQ(jumpy[50].v2_sync_val64_us - jumpy[49].v2_sync_val64_us, 20'000u + step);
    EXPECT_EQ(jumpy[50].v2_mcu_time_val64_us - jumpy[49].v2_mcu_time_val64_us, step);
    // At sample 90 the microcontroller clock goes back by a second.
    EXPECT_GT(jumpy[89].v2_mcu_time_val64_us, jumpy[90].v2_mcu_time_val64_us);
}

// Scripted events leave at their own times as frames: a button press (wireless payload 11), a
// sync-box edge (type 6, edge detect), a tag's ranging measurements (type 1 with the ranging flag)
// and, with a sync box attached, the answer to an input pin query (type 6, query).
TEST_F(Ap2SceneStream, ScriptedEventsLeaveAtTheirTimesAsFrames) {
    open(false);
    const uint32_t id = scene_.sensor_ids[1];
    member(1).button_presses.push_back({30'000, BUTTON_2_SINGLE_PRESS, 3, "Mark"});
    member(2).ranging_period_us = 20'000;
    member(2).ranging_remote_id = 4321;
    stream().sync_box_edges.push_back({45'000, CAN_SYNC_BOX_PIN_OUTPUT, CAN_EDGE_FALLING_EDGE});
    scene_.aps[0]->firmware().sync_attached = 1;
    ASSERT_TRUE(scene_.aps[0]->firmware().set("GET_INPUT_PIN", "1"));
    ASSERT_EQ(wmtk_v2_start_streaming(&ap()->monitor_v2_handle), 0);
    const uint64_t start = stream().start_us();
    libusb_device_handle* devh = ap()->monitor_v2_handle.devh;
    // Frames other than samples and statistics, and ranging samples, with the time they arrived.
    struct Got {
        uint64_t at_us;
        uint16_t type;
        std::vector<uint8_t> payload;
    };
    std::vector<Got> got;
    std::vector<uint8_t> pending;
    bool queried = false;
    const auto le = [](const uint8_t* p, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
        return v;
    };
    while (bus().now_us() < start + 70'000) {
        uint8_t buf[16384];
        int n = 0;
        const int r = libusb_bulk_transfer(devh, 0x81, buf, sizeof buf, &n, 5);
        ASSERT_TRUE(r == 0 || r == LIBUSB_ERROR_TIMEOUT) << r;
        pending.insert(pending.end(), buf, buf + n);
        while (pending.size() >= 12 && pending.size() >= 12 + le(&pending[6], 2)) {
            ASSERT_EQ(le(pending.data(), 4), 0xFEDC1234u);
            const auto type = static_cast<uint16_t>(le(&pending[4], 2));
            const size_t length = le(&pending[6], 2);
            std::vector<uint8_t> payload(pending.begin() + 12,
                                         pending.begin() + 12 + static_cast<std::ptrdiff_t>(length));
            EXPECT_EQ(le(&pending[8], 2), crc16(payload.data(), static_cast<uint32_t>(length)));
            const bool ranging = type == 1 && (le(&payload[28], 4) & FILTERED_DATA_SAMPLE_FLAGS_RANGE_DATA) != 0;
            if (type == 3 || type == 6 || ranging) got.push_back({bus().now_us(), type, payload});
            pending.erase(pending.begin(), pending.begin() + 12 + static_cast<std::ptrdiff_t>(length));
        }
        if (!queried && bus().now_us() >= start + 50'000) {
            ASSERT_EQ(
                wmtk_v2_control_out_transfer(&ap()->monitor_v2_handle, WMTK_V2_CONTROL_TRANSFER_GET_INPUT_PIN, 0, 0, 0),
                0);
            queried = true;
        }
    }
    // Ranging at 20 and 40 ms, the press at 30 ms, the edge at 45 ms, the pin answer after 50 ms,
    // ranging at 60 ms.
    ASSERT_EQ(got.size(), 6u);
    const std::vector<uint16_t> types = {got[0].type, got[1].type, got[2].type, got[3].type, got[4].type, got[5].type};
    EXPECT_EQ(types, (std::vector<uint16_t>{1, 3, 1, 6, 6, 1}));
    const uint64_t mcu_offset = uint64_t{id} * 1'000'003;
    // The button event: element count 1, then {sync time, microcontroller time, option, event,
    // device id, text}.
    std::vector<uint8_t> press = {11, 1, 0, 0};
    const auto put = [](std::vector<uint8_t>& out, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(press, scene_.clock->at(start + 30'000), 8);
    put(press, start + 30'000 + mcu_offset, 8);
    put(press, 3, 4);
    put(press, BUTTON_2_SINGLE_PRESS, 4);
    put(press, id, 4);
    for (char c : std::string("Mark")) press.push_back(static_cast<uint8_t>(c));
    press.resize(232, 0);
    EXPECT_EQ(got[1].payload, press);
    EXPECT_GE(got[1].at_us, start + 30'000);
    // The edge: data type 3, sync time, then pin, time and edge.
    const std::vector<uint8_t>& edge = got[3].payload;
    ASSERT_EQ(edge.size(), 40u);
    EXPECT_EQ(edge[0], 3);
    EXPECT_EQ(le(&edge[8], 8), scene_.clock->at(start + 45'000));
    EXPECT_EQ(le(&edge[24], 2), static_cast<uint64_t>(CAN_SYNC_BOX_PIN_OUTPUT));
    EXPECT_EQ(le(&edge[30], 2), static_cast<uint64_t>(CAN_EDGE_FALLING_EDGE));
    // The pin answer: data type 1, query field 1 (input pin) and its level 1.
    const std::vector<uint8_t>& answer = got[4].payload;
    EXPECT_EQ(answer[0], 1);
    EXPECT_EQ(le(&answer[24], 2), 1u);
    EXPECT_EQ(le(&answer[28], 4), 1u);
    // Ranging: the tag, its sync and microcontroller times, the remote device and the anchor time.
    const uint32_t tag = scene_.sensor_ids[2];
    const uint64_t tag_offset = uint64_t{tag} * 1'000'003;
    for (const auto& [k, t] : std::vector<std::pair<size_t, uint64_t>>{{0, 20'000}, {2, 40'000}, {5, 60'000}}) {
        const std::vector<uint8_t>& g = got[k].payload;
        const uint64_t sync = scene_.clock->at(start + t);
        EXPECT_EQ(le(&g[0], 4), tag) << t;
        EXPECT_EQ(le(&g[12], 8), sync) << t;
        EXPECT_EQ(le(&g[20], 8), start + t + tag_offset) << t;
        EXPECT_EQ(le(&g[32], 8), sync) << t;
        EXPECT_EQ(le(&g[40], 8), start + t + tag_offset) << t;
        EXPECT_EQ(le(&g[48], 4), 4321u) << t;
        EXPECT_EQ(le(&g[52], 8), sync * 638'976 / 10 % (uint64_t{1} << 40)) << t;
    }
}

}  // namespace
}  // namespace wmtk::ap2test
