// HDF5 recordings to CSV text: the entry point that picks the layout by the file format version,
// and the block reader both layout converters read their datasets with.
// Log lines name the file as they did before it was renamed.
#define WMTK_LOG_FILE "data_app_h5_csv.cpp"
#include "recording/finished/data_app_h5_to_csv.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <new>

#include <wmtk/wmtk_api_csv.h>
#include <wmtk/wmtk_api_hdf.h>

#include "foundation/wmtk_internal.h"
#include "recording/common/data_app_guard.h"
#include "recording/hdf/wmtk_hdf_attribute.h"
#include "recording/hdf/wmtk_hdf_input.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"

// Divides a 16 MiB budget by the bytes of one row of every sensor together and clamps the result
// to 256..WMTK_H5_CSV_BLOCK_ROWS; for example 4096 bytes per row gives 16777216 / 4096 = 4096
// rows.
hsize_t wmtk_h5_csv_block_rows(size_t bytes_per_row) {
    constexpr size_t kBudget = size_t{16} << 20;
    // Zero bytes means no dataset is open; returning the full block size here also keeps the
    // division below from dividing by zero.
    if (bytes_per_row == 0) return WMTK_H5_CSV_BLOCK_ROWS;
    const hsize_t fit = static_cast<hsize_t>(kBudget / bytes_per_row);
    // The 256 floor can exceed the budget: at 100000 bytes per row the fit is 167, which is raised
    // to 256 rows (about 25.6 MB).
    return std::clamp<hsize_t>(fit, 256, WMTK_H5_CSV_BLOCK_ROWS);
}

// Always returns false, so callers can pass its result straight back as their own failure.
bool wmtk_h5_csv_rows_unread(hsize_t first, hsize_t count) {
    wmtk_log_error("Unable to read rows %" PRIu64 " to %" PRIu64 " of the recording\n", static_cast<uint64_t>(first),
                   static_cast<uint64_t>(first + count - 1));
    return false;
}

std::vector<size_t> wmtk_h5_csv_kept_sensors(const char* h5file, const std::vector<bool>& empty,
                                             const std::vector<const char*>& case_ids) {
    // std::all_of is true for an empty vector, so with no sensors the loop below simply keeps
    // nothing.
    const bool all_empty = std::all_of(empty.begin(), empty.end(), [](bool e) { return e; });
    std::vector<size_t> kept;
    for (size_t s = 0; s < empty.size(); ++s) {
        // A sensor is dropped only when it is empty and at least one other sensor holds samples.
        if (empty[s] && !all_empty) {
            wmtk_log_warning("HDF5 file %s: sensor %s holds no sample; it is left out of the CSV text\n", h5file,
                             case_ids[s]);
            continue;
        }
        kept.push_back(s);
    }
    return kept;
}

bool wmtk_h5_block_reader::open(hid_t file, const std::string& path, int rank, hsize_t columns, hid_t mem_type,
                                wmtk_hdf_listed_groups* listed) {
    // Closing first means a failed open leaves nothing held and clears refused_ from the previous
    // dataset.
    close();
    if (rank < 1 || rank > 2) return false;
    wmtk_hdf_id dataset;
    const wmtk_hdf_input_found found = wmtk_hdf_open_input_dataset(file, path.c_str(), rank, columns, &dataset, listed);
    if (found != wmtk_hdf_input_found::open) {
        // Only a refusal sets refused_; a path that is simply absent leaves it false, so callers
        // can tell the two apart.
        refused_ = found == wmtk_hdf_input_found::refused;  // logged
        return false;
    }
    wmtk_hdf_id space(H5Dget_space(dataset.get()), H5Sclose);
    // The second dimension defaults to 1 because a rank-1 extent fills only dims[0].
    hsize_t dims[2] = {0, 1};
    const size_t value_size = H5Tget_size(mem_type);
    if (!space || H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 0 || value_size == 0) {
        wmtk_hdf_log_refused_dataset(file, path.c_str(), "its extent cannot be read");
        refused_ = true;
        return false;
    }
    // Members are set only after every check has passed, so a failure never leaves half a reader.
    file_ = file;
    path_ = path;
    dataset_ = std::move(dataset);
    mem_type_ = mem_type;
    rows_ = dims[0];
    rank_ = rank;
    // A rank-1 dataset counts as one column whatever `columns` says; an 8-byte type with 3 columns
    // gives 24 row bytes.
    columns_ = rank == 2 ? columns : 1;
    row_bytes_ = value_size * static_cast<size_t>(columns_);
    return true;
}

