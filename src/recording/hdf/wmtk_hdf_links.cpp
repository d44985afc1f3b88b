// How the input checks reach what a recording holds: paths walked one hard link at a time, the
// links of a group listed, and a file's objects walked, each without following a soft or external
// link (declared in wmtk_hdf_input.h with the checks on datasets, which are in wmtk_hdf_input.cpp).
// Log lines name the file the checks were first written in.
#define WMTK_LOG_FILE "wmtk_hdf_input.cpp"
#include "recording/hdf/wmtk_hdf_input.h"

#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "foundation/wmtk_internal.h"

// HDF5's look-up of the class registered for a link type (exported by the library, not in its
// public headers); weak, so that a library without it only leaves the class as it is.
extern "C" __attribute__((weak)) const H5L_class_t* H5L_find_class(H5L_type_t id);

namespace {

// HDF5 describes an external link (H5Lget_info, and the links H5Literate hands out) by decoding its
// value with the external-link class, and HDF5 1.10 reads past a value of 0 bytes. The kit only
// needs a link's type and follows no external link, so while it looks at a file's links the class
// is unregistered: such a link is then described without its value being decoded. Whatever the
// caller had registered for that type (HDF5's own class, or one of its own) is registered again
// when the look ends.
class external_links_undecoded {
public:
    external_links_undecoded() {
        if (H5L_find_class == nullptr || H5Lis_registered(H5L_TYPE_EXTERNAL) <= 0) return;
        const H5L_class_t* registered = nullptr;
        H5E_BEGIN_TRY { registered = H5L_find_class(H5L_TYPE_EXTERNAL); }
        H5E_END_TRY;
        if (registered == nullptr) return;
        saved_ = *registered;
        held_ = H5Lunregister(H5L_TYPE_EXTERNAL) >= 0;
    }
    ~external_links_undecoded() {
        if (held_) H5Lregister(&saved_);
    }
    external_links_undecoded(const external_links_undecoded&) = delete;
    external_links_undecoded& operator=(const external_links_undecoded&) = delete;

private:
    H5L_class_t saved_{};
    bool held_ = false;
};

}  // namespace

namespace {

// The link names of a path, "." and empty ones left out.
std::vector<std::string_view> path_parts(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
        if (!part.empty() && part != ".") parts.push_back(part);
    }
    return parts;
}

// Looks at the link `path` of `loc` without following it. Every link before it must be a hard
// link, so that looking at this one opens nothing else. False, with HDF5's reason in `reason`
// when it is given, when HDF5 cannot describe it.
bool look_at_link(hid_t loc, const std::string& path, H5L_info_t* link, std::string* reason = nullptr) {
    herr_t found = -1;
    const external_links_undecoded undecoded;
    H5E_BEGIN_TRY { found = H5Lget_info(loc, path.c_str(), link, H5P_DEFAULT); }
    H5E_END_TRY;
    // Taken before the external-link class is registered again, which clears HDF5's error stack.
    if (found < 0 && reason != nullptr) *reason = wmtk_hdf_library_reason();
    return found >= 0;
}

// "HDF5 file <file>: <path> is <an external|a soft|a user-defined> link, not followed".
void log_not_followed(hid_t loc, const std::string& path, H5L_type_t type) {
    const char* kind = type == H5L_TYPE_EXTERNAL ? "an external" : type == H5L_TYPE_SOFT ? "a soft" : "a user-defined";
    wmtk_log_error("HDF5 file %s: %s is %s link, not followed\n", wmtk_hdf_file_name(loc).c_str(),
                   wmtk_hdf_shown_path(loc, path).c_str(), kind);
}

