// What a recording must be for the kit to read it: the checks every reader, converter and
// reprocessing goes through before it touches an object of a file it was given: a stored type must
// be one HDF5 can convert without reading past a value; a dataset's storage must hold the rows it
// declares and keep its values inside the file; a sensor's datasets agree with its time base; the
// objects asked for are opened through the link checks (paths reached
// through hard links only, in wmtk_hdf_links.cpp).
#include "recording/hdf/wmtk_hdf_input.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/wmtk_internal.h"

bool wmtk_hdf_filter_parameters_agree(hid_t dataset, const char* name) {
    // Positions in the filter's parameters: elements per chunk, then the element size.
    constexpr std::size_t kElements = 2, kElementSize = 4;
    wmtk_hdf_id plist(H5Dget_create_plist(dataset), H5Pclose);
    if (!plist) return true;  // nothing to check against; the read reports its own failure
    unsigned flags = 0;
    unsigned values[20] = {};
    std::size_t count = std::size(values);
    unsigned config = 0;
    herr_t found = -1;
    H5E_BEGIN_TRY {
        found = H5Pget_filter_by_id2(plist.get(), H5Z_FILTER_SCALEOFFSET, &flags, &count, values, 0, nullptr, &config);
    }
    H5E_END_TRY;
    if (found < 0) return true;
    hsize_t chunk[H5S_MAX_RANK] = {};
    const int rank = H5Pget_layout(plist.get()) == H5D_CHUNKED ? H5Pget_chunk(plist.get(), H5S_MAX_RANK, chunk) : -1;
    uint64_t chunk_elements = rank > 0 ? 1 : 0;
    for (int k = 0; k < rank; ++k) chunk_elements *= chunk[k];
    wmtk_hdf_id type(H5Dget_type(dataset), H5Tclose);
    const std::size_t type_size = type ? H5Tget_size(type.get()) : 0;
    const bool stored = count > kElementSize;
    if (stored && chunk_elements != 0 && values[kElements] == chunk_elements && type_size != 0 &&
        values[kElementSize] == type_size) {
        return true;
    }
    wmtk_log_error(
        "Dataset %s refused: its scale-offset filter is set for %u elements of %u bytes, its chunks hold "
        "%llu elements of %zu bytes\n",
        name, stored ? values[kElements] : 0u, stored ? values[kElementSize] : 0u,
        static_cast<unsigned long long>(chunk_elements), type_size);
    return false;
}

bool wmtk_hdf_stored_elsewhere(hid_t dcpl, const char* path) {
    int external = 0;
    H5D_layout_t layout = H5D_LAYOUT_ERROR;
    H5E_BEGIN_TRY {
        external = H5Pget_external_count(dcpl);
        layout = H5Pget_layout(dcpl);
    }
    H5E_END_TRY;
    if (external == 0 && layout != H5D_VIRTUAL) return false;
    wmtk_log_error("Dataset %s refused: its values are stored outside the file (%s)\n", path,
                   layout == H5D_VIRTUAL ? "a virtual dataset" : "external raw storage");
    return true;
}

