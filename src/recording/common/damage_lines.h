// The lines a reader says about one recording, summed where one kind repeats: a damage that
// recurs all through a recording (a writer that flushes two buffers in turn swaps every pair of
// blocks) would otherwise say one line per block, tens of thousands that nobody reads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace wmtk::recording {

// A kind of line. `what` names its lines in the summary ("DATA blocks out of the file's order,
// placed at their time"); `gap` marks the information lines that say samples missing where the
// time has a gap (summed as "N samples are missing in K more gaps ..."), every other kind is a
// warning of damage (summed with "N samples lost", 0 where nothing is lost).
struct LineKind {
    const char* what;
    bool gap;
};

// The first kSaidInFull lines of each kind of one recording are said in full; the rest of a kind
// are counted, and flush() says them in one line of that kind: how many, the first and the last
// byte they name, and the samples they cost, so that the losses the lines add up to stay exact.
// The summary lines have fixed forms:
//   "Recording '<name>': K more <what>, from byte A to byte B, not said one by one (N in all, the
//    first 10 said above): [up to ]L samples lost"
//   "Recording '<name>': [about ]L samples are missing in K more <what>, from byte A to byte B, not
//    said one by one (N in all, the first 10 said above)"
class DamageLines {
public:
    static constexpr uint64_t kSaidInFull = 10;

    DamageLines() = default;
    explicit DamageLines(std::string name) : name_(std::move(name)) {}
    ~DamageLines() { flush(); }
    DamageLines(const DamageLines&) = delete;
    DamageLines& operator=(const DamageLines&) = delete;

    // Counts a line of `kind` naming byte `byte` that costs `lost` samples (at most that many
    // without `exact`); true when the caller is to say it in full.
    bool take(const LineKind& kind, int64_t byte, uint64_t lost = 0, bool exact = true);
    // Says one line for each kind that had more lines than were said in full, and starts again.
    void flush();
    // Goes on with the lines `other` counted, as though this had counted them (it has counted none);
    // `other` counts none then.
    void take_over(DamageLines& other) {
        tallies_.swap(other.tallies_);
        other.tallies_.clear();
    }
    const std::string& name() const { return name_; }
    void set_name(std::string name) { name_ = std::move(name); }

private:
    struct Tally {
        const LineKind* kind = nullptr;
        uint64_t lines = 0;   // all of the kind
        uint64_t summed = 0;  // those not said in full
        uint64_t lost = 0;    // what the summed ones cost
        int64_t first = INT64_MAX;
        int64_t last = INT64_MIN;
        bool exact = true;
    };
    std::string name_;
    std::vector<Tally> tallies_;  // in the order the kinds first came
};

}  // namespace wmtk::recording
