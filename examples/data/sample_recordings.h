// The sample recordings shipped with the examples, made from the emulator's room model: a sensor
// lying level at rest for 5 s, then moving as a person moves it (turns of changing rate, a tilt,
// back at rest), 25 s at 128 Hz.
//
// make_sample_recordings (make_sample_recordings.cpp) writes them into examples/data; a test
// checks that the committed files are what it makes now, and another one converts them with the
// kit and checks the physics of the result.
#pragma once

#include <cstdint>
#include <vector>

#include "physics/room_model.h"

namespace wmtk::samples {

inline constexpr uint32_t kSampleV1SensorId = 1042;
inline constexpr int kSampleRate = 128;
inline constexpr double kSampleSeconds = 25.0;
// The first sample's sync value: a whole second (2560 counts each) of 2025-12-09.
inline constexpr uint64_t kSampleStartSync = 2560ULL * 1765238400ULL;

// What the sensor measures `t` seconds into the recording, in its own axes.
emu::physics::Reading sample_reading(double t);

// The first-generation recording ("WMTK0007"): the sensor's own calibration record (version 6) in
// its calibration blocks and the counts that the kit's compensation with it turns back into the
// readings, the magnetometer under set/reset drive.
std::vector<uint8_t> sample_v1_recording();

inline constexpr uint32_t kSampleV2SensorId = 2042;
// The second-generation recording's clocks at its first sample: the wireless sync clock, whose epoch
// offset puts that sample at 2025-12-09 00:00:00, and the microcontroller's.
inline constexpr uint64_t kSampleV2SyncStartUs = 50'000'000;
inline constexpr uint64_t kSampleV2EpochMs = 1765238400000ULL - 50'000;
inline constexpr uint64_t kSampleV2McuStartUs = 1'000'000;
inline constexpr const char* kSampleV2Case = "SI2-002042";

// The second-generation recording ("WMTK2001"): the readings in the SI fixed-point encoding of the
// sensors (acceleration, rate, field, temperature and pressure), in compressed blocks of up to 13
// samples made by the firmware-shared encoder, after the configuration values and the sensor's
// device-information image.
std::vector<uint8_t> sample_v2_recording();

}  // namespace wmtk::samples
