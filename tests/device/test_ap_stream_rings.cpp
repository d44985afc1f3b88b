// The access point's clock model, event rings, batch peek and packet-type texts.
#include <string>

#include "device/wmtk_ap_stream.h"
#include "test_ap_fixture.h"

namespace wmtk::aptest {
namespace {

using ApStreamRings = ApTest;

// The fixture's virtual clock stands at 1.7e9 s: the host's sync value is 1.7e9 * 2560.
constexpr uint64_t kHostSyncNow = 1'700'000'000ull * 2560u;

TEST_F(ApStreamRings, ClockModifierIsTheAccessPointEstimateMinusTheHostClock) {
    // 100 ms of processing is 256 counts on top of the access point's value.
    ASSERT_EQ(wmtk_ap_update_sync_clock_modifier(ap(), kHostSyncNow + 1000, 100), 0);
    EXPECT_EQ(ap()->current_ap_sync_value_64, kHostSyncNow + 1000);
    EXPECT_EQ(ap()->sync_value_clock_modifier, 1256);
    // An access point behind the host gives a negative modifier; the log names new, old and old - new.
    ASSERT_EQ(wmtk_ap_update_sync_clock_modifier(ap(), kHostSyncNow - 500, 0), 0);
    EXPECT_EQ(ap()->sync_value_clock_modifier, -500);
    EXPECT_NE(log_text().find("Updated sync value clock modifier to -500 from 1256, delta = 1756\n"),
              std::string::npos);
    // Processing time converts with truncation: 1 ms is 2.56 counts.
    ASSERT_EQ(wmtk_ap_update_sync_clock_modifier(ap(), kHostSyncNow, 1), 0);
    EXPECT_EQ(ap()->sync_value_clock_modifier, 2);
    EXPECT_EQ(wmtk_ap_update_sync_clock_modifier(nullptr, 0, 0), WMTK_NULL_PARAMETER_ERROR);
}

TEST_F(ApStreamRings, FullRingsRefuseTheNewEventAndKeepTheUnreadOnes) {
    // Each ring holds one entry less than its length; the next event is refused with 6.
    wmtk_external_sync_data_t sync{};
    for (int i = 0; i < WMTK_AP_SYNC_ARRAY_LENGTH - 1; ++i) {
        sync.sync_value = static_cast<uint64_t>(i);
        ASSERT_EQ(wmtk_ap_enqueue_sync_event(ap(), &sync), 0) << i;
    }
    EXPECT_EQ(wmtk_ap_enqueue_sync_event(ap(), &sync), WMTK_STATUS_ERROR);
    EXPECT_NE(log_text().find("External sync event data array is full"), std::string::npos);
    EXPECT_EQ(ap()->sync_data_array[748].sync_value, 748u);

    wmtk_button_data_t button{};
    for (int i = 0; i < WMTK_AP_BUTTON_ARRAY_LENGTH - 1; ++i) {
        ASSERT_EQ(wmtk_ap_enqueue_button_event(ap(), &button), 0) << i;
    }
    EXPECT_EQ(wmtk_ap_enqueue_button_event(ap(), &button), WMTK_STATUS_ERROR);

    wmtk_vesk_event_packet_t event{};
    for (uint32_t i = 0; i < WMTK_AP_VESK_EVENT_ARRAY_LENGTH - 1; ++i) {
        event.device_id = i + 1;
        ASSERT_EQ(wmtk_ap_enqueue_vesk_event(ap(), &event), 0) << i;
    }
    event.device_id = 1000;
    EXPECT_EQ(wmtk_ap_enqueue_vesk_event(ap(), &event), WMTK_STATUS_ERROR);
    // The refused event overwrote nothing and the ring does not look empty.
    EXPECT_EQ(ap()->vesk_event_data_array_head, 99);
    EXPECT_EQ(uint32_t{ap()->vesk_event_packet_data_array[0].device_id}, 1u);
    // Once the consumer takes one, there is room again.
    ap()->vesk_event_data_array_tail = 1;
    EXPECT_EQ(wmtk_ap_enqueue_vesk_event(ap(), &event), 0);
    EXPECT_EQ(ap()->vesk_event_data_array_head, 0);
    EXPECT_EQ(uint32_t{ap()->vesk_event_packet_data_array[99].device_id}, 1000u);
}

TEST_F(ApStreamRings, RangingRingHandsOutInOrderAndDropsItsOldestWhenFull) {
    wmtk_ranging_sample_t out{};
    EXPECT_EQ(wmtk_ap_get_next_ranging_record(ap(), &out), WMTK_NO_MORE_DATA);
    wmtk_ranging_sample_t s{};
    for (uint64_t i = 0; i < WMTK_AP_RANGING_ARRAY_LENGTH; ++i) {
        s.sync_val64 = i;
        ASSERT_EQ(wmtk_ap_enqueue_ranging_sample(ap(), &s), 0);
    }
    // 750 written into a ring that holds 749: sample 0 was dropped with the warning.
    const std::string log = log_text();
    const std::string warning = "Discarding ranging data as it is not being used...\n";
    EXPECT_NE(log.find(warning), std::string::npos);
    EXPECT_EQ(log.find(warning), log.rfind(warning));
    for (uint64_t i = 1; i < WMTK_AP_RANGING_ARRAY_LENGTH; ++i) {
        ASSERT_EQ(wmtk_ap_get_next_ranging_record(ap(), &out), 0);
        ASSERT_EQ(out.sync_val64, i);
    }
    EXPECT_EQ(wmtk_ap_get_next_ranging_record(ap(), &out), WMTK_NO_MORE_DATA);
    EXPECT_EQ(wmtk_ap_get_next_ranging_record(ap(), nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_ap_get_next_ranging_record(nullptr, &out), WMTK_NULL_PARAMETER_ERROR);
}

TEST_F(ApStreamRings, IndicesOutsideARingEmptyItInsteadOfAddressingBeyondIt) {
    // As a damaged context image would restore them.
    ap()->sync_data_array_head = 5000;
    ap()->ranging_data_array_start_idx = -7;
    wmtk_external_sync_data_t sync{};
    EXPECT_EQ(wmtk_ap_enqueue_sync_event(ap(), &sync), 0);
    EXPECT_EQ(ap()->sync_data_array_head, 1);
    EXPECT_EQ(ap()->sync_data_array_tail, 0);
    wmtk_ranging_sample_t out{};
    EXPECT_EQ(wmtk_ap_get_next_ranging_record(ap(), &out), WMTK_NO_MORE_DATA);
    EXPECT_NE(log_text().find("lie outside its 750 entries"), std::string::npos);
}

TEST_F(ApStreamRings, PeekReadsTheBatchStartWithoutTakingIt) {
    uint64_t sync = 99;
    // A fresh handle (both indices 0) reports the zeroed first record.
    ASSERT_EQ(wmtk_ap_peek_next_sync_value(ap(), &sync), 0);
    EXPECT_EQ(sync, 0u);
    ap()->data_array[3].sync_val64 = 0x1234;
    ap()->data_array_start_idx = 3;
    ap()->data_array_end_idx = 5;
    ASSERT_EQ(wmtk_ap_peek_next_sync_value(ap(), &sync), 0);
    EXPECT_EQ(sync, 0x1234u);
    EXPECT_EQ(ap()->data_array_start_idx, 3);
    ap()->data_array_start_idx = -1;
    EXPECT_EQ(wmtk_ap_peek_next_sync_value(ap(), &sync), WMTK_NO_MORE_DATA);
    ap()->data_array_start_idx = 750;
    EXPECT_EQ(wmtk_ap_peek_next_sync_value(ap(), &sync), WMTK_NO_MORE_DATA);
    // Null arguments give 33 without a log line.
    const size_t logged = log_text().size();
    EXPECT_EQ(wmtk_ap_peek_next_sync_value(nullptr, &sync), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_ap_peek_next_sync_value(ap(), nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(log_text().size(), logged);
}

TEST(ApStreamTexts, PacketTypesHaveTheirNamesAndUnknownValuesTheirDefaults) {
    struct Case {
        const char* (*fn)(uint32_t);
        uint32_t value;
        const char* text;
    };
    const Case cases[] = {
        {wmtk_ap_flags_sample_packet_type_t_str, 0, "AP_FLAGS_SAMPLE_PACKET_TYPE_NO_DATA"},
        {wmtk_ap_flags_sample_packet_type_t_str, 1, "AP_FLAGS_SAMPLE_PACKET_TYPE_VESK_DATA"},
        {wmtk_ap_flags_sample_packet_type_t_str, 2, "UNKNOWN_SAMPLE_PACKET_TYPE"},
        {wmtk_ap_flags_sample_packet_type_t_str, 3, "AP_FLAGS_SAMPLE_PACKET_TYPE_EXTERNAL_SYNC"},
        {wmtk_ap_flags_sample_packet_type_t_str, 4, "UNKNOWN_SAMPLE_PACKET_TYPE"},
        {wmtk_ap_flags_sample_packet_type_t_str, 5, "AP_FLAGS_SAMPLE_PACKET_TYPE_VESK_EVENT_DATA"},
        {wmtk_ap_flags_sample_packet_type_t_str, 6, "AP_FLAGS_SAMPLE_PACKET_TYPE_GENERIC_DATA_32"},
        {wmtk_ap_flags_sample_packet_type_t_str, 7, "AP_FLAGS_SAMPLE_PACKET_TYPE_GENERIC_DATA"},
        {wmtk_ap_flags_sample_packet_type_t_str, 8, "UNKNOWN_SAMPLE_PACKET_TYPE"},
        {wmtk_generic_packet_type_t_tostr, 0, "GENERIC_PACKET_TYPE_PROMISC"},
        {wmtk_generic_packet_type_t_tostr, 1, "GENERIC_PACKET_TYPE_AP_EVENT"},
        {wmtk_generic_packet_type_t_tostr, 2, "GENERIC_PACKET_TYPE_VESK_DATA"},
        {wmtk_generic_packet_type_t_tostr, 3, "UNKNOWN"},
        {wmtk_ap_event_type_t_str, 0, "AP_EVENT_SYNC_NO_TYPE"},
        {wmtk_ap_event_type_t_str, 1, "AP_EVENT_SYNC_DELTA_ERROR"},
        {wmtk_ap_event_type_t_str, 2, "AP_EVENT_PACKET_CKSUM_ERROR"},
        {wmtk_ap_event_type_t_str, 3, "AP_EVENT_NORMAL_VALID_PACKET"},
        {wmtk_ap_event_type_t_str, 0xFFFFFFFFu, "AP_EVENT_PACKET_UNKNOWN_TYPE"},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.fn(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace wmtk::aptest
