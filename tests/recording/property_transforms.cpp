/*
 * Changes a recording's file at random but reproducibly from a seed, so the converter can be
 * tested against it. The bytes before the first data sector stay as the head, and each data sector
 * becomes a Piece that remembers which sector of ours it holds intact. Up to four kinds of change
 * then reorder, damage, cut or insert pieces, or join whole other files around the file.
 * make_others builds the recordings those insertions and joins draw from: our spec with the
 * clocks, id and motion moved. transform glues before, head, pieces and after back together and
 * marks each sector of ours that some piece still holds intact.
 */
#include "recording/property_transforms.h"

#include <algorithm>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

namespace property_test {
namespace {

// Indexed by Kind; the static_assert keeps one name for each kind.
constexpr const char* kKindNames[] = {"permuted",
                                      "rotated",
                                      "reversed",
                                      "moved",
                                      "removed",
                                      "zeroed",
                                      "written twice",
                                      "written over",
                                      "earlier recording's",
                                      "later recording's",
                                      "later, another id's",
                                      "same time, our id",
                                      "same time, another id",
                                      "after a reboot",
                                      "joined before",
                                      "joined after",
                                      "head cut",
                                      "tail cut"};
static_assert(std::size(kKindNames) == kKinds);

constexpr int kMaxCluster = 64;

// A data sector as it stands in the changed file: its bytes and which sector of ours it holds
// intact (-1: none).
struct Piece {
    std::vector<uint8_t> bytes;
    // Stays -1 for another recording's pieces, zeroed pieces and the piece a tail cut trims, so
    // none of them counts a sector of ours as kept.
    int ours = -1;
};

class Rng {
public:
    // std::mt19937_64's output sequence is fixed by the standard, so a seed replays the same
    // change everywhere.
    explicit Rng(uint64_t seed) : engine_(seed) {}
    // A whole number in [lo, hi] (hi >= lo), the same on every platform.
    int pick(int lo, int hi) {
        // An empty or inverted range yields lo, so pick(1, 1) is 1 and no modulo by zero happens.
        if (hi <= lo) return lo;
        return lo + static_cast<int>(engine_() % static_cast<uint64_t>(hi - lo + 1));
    }
    bool coin() { return pick(0, 1) == 1; }

private:
    std::mt19937_64 engine_;
};

// The file being changed: our leading sectors, the data pieces, and whole files joined around it.
struct Work {
    std::vector<uint8_t> head;
    std::vector<Piece> data;
    std::vector<uint8_t> before, after;
    // Trimmed from the end of the joined pieces once they are assembled, before the after file is
    // appended.
    std::size_t cut_bytes = 0;  // cut off the last piece
    std::ostringstream said;
};

std::vector<Piece> data_pieces(const Recording& r, bool ours) {
    std::vector<Piece> out;
    for (std::size_t k = 0; k < r.data_sectors(); ++k) {
        const auto at = r.bytes.begin() + static_cast<std::ptrdiff_t>((r.first_data + k) * kSector);
        Piece p;
        p.bytes.assign(at, at + static_cast<std::ptrdiff_t>(kSector));
        p.ours = ours ? static_cast<int>(k) : -1;
        out.push_back(std::move(p));
    }
    return out;
}

// A cluster size for `n` pieces: 1 to 64, at most half of them (at least 1).
int cluster(Rng& rng, std::size_t n) { return rng.pick(1, std::clamp(static_cast<int>(n) / 2, 1, kMaxCluster)); }

// Clusters of `c` pieces from piece `first` on: `m` of them, within the data.
struct Span {
    int first, c, m;
};
// Example: for n = 20, cluster may give c = 3, so total = 6, m lies in [2, 6], and with m = 4 the
// first piece is 3 * pick(0, 2), a multiple of c.
Span clusters(Rng& rng, std::size_t n, int min_m) {
    Span s{0, cluster(rng, n), 0};
    const int total = static_cast<int>(n) / s.c;
    // Because cluster keeps c at most n / 2, total is at least 2 whenever n >= 2.
    s.m = rng.pick(std::min(min_m, total), std::min(total, 16));
    s.first = s.c * rng.pick(0, total - s.m);
    return s;
}

using Cl = std::vector<std::vector<Piece>>;
Cl take(std::vector<Piece>& d, const Span& s) {
    Cl out;
    for (int k = 0; k < s.m; ++k) {
        const auto at = d.begin() + s.first + k * s.c;
        out.emplace_back(at, at + s.c);
    }
    return out;
}
void put(std::vector<Piece>& d, const Span& s, const Cl& cl) {
    for (int k = 0; k < s.m; ++k) std::copy(cl[k].begin(), cl[k].end(), d.begin() + s.first + k * s.c);
}

void reorder(Work& w, Rng& rng, Kind kind) {
    // transform calls this only with 4 or more pieces, so total >= 2 and min_m = 2 gives m >= 2
    // clusters to reorder.
    const Span s = clusters(rng, w.data.size(), 2);
    Cl cl = take(w.data, s);
    if (kind == Kind::permute) {
        // A Fisher–Yates shuffle of the clusters; it may leave them in their order.
        for (int k = s.m - 1; k > 0; --k) std::swap(cl[k], cl[rng.pick(0, k)]);
    } else if (kind == Kind::rotate) {
        // With m >= 2 the shift is 1 to m - 1, so every cluster moves; the modulo only guards m =
        // 1.
        std::rotate(cl.begin(), cl.begin() + rng.pick(1, std::max(1, s.m - 1)) % std::max(1, s.m), cl.end());
    } else {
        std::reverse(cl.begin(), cl.end());
    }
    put(w.data, s, cl);
    w.said << kind_name(kind) << ": " << s.m << " clusters of " << s.c << " from piece " << s.first << "; ";
}

void move_run(Work& w, Rng& rng) {
    const int c = cluster(rng, w.data.size());
    // The start is a multiple of c, and the run taken lies wholly within the data.
    const int from = c * rng.pick(0, static_cast<int>(w.data.size()) / c - 1);
    std::vector<Piece> run(w.data.begin() + from, w.data.begin() + from + c);
    w.data.erase(w.data.begin() + from, w.data.begin() + from + c);
    // The insertion point ranges over the shortened data, its end included; it may equal from,
    // which leaves the order as it was.
    const int to = rng.pick(0, static_cast<int>(w.data.size()));
    w.data.insert(w.data.begin() + to, run.begin(), run.end());
    w.said << "moved: " << c << " from piece " << from << " to " << to << "; ";
}

// A run of 1 to 64 pieces within the data: its first piece and length.
std::pair<int, int> run_in(Rng& rng, std::size_t n) {
    // Clamping c to n keeps the run inside the data, so at lies in [0, n - c].
    const int c = std::min(cluster(rng, n), static_cast<int>(n));
    return {rng.pick(0, static_cast<int>(n) - c), c};
}

void damage(Work& w, Rng& rng, Kind kind) {
    const auto [at, c] = run_in(rng, w.data.size());
    const auto first = w.data.begin() + at;
    if (kind == Kind::remove) {
        w.data.erase(first, first + c);
    } else if (kind == Kind::zero) {
        const uint8_t fill = rng.coin() ? 0xFF : 0x00;
        // Every piece of the run becomes a blank sector of 0xFF or 0x00 that holds none of ours.
        for (auto p = first; p != first + c; ++p) *p = Piece{std::vector<uint8_t>(kSector, fill), -1};
    } else if (kind == Kind::twice) {
        const std::vector<Piece> copy(first, first + c);
        // The copy goes right after the run, and the copies keep ours, so those sectors still
        // count as kept.
        w.data.insert(first + c, copy.begin(), copy.end());
    } else {  // written over another run of the same length
        const int to = rng.pick(0, static_cast<int>(w.data.size()) - c);
        const std::vector<Piece> copy(first, first + c);
        // Copying from a snapshot keeps overlapping runs correct; the pieces overwritten at to are
        // lost unless a copy of them stands elsewhere.
        std::copy(copy.begin(), copy.end(), w.data.begin() + to);
    }
    w.said << kind_name(kind) << ": " << c << " from piece " << at << "; ";
}

void insert_other(Work& w, Rng& rng, const Recording& other, Kind kind) {
    const std::vector<Piece> theirs = data_pieces(other, false);
    // At most 64 pieces and fewer than the shorter of both data lists; max(1, ...) keeps the range
    // valid when one list is tiny.
    const int longest = std::min<int>(kMaxCluster, static_cast<int>(std::min(theirs.size(), w.data.size())) - 1);
    const int c = rng.pick(1, std::max(1, longest));
    const int from = rng.pick(0, static_cast<int>(theirs.size()) - c);
    const int to = rng.pick(0, static_cast<int>(w.data.size()));
    w.data.insert(w.data.begin() + to, theirs.begin() + from, theirs.begin() + from + c);
    w.said << kind_name(kind) << ": " << c << " of its pieces from " << from << " at piece " << to << "; ";
}

void cut(Work& w, Rng& rng, Kind kind) {
    const int c = std::min(cluster(rng, w.data.size()), static_cast<int>(w.data.size()) - 1);
    if (kind == Kind::cut_head) {
        w.data.erase(w.data.begin(), w.data.begin() + c);
        w.said << "head cut: " << c << " pieces; ";
        return;
    }
    // Removes c - 1 whole pieces and leaves the last piece for the byte cut; for c = 3, two pieces
    // go and the third is trimmed in part or whole.
    w.data.erase(w.data.end() - (c - 1), w.data.end());
    // The last piece cut at a byte, or whole.
    w.cut_bytes = rng.coin() ? kSector - static_cast<std::size_t>(rng.pick(1, kSector - 1)) : kSector;
    w.data.back().ours = -1;
    w.said << "tail cut: " << c - 1 << " pieces and " << w.cut_bytes << " bytes; ";
}

void apply(Work& w, Rng& rng, Kind kind, const Others& others) {
    switch (kind) {
        case Kind::permute:
        case Kind::rotate:
        case Kind::reverse: reorder(w, rng, kind); return;
        case Kind::move: move_run(w, rng); return;
        case Kind::remove:
        case Kind::zero:
        case Kind::twice:
        case Kind::over: damage(w, rng, kind); return;
        case Kind::join_before:
        case Kind::join_after: {
            const Recording& other = others[static_cast<std::size_t>(other_of(kind))];
            (kind == Kind::join_before ? w.before : w.after) = other.bytes;
            w.said << kind_name(kind) << "; ";
            return;
        }
        case Kind::cut_head:
        case Kind::cut_tail: cut(w, rng, kind); return;
        // The remaining kinds each insert pieces of the recording that other_of picks for them.
        default: insert_other(w, rng, others[static_cast<std::size_t>(other_of(kind))], kind); return;
    }
}

// Only these kinds leave every piece intact and change nothing but the order.
bool reorders(Kind k) { return k == Kind::permute || k == Kind::rotate || k == Kind::reverse || k == Kind::move; }

}  // namespace

const char* kind_name(Kind k) { return kKindNames[static_cast<int>(k)]; }

int other_of(Kind k) {
    if (k == Kind::join_before) return 0;  // an earlier recording of the sensor
    if (k == Kind::join_after) return 1;   // a later one
    // The kinds from Kind::earlier on index make_others' list in the same order; other kinds give
    // -1.
    const int at = static_cast<int>(k) - static_cast<int>(Kind::earlier);
    return at >= 0 && at < kOthers ? at : -1;
}

Others make_others(const RecordingSpec& ours) {
    const int64_t hour = 3600LL * 1'000'000;
    // How far the sync clock runs from our first sample to our last: the samples' span, the pauses
    // and the steps it was set ahead.
    int64_t length = static_cast<int64_t>(ours.samples) * 1'000'000 / ours.rate;
    // Restarts move only the microcontroller clock, so they add nothing to the sync clock's span.
    for (const ClockEvent& e : ours.events)
        if (e.kind != ClockEvent::restart) length += static_cast<int64_t>(e.us);
    // At 128 Hz a step is 7812 us, so the phase is 2604 us.
    const int64_t phase = 1'000'000 / ours.rate / 3;  // another sensor samples between ours
    const auto made = [&ours](int64_t shift, int64_t mcu, int64_t sync, uint32_t id, int motion) {
        RecordingSpec s;
        s.generation = ours.generation;
        s.rate = ours.rate;
        s.samples = ours.samples;
        s.shift_us = shift;
        s.mcu_us = mcu;
        s.sync_us = sync;
        s.id = id;
        s.motion = motion;
        return make_recording(s);
    };
    const uint32_t other_id = ours.id + 1000;
    // After a reboot the microcontroller clock counts from about 1 s (power-on) while the sync clock
    // runs on: 2 s after our last sample.
    const int64_t reboot = length + 2'000'000;
    // Each recording takes a different motion offset, so its values differ from ours and from
    // those of the others.
    return {made(-hour, 0, 0, ours.id, 50'000),
            made(hour, 0, 0, ours.id, 60'000),
            made(hour, 0, 0, other_id, 70'000),
            made(0, 3'000'000, phase, ours.id, 80'000),
            made(0, 7'000'000, phase, other_id, 90'000),
            made(reboot, 1'000'000 - 5'000'000 - kV2RunningUs - reboot, 0, ours.id, 100'000)};
}

Transformed transform(const Recording& ours, const Others& others, uint64_t seed, const std::vector<Kind>& allowed,
                      int most) {
    Rng rng(seed);
    Work w;
    w.head.assign(ours.bytes.begin(), ours.bytes.begin() + static_cast<std::ptrdiff_t>(ours.first_data * kSector));
    w.data = data_pieces(ours, true);
    Transformed t;
    // One to four kinds are drawn, fewer when most is lower; an empty allowed list draws from
    // every kind.
    std::vector<Kind> kinds(static_cast<std::size_t>(rng.pick(1, std::clamp(most, 1, 4))));
    for (Kind& kind : kinds) {
        kind = allowed.empty() ? static_cast<Kind>(rng.pick(0, kKinds - 1))
                               : allowed[static_cast<std::size_t>(rng.pick(0, static_cast<int>(allowed.size()) - 1))];
    }
    // The ends are cut last: a cut end stays the end.
    std::stable_partition(kinds.begin(), kinds.end(),
                          [](Kind k) { return k != Kind::cut_head && k != Kind::cut_tail; });
    for (const Kind kind : kinds) {
        // Once fewer than 4 pieces are left, the remaining kinds are neither applied nor recorded
        // in t.kinds.
        if (w.data.size() < 4) break;  // too little left to change
        apply(w, rng, kind, others);
        t.kinds.push_back(kind);
        // Stays true only while every kind applied reorders.
        t.order_only = t.order_only && reorders(kind);
        if (const int o = other_of(kind); o >= 0) t.others_used.push_back(o);
    }
    t.bytes = w.before;
    t.bytes.insert(t.bytes.end(), w.head.begin(), w.head.end());
    for (const Piece& p : w.data) t.bytes.insert(t.bytes.end(), p.bytes.begin(), p.bytes.end());
    // The min keeps the trim from going past the start when cut_bytes exceeds what was assembled.
    t.bytes.resize(t.bytes.size() - std::min(w.cut_bytes, t.bytes.size()));
    t.bytes.insert(t.bytes.end(), w.after.begin(), w.after.end());
    // Any single intact copy of a sector marks it kept, wherever it now stands.
    t.kept.assign(ours.data_sectors(), false);
    for (const Piece& p : w.data)
        if (p.ours >= 0) t.kept[static_cast<std::size_t>(p.ours)] = true;
    t.description = w.said.str();
    return t;
}

}  // namespace property_test
