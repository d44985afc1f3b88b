/*
 * Converts one raw recording into an uncompressed HDF5 file through the kit's default conversion
 * parameters, and writes byte buffers to files for the tests that convert damaged copies.
 */
#include "support/raw_conversion.h"

#include <fstream>

#include <wmtk/wmtk.h>

namespace wmtk_test {

int convert_raw_to_hdf(const std::string& raw, const std::string& h5) {
    wmtk_file_conversion_parameter_t p;
    wmtk_initialize_file_conversion_parameters(&p);
    std::string in = raw;
    std::string out = h5;
    // The parameters take mutable char pointers, so the paths are copied into local strings that
    // stay alive until wmtk_process_raw3 returns.
    char* files[] = {in.data()};
    p.files_to_convert = files;
    p.nFiles = 1;
    p.file_out = out.data();
    p.compress = false;
    return wmtk_process_raw3(&p);
}

void write_bytes(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace wmtk_test
