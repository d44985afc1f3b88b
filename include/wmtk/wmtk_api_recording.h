/* Exported functions: conversion options, identification and information of raw recordings,
 * first-generation recordings, button transitions and the span common to several recordings.
 *
 * File positions are 64-bit throughout. Functions that take a FILE* work on a stream the caller
 * owns and leave it open. */
#ifndef WMTK_API_RECORDING_H
#define WMTK_API_RECORDING_H

#include <hdf5.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#include "wmtk_export.h"
#include "wmtk_types_recording.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Conversion options */

/* Clears the record and sets the defaults: store_si, store_filtered, format_hdf, compress and
 * dechop_raw_magnetometer true, delimiter ',', time zone "Unknown", orientation model ALL. */
WMTK_API int wmtk_initialize_file_conversion_parameters(wmtk_file_conversion_parameter_t* params);
/* Frees the nFiles strings of files_to_convert and the array; leaves the pointer, the count and
 * calibration_files as they are. WMTK_NULL_PARAMETER_ERROR (33) for a null record or array (nothing freed). */
WMTK_API int wmtk_release_conversion_parameters(wmtk_file_conversion_parameter_t* params);

/* Identification and information */

/* Format of the file at filepath by its eight-byte magic; WMTK_FILE_ERROR (20) when unreadable or unknown. */
WMTK_API int wmtk_get_wmtk_file_version(const char* filepath, wmtk_file_version_t* version);
/* The same on an open stream; the stream's position is restored. *version is left as it was
 * when no magic matches (giving WMTK_FILE_ERROR (20)). */
WMTK_API int wmtk_get_wmtk_file_version_fh(FILE* file_handle, wmtk_file_version_t* version);
/* Reads a recording's information through the reader of its format ("WMTK0005" to "WMTK0007",
 * "WMTK2001"); WMTK_UNSUPPORTED_DATA_FILE_VERSION (37) for any other format, WMTK_FILE_ERROR (20)
 * for an unreadable or empty file, and for a first-generation recording whose configuration block
 * (CONF) cannot be read. */
WMTK_API int wmtk_read_raw_file_info(const char* file, wmtk_recording_info_t* recording_info);
/* The same on an open stream; WMTK_INVALID_PARAM (1) for "WMTK0000" to "WMTK0004". The stream is left wherever the
 * reader stopped. */
WMTK_API int wmtk_read_file_info(FILE* fin, wmtk_recording_info_t* recording_info);
WMTK_API int wmtk_read_raw_file_info_num_samples(const char* file, uint32_t* dest);
WMTK_API int wmtk_read_raw_file_info_sample_rate(const char* file, uint32_t* dest);

/* Next button press (mode 1) or release (mode 0) after *time_of_button_transition, searched from
 * *start_position. Writes the time (0 when there is none) and moves *start_position on; start
 * with both 0 and call again with what the previous call left until the time comes back 0.
 * BYTE_ARRAY receives the event's text where the format has one (at most description_size - 1
 * characters). WMTK_FILE_ERROR (20) for formats without button information. */
WMTK_API int wmtk_find_button_transition(const char* file, wmtk_recording_info_t* recording_info,
                                         uint64_t* time_of_button_transition, int64_t* start_position, uint8_t mode,
                                         char* BYTE_ARRAY, int description_size);

/* First-generation recordings */

WMTK_API int wmtk_read_file_info_0005(FILE* in_file, wmtk_recording_info_t* info);
WMTK_API int wmtk_read_file_info_0006(FILE* in_file, wmtk_recording_info_t* info);
WMTK_API int wmtk_read_file_info_0007(FILE* in_file, wmtk_recording_info_t* info);
/* The button search of "WMTK0007" recordings: *start_block is a block number; recording_info
 * must hold the recording's sample_rate and end_sync_count. description is not used. */
WMTK_API int wmtk_find_button_transition_0007(const char* file, wmtk_recording_info_t* recording_info,
                                              uint64_t* time_of_button_transition, int64_t* start_block, uint8_t mode,
                                              char* description);
