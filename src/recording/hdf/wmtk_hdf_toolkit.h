// The kit's HDF5 writing layer, above the core (wmtk_hdf_core.h) and the input checks
// (wmtk_hdf_input.h): attribute and table helpers, and the writer files that keep their datasets
// open and write sample rows in whole chunks.
//
// Every dataset the kit appends to goes through a wmtk_hdf_dataset_writer. Rows that continue a
// dataset are buffered and written out a chunk at a time (one extent change and one hyperslab
// write); a block that does not continue the dataset writes out what is pending and is written at
// once. Pending rows go out at wmtk_hdf_close_writer_file or wmtk_hdf_shutdown_library; a failure
// there is reported by that call or, for a shutdown, by the next write or close on that file.
// Whole chunks that begin on a chunk boundary of a dataset whose filters end in deflate are
// compressed through the writer file's kept stream (wmtk_hdf_chunks.h); other rows go through
// HDF5's own pipeline.
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "recording/hdf/wmtk_hdf_chunks.h"
#include "recording/hdf/wmtk_hdf_core.h"

// True when the linked HDF5 library is at least 1.8.5 (logged otherwise). Never aborts.
bool wmtk_hdf_library_usable();

// A case id within its 16-byte field, used as at most 15 characters.
std::string wmtk_hdf_case_id_name(const char (&case_id)[16]);
// Whether `name` can name a group: not empty, not "." or "..", no '/' and no control character.
bool wmtk_hdf_valid_group_name(std::string_view name);
// The same, logging "Invalid case id '%.*s' for an HDF5 group\n" when it cannot.
bool wmtk_hdf_check_group_name(std::string_view name);

// Fixed-length, null-terminated string type of `size` bytes (the caller closes it).
hid_t wmtk_hdf_string_type(size_t size);

// Scalar string attribute of `size` bytes holding at most `size` bytes of `text`, zero-padded.
[[nodiscard]] int wmtk_hdf_write_string_attribute(hid_t loc, const char* name, const char* text, size_t size);
// Scalar string attribute sized to the text and its terminator.
[[nodiscard]] int wmtk_hdf_write_text_attribute(hid_t loc, const char* name, const char* text);
// Scalar attribute of `file_type`, written from `value` in `mem_type`.
[[nodiscard]] int wmtk_hdf_write_scalar_attribute(hid_t loc, const char* name, hid_t file_type, hid_t mem_type,
                                                  const void* value);
// One-dimensional attribute of `count` elements.
[[nodiscard]] int wmtk_hdf_write_array_attribute(hid_t loc, const char* name, hid_t file_type, hid_t mem_type,
                                                 hsize_t count, const void* values);

// A field of a table made with the table interface.
enum class wmtk_hdf_field_kind { u64, u32, i32, string };
struct wmtk_hdf_table_field {
    const char* name;
    size_t offset;
    wmtk_hdf_field_kind kind;
    size_t string_size;  // for wmtk_hdf_field_kind::string
};
struct wmtk_hdf_table_def {
    const char* name;
    const char* title;
    size_t record_size;
    const wmtk_hdf_table_field* fields;
    size_t field_count;
};
// Makes an empty table (chunks of 10 records, no compression). `fill` is one record (null: zeros).
[[nodiscard]] int wmtk_hdf_make_table(hid_t loc, const wmtk_hdf_table_def& def, const void* fill);

// Creation properties of a chunked dataset with late allocation, no fill writes and fill value 0.
struct wmtk_hdf_dataset_shape {
    int rank;            // 1 or 2
    hsize_t columns;     // second dimension of a rank-2 dataset
    hsize_t chunk_rows;  // chunk {chunk_rows} or {chunk_rows, 1}
    hsize_t rows = 0;    // initial extent
};
enum class wmtk_hdf_filter { none, scale_offset_deflate, shuffle_deflate, deflate, scale_offset };
struct wmtk_hdf_filters {
    wmtk_hdf_filter kind = wmtk_hdf_filter::none;
    int scale = 0;  // decimal digits kept; integer mode for integer element types
};
// Makes a dataset {rows} or {rows, columns} with an unlimited first dimension.
[[nodiscard]] int wmtk_hdf_make_dataset(hid_t loc, const char* name, hid_t type, const wmtk_hdf_dataset_shape& shape,
                                        const wmtk_hdf_filters& filters, bool set_fill_value);

