#include "recording/property_check.h"

#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <wmtk/wmtk.h>

#include "recording/hdf_test_support.h"
#include "support/log_capture.h"
#include "support/raw_conversion.h"

namespace property_test {
namespace {

constexpr const char* kInvariantNames[] = {"kept",   "tracked",     "inserted", "order",
                                           "unsaid", "information", "buttons",  "refused"};
static_assert(std::size(kInvariantNames) == kInvariants);

constexpr uint64_t kSlackUs = 1;  // the grid truncates its times to whole microseconds
constexpr double kSame = 1e-9;

// The rows after a break (a row that does not continue the clean conversion's rows: a sample of
// ours missing before it, a row of other data, or a first row that is not the clean first row)
// whose field and orientation may differ from the clean conversion's, by generation. Up to the
// first break every filter has taken exactly the clean conversion's samples, so its outputs are
// the clean ones; a value that differs there was made from samples the rows do not show. Values
// are held to kSame, as the acceleration and rate are: a row may lie up to kSlackUs off its
// sample's Time, and is then interpolated between its neighbours (over 1,400 long-run cases one
// field was 4e-15 off, after a break, where a row lay off its sample; every other row compared
// was equal to the bit). After a break:
//   - the second generation's field is the sample's own reading, with no filter: no row;
//   - the first generation's field comes from the set/reset filter, which starts again at the break
//     and learns its offset again by a Kalman step at every polarity flip; measured on these
//     recordings the gap to the clean field still shrinks by about half in 30 s (0.02 uT after
//     10 s, 0.002 uT after 90 s), and it never lands on the same doubles: every row to the end;
//   - both orientation trackers carry their gyroscope bias estimate, whose Kalman gain is set by a
//     process variance of 1e-8 (first generation) or 2e-9 / fs^2 (second) per sample, so the bias
//     they learnt across the break is forgotten over minutes; the second generation's tracker also
//     weighs its field readings by its sample count from the start. Measured: a first-generation
//     orientation 0.001-0.01 apart after 90 s; a second-generation one started a few seconds late
//     drifting further apart for as long as it runs (4e-4 at 2 minutes, still growing): every row
//     to the end.
// A tolerance in place of these would be a figure read off the runs, not a bound the arithmetic
// gives, so they are not compared after a break at all.
constexpr std::size_t kToTheEnd = SIZE_MAX;
struct Settle {
    std::size_t field, orientation;
};
constexpr Settle kSettleRows[] = {{kToTheEnd, kToTheEnd}, {0, kToTheEnd}};  // by Generation

bool same_value(double a, double b) {
    return std::fabs(a - b) <= kSame * (1.0 + std::fabs(a)) || (std::isnan(a) && std::isnan(b));
}

uint64_t v1_us(uint64_t sync) { return sync / 2560 * 1'000'000 + sync % 2560 * 390'625 / 1000; }

// The first sensor's rows, in either generation's layout; false when the file holds none.
bool read_rows(const std::string& h5, Converted& out) {
    const hid_t file = H5Fopen(h5.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) return false;
    std::string group;
    std::array<std::string, 2> sets{"Accelerometer", "Gyroscope"};
    std::array<std::string, 2> tracked{"Magnetometer", ""};
    if (const std::string sensor = hdf_test::link_name_at(file, "/Sensors", 0); !sensor.empty()) {
        group = "/Sensors/" + sensor + "/";
        out.button_rows = hdf_test::annotation_times(file);  // the second generation's presses
        tracked[1] = "/Processed/" + sensor + "/Orientation";
    } else {
        for (hsize_t i = 0; group.empty(); ++i) {
            const std::string link = hdf_test::link_name_at(file, "/", i);
            if (link.empty()) break;
            if (!hdf_test::read_dataset<uint64_t>(file, "/" + link + "/Time").empty()) group = "/" + link + "/";
        }
        sets = {"Calibrated/Accelerometers", "Calibrated/Gyroscopes"};
        tracked = {"Calibrated/Magnetometers", group + "Calibrated/Orientation"};
    }
    bool ok = !group.empty();
    if (ok) {
        out.time = hdf_test::read_dataset<uint64_t>(file, group + "Time");
        const std::size_t n = out.time.size();
        out.values.assign(n * kValues, 0.0);
        for (std::size_t s = 0; s < 2; ++s) {
            const std::vector<double> v = hdf_test::read_dataset<double>(file, group + sets[s]);
            ok = ok && v.size() == 3 * n;
            for (std::size_t r = 0; ok && r < n; ++r)
                for (std::size_t c = 0; c < 3; ++c) out.values[r * kValues + 3 * s + c] = v[3 * r + c];
        }
        const std::vector<double> field = hdf_test::read_dataset<double>(file, group + tracked[0]);
        const std::vector<double> q = hdf_test::read_dataset<double>(file, tracked[1]);
        // Left empty when either is not written for every row: the check says so.
        const bool whole = field.size() == 3 * n && q.size() == 4 * n;
        out.tracked.assign(whole ? n * kTracked : 0, 0.0);
        for (std::size_t r = 0; whole && r < n; ++r) {
            std::copy_n(field.begin() + static_cast<std::ptrdiff_t>(3 * r), 3, out.tracked.begin() + r * kTracked);
            std::copy_n(q.begin() + static_cast<std::ptrdiff_t>(4 * r), 4, out.tracked.begin() + r * kTracked + 3);
        }
        const std::vector<uint16_t> buttons = hdf_test::read_dataset<uint16_t>(file, group + "ButtonStatus");
        for (std::size_t r = 0; r < buttons.size() && r < n; ++r)
            if (buttons[r] != 0 && (r == 0 || buttons[r - 1] == 0)) out.button_rows.push_back(out.time[r]);
    }
    H5Fclose(file);
    return ok;
}

// The presses the first generation's button search finds, as Times, and the Time from which it
// reports none (the recording's last two seconds).
void search_buttons(const std::string& raw, const wmtk_recording_info_t& info, Converted& out) {
    std::vector<uint64_t> times(256);
    int64_t found = 0;
    if (wmtk_find_button_transitions_0007(raw.c_str(), &info, 1, times.data(), nullptr,
                                          static_cast<int64_t>(times.size()), &found) != WMTK_OK) {
        return;
    }
    times.resize(static_cast<std::size_t>(std::clamp<int64_t>(found, 0, static_cast<int64_t>(times.size()))));
    for (const uint64_t sync : times) out.button_found.push_back(v1_us(sync));
    const uint64_t guard = info.end_sync_count > 5120 ? v1_us(info.end_sync_count - 5120) : 0;
    std::erase_if(out.button_rows, [guard](uint64_t t) { return t >= guard; });
}

// The presses the second generation's search finds in turn from the start, as Times.
void search_buttons_v2(const std::string& raw, wmtk_recording_info_t& info, Converted& out) {
    int64_t position = 0;
    for (int k = 0; k < 256; ++k) {
        uint64_t time = 0;
        if (wmtk_find_button_transition(raw.c_str(), &info, &time, &position, 1, nullptr, 0) != WMTK_OK || time == 0)
            return;
        out.button_found.push_back(time + info.epoch_time_offset_us);
    }
}

bool same_values(const double* a, const double* b) {
    for (std::size_t k = 0; k < kValues; ++k)
        if (!(std::fabs(a[k] - b[k]) <= kSame * (1.0 + std::fabs(a[k])))) return false;
    return true;
}

// The row of `c` at Time t (to kSlackUs), or c.time.size().
std::size_t row_at(const Converted& c, uint64_t t) {
    const auto it = std::lower_bound(c.time.begin(), c.time.end(), t - std::min(t, kSlackUs));
    return it != c.time.end() && *it <= t + kSlackUs ? static_cast<std::size_t>(it - c.time.begin()) : c.time.size();
}

bool any_nan(const std::array<double, kValues>& v) {
    return std::any_of(v.begin(), v.end(), [](double x) { return std::isnan(x); });
}

std::array<double, kValues> values_of(const Converted& c, std::size_t row) {
    std::array<double, kValues> v{};
    std::copy_n(c.values.begin() + static_cast<std::ptrdiff_t>(row * kValues), kValues, v.begin());
    return v;
}

// The samples the lines naming the file say lost or missing.
uint64_t said_count(const std::string& log, const std::string& raw) {
    static const std::regex kCount("([0-9]+) samples?(?: \\([^)]*\\))? (?:are |is )?(?:lost|missing)");
    uint64_t n = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("'" + raw + "'") == std::string::npos) continue;
        for (std::sregex_iterator m(line.begin(), line.end(), kCount), end; m != end; ++m)
            n += std::stoull((*m)[1].str());
    }
    return n;
}

// The lines of a log worth showing with a failure: no debug lines, at most a few thousand bytes,
// and past them any line that says the file cannot tell which reading is right (a case is sorted
// by it).
std::string shown(const std::string& log) {
    std::string out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(":DBG:") != std::string::npos) continue;
        if (out.size() < 3000 || line.find("cannot tell which") != std::string::npos) out += "    " + line + "\n";
    }
    return out;
}

