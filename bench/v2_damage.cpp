// How far damage to a second-generation recording moves its converted samples. Four bytes set to
// 0x55 at every fourth offset of four 1 KiB windows of the examples' sample recording: each
// damaged copy is converted to HDF5 through the conversion run, and its rows are matched by Time
// to the clean conversion's rows (times within 1 us match: the grid truncates to whole
// microseconds). A row differs when its sensor values (acceleration, rate, field, pressure,
// temperature) are not those of the clean row at its time, and has moved when they are those of
// another clean row instead, or lie between two other consecutive clean rows (a move by more than
// one row that is not a whole number of rows). A row at a time the clean conversion has no row at
// is unmatched (a damage that shifts or stretches the whole output unmatches every row). Reported:
// the damages, the conversions that failed, the damages that move more than 32 rows and the most
// rows one damage moves (with its offset), and the same for rows displaced (moved or unmatched).
//
// Settings from the environment: WMTK_BENCH_DAMAGE_RECORDING (the recording, by default
// examples/data/sample_v2.raw of the checkout), WMTK_BENCH_DAMAGE_WINDOWS (the windows' first
// offsets, a negative one counting from the end of the file; "6144,20480,72451,-1024": the
// recording's first samples, windows holding bytes 20520 and 72963, and its last samples),
// WMTK_BENCH_DAMAGE_STEP (4; 1 damages every offset), WMTK_BENCH_DAMAGE_LIST=1 (a line per damage
// that moves or loses rows or fails). One run takes a few minutes. BM_V2HeadBitSweep (below) damages
// one bit of the compressed structures' heads instead, BM_V2SectorSweep whole sectors, and
// BM_V2PieceSweep moves pieces out of their place (sectors removed, swapped, of another recording,
// and the end sectors' sync bits), and counts the clean rows each kind changes or loses in all: two
// swapped sectors are placed at their time, and may change none.
#include <benchmark/benchmark.h>
#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "bench_session.h"
#include "support/raw_conversion.h"

namespace {

constexpr int kWindowBytes = 1024;
constexpr int kMovedLimit = 32;
constexpr double kSameValue = 1e-3;  // below every reading's stored resolution
constexpr std::size_t kValues = 11;
constexpr uint64_t kGridSlackUs = 1;  // rows this close in time are at the same place

struct Rows {
    int status = -1;
    std::vector<uint64_t> time;
    std::vector<double> values;  // kValues per row
};

bool read_doubles(hid_t file, const std::string& path, std::size_t columns, std::size_t rows, std::size_t at,
                  std::vector<double>& values) {
    const hid_t set = H5Dopen2(file, path.c_str(), H5P_DEFAULT);
    if (set < 0) return false;
    std::vector<double> data(rows * columns);
    const bool ok = H5Dread(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, data.data()) >= 0;
    H5Dclose(set);
    for (std::size_t r = 0; ok && r < rows; ++r) {
        for (std::size_t c = 0; c < columns; ++c) values[r * kValues + at + c] = data[r * columns + c];
    }
    return ok;
}

// The first sensor's rows of a converted file.
bool read_rows(const std::string& path, Rows& out) {
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) return false;
    char name[64] = {};
    bool ok = H5Lget_name_by_idx(file, "/Sensors", H5_INDEX_NAME, H5_ITER_INC, 0, name, sizeof name, H5P_DEFAULT) > 0;
    const std::string group = std::string("/Sensors/") + name + "/";
    const hid_t set = ok ? H5Dopen2(file, (group + "Time").c_str(), H5P_DEFAULT) : -1;
    if (set >= 0) {
        const hid_t space = H5Dget_space(set);
        hsize_t rows = 0;
        H5Sget_simple_extent_dims(space, &rows, nullptr);
        H5Sclose(space);
        out.time.resize(rows);
        ok = rows == 0 || H5Dread(set, H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.time.data()) >= 0;
        H5Dclose(set);
        out.values.assign(rows * kValues, 0.0);
        ok = ok && (rows == 0 || (read_doubles(file, group + "Accelerometer", 3, rows, 0, out.values) &&
                                  read_doubles(file, group + "Gyroscope", 3, rows, 3, out.values) &&
                                  read_doubles(file, group + "Magnetometer", 3, rows, 6, out.values) &&
                                  read_doubles(file, group + "Barometer", 1, rows, 9, out.values) &&
                                  read_doubles(file, group + "Temperature", 1, rows, 10, out.values)));
    } else {
        ok = false;
    }
    H5Fclose(file);
    return ok;
}

