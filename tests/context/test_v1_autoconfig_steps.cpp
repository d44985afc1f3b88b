// First-generation auto-configuration building blocks on the emulated bus: address blocks, the
// radio set-up with its retries, the synchronisation-cable test and the dock poll.
#include <memory>
#include <string>
#include <vector>

#include "context/wmtk_l3_v1_ctx_autoconfig.h"
#include "support/context_emu_fixture.h"
#include "emulator/firmware/dock_firmware.h"
#include "emulator/firmware/sensor_v1_firmware.h"

namespace wmtk_test {
namespace {

using wmtk::emu::DockedSensorV1;
using wmtk::emu::DockingStationV1Firmware;
using wmtk::emu::SensorV1Firmware;

// Exercises the first-generation auto-configuration steps one at a time on the emulated bus: the
// address block for a channel, the access-point radio set-up and its retries, the
// synchronisation-cable test with its pulse counts and pauses, and the poll of docking stations.
// The V1AutoconfigSteps fixture builds access points joined by one sync cable and docks with or
// without an answering sensor. The tests read back the emulated firmware state, the control lines
// sent and the log. count_of counts occurrences of a substring, overlaps included, by restarting
// each search one character past the previous match.
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class V1AutoconfigSteps : public ContextEmuTest {
protected:
    // Access points that share one sync cable, connected into the context.
    std::vector<AccessPointV1Firmware*> cabled_aps(int n) {
        auto cable = std::make_shared<std::vector<AccessPointV1Firmware*>>();
        std::vector<AccessPointV1Firmware*> aps;
        for (int i = 0; i < n; ++i) {
            aps.push_back(&add_ap1());
            aps.back()->connect_sync_cable(cable);
        }
        connect_ap1s(static_cast<uint32_t>(n));
        return aps;
    }
    // A docking station holding a sensor that answers (or an empty dock whose link stays silent).
    DockingStationV1Firmware& add_dock(bool with_sensor, uint32_t sensor_id = 1234) {
        auto config = DockingStationV1Firmware::defaults();
        // docks_ counts the docks added so far, so the first gets serial 1001 and the second 1002.
        config.serial = std::to_string(1001 + docks_++);
        // Both branches of the conditional must have one type, so the firmware sensor is held
        // through its DockedSensorV1 base; the bare base is the silent sensor.
        auto sensor = with_sensor ? std::unique_ptr<DockedSensorV1>(std::make_unique<SensorV1Firmware>())
                                  : std::make_unique<DockedSensorV1>();
        // The downcast is valid only because with_sensor chose SensorV1Firmware above.
        if (with_sensor) static_cast<SensorV1Firmware&>(*sensor).state().device_id = sensor_id;
        return bus().add<DockingStationV1Firmware>(config, std::move(sensor));
    }

private:
    int docks_ = 0;
};

// ---- address blocks -----------------------------------------------------------------------------

TEST_F(V1AutoconfigSteps, AddressBlocksOfBothRadiosFollowTheChannel) {
    struct Case {
        uint32_t channel;
        bool a;
        uint32_t block;
    };
    // Each case pairs a channel and radio with the block it must produce; channels 0 and 94 sit at
    // the ends of the range.
    const Case cases[] = {{80, true, 0xF050BA50u},  {80, false, 0xF014A514u}, {13, true, 0xF00DBA0Du},
                          {13, false, 0xF003E503u}, {0, true, 0xF000BA00u},   {94, false, 0xF017A517u}};
    for (const Case& c : cases) {
        EXPECT_EQ(wmtk_get_block_for_channel_number(c.channel, c.a), c.block) << c.channel << " " << c.a;
    }
    // The block generator logs each block it produces, checked here for channel 80.
    EXPECT_NE(log_text().find("Generating block for channel 80 0xF050BA50\n"), std::string::npos);
}

// ---- radio set-up -------------------------------------------------------------------------------

TEST_F(V1AutoconfigSteps, RadioSetUpSendsTheStoredPlanWithTheGivenPipeCounts) {
    auto& fw = add_ap1();
    connect_ap1s(1);
    auto& c = ctx()->ap_handle_list[0].ap_configuration;
    c.radio1_channel = 95;  // the highest channel a radio takes
    c.radio2_channel = 7;
    c.address_blockA = 0xF05FBA5Fu;
    c.address_blockB = 0xF017E517u;
    // The call sends the stored channels and blocks with 3 pipes on radio 1 and 2 on radio 2, then
    // applies them once.
    ASSERT_EQ(wmtk_configure_accesspoint(&ctx()->ap_handle_list[0], 3, 2), 0);
    EXPECT_EQ(fw.state().channels, (std::array<uint32_t, 2>{95, 7}));
    EXPECT_EQ(fw.state().blocks, (std::array<uint32_t, 2>{0xF05FBA5Fu, 0xF017E517u}));
    EXPECT_EQ(fw.state().pipe_counts, (std::array<uint32_t, 2>{3, 2}));
    EXPECT_EQ(fw.state().applies, 1);
    EXPECT_NE(log_text().find("Initializing wireless access point...\n"), std::string::npos);
    EXPECT_EQ(wmtk_configure_accesspoint(nullptr, 3, 3), WMTK_NULL_PARAMETER_ERROR);
}

TEST_F(V1AutoconfigSteps, RadioSetUpIsTriedThreeTimes) {
    struct Case {
        int device_failures;  // set-ups whose channel request the device refuses
        uint8_t channel;
        int status;
        int applies;
    };
    const Case cases[] = {
        {0, 96, WMTK_INVALID_PARAM, 0},  // refused by the kit on every try, nothing sent
        {2, 80, WMTK_OK, 1},             // the third try goes through
        {3, 80, 2000 + 9, 0},            // the device refuses all three (a stalled request)
    };
    auto& fw = add_ap1();
    connect_ap1s(1);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.device_failures);
        fw.state().applies = 0;
        bus().clear_transcript();
        auto& c = ctx()->ap_handle_list[0].ap_configuration;
        c.radio1_channel = k.channel;
        // Radio 2 is placed 7 above radio 1 modulo 95, as in the channel plan, so 80 gives 87 and
        // 96 gives 8.
        c.radio2_channel = static_cast<uint8_t>((k.channel + 7) % 95);
        // A stalled request costs the kit three attempts before the set-up fails.
        if (k.device_failures > 0) fw.stall(WMTK_AP_VENDOR_REQUEST_RADIO_CHANNELS, 0, 3 * k.device_failures);
        const size_t log_before = log_text().size();
        EXPECT_EQ(wmtk_configure_accesspoint(&ctx()->ap_handle_list[0], 3, 3), k.status);
        EXPECT_EQ(fw.state().applies, k.applies);
        const std::string log = log_text().substr(log_before);
        // However many tries were made, a failed set-up logs its failure once.
        EXPECT_EQ(count_of(log, "Failed to initialize wireless access point\n"), k.status == 0 ? 0u : 1u);
        if (k.channel > 95) {
            // The kit's own channel check runs on each of the three tries and logs each time.
            EXPECT_EQ(count_of(log, "Wireless channels cannot be > 95"), 3u);
            EXPECT_TRUE(controls().empty());
        }
    }
}

