// Button transitions in second-generation recordings: the structure searches, the fast search
// along the chain of press links written at the end of a recording, and the transition search.
// Where the recording's samples could be planned, the transition search goes through the presses
// the plan keeps in the order their samples are converted (time order, wherever a run lies in the
// file), so that it finds what the conversion writes; otherwise it goes by file offset, along the
// links or by a full walk over the structures.
//
// Every position and size read from the file is checked before it steers a read: the link chain
// must go strictly backwards (a cycle or a forward link ends the fast search and the full walk takes
// over), and skipped presses are handled by a loop, not by recursion.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <wmtk/wmtk_api_foundation.h>
#include <wmtk/wmtk_api_v2_buttons.h>
#include <wmtk/wmtk_status.h>
#include <wmtk/wmtk_types_device_info.h>
#include <wmtk/wmtk_types_recording.h>

#include "foundation/wmtk_internal.h"
#include "sd_common.h"
#include "v2_common_misc.h"
#include "recording/common/data_app_guard.h"
#include "recording/common/file_handle.h"
#include "recording/raw_v2/data_app_v2_buttons.h"
#include "recording/raw_v2/data_app_v2_walk.h"

namespace {

constexpr off_t kBlock = SAMPLE_DATA_BLOCK_SIZE;
constexpr int kBlocksSearched = 4;
constexpr std::size_t kHeaderSize = sizeof(sd_card_data_header_t);
constexpr std::size_t kPressSize = sizeof(sd_card_button_press_data_t);
constexpr std::size_t kLinkSize = sizeof(sd_card_last_button_press_offset);
constexpr const char* kSeekFailed = "Failed to seek to target position in data file.\n";

using wmtk::v2walk::type_text;

// Reads of exactly n bytes at a position: the seek and the read fail apart.
enum class ReadResult { Ok, SeekFailed, Short };

ReadResult read_at(FILE* file, off_t pos, void* dest, std::size_t n) {
    if (pos < 0 || fseeko(file, pos, SEEK_SET) != 0) return ReadResult::SeekFailed;
    return std::fread(dest, 1, n, file) == n ? ReadResult::Ok : ReadResult::Short;
}

// Reads a structure header at pos; logs a short read.
ReadResult read_header(FILE* file, off_t pos, sd_card_data_header_t* header) {
    if (pos < 0 || fseeko(file, pos, SEEK_SET) != 0) return ReadResult::SeekFailed;
    const std::size_t got = std::fread(header, 1, kHeaderSize, file);
    if (got != kHeaderSize) {
        wmtk_log_error("Failed to read 2001 sd block header, wrong size. Expected %d but only read back %d bytes\n",
                       static_cast<int>(kHeaderSize), static_cast<int>(got));
        return ReadResult::Short;
    }
    return ReadResult::Ok;
}

bool is_link(const sd_card_last_button_press_offset& link) {
    return link.header.structure_type == SD_STRUCTURE_TYPE_LAST_BUTTON_PRESS_OFFSET &&
           link.header.payload_size == kLinkSize;
}

// Configured text of a single press of button 1 or 2, or null for any other event.
const char* event_text(const wmtk_recording_info_t* info, uint32_t event_type, std::size_t* length) {
    int index = -1;
    if (event_type == BUTTON_1_SINGLE_PRESS) index = CONFIG_V2_STRING_BUTTON_EVENT_0;
    if (event_type == BUTTON_2_SINGLE_PRESS) index = CONFIG_V2_STRING_BUTTON_EVENT_0 + 1;
    if (index < 0) return nullptr;
    const char* text = info->device_info.v2_config.labels[index];
    *length = strnlen(text, WMTK_MONITOR_CONFIG_STRING_LENGTH);
    return text;
}

// Copies at most size - 1 characters and terminates the copy; nothing for a size below 1.
void copy_description(char* dest, int size, const char* text, std::size_t length) {
    if (dest == nullptr || size < 1) return;
    const std::size_t room = static_cast<std::size_t>(size) - 1;
    const std::size_t n = length < room ? length : room;
    std::memcpy(dest, text, n);
    std::memset(dest + n, 0, static_cast<std::size_t>(size) - n);
}

// Full walk from *start_position: the offset of the next BUTTON_PRESS in *found. WMTK_OK with found
// true, WMTK_OK with found false at the end of the file, WMTK_FILE_ERROR on a failed seek or read.
[[nodiscard]] int full_search(FILE* f, int64_t* start_position, off_t* found_at, bool* found) {
    *found = false;
    if (fseeko(f, static_cast<off_t>(*start_position), SEEK_SET) != 0 || *start_position < 0) {
        wmtk_log_error("Failed to seek in file.\n");
        return WMTK_FILE_ERROR;
    }
    wmtk_log_debug("Reading data file at position %" PRId64 "\n", *start_position);
    if (*start_position == 0) {
        sd_card_file_structure_header_t file_header;
        if (!sdcard_read_file_header(f, &file_header)) {
            wmtk_log_error("Failed to read 2001 file header\n");
            return WMTK_FILE_ERROR;
        }
    }
    for (;;) {
        const off_t here = ftello(f);
        if (here < 0) {
            wmtk_log_error("Failed to seek in file.\n");
            return WMTK_FILE_ERROR;
        }
        *start_position = here;
        sd_card_data_header_t header;
        const std::size_t got = std::fread(&header, 1, kHeaderSize, f);
        if (got == 0 && std::feof(f)) return WMTK_OK;
        if (got != kHeaderSize) {
            wmtk_log_error("Failed to read new structure header. Reached end of file.\n");
            return WMTK_FILE_ERROR;
        }
        if (header.structure_type == SD_STRUCTURE_TYPE_BUTTON_PRESS) {
            *found_at = here;
            *found = true;
            return WMTK_OK;
        }
        if (header.payload_size == 0) return WMTK_OK;
        if (fseeko(f, here + header.payload_size, SEEK_SET) != 0) {
            wmtk_log_error("%s", kSeekFailed);
            return WMTK_FILE_ERROR;
        }
    }
}

// The last press link of the recording, which lies in the block holding the end of the file or in
// one of the three before it: *link and its place *link_at. WMTK_OK, else WMTK_FILE_ERROR.
int read_last_link(FILE* file, sd_card_last_button_press_offset* link, off_t* link_at) {
    off_t end = -1;
    if (fseeko(file, 0, SEEK_END) != 0 || (end = ftello(file)) < 0) {
        wmtk_log_error("Failed to seek to end of file.\n");
        return WMTK_FILE_ERROR;
    }
    bool have_link = false;
    for (int i = 0; i < kBlocksSearched && !have_link; ++i) {
        const off_t block = (end / kBlock - i) * kBlock;
        if (block < 0) break;
        off_t found = 0;
        if (wmtk_find_last_struct_type_in_block(file, block, SD_STRUCTURE_TYPE_LAST_BUTTON_PRESS_OFFSET, &found) ==
            WMTK_OK) {
            *link_at = found;
            have_link = true;
        }
    }
    if (!have_link) {
        wmtk_log_debug("No previous button event link found at end of file\n");
        return WMTK_FILE_ERROR;
    }
    const ReadResult r = read_at(file, *link_at, link, kLinkSize);
    if (r == ReadResult::SeekFailed) {
        wmtk_log_error("%s", kSeekFailed);
        return WMTK_FILE_ERROR;
    }
    if (r == ReadResult::Short) {
        wmtk_log_error("Error reading button event\n");
        return WMTK_FILE_ERROR;
    }
    wmtk_log_debug("FBS: Header data type=%u (%s), size=%u\n", link->header.structure_type,
                   type_text(link->header.structure_type), link->header.payload_size);
    return is_link(*link) ? WMTK_OK : WMTK_FILE_ERROR;
}

// Walks back along the chain from the press `last_press`, whose link was read at `link_at`: the
// first link after each press names the press before it. *pos gets the earliest press at or after
// it (WMTK_OK); WMTK_FILE_ERROR for a chain that cannot be read or does not point backwards.
int walk_back_chain(FILE* file, off_t link_at, uint64_t last_press, uint64_t* pos) {
    sd_card_last_button_press_offset link;
    off_t last_link_read = link_at;
    uint64_t cur = last_press;
    uint64_t prev = last_press;
    while (prev >= *pos && prev != 0) {
        cur = prev;
        off_t found = 0;
        const off_t from = static_cast<off_t>(cur);
        const int status = wmtk_find_next_struct_type_in_range(file, from, SD_STRUCTURE_TYPE_LAST_BUTTON_PRESS_OFFSET,
                                                               from + kBlock, &found);
        if (status == WMTK_NOT_FOUND) {
            wmtk_log_debug("No more events\n");
            break;
        }
        if (status != WMTK_OK) {
            wmtk_log_error("wmtk_find_next_struct_type_in_range failed");
            return WMTK_FILE_ERROR;
        }
        wmtk_log_debug("Found button event at: %" PRIu64 "\n", cur);
        if (found == last_link_read) break;
        const ReadResult lr = read_at(file, found, &link, kLinkSize);
        if (lr == ReadResult::SeekFailed) {
            wmtk_log_error("%s", kSeekFailed);
            return WMTK_FILE_ERROR;
        }
        if (lr == ReadResult::Short || !is_link(link)) {
            wmtk_log_error("Error reading button event offset link\n");
            return WMTK_FILE_ERROR;
        }
        last_link_read = found;
        prev = link.last_button_press_offset;
        // A press can only name one written before it; anything else is a broken chain.
        if (prev >= cur) {
            wmtk_log_debug("Button event link at %" PRId64 " does not point backwards\n", static_cast<int64_t>(found));
            return WMTK_FILE_ERROR;
        }
    }
    *pos = cur;
    return WMTK_OK;
}

}  // namespace

