// The kit's log: one process-wide sink (standard output or an append-mode file) and a threshold.
#include "foundation/wmtk_logging.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>

#include "foundation/wmtk_internal.h"
#include "v2_report.h"

namespace {

// Plain process-wide state; the kit logs from the caller's thread only.
WMTK_Logging_Level g_currentLogLevel = WMTK_LL_DEBUG;
FILE* g_logFile = nullptr;
// The test programs' sink; when set it takes the text instead of g_logFile / stdout.
wmtk::logging::Sink g_sink = nullptr;
void* g_sinkContext = nullptr;

struct LevelText {
    const char* tag;
    const char* name;
};

constexpr LevelText kLevelTexts[] = {
    {"ALL", "WMTK_LL_ALL"},     {"DBG", "WMTK_LL_DEBUG"}, {"NFO", "WMTK_LL_INFO"},
    {"WRN", "WMTK_LL_WARNING"}, {"ERR", "WMTK_LL_ERROR"}, {"NON", "WMTK_LL_NONE"},
};
constexpr LevelText kUnknownLevel = {"UNK", "WMTK_LL_UNKNOWN"};

const LevelText& level_text(int level) {
    const unsigned index = static_cast<unsigned>(level);
    return index < sizeof(kLevelTexts) / sizeof(kLevelTexts[0]) ? kLevelTexts[index] : kUnknownLevel;
}

// One piece of text formatted for the sink; returns what vfprintf would have returned.
int to_sink(const char* fmt, va_list args) {
    char small[512];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return n;
    if (static_cast<std::size_t>(n) < sizeof small) {
        g_sink(g_sinkContext, small, static_cast<std::size_t>(n));
        return n;
    }
    // A long text needs the heap; without memory the sink gets what fitted (logging never throws).
    const std::size_t size = static_cast<std::size_t>(n) + 1;
    const std::unique_ptr<char[]> big(new (std::nothrow) char[size]);
    if (big == nullptr) {
        g_sink(g_sinkContext, small, sizeof small - 1);
        return n;
    }
    std::vsnprintf(big.get(), size, fmt, args);
    g_sink(g_sinkContext, big.get(), static_cast<std::size_t>(n));
    return n;
}

int sink_printf(const char* fmt, ...) WMTK_PRINTF(1, 2);
int sink_printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int r = to_sink(fmt, args);
    va_end(args);
    return r;
}

// The log text of one call, to the sink when there is one, else to the file or standard output.
int write_entry(int level, bool emit_timestamp, const char* file, int line, const char* fmt, va_list args) {
    const uint64_t ms = wmtk_get_time_ms_64(nullptr);
    int written = 0;
    if (g_sink != nullptr) {
        if (emit_timestamp)
            written += sink_printf("%" PRIu64 ":%s: ", ms, wmtk_logging_level_t_str_short_fixed_width(level));
        if (file != nullptr) written += sink_printf(" %s(%d): ", file, line);
        if (fmt != nullptr) written += to_sink(fmt, args);
        return written;
    }
    FILE* out = g_logFile != nullptr ? g_logFile : stdout;
    if (emit_timestamp) {
        written += std::fprintf(out, "%" PRIu64 ":%s: ", ms, wmtk_logging_level_t_str_short_fixed_width(level));
    }
    if (file != nullptr) written += std::fprintf(out, " %s(%d): ", file, line);
    if (fmt != nullptr) written += std::vfprintf(out, fmt, args);
    if (g_logFile != nullptr) std::fflush(g_logFile);
    return written;
}

}  // namespace

void wmtk::logging::set_sink(Sink sink, void* context) {
    g_sink = sink;
    g_sinkContext = context;
}

