// The invariants a changed recording's conversion keeps against the clean conversion of the same
// recording, rows matched by Time. Both go through the conversion run with the defaults to HDF5;
// the information read and the button search are read from the same file.
//
//   kept         where only the file's order changed, every sample at its Time with its values;
//                otherwise every sample of a data sector left intact somewhere in the file (not
//                removed, zeroed, written over or cut). Values: acceleration and rate as stored.
//                A clock off its rate: every row between two adjacent samples kept holds their
//                blend at the Times the conversion's own epoch gives them;
//   tracked      the field and the orientation of those rows, as stored, where the filters behind
//                them must hold the clean conversion's state (property_check.cpp, kSettleRows): the
//                second generation's field on every row, the rest up to the first row that does
//                not continue the clean conversion's rows;
//   inserted     no row within the recording's span at a Time no sample of ours has, and no row
//                holding the values of a sample of inserted or joined data at a Time of ours;
//   order        no Time twice, none falling;
//   unsaid       the samples of ours the conversion lacks (missing, or at their Time with other
//                values) are said: the counts of the lines naming the file, in the forms
//                "<n> samples lost" and "<n> samples (...) are missing" / "<n> samples are
//                missing", add up to at least as many;
//   information  the information read's sample count, first and last sample stand to the
//                conversion's rows, first and last Time as the clean recording's do (to 1 us);
//   buttons      the button search's presses, found in turn from the start, are the conversion's:
//                the Times of the rows where the button status turns on (first generation; the
//                search reports none in the last two seconds), the Times of the annotation rows
//                in the order written (second);
//   refused      a status other than 0, or no row, for a file that holds a sample of ours.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "recording/property_recordings.h"
#include "recording/property_transforms.h"
#include "support/temp_dir.h"

namespace property_test {

enum class Invariant { kept, tracked, inserted, order, unsaid, information, buttons, refused, count };
inline constexpr int kInvariants = static_cast<int>(Invariant::count);
const char* invariant_name(Invariant i);

inline constexpr std::size_t kValues = 6;   // acceleration and rate, by row
inline constexpr std::size_t kTracked = 7;  // the field (3) and the orientation (4), by row

// A conversion's rows, its log, and what the information read and the button search said.
struct Converted {
    int status = -1;
    std::vector<uint64_t> time;
    std::vector<double> values;          // kValues by row
    std::vector<double> tracked;         // kTracked by row
    std::vector<uint64_t> button_rows;   // the Times where the button status turns on
    std::vector<uint64_t> button_found;  // what the button search found
    std::string log;
    std::string raw;  // the file's path, as the lines name it
    bool information = false;
    int64_t info_count = 0;
    uint64_t info_first = 0, info_last = 0;
    uint64_t epoch = 0;  // the information's epoch offset (second generation): a sample's Time less its sync time
};

// Writes `bytes` into `dir` and converts them.
Converted convert_bytes(const std::vector<uint8_t>& bytes, const wmtk_test::TempDir& dir);

// A recording's clean conversion and the values of the other recordings' samples.
struct Reference {
    Converted clean;
    // The samples each clean row is made of: the last at or before its Time and the first at or
    // after it (one sample for a row on a sample's Time; the two around a gap for a row that
    // bridges it, or around the row for a clock off its rate), and whether it lies on a sample.
    struct Made {
        std::size_t before, after;
        bool on_sample;
    };
    std::vector<Made> made_of;
    // A second-generation clock off its rate puts no sample on a row, and the conversion's Times of
    // its samples hang on its first and last sample kept: the file's epoch (from the first sample's
    // microcontroller time) and the grid counted back from the last. Each sample's Time in the
    // clean conversion and its values (read from the same samples on a steady clock), by which a
    // row of any conversion of the recording is the blend of the samples around it at the Times
    // that conversion's epoch gives them. Empty for a steady clock.
    std::vector<uint64_t> sample_time;
    std::vector<std::array<double, kValues>> sample_values;
    std::set<std::array<double, kValues>> others;
    std::string fault;  // why the clean conversion cannot serve (empty when it can)
};
Reference make_reference(const Recording& ours, const Others& others, const wmtk_test::TempDir& dir);

// The invariants the conversion `got` of the change `t` of `ours` breaks, each with a reason.
struct Broken {
    std::array<bool, kInvariants> broken{};
    std::string why;
    bool any() const;
};
Broken check(const Recording& ours, const Reference& ref, const Transformed& t, const Converted& got);

}  // namespace property_test
