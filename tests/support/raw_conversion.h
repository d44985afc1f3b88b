// One raw recording converted to an uncompressed HDF5 file with the default options, through the
// conversion run, as a user's program would; shared by the damage tests and benchmarks, which
// convert many damaged copies of a recording and compare the rows.
//
//   write_bytes(raw, bytes);
//   const int status = wmtk_test::convert_raw_to_hdf(raw, h5);
#pragma once

#include <string>
#include <vector>

namespace wmtk_test {

// The conversion run's status for `raw` converted to `h5`.
int convert_raw_to_hdf(const std::string& raw, const std::string& h5);

// `bytes` written to `path`, replacing what was there.
void write_bytes(const std::string& path, const std::vector<char>& bytes);

}  // namespace wmtk_test
