// The second-generation access point stream: start and stop, the frame decoder and the record
// dispatcher's second-generation refill, against the emulated access point's frames.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/wmtk_ap.h"
#include "device/wmtk_ap_stream.h"
#include "device/wmtk_l1_v2_commands.h"
#include "device/wmtk_v2_stream.h"
#include "emulator/firmware/v2_firmware.h"
#include "support/usb_fixture.h"

namespace wmtk::ap2test {
namespace {

using wmtk::emu::AccessPointV2Firmware;
using wmtk::emu::AccessPointV2Stream;
using wmtk::emu::Bytes;
using wmtk::emu::TransferKind;

// The 64-bit wireless times in the frames, and their conversions to access point sync values, are
// built from this constant.
constexpr uint64_t kT = 1'700'000'000'000'000ull;  // a wireless time, µs

// Joins frames into one byte run, so that several frames arrive in a single injection.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The nine values are the readings sent: the test reads index 0 as accel x, 5 as gyro z and 8 as
// mag z. Only accel x differs between calls.
host_stream_data_sample_t sample_at(uint32_t id, uint64_t t, double ax = 1.5) {
    return AccessPointV2Stream::make_sample(id, t, {ax, -2.25, 9.75, 0.5, -0.25, 1.0, 20.0, -5.0, -40.0});
}

// Opens one emulated second-generation access point through the real handle functions. It gives
// the decoder a table of sensor slots, of which slots 0–5 hold ids 500–505.
class Ap2Stream : public wmtk::usbtest::UsbTest {
protected:
    void SetUp() override {
        UsbTest::SetUp();
        if (HasFatalFailure()) return;
        fw_ = &bus().add<AccessPointV2Firmware>();
        handle_ = std::make_unique<wmtk_access_point_handle>();
        // The handle is initialised before the open. The version and id are set afterwards, and id
        // 5 reappears as the ap_id of queued sync events.
        ASSERT_EQ(wmtk_ap_init_handle(ap()), 0);
        ASSERT_EQ(wmtk_v2_accesspoint_open(&ap()->monitor_v2_handle, 0), 0);
        ap()->ap_handle_version = WMTK_V2_HANDLE;
        ap()->ap_configuration.id = 5;
        // The slot vector is sized to the context's maximum, because the decoder looks sensors up
        // through the whole array.
        slots_.resize(WMTK_MAX_SENSORS_PER_CONTEXT);
        for (uint32_t i = 0; i < 6; ++i) slots_[i].sensor_handle.device_info.device_id = 500 + i;
        // Periodic statistics frames are off, so only injected frames arrive. The ten-second test
        // turns them on.
        stream().stats_period_us = 0;
    }
    void TearDown() override {
        if (handle_ != nullptr) {
            // The disconnect runs only when a handle exists, and its result is checked.
            EXPECT_EQ(wmtk_ap_disconnect(ap()), 0);
        }
        UsbTest::TearDown();
    }

    wmtk_access_point_handle* ap() { return handle_.get(); }
    AccessPointV2Stream& stream() { return fw_->firmware().stream(); }
    // Starting clears the transcript, so bulk_ins() counts only the decoding's own reads.
    void start() {
        ASSERT_EQ(wmtk_v2_start_streaming(&ap()->monitor_v2_handle), 0);
        bus().clear_transcript();
    }
    // allow lets the call start a new USB read. When it is false, only bytes already buffered are
    // decoded.
    int decode(wmtk_record_t* r, wmtk_ranging_sample_t* range = nullptr, bool allow = true) {
        return wmtk_v2_stream_data_sample(ap(), r, range, allow, slots_.data());
    }
    int bulk_ins() {
        int n = 0;
        for (const auto& e : bus().transcript()) n += e.kind == TransferKind::BulkIn ? 1 : 0;
        return n;
    }
    // What the host makes of a sample (the conversion under test, from the sample as sent).
    wmtk_record_t expected(const host_stream_data_sample_t& s) {
        wmtk_record_t r;
        std::memset(&r, 0, sizeof r);
        EXPECT_EQ(wmtk_v2_host_stream_data_sample_t_to_wmtk_record_t(ap(), &s, &r), WMTK_OK);
        return r;
    }

