// A damage that recurs through a second-generation recording is said in full for its first 10
// places and in one line for the rest of its kind at the end of the conversion: how many more, the
// first and the last byte, and the samples they cost, so that the losses the lines add up to stay
// exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "recording/damage_promise.h"
#include "support/log_capture.h"
#include "support/raw_conversion.h"
#include "support/temp_dir.h"

namespace wmtk_test {
namespace {

constexpr std::size_t kLinesSector = 512;
constexpr std::size_t kLinesFirstData = 12;  // the sample's first data sector

struct Said {
    int full = 0;            // lines of the kind said in full
    uint64_t full_lost = 0;  // the samples they say lost
    uint64_t more = 0;       // the summary: lines summed,
    uint64_t in_all = 0;     // lines of the kind in all,
    uint64_t first = 0;      // the first and the last byte they name,
    uint64_t last = 0;       //
    uint64_t lost = 0;       // and the samples they cost
    int summaries = 0;       // summary lines of the kind
    uint64_t last_full = 0;  // the byte the last line said in full names
};

// The warnings of `log` of the kind whose full lines match `full` (its first group the byte, its
// second, if any, the samples lost) and whose summary names `what`.
Said said_of(const std::string& log, const std::regex& full, const std::string& what) {
    const std::regex summary("': ([0-9]+) more " + what +
                             ", from byte ([0-9]+) to byte ([0-9]+), not said one by one \\(([0-9]+) in all, the "
                             "first 10 said above\\): ([0-9]+) samples lost$");
    Said s;
    std::istringstream lines(log);
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(":WRN: ") == std::string::npos) continue;
        if (std::regex_search(line, m, full)) {
            ++s.full;
            s.last_full = std::stoull(m[1].str());
            if (m.size() > 2 && m[2].matched) s.full_lost += std::stoull(m[2].str());
        } else if (std::regex_search(line, m, summary)) {
            ++s.summaries;
            s.more = std::stoull(m[1].str());
            s.first = std::stoull(m[2].str());
            s.last = std::stoull(m[3].str());
            s.in_all = std::stoull(m[4].str());
            s.lost = std::stoull(m[5].str());
        }
    }
    return s;
}

std::vector<char> lines_sample() {
    std::ifstream in(std::string(WMTK_SOURCE_DIR) + "/examples/data/sample_v2.raw", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every adjacent pair of data sectors swapped (a writer that flushes two buffers in turn), and
// every fourth data sector set to 0xFF: each a line per place until 10, then one line for the rest.
TEST(V2DamageLines, ARecurringDamageIsSummedInOneLine) {
    TempDir dir("wmtk_v2_lines");
    const std::string raw = dir.file("damaged.raw");
    const std::string h5 = dir.file("damaged.h5");
    const std::vector<char> clean = lines_sample();
    const std::size_t sectors = clean.size() / kLinesSector;
    const V2DamageLayout layout = v2_layout(std::string(WMTK_SOURCE_DIR) + "/examples/data/sample_v2.raw");

    std::vector<char> swapped = clean;
    for (std::size_t s = kLinesFirstData; s + 1 < sectors; s += 2) {
        std::swap_ranges(swapped.begin() + static_cast<std::ptrdiff_t>(s * kLinesSector),
                         swapped.begin() + static_cast<std::ptrdiff_t>((s + 1) * kLinesSector),
                         swapped.begin() + static_cast<std::ptrdiff_t>((s + 1) * kLinesSector));
    }
    std::vector<char> blanked = clean;
    uint64_t blanked_samples = 0;
    for (std::size_t s = kLinesFirstData + 4; s + 4 < sectors; s += 4) {
        std::fill_n(blanked.begin() + static_cast<std::ptrdiff_t>(s * kLinesSector), kLinesSector, char(0xFF));
        for (const V2Structure& k : layout.structures) {
            if (k.offset >= s * kLinesSector && k.offset < (s + 1) * kLinesSector) blanked_samples += k.count;
        }
    }
    struct Case {
        const char* what;
        const std::vector<char>& bytes;
        std::regex full;
        std::string kind;
    };
    const Case cases[] = {
        {"every pair of sectors swapped", swapped,
         std::regex("\\(from byte ([0-9]+)\\) are out of the file's order: both clocks put them"),
         "runs of samples out of the file's order, placed at their time"},
        {"every fourth sector 0xFF", blanked,
         std::regex("bytes from byte ([0-9]+) hold no structure that can be read; they are passed over, and "
                    "([0-9]+) samples? (?:are|is) lost"),
         "runs of bytes that hold no structure that can be read, passed over"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        write_bytes(raw, k.bytes);
        LogCapture log;
        ASSERT_EQ(convert_raw_to_hdf(raw, h5), WMTK_OK) << log.text();
        const Said s = said_of(log.text(), k.full, k.kind);
        EXPECT_EQ(s.full, 10) << log.text();
        ASSERT_EQ(s.summaries, 1) << log.text();
        EXPECT_GT(s.more, 10u);
        EXPECT_EQ(s.in_all, s.more + 10);
        EXPECT_GT(s.first, s.last_full);
        EXPECT_GE(s.last, s.first);
        EXPECT_LT(s.last, k.bytes.size());
        // Swapped sectors lose nothing; the blanked ones their samples, counted whole.
        EXPECT_EQ(s.full_lost + s.lost, &k.bytes == &swapped ? 0u : blanked_samples) << log.text();
    }
}

}  // namespace
}  // namespace wmtk_test
