// check_recording_rooms <folder>: the recording layer's rooms against the table of its README.
//
// The layer's folder holds one sub-folder per room; its README.md has a table with a row per room,
// "| `room/` | what it holds | `other`, `rooms` |", the last column naming the rooms it may include
// ("nothing" for none). Each source file must lie in a room, include the layer's headers by their
// room path ("recording/<room>/<file>.h") and reach only its own room and the rooms its row names;
// no two modules (a header and the source of the same name) may include each other, however far
// round; and no file may pass the line limit the README states ("no file over N lines").
// Prints one line per fault, "<file>:<line>: <what>", and exits 1 when there is any.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr char kLayerPrefix[] = "recording/";

struct Rooms {
    std::map<std::string, std::set<std::string>> may_include;  // room -> rooms it may include
    std::size_t line_limit = 0;                                // 0: none stated
};

struct Include {
    std::string file;  // the including file, relative to the layer's folder
    int line;
    std::string target;  // as written between the quotes
};

int faults = 0;

void fault(const std::string& where, const std::string& what) {
    std::printf("%s: %s\n", where.c_str(), what.c_str());
    ++faults;
}

std::vector<std::string> backticked(const std::string& cell) {
    std::vector<std::string> names;
    static const std::regex name("`([a-z0-9_]+)/?`");
    for (std::sregex_iterator it(cell.begin(), cell.end(), name), end; it != end; ++it) names.push_back((*it)[1]);
    return names;
}

// The rooms table: the rows under a header row whose last column is "may include".
Rooms read_rooms(const fs::path& readme) {
    Rooms rooms;
    std::ifstream in(readme);
    if (!in) {
        fault(readme.string(), "cannot be read");
        return rooms;
    }
    static const std::regex limit("no file over ([0-9][0-9,]*) lines");
    bool in_table = false;
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, limit)) {
            std::string digits = m[1];
            digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
            rooms.line_limit = std::stoul(digits);
        }
        if (line.rfind('|', 0) != 0) {
            in_table = false;
            continue;
        }
        std::vector<std::string> cells;
        std::size_t start = 1;
        for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) {
            cells.push_back(line.substr(start, bar - start));
        }
        if (cells.size() < 2) continue;
        if (cells.back().find("may include") != std::string::npos) {
            in_table = true;
            continue;
        }
        if (!in_table || cells.front().find("---") != std::string::npos) continue;
        const std::vector<std::string> room = backticked(cells.front());
        if (room.size() != 1) {
            fault(readme.string(), "a row of the rooms table names no room: " + line);
            continue;
        }
        const std::vector<std::string> below = backticked(cells.back());
        rooms.may_include[room.front()].insert(below.begin(), below.end());
    }
    if (rooms.may_include.empty())
        fault(readme.string(), "holds no rooms table (a table whose last column is \"may include\")");
    for (const auto& [room, below] : rooms.may_include) {
        for (const std::string& other : below) {
            if (rooms.may_include.count(other) == 0)
                fault(readme.string(), "room " + room + " may include an unknown room " + other);
        }
    }
    return rooms;
}

std::vector<Include> read_includes(const fs::path& root, const std::string& file) {
    std::vector<Include> includes;
    std::ifstream in(root / file);
    static const std::regex include("^\\s*#\\s*include\\s*\"([^\"]+)\"");
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::smatch m;
        if (std::regex_search(line, m, include)) includes.push_back({file, number, m[1]});
    }
    return includes;
}

