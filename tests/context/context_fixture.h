// Shared pieces of the context tests: a private directory for queue files, and helpers.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/wmtk_l3_ctx.h"
#include "foundation/log_capture.h"

namespace wmtk_test {

// A fresh directory for one test's queue files; the queue prefix points into it while the
// object lives (removed with its files at the end).
class QueueDir {
public:
    QueueDir() {
        char tmpl[] = "/tmp/wmtk_ctx_XXXXXX";
        path_ = mkdtemp(tmpl);
        prefix_ = path_ + "/";
        wmtk_ctx_set_correlation_fifo_temp_directory(prefix_.c_str());
    }
    ~QueueDir() {
        wmtk_ctx_set_correlation_fifo_temp_directory("");
        std::string cmd = "rm -rf '" + path_ + "'";
        (void)std::system(cmd.c_str());
    }
    const std::string& path() const { return path_; }
    const std::string& prefix() const { return prefix_; }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        if (DIR* d = opendir(path_.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") out.push_back(n);
            }
            closedir(d);
        }
        return out;
    }

private:
    std::string path_;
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
