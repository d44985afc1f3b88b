#define WMTK_LOG_FILE "data_app_v1_blocks.cpp"
// First-generation raw recordings: the scan of the blocks the walk places (the part of the walk
// that reads the file): DATA blocks as candidates, blocks that are not DATA blocks, copies of
// earlier DATA blocks and a recording header after the first DATA block.
#include "recording/raw_v1/data_app_v1_blocks_walk.h"

#include <bit>
#include <cstring>
#include <memory>

namespace wmtk::v1file::blockwalk {

namespace {

// A hash of a block's bytes, eight at a time: the walk may hash every DATA block of the recording,
// so the hash takes words, not bytes. Equal hashes are compared byte for byte.
uint64_t block_hash(const uint8_t* bytes, std::size_t n) {
    uint64_t h = 1469598103934665603ULL ^ n;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, bytes + i, sizeof word);
        h = (h ^ word) * 0x9E3779B97F4A7C15ULL;
        h ^= h >> 32;
    }
    for (; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ULL;
    return h;
}

bool all_bytes(const uint8_t* p, std::size_t n, uint8_t value) {
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != value) return false;
    }
    return true;
}

// Slots of a block up to its last one that holds anything but padding.
uint32_t used_slots(const uint8_t* block, std::size_t sample_size, uint32_t capacity) {
    for (uint32_t k = capacity; k > 0; --k) {
        const uint8_t* s = block + data::kSamples + (k - 1) * sample_size;
        if (!all_bytes(s, sample_size, 0x00) && !all_bytes(s, sample_size, 0xFF)) return k;
    }
    return 0;
}

bool is_header(const uint8_t* block) {
    if (std::memcmp(block, "WMTK", 4) != 0) return false;
    for (int i = 4; i < 8; ++i) {
        if (block[i] < '0' || block[i] > '9') return false;
    }
    return true;
}

}  // namespace

const uint8_t* BlockReader::block(int64_t b, std::size_t* got) {
    if (b < first_ || b >= first_ + blocks_) {
        // A chunk ends at a cut block: the blocks after it stand off its grid.
        const int64_t last = std::min({map_.end.last_block, b + kChunkBlocks - 1, map_.next_cut(b)});
        blocks_ = 0;
        if (last < b) return nullptr;
        const std::size_t bytes = static_cast<std::size_t>(last - b) * kBlockSize + bytes_of(last);
        if (!read_at(f_, map_.byte_of(b), chunk_.data(), bytes)) return nullptr;
        std::memset(chunk_.data() + bytes, 0, static_cast<std::size_t>(last - b + 1) * kBlockSize - bytes);
        first_ = b;
        blocks_ = last - b + 1;
    }
    *got = bytes_of(b);
    return chunk_.data() + static_cast<std::size_t>(b - first_) * kBlockSize;
}

bool BlockReader::copy_of(int64_t b, uint8_t* dest, std::size_t* got) const {
    *got = bytes_of(b);
    if (b >= first_ && b < first_ + blocks_) {
        std::memcpy(dest, chunk_.data() + static_cast<std::size_t>(b - first_) * kBlockSize, kBlockSize);
        return true;
    }
    std::memset(dest + *got, 0, kBlockSize - *got);
    return read_at(f_, map_.byte_of(b), dest, *got);
}

