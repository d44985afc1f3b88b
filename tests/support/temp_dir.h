// A scratch directory for one test: a fresh, uniquely named directory in the system's temporary
// folder (std::filesystem::temp_directory_path(), so TMPDIR is honoured), removed with everything
// in it when the object goes, whatever permissions the test left on it. A child process the test
// program starts while it holds one (a death test's, which may end without destructors) makes its
// directories inside the parent's, so the parent's removal takes them too.
//
//   wmtk_test::TempDir dir("wmtk_hdf");        // e.g. /tmp/wmtk_hdf_a8Zk3Q
//   write_something(dir.file("out.h5"));
#pragma once

#include <string>

namespace wmtk_test {

class TempDir {
public:
    // `stem` starts the directory's name; throws std::runtime_error when it cannot be made.
    explicit TempDir(const std::string& stem = "wmtk");
    // The same in the directory `base` (the system's folder when empty), for a test that needs
    // a folder with other properties.
    TempDir(const std::string& stem, const std::string& base);
    ~TempDir();
    // A moved-from directory is empty and removes nothing.
    TempDir(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    TempDir& operator=(TempDir&&) = delete;

    const std::string& path() const { return path_; }
    // The path of `name` inside the directory.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace wmtk_test
