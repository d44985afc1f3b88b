/* The examples' physical checks (sensor_checks.h) on made-up runs of one sensor: what a sensor
 * moving truly reports passes, and each way of getting it wrong fails the check that guards it.
 *
 * The true run: 25 s at 128 Hz, at rest for 5.5 s, a quick tilt forward and back about x (1.6 rad
 * of movement but no net turn), then a slower turn left of 0.6 rad about z and back. The sensor
 * reads the room's field (20, 0, -45) uT in its own axes, and its orientation is exact. Exit
 * status 0 when every case gave the expected result of every check. */
#include <math.h>
#include <stdio.h>

#include "sensor_checks.h"

enum { kRate = 128, kSamples = 25 * kRate };

typedef enum {
    kTrue,          /* the true motion */
    kOppositeSense, /* the orientation turns the other way */
    kFrozen,        /* the orientation never moves */
    kFieldWithBody, /* the field turns with the sensor, not against it */
    kBurst,         /* 2,000 uT in the first second */
    kFirstEight,    /* 2,000 uT in the first eight samples only */
    kNinth,         /* 2,000 uT in the ninth sample */
    kHalfAtNinth,   /* half the field in the ninth sample (row 8) */
    kEmptyStart,    /* 3 uT in the first six samples: a start that reads no field */
    kHeadingDrift,  /* the orientation loses 18 degrees of heading over the last 4 s */
    kStill,         /* no motion at all */
    kStillDrifting, /* no motion, but the orientation drifts 0.1 rad */
} Case;

typedef struct {
    Case which;
    const char* name;
    int medians, samples, heading, rotation; /* expected: 0 passes, 1 fails */
} Expectation;

static const Expectation kCases[] = {
    {kTrue, "true motion", 0, 0, 0, 0},
    {kOppositeSense, "orientation turning the opposite way", 0, 0, 1, 1},
    {kFrozen, "frozen orientation", 0, 0, 1, 1},
    {kFieldWithBody, "field turning with the body", 0, 0, 1, 0},
    {kBurst, "2000 uT for half a second in the first second", 0, 1, 0, 0},
    {kFirstEight, "2000 uT in the first eight samples", 0, 1, 0, 0},
    {kNinth, "2000 uT in the ninth sample", 0, 1, 0, 0},
    {kHalfAtNinth, "half the field in the ninth sample", 0, 1, 0, 0},
    {kEmptyStart, "3 uT in the first six samples", 0, 1, 0, 0},
    {kHeadingDrift, "heading drifting 18 deg after 21 s", 0, 0, 1, 0},
    {kStill, "still", 0, 0, 0, 0},
    {kStillDrifting, "still, orientation drifting", 0, 0, 0, 1},
};

/* The tilt about x and the turn about z at time t, and their rates; never both at once. */
static void motion(double t, double* tilt, double* tilt_rate, double* turn, double* turn_rate) {
    const double pi = 4.0 * atan(1.0), a = 0.8, b = 0.6;
    *tilt = *tilt_rate = *turn = *turn_rate = 0.0;
    if (t >= 5.5 && t < 7.5) { /* forward and back in 2 s */
        double u = pi * (t - 5.5) / 2.0;
        *tilt = a * sin(u) * sin(u);
        *tilt_rate = a * sin(2.0 * u) * pi / 2.0;
    } else if (t >= 10.0 && t < 14.0) { /* left in 4 s */
        double u = pi * (t - 10.0) / 4.0;
        *turn = b * (1.0 - cos(u)) / 2.0;
        *turn_rate = b * sin(u) * pi / 8.0;
    } else if (t >= 14.0 && t < 17.0) {
        *turn = b;
    } else if (t >= 17.0 && t < 21.0) { /* and back */
        double u = pi * (t - 17.0) / 4.0;
        *turn = b * (1.0 + cos(u)) / 2.0;
        *turn_rate = -b * sin(u) * pi / 8.0;
    }
}

static void about(int axis, double angle, double q[4]) {
    q[0] = cos(0.5 * angle), q[1] = q[2] = q[3] = 0.0;
    q[1 + axis] = sin(0.5 * angle);
}

static void make_run(Case which, Sample* s) {
    const double room_field[3] = {20.0, 0.0, -45.0};
    for (int i = 0; i < kSamples; ++i) {
        double t = (double)i / kRate, tilt, tilt_rate, turn, turn_rate;
        motion(t, &tilt, &tilt_rate, &turn, &turn_rate);
        if (which == kStill || which == kStillDrifting) tilt = tilt_rate = turn = turn_rate = 0.0;
        double qz[4], qx[4], attitude[4], inverse[4];
        about(2, turn, qz);
        about(0, tilt, qx);
        quat_mul(qz, qx, attitude); /* sensor axes to room axes */
        memcpy(inverse, attitude, sizeof inverse);
        for (int k = 1; k < 4; ++k) inverse[k] = -inverse[k];
        s[i].t = t;
        s[i].w[0] = tilt_rate, s[i].w[1] = 0.0, s[i].w[2] = turn_rate;
        quat_rotate(which == kFieldWithBody ? attitude : inverse, room_field, s[i].field);
        memcpy(s[i].q, attitude, sizeof s[i].q);
        if (which == kOppositeSense) memcpy(s[i].q, inverse, sizeof s[i].q);
        if (which == kFrozen) about(2, 0.0, s[i].q);
        if (which == kStillDrifting) about(2, 0.1 * t / 25.0, s[i].q);
        if (which == kHeadingDrift && t > 21.0) { /* unseen by the gyroscope, so only the heading shows it */
            double drift[4];
            about(2, 18.0 * atan(1.0) / 45.0 * (t - 21.0) / 4.0, drift);
            quat_mul(drift, attitude, s[i].q);
        }
        int burst =
            (which == kBurst && t >= 0.2 && t < 0.7) || (which == kFirstEight && i < 8) || (which == kNinth && i == 8);
        double scale = burst ? 2000.0 / norm3(room_field) : 1.0;
        if (which == kHalfAtNinth && i == 8) scale = 0.5;
        if (which == kEmptyStart && i < 6) scale = 3.0 / norm3(room_field);
        for (int k = 0; k < 3; ++k) s[i].field[k] *= scale;
        s[i].acc = 9.81;
        s[i].temperature = 22.0;
        s[i].pressure = 101.3;
    }
}

int main(void) {
    static Sample run[kSamples];
    static double scratch[kSamples];
    int wrong = 0;
    for (size_t c = 0; c < sizeof kCases / sizeof kCases[0]; ++c) {
        const Expectation* e = &kCases[c];
        printf("== %s\n", e->name);
        make_run(e->which, run);
        int got[4] = {check_medians(e->name, run, kSamples, 1, scratch),
                      check_field_samples(e->name, run, kSamples, scratch), check_heading(e->name, run, kSamples),
                      check_rotation(e->name, run, kSamples)};
        int expected[4] = {e->medians, e->samples, e->heading, e->rotation};
        static const char* const kChecks[4] = {"medians", "per-sample field", "heading", "rotation"};
        for (int k = 0; k < 4; ++k) {
            if (got[k] == expected[k]) continue;
            printf("WRONG: %s: the %s check %s\n", e->name, kChecks[k], got[k] ? "failed" : "passed");
            wrong = 1;
        }
        if (check_sensor(e->name, run, kSamples, 1, scratch) != (e->medians | e->samples | e->heading | e->rotation)) {
            printf("WRONG: %s: check_sensor does not combine the checks\n", e->name);
            wrong = 1;
        }
    }
    printf(wrong ? "FAILED\n" : "every case as expected\n");
    return wrong;
}