namespace {

using ull = unsigned long long;

// Rank and dimensions of a dataset's extent; false when they cannot be had.
bool extent_of(hid_t dataset, int* rank, hsize_t (&dims)[H5S_MAX_RANK]) {
    wmtk_hdf_id space(H5Dget_space(dataset), H5Sclose);
    if (!space) return false;
    *rank = H5Sget_simple_extent_ndims(space.get());
    if (*rank < 0 || *rank > H5S_MAX_RANK) return false;
    return *rank == 0 || H5Sget_simple_extent_dims(space.get(), dims, nullptr) >= 0;
}

hsize_t saturated_product(hsize_t a, hsize_t b) {
    if (a != 0 && b > std::numeric_limits<hsize_t>::max() / a) return std::numeric_limits<hsize_t>::max();
    return a * b;
}

// Rows a chunked dataset that stores nothing may declare: the first-generation writer declares a
// sensor's datasets with the rows of its first block, in chunks of this many rows, and leaves a
// sensor it never writes (a gyroscope switched off) so. A file's own chunk size (up to 2^32 - 1
// rows) is no bound: one declared chunk would be read as that many rows of fill values.
constexpr hsize_t kUnwrittenRowsAllowed = WMTK_HDF_V1_CHUNK_ROWS;

// Rows a chunked dataset in chunks of `chunk_rows` rows may declare while storing nothing.
hsize_t unwritten_rows_allowed(hsize_t chunk_rows) { return std::min(chunk_rows, kUnwrittenRowsAllowed); }

// Chunks side by side across one band of rows that the last row band is probed for; a wider band
// is told by counting every chunk the dataset stores.
constexpr hsize_t kMostProbedBand = 4096;

// Whether every chunk of the band of rows that holds row `last` is allocated: one look-up in the
// chunk index per chunk of the band, whatever the number of chunks the dataset holds. False when
// one is missing or cannot be looked up.
bool last_band_allocated(hid_t dataset, int rank, const hsize_t (&dims)[H5S_MAX_RANK],
                         const hsize_t (&chunk)[H5S_MAX_RANK], hsize_t last) {
    hsize_t offset[H5S_MAX_RANK] = {};
    offset[0] = last / chunk[0] * chunk[0];
    for (;;) {
        hsize_t bytes = 0;
        herr_t found = -1;
        H5E_BEGIN_TRY { found = H5Dget_chunk_storage_size(dataset, offset, &bytes); }
        H5E_END_TRY;
        if (found < 0 || bytes == 0) return false;
        // The next chunk of the band, the last dimension fastest.
        int k = rank - 1;
        for (; k >= 1; --k) {
            offset[k] += chunk[k];
            if (offset[k] < dims[k]) break;
            offset[k] = 0;
        }
        if (k < 1) return true;
    }
}

// Rows the storage of a dataset of `rank` >= 1 and extent `dims` holds; false when that cannot be
// told. `slack` is what it may declare beyond them (a chunked dataset storing nothing: up to one
// chunk, and no more than kUnwrittenRowsAllowed). `dcpl` is the dataset's creation property list.
// A chunked dataset holds its declared rows when every chunk of its last band of rows is stored;
// only otherwise (a refusal, or a dataset storing nothing) are its chunks counted.
bool rows_held(hid_t dataset, hid_t dcpl, int rank, const hsize_t (&dims)[H5S_MAX_RANK], hsize_t* held,
               hsize_t* slack) {
    *slack = 0;
    if (H5Pget_layout(dcpl) == H5D_CHUNKED) {
        hsize_t chunk[H5S_MAX_RANK] = {};
        if (H5Pget_chunk(dcpl, rank, chunk) != rank) return false;
        // Chunks side by side across one band of rows.
        hsize_t band = 1;
        for (int k = 0; k < rank; ++k) {
            if (chunk[k] == 0) return false;
            if (k > 0) band = saturated_product(band, dims[k] / chunk[k] + (dims[k] % chunk[k] != 0 ? 1 : 0));
        }
        if (band == 0) {
            *held = std::numeric_limits<hsize_t>::max();  // rows of no values hold nothing
            return true;
        }
        if (band <= kMostProbedBand && last_band_allocated(dataset, rank, dims, chunk, dims[0] - 1)) {
            *held = dims[0];
            return true;
        }
        hsize_t chunks = 0;
        wmtk_hdf_id space(H5Dget_space(dataset), H5Sclose);
        if (!space || H5Dget_num_chunks(dataset, space.get(), &chunks) < 0) return false;
        *held = saturated_product(chunks / band, chunk[0]);
        if (chunks == 0) *slack = unwritten_rows_allowed(chunk[0]);
        return true;
    }
    wmtk_hdf_id type(H5Dget_type(dataset), H5Tclose);
    const size_t value_bytes = type ? H5Tget_size(type.get()) : 0;
    if (value_bytes == 0) return false;
    hsize_t row_bytes = value_bytes;
    for (int k = 1; k < rank; ++k) row_bytes = saturated_product(row_bytes, dims[k]);
    *held = row_bytes == 0 ? std::numeric_limits<hsize_t>::max() : H5Dget_storage_size(dataset) / row_bytes;
    return true;
}

// The datasets whose rows count a sensor's samples, for a dataset at `path`: a second-generation
// sensor's own datasets ("/Sensors/<id>/<name>", "/Processed/<id>/<name>") go by "/Sensors/<id>/Time";
// its groups below (errors, ranging partners) hold rows of their own. A first-generation sensor's
// datasets ("/<id>/...") go by its "Time", else its "SyncValue" or "Sync_Value".
std::vector<std::string> sensor_row_counts(std::string_view path) {
    std::vector<std::string_view> parts;
    for (size_t at = 0; at < path.size();) {
        const size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at) parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    if (parts.size() < 2) return {};
    const std::string sensor(parts[0] == "Sensors" || parts[0] == "Processed" ? parts[1] : parts[0]);
    if (parts[0] == "Sensors" || parts[0] == "Processed") {
        if (parts.size() != 3) return {};
        return {"/Sensors/" + sensor + "/Time"};
    }
    return {"/" + sensor + "/Time", "/" + sensor + "/SyncValue", "/" + sensor + "/Sync_Value"};
}

bool same_path(std::string_view a, std::string_view b) {
    if (!a.empty() && a.front() == '/') a.remove_prefix(1);
    if (!b.empty() && b.front() == '/') b.remove_prefix(1);
    return a == b;
}

// Whether the dataset at `path` is the one its sensor's rows are counted by (its "Time", ...).
bool is_row_count(const char* path) {
    for (const std::string& counter : sensor_row_counts(path)) {
        if (same_path(counter, path)) return true;
    }
    return false;
}

void log_unstored_time(hid_t file, const char* path, hsize_t rows) {
    wmtk_log_error("HDF5 file %s: %s declares %llu rows and stores none; its sensor's samples have no times\n",
                   wmtk_hdf_file_name(file).c_str(), path, static_cast<ull>(rows));
}

// Whether a sensor's time (at `path`, extent `dims` of `rank`) holds the rows it declares, which a
// dataset of the sensor holding as many rows is read by; false logs the line above.
bool time_holds_its_rows(hid_t file, hid_t time, const char* path, int rank, const hsize_t (&dims)[H5S_MAX_RANK]) {
    wmtk_hdf_id dcpl(H5Dget_create_plist(time), H5Pclose);
    hsize_t held = 0, slack = 0;
    if (!dcpl || dims[0] == 0 || !rows_held(time, dcpl.get(), rank, dims, &held, &slack) || held >= dims[0])
        return true;  // nothing to tell here: a read of the time itself is refused with its reason
    if (held == 0) {
        log_unstored_time(file, path, dims[0]);
    } else {
        wmtk_log_error("Dataset %s declares %llu rows, its storage holds %llu\n", path, static_cast<ull>(dims[0]),
                       static_cast<ull>(held));
    }
    return false;
}

}  // namespace

