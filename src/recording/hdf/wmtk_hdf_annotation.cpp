// Annotations appended to a recording's "/Annotations" table: written by the writers of both
// layouts (the first-generation writer's notes at creation, the second-generation converter's
// rows) and by callers through the exported call, so it sits below both writers.
// Log lines name the file the rows were first written in.
#define WMTK_LOG_FILE "data_app_v2_hdf.cpp"
#include <wmtk/wmtk_api_hdf.h>

#include "foundation/wmtk_internal.h"
#include "recording/common/data_app_guard.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"

int wmtk_write_annotation(hid_t file, wmtk_annotation_t annotation) try {
    wmtk_hdf_quiet quiet;
    if (wmtk_hdf_append_table_records(file, "/Annotations", &annotation, 1, sizeof(annotation)) != WMTK_OK) {
        wmtk_log_error("Unable to append the annotation to the HDF5 file\n");
        return WMTK_FILE_ERROR;
    }
    return WMTK_OK;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_write_annotation");
}