// Whether HDF5 can decode, one at a time, the link messages of a group kept in its object header
// (see wmtk_hdf_group_links_readable); HDF5's reason when it cannot.
bool links_decode(hid_t group, std::string* reason) {
    // A name no link is given (HDF5 refuses names with '/' only as paths, so this one is a plain
    // name that the kit never writes): looking it up reads every link message of the group in turn.
    constexpr char kNoSuchLink[] = "\x01";
    htri_t found = -1;
    H5E_BEGIN_TRY { found = H5Lexists(group, kNoSuchLink, H5P_DEFAULT); }
    H5E_END_TRY;
    if (found >= 0) return true;
    *reason = wmtk_hdf_library_reason();
    return false;
}

// What a listing of a group's links looks for: whether `wanted` is among them, and every name
// (when `names` is given).
struct link_listing {
    std::string_view wanted;
    std::vector<std::string>* names = nullptr;
    bool found = false;
    bool out_of_memory = false;
};

herr_t note_link(hid_t, const char* name, const H5L_info_t*, void* data) {
    auto* listing = static_cast<link_listing*>(data);
    if (name == nullptr) return 0;
    if (listing->wanted == name) listing->found = true;
    if (listing->names == nullptr) return 0;
    try {
        listing->names->emplace_back(name);
    } catch (const std::bad_alloc&) {
        listing->out_of_memory = true;
        return -1;
    }
    return 0;
}

// Lists the links of the open group `group` in increasing name order. False, with HDF5's reason,
// when they cannot all be listed. Throws std::bad_alloc when the names do not fit in memory.
bool list_links(hid_t group, link_listing& listing, std::string* reason) {
    if (!links_decode(group, reason)) return false;
    herr_t listed = -1;
    {
        const external_links_undecoded undecoded;
        H5E_BEGIN_TRY { listed = H5Literate(group, H5_INDEX_NAME, H5_ITER_INC, nullptr, note_link, &listing); }
        H5E_END_TRY;
        // Taken before the external-link class is registered again, which clears HDF5's error stack.
        if (listed < 0) *reason = wmtk_hdf_library_reason();
    }
    if (listing.out_of_memory) throw std::bad_alloc();
    return listed >= 0;
}

// The link checks of wmtk_hdf_link_exists: each link of the path looked at in turn, the groups on
// the way not listed.
wmtk_hdf_reach reach_by_links(hid_t loc, const char* path) {
    if (path == nullptr) return wmtk_hdf_reach::missing;
    std::string prefix = path[0] == '/' ? "/" : "";
    for (const std::string_view part : path_parts(path)) {
        if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
        prefix.append(part);
        H5L_info_t link{};
        if (!look_at_link(loc, prefix, &link)) return wmtk_hdf_reach::missing;
        if (link.type == H5L_TYPE_HARD) continue;
        log_not_followed(loc, prefix, link.type);
        return wmtk_hdf_reach::refused;
    }
    return wmtk_hdf_reach::hard;
}

}  // namespace

bool wmtk_hdf_list_links(hid_t group, std::vector<std::string>* names) {
    names->clear();
    link_listing listing{{}, names};
    std::string reason;
    if (list_links(group, listing, &reason)) return true;
    wmtk_hdf_log_refused(group, "group", wmtk_hdf_object_name(group), "its links cannot be listed" + reason);
    return false;
}