namespace {

// The type a check looks at, inside the types holding it, for the refusal to name it: built as the
// check goes down and put in words only when it fails (a sound type costs no allocation).
struct checked_type {
    hid_t type;
    const checked_type* holder;  // null for the stored type itself
    int member;                  // the member of `holder` it is, or -1 for the base of `holder`
};

// "an unsigned integer of 4 bytes", "member "Voltage (mV)" of a compound of 48 bytes (a signed
// integer of 4 bytes)", "the base of an enumeration of 1 bytes (...)".
std::string described(const checked_type& t) {
    const std::string text = wmtk_hdf_type_text(t.type);
    if (t.holder == nullptr) return text;
    if (t.member < 0) return "the base of " + described(*t.holder) + " (" + text + ")";
    char* name = H5Tget_member_name(t.holder->type, static_cast<unsigned>(t.member));
    const std::string member(name != nullptr ? name : "?");
    H5free_memory(name);
    return "member \"" + member + "\" of " + described(*t.holder) + " (" + text + ")";
}

// Bit ranges as a refusal names them: "bits 200 to 210".
std::string bit_range(size_t first, size_t count) {
    return "bits " + std::to_string(first) + " to " + std::to_string(first + count - 1);
}

// Whether `count` units from `first` lie within `total` (without overflow for any value read).
bool inside(size_t first, size_t count, size_t total) { return count <= total && first <= total - count; }

// Precision and offset of an integer, bit field or float within its size.
bool layout_sound(const checked_type& t, std::string* why) {
    const size_t size = H5Tget_size(t.type);
    const size_t precision = H5Tget_precision(t.type);
    const int offset = H5Tget_offset(t.type);
    const size_t bits = size <= std::numeric_limits<size_t>::max() / 8 ? size * 8 : 0;
    if (size != 0 && precision != 0 && offset >= 0 && inside(static_cast<size_t>(offset), precision, bits)) return true;
    *why = described(t) + " declares " + std::to_string(precision) + " bits of precision from bit " +
           std::to_string(offset) + ", outside its " + std::to_string(bits) + " bits";
    return false;
}

// The sign, exponent and mantissa of a float inside its precision and apart.
bool float_fields_sound(const checked_type& t, std::string* why) {
    struct field {
        const char* name;
        size_t first, count;
    };
    field fields[3] = {{"sign", 0, 1}, {"exponent", 0, 0}, {"mantissa", 0, 0}};
    if (H5Tget_fields(t.type, &fields[0].first, &fields[1].first, &fields[1].count, &fields[2].first,
                      &fields[2].count) < 0) {
        *why = described(t) + " has fields that cannot be read";
        return false;
    }
    const size_t precision = H5Tget_precision(t.type);
    for (const field& f : fields) {
        if (f.count != 0 && inside(f.first, f.count, precision)) continue;
        *why = f.count == 0 ? described(t) + " has an empty " + f.name
                            : described(t) + " has its " + f.name + " at " + bit_range(f.first, f.count) +
                                  ", outside its " + std::to_string(precision) + " bits of precision";
        return false;
    }
    for (size_t a = 0; a < 3; ++a) {
        for (size_t b = a + 1; b < 3; ++b) {
            const field &x = fields[a], &y = fields[b];
            if (x.first + x.count <= y.first || y.first + y.count <= x.first) continue;
            *why = described(t) + " has its " + x.name + " (" + bit_range(x.first, x.count) + ") and its " + y.name +
                   " (" + bit_range(y.first, y.count) + ") overlapping";
            return false;
        }
    }
    if (fields[1].count <= 64) return true;
    *why = described(t) + " has an exponent of " + std::to_string(fields[1].count) + " bits, more than 64";
    return false;
}

bool type_sound(const checked_type& t, std::string* why);

// The base of an enumeration, array or sequence. (Their sizes need no check here: HDF5 makes an
// array's its base's times its elements, and copies an enumeration's values by its size as soon as
// the type is asked for, before any check could look at it.)
bool base_sound(const checked_type& t, std::string* why) {
    const wmtk_hdf_id base(H5Tget_super(t.type), H5Tclose);
    if (!base) {
        *why = described(t) + " has a base that cannot be read";
        return false;
    }
    return type_sound({base.get(), &t, -1}, why);
}

// Each member of a compound sound and inside its bytes.
bool members_sound(const checked_type& t, std::string* why) {
    const int members = H5Tget_nmembers(t.type);
    if (members < 0) {
        *why = described(t) + " has members that cannot be read";
        return false;
    }
    const size_t size = H5Tget_size(t.type);
    for (int m = 0; m < members; ++m) {
        const wmtk_hdf_id member_type(H5Tget_member_type(t.type, static_cast<unsigned>(m)), H5Tclose);
        const checked_type member{member_type.get(), &t, m};
        if (!member_type) {
            *why = "member " + std::to_string(m) + " of " + described(t) + " has a type that cannot be read";
            return false;
        }
        const size_t offset = H5Tget_member_offset(t.type, static_cast<unsigned>(m));
        const size_t member_size = H5Tget_size(member_type.get());
        if (member_size == 0 || !inside(offset, member_size, size)) {
            *why = described(member) + " lies at byte " + std::to_string(offset) + ", outside the compound's " +
                   std::to_string(size) + " bytes";
            return false;
        }
        if (!type_sound(member, why)) return false;
    }
    return true;
}

bool type_sound(const checked_type& t, std::string* why) {
    switch (H5Tget_class(t.type)) {
        case H5T_INTEGER:
        case H5T_BITFIELD: return layout_sound(t, why);
        case H5T_FLOAT: return layout_sound(t, why) && float_fields_sound(t, why);
        case H5T_ENUM:
        case H5T_ARRAY:
        case H5T_VLEN: return base_sound(t, why);
        case H5T_COMPOUND: return members_sound(t, why);
        default: return true;
    }
}

}  // namespace

