#define WMTK_LOG_FILE "data_app_v1_blocks.cpp"
// First-generation raw recordings: the lines that say what the block walk did, one a note, a kind
// that repeats summed in one line after its first few.
#include "recording/raw_v1/data_app_v1_blocks.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/wmtk_internal.h"
#include "recording/common/damage_lines.h"

namespace wmtk::v1file {

namespace {

// The kinds of the notes' lines, by BlockNoteKind, for the lines summed where a kind repeats.
constexpr recording::LineKind kNoteKinds[] = {
    {"DATA blocks checked against their neighbours and mended", false},
    {"DATA blocks that cannot be placed among their neighbours, skipped", false},
    {"first or last DATA blocks that do not fit their neighbour, dropped", false},
    {"blocks or runs of blocks that repeat DATA blocks before them, not converted again", false},
    {"blocks or runs of blocks that are not DATA blocks (their tags damaged), skipped", false},
    {"runs of blocks after the last DATA block that are not DATA blocks, ignored", false},
    {"blocks holding a recording header", false},
    {"DATA blocks whose samples lie in the time of a longer run, dropped", false},
    {"gaps in time between DATA blocks", true},
    {"gaps in time between DATA blocks longer than a few lost blocks (pauses, or another recording's data)", true},
    {"DATA blocks or runs of them out of the file's order, placed at their time", false},
    {"runs of linked DATA blocks whose time fits no gap, skipped", false},
    {"recordings joined on", false},
    {"runs on two grids of steps in the same time", false},
    {"runs whose samples lie at the very times of another's", false},
    {"DATA blocks holding a recording header", false},
    {"runs out of the file's order that fill part of a gap, which another sensor's could", false},
    {"runs at the very times of another whose readings are another sensor's, skipped", false},
};
static_assert(std::size(kNoteKinds) == static_cast<std::size_t>(BlockNoteKind::other_sensor) + 1);

// What a recording header inside the file disagrees with the first one in, by HeaderDiffers (the
// magic says itself).
constexpr const char* kHeaderDiffers[] = {"",
                                          "",
                                          " whose sensor differs from the first header's",
                                          " whose sample rate differs from the first header's",
                                          " whose calibration differs from the first recording's",
                                          " whose configuration differs from the first recording's"};
static_assert(std::size(kHeaderDiffers) == static_cast<std::size_t>(HeaderDiffers::configuration) + 1);

// The notes of samples lost in time: those of a shorter run in a longer one's, and a gap. A gap is
// said at information level, not as damage: a recorder that paused and a block lost from the file
// leave the same gap in time, and the file cannot tell which it was; a gap longer than a few lost
// blocks is said with both readings.
void report_lost_time(const char* name, const BlockMap& map, const BlockNote& n) {
    const int64_t at = map.byte_of(n.block);
    const int64_t other = map.byte_of(n.other);
    if (n.kind == BlockNoteKind::gap || n.kind == BlockNoteKind::pause) {
        // Longer than a few lost blocks: the recorder paused, or another recording's blocks follow.
        std::string readings;
        if (n.kind == BlockNoteKind::pause) {
            char text[256];
            std::snprintf(text, sizeof text,
                          "; over %.3f s: read as a pause, the recording resumed at the one at byte %" PRId64
                          "; read as another recording's data written after it, that one starts there; both "
                          "sides are kept",
                          static_cast<double>(n.sync_now - n.sync_was) / static_cast<double>(kSyncCountsPerSecond), at);
            readings = text;
            // A part of a step apart the sides lie as another sensor's run and this recording's,
            // sampling at once, do: either may be the other sensor's.
            if (!n.lost_exact) {
                readings +=
                    "; the two sides lie a part of a step apart, as runs of two sensors sampling at once do: "
                    "read so, the data before the gap may be the other sensor's and this recording's start "
                    "at byte " +
                    std::to_string(at) + "; the file cannot tell which";
            }
        }
        // Where the blocks between the two said some of the gap's samples lost, the rest.
        char beyond[96] = "";
        if (n.kind == BlockNoteKind::gap && n.count_was > 0) {
            std::snprintf(beyond, sizeof beyond, " beyond the %" PRIu32 " the blocks between them were said to hold",
                          n.count_was);
        }
        wmtk_log_info("Recording '%s': %s%" PRIu64 " samples (sync %" PRIu64 " to %" PRIu64
                      ") are missing between the DATA block at byte %" PRId64 " and the one at byte %" PRId64
                      "%s: the file holds no block with them%s\n",
                      name, n.lost_exact ? "" : "about ", n.lost, n.sync_was, n.sync_now, other, at, beyond,
                      readings.c_str());
        return;
    }
    wmtk_log_warning("Recording '%s': the %s %" PRIu64 " samples of the DATA block at byte %" PRId64
                     " (%s sync %" PRIu64 ") lie in the time of the longer run of DATA blocks from byte %" PRId64
                     " and are dropped: %" PRIu64 " samples lost\n",
                     name, n.first ? "first" : "last", n.lost, at, n.first ? "to" : "from", n.sync_was, other, n.lost);
}

// A block whose head the walk mended: what was re-dated, mended and lost.
void report_mended(const char* name, const BlockMap& map, const BlockNote& n) {
    const int64_t at = map.byte_of(n.block);
    std::string what;
    if (n.sync_now != n.sync_was) {
        what += "sync " + std::to_string(n.sync_was) + " re-dated to " + std::to_string(n.sync_now);
    }
    if (n.count_now != n.count_was) {
        if (!what.empty()) what += ", ";
        what += "sample count " + std::to_string(n.count_was) + " mended to " + std::to_string(n.count_now);
    }
    if (n.lost > 0) {
        if (!what.empty()) what += "; ";
        what += std::to_string(n.lost) + " samples lost (the slots after its sample " + std::to_string(n.count_now) +
                " are padding)";
    }
    wmtk_log_warning("Recording '%s': the DATA block at byte %" PRId64 " is checked against its neighbours: %s\n", name,
                     at, what.c_str());
}

// A run of blocks that repeat DATA blocks before them; where one of the twins stands over the
// recording's first or last block, the samples that block held.
void report_copies(const char* name, const BlockMap& map, const BlockNote& n) {
    const int64_t at = map.byte_of(n.block);
    std::string over;
    if (n.lost > 0) {
        over = std::string("; a block of another place stands over the recording's ") + (n.first ? "first" : "last") +
               " block: up to " + std::to_string(n.lost) + " samples lost";
    }
    if (n.blocks == 1) {
        wmtk_log_warning("Recording '%s': the block at byte %" PRId64 " repeats the DATA block at byte %" PRId64
                         " and is not converted again%s\n",
                         name, at, map.byte_of(n.other), over.c_str());
    } else {
        wmtk_log_warning("Recording '%s': the %" PRId64 " blocks from byte %" PRId64
                         " repeat DATA blocks before them (the first the one at byte %" PRId64
                         ") and are not converted again%s\n",
                         name, n.blocks, at, map.byte_of(n.other), over.c_str());
    }
}

// A run of blocks that are not DATA blocks: among the DATA blocks (skipped, with the samples lost)
// or after the last one (ignored, with the samples each may have held).
void report_not_data(const char* name, const BlockMap& map, const BlockNote& n, uint32_t per_block) {
    const int64_t at = map.byte_of(n.block);
    if (n.kind == BlockNoteKind::not_data) {
        const char* up_to = n.lost_exact ? "" : "up to ";
        if (n.blocks == 1) {
            wmtk_log_warning("Recording '%s': the block at byte %" PRId64
                             " is not a DATA block (its tag is damaged) and is skipped: %s%" PRIu64 " samples lost\n",
                             name, at, up_to, n.lost);
        } else {
            wmtk_log_warning("Recording '%s': the %" PRId64 " blocks from byte %" PRId64
                             " are not DATA blocks (their tags are damaged) and are skipped: %s%" PRIu64
                             " samples lost\n",
                             name, n.blocks, at, up_to, n.lost);
        }
        return;
    }
    if (n.blocks == 1) {
        wmtk_log_warning("Recording '%s': 1 block after the last DATA block (at byte %" PRId64
                         ") is not a DATA block and is ignored; it may have held up to %u samples\n",
                         name, at, per_block);
    } else {
        wmtk_log_warning("Recording '%s': %" PRId64 " blocks after the last DATA block (from byte %" PRId64
                         ") are not DATA blocks and are ignored; each may have held up to %u samples\n",
                         name, n.blocks, at, per_block);
    }
}

// A block or a run of blocks placed at its time away from its place in the file.
void report_out_of_order(const char* name, const BlockMap& map, const BlockNote& n) {
    const int64_t at = map.byte_of(n.block);
    const std::string before =
        n.other >= 0 ? ", before the DATA block at byte " + std::to_string(map.byte_of(n.other)) : "";
    if (n.blocks == 1) {
        wmtk_log_warning("Recording '%s': the DATA block at byte %" PRId64 " (sync %" PRIu64
                         ", sample count %u) is out of the file's order and is placed at its time%s\n",
                         name, at, n.sync_was, n.count_was, before.c_str());
        return;
    }
    wmtk_log_warning("Recording '%s': the %" PRId64 " DATA blocks from byte %" PRId64 " (sync %" PRIu64
                     ", %u samples) are out of the file's order and are placed at their time%s\n",
                     name, n.blocks, at, n.sync_was, n.count_was, before.c_str());
}

// "the DATA block at byte B (sync A to Z)", or "the N DATA blocks from byte B (...)": the run a
// note names, with the first and last sync of its samples.
std::string run_with_syncs(const BlockNote& n, int64_t at) {
    return (n.blocks == 1 ? "the DATA block at byte " + std::to_string(at)
                          : "the " + std::to_string(n.blocks) + " DATA blocks from byte " + std::to_string(at)) +
           " (sync " + std::to_string(n.sync_was) + " to " + std::to_string(n.sync_end) + ")";
}

// A run out of the file's order that fills part of a gap in time, at a rate whose grid of steps
// cannot tell another sensor's samples from ours: both readings.
void report_part_of_gap(const char* name, const BlockMap& map, const BlockNote& n) {
    const int64_t at = map.byte_of(n.block);
    const bool one = n.blocks == 1;
    const std::string what = run_with_syncs(n, at);
    char other[160];
    if (n.first) {
        std::snprintf(other, sizeof other, "%u samples (sync %" PRIu64 " to %" PRIu64 ") are missing there",
                      n.count_now, n.sync_was, n.sync_end);
    } else {
        std::snprintf(other, sizeof other, "its %u samples are none of this recording's", n.count_now);
    }
    wmtk_log_warning(
        "Recording '%s': %s %s at %s time out of the file's order with samples missing beside %s: read "
        "as this recording's, with blocks lost beside %s, all %u are its samples; read as another "
        "sensor's run whose steps land on this recording's (at this rate the grid of steps tells no "
        "sensor apart), %s; the file cannot tell which, and %s kept\n",
        name, what.c_str(), one ? "stands" : "stand", one ? "its" : "their", one ? "it" : "them", one ? "it" : "them",
        n.count_now, other, one ? "it is" : "they are");
}

// Runs on two grids of steps in one time that the file cannot tell apart: both readings, with the
// samples each side holds.
void report_two_grids(const char* name, const BlockMap& map, const BlockNote& n) {
    const int64_t at = map.byte_of(n.block);
    char readings[480];
    if (n.parted && n.other < 0) {
        std::snprintf(readings, sizeof readings,
                      "their readings do not run on from the recording's at sync %" PRIu64
                      " (they jump there by many times the changes on either side), so the %u are another "
                      "sensor's run beside this recording and are left out: %" PRIu64 " samples lost",
                      n.sync_meet, n.count_now, n.lost);
    } else if (n.parted) {
        std::snprintf(readings, sizeof readings,
                      "their readings do not run on from the others' at sync %" PRIu64
                      " (they jump there by many times the changes on either side), so they are two sensors' "
                      "runs; read by the samples each holds, the %u are the recording's; read by the first DATA "
                      "block (byte %" PRId64
                      "), which lies among the %u, those are; the file cannot tell which, "
                      "and the %u are kept: %" PRIu64 " samples lost",
                      n.sync_meet, n.count_was, map.byte_of(n.other), n.count_now, n.count_was, n.lost);
    } else if (n.first) {
        std::snprintf(readings, sizeof readings,
                      "read as one recording whose clock stepped, all %u are its samples; read as another sensor's "
                      "run beside this recording, the %u are not; the file cannot tell which, and both are kept",
                      n.count_was + n.count_now, n.count_now);
    } else {
        char missing[160] = "";
        if (n.between > 0) {
            std::snprintf(missing, sizeof missing,
                          ", and %" PRIu64 " samples (in its time) are missing: no DATA block holds them", n.between);
        }
        std::snprintf(readings, sizeof readings,
                      "read as this recording and another sensor sampling at once, the %u are the recording's; "
                      "read the other way, the %u are%s; the file cannot tell which, and the %u are kept",
                      n.count_was, n.count_now, missing, n.count_was);
    }
    // Both kept is the recording's own clock stepping in one reading: said as information, as a
    // pause is; one side left out is said as a warning.
    std::vector<char> line(std::strlen(name) + 1000);
    std::snprintf(line.data(), line.size(),
                  "Recording '%s': %u samples on one grid of steps (from sync %" PRIu64
                  ") and %u on another a part "
                  "of a step off it (sync %" PRIu64 " to %" PRIu64 ", from the DATA block at byte %" PRId64
                  ") share their time or meet: %s\n",
                  name, n.count_was, n.sync_now, n.count_now, n.sync_was, n.sync_end, at, readings);
    if (n.first && !n.parted) {
        wmtk_log_info("%s", line.data());
    } else {
        wmtk_log_warning("%s", line.data());
    }
}

// A single block whole full blocks from the recording's kept time, out of its place in the file.
void report_far_block(const char* name, const BlockMap& map, const BlockNote& n) {
    const int64_t at = map.byte_of(n.block);
    const bool before = n.sync_was < n.sync_now;
    wmtk_log_warning(
        "Recording '%s': the DATA block at byte %" PRId64 " (sync %" PRIu64
        ", sample count %u) lies whole blocks %s the DATA block at byte %" PRId64
        ", away from its place in the file: read as this recording's, %" PRIu64 " samples (sync %" PRIu64 " to %" PRIu64
        ") are missing there (blocks lost, or a pause); read as another recording's on the same clock, it is none of "
        "this one's; the file cannot tell which, and it is skipped: %" PRIu64 " samples lost\n",
        name, at, n.sync_was, n.count_was, before ? "before" : "after", map.byte_of(n.other), n.between, n.sync_now,
        n.sync_end, n.lost);
}

// A recording header inside a DATA block: the block cut there, and the joined recording read from
// there or the rest of the file left.
void report_header_inside(const char* name, const BlockMap& map, const BlockNote& n) {
    const int64_t at = map.byte_of(n.block);
    if (n.differs == HeaderDiffers::agrees) {
        wmtk_log_warning("Recording '%s': the DATA block at byte %" PRId64 " holds from byte %" PRId64
                         " the header (%s) of another recording of this sensor with the same settings, "
                         "joined on there and not at a block's start: the block is cut there, %u of the %u "
                         "samples its head names lie whole before the header and are kept, and the joined "
                         "recording is read from that byte; the DATA blocks of both are converted at their "
                         "times\n",
                         name, at, at + n.other, n.magic, n.count_now, n.count_was);
        return;
    }
    wmtk_log_warning("Recording '%s': the DATA block at byte %" PRId64 " holds from byte %" PRId64
                     " the header (%s) of another recording%s, joined on there and not at a block's "
                     "start: the block is cut there, %u of the %u samples its head names lie whole before "
                     "the header and are kept, and the rest of the file (%" PRId64
                     " blocks after it) is not read as this recording's\n",
                     name, at, at + n.other, n.magic, kHeaderDiffers[static_cast<std::size_t>(n.differs)], n.count_now,
                     n.count_was, n.blocks);
}

// A run at the very times of another, whose readings part from the recording's where the other's
// join them.
void report_other_sensor(const char* name, const BlockMap& map, const BlockNote& n) {
    const int64_t at = map.byte_of(n.block);
    const bool one = n.blocks == 1;
    const std::string what = run_with_syncs(n, at);
    wmtk_log_warning("Recording '%s': %s %s at the very times of the run from byte %" PRId64
                     ", but %s readings do not run on from the recording's at sync %" PRIu64
                     ", where that run's do: another sensor's, %s skipped: %" PRIu64 " samples lost\n",
                     name, what.c_str(), one ? "lies" : "lie", map.byte_of(n.other), one ? "its" : "their", n.sync_now,
                     one ? "it is" : "they are", n.lost);
}

// Samples of two runs at the very same times: both readings, as information.
void report_same_times(const char* name, const BlockMap& map, const BlockNote& n) {
    const int64_t at = map.byte_of(n.block);
    // The samples given up are said lost by the lines of their blocks: this line gives the
    // readings, as information, with what the longer run's time lacks where it is another's.
    char missing[224] = "";
    if (n.between > 0) {
        std::snprintf(missing, sizeof missing,
                      " (where the longer run is the other sensor's, %" PRIu64
                      " samples (in its time, and in runs its clock goes on in to another such) are missing: no "
                      "DATA block holds them)",
                      n.between);
    }
    wmtk_log_info("Recording '%s': %u samples of the run of DATA blocks from byte %" PRId64 " (sync %" PRIu64
                  " to %" PRIu64 ")%s lie at the very times of samples of the run from byte %" PRId64
                  " and give way to it: read as the recording's clock stepped back, both are its samples; read as "
                  "this recording and another sensor whose steps land on its own, either run may hold the "
                  "recording's at those times%s; the file cannot tell which, and the longer run's are kept\n",
                  name, n.count_now, at, n.sync_was, n.sync_end, n.blocks > 1 ? " and other runs" : "",
                  map.byte_of(n.other), missing);
}

void report_note(const char* name, const BlockMap& map, const BlockNote& n, uint32_t per_block) {
    const int64_t at = map.byte_of(n.block);
    const char* up_to = n.lost_exact ? "" : "up to ";
    switch (n.kind) {
        case BlockNoteKind::mended: report_mended(name, map, n); break;
        case BlockNoteKind::unplaced:
            if (n.between > 0) {
                report_far_block(name, map, n);
                break;
            }
            wmtk_log_warning("Recording '%s': the DATA block at byte %" PRId64 " (sync %" PRIu64
                             ", sample count %u) cannot be placed among its neighbours and is skipped: %s%" PRIu64
                             " samples lost\n",
                             name, at, n.sync_was, n.count_was, up_to, n.lost);
            break;
        case BlockNoteKind::end_dropped:
            wmtk_log_warning("Recording '%s': the %s DATA block at byte %" PRId64 " (sync %" PRIu64
                             ", sample count %u) does not fit %s its neighbour (%s sync %" PRIu64
                             ") and is dropped: %s%" PRIu64 " samples lost\n",
                             name, n.first ? "first" : "last", at, n.sync_was, n.count_was,
                             n.first ? "before" : "after", n.first ? "whose first sample is at" : "which ends at",
                             n.sync_now, up_to, n.lost);
            break;
        case BlockNoteKind::copies: report_copies(name, map, n); break;
        case BlockNoteKind::not_data:
        case BlockNoteKind::not_data_end: report_not_data(name, map, n, per_block); break;
        case BlockNoteKind::overlap:
        case BlockNoteKind::gap:
        case BlockNoteKind::pause: report_lost_time(name, map, n); break;
        case BlockNoteKind::out_of_order: report_out_of_order(name, map, n); break;
        case BlockNoteKind::run_unplaced:
            wmtk_log_warning("Recording '%s': the %" PRId64 " DATA blocks from byte %" PRId64 " (sync %" PRIu64
                             " to %" PRIu64 ", %" PRIu64
                             " samples) link to one another but their time fits no gap of the blocks around "
                             "them; they are skipped: %" PRIu64 " samples lost\n",
                             name, n.blocks, at, n.sync_was, n.sync_end, n.lost, n.lost);
            break;
        case BlockNoteKind::header:
            wmtk_log_warning("Recording '%s': the block at byte %" PRId64
                             " holds a recording header (%s)%s; the recording ends there and the %" PRId64
                             " blocks from it are ignored\n",
                             name, at, n.magic, kHeaderDiffers[static_cast<std::size_t>(n.differs)], n.blocks);
            break;
        case BlockNoteKind::joined:
            wmtk_log_warning("Recording '%s': the block at byte %" PRId64
                             " holds the header (%s) of another recording of this sensor with the same settings, "
                             "joined on; the DATA blocks of both are converted at their times\n",
                             name, at, n.magic);
            break;
        case BlockNoteKind::header_inside: report_header_inside(name, map, n); break;
        case BlockNoteKind::two_grids: report_two_grids(name, map, n); break;
        case BlockNoteKind::part_of_gap: report_part_of_gap(name, map, n); break;
        case BlockNoteKind::same_times: report_same_times(name, map, n); break;
        case BlockNoteKind::other_sensor: report_other_sensor(name, map, n); break;
    }
}

}  // namespace

void report_block_plan(FILE* f, const BlockPlan& plan) {
    if (plan.notes.empty() && plan.out_of_order.empty() && plan.stale_copies.empty()) return;
    char name[kNameRoom];
    stream_name(f, name, sizeof name);
    const uint32_t per_block = plan.samples_per_block > 0 ? plan.samples_per_block : plan.capacity;
    recording::DamageLines lines(name);
    plan.each_note([&](const BlockNote& n) {
        // A recording joined on inside a block: the line of the block cut at its header says it.
        if (n.kind == BlockNoteKind::joined && n.other >= 0) return;
        const auto kind = static_cast<std::size_t>(n.kind);
        // The blocks after the last DATA block: what each may have held.
        const uint64_t lost = n.kind == BlockNoteKind::not_data_end ? n.lost * static_cast<uint64_t>(n.blocks) : n.lost;
        if (kind < std::size(kNoteKinds) &&
            !lines.take(kNoteKinds[kind], plan.map.byte_of(n.block), lost, n.lost_exact)) {
            return;
        }
        report_note(name, plan.map, n, per_block);
    });
    lines.flush();
}

}  // namespace wmtk::v1file