/* Every button press (mode 1) or release (mode 0) of a "WMTK0007" recording that calling
 * wmtk_find_button_transition_0007 from time 0 and block 0 until the time comes back 0 finds, with
 * one walk of the recording (each of those calls walks the whole recording): the first `capacity`
 * times into times[] and, when blocks is not null, the blocks that hold them into blocks[];
 * *found gets how many there are, also those that did not fit. recording_info as for
 * wmtk_find_button_transition_0007. WMTK_OK, WMTK_FILE_ERROR (20), WMTK_INVALID_PARAM (1) for a
 * negative capacity or a null times with room, WMTK_NULL_PARAMETER_ERROR (33). */
WMTK_API int wmtk_find_button_transitions_0007(const char* file, const wmtk_recording_info_t* recording_info,
                                               uint8_t mode, uint64_t* times, int64_t* blocks, int64_t capacity,
                                               int64_t* found);

/* Converters of the oldest first-generation formats ("WMTK0000" to "WMTK0003" and earlier):
 * kept as entry points; each returns WMTK_FILE_ERROR (20) at once and touches nothing. */
WMTK_API int wmtk_convert_raw_old(FILE* in_file, wmtk_device_info_t* info, FILE* out_file_csv, hid_t out_file_hdf,
                                  bool store_raw, bool store_si, bool compress);
WMTK_API int wmtk_convert_raw_0000a(FILE* in_file, wmtk_device_info_t* info, FILE* out_file_csv, hid_t out_file_hdf,
                                    bool store_raw, bool store_si, bool compress);
WMTK_API int wmtk_convert_raw_0000(FILE* in_file, wmtk_device_info_t* info, FILE* out_file_csv, hid_t out_file_hdf,
                                   bool store_raw, bool store_si, bool compress);
WMTK_API int wmtk_convert_raw_0001(FILE* in_file, wmtk_device_info_t* info, FILE* out_file_csv, hid_t out_file_hdf,
                                   bool store_raw, bool store_si, bool compress);
WMTK_API int wmtk_convert_raw_0002(FILE* in_file, wmtk_device_info_t* info, FILE* out_file_csv, hid_t out_file_hdf,
                                   bool store_raw, bool store_si, bool compress);
WMTK_API int wmtk_convert_raw_0003(FILE* in_file, wmtk_device_info_t* info, FILE* out_file_csv, hid_t out_file_hdf,
                                   bool store_raw, bool store_si, bool compress);

/* Converters of "WMTK0004" to "WMTK0006" recordings: every record of the recording into the CSV
 * stream and/or the HDF5 file, compensated with the recording's calibration when the caller's
 * (info->calibration_version_number and calibration_binary_blob) is older than the header's and
 * the header's is one the format stored (4, or 4 and 5), else with the caller's. The recording's
 * calibration is used only when each of its blocks was read (CAL0 to CAL4; "WMTK0004": the header
 * and CAL0 to CAL3). No window, no button state; the writers' statuses are not acted on. WMTK_OK;
 * WMTK_FILE_ERROR (20), WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION (24) for SI output with a
 * calibration version outside 4 to 6, WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE (32), before anything
 * is written, for a recording's calibration to be used that is not whole,
 * WMTK_NULL_PARAMETER_ERROR (33), WMTK_BUFFER_VALIDATION (81) for a DATA block of more than 80
 * samples or more than its 480 sample bytes. Conversion runs refuse these formats; only direct
 * callers reach them. */
WMTK_API int wmtk_convert_raw_0006(FILE* in_file, wmtk_device_info_t* info, FILE* out_file_csv, hid_t out_file_hdf,
                                   bool store_raw, bool store_si, bool store_filtered, bool compress,
                                   char csv_delimiter, wmtk_progress_t* progress, int dechop_raw_magnetometer);
