// Internal logging entry points (the exported writers are declared in wmtk_api_foundation.h).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include <wmtk/wmtk_api_foundation.h>

// The source name the checking macros put in their log lines: the file's own base name. A file
// that was renamed defines it, before its first include, as the name its lines always carried,
// so that the texts users filter their logs by stay the same.
#ifndef WMTK_LOG_FILE
#define WMTK_LOG_FILE __FILE_NAME__
#endif

extern "C" {
// Continuation writers: no prefix, the text follows what an earlier call wrote.
int wmtk_logl2(int level, const char* fmt, ...) WMTK_PRINTF(2, 3);
int wmtk_log_debug2(const char* fmt, ...) WMTK_PRINTF(1, 2);
int wmtk_log_error2(const char* fmt, ...) WMTK_PRINTF(1, 2);

// ERROR line with " file(line): " after the prefix; used through WMTK_CHECK_NULL.
int wmtk_log_null_pointer_error(const char* file, int line, const char* fmt, ...) WMTK_PRINTF(3, 4);

int wmtk_log_level3va(int level, bool emit_timestamp, const char* file, int line, const char* fmt, ...)
    WMTK_PRINTF(5, 6);
int wmtk_log_level(int level, const char* fmt, va_list args) WMTK_PRINTF(2, 0);
// The core every writer ends in.
int wmtk_log_level3(int level, bool emit_timestamp, const char* file, int line, const char* fmt, va_list args)
    WMTK_PRINTF(5, 0);

// "0x%X", "=%c" for letters and digits, ", " per byte, as continuation text at `level`.
int wmtk_log_hex(int level, const uint8_t* buff, int length);

const char* wmtk_logging_level_t_str_short_fixed_width(int level);
}

namespace wmtk::logging {

// Receives the log text in place of the log file or standard output, piece by piece as it is
// written (the same text the file would get). For test programs; not exported from the library.
using Sink = void (*)(void* context, const char* text, std::size_t length);
// Installs `sink` (nullptr: back to the file or standard output).
void set_sink(Sink sink, void* context);

}  // namespace wmtk::logging
