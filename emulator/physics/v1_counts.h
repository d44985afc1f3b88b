// First-generation raw counts from the room model.
//
// A first-generation sensor sends raw counts and a stored calibration record (version 4, 5 or 6);
// the host turns the record into its version 6 form (versions 4 and 5 are upgraded field by field)
// and compensates every sample with it. The encoder here runs that compensation backwards: from a
// physics::Reading in SI units it finds the counts that the host's compensation, with the record
// the same sensor reports, turns back into the reading.
//
//   const auto record = v1_calibration_record(sensor_id, 6);     // what the sensor reports
//   V1Calibration cal;
//   parse_v1_calibration(record, cal);                           // what the host will apply
//   V1Counts c = v1_counts(cal, physics::read(script, t), sync_value, {});
//
// Every stored version is inverted exactly: after the upgrade to version 6 compensation is linear
// at a given temperature (bias tables, gains, one 3 x 3 error matrix per sensor), so the only
// residual is the rounding of the counts to integers (half a count times the gain; see the tests
// for the figures). The magnetometer is driven with set/reset pulses as the real one is: its
// polarity flips every half second of the sync clock and the first samples after a flip settle
// towards the new polarity; the host's set/reset filter takes the polarity out again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "physics/room_model.h"

namespace wmtk::emu::physics {

// Bytes of the stored record as first-generation access points keep it (the 1,448-byte union of
// the three versions, then the detected version as uint32).
inline constexpr size_t kV1RecordSize = 1452;
inline constexpr size_t kV1TableEntries = 61;  // one per whole degree from -10 C to +50 C

// A first-generation calibration in the form the host compensates with (version 6).
struct V1Calibration {
    int stored_version = 6;  // the version of the record it came from
    std::array<std::array<uint16_t, kV1TableEntries>, 3> accl_bias{};
    std::array<std::array<uint16_t, kV1TableEntries>, 3> gyro_bias{};
    std::array<double, 3> accl_scale{}, accl_scale_temp{};
    std::array<double, 3> gyro_scale{}, gyro_scale_temp{};
    std::array<double, 9> accl_matrix{}, gyro_matrix{}, mag_matrix{};  // 3 x 3, column-major
    std::array<uint16_t, 3> mag_bias{};
    std::array<double, 3> mag_offset{};  // absolute counts around 32768
    double mag_gain = 0.0;               // compensated counts to µT
    double mag_inclination = 0.0;
    double temperature_bias = 0.0, temperature_scale = 0.0;          // the gyroscope's sensor
    double temperature_bias_msp = 0.0, temperature_scale_msp = 0.0;  // the microcontroller's
};

// Reads a stored record (the 1,448-byte union; versions 4, 5 and 6, detected from the version word
// as the host detects it) into the form the host compensates with. False for an erased record or
// another version.
bool parse_v1_calibration(std::span<const uint8_t> stored, V1Calibration& out);

// A plausible factory calibration of stored `version` (4, 5 or 6) for sensor `sensor_id`: gains a
// little off nominal, offsets, cross-axis sensitivities and misalignment angles of a few
// milliradians, bias tables that drift with temperature, gain temperature terms, the magnetometer's
// offsets and hard-iron bias. Different ids give different sensors; the same id the same record.
// The block ends with the detected version as uint32, as access points store it.
std::array<uint8_t, kV1RecordSize> v1_calibration_record(uint32_t sensor_id, int version = 6);

// How the host will see the samples.
struct V1Encoding {
    int sample_rate = 128;          // Hz; fixes the set/reset phase of a sync value
    bool full_scale = false;        // the device's accelerometer full-scale flag (false: counts x 3)
    bool gyro_temperature = false;  // the temperature sensor the device selects (false: the MSP's)
    // The samples carry no temperature: the host compensates at 20 C whatever the sensor's
    // temperature is, so the counts are made for 20 C. (It also sets its filters and tracker up
    // again at every such sample, so a host needs the temperature for field and orientation.)
    bool host_assumes_20c = false;
    bool set_reset = true;  // the magnetometer's set/reset drive (false: counts of the field itself)
};

struct V1Counts {
    std::array<uint16_t, 3> accel{}, gyro{}, mag{};
    // The raw temperature reading (counts of the selected sensor, rounded to whole counts, 0 to
    // 65535).
    double temperature = 0.0;
};

// Settled fraction of the new polarity at the sample `since_flip` samples after a set/reset flip
// (0: the first sample of the new half second), per magnetometer axis 0 to 2.
double v1_mag_settled(int axis, uint64_t since_flip, int sample_rate);

// The counts a first-generation sensor with calibration `cal` sends for `reading` at sync value
// `sync_value` (2560 per second; the set/reset phase is its place in the sync second).
V1Counts v1_counts(const V1Calibration& cal, const Reading& reading, uint64_t sync_value, const V1Encoding& how);

}  // namespace wmtk::emu::physics