bool wmtk_hdf_stored_type_sound(hid_t type, std::string* why) {
    if (type < 0) {
        *why = "its stored type cannot be read";
        return false;
    }
    std::string what;
    if (type_sound({type, nullptr, -1}, &what)) return true;
    *why = "its stored type is damaged: " + what;
    return false;
}

bool wmtk_hdf_input_dataset_usable(hid_t file, hid_t dataset, const char* path, wmtk_hdf_listed_groups* listed) {
    {
        // First, before any call below that hands HDF5 values (a fill value) of the stored type.
        wmtk_hdf_id stored(H5Dget_type(dataset), H5Tclose);
        std::string why;
        if (!wmtk_hdf_stored_type_sound(stored.get(), &why)) {
            wmtk_hdf_log_refused_dataset(file, path, why);
            return false;
        }
    }
    wmtk_hdf_id dcpl(H5Dget_create_plist(dataset), H5Pclose);
    if (!dcpl || wmtk_hdf_stored_elsewhere(dcpl.get(), path)) return false;
    if (!wmtk_hdf_filter_parameters_agree(dataset, path)) return false;
    int rank = 0;
    hsize_t dims[H5S_MAX_RANK] = {};
    if (!extent_of(dataset, &rank, dims)) {
        wmtk_log_error("Dataset %s refused: its extent cannot be read\n", path);
        return false;
    }
    if (rank == 0 || dims[0] == 0) return true;
    hsize_t held = 0, slack = 0;
    if (!rows_held(dataset, dcpl.get(), rank, dims, &held, &slack)) {
        wmtk_log_error("Dataset %s refused: its storage cannot be told\n", path);
        return false;
    }
    if (dims[0] > held) {
        if (dims[0] - held > slack) {
            wmtk_log_error("Dataset %s declares %llu rows, its storage holds %llu\n", path, static_cast<ull>(dims[0]),
                           static_cast<ull>(held));
            return false;
        }
        // Stores nothing: not recorded, whatever the sensor's time; but a sensor's time is what its
        // rows are read by, and a time that stores nothing would be read as rows of fill values.
        if (!is_row_count(path)) return true;
        log_unstored_time(file, path, dims[0]);
        return false;
    }
    for (const std::string& counter : sensor_row_counts(path)) {
        H5O_type_t type = H5O_TYPE_UNKNOWN;
        const wmtk_hdf_input_found counter_found = wmtk_hdf_find_input(file, counter.c_str(), "dataset", &type, listed);
        if (counter_found == wmtk_hdf_input_found::refused) {
            // The rows cannot be checked against a time base behind a link the kit does not follow,
            // or one that is there but cannot be read (logged).
            wmtk_log_error("Dataset %s refused: its sensor's %s cannot be reached\n", path, counter.c_str());
            return false;
        }
        if (counter_found == wmtk_hdf_input_found::absent) continue;
        if (same_path(counter, path)) return true;
        if (type != H5O_TYPE_DATASET) return true;  // no time base to check against
        wmtk_hdf_id other;
        H5E_BEGIN_TRY { other = wmtk_hdf_id(H5Dopen2(file, counter.c_str(), H5P_DEFAULT), H5Dclose); }
        H5E_END_TRY;
        if (!other) {
            wmtk_hdf_log_refused(file, "dataset", counter, "it cannot be opened" + wmtk_hdf_library_reason());
            wmtk_log_error("Dataset %s refused: its sensor's %s cannot be reached\n", path, counter.c_str());
            return false;
        }
        int other_rank = 0;
        hsize_t other_dims[H5S_MAX_RANK] = {};
        if (!extent_of(other.get(), &other_rank, other_dims) || other_rank < 1) return true;
        if (other_dims[0] != dims[0]) {
            wmtk_log_error("Dataset %s has %llu rows, %s has %llu\n", path, static_cast<ull>(dims[0]), counter.c_str(),
                           static_cast<ull>(other_dims[0]));
            return false;
        }
        return time_holds_its_rows(file, other.get(), counter.c_str(), other_rank, other_dims);
    }
    return true;
}

