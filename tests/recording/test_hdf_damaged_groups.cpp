// Recordings whose group structures hold a damaged byte, as a copy or an SD card can leave them: a
// group whose links cannot be listed, or a name a group lists that does not open, is not the
// object missing. The CSV conversion of both layouts, the readers and the reprocessing refuse
// them with 20 and a line naming the file, the object and HDF5's reason; none writes the columns
// as zeros or empty cells, replaces an earlier CSV file or changes the recording.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "recording/hdf_test_support.h"
#include "support/log_capture.h"

using namespace hdf_test;
using wmtk_test::LogCapture;

// Named: the unity build joins this file's helpers with those of other tests.
namespace hdf_damaged_groups {

constexpr int kRows = 40;

uint64_t le_value(const std::string& bytes, uint64_t at, int width) {
    uint64_t value = 0;
    for (int k = width - 1; k >= 0; --k) value = value << 8 | static_cast<unsigned char>(bytes.at(at + k));
    return value;
}

// Where HDF5 keeps the links of a group kept in a symbol table (the layout the kit writes): its
// B-tree node ("TREE"), its first symbol-table node ("SNOD") and its local heap ("HEAP"), found
// from the symbol-table message of the group's object header; and the byte of the member
// `member` in the symbol-table node.
struct group_nodes {
    uint64_t tree = 0, node = 0, heap = 0;
    uint64_t member_entry = 0;  // its entry in the symbol-table node
};

group_nodes find_nodes(const std::string& file, const std::string& group, const std::string& member) {
    group_nodes nodes;
    const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    H5O_info_t info{};
    const herr_t looked = H5Oget_info_by_name2(f, group.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT);
    H5Fclose(f);
    EXPECT_GE(looked, 0) << group;
    const std::string bytes = read_text(file);
    // A version 1 object header: 16 bytes of prefix, then messages of 8 bytes of header and their
    // data; continuation messages (type 0x10) name further blocks of messages.
    EXPECT_EQ(bytes.at(info.addr), 1) << group << ": not a version 1 object header";
    std::vector<std::pair<uint64_t, uint64_t>> blocks = {{info.addr + 16, le_value(bytes, info.addr + 8, 4)}};
    for (size_t b = 0; b < blocks.size() && nodes.tree == 0; ++b) {
        for (uint64_t at = blocks[b].first; at + 8 <= blocks[b].first + blocks[b].second;) {
            const uint64_t type = le_value(bytes, at, 2), size = le_value(bytes, at + 2, 2);
            if (type == 0x11) {
                nodes.tree = le_value(bytes, at + 8, 8);
                nodes.heap = le_value(bytes, at + 16, 8);
                break;
            }
            if (type == 0x10) blocks.emplace_back(le_value(bytes, at + 8, 8), le_value(bytes, at + 16, 8));
            at += 8 + size;
        }
    }
    EXPECT_NE(nodes.tree, 0u) << group << ": no symbol-table message";
    EXPECT_EQ(bytes.substr(nodes.tree, 4), "TREE");
    EXPECT_EQ(bytes.substr(nodes.heap, 4), "HEAP");
    nodes.node = le_value(bytes, nodes.tree + 32, 8);  // the first child, after the first key
    EXPECT_EQ(bytes.substr(nodes.node, 4), "SNOD");
    const uint64_t names = le_value(bytes, nodes.heap + 24, 8);
    const uint64_t entries = le_value(bytes, nodes.node + 6, 2);
    for (uint64_t k = 0; k < entries; ++k) {
        const uint64_t entry = nodes.node + 8 + 40 * k;
        if (std::strcmp(bytes.c_str() + names + le_value(bytes, entry, 8), member.c_str()) == 0)
            nodes.member_entry = entry;
    }
    EXPECT_NE(nodes.member_entry, 0u) << group << " does not list " << member;
    return nodes;
}

// One byte of a group's structures inverted, and what HDF5 then makes of the group.
struct damage {
    const char* name;
    uint64_t (*byte)(const group_nodes&);
};
const damage kDamages[] = {
    // The heap's signature: no link of the group can be listed or looked up.
    {"heap signature", [](const group_nodes& n) { return n.heap; }},
    // The high byte of the member's object header address: listed, but it does not open.
    {"member's header address", [](const group_nodes& n) { return n.member_entry + 8 + 7; }},
    // A byte of the B-tree's first key: the links list, a look-up of a name fails.
    {"B-tree key", [](const group_nodes& n) { return n.tree + 24 + 4; }},
};

// A group the kit reads from, a member it needs there, and the dataset the sample reader asks for.
struct place {
    const char* name;
    bool v5;
    const char* group;
    const char* member;
    const char* dataset;  // generic name for wmtk_read_hdf_dataset
    const char* h5py;     // what is changed with h5py before the damage (null: nothing)
};
const place kPlaces[] = {
    {"first generation, the monitor's group", false, "/SI-000042", "Calibrated", "Accelerometers", nullptr},
    {"first generation, its SI values", false, "/SI-000042/Calibrated", "Accelerometers", "Accelerometers", nullptr},
    // Its rows are checked against the sensor's time, which every entry point thus reads.
    {"first generation, its time", false, "/SI-000042", "Time", "Accelerometers", nullptr},
    // Version 3 keeps the calibration in "Raw", which the reprocessing reads it from.
    {"file format version 3, the raw values", false, "/SI-000042", "Raw", "Raw/Gyroscopes",
     "f = h5py.File(path, 'r+')\n"
     "f.attrs['FileFormatVersion'] = np.int32(3)\n"
     "f['SI-000042/Raw'].attrs['CalibrationData'] = f['SI-000042'].attrs['CalibrationData']\n"},
    {"second generation, the sensors", true, "/Sensors", "AB-000001", "Accelerometers", nullptr},
    {"second generation, the sensor's group", true, "/Sensors/AB-000001", "Accelerometer", "Accelerometers", nullptr},
    {"second generation, its orientation", true, "/Processed/AB-000001", "Orientation", "Orientation", nullptr},
};

struct entry_point {
    const char* name;
    std::function<int(std::string& file, const place& p, const std::string& csv)> run;
};
const entry_point kEntryPoints[] = {
    {"CSV conversion", [](std::string& f, const place&,
                          const std::string& csv) { return wmtk_convert_h5_to_csv(f.c_str(), csv.c_str(), ','); }},
    {"sample reader",
     [](std::string& f, const place& p, const std::string&) {
         double data[16];
         int start[2] = {0, 0}, shape[2] = {4, std::strcmp(p.dataset, "Orientation") == 0 ? 4 : 3}, stride[2] = {1, 1};
         return wmtk_read_hdf_dataset(f.c_str(), p.v5 ? "AB-000001" : "SI-000042", p.dataset, data, 2, start, shape,
                                      stride);
     }},
    {"reprocessing",
     [](std::string& f, const place&, const std::string&) { return wmtk_reprocess_orientation(f.data()); }},
};

// The error lines of the log that name `file` and `object` and give a reason.
std::vector<std::string> refusals(const std::string& log, const std::string& file, const std::string& object) {
    std::vector<std::string> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("HDF5 file " + file + ": ") != std::string::npos && line.find(object) != std::string::npos &&
            line.find(" refused: ") != std::string::npos && line.find("(H5") != std::string::npos)
            found.push_back(line);
    }
    return found;
}

