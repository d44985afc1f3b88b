// autoconfig_tool as shipped (the real binary on the shipped library) on emulated systems: the
// emulator is preloaded into the tool's process, its devices come from a scene file, and the
// tool's output is compared line by line.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <wmtk/wmtk.h>

#include "context/wmtk_l3_ctx.h"
#include "device/wmtk_usb.h"
#include "emulator/device_kinds.h"
#include "emulator/usb_emulator.h"
#include "foundation/wmtk_platform.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFirstLineFormat =
    "Autoconfiguring access point and devices on channel %s with output data rate %s...\r";

struct ToolRun {
    int exit_status = -1;
    std::string output;
    std::string errors;              // standard error
    std::vector<std::string> lines;  // split at "\n"; a "\r" before it stays in the line

    bool has_line(const std::string& line) const {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }
    // Index of the first line equal to `line`, or lines.size().
    size_t find(const std::string& line) const {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == line) return i;
        return lines.size();
    }
};

std::string first_line(const char* channel, const char* rate) {
    char line[160];
    std::snprintf(line, sizeof line, kFirstLineFormat, channel, rate);
    return line;
}

std::optional<std::string> scene(const std::string& name) {
    std::ifstream in(std::string(WMTK_SCENE_DIR) + "/" + name);
    if (!in.good()) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

class AutoconfigTool : public ::testing::Test {
protected:
    const fs::path& dir() const { return dir_; }

    // Runs the tool in the test's directory with the emulator preloaded. `devices`: the device set
    // (empty: nothing attached); unset: the emulator's default system. `removed_directory`: the tool
    // runs instead in this directory, removed after the tool's process entered it.
    ToolRun run(const std::vector<std::string>& args, const std::optional<std::string>& devices,
                const fs::path& removed_directory = {}) {
        ToolRun result;
        int out[2];
        int err[2];
        if (pipe(out) != 0) return result;
        if (pipe(err) != 0) {
            close(out[0]);
            close(out[1]);
            return result;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
            if (removed_directory.empty()) {
                if (chdir(dir_.c_str()) != 0) _exit(120);
            } else if (chdir(removed_directory.c_str()) != 0 || rmdir(removed_directory.c_str()) != 0) {
                _exit(122);
            }
            setenv("LD_PRELOAD", WMTK_PRELOAD_PATH, 1);
            unsetenv("WMTK_EMULATOR_CLOCK");
            if (devices) {
                setenv("WMTK_EMULATOR_DEVICES", devices->c_str(), 1);
            } else {
                unsetenv("WMTK_EMULATOR_DEVICES");
            }
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(WMTK_TOOL_PATH));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(WMTK_TOOL_PATH, argv.data());
            _exit(121);
        }
        close(out[1]);
        close(err[1]);
        // A tool that hangs (blocked on a write nobody reads) is killed, and its run fails the test.
        if (!read_both(out[0], &result.output, err[0], &result.errors)) kill(pid, SIGKILL);
        close(out[0]);
        close(err[0]);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        std::istringstream in(result.output);
        for (std::string line; std::getline(in, line);) result.lines.push_back(line);
        return result;
    }

private:
    // Reads two pipes to their ends, whichever has data first, so neither writer blocks; false when
    // the writer has not closed them within two minutes of real time (a run takes seconds).
    static bool read_both(int fd_a, std::string* a, int fd_b, std::string* b) {
        pollfd fds[2] = {{fd_a, POLLIN, 0}, {fd_b, POLLIN, 0}};
        std::string* sinks[2] = {a, b};
        int open_pipes = 2;
        char buffer[65536];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (open_pipes > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            const int ready = poll(fds, 2, static_cast<int>(left.count()));
            if (ready < 0) {
                if (errno == EINTR) continue;
                return true;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    fds[i].fd = -1;  // poll passes over a negative descriptor
                    --open_pipes;
                }
            }
        }
        return true;
    }

    wmtk_test::TempDir scratch_{"wmtk_tool"};
    fs::path dir_{scratch_.path()};
};

// The ids the tool listed under "Device ID List is:" (the lines of two blanks and a number that
// follow it).
std::vector<std::string> listed_ids(const ToolRun& r) {
    std::vector<std::string> ids;
    for (size_t i = r.find("Device ID List is:") + 1; i < r.lines.size(); ++i) {
        const std::string& l = r.lines[i];
        if (l.size() < 3 || l.compare(0, 2, "  ") != 0 || l.find_first_not_of("0123456789", 2) != std::string::npos)
            break;
        ids.push_back(l.substr(2));
    }
    return ids;
}