// The field and orientation of the rows that continue the clean conversion's rows, as kSettleRows
// says: `fail` for the first that differs.
template <typename Fail>
void check_tracked(const Recording& ours, const Reference& ref, const std::vector<bool>& kept_sample,
                   const Converted& got, Fail fail) {
    const Converted& clean = ref.clean;
    if (got.tracked.empty()) {
        fail(Invariant::tracked, "the field or the orientation is not written for every row");
        return;
    }
    const Settle settle = kSettleRows[static_cast<int>(ours.spec.generation)];
    std::size_t since = kToTheEnd;           // rows since the last break; none before the first
    std::size_t before = clean.time.size();  // the clean row of the row before, when its values are the clean ones
    for (std::size_t r = 0; r < got.time.size(); ++r) {
        const std::size_t j = row_at(clean, got.time[r]);
        // A row of samples of ours left intact, with their values (a row that bridges lost samples
        // may hold the same acceleration and rate where the motion is still).
        // The clean row before the first sample repeats it alone: it is ours only as the first row
        // (after another recording joined before ours it bridges from that one's last sample, and
        // its field is their blend).
        const bool made_first = j < clean.time.size() && !ref.made_of[j].on_sample && ref.made_of[j].after == 0;
        const bool same = j < clean.time.size() && (r == 0 || !made_first) && kept_sample[ref.made_of[j].before] &&
                          kept_sample[ref.made_of[j].after] &&
                          same_values(&got.values[r * kValues], &clean.values[j * kValues]);
        const bool continues = same && (r == 0 ? j == 0 : before + 1 == j);
        before = same ? j : clean.time.size();
        if (!continues)
            since = 0;
        else if (since != kToTheEnd)
            ++since;
        if (!same) continue;
        for (std::size_t k = 0; k < kTracked; ++k) {
            const bool field = k < 3;
            const std::size_t excepted = field ? settle.field : settle.orientation;
            if (since != kToTheEnd && (excepted == kToTheEnd || since < excepted)) continue;
            if (same_value(got.tracked[r * kTracked + k], clean.tracked[j * kTracked + k])) continue;
            std::ostringstream s;
            s.precision(17);
            s << (field ? "the field " : "the orientation ") << got.tracked[r * kTracked + k] << " for "
              << clean.tracked[j * kTracked + k] << " at Time " << got.time[r] << " (row " << r << ", "
              << (since == kToTheEnd ? std::string("no break before it")
                                     : std::to_string(since) + " rows after a break")
              << ")";
            fail(Invariant::tracked, s.str());
            return;
        }
    }
}

