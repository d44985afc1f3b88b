// Batch forms of the orientation trackers: one loop over arrays of samples, for callers that
// process whole recordings (file conversion, orientation reprocessing).
#pragma once

#include <cstddef>

#include <wmtk/wmtk_types_orientation.h>

namespace wmtk::orientation {

// Steps a set-up tracker over `count` samples in time order with the first-generation
// (wmtk_orientation_update) or second-generation (wmtk_orientation_update_v2) update. acc, gyro
// and mag hold count x 3 values (x, y, z of each sample in turn); gyro and mag receive what the
// single-sample update leaves in them (the bias-corrected rate; (1, 0, 0) for the field with the
// no-magnetometer model). q, when not null, receives count x 4 values: q_current after each sample
// (a sample the tracker rejects repeats the previous orientation). status, when not null,
// receives each sample's status. Returns the number of samples whose status was not 0.
std::size_t update_batch(wmtk_orientation_info_t* info, bool second_generation, std::size_t count, const double* acc,
                         double* gyro, double* mag, double* q, int* status);

}  // namespace wmtk::orientation
