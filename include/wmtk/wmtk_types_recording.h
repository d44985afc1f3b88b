/* Raw recordings: the format named by a recording's first eight bytes, and what a recording says
 * about itself. */
#ifndef WMTK_TYPES_RECORDING_H
#define WMTK_TYPES_RECORDING_H

#include <stddef.h>
#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_device_info.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Format of a raw recording, by its 8-byte magic ("WMTK0000" ... "WMTK0007", "WMTK2001"). */
typedef enum wmtk_file_version_t WMTK_ENUM_BASE {
    WMTK_FILE_VERSION_UNKNOWN = 0,
    WMTK_FILE_VERSION_0000 = 1,
    WMTK_FILE_VERSION_0001 = 2,
    WMTK_FILE_VERSION_0002 = 3,
    WMTK_FILE_VERSION_0003 = 4,
    WMTK_FILE_VERSION_0004 = 5,
    WMTK_FILE_VERSION_0005 = 6,
    WMTK_FILE_VERSION_0006 = 7,
    WMTK_FILE_VERSION_0007 = 8,
    WMTK_FILE_VERSION_2001 = 9
} wmtk_file_version_t;

/* What a raw recording says about itself; filled by the format readers.
 *
 * Times are sync counts of 1/2560 s for first-generation recordings and microseconds of the
 * sensor's wireless sync clock for second-generation recordings. */
typedef struct wmtk_recording_info_t {
    wmtk_device_info_t device_info; /*    0 identity, configuration and calibration of the sensor */
    uint64_t start_sync_count;      /* 5664 time of the first sample */
    uint64_t end_sync_count;        /* 5672 end of the recording */
    uint64_t epoch_time_offset_us;  /* 5680 add to sample times for time since 1970; 0 for first generation */
    int32_t num_samples;            /* 5688 */
} wmtk_recording_info_t;

WMTK_LAYOUT_CHECK(sizeof(wmtk_recording_info_t) == 5696, "wmtk_recording_info_t is stored as 5696 bytes");
WMTK_LAYOUT_CHECK(offsetof(wmtk_recording_info_t, start_sync_count) == 5664, "wmtk_recording_info_t.start_sync_count moved");
WMTK_LAYOUT_CHECK(offsetof(wmtk_recording_info_t, end_sync_count) == 5672, "wmtk_recording_info_t.end_sync_count moved");
WMTK_LAYOUT_CHECK(offsetof(wmtk_recording_info_t, epoch_time_offset_us) == 5680,
                  "wmtk_recording_info_t.epoch_time_offset_us moved");
WMTK_LAYOUT_CHECK(offsetof(wmtk_recording_info_t, num_samples) == 5688, "wmtk_recording_info_t.num_samples moved");

#ifdef __cplusplus
} /* extern "C" */
#endif

WMTK_LAYOUT_CHECK(sizeof(wmtk_recording_info_t) == 5696, "wmtk_recording_info_t size");
WMTK_LAYOUT_CHECK(offsetof(wmtk_recording_info_t, start_sync_count) == 5664, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_recording_info_t, end_sync_count) == 5672, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_recording_info_t, epoch_time_offset_us) == 5680, "");
WMTK_LAYOUT_CHECK(offsetof(wmtk_recording_info_t, num_samples) == 5688, "");

#endif /* WMTK_TYPES_RECORDING_H */