// The first row of `got` on a sample kept, or between two adjacent samples kept, that does not
// hold that sample's values or their blend, at the Times the conversion's epoch gives the samples
// (the clean one's moved by the difference of the epochs), to a float's precision; empty if none.
std::string unblended(const Reference& ref, const std::vector<bool>& kept, const Converted& got) {
    const uint64_t shift = got.epoch - ref.clean.epoch;  // wraps back where the epoch is earlier
    std::vector<uint64_t> at(ref.sample_time.size());
    for (std::size_t i = 0; i < at.size(); ++i) at[i] = ref.sample_time[i] + shift;
    for (std::size_t r = 0; r < got.time.size(); ++r) {
        const uint64_t t = got.time[r];
        const auto next = std::lower_bound(at.begin(), at.end(), t);
        const auto j = static_cast<std::size_t>(next - at.begin());
        if (next == at.end() || (*next != t && (j == 0 || !kept[j - 1])) || !kept[j]) continue;
        const double w = *next == t ? 1.0 : static_cast<double>(t - at[j - 1]) / static_cast<double>(at[j] - at[j - 1]);
        const std::array<double, kValues>& b = ref.sample_values[j];
        const std::array<double, kValues>& a = ref.sample_values[j == 0 ? 0 : j - 1];
        for (std::size_t k = 0; k < kValues; ++k) {
            const double want = b[k] * w + a[k] * (1.0 - w);
            const double v = got.values[r * kValues + k];
            if (!(std::fabs(v - want) <= 1e-6 * (1.0 + std::fabs(want))))
                return "the row at Time " + std::to_string(t) + " is no blend of samples " +
                       std::to_string(j == 0 ? 0 : j - 1) + " and " + std::to_string(j);
        }
    }
    return {};
}

