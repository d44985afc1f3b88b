// A C stream owned by a scope: closed when its handle goes, on every path out.
//
//   wmtk::recording::FileHandle f = wmtk::recording::open_file(path, "rb");
//   if (!f) return WMTK_FILE_ERROR;
//   std::fread(buffer, 1, n, f.get());
#pragma once

#include <cstdio>
#include <memory>

namespace wmtk::recording {

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// The stream opened for `mode`, or an empty handle when it cannot be opened.
inline FileHandle open_file(const char* path, const char* mode) { return FileHandle(std::fopen(path, mode)); }

}  // namespace wmtk::recording
