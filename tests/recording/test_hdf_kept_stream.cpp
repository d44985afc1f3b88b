// Whole chunks deflated through the writer file's kept stream are stored exactly as HDF5's own
// pipeline stores them: the same bytes and filter mask in every chunk, for every filter set the
// layouts use (scale-offset of floats and of integers converted from a wider memory type, shuffle,
// deflate alone), one- and two-dimensional, made by the first block and continued in a later session
// (the append path), with a partial last chunk. Datasets without deflate, or with a filter after it,
// keep HDF5's pipeline.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cstring>
#include <string>
#include <vector>

#include "recording/hdf_test_support.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"

namespace {

constexpr hsize_t kChunkRows = 1000;
constexpr hsize_t kFirstSession = 3000;  // blocks of kBlock rows, the first making the dataset
constexpr hsize_t kBlock = 25;
constexpr hsize_t kRows = 5100;  // the second session in blocks of kLater rows, a partial chunk last
constexpr hsize_t kLater = 700;

struct Kind {
    const char* name;
    wmtk_hdf_filter filter;
    int scale;
    hid_t (*file_type)();
    hid_t (*mem_type)();
    bool fletcher;  // a checksum after deflate
    bool kept;      // whole chunks through the kept stream
};

hid_t f64() { return H5T_IEEE_F64LE; }
hid_t u16() { return H5T_STD_U16LE; }
hid_t u64() { return H5T_STD_U64LE; }
hid_t u8() { return H5T_STD_U8LE; }
hid_t native_double() { return H5T_NATIVE_DOUBLE; }
hid_t native_u32() { return H5T_NATIVE_UINT32; }
hid_t native_u64() { return H5T_NATIVE_UINT64; }
hid_t native_u8() { return H5T_NATIVE_UINT8; }

const Kind kKinds[] = {
    {"scale_offset_deflate_f64", wmtk_hdf_filter::scale_offset_deflate, 3, f64, native_double, false, true},
    {"scale_offset_deflate_u16_of_u32", wmtk_hdf_filter::scale_offset_deflate, 0, u16, native_u32, false, true},
    {"scale_offset_deflate_u64", wmtk_hdf_filter::scale_offset_deflate, 0, u64, native_u64, false, true},
    {"shuffle_deflate_u64", wmtk_hdf_filter::shuffle_deflate, 0, u64, native_u64, false, true},
    {"deflate_u8", wmtk_hdf_filter::deflate, 0, u8, native_u8, false, true},
    {"scale_offset_f64", wmtk_hdf_filter::scale_offset, 4, f64, native_double, false, false},
    {"none_f64", wmtk_hdf_filter::none, 0, f64, native_double, false, false},
    {"deflate_then_fletcher_u64", wmtk_hdf_filter::deflate, 0, u64, native_u64, true, false},
};

// Row r's value in column c, in the kind's memory type: smooth with some noise, so that every
// filter has work; 32-bit values above 65535 now and then (stored as 65535).
std::vector<unsigned char> rows_of(const Kind& kind, hsize_t columns) {
    const size_t size = H5Tget_size(kind.mem_type());
    std::vector<unsigned char> out(kRows * columns * size);
    for (hsize_t r = 0; r < kRows; ++r) {
        for (hsize_t c = 0; c < columns; ++c) {
            const double x = 100.0 * static_cast<double>(c + 1) + static_cast<double>((r * 37 + c * 11) % 101) * 0.137 +
                             static_cast<double>(r % 400) * 0.5;
            unsigned char* at = &out[(r * columns + c) * size];
            if (size == 8 && H5Tget_class(kind.mem_type()) == H5T_FLOAT) {
                std::memcpy(at, &x, 8);
            } else if (size == 8) {
                const uint64_t v = 4519010304000ULL + r * 20 + c;
                std::memcpy(at, &v, 8);
            } else if (size == 4) {
                const uint32_t v = r % 997 == 5 ? 70000u : static_cast<uint32_t>(x * 10);
                std::memcpy(at, &v, 4);
            } else {
                *at = static_cast<unsigned char>(r % 300 < 40 ? 1 : 0);
            }
        }
    }
    return out;
}

void make(hid_t file, const std::string& name, const Kind& kind, hsize_t columns, hsize_t rows) {
    const wmtk_hdf_dataset_shape shape{columns > 1 ? 2 : 1, columns, kChunkRows, rows};
    if (!kind.fletcher) {
        ASSERT_EQ(wmtk_hdf_make_dataset(file, name.c_str(), kind.file_type(), shape, {kind.filter, kind.scale}, true),
                  0);
        return;
    }
    const hsize_t dims[2] = {rows, columns}, most[2] = {H5S_UNLIMITED, columns}, chunk[2] = {kChunkRows, 1};
    const hid_t space = H5Screate_simple(shape.rank, dims, most);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, shape.rank, chunk);
    H5Pset_deflate(dcpl, 5);
    H5Pset_fletcher32(dcpl);
    const hid_t set = H5Dcreate2(file, name.c_str(), kind.file_type(), space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    ASSERT_GE(set, 0);
    H5Dclose(set);
    H5Pclose(dcpl);
    H5Sclose(space);
}

std::string name_of(const Kind& kind, hsize_t columns) {
    return "/" + std::string(kind.name) + (columns > 1 ? "_2d" : "_1d");
}

// Appends rows [from, to) in blocks of `block` through the writer.
void append(hid_t file, const std::string& name, const Kind& kind, hsize_t columns,
            const std::vector<unsigned char>& rows, hsize_t from, hsize_t to, hsize_t block) {
    wmtk_hdf_dataset_writer* writer = wmtk_hdf_dataset(wmtk_hdf_writer(file), name, kind.mem_type());
    ASSERT_NE(writer, nullptr) << name;
    const size_t row_bytes = H5Tget_size(kind.mem_type()) * columns;
    for (hsize_t r = from; r < to; r += block) {
        ASSERT_EQ(writer->append(r, std::min(block, to - r), &rows[r * row_bytes]), 0) << name << " row " << r;
    }
}

struct Chunk {
    uint32_t mask = 0;
    std::vector<unsigned char> bytes;
};

std::vector<Chunk> stored_chunks(hid_t file, const std::string& name, hsize_t columns) {
    std::vector<Chunk> out;
    const hid_t set = H5Dopen2(file, name.c_str(), H5P_DEFAULT);
    EXPECT_GE(set, 0) << name;
    if (set < 0) return out;
    for (hsize_t row = 0; row < kRows; row += kChunkRows) {
        for (hsize_t c = 0; c < columns; ++c) {
            const hsize_t offset[2] = {row, c};
            hsize_t size = 0;
            Chunk chunk;
            EXPECT_GE(H5Dget_chunk_storage_size(set, offset, &size), 0) << name << " row " << row;
            chunk.bytes.resize(static_cast<size_t>(size));
            EXPECT_GE(H5Dread_chunk(set, H5P_DEFAULT, offset, &chunk.mask, chunk.bytes.data()), 0) << name;
            out.push_back(std::move(chunk));
        }
    }
    H5Dclose(set);
    return out;
}

std::vector<unsigned char> read_back(hid_t file, const std::string& name, const Kind& kind, hsize_t columns) {
    std::vector<unsigned char> out(kRows * columns * H5Tget_size(kind.mem_type()));
    const hid_t set = H5Dopen2(file, name.c_str(), H5P_DEFAULT);
    EXPECT_GE(set, 0) << name;
    if (set < 0) return out;
    EXPECT_GE(H5Dread(set, kind.mem_type(), H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()), 0) << name;
    H5Dclose(set);
    return out;
}

TEST(HdfKeptStream, WholeChunksAreStoredAsHdf5sOwnPipelineStoresThem) {
    hdf_test::scratch_dir dir;
    const std::string path = dir.file("kept.h5"), reference_path = dir.file("reference.h5");
    uint64_t kept_expected = 0;

    // The reference: every row in one H5Dwrite through HDF5's pipeline.
    const hid_t reference = H5Fcreate(reference_path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(reference, 0);
    for (const Kind& kind : kKinds) {
        for (const hsize_t columns : {hsize_t{1}, hsize_t{3}}) {
            make(reference, name_of(kind, columns), kind, columns, kRows);
            const hid_t set = H5Dopen2(reference, name_of(kind, columns).c_str(), H5P_DEFAULT);
            const std::vector<unsigned char> rows = rows_of(kind, columns);
            EXPECT_GE(H5Dwrite(set, kind.mem_type(), H5S_ALL, H5S_ALL, H5P_DEFAULT, rows.data()), 0);
            H5Dclose(set);
        }
    }
    ASSERT_GE(H5Fclose(reference), 0);

    // The first session: each dataset made by its first block of rows, as the converters do.
    hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    wmtk_hdf_register_file(file);
    for (const Kind& kind : kKinds) {
        for (const hsize_t columns : {hsize_t{1}, hsize_t{3}}) {
            make(file, name_of(kind, columns), kind, columns, kBlock);
            append(file, name_of(kind, columns), kind, columns, rows_of(kind, columns), 0, kFirstSession, kBlock);
            // Rows 1000-1999 and 2000-2999: whole chunks on a boundary.
            kept_expected += kind.kept ? 2 * columns : 0;
        }
    }
    EXPECT_EQ(wmtk_hdf_kept_stream_chunks(file), kept_expected);
    ASSERT_EQ(wmtk_hdf_close_file(file), 0);

    // The second session appends to the datasets as they are in the file.
    file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    wmtk_hdf_register_file(file);
    for (const Kind& kind : kKinds) {
        for (const hsize_t columns : {hsize_t{1}, hsize_t{3}}) {
            append(file, name_of(kind, columns), kind, columns, rows_of(kind, columns), kFirstSession, kRows, kLater);
        }
    }
    // Rows 3000-3999 and 4000-4999 (5000-5099 go out with the close).
    EXPECT_EQ(wmtk_hdf_kept_stream_chunks(file), kept_expected);
    ASSERT_EQ(wmtk_hdf_close_file(file), 0);

    file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t ref = H5Fopen(reference_path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    ASSERT_GE(ref, 0);
    for (const Kind& kind : kKinds) {
        for (const hsize_t columns : {hsize_t{1}, hsize_t{3}}) {
            const std::string name = name_of(kind, columns);
            SCOPED_TRACE(name);
            EXPECT_EQ(read_back(file, name, kind, columns), read_back(ref, name, kind, columns));
            const std::vector<Chunk> got = stored_chunks(file, name, columns);
            const std::vector<Chunk> want = stored_chunks(ref, name, columns);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].mask, want[i].mask) << "chunk " << i;
                EXPECT_TRUE(got[i].bytes == want[i].bytes) << "chunk " << i << ": " << got[i].bytes.size() << " bytes, "
                                                           << want[i].bytes.size() << " from HDF5's pipeline";
            }
        }
    }
    H5Fclose(ref);
    H5Fclose(file);
}

}  // namespace