// The pauses of ours (between two adjacent samples) in which a recording joined on lies: rows of
// its data in them, at Times no sample of ours has. A file joined from two recordings keeps both
// at their times, and a recording made in another's pause goes between that one's samples, where
// the clean conversion bridges the pause: those rows are the joined recording's and its bridges,
// no row of ours.
class JoinedPauses {
public:
    JoinedPauses(const Reference& ref, const Transformed& t, const Converted& got) {
        if (std::none_of(t.kinds.begin(), t.kinds.end(),
                         [](Kind k) { return k == Kind::join_before || k == Kind::join_after; }))
            return;
        for (std::size_t j = 0; j < ref.clean.time.size(); ++j)
            if (ref.made_of[j].on_sample) on_.push_back(ref.clean.time[j]);
        for (std::size_t r = 0; r < got.time.size(); ++r) {
            if (any_nan(values_of(got, r)) || ref.others.count(values_of(got, r)) == 0) continue;
            if (const std::size_t k = pause_at(got.time[r]); k != SIZE_MAX) held_.insert(k);
        }
    }
    // Whether Time t lies inside a pause that holds joined data.
    bool holds(uint64_t t) const { return !held_.empty() && held_.count(pause_at(t)) != 0; }

private:
    // The pause Time t lies in, off every sample, by the sample before it; SIZE_MAX: none.
    std::size_t pause_at(uint64_t t) const {
        const auto next = std::upper_bound(on_.begin(), on_.end(), t + kSlackUs);
        if (next == on_.begin() || next == on_.end() || *std::prev(next) + kSlackUs >= t) return SIZE_MAX;
        return static_cast<std::size_t>(next - on_.begin()) - 1;
    }
    std::vector<uint64_t> on_;  // the Times of the clean rows on samples
    std::set<std::size_t> held_;
};

}  // namespace

const char* invariant_name(Invariant i) { return kInvariantNames[static_cast<int>(i)]; }

bool Broken::any() const {
    return std::any_of(broken.begin(), broken.end(), [](bool b) { return b; });
}

