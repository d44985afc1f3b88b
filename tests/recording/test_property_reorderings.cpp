// Random changes of genuine recordings against the invariants of their clean conversion.
//
// Recordings of both generations are made with the project's encoders and the examples' motion
// (20 Hz, 128 Hz and the fastest rate; pauses, bursts, a sync clock set ahead, a restarted
// microcontroller clock, clocks off their rate; buttons). Each case draws one to four changes of
// the data region from its seed (property_transforms.h), converts the changed file with the
// defaults to HDF5 and holds the result to the invariants of property_check.h.
//
// In the suite: fixed seeds over short recordings and the changes the kit keeps every invariant
// for today (kSuiteKinds, one at a time, on recordings without clock events). The long run draws
// every kind, one to four at a time, over longer recordings too:
//
//   build/tests/test_recording --gtest_also_run_disabled_tests
//       --gtest_filter='PropertyReorderings.DISABLED_LongRun'
//
// with WMTK_PROPERTY_CASES (cases, 20000 by default), WMTK_PROPERTY_SEED (the first seed, 1),
// WMTK_PROPERTY_KINDS ("all", "suite" for the suite's kinds, or kinds by number in the order of
// the table, "4,5"), WMTK_PROPERTY_CHANGES (at most this many changes a case: 4, or 1 with the
// suite's kinds), WMTK_PROPERTY_RECORDINGS ("long"; "short" for the short ones alone, "suite" for
// the suite's), WMTK_PROPERTY_GENERATION (1 or 2: that generation's recordings alone) and
// WMTK_PROPERTY_LIST=1 (every failing case with its reasons). A case takes about
// 40 ms on a quiet machine (more for the minutes-long recordings); two processes of 10,000 cases
// each (WMTK_PROPERTY_SEED=1 and 10001) take about 20 minutes. It prints a table of cases and
// failures by kind of change (a case counts under each kind it drew) and invariant, by recording,
// and for each kind the first failing cases of a single change ("<recording>:<seed>"), which
// DISABLED_Reproduce runs one at a time: WMTK_PROPERTY_CASE="<recording>:<seed>" (with the same
// WMTK_PROPERTY_KINDS and WMTK_PROPERTY_CHANGES); with WMTK_PROPERTY_SAVE=<directory> it also
// writes each case's changed recording there, named "<recording>_<seed>.raw", for the tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "recording/property_check.h"
#include "recording/property_recordings.h"
#include "recording/property_transforms.h"
#include "support/temp_dir.h"

namespace property_test {
namespace {

constexpr uint64_t kS = 1'000'000;
using G = Generation;
using E = ClockEvent;

// The changes the kit keeps every invariant for today, one at a time, and the recordings it keeps
// them for (measured over 3,000 cases: a recording that pauses in bursts, runs off its rate,
// restarts or resyncs its clock, and any two changes at once, break some). The reorderings of
// clusters (permuted, rotated, reversed, moved) keep them on both generations' steady recordings.
const std::vector<Kind> kSuiteKinds = {Kind::permute, Kind::rotate,     Kind::reverse,  Kind::move,
                                       Kind::twice,   Kind::join_after, Kind::cut_head, Kind::cut_tail};
constexpr int kSuiteChanges = 1;
std::vector<RecordingSpec> suite_recordings() {
    std::vector<RecordingSpec> out;
    for (RecordingSpec& s : short_recordings())
        if (s.events.empty() && s.off_ppm == 0) out.push_back(std::move(s));
    return out;
}

std::string env(const char* name, const char* otherwise) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : otherwise;
}

// A recording made once, with its clean conversion and the others it may meet.
struct Prepared {
    Recording ours;
    Others others;
    Reference ref;
};

class Runner {
public:
    // Without `others` no other recording is made: only for changes that insert none.
    explicit Runner(std::vector<RecordingSpec> specs, bool others = true) : specs_(std::move(specs)), others_(others) {}

