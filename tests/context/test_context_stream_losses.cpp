// Record intake with losses: one sensor group carried by two access points (the second as a backup
// that hears every sample too), samples lost at the sensor (neither access point hears them) and
// at one access point only.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "support/context_emu_fixture.h"
#include "emulator/firmware/ap1_stream.h"
#include "emulator/scene/system_scene.h"

namespace wmtk_test {
namespace {

using wmtk::emu::build_v1_scene;
using wmtk::emu::V1Scene;
using wmtk::emu::V1SceneOptions;

constexpr int kSensors = 6;
constexpr int kLosses = 20;

class StreamLosses : public ContextEmuTest {};

TEST_F(StreamLosses, EverySampleOneAccessPointDeliveredIsQueuedOnceInOrder) {
    V1SceneOptions o;
    o.sensors_per_ap = {kSensors, kSensors};
    o.groups = {0, 0};
    V1Scene scene = build_v1_scene(bus(), o);
    ASSERT_EQ(wmtk_ctx_open_all_access_points(handle()), 0);

    // 10 s at 128 Hz is 1280 samples per sensor. Sensor-level losses reach neither access point;
    // the others only access point 1. The two lists share no sample.
    std::set<std::pair<int, uint64_t>> at_sensor;
    std::set<std::pair<int, uint64_t>> at_ap1;
    for (int j = 0; j < kLosses; ++j) {
        at_sensor.insert({j % kSensors, 100 + 55 * static_cast<uint64_t>(j)});
        at_ap1.insert({(j + 2) % kSensors, 120 + 55 * static_cast<uint64_t>(j)});
    }
    for (const auto& [slot, index] : at_sensor) {
        for (auto* ap : scene.aps) ap->stream().lose(slot, index);
    }
    for (const auto& [slot, index] : at_ap1) scene.aps[1]->stream().lose(slot, index);

    for (auto* ap : scene.aps) ap->stream().start();
    for (int step = 0; step < 100; ++step) {
        bus().run_for(100'000);
        const int r = wmtk_ctx_populate_buffers(handle());
        ASSERT_TRUE(r == 0 || r == WMTK_NO_MORE_DATA) << r;
    }
    for (auto* ap : scene.aps) ap->stream().stop();
    for (int i = 0; i < 3; ++i) (void)wmtk_ctx_populate_buffers(handle());

    // What each access point delivered: its first good sample after the flush is dropped by its
    // decoder, every other sample it sent reaches the context.
    std::map<int, std::set<uint64_t>> delivered;
    std::map<int, std::map<uint64_t, uint64_t>> index_of;  // slot -> sync value -> sample index
    std::map<int, size_t> copies;
    std::set<uint64_t> dropped_first;
    // The scripted losses happened: access point 1 missed its own ones, access point 0 sent them.
    for (const auto& [slot, index] : at_ap1) {
        const auto sent_by = [&, slot = slot, index = index](wmtk::emu::AccessPointV1Firmware* ap) {
            const auto& sent = ap->stream().sent();
            return std::any_of(sent.begin(), sent.end(),
                               [&](const auto& x) { return x.slot == slot && x.index == index; });
        };
        EXPECT_TRUE(sent_by(scene.aps[0])) << slot << " " << index;
        EXPECT_FALSE(sent_by(scene.aps[1])) << slot << " " << index;
    }
    for (auto* ap : scene.aps) {
        const auto& sent = ap->stream().sent();
        ASSERT_GT(sent.size(), 1000u);
        dropped_first.insert(sent[0].sync_value);
        for (size_t i = 1; i < sent.size(); ++i) {
            delivered[sent[i].slot].insert(sent[i].sync_value);
            index_of[sent[i].slot][sent[i].sync_value] = sent[i].index;
            ++copies[sent[i].slot];
        }
    }
    for (int s = 0; s < kSensors; ++s) {
        SCOPED_TRACE(s);
        const std::vector<uint64_t> got = drain(static_cast<uint32_t>(s));
        EXPECT_EQ(got, std::vector<uint64_t>(delivered[s].begin(), delivered[s].end()));
        EXPECT_EQ(ctx()->sensor_list[s].total_samples_received, copies[s]);
        // The gaps are exactly the sensor-level losses (and, at the start, a sample both decoders
        // dropped as their first after the flush); no loss at access point 1 alone leaves one.
        ASSERT_FALSE(got.empty());
        std::set<uint64_t> missing_indices;
        const uint64_t first_index = index_of[s][got.front()];
        for (size_t k = 1; k < got.size(); ++k) {
            ASSERT_EQ((got[k] - got[k - 1]) % 20, 0u) << k;
            for (uint64_t v = got[k - 1] + 20; v < got[k]; v += 20) {
                missing_indices.insert(first_index + (v - got.front()) / 20);
            }
        }
        std::set<uint64_t> lost_here;
        for (const auto& [slot, index] : at_sensor) {
            if (slot == s && index > first_index && index < index_of[s][got.back()]) lost_here.insert(index);
        }
        EXPECT_EQ(missing_indices, lost_here);
        EXPECT_FALSE(lost_here.empty());
        for (const auto& [slot, index] : at_ap1) {
            if (slot == s) {
                EXPECT_EQ(missing_indices.count(index), 0u) << index;
            }
        }
    }
}

}  // namespace
}  // namespace wmtk_test
