// Set-up shared by the fuzz targets (see fuzz_fixture.h).
#include "fuzz_fixture.h"

#include <cstddef>

#include <wmtk/wmtk.h>

#include "device/wmtk_usb.h"
#include "foundation/wmtk_logging.h"
#include "foundation/wmtk_platform.h"

namespace wmtk_test {

namespace {
void drop(void*, const char*, std::size_t) {}
}  // namespace

void fuzz_start(bool with_log) {
    // The static initializer runs only on the first call. Later calls keep that call's log level,
    // sink and clock, and their with_log is ignored.
    static const bool ready = [with_log] {
        if (with_log) {
            wmtk_set_log_level(WMTK_LL_DEBUG);
            wmtk::logging::set_sink(&drop, nullptr);
        } else {
            wmtk_set_log_level(WMTK_LL_NONE);
        }
        wmtk::platform::install_virtual_clock(1'700'000'000'000'000ull);
        return true;
    }();
    (void)ready;
}

// The USB layer is shut before the checks, so what its exit releases is not counted. Any leak or
// misuse left after that traps.
void FuzzBus::finish() {
    wmtk_usb_exit();
    fuzz_check(bus_.leaks().empty());
    fuzz_check(bus_.misuse().empty());
}

}  // namespace wmtk_test
