/* Public types of the HDF5 recordings the kit writes.
 *
 * File handles are HDF5's own hid_t (64 bits since HDF5 1.10): the create calls return one, or -1
 * for no file; the write and close calls take it. HDF5 hands out numeric ids again after the
 * library has been shut down, and the kit shuts it down at the end of wmtk_close_file_hdf and of
 * every call that reads a recording. A handle kept past such a call is stale and may name a file
 * opened later, so hold no HDF5 id across those calls.
 *
 * Values the kit writes into compressed datasets: the scale-offset filter would store a NaN as the
 * smallest value of its chunk, a plausible but wrong number, so NaN is written as 0.0 into every
 * dataset that carries that filter (the data-status rows of a conversion mark such samples).
 * Infinities are written as they are: the filter keeps a chunk holding one losslessly.
 * Uncompressed datasets keep every value as given. */
#ifndef WMTK_TYPES_HDF_H
#define WMTK_TYPES_HDF_H

#include <stddef.h>
#include <stdint.h>

#include "wmtk_export.h"

#include <hdf5.h>

#include "wmtk_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WMTK_ANNOTATION_TEXT_LENGTH 2048

/* One row of a recording's "Annotations" table (2064 bytes, 4 of them padding at the end). */
typedef struct wmtk_annotation_t {
    uint64_t time;                          /*  0 microseconds since 1970 */
    uint32_t device_id;                     /*  8 */
    char text[WMTK_ANNOTATION_TEXT_LENGTH]; /* 12 */
} wmtk_annotation_t;

/* A sensor's case id and label as the list readers return them (16 bytes, null-terminated). */
typedef struct wmtk_case_id_t {
    char id[16];
} wmtk_case_id_t;

typedef struct wmtk_monitor_label_t {
    char label[16];
} wmtk_monitor_label_t;

#ifdef __cplusplus
} /* extern "C" */
#endif

WMTK_LAYOUT_CHECK(sizeof(wmtk_annotation_t) == 2064, "annotation rows are 2064 bytes");
WMTK_LAYOUT_CHECK(offsetof(wmtk_annotation_t, device_id) == 8, "annotation row layout");
WMTK_LAYOUT_CHECK(offsetof(wmtk_annotation_t, text) == 12, "annotation row layout");
WMTK_LAYOUT_CHECK(sizeof(wmtk_case_id_t) == 16, "case id records are 16 bytes");
WMTK_LAYOUT_CHECK(sizeof(wmtk_monitor_label_t) == 16, "label records are 16 bytes");

#endif /* WMTK_TYPES_HDF_H */
