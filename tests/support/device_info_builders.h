// Device information of test sensors, for the recording tests that write and read files.
#pragma once

#include <cstdint>

#include <wmtk/wmtk.h>

namespace wmtk_test {

// A first-generation sensor: hardware id 0x0305, `device_id`, `case_id`, 128 Hz with a decimation
// factor of 5; everything else zero.
wmtk_device_info_t first_generation_info(const char* case_id, uint32_t device_id);

}  // namespace wmtk_test
