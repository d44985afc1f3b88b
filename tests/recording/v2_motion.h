// Second-generation samples of the examples' motion, as a sensor's firmware records them: the
// readings of the motion model by sample number, with a sensor's small noise (a reading that never
// changes is flagged as stuck), at the clock times the caller chooses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sample_recordings.h"
#include "v2_recording_builder.h"

namespace v2rec {

// Sample `i` of the motion at `rate`, stamped with the two clocks' times. The noise is a function of
// the sample number and the channel, so the same sample reads the same whatever its times.
inline filtered_data_sample_t motion_sample(int i, unsigned rate, std::uint64_t sync_us, std::uint64_t mcu_us) {
    const auto r = wmtk::samples::sample_reading(static_cast<double>(i) / rate);
    std::uint64_t channel = 0;
    const auto noisy = [&](const auto& a) {
        std::array<float, 3> out{};
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint64_t z = (static_cast<std::uint64_t>(i) * 16 + channel++) * 0x9E3779B97F4A7C15ull;
            out[k] = static_cast<float>(a[k] + 0.01 * static_cast<double>(z >> 44) / 1048576.0);
        }
        return out;
    };
    return filtered_sample(sync_us, mcu_us,
                           {{OUTPUT_CLASS_ACCEL, SiReading{8, 24, noisy(r.acceleration)}},
                            {OUTPUT_CLASS_GYRO, SiReading{4, 24, noisy(r.angular_rate)}},
                            {OUTPUT_CLASS_MAG, SiReading{5, 24, noisy(r.field)}}});
}

// The configuration of a sensor that records the motion at `rate` with all three sensors on.
inline void configure_motion(V2RecordingBuilder& b, unsigned rate) {
    b.config_value(CONFIG_V2_OUTPUT_RATE, rate);
    b.config_value(CONFIG_V2_ENABLE_ACCEL, 1);
    b.config_value(CONFIG_V2_ENABLE_GYRO, 1);
    b.config_value(CONFIG_V2_ENABLE_MAG, 1);
}

}  // namespace v2rec
