// What damage to a first-generation recording costs. Sweeps over the examples' recording (146
// blocks: 12 leading, 134 DATA blocks), each damaged copy converted to HDF5 with the defaults
// through the conversion run and its rows matched by Time to the clean conversion's rows:
//   - sectors: every 512-byte block set to 0x00 and to 0xFF (292 files);
//   - twice: every DATA block written twice in a row (134 files);
//   - bytes: four bytes set to 0x55 at every fourth offset of bytes 15696-16719, 31392-32415 and
//     46344-47367 (768 files);
//   - removed: every DATA block cut out of the file (134 files; the first and the last removed
//     leave nothing to see and need no line);
//   - swapped: every pair of adjacent DATA blocks swapped (133 files; the block out of the file's
//     order is placed at its time: most rows lost 0, earlier 48);
//   - foreign: every fourth DATA block from block 12 on and the last replaced by the block 67
//     blocks on (wrapping round the DATA blocks), as it stands and with its sync an hour earlier
//     and later: a block of another place, or of another recording of the sensor (105 files);
//   - bits: one bit of the first and of the last DATA block's sync flipped, at 128 Hz and in the
//     recording made a 20 Hz one (its syncs 128 counts a step), where bits 7 and up are whole
//     steps (256 files);
//   - pairs: every pair of DATA blocks 2 to 16 apart swapped (1,890 files);
//   - tails: runs of 2 to 64 blocks at either end an hour away, a later recording's (126 files);
//   - clusters: 8 blocks at every 8th block swapped with the 8 after them, and moved after the
//     last DATA block (31 files).
// A damage hits the blocks it touches (none for a block written twice). Counted per sweep, as the
// faults the kit must not commit:
//   - kept: status 0 with a clean row outside the hit blocks missing or its values changed
//     (acceleration, rate and temperature, to 1e-6 relative);
//   - order: a Time repeated or going back;
//   - foreign: a row at a Time the clean conversion lacks, outside the hit blocks' span;
//   - empty: status 0 and no row;
//   - silent: rows lost (any clean row missing) that the lines naming the file do not name: the
//     samples they say lost or missing ("N samples lost", the information line "N samples (sync
//     A to B) are missing" and the one that sums such lines past the first few, "N samples are
//     missing in K more gaps ...", the blocks ignored at the end and what each may have held, the samples
//     of a cut last block that are not whole) add up to fewer than the rows lost. The conversions
//     log at information level, so that the gap line is seen;
//   - refused: a non-zero status although every leading block (0 to 11) reads;
// and, as figures, the refusals in all, the rows lost at most and the largest change of the field
// in a kept row: the magnetometer's ring and set/reset filter carry every sample into the rows
// after it, so a lost or changed sample moves the field of later rows (the filter starts again
// where samples do not follow on).
//
// Settings from the environment: WMTK_BENCH_DAMAGE_RECORDING (the recording, by default
// examples/data/sample_v1.raw of the checkout), WMTK_BENCH_DAMAGE_LIST=1 (a line per damage that
// commits a fault). One run takes about four minutes.
#include <benchmark/benchmark.h>
#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "bench_session.h"
#include "support/raw_conversion.h"

