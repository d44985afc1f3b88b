/*
 * Reads HDF5 attributes defensively for the kit. The opening step checks that the attribute
 * exists, opens it, reads its type and value count, and vets the stored type. Three readers build
 * on it: one whole number in a range, a bounded list of whole numbers, and one text of bounded
 * length. Each reader reports absent, read, refused, or (for text, when allowed) other. HDF5 calls
 * run inside H5E_BEGIN_TRY so that the library prints nothing itself. Every refusal is logged with
 * the file, the object, the attribute name and a reason, which includes the library's pending
 * error text when there is one.
 */
#include "recording/hdf/wmtk_hdf_attribute.h"

#include <cmath>
#include <cstring>
#include <sstream>

#include "foundation/wmtk_internal.h"
#include "recording/hdf/wmtk_hdf_core.h"
#include "recording/hdf/wmtk_hdf_input.h"

namespace {

// A string the kit reads is never near this; a larger one is refused before it sizes a buffer.
constexpr size_t kLongestStoredText = size_t{1} << 20;

// This takes the library's pending error text and appends it in parentheses, for example "it
// cannot be opened (reason)". Without pending text, it returns only `what`.
std::string with_reason(const char* what) {
    const std::string reason = wmtk_hdf_take_library_error();
    return reason.empty() ? std::string(what) : std::string(what) + " (" + reason + ")";
}

std::string range_text(int64_t minimum, int64_t maximum) {
    return "a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum);
}

// Reads every value through HDF5's conversion into `memory` (a native type of 8 bytes).
template <typename T>
bool read_values(hid_t attr, hid_t memory, hssize_t points, std::vector<T>* values, std::string* why) {
    // The vector is sized to the point count before the read. HDF5 then converts every stored
    // value into the memory type.
    values->assign(static_cast<size_t>(points), T{});
    herr_t read = -1;
    H5E_BEGIN_TRY { read = H5Aread(attr, memory, values->data()); }
    H5E_END_TRY;
    if (read < 0) *why = with_reason("its values cannot be read");
    return read >= 0;
}

// The values of an integer, integer enumeration or float attribute as whole numbers in range;
// false with the reason otherwise.
bool whole_values(const wmtk_hdf_opened_attribute& a, int64_t minimum, int64_t maximum, std::vector<int64_t>* out,
                  std::string* why) {
    // Enumerations are judged by their base type. Integers of up to 8 bytes are read as signed or
    // unsigned 64-bit according to their sign. Floats are read as double and must be finite and
    // integral. Any other class, or a wider integer, is refused. On refusal, out may already hold
    // the values checked so far.
    const hid_t type = a.type.get();
    const std::string stored = wmtk_hdf_type_text(type);
    H5T_class_t type_class = H5Tget_class(type);
    wmtk_hdf_id base;
    if (type_class == H5T_ENUM) {
        base = wmtk_hdf_id(H5Tget_super(type), H5Tclose);
        type_class = base ? H5Tget_class(base.get()) : H5T_NO_CLASS;
    }
    const auto outside = [&](const std::string& value) {
        *why = "its value " + value + " (" + stored + ") lies outside " + std::to_string(minimum) + " to " +
               std::to_string(maximum);
        return false;
    };
    out->clear();
    if (type_class == H5T_INTEGER && H5Tget_size(type) <= sizeof(int64_t)) {
        // For an enumeration, the sign comes from its base type, since `base` is set only in that
        // case.
        if (H5Tget_sign(base ? base.get() : type) == H5T_SGN_NONE) {
            std::vector<uint64_t> values;
            if (!read_values(a.attr.get(), H5T_NATIVE_UINT64, a.points, &values, why)) return false;
            for (const uint64_t v : values) {
                // The unsigned comparison catches values beyond the int64 range before the cast.
                // For example, with maximum 100, the value 2^63 fails the first test; with minimum
                // 1, the value 0 fails the second.
                if (v > static_cast<uint64_t>(maximum) || static_cast<int64_t>(v) < minimum)
                    return outside(std::to_string(v));
                out->push_back(static_cast<int64_t>(v));
            }
        } else {
            if (!read_values(a.attr.get(), H5T_NATIVE_INT64, a.points, out, why)) return false;
            for (const int64_t v : *out)
                if (v < minimum || v > maximum) return outside(std::to_string(v));
        }
        return true;
    }
    if (type_class == H5T_FLOAT) {
        std::vector<double> values;
        if (!read_values(a.attr.get(), H5T_NATIVE_DOUBLE, a.points, &values, why)) return false;
        // A value is put in words only for its refusal.
        const auto shown = [](double v) {
            std::ostringstream text;
            text.precision(17);
            text << v;
            return text.str();
        };
        for (const double v : values) {
            // For example, 3.0 becomes 3, while 3.5, NaN and infinity are refused as not whole.
            if (!std::isfinite(v) || std::trunc(v) != v) {
                *why = "its value " + shown(v) + " (" + stored + ") is not a whole number";
                return false;
            }
            // The range is compared in double, before the value is converted to int64.
            if (v < static_cast<double>(minimum) || v > static_cast<double>(maximum)) return outside(shown(v));
            out->push_back(static_cast<int64_t>(v));
        }
        return true;
    }
    *why = "it is " + stored + ", where " + range_text(minimum, maximum) + " belongs";
    return false;
}

}  // namespace

