// The first-generation sample stream through the record dispatcher, against the emulated access
// point: scripted transfers for the exact cases, the emulated sensors for a whole stream.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device/wmtk_ap_stream.h"
#include "emulator/firmware/ap1_stream.h"
#include "test_ap_fixture.h"

namespace wmtk::aptest {
namespace {

using wmtk::emu::AccessPointV1Stream;
using wmtk::emu::Bytes;

constexpr uint8_t kEp = WMTK_AP_EP_IN_BINARY;
constexpr uint64_t kSubtractor = 0x1'0000'0000ull;

// A sample with the given accelerometer x and sync value low part and a correct check nibble.
vesk_data_t sample(uint16_t ax, uint32_t sync32, uint16_t mc_temp = 0) {
    vesk_data_t s{};
    s.retrys = 2;
    s.flags = 0x0001 | 0x0002 | 0x0004 | 0x0020 | 0x0040 | (1u << 8);  // a, g, m, button, lock, VBAT
    s.ax = ax;
    s.ay = 0x1111;
    s.az = 0x2222;
    s.gx = 0x3333;
    s.gy = 0x4444;
    s.gz = 0x5555;
    s.mx = 0x6666;
    s.my = 0x7777;
    s.mz = 0x8888;
    s.mc_temp = mc_temp;
    s.opt_data = 3700;
    s.sync_val_32 = sync32;
    s.flags = static_cast<uint16_t>(s.flags | AccessPointV1Stream::check_nibble(s, kSubtractor + sync32) << 12);
    return s;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes type1(uint8_t pipe, const vesk_data_t& s) { return AccessPointV1Stream::sample_packet(pipe, s, false); }
Bytes type7(uint8_t pipe, const vesk_data_t& s) { return AccessPointV1Stream::sample_packet(pipe, s, true); }
Bytes end(uint32_t remaining = 0, uint64_t sync = 5000, uint32_t counter = 9) {
    return AccessPointV1Stream::trailer(remaining, sync, counter);
}

class ApStream : public ApTest {
protected:
    void SetUp() override {
        ApTest::SetUp();
        if (HasFatalFailure()) return;
        slots_.resize(WMTK_MAX_SENSORS_PER_CONTEXT);
        fw_ = &open_ap();
        ap()->ap_configuration.sync_value_subtractor = kSubtractor;
        ap()->ap_configuration.id = 9;
        fw_->state().subtractor = kSubtractor;
        for (uint32_t i = 0; i < WMTK_MAX_SENSORS_PER_CONTEXT; ++i) {
            slots_[i].discovered_device_id_data.device_id = 1000 + i;
        }
    }

    // One dispatcher call as the streaming context makes it.
    int next(wmtk_record_t* r, bool allow = true, bool peek = false, host_sample_transfer_t* generic = nullptr) {
        return wmtk_ap_get_next_access_point_record_internal_packed(ap(), r, generic, peek, slots_.data(), allow, 3, 0);
    }
    // Every record the batch and one transfer give.
    std::vector<wmtk_record_t> drain(int* status = nullptr) {
        std::vector<wmtk_record_t> out;
        wmtk_record_t r;
        bool allow = true;
        for (;;) {
            const int s = next(&r, allow);
            allow = false;
            if (s != 0) {
                if (status != nullptr) *status = s;
                return out;
            }
            out.push_back(r);
        }
    }
    void deliver(const Bytes& transfer) { fw_->deliver_in(kEp, transfer); }

    std::vector<per_device_info_t> slots_;
    AccessPointV1Firmware* fw_ = nullptr;
};

TEST_F(ApStream, ATransferWithOnlyTheTrailerUpdatesTheClockAndGivesNoRecord) {
    const uint64_t host = 1'700'000'000ull * 2560u;
    deliver(end(5, host + 700, 77));
    wmtk_record_t r;
    EXPECT_EQ(next(&r), WMTK_NO_MORE_DATA);
    EXPECT_EQ(ap()->num_remaining_samples, 5u);
    EXPECT_EQ(ap()->current_ap_sync_value_64, host + 700);
    EXPECT_EQ(ap()->current_ap_sample_counter, 77u);
    EXPECT_EQ(ap()->sync_value_clock_modifier, 700);
    EXPECT_EQ(ap()->data_array_start_idx, -1);
    EXPECT_EQ(ap()->data_array_end_idx, -1);
    EXPECT_EQ(fw_->queued_in(kEp), 0u);
}

// A trailer whose clock field cannot be read leaves the clock model as it was; the pass goes on.
TEST_F(ApStream, ATrailerCutBeforeTheClockLeavesTheClockModel) {
    ap()->current_ap_sync_value_64 = 123456;
    ap()->sync_value_clock_modifier = 42;
    ap()->num_remaining_samples = 99;
    // The end flag and the remaining count only, then silence: no clock, no counter.
    fw_->stream().cut_next_at(1 + 4);
    wmtk_record_t r;
    EXPECT_EQ(next(&r), WMTK_NO_MORE_DATA);
    EXPECT_EQ(ap()->num_remaining_samples, 0u);
    EXPECT_EQ(ap()->current_ap_sync_value_64, 123456u);
    EXPECT_EQ(ap()->sync_value_clock_modifier, 42);
    EXPECT_NE(log_text().find("Failed to read uint64 value from AP"), std::string::npos);
}

// Bytes held in a receive ring whose indices were damaged (a foreign context image) cannot be
// taken: the pass ends with the ring's refusal instead of decoding unset bytes.
TEST_F(ApStream, ARingThatRefusesItsBytesEndsThePass) {
    wmtk_byte_array_ring_buffer_t& ring = ap()->ap_v1_handle.ep_in_binary_buffer.ring_buffer;
    const Bytes transfer = cat({type1(0, sample(1, 100)), end()});
    ASSERT_EQ(wmtk_ring_buffer_enqueue(&ring, reinterpret_cast<const char*>(transfer.data()),
                                       static_cast<uint32_t>(transfer.size())),
              0);
    ring.current_head += WMTK_RING_BUFFER_SIZE;  // outside the storage; masked, the bytes still show
    wmtk_record_t r;
    EXPECT_EQ(next(&r), WMTK_UNEXPECTED_STRUCTURE_VALUE);
    EXPECT_LE(ap()->data_array_end_idx, 0);  // nothing decoded
    EXPECT_NE(log_text().find("access point has has some kind of I/O error"), std::string::npos);
}

TEST_F(ApStream, TheFirstGoodSampleIsDroppedAndTheRestBecomeRawRecords) {
    deliver(cat({type1(0, sample(1, 100)), type1(1, sample(2, 120)), type1(6, sample(3, 140)), end()}));
    int status = 0;
    const std::vector<wmtk_record_t> got = drain(&status);
    EXPECT_EQ(status, WMTK_NO_MORE_DATA);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(ap()->total_samples_collected, 2u);
    EXPECT_EQ(ap()->sample_number, 2u);

    const wmtk_record_t& r = got[0];
    const vesk_data_t s = sample(2, 120);
    EXPECT_EQ(r.device_info_serial_number, 1001u);       // pipe 1 -> slot 1
    EXPECT_EQ(got[1].device_info_serial_number, 1003u);  // pipe 6 -> slot 3
    EXPECT_EQ(r.source_ap_index, 3);
    EXPECT_EQ(r.nRF_pipe, 1);
    EXPECT_EQ(r.num_retrys, 2);
    EXPECT_EQ(r.sync_val64, kSubtractor + 120);
    EXPECT_EQ(r.sync_val32_low, 120u);
    EXPECT_EQ(r.sync_val32_high, 1u);
    EXPECT_EQ(r.v2_sync_val64_us, wmtk_epoch_access_point_to_epoch_microsecond2(kSubtractor + 120));
    EXPECT_EQ(r.flags, uint16_t{s.flags});
    EXPECT_EQ((std::vector<unsigned>{r.accl_x_axis, r.accl_y_axis, r.accl_z_axis, r.gyro_x_axis, r.gyro_y_axis,
                                     r.gyro_z_axis, r.mag_x_axis, r.mag_y_axis, r.mag_z_axis}),
              (std::vector<unsigned>{2, 0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888}));
    EXPECT_TRUE(r.accl_isPopulated && r.gyro_isPopulated && r.mag_isPopulated);
    EXPECT_FALSE(r.accl_full_scale_mode);
    EXPECT_EQ(r.flag_sync_lock, 1);
    EXPECT_EQ(r.flag_sync_reset, 0);
    EXPECT_EQ(r.button_status, 1);
    EXPECT_EQ(r.opt_select, 1);
    EXPECT_EQ(r.optional_data, 3700u);
    EXPECT_TRUE(r.batt_voltage_isPopulated);
    EXPECT_EQ(r.batt_voltage, 3700u);
    EXPECT_TRUE(r.gyro_temperature_sensor_selected);
    EXPECT_FALSE(r.temperature_isPopulated);
}

TEST_F(ApStream, CheckNibbleCoversAxesOptionalDataAndFullSync) {
    vesk_data_t zero{};
    EXPECT_EQ(wmtk_ap_sample_check_nibble(&zero, 0x103), 4);
    // The subtractor takes part: a wrong one fails the check.
    const vesk_data_t s = sample(7, 200);
    EXPECT_EQ(wmtk_ap_sample_check_nibble(&s, kSubtractor + 200), uint16_t{s.flags} >> 12);
    EXPECT_NE(wmtk_ap_sample_check_nibble(&s, kSubtractor + 201), uint16_t{s.flags} >> 12);

    // A wrong nibble drops that sample only; nibble 0 is accepted whatever the content.
    vesk_data_t bad = sample(2, 120);
    bad.flags = static_cast<uint16_t>((bad.flags & 0x0FFF) | ((((bad.flags >> 12) % 15) + 1) << 12));
    vesk_data_t unchecked = sample(3, 140);
    unchecked.flags &= 0x0FFF;
    unchecked.ay = 0xDEAD;
    deliver(cat({type1(0, sample(1, 100)), type1(0, bad), type1(0, unchecked), type1(0, sample(4, 160)), end()}));
    const std::vector<wmtk_record_t> got = drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].accl_x_axis, 3);
    EXPECT_EQ(got[1].accl_x_axis, 4);
    EXPECT_NE(log_text().find("Data Packet didn't pass cksum check!"), std::string::npos);
    EXPECT_NE(log_text().find("cksum was incorrect for sample, omitting from output data stream\n"), std::string::npos);
}

TEST_F(ApStream, PipesMapToSlotsByTheSensorGroup) {
    slots_[16].discovered_device_id_data.device_id = 70000;
    struct Case {
        uint8_t group;
        uint8_t pipe;
        uint32_t id;
    };
    const Case cases[] = {
        {0, 2, 1002}, {0, 8, 1005}, {2, 7, 4464},  // slot 16, low 16 bits of 70000
        {0, 4, 0},    {0, 3, 0},    {6, 0, 0},     // no pipe / slot 36 and beyond: none
    };
    for (const Case& c : cases) {
        ap()->sensor_group = c.group;
        ap()->has_skipped_first_sample = true;
        deliver(cat({type1(c.pipe, sample(1, 100)), end()}));
        const std::vector<wmtk_record_t> got = drain();
        ASSERT_EQ(got.size(), 1u) << int(c.pipe);
        EXPECT_EQ(got[0].device_info_serial_number, c.id) << int(c.group) << "/" << int(c.pipe);
    }
    EXPECT_NE(log_text().find("ERROR: unable to map deviceIdLow for pipe 4\n"), std::string::npos);
    EXPECT_NE(log_text().find("Determined device_id_full to be 0 from pipe 4 on AP 9\n"), std::string::npos);
}

TEST_F(ApStream, EventsFillTheirRingsAndErrorEventsTheSlotStatistics) {
    deliver(cat({AccessPointV1Stream::event_packet(1, 4, WMTK_EVENT_TYPE_ERROR, {12, 3, 5, 1, 0, 0}),
                 AccessPointV1Stream::event_packet(1, 0, WMTK_EVENT_TYPE_ERROR, {300, 1, 0, 0, 0, 0}),
                 AccessPointV1Stream::event_packet(2, 0, WMTK_EVENT_TYPE_SYNC, {7, 1, 9, 2, 0, 0}),
                 AccessPointV1Stream::event_packet(0, 0, WMTK_EVENT_TYPE_LATENCY, {1, 2, 3, 4, 0, 0}),
                 AccessPointV1Stream::external_sync_packet(0x05, 0x02, 0xFF, 0x123456789ull), end()}));
    wmtk_record_t r;
    EXPECT_EQ(next(&r), WMTK_NO_MORE_DATA);

    const wmtk_monitor_error_stat_t& e = slots_[1].sensor_error_counts[12];
    EXPECT_EQ(e.error_id, 12u);
    EXPECT_EQ(e.error_count, 3u);
    EXPECT_EQ(e.sync_value, (1ull << 32) + 5);
    // Id 300 has no entry: nothing else of the slot changed.
    int filled = 0;
    for (const auto& stat : slots_[1].sensor_error_counts) filled += stat.error_count != 0;
    EXPECT_EQ(filled, 1);

    ASSERT_EQ(ap()->vesk_event_data_array_head, 4);
    wmtk_vesk_event_packet_t q[4];
    std::memcpy(q, ap()->vesk_event_packet_data_array, sizeof q);
    EXPECT_EQ(uint32_t{q[0].device_id}, 1001u);
    EXPECT_EQ(uint8_t{q[0].retrys}, 4);
    EXPECT_EQ(uint32_t{q[1].packet.raw.data_a}, 300u);
    uint64_t pre = 0;
    uint64_t post = 0;
    std::memcpy(&pre, reinterpret_cast<const uint8_t*>(&q[2].packet), 8);
    std::memcpy(&post, reinterpret_cast<const uint8_t*>(&q[2].packet) + 8, 8);
    EXPECT_EQ(pre, (1ull << 32) + 7);
    EXPECT_EQ(post, (2ull << 32) + 9);
    EXPECT_EQ(uint16_t{q[3].event_id}, WMTK_EVENT_TYPE_LATENCY);

    ASSERT_EQ(ap()->sync_data_array_head, 1);
    const wmtk_external_sync_data_t& x = ap()->sync_data_array[0];
    EXPECT_EQ(x.data, 0x05);
    EXPECT_EQ(x.data_type, 0x02);
    EXPECT_EQ(x.sync_value, 0x123456789ull);
    EXPECT_EQ(x.ap_id, 9u);
    EXPECT_EQ(x.sync_value_v2, 0u);
    EXPECT_NE(log_text().find("Error Count = 3, sync = 4294967301\n"), std::string::npos);
}

TEST_F(ApStream, GenericSamplesCarryTheTemperatureByTheSensorsProtocol) {
    slots_[0].sensor_handle.device_info.protocol_version = 1;
    slots_[0].sensor_handle.device_info.decimation_factor = 40;  // halved to 20, then 10
    slots_[1].sensor_handle.device_info.protocol_version = 0;
    slots_[2].sensor_handle.device_info.protocol_version = 1;
    slots_[2].sensor_handle.device_info.decimation_factor = 0;
    ap()->has_skipped_first_sample = true;
    deliver(cat({type7(0, sample(1, 100, 255)), type7(1, sample(2, 120, 255)), type7(2, sample(3, 140, 255)), end()}));
    host_sample_transfer_t generic{};
    wmtk_record_t r[3];
    ASSERT_EQ(next(&r[0], true, false, &generic), 0);
    ASSERT_EQ(next(&r[1], false), 0);
    ASSERT_EQ(next(&r[2], false), 0);
    EXPECT_EQ(r[0].mag_common_axis, 0);
    EXPECT_TRUE(r[0].temperature_isPopulated);
    EXPECT_DOUBLE_EQ(r[0].temperature, 25.5);
    EXPECT_EQ(r[1].mag_common_axis, 255);
    EXPECT_FALSE(r[1].temperature_isPopulated);
    EXPECT_EQ(r[1].temperature, 0.0);
    // No averaging factor: no temperature rather than a division by zero.
    EXPECT_FALSE(r[2].temperature_isPopulated);
    EXPECT_EQ(r[2].temperature, 0.0);
    EXPECT_EQ(r[2].accl_x_axis, 3);
    // The destination holds the last generic packet, all 64 bytes.
    const Bytes last = type7(2, sample(3, 140, 255));
    EXPECT_EQ(Bytes(reinterpret_cast<const uint8_t*>(&generic), reinterpret_cast<const uint8_t*>(&generic) + 64), last);
}

TEST_F(ApStream, UndefinedTypesConsumeOneByteAndTheTrailerWarnsAbove768Remaining) {
    ap()->has_skipped_first_sample = true;
    deliver(cat({Bytes{0x02}, Bytes{0x4F}, type1(0, sample(1, 100)), Bytes{0x08}, end(769)}));
    std::vector<wmtk_record_t> got = drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].accl_x_axis, 1);
    EXPECT_NE(log_text().find("Num samples remaining in AP (9) buffer is 769, num samples in last retrieval is 1\n"),
              std::string::npos);
    deliver(end(768));
    wmtk_record_t r;
    EXPECT_EQ(next(&r), WMTK_NO_MORE_DATA);
    EXPECT_EQ(log_text().find("(9) buffer is 768"), std::string::npos);
}