namespace {

constexpr std::size_t kV1Values = 10;
constexpr std::size_t kV1Field = 6;
constexpr long kV1Block = 512;
constexpr long kV1Leading = 12;

struct V1Rows {
    int status = -1;
    std::vector<uint64_t> time;
    std::vector<double> values;  // kV1Values per row
    std::string log;
};

std::vector<double> read_set(hid_t file, const std::string& path) {
    std::vector<double> out;
    const hid_t set = H5Dopen2(file, path.c_str(), H5P_DEFAULT);
    if (set < 0) return out;
    const hid_t space = H5Dget_space(set);
    out.resize(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
    H5Sclose(space);
    if (!out.empty() && H5Dread(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()) < 0) out.clear();
    H5Dclose(set);
    return out;
}

// The first sensor group of a first-generation output: /<case id>/Time and its calibrated values.
bool read_v1_rows(const std::string& path, V1Rows& out) {
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) return false;
    bool ok = false;
    for (hsize_t i = 0; !ok; ++i) {
        char name[128] = {};
        if (H5Lget_name_by_idx(file, "/", H5_INDEX_NAME, H5_ITER_INC, i, name, sizeof name, H5P_DEFAULT) <= 0) break;
        const std::string group = std::string("/") + name + "/";
        const hid_t set = H5Dopen2(file, (group + "Time").c_str(), H5P_DEFAULT);
        if (set < 0) continue;
        const hid_t space = H5Dget_space(set);
        out.time.resize(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
        H5Sclose(space);
        ok = out.time.empty() || H5Dread(set, H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.time.data()) >= 0;
        H5Dclose(set);
        const std::size_t n = out.time.size();
        out.values.assign(n * kV1Values, 0.0);
        const std::pair<const char*, std::size_t> sets[] = {{"Calibrated/Accelerometers", 3},
                                                            {"Calibrated/Gyroscopes", 3},
                                                            {"Calibrated/Magnetometers", 3},
                                                            {"Calibrated/Temperature", 1}};
        std::size_t at = 0;
        for (const auto& [set_name, columns] : sets) {
            const std::vector<double> v = read_set(file, group + set_name);
            ok = ok && v.size() == n * columns;
            for (std::size_t r = 0; ok && r < n; ++r) {
                for (std::size_t c = 0; c < columns; ++c) out.values[r * kV1Values + at + c] = v[r * columns + c];
            }
            at += columns;
        }
    }
    H5Fclose(file);
    return ok;
}

V1Rows convert_v1(const std::vector<char>& bytes, const std::string& raw, const std::string& h5,
                  const std::string& log) {
    V1Rows out;
    wmtk_test::write_bytes(raw, bytes);
    std::remove(h5.c_str());
    std::remove(log.c_str());
    wmtk_set_log_file(log.c_str());
    out.status = wmtk_test::convert_raw_to_hdf(raw, h5);
    wmtk_close_log_file();
    std::ifstream l(log);
    out.log.assign(std::istreambuf_iterator<char>(l), std::istreambuf_iterator<char>());
    if (out.status != 0 || !read_v1_rows(h5, out)) {
        out.time.clear();
        out.values.clear();
    }
    return out;
}

// The values but the field, which the dechop filter and its ring carry from row to row.
bool same_v1(const double* a, const double* b) {
    for (std::size_t k = 0; k < kV1Values; ++k) {
        const bool field = k >= kV1Field && k < kV1Field + 3;
        if (!field && !(std::fabs(a[k] - b[k]) <= 1e-6 * (1.0 + std::fabs(a[k])))) return false;
    }
    return true;
}

struct Faults {
    int files = 0, kept = 0, order = 0, foreign = 0, empty = 0, silent = 0, refused = 0, refusals = 0;
    int most_lost = 0;
    double field = 0;    // the field's largest change in a kept row, uT
    int field_over = 0;  // conversions whose kept rows' field changed by more than 1 uT
    void add(const Faults& o) {
        field = std::max(field, o.field);
        field_over += o.field > 1.0 ? 1 : 0;
        files += o.files, kept += o.kept, order += o.order, foreign += o.foreign, empty += o.empty;
        silent += o.silent, refused += o.refused, refusals += o.refusals;
        most_lost = std::max(most_lost, o.most_lost);
    }
};

// The number right before `at` in `line` (0 when there is none).
uint64_t number_before(const std::string& line, std::size_t at) {
    std::size_t from = at;
    while (from > 0 && line[from - 1] >= '0' && line[from - 1] <= '9') --from;
    return from == at ? 0 : std::stoull(line.substr(from, at - from));
}

// The number right after `what` in `line` (0 when `what` is not there).
uint64_t number_after(const std::string& line, const std::string& what) {
    const std::size_t at = line.find(what);
    if (at == std::string::npos) return 0;
    std::size_t to = at + what.size();
    while (to < line.size() && line[to] >= '0' && line[to] <= '9') ++to;
    return to == at + what.size() ? 0 : std::stoull(line.substr(at + what.size(), to - at - what.size()));
}

// The samples the lines naming `raw` say lost or missing.
uint64_t named_loss(const std::string& log, const std::string& raw) {
    const std::string name = "'" + raw + "'";
    std::istringstream lines(log);
    uint64_t named = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(name) == std::string::npos) continue;
        for (std::size_t at = line.find(" samples lost"); at != std::string::npos;
             at = line.find(" samples lost", at + 1)) {
            named += number_before(line, at);
        }
        const std::size_t gap = line.find(" samples (sync ");
        if (gap != std::string::npos && line.find(") are missing") != std::string::npos) {
            named += number_before(line, gap);
        }
        // The gaps past the first few, summed in one line.
        const std::size_t gaps = line.find(" samples are missing in ");
        if (gaps != std::string::npos) named += number_before(line, gaps);
        const uint64_t held = number_after(line, "may have held up to ");
        const std::size_t ignored = line.find(" blocks after the last DATA block");
        named += ignored != std::string::npos ? held * number_before(line, ignored) : held;
        const std::size_t cut = line.find(" of the ");
        if (line.find("ends in a cut block") != std::string::npos && cut != std::string::npos) {
            const uint64_t whole = number_before(line, cut);
            const uint64_t names = number_after(line, " of the ");
            named += names > whole ? names - whole : 0;
        }
    }
    return named;
}

