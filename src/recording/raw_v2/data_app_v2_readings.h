// The readings of a few samples of a second-generation recording, read back from the file by the
// structures the walk found, for the plan's questions the two clocks leave open (whether one run's
// readings run on from another's). A compressed block is decoded up to the sample asked for; the
// last block decoded is held, so the samples at a run's end cost one block. The file's position is
// put back after each read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "recording/common/readings_fit.h"
#include "sd_common.h"

namespace wmtk::v2timeline {

class SampleReadings {
public:
    // `structures`: the first sample of each structure with samples, with its byte, in file order.
    SampleReadings(FILE* fh, const sd_card_file_structure_header_t& header,
                   const std::vector<std::pair<std::size_t, int64_t>>& structures);
    ~SampleReadings();
    SampleReadings(const SampleReadings&) = delete;
    SampleReadings& operator=(const SampleReadings&) = delete;

    // The readings of sample i (in file order), in stored fixed-point counts: the accelerometer,
    // the gyroscope and the field. False where its structure cannot be read again or decodes
    // otherwise than the walk read it.
    bool read(std::size_t i, wmtk::recording::Readings* out);

private:
    bool load(std::size_t structure);

    FILE* fh_;
    sd_card_file_structure_header_t header_;
    const std::vector<std::pair<std::size_t, int64_t>>& structures_;
    std::size_t held_ = SIZE_MAX;  // the structure whose samples `samples_` holds
    std::vector<wmtk::recording::Readings> samples_;
};

// The readings of one sample as stored: the first slot of each group's reading types.
wmtk::recording::Readings readings_of(const filtered_data_sample_t& sample);

}  // namespace wmtk::v2timeline
