// Whole chunks deflated through a kept zlib stream and written with HDF5's direct chunk write.
#include "recording/hdf/wmtk_hdf_chunks.h"

#include <climits>
#include <cstdio>

#include "recording/hdf/wmtk_hdf_core.h"

namespace {

// The staging file's memory grows in steps of this many bytes.
constexpr size_t kStagingIncrement = 64 * 1024;

// The deflate level of `dcpl` when its last filter, and only that one, is deflate; -1 otherwise.
int trailing_deflate_level(hid_t dcpl) {
    // H5Pget_nfilters is negative on failure and zero for a dataset without filters; either way
    // there is no trailing deflate to take over.
    const int count = H5Pget_nfilters(dcpl);
    if (count < 1) return -1;
    int level = -1;
    for (int i = 0; i < count; ++i) {
        // `elements` goes in as the room in `values` (4) and comes back as the number of
        // parameters the filter holds; deflate keeps its level as its one parameter.
        unsigned flags = 0, values[4] = {}, config = 0;
        size_t elements = 4;
        const H5Z_filter_t id =
            H5Pget_filter2(dcpl, static_cast<unsigned>(i), &flags, &elements, values, 0, nullptr, &config);
        if (id < 0) return -1;
        if (id != H5Z_FILTER_DEFLATE) continue;
        // Deflate anywhere but last, with other than one parameter, or with a level above 9 rules
        // the route out. For example, shuffle then deflate at 4 gives 4, while deflate then
        // shuffle gives -1.
        if (i != count - 1 || elements != 1 || values[0] > 9) return -1;
        level = static_cast<int>(values[0]);
    }
    return level;
}

}  // namespace

wmtk_hdf_chunk_stream::~wmtk_hdf_chunk_stream() {
    // deflateEnd only runs once deflateInit has succeeded, and H5Fclose is skipped after abandon()
    // has set staging_ to -1.
    if (stream_ready_) deflateEnd(&stream_);
    if (staging_ >= 0) {
        H5E_BEGIN_TRY { H5Fclose(staging_); }
        H5E_END_TRY;
    }
}

void wmtk_hdf_chunk_stream::release(wmtk_hdf_chunk_route* route, bool abandon) {
    // After library shutdown the twin's id is no longer valid, so it is only forgotten. Resetting
    // the route to unknown makes a later prepare decide again.
    if (route->twin >= 0 && !abandon) {
        H5E_BEGIN_TRY { H5Dclose(route->twin); }
        H5E_END_TRY;
    }
    *route = wmtk_hdf_chunk_route{};
}

bool wmtk_hdf_chunk_stream::prepare(hid_t dataset, wmtk_hdf_chunk_route* route) {
    // Once decided, later calls answer from the route without touching HDF5.
    if (route->kind != wmtk_hdf_chunk_route::state::unknown) return route->kind == wmtk_hdf_chunk_route::state::twin;
    // The route is set to none before trying, so a failure anywhere below leaves none and the
    // dataset's chunks go through HDF5's own pipeline from then on.
    route->kind = wmtk_hdf_chunk_route::state::none;
    bool made = false;
    // Error printing is off here because a dataset that cannot take the twin route is not an
    // error.
    H5E_BEGIN_TRY {
        wmtk_hdf_id dcpl(H5Dget_create_plist(dataset), H5Pclose);
        made = dcpl && H5Pget_layout(dcpl.get()) == H5D_CHUNKED && make_twin(dataset, dcpl.get(), route);
    }
    H5E_END_TRY;
    if (made) route->kind = wmtk_hdf_chunk_route::state::twin;
    return made;
}