extern "C" {

int wmtk_find_last_struct_type_in_block(FILE* file, off_t block_start, sd_structure_type_t struct_type,
                                        off_t* found_struct) try {
    WMTK_CHECK_NULL(file);
    WMTK_CHECK_NULL(found_struct);
    wmtk_log_debug("Looking for %s in block starting at %" PRId64 "\n", type_text(static_cast<uint8_t>(struct_type)),
                   static_cast<int64_t>(block_start));
    const off_t block_end = block_start + kBlock;
    off_t pos = block_start;
    while (pos < block_end) {
        sd_card_data_header_t header;
        const ReadResult r = read_header(file, pos, &header);
        if (r == ReadResult::SeekFailed) {
            wmtk_log_error("%s", kSeekFailed);
            return WMTK_NOT_FOUND;
        }
        if (r == ReadResult::Short) break;
        wmtk_log_debug("  Header data type=%u (%s), size=%u\n", header.structure_type, type_text(header.structure_type),
                       header.payload_size);
        if (header.structure_type == static_cast<uint8_t>(struct_type)) *found_struct = pos;
        if (header.payload_size == 0) break;
        pos += header.payload_size;
    }
    wmtk_log_debug("Found struct: %" PRId64 "\n", static_cast<int64_t>(*found_struct));
    return *found_struct >= block_start && *found_struct < block_end ? WMTK_OK : WMTK_NOT_FOUND;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_find_last_struct_type_in_block");
}

int wmtk_find_next_struct_type_in_range(FILE* file, off_t start, sd_structure_type_t struct_type, off_t end,
                                        off_t* found_struct) try {
    WMTK_CHECK_NULL(file);
    WMTK_CHECK_NULL(found_struct);
    bool found = false;
    off_t pos = start;
    while (pos < end) {
        sd_card_data_header_t header;
        const ReadResult r = read_header(file, pos, &header);
        if (r == ReadResult::SeekFailed) {
            wmtk_log_error("%s", kSeekFailed);
            if (pos == start) return WMTK_FILE_ERROR;
            break;
        }
        if (r == ReadResult::Short) break;
        if (header.structure_type == static_cast<uint8_t>(struct_type)) {
            *found_struct = pos;
            found = true;
            break;
        }
        if (header.payload_size == 0) break;
        pos += header.payload_size;
    }
    return found ? WMTK_OK : WMTK_NOT_FOUND;
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_find_next_struct_type_in_range");
}

int wmtk_fast_button_search(FILE* file, uint64_t* pos) try {
    if (file == nullptr) {
        wmtk_log_error("File pointer must not be NULL\n");
        return WMTK_INVALID_PARAM;
    }
    if (pos == nullptr) {
        wmtk_log_error("File position pointer must not be NULL\n");
        return WMTK_INVALID_PARAM;
    }
    sd_card_last_button_press_offset link;
    off_t link_at = 0;
    const int read = read_last_link(file, &link, &link_at);
    if (read != WMTK_OK) return read;
    const uint64_t last_press = link.last_button_press_offset;
    if (last_press == 0 || last_press < *pos) return WMTK_NOT_FOUND;

    return walk_back_chain(file, link_at, last_press, pos);
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_fast_button_search");
}

}  // extern "C"

