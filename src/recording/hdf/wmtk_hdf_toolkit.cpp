// The kit's HDF5 layer: helpers for the layout creators and the writer files behind every append.
#include "recording/hdf/wmtk_hdf_toolkit.h"

#include <hdf5_hl.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <unordered_map>

#include "foundation/wmtk_internal.h"
#include "recording/hdf/wmtk_hdf_input.h"

// Reports whether the linked HDF5 library is at least 1.8.5, logging why when it is not; a version
// that cannot be read counts as unusable.
bool wmtk_hdf_library_usable() {
    unsigned major = 0, minor = 0, release = 0;
    if (H5get_libversion(&major, &minor, &release) < 0) {
        wmtk_log_error("Unable to read the HDF5 library version\n");
        return false;
    }
    // Major, then minor, then release decide the result: 1.8.4 fails on its release, 1.9.0 passes
    // on its minor, 2.0.0 passes on its major.
    const bool usable = major > 1 || (major == 1 && (minor > 8 || (minor == 8 && release >= 5)));
    if (!usable) wmtk_log_error("HDF5 library %u.%u.%u is older than 1.8.5\n", major, minor, release);
    return usable;
}

// The case id is held in a 16-byte field. The name ends at its first NUL or after 15 characters,
// whichever comes first, so a field with no NUL still gives a bounded string and the 16th byte is
// never read.
std::string wmtk_hdf_case_id_name(const char (&case_id)[16]) {
    return std::string(case_id, strnlen(case_id, sizeof(case_id) - 1));
}

// Accepts a name that can serve as a single HDF5 link name. It must not be empty, "." or "..", and
// it may not contain '/', a byte below 0x20 or 0x7F. For example, "run 1" passes, while "a/b" and
// "a\tb" fail.
bool wmtk_hdf_valid_group_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool wmtk_hdf_check_group_name(std::string_view name) {
    const bool ok = wmtk_hdf_valid_group_name(name);
    if (!ok) {
        // The length is passed explicitly because a string_view need not end in a NUL.
        wmtk_log_error("Invalid case id '%.*s' for an HDF5 group\n", static_cast<int>(name.size()), name.data());
    }
    return ok;
}

// Returns a new fixed-size C string type of `size` bytes, which the caller must close, or -1. On
// failure the wrapper closes the copy; on success release hands the id over.
hid_t wmtk_hdf_string_type(size_t size) {
    wmtk_hdf_id type(H5Tcopy(H5T_C_S1), H5Tclose);
    if (!type || H5Tset_size(type.get(), size) < 0) return -1;
    return type.release();
}

