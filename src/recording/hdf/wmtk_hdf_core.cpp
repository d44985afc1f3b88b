// What every HDF5 file of the kit uses: HDF5's error stack as log lines and reasons, and the names
// of files and objects for the log.
#include "recording/hdf/wmtk_hdf_core.h"

#include <cstdio>
#include <cstring>

#include "foundation/wmtk_internal.h"

int wmtk_hdf_log_failure(const char* function, int line) {
    // The function and line are logged at error level, then HDF5's innermost reason at debug
    // level. WMTK_FILE_ERROR is returned so a caller can `return WMTK_H5_FAILED();`.
    wmtk_log_error("H5 Error: %s():%d\n", function, line);
    wmtk_hdf_log_library_error();
    return WMTK_FILE_ERROR;
}

namespace {

struct InnermostError {
    bool found = false;
    char function[128] = {};
    char text[512] = {};
};

herr_t take_innermost(unsigned n, const H5E_error2_t* entry, void* out) {
    // Walking upward, entry 0 is the innermost one, where the library found the fault. Missing
    // names become "?" or empty, and long texts are cut to the buffers' sizes.
    if (n != 0 || entry == nullptr) return 0;
    auto* e = static_cast<InnermostError*>(out);
    e->found = true;
    std::snprintf(e->function, sizeof e->function, "%s", entry->func_name != nullptr ? entry->func_name : "?");
    std::snprintf(e->text, sizeof e->text, "%s", entry->desc != nullptr ? entry->desc : "");
    return 0;
}

// A name HDF5 hands out for `id` (the file's, or the object's path), at most 4095 characters.
template <typename Get>
std::string hdf_name(hid_t id, Get get) {
    char name[4096] = {};
    ssize_t length = -1;
    H5E_BEGIN_TRY { length = get(id, name, sizeof name); }
    H5E_END_TRY;
    // A length of 0 or less, meaning no name or a failed call, gives "?". strnlen keeps only what
    // fits when a name is longer than the buffer.
    return length > 0 ? std::string(name, strnlen(name, sizeof name)) : std::string("?");
}

}  // namespace

void wmtk_hdf_log_library_error() {
    if (H5Eget_num(H5E_DEFAULT) <= 0) return;
    InnermostError e;
    if (H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, take_innermost, &e) >= 0 && e.found) {
        wmtk_log_debug("HDF5: %s(): %s\n", e.function, e.text);
    }
    // The stack is cleared even when the walk fails, so the next failure does not report this
    // reason.
    H5Eclear2(H5E_DEFAULT);
}

std::string wmtk_hdf_take_library_error() {
    std::string reason;
    InnermostError e;
    if (H5Eget_num(H5E_DEFAULT) > 0 && H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, take_innermost, &e) >= 0 && e.found) {
        reason = std::string(e.function) + "(): " + e.text;
    }
    H5Eclear2(H5E_DEFAULT);
    return reason;
}

std::string wmtk_hdf_object_name(hid_t id) { return hdf_name(id, H5Iget_name); }

std::string wmtk_hdf_file_name(hid_t id) { return hdf_name(id, H5Fget_name); }

htri_t wmtk_hdf_is_hdf5(const char* file) {
    htri_t result = -1;
    H5E_BEGIN_TRY { result = H5Fis_hdf5(file); }
    H5E_END_TRY;
    return result;
}

std::string wmtk_hdf_shown_path(hid_t loc, const std::string& path) {
    // An absolute path is shown as given. Otherwise it is put under loc's own path: loc "/Sensors"
    // with "Time" gives "/Sensors/Time", and loc "/" gives "/Time".
    if (!path.empty() && path.front() == '/') return path;
    const std::string base = wmtk_hdf_object_name(loc);
    if (path.empty()) return base;
    return (base == "/" ? "" : base) + "/" + path;
}

std::string wmtk_hdf_library_reason() {
    const std::string reason = wmtk_hdf_take_library_error();
    // No reason gives an empty string, so a refusal line never shows empty parentheses.
    return reason.empty() ? reason : " (" + reason + ")";
}