TEST_F(ApStream, OtherGenericPacketsAreLoggedAndQueueNothing) {
    const vesk_data_t s = sample(1, 100);
    deliver(cat({AccessPointV1Stream::generic32_packet(0), AccessPointV1Stream::generic32_packet(5),
                 AccessPointV1Stream::ap_event_packet(1, 100, 90, 5000, 1001, 50),
                 AccessPointV1Stream::ap_event_packet(2, 100, 0, 5000, 1001, 0),
                 AccessPointV1Stream::promiscuous_packet(2, s, 777), Bytes{0x07, 0x09}, Bytes(62, 0), end()}));
    wmtk_record_t r;
    EXPECT_EQ(next(&r), WMTK_NO_MORE_DATA);
    const std::string log = log_text();
    for (const char* line : {"Got a NO_OP packet from AP...\n", "Got generic packet 32 of an unknown type ID, 5\n",
                             "AP Event: AP_EVENT_SYNC_DELTA_ERROR, ap#=3, sync_a=100 sync_b=90 delta=-10 ap_sync=5000 "
                             "device_id=1001, radio_status=0xE, radio_fifo_status=0x11, fifo_status2=0x22, "
                             "sample_count=50, mod24=2\n",
                             "AP Event: AP_EVENT_PACKET_CKSUM_ERROR, ap#=3, ap_sync_value=5000 device_id=1001, "
                             "packet_sync64=100, radio_status=0xE, radio_fifo_status=0x11\n0x0,0x1,0x2,",
                             "Unknown generic packet type 9\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(ap()->sync_data_array_head, 0);
    EXPECT_EQ(ap()->vesk_event_data_array_head, 0);
    // The trailer behind them was read in step.
    EXPECT_EQ(ap()->current_ap_sample_counter, 9u);
}

TEST_F(ApStream, ACutInsideASamplePacketEndsThePassWithMissedDataAndLeavesTheTrailer) {
    ap()->has_skipped_first_sample = true;
    fw_->stream().cut_next_at(1 + 32 + 10);  // empty mapping: the transfer is the scripted one
    fw_->stream().inject(type1(0, sample(1, 100)));
    fw_->stream().inject(type1(0, sample(2, 120)));
    wmtk_record_t r;
    EXPECT_EQ(next(&r), WMTK_MISSED_DATA);
    EXPECT_NE(log_text().find("MISSED DATA!!!!!!!!\n"), std::string::npos);
    // The committed record stays and is handed out; then the silent device gives the time-out.
    ASSERT_EQ(next(&r, false), 0);
    EXPECT_EQ(r.accl_x_axis, 1);
    EXPECT_EQ(next(&r), WMTK_AP_READ_TIMEOUT_ERROR);
}

TEST_F(ApStream, A64BytePacketSplitAcrossTwoReadsDecodesWhole) {
    ap()->has_skipped_first_sample = true;
    const Bytes transfer = cat({type7(0, sample(1, 100, 9)), type1(1, sample(2, 120)), end()});
    fw_->stream().split_next_at(20);
    fw_->stream().inject(Bytes(transfer.begin(), transfer.end() - 17));
    std::vector<wmtk_record_t> got = drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].accl_x_axis, 1);
    EXPECT_EQ(got[0].mag_common_axis, 9);
    EXPECT_EQ(got[0].mag_z_axis, 0x8888);
    EXPECT_EQ(got[1].accl_x_axis, 2);
    EXPECT_EQ(got[1].device_info_serial_number, 1001u);
    EXPECT_EQ(log_text().find("Error while reading packet bytes"), std::string::npos);
    // The two bulk reads of that one transfer.
    std::vector<size_t> reads;
    for (const auto& e : bus().transcript()) {
        if (e.kind == TransferKind::BulkIn && e.endpoint == kEp) reads.push_back(e.data.size());
    }
    ASSERT_GE(reads.size(), 2u);
    EXPECT_EQ(reads[0], 20u);
    EXPECT_EQ(reads[1], transfer.size() - 20);
}