// The DATA blocks met so far, by the hash of their bytes: open addressing over entries of the block
// index (plus one; 0 is empty) and 16 bits of the hash above those that choose the slot, kept
// apart (six bytes an entry). Sized once for every block of the recording, under seven bytes a
// block: the table fills as the scan goes, so a look passes few entries on average even where it
// ends nearly full, and one block in 65,536 of those it passes is read again to be compared.
class SeenBlocks {
public:
    explicit SeenBlocks(int64_t blocks)
        : blocks_(static_cast<std::size_t>(std::max<int64_t>(blocks, 0) + blocks / 8 + 8), 0),
          tags_(blocks_.size(), 0) {}
    // Calls `same(block)` on each earlier block whose hash may be `hash`, in the order they were
    // added, until it says true; that block, or -1.
    template <typename Same>
    int64_t find(uint64_t hash, Same same) const {
        for (std::size_t s = home(hash);; s = next(s)) {
            if (blocks_[s] == 0) return -1;
            if (tags_[s] == tag(hash) && same(int64_t{blocks_[s]} - 1)) return int64_t{blocks_[s]} - 1;
        }
    }
    void add(uint64_t hash, int64_t block) {
        std::size_t s = home(hash);
        while (blocks_[s] != 0) s = next(s);
        blocks_[s] = static_cast<uint32_t>(block + 1);
        tags_[s] = tag(hash);
    }
    // The entry of `earlier`, added with `hash`, stands for `later` from now on.
    void replace(uint64_t hash, int64_t earlier, int64_t later) {
        for (std::size_t s = home(hash); blocks_[s] != 0; s = next(s)) {
            if (tags_[s] == tag(hash) && int64_t{blocks_[s]} == earlier + 1) {
                blocks_[s] = static_cast<uint32_t>(later + 1);
                return;
            }
        }
    }

private:
    std::size_t home(uint64_t hash) const {
        return static_cast<std::size_t>(((hash & 0xFFFFFFFFu) * blocks_.size()) >> 32);
    }
    std::size_t next(std::size_t s) const { return s + 1 == blocks_.size() ? 0 : s + 1; }
    static uint16_t tag(uint64_t hash) { return static_cast<uint16_t>(hash >> 48); }
    std::vector<uint32_t> blocks_;
    std::vector<uint16_t> tags_;
};

void LeftOut::mark(std::size_t i) {
    for (std::vector<uint64_t>& bits : levels_) {
        const std::size_t w = i / 64;
        if (w >= bits.size()) bits.resize(w + 1, 0);
        bits[w] |= uint64_t{1} << (i % 64);
        if (bits[w] != ~uint64_t{0}) return;
        i = w;  // the word is full: so is its bit a level up
    }
}

std::size_t LeftOut::in_at_or_before(std::size_t level, std::size_t i) const {
    const std::vector<uint64_t>& bits = levels_[level];
    for (;;) {
        const std::size_t w = i / 64;
        if (w >= bits.size()) return i;
        const uint64_t clear = ~bits[w] & (~uint64_t{0} >> (63 - i % 64));
        if (clear != 0) return w * 64 + 63 - static_cast<std::size_t>(std::countl_zero(clear));
        if (w == 0) return kNone;
        if (level + 1 == kLevels) {
            i = w * 64 - 1;
            continue;
        }
        // The nearest word below that is not full.
        const std::size_t below = in_at_or_before(level + 1, w - 1);
        if (below == kNone) return kNone;
        i = below * 64 + 63;
    }
}

std::size_t LeftOut::in_at_or_after(std::size_t level, std::size_t i) const {
    const std::vector<uint64_t>& bits = levels_[level];
    for (;;) {
        const std::size_t w = i / 64;
        if (w >= bits.size()) return i;
        const uint64_t clear = ~bits[w] & (~uint64_t{0} << (i % 64));
        if (clear != 0) return w * 64 + static_cast<std::size_t>(std::countr_zero(clear));
        i = level + 1 == kLevels ? (w + 1) * 64 : in_at_or_after(level + 1, w + 1) * 64;
    }
}

bool Planner::same_as(int64_t earlier, const uint8_t* block, std::size_t got) const {
    uint8_t other[kBlockSize];
    std::size_t n = 0;
    return reader_.copy_of(earlier, other, &n) && n == got && std::memcmp(other, block, got) == 0;
}

// The file's cut last block repeats an earlier DATA block when every byte it holds (its head and
// its whole samples among them) equals that block's: the earlier one holds all it names.
int64_t Planner::cut_copy_of(const uint8_t* block, std::size_t got, const PlacedBlock& c) const {
    if (got < data::kSync + sizeof(uint64_t)) return -1;
    uint8_t other[kBlockSize];
    for (const PlacedBlock& p : placed_) {
        std::size_t n = 0;
        if (p.sync != c.sync || !reader_.copy_of(p.block, other, &n) || n < got) continue;
        if (std::memcmp(other, block, got) == 0) return p.block;
    }
    return -1;
}

