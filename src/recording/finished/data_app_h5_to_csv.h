// Converting HDF5 recordings into CSV text: a sensor's datasets are read a block of rows at a time
// and handed to the row writers line by line.
#pragma once

#include <hdf5.h>

#include <cstring>
#include <string>
#include <vector>

#include "recording/hdf/wmtk_hdf_input.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"

// Rows read per dataset and block, at most.
constexpr hsize_t WMTK_H5_CSV_BLOCK_ROWS = 8192;

// Rows per block for `bytes_per_row` bytes of every dataset of every sensor together: the block
// size above, fewer when a block of all sensors would exceed 16 MiB (at least 256 rows).
hsize_t wmtk_h5_csv_block_rows(size_t bytes_per_row);

// The sensors of `h5file` the CSV text keeps, by index, given which hold no sample (`empty`) and
// their case ids: a sensor with no sample beside sensors with samples (a recording that gave no
// sample in its conversion) is left out, with a warning, so that the others' lines are written;
// when none or every one is empty, all are kept.
std::vector<size_t> wmtk_h5_csv_kept_sensors(const char* h5file, const std::vector<bool>& empty,
                                             const std::vector<const char*>& case_ids);

// One dataset of one sensor, read a block of rows at a time in one memory type. The dataset is
// taken only when its rank is `rank` and, for two dimensions, its second dimension is `columns`;
// one that is there but is not such a dataset is refused, never read as absent. Rows past its end
// read as zeros.
class wmtk_h5_block_reader {
public:
    // False (nothing held) when the path does not exist, or when the dataset is refused (see
    // refused()). `listed` keeps the groups of `file` listed so far (wmtk_hdf_reach_path).
    bool open(hid_t file, const std::string& path, int rank, hsize_t columns, hid_t mem_type,
              wmtk_hdf_listed_groups* listed = nullptr);
    bool is_open() const { return static_cast<bool>(dataset_); }
    // Whether the last open() found the dataset but refused to read it (see
    // wmtk_hdf_open_input_dataset; logged with the file, the dataset and why): the conversion
    // fails rather than write it as absent.
    bool refused() const { return refused_; }
    hsize_t rows() const { return rows_; }
    hsize_t columns() const { return columns_; }
    // Bytes of one row in memory (0 when not open).
    size_t row_bytes() const { return is_open() ? row_bytes_ : 0; }
    // Reads rows [first, first + count) into the block buffer. False when they lie in chunks the
    // file does not store (wmtk_hdf_rows_stored) or the read fails (logged with the file, the
    // dataset, the rows and HDF5's reason: wmtk_hdf_rows_failed).
    bool load(hsize_t first, hsize_t count);
    // Value `column` of row `row` of the loaded block (counted from the block's first row).
    template <typename T>
    T value(hsize_t row, hsize_t column = 0) const {
        T out;
        std::memcpy(&out, buffer_.data() + row * row_bytes_ + column * sizeof(T), sizeof(T));
        return out;
    }
    void close();

private:
    wmtk_hdf_id dataset_;
    hid_t file_ = -1;
    std::string path_;
    hid_t mem_type_ = -1;
    hsize_t rows_ = 0;
    hsize_t columns_ = 1;
    int rank_ = 1;
    size_t row_bytes_ = 0;
    bool refused_ = false;
    std::vector<unsigned char> buffer_;
};

// Rows a block of every sensor reads at once: wmtk_h5_csv_block_rows of the bytes of a row of
// every open dataset of `sensors` (each holding its readers in `data`).
template <typename Sensor>
hsize_t wmtk_h5_csv_sensor_block_rows(const std::vector<Sensor>& sensors) {
    size_t bytes_per_row = 0;
    for (const Sensor& sensor : sensors)
        for (const wmtk_h5_block_reader& d : sensor.data) bytes_per_row += d.row_bytes();
    return wmtk_h5_csv_block_rows(bytes_per_row);
}

// Logs that rows [first, first + count) of the recording could not be read; false.
bool wmtk_h5_csv_rows_unread(hsize_t first, hsize_t count);

// Loads rows [first, first + count) of every open dataset of `sensors`. False (logged) when one
// cannot be read.
template <typename Sensor>
bool wmtk_h5_csv_load_block(std::vector<Sensor>& sensors, hsize_t first, hsize_t count) {
    for (Sensor& sensor : sensors)
        for (wmtk_h5_block_reader& d : sensor.data)
            if (d.is_open() && !d.load(first, count)) return wmtk_h5_csv_rows_unread(first, count);
    return true;
}
