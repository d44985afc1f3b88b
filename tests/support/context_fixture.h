// Shared pieces of the context tests (and of the recording tests that stream): a private directory for queue files, and helpers.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/wmtk_l3_ctx.h"
#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace wmtk_test {

// A fresh directory for one test's queue files; the queue prefix points into it while the
// object lives (removed with its files at the end).
class QueueDir {
public:
    QueueDir() : dir_("wmtk_ctx"), prefix_(dir_.path() + "/") {
        wmtk_ctx_set_correlation_fifo_temp_directory(prefix_.c_str());
    }
    ~QueueDir() { wmtk_ctx_set_correlation_fifo_temp_directory(""); }
    QueueDir(const QueueDir&) = delete;
    QueueDir& operator=(const QueueDir&) = delete;
    const std::string& path() const { return dir_.path(); }
    const std::string& prefix() const { return prefix_; }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        if (DIR* d = opendir(dir_.path().c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") out.push_back(n);
            }
            closedir(d);
        }
        return out;
    }

private:
    TempDir dir_;
    std::string prefix_;
};

inline int open_descriptor_count() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

inline wmtk_context_t* as_context(wmtk_ctx_t h) { return static_cast<wmtk_context_t*>(h); }

}  // namespace wmtk_test
