// First-generation raw recordings: the information readers of versions 0005 to 0007, for the
// kit's other readers (the public entry points are wmtk_read_file_info_0005 to _0007).
#pragma once

#include <cstdio>

#include <wmtk/wmtk_types_recording.h>

namespace wmtk::v1file {

struct BlockPlan;

// The information reader of a "WMTK0005", "WMTK0006" or "WMTK0007" recording (`version` one of
// those), as wmtk_read_file_info_0005 to _0007; `report_cut` false leaves out the warning for the
// bytes past the last whole block (for a reader that has already given it).
[[nodiscard]] int read_file_info_v1(FILE* in_file, wmtk_recording_info_t* info, wmtk_file_version_t version,
                                    bool report_cut);
// The same, handing over the plan of a "WMTK0007" recording's DATA blocks the information rests on
// (empty for the other versions, whose DATA blocks the information reader does not walk).
[[nodiscard]] int read_file_info_v1(FILE* in_file, wmtk_recording_info_t* info, wmtk_file_version_t version,
                                    bool report_cut, BlockPlan* plan);

}  // namespace wmtk::v1file
