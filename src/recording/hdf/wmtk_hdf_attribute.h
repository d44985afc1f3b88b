// Attributes of a recording read in the types its readers document: a number through HDF5's own
// conversion, checked to be whole and in the range of the field it fills; a text only from a
// string. An attribute of another type, or one the file holds but HDF5 cannot open or read, is
// refused with a line naming the file, the object, the attribute and its stored type, never read
// as absent or as the leading bytes of another type.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <string>
#include <vector>

#include "recording/hdf/wmtk_hdf_core.h"

// How an attribute a reader asks for was found: not there (absent), read, there in a type a
// caller chose to take as "not this kind" (other; only where the caller allows it), or refused
// (logged).
enum class wmtk_hdf_attribute_found { absent, read, other, refused };

// Logs "HDF5 file <file>: attribute "<name>" of <object> refused: <why>\n" at error level.
void wmtk_hdf_log_refused_attribute(hid_t loc, const char* name, const std::string& why);

// An attribute opened with its stored type and number of values.
struct wmtk_hdf_opened_attribute {
    wmtk_hdf_id attr, type;
    hssize_t points = -1;
};
// Opens attribute `name` of `loc` as every read below does, for a reader of another shape (a
// list of texts, a record of bytes, the file format version): absent; read (`out` holds it); or
// refused, logged as above, when HDF5 cannot tell whether it is there, cannot open it, or cannot
// read its type or its number of values, or when its stored type is not one HDF5 can convert
// soundly (wmtk_hdf_stored_type_sound: "... refused: its stored type is damaged: ...").
wmtk_hdf_attribute_found wmtk_hdf_open_attribute(hid_t loc, const char* name, wmtk_hdf_opened_attribute* out);

// A whole number from one value of an integer, an integer enumeration (h5py's bool) or a float
// that holds a whole number, in [minimum, maximum]. Refused, logged as "HDF5 file <file>:
// attribute "<name>" of <object> refused: <why>" with its stored type, when it is a string or
// of another class, holds other than one value, is a fraction or not a number, lies outside the
// range, or cannot be opened or read.
wmtk_hdf_attribute_found wmtk_hdf_read_whole_attribute(hid_t loc, const char* name, int64_t minimum, int64_t maximum,
                                                       int64_t* value);
// The same for every value of a list attribute of at most `most` values (an empty list reads as
// none). Throws std::bad_alloc.
wmtk_hdf_attribute_found wmtk_hdf_read_whole_list_attribute(hid_t loc, const char* name, int64_t minimum,
                                                            int64_t maximum, hssize_t most,
                                                            std::vector<int64_t>* values);
// The text of one fixed- or variable-length string of at most `limit` bytes (up to its first
// terminator). Refused, logged as above, when it is not a string, holds other than one value, is
// longer, or cannot be opened or read; with `others_allowed`, a readable attribute that is not
// such a string is `other` instead, without a line.
wmtk_hdf_attribute_found wmtk_hdf_read_text_attribute(hid_t loc, const char* name, size_t limit, std::string* text,
                                                      bool others_allowed = false);
