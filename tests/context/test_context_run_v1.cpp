// End to end, first generation: 12 access points in 6 pairs carrying 36 sensors at 128 Hz stream
// 20 s of virtual time through open, head-list synchronisation and the main streaming call, with
// samples lost on the radio at one access point of a pair (the other still delivers them) and at
// both (the sensor's sample is gone).
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/context_emu_fixture.h"
#include "emulator/firmware/ap1_stream.h"
#include "emulator/scene/system_scene.h"
#include "support/compensation_builders.h"

namespace wmtk_test {
namespace {

constexpr int kAps = 12;
constexpr int kGroups = 6;
constexpr uint32_t kSensors = 36;
constexpr uint64_t kStep = 20;  // sync counts per sample at 128 Hz
constexpr uint64_t kRunUs = 20'000'000;

// A sample lost at both access points of its group (the sensor's sample is gone) ...
struct SensorLoss {
    int group;
    int pipe;
    uint64_t index;  // sample number since the stream started
};
// ... and one lost at one access point only.
struct LinkLoss {
    int ap;
    int pipe;
    uint64_t index;
};

// After the first returned set (about 1.5 s in), 2 s apart, the last released by 16 s; two sensors
// share one instant.
const SensorLoss kSensorLosses[] = {
    {0, 2, 384}, {3, 4, 640}, {5, 0, 896}, {1, 1, 896}, {4, 5, 1152}, {2, 3, 1408},
};
// A loss in the last 5 s: the set waits for a backlog of 5 s that the run never reaches.
const SensorLoss kLateLoss = {2, 2, 2300};
const LinkLoss kLinkLosses[] = {{2, 0, 500}, {7, 3, 750}, {11, 5, 1250}, {0, 1, 384}};

// Orientation: slot 0 lies still, slot 1 turns at 90 deg/s about z from its first sample, slot 2
// loses a sample at both access points. The sensors carry their temperature and the slots the
// calibration of the emulated counts (32768 + 4096 per g, rad/s); without a field model the
// trackers run without the magnetometer. Each set's quaternion of these slots must be what the
// first-generation tracker makes of the compensated records the slot returned, in order; how well
// the tracker follows a turn is for the tracker's own tests.
constexpr uint32_t kTurningSlot = 1;
constexpr double kTurnRate = 1.5707963267948966;  // rad/s
constexpr uint32_t kReplayedSlots[] = {0, kTurningSlot, 2};

// The tracker run on one slot's returned records, set up as the context set up the slot's own.
struct Replay {
    bool started = false;
    wmtk_orientation_info_t tracker{};
    uint64_t records = 0;
    uint64_t differing = 0;  // records whose quaternion is not the replay's
    std::string first_difference;
};

struct Set {
    uint64_t line;
    std::vector<bool> present;
    uint32_t omitted_samples;
    uint32_t omitted_sets;
};

class FirstGenerationRun : public ContextEmuTest {
protected:
    // Streams the whole run in `mode`; the sets returned, in order. *start is sample 0's sync value.
    std::vector<Set> run(uint32_t mode, uint64_t* start) {
        wmtk::emu::V1SceneOptions o;
        o.sensors_per_ap = std::vector<int>(kAps, 6);
        for (int k = 0; k < kAps; ++k) o.groups.push_back(k / 2);
        wmtk::emu::V1Scene scene = wmtk::emu::build_v1_scene(bus(), o);
        // 20 s of 36 sensors: the debug lines of every record are left out.
        wmtk_set_log_level(WMTK_LL_WARNING);
        EXPECT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);
        EXPECT_EQ(wmtk_ctx_set_error_handling_mode(handle(), mode), 0);
        EXPECT_EQ(wmtk_ctx_set_max_sample_delay_seconds(handle(), 0xFFFF), 0);
        *start = scene.aps[0]->sync_value() + 100;
        for (auto* ap : scene.aps) {
            ap->stream().extra_sample_after_flush = true;
            ap->stream().start_at(*start);
        }
        for (const SensorLoss& l : kSensorLosses) {
            scene.aps[static_cast<size_t>(2 * l.group)]->stream().lose(l.pipe, l.index);
            scene.aps[static_cast<size_t>(2 * l.group + 1)]->stream().lose(l.pipe, l.index);
        }
        for (int k : {0, 1})
            scene.aps[static_cast<size_t>(2 * kLateLoss.group + k)]->stream().lose(kLateLoss.pipe, kLateLoss.index);
        for (const LinkLoss& l : kLinkLosses) scene.aps[static_cast<size_t>(l.ap)]->stream().lose(l.pipe, l.index);
        prepare_orientation(scene);
        const uint64_t end = bus().now_us() + kRunUs;
        EXPECT_EQ(wmtk_ctx_sync_record_list_head(handle()), 0);
        std::vector<Set> sets;
        for_each_set(end, 20'000, [&](const wmtk_device_sample_buffer_row_t& row) {
            Set s{row.sync_val_for_this_line, std::vector<bool>(kSensors), ctx()->num_omitted_samples,
                  ctx()->num_omitted_sample_sets};
            for (uint32_t i = 0; i < kSensors; ++i) {
                s.present[i] = row.data_records[i].sync_val64 != 0;
                if (s.present[i]) {
                    EXPECT_EQ(row.data_records[i].sync_val64, s.line);
                }
            }
            replay_orientation(row);
            sets.push_back(std::move(s));
            return true;
        });
        wmtk_set_log_level(WMTK_LL_DEBUG);
        return sets;
    }
    // Temperature in every sample (generic packets of protocol version 1, 1900 counts: 20 C), the
    // known calibration of the emulated counts in every slot, no magnetometer; slot 1 turns.
    void prepare_orientation(wmtk::emu::V1Scene& scene) {
        for (auto* ap : scene.aps) {
            for (int pipe = 0; pipe < 6; ++pipe) {
                ap->stream().sensor(pipe).generic = true;
                ap->stream().sensor(pipe).mc_temp = 1900;
                ap->stream().sensor(pipe).encoding = wmtk::emu::StreamSensor::Encoding::Known;
            }
        }
        for (int k : {0, 1})
            scene.aps[static_cast<size_t>(k)]->stream().sensor(static_cast<int>(kTurningSlot)).motion =
                wmtk::emu::Motion::rotation(2, kTurnRate);
        wmtk_test::V6Calibration cal;
        cal.accl_scale = 3.0 / 4096;  // without the full-scale flag one count is a third of g per unit
        cal.gyro_scale = 1.0 / 4096;
        for (per_device_info_t& slot : ctx()->sensor_list) {
            if (slot.discovered_device_id_data.device_id == 0) continue;
            wmtk_device_info_t& info = slot.sensor_handle.device_info;
            info.protocol_version = 1;
            info.decimation_factor = 1;
            info.selected_temperature_sensor = WMTK_TEMP_SENSOR_GYRO;
            info.magnetometer_enabled_flag = false;
            wmtk_test::set_v6_calibration(slot.compensation_data, cal);
        }
        for (Replay& r : replay_) r = Replay{};
    }
    void replay_orientation(const wmtk_device_sample_buffer_row_t& row) {
        for (size_t k = 0; k < std::size(kReplayedSlots); ++k) {
            const uint32_t slot = kReplayedSlots[k];
            const wmtk_record_t& rec = row.data_records[slot];
            if (rec.sync_val64 == 0) continue;
            Replay& r = replay_[k];
            if (!r.started) {
                const wmtk_orientation_info_t& own =
                    ctx()->sensor_list[slot].discovered_device_id_data.orientation_info;
                ASSERT_EQ(wmtk_initialize_orientation_info(&r.tracker, own.sample_rate,
                                                           static_cast<wmtk_orientation_model_t>(own.model),
                                                           own.mag_inclination),
                          0);
                r.started = true;
            }
            ASSERT_TRUE(rec.accl_isPopulated && rec.gyro_isPopulated);
            double acc[3] = {rec.accl_x_axis_si, rec.accl_y_axis_si, rec.accl_z_axis_si};
            double gyro[3] = {rec.gyro_x_axis_si, rec.gyro_y_axis_si, rec.gyro_z_axis_si};
            double mag[3] = {rec.mag_x_axis_si, rec.mag_y_axis_si, rec.mag_z_axis_si};
            (void)wmtk_orientation_update(&r.tracker, acc, gyro, mag);
            const double q[4] = {rec.orientation_quaternion0, rec.orientation_quaternion1, rec.orientation_quaternion2,
                                 rec.orientation_quaternion3};
            ++r.records;
            if (std::memcmp(q, r.tracker.q_current, sizeof q) == 0) continue;
            if (r.differing++ == 0) {
                char text[160];
                std::snprintf(text, sizeof text, "line %" PRIu64 ": set (%.17g %.17g %.17g %.17g)",
                              row.sync_val_for_this_line, q[0], q[1], q[2], q[3]);
                r.first_difference = text;
            }
        }
    }
    // Every set's quaternion of the replayed slots was the replay's; the trackers are released.
    void expect_replayed_orientation(size_t sets) {
        for (size_t k = 0; k < std::size(kReplayedSlots); ++k) {
            Replay& r = replay_[k];
            EXPECT_GT(r.records, sets - 2) << "slot " << kReplayedSlots[k];
            EXPECT_EQ(r.differing, 0u) << "slot " << kReplayedSlots[k] << ", first at " << r.first_difference;
            wmtk_cleanup_orientation_info(&r.tracker);
            r = Replay{};
        }
    }
    Replay replay_[std::size(kReplayedSlots)];

