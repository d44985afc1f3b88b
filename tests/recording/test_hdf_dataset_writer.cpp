// The dataset writer and HDF5's lossy scale-offset filter: a chunk that reaches the library in
// parts (the first block of a dataset made with rows, a block that does not continue the dataset)
// must stay in memory until it is complete, so that its values are quantised once, exactly as a
// chunk written whole. Were it filtered, stored and read back in between, values would move by
// a step of the kept decimals.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cstring>
#include <random>
#include <vector>

#include "recording/hdf_test_support.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"

namespace {

constexpr hsize_t kColumns = 3;
constexpr hsize_t kChunkRows = 1000;
constexpr hsize_t kRows = 2500;  // two whole chunks and a part
constexpr int kScale = 2;        // decimals the filter keeps

std::vector<double> values(hsize_t rows) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> value(-400.0, 400.0);
    std::vector<double> out(rows * kColumns);
    for (double& v : out) v = value(rng);
    return out;
}

std::vector<double> read_all(hid_t file, const char* name) {
    std::vector<double> out(kRows * kColumns, -1.0);
    const hid_t set = H5Dopen2(file, name, H5P_DEFAULT);
    EXPECT_GE(set, 0) << name;
    if (set < 0) return out;
    EXPECT_GE(H5Dread(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()), 0) << name;
    H5Dclose(set);
    return out;
}

TEST(HdfDatasetWriter, AChunkWrittenInPartsIsQuantisedOnceAsAWholeOne) {
    hdf_test::scratch_dir dir;
    const std::string path = dir.file("parts.h5");
    const std::vector<double> rows = values(kRows);
    const wmtk_hdf_filters filters{wmtk_hdf_filter::scale_offset_deflate, kScale};
    struct Case {
        const char* name;
        hsize_t made_rows;  // the dataset's extent when made
        hsize_t first;      // rows of the first block; the rest follows in one block
    };
    const Case cases[] = {
        {"/made_with_rows", 24, 24},  // the first block goes out at once, a chunk's first rows
        {"/empty", 0, 24},            // the first block waits for its chunk to fill
        {"/gap", 0, 1300},            // a block starting inside the second chunk, after a flush
    };
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    wmtk_hdf_register_file(file);
    // The reference: every row in one H5Dwrite, each chunk filtered once.
    const wmtk_hdf_dataset_shape whole_shape{2, kColumns, kChunkRows, kRows};
    ASSERT_EQ(wmtk_hdf_make_dataset(file, "/whole", H5T_IEEE_F64LE, whole_shape, filters, true), 0);
    {
        const hid_t set = H5Dopen2(file, "/whole", H5P_DEFAULT);
        ASSERT_GE(set, 0);
        EXPECT_GE(H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, rows.data()), 0);
        H5Dclose(set);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wmtk_hdf_dataset_shape shape{2, kColumns, kChunkRows, c.made_rows};
        ASSERT_EQ(wmtk_hdf_make_dataset(file, c.name + 1, H5T_IEEE_F64LE, shape, filters, true), 0);
        wmtk_hdf_dataset_writer* writer = wmtk_hdf_dataset(wmtk_hdf_writer(file), c.name, H5T_NATIVE_DOUBLE);
        ASSERT_NE(writer, nullptr);
        EXPECT_EQ(writer->append(0, c.first, rows.data()), 0);
        if (c.first > kChunkRows) {
            // Rows 1000 ... 1299 once more, out of order: the block is written as it stands.
            EXPECT_EQ(writer->flush(), 0);
            EXPECT_EQ(writer->append(kChunkRows, 300, rows.data() + kChunkRows * kColumns), 0);
            EXPECT_EQ(writer->append(c.first, kRows - c.first, rows.data() + c.first * kColumns), 0);
        } else {
            EXPECT_EQ(writer->append(c.first, kRows - c.first, rows.data() + c.first * kColumns), 0);
        }
    }
    ASSERT_EQ(wmtk_hdf_close_file(file), 0);

    const hid_t back = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(back, 0);
    const std::vector<double> whole = read_all(back, "/whole");
    EXPECT_NE(std::memcmp(whole.data(), rows.data(), rows.size() * sizeof(double)), 0) << "the filter is lossy";
    for (const Case& c : cases) {
        const std::vector<double> got = read_all(back, c.name);
        EXPECT_EQ(std::memcmp(got.data(), whole.data(), whole.size() * sizeof(double)), 0) << c.name;
    }
    H5Fclose(back);
}

}  // namespace