// How a writer file's datasets write completed chunks, shared by its dataset writers.
struct wmtk_hdf_write_policy {
    // Completed chunks stay pending until wmtk_hdf_write_deferred_chunk or a flush writes them.
    bool defer_chunks = false;
    // Row writes (one extent change and one hyperslab write each) made so far.
    uint64_t row_writes = 0;
    // Whole chunks written through `chunks` rather than HDF5's own deflate filter.
    uint64_t kept_stream_chunks = 0;
    // The deflate stream and the staging file of the writer file's datasets.
    wmtk_hdf_chunk_stream chunks;
};

// Pending rows of a dataset writer: bytes [begin, end) of a buffer that grows without zero-filling
// and drops written rows from the front by moving `begin` (the rest moves down only when the
// buffer's end is reached). Growth throws std::bad_alloc as a vector's would.
class wmtk_hdf_row_buffer {
public:
    unsigned char* data() { return buffer_.get() + begin_; }
    size_t size() const { return end_ - begin_; }
    // Room for `bytes` more bytes after the pending ones (contents unset); the buffer grows to at
    // least `reserve` bytes the first time it is needed.
    unsigned char* extend(size_t bytes, size_t reserve);
    void drop_front(size_t bytes);
    void clear() { begin_ = end_ = 0; }

private:
    std::unique_ptr<unsigned char[]> buffer_;
    size_t capacity_ = 0;
    size_t begin_ = 0;
    size_t end_ = 0;
};

// One dataset kept open by a writer file, with its pending rows.
class wmtk_hdf_dataset_writer {
public:
    wmtk_hdf_dataset_writer(std::string path, hid_t dataset, hid_t mem_type, int rank, hsize_t columns, hsize_t rows,
                            hsize_t chunk_rows, bool mend_nan, wmtk_hdf_write_policy* policy = nullptr);
    ~wmtk_hdf_dataset_writer();
    wmtk_hdf_dataset_writer(const wmtk_hdf_dataset_writer&) = delete;
    wmtk_hdf_dataset_writer& operator=(const wmtk_hdf_dataset_writer&) = delete;

    // Rows [start, start + count) from `rows` (count * row_bytes() bytes). Continuing rows are
    // buffered; the extent becomes start + count as soon as they are written out. WMTK_OK or WMTK_FILE_ERROR.
    [[nodiscard]] int append(hsize_t start, hsize_t count, const void* rows);
    // Rows the dataset holds once everything pending is written.
    hsize_t rows() const { return written_rows_ + pending_rows_; }
    [[nodiscard]] int flush();
    // Whether the pending rows fill the chunk the dataset's rows end in.
    bool chunk_ready() const {
        return pending_rows_ > 0 && written_rows_ + pending_rows_ >= (written_rows_ / chunk_rows_ + 1) * chunk_rows_;
    }
    // Writes out that chunk's pending rows (nothing when none is ready). WMTK_OK or WMTK_FILE_ERROR.
    [[nodiscard]] int write_ready_chunk();
    // Closes the dataset (pending rows dropped: flush first). The close call's result.
    herr_t close();
    // Forgets the ids without closing them (after the library was shut down).
    void abandon();

    int rank() const { return rank_; }
    hsize_t columns() const { return columns_; }
    size_t row_bytes() const { return row_bytes_; }
    hid_t id() const { return dataset_; }
    const std::string& path() const { return path_; }

private:
    [[nodiscard]] int write_rows(hsize_t start, hsize_t count, const void* rows);
    // Rows from `start` written as whole chunks through the kept stream: how many (0 when none).
    hsize_t write_whole_chunks(hsize_t start, hsize_t count, const void* rows);
    void copy_rows(unsigned char* dest, const void* rows, hsize_t count) const;
    bool holds_nan(const void* rows, hsize_t count) const;

    std::string path_;
    hid_t dataset_;
    hid_t mem_type_;
    int rank_;
    hsize_t columns_;
    size_t row_bytes_;
    hsize_t chunk_rows_;
    bool mend_nan_;  // a floating-point dataset with the scale-offset filter: NaN is written as 0.0
    wmtk_hdf_write_policy* policy_;
    wmtk_hdf_chunk_route route_;  // of whole chunks, through policy_->chunks
    hsize_t written_rows_;
    hsize_t pending_rows_ = 0;
    wmtk_hdf_row_buffer pending_;
    // Room the pending rows get first: a chunk and a block of rows beyond it.
    size_t pending_reserve() const;
};

