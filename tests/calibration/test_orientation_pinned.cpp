// Both trackers over a real, noisy recording, pinned: the orientation, the bias-corrected rate and
// the smoothed disturbances at a handful of samples against the values the trackers gave when they
// were last tuned, within 1e-6. A change of tuning shows up here; when it is meant, the failure
// prints the table to paste.
//
// The recording is the committed slice of tests/data/ (1.4 s at rest, then slow turns), made to
// reach every rule of the trackers: its rest is taken four times over before the whole slice (so
// the first generation is still quiet after its 5 s warm-up), its field is scaled to the 53.2 µT
// the trackers expect (the recording's room has 43.9 µT), and three disturbances of the kind the
// field weighting is for are added, each sweeping through the weighting's thresholds: one along x
// growing to 40 µT over 1 s, one along y growing to 24 µT over 1.2 s, and from 14.8 s to the end
// the field reading lifted away from gravity (50 degrees a second, its heading turning too).
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/broad_recording.h"
#include "test_orientation_support.h"

using namespace orientation_test;

namespace {

// Samples of the slice at rest, taken four times over before it.
constexpr std::size_t kRestSamples = 400;
constexpr int kRestRepeats = 4;

// One pinned sample: its index among the samples the tracker was given, q_current (w, x, y, z), the
// rate the update handed back (rad/s) and the smoothed disturbances (acc_var, gyro_var, mag_var),
// which the record keeps for its users.
struct Pinned {
    int index;
    double q[4];
    double rate[3];
    double disturbance[3];
};

// clang-format off
// The first generation runs on every seventh sample (40.8 Hz, the 40 Hz filter row).
constexpr Pinned kFirstGenerationAll[] = {
    {5, {0.707612152335, -0.005538837147, -0.002688425471, -0.706574225060}, {0.005326744877, 0.002131047017, -0.005326744877}, {0.005863874673, 0.000132049304, 1.001660135122}},
    {60, {0.700338198234, -0.001845372681, -0.003743406995, -0.713798984027}, {-0.001107515959, -0.000261845900, 0.001451887632}, {0.008540915784, 0.000139329922, 0.836522165140}},
    {150, {0.713516581763, -0.000883826787, -0.003140569858, -0.700630746700}, {-0.000600562645, 0.000470907515, 0.000955244607}, {0.003394617341, 0.000136707117, 0.723443141603}},
    {230, {0.703525861177, -0.000754209460, -0.002885499160, -0.710663399731}, {0.002467481975, -0.001802522128, 0.000108266348}, {0.002860449559, 0.000142795471, 0.693077133694}},
    {290, {0.703567373363, 0.000208525599, -0.003312403919, -0.710620810022}, {0.008784275133, -0.019953187796, 0.003360714986}, {0.043700903254, 0.002317927835, 0.675372246363}},
    {360, {0.692180476723, 0.024017497060, 0.002967246350, -0.721318614017}, {0.334731211336, 0.279271508296, 0.229205644773}, {1.388175589212, 0.214046665100, 0.705256689047}},
    {430, {0.576879206331, -0.392591585033, 0.431231505572, -0.571945467039}, {-1.370808024371, -0.052035616964, 0.222814249052}, {0.251092860646, 1.138208076744, 0.971277085399}},
    {480, {0.148863177034, -0.666024066549, 0.715278886328, -0.150425436924}, {-1.394244305567, 0.007619736870, 0.035322254157}, {0.142994079255, 1.429110795043, 0.939817181441}},
    {520, {0.107504306765, -0.684486244734, 0.714798563535, -0.094786171800}, {1.337176775182, 0.026795669361, 0.096044004163}, {1.152708824713, 1.651286627779, 2.682210834264}},
    {580, {0.647556995032, -0.267050911151, 0.288328642251, -0.652855530035}, {1.468207368776, -0.054166663980, -0.063749615503}, {0.152959644208, 1.993597277632, 3.897067345996}},
    {620, {0.706891074129, -0.010763816009, 0.021227050691, -0.706921892362}, {-2.120777749282, 0.026795669361, -0.197977652287}, {0.144930388009, 1.539087019963, 5.136659911745}},
    {640, {0.624442456747, -0.277696240845, 0.300822911626, -0.665178165512}, {-2.263528228803, -0.122346205880, -0.176672418107}, {0.337145016392, 2.732533273192, 4.400652793029}},
    {656, {0.409700988515, -0.509262667145, 0.577990918004, -0.488593015266}, {-1.474141988065, 0.222810106994, -0.353510923249}, {0.244128690432, 4.663443010598, 3.882225046149}},
};
// Model UNDISTURBED_MAG, whose field takes the IIR filter after the warm-up.
constexpr Pinned kFirstGenerationUndisturbed[] = {
    {5, {0.707612152335, -0.005538837147, -0.002688425471, -0.706574225060}, {0.005326744877, 0.002131047017, -0.005326744877}, {0.005863874673, 0.000132049304, 1.001660135122}},
    {60, {0.700338198234, -0.001845372681, -0.003743406995, -0.713798984027}, {-0.001107515959, -0.000261845900, 0.001451887632}, {0.008540915784, 0.000139329922, 0.836522165140}},
    {150, {0.713516581763, -0.000883826787, -0.003140569858, -0.700630746700}, {-0.000600562645, 0.000470907515, 0.000955244607}, {0.003394617341, 0.000136707117, 0.723443141603}},
    {230, {0.703731294626, -0.000753375190, -0.002885717092, -0.710459970742}, {0.002467481975, -0.001802522128, 0.000108266348}, {0.002860449559, 0.000142795471, 0.693077133694}},
    {290, {0.703748589768, 0.000209370400, -0.003312350629, -0.710441346557}, {0.008784275133, -0.019953187796, 0.003360714986}, {0.043700903254, 0.002317927835, 0.675372246363}},
    {360, {0.692933508408, 0.024014384703, 0.002992330740, -0.720595245759}, {0.334731211336, 0.279271508296, 0.229205644773}, {1.388175589212, 0.214046665100, 0.705256689047}},
    {430, {0.576820046806, -0.392546980569, 0.431272109095, -0.572005130716}, {-1.370808024371, -0.052035616964, 0.222814249052}, {0.251092860646, 1.138208076744, 0.971277085399}},
    {480, {0.148151436339, -0.662640177480, 0.718414878492, -0.151126468433}, {-1.394244305567, 0.007619736870, 0.035322254157}, {0.142994079255, 1.429110795043, 0.939817181441}},
    {520, {0.107177604729, -0.682023276226, 0.717148977792, -0.095155427497}, {1.337176775182, 0.026795669361, 0.096044004163}, {1.152708824713, 1.651286627779, 2.682210834264}},
    {580, {0.700071343582, -0.290310302779, 0.264895306091, -0.596196711503}, {1.468207368776, -0.054166663980, -0.063749615503}, {0.152959644208, 1.993597277632, 3.897067345996}},
    {620, {0.783481005561, -0.013132996015, 0.019848723682, -0.620959794600}, {-2.120777749282, 0.026795669361, -0.197977652287}, {0.144930388009, 1.539087019963, 5.136659911745}},
    {640, {0.694454721911, -0.309387977823, 0.268120692071, -0.591711934033}, {-2.263528228803, -0.122346205880, -0.176672418107}, {0.337145016392, 2.732533273192, 4.400652793029}},
    {656, {0.455348871050, -0.563145750386, 0.525631838139, -0.446357973145}, {-1.474141988065, 0.222810106994, -0.353510923249}, {0.244128690432, 4.663443010598, 3.882225046149}},
};
// The second generation runs on every sample (285.714 Hz).
constexpr Pinned kSecondGenerationAll[] = {
    {5, {0.705848828866, -0.003617342571, -0.004559564886, -0.708338588522}, {0.002130980893, 0.002131033341, -0.005326741939}, {0.003336527288, 0.000037886649, 0.038734316844}},
    {400, {0.704190162721, -0.000824354349, -0.003215356364, -0.710003659604}, {0.002120129639, -0.000826754223, 0.003720800330}, {0.006140776285, 0.000140990769, 0.690628478966}},
    {1200, {0.704022933674, -0.000582813715, -0.003327427163, -0.710169203372}, {0.002018503137, -0.000918388584, 0.003821081077}, {0.006140776285, 0.000140990769, 0.703025781671}},
    {1800, {0.704026371112, -0.000547065718, -0.003359735182, -0.710165671993}, {-0.001200074057, 0.002252019257, -0.001482001800}, {0.005298556353, 0.000139844412, 0.665852600929}},
    {2400, {0.693415618489, 0.013421544411, -0.023683576009, -0.720023423514}, {0.944728531125, 0.035270764611, 0.364955736507}, {0.950190654974, 0.341403707951, 0.657696484947}},
    {2900, {0.648355379412, -0.263973465092, 0.280741682652, -0.656610553781}, {-1.011154954154, -0.193768817099, 0.005951961481}, {0.059211562307, 0.985521871749, 1.304000660842}},
    {3300, {0.230198184975, -0.643210423949, 0.691141183331, -0.235824110009}, {-1.368028222066, 0.025683620769, 0.093305692619}, {0.079649545174, 1.274575734597, 0.760172494319}},
    {3400, {0.091538154606, -0.674618445031, 0.726413483573, -0.093990269489}, {-1.468166204560, -0.182050716385, -0.049444797731}, {0.284763366391, 1.535228869489, 1.549729747406}},
    {3600, {0.034029292054, -0.691449221059, 0.720521721833, -0.039855116942}, {1.517861959967, 0.034206050687, -0.097381998882}, {1.033250667411, 1.754574846059, 6.688837000408}},
    {3950, {0.551743541683, -0.415502274961, 0.463658903500, -0.554939046128}, {1.826796276728, -0.187366379708, -0.098448428285}, {0.238662171223, 2.642291426772, 3.294892563154}},
    {4200, {0.714798846163, -0.035213404827, 0.066752722205, -0.695245783679}, {0.856310320976, -0.166061117108, 0.129526456582}, {0.120175518210, 1.733387784365, 14.441392199214}},
    {4420, {0.672217084613, -0.128370533706, 0.144444398124, -0.714689452197}, {-1.460710166472, 0.274971402149, 0.217944890768}, {0.093138270651, 1.264632825017, 2.485745285751}},
    {4520, {0.569465682061, -0.354046356156, 0.402500786629, -0.623179854786}, {-2.348103153436, 0.020366235874, -0.051574079513}, {0.179519773296, 5.333857203391, 1.603031413057}},
    {4599, {0.400787097100, -0.508184552682, 0.586085092261, -0.487465309374}, {-1.604524365022, -0.045682300250, -0.033464518159}, {0.623452064009, 6.118862853749, 1.124740669295}},
};
// clang-format on

// The field reading turned up, away from gravity, by `angle` about an axis between the one across
// gravity and the field (which changes the dip alone) and gravity's (which turns the heading): the
// dip falls and the heading turns, the magnitude stays.
void lift_field(Reading& r, double angle) {
    const auto unit = [](double* v) {
        const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int k = 0; k < 3; ++k) v[k] /= n;
    };
    double up[3] = {r.acc[0], r.acc[1], r.acc[2]};
    unit(up);
    // m x up: turning m about it by a positive angle lifts m towards up.
    double axis[3] = {r.mag[1] * up[2] - r.mag[2] * up[1], r.mag[2] * up[0] - r.mag[0] * up[2],
                      r.mag[0] * up[1] - r.mag[1] * up[0]};
    unit(axis);
    for (int k = 0; k < 3; ++k) axis[k] += 0.5 * up[k];
    unit(axis);
    // Rodrigues: m cos a + (axis x m) sin a + axis (axis . m)(1 - cos a).
    const double m[3] = {r.mag[0], r.mag[1], r.mag[2]};
    const double cross[3] = {axis[1] * m[2] - axis[2] * m[1], axis[2] * m[0] - axis[0] * m[2],
                             axis[0] * m[1] - axis[1] * m[0]};
    const double dot = axis[0] * m[0] + axis[1] * m[1] + axis[2] * m[2];
    for (int k = 0; k < 3; ++k)
        r.mag[k] = m[k] * std::cos(angle) + cross[k] * std::sin(angle) + axis[k] * dot * (1 - std::cos(angle));
}