// How many lines end with `tail`, a "\r" at the end aside (the kit logs each command it sends to a
// device, with the command's own line end).
size_t count_lines_ending(const ToolRun& r, const std::string& tail) {
    size_t n = 0;
    for (std::string l : r.lines) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0) ++n;
    }
    return n;
}

// The end of the tool's output, for a failure message (the kit logs thousands of lines).
std::string last_lines(const ToolRun& r) {
    std::string text;
    for (size_t i = r.lines.size() > 8 ? r.lines.size() - 8 : 0; i < r.lines.size(); ++i) text += r.lines[i] + "\n";
    return text;
}

constexpr uintmax_t kImageBytes = 12'702'720;

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) text += "'" + a + "' ";
    return text;
}

// The arguments as the first line shows them; nothing is attached, so the open fails after it.
TEST_F(AutoconfigTool, ArgumentsSetChannelAndRate) {
    struct Case {
        std::vector<std::string> args;
        const char* channel;
        const char* rate;
    };
    const Case cases[] = {
        {{}, "80", "128"},
        {{"12", "--odr", "256", "--rapid"}, "12", "256"},
        {{"10", "20"}, "20", "128"},  // a later channel replaces an earlier one
        {{"--odr", "64", "--odr", "32"}, "80", "32"},
        {{"--rapid", "--odr"}, "80", "128"},  // "--odr" last changes nothing
        {{"0", "--odr", "1"}, "0", "1"},
        {{"255", "--odr", "4294967295"}, "255", "4294967295"},
        {{"007", "--odr", "0128"}, "7", "128"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const ToolRun r = run(c.args, std::string());
        ASSERT_FALSE(r.lines.empty());
        EXPECT_EQ(r.lines.front(), first_line(c.channel, c.rate));
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(r.exit_status, 1);
    }
}

// What the tool cannot read as the channel, the rate or an option is refused before a device is
// touched: one line naming it and the usage on standard error, nothing on standard output (where
// every command the kit sends is logged), no image, exit status 2.
TEST_F(AutoconfigTool, RefusedArgumentsTouchNoDevice) {
    struct Case {
        std::vector<std::string> args;
        const char* first_error;
    };
    const Case cases[] = {
        {{"--version"}, "autoconfig_tool: unknown option '--version'"},
        {{"12", "--rapid", "-x"}, "autoconfig_tool: unknown option '-x'"},
        {{"--"}, "autoconfig_tool: unknown option '--'"},
        {{"abc"}, "autoconfig_tool: the channel 'abc' is not a whole number from 0 to 255"},
        {{"80", "extra"}, "autoconfig_tool: the channel 'extra' is not a whole number from 0 to 255"},
        {{"256"}, "autoconfig_tool: the channel '256' is not a whole number from 0 to 255"},
        {{"999"}, "autoconfig_tool: the channel '999' is not a whole number from 0 to 255"},
        {{"99999999999999999999999"},
         "autoconfig_tool: the channel '99999999999999999999999' is not a whole number from 0 to 255"},
        {{"-1"}, "autoconfig_tool: the channel '-1' is not a whole number from 0 to 255"},
        {{"+5"}, "autoconfig_tool: the channel '+5' is not a whole number from 0 to 255"},
        {{"5x"}, "autoconfig_tool: the channel '5x' is not a whole number from 0 to 255"},
        {{" 5"}, "autoconfig_tool: the channel ' 5' is not a whole number from 0 to 255"},
        {{""}, "autoconfig_tool: the channel '' is not a whole number from 0 to 255"},
        {{"--odr", "--rapid"},
         "autoconfig_tool: the output data rate '--rapid' is not a whole number from 1 to 4294967295"},
        {{"--odr", "0"}, "autoconfig_tool: the output data rate '0' is not a whole number from 1 to 4294967295"},
        {{"--odr", "-128"}, "autoconfig_tool: the output data rate '-128' is not a whole number from 1 to 4294967295"},
        {{"--odr", "12.5"}, "autoconfig_tool: the output data rate '12.5' is not a whole number from 1 to 4294967295"},
        {{"--odr", "4294967296"},
         "autoconfig_tool: the output data rate '4294967296' is not a whole number from 1 to 4294967295"},
        {{"--odr", ""}, "autoconfig_tool: the output data rate '' is not a whole number from 1 to 4294967295"},
    };
    const ToolRun help = run({"--help"}, std::string());
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const ToolRun r = run(c.args, scene("v2_fresh_2ap_4sensors.devices"));
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(r.errors, c.first_error + std::string("\n") + help.output);
        EXPECT_FALSE(fs::exists(dir() / "wmtk_context_dump.dat"));
    }
}

