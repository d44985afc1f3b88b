// The transition search of second-generation recordings over button presses that a plan of the
// recording's samples has judged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <wmtk/wmtk_types_recording.h>

namespace wmtk::v2buttons {

// A BUTTON_PRESS structure as the plan of the samples around it takes it: a press among samples
// the plan leaves out (another recording's or another sensor's, a copy, a damaged run) is left out
// with them, and a press kept takes the move the repair of the sync times gave those samples and
// their place in the order they are converted.
struct PlannedPress {
    int64_t byte = 0;   // where the structure lies
    uint64_t time = 0;  // its sync time as placed (without the recording's epoch offset)
    bool kept = true;
    std::size_t order = 0;  // the place of the sample it goes with among the samples in time order
};

// The next single press of button 1 or 2 as wmtk_find_button_transition_2001 gives it.
//
// With `planned` (the recording's presses in the order of their bytes): among the presses it keeps
// whose times lie inside the recording's span (recording_info's first and last sample, when it
// holds them), in the order their samples are converted, which is time order wherever the
// recording lies in the file. The search goes on after the press that ends at *start_position;
// from any other position it starts at the earliest in time of the presses at or after it in the
// file (from 0: the first press in time). *start_position is left after the press found.
//
// Without (no plan could be made): the same over the presses a walk over the structures from the
// start of the file meets, each at its own time, in time order. The walk steps as the conversion's
// does (past the file header of a recording joined on, on the sector grid or off it, and to the end
// at one that differs); the press links are not followed, as each recording's name bytes of its own
// file, not of one joined from several.
int find_transition(const char* file, const wmtk_recording_info_t* recording_info, uint64_t* time_of_button_transition,
                    int64_t* start_position, char* description, int description_size,
                    const std::vector<PlannedPress>* planned);

}  // namespace wmtk::v2buttons
