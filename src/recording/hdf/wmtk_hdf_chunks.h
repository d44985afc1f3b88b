// Whole chunks of the kit's deflated datasets, compressed through one zlib stream that a writer file
// keeps for as long as it is open.
//
// HDF5's deflate filter sets zlib up and tears it down again for every chunk: about 270 KB allocated
// and freed each time, which with the C library's default allocator settings gives the heap's top
// back to the system and takes it again, chunk after chunk (system time and page faults that grow
// with the recording). So a whole chunk of a dataset whose filters end in deflate takes another way:
// the filters before deflate (scale-offset, shuffle, or none) run in HDF5 on the dataset's twin, a
// dataset of the same type, shape, chunks, fill value and filters but deflate in a staging file held
// in memory; the twin's stored chunk is then deflated through the kept stream, at the dataset's own
// level and with the settings HDF5's filter uses, and written into the dataset as it stands (HDF5's
// direct chunk write). The stored bytes are those HDF5's own pipeline stores, the filter mask
// included, and the dataset still declares its deflate filter, so every reader decodes it as before.
#pragma once

#include <hdf5.h>
#include <zlib.h>

#include <cstddef>
#include <vector>

// How one dataset's whole chunks are written: decided at the first whole chunk.
struct wmtk_hdf_chunk_route {
    enum class state { unknown, none, twin };
    state kind = state::unknown;
    hid_t twin = -1;  // the dataset's twin in the staging file
    int level = 0;    // the dataset's deflate level
    int rank = 1;
    hsize_t columns = 1;
    hsize_t chunk[2] = {1, 1};
};

class wmtk_hdf_chunk_stream {
public:
    wmtk_hdf_chunk_stream() = default;
    // Ends the stream and closes the staging file (its twins closed first by their writers).
    ~wmtk_hdf_chunk_stream();
    wmtk_hdf_chunk_stream(const wmtk_hdf_chunk_stream&) = delete;
    wmtk_hdf_chunk_stream& operator=(const wmtk_hdf_chunk_stream&) = delete;

    // Decides `route` for `dataset` on its first call: a twin when the dataset is chunked and its
    // last filter, and only that one, is deflate; otherwise none. Whether whole chunks go this way.
    bool prepare(hid_t dataset, wmtk_hdf_chunk_route* route);
    // Writes `chunk_rows` rows times `chunk_row_count` (whole chunks along the first dimension) from
    // `rows` (in `mem_type`) at row `start` (a multiple of the chunk's rows) of `dataset`, whose extent
    // already holds them. False when a call failed: the rows are then to be written through HDF5's
    // own pipeline, which overwrites whatever chunks this call wrote.
    bool write(hid_t dataset, const wmtk_hdf_chunk_route& route, hid_t mem_type, hsize_t start, hsize_t chunk_row_count,
               const void* rows);
    // Closes a route's twin; forgets it without closing when `abandon` (the library was shut down).
    static void release(wmtk_hdf_chunk_route* route, bool abandon);
    // Forgets the staging file without closing it (the library was shut down).
    void abandon() { staging_ = -1; }

private:
    bool make_twin(hid_t dataset, hid_t dcpl, wmtk_hdf_chunk_route* route);
    bool write_chunk_row(hid_t dataset, const wmtk_hdf_chunk_route& route, hid_t mem_type, hsize_t start,
                         const void* rows);
    // Deflates `size` bytes of filtered_ into packed_; false on a zlib failure.
    bool deflate_chunk(size_t size, int level, size_t* packed_size);

    z_stream stream_{};
    bool stream_ready_ = false;
    int stream_level_ = -1;
    hid_t staging_ = -1;
    unsigned twins_made_ = 0;
    std::vector<unsigned char> filtered_;  // a twin's stored chunk
    std::vector<unsigned char> packed_;    // that chunk deflated
};