bool wmtk_hdf_chunk_stream::make_twin(hid_t dataset, hid_t dcpl, wmtk_hdf_chunk_route* route) {
    route->level = trailing_deflate_level(dcpl);
    if (route->level < 0) return false;
    wmtk_hdf_id space(H5Dget_space(dataset), H5Sclose);
    wmtk_hdf_id type(H5Dget_type(dataset), H5Tclose);
    if (!space || !type) return false;
    // Only ranks 1 and 2 are handled. For rank 1, dims[1] stays 1, so `columns` is 1.
    route->rank = H5Sget_simple_extent_ndims(space.get());
    hsize_t dims[2] = {0, 1};
    if (route->rank < 1 || route->rank > 2 || H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 0) return false;
    // A chunk of zero rows is refused because write() steps through `rows` by chunk[0] rows at a
    // time.
    if (H5Pget_chunk(dcpl, route->rank, route->chunk) != route->rank || route->chunk[0] == 0) return false;
    // The twin keeps the dataset's full row width, so its chunks split columns exactly as the
    // dataset's do. For example, a 1000x6 dataset in 256x3 chunks has columns 6 and two chunks per
    // band of rows.
    route->columns = route->rank == 2 ? dims[1] : 1;
    if (route->rank == 1) route->chunk[1] = 1;
    // Removing deflate changes only the property list H5Dget_create_plist handed out, not the
    // dataset. Because deflate is last, the earlier filters keep their positions in the pipeline,
    // so a twin's filter mask fits the dataset.
    if (H5Premove_filter(dcpl, H5Z_FILTER_DEFLATE) < 0) return false;

    if (staging_ < 0) {
        wmtk_hdf_id access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
        // The core driver without a backing store keeps the staging file in memory only. It is
        // created once per stream and shared by all its twins.
        if (!access || H5Pset_fapl_core(access.get(), kStagingIncrement, false) < 0) return false;
        char name[64];
        // The name is built from this object's address so that each stream's in-memory file has
        // its own name.
        std::snprintf(name, sizeof(name), "wmtk-chunk-staging-%p", static_cast<void*>(this));
        staging_ = H5Fcreate(name, H5F_ACC_TRUNC, H5P_DEFAULT, access.get());
        if (staging_ < 0) return false;
    }
    // No chunk cache: a twin's chunk goes through the filters and into the staging file at once.
    wmtk_hdf_id access(H5Pcreate(H5P_DATASET_ACCESS), H5Pclose);
    if (!access || H5Pset_chunk_cache(access.get(), H5D_CHUNK_CACHE_NSLOTS_DEFAULT, 0, 1.0) < 0) return false;
    // Empty between chunk rows: the staging file holds one twin's chunks at a time.
    const hsize_t empty[2] = {0, route->columns};
    const hsize_t most[2] = {H5S_UNLIMITED, route->columns};
    wmtk_hdf_id twin_space(H5Screate_simple(route->rank, empty, most), H5Sclose);
    if (!twin_space) return false;
    char name[32];
    // The counter gives each twin in the one staging file a distinct name.
    std::snprintf(name, sizeof(name), "twin%u", twins_made_++);
    route->twin = H5Dcreate2(staging_, name, type.get(), twin_space.get(), H5P_DEFAULT, dcpl, access.get());
    return route->twin >= 0;
}

bool wmtk_hdf_chunk_stream::deflate_chunk(size_t size, int level, size_t* packed_size) {
    // avail_in is a uInt, so a larger chunk cannot be handed to zlib in one go.
    if (size > UINT_MAX) return false;
    // A different level needs a new deflateInit. Otherwise deflateReset keeps the stream's
    // allocations, which is what avoids setting zlib up again for each chunk.
    if (stream_ready_ && stream_level_ != level) {
        deflateEnd(&stream_);
        stream_ready_ = false;
    }
    if (!stream_ready_) {
        // compress2's settings, which HDF5's filter calls: the default window, memory level and strategy.
        stream_ = z_stream{};
        if (deflateInit(&stream_, level) != Z_OK) return false;
        stream_ready_ = true;
        stream_level_ = level;
    } else if (deflateReset(&stream_) != Z_OK) {
        return false;
    }
    // An output buffer of compressBound bytes lets one Z_FINISH call complete. Anything but
    // Z_STREAM_END is a failure. packed_ only grows and is kept for later chunks.
    const size_t bound = compressBound(static_cast<uLong>(size));
    if (bound > UINT_MAX) return false;
    if (packed_.size() < bound) packed_.resize(bound);
    stream_.next_in = filtered_.data();
    stream_.avail_in = static_cast<uInt>(size);
    stream_.next_out = packed_.data();
    stream_.avail_out = static_cast<uInt>(bound);
    if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) return false;
    *packed_size = static_cast<size_t>(stream_.total_out);
    return true;
}

