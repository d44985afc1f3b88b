// Set-up and release of the orientation trackers.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "calibration/wmtk_orientation.h"
#include "test_orientation_support.h"

using namespace orientation_test;

namespace {

// Fixture for the set-up tests; it adds nothing to QuietLog.
class OrientationSetup : public QuietLog {};

// The stored layout of the tracker record, field by field.
TEST(OrientationLayout, FieldOffsetsMatchTheStoredFormat) {
    // One row of the layout table: the member's name for the failure message, its offset as the
    // compiler lays it out, and the offset the stored format expects.
    struct Field {
        const char* name;
        std::size_t offset;
        std::size_t expected;
    };
// The macro turns the member name into text and measures it with offsetof, so a failing row names
// the field it belongs to.
#define FIELD(f, off) \
    Field { #f, offsetof(wmtk_orientation_info_t, f), off }
    // Each field's span is the gap to the next row: y runs from 24 to 72, 48 bytes or six doubles,
    // matching the measurement dimension of 6. Changing any field's size or order shifts every
    // later offset and the total size, so this table and the stored format must change together.
    const Field fields[] = {
        FIELD(x, 0),
        FIELD(y, 24),
        FIELD(model, 72),
        FIELD(state_transition_matrix, 80),
        FIELD(process_noise_matrix, 152),
        FIELD(error_covariance_matrix, 224),
        FIELD(measurement_matrix, 296),
        FIELD(measurement_covariance_matrix, 584),
        FIELD(filtered_measurement, 872),
        FIELD(state_dimension, 920),
        FIELD(measurement_dimension, 924),
        FIELD(acc_filt, 928),
        FIELD(mag_filt, 952),
        FIELD(mt, 976),
        FIELD(acc_filt_state, 1000),
        FIELD(mag_filt_state, 1072),
        FIELD(filt_state_template, 1144),
        FIELD(sample_rate, 1168),
        FIELD(mag_mag, 1176),
        FIELD(acc_mag, 1184),
        FIELD(acc_var, 1192),
        FIELD(gyro_var, 1200),
        FIELD(mag_var, 1208),
        FIELD(mag_inclination, 1216),
        FIELD(fs, 1224),
        FIELD(filter_a, 1232),
        FIELD(filter_b, 1264),
        FIELD(gyro_window, 1296),
        FIELD(mag_window, 1920),
        FIELD(gyro_delay_buffer, 3456),
        FIELD(gyro_bias_buffer, 3768),
        FIELD(gyro_bias_buffer_num_array_elements, 3776),
        FIELD(mag_delay_buffer, 3784),
        FIELD(mag_delay_buffer_num_array_elements, 3792),
        FIELD(iSample, 3796),
        FIELD(q_current, 3800),
        FIELD(q_old, 3832),
        FIELD(q_int, 3864),
        FIELD(q_int_old, 3896),
        FIELD(q_err, 3928),
        FIELD(old_qesta, 3960),
        FIELD(q_buff, 3992),
        FIELD(q_buff_num_array_elements, 4000),
        FIELD(q_buff_ind, 4004),
        FIELD(n_samples_delay, 4008),
        FIELD(gyro_noise_window, 4016),
        FIELD(mag_noise_window, 4024),
        FIELD(num_samples_noise_window, 4032),
        FIELD(fir_lowpass_coefficients, 4040),
        FIELD(intermediate_acc_buffer, 4048),
        FIELD(intermediate_mag_buffer, 4056),
        FIELD(acc_weights, 4064),
        FIELD(mag_weights, 4072),
        FIELD(num_fir_filter_taps, 4080),
    };
#undef FIELD
    for (const Field& f : fields) EXPECT_EQ(f.offset, f.expected) << f.name;
    // The last listed field starts at 4080, so the record ends 8 bytes after it.
    EXPECT_EQ(sizeof(wmtk_orientation_info_t), 4088u);
    // The model is stored as a number, so the enum values belong to the format too; the
    // first-generation test below reads UNDISTURBED_MAG back as 2.
    EXPECT_EQ(WMTK_ORIENTATION_MODEL_ALL, 0);
    EXPECT_EQ(WMTK_ORIENTATION_MODEL_NO_MAG, 1);
    EXPECT_EQ(WMTK_ORIENTATION_MODEL_UNDISTURBED_MAG, 2);
}

// The matrices are read column-major (row r, column c at r + rows * c). The 6x3 measurement matrix
// stacks two 3x3 identities, so rows 0-2 and 3-5 both observe the same three states: row 4, column
// 1 is index 10 and must be 1.0. The state starts at zero.
void expect_kalman_matrices(const wmtk_orientation_info_t& info, double process, double initial, double measurement) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Identity and selector entries are compared exactly; the noise values are computed
            // (for example 2e-9 / 128 / 128), so they are compared to within a few ulps.
            EXPECT_EQ(info.state_transition_matrix[r + 3 * c], r == c ? 1.0 : 0.0);
            EXPECT_DOUBLE_EQ(info.process_noise_matrix[r + 3 * c], r == c ? process : 0.0);
            EXPECT_DOUBLE_EQ(info.error_covariance_matrix[r + 3 * c], r == c ? initial : 0.0);
        }
    }
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 6; ++c)
            EXPECT_DOUBLE_EQ(info.measurement_covariance_matrix[r + 6 * c], r == c ? measurement : 0.0);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(info.measurement_matrix[r + 6 * c], r % 3 == c ? 1.0 : 0.0) << r << "," << c;
    }
    EXPECT_EQ(info.state_dimension, 3);
    EXPECT_EQ(info.measurement_dimension, 6);
    for (double v : info.x) EXPECT_EQ(v, 0.0);
}