    AccessPointV2Firmware* fw_ = nullptr;
    std::unique_ptr<wmtk_access_point_handle> handle_;
    std::vector<per_device_info_t> slots_;
};

TEST_F(Ap2Stream, StartSendsStreambAndStopEndsTheStream) {
    bus().clear_transcript();
    ASSERT_EQ(wmtk_v2_start_streaming(&ap()->monitor_v2_handle), 0);
    std::string sent;
    for (const auto& e : bus().transcript()) {
        if (e.kind == TransferKind::BulkOut) sent.append(e.data.begin(), e.data.end());
    }
    ASSERT_GE(sent.size(), 8u);
    // The start ends with "streamb\r". Only the last 8 bytes are compared, because earlier
    // commands go out first.
    EXPECT_EQ(sent.substr(sent.size() - 8), "streamb\r");
    EXPECT_EQ(ap()->monitor_v2_handle.is_streaming_flag, 1);
    EXPECT_TRUE(fw_->firmware().streaming());
    bus().clear_transcript();
    ASSERT_EQ(wmtk_v2_stop_streaming(&ap()->monitor_v2_handle), 0);
    EXPECT_FALSE(fw_->firmware().streaming());
    EXPECT_EQ(ap()->monitor_v2_handle.is_streaming_flag, 0);
}

// An access point whose input never falls quiet before the start: the flush gives up after 5 s
// with 10 and "streamb" is never sent.
TEST_F(Ap2Stream, StartGivesUpWhenInputNeverFallsQuiet) {
    // Once the start's echo synchronisation is answered, bytes arrive every millisecond.
    const size_t before = fw_->firmware().commands().size();
    // The source begins feeding 8 bytes every 1 000 µs only after the start's "echo" is seen, so
    // the flush never finds the input quiet.
    fw_->set_in_source(0x81, [this, before](wmtk::emu::Device& d, uint8_t ep) {
        const auto& commands = fw_->firmware().commands();
        const bool synchronised = std::any_of(commands.begin() + static_cast<long>(before), commands.end(),
                                              [](const auto& c) { return c.line == "echo"; });
        if (synchronised) d.schedule_in(ep, 1'000, Bytes(8, 0xA5));
    });
    const uint64_t start = wmtk_get_time_ms_64(nullptr);
    EXPECT_EQ(wmtk_v2_start_streaming(&ap()->monitor_v2_handle), WMTK_COMMUNICATIONS_ERROR);
    const uint64_t took = wmtk_get_time_ms_64(nullptr) - start;
    // The flush must wait the full 5 s and return within 500 ms of that limit.
    EXPECT_GE(took, 5000u);
    EXPECT_LT(took, 5500u);
    // The start never got as far as "streamb", and the handle is not marked as streaming.
    for (const auto& c : fw_->firmware().commands()) EXPECT_NE(c.line, "streamb");
    EXPECT_FALSE(fw_->firmware().streaming());
    EXPECT_EQ(ap()->monitor_v2_handle.is_streaming_flag, 0);
    EXPECT_NE(log_text().find("Input from the V2 device kept arriving for 5000 ms, unable to clear it"),
              std::string::npos);
    // The source is removed so that TearDown's disconnect is not flooded.
    fw_->set_in_source(0x81, nullptr);
}

TEST_F(Ap2Stream, SamplesBecomeRecordsInSiUnits) {
    start();
    const host_stream_data_sample_t s = sample_at(501, kT);
    stream().inject(AccessPointV2Stream::sample_frame(s));
    wmtk_record_t r;
    ASSERT_EQ(decode(&r), 0);
    EXPECT_EQ(r.device_info_serial_number, 501u);
    EXPECT_EQ(r.sensor_version, 2u);
    EXPECT_EQ(r.v2_sync_val64_us, kT);
    // sync_val64 is the wireless time converted to access point sync units, and sync_val32_low is
    // its low 32 bits.
    EXPECT_EQ(r.sync_val64, wmtk_epoch_microsecond_to_epoch_access_point(kT));
    EXPECT_EQ(r.sync_val32_low, static_cast<uint32_t>(r.sync_val64));
    EXPECT_TRUE(r.accl_isPopulated && r.gyro_isPopulated && r.mag_isPopulated);
    EXPECT_TRUE(r.temperature_isPopulated && r.pressure_isPopulated);
    // The values to the fixed-point step of each reading.
    EXPECT_NEAR(r.accl_x_axis_si, 1.5, 0.05);
    EXPECT_NEAR(r.gyro_z_axis_si, 1.0, 0.05);
    EXPECT_NEAR(r.mag_z_axis_si, -40.0, 0.5);
    EXPECT_NEAR(r.temperature_si, 25.0, 0.5);
    // Pressure is checked against the fixture's conversion of the same sample, not against a fixed
    // number.
    EXPECT_EQ(r.pressure_si, expected(s).pressure_si);

    // Empty reading slots stay unconverted and silent.
    host_stream_data_sample_t partial = s;
    // The magnetometer's fixed-point slot is zeroed to stand for an empty reading.
    std::memset(&partial.data_sample.data.samples.si_data_fixed_array[OUTPUT_CLASS_MAG], 0,
                sizeof(si_generic_fixed_point_sample_t));
    const size_t logged = log_text().size();
    stream().inject(AccessPointV2Stream::sample_frame(partial));
    ASSERT_EQ(decode(&r), 0);
    EXPECT_FALSE(r.mag_isPopulated);
    EXPECT_EQ(r.mag_x_axis_si, 0.0);
    // Searching from the earlier log size checks only what this decode wrote.
    EXPECT_EQ(log_text().find("ERROR", logged), std::string::npos);
}

TEST_F(Ap2Stream, FillerSamplesAndRangingSamples) {
    start();
    wmtk_record_t r;
    wmtk_ranging_sample_t range{};
    // Device id 0: a filler, 4 with a zeroed record.
    stream().inject(AccessPointV2Stream::sample_frame(sample_at(0, kT)));
    // The filler is not passed on as a record.
    EXPECT_EQ(decode(&r, &range), WMTK_NO_MORE_DATA);
    EXPECT_EQ(r.sync_val64, 0u);
    // A ranging sample goes to the ranging destination; the record stays zeroed.
    stream().inject(AccessPointV2Stream::ranging_frame(502, kT, 777, 0xABCDEF));
    ASSERT_EQ(decode(&r, &range), 0);
    EXPECT_EQ(range.source_device_id, 502u);
    EXPECT_EQ(range.remote_device_id, 777u);
    EXPECT_EQ(range.anchor_timestamp, 0xABCDEFu);
    // 1234 is the microcontroller time that the emulated ranging frame carries.
    EXPECT_EQ(range.stm32_time_us, 1234u);
    EXPECT_EQ(range.wireless_sync_time_us, kT);
    EXPECT_EQ(range.sync_val64, wmtk_epoch_microsecond_to_epoch_access_point(kT));
    EXPECT_EQ(r.device_info_serial_number, 0u);
    // Without a destination it is dropped and the next frame is read in the same call.
    stream().inject(cat({AccessPointV2Stream::ranging_frame(502, kT, 777, 1),
                         AccessPointV2Stream::sample_frame(sample_at(503, kT + 10))}));
    ASSERT_EQ(decode(&r), 0);
    EXPECT_EQ(r.device_info_serial_number, 503u);
}

TEST_F(Ap2Stream, ACompressedBlockYieldsOneRecordPerCall) {
    start();
    std::vector<host_stream_data_sample_t> samples;
    // Five samples 7 812 µs apart, each with a different accel x (0, 0.125, …), so a record from
    // the wrong position would fail.
    for (int i = 0; i < 5; ++i) samples.push_back(sample_at(504, kT + 7812u * i, 0.125 * i));
    const Bytes block = AccessPointV2Stream::compressed_frame(504, samples);
    ASSERT_FALSE(block.empty());
    stream().inject(block);
    wmtk_record_t r;
    for (int i = 0; i < 5; ++i) {
        // Only the first call may read. The others take the remaining records from the one
        // buffered block, as bulk_ins() == 1 confirms.
        ASSERT_EQ(decode(&r, nullptr, i == 0), 0) << i;
        const wmtk_record_t e = expected(samples[static_cast<size_t>(i)]);
        EXPECT_EQ(r.v2_sync_val64_us, e.v2_sync_val64_us) << i;
        EXPECT_EQ(r.accl_x_axis_si, e.accl_x_axis_si) << i;
        EXPECT_EQ(r.mag_y_axis_si, e.mag_y_axis_si) << i;
        EXPECT_EQ(r.device_info_serial_number, 504u);
    }
    EXPECT_EQ(bulk_ins(), 1);
    // Tracking stays set while a block still has undelivered records.
    EXPECT_TRUE(ap()->pending_decode_tracking);
    // The next call ends the block and finds nothing buffered.
    EXPECT_EQ(decode(&r, nullptr, false), WMTK_NO_MORE_DATA);
    EXPECT_FALSE(ap()->pending_decode_tracking);
    // Slot 4 holds id 504. It keeps the block's first microcontroller time, which is what the
    // duplicate check below compares against.
    EXPECT_EQ(slots_[4].sensor_handle.device_info.last_received_compressed_stm32_time_us,
              uint64_t{samples[0].data_sample.microcontroller_time_us});

    // The same block again: logged as a duplicate, still decoded.
    stream().inject(block);
    // The repeated block is still decoded, from its first sample.
    ASSERT_EQ(decode(&r), 0);
    EXPECT_NE(log_text().find("Got a duplicate compressed record block"), std::string::npos);
    EXPECT_EQ(r.accl_x_axis_si, expected(samples[0]).accl_x_axis_si);
}

TEST_F(Ap2Stream, AnIdleAccessPointEndsTheCallAfter250ms) {
    start();
    struct Case {
        uint64_t at_ms;
        int status;
    };
    // The statistics frame rides behind an event-count frame, so its read starts when that transfer
    // arrives.
    for (const Case c : {Case{250, 0}, Case{251, WMTK_NO_MORE_DATA}}) {
        const uint64_t now = bus().now_us();
        stream().inject_at(now + c.at_ms * 1000, cat({AccessPointV2Stream::event_count_frame(106, 3),
                                                      AccessPointV2Stream::stats_frame(kT, 0)}));
        stream().inject_at(now + 400'000, AccessPointV2Stream::sample_frame(sample_at(500, kT)));
        wmtk_record_t r;
        EXPECT_EQ(decode(&r), c.status) << c.at_ms;
        // Each case runs out the bus and flushes, so the next case starts from an empty input.
        bus().run_for(500'000);
        ASSERT_EQ(wmtk_v2_flush2(&ap()->monitor_v2_handle, 100), 0);
    }
    EXPECT_NE(log_text().find("AP Event Count: RADIO_TX(106) = 3\n"), std::string::npos);
    // The statistics frame's time becomes the access point's current sync value.
    EXPECT_EQ(ap()->current_ap_sync_value_64, wmtk_epoch_microsecond_to_epoch_access_point(kT));
}

TEST_F(Ap2Stream, EachFailureAndWhatTheNextCallReads) {
    start();
    const Bytes good = AccessPointV2Stream::sample_frame(sample_at(500, kT));
    Bytes bad_crc = good;
    // One byte of the good frame is flipped, so its CRC no longer matches.
    bad_crc[8] ^= 0xFF;
    Bytes type9_payload = AccessPointV2Stream::frame(9, {1, 2, 3, 4});
    Bytes bad_block = AccessPointV2Stream::compressed_frame(500, {sample_at(500, kT)});
    // A type list of nibbles beyond the last reading type, CRC made to match.
    Bytes block_payload(bad_block.begin() + 12, bad_block.end());
    std::memset(block_payload.data() + 4 + 19, 0xFF, 8);
    // frame() rebuilds the header and CRC, so the block fails only in its content.
    bad_block = AccessPointV2Stream::frame(7, block_payload);
    struct Case {
        const char* name;
        Bytes bytes;
        int first;
        int second;
    };
    const Case cases[] = {
        {"ERROR line", wmtk::emu::bytes("ERROR unknown command\r\n"), WMTK_COMMUNICATIONS_ERROR, 0},
        {"OK line", wmtk::emu::bytes("OK\r\n"), WMTK_COMMUNICATION_MAGIC_NUMBER_ERROR, 0},
        {"type 9 empty", AccessPointV2Stream::frame(9, {}), WMTK_COMMUNICATIONS_ERROR, 0},
        {"type 9 payload", type9_payload, WMTK_COMMUNICATIONS_ERROR, WMTK_COMMUNICATION_MAGIC_NUMBER_ERROR},
        {"bad CRC", bad_crc, WMTK_DATA_COMM_CRC_ERROR, 0},
        {"invalid block", bad_block, WMTK_DECOMPRESSION_ERROR, 0},
        // The payload of a frame with a wrong length stays unread: it is taken for the next magic.
        {"wrong length", AccessPointV2Stream::frame(2, {1, 2, 3}), WMTK_COMMUNICATIONS_ERROR,
         WMTK_COMMUNICATION_MAGIC_NUMBER_ERROR},
    };
    for (const Case& c : cases) {
        // Each bad input is followed by a good sample. The second status shows whether the next
        // call finds it (0) or misreads the leftover bytes.
        stream().inject(cat({c.bytes, good}));
        wmtk_record_t r;
        EXPECT_EQ(decode(&r), c.first) << c.name;
        EXPECT_EQ(decode(&r), c.second) << c.name;
        // The flush clears any leftover bytes before the next case.
        ASSERT_EQ(wmtk_v2_flush2(&ap()->monitor_v2_handle, 100), 0);
    }
    const std::string log = log_text();
    for (const char* line :
         {"Device Error Message was 'R unknown command'", " -Magic was '<cr><lf>OK'", "Unknown payload type 0x9",
          "ERROR: CRC16 Payload Mismatch!", "ERROR: Compressed data structure is invalid!",
          "Invalid payload_length 3. Length does not match size of ap_data structure.\r\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

TEST_F(Ap2Stream, EventsAndSensorStatusOnTheWay) {
    start();
    stream().inject(cat({
        AccessPointV2Stream::sync_box_frame(CAN_CMD_QUERY, kT, CAN_QUERY_CMD_GET_OUTPUT_PIN, 1),
        AccessPointV2Stream::sync_box_frame(CAN_CMD_QUERY, kT, CAN_QUERY_CMD_GET_MODE, 3),
        AccessPointV2Stream::sync_box_frame(CAN_CMD_EDGE_DETECT, kT + 100, CAN_SYNC_BOX_PIN_INPUT, 1),
        AccessPointV2Stream::button_frame({{501, 1, 0}, {999, 2, 0}, {502, 3, 0}}, 3, kT + 2'000'000),
        AccessPointV2Stream::status_frame(503, -61, 90, 3900, 77, 300),
        AccessPointV2Stream::status_frame(4242, -10, 1, 2, 3, 4),
        AccessPointV2Stream::error_state_frame(13, 1),
        AccessPointV2Stream::sample_frame(sample_at(500, kT)),
    }));
    wmtk_record_t r;
    ASSERT_EQ(decode(&r), 0);

    ASSERT_EQ(ap()->sync_data_array_head, 2);  // the mode query is not queued
    const wmtk_external_sync_data_t& q = ap()->sync_data_array[0];
    // The output-pin query is queued with the pin it names, its raw wireless time and that time's
    // sync value.
    EXPECT_EQ(q.data, 1);
    EXPECT_EQ(q.data_type, CAN_CMD_QUERY);
    EXPECT_EQ(q.v2_pin, static_cast<uint32_t>(CAN_SYNC_BOX_PIN_OUTPUT));
    EXPECT_EQ(q.sync_value_v2, kT);
    EXPECT_EQ(q.sync_value, wmtk_epoch_microsecond_to_epoch_access_point(kT));
    EXPECT_EQ(q.ap_id, 5u);
    const wmtk_external_sync_data_t& edge = ap()->sync_data_array[1];
    EXPECT_EQ(edge.data_type, CAN_CMD_EDGE_DETECT);
    EXPECT_EQ(edge.v2_pin, static_cast<uint32_t>(CAN_SYNC_BOX_PIN_INPUT));
    EXPECT_EQ(edge.data, 1);

    // Three elements announced, two taken; an unknown sensor's event has no times.
    ASSERT_EQ(ap()->button_data_array_head, 2);
    EXPECT_EQ(uint32_t{ap()->button_data_array[0].device_button_data.device_id}, 501u);
    EXPECT_EQ(ap()->button_data_array[0].sync_val64, wmtk_epoch_microsecond_to_epoch_access_point(kT + 2'000'000));
    // The Unix second is the wireless time divided by 1 000 000.
    EXPECT_EQ(ap()->button_data_array[0].unix_epoch_second, (kT + 2'000'000) / 1'000'000);
    EXPECT_EQ(uint32_t{ap()->button_data_array[1].device_button_data.device_id}, 999u);
    // Id 999 has no slot, so its sync value stays 0.
    EXPECT_EQ(ap()->button_data_array[1].sync_val64, 0u);

    // The status frame for 503 lands in slots_[3], the slot holding that id.
    const wmtk_device_info_t& info = slots_[3].sensor_handle.device_info;
    // The signed -61 is kept as its 32-bit pattern.
    EXPECT_EQ(info.ap_rx_rssi, static_cast<uint32_t>(-61));
    EXPECT_EQ(info.ap_sensor_status_data.wireless_percent, 90u);
    // These indices pin where the status frame's last three numbers (77, 3900, 300) are stored.
    EXPECT_EQ(info.v2_device_statistics[3], 77u);
    EXPECT_EQ(info.v2_device_statistics[4], 3900u);
    EXPECT_EQ(info.v2_device_statistics[5], 300u);
    // No other slot was touched, including by the frame for unknown sensor 4242.
    for (const auto& slot : slots_) {
        if (&slot != &slots_[3]) {
            EXPECT_EQ(slot.sensor_handle.device_info.ap_sensor_status_data.device_id, 0u);
        }
    }
    EXPECT_NE(log_text().find("sensor_id=4242"), std::string::npos);
    EXPECT_NE(log_text().find("AP Error State: BATTERY_SWELL(13) = 1\n"), std::string::npos);
}

TEST_F(Ap2Stream, AButtonLabelIsLoggedWithinItsField) {
    start();
    Bytes frame = AccessPointV2Stream::button_frame({{501, 1, 0}}, 1, kT);
    Bytes payload(frame.begin() + 12, frame.end());
    // The label field is 24 bytes at payload offset 4 + 28. The 20 bytes after it are 'y'.
    std::memset(payload.data() + 4 + 28, 'x', 24);
    std::memset(payload.data() + 4 + 52, 'y', 20);  // what follows the field
    stream().inject(
        cat({AccessPointV2Stream::frame(3, payload), AccessPointV2Stream::sample_frame(sample_at(500, kT))}));
    wmtk_record_t r;
    ASSERT_EQ(decode(&r), 0);
    // Exactly 24 'x' followed by a quote: the logged label stops at the end of its field.
    EXPECT_NE(log_text().find("label='" + std::string(24, 'x') + "'"), std::string::npos);
}

TEST_F(Ap2Stream, RefillTakesBufferedFramesWithOneUsbRead) {
    start();
    // Slot 1 (id 501) gets a 3 s device epoch offset. This matters only to the ranging sample.
    slots_[1].device_epoch_offset_us = 3'000'000;
    stream().inject(
        cat({AccessPointV2Stream::sample_frame(sample_at(500, kT)), AccessPointV2Stream::ranging_frame(501, kT, 9, 9),
             AccessPointV2Stream::sample_frame(sample_at(501, kT + 10)),
             AccessPointV2Stream::sample_frame(sample_at(502, kT + 20))}));
    wmtk_record_t r;
    // The call may read. It tags records with access point index 7 and passes 1000, the value the
    // ranging comment treats as milliseconds.
    ASSERT_EQ(
        wmtk_ap_get_next_access_point_record_internal_packed(ap(), &r, nullptr, false, slots_.data(), true, 7, 1000),
        0);
    EXPECT_EQ(bulk_ins(), 1);
    // One read buffers three samples, and the ranging sample is not counted among them.
    EXPECT_EQ(ap()->data_array_end_idx, 3);
    EXPECT_EQ(r.device_info_serial_number, 500u);
    EXPECT_EQ(r.source_ap_index, 7);
    // total_samples_collected is 0 after the first record and 1 after the second.
    EXPECT_EQ(ap()->total_samples_collected, 0u);
    ASSERT_EQ(
        wmtk_ap_get_next_access_point_record_internal_packed(ap(), &r, nullptr, false, slots_.data(), false, 7, 1000),
        0);
    EXPECT_EQ(r.device_info_serial_number, 501u);
    EXPECT_EQ(ap()->total_samples_collected, 1u);
    // The ranging sample: (1000 ms - 3 s) moves it 2 s back, in signed arithmetic.
    wmtk_ranging_sample_t range{};
    ASSERT_EQ(wmtk_ap_get_next_ranging_record(ap(), &range), 0);
    EXPECT_EQ(range.sync_val64, wmtk_epoch_microsecond_to_epoch_access_point(kT) - 2 * 2560);
    EXPECT_EQ(range.source_ap_index, 7u);
}

TEST_F(Ap2Stream, TenSecondsFromSixSensorsArriveOnceInOrderWithTheirValues) {
    // Six mesh members at 128 Hz with different motions. Odd ids send compressed blocks and even
    // ids send single samples.
    for (uint32_t i = 0; i < 6; ++i) {
        wmtk::emu::MeshMember m;
        m.device_id = 500 + i;
        m.config[CONFIG_V2_OUTPUT_RATE] = 128;
        fw_->firmware().mesh().push_back(m);
        stream().member(500 + i).compressed = i % 2 == 1;
        stream().member(500 + i).motion = wmtk::emu::physics::constant_turn(2, 0.1 * i);
    }
    // Statistics frames every 100 ms are mixed into the stream.
    stream().stats_period_us = 100'000;
    start();
    std::vector<wmtk_record_t> got;
    const uint64_t end = bus().now_us() + 10'000'000;
    while (bus().now_us() < end) {
        // The bus advances 20 ms at a time. After each step, records are drained until none is
        // buffered.
        bus().run_for(20'000);
        wmtk_record_t r;
        // Only the first call of each drain may start a USB read.
        bool allow = true;
        for (;;) {
            const int s = wmtk_ap_get_next_access_point_record_internal_packed(ap(), &r, nullptr, false, slots_.data(),
                                                                               allow, 0, 0);
            allow = false;
            if (s == WMTK_NO_MORE_DATA) break;
            ASSERT_EQ(s, 0);
            got.push_back(r);
        }
    }
    // Per sensor: every sample sent, once, in order, with the values the host makes of it.
    for (uint32_t id = 500; id < 506; ++id) {
        std::vector<const wmtk_record_t*> mine;
        for (const auto& r : got) {
            if (r.device_info_serial_number == id) mine.push_back(&r);
        }
        std::vector<host_stream_data_sample_t> sent;
        for (const auto& s : stream().sent()) {
            if (s.device_id == id) sent.push_back(s.sample);
        }
        ASSERT_EQ(mine.size(), sent.size()) << id;
        // About 1 280 samples per sensor are expected over 10 s at 128 Hz, so at least 1 270 must
        // arrive.
        EXPECT_GE(sent.size(), 1270u) << id;
        for (size_t i = 0; i < sent.size(); ++i) {
            const wmtk_record_t e = expected(sent[i]);
            ASSERT_EQ(mine[i]->v2_sync_val64_us, e.v2_sync_val64_us) << id << "/" << i;
            ASSERT_EQ(mine[i]->mag_x_axis_si, e.mag_x_axis_si) << id << "/" << i;
            ASSERT_EQ(mine[i]->gyro_z_axis_si, e.gyro_z_axis_si) << id << "/" << i;
        }
    }
}

}  // namespace
}  // namespace wmtk::ap2test