// --help and -h print the usage on standard output and end the run there, with 0.
TEST_F(AutoconfigTool, HelpPrintsTheUsageAndTouchesNoDevice) {
    const std::vector<std::string> forms[] = {{"--help"}, {"-h"}, {"12", "--rapid", "-h", "abc"}};
    for (const std::vector<std::string>& args : forms) {
        SCOPED_TRACE(joined(args));
        const ToolRun r = run(args, scene("v2_fresh_2ap_4sensors.devices"));
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.errors, "");
        ASSERT_FALSE(r.lines.empty());
        EXPECT_EQ(r.lines.front(), "Usage: autoconfig_tool [channel] [--odr rate] [--rapid]");
        EXPECT_TRUE(r.has_line("Exit status:"));
        EXPECT_FALSE(r.has_line(first_line("12", "128")));
        EXPECT_FALSE(fs::exists(dir() / "wmtk_context_dump.dat"));
    }
}

TEST_F(AutoconfigTool, NothingAttachedFailsTheOpenWithExitStatus1) {
    const ToolRun r = run({}, scene("none.devices"));
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "Unable to open access points, error code 11, 'WMTK_NOT_ENOUGH_ACCESS_POINTS'\r");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_FALSE(fs::exists(dir() / "wmtk_context_dump.dat"));
}

// Second-generation systems: a configured one keeps the sensors its mesh tables listed at the
// open; auto-configuration fills slots' device information only, so a fresh one lists no id.
TEST_F(AutoconfigTool, SecondGenerationSystemsAreConfiguredListedAndSaved) {
    struct Case {
        const char* scene;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"v2_configured_2ap_4sensors.devices", {"2101", "2102", "2103", "2104"}},
        {"v2_fresh_2ap_4sensors.devices", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        fs::remove(dir() / "wmtk_context_dump.dat");
        const ToolRun r = run({}, scene(c.scene));
        EXPECT_EQ(r.exit_status, 0);
        ASSERT_FALSE(r.lines.empty());
        EXPECT_EQ(r.lines.front(), first_line("80", "128"));
        ASSERT_LT(r.find("Device ID List is:"), r.lines.size());
        EXPECT_EQ(listed_ids(r), c.ids);
        EXPECT_GT(r.find("Successfully dumped context to disk"), r.find("Device ID List is:"));
        EXPECT_LT(r.find("Successfully dumped context to disk"), r.lines.size());
        // Every access point applied its settings before and after the sensors, every sensor once.
        EXPECT_EQ(count_lines_ending(r, "'apply config"), 8u);
        std::error_code ec;
        EXPECT_EQ(fs::file_size(dir() / "wmtk_context_dump.dat", ec), kImageBytes);
    }
}

// A first-generation system of two cabled access points and five docked sensors: every docked
// sensor is configured and listed, and the context image is written.
TEST_F(AutoconfigTool, FirstGenerationSystemIsConfiguredListedAndSaved) {
    const ToolRun r = run({}, scene("v1_2ap_5sensors.devices"));
    EXPECT_EQ(r.exit_status, 0);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.front(), first_line("80", "128"));
    ASSERT_LT(r.find("Device ID List is:"), r.lines.size());
    EXPECT_EQ(listed_ids(r), (std::vector<std::string>{"1101", "1102", "1103", "1104", "1105"}));
    EXPECT_LT(r.find("Successfully dumped context to disk"), r.lines.size());
    EXPECT_GT(r.find("Successfully dumped context to disk"), r.find("Device ID List is:"));
    std::error_code ec;
    EXPECT_EQ(fs::file_size(dir() / "wmtk_context_dump.dat", ec), kImageBytes);
}

