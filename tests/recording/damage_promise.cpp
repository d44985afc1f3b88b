#include "recording/damage_promise.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include <wmtk/wmtk.h>

#include "recording/hdf_test_support.h"
#include "support/log_capture.h"
#include "support/raw_conversion.h"
#include "support/temp_dir.h"

namespace wmtk_test {
namespace {

constexpr std::size_t kPromiseValues = 10;  // acceleration, rate, field (3 each), temperature
constexpr double kPromiseSame = 1e-6;
// The magnetometer's set/reset filter carries its state from row to row, and starts again where
// samples are missing or were re-dated: the rows right after such a place differ from the clean
// ones by up to a few microtesla (the field is about 50) until the filter has settled again.
constexpr double kPromiseSameField = 5.0;
constexpr std::size_t kPromiseField = 6;  // the field's first column

struct PromiseRows {
    std::vector<uint64_t> time;
    std::vector<double> values;  // kPromiseValues per row
};

std::vector<uint8_t> promise_read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void promise_write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The first sensor's rows of an HDF5 output, in either layout: the second generation's
// /Sensors/<id>/ or the first generation's /<case id>/ with its calibrated values; false when it
// has no sensor.
bool promise_read_rows(const std::string& h5, PromiseRows& out) {
    const hid_t file = H5Fopen(h5.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) return false;
    std::string group;
    const char* const* names = nullptr;
    static const char* const kSecond[] = {"Accelerometer", "Gyroscope", "Magnetometer", "Temperature"};
    static const char* const kFirst[] = {"Calibrated/Accelerometers", "Calibrated/Gyroscopes",
                                         "Calibrated/Magnetometers", "Calibrated/Temperature"};
    if (const std::string sensor = hdf_test::link_name_at(file, "/Sensors", 0); !sensor.empty()) {
        group = "/Sensors/" + sensor + "/";
        names = kSecond;
    } else {
        for (hsize_t i = 0; group.empty(); ++i) {
            const std::string link = hdf_test::link_name_at(file, "/", i);
            if (link.empty()) break;
            if (!hdf_test::read_dataset<uint64_t>(file, "/" + link + "/Time").empty()) group = "/" + link + "/";
        }
        names = kFirst;
    }
    bool ok = !group.empty();
    if (ok) {
        out.time = hdf_test::read_dataset<uint64_t>(file, group + "Time");
        const std::size_t n = out.time.size();
        out.values.assign(n * kPromiseValues, 0.0);
        const std::size_t columns[] = {3, 3, 3, 1};
        std::size_t at = 0;
        for (int set = 0; set < 4; ++set) {
            const std::vector<double> v = hdf_test::read_dataset<double>(file, group + names[set]);
            ok = ok && v.size() == n * columns[set];
            for (std::size_t r = 0; ok && r < n; ++r) {
                for (std::size_t c = 0; c < columns[set]; ++c) {
                    out.values[r * kPromiseValues + at + c] = v[r * columns[set] + c];
                }
            }
            at += columns[set];
        }
    }
    H5Fclose(file);
    return ok;
}

bool promise_same(const double* a, const double* b) {
    for (std::size_t k = 0; k < kPromiseValues; ++k) {
        const bool field = k >= kPromiseField && k < kPromiseField + 3;
        const double limit = field ? kPromiseSameField : kPromiseSame * (1.0 + std::fabs(a[k]));
        if (!(std::fabs(a[k] - b[k]) <= limit)) return false;
    }
    return true;
}

// Whether a line of the log names the file and contains `what`: a warning or an error, or the
// information line that says samples are missing (a gap in time, which a lost block or sector
// leaves as a recorder's pause would).
bool promise_said(const std::string& log, const std::string& file, const std::string& what) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const bool gap = line.find(":NFO: ") != std::string::npos && line.find(" missing ") != std::string::npos;
        if ((line.find(":WRN: ") != std::string::npos || line.find(":ERR: ") != std::string::npos || gap) &&
            line.find("'" + file + "'") != std::string::npos && line.find(what) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Whether a warning or error line naming the file names a byte in [from, to) ("byte <offset>", the
// whole number: "byte 5120" does not name byte 512).
bool promise_said_byte(const std::string& log, const std::string& file, uint64_t from, uint64_t to) {
    static const std::regex kByte("byte ([0-9]+)");
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (!promise_said(line, file, "")) continue;
        for (std::sregex_iterator m(line.begin(), line.end(), kByte), end; m != end; ++m) {
            const uint64_t at = std::stoull((*m)[1].str());
            if (at >= from && at < to) return true;
        }
    }
    return false;
}

// Whether a warning or error line naming the file names a sample of [first, last] ("sample <k>",
// "samples <a> to <b>").
bool promise_said_samples(const std::string& log, const std::string& file, std::size_t first, std::size_t last) {
    static const std::regex kSamples("samples? ([0-9]+)(?: to ([0-9]+))?");
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (!promise_said(line, file, "")) continue;
        for (std::sregex_iterator m(line.begin(), line.end(), kSamples), end; m != end; ++m) {
            const std::size_t a = std::stoull((*m)[1].str());
            const std::size_t b = (*m)[2].matched ? std::stoull((*m)[2].str()) : a;
            if (a <= last && b >= first) return true;
        }
    }
    return false;
}

// Whether a line naming the file keeps samples of a range of `d.said_samples` at their time with
// both readings (the recording's own out of their place, or another recording's written there):
// the file cannot tell, so their rows, and the rows bridging them, may stand at Times the clean
// conversion lacks.
bool promise_kept_undecided(const std::string& log, const std::string& file, const RecordingDamage& d) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (!promise_said(line, file, "the file cannot tell which, and both are kept at their time")) continue;
        for (const auto& [first, last] : d.said_samples)
            if (promise_said_samples(line, file, first, last)) return true;
    }
    return false;
}