// The readings the trackers are given: the slice's rest four times over, then the slice, every
// `stride`-th sample, the field scaled and disturbed as described above.
std::vector<Reading> recording(const broad::Trial& rec, int stride) {
    std::vector<std::size_t> rows;
    for (int r = 0; r < kRestRepeats; ++r) {
        for (std::size_t i = 0; i < kRestSamples; ++i) rows.push_back(i);
    }
    for (std::size_t i = 0; i < rec.n; ++i) rows.push_back(i);
    double rest_field = 0;
    for (std::size_t i = 0; i < kRestSamples; ++i)
        rest_field += std::sqrt(rec.mag[3 * i] * rec.mag[3 * i] + rec.mag[3 * i + 1] * rec.mag[3 * i + 1] +
                                rec.mag[3 * i + 2] * rec.mag[3 * i + 2]);
    const double scale = kFieldMagnitude / (rest_field / kRestSamples);
    std::vector<Reading> out;
    for (std::size_t n = 0; n < rows.size(); n += static_cast<std::size_t>(stride)) {
        const std::size_t i = rows[n];
        Reading r{};
        for (std::size_t k = 0; k < 3; ++k) {
            r.acc[k] = rec.acc[3 * i + k];
            r.gyro[k] = rec.gyr[3 * i + k];
            r.mag[k] = scale * rec.mag[3 * i + k];
        }
        const double t = static_cast<double>(n) / rec.rate;
        if (t >= 11.5 && t < 12.5) r.mag[0] += 40.0 * (t - 11.5);
        if (t >= 13.5 && t < 14.7) r.mag[1] += 20.0 * (t - 13.5);
        if (t >= 14.8) lift_field(r, (t - 14.8) * 50.0 * kPi / 180.0);
        out.push_back(r);
    }
    return out;
}