// Plain device sets are the devices as found in the field: the default system (the variable unset)
// and a set of plain first-generation access points and docking stations are configured, listed
// and saved; more docked sensors than the access points hold (6 each) are refused.
TEST_F(AutoconfigTool, PlainDeviceSetsAreConfiguredListedAndSaved) {
    struct Case {
        std::optional<std::string> devices;
        int exit_status;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {std::nullopt, 0, {"30002"}},
        {"ap1*2;dock1*7", 0, {"30003", "30004", "30005", "30006", "30007", "30008", "30009"}},
        {"ap1;dock1*7", 255, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devices.value_or("(default system)"));
        fs::remove(dir() / "wmtk_context_dump.dat");
        const ToolRun r = run({}, c.devices);
        EXPECT_EQ(r.exit_status, c.exit_status);
        if (c.exit_status != 0) {
            ASSERT_FALSE(r.lines.empty());
            EXPECT_EQ(r.lines.back(), "Autoconfigure failed, r = 11, WMTK_NOT_ENOUGH_ACCESS_POINTS");
            EXPECT_FALSE(fs::exists(dir() / "wmtk_context_dump.dat"));
            continue;
        }
        EXPECT_EQ(listed_ids(r), c.ids);
        EXPECT_LT(r.find("Successfully dumped context to disk"), r.lines.size());
        std::error_code ec;
        EXPECT_EQ(fs::file_size(dir() / "wmtk_context_dump.dat", ec), kImageBytes);
    }
}

// The image the tool wrote restores in this process, on the same devices emulated in-process: both
// access points are found by id and the context is left disconnected.
TEST_F(AutoconfigTool, FirstGenerationImageRestoresOnTheSameDevices) {
    const std::optional<std::string> devices = scene("v1_2ap_5sensors.devices");
    ASSERT_TRUE(devices.has_value());
    ASSERT_EQ(run({}, devices).exit_status, 0);
    const std::string image = (dir() / "wmtk_context_dump.dat").string();
    ASSERT_TRUE(fs::exists(image));

    // The emulated bus in this process, on the kit's virtual clock, with the log captured; the
    // queue files go to the tool's directory.
    struct InProcessSystem {
        InProcessSystem() { wmtk::platform::install_virtual_clock(1'700'000'000'000'000ull); }
        ~InProcessSystem() {
            wmtk_usb_exit();
            wmtk_ctx_set_correlation_fifo_temp_directory("");
            EXPECT_EQ(bus->leaks(), "");
            bus.reset();
            log.reset();
            wmtk::platform::remove_virtual_clock();
        }
        std::unique_ptr<wmtk::emu::Bus> bus = std::make_unique<wmtk::emu::Bus>();
        std::unique_ptr<wmtk_test::LogCapture> log = std::make_unique<wmtk_test::LogCapture>(true);
    } system;
    std::string error;
    ASSERT_TRUE(wmtk::emu::add_device_set(*system.bus, *devices, &error)) << error;
    const std::string queues = dir().string() + "/";
    ASSERT_EQ(wmtk_ctx_set_correlation_fifo_temp_directory(queues.c_str()), 0);

    wmtk_ctx_t handle = wmtk_ctx_allocate_new_context();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(wmtk_ctx_restore_context_from_disk(handle, image.c_str()), 0);
    EXPECT_TRUE(system.log->contains("Matched AP index 0 with AP in context id 50001\n")) << system.log->text();
    EXPECT_TRUE(system.log->contains("Matched AP index 1 with AP in context id 50002\n"));
    const auto* ctx = static_cast<const wmtk_context_t*>(handle);
    EXPECT_EQ(ctx->num_configured_aps, 2u);
    for (const wmtk_access_point_handle& ap : ctx->ap_handle_list) EXPECT_EQ(ap.ap_v1_handle.devh, nullptr);
    EXPECT_EQ(wmtk_ctx_disconnect(handle), 0);
    EXPECT_EQ(wmtk_ctx_free_context(handle), 0);
}

// Channel, rate and the rapid flag are what the sensors are told.
TEST_F(AutoconfigTool, ChannelRateAndRapidReachTheSensors) {
    const ToolRun rapid = run({"12", "--odr", "256", "--rapid"}, scene("v2_fresh_2ap_4sensors.devices"));
    EXPECT_EQ(rapid.exit_status, 0);
    EXPECT_EQ(count_lines_ending(rapid, "'set WIRELESS_PROTOCOL 9"), 4u);  // rapid streaming
    EXPECT_EQ(count_lines_ending(rapid, "'set OUTPUT_RATE 256"), 4u);
    EXPECT_EQ(count_lines_ending(rapid, "'set WIRELESS_CHANNEL 12"), 3u);  // access point 0 and its two sensors

    const ToolRun plain = run({"12"}, scene("v2_fresh_2ap_4sensors.devices"));
    EXPECT_EQ(count_lines_ending(plain, "'set WIRELESS_PROTOCOL 9"), 0u);
    EXPECT_EQ(count_lines_ending(plain, "'set WIRELESS_PROTOCOL 2"), 4u);
}

TEST_F(AutoconfigTool, FailedAutoconfigurationExitsWithMinusOne) {
    const ToolRun r = run({"--odr", "5000"}, scene("v2_fresh_2ap_4sensors.devices"));
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.front(), first_line("80", "5000"));
    EXPECT_EQ(r.lines.back(), "Autoconfigure failed, r = 1, WMTK_INVALID_PARAM");
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_FALSE(r.has_line("Device ID List is:"));
}

// A current directory in which no file can be created (one removed while the tool is in it: no
// user, root included, creates a file there) is refused before any device is touched: a line
// naming it and the system's reason on standard error, nothing on standard output, exit status 2.
TEST_F(AutoconfigTool, CurrentDirectoryThatTakesNoFileIsRefusedBeforeAnyDeviceIsTouched) {
    const fs::path gone = dir() / "gone";
    for (const char* devices : {"v1_2ap_5sensors.devices", "v2_configured_2ap_4sensors.devices"}) {
        SCOPED_TRACE(devices);
        ASSERT_TRUE(fs::create_directory(gone));
        const ToolRun r = run({}, scene(devices), gone);
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_EQ(r.output, "");
        const std::string start = "autoconfig_tool: cannot create a file in the current directory '" + gone.string();
        EXPECT_EQ(r.errors.compare(0, start.size(), start), 0) << r.errors;
        EXPECT_NE(r.errors.find("': No such file or directory; the context image and the sensors' queue files are "
                                "written there\n"),
                  std::string::npos)
            << r.errors;
        EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1);
        EXPECT_FALSE(fs::exists(gone));
    }
}