namespace {

// The indices a selection takes along one dimension (`count` of them from `start`, `stride` apart)
// and the chunks of `chunk` indices they lie in, visited in order without listing them.
struct chunks_touched {
    hsize_t start, stride, count, chunk;

    static hsize_t divide_up(hsize_t a, hsize_t b) { return a / b + (a % b != 0 ? 1 : 0); }
    hsize_t first() const { return start / chunk; }
    hsize_t last_index() const { return start + (count - 1) * stride; }
    // Moves `index` to the next chunk holding a selected index; false when there is none.
    bool next(hsize_t* index) const {
        if (*index >= last_index() / chunk) return false;
        const hsize_t bound = (*index + 1) * chunk;  // the next chunk's first index, past `start`
        *index = (start + divide_up(bound - start, stride) * stride) / chunk;
        return true;
    }
    // The first and last selected indices inside chunk `index` (one that holds a selected index).
    void selected_in(hsize_t index, hsize_t* low, hsize_t* high) const {
        const hsize_t base = index * chunk;
        const hsize_t end = base + std::min(chunk - 1, last_index() - base);
        *low = start + divide_up(std::max(base, start) - start, stride) * stride;
        *high = start + (end - start) / stride * stride;
    }
};

}  // namespace

bool wmtk_hdf_selection_stored(hid_t file, hid_t dataset, const char* path, int rank, const hsize_t* start,
                               const hsize_t* stride, const hsize_t* count) {
    wmtk_hdf_id dcpl(H5Dget_create_plist(dataset), H5Pclose);
    if (!dcpl) {
        wmtk_hdf_log_refused_dataset(file, path, "its storage cannot be told");
        return false;
    }
    // Contiguous and compact data: the bytes stored were checked against the declared rows.
    if (H5Pget_layout(dcpl.get()) != H5D_CHUNKED) return true;
    int found_rank = 0;
    hsize_t dims[H5S_MAX_RANK] = {}, chunk[H5S_MAX_RANK] = {};
    if (!extent_of(dataset, &found_rank, dims) || found_rank != rank || rank < 1 ||
        H5Pget_chunk(dcpl.get(), rank, chunk) != rank) {
        wmtk_hdf_log_refused_dataset(file, path, "its chunks cannot be told");
        return false;
    }
    chunks_touched along[H5S_MAX_RANK] = {};
    for (int k = 0; k < rank; ++k) {
        const hsize_t step = stride == nullptr ? 1 : stride[k];
        if (chunk[k] == 0 || step == 0) {
            wmtk_hdf_log_refused_dataset(file, path, "its chunks cannot be told");
            return false;
        }
        // Only what lies inside the extent: the read refuses the rest with its own reason.
        if (count[k] == 0 || start[k] >= dims[k]) return true;
        along[k] = {start[k], step, std::min(count[k], (dims[k] - 1 - start[k]) / step + 1), chunk[k]};
    }
    hsize_t index[H5S_MAX_RANK] = {};
    for (int k = 0; k < rank; ++k) index[k] = along[k].first();
    // One look-up in the chunk index per chunk touched (H5Dget_chunk_info_by_coord would do as well
    // by its arguments, but HDF5 1.10 answers it by walking every chunk of the dataset).
    for (;;) {
        hsize_t offset[H5S_MAX_RANK] = {};
        for (int k = 0; k < rank; ++k) offset[k] = index[k] * chunk[k];
        hsize_t bytes = 0;
        herr_t found = -1;
        H5E_BEGIN_TRY { found = H5Dget_chunk_storage_size(dataset, offset, &bytes); }
        H5E_END_TRY;
        if (found < 0 || bytes == 0) break;
        int k = rank - 1;  // the next chunk touched, the last dimension fastest
        for (; k >= 0; --k) {
            if (along[k].next(&index[k])) break;
            index[k] = along[k].first();
        }
        if (k < 0) return true;
    }
    // A chunk the rows lie in is not stored. The writer's sensor it never wrote (a dataset storing
    // nothing, of at most one chunk within the allowance, other than the sensor's time) reads as
    // that writer left it; anything else would read fill values as samples.
    if (dims[0] <= unwritten_rows_allowed(chunk[0]) && !is_row_count(path)) {
        hsize_t chunks = 1;
        wmtk_hdf_id space(H5Dget_space(dataset), H5Sclose);
        if (space && H5Dget_num_chunks(dataset, space.get(), &chunks) >= 0 && chunks == 0) return true;
    }
    hsize_t low = 0, high = 0;
    along[0].selected_in(index[0], &low, &high);
    wmtk_hdf_log_refused_dataset(
        file, path,
        "rows " + std::to_string(low) + " to " + std::to_string(high) + " lie in chunks the file does not store");
    return false;
}

