// Context settings, metadata, lookups, access point pass-throughs and the requested device state.
#include <cstring>
#include <string>
#include <vector>

#include "support/context_emu_fixture.h"
#include "foundation/wmtk_record.h"

namespace wmtk_test {
namespace {

// put_ids fills slots from 0 in order, each with the id in both places and the SD card on. An id
// of 0 leaves that slot empty for the lookups below.
class ContextSettings : public ContextEmuTest {
protected:
    void put_ids(std::initializer_list<uint32_t> ids) {
        uint32_t s = 0;
        for (uint32_t id : ids) {
            ctx()->sensor_list[s].discovered_device_id_data.device_id = id;
            ctx()->sensor_list[s].sensor_handle.device_info.device_id = id;
            ctx()->sensor_list[s].sensor_handle.device_info.sd_card_enabled_flag = true;
            ++s;
        }
    }
};

// One table drives the three setters. 900 s is accepted and 901 refused, while 0xFFFF passes as no
// limit. Values that would wrap the 16-bit store are refused, milliseconds are truncated to whole
// seconds, and a slot without an SD card caps the value at 3 s. A refusal returns 1 and keeps the
// previous 77.
TEST_F(ContextSettings, MaximumDelayRuleAndWhatReachesTheAccessPoints) {
    auto& ap0 = add_ap1();
    auto& ap1 = add_ap1();
    connect_ap1s(2);
    struct Case {
        const char* name;
        bool sd_off;  // slot 1 records to no SD card
        int form;     // 0: 16-bit seconds, 1: 32-bit seconds, 2: milliseconds
        uint32_t value;
        int status;
        uint16_t stored;  // 0: unchanged (the previous 77 stays)
    };
    const Case cases[] = {
        {"900 accepted", false, 0, 900, 0, 900},
        {"901 refused", false, 0, 901, 1, 0},
        {"no limit", false, 0, 0xFFFF, 0, 0xFFFF},
        {"65,536 s would wrap to 0", false, 1, 65536, 1, 0},
        {"65,536,000 ms would wrap to 0", false, 2, 65'536'000, 1, 0},
        {"2,500 ms is 2 s", false, 2, 2500, 0, 2},
        {"no SD card caps 10", true, 0, 10, 0, 3},
        {"no SD card keeps 3", true, 0, 3, 0, 3},
        {"no SD card caps no limit", true, 1, 0xFFFF, 0, 3},
        {"no SD card keeps 2", true, 0, 2, 0, 2},
    };
    for (const Case& c : cases) {
        // Reset in every case, since an earlier case may have switched slot 1's card off.
        put_ids({5, 6});
        ctx()->sensor_list[1].sensor_handle.device_info.sd_card_enabled_flag = !c.sd_off;
        // Writing 77 into the context and both access points makes an unchanged value visible.
        ctx()->max_data_delay_seconds = 77;
        ap0.state().max_latency_seconds = 77;
        ap1.state().max_latency_seconds = 77;
        bus().clear_transcript();
        log_text();
        int r = -1;
        switch (c.form) {
            case 0: r = wmtk_ctx_set_max_sample_delay_seconds(handle(), static_cast<uint16_t>(c.value)); break;
            case 1: r = wmtk_set_max_sample_delay_seconds(handle(), c.value); break;
            // For example, 2,500 ms stores 2 s, and 65,536,000 ms is refused because 65,536 s does
            // not fit in 16 bits.
            default: r = wmtk_set_max_sample_delay_ms(handle(), c.value); break;
        }
        EXPECT_EQ(r, c.status) << c.name;
        const uint16_t expected = c.stored == 0 ? 77 : c.stored;
        EXPECT_EQ(ctx()->max_data_delay_seconds, expected) << c.name;
        // A refused value reaches no access point.
        if (c.status != 0) {
            EXPECT_TRUE(controls().empty()) << c.name;
            continue;
        }
        // The value sent is the stored one after capping, e.g. "v3 i0" for the no-SD-card case
        // that asked for 10. It goes to ap0 and then to ap1.
        const std::string v = "v" + std::to_string(expected) + " i0";
        EXPECT_EQ(controls(), (std::vector<std::string>{"ap0 OUT 23 " + v, "ap1 OUT 23 " + v})) << c.name;
    }
    EXPECT_NE(log_text().find("Max delay seconds must not be greater then 15 minutes\n"), std::string::npos);

    uint32_t ms = 0;
    ctx()->max_data_delay_seconds = 0xFFFF;
    ASSERT_EQ(wmtk_get_max_sample_delay_ms(handle(), &ms), 0);
    // The getter multiplies by 1000 and does not treat 0xFFFF specially: 65,535 × 1000.
    EXPECT_EQ(ms, 65'535'000u);
    EXPECT_EQ(wmtk_get_max_sample_delay_ms(handle(), nullptr), WMTK_NULL_PARAMETER_ERROR);
    uint16_t seconds = 0;
    ASSERT_EQ(wmtk_ctx_get_max_sample_delay_seconds(handle(), &seconds), 0);
    EXPECT_EQ(seconds, 0xFFFF);
}

// ap0 stalls control 23 on every attempt. The setter returns non-zero, yet the context keeps 30
// and ap1 still receives it.
TEST_F(ContextSettings, LastAccessPointFailureIsReportedAndTheRestStillReceiveTheValue) {
    auto& ap0 = add_ap1();
    auto& ap1 = add_ap1();
    connect_ap1s(2);
    ap0.stall(23, 0);  // every attempt
    EXPECT_NE(wmtk_ctx_set_max_sample_delay_seconds(handle(), 30), 0);
    EXPECT_EQ(ctx()->max_data_delay_seconds, 30);
    EXPECT_EQ(ap1.state().max_latency_seconds, 30u);
}

TEST_F(ContextSettings, ErrorModeAndOrientationModel) {
    EXPECT_EQ(wmtk_ctx_set_error_handling_mode(handle(), 1), 0);
    // Mode 1 selects returning partial records; mode 2 is refused and leaves mode 1 in place.
    EXPECT_EQ(ctx()->error_handling_behavior, WMTKE_EHB_RETURN_PARTIAL_RECORD);
    EXPECT_EQ(wmtk_ctx_set_error_handling_mode(handle(), 2), WMTK_INVALID_PARAM);
    EXPECT_EQ(ctx()->error_handling_behavior, WMTKE_EHB_RETURN_PARTIAL_RECORD);
    put_ids({9});
    ASSERT_EQ(wmtk_ctx_set_orientation_model(handle(), static_cast<wmtk_orientation_model_t>(2)), 0);
    // Every slot gets the model, not only slot 0 with id 9.
    for (const per_device_info_t& slot : ctx()->sensor_list)
        EXPECT_EQ(slot.discovered_device_id_data.orientation_info.model, 2u);
}

// Slot 1 holds id 0, a gap between ids 11 and 13.
TEST_F(ContextSettings, LookupsBetweenIdsSlotsAndAccessPoints) {
    put_ids({11, 0, 13});
    uint32_t list[5] = {7, 7, 7, 7, 7};
    ASSERT_EQ(wmtk_ctx_get_device_id_list(handle(), list, 5), 0);
    // The id list ends at the first zero id and zero-fills the rest of the five entries. The
    // sensor count below is still 2, which includes 13 past the gap.
    EXPECT_EQ(std::vector<uint32_t>(list, list + 5), (std::vector<uint32_t>{11, 0, 0, 0, 0}));
    uint32_t n = 0;
    ASSERT_EQ(wmtk_ctx_get_expected_number_of_sensors2(handle(), &n), 0);
    EXPECT_EQ(n, 2u);

    EXPECT_EQ(wmtk_ctx_get_device_id_by_index(handle(), 2), 13);
    EXPECT_EQ(wmtk_ctx_get_device_id_by_index(handle(), 1), 0);
    // An out-of-range index and a null handle both return the negated null-parameter code.
    EXPECT_EQ(wmtk_ctx_get_device_id_by_index(handle(), 36), -WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_ctx_get_device_id_by_index(nullptr, 0), -WMTK_NULL_PARAMETER_ERROR);

    uint32_t index = 99;
    ASSERT_EQ(wmtk_ctx_get_device_index_by_id3(handle(), 13, &index), 0);
    EXPECT_EQ(index, 2u);
    log_text();
    // Id 0 is not matched even though slot 1 holds it; the failure logs the known ids from slot 0
    // through slot 35.
    EXPECT_EQ(wmtk_ctx_get_device_index_by_id3(handle(), 0, &index), WMTK_DEVICE_NOT_FOUND);
    const std::string log = log_text();
    EXPECT_NE(log.find("failed to get device index by id, 0\n"), std::string::npos);
    EXPECT_NE(log.find("Known ID 0: 11\n"), std::string::npos);
    EXPECT_NE(log.find("Known ID 35: 0\n"), std::string::npos);

    ctx()->sensor_list[2].sensor_handle.device_info.timezone = -5;
    wmtk_device_info_t info;
    ASSERT_EQ(wmtk_ctx_get_device_info(handle(), 13, &info), 0);
    EXPECT_EQ(info.device_id, 13u);
    EXPECT_EQ(info.timezone, -5);
    EXPECT_EQ(wmtk_ctx_get_device_info(handle(), 14, &info), WMTK_DEVICE_NOT_FOUND);
    EXPECT_EQ(info.device_id, 0u);  // zeroed before the search

    // With two configured access points, index 1 gives its configured id. Indexes -1 and 2 are out
    // of range, and -1 also gets its own log line.
    ctx()->num_configured_aps = 2;
    ctx()->ap_handle_list[1].ap_configuration.id = 4242;
    uint32_t ap_id = 0;
    ASSERT_EQ(wmtk_ctx_get_ap_id_for_ap_index(handle(), 1, &ap_id), 0);
    EXPECT_EQ(ap_id, 4242u);
    EXPECT_EQ(wmtk_ctx_get_ap_id_for_ap_index(handle(), -1, &ap_id), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_ctx_get_ap_id_for_ap_index(handle(), 2, &ap_id), WMTK_INVALID_PARAM);
    EXPECT_NE(log_text().find("ap_index param must be >= 0\n"), std::string::npos);
    EXPECT_EQ(wmtk_ctx_get_num_access_points_found(handle()), 2);
    // A null handle counts no access points.
    EXPECT_EQ(wmtk_ctx_get_num_access_points_found(nullptr), 0);
    ctx()->num_configured_aps = 0;

    // Only the low 16 bits reach the getter: 0x10014 & 0xFFFF = 0x14 = 20.
    ctx()->expected_sync_delta = 0x10014;
    uint16_t step = 0;
    ASSERT_EQ(wmtk_ctx_get_expected_sync_delta(handle(), &step), 0);
    EXPECT_EQ(step, 20);
}

TEST_F(ContextSettings, MetadataNumbersAndTexts) {
    put_ids({11, 0, 13});
    // Metadata calls find the slot by device id, so id 0 finds slot 1, the first empty one.
    ASSERT_EQ(wmtk_ctx_set_metadeta_uint32(handle(), 13, 5), 0);
    ASSERT_EQ(wmtk_ctx_set_metadeta_uint32(handle(), 0, 6), 0);  // the first empty slot
    EXPECT_EQ(ctx()->sensor_list[1].user_meta_data_uint32_list, 6u);
    EXPECT_EQ(wmtk_ctx_get_metadata_uint32(handle(), 13), 5u);
    // An unknown id reads as 0 but cannot be set.
    EXPECT_EQ(wmtk_ctx_get_metadata_uint32(handle(), 99), 0u);
    EXPECT_EQ(wmtk_ctx_set_metadeta_uint32(handle(), 99, 1), WMTK_INVALID_PARAM);

    ASSERT_EQ(wmtk_ctx_set_metadata_string(handle(), 11, "left wrist"), 0);
    EXPECT_STREQ(wmtk_ctx_get_metadata_string(handle(), 11), "left wrist");
    const std::string long_text(80, 'x');
    ASSERT_EQ(wmtk_ctx_set_metadata_string(handle(), 11, long_text.c_str()), 0);
    // An 80-character string is cut to 63 characters.
    EXPECT_EQ(std::string(wmtk_ctx_get_metadata_string(handle(), 11)), std::string(63, 'x'));
    // When no slot has id 99, the getter gives a null pointer rather than an empty string.
    EXPECT_EQ(wmtk_ctx_get_metadata_string(handle(), 99), nullptr);
    EXPECT_EQ(wmtk_ctx_set_metadata_string(handle(), 99, "a"), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_ctx_set_metadata_string(handle(), 11, nullptr), WMTK_NULL_PARAMETER_ERROR);
}

// The lookup searches the most recent row, here record 4, by serial number. On a miss the output
// is overwritten with an empty record, which the 0xAB fill makes visible.
TEST_F(ContextSettings, ExtractFromTheMostRecentSet) {
    wmtk_record_t& rec = ctx()->most_recent_list.data_records[4];
    rec.device_info_serial_number = 21;
    rec.sync_val64 = 1234;
    wmtk_record_t out;
    std::memset(&out, 0xAB, sizeof out);
    ASSERT_EQ(wmtk_ctx_extract_data_by_device_id(handle(), 21, &out), 0);
    EXPECT_EQ(out.sync_val64, 1234u);
    std::memset(&out, 0xAB, sizeof out);
    EXPECT_EQ(wmtk_ctx_extract_data_by_device_id(handle(), 22, &out), WMTK_NO_MORE_DATA);
    wmtk_record_t empty;
    wmtk_record_init_empty(&empty);
    EXPECT_EQ(std::memcmp(&out, &empty, sizeof out), 0);
    EXPECT_EQ(wmtk_ctx_extract_data_by_device_id(handle(), 21, nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_ctx_extract_data_by_device_id(nullptr, 21, &out), WMTK_NULL_PARAMETER_ERROR);
}

// A freed handle yields 16 in each return form: 16 for status and unsigned returns, -16 for signed
// ids and counts, and null for the string getter.
TEST_F(ContextSettings, FreedContextIsRefusedByEveryFormOfCall) {
    wmtk_ctx_t stale = free_context();
    uint32_t n = 0;
    wmtk_record_t rec;
    EXPECT_EQ(wmtk_ctx_get_metadata_uint32(stale, 0), 16u);
    EXPECT_EQ(wmtk_ctx_get_device_id_by_index(stale, 0), -16);
    EXPECT_EQ(wmtk_ctx_get_num_access_points_found(stale), -16);
    EXPECT_EQ(wmtk_ctx_get_metadata_string(stale, 0), nullptr);
    EXPECT_EQ(wmtk_ctx_get_expected_number_of_sensors2(stale, &n), 16);
    EXPECT_EQ(wmtk_ctx_extract_data_by_device_id(stale, 1, &rec), 16);
    EXPECT_EQ(wmtk_ctx_set_requested_device_states(stale, WMTK_DS_RUN), 16);
    EXPECT_EQ(wmtk_ctx_get_all_ap_debug_info(stale), 16);
    EXPECT_EQ(wmtk_ctx_set_max_sample_delay_seconds(stale, 5), 16);
    // 100,000,000 ms is above the 65,536,000 ms refused earlier with 1, so the freed-handle check
    // runs before the range check.
    EXPECT_EQ(wmtk_set_max_sample_delay_ms(stale, 100'000'000), 16);
}

// There are two first-generation access points with ids 100 and 200. ap1 maps pipe 2 to monitor 31
// and reports latency 77 for that pipe.
TEST_F(ContextSettings, AccessPointPassThroughsFindTheirAccessPoint) {
    auto& ap0 = add_ap1();
    auto& ap1 = add_ap1();
    ap0.state().id = 100;
    ap1.state().id = 200;
    ap1.state().pipe_mappings = {0, 0, 31, 0, 0, 0};
    ap1.state().monitor_latency[2] = 77;
    ap1.state().pins[2] = 1234;
    connect_ap1s(2);
    // Each access point's id, board version and pipe mappings are copied into the context, where
    // the id and monitor lookups below find them.
    for (uint32_t i = 0; i < 2; ++i) {
        auto& c = ctx()->ap_handle_list[i].ap_configuration;
        ASSERT_EQ(wmtk_ap_get_id_and_board_version(&ctx()->ap_handle_list[i], &c.id, &c.board_version), 0);
        ASSERT_EQ(wmtk_ap_get_pipe_mappings(&ctx()->ap_handle_list[i], c.pipe_mappings), 0);
    }
    uint32_t value = 9;
    // Access point 200 is found, but the sync box query is refused as unsupported.
    EXPECT_EQ(wmtk_ctx_ap_sync_box_query(handle(), 200, 0, &value), WMTK_UNSUPPORTED_COMMAND);
    ASSERT_EQ(wmtk_ctx_ap_sync_box_attached(handle(), 200, &value), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(wmtk_ctx_ap_sync_box_attached(handle(), 200, nullptr), WMTK_NULL_PARAMETER_ERROR);
    log_text();
    // No access point has id 300, and each pass-through logs its own message.
    EXPECT_EQ(wmtk_ctx_ap_sync_box_attached(handle(), 300, &value), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_ctx_ap_get_io_value(handle(), 300, WMTK_AP_ANALOG_IN_0, &value), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_ctx_ap_set_io_value(handle(), 300, 0, 1), WMTK_INVALID_PARAM);
    std::string log = log_text();
    EXPECT_NE(log.find("Unable to locate AP 300 while getting querying sync box attached\n"), std::string::npos);
    EXPECT_NE(log.find("Unable to locate AP 300 while getting GPIO value\n"), std::string::npos);
    EXPECT_NE(log.find("Unable to locate AP 300 while setting GPIO value\n"), std::string::npos);

    bus().clear_transcript();
    uint64_t latency = 0;
    // Monitor 31 resolves to ap1, and one IN request on control 23 fetches the latency. Unmapped
    // monitor 32 is refused.
    ASSERT_EQ(wmtk_ctx_get_monitor_latency(handle(), 31, &latency), 0);
    EXPECT_EQ(latency, 77u);
    EXPECT_EQ(controls(), (std::vector<std::string>{"ap1 IN 23 v0 i3"}));
    EXPECT_EQ(wmtk_ctx_get_monitor_latency(handle(), 32, &latency), WMTK_INVALID_PARAM);
    EXPECT_NE(log_text().find("Unable to find pipe mapping for monitor id 32 in context\n"), std::string::npos);
}

// Indexes 2 and -1 are refused before any transfer. Halting all access points sends 31 with 1 to
// each, waits at least 3 s but under 3.1 s, then sends 31 with 0 to each. Halting only ap1 still
// ends by sending 0 to both, and RUN sends only the zeros.
TEST_F(ContextSettings, HaltLastsThreeSecondsOnEveryFirstGenerationAccessPoint) {
    auto& ap0 = add_ap1();
    auto& ap1 = add_ap1();
    connect_ap1s(2);
    EXPECT_EQ(wmtk_ctx_set_requested_device_state(handle(), WMTK_DS_HALT, 2), WMTK_INVALID_PARAM);
    EXPECT_EQ(wmtk_ctx_set_requested_device_state(handle(), WMTK_DS_HALT, -1), WMTK_INVALID_PARAM);
    EXPECT_TRUE(bus().transcript().empty());
    EXPECT_NE(log_text().find("AP index 2 is invalid, num configured APs is 2\n"), std::string::npos);

    ASSERT_EQ(wmtk_ctx_set_requested_device_states(handle(), WMTK_DS_HALT), 0);
    EXPECT_EQ(controls(), (std::vector<std::string>{"ap0 OUT 31 v1 i0", "ap1 OUT 31 v1 i0", "ap0 OUT 31 v0 i0",
                                                    "ap1 OUT 31 v0 i0"}));
    const auto& t = bus().transcript();
    EXPECT_GE(t[2].time_us - t[1].time_us, 3'000'000u);
    EXPECT_LT(t[2].time_us - t[1].time_us, 3'100'000u);
    // Both emulated access points end in requested state 0.
    EXPECT_EQ(ap0.state().requested_device_state, 0u);
    EXPECT_EQ(ap1.state().requested_device_state, 0u);

    bus().clear_transcript();
    ASSERT_EQ(wmtk_ctx_set_requested_device_state(handle(), WMTK_DS_HALT, 1), 0);
    EXPECT_EQ(controls(), (std::vector<std::string>{"ap1 OUT 31 v1 i0", "ap0 OUT 31 v0 i0", "ap1 OUT 31 v0 i0"}));
    bus().clear_transcript();
    ASSERT_EQ(wmtk_ctx_set_requested_device_states(handle(), WMTK_DS_RUN), 0);
    EXPECT_EQ(controls(), (std::vector<std::string>{"ap0 OUT 31 v0 i0", "ap1 OUT 31 v0 i0"}));
}

// On second-generation access points, halt takes at least 3000 ms by now_ms() and sends a wireless
// power off text to each access point in order. RUN sends no text.
TEST_F(ContextSettings, HaltOnSecondGenerationPowersTheRadiosOff) {
    bus().add<AccessPointV2Firmware>();
    bus().add<AccessPointV2Firmware>();
    connect_ap2s(2);
    const uint64_t before = now_ms();
    ASSERT_EQ(wmtk_ctx_set_requested_device_states(handle(), WMTK_DS_HALT), 0);
    EXPECT_GE(now_ms() - before, 3000u);
    std::vector<std::string> sent;
    for (const std::string& t : texts())
        if (t.find("wireless power off") != std::string::npos) sent.push_back(t.substr(0, 3));
    EXPECT_EQ(sent, (std::vector<std::string>{"ap0", "ap1"}));
    bus().clear_transcript();
    ASSERT_EQ(wmtk_ctx_set_requested_device_states(handle(), WMTK_DS_RUN), 0);
    EXPECT_TRUE(texts().empty());
}

}  // namespace
}  // namespace wmtk_test
