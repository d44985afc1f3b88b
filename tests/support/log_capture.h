// The kit's log captured in memory for the lifetime of the object, through the logging module's
// sink: nothing touches the file system, so test programs may run in parallel and repeat.
//
//   wmtk_test::LogCapture log;                 // DEBUG and above from here on
//   ... run the kit ...
//   EXPECT_TRUE(log.contains("Failed to run command"));
#pragma once

#include <string>

namespace wmtk_test {

class LogCapture {
public:
    // Sets the log threshold to DEBUG (restored to DEBUG, the kit's default, at the end) unless
    // `keep_level`, and takes the log from any file or standard output until destroyed.
    explicit LogCapture(bool keep_level = false);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything logged so far.
    const std::string& text() const { return text_; }
    bool contains(const std::string& s) const { return text_.find(s) != std::string::npos; }
    int count(const std::string& s) const;
    void clear() { text_.clear(); }

private:
    static void take(void* self, const char* text, std::size_t length);

    std::string text_;
    bool keep_level_;
    LogCapture* outer_;  // the capture this one took over from (nested captures)
};

}  // namespace wmtk_test