void Planner::note_copy(int64_t b, int64_t earlier) {
    if (b == last_copy_ + 1 && !plan_->notes.empty() && plan_->notes.back().kind == BlockNoteKind::copies) {
        ++plan_->notes.back().blocks;
        ++copy_runs_.back().blocks;
        ++copies_upto_.back();
    } else {
        BlockNote n;
        n.kind = BlockNoteKind::copies;
        n.block = b;
        n.other = earlier;
        plan_->notes.push_back(n);
        copy_runs_.push_back(BlockSpan{b, 1});
        copies_upto_.push_back((copies_upto_.empty() ? 0 : copies_upto_.back()) + 1);
    }
    last_copy_ = b;
}

PlacedBlock Planner::candidate(int64_t b, const uint8_t* block) const {
    PlacedBlock c;
    c.block = static_cast<uint32_t>(b);
    c.sync = get_u64(block + data::kSync);
    c.count = get_u16(block + data::kCount);
    c.buttons = get_u32(block + data::kButtonBits);
    const bool locked = (get_u16(block + data::kFlags) & data::kSyncLockFlag) != 0 && block[data::kSyncOffset] == 0;
    c.flags = locked ? PlacedBlock::kLocked : 0;
    if (size_ > 0) {
        uint32_t slots = used_slots(block, size_, plan_->capacity);
        if (cut_short(b)) slots = std::min(slots, whole_in(b));
        c.skip = static_cast<uint8_t>(slots);  // at most 240
    }
    return c;
}

// The DATA blocks kept so far go into the table of blocks met only once a block's time goes back:
// until then no block can repeat one (equal bytes have equal syncs), and a sound recording is
// never hashed.
bool Planner::meet_earlier(SeenBlocks* seen) const {
    BlockReader again(reader_);
    for (const PlacedBlock& c : placed_) {
        std::size_t got = 0;
        const uint8_t* block = again.block(c.block, &got);
        if (block == nullptr) return false;
        seen->add(block_hash(block, got), c.block);
    }
    return true;
}

namespace {

// The bytes of the first header and of a later one that the conversion depends on, and what a
// difference in them is.
struct HeaderField {
    std::size_t offset;
    std::size_t length;
    HeaderDiffers differs;
};
constexpr HeaderField kHeaderFields[] = {
    {0, 8, HeaderDiffers::magic},
    {header::kDeviceId, 8, HeaderDiffers::sensor},  // the device's and the hardware's id
    {header::kSampleRate, 4, HeaderDiffers::rate},  // sample rate and decimation
    {header::kCalibrationVersion, 4, HeaderDiffers::calibration},
};

// The leading blocks compared alike: calibration blobs whole, the configuration's values (its
// label aside).
struct LeadingBlock {
    const char* tag;
    std::size_t offset;
    std::size_t length;
    HeaderDiffers differs;
};
constexpr LeadingBlock kLeadingBlocks[] = {
    {"CAL", 0, kBlockSize, HeaderDiffers::calibration},
    {"UCD", 0, kBlockSize, HeaderDiffers::calibration},
    {"CONF", conf::kTimezone, conf::kLabel - conf::kTimezone, HeaderDiffers::configuration},
};

}  // namespace

// What the recording header at byte `pos` of the file (`header`, its 512 bytes) disagrees with the
// file's first one in; the leading blocks after it are compared with the first recording's where
// both hold the same kind (a leading block lost from the join is no evidence either way).
HeaderDiffers Planner::header_differs(int64_t pos, const uint8_t* header) const {
    uint8_t first[kBlockSize];
    uint8_t later[kBlockSize];
    std::size_t got = 0;
    if (!reader_.copy_of(0, first, &got) || got != kBlockSize) return HeaderDiffers::magic;
    for (const HeaderField& h : kHeaderFields) {
        if (std::memcmp(first + h.offset, header + h.offset, h.length) != 0) return h.differs;
    }
    for (int64_t k = 1; k < from_; ++k) {
        std::size_t got_first = 0;
        if (!reader_.copy_of(k, first, &got_first) || got_first != kBlockSize) break;
        if (!reader_.bytes_at(pos + k * static_cast<int64_t>(kBlockSize), later, kBlockSize)) break;
        if (std::memcmp(first, later, 4) != 0) break;
        for (const LeadingBlock& l : kLeadingBlocks) {
            if (std::memcmp(first, l.tag, std::strlen(l.tag)) != 0) continue;
            if (std::memcmp(first + l.offset, later + l.offset, l.length) != 0) return l.differs;
        }
    }
    return HeaderDiffers::agrees;
}

