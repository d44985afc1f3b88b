// What a recording must be for the kit to read it, in one place: how a path is reached (hard links
// only), how a file's objects are walked, and whether a dataset may be read or rewritten. Every
// reader, converter and reprocessing goes through these checks before it touches what a file
// holds; a refusal is logged with the file, the object and the reason.
#pragma once

#include <hdf5.h>

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "recording/hdf/wmtk_hdf_core.h"

// How the object at a path is reached. The kit opens no file but the one it was given: every
// group and dataset it opens in a recording is reached through hard links only, so an external
// link (which would open another file, a named pipe as well) and a soft link are never followed.
// And a recording is read only where HDF5 reads it whole: a group on the way must list its links
// and open, so that an object the file holds is never taken for one it lacks.
enum class wmtk_hdf_reach { hard, missing, refused };
// The groups of one open file whose links were listed whole, by address: a caller that reaches
// many paths of one file hands the same set to each reach, so that each group is listed once
// (a later reach looks its link up, and lists the group again only when that fails). Only for
// the file it was filled from, while it stays open.
struct wmtk_hdf_listed_groups {
    std::unordered_set<haddr_t> addresses;
};
// Walks `path` below `loc` one link at a time, as the readers, converters and reprocessing reach
// what they read: each group on the way (the first `loc`, or the root for an absolute path) must
// list all its links (see wmtk_hdf_group_links_readable) and list this one, which is looked at
// without being followed and must be a hard link; a group the path goes on through must open.
// Hard when every link is; missing when a group does not list the next link (or the path goes on
// below a dataset); refused, logged, when a group's links cannot be listed ("HDF5 file <file>:
// group <path> refused: its links cannot be listed (<HDF5's reason>)"), when a link it lists
// cannot be read or a group on the way not opened (the same form, naming the link or group), and
// at the first link that is not a hard link ("HDF5 file <file>: <path> is <an external|a soft|a
// user-defined> link, not followed"). `listed` (null: none) keeps the groups listed whole.
// (HDF5 1.10.8 reads past the end of a group's local heap when a name in it lacks its terminator
// as it lists the group; HDF5 shows no caller a heap's bytes, so no check can come first: see
// fuzz/corpus/README.md.)
wmtk_hdf_reach wmtk_hdf_reach_path(hid_t loc, const char* path, wmtk_hdf_listed_groups* listed = nullptr);
// For the kit's own files as it writes them: whether `path` below `loc` is reached through hard
// links, each link looked at in turn without listing the groups on the way (false when one is
// missing or cannot be looked at, or is not a hard link, which is logged as above).
bool wmtk_hdf_link_exists(hid_t loc, const char* path);

// The names of the links of the open group `group`, in increasing name order. False, logged as a
// group whose links cannot be listed (above), when HDF5 cannot list them all. Throws
// std::bad_alloc.
bool wmtk_hdf_list_links(hid_t group, std::vector<std::string>* names);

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

// Whether HDF5 may convert the values of a stored type, an attribute's or a dataset's as the file
// declares it. HDF5 1.10.8 takes a type's bit layout from the file as it stands, and its
// conversions copy bits where the layout says, past the value's bytes when the layout lies outside
// them. Sound is: an integer or bit field whose precision and offset lie within its size; a
// floating-point number likewise, with its sign, exponent (at most 64 bits, as HDF5 takes it into a
// 64-bit value) and mantissa inside its precision and apart; each member of a compound sound and
// inside the compound; the base of an enumeration, array or sequence sound. Other classes (strings,
// references, opaque values) carry no bit layout and pass. False with `why`: "its stored type is
// damaged: <what>" (the member or base and the field that is wrong), or "its stored type cannot be
// read". Every attribute (wmtk_hdf_open_attribute) and every input dataset (below) is checked.
bool wmtk_hdf_stored_type_sound(hid_t type, std::string* why);

// Rows of a sample dataset's chunks in file format version 4 (60 s at 128 Hz). Kept with the checks
// rather than with the first-generation writer that writes them: the checks below let a sensor that
// writer never wrote declare one such chunk, and the writer builds on the checks, not they on it.
constexpr hsize_t WMTK_HDF_V1_CHUNK_ROWS = 7680;

