// The walk over the structures of a second-generation recording, shared by the recording
// information and both passes of the converter, so that they step over the same structures and
// leave out the same samples.
//
// No structure crosses a 512-byte sector of its file (a file joined on after one cut inside a
// sector counts its sectors from its own header). A structure whose size leaves no way to step over it (a
// size below its own header, or one that would cross its sector) is passed over to the next
// sector boundary, and the walk goes on: a bad sector costs that sector. A structure damaged
// otherwise (its magic, its type) is stepped over by its size. The samples lost are counted from
// the clocks of the samples read on either side of the bytes passed over.
//
// A sample whose two clocks repeat those of a sample read before (a sector written twice, a stale
// sector, a part of the file written again) is no new sample: it is left out, before any repair
// of the times could take it for a jump of the sync clock. A reader of the recording's ends only,
// which has not read the samples a stale sector at the end repeats, also leaves out a sample whose
// two clocks are both behind those of the latest sample read by the same time (within half a
// sample interval), and not before the earliest: the sync clock jumps, but the microcontroller
// clock only counts, so such a sample was written before. A walk over every sample does not: there
// the samples after a block whose nominal step is damaged (its times run ahead on both clocks) are
// behind it in just that way, and they are the ones to keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/wmtk_packed_times.h"
#include "recording/common/damage_lines.h"
#include "sd_common.h"
#include "v2_common_misc.h"
#include <wmtk/wmtk_export.h>

namespace wmtk::v2walk {

// The name of a structure type, for log lines.
inline const char* type_text(uint8_t type) {
    return wmtk_sd_structure_type_t_to_str(static_cast<sd_structure_type_t>(type));
}

// Whether the structure header `h` at byte `pos` is the start of a file header at a sector's start:
// another recording's file joined on after this one.
bool starts_file_header(const sd_card_data_header_t& h, int64_t pos);
// What a file header inside the file differs from the file's own in, of what makes two files one
// sensor's recordings of the same layout (the version, the sample layout, the hardware, the device
// id and its type), as a few words for a line; null when it agrees in all of them. The date, the
// microcontroller time and the configuration after it may differ: each recording has its own.
const char* joined_header_differs(const sd_card_file_structure_header_t& first,
                                  const sd_card_file_structure_header_t& later);
// Whether the structure header `h` at byte `pos` can be stepped over.
bool steppable(const sd_card_data_header_t& h, int64_t pos);
// The first sector boundary after byte `pos`.
inline int64_t next_boundary(int64_t pos) { return (pos / SAMPLE_DATA_BLOCK_SIZE + 1) * SAMPLE_DATA_BLOCK_SIZE; }

// How a walk reports the bytes it passes over and the samples it leaves out: one warning for
// each (the conversion's first pass), or debug lines only (a walk that retraces it).
enum class Report { kWarn, kQuiet };

class Walk {
public:
    // What a sample behind the latest one on both clocks by the same time is.
    enum class Behind { kKept, kRepeat };

