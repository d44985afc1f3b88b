// Batch forms of the orientation trackers.
#include "calibration/wmtk_orientation_batch.h"

#include <cstring>

#include <wmtk/wmtk_api_orientation.h>

namespace {

template <int (*Update)(wmtk_orientation_info_t*, double*, double*, double*)>
std::size_t run(wmtk_orientation_info_t* info, std::size_t count, const double* acc, double* gyro, double* mag,
                double* q, int* status) {
    std::size_t failed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The update takes non-const pointers, so acc is copied to a local array and the caller's
        // accelerations are never written; gyro and mag go in place and keep what the update
        // leaves in them.
        double a[3] = {acc[3 * i], acc[3 * i + 1], acc[3 * i + 2]};
        const int st = Update(info, a, gyro + 3 * i, mag + 3 * i);
        if (st != 0) ++failed;
        if (status != nullptr) status[i] = st;
        // q_current is copied even when st is not 0, so a refused sample repeats the previous
        // orientation; count 0 touches nothing and returns 0.
        if (q != nullptr) std::memcpy(q + 4 * i, info->q_current, sizeof info->q_current);
    }
    return failed;
}

}  // namespace

namespace wmtk::orientation {

std::size_t update_batch(wmtk_orientation_info_t* info, bool second_generation, std::size_t count, const double* acc,
                         double* gyro, double* mag, double* q, int* status) {
    return second_generation ? run<wmtk_orientation_update_v2>(info, count, acc, gyro, mag, q, status)
                             : run<wmtk_orientation_update>(info, count, acc, gyro, mag, q, status);
}

}  // namespace wmtk::orientation