    // The failures of case `seed` on recording `r` (none when it keeps every invariant).
    Broken run(std::size_t r, uint64_t seed, const std::vector<Kind>& kinds, int most, Transformed* t) {
        const Prepared& p = prepared(r);
        *t = transform(p.ours, p.others, seed, kinds, most);
        return check(p.ours, p.ref, *t, convert_bytes(t->bytes, dir_));
    }
    const Prepared& prepared(std::size_t r) {
        auto& slot = cache_[r];
        if (!slot) {
            slot = std::make_unique<Prepared>();
            slot->ours = make_recording(specs_[r]);
            if (others_) slot->others = make_others(specs_[r]);
            slot->ref = make_reference(slot->ours, slot->others, dir_);
        }
        return *slot;
    }
    const std::vector<RecordingSpec>& specs() const { return specs_; }

private:
    std::vector<RecordingSpec> specs_;
    bool others_;
    std::map<std::size_t, std::unique_ptr<Prepared>> cache_;
    wmtk_test::TempDir dir_{"wmtk_property"};
};

// Cases and failures by kind of change (a case counts under each kind it drew) and invariant.
struct Table {
    int cases = 0, failures = 0;
    std::array<int, kKinds> kind_cases{}, kind_failures{};
    std::array<std::array<int, kInvariants>, kKinds> kind_invariant{};
    std::array<int, kInvariants> invariant{};
    std::array<int, kInvariants> alone{};                     // cases that break this invariant and no other
    std::array<std::vector<std::string>, kKinds> smallest;    // failing single changes: "<recording>:<seed>"
    std::map<std::string, std::pair<int, int>> by_recording;  // cases, failures
    std::map<std::string, std::array<std::pair<int, int>, kKinds>> by_recording_kind;
    std::vector<std::string> listed;
    std::map<std::string, std::string> unusable;  // recordings whose clean conversion cannot serve, and why

    void add(const std::string& recording, uint64_t seed, const Transformed& t, const Broken& b, bool list) {
        ++cases;
        failures += b.any();
        by_recording[recording].first += 1;
        by_recording[recording].second += b.any();
        std::array<bool, kKinds> drawn{};
        for (const Kind k : t.kinds) drawn[static_cast<int>(k)] = true;
        for (int k = 0; k < kKinds; ++k) {
            if (!drawn[k]) continue;
            ++kind_cases[k];
            by_recording_kind[recording][k].first += 1;
            by_recording_kind[recording][k].second += b.any();
            kind_failures[k] += b.any();
            for (int i = 0; i < kInvariants; ++i) kind_invariant[k][i] += b.broken[i];
            if (b.any() && t.kinds.size() == 1 && smallest[k].size() < 3)
                smallest[k].push_back(recording + ":" + std::to_string(seed));
        }
        for (int i = 0; i < kInvariants; ++i) invariant[i] += b.broken[i];
        if (std::count(b.broken.begin(), b.broken.end(), true) == 1)
            alone[std::find(b.broken.begin(), b.broken.end(), true) - b.broken.begin()] += 1;
        if (b.any() && (list || listed.size() < 5))
            listed.push_back(recording + ":" + std::to_string(seed) + " (" + t.description + ")\n" + b.why);
    }