    // The slots whose sample of sync value `line` was lost at both access points.
    static std::set<uint32_t> lost_at(uint64_t start, uint64_t line) {
        std::set<uint32_t> out;
        for (const SensorLoss& l : kSensorLosses)
            if (start + kStep * l.index == line) out.insert(static_cast<uint32_t>(6 * l.group + l.pipe));
        return out;
    }
    static std::set<uint64_t> loss_instants(uint64_t start) {
        std::set<uint64_t> out;
        for (const SensorLoss& l : kSensorLosses) out.insert(start + kStep * l.index);
        return out;
    }
};

TEST_F(FirstGenerationRun, PartialSetsMissExactlyTheLostSamples) {
    uint64_t start = 0;
    const std::vector<Set> sets = run(WMTKE_EHB_RETURN_PARTIAL_RECORD, &start);
    ASSERT_GT(sets.size(), 15u * 128u);
    uint64_t omitted = 0;
    std::set<uint64_t> partial_lines;
    for (size_t k = 0; k < sets.size(); ++k) {
        const Set& s = sets[k];
        ASSERT_EQ((s.line - start) % kStep, 0u) << k;
        if (k > 0) {
            ASSERT_EQ(s.line - sets[k - 1].line, kStep) << k;
        }
        const std::set<uint32_t> lost = lost_at(start, s.line);
        for (uint32_t i = 0; i < kSensors; ++i) EXPECT_EQ(s.present[i], lost.count(i) == 0) << k << " slot " << i;
        if (!lost.empty()) partial_lines.insert(s.line);
        omitted += s.omitted_samples;
        EXPECT_EQ(s.omitted_sets, 0u);
    }
    // Every loss lies after the first set and was released within the run.
    EXPECT_LT(sets.front().line, *loss_instants(start).begin());
    EXPECT_EQ(partial_lines, loss_instants(start));
    EXPECT_LT(sets.back().line, start + kStep * kLateLoss.index);
    EXPECT_EQ(omitted, std::size(kSensorLosses));
    EXPECT_EQ(ctx()->total_omitted_samples, std::size(kSensorLosses));
    expect_replayed_orientation(sets.size());
}