bool wmtk_hdf_rows_stored(hid_t file, hid_t dataset, const char* path, hsize_t first_row, hsize_t rows) {
    int rank = 0;
    hsize_t dims[H5S_MAX_RANK] = {};
    if (!extent_of(dataset, &rank, dims)) {
        wmtk_hdf_log_refused_dataset(file, path, "its extent cannot be read");
        return false;
    }
    if (rank == 0) return true;  // one value, no rows
    hsize_t start[H5S_MAX_RANK] = {first_row}, count[H5S_MAX_RANK] = {rows};
    for (int k = 1; k < rank; ++k) count[k] = dims[k];
    return wmtk_hdf_selection_stored(file, dataset, path, rank, start, nullptr, count);
}

void wmtk_hdf_log_refused(hid_t loc, const char* kind, const std::string& path, const std::string& why) {
    wmtk_log_error("HDF5 file %s: %s %s refused: %s\n", wmtk_hdf_file_name(loc).c_str(), kind, path.c_str(),
                   why.c_str());
}

void wmtk_hdf_log_refused_dataset(hid_t file, const char* path, const std::string& why) {
    wmtk_hdf_log_refused(file, "dataset", path, why);
}

wmtk_hdf_input_found wmtk_hdf_find_input(hid_t loc, const char* path, const char* kind, H5O_type_t* type,
                                         wmtk_hdf_listed_groups* listed) {
    const wmtk_hdf_reach reach = wmtk_hdf_reach_path(loc, path, listed);
    if (reach == wmtk_hdf_reach::missing) return wmtk_hdf_input_found::absent;
    if (reach == wmtk_hdf_reach::refused) return wmtk_hdf_input_found::refused;  // logged
    // The link is there: from here on, whatever keeps the object from being read is a refusal.
    H5O_info_t object{};
    herr_t looked = -1;
    H5E_BEGIN_TRY { looked = H5Oget_info_by_name2(loc, path, &object, H5O_INFO_BASIC, H5P_DEFAULT); }
    H5E_END_TRY;
    if (looked < 0) {
        wmtk_hdf_log_refused(loc, kind, wmtk_hdf_shown_path(loc, path),
                             "its object header cannot be read" + wmtk_hdf_library_reason());
        return wmtk_hdf_input_found::refused;
    }
    *type = object.type;
    return wmtk_hdf_input_found::open;
}

