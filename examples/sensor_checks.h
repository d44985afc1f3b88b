/* sensor_checks.h: the physical checks both examples make on what one sensor reported, whether
 * streamed live (stream_sets.c) or converted from a recording (convert_recording.c). Include it in
 * one C file; every function prints its figures and returns 0 when its check passed, 1 otherwise,
 * with a line naming the check and the sensor that failed.
 *
 * The checks, per sensor (its samples in time order, the first at t = 0):
 *
 *   - the median |acceleration| is 9.81 +- 0.4 m/s^2 (gravity), the median |field| 20 to 70 uT (the
 *     Earth's), the median temperature 5 to 45 C and, on the second generation, the median pressure
 *     80 to 110 kPa (check_medians);
 *   - every sample's |field|, from the first on, lies within 25 % of the sensor's median |field|:
 *     the Earth's field does not change with the sensor's movement, and a median hides a wrong
 *     first half second or a start that reads no field (check_field_samples);
 *   - the field turned into room axes by the orientation keeps its horizontal heading after the
 *     first 5 s, every sample within 10 degrees of the mean: the Earth's field stands still in the
 *     room, so a field that turns with the sensor, or an orientation that loses its heading, spreads
 *     it (check_heading);
 *   - over the 4 s after the first 5 s over which the gyroscope's net turn is largest, the rotation
 *     of the orientation agrees with the integrated gyroscope within max(0.1 rad, 15 %) in axis,
 *     sign and size, after a net turn of at least 0.3 rad there. A tilt forward and back is no net
 *     turn. A sensor whose gyroscope shows no such turn anywhere lay still: then its orientation
 *     must have held within 0.05 rad after the first 5 s (check_rotation).
 *
 * The first 5 s are the sensors' rest at the start, in which the orientation trackers learn the
 * gyroscope's bias: they are not compared. */
#ifndef WMTK_EXAMPLES_SENSOR_CHECKS_H
#define WMTK_EXAMPLES_SENSOR_CHECKS_H

#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* One sample of one sensor, in SI units. */
typedef struct {
    double t;           /* s since the sensor's first sample */
    double q[4];        /* orientation, w x y z: turns vectors in sensor axes into room axes */
    double w[3];        /* angular rate, rad/s, sensor axes */
    double field[3];    /* magnetic field, uT, sensor axes */
    double acc;         /* |acceleration|, m/s^2 */
    double temperature; /* C */
    double pressure;    /* kPa, second generation only */
} Sample;

static const double kSettleSeconds = 5.0; /* at rest and tracker start-up: not compared */
static const double kWindowSeconds = 4.0;
static const double kMinTurn = 0.3;        /* rad: less net turn in every window means it lay still */
static const double kStillHold = 0.05;     /* rad: how far the orientation of a still sensor may move */
static const double kHeadingSpread = 10.0; /* degrees either side of the mean heading */
static const double kFieldSpread = 0.25;   /* any one sample's |field| off the median |field| */

static void quat_mul(const double a[4], const double b[4], double out[4]) {
    double r[4] = {
        a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3], a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
        a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1], a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
    memcpy(out, r, sizeof r);
}

/* conj(a) b: the rotation from a to b, in a's axes. */
static void quat_between(const double a[4], const double b[4], double out[4]) {
    double conj[4] = {a[0], -a[1], -a[2], -a[3]};
    quat_mul(conj, b, out);
}

/* v turned by the unit quaternion q (q v q*). */
static void quat_rotate(const double q[4], const double v[3], double out[3]) {
    const double* u = &q[1];
    double c[3] = {u[1] * v[2] - u[2] * v[1] + q[0] * v[0], u[2] * v[0] - u[0] * v[2] + q[0] * v[1],
                   u[0] * v[1] - u[1] * v[0] + q[0] * v[2]}; /* u x v + w v */
    double r[3] = {v[0] + 2.0 * (u[1] * c[2] - u[2] * c[1]), v[1] + 2.0 * (u[2] * c[0] - u[0] * c[2]),
                   v[2] + 2.0 * (u[0] * c[1] - u[1] * c[0])};
    memcpy(out, r, sizeof r);
}