namespace {

// The address of the group `holder`, by which `listed` knows the groups listed whole; undefined
// when no set is kept or HDF5 cannot tell.
haddr_t listed_address(hid_t holder, const wmtk_hdf_listed_groups* listed) {
    if (listed == nullptr) return HADDR_UNDEF;
    H5O_info_t group{};
    herr_t looked = -1;
    H5E_BEGIN_TRY { looked = H5Oget_info2(holder, &group, H5O_INFO_BASIC); }
    H5E_END_TRY;
    return looked >= 0 ? group.addr : HADDR_UNDEF;
}

// Lists the links of the group `holder` (shown as `holder_path`) for the link `wanted`: hard when
// the group lists it, missing when not, refused (logged) when its links cannot be listed. A group
// listed whole is kept in `listed` by its `address` (when defined).
wmtk_hdf_reach list_for_link(hid_t loc, hid_t holder, const std::string& holder_path, std::string_view wanted,
                             haddr_t address, wmtk_hdf_listed_groups* listed) {
    link_listing listing{wanted};
    std::string reason;
    if (!list_links(holder, listing, &reason)) {
        wmtk_hdf_log_refused(loc, "group", holder_path, "its links cannot be listed" + reason);
        return wmtk_hdf_reach::refused;
    }
    if (address != HADDR_UNDEF) listed->addresses.insert(address);
    return listing.found ? wmtk_hdf_reach::hard : wmtk_hdf_reach::missing;
}

// Opens the root group of `loc`'s file into `opened`, where an absolute path starts. False
// (logged) when it cannot be opened.
bool open_root(hid_t loc, wmtk_hdf_id* opened) {
    H5E_BEGIN_TRY { *opened = wmtk_hdf_id(H5Gopen2(loc, "/", H5P_DEFAULT), H5Gclose); }
    H5E_END_TRY;
    if (*opened) return true;
    wmtk_hdf_log_refused(loc, "group", "/", "it cannot be opened" + wmtk_hdf_library_reason());
    return false;
}

// Opens the object at `prefix`, a group the path goes on through, into `opened` (which keeps what
// it held unless it opens): hard when it does; missing when it is no group (nothing lies below a
// dataset); refused (logged) when its object header cannot be read or it cannot be opened.
wmtk_hdf_reach open_on_the_way(hid_t loc, const std::string& prefix, wmtk_hdf_id* opened) {
    H5O_info_t object{};
    herr_t looked = -1;
    H5E_BEGIN_TRY { looked = H5Oget_info_by_name2(loc, prefix.c_str(), &object, H5O_INFO_BASIC, H5P_DEFAULT); }
    H5E_END_TRY;
    if (looked < 0) {
        wmtk_hdf_log_refused(loc, "group", wmtk_hdf_shown_path(loc, prefix),
                             "its group lists it, but its object header cannot be read" + wmtk_hdf_library_reason());
        return wmtk_hdf_reach::refused;
    }
    if (object.type != H5O_TYPE_GROUP) return wmtk_hdf_reach::missing;  // nothing lies below a dataset
    wmtk_hdf_id next;
    H5E_BEGIN_TRY { next = wmtk_hdf_id(H5Gopen2(loc, prefix.c_str(), H5P_DEFAULT), H5Gclose); }
    H5E_END_TRY;
    if (!next) {
        wmtk_hdf_log_refused(loc, "group", wmtk_hdf_shown_path(loc, prefix),
                             "its group lists it, but it cannot be opened" + wmtk_hdf_library_reason());
        return wmtk_hdf_reach::refused;
    }
    *opened = std::move(next);
    return wmtk_hdf_reach::hard;
}

}  // namespace

