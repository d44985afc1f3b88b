// Writes the sample recordings of the examples from the emulator's room model:
//
//   make_sample_recordings <folder>      (the repository's examples/data)
//
// sample_v1.raw: a first-generation recording ("WMTK0007"), 25 s at 128 Hz.
// sample_v2.raw: a second-generation recording ("WMTK2001"), the same movement.
#include <cstdio>
#include <string>
#include <vector>

#include "sample_recordings.h"

namespace {

bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    if (!write(folder + "/sample_v1.raw", wmtk::samples::sample_v1_recording()) ||
        !write(folder + "/sample_v2.raw", wmtk::samples::sample_v2_recording())) {
        std::fprintf(stderr, "cannot write the recordings into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
