/* Public types of the recording layer: the options of a conversion, its progress record, the
 * format of a raw recording and what a raw recording says about itself.
 *
 * Times of first-generation recordings are sync counts of 1/2560 s; times of second-generation
 * recordings are microseconds. Layouts are pinned for language bindings (natural alignment). */
#ifndef WMTK_TYPES_RECORDING_H
#define WMTK_TYPES_RECORDING_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "wmtk_export.h"
#include "wmtk_types_device_info.h"
#include "wmtk_types_foundation.h"
#include "wmtk_types_orientation.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Progress of a conversion; owned by the caller, written by the kit, never acted on. */
typedef struct wmtk_progress_t {
    char task[128];          /*   0 text of the current task */
    int32_t num_tasks;       /* 128 number of tasks (recordings) */
    int32_t task_index;      /* 132 0-based index of the current task */
    double percent_complete; /* 136 0 to 100 within the current task */
} wmtk_progress_t;

#define WMTK_TIMEZONE_STRING_LENGTH 40

/* Options of a conversion of raw recordings into one HDF5 recording or CSV text. Fill it after
 * wmtk_initialize_file_conversion_parameters. The path arrays belong to the caller;
 * wmtk_release_conversion_parameters frees files_to_convert (heap strings in a heap array). */
typedef struct wmtk_file_conversion_parameter_t {
    char** files_to_convert;       /*   0 nFiles paths, converted in this order */
    int32_t nFiles;                /*   8 */
    char* file_out;                /*  16 output path; "" is CSV on the standard output */
    bool store_raw;                /*  24 also store raw counts */
    bool store_si;                 /*  25 store SI values (default true) */
    bool store_filtered;           /*  26 first-generation HDF5: filtered datasets (default true) */
    bool format_hdf;               /*  27 HDF5 when true, CSV when false (default true) */
    bool compress;                 /*  28 compression filters on HDF5 datasets (default true) */
    char csv_delimiter;            /*  29 default ',' */
    wmtk_progress_t* progress;     /*  32 progress record to update, or null */
    uint64_t sync_start;           /*  40 first time to convert; 0: start of the common span */
    uint64_t sync_end;             /*  48 last time to convert; 0: end of the common span */
    uint64_t epoch_time_offset_us; /*  56 written by the conversion: first recording's epoch offset */
    char timezone_string[WMTK_TIMEZONE_STRING_LENGTH]; /* 64 default "Unknown" */
    bool dechop_raw_magnetometer;                      /* 104 magnetometer set/reset filter (default true) */
    char** calibration_files;                          /* 112 nFiles calibration hex files or null; "" means none */
    wmtk_orientation_model_t orientation_model;        /* 120 default WMTK_ORIENTATION_MODEL_ALL */
    bool store_unsynchronized;                         /* 124 whole recordings, no span limit */
    bool store_all_sensors;                            /* 125 second-generation HDF5: the additional sensor datasets */
} wmtk_file_conversion_parameter_t;

/* Format of a raw recording, from the eight bytes at its start. */
typedef enum wmtk_file_version_t WMTK_ENUM_BASE {
    WMTK_FILE_VERSION_UNKNOWN = 0,
    WMTK_FILE_VERSION_0000 = 1, /* "WMTK0000" */
    WMTK_FILE_VERSION_0001 = 2, /* "WMTK0001" */
    WMTK_FILE_VERSION_0002 = 3, /* "WMTK0002" */
    WMTK_FILE_VERSION_0003 = 4, /* "WMTK0003" */
    WMTK_FILE_VERSION_0004 = 5, /* "WMTK0004" */
    WMTK_FILE_VERSION_0005 = 6, /* "WMTK0005" */
    WMTK_FILE_VERSION_0006 = 7, /* "WMTK0006" */
    WMTK_FILE_VERSION_0007 = 8, /* "WMTK0007" */
    WMTK_FILE_VERSION_2001 = 9, /* "WMTK2001" (second generation) */
} wmtk_file_version_t;

/* What a raw recording says about itself. */
typedef struct wmtk_recording_info_t {
    wmtk_device_info_t device_info; /*    0 identity, configuration, calibration */
    uint64_t start_sync_count;      /* 5664 time of the first sample */
    uint64_t end_sync_count;        /* 5672 end time ("WMTK0007": one sample step after the last) */
    uint64_t epoch_time_offset_us;  /* 5680 add to sample times for time since 1970; 0 for v1 */
    int32_t num_samples;            /* 5688 */
} wmtk_recording_info_t;

WMTK_LAYOUT_CHECK(sizeof(wmtk_recording_info_t) == 5696, "wmtk_recording_info_t is stored as 5696 bytes");
WMTK_LAYOUT_CHECK(offsetof(wmtk_recording_info_t, start_sync_count) == 5664,
                  "wmtk_recording_info_t.start_sync_count moved");
WMTK_LAYOUT_CHECK(offsetof(wmtk_recording_info_t, end_sync_count) == 5672,
                  "wmtk_recording_info_t.end_sync_count moved");
WMTK_LAYOUT_CHECK(offsetof(wmtk_recording_info_t, epoch_time_offset_us) == 5680,
                  "wmtk_recording_info_t.epoch_time_offset_us moved");
WMTK_LAYOUT_CHECK(offsetof(wmtk_recording_info_t, num_samples) == 5688, "wmtk_recording_info_t.num_samples moved");

#ifdef __cplusplus
} /* extern "C" */
#endif

WMTK_LAYOUT_CHECK(sizeof(wmtk_progress_t) == 144, "wmtk_progress_t layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_progress_t, percent_complete) == 136, "wmtk_progress_t layout");
WMTK_LAYOUT_CHECK(sizeof(wmtk_file_conversion_parameter_t) == 128, "conversion options layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_file_conversion_parameter_t, csv_delimiter) == 29, "conversion options layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_file_conversion_parameter_t, sync_start) == 40, "conversion options layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_file_conversion_parameter_t, timezone_string) == 64, "conversion options layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_file_conversion_parameter_t, calibration_files) == 112, "conversion options layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_file_conversion_parameter_t, store_all_sensors) == 125, "conversion options layout");
WMTK_LAYOUT_CHECK(sizeof(wmtk_file_version_t) == 4, "wmtk_file_version_t is 32-bit");
WMTK_LAYOUT_CHECK(sizeof(wmtk_recording_info_t) == 5696, "wmtk_recording_info_t layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_recording_info_t, start_sync_count) == 5664, "wmtk_recording_info_t layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_recording_info_t, num_samples) == 5688, "wmtk_recording_info_t layout");

#endif /* WMTK_TYPES_RECORDING_H */