// The byte of DATA block b (`block`, `got` bytes of it) at which another recording's header starts,
// the block's own bytes before it (a recording joined on right after a block cut short), or 0. Its
// magic alone is not believed: the header must agree with the first one in what the conversion
// depends on, or the block after it hold what our block after the header holds.
std::size_t Planner::header_inside(int64_t b, const uint8_t* block, std::size_t got, HeaderDiffers* differs) const {
    constexpr std::size_t kMagic = 8;
    const int64_t start = plan_->map.byte_of(b);
    for (std::size_t at = 4; at + kMagic <= got; ++at) {
        if (block[at] != 'W' || !is_header(block + at)) continue;
        uint8_t header[kBlockSize];
        if (!reader_.bytes_at(start + static_cast<int64_t>(at), header, kBlockSize)) return 0;
        *differs = header_differs(start + static_cast<int64_t>(at), header);
        if (*differs == HeaderDiffers::agrees) return at;
        uint8_t ours[kBlockSize];
        uint8_t next[4];
        std::size_t n = 0;
        if (from_ > 1 && reader_.copy_of(1, ours, &n) && n == kBlockSize && !has_tag(ours, "DATA") &&
            reader_.bytes_at(start + static_cast<int64_t>(at + kBlockSize), next, sizeof next) &&
            std::memcmp(ours, next, sizeof next) == 0) {
            return at;
        }
    }
    return 0;
}

// The samples the bytes of DATA block b (`block`) before byte `at` hold whole, and the count its
// head names (`named`).
uint32_t Planner::whole_before(int64_t b, const uint8_t* block, std::size_t at, uint32_t* named) const {
    // A header from inside the head leaves no count of the block's own.
    *named = at >= data::kCount + 2 ? get_u16(block + data::kCount) : 0;
    const std::size_t room = at > data::kSamples ? at - data::kSamples : 0;
    const auto whole = static_cast<uint32_t>(std::min<std::size_t>(room / size_, *named));
    return cut_short(b) ? std::min(whole, whole_in(b)) : whole;
}

// DATA block b (`block`) holds another recording's header from its byte `at`: the block is cut
// there, as a file that ends there, and this recording ends with it. The samples the bytes before
// the header hold whole are kept; the rest of the file is not read as this recording's.
void Planner::end_inside(int64_t b, const uint8_t* block, std::size_t at, HeaderDiffers differs) {
    uint32_t named = 0;
    const uint32_t whole = whole_before(b, block, at, &named);
    BlockNote n;
    n.kind = BlockNoteKind::header_inside;
    n.block = b;
    n.other = static_cast<int64_t>(at);
    n.count_was = named;
    n.count_now = whole;
    n.blocks = end_.last_block - b;
    n.differs = differs;
    std::memcpy(n.magic, block + at, 8);
    plan_->notes.push_back(n);
    end_.last_whole = b - 1;
    end_.last_block = whole > 0 ? b : b - 1;
    end_.cut_samples = whole;
    end_.cut_count = named;
    end_.cut_head = true;
    end_.trailing = static_cast<int64_t>(at);
    plan_->end_block = end_.last_block + 1;
}

// DATA block b (`block`) holds from its byte `at` the header of another recording of this sensor
// with the same settings: the block is cut there, as a file that ends there, and the blocks after
// it are counted from the header's byte, so that the joined recording is read on as it is where it
// is joined on at a block's start. False when the file's end cannot be found again.
bool Planner::join_inside(int64_t b, const uint8_t* block, std::size_t at) {
    BlockNote n;
    n.kind = BlockNoteKind::header_inside;
    n.block = b;
    n.other = static_cast<int64_t>(at);
    const uint32_t whole = whole_before(b, block, at, &n.count_was);
    n.count_now = whole;
    std::memcpy(n.magic, block + at, 8);
    plan_->notes.push_back(n);
    BlockMap& map = plan_->map;
    map.cuts.push_back(BlockMap::Cut{b, map.last_offset() + static_cast<int64_t>(at) - static_cast<int64_t>(kBlockSize),
                                     static_cast<uint32_t>(at), whole});
    // The end on the blocks' new grid: the header's 512 bytes lie in the file, so the blocks from
    // it are whole at least up to it.
    RecordingEnd end;
    if (!find_recording_end(reader_.file(), size_, &end, map.last_offset()) || end.last_whole <= b) return false;
    map.end = end;
    end_ = end;
    plan_->end_block = end_.last_block + 1;
    reader_.forget();
    // Block indices are stored in 32 bits.
    return end_.last_block < int64_t{UINT32_MAX} - 1;
}

