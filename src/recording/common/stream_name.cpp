// The name of the file an open stream reads.
#include "recording/common/stream_name.h"

#include <unistd.h>

namespace wmtk::recording {

const char* stream_name(FILE* f, char* buffer, std::size_t size) {
    const int fd = f != nullptr ? ::fileno(f) : -1;
    if (fd >= 0 && size > 1) {
        char link[32];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = ::readlink(link, buffer, size - 1);
        if (n > 0) {
            buffer[n] = '\0';
            return buffer;
        }
    }
    return "(in memory)";
}

}  // namespace wmtk::recording
