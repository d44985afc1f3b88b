// In-memory log capture (see log_capture.h).
#include "log_capture.h"

#include <wmtk/wmtk.h>

#include "foundation/wmtk_logging.h"

namespace wmtk_test {

namespace {
// Only the innermost capture receives log text. Outer captures get nothing until it ends.
LogCapture* g_active = nullptr;  // the innermost live capture
}  // namespace

// Remembers the capture it replaces so the destructor can give the sink back. Captures therefore
// have to end in the reverse order of their creation.
LogCapture::LogCapture(bool keep_level) : keep_level_(keep_level), outer_(g_active) {
    if (!keep_level_) wmtk_set_log_level(WMTK_LL_DEBUG);
    g_active = this;
    wmtk::logging::set_sink(&LogCapture::take, this);
}

LogCapture::~LogCapture() {
    g_active = outer_;
    if (outer_ != nullptr) {
        wmtk::logging::set_sink(&LogCapture::take, outer_);
    } else {
        wmtk::logging::set_sink(nullptr, nullptr);
    }
    // The level is set back to DEBUG, not to whatever it was before the capture.
    if (!keep_level_) wmtk_set_log_level(WMTK_LL_DEBUG);
}

// Each search starts one past the previous match, so overlapping matches count: "aa" in "aaa"
// gives 2. An empty string gives 0.
int LogCapture::count(const std::string& s) const {
    if (s.empty()) return 0;
    int n = 0;
    for (std::size_t pos = text_.find(s); pos != std::string::npos; pos = text_.find(s, pos + 1)) ++n;
    return n;
}

// The logging sink callback. `self` is the capture that was registered with set_sink.
void LogCapture::take(void* self, const char* text, std::size_t length) {
    static_cast<LogCapture*>(self)->text_.append(text, length);
}

}  // namespace wmtk_test