// One damaged conversion against the clean one; `hit` the clean rows the damage may cost.
Faults judge(const V1Rows& clean, const V1Rows& got, const std::vector<bool>& hit, bool leading_read,
             const std::string& raw, bool need_line) {
    Faults f;
    f.files = 1;
    if (got.status != 0) {
        f.refusals = 1;
        f.refused = leading_read ? 1 : 0;
        return f;
    }
    f.empty = got.time.empty() ? 1 : 0;
    for (std::size_t r = 1; r < got.time.size(); ++r) {
        if (got.time[r] <= got.time[r - 1]) {
            f.order = 1;
            break;
        }
    }
    std::map<uint64_t, std::size_t> at;
    for (std::size_t r = 0; r < got.time.size(); ++r) at.emplace(got.time[r], r);
    uint64_t hit_from = UINT64_MAX, hit_to = 0;
    int lost = 0;
    for (std::size_t r = 0; r < clean.time.size(); ++r) {
        const auto it = at.find(clean.time[r]);
        if (it == at.end()) ++lost;
        if (hit[r]) {
            hit_from = std::min(hit_from, clean.time[r]);
            hit_to = std::max(hit_to, clean.time[r]);
            continue;
        }
        if (it == at.end()) {
            f.kept = 1;
            continue;
        }
        const double* a = &clean.values[r * kV1Values];
        const double* b = &got.values[it->second * kV1Values];
        if (!same_v1(a, b)) f.kept = 1;
        for (std::size_t k = kV1Field; k < kV1Field + 3; ++k) f.field = std::max(f.field, std::fabs(a[k] - b[k]));
    }
    std::map<uint64_t, std::size_t> clean_at;
    for (std::size_t r = 0; r < clean.time.size(); ++r) clean_at.emplace(clean.time[r], r);
    for (const uint64_t t : got.time) {
        if (clean_at.count(t) == 0 && (t < hit_from || t > hit_to)) f.foreign = 1;
    }
    f.silent = lost > 0 && named_loss(got.log, raw) < static_cast<uint64_t>(lost) && need_line ? 1 : 0;
    f.most_lost = lost;
    return f;
}

void print(const char* sweep, const Faults& f) {
    std::printf(
        "%-8s %4d files: kept rows missing/changed %d, Time repeated/back %d, foreign rows %d, empty %d, rows "
        "lost without a line %d, refused with readable leading blocks %d (refusals in all %d); most rows lost %d; "
        "field of kept rows changed by up to %.3f uT (%d files over 1 uT)\n",
        sweep, f.files, f.kept, f.order, f.foreign, f.empty, f.silent, f.refused, f.refusals, f.most_lost, f.field,
        f.field_over);
}

// One clean conversion and the damaged copies judged against it.
struct Sweep {
    const V1Rows& clean;
    const std::string& raw;
    const std::string& h5;
    const std::string& log;
    bool list;