// A recording header among the DATA blocks at block b. One that disagrees with the first header
// ends the recording there (false). One that agrees is another recording of the same sensor and
// settings joined on: its blocks are placed with ours, and its leading blocks belong to the join's
// line; right after a block cut at its header, that block's line says the join.
bool Planner::header_among_data(int64_t b, const uint8_t* block) {
    BlockNote n;
    n.block = b;
    std::memcpy(n.magic, block, 8);
    n.differs = header_differs(plan_->map.byte_of(b), block);
    if (n.differs != HeaderDiffers::agrees) {
        n.kind = BlockNoteKind::header;
        n.blocks = end_.last_block + 1 - b;
        plan_->notes.push_back(n);
        plan_->end_block = b;
        return false;
    }
    n.kind = BlockNoteKind::joined;
    if (plan_->map.cut_of(b - 1) != nullptr) n.other = b - 1;
    joins_.push_back(static_cast<uint32_t>(placed_.size()));
    joining_ = plan_->notes.size();
    plan_->notes.push_back(n);
    return true;
}

// A block b among the DATA blocks that is none: a leading block of a recording joined on, or one
// of a run of such blocks said together.
void Planner::not_data(int64_t b) {
    if (joining_ != kNotJoining) {
        ++plan_->notes[joining_].blocks;
    } else if (!runs_.empty() && runs_.back().block + runs_.back().blocks == b) {
        ++runs_.back().blocks;
    } else {
        runs_.push_back(BlockSpan{b, 1});
    }
}

bool Planner::scan() {
    plan_->end_block = end_.last_block + 1;
    // Block indices are stored in 32 bits.
    if (end_.last_block >= int64_t{UINT32_MAX} - 1) return false;
    const int64_t blocks = std::max<int64_t>(end_.last_block - from_ + 1, 0);
    std::unique_ptr<SeenBlocks> seen;
    placed_.reserve(static_cast<std::size_t>(blocks));
    bool data_seen = false;
    uint64_t latest = 0;  // the latest sync of a DATA block so far: a block after it repeats none
    for (int64_t b = from_; b <= end_.last_block; ++b) {
        std::size_t got = 0;
        const uint8_t* block = reader_.block(b, &got);
        if (block == nullptr) return false;
        if (data_seen && is_header(block)) {
            if (!header_among_data(b, block)) break;
            continue;
        }
        if (!has_tag(block, "DATA")) {
            not_data(b);
            continue;
        }
        HeaderDiffers inside_differs = HeaderDiffers::agrees;
        const std::size_t inside = size_ > 0 ? header_inside(b, block, got, &inside_differs) : 0;
        if (inside != 0 && inside_differs == HeaderDiffers::agrees) {
            // Another recording joined on inside the block: the block is read again, cut at the
            // header, and the loop goes on over the blocks counted from the header.
            if (!join_inside(b, block, inside) || (block = reader_.block(b, &got)) == nullptr) return false;
            if (plan_->map.cuts.back().samples == 0) continue;
        } else if (inside != 0) {
            // The loop ends with this block: the end is moved to it.
            end_inside(b, block, inside, inside_differs);
            if (end_.last_block < b) break;
        }
        if (joining_ != kNotJoining) join_data_.push_back(b);
        joining_ = kNotJoining;
        const PlacedBlock c = candidate(b, block);
        if (seen == nullptr && data_seen && c.sync <= latest) {
            // Counted again: a recording joined on inside a block adds a block on the grid.
            seen = std::make_unique<SeenBlocks>(std::max<int64_t>(end_.last_block - from_ + 1, 0));
            if (!meet_earlier(seen.get())) return false;
        }
        const uint64_t hash = seen != nullptr ? block_hash(block, got) : 0;
        // Only a block whose time goes back can repeat one.
        int64_t earlier = seen != nullptr && c.sync <= latest
                              ? seen->find(hash, [&](int64_t e) { return same_as(e, block, got); })
                              : -1;
        if (earlier < 0 && seen != nullptr && c.sync <= latest && got < kBlockSize)
            earlier = cut_copy_of(block, got, c);
        // A block cut short is the copy of its whole twin wherever the two stand: the twin holds
        // every sample its head names.
        if (earlier >= 0 && (got < kBlockSize || !stale_earlier(earlier, c))) {
            note_copy(b, earlier);
            continue;
        }
        latest = data_seen ? std::max(latest, c.sync) : c.sync;
        if (!data_seen) first_data_ = b;
        data_seen = true;
        if (earlier >= 0) {
            seen->replace(hash, earlier, b);
        } else if (seen != nullptr) {
            seen->add(hash, b);
        }
        tail_run_ = !placed_.empty() && follows(placed_.back(), c) ? tail_run_ + 1 : 1;
        placed_.push_back(c);
        last_data_ = b;
    }
    drop_stale();
    return true;
}

