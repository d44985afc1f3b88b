/* Reporting from the shared code. The shared code prints nothing itself: it hands each line
 * (format and arguments, printf style) to the hook its host program installs. The host kit sends
 * the lines to its log; the firmware to its debug port. Without a hook, lines are dropped. */
#ifndef V2_REPORT_H
#define V2_REPORT_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Levels of a line, the same numbers as the host kit's log levels. */
#define V2_REPORT_DEBUG 1
#define V2_REPORT_ERROR 4

typedef void (*v2_report_hook_t)(int level, const char* fmt, va_list args);

/* Installs `hook` (null: drop lines). Returns the hook installed before. */
v2_report_hook_t v2_set_report_hook(v2_report_hook_t hook);

/* Hands one line to the installed hook. */
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void v2_report(int level, const char* fmt, ...);

#ifdef __cplusplus
}
#endif

#endif /* V2_REPORT_H */