struct Run {
    const char* name;
    Generation generation;
    wmtk_orientation_model_t model;
    int stride;
    const Pinned* pinned;
    std::size_t count;
};

// Runs a tracker over the recording and compares the pinned samples; on any difference prints the
// table the tracker gives.
void check_pinned(const broad::Trial& rec, const Run& run) {
    SCOPED_TRACE(run.name);
    const std::vector<Reading> readings = recording(rec, run.stride);
    Tracker t(run.generation);
    ASSERT_EQ(t.setup(rec.rate / run.stride, run.model, kInclination), WMTK_OK);
    std::vector<Pinned> now;
    for (std::size_t n = 0; n < readings.size() && now.size() < run.count; ++n) {
        Reading r = readings[n];
        ASSERT_EQ(t.update(r), WMTK_OK) << n;
        if (static_cast<int>(n) != run.pinned[now.size()].index) continue;
        Pinned p{static_cast<int>(n), {}, {}, {t.info.acc_var, t.info.gyro_var, t.info.mag_var}};
        for (int k = 0; k < 4; ++k) p.q[k] = t.info.q_current[k];
        for (int k = 0; k < 3; ++k) p.rate[k] = r.gyro[k];
        now.push_back(p);
    }
    ASSERT_EQ(now.size(), run.count) << "the recording ends before the last pinned sample";
    bool same = true;
    const auto compare = [&](int index, const char* what, int k, double got, double want) {
        if (std::fabs(got - want) <= 1e-6) return;
        same = false;
        ADD_FAILURE() << run.name << ", sample " << index << ": " << what << "[" << k << "] = " << got << ", pinned "
                      << want;
    };
    for (std::size_t i = 0; i < run.count; ++i) {
        const Pinned& want = run.pinned[i];
        const Pinned& got = now[i];
        for (int k = 0; k < 4; ++k) compare(want.index, "q", k, got.q[k], want.q[k]);
        for (int k = 0; k < 3; ++k) compare(want.index, "rate", k, got.rate[k], want.rate[k]);
        for (int k = 0; k < 3; ++k) compare(want.index, "acc/gyro/mag_var", k, got.disturbance[k], want.disturbance[k]);
    }
    if (same) return;
    std::printf("%s, the table as the tracker gives it now:\n", run.name);
    for (const Pinned& p : now) {
        std::printf("    {%d, {%.12f, %.12f, %.12f, %.12f}, {%.12f, %.12f, %.12f}, {%.12f, %.12f, %.12f}},\n", p.index,
                    p.q[0], p.q[1], p.q[2], p.q[3], p.rate[0], p.rate[1], p.rate[2], p.disturbance[0], p.disturbance[1],
                    p.disturbance[2]);
    }
}

class OrientationPinned : public QuietLog {
protected:
    void SetUp() override {
        QuietLog::SetUp();
        const std::string path = std::string(WMTK_SOURCE_DIR) + "/tests/data/broad_02_slice.hdf5";
        ASSERT_TRUE(broad::load(path, &rec_)) << path;
        ASSERT_EQ(rec_.n, 3000u);
    }
    broad::Trial rec_;
};

TEST_F(OrientationPinned, FirstGeneration) {
    check_pinned(rec_, {"first generation, model ALL", Generation::first, WMTK_ORIENTATION_MODEL_ALL, 7,
                        kFirstGenerationAll, std::size(kFirstGenerationAll)});
    check_pinned(
        rec_, {"first generation, model UNDISTURBED_MAG", Generation::first, WMTK_ORIENTATION_MODEL_UNDISTURBED_MAG, 7,
               kFirstGenerationUndisturbed, std::size(kFirstGenerationUndisturbed)});
}

TEST_F(OrientationPinned, SecondGeneration) {
    check_pinned(rec_, {"second generation, model ALL", Generation::second, WMTK_ORIENTATION_MODEL_ALL, 1,
                        kSecondGenerationAll, std::size(kSecondGenerationAll)});
}

}  // namespace