    // The clean rows of the DATA blocks [first, last].
    std::vector<bool> rows_of(long first, long last) const {
        constexpr std::size_t per_block = 24;
        std::vector<bool> hit(clean.time.size(), false);
        for (long b = std::max(first, kV1Leading); b <= last; ++b) {
            const std::size_t from = static_cast<std::size_t>(b - kV1Leading) * per_block;
            for (std::size_t r = from; r < from + per_block && r < hit.size(); ++r) hit[r] = true;
        }
        return hit;
    }
    void run(const char* what, const std::vector<char>& bytes, long first, long last, Faults& sum,
             bool need_line = true) const {
        const V1Rows got = convert_v1(bytes, raw, h5, log);
        const Faults f = judge(clean, got, rows_of(first, last), first >= kV1Leading, raw, need_line);
        sum.add(f);
        if (list && (f.kept || f.order || f.foreign || f.empty || f.silent || f.refused)) {
            std::printf("%s: status %d, %zu rows, %d lost, %llu named lost%s%s%s%s%s\n", what, got.status,
                        got.time.size(), f.most_lost, static_cast<unsigned long long>(named_loss(got.log, raw)),
                        f.kept ? ", kept" : "", f.order ? ", order" : "", f.foreign ? ", foreign" : "",
                        f.empty ? ", empty" : "", f.refused ? ", refused" : "");
        }
    }
};

uint64_t get_sync(const std::vector<char>& b, long block) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(b[block * kV1Block + 8 + k]);
    return v;
}

void put_sync(std::vector<char>& b, long block, uint64_t sync) {
    for (int k = 0; k < 8; ++k) b[block * kV1Block + 8 + k] = static_cast<char>(sync >> (8 * k));
}

Faults sweep_removed(const Sweep& s, const std::vector<char>& recording, long blocks) {
    Faults sum;
    char what[96];
    for (long b = kV1Leading; b < blocks; ++b) {
        std::vector<char> bytes = recording;
        bytes.erase(bytes.begin() + b * kV1Block, bytes.begin() + (b + 1) * kV1Block);
        std::snprintf(what, sizeof what, "block %ld removed", b);
        s.run(what, bytes, b, b, sum, b > kV1Leading && b + 1 < blocks);
    }
    return sum;
}

Faults sweep_swapped(const Sweep& s, const std::vector<char>& recording, long blocks) {
    Faults sum;
    char what[96];
    for (long b = kV1Leading; b + 1 < blocks; ++b) {
        std::vector<char> bytes = recording;
        const auto at = bytes.begin() + b * kV1Block;
        std::swap_ranges(at, at + kV1Block, at + kV1Block);
        std::snprintf(what, sizeof what, "blocks %ld and %ld swapped", b, b + 1);
        s.run(what, bytes, b, b + 1, sum);
    }
    return sum;
}

Faults sweep_foreign(const Sweep& s, const std::vector<char>& recording, long blocks) {
    constexpr int64_t kHour = 3600LL * 2560;
    Faults sum;
    char what[96];
    const long data = blocks - kV1Leading;
    std::vector<long> targets;
    for (long b = kV1Leading; b < blocks; b += 4) targets.push_back(b);
    if (targets.back() != blocks - 1) targets.push_back(blocks - 1);
    for (const long b : targets) {
        const long from = kV1Leading + (b - kV1Leading + 67) % data;
        for (const int64_t shift : {int64_t{0}, -kHour, kHour}) {
            std::vector<char> bytes = recording;
            std::copy_n(recording.begin() + from * kV1Block, kV1Block, bytes.begin() + b * kV1Block);
            put_sync(bytes, b, get_sync(bytes, b) + static_cast<uint64_t>(shift));
            std::snprintf(what, sizeof what, "block %ld moved by %lld over block %ld", from,
                          static_cast<long long>(shift), b);
            s.run(what, bytes, b, b, sum);
        }
    }
    return sum;
}

