// The kinds of line the decisions on a second-generation recording's times say, each summed where
// it repeats (data_app_v2_timeline_decide.cpp).
#pragma once

#include "recording/common/damage_lines.h"

namespace wmtk::v2timeline::v2lines {

using wmtk::recording::LineKind;
inline constexpr LineKind kPlaced{"runs of samples out of the file's order, placed at their time", false};
// report_piece tells this kind for three cases: readings parting where a resynchronisation would
// meet, a rival sharing sync times or microcontroller time, and a rival placed in the same gap.
inline constexpr LineKind kRival{"runs of samples that fit the same gap as a longer run, left out", false};
inline constexpr LineKind kBehind{"runs of samples behind the samples before them, left out", false};
inline constexpr LineKind kUndecided{
    "runs of samples kept at their time whose place in the file cannot tell them from another recording's", false};
// report_piece tells this kind for a piece at the file's start or end, and for one the recording
// comes back after.
inline constexpr LineKind kElsewhere{"runs of samples that lie elsewhere in time, left out", false};
inline constexpr LineKind kDamagedId{"structures whose device id is damaged, their samples kept", false};
inline constexpr LineKind kOtherSensor{"runs of samples of another sensor, left out", false};
inline constexpr LineKind kBeforeOpening{"runs of samples timed before the file was opened, left out", false};
inline constexpr LineKind kRepeatChosen{"runs of samples kept over the earlier ones whose clocks they repeat", false};
inline constexpr LineKind kMovedCopy{
    "runs of samples continuing a copy of the recording's that the clocks cannot tell from the recording, kept", false};
// report_restarts tells this before either line, so a restart not told is still returned but never
// queued for say_restart_over_gap.
inline constexpr LineKind kRestart{"places where the microcontroller clock starts again", false};
// The only kind with true here; report_gap tells it with the missing-sample count and says it at
// information level.
inline constexpr LineKind kGap{"gaps where both clocks step ahead alike", true};
// mend_run picks this when a microcontroller-trusted run stays within jitter, else kSyncDamaged.
inline constexpr LineKind kJitter{"runs of samples whose sync times stray, re-timed", false};
inline constexpr LineKind kSyncDamaged{"runs of samples whose sync times are damaged, re-timed", false};
inline constexpr LineKind kMcuDamaged{"runs of samples whose microcontroller times are damaged", false};
inline constexpr LineKind kBothDamaged{"runs of samples whose times are both damaged, left out", false};
inline constexpr LineKind kStepDamaged{"compressed blocks whose nominal step is damaged, re-timed", false};

}  // namespace wmtk::v2timeline::v2lines
