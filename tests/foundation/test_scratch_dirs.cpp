// The tests' scratch directories: a child process that ends without running a destructor leaves
// nothing behind in the temporary folder once its parent's directory goes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

TEST(ScratchDirsDeathTest, AChildsDirectoriesGoWithItsParents) {
    const int before = entries_of_this_test();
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