// What a converted damage broke of its promise: each count 0 when it kept it.
struct Verdict {
    bool empty = false;       // (d) no sample converted
    std::size_t back = 0;     // (b) rows at a Time not after the row before them
    std::size_t missing = 0;  // (a) clean rows outside the hit rows missing
    std::size_t changed = 0;  // (a) clean rows outside the hit rows at their Time with other values
    std::size_t first_bad = SIZE_MAX;
    std::size_t strange = 0;  // (b) rows at times the clean conversion lacks, beyond the hit rows' span
    bool said = true;         // (c) a line names the damage
    std::string wanted;       // what a line should name
};

Verdict judge_converted(const RecordingDamage& d, const PromiseRows& clean, const PromiseRows& got,
                        const std::string& log, const std::string& raw) {
    Verdict v;
    std::vector<bool> hit(clean.time.size(), false);
    uint64_t hit_from = UINT64_MAX;
    uint64_t hit_to = 0;
    std::vector<std::pair<std::size_t, std::size_t>> rows = d.hit_rows;
    for (const auto& [from, to] : d.hit_times) {
        // The rows in the span and 1 us before it, and the row on either side.
        const auto first = std::lower_bound(clean.time.begin(), clean.time.end(), from - std::min<uint64_t>(from, 1)) -
                           clean.time.begin();
        const auto last = std::upper_bound(clean.time.begin(), clean.time.end(), to) - clean.time.begin();
        rows.emplace_back(static_cast<std::size_t>(std::max<std::ptrdiff_t>(first - 1, 0)),
                          static_cast<std::size_t>(last + 1));
    }
    for (const auto& [first, last] : rows) {
        for (std::size_t r = first; r < last && r < hit.size(); ++r) {
            hit[r] = true;
            hit_from = std::min(hit_from, clean.time[r]);
            hit_to = std::max(hit_to, clean.time[r]);
        }
    }
    v.empty = got.time.empty();
    for (std::size_t r = 1; r < got.time.size(); ++r) v.back += got.time[r] <= got.time[r - 1] ? 1 : 0;
    std::map<uint64_t, std::size_t> at;
    for (std::size_t r = 0; r < got.time.size(); ++r) at.emplace(got.time[r], r);
    for (std::size_t r = 0; r < clean.time.size(); ++r) {
        if (hit[r]) continue;
        const auto it = at.find(clean.time[r]);
        if (it == at.end()) {
            ++v.missing;
        } else if (!promise_same(&clean.values[r * kPromiseValues], &got.values[it->second * kPromiseValues])) {
            ++v.changed;
        } else {
            continue;
        }
        v.first_bad = std::min(v.first_bad, r);
    }
    std::map<uint64_t, std::size_t> clean_at;
    for (std::size_t r = 0; r < clean.time.size(); ++r) clean_at.emplace(clean.time[r], r);
    for (const uint64_t t : got.time) {
        if (clean_at.count(t) == 0 && (t < hit_from || t > hit_to)) ++v.strange;
    }
    if (v.strange > 0 && promise_kept_undecided(log, raw, d)) v.strange = 0;
    // Each byte (a byte of each range) named, or else each range of samples.
    bool bytes = true;
    for (const uint64_t offset : d.said) bytes = bytes && promise_said_byte(log, raw, offset, offset + d.said_bytes);
    bool samples = !d.said_samples.empty();
    for (const auto& [first, last] : d.said_samples) samples = samples && promise_said_samples(log, raw, first, last);
    v.said = bytes || samples;
    std::ostringstream wanted;
    for (const uint64_t offset : d.said) {
        wanted << " byte " << offset;
        if (d.said_bytes > 1) wanted << "-" << offset + d.said_bytes - 1;
    }
    for (const auto& [first, last] : d.said_samples) wanted << " (or samples " << first << " to " << last << ")";
    v.wanted = wanted.str();
    return v;
}