// ---- synchronisation cable ----------------------------------------------------------------------

TEST_F(V1AutoconfigSteps, CableTestStopsResetsPulsesOnceAndReadsEveryCounter) {
    cabled_aps(2);
    const uint64_t start = now_ms();
    ASSERT_EQ(wmtk_ap_verify_synchornization_cable(handle()), 0);
    // Both access points stop PWM and reset their counters first, then access point 0 sends 100
    // pulses and each counter is read once.
    EXPECT_EQ(controls(),
              (std::vector<std::string>{"ap0 OUT 8 v0 i0", "ap0 OUT 11 v0 i0", "ap1 OUT 8 v0 i0", "ap1 OUT 11 v0 i0",
                                        "ap0 OUT 10 v0 i100", "ap0 IN 11 v0 i0", "ap1 IN 11 v0 i0"}));
    EXPECT_GE(now_ms() - start, 49u);
    EXPECT_NE(log_text().find("Stopping pwm mode on ap index number 1\n"), std::string::npos);
}

TEST_F(V1AutoconfigSteps, SingleAccessPointCountsItsOwnPulses) {
    add_ap1();  // on no shared cable: its input hears its own output
    connect_ap1s(1);
    EXPECT_EQ(wmtk_ap_verify_synchornization_cable(handle()), 0);
}

