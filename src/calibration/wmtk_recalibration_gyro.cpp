// Gyroscope recalibration: re-centres the temperature bias tables of a version 6 record from a
// recording in which the sensor lay still.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <wmtk/wmtk_api_recalibration.h>

#include "calibration/wmtk_calibration.h"
#include "calibration/wmtk_compensation.h"
#include "calibration/wmtk_recalibration.h"
#include "foundation/wmtk_internal.h"

namespace {

constexpr int kTableSize = WMTK_CAL_TEMP_TABLE_SIZE;
constexpr int kMinFileSamples = 640;  // a recording needs more than 639 samples
constexpr int kMinDockSamples = 50;   // a docked sensor needs more than 49 quiet samples
constexpr double kMaxStdCounts = 20.0;
constexpr double kDriftFactor = 50.0;

struct FreeDeleter {
    void operator()(double* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<double[], FreeDeleter>;

Buffer allocate(std::size_t count) { return Buffer(static_cast<double*>(std::malloc(count * sizeof(double)))); }

constexpr char kAxis[3] = {'X', 'Y', 'Z'};

// ---- The steps of a gyroscope recalibration ---------------------------------------------------

// Raw readings (n per axis) less the bias the tables give at each sample's temperature, into
// out (3 n). WMTK_BAD_DATA, with its line, for a temperature that is NaN.
int remove_table_bias(const uint16_t* gyro_data, const double* temperature, std::size_t n, uint16_t* const* tables,
                      double* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const double t = temperature[i];
        if (std::isnan(t)) {
            wmtk_log_error("Bad temperature data! Unable to calibrate.\n");
            return WMTK_BAD_DATA;
        }
        // The bias tables are interpolated as record compensation does it: the end entries beyond
        // -10 and +50 C, linear between the whole degrees around t otherwise.
        double raw[3];
        for (int k = 0; k < 3; ++k) {
            raw[k] = gyro_data[k * n + i];
            out[k * n + i] = raw[k] - wmtk::compensation::table_bias(tables[k], t - 20.0);
        }
        wmtk_log_debug("%g, %g, %g, %g, %g, %g\n", raw[0], raw[1], raw[2], out[i], out[n + i], out[2 * n + i]);
    }
    return WMTK_OK;
}

// Outlier passes (wmtk_remove_outliers) over the *m samples of *quiet until one removes nothing;
// *quiet and *m then hold what is left. WMTK_MEMORY_ALLOCATION_ERROR when a pass cannot allocate.
int drop_outliers(Buffer* quiet, int* m) {
    for (;;) {
        int kept = *m;
        double* next = nullptr;
        const int status = wmtk_remove_outliers(&next, quiet->get(), &kept, *m);
        if (status == WMTK_MEMORY_ALLOCATION_ERROR) return status;
        if (status != WMTK_OK && status != WMTK_BAD_DATA) break;  // an empty set: nothing left to remove
        quiet->reset(next);
        const bool done = kept == *m;
        *m = kept;
        if (done) break;
    }
    return WMTK_OK;
}

// Mean and sample standard deviation per axis of the m quiet samples.
void quiet_moments(const double* quiet, int m, double* mean, double* std_dev) {
    const std::size_t mq = static_cast<std::size_t>(m);
    for (int k = 0; k < 3; ++k) {
        const double* v = quiet + k * mq;
        double sum = 0.0;
        for (std::size_t i = 0; i < mq; ++i) sum += v[i];
        mean[k] = sum / m;
        double sq = 0.0;
        for (std::size_t i = 0; i < mq; ++i) sq += (v[i] - mean[k]) * (v[i] - mean[k]);
        std_dev[k] = std::sqrt(sq / (m - 1));
    }
}

// True, with its DEBUG line, when an axis scatters more than kMaxStdCounts.
bool too_noisy(const double* std_dev) {
    for (int k = 0; k < 3; ++k) {
        if (std_dev[k] > kMaxStdCounts) {
            wmtk_log_debug(
                "The recalibration recording was too noisy. Try again on a more stable surface away from vibrations or "
                "other motion\n");
            return true;
        }
    }
    return false;
}

// Drift: true, with its DEBUG lines, when the first and the last h values of the quiet set (the
// middle value of an odd count belongs to neither half) disagree on an axis by more than
// kDriftFactor standard errors.
bool drifted(const double* quiet, int m, const double* std_dev) {
    const std::size_t mq = static_cast<std::size_t>(m);
    const std::size_t h = mq / 2;
    for (int k = 0; k < 3; ++k) {
        const double* v = quiet + k * mq;
        double s1 = 0.0;
        double s2 = 0.0;
        for (std::size_t i = 0; i < h; ++i) s1 += v[i];
        for (std::size_t i = mq - h; i < mq; ++i) s2 += v[i];
        wmtk_log_debug("%f\n", (s2 - s1) / m);
        const double mean_std = std_dev[k] / std::sqrt(static_cast<double>(h));
        if (std::fabs(s2 - s1) / m > kDriftFactor * mean_std) {
            wmtk_log_debug("Inconsistant means during first and second half of quiet recording.\n");
            wmtk_log_debug("%c axis 1st half = %f, 2nd half = %f mean_std = %f\n", kAxis[k], s1 / h, s2 / h, mean_std);
            return true;
        }
    }
    return false;
}

// Write-back: every entry moves by the truncated mean; a table that would leave the 16-bit range
// is refused as a whole (WMTK_BAD_DATA with its line), before anything is written.
int shift_bias_tables(uint16_t* const* tables, const double* mean) {
    int64_t delta[3];
    for (int k = 0; k < 3; ++k) delta[k] = wmtk::calibration::saturate_trunc_i64(mean[k]);
    for (int k = 0; k < 3; ++k) {
        for (int e = 0; e < kTableSize; ++e) {
            const int64_t value = static_cast<int64_t>(tables[k][e]) + delta[k];
            if (value < 0 || value > UINT16_MAX) {
                wmtk_log_error(
                    "Gyroscope %c bias table entry %d would become %lld, out of range; calibration unchanged\n",
                    kAxis[k], e, static_cast<long long>(value));
                return WMTK_BAD_DATA;
            }
        }
    }
    for (int k = 0; k < 3; ++k) {
        for (int e = 0; e < kTableSize; ++e) tables[k][e] = static_cast<uint16_t>(tables[k][e] + delta[k]);
    }
    return WMTK_OK;
}

}  // namespace

extern "C" {

int wmtk_remove_outliers(double** out, double* in, int* nOut, int nIn) {
    WMTK_CHECK_NULL(out);
    WMTK_CHECK_NULL(nOut);
    // Checked before `in`: the pass after an emptied set gets no samples (and no array) and
    // answers this, not a null-parameter error.
    if (*nOut < 1) {
        wmtk_log_error("ERROR: *nOut = %d\n", *nOut);
        return WMTK_INVALID_PARAM;
    }
    WMTK_CHECK_NULL(in);
    if (nIn < 1) {
        wmtk_log_error("ERROR: nIn = %d\n", nIn);
        return WMTK_INVALID_PARAM;
    }
    const std::size_t n = static_cast<std::size_t>(nIn);

    double mean[3];
    double std_dev[3];
    for (int k = 0; k < 3; ++k) {
        const double* v = in + k * n;
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) sum += v[i];
        mean[k] = sum / nIn;
    }
    wmtk_log_debug("gyro mean = [%f, %f, %f]\n", mean[0], mean[1], mean[2]);
    for (int k = 0; k < 3; ++k) {
        const double* v = in + k * n;
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) sum += (v[i] - mean[k]) * (v[i] - mean[k]);
        std_dev[k] = std::sqrt(sum / (nIn - 1));
    }
    wmtk_log_debug("gyro std = [%f, %f, %f]\n", std_dev[0], std_dev[1], std_dev[2]);