void wmtk_hdf_log_refused_attribute(hid_t loc, const char* name, const std::string& why) {
    wmtk_log_error("HDF5 file %s: attribute \"%s\" of %s refused: %s\n", wmtk_hdf_file_name(loc).c_str(), name,
                   wmtk_hdf_object_name(loc).c_str(), why.c_str());
}

// A result of 0 from H5Aexists means absent and is not logged. A negative result means the check
// itself failed, which is a refusal. The fields of `out` are filled in turn, and each failure
// stops with a logged refusal.
wmtk_hdf_attribute_found wmtk_hdf_open_attribute(hid_t loc, const char* name, wmtk_hdf_opened_attribute* out) {
    htri_t exists = -1;
    H5E_BEGIN_TRY { exists = H5Aexists(loc, name); }
    H5E_END_TRY;
    if (exists == 0) return wmtk_hdf_attribute_found::absent;
    if (exists < 0) {
        wmtk_hdf_log_refused_attribute(loc, name, with_reason("it cannot be read"));
        return wmtk_hdf_attribute_found::refused;
    }
    H5E_BEGIN_TRY { out->attr = wmtk_hdf_id(H5Aopen(loc, name, H5P_DEFAULT), H5Aclose); }
    H5E_END_TRY;
    if (!out->attr) {
        wmtk_hdf_log_refused_attribute(loc, name, with_reason("it cannot be opened"));
        return wmtk_hdf_attribute_found::refused;
    }
    H5E_BEGIN_TRY {
        out->type = wmtk_hdf_id(H5Aget_type(out->attr.get()), H5Tclose);
        wmtk_hdf_id space(H5Aget_space(out->attr.get()), H5Sclose);
        if (space) out->points = H5Sget_simple_extent_npoints(space.get());
    }
    H5E_END_TRY;
    if (!out->type || out->points < 0) {
        wmtk_hdf_log_refused_attribute(loc, name, with_reason("its type or its number of values cannot be read"));
        return wmtk_hdf_attribute_found::refused;
    }
    std::string why;
    // Even a type that was read can be refused by wmtk_hdf_stored_type_sound, with its own reason.
    if (!wmtk_hdf_stored_type_sound(out->type.get(), &why)) {
        wmtk_hdf_log_refused_attribute(loc, name, why);
        return wmtk_hdf_attribute_found::refused;
    }
    return wmtk_hdf_attribute_found::read;
}

wmtk_hdf_attribute_found wmtk_hdf_read_whole_list_attribute(hid_t loc, const char* name, int64_t minimum,
                                                            int64_t maximum, hssize_t most,
                                                            std::vector<int64_t>* values) {
    values->clear();
    wmtk_hdf_opened_attribute a;
    const wmtk_hdf_attribute_found found = wmtk_hdf_open_attribute(loc, name, &a);
    if (found != wmtk_hdf_attribute_found::read) return found;
    // A list longer than `most` is refused before any value is read. This bounds the buffer sized
    // from the point count.
    if (a.points > most) {
        wmtk_hdf_log_refused_attribute(loc, name,
                                       "it holds " + std::to_string(a.points) + " values, more than " +
                                           std::to_string(most) + " (" + wmtk_hdf_type_text(a.type.get()) + " each)");
        return wmtk_hdf_attribute_found::refused;
    }
    // An empty attribute counts as read with no values, so its type is not judged.
    if (a.points == 0) return wmtk_hdf_attribute_found::read;
    std::string why;
    if (!whole_values(a, minimum, maximum, values, &why)) {
        wmtk_hdf_log_refused_attribute(loc, name, why);
        // The list is cleared on refusal, so a caller never sees a partial list.
        values->clear();
        return wmtk_hdf_attribute_found::refused;
    }
    return wmtk_hdf_attribute_found::read;
}