bool wmtk_h5_block_reader::load(hsize_t first, hsize_t count) {
    try {
        // The buffer is zeroed and sized for the whole `count` before any check, so rows the
        // dataset lacks read as zeros.
        buffer_.assign(static_cast<size_t>(count) * row_bytes_, 0);
    } catch (const std::bad_alloc&) {
        wmtk_log_error("Out of memory reading %s\n", path_.c_str());
        return false;
    }
    // A reader that is not open still succeeds, with an all-zero block.
    if (!is_open() || first >= rows_ || count == 0) return true;  // past the end: zeros
    // With 10000 rows, first 8192 and count 8192, this gives taken = 1808; the remaining 6384 rows
    // stay zero.
    const hsize_t taken = std::min(count, rows_ - first);
    if (!wmtk_hdf_rows_stored(file_, dataset_.get(), path_.c_str(), first, taken)) return false;  // logged
    wmtk_hdf_id space(H5Dget_space(dataset_.get()), H5Sclose);
    const hsize_t start[2] = {first, 0};
    const hsize_t shape[2] = {taken, columns_};
    bool read = space && H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, shape, nullptr) >= 0;
    std::string reason;
    if (read) {
        // The memory space holds only `taken` rows, so the read fills the front of the buffer.
        wmtk_hdf_id memory(H5Screate_simple(rank_, shape, nullptr), H5Sclose);
        H5E_BEGIN_TRY {
            read = memory &&
                   H5Dread(dataset_.get(), mem_type_, memory.get(), space.get(), H5P_DEFAULT, buffer_.data()) >= 0;
        }
        H5E_END_TRY;
        if (!read) reason = wmtk_hdf_take_library_error();  // before the next call clears it
    }
    if (!read) {
        // The stored type is passed along so the logged reason can compare it with the memory
        // type.
        wmtk_hdf_id stored(H5Dget_type(dataset_.get()), H5Tclose);
        wmtk_hdf_log_refused_dataset(file_, path_.c_str(),
                                     wmtk_hdf_rows_failed(first, first + taken - 1, reason, stored.get(), mem_type_));
    }
    return read;
}

void wmtk_h5_block_reader::close() {
    dataset_.close();
    refused_ = false;
    rows_ = 0;
    row_bytes_ = 0;
    buffer_.clear();
    // shrink_to_fit releases the block's memory and does not just empty it; file_ and path_ keep
    // their old values but is_open() is false.
    buffer_.shrink_to_fit();
}

extern "C" {

int wmtk_convert_h5_to_csv(const char* h5file, const char* csvfile, char delimiter) try {
    // Keeps HDF5 quiet for the whole call.
    wmtk_hdf_quiet quiet;
    wmtk_log_debug("Setting up\n");
    WMTK_CHECK_NULL(h5file);
    WMTK_CHECK_NULL(csvfile);
    if (wmtk_hdf_is_hdf5(h5file) == 0) {
        wmtk_log_error("First argument to wmtk_convert_h5_to_csv() (%s) must be a valid .h5 file\n", h5file);
        return WMTK_INVALID_PARAM;
    }
    hid_t file = -1;
    if (wmtk_hdf_library_usable()) {
        H5E_BEGIN_TRY { file = H5Fopen(h5file, H5F_ACC_RDONLY, H5P_DEFAULT); }
        H5E_END_TRY;
    }
    if (file < 0) {
        wmtk_log_error("Error opening h5 file\n");
        wmtk_log_error("Unable to open h5 file: '%s'\n", h5file);
        return WMTK_FILE_ERROR;
    }
    // A version of a type that holds no whole number is refused here, once, naming its type.
    int64_t stored = 0;
    const bool refused = wmtk_hdf_read_whole_attribute(file, "FileFormatVersion", 0, INT_MAX, &stored) ==
                         wmtk_hdf_attribute_found::refused;
    const int version = refused ? 0 : wmtk_read_hdf_file_format(file);
    // The file is closed before dispatch because each converter is given only the file name.
    H5Fclose(file);
    if (refused) return WMTK_FILE_ERROR;
    // Version 4 and below uses the first layout; any later version uses the second.
    if (version <= 4) return wmtk_convert_h5_to_csv_v1(h5file, csvfile, delimiter);
    return wmtk_convert_h5_to_csv_v2(h5file, csvfile, delimiter);
} catch (...) {
    // Any exception is turned into a status code, so none crosses the C interface.
    return wmtk_status_of_current_exception("wmtk_convert_h5_to_csv");
}

}  // extern "C"