TEST(HdfDamagedGroups, AGroupThatDoesNotListOrOpenIsRefusedByEveryEntryPoint) {
    for (const place& p : kPlaces) {
        // The kit's own recording, written once per place and copied into each case's folder.
        const scratch_dir kept;
        const std::string recording = kept.file("recording.h5");
        write_small_recording(recording, p.v5, kRows);
        if (p.h5py != nullptr) expect_h5py(recording, p.h5py);
        const group_nodes nodes = find_nodes(recording, p.group, p.member);
        if (nodes.member_entry == 0) continue;  // the layout changed (reported)
        for (const damage& d : kDamages) {
            for (const entry_point& e : kEntryPoints) {
                SCOPED_TRACE(std::string(p.name) + ", " + d.name + ", " + e.name);
                const scratch_dir folder;
                std::string file = folder.file("damaged.h5");
                const std::string csv = folder.file("out.csv");
                std::filesystem::copy_file(recording, file);
                {
                    std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
                    const uint64_t at = d.byte(nodes);
                    bytes.seekg(static_cast<std::streamoff>(at));
                    const int was = bytes.get();
                    bytes.seekp(static_cast<std::streamoff>(at));
                    bytes.put(static_cast<char>(~was));
                }
                std::ofstream(csv) << "earlier\n";
                const std::string before = read_text(file);
                int status = -1;
                std::string log;
                {
                    LogCapture capture;
                    status = e.run(file, p, csv);
                    log = capture.text();
                }
                EXPECT_EQ(status, WMTK_FILE_ERROR) << log;
                EXPECT_FALSE(refusals(log, file, p.group).empty()) << log;
                EXPECT_EQ(read_text(csv), "earlier\n") << "the earlier CSV file was replaced";
                EXPECT_TRUE(read_text(file) == before) << "the recording changed";
                int entries = 0;
                for (const auto& item : std::filesystem::directory_iterator(folder.file(""))) {
                    (void)item;
                    ++entries;
                }
                EXPECT_EQ(entries, 2) << "left beside the recording";
            }
        }
    }
}

}  // namespace hdf_damaged_groups
