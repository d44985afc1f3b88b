// The first-generation docking-station calls the link fuzz target drives: commands to the docked
// sensor (an echoed frame out, an echo and a reply frame back on the sensor path) and text
// commands to the station itself. Shared with the test that records the target's seeds from the
// emulated station and sensor.
#pragma once

#include <cstdint>
#include <span>

#include <wmtk/wmtk.h>

namespace wmtk_test::v1dock {

// Where a call's answer travels.
enum class Path { Sensor, Text };

struct Call {
    const char* name;
    Path path;
    // Runs the call with a parameter (a destination length, an id, ...) and checks what holds for
    // any answer: texts end inside their destinations, nothing is written past a destination.
    // Returns the call's status.
    int (*run)(wmtk_device_handle_t h, uint8_t parameter);
};

std::span<const Call> calls();

}  // namespace wmtk_test::v1dock
