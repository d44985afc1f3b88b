// Raw recordings of any format: their information and the common span of several, read by the
// reader of each recording's format.
#pragma once

#include <cstdint>
#include <cstdio>

#include <wmtk/wmtk_types_recording.h>

namespace wmtk::v1file {
struct BlockPlan;
}
namespace wmtk::recording {
struct V2HandOver;
}

namespace wmtk::recording {

// wmtk_read_file_info; `report_damage` false, for a recording whose information this conversion
// has read before, leaves out the warnings the first read gave: the bytes a cut end leaves unread,
// and the damaged blocks and times the recording's ends are taken around.
[[nodiscard]] int read_file_info(FILE* fin, wmtk_recording_info_t* recording_info, bool report_damage);

// wmtk_read_raw_file_info; for a "WMTK0007" recording, with `plan` not null, also the plan of its
// DATA blocks the information rests on, so that a conversion walks them once. `before_conversion`:
// the recording is converted next, and what its converter says in its own words is left to it (a
// "WMTK2001" recording's samples left out, mended or re-timed at its ends), so that each is said
// once. For a "WMTK2001" recording read before its conversion, `v2` (when not null) receives what
// its converter takes over (V2HandOver, data_app_v2_info.h).
[[nodiscard]] int read_raw_file_info(const char* file, wmtk_recording_info_t* recording_info,
                                     wmtk::v1file::BlockPlan* plan, bool before_conversion = false,
                                     V2HandOver* v2 = nullptr);

// wmtk_find_first_and_last over recordings whose information the caller has read: `infos[i]`
// is the information of fin[i], not read again, and for "WMTK0007" recordings `plans[i]` the plan
// of its DATA blocks, not walked again (older versions still walk theirs). `infos` and `plans`
// null: as wmtk_find_first_and_last.
[[nodiscard]] int find_first_and_last(FILE** fin, int nFiles, uint64_t* first_sample, uint64_t* last_sample,
                                      int use_sync_lock, const wmtk_recording_info_t* infos,
                                      const wmtk::v1file::BlockPlan* plans);

}  // namespace wmtk::recording
