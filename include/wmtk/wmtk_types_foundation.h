/* Public types of the foundation: logging levels, radio modes, rates. */
#ifndef WMTK_TYPES_FOUNDATION_H
#define WMTK_TYPES_FOUNDATION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum WMTK_Logging_Level {
    WMTK_LL_ALL = 0,
    WMTK_LL_DEBUG = 1,
    WMTK_LL_INFO = 2,
    WMTK_LL_WARNING = 3,
    WMTK_LL_ERROR = 4,
    WMTK_LL_NONE = 5,
} WMTK_Logging_Level;
typedef WMTK_Logging_Level wmtk_logging_level_t;

#ifdef __cplusplus
}
#endif

#endif /* WMTK_TYPES_FOUNDATION_H */
