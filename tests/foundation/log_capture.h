// Sends the kit's log to a fresh temporary file for the lifetime of the object and reads it back.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/wmtk_internal.h"

class LogCapture {
public:
    LogCapture() {
        char name[] = "/tmp/wmtk_log_XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path_ = name;
        wmtk_set_log_level(WMTK_LL_DEBUG);
        wmtk_set_log_file(path_.c_str());
    }
    ~LogCapture() {
        wmtk_close_log_file();
        wmtk_set_log_level(WMTK_LL_DEBUG);
        std::remove(path_.c_str());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::string& path() const { return path_; }

    // Everything logged so far (the kit flushes the file after every call).
    std::string text() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string path_;
};