void expect_converted(const RecordingDamage& d, const PromiseRows& clean, const PromiseRows& got,
                      const std::string& log, const std::string& raw) {
    const Verdict v = judge_converted(d, clean, got, log, raw);
    EXPECT_FALSE(v.empty) << "no sample converted";
    EXPECT_EQ(v.back, 0u) << "rows at a Time not after the row before them";
    EXPECT_EQ(v.missing, 0u) << "clean rows missing outside the damage, the first " << v.first_bad;
    EXPECT_EQ(v.changed, 0u) << "clean rows changed outside the damage, the first " << v.first_bad;
    EXPECT_EQ(v.strange, 0u) << "rows at times the clean conversion lacks";
    EXPECT_TRUE(v.said) << "no line names" << v.wanted << "\n" << log;
}

}  // namespace

void expect_damage_promise(const std::string& path, const std::vector<RecordingDamage>& damages) {
    TempDir dir("wmtk_promise");
    const std::string clean_h5 = dir.file("clean.h5");
    PromiseRows clean;
    {
        LogCapture quiet(true);
        ASSERT_EQ(convert_raw_to_hdf(path, clean_h5), WMTK_OK) << path;
    }
    ASSERT_TRUE(promise_read_rows(clean_h5, clean)) << hdf_test::h5dump_header(clean_h5);
    ASSERT_FALSE(clean.time.empty());
    const std::vector<uint8_t> recording = promise_read_file(path);
    const std::vector<uint8_t> earlier = promise_read_file(clean_h5);
    for (const RecordingDamage& d : damages) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> bytes = recording;
        d.apply(bytes);
        const std::string raw = dir.file("damaged.raw");
        const std::string h5 = dir.file("out.h5");
        promise_write_file(raw, bytes);
        promise_write_file(h5, earlier);  // an earlier output, kept by a refusal
        LogCapture log(true);
        const int status = convert_raw_to_hdf(raw, h5);
        if (status != WMTK_OK) {
            EXPECT_TRUE(d.may_refuse) << "refused with " << status << "\n" << log.text();
            EXPECT_TRUE(promise_said(log.text(), raw, "")) << "refused with " << status << " without a line\n"
                                                           << log.text();
            EXPECT_TRUE(promise_read_file(h5) == earlier) << "the earlier output was not kept";
            continue;
        }
        PromiseRows got;
        EXPECT_TRUE(promise_read_rows(h5, got)) << "no sensor in the output";
        expect_converted(d, clean, got, log.text(), raw);
    }
}

