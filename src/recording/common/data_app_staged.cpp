#include "recording/common/data_app_staged.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <system_error>

#include "foundation/wmtk_internal.h"

namespace {

// The longest path the system takes (PATH_MAX less its terminator).
constexpr std::size_t kMaxPath = PATH_MAX - 1;
// A name component stays within the 255 bytes file systems allow: ".", at most 200 bytes of the
// destination's own name, "." and a suffix of 8 letters and ".tmp".
constexpr std::size_t kKeptNameBytes = 200;
constexpr int kAttempts = 64;

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string random_suffix(std::minstd_rand& generator) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(8, 'a');
    for (char& c : suffix) c = kLetters[generator() % (sizeof kLetters - 1)];
    return suffix;
}

// The system's random source where it works; the clock and the process otherwise (a source that
// cannot be opened throws, and the names only need to differ between attempts and processes).
std::uint_fast32_t fresh_seed(const void* salt) {
    try {
        std::random_device source;
        return source();
    } catch (...) {
        const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        const auto mixed =
            now ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^ reinterpret_cast<std::uintptr_t>(salt);
        return static_cast<std::uint_fast32_t>(mixed ^ (mixed >> 32));
    }
}

}  // namespace

int wmtk_staged_output::open(const char* destination, const char* kind) { return open(destination, kind, false); }

int wmtk_staged_output::open(const char* destination, const char* kind, bool in_place_when_refused) {
    try {
        return stage(destination, kind, in_place_when_refused);
    } catch (const std::bad_alloc&) {
        discard();
        return WMTK_MEMORY_ALLOCATION_ERROR;
    } catch (const std::system_error& e) {  // a file system failure outside the checks above
        discard();
        wmtk_log_error("Unable to create %s file '%s': %s\n", kind, destination != nullptr ? destination : "(null)",
                       e.code().message().c_str());
        return WMTK_FILE_ERROR;
    } catch (...) {
        discard();
        wmtk_log_error("Unable to create %s file '%s': %s\n", kind, destination != nullptr ? destination : "(null)",
                       "unexpected failure");
        return WMTK_FILE_ERROR;
    }
}

int wmtk_staged_output::stage(const char* destination, const char* kind, bool in_place_when_refused) {
    discard();
    if (destination == nullptr || destination[0] == '\0' || std::strlen(destination) > kMaxPath) {
        wmtk_log_error("Unable to create %s file '%s': %s\n", kind, destination != nullptr ? destination : "(null)",
                       "unusable name");
        return WMTK_FILE_ERROR;
    }
    std::string target(destination);
    struct stat st {};
    if (::lstat(destination, &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code error;
        const std::filesystem::path resolved = std::filesystem::canonical(destination, error);
        if (!error) target = resolved.string();
    }
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        destination_ = target;
        return WMTK_OK;
    }
    // A file that may not be written is not replaced either; one that is keeps its mode.
    if (exists && ::access(target.c_str(), W_OK) != 0) {
        wmtk_log_error("Unable to create %s file '%s': %s\n", kind, destination, std::strerror(errno));
        return WMTK_FILE_ERROR;
    }
    // The temporary file is made, renamed and removed relative to the opened directory, so that
    // its longer name never meets the system's limit on a whole path.
    const std::string directory = directory_of(target);
    int error = EEXIST;
    directory_fd_ = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_fd_ < 0) error = errno;
    std::string prefix(1, '.');
    prefix.append(name_of(target), 0, kKeptNameBytes).push_back('.');
    std::minstd_rand generator(fresh_seed(this));
    for (int attempt = 0; directory_fd_ >= 0 && attempt < kAttempts && error == EEXIST; ++attempt) {
        const std::string candidate = prefix + random_suffix(generator) + ".tmp";
        // The mode a plain create would give, the process's umask applied.
        const int fd = ::openat(directory_fd_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (exists) (void)::fchmod(fd, st.st_mode & 07777);  // a mode it cannot take leaves the fresh one
            ::close(fd);
            destination_ = target;
            temporary_name_ = candidate;
            // Writers open it by name: the whole path where the system takes it, else through the
            // process's own view of the opened directory.
            temporary_ = directory.size() + candidate.size() <= kMaxPath
                             ? directory + candidate
                             : "/proc/self/fd/" + std::to_string(directory_fd_) + "/" + candidate;
            return WMTK_OK;
        }
        error = errno;
    }
    close_directory();
    if (in_place_when_refused && exists) {
        wmtk_log_warning("Unable to create a temporary copy beside '%s' (%s); rewriting it in place\n", destination,
                         std::strerror(error));
        destination_ = target;
        return WMTK_OK;
    }
    wmtk_log_error("Unable to create %s file '%s': %s\n", kind, destination, std::strerror(error));
    return WMTK_FILE_ERROR;
}

int wmtk_staged_output::open_copy(const char* source, const char* kind) {
    const int status = open(source, kind, true);
    if (status != WMTK_OK) return status;
    if (temporary_.empty()) return WMTK_OK;  // rewritten where it is
    std::error_code error;
    std::filesystem::copy_file(source, path(), std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
        wmtk_log_error("Unable to copy %s file '%s': %s\n", kind, source, error.message().c_str());
        discard();
        return WMTK_FILE_ERROR;
    }
    return WMTK_OK;
}

int wmtk_staged_output::commit() {
    if (temporary_.empty()) return WMTK_OK;
    if (::renameat(directory_fd_, temporary_name_.c_str(), directory_fd_, name_of(destination_).c_str()) != 0) {
        wmtk_log_error("Unable to replace '%s': %s\n", destination_.c_str(), std::strerror(errno));
        discard();
        return WMTK_FILE_ERROR;
    }
    temporary_.clear();
    temporary_name_.clear();
    close_directory();
    return WMTK_OK;
}

int wmtk_refuse_output_over_input(const char* output, const char* const* inputs, int count, const char* kind) {
    struct stat out {};
    if (output == nullptr || inputs == nullptr || ::stat(output, &out) != 0) return WMTK_OK;
    for (int i = 0; i < count; ++i) {
        struct stat in {};
        if (inputs[i] == nullptr || ::stat(inputs[i], &in) != 0) continue;
        if (in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            wmtk_log_error("Refusing to write %s file '%s' over its input '%s'\n", kind, output, inputs[i]);
            return WMTK_FILE_ERROR;
        }
    }
    return WMTK_OK;
}

void wmtk_staged_output::discard() {
    if (!temporary_.empty()) {
        // Nothing more can be done about a name that will not go.
        (void)::unlinkat(directory_fd_, temporary_name_.c_str(), 0);
        temporary_.clear();
        temporary_name_.clear();
    }
    close_directory();
}

void wmtk_staged_output::close_directory() {
    if (directory_fd_ >= 0) ::close(directory_fd_);
    directory_fd_ = -1;
}