WMTK_API int wmtk_convert_raw_0005(FILE* in_file, wmtk_device_info_t* info, FILE* out_file_csv, hid_t out_file_hdf,
                                   bool store_raw, bool store_si, bool store_filtered, bool compress,
                                   char csv_delimiter, wmtk_progress_t* progress, int dechop_raw_magnetometer);
WMTK_API int wmtk_convert_raw_0004(FILE* in_file, wmtk_device_info_t* info, FILE* out_file_csv, hid_t out_file_hdf,
                                   bool store_raw, bool store_si, bool store_filtered, bool compress,
                                   char csv_delimiter, int dechop_raw_magnetometer);

/* Conversion runs */

/* Converts params->nFiles raw recordings ("WMTK0007"; "WMTK2001" through the second-generation
 * converter) into one HDF5 recording (format_hdf, file_out not empty) or one CSV text (exactly one
 * recording; file_out, or the standard output when file_out is ""). The span is the one the
 * recordings share unless sync_start / sync_end (or store_unsynchronized) say otherwise; a
 * calibration hex file per recording (calibration_files, "" or a null entry for none) replaces
 * the recording's calibration when it carries version 5 or above. Writes only
 * params->epoch_time_offset_us (the first recording's offset). Everything opened is closed; the
 * standard output is flushed and stays open. WMTK_OK; WMTK_INVALID_PARAM (1) for bad options,
 * WMTK_FILE_ERROR (20), WMTK_NULL_PARAMETER_ERROR (33) for a null record, file list or file_out,
 * WMTK_UNSUPPORTED_DATA_FILE_VERSION (37) for a format that cannot be converted, the span search's
 * or a converter's status; a run that converted everything returns WMTK_FILE_ERROR (20) when its
 * output cannot be completed.
 * A named output is written under a temporary name in its directory and renamed over file_out
 * only when the run succeeds: a failed run leaves no new file and any earlier file as it was.
 * file_out is then a new file: hard links to an earlier one keep its content, and an earlier
 * file's owner and permissions are kept where the process may set them. A killed run can leave
 * the hidden temporary file (".<name>.<random>.tmp") beside file_out. A file_out that is one of
 * the recordings or calibration hex files (the same file by device and inode: a symbolic link,
 * another spelling, a hard link) is refused with WMTK_FILE_ERROR (20) and a line naming both,
 * before anything is written. */
WMTK_API int wmtk_process_raw3(wmtk_file_conversion_parameter_t* params);
/* The same from an argument list (time zone "Unknown", orientation model ALL, the span shared by
 * the recordings); wmtk_process_raw always stores the filtered datasets. */
WMTK_API int wmtk_process_raw2(char** files_in, char** calibration_files, int nFiles, const char* file_out,
                               bool store_raw, bool store_si, bool store_filtered, bool format_hdf, bool compress,
                               char csv_delimiter, wmtk_progress_t* progress);
WMTK_API int wmtk_process_raw(char** files_in, char** calibration_files, int nFiles, const char* file_out,
                              bool store_raw, bool store_si, bool format_hdf, bool compress, char csv_delimiter,
                              wmtk_progress_t* progress);

/* Common span */

/* Span [*first_sample, *last_sample] that all recordings cover. With use_sync_lock, first-
 * generation recordings made with a radio must also be sync-locked over the whole span; the
 * result is then in sync counts without an epoch offset, and every stream is back at its start.
 * WMTK_NO_FILE_OVERLAP (73) when there is no common span (retry without sync lock),
 * WMTK_INVALID_PARAM (1) for differing sample rates, WMTK_FILE_ERROR (20) for differing formats or
 * unreadable recordings. */
WMTK_API int wmtk_find_first_and_last(FILE** fin, int nFiles, uint64_t* first_sample, uint64_t* last_sample,
                                      int use_sync_lock);
/* The same for paths; every file is opened for the call and closed again. */
WMTK_API int wmtk_find_first_and_last_common_samples(char** files_in, int nFiles, uint64_t* first_sample,
                                                     uint64_t* last_sample, int use_sync_lock);

#ifdef __cplusplus
}
#endif

#endif /* WMTK_API_RECORDING_H */