namespace {

// The first and last rows' Times against the information's first and last samples, and the rows
// against its count: what a reader of the information sees of the conversion.
struct InformationSpan {
    bool read = false;
    int64_t first = 0, last = 0, count = 0;
};

InformationSpan information_span(const std::string& raw, const PromiseRows& rows) {
    InformationSpan s;
    wmtk_recording_info_t info{};
    LogCapture quiet(true);
    if (rows.time.empty() || wmtk_read_raw_file_info(raw.c_str(), &info) != WMTK_OK) return s;
    s.read = true;
    s.first = static_cast<int64_t>(rows.time.front() - (info.start_sync_count + info.epoch_time_offset_us));
    s.last = static_cast<int64_t>(rows.time.back() - (info.end_sync_count + info.epoch_time_offset_us));
    s.count = static_cast<int64_t>(rows.time.size()) - info.num_samples;
    return s;
}

bool information_apart(const InformationSpan& clean, const InformationSpan& got) {
    const auto far = [](int64_t a, int64_t b) { return (a > b ? a - b : b - a) > 1; };
    return !got.read || far(clean.first, got.first) || far(clean.last, got.last) || far(clean.count, got.count);
}

}  // namespace

int PromiseTally::faults() const { return refused + lost_or_changed + strange + backwards + unsaid + information; }

std::string PromiseTally::summary() const {
    std::ostringstream out;
    out << damages << " damages: " << refused << " refused, " << lost_or_changed << " lose or change a row they did "
        << "not hit, " << strange << " put a row at a Time no sample has beyond the hit, " << backwards
        << " put a Time twice or falling, " << unsaid << " lose samples unsaid, " << information
        << " count apart from the information";
    return out.str();
}

PromiseTally tally_damage_promise(const std::string& path, const std::vector<RecordingDamage>& damages,
                                  bool information) {
    PromiseTally tally;
    TempDir dir("wmtk_tally");
    const std::string clean_h5 = dir.file("clean.h5");
    PromiseRows clean;
    {
        LogCapture quiet(true);
        EXPECT_EQ(convert_raw_to_hdf(path, clean_h5), WMTK_OK) << path;
    }
    if (!promise_read_rows(clean_h5, clean) || clean.time.empty()) {
        ADD_FAILURE() << "the clean recording does not convert: " << path;
        return tally;
    }
    const InformationSpan clean_span = information ? information_span(path, clean) : InformationSpan{};
    const std::vector<uint8_t> recording = promise_read_file(path);
    for (const RecordingDamage& d : damages) {
        std::vector<uint8_t> bytes = recording;
        d.apply(bytes);
        const std::string raw = dir.file("damaged.raw");
        const std::string h5 = dir.file("out.h5");
        promise_write_file(raw, bytes);
        std::remove(h5.c_str());
        LogCapture log(true);
        const int status = convert_raw_to_hdf(raw, h5);
        ++tally.damages;
        std::string faults;
        PromiseRows got;
        if (status != WMTK_OK || !promise_read_rows(h5, got) || got.time.empty()) {
            const bool allowed = d.may_refuse && promise_said(log.text(), raw, "");
            tally.refused += !allowed;
            if (!allowed) faults += " refused (" + std::to_string(status) + ")";
        } else {
            const Verdict v = judge_converted(d, clean, got, log.text(), raw);
            const bool lost = v.missing + v.changed > 0;
            tally.lost_or_changed += lost;
            tally.strange += v.strange > 0;
            tally.backwards += v.back > 0;
            tally.unsaid += !v.said;
            if (lost) faults += " " + std::to_string(v.missing + v.changed) + " rows lost or changed";
            if (v.strange > 0) faults += " " + std::to_string(v.strange) + " rows at strange Times";
            if (v.back > 0) faults += " " + std::to_string(v.back) + " Times twice or falling";
            if (!v.said) faults += " unsaid";
            if (information && information_apart(clean_span, information_span(raw, got))) {
                ++tally.information;
                faults += " information apart";
            }
        }
        if (!faults.empty()) tally.faulty.push_back(d.name + ":" + faults);
    }
    return tally;
}

}  // namespace wmtk_test