TEST_F(FirstGenerationRun, OmitModeReturnsOnlyFullSetsAndCountsTheRest) {
    uint64_t start = 0;
    const std::vector<Set> sets = run(WMTKE_EHB_OMIT_RECORD, &start);
    ASSERT_GT(sets.size(), 15u * 128u);
    const std::set<uint64_t> instants = loss_instants(start);
    for (size_t k = 0; k < sets.size(); ++k) {
        const Set& s = sets[k];
        EXPECT_EQ(std::count(s.present.begin(), s.present.end(), true), static_cast<long>(kSensors)) << k;
        if (k == 0) continue;
        // A step of two periods skips exactly one lost instant.
        const uint64_t d = s.line - sets[k - 1].line;
        if (d == kStep) continue;
        EXPECT_EQ(d, 2 * kStep) << k;
        EXPECT_EQ(instants.count(s.line - kStep), 1u) << k;
        EXPECT_EQ(s.omitted_sets, 1u);
        EXPECT_EQ(s.omitted_samples, kSensors);
    }
    EXPECT_LT(sets.back().line, start + kStep * kLateLoss.index);
    EXPECT_EQ(ctx()->total_omitted_sample_sets, instants.size());
    EXPECT_EQ(ctx()->total_omitted_samples, kSensors * instants.size());
    expect_replayed_orientation(sets.size());
}

}  // namespace
}  // namespace wmtk_test
