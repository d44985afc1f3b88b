// Whole chunks deflated through the writer file's kept stream are stored exactly as HDF5's own
// pipeline stores them: the same bytes and filter mask in every chunk, for every filter set the
// layouts use (scale-offset of floats and of integers converted from a wider memory type, shuffle,
// deflate alone, and a filter of the tests' own that passes over some chunks), one- and
// two-dimensional, made by the first block and continued in a later session (the append path),
// with a partial last chunk, in appends of more than a chunk and not a multiple of it, on and off a
// chunk boundary. Datasets without deflate, or with a filter after it, keep HDF5's pipeline. A
// kept-stream write that fails leaves its rows to HDF5's pipeline.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "recording/hdf_test_support.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"

namespace {

constexpr hsize_t kChunkRows = 1000;

// A filter of the tests' own (an id HDF5 keeps for tests) that turns every byte of a chunk (XOR
// 0xa5) but passes over a chunk whose first byte has bit 5 set (every other chunk of the 64-bit
// integer rows below, row 1000 the first): as an optional filter HDF5 then stores that chunk as it
// stands and says so in its filter mask. With its first value 1 it passes over nothing where
// deflate follows it, and where it runs alone (a dataset's twin, whose pipeline stops before
// deflate) it fails instead: a mandatory filter so makes a kept-stream write fail, not HDF5's.
constexpr H5Z_filter_t kPassingFilter = 300;

// Its second value: whether deflate follows it in the dataset being made.
herr_t passing_set_local(hid_t dcpl, hid_t, hid_t) {
    unsigned flags = 0, values[2] = {0, 0}, deflate_flags = 0;
    size_t count = 2, deflate_count = 0;
    if (H5Pget_filter_by_id2(dcpl, kPassingFilter, &flags, &count, values, 0, nullptr, nullptr) < 0) return -1;
    H5E_BEGIN_TRY {
        values[1] = H5Pget_filter_by_id2(dcpl, H5Z_FILTER_DEFLATE, &deflate_flags, &deflate_count, nullptr, 0, nullptr,
                                         nullptr) >= 0;
    }
    H5E_END_TRY;
    return H5Pmodify_filter(dcpl, kPassingFilter, flags, 2, values);
}

size_t passing_filter(unsigned flags, size_t count, const unsigned values[], size_t bytes, size_t*, void** buffer) {
    unsigned char* at = static_cast<unsigned char*>(*buffer);
    const bool passed_over = bytes > 0 && (at[0] & 0x20) != 0;
    const bool fails_alone = count == 2 && values[0] == 1;
    const bool alone = count == 2 && values[1] == 0;
    if ((flags & H5Z_FLAG_REVERSE) == 0 && passed_over && (!fails_alone || alone)) return 0;
    for (size_t i = 0; i < bytes; ++i) at[i] ^= 0xa5;
    return bytes;
}

// Registers the filter (again after a library shutdown).
void register_passing_filter() {
    static const H5Z_class2_t filter = {H5Z_CLASS_T_VERS,  kPassingFilter, 1, 1, "passes over some chunks", nullptr,
                                        passing_set_local, passing_filter};
    ASSERT_GE(H5Zregister(&filter), 0);
}

// Filters of a dataset beyond wmtk_hdf_make_dataset's.
enum class pipeline { kit, deflate_then_fletcher, passing_then_deflate };

struct Kind {
    const char* name;
    wmtk_hdf_filter filter;
    int scale;
    hid_t (*file_type)();
    hid_t (*mem_type)();
    pipeline filters;
    bool kept;  // whole chunks through the kept stream
};

hid_t f64() { return H5T_IEEE_F64LE; }
hid_t u16() { return H5T_STD_U16LE; }
hid_t u64() { return H5T_STD_U64LE; }
hid_t u8() { return H5T_STD_U8LE; }
hid_t native_double() { return H5T_NATIVE_DOUBLE; }
hid_t native_u32() { return H5T_NATIVE_UINT32; }
hid_t native_u64() { return H5T_NATIVE_UINT64; }
hid_t native_u8() { return H5T_NATIVE_UINT8; }

constexpr pipeline kKit = pipeline::kit;
const Kind kKinds[] = {
    {"scale_offset_deflate_f64", wmtk_hdf_filter::scale_offset_deflate, 3, f64, native_double, kKit, true},
    {"scale_offset_deflate_u16_of_u32", wmtk_hdf_filter::scale_offset_deflate, 0, u16, native_u32, kKit, true},
    {"scale_offset_deflate_u64", wmtk_hdf_filter::scale_offset_deflate, 0, u64, native_u64, kKit, true},
    {"shuffle_deflate_u64", wmtk_hdf_filter::shuffle_deflate, 0, u64, native_u64, kKit, true},
    {"deflate_u8", wmtk_hdf_filter::deflate, 0, u8, native_u8, kKit, true},
    {"scale_offset_f64", wmtk_hdf_filter::scale_offset, 4, f64, native_double, kKit, false},
    {"none_f64", wmtk_hdf_filter::none, 0, f64, native_double, kKit, false},
    {"deflate_then_fletcher_u64", wmtk_hdf_filter::deflate, 0, u64, native_u64, pipeline::deflate_then_fletcher, false},
    {"passing_then_deflate_u64", wmtk_hdf_filter::deflate, 0, u64, native_u64, pipeline::passing_then_deflate, true},
};

// Row r's value in column c, in the kind's memory type: smooth with some noise, so that every
// filter has work; 32-bit values above 65535 now and then (stored as 65535).
std::vector<unsigned char> rows_of(const Kind& kind, hsize_t columns, hsize_t rows) {
    const size_t size = H5Tget_size(kind.mem_type());
    std::vector<unsigned char> out(rows * columns * size);
    for (hsize_t r = 0; r < rows; ++r) {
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

// How the passing filter of a dataset passes over a chunk: optional, or mandatory and so failing
// (where it runs alone, or everywhere).
enum class passing { optional, fails_alone, fails };

void make(hid_t file, const std::string& name, const Kind& kind, hsize_t columns, hsize_t rows,
          passing use = passing::optional) {
    const wmtk_hdf_dataset_shape shape{columns > 1 ? 2 : 1, columns, kChunkRows, rows};
    if (kind.filters == pipeline::kit) {
        ASSERT_EQ(wmtk_hdf_make_dataset(file, name.c_str(), kind.file_type(), shape, {kind.filter, kind.scale}, true),
                  0);
        return;
    }
    const hsize_t dims[2] = {rows, columns}, most[2] = {H5S_UNLIMITED, columns}, chunk[2] = {kChunkRows, 1};
    const hid_t space = H5Screate_simple(shape.rank, dims, most);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, shape.rank, chunk);
    if (kind.filters == pipeline::passing_then_deflate) {
        const unsigned fails_alone = use == passing::fails_alone ? 1 : 0;
        H5Pset_filter(dcpl, kPassingFilter, use == passing::optional ? H5Z_FLAG_OPTIONAL : H5Z_FLAG_MANDATORY, 1,
                      &fails_alone);
    }
    H5Pset_deflate(dcpl, 5);
    if (kind.filters == pipeline::deflate_then_fletcher) H5Pset_fletcher32(dcpl);
    const hid_t set = H5Dcreate2(file, name.c_str(), kind.file_type(), space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    ASSERT_GE(set, 0);
    H5Dclose(set);
    H5Pclose(dcpl);
    H5Sclose(space);
}

std::string name_of(const Kind& kind, hsize_t columns) {
    return "/" + std::string(kind.name) + (columns > 1 ? "_2d" : "_1d");
}

// Appends rows from row `from` in `blocks` (rows each) through the writer: the statuses.
std::vector<int> append(hid_t file, const std::string& name, const Kind& kind, hsize_t columns,
                        const std::vector<unsigned char>& rows, hsize_t from, const std::vector<hsize_t>& blocks) {
    std::vector<int> statuses;
    wmtk_hdf_dataset_writer* writer = wmtk_hdf_dataset(wmtk_hdf_writer(file), name, kind.mem_type());
    EXPECT_NE(writer, nullptr) << name;
    if (writer == nullptr) return statuses;
    const size_t row_bytes = H5Tget_size(kind.mem_type()) * columns;
    for (const hsize_t block : blocks) {
        statuses.push_back(writer->append(from, block, &rows[from * row_bytes]));
        from += block;
    }
    return statuses;
}

struct Chunk {
    uint32_t mask = 0;
    std::vector<unsigned char> bytes;
};

std::vector<Chunk> stored_chunks(hid_t file, const std::string& name, hsize_t columns, hsize_t rows) {
    std::vector<Chunk> out;
    const hid_t set = H5Dopen2(file, name.c_str(), H5P_DEFAULT);
    EXPECT_GE(set, 0) << name;
    if (set < 0) return out;
    for (hsize_t row = 0; row < rows; row += kChunkRows) {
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

std::vector<unsigned char> read_back(hid_t file, const std::string& name, const Kind& kind, hsize_t columns,
                                     hsize_t rows) {
    std::vector<unsigned char> out(rows * columns * H5Tget_size(kind.mem_type()));
    const hid_t set = H5Dopen2(file, name.c_str(), H5P_DEFAULT);
    EXPECT_GE(set, 0) << name;
    if (set < 0) return out;
    EXPECT_GE(H5Dread(set, kind.mem_type(), H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()), 0) << name;
    H5Dclose(set);
    return out;
}

// How a dataset's rows are appended: made with the rows of the first block (0: made empty), then
// blocks of rows in sessions, the file closed after each and reopened for the next.
struct Scenario {
    const char* name;
    hsize_t made_with;
    std::vector<std::vector<hsize_t>> sessions;
    std::vector<uint64_t> kept;  // rows of chunks that go through the kept stream in each session
};

hsize_t rows_in(const Scenario& scenario) {
    hsize_t rows = 0;
    for (const auto& session : scenario.sessions)
        for (const hsize_t block : session) rows += block;
    return rows;
}

// The reference: every row in one H5Dwrite through HDF5's pipeline.
void write_reference(const std::string& path, hsize_t rows) {
    const hid_t reference = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(reference, 0);
    for (const Kind& kind : kKinds) {
        for (const hsize_t columns : {hsize_t{1}, hsize_t{3}}) {
            make(reference, name_of(kind, columns), kind, columns, rows);
            const hid_t set = H5Dopen2(reference, name_of(kind, columns).c_str(), H5P_DEFAULT);
            const std::vector<unsigned char> values = rows_of(kind, columns, rows);
            EXPECT_GE(H5Dwrite(set, kind.mem_type(), H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
            H5Dclose(set);
        }
    }
    ASSERT_GE(H5Fclose(reference), 0);
}

TEST(HdfKeptStream, WholeChunksAreStoredAsHdf5sOwnPipelineStoresThem) {
    register_passing_filter();
    const std::vector<hsize_t> blocks_of_25(120, 25);
    const Scenario scenarios[] = {
        // Small blocks, then blocks of 700 in a second session: each chunk completed in the buffer.
        {"blocks", 25, {blocks_of_25, {700, 700, 700}}, {2000, 2000}},
        // 1,500 rows made empty: a whole chunk straight from the caller's rows and 500 kept back, then
        // 3,600 completing four chunks from the buffer. The second session starts at row 5,100: 1,900
        // rows off a boundary through HDF5's pipeline, 600 kept back, and three chunks on one.
        {"long_appends", 0, {{1500, 3600}, {2500, 2400}}, {5000, 3000}},
        // 2,300 rows written where the dataset was made (two chunks and 300 rows in one write), 3,500
        // from row 2,300; then 1,200 from row 5,800 (more than a chunk, off a boundary) and 3,000.
        {"off_boundaries", 2300, {{2300, 3500}, {1200, 3000}}, {2000, 3000}},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        const hsize_t rows = rows_in(scenario);
        hdf_test::scratch_dir dir;
        const std::string path = dir.file("kept.h5"), reference_path = dir.file("reference.h5");
        write_reference(reference_path, rows);

        hsize_t from = 0;
        for (size_t s = 0; s < scenario.sessions.size(); ++s) {
            const hid_t file = s == 0 ? H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT)
                                      : H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
            ASSERT_GE(file, 0);
            wmtk_hdf_register_file(file);
            uint64_t kept_expected = 0;
            for (const Kind& kind : kKinds) {
                for (const hsize_t columns : {hsize_t{1}, hsize_t{3}}) {
                    const std::string name = name_of(kind, columns);
                    if (s == 0) make(file, name, kind, columns, scenario.made_with);
                    const std::vector<int> statuses =
                        append(file, name, kind, columns, rows_of(kind, columns, rows), from, scenario.sessions[s]);
                    EXPECT_EQ(statuses, std::vector<int>(scenario.sessions[s].size(), WMTK_OK)) << name;
                    if (kind.kept) kept_expected += scenario.kept[s] / kChunkRows * columns;
                }
            }
            for (const hsize_t block : scenario.sessions[s]) from += block;
            EXPECT_EQ(wmtk_hdf_kept_stream_chunks(file), kept_expected) << "session " << s;
            ASSERT_EQ(wmtk_hdf_close_file(file), 0);
        }

        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        const hid_t ref = H5Fopen(reference_path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        ASSERT_GE(file, 0);
        ASSERT_GE(ref, 0);
        for (const Kind& kind : kKinds) {
            for (const hsize_t columns : {hsize_t{1}, hsize_t{3}}) {
                const std::string name = name_of(kind, columns);
                SCOPED_TRACE(name);
                EXPECT_TRUE(read_back(file, name, kind, columns, rows) == read_back(ref, name, kind, columns, rows));
                const std::vector<Chunk> got = stored_chunks(file, name, columns, rows);
                const std::vector<Chunk> want = stored_chunks(ref, name, columns, rows);
                ASSERT_EQ(got.size(), want.size());
                for (size_t i = 0; i < got.size(); ++i) {
                    EXPECT_EQ(got[i].mask, want[i].mask) << "chunk " << i;
                    EXPECT_TRUE(got[i].bytes == want[i].bytes)
                        << "chunk " << i << ": " << got[i].bytes.size() << " bytes, " << want[i].bytes.size()
                        << " from HDF5's pipeline";
                }
            }
        }
        H5Fclose(ref);
        H5Fclose(file);
    }
}

// A whole chunk whose kept-stream write fails (the passing filter failing in the twin on the chunk at
// row 1,000, after the chunk at row 0 went out): HDF5's pipeline writes the rows of that append and
// of every later one instead, and they read back as appended. Where the pipeline fails too (the
// filter failing there as well), the append that wrote the chunk says so, and so does the close,
// which writes out the chunks HDF5 still caches.
TEST(HdfKeptStream, RowsOfAFailedKeptStreamWriteGoThroughHdf5sPipeline) {
    register_passing_filter();
    const Kind& kind = kKinds[std::size(kKinds) - 1];
    ASSERT_EQ(kind.filters, pipeline::passing_then_deflate);
    constexpr hsize_t kAppended = 6000;
    const std::vector<unsigned char> rows = rows_of(kind, 1, kAppended);
    struct fallback_case {
        passing use;
        int status;  // of the first append and of the close
    };
    for (const fallback_case c : {fallback_case{passing::fails_alone, WMTK_OK}, {passing::fails, WMTK_FILE_ERROR}}) {
        SCOPED_TRACE(c.use == passing::fails ? "failing everywhere" : "failing in the twin only");
        hdf_test::scratch_dir dir;
        const std::string path = dir.file("fallback.h5");
        const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        ASSERT_GE(file, 0);
        wmtk_hdf_register_file(file);
        make(file, "/rows", kind, 1, 0, c.use);
        std::vector<int> statuses;
        int closed = WMTK_OK;
        H5E_BEGIN_TRY {
            // Four whole chunks straight from the caller's rows, then two from the buffer.
            statuses = append(file, "/rows", kind, 1, rows, 0, {4500, 1500});
            EXPECT_EQ(wmtk_hdf_kept_stream_chunks(file), 0u);
            closed = wmtk_hdf_close_file(file);
        }
        H5E_END_TRY;
        ASSERT_EQ(statuses.size(), 2u);
        EXPECT_EQ(statuses[0], c.status);
        EXPECT_EQ(closed, c.status);
        if (c.use == passing::fails) continue;
        EXPECT_EQ(statuses[1], WMTK_OK);
        const hid_t read = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        ASSERT_GE(read, 0);
        EXPECT_TRUE(read_back(read, "/rows", kind, 1, kAppended) == rows);
        H5Fclose(read);
    }
}

}  // namespace
