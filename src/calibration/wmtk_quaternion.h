// Quaternion helpers shared by the orientation trackers, the recalibration and the unscented filter.
// Quaternions are (w, x, y, z), scalar first; rotation matrices are column-major (r + 3c).
#pragma once

#include <wmtk/wmtk_api_numerics.h>  // wmtk_rotate_vector, wmtk_project_vector, wmtk_slerp, wmtk_qest

extern "C" {
// qres = q1 (x) q2 (Hamilton product). qres is written element by element, so it must be a
// third array, never q1 or q2.
void multiply_quaternions(const double* q1, const double* q2, double* qres);

// The column-major rotation matrix M of q (M v equals the rotation of v by q); q is used as given.
void quaternion_to_matrix(double* q, double* R);
}