    Walk(std::string file_name, uint64_t interval_us, Report report, Behind behind = Behind::kKept)
        : file_name_(std::move(file_name)),
          interval_(interval_us),
          report_(report),
          behind_(behind),
          lines_(file_name_) {}
    // A walk over samples whose clocks its owner keeps itself, in `sync` and `mcu` (sample k at
    // index k), for take(pos, index): the walk refers to them and holds no copy of its own. They
    // must outlive the walk, and the clocks of a sample must stay as they are once it is taken.
    Walk(std::string file_name, uint64_t interval_us, Report report, ClockView sync, ClockView mcu)
        : file_name_(std::move(file_name)),
          interval_(interval_us),
          report_(report),
          behind_(Behind::kKept),
          lines_(file_name_),
          sync_(sync),
          mcu_(mcu) {}
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    // The position after the structure whose header `h` stands at `pos`: its end, or the next
    // sector boundary for a structure that cannot be stepped over.
    //
    // A file header at a sector's start is another recording's file joined on (as `cat` leaves
    // it). Given the file and its own header (reads_joins), the walk reads the header there: one
    // that agrees with the file's own (joined_header_differs) is stepped over, said once, and the
    // samples after it are read on as the joined recording's (joins() counts them); one that
    // differs ends the recording there, said with what it differs in (ended(): the walk goes no
    // further). Without the file the header is passed over to the next sector.
    //
    // A file joined on after a last sector cut short lies off the sector grid: its header starts
    // inside a sector, and the walk meets the bytes after it as structures that cannot be stepped
    // over. There the walk looks for the header in the bytes from the sector before on; one whose
    // fields agree with the file's own is taken as the join, and the sectors from it on are that
    // file's (whole()). The structures that ran into it are cut short (cut_by_join()).
    int64_t step(int64_t pos, const sd_card_data_header_t& h);
    // Whether the structure header `h` at byte `pos` can be stepped over, on the sectors of the
    // part of the file being read (those of a file joined on off the sector grid from its header).
    bool whole(const sd_card_data_header_t& h, int64_t pos) const;
    // The byte where the structures begin that the file header found by the last step() cut short:
    // they ran on into it, and their bytes from it on are the header's (-1: none).
    int64_t cut_by_join() const { return cut_by_join_; }
    // The byte of the file header off the sector grid that the last step() found (with
    // cut_by_join(): the byte from which the structures cut short hold the header's bytes).
    int64_t joined_off_grid_at() const { return grid_; }
    // The file the walk steps through and its own header, for the file headers inside it. The
    // walk reads with the file's position (its caller seeks after each step).
    void reads_joins(FILE* fh, const sd_card_file_structure_header_t& own) {
        file_ = fh;
        own_ = own;
    }
    // The file headers met that agree with the file's own: the recordings joined on.
    std::size_t joins() const { return joins_; }
    // The file header of the recording joined on last.
    const sd_card_file_structure_header_t& joined_header() const { return joined_; }
    // Whether a file header that differs ended the recording.
    bool ended() const { return ended_; }
    // A sample of the structure at `pos`, in file order: false when its clocks repeat those of a
    // sample read before, or (Behind::kRepeat) are both behind the latest one's (it is to be left
    // out).
    bool take(int64_t pos, uint64_t sync_us, uint64_t mcu_us);
    // The same for the owner's sample at `index` (a walk over the owner's clocks only). Indices
    // rise from one call to the next; those skipped are samples the walk was not given.
    bool take(int64_t pos, std::size_t index);
    // Whether bytes were passed over since the last sample taken (the next take says so).
    bool passing_over() const { return skipped_bytes_ > 0; }
    // Whether the bytes last passed over were said with the samples they cost (counted by the
    // clocks of the samples on either side in the file); false where those did not tell.
    bool counted_skip() const { return skip_counted_; }
    // How many samples they were said to cost then.
    uint64_t skip_lost() const { return skip_lost_; }
    // The end of the walk: what is still to be said, and the lines of a kind that repeated summed.
    void finish();

private:
    using Key = std::pair<uint64_t, uint64_t>;  // (microcontroller, sync time)
    enum class Verdict { kRepeat, kInOrder, kOutOfOrder };
    // What the sample at `pos` with clocks `key` is to the samples taken before it; says what is
    // to be said before it (repeats ended, bytes passed over) and records it as the last one taken.
    Verdict judge(int64_t pos, const Key& key);
    Key key_of(std::size_t index) const { return {mcu_[index], sync_[index]}; }
    // The ordered sample at or before `index`, or kNone.
    std::size_t ordered_at_or_before(std::size_t index) const;
    bool ordered_holds(const Key& key) const;
    void report_skip(bool have_after, uint64_t sync_us, uint64_t mcu_us);
    // step() at a file header at `pos`.
    int64_t step_header(int64_t pos);
    // The first byte from `from` up to `to` where a file header that agrees with the file's own
    // starts, off the sector grid, read into `found`; -1 where none does.
    int64_t find_joined_header(int64_t from, int64_t to, sd_card_file_structure_header_t* found);
    // step() where the structure at `pos` cannot be stepped over and bytes begin to be passed
    // over: the file header of a file joined on off the sector grid, if the bytes hold one.
    int64_t step_off_grid(int64_t pos);
    int64_t boundary(int64_t pos) const { return grid_ + next_boundary(pos - grid_); }
    void say(const char* fmt, ...) const WMTK_PRINTF(2, 3);
    void report_repeats();