// Identity quaternion with its scalar part first, compared exactly because set-up writes it
// directly.
void expect_identity(const double* q) {
    EXPECT_EQ(q[0], 1.0);
    EXPECT_EQ(q[1], 0.0);
    EXPECT_EQ(q[2], 0.0);
    EXPECT_EQ(q[3], 0.0);
}

TEST_F(OrientationSetup, FirstGenerationAt128Hz) {
    Tracker t(Generation::first);
    ASSERT_EQ(t.setup(128.0, WMTK_ORIENTATION_MODEL_UNDISTURBED_MAG, 1.1), WMTK_OK);
    const wmtk_orientation_info_t& info = t.info;
    // The history buffers hold five seconds of slots: 640 slots at 128 Hz, four doubles each for
    // the quaternions (2560) and three each for the bias and field delays (1920).
    EXPECT_EQ(info.q_buff_num_array_elements, 2560u);
    EXPECT_EQ(info.gyro_bias_buffer_num_array_elements, 1920u);
    EXPECT_EQ(info.mag_delay_buffer_num_array_elements, 1920u);
    EXPECT_EQ(info.n_samples_delay, 448);
    EXPECT_EQ(info.q_buff_ind, 0);
    EXPECT_EQ(info.model, 2u);
    EXPECT_EQ(info.sample_rate, 128.0);
    EXPECT_EQ(info.fs, 128.0);
    EXPECT_EQ(info.acc_mag, 9.81);
    EXPECT_EQ(info.mag_mag, 53.2);
    EXPECT_EQ(info.mag_inclination, 1.1);
    EXPECT_EQ(info.iSample, 0);
    // Third-order filter for the 128 Hz row, four coefficients per side with a[0] normalised to 1.
    const double a[4] = {1.0, -2.993831742650533, 2.987700482716203, -0.9938686556735111};
    const double b[4] = {1.054901987984636e-08, 3.164705963953907e-08, 3.164705963953907e-08, 1.054901987984636e-08};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(info.filter_a[i], a[i]);
        EXPECT_EQ(info.filter_b[i], b[i]);
    }
    // Each template entry is a running sum of a from the front minus a running sum of b from the
    // back; the grouping mirrors that summation order so exact equality holds.
    EXPECT_EQ(info.filt_state_template[0], a[0] - b[3]);
    EXPECT_EQ(info.filt_state_template[1], (a[0] + a[1]) - (b[2] + b[3]));
    EXPECT_EQ(info.filt_state_template[2], (a[0] + a[1] + a[2]) - (b[1] + b[2] + b[3]));
    for (int s = 0; s < 640; ++s) expect_identity(info.q_buff + 4 * s);
    for (unsigned i = 0; i < 1920; ++i) EXPECT_EQ(info.gyro_bias_buffer[i], 0.0);
    for (const double* q : {info.q_current, info.q_old, info.q_int, info.q_err, info.old_qesta}) expect_identity(q);
    EXPECT_EQ(info.mt[0], 1.0);
    expect_kalman_matrices(info, 1e-8, 0.01, 1e4);
    // The first generation allocates no noise window and no FIR.
    EXPECT_EQ(info.gyro_noise_window, nullptr);
    EXPECT_EQ(info.num_fir_filter_taps, 0u);
}

