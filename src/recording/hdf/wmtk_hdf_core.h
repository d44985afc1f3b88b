// What every HDF5 file of the kit uses, below the input checks and the writer toolkit: the id
// guard, HDF5's error stack turned into log lines and reasons, and the names HDF5 gives a file and
// an object for the log.
#pragma once

#include <hdf5.h>

#include <string>

// Logs the failing HDF5 call's function and line and yields WMTK_FILE_ERROR.
#define WMTK_H5_FAILED() wmtk_hdf_log_failure(__func__, __LINE__)

int wmtk_hdf_log_failure(const char* function, int line);

// Logs, at debug level, the innermost entry of HDF5's error stack (where the library found the
// fault) and clears the stack; nothing when the stack is empty.
void wmtk_hdf_log_library_error();

// The innermost entry of HDF5's error stack as text ("H5FD_sec2_open(): unable to open file: ...,
// errno = 13, error message = 'Permission denied'"), for a caller's own error line; clears the
// stack. Empty when the stack is.
std::string wmtk_hdf_take_library_error();

// HDF5's own error printing off for the kit's calls: the library prints nothing to a program's
// standard error on its own; the kit reports failures in its log. One at the top of each exported
// call that reaches HDF5; the caller's setting comes back when the call returns.
class wmtk_hdf_quiet {
public:
    wmtk_hdf_quiet() {
        saved_ = H5Eget_auto2(H5E_DEFAULT, &print_, &data_) >= 0;
        if (saved_) H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~wmtk_hdf_quiet() {
        wmtk_hdf_log_library_error();
        if (saved_) H5Eset_auto2(H5E_DEFAULT, print_, data_);
    }
    wmtk_hdf_quiet(const wmtk_hdf_quiet&) = delete;
    wmtk_hdf_quiet& operator=(const wmtk_hdf_quiet&) = delete;

private:
    H5E_auto2_t print_ = nullptr;
    void* data_ = nullptr;
    bool saved_ = false;
};

// Owns one HDF5 id and closes it with the matching close call.
class wmtk_hdf_id {
public:
    using closer_t = herr_t (*)(hid_t);
    wmtk_hdf_id() = default;
    wmtk_hdf_id(hid_t id, closer_t closer) : id_(id), closer_(closer) {}
    ~wmtk_hdf_id() { close(); }
    wmtk_hdf_id(const wmtk_hdf_id&) = delete;
    wmtk_hdf_id& operator=(const wmtk_hdf_id&) = delete;
    wmtk_hdf_id(wmtk_hdf_id&& other) noexcept : id_(other.id_), closer_(other.closer_) { other.id_ = -1; }
    wmtk_hdf_id& operator=(wmtk_hdf_id&& other) noexcept {
        if (this != &other) {
            close();
            id_ = other.id_;
            closer_ = other.closer_;
            other.id_ = -1;
        }
        return *this;
    }

    hid_t get() const { return id_; }
    explicit operator bool() const { return id_ >= 0; }
    // Hands the id over without closing it.
    hid_t release() {
        const hid_t id = id_;
        id_ = -1;
        return id;
    }
    // Closes now; the close call's result (0 when nothing was open).
    herr_t close() {
        herr_t result = 0;
        if (id_ >= 0 && closer_ != nullptr) result = closer_(id_);
        id_ = -1;
        return result;
    }

private:
    hid_t id_ = -1;
    closer_t closer_ = nullptr;
};

// The path HDF5 gives the object `id` in its file, and the name of the file holding it ("?" when
// HDF5 cannot tell), for the kit's log lines.
std::string wmtk_hdf_object_name(hid_t id);
std::string wmtk_hdf_file_name(hid_t id);

// The library's test whether `file` is an HDF5 file, its error stack silenced: positive for an
// HDF5 file, 0 for another file, negative when the test fails (a missing file).
htri_t wmtk_hdf_is_hdf5(const char* file);

// `path` below `loc` as the log shows it: from the root of the file.
std::string wmtk_hdf_shown_path(hid_t loc, const std::string& path);

// HDF5's reason for the call that just failed, taken off its error stack, as " (<reason>)" for a
// refusal line; empty when HDF5 gave none.
std::string wmtk_hdf_library_reason();