// The candidates left out as stale copies leave the list in one pass.
void Planner::drop_stale() {
    if (!stale_.any()) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < placed_.size(); ++i) {
        if (!stale_.out(i)) placed_[kept++] = placed_[i];
    }
    placed_.resize(kept);
    stale_ = LeftOut{};
}

// Whether the run of linked candidates that holds candidate `at` (candidates left out as stale
// passed over) stands between two candidates it does not link to and is no longer than the run
// the block that repeats it continues: a run written over the blocks of another place. A run that
// reaches the last candidate may still be continued, one that starts at the first is the
// recording's start: neither is. The run last walked is remembered, so that the copies of a long
// run's blocks walk it once.
bool Planner::isolated_run(std::size_t at) {
    std::size_t first = at;
    std::size_t last = at;
    if (walked_.valid && at >= walked_.first && at <= walked_.last) {
        first = walked_.first;
        last = walked_.last;
    } else {
        for (std::size_t prev = first == 0 ? LeftOut::kNone : stale_.at_or_before(first - 1);
             prev != LeftOut::kNone && follows(placed_[prev], placed_[first]);
             prev = first == 0 ? LeftOut::kNone : stale_.at_or_before(first - 1)) {
            first = prev;
        }
    }
    for (std::size_t next = stale_.at_or_after(last + 1);
         next < placed_.size() && follows(placed_[last], placed_[next]); next = stale_.at_or_after(last + 1)) {
        last = next;
    }
    walked_ = Walked{first, last, true};
    const bool starts = first == 0 || stale_.at_or_before(first - 1) == LeftOut::kNone;
    return !starts && stale_.at_or_after(last + 1) < placed_.size() && last - first + 1 <= tail_run_;
}

// `c` repeats the earlier DATA block `earlier`. Mostly `c` is the copy; but a block written over
// an earlier place (a stale block of a later time) is the copy when the run of linked blocks it
// stands in there links to neither of its neighbours while `c` follows on from the block before
// it. Then the earlier one is left out as the copy, and true is returned.
bool Planner::stale_earlier(int64_t earlier, const PlacedBlock& c) {
    // Candidates left out stay in file order until the scan ends: they are passed over here.
    const auto it = std::lower_bound(placed_.begin(), placed_.end(), earlier,
                                     [](const PlacedBlock& k, int64_t b) { return k.block < b; });
    const std::size_t at = static_cast<std::size_t>(it - placed_.begin());
    if (at == placed_.size() || it->block != earlier || stale_.out(at)) return false;
    if (!follows(placed_[stale_.at_or_before(placed_.size() - 1)], c)) return false;
    if (!isolated_run(at)) return false;
    std::vector<StaleCopyStretch>& stale = plan_->stale_copies;
    if (stale.empty() || !stale.back().extend(earlier, c.block))
        stale.push_back(StaleCopyStretch::of(earlier, c.block));
    stale_.mark(at);
    walked_.valid = false;
    return true;
}

}  // namespace wmtk::v1file::blockwalk