// Set-up picks a delay and filter row by rate. 80.9 Hz takes the 80 Hz row, while 50 Hz and
// 285.714 Hz have no row and fall back to the 128 Hz values with a logged line. Slots still follow
// the actual rate: five times its whole part, so 285.714 gives 1425.
TEST_F(OrientationSetup, FirstGenerationRowsByRate) {
    struct Case {
        double rate;
        int delay;
        double a1;
        unsigned slots;
        bool fallback;
    };
    const Case cases[] = {
        {20.0, 70, -2.959907964811153, 100, false},  {32.0, 113, -2.975112307205695, 160, false},
        {40.0, 141, -2.980135434137946, 200, false}, {64.0, 226, -2.987627561449057, 320, false},
        {80.0, 280, -2.99011353072287, 400, false},  {80.9, 280, -2.99011353072287, 400, false},
        {50.0, 448, -2.993831742650533, 250, true},  {285.714, 448, -2.993831742650533, 1425, true},
    };
    for (const Case& c : cases) {
        Tracker t(Generation::first);
        LogCapture log;
        // The fallback line is logged at error level, so the capture needs that level to see it.
        wmtk_set_log_level(WMTK_LL_ERROR);
        ASSERT_EQ(t.setup(c.rate), WMTK_OK) << c.rate;
        EXPECT_EQ(t.info.n_samples_delay, c.delay) << c.rate;
        EXPECT_EQ(t.info.filter_a[1], c.a1) << c.rate;
        EXPECT_EQ(t.info.q_buff_num_array_elements, 4 * c.slots) << c.rate;
        EXPECT_EQ(t.info.gyro_bias_buffer_num_array_elements, 3 * c.slots) << c.rate;
        const bool logged = log.text().find("Defaulting to 128 Hz filter.") != std::string::npos;
        EXPECT_EQ(logged, c.fallback) << c.rate;
        // Compensation repeats the set-up for every record until a temperature arrives: at a rate
        // with no filter of its own that was one error line a sample. The repeat sets up the same.
        LogCapture again;
        wmtk_set_log_level(WMTK_LL_ERROR);
        ASSERT_EQ(t.setup(c.rate), WMTK_OK) << c.rate;
        EXPECT_EQ(t.info.n_samples_delay, c.delay) << c.rate;
        EXPECT_EQ(again.text().find("Defaulting to 128 Hz filter."), std::string::npos) << c.rate;
    }
}