wmtk_hdf_reach wmtk_hdf_reach_path(hid_t loc, const char* path, wmtk_hdf_listed_groups* listed) {
    if (path == nullptr) return wmtk_hdf_reach::missing;
    const std::vector<std::string_view> parts = path_parts(path);
    std::string prefix = path[0] == '/' ? "/" : "";
    // The group holding the next link: `loc` itself for a relative path, else the root.
    wmtk_hdf_id opened;
    hid_t holder = loc;
    if (!prefix.empty() && !parts.empty()) {
        if (!open_root(loc, &opened)) return wmtk_hdf_reach::refused;
        holder = opened.get();
    }
    for (size_t k = 0; k < parts.size(); ++k) {
        // The group must list its links, and this one among them; a link it does not list is absent.
        // A group listed whole before lists again only when the link cannot be looked at.
        const haddr_t address = listed_address(holder, listed);
        const bool known = address != HADDR_UNDEF && listed->addresses.count(address) != 0;
        const std::string holder_path = wmtk_hdf_shown_path(loc, prefix);
        if (!known) {
            const wmtk_hdf_reach listing = list_for_link(loc, holder, holder_path, parts[k], address, listed);
            if (listing != wmtk_hdf_reach::hard) return listing;
        }
        if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
        prefix.append(parts[k]);
        H5L_info_t link{};
        std::string unread;
        if (!look_at_link(loc, prefix, &link, &unread)) {
            if (known) {
                const wmtk_hdf_reach listing = list_for_link(loc, holder, holder_path, parts[k], address, listed);
                if (listing != wmtk_hdf_reach::hard) return listing;
            }
            wmtk_hdf_log_refused(loc, "link", wmtk_hdf_shown_path(loc, prefix),
                                 "its group lists it, but it cannot be read" + unread);
            return wmtk_hdf_reach::refused;
        }
        if (link.type != H5L_TYPE_HARD) {
            log_not_followed(loc, prefix, link.type);
            return wmtk_hdf_reach::refused;
        }
        if (k + 1 == parts.size()) break;
        // A group on the way: it must open, for its links to be listed in turn.
        const wmtk_hdf_reach on_the_way = open_on_the_way(loc, prefix, &opened);
        if (on_the_way != wmtk_hdf_reach::hard) return on_the_way;
        holder = opened.get();
    }
    return wmtk_hdf_reach::hard;
}

namespace {

// The objects a walk has met, by address, and the groups it has still to look into.
struct object_walk {
    const wmtk_hdf_visitor& visit;
    std::unordered_set<haddr_t> seen{};
    std::vector<haddr_t> groups{};
    bool done = false;
    bool failed = false;

    void meet(hid_t parent, const char* name, haddr_t address) {
        if (done || !seen.insert(address).second) return;
        H5O_info_t object{};
        if (H5Oget_info_by_name2(parent, name, &object, H5O_INFO_BASIC, H5P_DEFAULT) < 0) return;
        if (object.type == H5O_TYPE_GROUP) groups.push_back(address);
        done = visit(parent, name, object.type);
    }
};

herr_t walk_link(hid_t group, const char* name, const H5L_info_t* info, void* data) {
    if (info == nullptr || info->type != H5L_TYPE_HARD) return 0;
    auto* walk = static_cast<object_walk*>(data);
    try {
        walk->meet(group, name, info->u.address);
    } catch (const std::bad_alloc&) {
        walk->failed = true;
        return -1;
    }
    return walk->done ? 1 : 0;
}

}  // namespace

bool wmtk_hdf_walk(hid_t loc, const char* name, const wmtk_hdf_visitor& visit) {
    object_walk walk{visit};
    H5E_BEGIN_TRY {
        try {
            H5O_info_t top{};
            if (H5Oget_info_by_name2(loc, name, &top, H5O_INFO_BASIC, H5P_DEFAULT) >= 0) walk.meet(loc, name, top.addr);
            while (!walk.done && !walk.failed && !walk.groups.empty()) {
                const haddr_t next = walk.groups.back();
                walk.groups.pop_back();
                wmtk_hdf_id group(H5Oopen_by_addr(loc, next), H5Oclose);
                if (!group || !wmtk_hdf_group_links_readable(group.get())) continue;
                const external_links_undecoded undecoded;
                H5Literate(group.get(), H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, walk_link, &walk);
            }
        } catch (const std::bad_alloc&) {
            walk.failed = true;
        }
    }
    H5E_END_TRY;
    return !walk.failed;
}

bool wmtk_hdf_group_links_readable(hid_t group) {
    std::string reason;
    if (links_decode(group, &reason)) return true;
    wmtk_log_error("HDF5 file %s: the links of group %s cannot be read; the group is skipped\n",
                   wmtk_hdf_file_name(group).c_str(), wmtk_hdf_object_name(group).c_str());
    return false;
}

bool wmtk_hdf_link_exists(hid_t loc, const char* path) { return reach_by_links(loc, path) == wmtk_hdf_reach::hard; }