extern "C" {

int wmtk_set_log_level(int level) {
    if (level < WMTK_LL_ALL || level > WMTK_LL_NONE) return WMTK_INVALID_PARAM;
    g_currentLogLevel = static_cast<WMTK_Logging_Level>(level);
    return WMTK_OK;
}

int set_wmtk_log_level(int level) { return wmtk_set_log_level(level); }

int wmtk_set_log_file(const char* path) {
    WMTK_CHECK_NULL(path);
    wmtk_close_log_file();
    g_logFile = std::fopen(path, "a");
    return g_logFile != nullptr ? WMTK_OK : WMTK_FILE_ERROR;
}

int wmtk_close_log_file(void) {
    if (g_logFile != nullptr) {
        std::fclose(g_logFile);
        g_logFile = nullptr;
    }
    return WMTK_OK;
}

const char* wmtk_logging_level_t_str(int level) { return level_text(level).name; }

const char* wmtk_logging_level_t_str_short_fixed_width(int level) { return level_text(level).tag; }

int wmtk_log_level3(int level, bool emit_timestamp, const char* file, int line, const char* fmt, va_list args) {
    // Both read unsigned: a negative level is above every threshold.
    if (static_cast<unsigned>(level) < static_cast<unsigned>(g_currentLogLevel)) return 0;
    return write_entry(level, emit_timestamp, file, line, fmt, args);
}

int wmtk_log_level(int level, const char* fmt, va_list args) {
    return wmtk_log_level3(level, true, nullptr, 0, fmt, args);
}

int wmtk_log_level3va(int level, bool emit_timestamp, const char* file, int line, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int r = wmtk_log_level3(level, emit_timestamp, file, line, fmt, args);
    va_end(args);
    return r;
}

// One writer per row of the level/prefix table.
#define WMTK_DEFINE_WRITER(name, level, prefix)                              \
    int name(const char* fmt, ...) {                                         \
        va_list args;                                                        \
        va_start(args, fmt);                                                 \
        const int r = wmtk_log_level3(level, prefix, nullptr, 0, fmt, args); \
        va_end(args);                                                        \
        return r;                                                            \
    }

WMTK_DEFINE_WRITER(wmtk_log, WMTK_LL_DEBUG, true)
WMTK_DEFINE_WRITER(wmtk_log_debug, WMTK_LL_DEBUG, true)
WMTK_DEFINE_WRITER(wmtk_log_debug2, WMTK_LL_DEBUG, false)
WMTK_DEFINE_WRITER(wmtk_log_info, WMTK_LL_INFO, true)
WMTK_DEFINE_WRITER(wmtk_log_warning, WMTK_LL_WARNING, true)
WMTK_DEFINE_WRITER(wmtk_log_error, WMTK_LL_ERROR, true)
WMTK_DEFINE_WRITER(wmtk_log_error2, WMTK_LL_ERROR, false)
#undef WMTK_DEFINE_WRITER

int wmtk_logl(int level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int r = wmtk_log_level3(level, true, nullptr, 0, fmt, args);
    va_end(args);
    return r;
}

int wmtk_logl2(int level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int r = wmtk_log_level3(level, false, nullptr, 0, fmt, args);
    va_end(args);
    return r;
}

int wmtk_log_null_pointer_error(const char* file, int line, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int r = wmtk_log_level3(WMTK_LL_ERROR, true, file, line, fmt, args);
    va_end(args);
    return r;
}

int wmtk_log_hex(int level, const uint8_t* buff, int length) {
    WMTK_CHECK_NULL(buff);
    for (int i = 0; i < length; ++i) {
        const uint8_t b = buff[i];
        wmtk_logl2(level, "0x%X", static_cast<unsigned>(b));
        const bool alnum = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
        if (alnum) wmtk_logl2(level, "=%c", static_cast<char>(b));
        wmtk_logl2(level, ", ");
    }
    return WMTK_OK;
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// The firmware-shared code prints nothing itself; its lines go to this log, as if written by
// wmtk_log_debug / wmtk_log_error. Installed when the kit is loaded.

static_assert(V2_REPORT_DEBUG == WMTK_LL_DEBUG && V2_REPORT_ERROR == WMTK_LL_ERROR);

namespace {

void firmware_report(int level, const char* fmt, va_list args) { wmtk_log_level3(level, true, nullptr, 0, fmt, args); }

[[maybe_unused]] const bool kFirmwareReportInstalled = (v2_set_report_hook(firmware_report), true);

}  // namespace
