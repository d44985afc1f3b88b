// Button presses of second-generation recordings as the conversion places its samples: a press
// among samples left out (another sensor's sector) is neither written nor found by the transition
// search, and a press whose samples the repair moves (the sync clock set ahead after it) is written
// and found at the moved time. The conversion's annotation rows and the search agree.
#include <gtest/gtest.h>

#include <hdf5.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "recording/sample_v2_conversion.h"
#include "support/log_capture.h"
#include "support/raw_conversion.h"
#include "v2_motion.h"
#include "v2_recording_builder.h"

namespace v2_button_plan_test {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr unsigned kRate = 100;
constexpr uint64_t kInterval = 1'000'000 / kRate;
constexpr int kSamples = 2500;
constexpr std::size_t kSector = 512;

struct Made {
    Bytes bytes;
    std::vector<std::size_t> press_at;  // each press's byte
    std::vector<uint64_t> press_sync;   // and its sync time
};

// 25 s of the examples' motion at 100 Hz, the microcontroller clock from `mcu0`, the sync clock
// `jump` us ahead from sample `jump_at` on; a single press of button 1 after each sample of
// `presses`, stamped 3 ms after it.
Made made(uint64_t mcu0, const std::vector<int>& presses, int jump_at = kSamples, uint64_t jump = 0) {
    const auto sync = [&](int i) { return v2rec::kSync0 + uint64_t(i) * kInterval + (i >= jump_at ? jump : 0); };
    std::vector<filtered_data_sample_t> all;
    for (int i = 0; i < kSamples; ++i) all.push_back(v2rec::motion_sample(i, kRate, sync(i), mcu0 + i * kInterval));
    v2rec::V2RecordingBuilder b;
    v2rec::configure_motion(b, kRate);
    Made m;
    wmtk_test::LogCapture quiet;  // the block encoder reports at debug level
    for (std::size_t at = 0; at < all.size();) {
        const auto press = std::upper_bound(presses.begin(), presses.end(), static_cast<int>(at) - 1);
        const std::size_t stop = press == presses.end() ? all.size() : static_cast<std::size_t>(*press) + 1;
        const auto end = all.begin() + static_cast<std::ptrdiff_t>(std::min(stop, at + 64));
        at += b.compressed({all.begin() + static_cast<std::ptrdiff_t>(at), end}, int16_t{kInterval})
                  .encoded_samples.size();
        if (press != presses.end() && at == stop) {
            const int i = *press;
            m.press_sync.push_back(sync(i) + 3000);
            m.press_at.push_back(
                b.button_press(BUTTON_1_SINGLE_PRESS, mcu0 + i * kInterval + 3000, m.press_sync.back(), 0));
        }
    }
    m.bytes = b.bytes();
    return m;
}

// The times of the annotation rows an HDF5 file holds.
std::vector<uint64_t> annotation_times(const std::string& h5) {
    std::vector<uint64_t> out;
    const hid_t f = H5Fopen(h5.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (f < 0) return out;
    hid_t d = -1;
    H5E_BEGIN_TRY { d = H5Dopen2(f, "/Annotations", H5P_DEFAULT); }
    H5E_END_TRY;
    if (d >= 0) {
        const hid_t space = H5Dget_space(d);
        out.resize(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
        const hid_t time = H5Tcreate(H5T_COMPOUND, sizeof(uint64_t));
        H5Tinsert(time, "Time", 0, H5T_NATIVE_UINT64);
        if (!out.empty() && H5Dread(d, time, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()) < 0) out.clear();
        H5Tclose(time);
        H5Sclose(space);
        H5Dclose(d);
    }
    H5Fclose(f);
    return out;
}

struct Found {
    std::vector<uint64_t> written;   // the conversion's annotation times, less the epoch offset
    std::vector<uint64_t> run;       // the same, of a conversion run (whose converter takes over
                                     // the walk its information read made)
    std::vector<uint64_t> searched;  // the transitions the search finds in turn from the start
};

Found presses_of(const Bytes& bytes) {
    Found found;
    hdf_test::scratch_dir dir;
    const std::string raw = dir.file("in.raw");
    const std::string h5 = dir.file("out.h5");
    EXPECT_TRUE(hdf_test::write_bytes(raw, bytes));
    const hdf_test::V2Conversion c = hdf_test::convert_v2_to_h5(raw, h5, true);
    EXPECT_EQ(c.status, 0) << c.log;
    for (const uint64_t t : annotation_times(h5)) found.written.push_back(t - c.epoch);
    {
        wmtk_test::LogCapture quiet;
        EXPECT_EQ(wmtk_test::convert_raw_to_hdf(raw, h5), WMTK_OK);
    }
    for (const uint64_t t : annotation_times(h5)) found.run.push_back(t - c.epoch);
    wmtk_recording_info_t info{};
    wmtk_test::LogCapture quiet;
    EXPECT_EQ(wmtk_read_raw_file_info(raw.c_str(), &info), WMTK_OK);
    int64_t position = 0;
    for (int k = 0; k < 10; ++k) {
        uint64_t time = 0;
        EXPECT_EQ(wmtk_find_button_transition(raw.c_str(), &info, &time, &position, 1, nullptr, 0), WMTK_OK);
        if (time == 0) break;
        found.searched.push_back(time);
    }
    return found;
}

TEST(V2ButtonPlan, TheSearchAndTheConversionTakePressesAsTheSamplesArePlaced) {
    const std::vector<int> ours = {500, 2000};
    // The sync clock set 1.5 s ahead at sample 1500: the repair moves the samples before it, and
    // the press after sample 500 with them.
    const Made jumped = made(v2rec::kMcu0, ours, 1500, 1'500'000);
    // Another sensor's sector (the same sync clock, its own microcontroller clock) holding a press,
    // inserted among ours at the same time.
    const Made clean = made(v2rec::kMcu0, ours);
    const Made other = made(v2rec::kMcu0 + 987'654'321, {1200});
    const std::size_t sector = other.press_at[0] / kSector;
    Bytes with_other = clean.bytes;
    with_other.insert(with_other.begin() + static_cast<std::ptrdiff_t>(sector * kSector),
                      other.bytes.begin() + static_cast<std::ptrdiff_t>(sector * kSector),
                      other.bytes.begin() + static_cast<std::ptrdiff_t>((sector + 1) * kSector));
    struct Case {
        const char* name;
        const Bytes& bytes;
        std::vector<uint64_t> expected;
    };
    const Case cases[] = {
        {"in order", clean.bytes, clean.press_sync},
        {"the sync clock set ahead after the first press",
         jumped.bytes,
         {jumped.press_sync[0] + 1'500'000, jumped.press_sync[1]}},
        {"another sensor's sector with a press", with_other, clean.press_sync},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Found found = presses_of(k.bytes);
        EXPECT_EQ(found.written, k.expected);
        EXPECT_EQ(found.run, k.expected);
        EXPECT_EQ(found.searched, k.expected);
    }
}

}  // namespace
}  // namespace v2_button_plan_test
