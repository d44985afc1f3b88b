/* The C half of the mixed consumer: the same headers compiled as C in the same program. */
#include <string.h>

#include <wmtk/wmtk.h>

int wmtk_consumer_c_part(void) {
    return strcmp(wmtk_strerror(WMTK_NULL_PARAMETER_ERROR), "WMTK_NULL_PARAMETER_ERROR") == 0;
}
