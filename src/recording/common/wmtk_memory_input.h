// A recording file read once into memory and served as a read-only stdio stream.
//
// The storage-card structure reader steps through a file by seeking: it asks for the file's size
// and moves back and forth for every structure. On a disk file each of those moves is a system
// call and throws the stdio buffer away. The stream here serves the same calls from a copy held in
// memory, with the semantics of a regular file: a seek to any position at or after the start
// succeeds (also past the end), a read past the end gives what is there, and the size is the
// copy's.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

namespace wmtk::recording {

class MemoryInput {
public:
    MemoryInput() = default;
    MemoryInput(const MemoryInput&) = delete;
    MemoryInput& operator=(const MemoryInput&) = delete;
    ~MemoryInput();

    // Reads `source` whole, from its start, and opens the stream at the position `source` had;
    // `source`'s own position is left where it was. False (nothing open) when the file is not
    // seekable, cannot be read whole, is larger than max_bytes, or memory is short.
    bool open(FILE* source, std::size_t max_bytes);

    // The stream over the copy, or null when open() failed.
    FILE* stream() const { return stream_; }

    // Cookie functions of the stream (public for the C stream table only).
    static long read_cookie(void* self, char* buffer, std::size_t size);
    static int seek_cookie(void* self, long long* offset, int whence);

private:
    std::vector<unsigned char> data_;
    long long position_ = 0;
    FILE* stream_ = nullptr;
};

// Runs `body` with `*file` replaced by a stream over an in-memory copy of it (when the copy can be
// made; otherwise on the file itself), and afterwards moves the file to the position the stream
// reached, so the caller sees the file where a run on the file itself would have left it.
template <typename Body>
auto with_file_in_memory(FILE** file, std::size_t max_bytes, Body body) {
    MemoryInput memory;
    if (!memory.open(*file, max_bytes)) return body();
    FILE* const original = *file;
    *file = memory.stream();
    struct Restore {
        FILE** file;
        FILE* original;
        ~Restore() {
            const long long reached = ftello(*file);
            *file = original;
            if (reached >= 0) (void)fseeko(original, static_cast<off_t>(reached), SEEK_SET);
        }
    } restore{file, original};
    return body();
}

}  // namespace wmtk::recording