int count_lines(const fs::path& path) {
    std::ifstream in(path);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

std::string room_of(const std::string& file) {
    const std::size_t slash = file.find('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

// A module: the room path of a file without its extension ("raw_v2/data_app_v2_info").
std::string module_of(const std::string& file) { return fs::path(file).replace_extension().string(); }

// Modules that include each other, however far round: the strongly connected components of the
// module graph with more than one module (Tarjan).
class CycleFinder {
public:
    explicit CycleFinder(const std::map<std::string, std::set<std::string>>& edges) : edges_(edges) {}

    std::vector<std::vector<std::string>> cycles() {
        for (const auto& entry : edges_) {
            if (index_.count(entry.first) == 0) visit(entry.first);
        }
        return cycles_;
    }

private:
    void visit(const std::string& module) {
        index_[module] = low_[module] = next_++;
        stack_.push_back(module);
        on_stack_.insert(module);
        const auto found = edges_.find(module);
        if (found != edges_.end()) {
            for (const std::string& to : found->second) {
                if (index_.count(to) == 0) {
                    visit(to);
                    low_[module] = std::min(low_[module], low_[to]);
                } else if (on_stack_.count(to) != 0) {
                    low_[module] = std::min(low_[module], index_[to]);
                }
            }
        }
        if (low_[module] != index_[module]) return;
        std::vector<std::string> component;
        std::string top;
        do {
            top = stack_.back();
            stack_.pop_back();
            on_stack_.erase(top);
            component.push_back(top);
        } while (top != module);
        if (component.size() > 1) {
            std::sort(component.begin(), component.end());
            cycles_.push_back(component);
        }
    }

    const std::map<std::string, std::set<std::string>>& edges_;
    std::map<std::string, int> index_, low_;
    std::vector<std::string> stack_;
    std::set<std::string> on_stack_;
    std::vector<std::vector<std::string>> cycles_;
    int next_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: check_recording_rooms <folder of the recording layer>\n");
        return 2;
    }
    fs::path root = fs::path(argv[1]).lexically_normal();
    if (root.filename().empty()) root = root.parent_path();  // "dir/" names dir
    const Rooms rooms = read_rooms(root / "README.md");

    std::vector<std::string> files;
    std::map<std::string, std::string> by_name;  // base name -> room path, for includes without one
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
        const std::string file = fs::relative(entry.path(), root).generic_string();
        files.push_back(file);
        by_name[entry.path().filename().string()] = file;
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) fault(root.string(), "holds no source file");

    std::map<std::string, std::set<std::string>> module_edges;
    for (const std::string& file : files) {
        const std::string room = room_of(file);
        const std::string where = root.filename().string() + "/" + file;
        if (room.empty() || std::count(file.begin(), file.end(), '/') != 1 || rooms.may_include.count(room) == 0) {
            fault(where, "lies in no room of the README's table (each file belongs in a room's folder)");
            continue;
        }
        const int lines = count_lines(root / file);
        if (rooms.line_limit != 0 && static_cast<std::size_t>(lines) > rooms.line_limit) {
            fault(where, std::to_string(lines) + " lines, over the limit of " + std::to_string(rooms.line_limit));
        }
        module_edges[module_of(file)];
        for (const Include& include : read_includes(root, file)) {
            const std::string at = where + ":" + std::to_string(include.line);
            std::string target;
            if (include.target.rfind(kLayerPrefix, 0) == 0) {
                target = include.target.substr(sizeof kLayerPrefix - 1);
            } else if (by_name.count(include.target) != 0) {
                fault(at, "includes \"" + include.target + "\" without its path: write \"" + kLayerPrefix +
                              by_name[include.target] + "\"");
                continue;
            } else {
                continue;  // another layer's header, or firmware-shared
            }
            if (std::find(files.begin(), files.end(), target) == files.end()) {
                fault(at, "includes \"" + include.target + "\", which is no file of a room");
                continue;
            }
            const std::string to_room = room_of(target);
            if (to_room != room && rooms.may_include.at(room).count(to_room) == 0) {
                fault(at, "includes \"" + include.target + "\": room " + room + " may not include room " + to_room +
                              " (see the rooms table of the layer's README)");
            }
            if (module_of(target) != module_of(file)) module_edges[module_of(file)].insert(module_of(target));
        }
    }

    for (const std::vector<std::string>& cycle : CycleFinder(module_edges).cycles()) {
        std::string text = "modules include each other:";
        for (const std::string& module : cycle) {
            text += " " + module + " ->";
            for (const std::string& to : module_edges[module]) {
                if (std::find(cycle.begin(), cycle.end(), to) != cycle.end()) text += " " + to;
            }
            text += ";";
        }
        fault(root.filename().string(), text);
    }
    if (faults != 0) std::printf("%d fault(s) in the rooms of %s\n", faults, root.filename().string().c_str());
    return faults == 0 ? 0 : 1;
}