TEST_F(ApStream, AVanishedDeviceKeepsTheCommittedRecords) {
    struct Case {
        size_t at;  // bytes delivered before the device leaves
        int status;
    };
    // At the flags byte of the third packet: 62; inside it: 2004 (the multi-byte readers pass it on).
    const Case cases[] = {{1 + 2 * 32, WMTK_AP_LIBUSB_ERROR_NO_DEVICE}, {1 + 2 * 32 + 5, WMTK_LIBUSB_ERROR_NO_DEVICE}};
    for (const Case& c : cases) {
        ap()->has_skipped_first_sample = true;
        fw_->stream().vanish_at(c.at);
        fw_->stream().inject(Bytes{0x02});
        fw_->stream().inject(type1(0, sample(1, 100)));
        fw_->stream().inject(type1(0, sample(2, 120)));
        fw_->stream().inject(type1(0, sample(3, 140)));
        wmtk_record_t r;
        EXPECT_EQ(next(&r), c.status) << c.at;
        EXPECT_NE(log_text().find("access point appears to have been unplugged"), std::string::npos);
        ASSERT_EQ(next(&r, false), 0);
        EXPECT_EQ(r.accl_x_axis, 1);
        ASSERT_EQ(next(&r, false), 0);
        EXPECT_EQ(r.accl_x_axis, 2);
        EXPECT_EQ(next(&r, false), WMTK_NO_MORE_DATA);
        // Back on the bus for the next case, opened afresh.
        EXPECT_EQ(wmtk_ap_disconnect(ap()), 0);
        fw_->plug();
        open(2, 30);
        wmtk_ap_clear_usb_buffer(ap());
    }
}