// Creates the attribute `name` on `loc` with a scalar dataspace and writes one value, converting
// it from mem_type to file_type. The explicit close is checked so that a failure to store the
// attribute becomes an error instead of being lost in a destructor.
int wmtk_hdf_write_scalar_attribute(hid_t loc, const char* name, hid_t file_type, hid_t mem_type, const void* value) {
    wmtk_hdf_id space(H5Screate(H5S_SCALAR), H5Sclose);
    if (!space) return WMTK_H5_FAILED();
    wmtk_hdf_id attr(H5Acreate2(loc, name, file_type, space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    if (!attr) return WMTK_H5_FAILED();
    if (H5Awrite(attr.get(), mem_type, value) < 0) return WMTK_H5_FAILED();
    if (attr.close() < 0) return WMTK_H5_FAILED();
    return WMTK_OK;
}

// Same steps as the scalar writer, but over a one-dimensional dataspace of `count` elements read
// from `values`.
int wmtk_hdf_write_array_attribute(hid_t loc, const char* name, hid_t file_type, hid_t mem_type, hsize_t count,
                                   const void* values) {
    wmtk_hdf_id space(H5Screate_simple(1, &count, nullptr), H5Sclose);
    if (!space) return WMTK_H5_FAILED();
    wmtk_hdf_id attr(H5Acreate2(loc, name, file_type, space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    if (!attr) return WMTK_H5_FAILED();
    if (H5Awrite(attr.get(), mem_type, values) < 0) return WMTK_H5_FAILED();
    if (attr.close() < 0) return WMTK_H5_FAILED();
    return WMTK_OK;
}

// Stores `text` as a fixed string of exactly `size` bytes. At most `size` bytes are copied,
// stopping at the NUL, and the rest stays zero. For example, "ab" with size 4 is stored as
// 'a','b',0,0. File and memory use the same string type, so no conversion happens.
int wmtk_hdf_write_string_attribute(hid_t loc, const char* name, const char* text, size_t size) {
    std::vector<char> value(size, '\0');
    std::memcpy(value.data(), text, strnlen(text, size));
    wmtk_hdf_id type(wmtk_hdf_string_type(size), H5Tclose);
    if (!type) return WMTK_H5_FAILED();
    return wmtk_hdf_write_scalar_attribute(loc, name, type.get(), type.get(), value.data());
}

int wmtk_hdf_write_text_attribute(hid_t loc, const char* name, const char* text) {
    // Adding one stores the terminator too: "abc" becomes a 4-byte string.
    return wmtk_hdf_write_string_attribute(loc, name, text, std::strlen(text) + 1);
}

// Builds an empty table through H5TBmake_table from the field list. Numeric fields map to
// little-endian standard types. Each string field gets its own type, held in `owned` so that it
// stays open until the table exists and is closed on every return.
int wmtk_hdf_make_table(hid_t loc, const wmtk_hdf_table_def& def, const void* fill) {
    std::vector<const char*> names(def.field_count);
    std::vector<size_t> offsets(def.field_count);
    std::vector<hid_t> types(def.field_count, -1);
    std::vector<wmtk_hdf_id> owned;
    owned.reserve(def.field_count);
    for (size_t i = 0; i < def.field_count; ++i) {
        const wmtk_hdf_table_field& field = def.fields[i];
        names[i] = field.name;
        offsets[i] = field.offset;
        switch (field.kind) {
            case wmtk_hdf_field_kind::u64: types[i] = H5T_STD_U64LE; break;
            case wmtk_hdf_field_kind::u32: types[i] = H5T_STD_U32LE; break;
            case wmtk_hdf_field_kind::i32: types[i] = H5T_STD_I32LE; break;
            case wmtk_hdf_field_kind::string:
                owned.emplace_back(wmtk_hdf_string_type(field.string_size), H5Tclose);
                if (!owned.back()) return WMTK_H5_FAILED();
                types[i] = owned.back().get();
                break;
        }
    }
    // Without a fill record the table's fill is record_size zero bytes; `zeros` must outlive the
    // H5TBmake_table call.
    std::vector<unsigned char> zeros;
    if (fill == nullptr) {
        zeros.assign(def.record_size, 0);
        fill = zeros.data();
    }
    // The table starts with zero records, a chunk size of 10 records, no compression and no
    // initial data.
    if (H5TBmake_table(def.title, loc, def.name, def.field_count, 0, def.record_size, names.data(), offsets.data(),
                       types.data(), 10, const_cast<void*>(fill), 0, nullptr) < 0) {
        return WMTK_H5_FAILED();
    }
    return WMTK_OK;
}

// Creates a chunked dataset whose rows can grow without bound while its column count stays fixed.
// A chunk is chunk_rows by one column, so each column of a 2-D dataset is chunked on its own. For
// rank 1, only the first entry of each array is read.
int wmtk_hdf_make_dataset(hid_t loc, const char* name, hid_t type, const wmtk_hdf_dataset_shape& shape,
                          const wmtk_hdf_filters& filters, bool set_fill_value) {
    const hsize_t dims[2] = {shape.rows, shape.columns};
    const hsize_t max_dims[2] = {H5S_UNLIMITED, shape.columns};
    const hsize_t chunk[2] = {shape.chunk_rows, 1};
    wmtk_hdf_id space(H5Screate_simple(shape.rank, dims, max_dims), H5Sclose);
    if (!space) return WMTK_H5_FAILED();
    wmtk_hdf_id dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    if (!dcpl) return WMTK_H5_FAILED();
    if (H5Pset_chunk(dcpl.get(), shape.rank, chunk) < 0) return WMTK_H5_FAILED();
    const H5T_class_t type_class = H5Tget_class(type);
    // With set_fill_value, the fill value is zeros of the type's size (types over 16 bytes fail).
    // Space is allocated late and never filled, so chunks reach the file only when rows are
    // written.
    if (set_fill_value) {
        unsigned char zero[16] = {};
        if (H5Tget_size(type) > sizeof(zero)) return WMTK_H5_FAILED();
        if (H5Pset_fill_value(dcpl.get(), type, zero) < 0) return WMTK_H5_FAILED();
        if (H5Pset_alloc_time(dcpl.get(), H5D_ALLOC_TIME_LATE) < 0) return WMTK_H5_FAILED();
        if (H5Pset_fill_time(dcpl.get(), H5D_FILL_TIME_NEVER) < 0) return WMTK_H5_FAILED();
    }
    const bool scale_offset =
        filters.kind == wmtk_hdf_filter::scale_offset_deflate || filters.kind == wmtk_hdf_filter::scale_offset;
    // Float types use decimal scaling with filters.scale as the scale factor; integer types let
    // the library choose the minimum bits.
    if (scale_offset) {
        const herr_t set = type_class == H5T_FLOAT
                               ? H5Pset_scaleoffset(dcpl.get(), H5Z_SO_FLOAT_DSCALE, filters.scale)
                               : H5Pset_scaleoffset(dcpl.get(), H5Z_SO_INT, H5Z_SO_INT_MINBITS_DEFAULT);
        if (set < 0) return WMTK_H5_FAILED();
    }
    // Filters are added in pipeline order: scale-offset, then shuffle, then deflate at level 5.
    if (filters.kind == wmtk_hdf_filter::shuffle_deflate && H5Pset_shuffle(dcpl.get()) < 0) return WMTK_H5_FAILED();
    if (filters.kind == wmtk_hdf_filter::scale_offset_deflate || filters.kind == wmtk_hdf_filter::shuffle_deflate ||
        filters.kind == wmtk_hdf_filter::deflate) {
        if (H5Pset_deflate(dcpl.get(), 5) < 0) return WMTK_H5_FAILED();
    }
    // The dataset is closed right away, with the close checked; writers open it again by path when
    // rows arrive.
    wmtk_hdf_id dataset(H5Dcreate2(loc, name, type, space.get(), H5P_DEFAULT, dcpl.get(), H5P_DEFAULT), H5Dclose);
    if (!dataset) return WMTK_H5_FAILED();
    if (dataset.close() < 0) return WMTK_H5_FAILED();
    return WMTK_OK;
}

// ---------------------------------------------------------------------------------------------
// Dataset writers

wmtk_hdf_dataset_writer::wmtk_hdf_dataset_writer(std::string path, hid_t dataset, hid_t mem_type, int rank,
                                                 hsize_t columns, hsize_t rows, hsize_t chunk_rows, bool mend_nan,
                                                 wmtk_hdf_write_policy* policy)
    : path_(std::move(path)),
      dataset_(dataset),
      mem_type_(mem_type),
      rank_(rank),
      columns_(columns),
      row_bytes_(H5Tget_size(mem_type) * columns),
      chunk_rows_(chunk_rows > 0 ? chunk_rows : 1),
      mend_nan_(mend_nan),
      policy_(policy),
      written_rows_(rows) {}

// close() sets the ids to -1, so destroying a writer that was already closed or abandoned releases
// nothing twice. The status of this close is not returned; close_all calls close first to see it.
wmtk_hdf_dataset_writer::~wmtk_hdf_dataset_writer() { close(); }

// Reserves `bytes` after the pending bytes [begin_, end_) and returns where they go. When the end
// runs out of room, the pending bytes slide to the front if they fit with the new ones; otherwise
// the buffer grows. For example, with capacity 100, begin 60, end 90 and bytes 20: 30 are held and
// 30+20 ≤ 100, so they move to the front and the room starts at 30. Pointers from an earlier call
// stop being valid.
unsigned char* wmtk_hdf_row_buffer::extend(size_t bytes, size_t reserve) {
    const size_t held = size();
    if (end_ + bytes > capacity_) {
        if (held + bytes <= capacity_) {
            // Written rows left room at the front: the pending ones move down.
            if (held > 0) std::memmove(buffer_.get(), buffer_.get() + begin_, held);
        } else {
            // The new size is the largest of what is needed, double the old capacity and the
            // caller's reserve, so repeated small appends grow the buffer geometrically.
            const size_t capacity = std::max({held + bytes, capacity_ * 2, reserve});
            std::unique_ptr<unsigned char[]> grown(new unsigned char[capacity]);
            if (held > 0) std::memcpy(grown.get(), buffer_.get() + begin_, held);
            buffer_ = std::move(grown);
            capacity_ = capacity;
        }
        begin_ = 0;
        end_ = held;
    }
    unsigned char* room = buffer_.get() + end_;
    end_ += bytes;
    return room;
}

// Drops written bytes from the front, never past the end. Once nothing is pending the buffer is
// cleared, so the next extend starts at the front.
void wmtk_hdf_row_buffer::drop_front(size_t bytes) {
    begin_ += std::min(bytes, size());
    if (begin_ == end_) clear();
}

// The growth hint is one chunk of rows plus 64, capped at 1 MiB. For example, 1000-row chunks of
// 16-byte rows give (1000+64)*16 = 17024 bytes.
size_t wmtk_hdf_dataset_writer::pending_reserve() const {
    constexpr size_t kMostReserved = size_t{1} << 20;
    const size_t chunk = static_cast<size_t>(std::min<hsize_t>(chunk_rows_, kMostReserved));
    return std::min((chunk + 64) * row_bytes_, kMostReserved);
}

// Drops the chunk route, then closes the memory type and the dataset. It returns -1 if either
// close fails but still forgets both ids. Pending rows are discarded, so callers flush first, as
// close_writer_file and shutdown do.
herr_t wmtk_hdf_dataset_writer::close() {
    wmtk_hdf_chunk_stream::release(&route_, false);
    herr_t result = 0;
    if (mem_type_ >= 0 && H5Tclose(mem_type_) < 0) result = -1;
    if (dataset_ >= 0 && H5Dclose(dataset_) < 0) result = -1;
    mem_type_ = -1;
    dataset_ = -1;
    pending_.clear();
    pending_rows_ = 0;
    return result;
}

// Forgets the ids without closing them, for ids that may now name other objects; the chunk route
// is released as abandoned.
void wmtk_hdf_dataset_writer::abandon() {
    wmtk_hdf_chunk_stream::release(&route_, true);
    mem_type_ = -1;
    dataset_ = -1;
    pending_.clear();
    pending_rows_ = 0;
}

// Copies `count` rows. When mend_nan_ is set (float datasets with the scale-offset filter), every
// NaN read as a double becomes 0.0. Values are read through memcpy, so their alignment does not
// matter.
void wmtk_hdf_dataset_writer::copy_rows(unsigned char* dest, const void* rows, hsize_t count) const {
    const size_t bytes = static_cast<size_t>(count) * row_bytes_;
    std::memcpy(dest, rows, bytes);
    if (!mend_nan_) return;
    for (size_t at = 0; at + sizeof(double) <= bytes; at += sizeof(double)) {
        double value;
        std::memcpy(&value, dest + at, sizeof(value));
        if (std::isnan(value)) {
            value = 0.0;
            std::memcpy(dest + at, &value, sizeof(value));
        }
    }
}

// Scans like copy_rows without copying, so the direct path can tell whether the caller's rows can
// go out unmended.
bool wmtk_hdf_dataset_writer::holds_nan(const void* rows, hsize_t count) const {
    const size_t bytes = static_cast<size_t>(count) * row_bytes_;
    const unsigned char* data = static_cast<const unsigned char*>(rows);
    for (size_t at = 0; at + sizeof(double) <= bytes; at += sizeof(double)) {
        double value;
        std::memcpy(&value, data + at, sizeof(value));
        if (std::isnan(value)) return true;
    }
    return false;
}

// When a policy exists, the block starts on a chunk boundary, it spans at least one chunk and the
// stream's chunk height matches, whole chunks go through the policy's chunk stream instead of
// H5Dwrite. It returns the rows so written. For example, with 100-row chunks, start 200 and count
// 250, two chunks (200 rows) go out and 50 are left.
hsize_t wmtk_hdf_dataset_writer::write_whole_chunks(hsize_t start, hsize_t count, const void* rows) {
    if (policy_ == nullptr || start % chunk_rows_ != 0 || count < chunk_rows_) return 0;
    if (!policy_->chunks.prepare(dataset_, &route_) || route_.chunk[0] != chunk_rows_) return 0;
    const hsize_t chunk_row_count = count / chunk_rows_;
    if (!policy_->chunks.write(dataset_, route_, mem_type_, start, chunk_row_count, rows)) {
        // HDF5's pipeline writes these rows instead, over whatever chunks went out, from now on.
        wmtk_hdf_chunk_stream::release(&route_, false);
        route_.kind = wmtk_hdf_chunk_route::state::none;
        return 0;
    }
    // Counts chunks: rows of chunks times chunks per row, ceil(columns / chunk columns). For
    // example, 2 rows of chunks across 3 one-column chunks count 6.
    policy_->kept_stream_chunks += chunk_row_count * ((columns_ + route_.chunk[1] - 1) / route_.chunk[1]);
    return chunk_row_count * chunk_rows_;
}

// The extent grows to start+count before anything is written, so it stays grown even if a later
// step fails. Whole chunks go first through write_whole_chunks; the remainder is written by
// H5Dwrite into a hyperslab at its offset.
int wmtk_hdf_dataset_writer::write_rows(hsize_t start, hsize_t count, const void* rows) {
    if (policy_ != nullptr) ++policy_->row_writes;
    // For a rank-1 dataset H5Dset_extent reads only the first entry.
    const hsize_t extent[2] = {start + count, columns_};
    if (H5Dset_extent(dataset_, extent) < 0) {
        wmtk_log_error("HDF error, H5Dset_extent(), %s\n", path_.c_str());
        return WMTK_FILE_ERROR;
    }
    const hsize_t whole = write_whole_chunks(start, count, rows);
    if (whole == count) return WMTK_OK;
    start += whole;
    count -= whole;
    rows = static_cast<const unsigned char*>(rows) + static_cast<size_t>(whole) * row_bytes_;
    wmtk_hdf_id file_space(H5Dget_space(dataset_), H5Sclose);
    if (!file_space) {
        wmtk_log_error("ERROR: H5Dget_space() returned %" PRId64 "\n", static_cast<int64_t>(file_space.get()));
        return WMTK_FILE_ERROR;
    }
    const hsize_t offset[2] = {start, 0};
    const hsize_t block[2] = {count, columns_};
    const herr_t selected = H5Sselect_hyperslab(file_space.get(), H5S_SELECT_SET, offset, nullptr, block, nullptr);
    if (selected < 0) {
        wmtk_log_error("HDF error, H5Sselect_hyperslab(), %d\n", static_cast<int>(selected));
        return WMTK_FILE_ERROR;
    }
    wmtk_hdf_id mem_space(H5Screate_simple(rank_, block, nullptr), H5Sclose);
    if (!mem_space) {
        wmtk_log_error("ERROR: H5Screate_simple() returned %" PRId64 "\n", static_cast<int64_t>(mem_space.get()));
        return WMTK_FILE_ERROR;
    }
    const herr_t written = H5Dwrite(dataset_, mem_type_, mem_space.get(), file_space.get(), H5P_DEFAULT, rows);
    if (written < 0) {
        wmtk_log_error("HDF error, H5Dwrite(), %d, %s\n", static_cast<int>(written), path_.c_str());
        return WMTK_FILE_ERROR;
    }
    return WMTK_OK;
}

// Writes every pending row at written_rows_. The counters advance and the buffer empties even when
// the write fails, so the same rows are never written twice.
int wmtk_hdf_dataset_writer::flush() {
    if (pending_rows_ == 0) return WMTK_OK;
    const int status = write_rows(written_rows_, pending_rows_, pending_.data());
    written_rows_ += pending_rows_;
    pending_rows_ = 0;
    pending_.clear();
    return status;
}

// Runs only when chunk_ready() holds, and writes the rows up to the next chunk boundary. For
// example, with 100-row chunks and 250 rows written, the boundary is 300, so 50 rows go out from
// the front of the buffer.
int wmtk_hdf_dataset_writer::write_ready_chunk() {
    if (!chunk_ready()) return WMTK_OK;
    const hsize_t boundary = (written_rows_ / chunk_rows_ + 1) * chunk_rows_;
    const hsize_t ready = boundary - written_rows_;
    const int status = write_rows(written_rows_, ready, pending_.data());
    written_rows_ = boundary;
    pending_rows_ -= ready;
    pending_.drop_front(static_cast<size_t>(ready) * row_bytes_);
    return status;
}

// Rows that continue the dataset are buffered and go out a whole chunk at a time.
int wmtk_hdf_dataset_writer::append(hsize_t start, hsize_t count, const void* rows) {
    if (count == 0) return WMTK_OK;
    if (start != written_rows_ + pending_rows_) {
        // Not the next row: what is pending goes out, then the block as it stands.
        const int flushed = flush();
        std::unique_ptr<unsigned char[]> copy(new unsigned char[static_cast<size_t>(count) * row_bytes_]);
        copy_rows(copy.get(), rows, count);
        const int status = write_rows(start, count, copy.get());
        // The writer continues from the end of this block. An error from the flush is reported
        // ahead of one from the block.
        written_rows_ = start + count;
        return flushed != WMTK_OK ? flushed : status;
    }
    if (policy_ != nullptr && policy_->defer_chunks) {
        // Buffered only: completed chunks wait for wmtk_hdf_write_deferred_chunk or a flush.
        copy_rows(pending_.extend(static_cast<size_t>(count) * row_bytes_, pending_reserve()), rows, count);
        pending_rows_ += count;
        return WMTK_OK;
    }
    // Nothing pending: as many rows as reach a chunk boundary go straight from the caller's
    // memory. For example, with 100-row chunks, 0 rows written and count 250, the boundary is 200:
    // 200 rows are written and 50 buffered. Rows holding a NaN that must be mended take the
    // buffered path instead.
    if (pending_rows_ == 0) {
        // Whole chunks straight from the caller's rows when nothing needs mending.
        const hsize_t boundary = (written_rows_ + count) / chunk_rows_ * chunk_rows_;
        const hsize_t ready = boundary > written_rows_ ? boundary - written_rows_ : 0;
        if (ready > 0 && !(mend_nan_ && holds_nan(rows, ready))) {
            const int status = write_rows(written_rows_, ready, rows);
            written_rows_ = boundary;
            const hsize_t rest = count - ready;
            if (rest > 0) {
                copy_rows(pending_.extend(static_cast<size_t>(rest) * row_bytes_, pending_reserve()),
                          static_cast<const unsigned char*>(rows) + ready * row_bytes_, rest);
                pending_rows_ = rest;
            }
            return status;
        }
    }
    // Otherwise the rows join the buffer, mended on the way in.
    copy_rows(pending_.extend(static_cast<size_t>(count) * row_bytes_, pending_reserve()), rows, count);
    pending_rows_ += count;

    // Write out every whole chunk now complete (the first may finish a chunk a direct write began).
    const hsize_t total = written_rows_ + pending_rows_;
    // For example, with 200 rows written, 30 pending and 80 arriving, the total is 310 and the
    // boundary 300: 100 rows go out from the buffer and 10 stay.
    const hsize_t boundary = total / chunk_rows_ * chunk_rows_;
    if (boundary <= written_rows_) return WMTK_OK;
    const hsize_t ready = boundary - written_rows_;
    const int status = write_rows(written_rows_, ready, pending_.data());
    written_rows_ = boundary;
    pending_rows_ -= ready;
    pending_.drop_front(static_cast<size_t>(ready) * row_bytes_);
    return status;
}

// ---------------------------------------------------------------------------------------------
// Writer files

namespace {

// Transparent, so the maps below can be searched with a string_view without building a
// std::string.
struct string_hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using slot_array = std::array<wmtk_hdf_dataset_writer*, WMTK_HDF_SLOTS>;

}  // namespace

// Per-file writer state: a writer per dataset path, slot arrays per key and scratch buffers reused
// between appends.
struct wmtk_hdf_writer_file {
    hid_t file = -1;
    // Before the datasets: their writers, closing their twins, go first.
    wmtk_hdf_write_policy policy;
    std::unordered_map<std::string, std::unique_ptr<wmtk_hdf_dataset_writer>, string_hash, std::equal_to<>> datasets;
    // Each key maps to WMTK_HDF_SLOTS writer pointers, all null until callers fill them; they
    // point into `datasets` and are cleared with it.
    std::unordered_map<std::string, slot_array, string_hash, std::equal_to<>> slots;
    std::vector<double> scratch_values;
    std::vector<uint64_t> scratch_times;

    // Flushes every writer, going on past failures, and reports any failure as WMTK_FILE_ERROR.
    int flush_all() {
        int status = WMTK_OK;
        for (auto& entry : datasets) {
            if (entry.second->flush() != WMTK_OK) status = WMTK_FILE_ERROR;
        }
        return status;
    }
    // Closes every writer, then empties both maps; the slot arrays are emptied too, since they
    // would point at destroyed writers.
    int close_all() {
        int status = WMTK_OK;
        for (auto& entry : datasets) {
            if (entry.second->close() < 0) status = WMTK_FILE_ERROR;
        }
        datasets.clear();
        slots.clear();
        return status;
    }
    // Drops every writer and the chunk stream without closing their HDF5 ids.
    void abandon_all() {
        for (auto& entry : datasets) entry.second->abandon();
        datasets.clear();
        slots.clear();
        policy.chunks.abandon();
    }
};

namespace {

// The writer files of the process, and the failures of shutdown flushes not yet reported. The
// kit runs on its caller's one thread.
struct writer_registry {
    // Keyed by file id. `deferred` holds shutdown flush failures until the next call on that id
    // reports them.
    std::unordered_map<hid_t, std::unique_ptr<wmtk_hdf_writer_file>> files;
    std::unordered_map<hid_t, int> deferred;
};

// Created on first use.
writer_registry& registry() {
    static writer_registry instance;
    return instance;
}

// Whether the creation properties include the scale-offset filter. If the filter count is
// negative, nothing is scanned and the answer is false.
bool has_scale_offset(hid_t dcpl) {
    const int count = H5Pget_nfilters(dcpl);
    for (int i = 0; i < count; ++i) {
        unsigned flags = 0, config = 0;
        size_t elements = 0;
        if (H5Pget_filter2(dcpl, static_cast<unsigned>(i), &flags, &elements, nullptr, 0, nullptr, &config) ==
            H5Z_FILTER_SCALEOFFSET) {
            return true;
        }
    }
    return false;
}

}  // namespace

void wmtk_hdf_register_file(hid_t file) {
    writer_registry& reg = registry();
    // A failure held over from shutdown does not carry over to a file that gets the same id.
    reg.deferred.erase(file);
    auto found = reg.files.find(file);
    if (found != reg.files.end()) {
        // Left from a file whose handle went stale: its ids may name other objects now.
        found->second->abandon_all();
        reg.files.erase(found);
    }
    auto entry = std::make_unique<wmtk_hdf_writer_file>();
    entry->file = file;
    reg.files.emplace(file, std::move(entry));
}

// Returns the file's state, creating an empty entry for an id not yet registered. Unlike
// wmtk_hdf_register_file, it keeps any existing state.
wmtk_hdf_writer_file* wmtk_hdf_writer(hid_t file) {
    writer_registry& reg = registry();
    auto found = reg.files.find(file);
    if (found != reg.files.end()) return found->second.get();
    auto entry = std::make_unique<wmtk_hdf_writer_file>();
    entry->file = file;
    return reg.files.emplace(file, std::move(entry)).first->second.get();
}

// Returns a held shutdown failure once and forgets it; WMTK_OK when none is held.
int wmtk_hdf_take_deferred_status(hid_t file) {
    writer_registry& reg = registry();
    auto found = reg.deferred.find(file);
    if (found == reg.deferred.end()) return WMTK_OK;
    const int status = found->second;
    reg.deferred.erase(found);
    return status;
}

namespace {

// Opens `name` again with a chunk cache of `bytes` (two rows of chunks) when that is below the
// library's default. The writer hands the library whole chunks and writes rows in order, so two
// rows of chunks keep a partly written chunk in memory until its rows are complete (it then
// reaches the lossy filters once, as with the default cache), while the chunks before it are
// filtered and stored as new ones come and their buffers reused, instead of each open dataset
// holding up to the default's megabyte of finished chunks until it is closed. False when the
// reopening failed.
bool reopen_with_chunk_cache(hid_t file, const std::string& name, size_t bytes, wmtk_hdf_id* dataset) {
    wmtk_hdf_id access(H5Pcreate(H5P_DATASET_ACCESS), H5Pclose);
    if (!access) return false;
    size_t slots = 0, default_bytes = 0;
    double w0 = 0.0;
    if (H5Pget_chunk_cache(access.get(), &slots, &default_bytes, &w0) < 0) return false;
    // A zero size, or one not below the default, leaves the dataset as it was opened, which counts
    // as success.
    if (bytes == 0 || bytes >= default_bytes) return true;
    if (H5Pset_chunk_cache(access.get(), H5D_CHUNK_CACHE_NSLOTS_DEFAULT, bytes, H5D_CHUNK_CACHE_W0_DEFAULT) < 0) {
        return false;
    }
    // The first handle is closed before the reopen; if the reopen fails, `dataset` ends empty and
    // the caller gets nullptr.
    if (dataset->close() < 0) return false;
    H5E_BEGIN_TRY { *dataset = wmtk_hdf_id(H5Dopen2(file, name.c_str(), access.get()), H5Dclose); }
    H5E_END_TRY;
    return static_cast<bool>(*dataset);
}

}  // namespace

// Returns the cached writer for `path`, or opens one. The path must be reached through hard links
// only. The memory type is a copy of mem_type, or of the file type when mem_type is negative, as
// for tables. A cached writer keeps its first memory type. Returns nullptr on failure.
wmtk_hdf_dataset_writer* wmtk_hdf_dataset(wmtk_hdf_writer_file* file, std::string_view path, hid_t mem_type) {
    auto found = file->datasets.find(path);
    if (found != file->datasets.end()) return found->second.get();

    const std::string name(path);
    if (!wmtk_hdf_link_exists(file->file, name.c_str())) return nullptr;
    wmtk_hdf_id dataset;
    H5E_BEGIN_TRY { dataset = wmtk_hdf_id(H5Dopen2(file->file, name.c_str(), H5P_DEFAULT), H5Dclose); }
    H5E_END_TRY;
    if (!dataset) return nullptr;
    wmtk_hdf_id space(H5Dget_space(dataset.get()), H5Sclose);
    wmtk_hdf_id dcpl(H5Dget_create_plist(dataset.get()), H5Pclose);
    wmtk_hdf_id file_type(H5Dget_type(dataset.get()), H5Tclose);
    wmtk_hdf_id type(mem_type >= 0 ? H5Tcopy(mem_type) : H5Tcopy(file_type.get()), H5Tclose);
    if (!space || !dcpl || !file_type || !type) return nullptr;
    if (wmtk_hdf_stored_elsewhere(dcpl.get(), name.c_str())) return nullptr;
    hsize_t dims[2] = {0, 1};
    const int rank = H5Sget_simple_extent_ndims(space.get());
    // If reading the dims fails for a valid rank, the defaults of 0 rows and 1 column stay.
    if (rank < 1 || rank > 2 || H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 0) {
        // Refused by the callers, which look at the rank first.
        if (rank < 1 || rank > 2) {
            dims[0] = 0;
            dims[1] = 1;
        }
    }
    hsize_t chunk[2] = {1, 1};
    // The cache holds two rows of chunks. For example, rank 2, 10 columns, 1000×1 chunks and
    // 8-byte values give 10 chunks per row, 10000 values and 160000 bytes.
    if (H5Pget_layout(dcpl.get()) == H5D_CHUNKED && rank >= 1 && rank <= 2) {
        H5Pget_chunk(dcpl.get(), rank, chunk);
        const hsize_t row_chunks = rank == 2 ? (dims[1] + chunk[1] - 1) / chunk[1] : 1;
        const hsize_t row_values = chunk[0] * (rank == 2 ? chunk[1] : 1) * row_chunks;
        const size_t bytes = 2 * static_cast<size_t>(row_values) * H5Tget_size(file_type.get());
        if (!reopen_with_chunk_cache(file->file, name, bytes, &dataset)) return nullptr;
    }
    const bool mend_nan = H5Tget_class(file_type.get()) == H5T_FLOAT && has_scale_offset(dcpl.get());
    auto writer =
        std::make_unique<wmtk_hdf_dataset_writer>(name, dataset.release(), type.release(), rank,
                                                  rank == 2 ? dims[1] : 1, dims[0], chunk[0], mend_nan, &file->policy);
    return file->datasets.emplace(name, std::move(writer)).first->second.get();
}

// Returns room for at least `count` values, grown only when needed; the pointer stays valid until
// a larger request.
double* wmtk_hdf_scratch_values(wmtk_hdf_writer_file* file, size_t count) {
    if (file->scratch_values.size() < count) file->scratch_values.resize(count);
    return file->scratch_values.data();
}

uint64_t* wmtk_hdf_scratch_times(wmtk_hdf_writer_file* file, size_t count) {
    if (file->scratch_times.size() < count) file->scratch_times.resize(count);
    return file->scratch_times.data();
}

// Returns the key's slot array, created with null pointers on first use. Map nodes do not move, so
// the pointer stays valid until the slots are cleared.
wmtk_hdf_dataset_writer** wmtk_hdf_dataset_slots(wmtk_hdf_writer_file* file, std::string_view key) {
    auto found = file->slots.find(key);
    if (found == file->slots.end()) found = file->slots.emplace(std::string(key), slot_array{}).first;
    return found->second.data();
}

// Appends one row right after the writer's current rows.
int wmtk_hdf_append_row(wmtk_hdf_dataset_writer* dataset, const void* row) {
    return dataset->append(dataset->rows(), 1, row);
}

// A held shutdown failure is reported first, and nothing is appended. The table must be rank 1,
// with records of exactly `record_size` bytes, and the records go after the existing ones.
int wmtk_hdf_append_table_records(hid_t file, const char* path, const void* records, size_t count, size_t record_size) {
    const int deferred = wmtk_hdf_take_deferred_status(file);
    if (deferred != WMTK_OK) return deferred;
    wmtk_hdf_dataset_writer* table = wmtk_hdf_dataset(wmtk_hdf_writer(file), path, -1);
    if (table == nullptr) {
        wmtk_log_error("HDF error, H5Dopen(), %s\n", path);
        return WMTK_FILE_ERROR;
    }
    if (table->rank() != 1 || table->row_bytes() != record_size) {
        wmtk_log_error("Table %s holds records of %zu bytes, not %zu\n", path, table->row_bytes(), record_size);
        return WMTK_INVALID_PARAM;
    }
    return table->append(table->rows(), count, records);
}

void wmtk_hdf_defer_chunk_writes(hid_t file) { wmtk_hdf_writer(file)->policy.defer_chunks = true; }

// Writes at most one ready chunk, from the first dataset in map order that has one, so callers can
// spread the work over calls. An unknown file does nothing.
int wmtk_hdf_write_deferred_chunk(hid_t file) {
    writer_registry& reg = registry();
    auto found = reg.files.find(file);
    if (found == reg.files.end()) return WMTK_OK;
    for (auto& entry : found->second->datasets) {
        if (entry.second->chunk_ready()) return entry.second->write_ready_chunk();
    }
    return WMTK_OK;
}

// Counts row writes for the file; 0 for a file without writer state.
uint64_t wmtk_hdf_row_writes(hid_t file) {
    writer_registry& reg = registry();
    auto found = reg.files.find(file);
    return found == reg.files.end() ? 0 : found->second->policy.row_writes;
}

uint64_t wmtk_hdf_kept_stream_chunks(hid_t file) {
    writer_registry& reg = registry();
    auto found = reg.files.find(file);
    return found == reg.files.end() ? 0 : found->second->policy.kept_stream_chunks;
}

int wmtk_hdf_flush_file(hid_t file) {
    writer_registry& reg = registry();
    auto found = reg.files.find(file);
    return found == reg.files.end() ? WMTK_OK : found->second->flush_all();
}

// Reports any held failure, flushes, closes the writers and drops the entry. The file id itself
// stays open.
int wmtk_hdf_close_writer_file(hid_t file) {
    writer_registry& reg = registry();
    int status = wmtk_hdf_take_deferred_status(file);
    auto found = reg.files.find(file);
    if (found == reg.files.end()) return status;
    if (found->second->flush_all() != WMTK_OK) status = WMTK_FILE_ERROR;
    if (found->second->close_all() != WMTK_OK) status = WMTK_FILE_ERROR;
    reg.files.erase(found);
    return status;
}

herr_t wmtk_hdf_close_file_id(hid_t file) {
    // When H5Fclose itself fails to write the file out (disk full), HDF5 1.10 frees the file but
    // keeps its id, and the next H5close crashes on that id. So the file's own id is released while
    // one of its datasets is still open (H5Fclose then only drops the id), and the close of that
    // dataset, the file's last open object, writes the file out and closes it: a failure there is
    // reported and leaves no id behind. A file without datasets is closed directly.
    hid_t anchor = -1;
    // The walk stops at the first dataset that opens, since the visitor then returns true.
    wmtk_hdf_walk(file, "/", [&anchor](hid_t parent, const char* name, H5O_type_t type) {
        if (type != H5O_TYPE_DATASET) return false;
        H5E_BEGIN_TRY { anchor = H5Dopen2(parent, name, H5P_DEFAULT); }
        H5E_END_TRY;
        return anchor >= 0;
    });
    // With no dataset open, the file is closed directly.
    if (anchor < 0) return H5Fclose(file);
    herr_t closed = H5Fclose(file);
    herr_t last = -1;
    H5E_BEGIN_TRY { last = H5Dclose(anchor); }
    H5E_END_TRY;
    return closed < 0 || last < 0 ? -1 : 0;
}

// Writer state goes first, so buffered rows reach the file before its id is closed.
int wmtk_hdf_close_file(hid_t file) {
    int status = wmtk_hdf_close_writer_file(file);
    if (wmtk_hdf_close_file_id(file) < 0) {
        wmtk_log_error("HDF error, H5Fclose(), %" PRId64 "\n", static_cast<int64_t>(file));
        status = WMTK_FILE_ERROR;
    }
    return status;
}

// Flushes and closes every writer before H5close. Each flush failure is logged and held in
// `deferred`, which survives the clearing of `files`, so the next call on that id returns it.
void wmtk_hdf_shutdown_library() {
    writer_registry& reg = registry();
    for (auto& entry : reg.files) {
        if (entry.second->flush_all() != WMTK_OK) {
            wmtk_log_error("Buffered rows of HDF5 file %" PRId64 " could not be written\n",
                           static_cast<int64_t>(entry.first));
            reg.deferred[entry.first] = WMTK_FILE_ERROR;
        }
        entry.second->close_all();
    }
    reg.files.clear();
    H5close();
}
