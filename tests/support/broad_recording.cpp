/*
 * Loads a trial from an HDF5 file and measures how far estimated orientation quaternions, scalar
 * first, lie from reference ones. load reads the rate attribute, three 3-column sensor matrices, a
 * 4-column quaternion matrix and one flag byte per row, and holds them all to one row count. fit
 * alternates fit_heading, a rotation about the vertical, with a sensor-to-marker mount rotation.
 * angle_error applies both rotations, while tilt_error applies only the mount.
 */
#include "support/broad_recording.h"

#include <hdf5.h>

#include <cmath>

#include "calibration/wmtk_quaternion.h"

namespace broad {
namespace {

// Reads a dataset of `rows` x `cols` doubles (rows 0: any); false when it is missing or shaped otherwise.
bool read_matrix(hid_t file, const char* name, std::size_t cols, std::size_t* rows, std::vector<double>* out) {
    const hid_t ds = H5Dopen2(file, name, H5P_DEFAULT);
    if (ds < 0) return false;
    const hid_t space = H5Dget_space(ds);
    hsize_t dims[2] = {0, 0};
    const int rank = H5Sget_simple_extent_ndims(space);
    bool ok = rank == 2 && H5Sget_simple_extent_dims(space, dims, nullptr) == 2 && dims[1] == cols && dims[0] > 0;
    // rows is both input and output. When it is 0, any positive count is accepted and stored;
    // otherwise the dataset must have exactly that many rows, and empty datasets are refused.
    if (ok && *rows != 0 && dims[0] != *rows) ok = false;
    if (ok) {
        *rows = dims[0];
        out->assign(dims[0] * cols, 0.0);
        ok = H5Dread(ds, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, out->data()) >= 0;
    }
    // The space and the dataset are closed on every path past a successful open.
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
    // Needs a 1-D dataset with one entry per matrix row and 1-byte elements, so that rows bytes
    // fill out exactly.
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

// Angle between two orientations, sign-agnostic and accurate for small angles.
double angle_between(const double* a, const double* b) {
    double ac[4], d[4];
    conj(a, ac);
    multiply_quaternions(ac, b, d);
    const double v = std::sqrt(d[1] * d[1] + d[2] * d[2] + d[3] * d[3]);
    // Taking |w| makes q and -q give the same angle, which falls in 0 to π.
    return 2.0 * std::atan2(v, std::fabs(d[0]));
}

// q* (x) (0, z) (x) q: the vertical in the frame that q turns into the earth frame.
void vertical_in(const double* q, double* v) {
    double qc[4], t[4], out[4];
    const double z[4] = {0.0, 0.0, 0.0, 1.0};
    conj(q, qc);
    multiply_quaternions(qc, z, t);
    multiply_quaternions(t, q, out);
    v[0] = out[1];
    v[1] = out[2];
    v[2] = out[3];
}

}  // namespace

bool load(const std::string& path, Trial* trial) {
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) return false;
    bool ok = false;
    const hid_t attr = H5Aopen(file, "sampling_rate", H5P_DEFAULT);
    if (attr >= 0) {
        // ok stays false when the attribute is missing, so no dataset is then read.
        ok = H5Aread(attr, H5T_NATIVE_DOUBLE, &trial->rate) >= 0;
        H5Aclose(attr);
    }
    // Short-circuiting reads each dataset only after the one before it succeeded. If trial->n is 0
    // on entry, imu_acc sets it and every later dataset must match. On failure the trial may be
    // left partly filled.
    ok = ok && read_matrix(file, "imu_acc", 3, &trial->n, &trial->acc) &&
         read_matrix(file, "imu_gyr", 3, &trial->n, &trial->gyr) &&
         read_matrix(file, "imu_mag", 3, &trial->n, &trial->mag) &&
         read_matrix(file, "opt_quat", 4, &trial->n, &trial->quat) &&
         read_flags(file, "movement", trial->n, &trial->movement);
    H5Fclose(file);
    return ok;
}

std::string trial_path(const std::string& data_dir, const std::string& name) {
    // For example, data_dir "d" and name "t" give "d/broad/t.hdf5".
    return data_dir + "/broad/" + name + ".hdf5";
}

bool finite_row(const std::vector<double>& quat, std::size_t row) {
    // False as soon as any of the row's four components is NaN or infinite.
    for (int k = 0; k < 4; ++k) {
        if (!std::isfinite(quat[4 * row + static_cast<std::size_t>(k)])) return false;
    }
    return true;
}

void fit_heading(const std::vector<double>& est, const std::vector<double>& ref, const std::vector<std::size_t>& use,
                 Alignment* a) {
    double s = 0.0;
    double c = 0.0;
    double bc[4];
    conj(a->mount, bc);
    for (std::size_t i : use) {
        double ec[4], t1[4], t2[4];
        conj(&est[4 * i], ec);
        multiply_quaternions(&ref[4 * i], bc, t1);
        multiply_quaternions(t1, ec, t2);
        // Reads the product ref ⊗ mount* ⊗ est* as a rotation about z, using only its w and z
        // parts.
        const double psi = 2.0 * std::atan2(t2[3], t2[0]);
        // Angles are averaged through summed sines and cosines, so 179° and -179° average to 180°,
        // not 0. With no rows in use both sums are 0 and psi is 0.
        s += std::sin(psi);
        c += std::cos(psi);
    }
    const double psi = std::atan2(s, c);
    // Half angles, because a rotation by psi about z is the quaternion (cos psi/2, 0, 0, sin
    // psi/2).
    a->heading[0] = std::cos(psi / 2.0);
    a->heading[1] = a->heading[2] = 0.0;
    a->heading[3] = std::sin(psi / 2.0);
}

Alignment fit(const std::vector<double>& est, const std::vector<double>& ref, const std::vector<std::size_t>& use) {
    Alignment a;
    // Runs a fixed 20 rounds with no convergence test; each heading is fitted with the mount from
    // the round before.
    for (int iter = 0; iter < 20; ++iter) {
        fit_heading(est, ref, use, &a);
        // Sensor-to-marker rotation: mean of e* (x) delta* (x) r, signs aligned.
        double dc[4];
        conj(a.heading, dc);
        double sum[4] = {0.0, 0.0, 0.0, 0.0};
        for (std::size_t i : use) {
            double ec[4], t1[4], t2[4];
            conj(&est[4 * i], ec);
            multiply_quaternions(ec, dc, t1);
            multiply_quaternions(t1, &ref[4 * i], t2);
            const double dot = t2[0] * a.mount[0] + t2[1] * a.mount[1] + t2[2] * a.mount[2] + t2[3] * a.mount[3];
            // q and -q are the same rotation, so each term is flipped to agree with the current
            // mount before summing; otherwise terms of opposite sign would cancel.
            for (int k = 0; k < 4; ++k) sum[k] += dot < 0.0 ? -t2[k] : t2[k];
        }
        for (int k = 0; k < 4; ++k) a.mount[k] = sum[k];
        normalise(a.mount);
    }
    return a;
}

double angle_error(const double* est, const double* ref, const Alignment& a) {
    double t1[4], t2[4];
    // Full error of heading ⊗ est ⊗ mount against ref, heading included.
    multiply_quaternions(a.heading, est, t1);
    multiply_quaternions(t1, a.mount, t2);
    return angle_between(t2, ref);
}

double tilt_error(const double* est, const double* ref, const Alignment& a) {
    double eb[4], ve[3], vr[3];
    // The heading is left out because a turn about the vertical does not move the vertical.
    multiply_quaternions(est, a.mount, eb);
    vertical_in(eb, ve);
    vertical_in(ref, vr);
    const double cx = ve[1] * vr[2] - ve[2] * vr[1];
    const double cy = ve[2] * vr[0] - ve[0] * vr[2];
    const double cz = ve[0] * vr[1] - ve[1] * vr[0];
    const double dot = ve[0] * vr[0] + ve[1] * vr[1] + ve[2] * vr[2];
    // atan2 of the cross-product length and the dot product gives the angle between the two
    // verticals in 0 to π and stays accurate near 0, where acos loses precision.
    return std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), dot);
}

}  // namespace broad
