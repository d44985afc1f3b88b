// Scratch directories of the tests (see temp_dir.h).
#include "support/temp_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace wmtk_test {

namespace fs = std::filesystem;

namespace {

// The directory a test program's child processes make theirs in, set while the program holds one.
constexpr const char* kParentScratch = "WMTK_TEST_PARENT_SCRATCH";

// The directories this process holds, oldest first. A forked child starts with a copy of its
// parent's list: the list belongs to the process that made it.
struct Held {
    pid_t owner = 0;
    std::vector<std::string> paths;
};

Held& held() {
    static Held h;
    if (h.owner != getpid()) {
        h.owner = getpid();
        h.paths.clear();
    }
    return h;
}

// Points the child processes at the oldest directory this process still holds.
void point_children(const Held& h) {
    if (h.paths.empty()) {
        unsetenv(kParentScratch);
    } else {
        setenv(kParentScratch, h.paths.front().c_str(), 1);
    }
}

// The directory a child process of a test program makes its own in: a death test's child (a fresh
// run of the program, or a fork) may end without running a destructor, so it makes its
// directories inside one its parent holds, which the parent removes however the child ended.
// Empty in a process that is no such child.
std::string parents_directory(const Held& h) {
    const char* parent = std::getenv(kParentScratch);
    if (parent == nullptr || std::find(h.paths.begin(), h.paths.end(), parent) != h.paths.end()) return "";
    std::error_code ignored;
    return fs::is_directory(parent, ignored) ? parent : "";
}

}  // namespace

TempDir::TempDir(const std::string& stem) : TempDir(stem, "") {}

TempDir::TempDir(const std::string& stem, const std::string& base) {
    Held& h = held();
    const std::string parents = base.empty() ? parents_directory(h) : "";
    const fs::path in = !base.empty()      ? fs::path(base)
                        : !parents.empty() ? fs::path(parents)
                                           : fs::temp_directory_path();
    const std::string pattern = (in / (stem + "_XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory " + pattern);
    path_ = name.data();
    if (parents.empty()) {
        h.paths.push_back(path_);
        point_children(h);
    }
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir::~TempDir() {
    if (path_.empty()) return;
    Held& h = held();
    const auto at = std::find(h.paths.begin(), h.paths.end(), path_);
    if (at != h.paths.end()) {
        h.paths.erase(at);
        point_children(h);
    }
    std::error_code ignored;
    // A test may have left the directory or something in it read-only.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        if (it->is_directory(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

}  // namespace wmtk_test