wmtk_hdf_input_found wmtk_hdf_open_input_group(hid_t loc, const char* path, wmtk_hdf_id* group,
                                               wmtk_hdf_listed_groups* listed) {
    group->close();
    H5O_type_t type = H5O_TYPE_UNKNOWN;
    const wmtk_hdf_input_found found = wmtk_hdf_find_input(loc, path, "group", &type, listed);
    if (found != wmtk_hdf_input_found::open) return found;
    if (type != H5O_TYPE_GROUP) {
        wmtk_hdf_log_refused(loc, "group", wmtk_hdf_shown_path(loc, path), "it is not a group");
        return wmtk_hdf_input_found::refused;
    }
    wmtk_hdf_id opened;
    H5E_BEGIN_TRY { opened = wmtk_hdf_id(H5Gopen2(loc, path, H5P_DEFAULT), H5Gclose); }
    H5E_END_TRY;
    if (!opened) {
        wmtk_hdf_log_refused(loc, "group", wmtk_hdf_shown_path(loc, path),
                             "it cannot be opened as a group" + wmtk_hdf_library_reason());
        return wmtk_hdf_input_found::refused;
    }
    *group = std::move(opened);
    return wmtk_hdf_input_found::open;
}

wmtk_hdf_input_found wmtk_hdf_open_input_dataset(hid_t file, const char* path, int rank, hsize_t columns,
                                                 wmtk_hdf_id* dataset, wmtk_hdf_listed_groups* listed) {
    dataset->close();
    H5O_type_t type = H5O_TYPE_UNKNOWN;
    const wmtk_hdf_input_found found = wmtk_hdf_find_input(file, path, "dataset", &type, listed);
    if (found != wmtk_hdf_input_found::open) return found;
    if (type != H5O_TYPE_DATASET) {
        wmtk_hdf_log_refused_dataset(file, path, "it is not a dataset");
        return wmtk_hdf_input_found::refused;
    }
    // Closed as a dataset: H5Dclose reports a failed flush where a generic close may not survive it.
    wmtk_hdf_id opened;
    H5E_BEGIN_TRY { opened = wmtk_hdf_id(H5Dopen2(file, path, H5P_DEFAULT), H5Dclose); }
    H5E_END_TRY;
    if (!opened) {
        wmtk_hdf_log_refused_dataset(file, path, "it cannot be opened as a dataset" + wmtk_hdf_library_reason());
        return wmtk_hdf_input_found::refused;
    }
    if (!wmtk_hdf_input_dataset_usable(file, opened.get(), path, listed)) return wmtk_hdf_input_found::refused;
    int found_rank = 0;
    hsize_t dims[H5S_MAX_RANK] = {};
    if (!extent_of(opened.get(), &found_rank, dims)) {
        wmtk_hdf_log_refused_dataset(file, path, "its extent cannot be read");
        return wmtk_hdf_input_found::refused;
    }
    if (rank != 0 && found_rank != rank) {
        wmtk_hdf_log_refused_dataset(
            file, path, "it has " + std::to_string(found_rank) + " dimensions, not " + std::to_string(rank));
        return wmtk_hdf_input_found::refused;
    }
    if (rank == 2 && columns != 0 && dims[1] != columns) {
        wmtk_hdf_log_refused_dataset(
            file, path, "its rows hold " + std::to_string(dims[1]) + " values, not " + std::to_string(columns));
        return wmtk_hdf_input_found::refused;
    }
    *dataset = std::move(opened);
    return wmtk_hdf_input_found::open;
}

