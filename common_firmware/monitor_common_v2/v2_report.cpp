// Reporting hook of the shared code.
#include "v2_report.h"

namespace {
v2_report_hook_t g_report_hook = nullptr;
}

extern "C" {

// Returns the previous hook so the caller can put it back.
v2_report_hook_t v2_set_report_hook(v2_report_hook_t hook) {
    const v2_report_hook_t before = g_report_hook;
    g_report_hook = hook;
    return before;
}

void v2_report(int level, const char* fmt, ...) {
    // Reads the hook once, so the test and the call use the same hook.
    const v2_report_hook_t hook = g_report_hook;
    if (hook == nullptr) return;
    va_list args;
    va_start(args, fmt);
    hook(level, fmt, args);
    va_end(args);
}

}  // extern "C"
