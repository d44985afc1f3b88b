// Genuine recordings of both generations for the reordering property test: the examples' motion
// model through the first generation's recording builder (its counts from the sensor's own
// calibration record) and through the second generation's block encoder, at a chosen rate and
// length, with the clock events a sensor's recording holds (pauses on every clock, the sync clock
// set alone, the microcontroller restarted). Each recording knows which samples every data sector
// holds and at which Time each sample converts, so that a test can say which samples a change of
// its bytes may cost.
//
//   const Recording r = make_recording({Generation::second, 128, 1280});
//   r.sectors[k]: the samples of data sector k (counted from r.first_data); r.time[i]: sample i's Time
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace property_test {

enum class Generation { first, second };

// From sample `at` on: a pause of `us` on both clocks; the sync clock set `us` ahead alone (a
// resync: the converter moves the samples before it, so their Times move by `us`); or the
// microcontroller clock started again from `us` (a restart; the sync clock runs on).
struct ClockEvent {
    enum Kind { pause, resync, restart } kind;
    int at;
    uint64_t us;
};

struct RecordingSpec {
    Generation generation = Generation::first;
    unsigned rate = 128;
    int samples = 1280;
    std::vector<ClockEvent> events;
    int64_t off_ppm = 0;   // the second generation's clocks off their nominal rate
    uint32_t id = 42;      // the sensor's id (first generation: its header's device id)
    int64_t shift_us = 0;  // both clocks moved (another recording earlier or later)
    int64_t mcu_us = 0;    // the microcontroller clock moved alone (another sensor, a reboot)
    int64_t sync_us = 0;   // the sync clock moved by less than a step (another sensor's phase)
    int motion = 0;        // the motion's sample number of the first sample (another's values)
    // Presses of the button at a few samples (first generation: the samples' button bit; second:
    // a press structure after the block that holds a press's first sample).
    bool buttons = false;
    std::string name;  // for the tables
    // Second generation: the events fall inside a block (the sensor's own end a block before each).
    bool blocks_run_on = false;
};

struct Recording {
    RecordingSpec spec;
    std::vector<uint8_t> bytes;
    std::size_t first_data = 0;             // the first data sector
    std::vector<std::vector<int>> sectors;  // the samples of each data sector
    // Each sample's Time in the conversion (us); the second generation's less a constant, the
    // file header's date.
    std::vector<uint64_t> time;
    std::size_t data_sectors() const { return sectors.size(); }
};

inline constexpr std::size_t kSector = 512;
// The second generation's sensor has run this long at the first sample: both its clocks read it
// (and a little more), so that a recording an hour earlier, of the same start, has clocks of its
// own rather than times below 0 (a microcontroller clock set after a reboot counts from its own
// power-on value).
inline constexpr int64_t kV2RunningUs = 2 * 3600LL * 1'000'000;

Recording make_recording(const RecordingSpec& spec);

// A spec by its name (for the tables), generation, rate, samples and the rest.
RecordingSpec spec(const char* name, Generation g, unsigned rate, int samples, std::vector<ClockEvent> events = {},
                   int64_t off_ppm = 0, bool buttons = false);

// The recordings the property test draws its cases from, by name ("v2 128 Hz restart"): the short
// ones, for the suite, and the longer ones besides (minutes, bursts, several events), for the long
// run. An unknown name gives a spec with no name.
std::vector<RecordingSpec> short_recordings();
std::vector<RecordingSpec> long_recordings();
RecordingSpec long_run_recording(const std::string& name);

}  // namespace property_test