// An event and an external-sync packet cut by the end of a read are read field by field: a split
// decodes them as a whole transfer would, and a device that leaves inside one gives 2004, the
// status of the multi-byte readers (62 only at a flags byte).
TEST_F(ApStream, EventPacketsCutByAReadAreReadFieldByField) {
    // The emulated access point closes the transfer with its trailer.
    const Bytes packets = cat({AccessPointV1Stream::event_packet(1, 4, WMTK_EVENT_TYPE_SYNC, {7, 1, 9, 2, 5, 6}),
                               AccessPointV1Stream::external_sync_packet(0x05, 0x02, 0xFF, 0x123456789ull)});
    struct Case {
        size_t at;    // bytes of the transfer delivered before the cut
        bool vanish;  // the device leaves at the cut, else the rest follows in a second read
        int status;
        int events;  // sensor events and external-sync events queued
        int syncs;
    };
    const Case cases[] = {
        {1, false, WMTK_NO_MORE_DATA, 1, 1},
        {6, false, WMTK_NO_MORE_DATA, 1, 1},
        {38, false, WMTK_NO_MORE_DATA, 1, 1},
        {1, true, WMTK_LIBUSB_ERROR_NO_DEVICE, 0, 0},
        {2, true, WMTK_LIBUSB_ERROR_NO_DEVICE, 0, 0},
        {6, true, WMTK_LIBUSB_ERROR_NO_DEVICE, 0, 0},
        {34, true, WMTK_LIBUSB_ERROR_NO_DEVICE, 1, 0},
        {38, true, WMTK_LIBUSB_ERROR_NO_DEVICE, 1, 0},
        {32, true, WMTK_AP_LIBUSB_ERROR_NO_DEVICE, 1, 0},
    };
    for (const Case& c : cases) {
        const std::string at = std::to_string(c.at) + (c.vanish ? " vanish" : " split");
        ap()->vesk_event_data_array_head = ap()->vesk_event_data_array_tail = 0;
        ap()->sync_data_array_head = ap()->sync_data_array_tail = 0;
        if (c.vanish) {
            fw_->stream().vanish_at(c.at);
        } else {
            fw_->stream().split_next_at(c.at);
        }
        fw_->stream().inject(packets);
        wmtk_record_t r;
        EXPECT_EQ(next(&r), c.status) << at;
        ASSERT_EQ(ap()->vesk_event_data_array_head, c.events) << at;
        ASSERT_EQ(ap()->sync_data_array_head, c.syncs) << at;
        if (c.events == 1) {
            const wmtk_vesk_event_packet_t& e = ap()->vesk_event_packet_data_array[0];
            EXPECT_EQ(uint8_t{e.retrys}, 4) << at;
            EXPECT_EQ(uint16_t{e.event_id}, WMTK_EVENT_TYPE_SYNC) << at;
            EXPECT_EQ(uint32_t{e.packet.raw.data_d}, 2u) << at;
            EXPECT_EQ(uint32_t{e.packet.raw.data_f}, 6u) << at;
        }
        if (c.syncs == 1) {
            EXPECT_EQ(ap()->sync_data_array[0].data_type, 0x02) << at;
            EXPECT_EQ(ap()->sync_data_array[0].sync_value, 0x123456789ull) << at;
        }
        if (!c.vanish) continue;
        EXPECT_NE(log_text().find("access point appears to have been unplugged"), std::string::npos);
        // Back on the bus for the next case, opened afresh.
        EXPECT_EQ(wmtk_ap_disconnect(ap()), 0);
        fw_->plug();
        open(2, 30);
        wmtk_ap_clear_usb_buffer(ap());
    }
}