    std::string file_name_;
    uint64_t interval_;
    Report report_;
    Behind behind_;
    wmtk::recording::DamageLines lines_;  // its warnings, a kind that repeats summed in finish()
    // The file and its own header, for the file headers inside it (none: passed over).
    FILE* file_ = nullptr;
    sd_card_file_structure_header_t own_{};
    std::size_t joins_ = 0;
    sd_card_file_structure_header_t joined_{};
    bool ended_ = false;
    // Where the sectors of the part of the file being read start: 0, or the byte of the file
    // header of a file joined on off the grid.
    int64_t grid_ = 0;
    // The structures stepped over, latest last (a few sectors' worth): those a file header found
    // behind them cuts short.
    std::vector<std::pair<int64_t, int64_t>> stepped_;
    int64_t cut_by_join_ = -1;
    // The bytes before this one were looked through for a file header off the grid (or hold the
    // file's own header or one found before).
    int64_t searched_to_ = 1;
    // Bytes passed over since the last sample.
    int64_t skip_from_ = -1;
    int64_t skipped_bytes_ = 0;
    bool zero_filled_ = false;  // every header passed over was zeros
    bool skip_counted_ = false;
    uint64_t skip_lost_ = 0;
    // The last sample taken, for the samples lost in a skip.
    bool have_last_ = false;
    uint64_t last_sync_ = 0;
    uint64_t last_mcu_ = 0;
    // The samples taken, by (microcontroller, sync time): those that came after every sample before
    // them in that order (nearly all), and the rest, out of it. An out-of-order sample is not
    // inserted into the ordered ones: a recording whose clock runs behind for long would move them
    // all for each of its samples. The ordered ones are the indices below `decided_` of the clocks
    // (the walk's own, or its owner's) that lie in no gap: a gap is a run of indices of samples left
    // out, out of order, or not given to the walk (none where the walk keeps the clocks itself: it
    // keeps only the ordered ones). Their clocks rise with their indices.
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct Gap {
        std::size_t first, end;
    };
    std::vector<uint64_t> own_sync_, own_mcu_;
    ClockView sync_{own_sync_};
    ClockView mcu_{own_mcu_};
    std::size_t decided_ = 0;
    std::vector<Gap> gaps_;
    std::size_t first_ordered_ = kNone, latest_ordered_ = kNone;
    // The out-of-order samples, as runs of consecutive indices whose clocks rise with the index:
    // the owner's indices, or (a walk that keeps the clocks itself) indices into own_ooo_sync_ and
    // own_ooo_mcu_. The runs are keyed by their first sample's clocks and never overlap in that
    // order, so a run of samples in a sector costs one entry, not one for each sample.
    struct Run {
        std::size_t first, last;
    };
    Key ooo_key(std::size_t index) const {
        return own_keys() ? Key{own_ooo_mcu_[index], own_ooo_sync_[index]} : key_of(index);
    }
    bool own_keys() const { return sync_.views(own_sync_); }
    bool out_of_order_holds(const Key& key) const;
    // Records the out-of-order sample at `index` with clocks `key`, held by no run: it joins the run
    // that ends at the index before when the runs stay apart, else starts one (splitting a run
    // whose clocks enclose it).
    void add_out_of_order(std::size_t index, const Key& key);
    std::vector<uint64_t> own_ooo_sync_, own_ooo_mcu_;
    std::map<Key, Run> out_of_order_;
    // The run of repeated samples being read.
    int64_t repeat_from_ = -1;
    std::size_t repeats_ = 0;
};

}  // namespace wmtk::v2walk
