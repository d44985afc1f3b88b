// The second-generation tracker on real recordings with an optical reference orientation.
#include <hdf5.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "calibration/wmtk_orientation_batch.h"
#include "test_orientation_support.h"

using namespace orientation_test;

namespace {

struct Recording {
    double rate = 0.0;
    std::size_t n = 0;
    std::vector<double> acc, gyr, mag, quat;  // n x 3, n x 3, n x 3, n x 4, row-major
    std::vector<signed char> movement;
};

// Reads a dataset of `rows` x `cols` doubles; false when it is missing or shaped otherwise.
bool read_matrix(hid_t file, const char* name, std::size_t cols, std::size_t* rows, std::vector<double>* out) {
    const hid_t ds = H5Dopen2(file, name, H5P_DEFAULT);
    if (ds < 0) return false;
    const hid_t space = H5Dget_space(ds);
    hsize_t dims[2] = {0, 0};
    const int rank = H5Sget_simple_extent_ndims(space);
    bool ok = rank == 2 && H5Sget_simple_extent_dims(space, dims, nullptr) == 2 && dims[1] == cols && dims[0] > 0;
    if (ok && *rows != 0 && dims[0] != *rows) ok = false;
    if (ok) {
        *rows = dims[0];
        out->assign(dims[0] * cols, 0.0);
        ok = H5Dread(ds, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, out->data()) >= 0;
    }
    H5Sclose(space);
    H5Dclose(ds);
    return ok;
}

bool read_flags(hid_t file, const char* name, std::size_t rows, std::vector<signed char>* out) {
    const hid_t ds = H5Dopen2(file, name, H5P_DEFAULT);
    if (ds < 0) return false;
    const hid_t space = H5Dget_space(ds);
    const hid_t type = H5Dget_type(ds);
    hsize_t dims[1] = {0};
    bool ok = H5Sget_simple_extent_ndims(space) == 1 && H5Sget_simple_extent_dims(space, dims, nullptr) == 1 &&
              dims[0] == rows && H5Tget_size(type) == 1;
    if (ok) {
        out->assign(rows, 0);
        ok = H5Dread(ds, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, out->data()) >= 0;  // the file's 1-byte enum
    }
    H5Tclose(type);
    H5Sclose(space);
    H5Dclose(ds);
    return ok;
}

bool load(const std::string& path, Recording* rec) {
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) return false;
    bool ok = false;
    const hid_t attr = H5Aopen(file, "sampling_rate", H5P_DEFAULT);
    if (attr >= 0) {
        ok = H5Aread(attr, H5T_NATIVE_DOUBLE, &rec->rate) >= 0;
        H5Aclose(attr);
    }
    ok = ok && read_matrix(file, "imu_acc", 3, &rec->n, &rec->acc) && read_matrix(file, "imu_gyr", 3, &rec->n, &rec->gyr) &&
         read_matrix(file, "imu_mag", 3, &rec->n, &rec->mag) && read_matrix(file, "opt_quat", 4, &rec->n, &rec->quat) &&
         read_flags(file, "movement", rec->n, &rec->movement);
    H5Fclose(file);
    return ok;
}

void mul(const double* a, const double* b, double* out) { multiply_quaternions(a, b, out); }
void conj(const double* q, double* out) {
    out[0] = q[0];
    out[1] = -q[1];
    out[2] = -q[2];
    out[3] = -q[3];
}
void normalise(double* q) {
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (int i = 0; i < 4; ++i) q[i] /= len;
}

// RMS angle (rad) between reference r and delta (x) e (x) b over the selected samples, after
// fitting the constant heading offset delta (a turn about the vertical) and the constant
// sensor-to-reference rotation b by alternating averages.
double rms_error(const std::vector<double>& est, const Recording& rec) {
    std::vector<std::size_t> use;
    for (std::size_t i = 0; i < rec.n; ++i) {
        bool finite = true;
        for (int k = 0; k < 4; ++k) finite = finite && std::isfinite(rec.quat[4 * i + k]);
        if (rec.movement[i] != 0 && finite) use.push_back(i);
    }
    if (use.empty()) return NAN;
    double delta[4] = {1.0, 0.0, 0.0, 0.0};
    double b[4] = {1.0, 0.0, 0.0, 0.0};
    for (int iter = 0; iter < 20; ++iter) {
        // Heading offset: mean turn about z of r (x) b* (x) e*.
        double s = 0.0;
        double c = 0.0;
        double bc[4];
        conj(b, bc);
        for (std::size_t i : use) {
            double ec[4], t1[4], t2[4];
            conj(&est[4 * i], ec);
            mul(&rec.quat[4 * i], bc, t1);
            mul(t1, ec, t2);
            const double psi = 2.0 * std::atan2(t2[3], t2[0]);
            s += std::sin(psi);
            c += std::cos(psi);
        }
        const double psi = std::atan2(s, c);
        delta[0] = std::cos(psi / 2.0);
        delta[1] = delta[2] = 0.0;
        delta[3] = std::sin(psi / 2.0);
        // Sensor-to-reference rotation: mean of e* (x) delta* (x) r, signs aligned.
        double dc[4];
        conj(delta, dc);
        double sum[4] = {0.0, 0.0, 0.0, 0.0};
        for (std::size_t i : use) {
            double ec[4], t1[4], t2[4];
            conj(&est[4 * i], ec);
            mul(ec, dc, t1);
            mul(t1, &rec.quat[4 * i], t2);
            const double dot = t2[0] * b[0] + t2[1] * b[1] + t2[2] * b[2] + t2[3] * b[3];
            for (int k = 0; k < 4; ++k) sum[k] += dot < 0.0 ? -t2[k] : t2[k];
        }
        for (int k = 0; k < 4; ++k) b[k] = sum[k];
        normalise(b);
    }
    double sq = 0.0;
    for (std::size_t i : use) {
        double t1[4], t2[4];
        mul(delta, &est[4 * i], t1);
        mul(t1, b, t2);
        const double a = angle_between(t2, &rec.quat[4 * i]);
        sq += a * a;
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
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param).substr(0, 2); });

// The full trials are optional: a build that expects them (WMTK_REQUIRE_TEST_DATA) fails when they
// are missing, any other skips.
TEST_P(OrientationRecordings, SecondGenerationFollowsTheReference) {
    const std::string path = std::string(WMTK_TEST_DATA_DIR) + "/broad/" + GetParam() + ".hdf5";
    Recording rec;
    if (!load(path, &rec)) {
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
    ASSERT_TRUE(load(path, &rec)) << path;
    ASSERT_EQ(rec.n, 3000u);
    const double rms_deg = track(rec);
    std::printf("[ RMS      ] committed slice: %.3f deg over the movement samples\n", rms_deg);
    EXPECT_LT(rms_deg, 1.5);  // 0.57 degrees when it was committed
}

}  // namespace