/* The rotation vector (axis times angle, rad) of a unit quaternion, the shorter way round; returns
 * its angle. */
static double rotation_vector(const double q[4], double v[3]) {
    double s = q[0] < 0.0 ? -1.0 : 1.0;
    double n = sqrt(q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    double angle = 2.0 * atan2(n, s * q[0]);
    for (int k = 0; k < 3; ++k) v[k] = n > 0.0 ? s * q[k + 1] / n * angle : 0.0;
    return angle;
}

static double norm3(const double v[3]) { return sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

static int compare_doubles(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

/* Median of the double at `offset` inside Sample over s[0..n); scratch holds n doubles. */
static double median_of(const Sample* s, size_t n, size_t offset, double* scratch) {
    for (size_t i = 0; i < n; ++i) scratch[i] = *(const double*)((const char*)&s[i] + offset);
    qsort(scratch, n, sizeof *scratch, compare_doubles);
    return n % 2 ? scratch[n / 2] : 0.5 * (scratch[n / 2 - 1] + scratch[n / 2]);
}

/* Median |field| over s[0..n); scratch holds n doubles. */
static double median_field(const Sample* s, size_t n, double* scratch) {
    for (size_t i = 0; i < n; ++i) scratch[i] = norm3(s[i].field);
    qsort(scratch, n, sizeof *scratch, compare_doubles);
    return n % 2 ? scratch[n / 2] : 0.5 * (scratch[n / 2 - 1] + scratch[n / 2]);
}

/* The index of the first sample after the settling time (n when there is none). */
static size_t first_settled(const Sample* s, size_t n) {
    size_t i = 0;
    while (i < n && s[i].t < kSettleSeconds) ++i;
    return i;
}

static int check_medians(const char* name, const Sample* s, size_t n, int second_generation, double* scratch) {
    if (n == 0) {
        printf("%s: sample check failed: no samples\n", name);
        return 1;
    }
    double acc = median_of(s, n, offsetof(Sample, acc), scratch);
    double field = median_field(s, n, scratch);
    double temperature = median_of(s, n, offsetof(Sample, temperature), scratch);
    double pressure = second_generation ? median_of(s, n, offsetof(Sample, pressure), scratch) : 0.0;
    printf("  %s: median |acceleration| %.3f m/s^2, |field| %.2f uT, temperature %.2f C", name, acc, field,
           temperature);
    if (second_generation) printf(", pressure %.2f kPa", pressure);
    printf("\n");
    int bad = 0;
    if (!(fabs(acc - 9.81) <= 0.4)) {
        printf("%s: acceleration check failed: median %.3f m/s^2, not gravity (9.81 +- 0.4)\n", name, acc);
        bad = 1;
    }
    if (!(field >= 20.0 && field <= 70.0)) {
        printf("%s: field check failed: median %.2f uT, not 20 to 70 uT\n", name, field);
        bad = 1;
    }
    if (!(temperature >= 5.0 && temperature <= 45.0)) {
        printf("%s: temperature check failed: median %.2f C, not 5 to 45 C\n", name, temperature);
        bad = 1;
    }
    if (second_generation && !(pressure >= 80.0 && pressure <= 110.0)) {
        printf("%s: pressure check failed: median %.2f kPa, not 80 to 110 kPa\n", name, pressure);
        bad = 1;
    }
    return bad;
}

/* scratch holds n doubles. */
static int check_field_samples(const char* name, const Sample* s, size_t n, double* scratch) {
    if (n == 0) {
        printf("%s: field check failed: no samples\n", name);
        return 1;
    }
    double median = median_field(s, n, scratch);
    double low = INFINITY, high = -INFINITY;
    size_t outside = 0, first_outside = 0;
    for (size_t i = 0; i < n; ++i) {
        double f = norm3(s[i].field);
        if (f < low) low = f;
        if (f > high) high = f;
        if (!(fabs(f - median) <= kFieldSpread * median) && outside++ == 0) first_outside = i;
    }
    printf("    |field| from the first sample on: %.2f to %.2f uT\n", low, high);
    if (outside == 0) return 0;
    printf(
        "%s: field check failed: %zu samples farther than %g %% from the median %.2f uT, the first sample %zu at "
        "%.3f s with %.2f uT\n",
        name, outside, 100.0 * kFieldSpread, median, first_outside + 1, s[first_outside].t,
        norm3(s[first_outside].field));
    return 1;
}

static int check_heading(const char* name, const Sample* s, size_t n) {
    const double degrees = 45.0 / atan(1.0);
    size_t first = first_settled(s, n);
    if (first == n) {
        printf("%s: heading check failed: no sample after the first %g s\n", name, kSettleSeconds);
        return 1;
    }
    /* The headings' circular mean, then each one's angle from it: the field stands still in the
     * room, so they all lie close to it. */
    double sum_cos = 0.0, sum_sin = 0.0;
    for (size_t i = first; i < n; ++i) {
        double room[3];
        quat_rotate(s[i].q, s[i].field, room);
        double h = atan2(room[1], room[0]);
        sum_cos += cos(h), sum_sin += sin(h);
    }
    double mean = atan2(sum_sin, sum_cos);
    double lowest = 0.0, highest = 0.0;
    size_t at_lowest = first, at_highest = first;
    for (size_t i = first; i < n; ++i) {
        double room[3];
        quat_rotate(s[i].q, s[i].field, room);
        double d = remainder(atan2(room[1], room[0]) - mean, 8.0 * atan(1.0)) * degrees;
        if (d < lowest) lowest = d, at_lowest = i;
        if (d > highest) highest = d, at_highest = i;
    }
    double apart = fmax(-lowest, highest);
    printf("    field in room axes after %g s: heading %.1f deg, every sample within %.2f deg of it\n", kSettleSeconds,
           mean * degrees, apart);
    if (apart <= kHeadingSpread) return 0;
    printf(
        "%s: heading check failed: the field in room axes strayed %.2f deg from its heading %.1f deg (%+.1f deg at "
        "%.2f s, %+.1f deg at %.2f s), more than %g: it turns with the sensor, or the orientation lost its "
        "heading\n",
        name, apart, mean * degrees, lowest, s[at_lowest].t, highest, s[at_highest].t, kHeadingSpread);
    return 1;
}

/* The gyroscope's rotation since the first sample, per sample: each sample's rate over the time
 * since the one before, applied in the sensor's axes. */
static void integrate_gyroscope(const Sample* s, size_t n, double* g) {
    g[0] = 1.0, g[1] = g[2] = g[3] = 0.0;
    for (size_t i = 1; i < n; ++i) {
        double dt = s[i].t - s[i - 1].t;
        double h[3] = {0.5 * s[i].w[0] * dt, 0.5 * s[i].w[1] * dt, 0.5 * s[i].w[2] * dt};
        double a = norm3(h);
        double step[4] = {cos(a), 0.0, 0.0, 0.0};
        for (int k = 0; k < 3; ++k) step[k + 1] = a > 0.0 ? h[k] * sin(a) / a : 0.0;
        quat_mul(&g[4 * (i - 1)], step, &g[4 * i]);
    }
}

/* Chooses the window of kWindowSeconds after kSettleSeconds with the largest net turn by the
 * gyroscope (g: integrate_gyroscope's rotations); -1 when the run is too short for one. */
static double turning_window(const Sample* s, size_t n, const double* g, size_t* best_first, size_t* best_last) {
    double best = -1.0;
    size_t last = 0;
    for (size_t first = first_settled(s, n); first < n; ++first) {
        if (last < first) last = first;
        while (last + 1 < n && s[last + 1].t - s[first].t <= kWindowSeconds) ++last;
        if (s[last].t - s[first].t < kWindowSeconds - 0.1) break; /* the run ended */
        double net[4], v[3];
        quat_between(&g[4 * first], &g[4 * last], net);
        double angle = rotation_vector(net, v);
        if (angle > best) best = angle, *best_first = first, *best_last = last;
    }
    return best;
}

/* A sensor whose gyroscope turned less than kMinTurn in every window: its orientation must have
 * held after kSettleSeconds. */
static int check_still(const char* name, const Sample* s, size_t n, double turn) {
    size_t first = first_settled(s, n);
    double moved = 0.0, v[3];
    for (size_t i = first; i < n; ++i) {
        double r[4];
        quat_between(s[first].q, s[i].q, r);
        moved = fmax(moved, rotation_vector(r, v));
    }
    printf("    still: the gyroscope turned at most %.3f rad in any %g s after %g s; the orientation moved %.3f rad\n",
           turn, kWindowSeconds, kSettleSeconds, moved);
    if (moved <= kStillHold) return 0;
    printf(
        "%s: rotation check failed: the gyroscope shows no turn (at most %.3f rad in any %g s) but the orientation "
        "moved %.3f rad (allowed %g while still)\n",
        name, turn, kWindowSeconds, moved, kStillHold);
    return 1;
}

static int check_rotation(const char* name, const Sample* s, size_t n) {
    double* g = n > 0 ? malloc(4 * n * sizeof *g) : NULL;
    if (g == NULL) {
        printf("%s: rotation check failed: %s\n", name, n > 0 ? "out of memory" : "no samples");
        return 1;
    }
    integrate_gyroscope(s, n, g);
    size_t first = 0, last = 0;
    double turn = turning_window(s, n, g, &first, &last);
    double gyro[4];
    quat_between(&g[4 * first], &g[4 * last], gyro);
    free(g);
    if (turn < 0.0) {
        printf("%s: rotation check failed: the run is %.2f s, shorter than %g s\n", name, s[n - 1].t,
               kSettleSeconds + kWindowSeconds);
        return 1;
    }
    if (turn < kMinTurn) return check_still(name, s, n, turn);

    double relative[4], gyro_vector[3], tracker_vector[3], apart = 0.0;
    quat_between(s[first].q, s[last].q, relative);
    rotation_vector(gyro, gyro_vector);
    rotation_vector(relative, tracker_vector);
    for (int k = 0; k < 3; ++k) apart += (tracker_vector[k] - gyro_vector[k]) * (tracker_vector[k] - gyro_vector[k]);
    apart = sqrt(apart);
    printf(
        "    %.1f-%.1f s (largest net turn): gyroscope turned (%.3f, %.3f, %.3f) rad, orientation (%.3f, %.3f, "
        "%.3f) rad, apart %.3f rad\n",
        s[first].t, s[last].t, gyro_vector[0], gyro_vector[1], gyro_vector[2], tracker_vector[0], tracker_vector[1],
        tracker_vector[2], apart);
    double allowed = fmax(0.1, 0.15 * turn);
    if (apart <= allowed) return 0;
    printf(
        "%s: rotation check failed: over %.1f-%.1f s the orientation turned %.3f rad away from the gyroscope's "
        "%.3f rad (allowed %.3f)\n",
        name, s[first].t, s[last].t, apart, turn, allowed);
    return 1;
}

/* Every check of one sensor's run; scratch holds n doubles. */
static int check_sensor(const char* name, const Sample* s, size_t n, int second_generation, double* scratch) {
    int bad = check_medians(name, s, n, second_generation, scratch);
    if (n == 0) return 1;
    bad |= check_field_samples(name, s, n, scratch);
    bad |= check_heading(name, s, n);
    bad |= check_rotation(name, s, n);
    return bad;
}

#endif /* WMTK_EXAMPLES_SENSOR_CHECKS_H */