// The writer state of one open recording.
struct wmtk_hdf_writer_file;

// Registers a file the kit has just created or opened for writing (drops any state left for a
// stale handle of the same number).
void wmtk_hdf_register_file(hid_t file);
// The writer state of `file`, made on first use. Never null.
wmtk_hdf_writer_file* wmtk_hdf_writer(hid_t file);
// A failure left by a shutdown flush of this handle (WMTK_FILE_ERROR, reported once), else WMTK_OK.
[[nodiscard]] int wmtk_hdf_take_deferred_status(hid_t file);
// The kept-open dataset at `path` (absolute), opened on first use. `mem_type` is the memory type
// of the rows (copied); a negative value takes the dataset's own type. Null when it cannot be
// opened or is not reached through hard links (HDF5's error stack is not printed).
wmtk_hdf_dataset_writer* wmtk_hdf_dataset(wmtk_hdf_writer_file* file, std::string_view path, hid_t mem_type);
// Work buffers kept with the writer file, so that small appends allocate nothing: at least
// `count` elements, contents unspecified. Throws std::bad_alloc.
double* wmtk_hdf_scratch_values(wmtk_hdf_writer_file* file, size_t count);
uint64_t* wmtk_hdf_scratch_times(wmtk_hdf_writer_file* file, size_t count);
// Up to WMTK_HDF_SLOTS cached writers per key, for layouts that address a sensor's datasets by index.
constexpr int WMTK_HDF_SLOTS = 24;
wmtk_hdf_dataset_writer** wmtk_hdf_dataset_slots(wmtk_hdf_writer_file* file, std::string_view key);

// Appends `count` records of `record_size` bytes to the table at `path`. 0, 1 (record size does not
// match the table), or WMTK_FILE_ERROR.
[[nodiscard]] int wmtk_hdf_append_table_records(hid_t file, const char* path, const void* records, size_t count,
                                                size_t record_size);
// Appends one row to a one-dimensional dataset. WMTK_OK or WMTK_FILE_ERROR.
[[nodiscard]] int wmtk_hdf_append_row(wmtk_hdf_dataset_writer* dataset, const void* row);

// Live writing: completed chunks of `file` are left pending by the appends, to be written out one
// per wmtk_hdf_write_deferred_chunk call (and whatever is left by the close), so that no single
// append compresses every dataset's chunk at once. Holds until the writer state is forgotten.
void wmtk_hdf_defer_chunk_writes(hid_t file);
// Writes out at most one completed chunk left pending. WMTK_OK, or WMTK_FILE_ERROR when that write failed.
[[nodiscard]] int wmtk_hdf_write_deferred_chunk(hid_t file);
// Row writes made on `file`'s kept-open datasets since its writer state was made (0 without one).
uint64_t wmtk_hdf_row_writes(hid_t file);
// Whole chunks written on `file` through its kept deflate stream (0 without a writer state).
uint64_t wmtk_hdf_kept_stream_chunks(hid_t file);

// Writes out every pending row of `file`. WMTK_OK or WMTK_FILE_ERROR.
[[nodiscard]] int wmtk_hdf_flush_file(hid_t file);
// Writes out the pending rows, closes the kept-open objects and forgets the writer state. The file
// itself stays open. WMTK_OK, or WMTK_FILE_ERROR when a write (now or in an earlier shutdown) or a close failed.
[[nodiscard]] int wmtk_hdf_close_writer_file(hid_t file);
// H5Fclose for a file the kit wrote to: a failure to write the file out at its close (disk full)
// is reported (negative) without leaving a broken id that would crash the next library shutdown.
// Use it, never H5Fclose, for every file opened for writing. Result as H5Fclose's.
herr_t wmtk_hdf_close_file_id(hid_t file);
// wmtk_hdf_close_writer_file, then wmtk_hdf_close_file_id. WMTK_OK or WMTK_FILE_ERROR.
[[nodiscard]] int wmtk_hdf_close_file(hid_t file);
// Writes out the pending rows of every writer file, forgets their ids (a failure is kept for the
// file's next write or close) and shuts the HDF5 library down. Every call that ends with a library
// shutdown goes through here.
void wmtk_hdf_shutdown_library();
