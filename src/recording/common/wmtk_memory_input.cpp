#include "recording/common/wmtk_memory_input.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace wmtk::recording {

MemoryInput::~MemoryInput() {
    if (stream_ != nullptr) std::fclose(stream_);
}

long MemoryInput::read_cookie(void* self, char* buffer, std::size_t size) {
    auto* m = static_cast<MemoryInput*>(self);
    const auto length = static_cast<long long>(m->data_.size());
    if (m->position_ >= length) return 0;
    const std::size_t n = std::min(size, static_cast<std::size_t>(length - m->position_));
    std::memcpy(buffer, m->data_.data() + m->position_, n);
    m->position_ += static_cast<long long>(n);
    return static_cast<long>(n);
}

int MemoryInput::seek_cookie(void* self, long long* offset, int whence) {
    auto* m = static_cast<MemoryInput*>(self);
    long long base = 0;
    if (whence == SEEK_CUR) {
        base = m->position_;
    } else if (whence == SEEK_END) {
        base = static_cast<long long>(m->data_.size());
    } else if (whence != SEEK_SET) {
        errno = EINVAL;
        return -1;
    }
    // A regular file refuses a position before its start and one that overflows the offset type.
    if ((*offset > 0 && base > LLONG_MAX - *offset) || base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    m->position_ = base + *offset;
    *offset = m->position_;
    return 0;
}

namespace {

constexpr std::size_t kStreamBuffer = 4096;

ssize_t read_function(void* cookie, char* buffer, size_t size) {
    return MemoryInput::read_cookie(cookie, buffer, size);
}

int seek_function(void* cookie, off64_t* offset, int whence) {
    long long at = *offset;
    const int r = MemoryInput::seek_cookie(cookie, &at, whence);
    *offset = at;
    return r;
}

}  // namespace

bool MemoryInput::open(FILE* source, std::size_t max_bytes) {
    if (source == nullptr || stream_ != nullptr) return false;
    const off_t start = ftello(source);
    if (start < 0 || fseeko(source, 0, SEEK_END) != 0) return false;
    const off_t size = ftello(source);
    bool ok = size >= 0 && static_cast<unsigned long long>(size) <= max_bytes && fseeko(source, 0, SEEK_SET) == 0;
    if (ok) {
        try {
            data_.resize(static_cast<std::size_t>(size));
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    ok = ok && std::fread(data_.data(), 1, data_.size(), source) == data_.size();
    // The file's position as it was, whatever happened.
    ok = fseeko(source, start, SEEK_SET) == 0 && ok;
    if (!ok) {
        std::clearerr(source);
        data_.clear();
        return false;
    }
    cookie_io_functions_t io{};
    io.read = read_function;
    io.seek = seek_function;
    stream_ = fopencookie(this, "rb", io);
    if (stream_ == nullptr) return false;
    // Buffered: a cookie stream reads through the generic stdio path, which on an unbuffered
    // stream makes one underflow (lock, cookie call) per byte. A seek throws the buffer away, so
    // it is kept small: a structure's head and samples come in one refill.
    (void)std::setvbuf(stream_, nullptr, _IOFBF, kStreamBuffer);
    position_ = static_cast<long long>(start);
    return true;
}

}  // namespace wmtk::recording
