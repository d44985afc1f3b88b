// Real IMU recordings with an optical reference orientation (the BROAD trials, see
// tests/data/README.md): reading a trial and measuring an orientation estimate against the
// reference after removing one constant heading offset and one constant sensor-to-marker rotation.
//
// Quaternions are w x y z, four doubles each, row after row. An estimate e and the reference r are
// compared as r ~ delta (x) e (x) b: delta a turn about the vertical (the tracker's heading against
// the reference frame's), b the rotation from the sensor to the optical marker.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace broad {

struct Trial {
    double rate = 0.0;  // samples per second
    std::size_t n = 0;
    std::vector<double> acc, gyr, mag, quat;  // n x 3 (m/s^2, rad/s, uT), n x 3, n x 3, n x 4
    std::vector<signed char> movement;        // the samples that count in the trial's own measure
};

// Reads a trial file; false when it is missing or its datasets are shaped otherwise.
bool load(const std::string& path, Trial* trial);

// Where the full trials are found: WMTK_TEST_DATA_DIR/broad/<name>.hdf5.
std::string trial_path(const std::string& data_dir, const std::string& name);

struct Alignment {
    double heading[4] = {1.0, 0.0, 0.0, 0.0};  // delta
    double mount[4] = {1.0, 0.0, 0.0, 0.0};    // b
};

// Fits delta and b by alternating averages over the rows `use` of `est` and `ref` (same indexing).
Alignment fit(const std::vector<double>& est, const std::vector<double>& ref, const std::vector<std::size_t>& use);

// The heading offset alone, with b given: the mean turn about the vertical of r (x) b* (x) e*.
void fit_heading(const std::vector<double>& est, const std::vector<double>& ref, const std::vector<std::size_t>& use,
                 Alignment* a);

// Angle (rad) between r and delta (x) e (x) b.
double angle_error(const double* est, const double* ref, const Alignment& a);

// Angle (rad) between the vertical as the reference sees it in the marker frame and as the
// estimate sees it, r* z r against (e b)* z (e b): the tilt error, blind to any heading offset.
double tilt_error(const double* est, const double* ref, const Alignment& a);

// Rows of `quat` whose four values are finite.
bool finite_row(const std::vector<double>& quat, std::size_t row);

}  // namespace broad