Rows convert(const std::vector<char>& bytes, const std::string& raw, const std::string& h5) {
    Rows out;
    wmtk_test::write_bytes(raw, bytes);
    std::remove(h5.c_str());
    out.status = wmtk_test::convert_raw_to_hdf(raw, h5);
    if (!read_rows(h5, out)) {
        out.time.clear();
        out.values.clear();
    }
    return out;
}

bool same(const double* a, const double* b) {
    for (std::size_t k = 0; k < kValues; ++k) {
        if (!(std::fabs(a[k] - b[k]) <= kSameValue)) return false;
    }
    return true;
}

// Whether `v` lies on the straight line from row `a` to row `b`, between them: what a row resampled
// between those two samples holds.
bool between(const double* v, const double* a, const double* b) {
    double along = 0, length = 0;
    for (std::size_t k = 0; k < kValues; ++k) {
        if (v[k] < std::min(a[k], b[k]) - kSameValue || v[k] > std::max(a[k], b[k]) + kSameValue) return false;
        along += (v[k] - a[k]) * (b[k] - a[k]);
        length += (b[k] - a[k]) * (b[k] - a[k]);
    }
    const double f = length > 0 ? std::clamp(along / length, 0.0, 1.0) : 0.0;
    for (std::size_t k = 0; k < kValues; ++k) {
        if (!(std::fabs(a[k] + f * (b[k] - a[k]) - v[k]) <= kSameValue)) return false;
    }
    return true;
}

struct Comparison {
    int differ = 0;
    int moved = 0;
    int unmatched = 0;  // rows at times the clean conversion has no row at
    int lost = 0;       // clean rows the damaged conversion has no row for
};

Comparison compare(const Rows& clean, const Rows& damaged) {
    Comparison c;
    const std::size_t n = clean.time.size();
    for (std::size_t i = 0; i < damaged.time.size(); ++i) {
        // The grid's times are whole microseconds, truncated: a grid that starts half a microsecond
        // apart (a span that starts a whole number of intervals apart) puts rows 1 us apart.
        const uint64_t t = damaged.time[i];
        const auto at = std::lower_bound(clean.time.begin(), clean.time.end(), t - std::min<uint64_t>(t, kGridSlackUs));
        if (at == clean.time.end() || *at > t + kGridSlackUs) {
            ++c.unmatched;
            continue;
        }
        const auto j = static_cast<std::size_t>(at - clean.time.begin());
        const double* row = &damaged.values[i * kValues];
        if (same(row, &clean.values[j * kValues])) continue;
        ++c.differ;
        // Another row's values, or values between two other consecutive rows (a move by a part of
        // a row more than one row).
        for (std::size_t k = 0; k + 1 < n; ++k) {
            if (k + 1 != j && k != j && between(row, &clean.values[k * kValues], &clean.values[(k + 1) * kValues])) {
                ++c.moved;
                break;
            }
        }
    }
    const int matched = static_cast<int>(damaged.time.size()) - c.unmatched;
    c.lost = std::max(0, static_cast<int>(n) - matched);
    return c;
}

std::vector<long> windows() {
    const char* text = std::getenv("WMTK_BENCH_DAMAGE_WINDOWS");
    std::stringstream s(text != nullptr ? text : "6144,20480,72451,-1024");
    std::vector<long> out;
    for (std::string item; std::getline(s, item, ',');) out.push_back(std::atol(item.c_str()));
    return out;
}