TEST_F(ApStream, PeekKeepsTheRecordAndNoDestinationKeepsTheBatch) {
    ap()->has_skipped_first_sample = true;
    deliver(cat({type1(0, sample(1, 100)), type1(0, sample(2, 120)), end()}));
    // Without a destination a refill happens but nothing is handed out.
    EXPECT_EQ(next(nullptr), WMTK_NO_MORE_DATA);
    EXPECT_EQ(ap()->data_array_end_idx, 2);
    EXPECT_EQ(next(nullptr, false), WMTK_NO_MORE_DATA);
    wmtk_record_t r;
    ASSERT_EQ(next(&r, false, true), 0);
    EXPECT_EQ(r.accl_x_axis, 1);
    ASSERT_EQ(next(&r, false), 0);
    EXPECT_EQ(r.accl_x_axis, 1);
    ASSERT_EQ(next(&r, false), 0);
    EXPECT_EQ(r.accl_x_axis, 2);
    EXPECT_EQ(next(&r, false), WMTK_NO_MORE_DATA);
    uint64_t sync = 0;
    EXPECT_EQ(wmtk_ap_peek_next_sync_value(ap(), &sync), WMTK_NO_MORE_DATA);
    // A closed handle.
    ap()->ap_handle_version = WMTK_UNKNOWN_HANDLE_VERSION;
    EXPECT_EQ(next(&r), WMTK_UNSUPPORTED_AP_HANDLE_VERSION);
    EXPECT_EQ(wmtk_ap_get_next_access_point_record_internal_packed(nullptr, &r, nullptr, false, nullptr, true, 0, 0),
              WMTK_NULL_PARAMETER_ERROR);
}

