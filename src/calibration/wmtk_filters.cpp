// IIR step and windowed-sinc FIR design of the orientation trackers.
#include "calibration/wmtk_filters.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "foundation/wmtk_internal.h"

namespace {

// Coefficient i of an array of len entries, zero beyond its end (unequal lengths are padded).
double coefficient(const double* c, int len, int i) { return (i < len) ? c[i] : 0.0; }

}  // namespace

extern "C" WMTK_API double wmtk_filter(const double* b, const double* a, double x, double* z, int na, int nb) {
    // a[0] is taken as 1 and never read: the caller normalises the coefficients.
    const int nz = std::max(na, nb) - 1;
    const double y = coefficient(b, nb, 0) * x + ((nz > 0) ? z[0] : 0.0);
    if (nz < 1) {
        return y;
    }
    for (int i = 0; i < nz - 1; ++i) {
        z[i] = coefficient(b, nb, i + 1) * x + z[i + 1] - coefficient(a, na, i + 1) * y;
    }
    z[nz - 1] = coefficient(b, nb, nz) * x - coefficient(a, na, nz) * y;
    return y;
}

extern "C" WMTK_API int wmtk_design_lowpass_fir(double cutoff_frequency, double sample_rate, int num_taps,
                                                double* coefficients) {
    using std::numbers::pi;
    wmtk_log_debug("Designing lowpass FIR filter (fc = %f, fs = %f, N = %d).\n", cutoff_frequency, sample_rate,
                   num_taps);
    if (num_taps % 2 != 1) {
        wmtk_log_debug("wmtk_design_lowpass_fir: num_taps must be odd\n");
        return WMTK_INVALID_PARAM;
    }
    if (coefficients == nullptr) {
        wmtk_log_debug("wmtk_design_lowpass_fir: coefficients must be allocated by caller\n");
        return WMTK_NULL_PARAMETER_ERROR;
    }
    // A rate or cut-off that cannot give a finite filter with a non-zero gain would leave NaN taps.
    if (!(std::isfinite(sample_rate) && sample_rate > 0.0) || !std::isfinite(cutoff_frequency) ||
        cutoff_frequency == 0.0) {
        wmtk_log_debug("wmtk_design_lowpass_fir: fc and fs must be finite, fs positive and fc non-zero\n");
        return WMTK_INVALID_PARAM;
    }
    const int half = (num_taps - 1) / 2;
    double sum = 0.0;
    for (int c = 0; c < num_taps; ++c) {
        const double t = static_cast<double>(c - half) / sample_rate;
        const double h = (t == 0.0) ? 2.0 * cutoff_frequency : std::sin(2.0 * pi * cutoff_frequency * t) / (pi * t);
        // Exact Blackman window (7938/18608, 9240/18608, 1430/18608); a single tap has no window.
        double w = 1.0;
        if (num_taps > 1) {
            const double span = static_cast<double>(num_taps - 1);
            w = 0.4265907136715391 - 0.4965606190885641 * std::cos(2.0 * pi * c / span) +
                0.07684866723989682 * std::cos(4.0 * pi * c / span);
        }
        coefficients[c] = w * h;
        sum += coefficients[c];
    }
    for (int c = 0; c < num_taps; ++c) {
        coefficients[c] /= sum;
    }
    return WMTK_OK;
}
