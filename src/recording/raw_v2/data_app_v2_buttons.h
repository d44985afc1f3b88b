// The transition search of second-generation recordings over button presses that a plan of the
// recording's samples has judged.
#pragma once

#include <cstdint>
#include <vector>

#include <wmtk/wmtk_types_recording.h>

namespace wmtk::v2buttons {

// A BUTTON_PRESS structure as the plan of the samples around it takes it: a press among samples
// the plan leaves out (another recording's or another sensor's, a copy, a damaged run) is left out
// with them, and a press kept takes the move the repair of the sync times gave those samples.
struct PlannedPress {
    int64_t byte = 0;   // where the structure lies
    uint64_t time = 0;  // its sync time as placed (without the recording's epoch offset)
    bool kept = true;
};

// The next single press of button 1 or 2 at or after *start_position (a file offset) among the
// presses `planned` keeps (in the order of their bytes; null: every press at its own time), as
// wmtk_find_button_transition_2001 gives it.
int find_transition(const char* file, const wmtk_recording_info_t* recording_info, uint64_t* time_of_button_transition,
                    int64_t* start_position, char* description, int description_size,
                    const std::vector<PlannedPress>* planned);

}  // namespace wmtk::v2buttons
