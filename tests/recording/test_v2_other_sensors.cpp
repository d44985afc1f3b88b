// Structures of a second-generation recording that carry another device id: judged by their id only
// where a clear majority of the structures carries one id.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "recording/raw_v2/data_app_v2_damaged_times.h"

namespace v2_other_sensors_test {
namespace {

using wmtk::v2times::ForeignRun;

// 40 structures of 4 samples at 1 kHz whose clocks continue each other, structure s carrying
// `id_of(s)`: the runs judged by the rule for other sensors.
template <typename IdOf>
std::vector<ForeignRun> judged(IdOf id_of) {
    constexpr std::size_t kStructures = 40, kEach = 4;
    std::vector<uint64_t> sync, stm;
    wmtk::v2times::KeptSamples kept;
    std::vector<bool> starts;
    std::vector<std::pair<std::size_t, int64_t>> first;
    std::vector<uint32_t> ids;
    for (std::size_t s = 0; s < kStructures; ++s) {
        first.emplace_back(s * kEach, static_cast<int64_t>(s * 512));
        ids.push_back(id_of(s));
        for (std::size_t k = 0; k < kEach; ++k) {
            kept.push_back(static_cast<uint32_t>(stm.size()));
            starts.push_back(k == 0);
            stm.push_back(5'000'000 + 1000 * stm.size());
            sync.push_back(stm.back() + 7'000'321);
        }
    }
    const wmtk::v2times::Clocks c = wmtk::v2times::clocks_at_rate(sync, stm, kept, 1000.0);
    return wmtk::v2times::other_sensor_runs(c, starts, wmtk::v2times::Structures{first, ids});
}

// Every other structure carrying another id is no majority: no structure is judged by its id. One
// in four is: those structures hold our samples under a damaged id (their clocks continue ours).
TEST(V2OtherSensors, OnlyAClearMajorityJudgesStructuresByTheirId) {
    struct Case {
        const char* name;
        std::size_t every;  // every `every`-th structure carries 43, the rest 42
        std::size_t damaged_ids;
    };
    const Case cases[] = {{"half and half", 2, 0}, {"one in four", 4, 10}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<ForeignRun> runs = judged([&](std::size_t s) { return s % k.every == 0 ? 43u : 42u; });
        std::size_t damaged = 0;
        for (const ForeignRun& r : runs) {
            EXPECT_EQ(r.why, ForeignRun::Why::kDamagedId) << r.first;
            damaged += r.why == ForeignRun::Why::kDamagedId && r.id == 43 && r.majority == 42;
        }
        EXPECT_EQ(runs.size(), k.damaged_ids);
        EXPECT_EQ(damaged, k.damaged_ids);
    }
}

}  // namespace
}  // namespace v2_other_sensors_test
