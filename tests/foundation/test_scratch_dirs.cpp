// The tests' scratch directories: a child process that ends without running a destructor leaves
// nothing behind in the temporary folder once its parent's directory goes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <string>

#include <unistd.h>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kStem = "wmtk_orphan";

// Entries of the temporary folder this test's stem starts.
int entries_of_this_test() {
    int n = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(fs::temp_directory_path()))
        n += e.path().filename().string().starts_with(std::string(kStem) + "_");
    return n;
}

// The temporary folder of this test alone while it lives (TMPDIR, which children inherit), so
// that other test programs running at the same time leave its count alone.
class OwnTempFolder {
public:
    OwnTempFolder() {
        std::string name = (fs::temp_directory_path() / "wmtk_scratch_XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make " + name);
        folder_ = name;
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        had_old_ = std::getenv("TMPDIR") != nullptr;
        setenv("TMPDIR", folder_.c_str(), 1);
    }
    ~OwnTempFolder() {
        if (had_old_)
            setenv("TMPDIR", old_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    OwnTempFolder(const OwnTempFolder&) = delete;
    OwnTempFolder& operator=(const OwnTempFolder&) = delete;

private:
    std::string folder_;
    std::string old_;
    bool had_old_ = false;
};

TEST(ScratchDirsDeathTest, AChildsDirectoriesGoWithItsParents) {
    const OwnTempFolder own;
    const int before = entries_of_this_test();
    ASSERT_EQ(before, 0);
    // A fresh run of the program, and a fork of this one.
    for (const char* style : {"threadsafe", "fast"}) {
        SCOPED_TRACE(style);
        GTEST_FLAG_SET(death_test_style, style);
        wmtk_test::TempDir parent(kStem);
        EXPECT_EXIT(
            {
                wmtk_test::TempDir child(kStem);
                std::fprintf(stderr, "%s\n", child.path().c_str());
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), parent.path() + "/" + kStem + "_");
        // Directories of the same process stay side by side.
        wmtk_test::TempDir sibling(kStem);
        EXPECT_TRUE(fs::equivalent(fs::path(sibling.path()).parent_path(), fs::temp_directory_path()));
    }
    EXPECT_EQ(entries_of_this_test(), before);
}

}  // namespace