TEST_F(ApStream, TheBatchStopsAt750RecordsAndTheRestWaitsInTheBuffer) {
    ap()->has_skipped_first_sample = true;
    Bytes transfer;
    for (uint32_t i = 0; i < 760; ++i) {
        const Bytes p = type1(0, sample(static_cast<uint16_t>(i), 100 + 20 * i));
        transfer.insert(transfer.end(), p.begin(), p.end());
    }
    const Bytes t = end();
    transfer.insert(transfer.end(), t.begin(), t.end());
    deliver(transfer);
    std::vector<wmtk_record_t> got = drain();
    ASSERT_EQ(got.size(), 750u);
    EXPECT_EQ(got[749].accl_x_axis, 749);
    got = drain();
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got[0].accl_x_axis, 750);
    EXPECT_EQ(got[9].accl_x_axis, 759);
}

TEST_F(ApStream, TenSecondsFromSixSensorsArriveOnceAndInOrder) {
    fw_->state().pipe_mappings = {11, 12, 13, 14, 15, 16};
    fw_->state().samples_per_transfer = 500;
    for (int k = 0; k < 6; ++k) fw_->stream().sensor(k).generic = k % 2 == 1;
    fw_->stream().sensor(2).motion = wmtk::emu::Motion::rotation(2, 0.5);
    fw_->stream().lose(0, 100);
    fw_->stream().lose(4, 777);
    fw_->stream().corrupt(5, 5);
    // The subtractor is the base the host adds the samples' 32-bit sync values to.
    fw_->state().subtractor = fw_->sync_value() - 1000;
    ap()->ap_configuration.sync_value_subtractor = fw_->state().subtractor;
    fw_->stream().start();
    std::vector<wmtk_record_t> got;
    for (int tick = 0; tick < 500; ++tick) {
        bus().run_for(20'000);
        int status = 0;
        const std::vector<wmtk_record_t> part = drain(&status);
        ASSERT_EQ(status, WMTK_NO_MORE_DATA);
        got.insert(got.end(), part.begin(), part.end());
    }
    // What left the access point, minus the first good sample and the corrupted one.
    std::vector<AccessPointV1Stream::Sent> expected;
    for (const auto& s : fw_->stream().sent()) {
        if (!s.corrupted) expected.push_back(s);
    }
    ASSERT_FALSE(expected.empty());
    expected.erase(expected.begin());
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_GE(got.size(), 6u * 1280u - 4u);
    EXPECT_EQ(log_text().find("Processing time to retrieve data"), std::string::npos);
    for (size_t i = 0; i < got.size(); ++i) {
        const auto& e = expected[i];
        ASSERT_EQ(got[i].device_info_serial_number, 1000u + e.slot) << i;
        ASSERT_EQ(got[i].sync_val64, e.sync_value) << i;
        ASSERT_EQ(got[i].gyro_z_axis, uint16_t{e.sample.gz}) << i;
        ASSERT_EQ(got[i].accl_x_axis, uint16_t{e.sample.ax}) << i;
        if (i > 0) {
            ASSERT_LE(got[i - 1].sync_val64, got[i].sync_val64) << i;
        }
    }
    for (const auto& e : expected) {
        EXPECT_FALSE((e.slot == 0 && e.index == 100) || (e.slot == 4 && e.index == 777) ||
                     (e.slot == 5 && e.index == 5));
    }
    // The still sensors read 1 g on z in counts of 1/4096.
    EXPECT_EQ(got.back().accl_z_axis, 32768 + 4096);
}

// The host's commands start and stop the stream: applying the radio configuration starts it, a
// halt of the sensors stops it and running them resumes it, disabling wireless stops it. Samples
// fall on the grid of the expected sync step, every mapped slot at the same times, and a sensor
// mapped while the stream runs joins at the next sample time once the access point serves the host
// again (no backlog).
TEST_F(ApStream, HostCommandsStartAndStopTheStreamOnTheSyncStepGrid) {
    fw_->state().pipe_mappings = {11, 12, 0, 0, 0, 0};
    fw_->state().expected_sync_delta = 10;  // 256 Hz
    fw_->state().samples_per_transfer = 500;
    libusb_device_handle* h = ap()->ap_v1_handle.devh;
    auto out = [&](uint8_t request, uint16_t value, uint16_t index) {
        ASSERT_EQ(libusb_control_transfer(h, 0x40, request, value, index, nullptr, 0, 1000), 0);
    };
    // Sync value of the latest sample sent (0: none), after the host has read for `us`.
    auto stream_for = [&](uint64_t us) {
        for (uint64_t t = 0; t < us; t += 20'000) {
            bus().run_for(20'000);
            (void)drain();
        }
        const auto& sent = fw_->stream().sent();
        return sent.empty() ? uint64_t{0} : sent.back().sync_value;
    };
    EXPECT_EQ(stream_for(200'000), 0u);  // not started

    out(28, 0, 0);  // apply the radio configuration
    const uint64_t applied = fw_->sync_value();
    EXPECT_GE(stream_for(500'000), applied + 2560 * 4 / 10);
    fw_->state().pipe_mappings[2] = 13;
    const uint64_t mapped = fw_->sync_value();
    stream_for(200'000);
    out(31, 1, 0);  // halt the sensors
    const uint64_t halted = fw_->sync_value();
    const uint64_t last_before_halt = stream_for(500'000);
    EXPECT_LE(last_before_halt, halted);
    out(31, 0, 0);  // run them
    EXPECT_GT(stream_for(300'000), halted + 2560 / 4);
    out(28, 1, 1);  // disable wireless
    const uint64_t disabled = fw_->sync_value();
    EXPECT_LE(stream_for(300'000), disabled);

    std::map<uint64_t, std::set<int>> slots_at;
    uint64_t first_of_slot2 = UINT64_MAX;
    for (const auto& x : fw_->stream().sent()) {
        EXPECT_EQ(x.sync_value % 10, 0u) << x.sync_value;
        EXPECT_GE(x.sync_value, applied);
        slots_at[x.sync_value].insert(x.slot);
        if (x.slot == 2) first_of_slot2 = std::min(first_of_slot2, x.sync_value);
    }
    EXPECT_GE(first_of_slot2, mapped);
    EXPECT_LT(first_of_slot2, mapped + 2560 / 50 + 10);  // by the next read, 20 ms on
    for (const auto& [value, slots] : slots_at) {
        EXPECT_TRUE(slots.count(0) == 1 && slots.count(1) == 1) << value;
        EXPECT_EQ(slots.count(2), value >= first_of_slot2 ? 1u : 0u) << value;
    }
}

// A sensor whose clock loses the access point's sends its samples without the lock flag; a sample
// that reaches the access point late leaves behind the samples due by then, once.
TEST_F(ApStream, LockWindowClearsTheFlagAndALateSampleFollowsItsSuccessors) {
    fw_->state().pipe_mappings = {11, 12, 0, 0, 0, 0};
    fw_->stream().sensor(0).lock_lost_at = 10;
    fw_->stream().sensor(0).lock_regained_at = 20;
    fw_->stream().deliver_late(1, 5, 200);  // ten samples late
    fw_->state().subtractor = fw_->sync_value() - 1000;
    ap()->ap_configuration.sync_value_subtractor = fw_->state().subtractor;
    fw_->stream().start();
    std::vector<wmtk_record_t> got;
    for (int tick = 0; tick < 20; ++tick) {
        bus().run_for(20'000);
        const std::vector<wmtk_record_t> part = drain();
        got.insert(got.end(), part.begin(), part.end());
    }
    const uint64_t first = fw_->stream().sent().front().sync_value;
    std::vector<uint64_t> slot1;
    for (const wmtk_record_t& r : got) {
        const uint64_t index = (r.sync_val64 - first) / 20;
        if (r.device_info_serial_number == 1000) {
            EXPECT_EQ(r.flag_sync_lock != 0, index < 10 || index >= 20) << index;
        } else {
            slot1.push_back(index);
        }
    }
    // (The decoder drops the stream's first good sample, slot 0's sample 0.)
    ASSERT_GT(slot1.size(), 30u);
    const auto late = std::find(slot1.begin(), slot1.end(), 5u);
    ASSERT_NE(late, slot1.end());
    EXPECT_EQ(std::count(slot1.begin(), slot1.end(), 5u), 1);
    // Sample 5 was due at 100 counts and reached the access point at 300: samples 6 to 15 and
    // those due by the host's next read (every 20 ms, 2.56 samples) went before it.
    const std::vector<uint64_t> before(slot1.begin(), late);
    ASSERT_GE(before.size(), 15u);
    std::vector<uint64_t> expected = {0, 1, 2, 3, 4};
    for (uint64_t k = 6; k <= before.back(); ++k) expected.push_back(k);
    EXPECT_EQ(before, expected);
    EXPECT_GE(before.back(), 15u);
    EXPECT_LE(before.back(), 18u);
}

}  // namespace
}  // namespace wmtk::aptest
