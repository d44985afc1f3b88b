// The readings that tell the recording's own samples from another sensor's where the clocks leave
// both open, against the first generation's magnetometer: its counts change polarity every half
// second of the sync clock (the set/reset drive), a jump that is no other sensor's.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "property_recordings.h"
#include "recording/v1_block_walk_support.h"
#include "support/log_capture.h"

namespace {

using property_test::Generation;
using namespace wmtk_test;

// Our own clock stepped by a part of a step at a DATA block that starts a half second: the field's
// polarity flips right where the two grids meet, while every other reading runs on. At 256 Hz the
// flip settles at once, so nothing but the polarity tells the two sides apart.
TEST(V1Readings, TheFieldsPolarityFlipIsNoOtherSensor) {
    property_test::RecordingSpec spec;
    spec.generation = Generation::first;
    spec.rate = 256;
    spec.samples = 3200;
    const property_test::Recording r = property_test::make_recording(spec);
    const uint64_t step = 2560 / 256;
    uint64_t first_sync = 0;
    for (std::size_t k = 0; k < 8; ++k) first_sync = first_sync << 8 | r.bytes[r.first_data * 512 + 8 + 7 - k];
    int block = 1;
    while ((first_sync + static_cast<uint64_t>(block) * 24 * step) % 1280 != 0) ++block;
    std::vector<uint8_t> bytes = r.bytes;
    const int first = static_cast<int>(r.first_data);
    walk_shift(bytes, first + block, static_cast<int>(bytes.size() / 512) - 1, 3);
    LogCapture log;
    const V1Conversion c = run_v1_conversion(bytes);
    ASSERT_EQ(c.status, WMTK_OK) << log.text();
    EXPECT_EQ(c.rows.size(), 3200u) << log.text();
    EXPECT_TRUE(log.contains("read as one recording whose clock stepped, all 3200 are its samples")) << log.text();
    EXPECT_EQ(log.count(":WRN: "), 0) << log.text();
}

}  // namespace