TEST_F(OrientationSetup, SecondGenerationAt128Hz) {
    Tracker t(Generation::second);
    // Leftovers of another use are cleared by this set-up.
    t.info.acc_filt_state[4] = 3.0;
    t.info.q_int_old[0] = 5.0;
    t.info.n_samples_delay = 99;
    ASSERT_EQ(t.setup(128.0, WMTK_ORIENTATION_MODEL_NO_MAG, 1.17), WMTK_OK);
    const wmtk_orientation_info_t& info = t.info;
    // At 128 Hz the FIR has 1281 taps, 10 x 128 made odd, and the noise window 13 samples.
    EXPECT_EQ(info.num_samples_noise_window, 13u);
    EXPECT_EQ(info.num_fir_filter_taps, 1281u);
    EXPECT_EQ(info.q_buff_num_array_elements, 2560u);
    EXPECT_EQ(info.gyro_bias_buffer_num_array_elements, 1920u);
    EXPECT_EQ(info.mag_delay_buffer_num_array_elements, 1920u);
    // The second generation keeps no sample delay.
    EXPECT_EQ(info.n_samples_delay, 0);
    EXPECT_EQ(info.acc_filt_state[4], 0.0);
    EXPECT_EQ(info.q_int_old[0], 0.0);
    EXPECT_EQ(info.acc_mag, 9.8066);
    EXPECT_EQ(info.mag_mag, 53.4);
    EXPECT_EQ(info.model, 1u);
    for (int s = 0; s < 640; ++s) expect_identity(info.q_buff + 4 * s);
    for (const double* q : {info.q_current, info.q_old, info.q_int, info.q_err, info.old_qesta}) expect_identity(q);
    // Process noise scales as 2e-9 over the rate squared, with 0.0025 as the initial bias variance
    // and 1e4 as the measurement variance.
    expect_kalman_matrices(info, 2e-9 / 128.0 / 128.0, 0.0025, 10000.0);

    double sum = 0.0;
    const double* c = info.fir_lowpass_coefficients;
    // The taps are symmetric about the centre tap 640 and sum to 1. The ring weights start at
    // zero, so the weighted mean covers only the slots written so far.
    for (int i = 0; i < 1281; ++i) {
        sum += c[i];
        EXPECT_NEAR(c[i], c[1280 - i], 1e-15);
        EXPECT_EQ(info.acc_weights[i], 0.0);
        EXPECT_EQ(info.mag_weights[i], 0.0);
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    // The centre tap outweighs the edge taps.
    EXPECT_GT(c[640], c[0]);
}

// The FIR length is always odd, so the design accepts it even for a rate that is not a whole number.
TEST_F(OrientationSetup, SecondGenerationTapCountIsOdd) {
    struct Case {
        double rate;
        unsigned taps;
        unsigned window;
    };
    const Case cases[] = {{1.0, 11, 1}, {20.0, 201, 3}, {128.0, 1281, 13}, {285.714, 2857, 29}, {1000.0, 10001, 101}};
    for (const Case& c : cases) {
        Tracker t(Generation::second);
        ASSERT_EQ(t.setup(c.rate), WMTK_OK) << c.rate;
        EXPECT_EQ(t.info.num_fir_filter_taps, c.taps) << c.rate;
        EXPECT_EQ(t.info.num_samples_noise_window, c.window) << c.rate;
        double sum = 0.0;
        for (unsigned i = 0; i < c.taps; ++i) sum += t.info.fir_lowpass_coefficients[i];
        EXPECT_NEAR(sum, 1.0, 1e-12) << c.rate;
    }
}

TEST_F(OrientationSetup, CleanupReleasesEverythingAndIsRepeatable) {
    for (Generation g : {Generation::first, Generation::second}) {
        Tracker t(g);
        ASSERT_EQ(t.setup(64.0), WMTK_OK);
        ASSERT_EQ(t.setup(64.0), WMTK_OK);  // a second set-up releases the first one's buffers
        // Clean-up returns the record it was given.
        EXPECT_EQ(wmtk_cleanup_orientation_info(&t.info), &t.info);
        const wmtk_orientation_info_t& i = t.info;
        // After clean-up every buffer pointer is null and every count is zero, for both
        // generations.
        for (const void* p :
             {static_cast<const void*>(i.q_buff), static_cast<const void*>(i.gyro_bias_buffer),
              static_cast<const void*>(i.mag_delay_buffer), static_cast<const void*>(i.gyro_noise_window),
              static_cast<const void*>(i.mag_noise_window), static_cast<const void*>(i.fir_lowpass_coefficients),
              static_cast<const void*>(i.intermediate_acc_buffer), static_cast<const void*>(i.intermediate_mag_buffer),
              static_cast<const void*>(i.acc_weights), static_cast<const void*>(i.mag_weights)}) {
            EXPECT_EQ(p, nullptr) << generation_name(g);
        }
        EXPECT_EQ(i.q_buff_num_array_elements, 0u);
        EXPECT_EQ(i.gyro_bias_buffer_num_array_elements, 0u);
        EXPECT_EQ(i.mag_delay_buffer_num_array_elements, 0u);
        EXPECT_EQ(i.num_fir_filter_taps, 0u);
        // A second clean-up on an already released record succeeds and returns the same pointer.
        EXPECT_EQ(wmtk_cleanup_orientation_info(&t.info), &t.info);
    }
    // A null record gives null back.
    EXPECT_EQ(wmtk_cleanup_orientation_info(nullptr), nullptr);
}

// A first-generation set-up over a used record keeps what it does not set; the first update primes it.
TEST_F(OrientationSetup, FirstGenerationSetupKeepsOtherFields) {
    Tracker t(Generation::first);
    t.info.acc_filt_state[2] = 7.0;
    t.info.q_int_old[1] = 0.5;
    ASSERT_EQ(t.setup(128.0), WMTK_OK);
    EXPECT_EQ(t.info.acc_filt_state[2], 7.0);
    EXPECT_EQ(t.info.q_int_old[1], 0.5);
}

// Rates of zero, below 1 Hz, negative, NaN, infinite and 1e9 are refused. A refused set-up leaves
// the record with no buffers, releasing those of the valid set-up before it rather than keeping
// them; 1 Hz itself is accepted in the tap-count test.
TEST_F(OrientationSetup, UnusableRatesAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (Generation g : {Generation::first, Generation::second}) {
        for (double rate : {0.0, 0.5, -128.0, nan, std::numeric_limits<double>::infinity(), 1e9}) {
            Tracker t(g);
            ASSERT_EQ(t.setup(128.0), WMTK_OK);
            EXPECT_EQ(t.setup(rate), WMTK_INVALID_PARAM) << generation_name(g) << " " << rate;
            EXPECT_EQ(t.info.q_buff, nullptr);
            EXPECT_EQ(t.info.fir_lowpass_coefficients, nullptr);
        }
    }
    // Both set-up entry points report a null record with their own error code.
    EXPECT_EQ(wmtk_initialize_orientation_info(nullptr, 128.0, WMTK_ORIENTATION_MODEL_ALL, 1.0),
              WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_initialize_orientation_info_v2(nullptr, 128.0, WMTK_ORIENTATION_MODEL_ALL, 1.0),
              WMTK_NULL_PARAMETER_ERROR);
}

}  // namespace
