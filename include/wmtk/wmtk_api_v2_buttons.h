/* Button transitions in second-generation recordings ("WMTK2001"): structure searches on an open
 * stream, the fast search along the press links and the transition search behind
 * wmtk_find_button_transition. File positions are 64-bit. */
#ifndef WMTK_API_V2_BUTTONS_H
#define WMTK_API_V2_BUTTONS_H

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include "v2_common_enums.h"
#include "wmtk_export.h"
#include "wmtk_types_recording.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Offset of the last structure of struct_type starting in the 512-byte block at block_start, in
 * *found_struct (set it to 0 beforehand: the result counts only when it lies in the block).
 * WMTK_OK when found, WMTK_NOT_FOUND (34) when not. */
WMTK_API int wmtk_find_last_struct_type_in_block(FILE* file, off_t block_start, sd_structure_type_t struct_type,
                                                 off_t* found_struct);
/* Offset of the first structure of struct_type in [start, end), in *found_struct. WMTK_OK when found,
 * WMTK_NOT_FOUND (34) when not, WMTK_FILE_ERROR (20) when the first seek fails. */
WMTK_API int wmtk_find_next_struct_type_in_range(FILE* file, off_t start, sd_structure_type_t struct_type, off_t end,
                                                 off_t* found_struct);
/* Moves *pos to the first button press at or after *pos, found along the links from the end of
 * the file backwards. WMTK_OK when found, WMTK_NOT_FOUND (34) when there is none,
 * WMTK_INVALID_PARAM (1) for a null argument, WMTK_FILE_ERROR (20) when the chain cannot be used
 * (no link near the end, unreadable, or not strictly backwards). */
WMTK_API int wmtk_fast_button_search(FILE* file, uint64_t* pos);
/* Next single press of button 1 or 2 at or after the file offset *start_position (0: start of the
 * file). *time_of_button_transition gets its wireless sync time in microseconds (0 when there is
 * none, result WMTK_OK), *start_position the offset after it, BYTE_ARRAY (when not null) the configured
 * event text, at most description_size - 1 characters and terminated (nothing for a size below
 * 1). mode has no effect. WMTK_OK, WMTK_FILE_ERROR (20) or WMTK_NULL_PARAMETER_ERROR (33). */
WMTK_API int wmtk_find_button_transition_2001(const char* file, wmtk_recording_info_t* recording_info,
                                              uint64_t* time_of_button_transition, int64_t* start_position,
                                              uint8_t mode, char* BYTE_ARRAY, int description_size);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_V2_BUTTONS_H */