// Every channel and rate the usage lists for a generation is taken; the first one past either
// end, and any rate of the first generation's list the second does not run, is refused before any
// device is configured: the kit's line follows the open's context log at once, the tool's failure
// line ends the output, no configuration command is sent, no image is written, exit status 255.
TEST_F(AutoconfigTool, ChannelsAndRatesOutsideAGenerationsRangeAreRefusedBeforeAnyDeviceIsConfigured) {
    struct Case {
        const char* scene;
        std::vector<std::string> args;
        const char* refusal;  // the kit's line; null: the system is configured
    };
    constexpr const char* v1 = "v1_2ap_5sensors.devices";
    constexpr const char* v2 = "v2_fresh_2ap_4sensors.devices";
    const Case cases[] = {
        {v1, {"0"}, nullptr},
        {v1, {"95"}, nullptr},
        {v1, {"96"}, "Wireless channels cannot be > 95"},
        {v1, {"255"}, "Wireless channels cannot be > 95"},
        {v1, {"--odr", "19"}, "Invalid output data rate 19 Hz"},
        {v1, {"--odr", "1000"}, "Invalid output data rate 1000 Hz"},
        {v1, {"--odr", "1001"}, "Invalid output data rate 1001 Hz"},
        {v1, {"--odr", "20"}, nullptr},
        {v1, {"--odr", "32"}, nullptr},
        {v1, {"--odr", "40"}, nullptr},
        {v1, {"--odr", "64"}, nullptr},
        {v1, {"--odr", "80"}, nullptr},
        {v1, {"--odr", "256"}, nullptr},
        {v1, {"--odr", "512"}, nullptr},
        {v1, {"--odr", "640"}, nullptr},
        {v1, {"--odr", "1280"}, nullptr},
        {v1, {"--odr", "1281"}, "Invalid output data rate 1281 Hz"},
        {v2, {"0"}, nullptr},
        {v2, {"83"}, nullptr},
        {v2, {"84"}, "Wireless channels cannot be > 83"},
        {v2, {"255"}, "Wireless channels cannot be > 83"},
        {v2, {"--odr", "19"}, "Invalid output data rate 19 Hz"},
        {v2, {"--odr", "20"}, nullptr},
        {v2, {"--odr", "1000"}, nullptr},
        {v2, {"--odr", "1001"}, "Invalid output data rate 1001 Hz"},
        {v2, {"--odr", "1280"}, "Invalid output data rate 1280 Hz"},
    };
    // Lines only a configuration writes: a first-generation access point's PWM stop of the first
    // common epoch, a second-generation device's settings or "apply config".
    auto configured = [](const ToolRun& r) {
        for (const std::string& l : r.lines) {
            if (l.find("Stopping pwm mode on ap index number") != std::string::npos ||
                l.find("'set WIRELESS_") != std::string::npos || l.find("'set OUTPUT_RATE") != std::string::npos ||
                l.find("'apply config") != std::string::npos)
                return true;
        }
        return false;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scene) + " " + joined(c.args));
        fs::remove(dir() / "wmtk_context_dump.dat");
        const ToolRun r = run(c.args, scene(c.scene));
        EXPECT_EQ(r.errors, "");
        if (c.refusal == nullptr) {
            EXPECT_EQ(r.exit_status, 0);
            EXPECT_TRUE(configured(r));
            EXPECT_TRUE(r.has_line("Successfully dumped context to disk"));
            continue;
        }
        EXPECT_EQ(r.exit_status, 255);
        ASSERT_GE(r.lines.size(), 3u);
        const size_t n = r.lines.size();
        EXPECT_EQ(r.lines[n - 1], "Autoconfigure failed, r = 1, WMTK_INVALID_PARAM");
        const std::string refusal = std::string(":ERR: ") + c.refusal;
        EXPECT_TRUE(r.lines[n - 2].size() > refusal.size() &&
                    r.lines[n - 2].compare(r.lines[n - 2].size() - refusal.size(), refusal.size(), refusal) == 0)
            << r.lines[n - 2];
        EXPECT_NE(r.lines[n - 3].find(":NFO: ======"), std::string::npos) << r.lines[n - 3];
        EXPECT_FALSE(configured(r));
        EXPECT_FALSE(fs::exists(dir() / "wmtk_context_dump.dat"));
    }
}