Converted convert_bytes(const std::vector<uint8_t>& bytes, const wmtk_test::TempDir& dir) {
    Converted c;
    c.raw = dir.file("changed.raw");
    const std::string h5 = dir.file("changed.h5");
    {
        std::ofstream f(c.raw, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::remove(h5.c_str());
    wmtk_set_log_level(WMTK_LL_INFO);  // the gap lines are information
    // The library's own error printing is off for the reading back, and the caller's setting
    // restored after it (later tests rely on it).
    H5E_auto2_t print = nullptr;
    void* print_data = nullptr;
    H5Eget_auto2(H5E_DEFAULT, &print, &print_data);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    wmtk_recording_info_t info{};
    {
        wmtk_test::LogCapture log(true);
        c.status = wmtk_test::convert_raw_to_hdf(c.raw, h5);
        c.log = log.text();
        c.information = wmtk_read_raw_file_info(c.raw.c_str(), &info) == WMTK_OK;
    }
    const bool first = bytes.size() >= 8 && std::equal(bytes.begin(), bytes.begin() + 7, "WMTK000");
    if (c.status != WMTK_OK || !read_rows(h5, c)) {
        c.time.clear();
        c.values.clear();
        c.tracked.clear();
    }
    if (c.information) {
        c.info_count = info.num_samples;
        // The first generation counts in 1/2560 s, its end one step after the last sample.
        const uint64_t step = first && info.device_info.sample_rate > 0 ? 2560 / info.device_info.sample_rate : 0;
        c.info_first = first ? v1_us(info.start_sync_count) : info.start_sync_count + info.epoch_time_offset_us;
        c.info_last = first ? v1_us(info.end_sync_count - std::min(info.end_sync_count, step))
                            : info.end_sync_count + info.epoch_time_offset_us;
        wmtk_test::LogCapture quiet(true);  // the search's own lines are not the conversion's
        if (first)
            search_buttons(c.raw, info, c);
        else
            search_buttons_v2(c.raw, info, c);
        if (!first) c.epoch = info.epoch_time_offset_us;
    }
    wmtk_set_log_level(WMTK_LL_DEBUG);
    H5Eset_auto2(H5E_DEFAULT, print, print_data);
    return c;
}

Reference make_reference(const Recording& ours, const Others& others, const wmtk_test::TempDir& dir) {
    Reference ref;
    ref.clean = convert_bytes(ours.bytes, dir);
    if (ref.clean.status != WMTK_OK || ref.clean.time.empty()) {
        ref.fault = "the clean recording does not convert (status " + std::to_string(ref.clean.status) + ")\n" +
                    shown(ref.clean.log);
        return ref;
    }
    if (ref.clean.tracked.empty()) ref.fault = "the clean conversion lacks the field or the orientation";
    // The second generation's Times count from the file header's date: the last sample's row is
    // the conversion's last.
    const uint64_t offset = ref.clean.time.back() - ours.time.back();
    std::vector<uint64_t> own(ours.time.size());
    for (std::size_t i = 0; i < own.size(); ++i) own[i] = ours.time[i] + offset;
    if (!std::is_sorted(own.begin(), own.end())) ref.fault = "the samples' Times fall";
    for (const uint64_t t : ref.clean.time) {
        const auto next = std::lower_bound(own.begin(), own.end(), t - std::min(t, kSlackUs));
        const std::size_t after = next == own.end() ? own.size() - 1 : static_cast<std::size_t>(next - own.begin());
        const bool on = next != own.end() && *next <= t + kSlackUs;
        ref.made_of.push_back({on || after == 0 ? after : after - 1, after, on});
    }
    if (ours.spec.generation == Generation::second && ours.spec.off_ppm != 0 && ref.fault.empty()) {
        // The same samples on a steady clock: a row on each.
        RecordingSpec steady = ours.spec;
        steady.off_ppm = 0;
        const Recording twin = make_recording(steady);
        const Converted c = convert_bytes(twin.bytes, dir);
        const uint64_t twin_offset = c.time.empty() ? 0 : c.time.back() - twin.time.back();
        for (std::size_t i = 0; i < twin.time.size() && ref.fault.empty(); ++i) {
            const std::size_t row = row_at(c, twin.time[i] + twin_offset);
            if (row == c.time.size()) ref.fault = "the steady clock's sample " + std::to_string(i) + " has no row";
            if (row < c.time.size()) ref.sample_values.push_back(values_of(c, row));
        }
        ref.sample_time = own;
    }
    // A recording on the grid of its rate has every sample on a row.
    std::size_t on_rows = 0;
    for (const Reference::Made& m : ref.made_of) on_rows += m.on_sample;
    if (ours.spec.off_ppm == 0 && on_rows != own.size() && ref.fault.empty())
        ref.fault = std::to_string(own.size() - std::min(own.size(), on_rows)) + " samples have no clean row";
    // The others' values that no row of ours holds (a row before the first sample may hold what
    // no sample does, in every recording alike).
    std::set<std::array<double, kValues>> clean_values;
    const bool any_other =
        std::any_of(others.begin(), others.end(), [](const Recording& o) { return !o.bytes.empty(); });
    for (std::size_t r = 0; any_other && r < ref.clean.time.size(); ++r)
        if (!any_nan(values_of(ref.clean, r))) clean_values.insert(values_of(ref.clean, r));
    // Off its rate a conversion may put a row on a sample of ours where the clean one blends two.
    clean_values.insert(ref.sample_values.begin(), ref.sample_values.end());
    for (const Recording& other : others) {
        if (other.bytes.empty()) continue;
        const Converted c = convert_bytes(other.bytes, dir);
        for (std::size_t r = 0; r < c.time.size(); ++r)
            if (!any_nan(values_of(c, r)) && clean_values.count(values_of(c, r)) == 0)
                ref.others.insert(values_of(c, r));
    }
    return ref;
}

Broken check(const Recording& ours, const Reference& ref, const Transformed& t, const Converted& got) {
    Broken b;
    std::ostringstream why;
    const auto fail = [&b, &why](Invariant i, const std::string& reason) {
        if (!b.broken[static_cast<int>(i)]) why << "  " << invariant_name(i) << ": " << reason << "\n";
        b.broken[static_cast<int>(i)] = true;
    };
    const Converted& clean = ref.clean;
    const bool holds_ours = std::find(t.kept.begin(), t.kept.end(), true) != t.kept.end();
    if (got.status != WMTK_OK || got.time.empty()) {
        if (holds_ours) fail(Invariant::refused, "status " + std::to_string(got.status) + ", no row");
        b.why = why.str() + shown(got.log);
        return b;
    }
    // Every row made of samples of sectors left intact at its Time with its values; the rows on
    // samples the conversion lacks counted.
    std::vector<bool> kept_sample(ours.time.size(), false);
    for (std::size_t s = 0; s < ours.sectors.size(); ++s)
        for (const int i : ours.sectors[s]) kept_sample[static_cast<std::size_t>(i)] = t.kept[s] || t.order_only;
    // Samples cut off before the first or after the last left in the file leave nothing to see:
    // only those between are owed a line.
    const auto first_kept = std::find(kept_sample.begin(), kept_sample.end(), true) - kept_sample.begin();
    const auto last_kept = kept_sample.rend() - std::find(kept_sample.rbegin(), kept_sample.rend(), true) - 1;
    uint64_t lacking = 0;
    const bool off_rate = !ref.sample_values.empty();
    if (off_rate) {
        if (const std::string row = unblended(ref, kept_sample, got); !row.empty()) fail(Invariant::kept, row);
    }
    const JoinedPauses pauses(ref, t, got);
    for (std::size_t j = 0; j < clean.time.size() && !off_rate; ++j) {
        const Reference::Made& m = ref.made_of[j];
        if (!m.on_sample && pauses.holds(clean.time[j])) continue;
        const std::size_t row = row_at(got, clean.time[j]);
        if (row < got.time.size() && same_values(&got.values[row * kValues], &clean.values[j * kValues])) continue;
        const auto i = static_cast<std::ptrdiff_t>(m.before);
        lacking += m.on_sample && i > first_kept && i < last_kept;
        // The row before the first sample repeats it alone; after another recording joined before
        // ours it bridges from that one's last sample.
        const bool before_first = !m.on_sample && m.after == 0;
        if (kept_sample[m.before] && kept_sample[m.after] && !before_first)
            fail(Invariant::kept, "the row of sample " + std::to_string(m.before) +
                                      (row < got.time.size() ? " changed" : " missing") + " at Time " +
                                      std::to_string(clean.time[j]));
    }
    check_tracked(ours, ref, kept_sample, got, fail);
    const uint64_t said = said_count(got.log, got.raw);
    if (said < lacking)
        fail(Invariant::unsaid, std::to_string(lacking) + " samples lacking, " + std::to_string(said) + " said");
    // Rows of inserted data at our Times, or rows at Times no sample of ours has within our span.
    const uint64_t first = clean.time.front(), last = clean.time.back();
    for (std::size_t r = 0; r < got.time.size(); ++r) {
        const uint64_t at = got.time[r];
        if (r > 0 && at <= got.time[r - 1])
            fail(Invariant::order, "Time " + std::to_string(at) + " at row " + std::to_string(r));
        if (at + kSlackUs < first || at > last + kSlackUs) continue;
        if (pauses.holds(at)) continue;
        if (!off_rate && row_at(clean, at) == clean.time.size())
            fail(Invariant::inserted, "a row at Time " + std::to_string(at) + ", which no sample of ours has");
        else if (!any_nan(values_of(got, r)) && ref.others.count(values_of(got, r)) != 0)
            fail(Invariant::inserted, "the values of inserted data at Time " + std::to_string(at));
    }
    const auto apart = [](int64_t a, int64_t b) { return (a > b ? a - b : b - a) > static_cast<int64_t>(kSlackUs); };
    if (!got.information ||
        apart(static_cast<int64_t>(got.time.front() - got.info_first),
              static_cast<int64_t>(clean.time.front() - clean.info_first)) ||
        apart(static_cast<int64_t>(got.time.back() - got.info_last),
              static_cast<int64_t>(clean.time.back() - clean.info_last)) ||
        static_cast<int64_t>(got.time.size()) - got.info_count !=
            static_cast<int64_t>(clean.time.size()) - clean.info_count) {
        std::ostringstream s;
        s << "count " << got.info_count << " for " << got.time.size() << " rows, first " << got.info_first << " for "
          << got.time.front() << ", last " << got.info_last << " for " << got.time.back();
        fail(Invariant::information, got.information ? s.str() : "not read");
    }
    if (got.button_found != got.button_rows)
        fail(Invariant::buttons, std::to_string(got.button_found.size()) + " presses found, " +
                                     std::to_string(got.button_rows.size()) + " in the rows");
    b.why = why.str();
    if (b.any()) b.why += shown(got.log);
    return b;
}

}  // namespace property_test
