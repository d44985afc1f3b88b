// autoconfig_tool: finds every access point and docked sensor, configures the system to stream on
// one radio channel at one output rate, lists the sensors, saves the context image in the current
// directory and closes everything.
//
//   autoconfig_tool [channel] [--odr rate] [--rapid]
//
// The arguments are checked before any device is touched: a channel that is not a whole number
// from 0 to 255, a rate that is not a whole number from 1 to 4294967295 or an unknown option
// prints the usage on standard error and exits with 2. So does a current directory in which no
// file can be created (the image and the sensors' queue files go there), and an image path that
// cannot take the image (a directory, a FIFO, a block device, a file that cannot be opened for writing), with a
// line naming it and the reason. A configured system whose image could not be written after all
// (a full disk) ends with 3, once everything is closed, and the failure line on standard error.
//
// Built against the shipped library and its exported calls only.
#include <wmtk/wmtk.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kDefaultChannel = 80;
constexpr uint32_t kDefaultRate = 128;
constexpr int kMaxDevices = 36;
constexpr const char* kImageName = "wmtk_context_dump.dat";
constexpr const char* kImagePath = "./wmtk_context_dump.dat";
// The channel is stored in the configuration's 8-bit field.
constexpr uint32_t kMaxChannel = 255;

// Arguments refused, a current directory that takes no file or an image path that cannot take the
// image: nothing was touched.
constexpr int kExitBadArguments = 2;
// The system is configured and closed, but its image was not written.
constexpr int kExitImageNotWritten = 3;

constexpr const char* kUsage =
    "Usage: autoconfig_tool [channel] [--odr rate] [--rapid]\n"
    "       autoconfig_tool --help\n"
    "\n"
    "Finds every access point and docked sensor attached to this computer, configures them to\n"
    "stream on one radio channel at one output data rate, prints the ids of the configured\n"
    "sensors, saves the context image ./wmtk_context_dump.dat in the current directory and\n"
    "closes everything. The kit's log goes to standard output.\n"
    "\n"
    "Arguments, read from left to right:\n"
    "  channel      base radio channel, a whole decimal number from 0 to 255 (default 80);\n"
    "               a later channel replaces an earlier one\n"
    "  --odr rate   output data rate in Hz, a whole decimal number from 1 to 4294967295\n"
    "               (default 128); --odr as the last argument changes nothing\n"
    "  --rapid      rapid streaming (default off)\n"
    "  --help, -h   print this text and exit\n"
    "\n"
    "Channels and rates each generation can use:\n"
    "  first generation   channels 0 to 95; each access point takes two channels 7 apart,\n"
    "                     the next access point 7 further on, modulo 95\n"
    "                     rates 20, 32, 40, 64, 80, 128, 256, 512, 640 and 1280 Hz\n"
    "  second generation  channels 0 to 83; access point i takes channel + 7 i, wrapping\n"
    "                     from 81 to 2; with several access points the sensors' mesh\n"
    "                     channel is channel - 7 (channel + 74 for channels below 9)\n"
    "                     rates 20 to 1000 Hz\n"
    "Any other channel or rate is refused before a device is configured: the run ends\n"
    "with \"Autoconfigure failed, r = 1, WMTK_INVALID_PARAM\" and 255.\n"
    "\n"
    "Before any device is touched, the current directory must take a new file and\n"
    "./wmtk_context_dump.dat, where it exists, must be a file the tool can write (it is\n"
    "left as it is until the new image replaces it).\n"
    "\n"
    "Exit status:\n"
    "  0    the system is configured and its image written; --help\n"
    "  1    the access points could not be opened\n"
    "  2    the arguments were refused, no file can be created in the current\n"
    "       directory, or ./wmtk_context_dump.dat cannot be written (a directory, a\n"
    "       FIFO, a block device, no permission); no device was touched\n"
    "  3    the system is configured and closed, but writing its image failed (a full\n"
    "       disk): \"Failed to persist context to disk...\" on standard error too, and\n"
    "       ./wmtk_context_dump.dat holds no usable image\n"
    "  255  auto-configuration or the device id list failed\n";