// An image path that cannot take the image is refused before any device is touched, whoever runs
// the tool: one line naming it and the reason on standard error, nothing on standard output, exit
// status 2, and what is there stays as it was.
TEST_F(AutoconfigTool, ImagePathThatCannotTakeTheImageIsRefusedBeforeAnyDeviceIsTouched) {
    const fs::path image = dir() / "wmtk_context_dump.dat";
    struct Case {
        const char* what;
        void (*make)(const fs::path&);
        const char* reason;
    };
    const Case cases[] = {
        {"a directory",
         [](const fs::path& p) {
             fs::create_directory(p);
             std::ofstream(p / "kept") << "kept";
         },
         "Is a directory"},
        {"a FIFO", [](const fs::path& p) { mkfifo(p.c_str(), 0600); }, "it is a FIFO"},
        {"a link to itself", [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
         "Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make(image);
        const fs::file_status before = fs::symlink_status(image);
        ASSERT_TRUE(fs::exists(before));
        const ToolRun r = run({}, scene("v2_configured_2ap_4sensors.devices"));
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_TRUE(r.output.empty()) << last_lines(r);
        EXPECT_EQ(r.errors,
                  "autoconfig_tool: cannot write the context image '" + image.string() + "': " + c.reason + "\n");
        EXPECT_EQ(fs::symlink_status(image).type(), before.type());
        if (fs::is_directory(before)) {
            EXPECT_EQ(std::distance(fs::directory_iterator(image), fs::directory_iterator()), 1);
            EXPECT_EQ(fs::file_size(image / "kept"), 4u);
        }
        fs::remove_all(image);
    }
}

// A block device number no driver of this system serves: a major of the range kept for local use
// (240 to 254) that /proc/devices does not list among the block devices; 0 when there is none.
unsigned unserved_block_major() {
    std::ifstream devices("/proc/devices");
    std::vector<unsigned> served;
    bool block = false;
    for (std::string line; std::getline(devices, line);) {
        if (line.rfind("Block devices:", 0) == 0) block = true;
        unsigned major = 0;
        if (block && std::sscanf(line.c_str(), "%u", &major) == 1) served.push_back(major);
    }
    if (!devices.eof() && served.empty()) return 0;
    for (unsigned major = 240; major <= 254; ++major)
        if (std::find(served.begin(), served.end(), major) == served.end()) return major;
    return 0;
}

// A block device in the image's place is refused too: written whole, the image would replace the
// start of the device. The node made for it names a device number no driver serves, so that
// nothing could reach a device even without the refusal; making a node takes root's privilege
// (and a system that lets the test make one), and the test is skipped without it.
TEST_F(AutoconfigTool, ABlockDeviceInTheImagesPlaceIsRefused) {
    // The usage lists it among the images refused with 2, whoever runs the test.
    const ToolRun help = run({"--help"}, scene("v2_fresh_2ap_4sensors.devices"));
    EXPECT_NE(help.output.find("(a directory, a\n       FIFO, a block device, no permission)"), std::string::npos)
        << help.output;
    const fs::path image = dir() / "wmtk_context_dump.dat";
    const unsigned major = unserved_block_major();
    if (major == 0) GTEST_SKIP() << "every block device number kept for local use is served here";
    if (mknod(image.c_str(), S_IFBLK | 0600, makedev(major, 0)) != 0)
        GTEST_SKIP() << "no block device node can be made here (" << std::strerror(errno)
                     << "): making one takes root's privilege";
    const ToolRun r = run({}, scene("v2_configured_2ap_4sensors.devices"));
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_TRUE(r.output.empty()) << last_lines(r);
    EXPECT_EQ(r.errors,
              "autoconfig_tool: cannot write the context image '" + image.string() + "': it is a block device\n");
    EXPECT_TRUE(fs::is_block_file(image));
}

// A user's earlier image stays until a new one is written: the checks before the run leave it as it
// is, a run that fails before the image is written keeps it, a configured system replaces it.
TEST_F(AutoconfigTool, AnEarlierImageStaysUntilTheNewOneIsWritten) {
    const fs::path image = dir() / "wmtk_context_dump.dat";
    std::ofstream(image) << "earlier image";
    auto content = [&image] {
        std::ifstream in(image);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(run({}, scene("none.devices")).exit_status, 1);
    EXPECT_EQ(content(), "earlier image");
    EXPECT_EQ(run({"--odr", "5000"}, scene("v2_configured_2ap_4sensors.devices")).exit_status, 255);
    EXPECT_EQ(content(), "earlier image");
    EXPECT_EQ(run({}, scene("v2_configured_2ap_4sensors.devices")).exit_status, 0);
    std::error_code ec;
    EXPECT_EQ(fs::file_size(image, ec), kImageBytes);
}

// A write that fails once the system is configured (here the image path leads to /dev/full, which
// takes the opening and refuses every byte, as a full disk does): reported on standard output where
// the image would have been announced, then the run disconnects and frees the context and ends with
// 3 and the failure line on standard error, so a script does not go on without an image.
TEST_F(AutoconfigTool, ImageWriteThatFailsEndsWithExitStatus3AfterClosing) {
    ASSERT_TRUE(fs::is_character_file("/dev/full"));
    fs::create_symlink("/dev/full", dir() / "wmtk_context_dump.dat");
    const ToolRun r = run({}, scene("v2_configured_2ap_4sensors.devices"));
    const size_t failed = r.find("Failed to persist context to disk... 20 WMTK_FILE_ERROR");
    ASSERT_LT(failed, r.lines.size()) << last_lines(r);
    EXPECT_FALSE(r.has_line("Successfully dumped context to disk"));
    EXPECT_EQ(listed_ids(r).size(), 4u);
    size_t freed = r.lines.size();
    for (size_t i = failed; i < r.lines.size() && freed == r.lines.size(); ++i)
        if (r.lines[i].find("Freeing WMTK context") != std::string::npos) freed = i;
    EXPECT_LT(freed, r.lines.size()) << "the context was not freed after the failed write";
    EXPECT_EQ(r.errors, "Failed to persist context to disk... 20 WMTK_FILE_ERROR\n");
    EXPECT_EQ(r.exit_status, 3);
}

}  // namespace
