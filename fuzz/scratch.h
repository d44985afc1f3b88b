// Scratch files of the fuzz targets: made for one input in the system's temporary folder (TMPDIR,
// else /tmp) and removed when the input is done, so that a process ended between inputs leaves
// nothing behind (a static object's destructor may never run under the fuzzer).
//
//   ScratchDir dir("wmtk_fuzz_hdf5");   // e.g. $TMPDIR/wmtk_fuzz_hdf5_a8Zk3Q, gone with `dir`
//   write(dir.file("recording.h5"), data, size);
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

// The system's temporary folder.
inline std::string scratch_folder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

// A fresh directory <temporary folder>/<stem>_XXXXXX, removed with what it holds when it goes.
class ScratchDir {
public:
    explicit ScratchDir(const char* stem) : path_(scratch_folder() + "/" + stem + "_XXXXXX") {
        if (mkdtemp(path_.data()) == nullptr) __builtin_trap();
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes `size` bytes to `path` (created or emptied); false when that fails.
inline bool write_scratch_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && written;
}