    std::string text() const {
        std::ostringstream out;
        char line[256];
        std::snprintf(line, sizeof line, "%-24s %7s %7s", "change", "cases", "failed");
        out << line;
        for (int i = 0; i < kInvariants; ++i)
            out << " "
                << std::string(
                       11 - std::min<std::size_t>(11, std::string(invariant_name(static_cast<Invariant>(i))).size()),
                       ' ')
                << invariant_name(static_cast<Invariant>(i));
        out << "\n";
        for (int k = 0; k <= kKinds; ++k) {
            const bool all = k == kKinds;
            std::snprintf(line, sizeof line, "%-24s %7d %7d", all ? "all cases" : kind_name(static_cast<Kind>(k)),
                          all ? cases : kind_cases[k], all ? failures : kind_failures[k]);
            out << line;
            for (int i = 0; i < kInvariants; ++i) {
                std::snprintf(line, sizeof line, " %11d", all ? invariant[i] : kind_invariant[k][i]);
                out << line;
            }
            out << "\n";
        }
        std::snprintf(line, sizeof line, "%-24s %7s %7s", "failed on it alone", "", "");
        out << line;
        for (int i = 0; i < kInvariants; ++i) {
            std::snprintf(line, sizeof line, " %11d", alone[i]);
            out << line;
        }
        out << "\n";
        for (int k = 0; k < kKinds; ++k) {
            if (smallest[k].empty()) continue;
            out << "single " << kind_name(static_cast<Kind>(k)) << ":";
            for (const std::string& s : smallest[k]) out << " \"" << s << "\"";
            out << "\n";
        }
        for (const auto& [name, counts] : by_recording) {
            out << name << ": " << counts.first << " cases, " << counts.second << " failed; by change:";
            for (const auto& [c, f] : by_recording_kind.at(name)) out << " " << f << "/" << c;
            out << "\n";
        }
        for (const auto& [name, why] : unusable) out << name << ": no case run, " << why << "\n";
        for (const std::string& s : listed) out << s;
        return out.str();
    }
};

Table run_cases(Runner& runner, int cases, uint64_t first_seed, const std::vector<Kind>& kinds, int most, bool list) {
    Table table;
    const std::size_t n = runner.specs().size();
    for (int c = 0; c < cases; ++c) {
        const uint64_t seed = first_seed + static_cast<uint64_t>(c);
        const std::size_t r = static_cast<std::size_t>(seed % n);
        if (const std::string& fault = runner.prepared(r).ref.fault; !fault.empty()) {
            table.unusable.emplace(runner.specs()[r].name, fault.substr(0, fault.find('\n')));
            continue;
        }
        Transformed t;
        const Broken b = runner.run(r, seed, kinds, most, &t);
        table.add(runner.specs()[r].name, seed, t, b, list);
    }
    return table;
}

// Every recording converts clean with every sample at its own Time, and its information and
// button search agree with that conversion: the reference the cases are held to.
TEST(PropertyReorderings, CleanRecordingsServeAsReference) {
    Runner runner(short_recordings());
    for (std::size_t r = 0; r < runner.specs().size(); ++r) {
        SCOPED_TRACE(runner.specs()[r].name);
        const Prepared& p = runner.prepared(r);
        ASSERT_EQ(p.ref.fault, "");
        EXPECT_EQ(p.ref.clean.button_found, p.ref.clean.button_rows);
        EXPECT_EQ(p.ours.spec.buttons, !p.ref.clean.button_rows.empty());
        // The orientation follows the motion from row to row: a tracker set up afresh at every
        // sample (as the first generation's is until a plausible temperature seeds it) jumps, and
        // its orientation would hold no state for the cases to test.
        const std::vector<double>& q = p.ref.clean.tracked;
        double closest = 1.0;
        for (std::size_t r = 1; r < p.ref.clean.time.size(); ++r) {
            double dot = 0.0;
            for (std::size_t k = 3; k < kTracked; ++k) dot += q[(r - 1) * kTracked + k] * q[r * kTracked + k];
            closest = std::min(closest, std::fabs(dot));
        }
        EXPECT_GT(closest, 0.99);
    }
}

// Each invariant fails for a conversion that breaks it: the clean conversion doctored, for a
// change that left every sector in place, and for one that hit a sector.
TEST(PropertyReorderings, EachInvariantCatchesItsFault) {
    Runner runner({spec("v1 128 Hz 10 s", G::first, 128, 1280, {}, 0, true)});
    const Prepared& p = runner.prepared(0);
    ASSERT_EQ(p.ref.fault, "");
    ASSERT_FALSE(p.ref.others.empty());
    const Converted& clean = p.ref.clean;
    const std::size_t hit = p.ours.data_sectors() / 2;
    const std::vector<int>& hit_samples = p.ours.sectors[hit];
    const std::size_t mid = static_cast<std::size_t>(hit_samples.front());  // clean row = sample
    const std::string lost_line =
        "Recording '" + clean.raw + "': " + std::to_string(hit_samples.size()) + " samples lost\n";
    const auto drop_hit = [&](Converted& c) {
        const auto from = static_cast<std::ptrdiff_t>(mid);
        const auto n = static_cast<std::ptrdiff_t>(hit_samples.size());
        c.time.erase(c.time.begin() + from, c.time.begin() + from + n);
        c.values.erase(c.values.begin() + from * kValues, c.values.begin() + (from + n) * kValues);
        c.tracked.erase(c.tracked.begin() + from * kTracked, c.tracked.begin() + (from + n) * kTracked);
        c.info_count -= n;
    };
    const auto insert_row = [](Converted& c, std::size_t at, uint64_t time, const std::array<double, kValues>& v) {
        c.time.insert(c.time.begin() + static_cast<std::ptrdiff_t>(at), time);
        c.values.insert(c.values.begin() + static_cast<std::ptrdiff_t>(at * kValues), v.begin(), v.end());
        c.tracked.insert(c.tracked.begin() + static_cast<std::ptrdiff_t>(at * kTracked), kTracked, 0.0);
        c.info_count += 1;  // the information counts what is written
    };
    // One orientation value of row `row` moved by 1e-6.
    const auto nudge_orientation = [](Converted& c, std::size_t row) { c.tracked[row * kTracked + 5] += 1e-6; };
    struct Doctored {
        const char* name;
        bool sector_hit;
        std::function<void(Converted&)> doctor;
        std::vector<Invariant> broken;
    };
    const Doctored cases[] = {
        {"as converted", false, [](Converted&) {}, {}},
        {"a hit sector's samples lost and said", true, [&](Converted& c) { drop_hit(c), c.log += lost_line; }, {}},
        {"a kept sector's samples lost",
         false,
         [&](Converted& c) { drop_hit(c), c.log += lost_line; },
         {Invariant::kept}},
        {"a kept sample's values changed",
         false,
         [&](Converted& c) { c.values[mid * kValues + 4] += 1e-6; },
         {Invariant::kept, Invariant::unsaid}},
        {"a hit sector's samples lost unsaid", true, drop_hit, {Invariant::unsaid}},
        {"a kept row's orientation changed",
         false,
         [&](Converted& c) { nudge_orientation(c, mid); },
         {Invariant::tracked}},
        {"the orientation changed after a hit sector, where it is excepted",
         true,
         [&](Converted& c) { drop_hit(c), c.log += lost_line, nudge_orientation(c, mid + 10); },
         {}},
        {"a Time twice",
         false,
         [&](Converted& c) {
             std::array<double, kValues> v{};
             std::copy_n(c.values.begin() + static_cast<std::ptrdiff_t>(mid * kValues), kValues, v.begin());
             insert_row(c, mid + 1, c.time[mid], v);
         },
         {Invariant::order}},
        {"a row between two samples",
         false,
         [&](Converted& c) { insert_row(c, mid + 1, c.time[mid] + 100, {}); },
         {Invariant::inserted}},
        {"another's sample at a Time of ours",
         true,
         [&](Converted& c) {
             std::copy_n(p.ref.others.begin()->begin(), kValues, c.values.begin() + mid * kValues);
             c.log += lost_line;
         },
         {Invariant::inserted}},
        {"the information one sample short", false, [](Converted& c) { c.info_count -= 1; }, {Invariant::information}},
        {"the information's last sample early",
         false,
         [](Converted& c) { c.info_last -= 7812; },
         {Invariant::information}},
        {"a press the search misses", false, [](Converted& c) { c.button_found.pop_back(); }, {Invariant::buttons}},
        {"refused", false, [](Converted& c) { c.status = WMTK_FILE_ERROR; }, {Invariant::refused}},
    };
    for (const Doctored& d : cases) {
        SCOPED_TRACE(d.name);
        Transformed t;
        t.kept.assign(p.ours.data_sectors(), true);
        if (d.sector_hit) t.kept[hit] = false, t.order_only = false;
        Converted got = clean;
        d.doctor(got);
        const Broken b = check(p.ours, p.ref, t, got);
        for (int i = 0; i < kInvariants; ++i)
            EXPECT_EQ(b.broken[i], std::count(d.broken.begin(), d.broken.end(), static_cast<Invariant>(i)) == 1)
                << invariant_name(static_cast<Invariant>(i)) << "\n"
                << b.why;
    }
}

// After a break the second generation's field is still held to the clean one (it is each sample's
// own reading), its orientation is not (the tracker carries its state across the break): a
// conversion that lost a hit sector's samples and said so, then one value changed after the gap.
TEST(PropertyReorderings, SecondGenerationFieldHeldAfterABreak) {
    Runner runner({spec("v2 128 Hz 10 s", G::second, 128, 1280)});
    const Prepared& p = runner.prepared(0);
    ASSERT_EQ(p.ref.fault, "");
    const Converted& clean = p.ref.clean;
    const std::size_t hit = p.ours.data_sectors() / 2;
    const std::vector<int>& lost = p.ours.sectors[hit];
    const uint64_t offset = clean.time.back() - p.ours.time.back();
    const auto row_of = [&](int sample) {
        const uint64_t at = p.ours.time[static_cast<std::size_t>(sample)] + offset;
        return static_cast<std::size_t>(std::lower_bound(clean.time.begin(), clean.time.end(), at) -
                                        clean.time.begin());
    };
    const auto from = static_cast<std::ptrdiff_t>(row_of(lost.front()));
    const auto n = static_cast<std::ptrdiff_t>(lost.size());
    ASSERT_EQ(row_of(lost.back()), static_cast<std::size_t>(from + n - 1));
    Transformed t;
    t.kept.assign(p.ours.data_sectors(), true);
    t.kept[hit] = false, t.order_only = false;
    for (const auto& [column, broken] : {std::pair{1, true}, std::pair{4, false}}) {  // field y, orientation x
        SCOPED_TRACE(column);
        Converted got = clean;
        got.time.erase(got.time.begin() + from, got.time.begin() + from + n);
        got.values.erase(got.values.begin() + from * kValues, got.values.begin() + (from + n) * kValues);
        got.tracked.erase(got.tracked.begin() + from * kTracked, got.tracked.begin() + (from + n) * kTracked);
        got.info_count -= n;
        got.log += "Recording '" + clean.raw + "': " + std::to_string(n) + " samples lost\n";
        got.tracked[static_cast<std::size_t>(from + 10) * kTracked + static_cast<std::size_t>(column)] += 1e-6;
        const Broken b = check(p.ours, p.ref, t, got);
        for (int i = 0; i < kInvariants; ++i)
            EXPECT_EQ(b.broken[i], broken && static_cast<Invariant>(i) == Invariant::tracked)
                << invariant_name(static_cast<Invariant>(i)) << "\n"
                << b.why;
    }
}

TEST(PropertyReorderings, FixedSeedsKeepEveryInvariant) {
    Runner runner(suite_recordings());
    const Table table = run_cases(runner, 300, 1, kSuiteKinds, kSuiteChanges, false);
    EXPECT_EQ(table.failures, 0) << table.text();
    EXPECT_TRUE(table.unusable.empty()) << table.text();
}

// Chosen cases beyond the random recordings: a recording, the rows its clean conversion must
// hold, and single changes of it (a kind, and the seed that draws the change). A day's pause,
// which the second generation bridges with a day of rows (1,728,000 at 20 Hz, the lowest output
// rate): five conversions of 1.7 M rows read back whole, 0.5 GB and 25 s of processor time, most
// of it the first touches of the rows' memory. Joined on after it, a recording an hour later lies
// in its pause: both are converted at their times, the bridge around the later one.
TEST(PropertyReorderings, ChosenCasesKeepEveryInvariant) {
    struct Chosen {
        RecordingSpec spec;
        std::size_t rows;
        std::vector<std::pair<Kind, uint64_t>> changes;
    };
    const Chosen cases[] = {
        {spec("v2 20 Hz a day's pause", G::second, 20, 400, {{E::pause, 200, 86'400 * kS}}),
         400 + 86'400 * 20 + 1,  // the samples, a day of rows, and the grid's row before the first
         {{Kind::reverse, 1}, {Kind::remove, 1}, {Kind::join_after, 1}, {Kind::join_before, 1}}},
        // Clusters moved or reversed across a resynchronisation or a restart: the runs out of the
        // file's order carry the other side's offset, unlike their neighbours in the file, yet
        // continue the recording elsewhere.
        {spec("v2 128 Hz resync", G::second, 128, 1280, {{E::resync, 700, 2 * kS}}),
         1280 + 1,
         {{Kind::move, 3}, {Kind::reverse, 20}}},
        {spec("v2 128 Hz restart", G::second, 128, 1280, {{E::restart, 700, 1'100'000}}),
         1280 + 1,
         {{Kind::move, 3}, {Kind::reverse, 20}}},
    };
    for (const Chosen& c : cases) {
        SCOPED_TRACE(c.spec.name);
        const bool inserts = std::any_of(c.changes.begin(), c.changes.end(),
                                         [](const std::pair<Kind, uint64_t>& k) { return other_of(k.first) >= 0; });
        Runner runner({c.spec}, inserts);
        ASSERT_EQ(runner.prepared(0).ref.fault, "");
        EXPECT_EQ(runner.prepared(0).ref.clean.time.size(), c.rows);
        for (const auto& [kind, seed] : c.changes) {
            Transformed t;
            const Broken b = runner.run(0, seed, {kind}, 1, &t);
            EXPECT_FALSE(b.any()) << t.description << "\n" << b.why;
        }
    }
}

// The kinds of change and the most changes a case of the long run draws, as the environment sets them.
std::vector<Kind> kinds_from_env() {
    const std::string chosen = env("WMTK_PROPERTY_KINDS", "all");
    if (chosen == "suite") return kSuiteKinds;
    std::vector<Kind> kinds;
    std::istringstream numbers(chosen == "all" ? "" : chosen);
    for (std::string k; std::getline(numbers, k, ',');) kinds.push_back(static_cast<Kind>(std::stoi(k) % kKinds));
    return kinds;
}
int changes_from_env() {
    return std::atoi(env("WMTK_PROPERTY_CHANGES", env("WMTK_PROPERTY_KINDS", "all") == "suite" ? "1" : "4").c_str());
}

// The recordings of the generation the environment names (both when it names none).
std::vector<RecordingSpec> of_generation_from_env(std::vector<RecordingSpec> specs) {
    const std::string g = env("WMTK_PROPERTY_GENERATION", "");
    if (g != "1" && g != "2") return specs;
    std::erase_if(specs, [&](const RecordingSpec& s) { return s.generation != (g == "1" ? G::first : G::second); });
    return specs;
}

TEST(PropertyReorderings, DISABLED_LongRun) {
    const std::string recordings = env("WMTK_PROPERTY_RECORDINGS", "long");
    Runner runner(of_generation_from_env(recordings == "suite"   ? suite_recordings()
                                         : recordings == "short" ? short_recordings()
                                                                 : long_recordings()));
    const int cases = std::atoi(env("WMTK_PROPERTY_CASES", "20000").c_str());
    const uint64_t seed = std::strtoull(env("WMTK_PROPERTY_SEED", "1").c_str(), nullptr, 10);
    const std::vector<Kind> kinds = kinds_from_env();
    const int most = changes_from_env();
    const Table table = run_cases(runner, cases, seed, kinds, most, env("WMTK_PROPERTY_LIST", "0") == "1");
    std::printf("%s", table.text().c_str());
    EXPECT_EQ(table.failures, 0);
    EXPECT_TRUE(table.unusable.empty());
}

// Cases of the long run again, each named "<recording>:<seed>" as its table names it; several
// are separated by ';'.
TEST(PropertyReorderings, DISABLED_Reproduce) {
    const std::string chosen = env("WMTK_PROPERTY_CASE", "");
    ASSERT_NE(chosen.rfind(':'), std::string::npos) << "set WMTK_PROPERTY_CASE=\"<recording>:<seed>\"";
    Runner runner(long_recordings());
    std::size_t from = 0;
    while (from < chosen.size()) {
        const std::size_t end = std::min(chosen.find(';', from), chosen.size());
        const std::string which = chosen.substr(from, end - from);
        from = end + 1;
        const std::size_t colon = which.rfind(':');
        ASSERT_NE(colon, std::string::npos) << "no seed in \"" << which << "\"";
        std::size_t r = 0;
        while (r < runner.specs().size() && runner.specs()[r].name != which.substr(0, colon)) ++r;
        ASSERT_LT(r, runner.specs().size()) << "no recording " << which.substr(0, colon);
        Transformed t;
        const Broken b = runner.run(r, std::strtoull(which.c_str() + colon + 1, nullptr, 10), kinds_from_env(),
                                    changes_from_env(), &t);
        EXPECT_FALSE(b.any()) << which << ": " << t.description << "\n" << b.why;
        if (const std::string save = env("WMTK_PROPERTY_SAVE", ""); !save.empty()) {
            std::string name = which;
            std::replace_if(
                name.begin(), name.end(), [](char c) { return c == ' ' || c == ':' || c == '/'; }, '_');
            const std::string path = save + "/" + name + ".raw";
            std::FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr) << "cannot write " << path;
            const bool written = std::fwrite(t.bytes.data(), 1, t.bytes.size(), f) == t.bytes.size();
            EXPECT_TRUE(std::fclose(f) == 0 && written) << "cannot write " << path;
        }
    }
}

}  // namespace
}  // namespace property_test
