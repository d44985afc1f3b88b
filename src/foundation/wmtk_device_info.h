// Questions about a device information record that every layer may ask.
#pragma once

#include <wmtk/wmtk_types_device_info.h>

// Second-generation hardware: hardware_id >> 8 == 8.
inline bool wmtk_is_second_generation(const wmtk_device_info_t& info) { return (info.hardware_id >> 8) == 8; }