bool wmtk_hdf_chunk_stream::write_chunk_row(hid_t dataset, const wmtk_hdf_chunk_route& route, hid_t mem_type,
                                            hsize_t start, const void* rows) {
    // The chunk row through the twin's filters, into chunks of its own.
    const hsize_t extent[2] = {route.chunk[0], route.columns};
    // The twin is sized to exactly one band of rows. For example, with 256-row chunks and 6
    // columns the extent is 256x6, so the write below fills that band's chunks and no partial
    // ones.
    if (H5Dset_extent(route.twin, extent) < 0) return false;
    wmtk_hdf_id mem_space(H5Screate_simple(route.rank, extent, nullptr), H5Sclose);
    if (!mem_space || H5Dwrite(route.twin, mem_type, mem_space.get(), H5S_ALL, H5P_DEFAULT, rows) < 0) return false;

    // There is one direct write per chunk across the band. With columns 6 and chunk[1] 3 these are
    // columns 0 and 3; for rank 1 there is a single pass.
    for (hsize_t column = 0; column < route.columns; column += route.chunk[1]) {
        const hsize_t twin_offset[2] = {0, column};
        const hsize_t offset[2] = {start, column};
        hsize_t stored = 0;
        // A size of zero means the twin stored no chunk there, and nothing could be copied from
        // it.
        if (H5Dget_chunk_storage_size(route.twin, twin_offset, &stored) < 0 || stored == 0) return false;
        if (filtered_.size() < stored) filtered_.resize(static_cast<size_t>(stored));
        uint32_t mask = 0;
        // The mask records which filters the twin's pipeline skipped. It is passed on so that
        // readers of the dataset skip the same ones.
        if (H5Dread_chunk(route.twin, H5P_DEFAULT, twin_offset, &mask, filtered_.data()) < 0) return false;
        size_t packed = 0;
        if (!deflate_chunk(static_cast<size_t>(stored), route.level, &packed)) return false;
        if (H5Dwrite_chunk(dataset, H5P_DEFAULT, mask, offset, packed, packed_.data()) < 0) return false;
    }
    const hsize_t empty[2] = {0, route.columns};
    return H5Dset_extent(route.twin, empty) >= 0;
}

bool wmtk_hdf_chunk_stream::write(hid_t dataset, const wmtk_hdf_chunk_route& route, hid_t mem_type, hsize_t start,
                                  hsize_t chunk_row_count, const void* rows) {
    if (route.kind != wmtk_hdf_chunk_route::state::twin) return false;
    // `rows` is packed in mem_type. For example, 4-byte values with 6 columns and 256-row chunks
    // give 6144 bytes per band of rows.
    const size_t row_bytes = H5Tget_size(mem_type) * static_cast<size_t>(route.columns);
    const size_t chunk_row_bytes = row_bytes * static_cast<size_t>(route.chunk[0]);
    bool written = true;
    H5E_BEGIN_TRY {
        for (hsize_t k = 0; written && k < chunk_row_count; ++k) {
            const unsigned char* from =
                static_cast<const unsigned char*>(rows) + static_cast<size_t>(k) * chunk_row_bytes;
            written = write_chunk_row(dataset, route, mem_type, start + k * route.chunk[0], from);
        }
    }
    H5E_END_TRY;
    return written;
}
