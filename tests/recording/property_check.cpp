#include "recording/property_check.h"

#include <hdf5.h>

#include <algorithm>
#include <cmath>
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

constexpr const char* kInvariantNames[] = {"kept", "inserted", "order", "unsaid", "information", "buttons", "refused"};
static_assert(std::size(kInvariantNames) == kInvariants);

constexpr uint64_t kSlackUs = 1;  // the grid truncates its times to whole microseconds
constexpr double kSame = 1e-9;

uint64_t v1_us(uint64_t sync) { return sync / 2560 * 1'000'000 + sync % 2560 * 390'625 / 1000; }

// The first sensor's rows, in either generation's layout; false when the file holds none.
bool read_rows(const std::string& h5, Converted& out) {
    const hid_t file = H5Fopen(h5.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) return false;
    std::string group;
    std::array<std::string, 2> sets{"Accelerometer", "Gyroscope"};
    if (const std::string sensor = hdf_test::link_name_at(file, "/Sensors", 0); !sensor.empty()) {
        group = "/Sensors/" + sensor + "/";
    } else {
        for (hsize_t i = 0; group.empty(); ++i) {
            const std::string link = hdf_test::link_name_at(file, "/", i);
            if (link.empty()) break;
            if (!hdf_test::read_dataset<uint64_t>(file, "/" + link + "/Time").empty()) group = "/" + link + "/";
        }
        sets = {"Calibrated/Accelerometers", "Calibrated/Gyroscopes"};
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

// The lines of a log worth showing with a failure: no debug lines, at most a few thousand bytes.
std::string shown(const std::string& log) {
    std::string out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line) && out.size() < 3000;)
        if (line.find(":DBG:") == std::string::npos) out += "    " + line + "\n";
    return out;
}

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
    }
    if (c.information) {
        c.info_count = info.num_samples;
        // The first generation counts in 1/2560 s, its end one step after the last sample.
        const uint64_t step = first && info.device_info.sample_rate > 0 ? 2560 / info.device_info.sample_rate : 0;
        c.info_first = first ? v1_us(info.start_sync_count) : info.start_sync_count + info.epoch_time_offset_us;
        c.info_last = first ? v1_us(info.end_sync_count - std::min(info.end_sync_count, step))
                            : info.end_sync_count + info.epoch_time_offset_us;
        if (first) search_buttons(c.raw, info, c);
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
    // A recording on the grid of its rate has every sample on a row.
    std::size_t on_rows = 0;
    for (const Reference::Made& m : ref.made_of) on_rows += m.on_sample;
    if (ours.spec.off_ppm == 0 && on_rows != own.size() && ref.fault.empty())
        ref.fault = std::to_string(own.size() - std::min(own.size(), on_rows)) + " samples have no clean row";
    // The others' values that no row of ours holds (a row before the first sample may hold what
    // no sample does, in every recording alike).
    std::set<std::array<double, kValues>> clean_values;
    for (std::size_t r = 0; r < ref.clean.time.size(); ++r)
        if (!any_nan(values_of(ref.clean, r))) clean_values.insert(values_of(ref.clean, r));
    for (const Recording& other : others) {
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
    for (std::size_t j = 0; j < clean.time.size(); ++j) {
        const Reference::Made& m = ref.made_of[j];
        const std::size_t row = row_at(got, clean.time[j]);
        if (row < got.time.size() && same_values(&got.values[row * kValues], &clean.values[j * kValues])) continue;
        const auto i = static_cast<std::ptrdiff_t>(m.before);
        lacking += m.on_sample && i > first_kept && i < last_kept;
        if (kept_sample[m.before] && kept_sample[m.after])
            fail(Invariant::kept, "the row of sample " + std::to_string(m.before) +
                                      (row < got.time.size() ? " changed" : " missing") + " at Time " +
                                      std::to_string(clean.time[j]));
    }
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
        if (row_at(clean, at) == clean.time.size())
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
