// Helpers shared by the calibration record tests: a log capture and record builders.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <wmtk/wmtk.h>

namespace wmtk_test {

// Sends the kit's log to a temporary file at DEBUG level for the lifetime of the object.
class LogCapture {
public:
    LogCapture() {
        char tmpl[] = "/tmp/wmtk_cal_log_XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd >= 0) close(fd);
        path_ = tmpl;
        wmtk_set_log_level(WMTK_LL_DEBUG);
        wmtk_set_log_file(path_.c_str());
    }
    ~LogCapture() {
        wmtk_close_log_file();
        std::remove(path_.c_str());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const {
        std::ifstream in(path_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool contains(const std::string& s) const { return text().find(s) != std::string::npos; }
    int count(const std::string& s) const {
        const std::string t = text();
        int n = 0;
        for (std::size_t pos = t.find(s); pos != std::string::npos; pos = t.find(s, pos + 1)) ++n;
        return n;
    }

private:
    std::string path_;
};

inline int64_t q50(double v) { return std::llround(v * 1125899906842624.0); }

}  // namespace wmtk_test
