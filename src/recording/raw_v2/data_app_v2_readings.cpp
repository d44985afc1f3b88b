/*
 * Reads back the stored readings of single samples of a second-generation recording. readings_of
 * takes, for each of three groups (accelerometer, gyroscope, field), the first fixed-point slot
 * whose reading type belongs to that group and copies its three axes as doubles.
 * SampleReadings::read finds the structure that holds a sample through the sorted first-sample
 * indices. load then seeks to that structure's byte, reads it whole, turns its one plain sample or
 * every sample of its compressed block into readings in samples_, and seeks back. The structure
 * last loaded stays held, so further samples of it need no file access.
 */
#include "recording/raw_v2/data_app_v2_readings.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "recording/raw_v2/data_app_v2_damaged_times.h"

namespace wmtk::v2timeline {

namespace {

// The group of each reading type that counts in the judge of readings: 0 the accelerometer, 1 the
// gyroscope, 2 the field. Other types count in none.
struct TypeGroup {
    uint8_t type;
    int group;
};
constexpr TypeGroup kTypeGroups[] = {
    {SENSOR_READING_TYPE_BMA28X_ACCEL, 0}, {SENSOR_READING_TYPE_ADXL375_ACCEL, 0},
    {SENSOR_READING_TYPE_FUSED_ACCEL, 0},  {SENSOR_READING_TYPE_MAX21000_GYRO, 1},
    {SENSOR_READING_TYPE_MAG5883_MAG, 2},
};

// A linear scan of kTypeGroups; -1 for any type not listed, which readings_of then skips.
int group_of(uint8_t type) {
    for (const TypeGroup& t : kTypeGroups)
        if (t.type == type) return t.group;
    return -1;
}

}  // namespace

wmtk::recording::Readings readings_of(const filtered_data_sample_t& sample) {
    wmtk::recording::Readings r;
    bool taken[3] = {false, false, false};
    for (const si_generic_fixed_point_sample_t& f : sample.data.samples.si_data_fixed_array) {
        const int g = group_of(f.sensor_reading_type);
        // Only the first slot of a group counts: once the accelerometer group is taken by one
        // type, a later slot of another accelerometer type is passed over.
        if (g < 0 || taken[g]) continue;
        taken[g] = true;
        r.group[static_cast<std::size_t>(g)] = {static_cast<double>(f.si.v3.si_x), static_cast<double>(f.si.v3.si_y),
                                                static_cast<double>(f.si.v3.si_z)};
    }
    return r;
}

SampleReadings::SampleReadings(FILE* fh, const sd_card_file_structure_header_t& header,
                               const std::vector<std::pair<std::size_t, int64_t>>& structures)
    : fh_(fh), header_(header), structures_(structures) {}

SampleReadings::~SampleReadings() = default;

bool SampleReadings::load(std::size_t structure) {
    if (held_ == structure) return true;
    // Cleared before any reading, so a failed load leaves nothing held and the next call reads the
    // structure again.
    held_ = SIZE_MAX;
    samples_.clear();
    const off_t here = ftello(fh_);
    if (here < 0 || f_lseek(fh_, static_cast<off_t>(structures_[structure].second)) != 0) return false;
    auto host = std::make_unique<host_stream_data_sample_t>();
    auto block = std::make_unique<sd_card_compressed_data_samples_t>();
    sd_card_large_data_union_t scratch{};
    sd_card_file_structure_header_t file_header = header_;
    sd_card_data_header_t h{};
    unsigned int got = 0;
    // The header is read only to learn the structure's type; the seek back to its start lets
    // sdcard_read_whole_sample read the structure from its header on.
    bool read = f_read(fh_, &h, sizeof h, &got) == 0 && got == sizeof h &&
                f_lseek(fh_, static_cast<off_t>(structures_[structure].second)) == 0;
    const bool data = h.structure_type == SD_STRUCTURE_TYPE_DATA;
    read = read && (data || h.structure_type == SD_STRUCTURE_TYPE_DATA_COMPRESSED) &&
           sdcard_read_whole_sample(fh_, data ? host.get() : nullptr, data ? nullptr : block.get(), &file_header,
                                    &scratch);
    if (read) {
        if (data) {
            samples_.push_back(readings_of(host->data_sample));
        } else {
            wmtk::v2times::BlockDecoder decoder(block.get(), true);
            filtered_data_sample_t sample;
            while (decoder.next(&sample)) samples_.push_back(readings_of(sample));
            // A damaged block fails the load even though some samples were decoded, so no reading
            // from it is handed out.
            read = !decoder.damaged();
        }
    }
    // The seek back runs whether or not the read succeeded, so the caller's file position is
    // restored either way.
    const bool back = f_lseek(fh_, here) == 0;
    if (!read || !back) return false;
    held_ = structure;
    return true;
}

bool SampleReadings::read(std::size_t i, wmtk::recording::Readings* out) {
    const auto& s = structures_;
    // Finds the last structure whose first sample is at or before i: with first samples {0, 1, 9}
    // and i = 5, upper_bound stops at 9, the structure is 1 and the offset into it is 4.
    const auto it = std::upper_bound(s.begin(), s.end(), i, [](std::size_t v, const auto& x) { return v < x.first; });
    if (it == s.begin() || fh_ == nullptr) return false;
    const auto structure = static_cast<std::size_t>(std::prev(it) - s.begin());
    // An allocation failure in load, from the buffers or from samples_ growing, is turned into a
    // plain false.
    try {
        if (!load(structure)) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    const std::size_t at = i - s[structure].first;
    // The offset can pass the samples decoded where the structure now gives fewer samples than the
    // index expects.
    if (at >= samples_.size()) return false;
    *out = samples_[at];
    return true;
}

}  // namespace wmtk::v2timeline