Faults sweep_bits(const Sweep& s, const std::vector<char>& recording, long blocks) {
    Faults sum;
    char what[96];
    for (const long b : {kV1Leading, blocks - 1}) {
        for (int bit = 0; bit < 64; ++bit) {
            std::vector<char> bytes = recording;
            put_sync(bytes, b, get_sync(bytes, b) ^ (uint64_t{1} << bit));
            std::snprintf(what, sizeof what, "bit %d of block %ld's sync", bit, b);
            s.run(what, bytes, b, b, sum);
        }
    }
    return sum;
}

// Every pair of DATA blocks 2 to 16 apart swapped: each block out of the file's order is placed
// at its time.
Faults sweep_pairs(const Sweep& s, const std::vector<char>& recording, long blocks) {
    Faults sum;
    char what[96];
    for (long apart = 2; apart <= 16; ++apart) {
        for (long b = kV1Leading; b + apart < blocks; ++b) {
            std::vector<char> bytes = recording;
            std::swap_ranges(bytes.begin() + b * kV1Block, bytes.begin() + (b + 1) * kV1Block,
                             bytes.begin() + (b + apart) * kV1Block);
            std::snprintf(what, sizeof what, "blocks %ld and %ld swapped", b, b + apart);
            s.run(what, bytes, b, b + apart, sum);
        }
    }
    return sum;
}

// Runs of 2 to 64 blocks at either end with their syncs an hour later (at the end) or earlier (at
// the start): blocks of another recording.
Faults sweep_tails(const Sweep& s, const std::vector<char>& recording, long blocks) {
    constexpr int64_t kHour = 3600LL * 2560;
    Faults sum;
    char what[96];
    for (long n = 2; n <= 64; ++n) {
        for (const bool end : {false, true}) {
            std::vector<char> bytes = recording;
            const long first = end ? blocks - n : kV1Leading;
            for (long b = first; b < first + n; ++b) {
                put_sync(bytes, b, get_sync(bytes, b) + static_cast<uint64_t>(end ? kHour : -kHour));
            }
            std::snprintf(what, sizeof what, "%ld blocks from block %ld an hour %s", n, first,
                          end ? "later" : "earlier");
            s.run(what, bytes, first, first + n - 1, sum);
        }
    }
    return sum;
}

// A cluster of 8 DATA blocks at every 8th block swapped with the 8 after it, and moved after the
// last DATA block.
Faults sweep_clusters(const Sweep& s, const std::vector<char>& recording, long blocks) {
    Faults sum;
    char what[96];
    for (long b = kV1Leading; b + 16 <= blocks; b += 8) {
        std::vector<char> bytes = recording;
        std::swap_ranges(bytes.begin() + b * kV1Block, bytes.begin() + (b + 8) * kV1Block,
                         bytes.begin() + (b + 8) * kV1Block);
        std::snprintf(what, sizeof what, "blocks %ld-%ld swapped with the 8 after them", b, b + 7);
        s.run(what, bytes, b, b + 15, sum);
        if (b + 8 >= blocks - 1) continue;
        bytes = recording;
        std::rotate(bytes.begin() + b * kV1Block, bytes.begin() + (b + 8) * kV1Block, bytes.end());
        std::snprintf(what, sizeof what, "blocks %ld-%ld moved to the end", b, b + 7);
        s.run(what, bytes, b, blocks - 1, sum);
    }
    return sum;
}

// The recording made a 20 Hz one: its header's and configuration's rate, and its DATA blocks'
// syncs 128 counts a step from the first.
std::vector<char> at_20_hz(const std::vector<char>& recording, long blocks) {
    std::vector<char> bytes = recording;
    bytes[16] = 20;
    bytes[17] = 0;
    std::fill_n(bytes.begin() + 11 * kV1Block + 40, 4, '\0');
    const uint64_t start = get_sync(bytes, kV1Leading);
    for (long b = kV1Leading; b < blocks; ++b)
        put_sync(bytes, b, start + static_cast<uint64_t>(b - kV1Leading) * 24 * 128);
    return bytes;
}