namespace {

using wmtk::v2buttons::PlannedPress;

// Reads the press at `at`. WMTK_OK, or WMTK_FILE_ERROR with its line.
[[nodiscard]] int read_press(FILE* f, off_t at, sd_card_button_press_data_t* press) {
    const ReadResult r = read_at(f, at, press, kPressSize);
    if (r == ReadResult::SeekFailed) {
        wmtk_log_error("%s", kSeekFailed);
        return WMTK_FILE_ERROR;
    }
    if (r == ReadResult::Short) {
        wmtk_log_error("Failed to read button event from file\n");
        return WMTK_FILE_ERROR;
    }
    wmtk_log_debug("Button event: type = %u, selected_option = %u\n", press->button_event_type,
                   press->selected_button_option);
    return WMTK_OK;
}

// A single press of button 1 or 2 gives its text and `time`; any other event nothing (false).
bool report(const wmtk_recording_info_t* info, const sd_card_button_press_data_t& press, uint64_t time,
            char* description, int description_size, uint64_t* time_of_button_transition) {
    std::size_t length = 0;
    const char* text = event_text(info, press.button_event_type, &length);
    if (text == nullptr) return false;
    copy_description(description, description_size, text, length);
    *time_of_button_transition = time;
    return true;
}

// The next press at or after *start_position in the file, each at its own time: along the press
// links, or by a walk over the structures where the links cannot be used. Presses other than
// single presses of button 1 or 2 are stepped over; each round starts after the press before, so
// the loop ends.
[[nodiscard]] int find_by_offset(FILE* f, const wmtk_recording_info_t* info, uint64_t* time_of_button_transition,
                                 int64_t* start_position, char* description, int description_size) {
    for (;;) {
        uint64_t fast_pos = static_cast<uint64_t>(*start_position);
        const int fast = wmtk_fast_button_search(f, &fast_pos);
        off_t press_at = 0;
        bool found = false;
        if (fast == WMTK_OK) {
            wmtk_log_debug("fast_button_search found button press\n");
            press_at = static_cast<off_t>(fast_pos);
        } else if (fast == WMTK_NOT_FOUND) {
            wmtk_log_debug("fast_button_search found no button press\n");
            return WMTK_OK;
        } else {
            wmtk_log_debug("fast_button_search failed (%s). Falling back on full search through file\n",
                           wmtk_status_text(fast));
            const int status = full_search(f, start_position, &press_at, &found);
            if (status != WMTK_OK || !found) return status;
        }
        sd_card_button_press_data_t press;
        if (fast == WMTK_OK && read_at(f, press_at, &press, kPressSize) == ReadResult::Ok &&
            press.header.structure_type != SD_STRUCTURE_TYPE_BUTTON_PRESS) {
            // A link that names something other than a press: the walk finds the right one.
            wmtk_log_debug("Button event link names a %s structure. Falling back on full search through file\n",
                           type_text(press.header.structure_type));
            const int status = full_search(f, start_position, &press_at, &found);
            if (status != WMTK_OK || !found) return status;
        }
        const int status = read_press(f, press_at, &press);
        if (status != WMTK_OK) return status;
        *start_position = static_cast<int64_t>(press_at) + static_cast<int64_t>(kPressSize);
        if (report(info, press, press.sync_time_us, description, description_size, time_of_button_transition))
            return WMTK_OK;
    }
}

// Whether a press at sync time `t` lies inside the recording's span, as its conversion writes
// presses: strictly after its first sample and before its last. Information without samples sets
// no bounds.
bool inside_span(const wmtk_recording_info_t* info, uint64_t t) {
    if (info->num_samples <= 0 || info->end_sync_count == 0) return true;
    return info->start_sync_count < t && t < info->end_sync_count;
}

// The next press in the order the conversion writes them (see find_transition).
[[nodiscard]] int find_in_order(FILE* f, const wmtk_recording_info_t* info, uint64_t* time_of_button_transition,
                                int64_t* start_position, char* description, int description_size,
                                const std::vector<PlannedPress>& planned) {
    std::vector<const PlannedPress*> in_time;
    for (const PlannedPress& p : planned)
        if (p.kept && inside_span(info, p.time)) in_time.push_back(&p);
    // `planned` is in the order of the bytes: presses that go with one sample keep it.
    std::stable_sort(in_time.begin(), in_time.end(),
                     [](const PlannedPress* a, const PlannedPress* b) { return a->order < b->order; });
    const int64_t start = *start_position;
    const auto ends_at_start = [start](const PlannedPress* p) {
        return p->byte + static_cast<int64_t>(kPressSize) == start;
    };
    auto next = std::find_if(in_time.begin(), in_time.end(), ends_at_start);
    if (next != in_time.end()) {
        ++next;
    } else {
        next =
            std::find_if(in_time.begin(), in_time.end(), [start](const PlannedPress* p) { return p->byte >= start; });
    }
    for (; next != in_time.end(); ++next) {
        const PlannedPress& p = **next;
        sd_card_button_press_data_t press;
        const int status = read_press(f, static_cast<off_t>(p.byte), &press);
        if (status != WMTK_OK) return status;
        *start_position = p.byte + static_cast<int64_t>(kPressSize);
        if (report(info, press, p.time, description, description_size, time_of_button_transition)) return WMTK_OK;
    }
    return WMTK_OK;
}

}  // namespace

namespace wmtk::v2buttons {

int find_transition(const char* file, const wmtk_recording_info_t* recording_info, uint64_t* time_of_button_transition,
                    int64_t* start_position, char* description, int description_size,
                    const std::vector<PlannedPress>* planned) {
    *time_of_button_transition = 0;
    const wmtk::recording::FileHandle f = wmtk::recording::open_file(file, "rb");
    if (!f || std::ferror(f.get())) return WMTK_FILE_ERROR;
    if (planned != nullptr)
        return find_in_order(f.get(), recording_info, time_of_button_transition, start_position, description,
                             description_size, *planned);
    return find_by_offset(f.get(), recording_info, time_of_button_transition, start_position, description,
                          description_size);
}

}  // namespace wmtk::v2buttons