    auto kept = [&](std::size_t i) {
        for (int k = 0; k < 3; ++k) {
            if (!(std::fabs(in[k * n + i] - mean[k]) <= 3.0 * std_dev[k])) return false;
        }
        return true;
    };
    int count = 0;
    for (std::size_t i = 0; i < n; ++i) count += kept(i) ? 1 : 0;
    *nOut = count;
    if (count == 0) {
        *out = nullptr;
        wmtk_log_debug("Removed all remaining samples!\n");
        return WMTK_BAD_DATA;
    }

    const std::size_t m = static_cast<std::size_t>(count);
    double* result = static_cast<double*>(std::malloc(3 * m * sizeof(double)));
    if (result == nullptr) {
        *out = nullptr;
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    std::size_t j = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!kept(i)) continue;
        for (int k = 0; k < 3; ++k) result[k * m + j] = in[k * n + i];
        ++j;
    }
    *out = result;
    wmtk_log_debug("Removed %d samples\n", nIn - count);
    return WMTK_OK;
}

int wmtk_recalibrate_gyroscopes(uint16_t* gyro_data, double* temperature, int nSamples,
                                wmtk_sensor_compensation_t* sensor_comp, bool isDockRecal) {
    WMTK_CHECK_NULL(gyro_data);
    WMTK_CHECK_NULL(temperature);
    WMTK_CHECK_NULL(sensor_comp);

    wmtk_log_debug("nSamples = %d\n", nSamples);
    if ((nSamples < kMinFileSamples && !isDockRecal) || nSamples < 1) return WMTK_RECALIBRATION_INSUFFICIENT_DATA;
    if (sensor_comp->converted_calibration_version != CALIBRATION_V6) return WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION;
    calibration_v6_t& cal = sensor_comp->data.v6;
    uint16_t* const tables[3] = {cal.gyro_x_bias, cal.gyro_y_bias, cal.gyro_z_bias};

    const std::size_t n = static_cast<std::size_t>(nSamples);
    Buffer quiet = allocate(3 * n);
    if (!quiet) return WMTK_MEMORY_ALLOCATION_ERROR;
    int status = remove_table_bias(gyro_data, temperature, n, tables, quiet.get());
    if (status != WMTK_OK) return status;

    int m = nSamples;
    if ((status = drop_outliers(&quiet, &m)) != WMTK_OK) return status;
    if ((!isDockRecal && m < kMinFileSamples) || (isDockRecal && m < kMinDockSamples)) {
        wmtk_log_debug("After removing outliers, only %d samples remain, insufficient data.\n", m);
        return WMTK_BAD_DATA;
    }

    double mean[3];
    double std_dev[3];
    quiet_moments(quiet.get(), m, mean, std_dev);
    if (too_noisy(std_dev) || drifted(quiet.get(), m, std_dev)) return WMTK_BAD_DATA;
    return shift_bias_tables(tables, mean);
}

}  // extern "C"