void BM_V1DamageSweep(benchmark::State& state) {
    const char* given = std::getenv("WMTK_BENCH_DAMAGE_RECORDING");
    const std::string path = given != nullptr ? given : WMTK_TEST_DATA_DIR "/../../examples/data/sample_v1.raw";
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> recording((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (recording.size() < static_cast<std::size_t>(kV1Leading + 2) * kV1Block) {
        state.SkipWithError(("cannot read " + path).c_str());
        return;
    }
    const char* list_text = std::getenv("WMTK_BENCH_DAMAGE_LIST");
    const bool list = list_text != nullptr && std::string(list_text) == "1";
    const std::string raw = wmtk_bench::session_scratch("wmtk_bench_", "damaged_v1.raw");
    const std::string h5 = wmtk_bench::session_scratch("wmtk_bench_", "damaged_v1.h5");
    const std::string log = wmtk_bench::session_scratch("wmtk_bench_", "damaged_v1.log");
    wmtk_set_log_level(WMTK_LL_INFO);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const long blocks = static_cast<long>(recording.size()) / kV1Block;
    for (auto _ : state) {
        const V1Rows clean = convert_v1(recording, raw, h5, log);
        const std::vector<char> slow = at_20_hz(recording, blocks);
        const V1Rows clean_slow = convert_v1(slow, raw, h5, log);
        if (clean.status != 0 || clean.time.empty() || clean_slow.status != 0 || clean_slow.time.empty()) {
            state.SkipWithError("the clean recording does not convert");
            break;
        }
        const Sweep s{clean, raw, h5, log, list};
        Faults sectors, twice, bytes55;
        char what[96];
        for (const char fill : {'\x00', '\xFF'}) {
            for (long b = 0; b < blocks; ++b) {
                std::vector<char> bytes = recording;
                std::fill_n(bytes.begin() + b * kV1Block, kV1Block, fill);
                std::snprintf(what, sizeof what, "block %ld set to 0x%02X", b, static_cast<unsigned char>(fill));
                s.run(what, bytes, b, b, sectors);
            }
        }
        for (long b = kV1Leading; b < blocks; ++b) {
            std::vector<char> bytes = recording;
            const auto at = bytes.begin() + b * kV1Block;
            const std::vector<char> copy(at, at + kV1Block);
            bytes.insert(at + kV1Block, copy.begin(), copy.end());
            std::snprintf(what, sizeof what, "block %ld twice", b);
            s.run(what, bytes, blocks + 1, blocks, twice);  // hits no block
        }
        for (const long window : {15696L, 31392L, 46344L}) {
            for (long offset = window; offset < window + 1024; offset += 4) {
                std::vector<char> bytes = recording;
                std::fill_n(bytes.begin() + offset, 4, '\x55');
                std::snprintf(what, sizeof what, "bytes %ld-%ld", offset, offset + 3);
                s.run(what, bytes, offset / kV1Block, (offset + 3) / kV1Block, bytes55);
            }
        }
        const Faults removed = sweep_removed(s, recording, blocks);
        const Faults swapped = sweep_swapped(s, recording, blocks);
        const Faults foreign = sweep_foreign(s, recording, blocks);
        Faults bits = sweep_bits(s, recording, blocks);
        bits.add(sweep_bits(Sweep{clean_slow, raw, h5, log, list}, slow, blocks));
        const Faults pairs = sweep_pairs(s, recording, blocks);
        const Faults tails = sweep_tails(s, recording, blocks);
        const Faults clusters = sweep_clusters(s, recording, blocks);
        const std::pair<const char*, const Faults*> sweeps[] = {
            {"sectors", &sectors}, {"twice", &twice},      {"bytes", &bytes55}, {"removed", &removed},
            {"swapped", &swapped}, {"foreign", &foreign},  {"bits", &bits},     {"pairs", &pairs},
            {"tails", &tails},     {"clusters", &clusters}};
        Faults all;
        for (const auto& [name, f] : sweeps) {
            print(name, *f);
            all.add(*f);
        }
        state.counters["files"] = all.files;
        state.counters["faults"] = all.kept + all.order + all.foreign + all.empty + all.silent + all.refused;
        state.counters["refusals"] = all.refusals;
    }
    std::remove(raw.c_str());
    std::remove(h5.c_str());
    std::remove(log.c_str());
}
BENCHMARK(BM_V1DamageSweep)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