// Whether a dataset of a recording, opened at `path` of `file`, may be read or rewritten: every
// input dataset is checked here before any of its rows is touched. Its stored type is sound (above;
// else "HDF5 file <file>: dataset <path> refused: its stored type is damaged: ..."); its
// scale-offset parameters agree with it (above); the rows it declares are held by its storage
// (every chunk of its last band of rows stored, or the bytes of contiguous data: a file cannot make
// the kit read or write rows it does not hold; the cost does not grow with the chunks a dataset
// holds; chunks missing before that band are refused where rows are read, see
// wmtk_hdf_selection_stored); a chunked dataset that stores nothing may declare up to one chunk and
// no more than the first-generation writer's chunk rows, as that writer leaves a sensor it never
// wrote, unless it is the sensor's time ("Time", "SyncValue", "Sync_Value"), which must hold the
// rows it declares; and a sensor's dataset that holds rows has as many as the sensor's "Time" (else
// "SyncValue" or "Sync_Value"), which holds them. False logs a line naming the dataset and why (the
// file as well for a time that stores nothing).
bool wmtk_hdf_input_dataset_usable(hid_t file, hid_t dataset, const char* path,
                                   wmtk_hdf_listed_groups* listed = nullptr);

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

// How an object that a reader, converter or reprocessing asks for was found: not in the file
// (absent), open and fit to read, or there but refused (logged).
enum class wmtk_hdf_input_found { absent, open, refused };
// Logs "HDF5 file <file of loc>: <kind> <path> refused: <why>\n" at error level.
void wmtk_hdf_log_refused(hid_t loc, const char* kind, const std::string& path, const std::string& why);
// Looks at the object at `path` below `loc`: absent or refused as wmtk_hdf_reach_path finds it, and
// refused when its object header cannot be read (logged, the object named as `kind`: "dataset",
// "group", ...); open otherwise, with its type in `type`.
wmtk_hdf_input_found wmtk_hdf_find_input(hid_t loc, const char* path, const char* kind, H5O_type_t* type,
                                         wmtk_hdf_listed_groups* listed = nullptr);
// Opens the group at `path` below `loc` for reading: as wmtk_hdf_find_input, and refused (logged)
// when it is not a group or does not open. On open, `group` holds it.
wmtk_hdf_input_found wmtk_hdf_open_input_group(hid_t loc, const char* path, wmtk_hdf_id* group,
                                               wmtk_hdf_listed_groups* listed = nullptr);
// Opens the dataset at `path` of `file` for reading. Absent when a link on the path is not listed
// by its group; refused when wmtk_hdf_find_input refuses it, when it is not a dataset or does not
// open as one, when it is not usable (wmtk_hdf_input_dataset_usable), or when its rank is not
// `rank` (0: any) or, for rank 2, its rows do not hold `columns` values (0: any). A refusal is
// logged at error level as "HDF5 file <file>: dataset <path> refused: <why>\n" (the link and
// usability checks log their own lines). On open, `dataset` holds it.
wmtk_hdf_input_found wmtk_hdf_open_input_dataset(hid_t file, const char* path, int rank, hsize_t columns,
                                                 wmtk_hdf_id* dataset, wmtk_hdf_listed_groups* listed = nullptr);
// Logs "HDF5 file <file>: dataset <path> refused: <why>\n" at error level.
void wmtk_hdf_log_refused_dataset(hid_t file, const char* path, const std::string& why);
// Why rows `first` to `last` of a dataset whose values are stored as `stored` could not be read
// into (or written from) the memory type `memory`: "rows <first> to <last> cannot be read
// (<reason>)", `reason` being HDF5's for the failed call (wmtk_hdf_take_library_error, taken right
// after it; left out when empty), and where HDF5 has no conversion between the two types, ": its
// values are <stored>, asked for as <memory>" ("..., written from <memory>").
std::string wmtk_hdf_rows_failed(hsize_t first, hsize_t last, const std::string& reason, hid_t stored, hid_t memory,
                                 bool write = false);
// A stored or memory type as a refusal names it: "an unsigned integer of 8 bytes", "a string of
// 16 bytes", "a variable-length string", "an enumeration of 1 bytes", ...
std::string wmtk_hdf_type_text(hid_t type);
