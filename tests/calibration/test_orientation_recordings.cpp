// The second-generation tracker on real recordings with an optical reference orientation.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "calibration/wmtk_orientation_batch.h"
#include "support/broad_recording.h"
#include "test_orientation_support.h"

using namespace orientation_test;

namespace {

using Recording = broad::Trial;

// RMS angle (rad) between the reference and the estimate over the movement samples, after fitting
// the constant heading offset and the constant sensor-to-reference rotation.
double rms_error(const std::vector<double>& est, const Recording& rec) {
    std::vector<std::size_t> use;
    for (std::size_t i = 0; i < rec.n; ++i) {
        if (rec.movement[i] != 0 && broad::finite_row(rec.quat, i)) use.push_back(i);
    }
    if (use.empty()) return NAN;
    const broad::Alignment a = broad::fit(est, rec.quat, use);
    double sq = 0.0;
    for (std::size_t i : use) {
        const double e = broad::angle_error(&est[4 * i], &rec.quat[4 * i], a);
        sq += e * e;
    }
    return std::sqrt(sq / static_cast<double>(use.size()));
}

// The second-generation tracker over a whole recording, through the batch update; the RMS error
// in degrees.
double track(const Recording& rec) {
    Tracker t(Generation::second);
    EXPECT_EQ(t.setup(rec.rate, WMTK_ORIENTATION_MODEL_ALL, kInclination), WMTK_OK);
    std::vector<double> est(4 * rec.n);
    std::vector<double> gyr = rec.gyr, mag = rec.mag;  // the tracker writes back into these
    std::vector<int> status(rec.n);
    EXPECT_EQ(wmtk::orientation::update_batch(&t.info, true, rec.n, rec.acc.data(), gyr.data(), mag.data(), est.data(),
                                              status.data()),
              0u);
    for (std::size_t i = 0; i < rec.n; ++i) {
        if (status[i] != WMTK_OK) {
            ADD_FAILURE() << "update refused sample " << i;
            return NAN;
        }
        for (int k = 0; k < 4; ++k) {
            if (!std::isfinite(est[4 * i + k])) {
                ADD_FAILURE() << "orientation not finite at sample " << i;
                return NAN;
            }
        }
    }
    return rms_error(est, rec) * 180.0 / kPi;
}

class OrientationRecordings : public QuietLog, public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Trials, OrientationRecordings,
                         ::testing::Values("02_undisturbed_slow_rotation_B", "07_undisturbed_fast_rotation_B",
                                           "10_undisturbed_slow_translation_A"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             return std::string(p.param).substr(0, 2);
                         });

// The full trials are optional: a build that expects them (WMTK_REQUIRE_TEST_DATA) fails when they
// are missing, any other skips.
TEST_P(OrientationRecordings, SecondGenerationFollowsTheReference) {
    const std::string path = broad::trial_path(WMTK_TEST_DATA_DIR, GetParam());
    Recording rec;
    if (!broad::load(path, &rec)) {
#ifdef WMTK_REQUIRE_TEST_DATA
        FAIL() << "recording expected but not readable: " << path;
#else
        GTEST_SKIP() << "recording not readable: " << path;
#endif
    }
    ASSERT_NEAR(rec.rate, 285.714, 0.01);
    const double rms_deg = track(rec);
    std::printf("[ RMS      ] %s: %.3f deg over the movement samples\n", GetParam(), rms_deg);
    RecordProperty("rms_deg", std::to_string(rms_deg));
    EXPECT_LT(rms_deg, 3.0);
}

class CommittedSlice : public QuietLog {};

// The slice committed with the sources (see tests/data/README.md) runs in every build.
TEST_F(CommittedSlice, SecondGenerationFollowsTheReference) {
    const std::string path = std::string(WMTK_SOURCE_DIR) + "/tests/data/broad_02_slice.hdf5";
    Recording rec;
    ASSERT_TRUE(broad::load(path, &rec)) << path;
    ASSERT_EQ(rec.n, 3000u);
    const double rms_deg = track(rec);
    std::printf("[ RMS      ] committed slice: %.3f deg over the movement samples\n", rms_deg);
    EXPECT_LT(rms_deg, 1.5);  // 0.57 degrees when it was committed
}

}  // namespace