wmtk_hdf_attribute_found wmtk_hdf_read_whole_attribute(hid_t loc, const char* name, int64_t minimum, int64_t maximum,
                                                       int64_t* value) {
    wmtk_hdf_opened_attribute a;
    const wmtk_hdf_attribute_found found = wmtk_hdf_open_attribute(loc, name, &a);
    if (found != wmtk_hdf_attribute_found::read) return found;
    std::string why;
    std::vector<int64_t> values;
    // Exactly one value is required. *value is written only on success.
    if (a.points != 1) {
        why = "it holds " + std::to_string(a.points) + " values (" + wmtk_hdf_type_text(a.type.get()) +
              " each), where one belongs";
    } else if (whole_values(a, minimum, maximum, &values, &why)) {
        *value = values[0];
        return wmtk_hdf_attribute_found::read;
    }
    wmtk_hdf_log_refused_attribute(loc, name, why);
    return wmtk_hdf_attribute_found::refused;
}

// This requires a string-class attribute with one value, either variable-length or of fixed size
// from 1 to kLongestStoredText. When others_allowed is set, a mismatch or an over-long text
// returns `other` without logging.
wmtk_hdf_attribute_found wmtk_hdf_read_text_attribute(hid_t loc, const char* name, size_t limit, std::string* text,
                                                      bool others_allowed) {
    wmtk_hdf_opened_attribute a;
    const wmtk_hdf_attribute_found found = wmtk_hdf_open_attribute(loc, name, &a);
    if (found != wmtk_hdf_attribute_found::read) return found;
    const hid_t type = a.type.get();
    const std::string stored = wmtk_hdf_type_text(type);
    const bool variable = H5Tis_variable_str(type) > 0;
    const size_t size = H5Tget_size(type);
    std::string why;
    if (H5Tget_class(type) != H5T_STRING || a.points != 1 || (!variable && (size == 0 || size > kLongestStoredText))) {
        if (others_allowed) return wmtk_hdf_attribute_found::other;
        why = a.points != 1 && H5Tget_class(type) == H5T_STRING
                  ? "it holds " + std::to_string(a.points) + " values (" + stored + " each), where one text belongs"
                  : "it is " + stored + ", where a text belongs";
        wmtk_hdf_log_refused_attribute(loc, name, why);
        return wmtk_hdf_attribute_found::refused;
    }
    herr_t read = -1;
    std::string value;
    // A variable-length text is read into a C string type with the stored character set. The
    // library's memory is then released with H5Dvlen_reclaim.
    if (variable) {
        wmtk_hdf_id memory(H5Tcopy(H5T_C_S1), H5Tclose);
        char* stored_text = nullptr;
        H5E_BEGIN_TRY {
            if (memory && H5Tset_size(memory.get(), H5T_VARIABLE) >= 0 &&
                H5Tset_cset(memory.get(), H5Tget_cset(type)) >= 0)
                read = H5Aread(a.attr.get(), memory.get(), &stored_text);
        }
        H5E_END_TRY;
        // Copying up to limit+1 bytes lets the check below detect an over-long text without
        // copying all of it. For example, with limit 8, a 20-byte text copies 9 bytes and is
        // refused.
        if (read >= 0 && stored_text != nullptr) value.assign(stored_text, strnlen(stored_text, limit + 1));
        if (read >= 0 && stored_text != nullptr) {
            wmtk_hdf_id space(H5Aget_space(a.attr.get()), H5Sclose);
            H5Dvlen_reclaim(memory.get(), space.get(), H5P_DEFAULT, &stored_text);
        }
    } else {
        // A fixed-size text is read with its own stored type into a buffer one byte larger and
        // zero-filled. strnlen then stops at the first zero byte or at the stored size.
        std::vector<char> buffer(size + 1, '\0');
        H5E_BEGIN_TRY { read = H5Aread(a.attr.get(), type, buffer.data()); }
        H5E_END_TRY;
        if (read >= 0) value.assign(buffer.data(), strnlen(buffer.data(), size));
    }
    if (read < 0) {
        why = with_reason(("it cannot be read as " + stored).c_str());
    } else if (value.size() > limit) {
        if (others_allowed) return wmtk_hdf_attribute_found::other;
        why = "its text is longer than " + std::to_string(limit) + " bytes (" + stored + ")";
    } else {
        *text = std::move(value);
        return wmtk_hdf_attribute_found::read;
    }
    wmtk_hdf_log_refused_attribute(loc, name, why);
    return wmtk_hdf_attribute_found::refused;
}
