// Magnetometer recalibration: re-fits bias, scales, cross-axis sensitivities and the alignment
// to the accelerometer of a version 6 or version 7 record from a recording in which the sensor
// was turned through many orientations. Both fits run nlopt's PRAXIS optimiser.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include <wmtk/wmtk_api_calibration.h>
#include <wmtk/wmtk_api_recalibration.h>

#include "calibration/wmtk_blas.h"
#include "calibration/wmtk_calibration.h"
#include "calibration/wmtk_quaternion.h"
#include "calibration/wmtk_recalibration.h"
#include "calibration/wmtk_vector_math.h"
#include "foundation/wmtk_internal.h"

namespace {

// Recordings with fewer samples are refused with WMTK_RECALIBRATION_INSUFFICIENT_DATA before any
// allocation.
constexpr int kMinSamples = 640;
constexpr int kTableSize = WMTK_CAL_TEMP_TABLE_SIZE;
using wmtk::math::kPi;
// Root-mean-square limit above which a version 6 recalibration ends with
// WMTK_RECALIBRATION_BAD_FIT; version 7 records are not held to it.
constexpr double kPoorFit = 0.1;
// Wall-clock limit given to nlopt for each of the two fits separately.
constexpr double kMaxTimeSeconds = 60.0;
// Used both as the relative and the absolute function tolerance of the first fit.
constexpr double kFitTolerance = 1e-20;
constexpr double kAlignmentTolerance = 1e-12;
// Initial step PRAXIS takes on each of the three alignment parameters, all of which start at 0.
constexpr double kAlignmentStep = 0.01;
constexpr double kMagBiasUnits = 256.0;  // version 7 magnetometer tables hold field * 256
// PRAXIS draws random numbers; seeding before each fit makes a recalibration repeatable.
constexpr unsigned long kOptimizerSeed = 20120510UL;
// Lower-case axis letters for the magnetometer messages.
constexpr char kAxis[3] = {'x', 'y', 'z'};

// Releases the calloc'ed arrays from allocate_zeroed with free, matching how they were allocated.
struct FreeDeleter {
    void operator()(double* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<double[], FreeDeleter>;

// Null Buffer when calloc fails; every caller tests the result. Zeroed memory means scratch that
// is read before being fully written holds 0 rather than garbage.
Buffer allocate_zeroed(std::size_t count) { return Buffer(static_cast<double*>(std::calloc(count, sizeof(double)))); }

// Destroys the optimiser when its Optimizer leaves scope, so every early return from a fit
// releases it.
struct OptimizerDeleter {
    void operator()(nlopt_opt opt) const { nlopt_destroy(opt); }
};
using Optimizer = std::unique_ptr<std::remove_pointer_t<nlopt_opt>, OptimizerDeleter>;

// False on the first NaN or infinity among the count values; true for count 0.
bool all_finite(const double* v, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

// The products run in blocks of samples small enough that the BLAS library computes each on the
// calling thread (one product over all samples is handed to its worker threads, whose start-up
// costs more than the 9n multiplications themselves and, on a busy machine, many times the
// wall-clock time of a fit), and that the objectives finish a block while it is in the cache.
constexpr int kProductBlock = 2048;

// Calls fn(first, count) for consecutive blocks of the n samples.
template <typename Fn>
void for_each_block(int n, Fn fn) {
    // Example: n = 5000 gives the blocks (0, 2048), (2048, 2048), (4096, 904); n of 0 or less
    // calls fn never.
    for (int first = 0; first < n;) {
        const int count = n - first < kProductBlock ? n - first : kProductBlock;
        fn(first, count);
        first += count;  // never beyond n, so no overflow near INT_MAX
    }
}

// Samples first .. first+count-1: out (interleaved) = M * d^T, d axis-major over n samples.
void apply_to_axis_major(const double* m, const double* d, int n, int first, int count, double* out) {
    // With leading dimension n, axis-major d is a column-major n x 3 matrix whose rows are
    // samples; d + first picks rows first .. first+count-1, and the transpose makes them a 3 x
    // count operand. The 3 x count result with leading dimension 3 is the interleaved layout.
    wmtk::blas::dgemm('N', 'T', 3, count, 3, 1.0, m, 3, d + first, n, 0.0, out + 3 * static_cast<std::size_t>(first),
                      3);
}

// Samples first .. first+count-1: out (interleaved) = M * v, v interleaved.
void apply_to_interleaved(const double* m, const double* v, int first, int count, double* out) {
    // Interleaved v is already a column-major 3 x n matrix with leading dimension 3, so a block is
    // just an offset of 3 * first into both v and out.
    const std::size_t at = 3 * static_cast<std::size_t>(first);
    wmtk::blas::dgemm('N', 'N', 3, count, 3, 1.0, m, 3, v + at, 3, 0.0, out + at, 3);
}

// The version 7 record keeps its 3 x 3 matrix in floats; the products need it as doubles.
void widen(const float* in, double* out) {
    for (int i = 0; i < 9; ++i) out[i] = in[i];
}

// One sample of body rate w integrated into q.
void integrate_rate(double* q, const double* w, double fs) {
    wmtk::math::integrate_body_rate(q, w, fs, wmtk::math::RateStepRounding::Recalibration);
}

// v and q are copied into local non-const arrays, and the rotation is handed those copies.
void rotate(const double* v, const double* q, double* out) {
    double vv[3] = {v[0], v[1], v[2]};
    double qq[4] = {q[0], q[1], q[2], q[3]};
    wmtk_rotate_vector(vv, qq, out);
}

}  // namespace

namespace wmtk::recalibration {

// accf[i] = (1/fs) * sum of acce[k(j)] over the integers j with trunc(i - fs/2) <= j < i + fs/2,
// k(j) clamped to 0 .. n-1: a one-second moving average with the end samples repeated. Both
// window bounds only grow with i, so one running sum serves every sample.
void moving_average(const double* acce, std::size_t n, double fs, double* accf) {
    // Example, fs = 4, n = 10, i = 0: start = -2, end = 2, below = 2, above = 0, sum = acce[0] +
    // acce[1], so accf[0] = (3 acce[0] + acce[1]) / 4. At i = 9: start = 7, end = 11, above = 1,
    // and the window is 7, 8, 9 plus acce[9] once more.
    const double nd = static_cast<double>(n);
    const double inv = 1.0 / fs;
    double sum[3] = {0.0, 0.0, 0.0};
    std::size_t lo = 0, hi = 0;  // sum holds acce[lo .. hi-1]
    for (std::size_t i = 0; i < n; ++i) {
        const double id = static_cast<double>(i);
        const double start = std::trunc(id - fs / 2);
        const double end = std::ceil(id + fs / 2);  // first j with j >= i + fs/2
        // Number of window positions j < 0, each standing for acce[0]; end is always positive, so
        // this is -start when start < 0.
        const double below = std::fmax(0.0, std::fmin(end, 0.0) - start);
        // Number of window positions j >= n, each standing for the last sample.
        const double above = std::fmax(0.0, end - std::fmax(start, nd));
        // The window clamped to 0 .. n; start < end, so new_lo <= new_hi.
        const std::size_t new_lo = static_cast<std::size_t>(std::fmin(std::fmax(start, 0.0), nd));
        const std::size_t new_hi = static_cast<std::size_t>(std::fmin(std::fmax(end, 0.0), nd));
        // Each sample enters and leaves the running sum at most once, so the whole filter is
        // linear in n.
        for (; hi < new_hi; ++hi) {
            for (int k = 0; k < 3; ++k) sum[k] += acce[3 * hi + k];
        }
        for (; lo < new_lo; ++lo) {
            for (int k = 0; k < 3; ++k) sum[k] -= acce[3 * lo + k];
        }
        for (int k = 0; k < 3; ++k) {
            accf[3 * i + k] = (below * acce[k] + sum[k] + above * acce[3 * (n - 1) + k]) * inv;
        }
    }
}

}  // namespace wmtk::recalibration

namespace {

// The opt_data block with the arrays it owns.
struct OptData {
    // Value-initialised, so every pointer, including opt, starts null until allocate fills it.
    wmtk_mag_opt_data_t d{};
    Buffer samples, temperature, cal_samples, acc, work;

    // All five arrays are requested before the check, so a partial failure still leaves every
    // granted array owned by its Buffer and freed with the OptData.
    bool allocate(std::size_t n) {
        samples = allocate_zeroed(3 * n);
        temperature = allocate_zeroed(n);
        cal_samples = allocate_zeroed(3 * n);
        acc = allocate_zeroed(3 * n);
        work = allocate_zeroed(3 * n);
        d.samples = samples.get();
        d.temperature = temperature.get();
        d.cal_samples = cal_samples.get();
        d.acc = acc.get();
        d.work = work.get();
        return samples && temperature && cal_samples && acc && work;
    }
};

// Logs how an optimiser stopped (the messages shared by both fits, apart from the converged one).
void log_stop_reason(nlopt_result result, double fval) {
    // Only the time and evaluation limits and the negative error codes are logged here; the
    // converged codes are logged by the caller.
    if (result == NLOPT_MAXTIME_REACHED) {
        wmtk_log_debug("Optimization ran out of time, fval = %f\n", fval);
    } else if (result == NLOPT_MAXEVAL_REACHED) {
        wmtk_log_debug("Optimization max number of function evaluations reached, fval = %f\n", fval);
    } else if (result < 0) {
        wmtk_log_debug("Error during optimization. Return code %d\n", static_cast<int>(result));
    }
}

// An objective stops the optimiser with a wmtk status code (WMTK_MEMORY_ALLOCATION_ERROR), so the
// stop value is translated with wmtk_status_text.
const char* forced_stop_text(nlopt_opt opt) { return wmtk_status_text(nlopt_get_force_stop(opt)); }

// One recalibration run on the caller's arrays, which it neither copies nor frees; run() calls the
// private steps in a fixed order, each one reading state the previous ones left.
class MagRecalibration {
public:
    MagRecalibration(double* mag, double* acc, double* gyro, double* temperature, int n, double* original,
                     double* recalibrated, wmtk_sensor_compensation_t* comp, double local_field, double fs)
        : mag_(mag),
          acc_(acc),
          gyro_(gyro),
          temperature_(temperature),
          n_(n),
          un_(static_cast<std::size_t>(n)),
          original_(original),
          recalibrated_(recalibrated),
          comp_(comp),
          local_field_(local_field),
          fs_(fs) {}

    int run();

private:
    int low_pass_acceleration();
    int copy_samples();
    void apply_old_calibration();
    int initial_values();
    int first_fit();
    int write_back_first_fit();
    int alignment_fit();
    void write_back_field();

    // Caller's inputs, axis-major with n values per axis.
    double* mag_;
    double* acc_;
    double* gyro_;
    double* temperature_;
    int n_;
    std::size_t un_;
    // Caller's outputs, axis-major 3n: original_ filled by apply_old_calibration, recalibrated_ at
    // the end of run.
    double* original_;
    double* recalibrated_;
    wmtk_sensor_compensation_t* comp_;
    double local_field_;
    double fs_;

    // Set in run before apply_old_calibration; every later step branches on it.
    uint32_t version_ = 0;
    // acce_ first holds the acceleration rotated into the integrated frame and is then overwritten
    // with the filtered acceleration back in sensor coordinates; accf_ holds the filtered values
    // in the integrated frame.
    Buffer acce_, accf_;
    OptData opt_;
    // First-fit parameters: bias 0..2, scales 3..5, xy, xz, yz sensitivities 6..8. Only the
    // version 6 path replaces these defaults before the fit; version 7 starts from zero bias, unit
    // scales and zero sensitivities.
    double x_[9] = {0, 0, 0, 1, 1, 1, 0, 0, 0};
    // Alignment parameters, optimised starting from 0.
    double xr_[3] = {0, 0, 0};
    // Range normalisation from initial_values; the version 6 path uses it to scale the parameters
    // in and back out.
    double centre_[3] = {0, 0, 0};
    double gain_[3] = {1, 1, 1};
    double temp_avg_ = 0.0;
    int temp_index_ = 0;
    // Holds the first fit's optimum after first_fit and the alignment objective at xr_ after
    // alignment_fit.
    double fval_ = 0.0;
};

// The acceleration is turned into the frame reached by integrating the gyroscopes before the
// one-second average, so that turning the sensor does not blur the average; the same integration
// is then rerun to turn the averaged vectors back into sensor coordinates.
int MagRecalibration::low_pass_acceleration() {
    acce_ = allocate_zeroed(3 * un_);
    accf_ = allocate_zeroed(3 * un_);
    if (!acce_ || !accf_) return WMTK_MEMORY_ALLOCATION_ERROR;
    // moving_average needs a finite, positive fs.
    if (!std::isfinite(fs_) || fs_ <= 0.0) {
        wmtk_log_error("Bad sample rate %f! Unable to calibrate.\n", fs_);
        return WMTK_BAD_DATA;
    }
    // Only NaN and infinity are refused here; a value of 0 or below keeps the record's field
    // magnitude in write_back_field.
    if (!std::isfinite(local_field_)) {
        wmtk_log_error("Bad local field magnitude %f! Unable to calibrate.\n", local_field_);
        return WMTK_BAD_DATA;
    }

    wmtk_log_debug("Integrating gyroscopes\n");
    double q[4] = {1.0, 0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < un_; ++i) {
        const double w[3] = {gyro_[i], gyro_[un_ + i], gyro_[2 * un_ + i]};
        const double a[3] = {acc_[i], acc_[un_ + i], acc_[2 * un_ + i]};
        integrate_rate(q, w, fs_);
        rotate(a, q, &acce_[3 * i]);
    }

    wmtk_log_debug("Filtering accelerometer\n");
    wmtk::recalibration::moving_average(acce_.get(), un_, fs_, accf_.get());

    wmtk_log_debug("Transforming acceleration back to sensor frame\n");
    // The orientations are not stored, so q restarts at identity and the same inputs rebuild the
    // same sequence; the conjugate undoes each rotation as long as q stays of unit length.
    q[0] = 1.0;
    q[1] = q[2] = q[3] = 0.0;
    for (std::size_t i = 0; i < un_; ++i) {
        const double w[3] = {gyro_[i], gyro_[un_ + i], gyro_[2 * un_ + i]};
        integrate_rate(q, w, fs_);
        const double q_conj[4] = {q[0], -q[1], -q[2], -q[3]};
        rotate(&accf_[3 * i], q_conj, &acce_[3 * i]);
    }
    return WMTK_OK;
}

// Refuses any non-finite input sample, converts the filtered acceleration from interleaved to
// axis-major, and gives the objectives a private copy of the record, on which they can try
// parameters without touching the caller's record.
int MagRecalibration::copy_samples() {
    if (!opt_.allocate(un_)) return WMTK_MEMORY_ALLOCATION_ERROR;
    wmtk_log_debug("Copying data into opt_data structure\n");
    wmtk_mag_opt_data_t& d = opt_.d;
    d.n = n_;
    for (std::size_t i = 0; i < un_; ++i) {
        if (!std::isfinite(temperature_[i])) {
            wmtk_log_error("Bad temperature data! Unable to calibrate.\n");
            return WMTK_BAD_DATA;
        }
        for (int k = 0; k < 3; ++k) {
            const std::size_t at = k * un_ + i;
            if (!std::isfinite(mag_[at]) || !std::isfinite(acc_[at]) || !std::isfinite(gyro_[at])) {
                wmtk_log_error("Bad magnetometer, accelerometer or gyroscope data! Unable to calibrate.\n");
                return WMTK_BAD_DATA;
            }
            d.samples[at] = mag_[at];
            d.acc[at] = acce_[3 * i + k];
        }
        d.temperature[i] = temperature_[i];
    }
    std::memcpy(&d.sensor_comp, comp_, sizeof(*comp_));
    return WMTK_OK;
}

// original_calibration: the samples under the entry record (its magnetometer bias and matrix),
// axis-major, in the units of recalibrated.
void MagRecalibration::apply_old_calibration() {
    // work and cal_samples are free until the first fit, which overwrites both.
    double* d = opt_.d.work;  // scratch: bias-free samples, axis-major
    double m[9];
    if (version_ == CALIBRATION_V6) {
        const calibration_v6_t& c = comp_->data.v6;
        const double bias[3] = {static_cast<double>(c.mag_x_bias), static_cast<double>(c.mag_y_bias),
                                static_cast<double>(c.mag_z_bias)};
        for (int k = 0; k < 3; ++k) {
            for (std::size_t i = 0; i < un_; ++i) d[k * un_ + i] = mag_[k * un_ + i] - bias[k];
        }
        std::memcpy(m, c.mag_error_matrix, sizeof(m));
    } else {
        // One temperature serves every sample: table entry temp_index_ divided by 256 and a scale
        // factor at the mean temperature. Example: entry 512 gives bias 2.0; mag_scale_temp 0.001
        // at 30 C gives factor 1.01.
        const cal_data_v1_t& c = comp_->data.v7.data.cal_data_v1;
        const int16_t* tables[3] = {c.mag_x_bias, c.mag_y_bias, c.mag_z_bias};
        for (int k = 0; k < 3; ++k) {
            const double bias = tables[k][temp_index_] / kMagBiasUnits;
            const double factor = 1.0 + (temp_avg_ - 20.0) * c.mag_scale_temp[k];
            for (std::size_t i = 0; i < un_; ++i) d[k * un_ + i] = (mag_[k * un_ + i] - bias) * factor;
        }
        widen(c.mag_scale_misalignment, m);
    }
    double* out = opt_.d.cal_samples;  // scratch: interleaved result
    for_each_block(n_, [&](int first, int count) { apply_to_axis_major(m, d, n_, first, count, out); });
    // Turns the interleaved product back into the axis-major layout of original_calibration.
    for (std::size_t i = 0; i < un_; ++i) {
        for (int k = 0; k < 3; ++k) original_[k * un_ + i] = out[3 * i + k];
    }
}

// Maps each axis's range onto -1 .. 1 for the version 6 fit and rewrites the old calibration in
// those units as its start, or removes the version 7 bias and temperature scale. An axis that
// never changes is refused. Example: lo = -300, hi = 500 gives centre 100 and gain 1/400.
int MagRecalibration::initial_values() {
    wmtk_log_debug("Determining initial values\n");
    double* s = opt_.d.samples;
    for (int k = 0; k < 3; ++k) {
        double lo = s[k * un_], hi = s[k * un_];
        for (std::size_t i = 1; i < un_; ++i) {
            lo = std::fmin(lo, s[k * un_ + i]);
            hi = std::fmax(hi, s[k * un_ + i]);
        }
        if (!(hi > lo)) {
            wmtk_log_error("Magnetometer %c axis reads %f throughout, insufficient data.\n", kAxis[k], hi);
            return WMTK_RECALIBRATION_INSUFFICIENT_DATA;
        }
        centre_[k] = (hi + lo) / 2.0;
        gain_[k] = 1.0 / ((hi - lo) / 2.0);
    }

    if (version_ == CALIBRATION_V6) {
        const calibration_v6_t& c = comp_->data.v6;
        for (int k = 0; k < 3; ++k) {
            for (std::size_t i = 0; i < un_; ++i) s[k * un_ + i] = (s[k * un_ + i] - centre_[k]) * gain_[k];
        }
        const double bias[3] = {static_cast<double>(c.mag_x_bias), static_cast<double>(c.mag_y_bias),
                                static_cast<double>(c.mag_z_bias)};
        const double scale[3] = {c.mag_x_scale, c.mag_y_scale, c.mag_z_scale};
        for (int k = 0; k < 3; ++k) {
            // The same mapping applied to the old bias: bias 120 with centre 100 and gain 1/400
            // starts at 0.05; a scale divides by the gain.
            x_[k] = (bias[k] - centre_[k]) * gain_[k];
            x_[3 + k] = scale[k] / gain_[k];
        }
        // A sensitivity multiplies the axis of its column: xy and xz act on y and z, yz on z.
        x_[6] = c.mag_xy_sensitivity / gain_[1];
        x_[7] = c.mag_xz_sensitivity / gain_[2];
        x_[8] = c.mag_yz_sensitivity / gain_[2];
    } else {
        const cal_data_v1_t& c = comp_->data.v7.data.cal_data_v1;
        wmtk_log_debug("Calibration temperature = %f\n", temp_avg_);
        const int16_t* tables[3] = {c.mag_x_bias, c.mag_y_bias, c.mag_z_bias};
        for (int k = 0; k < 3; ++k) {
            const double bias = tables[k][temp_index_] / kMagBiasUnits;
            const double factor = 1.0 + (temp_avg_ - 20.0) * c.mag_scale_temp[k];
            for (std::size_t i = 0; i < un_; ++i) s[k * un_ + i] = (s[k * un_ + i] - bias) * factor;
        }
    }
    return WMTK_OK;
}

// Nine signed values with four decimals, for the parameter log lines.
#define WMTK_X9_FORMAT "[%+1.4f, %+1.4f, %+1.4f, %+1.4f, %+1.4f, %+1.4f, %+1.4f, %+1.4f, %+1.4f]\n"

// Minimises wmtk_mag_opt_f over x_ with PRAXIS. The optimiser is stored in opt_.d.opt so the
// objective can force a stop, and is cleared again on each path because the Optimizer destroys it
// on return.
int MagRecalibration::first_fit() {
    wmtk_log_debug("Setting up optimization problem\n");
    Optimizer opt(nlopt_create(NLOPT_LN_PRAXIS, 9));
    if (!opt) return WMTK_MEMORY_ALLOCATION_ERROR;
    opt_.d.opt = opt.get();
    wmtk_log_debug("Starting optimization with %s\n", nlopt_algorithm_name(NLOPT_LN_PRAXIS));
    wmtk_log_debug("Initial x = " WMTK_X9_FORMAT, x_[0], x_[1], x_[2], x_[3], x_[4], x_[5], x_[6], x_[7], x_[8]);
    // Computing the start value also writes cal_samples for the initial x_.
    wmtk_log_debug("Initial fval = %f\n", wmtk_mag_opt_f(9, x_, nullptr, &opt_.d));
    nlopt_set_min_objective(opt.get(), wmtk_mag_opt_f, &opt_.d);
    nlopt_set_ftol_rel(opt.get(), kFitTolerance);
    nlopt_set_ftol_abs(opt.get(), kFitTolerance);
    nlopt_set_maxtime(opt.get(), kMaxTimeSeconds);

    nlopt_srand(kOptimizerSeed);
    double fval = HUGE_VAL;
    const nlopt_result result = nlopt_optimize(opt.get(), x_, &fval);
    wmtk_log_debug("nlopt terminated with termination code %d\n", static_cast<int>(result));
    if (result == NLOPT_FORCED_STOP) {
        wmtk_log_debug("Error during optimization. Return code %s\n", forced_stop_text(opt.get()));
        opt_.d.opt = nullptr;
        return WMTK_RECALIBRATION_BAD_FIT;
    }
    // nlopt's success codes below NLOPT_MAXEVAL_REACHED are the converged stops.
    if (result > 0 && result < NLOPT_MAXEVAL_REACHED) {
        wmtk_log_debug("Optimization terminated with fval = %f\n", fval);
    } else {
        log_stop_reason(result, fval);
    }
    wmtk_log_debug("Optimum x = " WMTK_X9_FORMAT, x_[0], x_[1], x_[2], x_[3], x_[4], x_[5], x_[6], x_[7], x_[8]);
    // Evaluating again at the returned x_ makes cal_samples the samples calibrated by that x_,
    // which the alignment objective (version 6) and the recalibrated output both read; the
    // optimiser's last evaluation need not have been at x_.
    const double final_fval = wmtk_mag_opt_f(9, x_, nullptr, &opt_.d);
    wmtk_log_debug("Final fval = %f\n", final_fval);
    fval_ = fval;
    opt_.d.opt = nullptr;  // the write-back below destroys the optimiser with `opt`

    // Non-finite results are refused before anything of the record changes.
    if (!std::isfinite(fval) || !std::isfinite(final_fval) || !all_finite(x_, 9)) {
        wmtk_log_error("Magnetometer fit did not give finite values, fval=%f\n", fval);
        return WMTK_RECALIBRATION_BAD_FIT;
    }
    return write_back_first_fit();
}

// Writes the first fit into the caller's record. For version 6 the parameters are written before
// the poor-fit check, so a WMTK_RECALIBRATION_BAD_FIT return still leaves them in the record.
int MagRecalibration::write_back_first_fit() {
    if (version_ == CALIBRATION_V6) {
        calibration_v6_t& c = comp_->data.v6;
        for (int k = 0; k < 3; ++k) {
            // Inverse of initial_values: 0.05 / (1/400) + 100 gives back bias 120; scales multiply
            // by the gain.
            x_[k] = x_[k] / gain_[k] + centre_[k];
            x_[3 + k] *= gain_[k];
        }
        // Each sensitivity goes back with the gain of the axis it multiplies (its column of
        // the upper scale matrix), as in initial_values.
        x_[6] *= gain_[1];
        x_[7] *= gain_[2];
        x_[8] *= gain_[2];
        wmtk_log_debug("old compensation_data->mag_x_scale = %f\n", c.mag_x_scale);
        c.mag_x_bias = wmtk::calibration::saturate_trunc_u16(x_[0]);
        c.mag_y_bias = wmtk::calibration::saturate_trunc_u16(x_[1]);
        c.mag_z_bias = wmtk::calibration::saturate_trunc_u16(x_[2]);
        c.mag_x_scale = x_[3];
        c.mag_y_scale = x_[4];
        c.mag_z_scale = x_[5];
        c.mag_xy_sensitivity = x_[6];
        c.mag_xz_sensitivity = x_[7];
        c.mag_yz_sensitivity = x_[8];
        wmtk_log_debug("new compensation_data->mag_x_scale = %f\n", c.mag_x_scale);
        if (fval_ > kPoorFit) {
            wmtk_log_error("Magnetometer fit was poor fval=%f over threshold of 0.10\n", fval_);
            return WMTK_RECALIBRATION_BAD_FIT;
        }
        return WMTK_OK;
    }

    cal_data_v1_t& c = comp_->data.v7.data.cal_data_v1;
    int16_t* tables[3] = {c.mag_x_bias, c.mag_y_bias, c.mag_z_bias};
    // Every table entry is checked before anything of the record is written.
    int64_t delta[3];
    for (int k = 0; k < 3; ++k) {
        // The bias found on temperature-scaled samples, divided by the factor and times 256 to
        // reach table units. Example: x = 0.5, factor 1.01 gives 126.73, which truncates to a
        // shift of 126 on every entry of that table.
        const double step = x_[k] * kMagBiasUnits / (1.0 + (temp_avg_ - 20.0) * c.mag_scale_temp[k]);
        const float scale = static_cast<float>(x_[3 + k]);
        const float sens = static_cast<float>(x_[6 + k]);
        // Checked as the values the record will hold, floats for scale and sensitivity.
        if (!std::isfinite(step) || !std::isfinite(scale) || !std::isfinite(sens)) {
            wmtk_log_error("Magnetometer fit did not give finite values, fval=%f\n", fval_);
            return WMTK_RECALIBRATION_BAD_FIT;
        }
        delta[k] = wmtk::calibration::saturate_trunc_i64(step);
        for (int e = 0; e < kTableSize; ++e) {
            // An int16 entry plus the int64 shift cannot overflow, so the range test is exact.
            const int64_t value = tables[k][e] + delta[k];
            if (value < INT16_MIN || value > INT16_MAX) {
                wmtk_log_error(
                    "Magnetometer %c bias table entry %d would become %lld, out of range; calibration unchanged\n",
                    kAxis[k], e, static_cast<long long>(value));
                return WMTK_BAD_DATA;
            }
        }
    }
    for (int k = 0; k < 3; ++k) {
        for (int e = 0; e < kTableSize; ++e) tables[k][e] = static_cast<int16_t>(tables[k][e] + delta[k]);
        c.mag_scale[k] = static_cast<float>(x_[3 + k]);
    }
    c.mag_xy_sensitivity = static_cast<float>(x_[6]);
    c.mag_xz_sensitivity = static_cast<float>(x_[7]);
    c.mag_yz_sensitivity = static_cast<float>(x_[8]);
    // The matrices are rebuilt, then the private copy takes the updated record and the samples
    // lose the fitted bias, so the version 7 alignment objective works on bias-free samples with
    // the new matrix.
    wmtk_calculate_compensation_matrices_v7(&comp_->data.v7);
    std::memcpy(&opt_.d.sensor_comp, comp_, sizeof(*comp_));
    for (int k = 0; k < 3; ++k) {
        for (std::size_t i = 0; i < un_; ++i) opt_.d.samples[k * un_ + i] -= x_[k];
    }
    return WMTK_OK;
}

// Minimises wmtk_maginc_opt_f over xr_ from 0. Only a relative tolerance is set here, unlike the
// first fit.
int MagRecalibration::alignment_fit() {
    wmtk_log_debug("Optimizing misalignment\n");
    Optimizer opt(nlopt_create(NLOPT_LN_PRAXIS, 3));
    if (!opt) return WMTK_MEMORY_ALLOCATION_ERROR;
    opt_.d.opt = opt.get();
    nlopt_set_min_objective(opt.get(), wmtk_maginc_opt_f, &opt_.d);
    nlopt_set_initial_step1(opt.get(), kAlignmentStep);
    nlopt_set_ftol_rel(opt.get(), kAlignmentTolerance);
    nlopt_set_maxtime(opt.get(), kMaxTimeSeconds);
    wmtk_log_debug("Initial alignment fval = %f\n", wmtk_maginc_opt_f(3, xr_, nullptr, &opt_.d));

    nlopt_srand(kOptimizerSeed);
    double fval = HUGE_VAL;
    const nlopt_result result = nlopt_optimize(opt.get(), xr_, &fval);
    // Evaluating at the returned xr_ makes mean_angle and fval_ belong to those angles rather than
    // to the optimiser's last trial.
    fval_ = wmtk_maginc_opt_f(3, xr_, nullptr, &opt_.d);
    if (result == NLOPT_FORCED_STOP) {
        wmtk_log_debug("Error during optimization. Return code %s\n", forced_stop_text(opt.get()));
        const int stop = nlopt_get_force_stop(opt.get());
        opt_.d.opt = nullptr;
        // The stop value set by the objective becomes the result; a stop without a wmtk error
        // gives WMTK_RECALIBRATION_BAD_FIT.
        return stop != WMTK_OK ? stop : WMTK_RECALIBRATION_BAD_FIT;
    }
    if (result > 0 && result < NLOPT_MAXEVAL_REACHED) {
        wmtk_log_debug("Optimization terminated with code %d, fval = %f\n", static_cast<int>(result), fval_);
    } else {
        log_stop_reason(result, fval_);
    }
    wmtk_log_debug("Final alignment values: %f, %f, %f\n", xr_[0], xr_[1], xr_[2]);
    opt_.d.opt = nullptr;

    if (!std::isfinite(fval_) || !std::isfinite(opt_.d.mean_angle) || !all_finite(xr_, 3)) {
        wmtk_log_error("Magnetometer alignment fit did not give finite values, fval=%f\n", fval_);
        return WMTK_RECALIBRATION_BAD_FIT;
    }
    return WMTK_OK;
}

// Stores the field magnitude (only when above 0), the alignment and the mean dip angle in the
// caller's record and rebuilds its matrices.
void MagRecalibration::write_back_field() {
    wmtk_log_debug("Setting magnetic field magnitude to %f\n", local_field_);
    if (version_ == CALIBRATION_V6) {
        calibration_v6_t& c = comp_->data.v6;
        wmtk_log_debug("compensation_data->mag_conversion_gain = %f\n", c.mag_conversion_gain);
        if (local_field_ > 0) c.mag_conversion_gain = local_field_;
        c.mag_accl_x = xr_[0];
        c.mag_accl_y = xr_[1];
        c.mag_accl_z = xr_[2];
        c.mag_inclination = opt_.d.mean_angle;
        wmtk_calculate_compensation_matrices_v6(&c);
    } else {
        cal_data_v1_t& c = comp_->data.v7.data.cal_data_v1;
        wmtk_log_debug("compensation_data->mag_conversion_gain = %f\n",
                       static_cast<double>(c.magnetic_field_magnitude));
        if (local_field_ > 0) c.magnetic_field_magnitude = static_cast<float>(local_field_);
        c.magnetic_inclination = static_cast<float>(opt_.d.mean_angle);
        c.mag_accel_roll = static_cast<float>(xr_[0]);
        c.mag_accel_pitch = static_cast<float>(xr_[1]);
        c.mag_accel_yaw = static_cast<float>(xr_[2]);
        wmtk_calculate_compensation_matrices_v7(&comp_->data.v7);
    }
}

// low_pass_acceleration and copy_samples run before the version check; each step returns at its
// first failure.
int MagRecalibration::run() {
    int status = low_pass_acceleration();
    if (status != WMTK_OK) return status;
    status = copy_samples();
    if (status != WMTK_OK) return status;

    wmtk_log_debug("Applying old calibration\n");
    version_ = comp_->converted_calibration_version;
    if (version_ != CALIBRATION_V6 && version_ != CALIBRATION_V7) {
        wmtk_log_error("Unsupported calibration version\n");
        return WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION;
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < un_; ++i) sum += temperature_[i];
    temp_avg_ = sum / n_;
    // Limited in floating point first, so that any mean gives a valid index.
    temp_index_ = static_cast<int>(std::fmin(std::fmax(std::floor(temp_avg_ + 10.5), 0.0), kTableSize - 1.0));
    apply_old_calibration();

    status = initial_values();
    if (status != WMTK_OK) return status;
    status = first_fit();
    if (status != WMTK_OK) return status;
    status = alignment_fit();
    if (status != WMTK_OK) return status;
    write_back_field();

    // The alignment objective writes only work, so cal_samples still holds the samples calibrated
    // by the first fit's final x_.
    const double* cal = opt_.d.cal_samples;
    for (std::size_t i = 0; i < un_; ++i) {
        for (int k = 0; k < 3; ++k) recalibrated_[k * un_ + i] = cal[3 * i + k];
    }
    // fval_ here holds the alignment objective's final value.
    if (version_ == CALIBRATION_V6 && fval_ > kPoorFit) {
        wmtk_log_error("Magnetometer fit was poor fval=%f over threshold of 0.10\n", fval_);
        status = WMTK_RECALIBRATION_BAD_FIT;
    }
    wmtk_log_debug("Finished processing magnetometer recalibration\n");
    return status;
}

}  // namespace

extern "C" {

// Each trial puts the scales and sensitivities in the private record and zeroes its alignment,
// builds the matrix, takes the bias x[0..2] off the samples and scores how far each calibrated
// magnitude is from 1 (version 6, range-normalised) or from the record's field (version 7).
// Example: a magnitude of 1.1 adds 0.01 before the mean and square root.
double wmtk_mag_opt_f(unsigned int nX, const double* x, double* grad, void* f_data) {
    (void)grad;
    auto* d = static_cast<wmtk_mag_opt_data_t*>(f_data);
    if (d == nullptr || x == nullptr || nX < 9) return HUGE_VAL;
    // Missing buffers force the optimiser to stop with a memory error rather than let it go on
    // with HUGE_VAL.
    if (d->work == nullptr || d->samples == nullptr || d->cal_samples == nullptr || d->n < 1) {
        if (d->opt != nullptr) nlopt_set_force_stop(d->opt, WMTK_MEMORY_ALLOCATION_ERROR);
        return HUGE_VAL;
    }
    wmtk_sensor_compensation_t& c = d->sensor_comp;
    double m[9];
    double field = 1.0;
    if (c.converted_calibration_version == CALIBRATION_V6) {
        calibration_v6_t& v6 = c.data.v6;
        v6.mag_x_scale = x[3];
        v6.mag_y_scale = x[4];
        v6.mag_z_scale = x[5];
        v6.mag_xy_sensitivity = x[6];
        v6.mag_xz_sensitivity = x[7];
        v6.mag_yz_sensitivity = x[8];
        v6.mag_accl_x = v6.mag_accl_y = v6.mag_accl_z = 0.0;
        wmtk_calculate_compensation_matrices_v6(&v6);
        std::memcpy(m, v6.mag_error_matrix, sizeof(m));
    } else if (c.converted_calibration_version == CALIBRATION_V7) {
        // The trial scales and sensitivities go through the record's own float fields and
        // matrix builder, with the alignment angles at 0, so the objective measures exactly the
        // matrix the record will hold.
        cal_data_v1_t& v7 = c.data.v7.data.cal_data_v1;
        for (int k = 0; k < 3; ++k) v7.mag_scale[k] = static_cast<float>(x[3 + k]);
        v7.mag_xy_sensitivity = static_cast<float>(x[6]);
        v7.mag_xz_sensitivity = static_cast<float>(x[7]);
        v7.mag_yz_sensitivity = static_cast<float>(x[8]);
        v7.mag_accel_roll = v7.mag_accel_pitch = v7.mag_accel_yaw = 0.0f;
        wmtk_calculate_compensation_matrices_v7(&c.data.v7);
        widen(v7.mag_scale_misalignment, m);
        field = c.data.v7.data.cal_data_v1.magnetic_field_magnitude;
    } else {
        return HUGE_VAL;
    }

    const std::size_t n = static_cast<std::size_t>(d->n);
    const bool per_field = c.converted_calibration_version == CALIBRATION_V7;
    double sum = 0.0;
    for_each_block(d->n, [&](int first, int count) {
        const std::size_t b = static_cast<std::size_t>(first), e = b + static_cast<std::size_t>(count);
        for (int k = 0; k < 3; ++k) {
            const double* s = d->samples + k * n;
            double* w = d->work + k * n;
            for (std::size_t i = b; i < e; ++i) w[i] = s[i] - x[k];
        }
        apply_to_axis_major(m, d->work, d->n, first, count, d->cal_samples);
        // Four partial sums, so that the additions do not wait on one another.
        double part[4] = {0.0, 0.0, 0.0, 0.0};
        for (std::size_t i = b; i < e; ++i) {
            const double* v = d->cal_samples + 3 * i;
            double mi = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            if (per_field) mi /= field;
            // i & 3 spreads consecutive samples over the four partial sums.
            part[i & 3] += (1.0 - mi) * (1.0 - mi);
        }
        sum += (part[0] + part[1]) + (part[2] + part[3]);
    });
    return std::sqrt(sum / d->n);
}

// Scores trial alignment angles by how widely the dip angle scatters over the samples. Version 6
// rotates the first fit's calibrated samples; version 7 applies the record's full matrix to the
// bias-free samples. n of at least 2 keeps the n - 1 divisor nonzero.
double wmtk_maginc_opt_f(unsigned int nX, const double* x, double* grad, void* f_data) {
    (void)grad;
    auto* d = static_cast<wmtk_mag_opt_data_t*>(f_data);
    if (d == nullptr || x == nullptr || nX < 3) return HUGE_VAL;
    if (d->work == nullptr || d->samples == nullptr || d->cal_samples == nullptr || d->acc == nullptr || d->n < 2) {
        if (d->opt != nullptr) nlopt_set_force_stop(d->opt, WMTK_MEMORY_ALLOCATION_ERROR);
        return HUGE_VAL;
    }
    wmtk_sensor_compensation_t& c = d->sensor_comp;
    double m[9];
    if (c.converted_calibration_version == CALIBRATION_V6) {
        calibration_v6_t& v6 = c.data.v6;
        v6.mag_accl_x = x[0];
        v6.mag_accl_y = x[1];
        v6.mag_accl_z = x[2];
        wmtk::calibration::axis_angle(m, x[0], x[1], x[2]);
    } else if (c.converted_calibration_version == CALIBRATION_V7) {
        cal_data_v1_t& v7 = c.data.v7.data.cal_data_v1;
        v7.mag_accel_roll = static_cast<float>(x[0]);
        v7.mag_accel_pitch = static_cast<float>(x[1]);
        v7.mag_accel_yaw = static_cast<float>(x[2]);
        wmtk_calculate_compensation_matrices_v7(&c.data.v7);
        widen(v7.mag_scale_misalignment, m);
    } else {
        return HUGE_VAL;
    }

    // Dip of the field below the plane normal to the acceleration, per sample; the angle is kept
    // in the first slot of the sample's field once that field has been used.
    const std::size_t n = static_cast<std::size_t>(d->n);
    const bool rotate_calibrated = c.converted_calibration_version == CALIBRATION_V6;
    double sum = 0.0;
    for_each_block(d->n, [&](int first, int count) {
        if (rotate_calibrated) {
            apply_to_interleaved(m, d->cal_samples, first, count, d->work);
        } else {
            apply_to_axis_major(m, d->samples, d->n, first, count, d->work);
        }
        const std::size_t b = static_cast<std::size_t>(first), e = b + static_cast<std::size_t>(count);
        for (std::size_t i = b; i < e; ++i) {
            double* f = d->work + 3 * i;
            const double a[3] = {d->acc[i], d->acc[n + i], d->acc[2 * n + i]};
            const double dot = a[0] * f[0] + a[1] * f[1] + a[2] * f[2];
            const double ff = f[0] * f[0] + f[1] * f[1] + f[2] * f[2];
            const double aa = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
            // Example: a field normal to the acceleration gives cosine 0 and angle 0; a field
            // along -a gives cosine 1 and angle pi/2.
            double cosine = -dot / std::sqrt(ff * aa);
            // Rounding may carry a (nearly) parallel pair just past +-1.
            if (cosine > 1.0) cosine = 1.0;
            if (cosine < -1.0) cosine = -1.0;
            // Storing the angle in work spares a second array for the deviation pass below.
            f[0] = kPi / 2.0 - std::acos(cosine);
            sum += f[0];
        }
    });
    d->mean_angle = sum / d->n;
    double sq = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double dev = d->work[3 * i] - d->mean_angle;
        sq += dev * dev;
    }
    return std::sqrt(sq / (d->n - 1));
}

// Arrays are axis-major with nSamples per axis; original_calibration and recalibrated each receive
// 3 nSamples values. On any error the caller's record may already hold part of the new
// calibration.
int wmtk_recalibrate_magnetometers(double* mag_data, double* acc, double* gyro, double* temperature, const int nSamples,
                                   double* original_calibration, double* recalibrated,
                                   wmtk_sensor_compensation_t* sensor_comp, double local_field_magnitude,
                                   double sample_rate) {
    WMTK_CHECK_NULL(mag_data);
    WMTK_CHECK_NULL(acc);
    WMTK_CHECK_NULL(gyro);
    WMTK_CHECK_NULL(temperature);
    WMTK_CHECK_NULL(original_calibration);
    WMTK_CHECK_NULL(recalibrated);
    WMTK_CHECK_NULL(sensor_comp);

    wmtk_log_debug("nSamples = %d\n", nSamples);
    if (nSamples < kMinSamples) return WMTK_RECALIBRATION_INSUFFICIENT_DATA;

    int status = WMTK_OK;
    {
        MagRecalibration work(mag_data, acc, gyro, temperature, nSamples, original_calibration, recalibrated,
                              sensor_comp, local_field_magnitude, sample_rate);
        status = work.run();
        wmtk_log_debug("Freeing memory from magnetometer recalibration\n");
    }
    wmtk_log_debug("Returning from magnetometer recalibration with code: %s\n", wmtk_status_text(status));
    return status;
}

}  // extern "C"
