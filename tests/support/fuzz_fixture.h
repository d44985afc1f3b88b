// Set-up shared by the fuzz targets that drive the kit against the emulated bus.
//
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
//       wmtk_test::fuzz_start();
//       wmtk_test::FuzzBus run;
//       auto& ap = run.add(config);             // devices of this run
//       ... drive the kit ...
//       run.finish();                           // shuts the USB layer, traps on a leak or misuse
//   }
#pragma once

#include <cstdint>

#include "emulator/usb_emulator.h"

namespace wmtk_test {

// Stops the run when a property the target checks does not hold.
inline void fuzz_check(bool condition) {
    if (!condition) __builtin_trap();
}

// Once per process: the kit's virtual clock, and the log either silenced or, with `with_log`,
// written at DEBUG level into a sink that drops it (every log line is still formatted, so device
// text that reaches a "%s" is exercised).
void fuzz_start(bool with_log = false);

// A fresh emulated bus for one run.
class FuzzBus {
public:
    FuzzBus() = default;
    FuzzBus(const FuzzBus&) = delete;
    FuzzBus& operator=(const FuzzBus&) = delete;

    wmtk::emu::Bus& bus() { return bus_; }
    wmtk::emu::Device& add(const wmtk::emu::DeviceConfig& config) { return bus_.add(config); }
    // Shuts the USB layer and traps when a handle, claim, transfer or list is left, or the kit
    // misused libusb.
    void finish();

private:
    wmtk::emu::Bus bus_;
};

}  // namespace wmtk_test
