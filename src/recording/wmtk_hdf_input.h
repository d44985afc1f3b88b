// What a recording must be for the kit to read it, in one place: how a path is reached (hard links
// only), how a file's objects are walked, and whether a dataset may be read or rewritten. Every
// reader, converter and reprocessing goes through these checks before it touches what a file
// holds; a refusal is logged with the file, the object and the reason.
#pragma once

#include <hdf5.h>

#include <functional>

#include "recording/wmtk_hdf_core.h"

// How the object at a path is reached. The kit opens no file but the one it was given: every
// group and dataset it opens in a recording is reached through hard links only, so an external
// link (which would open another file, a named pipe as well) and a soft link are never followed.
enum class wmtk_hdf_reach { hard, missing, refused };
// Walks `path` below `loc` one link at a time, looking at each link without following it: hard
// when every link is a hard link; missing when one is absent (or cannot be looked at); refused,
// with the error line "HDF5 file <file>: <path> is <an external|a soft|a user-defined> link, not
// followed\n" naming the link, at the first link of another kind.
wmtk_hdf_reach wmtk_hdf_reach_path(hid_t loc, const char* path);
// Whether `path` below `loc` is reached through hard links (false when missing or refused, the
// refusal logged as above).
bool wmtk_hdf_link_exists(hid_t loc, const char* path);

// Walks the object that the hard link `name` of `loc` names and everything below it, through hard
// links only (a soft or external link is never followed), each object once: objects are
// remembered by address and groups are looked into from a list rather than by recursion, so a
// link back to a group above and deep nesting both end the walk normally. `visit` gets each
// object's parent, link name and type; true from it ends the walk. False when memory ran out
// (the walk then ends early).
using wmtk_hdf_visitor = std::function<bool(hid_t parent, const char* name, H5O_type_t type)>;
bool wmtk_hdf_walk(hid_t loc, const char* name, const wmtk_hdf_visitor& visit);

// Whether the links of the open group `group` can be listed. HDF5 1.10 lists the links of a group
// kept in its header (H5Literate, H5Lget_name_by_idx) by first decoding all of them into a table,
// and when one link message is damaged it frees table entries it never set, which takes the
// process down. Looking a name up decodes the same messages one at a time and fails cleanly, so
// the kit looks up a name no link has before it lists a group's links. False logs "HDF5 file
// <file>: the links of group <path> cannot be read; the group is skipped" (the walk above skips
// such a group; a caller that needs its links refuses the file).
bool wmtk_hdf_group_links_readable(hid_t group);

// Whether the stored parameters of the dataset's scale-offset filter, if it has one, agree with
// the dataset: as many elements as a chunk holds, of the size of its type. HDF5 trusts them when
// it decodes a chunk, so a dataset that disagrees is never read or written; false logs "Dataset
// <name> refused: ..." naming `name`.
bool wmtk_hdf_filter_parameters_agree(hid_t dataset, const char* name);

// Whether a dataset keeps its values outside the file that holds it: raw data in external files,
// or a virtual dataset mapping other datasets (possibly of other files). Logged with `path`
// ("Dataset <path> refused: its values are stored outside the file (...)"); the kit reads and
// writes only the file it was given. `dcpl` is the dataset's creation property list.
bool wmtk_hdf_stored_elsewhere(hid_t dcpl, const char* path);

// Whether a dataset of a recording, opened at `path` of `file`, may be read or rewritten: every
// input dataset is checked here before any of its rows is touched. Its scale-offset parameters
// agree with it (above); the rows it declares are held by its storage (every chunk of its last
// band of rows stored, or the bytes of contiguous data: a file cannot make the kit read or write
// rows it does not hold; the cost does not grow with the chunks a dataset holds; chunks missing
// before that band are refused where rows are read, see wmtk_hdf_selection_stored); a chunked
// dataset that stores nothing may declare up to one chunk and no more than the first-generation
// writer's chunk rows, as that writer leaves a sensor it never wrote, unless it is the sensor's
// time ("Time", "SyncValue", "Sync_Value"), which must hold the rows it declares; and a sensor's
// dataset that holds rows has as many as the sensor's "Time" (else "SyncValue" or "Sync_Value"),
// which holds them. False logs a line naming the dataset and why (the file as well for a time
// that stores nothing).
bool wmtk_hdf_input_dataset_usable(hid_t file, hid_t dataset, const char* path);

// Whether the rows a read selects lie in chunks the file stores, asked before every read of an
// input dataset's rows: the check above looks at the last band of rows only, so a chunked dataset
// may leave chunks before it unstored, which HDF5 would read as fill values. One look-up per chunk
// the selection touches (its cost follows the rows read, not the chunks the dataset holds); the
// part of a selection outside the extent is left to the read, which refuses it. Contiguous and
// compact datasets pass (their stored bytes were checked against their rows). A chunked dataset
// that stores nothing and declares no more rows than the check above lets it (the writer's sensor
// it never wrote, not the sensor's time) reads as it always did. False logs "HDF5 file <file>:
// dataset <path> refused: rows <A> to <B> lie in chunks the file does not store\n" for the rows
// of the first unstored chunk met. The selection is `count` indices from `start`, `stride` apart
// (null: 1), per dimension of the dataset's `rank`.
bool wmtk_hdf_selection_stored(hid_t file, hid_t dataset, const char* path, int rank, const hsize_t* start,
                               const hsize_t* stride, const hsize_t* count);
// The same for rows [first_row, first_row + rows) with every value of each row.
bool wmtk_hdf_rows_stored(hid_t file, hid_t dataset, const char* path, hsize_t first_row, hsize_t rows);

// How a dataset that a reader, converter or reprocessing asks for was found: not in the file
// (absent), open and fit to read, or there but refused (logged).
enum class wmtk_hdf_input_found { absent, open, refused };
// Opens the dataset at `path` of `file` for reading. Absent when a link on the path does not
// exist; refused when a link is not a hard link, when the dataset does not open (a damaged object
// header, or not a dataset), when it is not usable (wmtk_hdf_input_dataset_usable), or when its
// rank is not `rank` (0: any) or, for rank 2, its rows do not hold `columns` values (0: any). A
// refusal is logged at error level as "HDF5 file <file>: dataset <path> refused: <why>\n" (the
// link and usability checks log their own lines). On open, `dataset` holds it.
wmtk_hdf_input_found wmtk_hdf_open_input_dataset(hid_t file, const char* path, int rank, hsize_t columns,
                                                 wmtk_hdf_id* dataset);
// Logs "HDF5 file <file>: dataset <path> refused: <why>\n" at error level.
void wmtk_hdf_log_refused_dataset(hid_t file, const char* path, const std::string& why);
// A stored or memory type as a refusal names it: "an unsigned integer of 8 bytes", "a string of
// 16 bytes", "a variable-length string", ...
std::string wmtk_hdf_type_text(hid_t type);