// The recording a sweep damages (WMTK_BENCH_DAMAGE_RECORDING, or the examples' sample recording);
// empty, with the benchmark skipped, when it cannot be read.
std::vector<char> sweep_recording(benchmark::State& state) {
    const char* given = std::getenv("WMTK_BENCH_DAMAGE_RECORDING");
    const std::string path = given != nullptr ? given : WMTK_TEST_DATA_DIR "/../../examples/data/sample_v2.raw";
    std::ifstream in(path, std::ios::binary);
    std::vector<char> recording((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (recording.empty()) state.SkipWithError(("cannot read " + path).c_str());
    return recording;
}

// WMTK_BENCH_DAMAGE_LIST=1: a line per damage that moves rows or fails.
bool list_damages() {
    const char* list_text = std::getenv("WMTK_BENCH_DAMAGE_LIST");
    return list_text != nullptr && std::string(list_text) == "1";
}

// The files a sweep converts through, removed when it ends; the library and HDF5 are quiet
// meanwhile.
struct Scratch {
    std::string raw, h5;

    explicit Scratch(const std::string& name)
        : raw(wmtk_bench::session_scratch("wmtk_bench_", name + ".raw")),
          h5(wmtk_bench::session_scratch("wmtk_bench_", name + ".h5")) {
        wmtk_set_log_level(WMTK_LL_NONE);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~Scratch() {
        std::remove(raw.c_str());
        std::remove(h5.c_str());
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    Rows convert(const std::vector<char>& bytes) const { return ::convert(bytes, raw, h5); }
    // The rows of the undamaged recording, into *out; false, with the benchmark skipped, when it
    // does not convert.
    bool clean(benchmark::State& state, const std::vector<char>& recording, Rows* out) const {
        *out = convert(recording);
        if (out->status == 0 && !out->time.empty()) return true;
        state.SkipWithError("the clean recording does not convert");
        return false;
    }
};

void BM_V2DamageSweep(benchmark::State& state) {
    const std::vector<char> recording = sweep_recording(state);
    if (recording.empty()) return;
    const int step = wmtk_bench::session_env_int("WMTK_BENCH_DAMAGE_STEP", 4);
    const bool list = list_damages();
    const Scratch files("damaged");
    for (auto _ : state) {
        Rows clean;
        if (!files.clean(state, recording, &clean)) break;
        int damages = 0, failed = 0, over = 0, max_moved = 0, differing = 0, losing = 0;
        int displaced_over = 0, max_displaced = 0;
        long worst = -1, worst_displaced = -1;
        for (const long window : windows()) {
            const long first = window < 0 ? static_cast<long>(recording.size()) + window : window;
            for (long offset = first; offset < first + kWindowBytes; offset += step) {
                if (offset < 0 || offset + 4 > static_cast<long>(recording.size())) continue;
                std::vector<char> bytes = recording;
                std::fill_n(bytes.begin() + offset, 4, static_cast<char>(0x55));
                const Rows damaged = files.convert(bytes);
                const Comparison c = compare(clean, damaged);
                ++damages;
                failed += damaged.status != 0;
                over += c.moved > kMovedLimit;
                differing += c.differ > 0;
                losing += c.lost > 0;
                if (c.moved > max_moved) max_moved = c.moved, worst = offset;
                const int displaced = c.moved + c.unmatched;
                displaced_over += displaced > kMovedLimit;
                if (displaced > max_displaced) max_displaced = displaced, worst_displaced = offset;
                if (list && (c.moved > 0 || c.unmatched > 0 || c.lost > 0 || damaged.status != 0)) {
                    std::printf("bytes %ld-%ld: status %d, %zu rows, %d differ, %d moved, %d unmatched, %d lost\n",
                                offset, offset + 3, damaged.status, damaged.time.size(), c.differ, c.moved, c.unmatched,
                                c.lost);
                }
            }
        }
        std::printf(
            "%d damages: %d failed, %d move rows over %d, most rows moved %d (bytes %ld-%ld); %d change rows, %d "
            "lose rows\n",
            damages, failed, over, kMovedLimit, max_moved, worst, worst + 3, differing, losing);
        std::printf("%d damages displace rows (moved or unmatched) over %d, most rows displaced %d (bytes %ld-%ld)\n",
                    displaced_over, kMovedLimit, max_displaced, worst_displaced, worst_displaced + 3);
        state.counters["damages"] = damages;
        state.counters["failed"] = failed;
        state.counters["moving_over_32"] = over;
        state.counters["max_rows_moved"] = max_moved;
        state.counters["displacing_over_32"] = displaced_over;
        state.counters["max_rows_displaced"] = max_displaced;
    }
}
BENCHMARK(BM_V2DamageSweep)->Iterations(1)->Unit(benchmark::kSecond);

// The offsets of the compressed structures (type 13) of the recording's data, walked from byte
// 6144 by their sizes (a size of 0 or above 512 steps to the next 512-byte boundary).
std::vector<long> compressed_structures(const std::vector<char>& recording) {
    std::vector<long> out;
    const auto size = static_cast<long>(recording.size());
    for (long p = 6144; p + 4 <= size;) {
        const auto byte = [&](long at) { return static_cast<unsigned>(static_cast<unsigned char>(recording[at])); };
        const unsigned length = byte(p) | byte(p + 1) << 8;
        if (length == 0 || length > 512) {
            p = (p / 512 + 1) * 512;
            continue;
        }
        if (byte(p + 2) == 13) out.push_back(p);
        p += length;
    }
    return out;
}

// Bit 5 of each of the 27 head bytes (bytes 16 to 42: start times, nominal step, count, reading
// types) of every tenth compressed structure, one file each. A damage moves a row outside its
// structure when it displaces (moves or unmatches) more rows than the structure holds samples (13).
// WMTK_BENCH_DAMAGE_LIST=1 lists the damages that do, and those that fail.
void BM_V2HeadBitSweep(benchmark::State& state) {
    const std::vector<char> recording = sweep_recording(state);
    if (recording.empty()) return;
    const bool list = list_damages();
    const Scratch files("head_bit");
    constexpr int kStructureSamples = 13;
    for (auto _ : state) {
        Rows clean;
        if (!files.clean(state, recording, &clean)) break;
        const std::vector<long> all = compressed_structures(recording);
        int structures = 0, damages = 0, failed = 0, outside = 0, max_displaced = 0;
        long worst = -1;
        for (std::size_t k = 0; k < all.size(); k += 10) {
            ++structures;
            for (long at = all[k] + 16; at < all[k] + 43; ++at) {
                std::vector<char> bytes = recording;
                bytes[static_cast<std::size_t>(at)] = static_cast<char>(bytes[static_cast<std::size_t>(at)] ^ 0x20);
                const Rows damaged = files.convert(bytes);
                const Comparison c = compare(clean, damaged);
                const int displaced = c.moved + c.unmatched;
                ++damages;
                failed += damaged.status != 0;
                outside += displaced > kStructureSamples;
                if (displaced > max_displaced) max_displaced = displaced, worst = at;
                if (list && (displaced > kStructureSamples || damaged.status != 0)) {
                    std::printf("structure %ld, byte %ld: status %d, %zu rows, %d moved, %d unmatched, %d lost\n",
                                all[k], at, damaged.status, damaged.time.size(), c.moved, c.unmatched, c.lost);
                }
            }
        }
        std::printf(
            "bit 5 of the head bytes of %d compressed structures (%d damages): %d failed, %d displace rows outside "
            "their structure (over %d), most rows displaced %d (byte %ld)\n",
            structures, damages, failed, outside, kStructureSamples, max_displaced, worst);
        state.counters["damages"] = damages;
        state.counters["failed"] = failed;
        state.counters["outside_structure"] = outside;
        state.counters["max_rows_displaced"] = max_displaced;
    }
}
BENCHMARK(BM_V2HeadBitSweep)->Iterations(1)->Unit(benchmark::kSecond);

// ---------------------------------------------------------------------------------------------
// Whole sectors: every sector from the first data sector on set to 0x00, set to 0xFF, and written
// twice (a copy of it inserted after it). A damage is confined when the clean rows it changes
// (lost, or at their time with other values) form one run no longer than a sector's samples can
// fill (two compressed structures of 13 samples, and the row resampled on either side); a
// conversion that moves no row has no row moved or unmatched.

constexpr std::size_t kSector = 512;
constexpr long kFirstDataSector = 12;
constexpr int kSectorRows = 2 * 13 + 2;

// The clean rows a damaged conversion changes: their first and last index and their count.
struct Changed {
    long first = -1, last = -1;
    int count = 0;
};

Changed changed_rows(const Rows& clean, const Rows& damaged) {
    Changed c;
    for (std::size_t j = 0; j < clean.time.size(); ++j) {
        const uint64_t t = clean.time[j];
        const auto at =
            std::lower_bound(damaged.time.begin(), damaged.time.end(), t - std::min<uint64_t>(t, kGridSlackUs));
        const bool kept = at != damaged.time.end() && *at <= t + kGridSlackUs &&
                          same(&clean.values[j * kValues],
                               &damaged.values[static_cast<std::size_t>(at - damaged.time.begin()) * kValues]);
        if (kept) continue;
        if (c.first < 0) c.first = static_cast<long>(j);
        c.last = static_cast<long>(j);
        ++c.count;
    }
    return c;
}

struct SectorSweep {
    const char* name;
    int damages = 0, failed = 0, outside = 0, moving = 0, widest = 0;
    long widest_sector = -1;
};

void BM_V2SectorSweep(benchmark::State& state) {
    const std::vector<char> recording = sweep_recording(state);
    if (recording.empty()) return;
    if (recording.size() < (kFirstDataSector + 1) * kSector) {
        state.SkipWithError("the recording holds no data sector");
        return;
    }
    const bool list = list_damages();
    const Scratch files("sector");
    const long sectors = static_cast<long>(recording.size() / kSector);
    for (auto _ : state) {
        Rows clean;
        if (!files.clean(state, recording, &clean)) break;
        SectorSweep sweeps[] = {{"set to 0x00"}, {"set to 0xFF"}, {"written twice"}};
        for (int kind = 0; kind < 3; ++kind) {
            SectorSweep& w = sweeps[kind];
            for (long sector = kFirstDataSector; sector < sectors; ++sector) {
                std::vector<char> bytes = recording;
                const auto at = bytes.begin() + sector * static_cast<long>(kSector);
                if (kind < 2) {
                    std::fill_n(at, kSector, static_cast<char>(kind == 0 ? 0x00 : 0xFF));
                } else {
                    const std::vector<char> copy(at, at + static_cast<long>(kSector));
                    bytes.insert(at + static_cast<long>(kSector), copy.begin(), copy.end());
                }
                const Rows damaged = files.convert(bytes);
                const Comparison c = compare(clean, damaged);
                const Changed changed = changed_rows(clean, damaged);
                const int run = changed.count > 0 ? static_cast<int>(changed.last - changed.first + 1) : 0;
                const bool moves = c.moved > 0 || c.unmatched > 0;
                // Written twice loses nothing: every change moves a row.
                const bool out = damaged.status != 0 || run > kSectorRows || (kind == 2 && changed.count > 0);
                ++w.damages;
                w.failed += damaged.status != 0;
                w.outside += out;
                w.moving += moves;
                if (run > w.widest) w.widest = run, w.widest_sector = sector;
                if (list && (out || moves)) {
                    std::printf(
                        "%s, sector %ld: status %d, %zu rows, %d changed (rows %ld-%ld), %d moved, %d unmatched\n",
                        w.name, sector, damaged.status, damaged.time.size(), changed.count, changed.first, changed.last,
                        c.moved, c.unmatched);
                }
            }
            std::printf(
                "sectors %ld-%ld %s: %d damages, %d refused, %d change rows beyond their sector (a run over %d "
                "rows, or any row for a sector written twice), %d move rows (moved or unmatched), widest run of "
                "changed rows %d (sector %ld)\n",
                kFirstDataSector, sectors - 1, w.name, w.damages, w.failed, w.outside, kSectorRows, w.moving, w.widest,
                w.widest_sector);
            state.counters[std::string(w.name) + " refused"] = w.failed;
            state.counters[std::string(w.name) + " beyond"] = w.outside;
        }
    }
}
BENCHMARK(BM_V2SectorSweep)->Iterations(1)->Unit(benchmark::kSecond);

// ---------------------------------------------------------------------------------------------
// Pieces out of their place: every sector from the first data sector on removed (cut out), every
// pair of adjacent sectors swapped, the sector at every 4th place and the last replaced by the same
// sector of a recording an hour later (both clocks of its compressed structures moved), and each
// bit of the first structure's sync time in the first and the last data sector. A damage is
// confined when the clean rows it changes form one run no longer than the sectors it hit can fill;
// besides, a conversion may not be refused, put a row at a time the clean conversion lacks outside
// that run, or put two rows out of order.

struct PieceSweep {
    const char* name;
    int damages = 0, refused = 0, beyond = 0, strange = 0, backwards = 0, widest = 0;
    long widest_at = -1;
    long changed = 0;  // clean rows missing or changed, over all damages converted
    int changing = 0;  // damages converted that change or lose any row
};

// The first compressed structure at or after byte `from`, or -1.
long first_structure_from(const std::vector<long>& all, long from) {
    const auto it = std::lower_bound(all.begin(), all.end(), from);
    return it == all.end() ? -1 : *it;
}

void add_to(std::vector<char>& b, long at, uint64_t v) {
    uint64_t x = 0;
    for (int k = 7; k >= 0; --k) x = x << 8 | static_cast<unsigned char>(b[static_cast<std::size_t>(at + k)]);
    x += v;
    for (int k = 0; k < 8; ++k) b[static_cast<std::size_t>(at + k)] = static_cast<char>(x >> (8 * k));
}

void judge(PieceSweep& w, const Rows& clean, const Rows& damaged, int allowed, long at, bool list) {
    const Changed changed = changed_rows(clean, damaged);
    const int run = changed.count > 0 ? static_cast<int>(changed.last - changed.first + 1) : 0;
    // Rows at times the clean conversion lacks, outside the changed run's times.
    int strange = 0, backwards = 0;
    const uint64_t from = changed.count > 0 ? clean.time[static_cast<std::size_t>(changed.first)] : 0;
    const uint64_t to = changed.count > 0 ? clean.time[static_cast<std::size_t>(changed.last)] : 0;
    for (std::size_t r = 0; r < damaged.time.size(); ++r) {
        const uint64_t t = damaged.time[r];
        if (r > 0 && t <= damaged.time[r - 1]) ++backwards;
        const auto it = std::lower_bound(clean.time.begin(), clean.time.end(), t - std::min<uint64_t>(t, kGridSlackUs));
        const bool known = it != clean.time.end() && *it <= t + kGridSlackUs;
        if (!known && (changed.count == 0 || t < from || t > to)) ++strange;
    }
    ++w.damages;
    w.refused += damaged.status != 0;
    if (damaged.status == 0) {
        w.changed += changed.count;
        w.changing += changed.count > 0;
    }
    const bool out = damaged.status == 0 && run > allowed;
    w.beyond += out;
    w.strange += damaged.status == 0 && strange > 0;
    w.backwards += damaged.status == 0 && backwards > 0;
    if (run > w.widest) w.widest = run, w.widest_at = at;
    if (list && (damaged.status != 0 || out || strange > 0 || backwards > 0)) {
        std::printf("%s at %ld: status %d, %zu rows, %d changed (rows %ld-%ld), %d at strange times, %d back\n", w.name,
                    at, damaged.status, damaged.time.size(), changed.count, changed.first, changed.last, strange,
                    backwards);
    }
}

void report(benchmark::State& state, const PieceSweep& w, int allowed) {
    std::printf(
        "%s: %d damages, %d refused, %d change rows beyond what they hit (a run over %d rows), %d put rows at times "
        "the clean conversion lacks, %d put rows out of order, widest run of changed rows %d (at %ld); %d change "
        "or lose rows, %ld clean rows changed or lost in all\n",
        w.name, w.damages, w.refused, w.beyond, allowed, w.strange, w.backwards, w.widest, w.widest_at, w.changing,
        w.changed);
    state.counters[std::string(w.name) + " refused"] = w.refused;
    state.counters[std::string(w.name) + " beyond"] = w.beyond;
    state.counters[std::string(w.name) + " strange"] = w.strange;
    state.counters[std::string(w.name) + " rows changed"] = static_cast<double>(w.changed);
}

void BM_V2PieceSweep(benchmark::State& state) {
    const std::vector<char> recording = sweep_recording(state);
    if (recording.empty()) return;
    const bool list = list_damages();
    const Scratch files("piece");
    const long sectors = static_cast<long>(recording.size() / kSector);
    const auto sector_at = [](long s) { return s * static_cast<long>(kSector); };
    for (auto _ : state) {
        Rows clean;
        if (!files.clean(state, recording, &clean)) break;
        const std::vector<long> all = compressed_structures(recording);
        PieceSweep removed{"sector removed"}, swapped{"adjacent sectors swapped"};
        PieceSweep foreign{"sector of a recording an hour later"}, bits{"a bit of an end sector's sync time"};
        for (long sector = kFirstDataSector; sector < sectors; ++sector) {
            std::vector<char> bytes = recording;
            bytes.erase(bytes.begin() + sector_at(sector), bytes.begin() + sector_at(sector + 1));
            judge(removed, clean, files.convert(bytes), kSectorRows, sector, list);
        }
        for (long sector = kFirstDataSector; sector + 1 < sectors; ++sector) {
            std::vector<char> bytes = recording;
            std::swap_ranges(bytes.begin() + sector_at(sector), bytes.begin() + sector_at(sector + 1),
                             bytes.begin() + sector_at(sector + 1));
            judge(swapped, clean, files.convert(bytes), 0, sector, list);
        }
        std::vector<long> places;
        for (long sector = kFirstDataSector; sector + 1 < sectors; sector += 4) places.push_back(sector);
        places.push_back(sectors - 1);
        for (const long sector : places) {
            std::vector<char> bytes = recording;
            for (const long at : all) {
                if (at < sector_at(sector) || at >= sector_at(sector + 1)) continue;
                add_to(bytes, at + 16, 3'600'000'000u);
                add_to(bytes, at + 24, 3'600'000'000u);
            }
            judge(foreign, clean, files.convert(bytes), kSectorRows, sector, list);
        }
        for (const long sector : {kFirstDataSector, sectors - 1}) {
            const long at = first_structure_from(all, sector_at(sector));
            if (at < 0) continue;
            for (int bit = 0; bit < 64; ++bit) {
                std::vector<char> bytes = recording;
                bytes[static_cast<std::size_t>(at + 16 + bit / 8)] ^= static_cast<char>(1 << (bit % 8));
                judge(bits, clean, files.convert(bytes), kSectorRows, at * 100 + bit, list);
            }
        }
        report(state, removed, kSectorRows);
        report(state, swapped, 0);
        report(state, foreign, kSectorRows);
        report(state, bits, kSectorRows);
    }
}
BENCHMARK(BM_V2PieceSweep)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