TEST_F(V1AutoconfigSteps, CableFaultsEndTheTestWith25AfterFiveReads) {
    struct Case {
        const char* what;
        bool on_cable;
        uint64_t missed;
        unsigned count;
    };
    // A counter short by one reads 99, and an access point off the cable hears no pulses and reads
    // 0.
    const Case cases[] = {{"counter short by one", true, 1, 99}, {"off the cable", false, 0, 0}};
    std::vector<AccessPointV1Firmware*> aps = cabled_aps(2);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        aps[1]->state().on_sync_cable = k.on_cable;
        aps[1]->state().pulses_missed = k.missed;
        bus().clear_transcript();
        const uint64_t start = now_ms();
        EXPECT_EQ(wmtk_ap_verify_synchornization_cable(handle()), WMTK_SYNC_LINE_ERROR);
        // Five reads of the second counter, each followed by a 49 ms pause, and nothing after them.
        const std::vector<std::string> sent = controls();
        ASSERT_GE(sent.size(), 6u);
        EXPECT_EQ(std::vector<std::string>(sent.end() - 6, sent.end()),
                  (std::vector<std::string>{"ap0 IN 11 v0 i0", "ap1 IN 11 v0 i0", "ap1 IN 11 v0 i0", "ap1 IN 11 v0 i0",
                                            "ap1 IN 11 v0 i0", "ap1 IN 11 v0 i0"}));
        // The bound of 6 × 49 = 294 ms covers the first wait plus one pause after each of the five
        // reads.
        EXPECT_GE(now_ms() - start, 6u * 49u);
        EXPECT_NE(log_text().find("AP index number 1 returned " + std::to_string(k.count) +
                                  " sync counts, expected to get 100\n"),
                  std::string::npos);
    }
}

TEST_F(V1AutoconfigSteps, CableTestReturnsAFailedRequestsStatus) {
    std::vector<AccessPointV1Firmware*> aps = cabled_aps(2);
    // A stalled request costs the kit three attempts before the read fails.
    aps[1]->state().failing_counter_reads = 3;
    EXPECT_EQ(wmtk_ap_verify_synchornization_cable(handle()), 2009);
    EXPECT_NE(log_text().find("Failed to get sync pulse counter on AP 1, r=2009"), std::string::npos);
    // Next, the start of 100 pulses on access point 0 and then the PWM stop on access point 1 are
    // stalled in turn; each also returns 2009 and logs which step failed.
    aps[0]->stall(WMTK_AP_VENDOR_REQUEST_START_N_PWM_OUTPUTS, 100, 3);
    EXPECT_EQ(wmtk_ap_verify_synchornization_cable(handle()), 2009);
    EXPECT_NE(log_text().find("Failed to start 100 PWM outputs on access point 0\n"), std::string::npos);
    aps[1]->stall(WMTK_AP_VENDOR_REQUEST_PWM_OUTPUT, 0, 3);
    EXPECT_EQ(wmtk_ap_verify_synchornization_cable(handle()), 2009);
    EXPECT_NE(log_text().find("Failed to stop PWM on access point 1\n"), std::string::npos);

    EXPECT_EQ(wmtk_ap_verify_synchornization_cable(nullptr), WMTK_NULL_PARAMETER_ERROR);
    int not_a_context = 0;
    EXPECT_EQ(wmtk_ap_verify_synchornization_cable(&not_a_context), WMTK_INVALID_CONTEXT_HANDLE);
}

// ---- dock poll ----------------------------------------------------------------------------------

TEST_F(V1AutoconfigSteps, PollCountsAnsweringSensorsAndReports58ForASilentOne) {
    // Dock 1001 is empty and its link stays silent; dock 1002 holds sensor 4242.
    add_dock(false);
    add_dock(true, 4242);
    int32_t count = -1;
    // The poll carries on past the silent dock, counts the one answering sensor and returns 58 for
    // the silent one.
    EXPECT_EQ(wmtk_ctx_poll_for_attached_sensors(handle(), &count), WMTK_UNABLE_TO_PING_MONITOR_ERROR);
    EXPECT_EQ(count, 1);
    const std::string log = log_text();
    EXPECT_NE(log.find("Unable to ping monitor on dock 1001 even though forwarding is enabled.\n"), std::string::npos);
    EXPECT_NE(log.find("Got monitor id as 4242\n"), std::string::npos);
    EXPECT_NE(log.find("Encountered last dock at index 2"), std::string::npos);
    // After the poll, no sensor slot keeps an open device handle.
    for (const per_device_info_t& slot : ctx()->sensor_list) EXPECT_EQ(slot.sensor_handle.devh, nullptr);
}

TEST_F(V1AutoconfigSteps, PollPassesOverAStationThatDoesNotForward) {
    // A dock that holds a sensor but has forwarding off is skipped without being pinged.
    add_dock(true).state().data_forwarding = 0;
    int32_t count = -1;
    EXPECT_EQ(wmtk_ctx_poll_for_attached_sensors(handle(), &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_NE(log_text().find("Data forwarding on dock ID 1001 is not enabled, skipping...\n"), std::string::npos);
    EXPECT_EQ(log_text().find("Pinging vesk number"), std::string::npos);
    // A null count pointer is refused as a null parameter.
    EXPECT_EQ(wmtk_ctx_poll_for_attached_sensors(handle(), nullptr), WMTK_NULL_PARAMETER_ERROR);
}

}  // namespace
}  // namespace wmtk_test