// A whole decimal number of digits only, at most `max`; false for anything else.
bool whole_number(const char* text, uint32_t max, uint32_t* value) {
    if (*text == '\0') return false;
    uint64_t v = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        v = v * 10 + static_cast<uint64_t>(*text - '0');
        if (v > max) return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

struct Options {
    int channel = kDefaultChannel;
    uint32_t rate = kDefaultRate;
    bool rapid = false;
};

enum class Parse { run, help, refused };

// Reads the arguments from left to right; the first refused one ends the reading, after a line
// naming it on standard error.
Parse parse_arguments(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) return Parse::help;
        if (std::strcmp(arg, "--rapid") == 0) {
            options->rapid = true;
        } else if (std::strcmp(arg, "--odr") == 0) {
            if (i + 1 == argc) break;  // "--odr" last changes nothing
            uint32_t rate = 0;
            if (!whole_number(argv[++i], UINT32_MAX, &rate) || rate == 0) {
                std::fprintf(stderr, "autoconfig_tool: the output data rate '%s' is not a whole number from 1 to %u\n",
                             argv[i], UINT32_MAX);
                return Parse::refused;
            }
            options->rate = rate;
        } else if (arg[0] == '-' && arg[1] != '\0' && (arg[1] < '0' || arg[1] > '9')) {
            std::fprintf(stderr, "autoconfig_tool: unknown option '%s'\n", arg);
            return Parse::refused;
        } else {
            uint32_t channel = 0;
            if (!whole_number(arg, kMaxChannel, &channel)) {
                std::fprintf(stderr, "autoconfig_tool: the channel '%s' is not a whole number from 0 to %u\n", arg,
                             kMaxChannel);
                return Parse::refused;
            }
            options->channel = static_cast<int>(channel);
        }
    }
    return Parse::run;
}

