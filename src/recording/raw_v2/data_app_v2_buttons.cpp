// Button transitions in second-generation recordings: the structure searches, the fast search
// along the chain of press links written at the end of a recording, and the transition search.
// Where the recording's samples could be planned, the transition search goes through the presses
// the plan keeps in the order their samples are converted (time order, wherever a run lies in the
// file), so that it finds what the conversion writes; otherwise through the presses a walk over
// the structures from the start of the file meets, as the conversion's walk does, each at its own
// time, in time order (a file may hold several recordings joined, each of whose press links name
// bytes of its own file, so the transition search does not follow them).
//
// Every position and size read from the file is checked before it steers a read: the link chain
// must go strictly backwards (a cycle or a forward link ends the fast search with a failure), and
// skipped presses are handled by a loop, not by recursion.
#include <algorithm>
#include <cinttypes>
#include <cstddef>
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
// The end of a press's sync time in its bytes.
constexpr int64_t kTimeEnd = offsetof(sd_card_button_press_data_t, sync_time_us) + sizeof(uint64_t);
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

// The presses the conversion's walk meets, in file order, each at its own sync time. The walk
// steps over the structures as the conversion's does: on past the file header of a recording
// joined on, on the sector grid or off it (that file's sectors counted from its header), to the end
// at one that differs, and over a structure that cannot be stepped over to the next sector
// boundary. A press whose sync time runs on into a file header joined on after it (a file cut
// short there) is none; one cut short after its time is the conversion's, as written. WMTK_OK, or
// WMTK_FILE_ERROR where the file header cannot be read.
[[nodiscard]] int walked_presses(FILE* f, const char* name, std::vector<PlannedPress>* presses) {
    sd_card_file_structure_header_t own{};
    if (fseeko(f, 0, SEEK_SET) != 0 || !sdcard_read_file_header(f, &own)) {
        wmtk_log_error("Failed to read 2001 file header\n");
        return WMTK_FILE_ERROR;
    }
    wmtk::v2walk::Walk walk(name, 0, wmtk::v2walk::Report::kQuiet);
    walk.reads_joins(f, own);
    for (int64_t pos = static_cast<int64_t>(sizeof own);;) {
        sd_card_data_header_t h{};
        if (read_at(f, static_cast<off_t>(pos), &h, sizeof h) != ReadResult::Ok) break;
        sd_card_button_press_data_t press{};
        if (h.structure_type == SD_STRUCTURE_TYPE_BUTTON_PRESS && walk.whole(h, pos) &&
            read_at(f, static_cast<off_t>(pos), &press, kPressSize) == ReadResult::Ok)
            presses->push_back({pos, press.sync_time_us, true, 0});
        pos = walk.step(pos, h);
        if (walk.ended()) break;
        // A press whose sync time runs on into the header holds the header's bytes as its time
        // (the conversion writes no row there: such a time lies outside any recording's span).
        if (const int64_t cut = walk.cut_by_join(); cut >= 0) {
            const int64_t header_at = walk.joined_off_grid_at();
            while (!presses->empty() && presses->back().byte >= cut && presses->back().byte + kTimeEnd > header_at) {
                wmtk_log_debug("Button event at byte %" PRId64 " runs on into the file header joined on after it\n",
                               presses->back().byte);
                presses->pop_back();
            }
        }
    }
    walk.finish();
    // The conversion writes its rows in time order: each press at its own time, presses at the same
    // time in file order.
    std::vector<std::size_t> by_time(presses->size());
    for (std::size_t k = 0; k < by_time.size(); ++k) by_time[k] = k;
    std::stable_sort(by_time.begin(), by_time.end(),
                     [presses](std::size_t a, std::size_t b) { return (*presses)[a].time < (*presses)[b].time; });
    for (std::size_t k = 0; k < by_time.size(); ++k) (*presses)[by_time[k]].order = k;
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
    // No plan: each press at its own time, as the conversion's walk meets it.
    wmtk_log_debug("No plan of the recording's samples: walking its structures from the start of the file\n");
    std::vector<PlannedPress> walked;
    const int status = walked_presses(f.get(), file, &walked);
    if (status != WMTK_OK) return status;
    return find_in_order(f.get(), recording_info, time_of_button_transition, start_position, description,
                         description_size, walked);
}

}  // namespace wmtk::v2buttons