namespace {

struct type_name {
    H5T_class_t type_class;
    const char* text;
};
constexpr type_name kTypeNames[] = {
    {H5T_INTEGER, "integer"},     {H5T_FLOAT, "floating-point number"},
    {H5T_STRING, "string"},       {H5T_COMPOUND, "compound"},
    {H5T_ENUM, "enumeration"},    {H5T_ARRAY, "array"},
    {H5T_VLEN, "sequence"},       {H5T_REFERENCE, "reference"},
    {H5T_OPAQUE, "opaque value"}, {H5T_BITFIELD, "bit field"},
    {H5T_TIME, "time"},
};

}  // namespace

std::string wmtk_hdf_type_text(hid_t type) {
    const H5T_class_t type_class = type < 0 ? H5T_NO_CLASS : H5Tget_class(type);
    const type_name* name = std::find_if(std::begin(kTypeNames), std::end(kTypeNames),
                                         [&](const type_name& n) { return n.type_class == type_class; });
    if (name == std::end(kTypeNames)) return "a value of unknown type";
    if (type_class == H5T_STRING && H5Tis_variable_str(type) > 0) return "a variable-length string";
    std::string text = type_class == H5T_INTEGER && H5Tget_sign(type) == H5T_SGN_NONE ? "an unsigned " : "a ";
    if (type_class == H5T_INTEGER && H5Tget_sign(type) != H5T_SGN_NONE) text += "signed ";
    if (type_class != H5T_INTEGER && std::strchr("aeiou", name->text[0]) != nullptr) text = "an ";
    return text + name->text + " of " + std::to_string(H5Tget_size(type)) + " bytes";
}

std::string wmtk_hdf_rows_failed(hsize_t first, hsize_t last, const std::string& reason, hid_t stored, hid_t memory,
                                 bool write) {
    std::string text = "rows " + std::to_string(first) + " to " + std::to_string(last) +
                       (write ? " cannot be written" : " cannot be read") + (reason.empty() ? "" : " (" + reason + ")");
    if (stored < 0 || memory < 0) return text;
    H5T_cdata_t* data = nullptr;
    H5T_conv_t conversion = nullptr;
    H5E_BEGIN_TRY { conversion = write ? H5Tfind(memory, stored, &data) : H5Tfind(stored, memory, &data); }
    H5E_END_TRY;
    H5Eclear2(H5E_DEFAULT);
    if (conversion != nullptr) return text;
    return text + ": its values are " + wmtk_hdf_type_text(stored) + (write ? ", written from " : ", asked for as ") +
           wmtk_hdf_type_text(memory);
}