// Creates and removes a file in the current directory; false, with the system's error number in
// `error`, when either cannot be done.
bool current_directory_takes_files(int* error) {
    char name[64];
    std::snprintf(name, sizeof name, ".autoconfig_tool.%ld.check", static_cast<long>(getpid()));
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    (void)close(fd);
    if (unlink(name) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

// Why the image path cannot take the image, or null when it can: absent (the current directory
// takes files), or a file the tool may open for writing. A directory, FIFO, socket or block device
// in its place is refused (the image is one write of a whole context: a FIFO nobody reads would
// hold the run forever); a character device such as /dev/null is taken. An existing file is opened
// for appending and closed, so a user's earlier image stays as it is until the new one replaces it.
const char* image_path_refusal() {
    struct stat st;
    if (stat(kImagePath, &st) != 0) {
        // Nothing there, or a link to a file yet to be made.
        return errno == ENOENT ? nullptr : std::strerror(errno);
    }
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (S_ISFIFO(st.st_mode)) return "it is a FIFO";
    if (S_ISSOCK(st.st_mode)) return "it is a socket";
    if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) return "it is a block device";
    const int fd = open(kImagePath, O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    (void)close(fd);
    return nullptr;
}

// The current directory's path; where even that cannot be had (a removed directory), the link the
// system keeps for it, and "." as the last resort.
void current_directory_name(char* name, size_t size) {
    if (getcwd(name, size) != nullptr) return;
    const ssize_t n = readlink("/proc/self/cwd", name, size - 1);
    if (n > 0) {
        name[n] = '\0';
        return;
    }
    std::snprintf(name, size, ".");
}

// The current directory takes files and the image path can take the image; false, after a line
// naming the directory or path and the reason on standard error, otherwise.
bool working_directory_usable() {
    int error = 0;
    if (!current_directory_takes_files(&error)) {
        char directory[PATH_MAX];
        current_directory_name(directory, sizeof directory);
        std::fprintf(stderr,
                     "autoconfig_tool: cannot create a file in the current directory '%s': %s; the context image "
                     "and the sensors' queue files are written there\n",
                     directory, std::strerror(error));
        return false;
    }
    if (const char* refusal = image_path_refusal()) {
        char directory[PATH_MAX];
        current_directory_name(directory, sizeof directory);
        std::fprintf(stderr, "autoconfig_tool: cannot write the context image '%s/%s': %s\n", directory, kImageName,
                     refusal);
        return false;
    }
    return true;
}

// Every sensor channel on, recording to the card, on the options' channel and rate.
wmtk_streaming_config_t streaming_config(const Options& options) {
    wmtk_streaming_config_t config;
    (void)wmtk_init_streaming_config(&config);
    config.enable_accel = true;
    config.enable_gyro = true;
    config.enable_mag = true;
    config.enable_pressure = true;
    config.wireless_channel_number = static_cast<uint8_t>(options.channel);
    config.enable_sd_card = true;
    config.decimation_rate = WMTK_DECIMATE_1x1;
    config.output_rate_hz = options.rate;
    config.wireless_max_latency_ms = 0;
    config.wireless_rapid_streaming = options.rapid;
    return config;
}

// Prints the ids of the configured sensors; false, after a line saying why, when the list cannot
// be had.
bool print_device_ids(wmtk_ctx_t context) {
    uint32_t ids[kMaxDevices] = {};
    const int r = wmtk_ctx_get_device_id_list(context, ids, kMaxDevices);
    if (r != WMTK_OK) {
        std::printf("Error getting device ID list, r = %d, %s\n", r, wmtk_strerror(static_cast<WMTK_Status>(r)));
        return false;
    }
    std::printf("Device ID List is:\n");
    for (int i = 0; i < kMaxDevices && ids[i] != 0; ++i) std::printf("  %u\n", ids[i]);
    return true;
}

// Writes the context image, then disconnects and frees the context; the exit status.
int save_image_and_close(wmtk_ctx_t context) {
    (void)wmtk_log_context(context, WMTK_LL_INFO);
    const int persisted = wmtk_ctx_persist_context_to_disk(context, kImagePath);
    if (persisted != WMTK_OK) {
        std::printf("Failed to persist context to disk... %d %s\n", persisted,
                    wmtk_strerror(static_cast<WMTK_Status>(persisted)));
    } else {
        std::printf("Successfully dumped context to disk\n");
    }
    (void)wmtk_ctx_disconnect(context);
    (void)wmtk_ctx_free_context(context);
    if (persisted != WMTK_OK) {
        // The line above is one among thousands of the kit's log lines on standard output: a script
        // that goes on to use the image learns of the failure from the status and standard error.
        std::fflush(stdout);
        std::fprintf(stderr, "Failed to persist context to disk... %d %s\n", persisted,
                     wmtk_strerror(static_cast<WMTK_Status>(persisted)));
        return kExitImageNotWritten;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    switch (parse_arguments(argc, argv, &options)) {
        case Parse::help: std::fputs(kUsage, stdout); return 0;
        case Parse::refused: std::fputs(kUsage, stderr); return kExitBadArguments;
        case Parse::run: break;
    }
    if (!working_directory_usable()) return kExitBadArguments;
    std::printf("Autoconfiguring access point and devices on channel %d with output data rate %u...\r\n",
                options.channel, options.rate);

    wmtk_ctx_t context = wmtk_ctx_allocate_new_context();
    int r = wmtk_ctx_open_all_access_points(context);
    if (r != WMTK_OK) {
        std::printf("Unable to open access points, error code %d, '%s'\r\n", r,
                    wmtk_strerror(static_cast<WMTK_Status>(r)));
        return 1;
    }
    wmtk_streaming_config_t config = streaming_config(options);
    r = wmtk_ctx_autoconfigure_devices_and_accesspoint_streaming(context, &config);
    if (r != WMTK_OK) {
        std::printf("Autoconfigure failed, r = %d, %s\n", r, wmtk_strerror(static_cast<WMTK_Status>(r)));
        return -1;
    }
    if (!print_device_ids(context)) return -1;
    return save_image_and_close(context);
}
