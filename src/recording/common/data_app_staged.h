// Output files of the converters written under a temporary name beside their destination and
// renamed over it only once the whole output is written and closed: a failed conversion leaves no
// new file, and a file an earlier run left at the destination stays as it was.
#pragma once

#include <string>

class wmtk_staged_output {
public:
    wmtk_staged_output() = default;
    ~wmtk_staged_output() { discard(); }
    wmtk_staged_output(const wmtk_staged_output&) = delete;
    wmtk_staged_output& operator=(const wmtk_staged_output&) = delete;

    // Creates an empty file under a fresh name in the directory of `destination` (of the file a
    // symbolic link names). 0, or 20 with the error line "Unable to create <kind> file
    // '<destination>': <reason>" (also for a destination longer than the system takes, 4,095
    // characters). The temporary file is made relative to the opened directory, so its longer
    // name never meets that limit. A
    // destination that exists and is not a regular file (a device, a pipe) is written directly; an
    // existing file that may not be written is refused (WMTK_FILE_ERROR), one that may keeps its mode.
    // WMTK_MEMORY_ALLOCATION_ERROR when memory runs out.
    [[nodiscard]] int open(const char* destination, const char* kind);
    // As open(), with a copy of `source` in the temporary file (for a file rewritten in place).
    // When the directory refuses the temporary file (no write permission there, no free entry),
    // `source` itself is handed out to be rewritten in place, with a warning naming it: a failed
    // rewrite then leaves it partly rewritten.
    [[nodiscard]] int open_copy(const char* source, const char* kind);
    // The name to write to (under /proc/self/fd/ when the temporary file's whole path would be longer
    // than the system takes).
    const char* path() const { return temporary_.empty() ? destination_.c_str() : temporary_.c_str(); }
    // Renames the written file over the destination. 0, or 20 with an error line naming the
    // destination (the temporary file is then removed).
    [[nodiscard]] int commit();
    // Removes the temporary file, if any; the destination is not touched.
    void discard();

private:
    [[nodiscard]] int open(const char* destination, const char* kind, bool in_place_when_refused);
    [[nodiscard]] int stage(const char* destination, const char* kind, bool in_place_when_refused);

    void close_directory();

    std::string destination_;
    std::string temporary_;       // the name writers open
    std::string temporary_name_;  // its name in the directory
    int directory_fd_ = -1;       // the destination's directory while a temporary file is made or held
};

// An output that is one of the inputs of its conversion (the same file by device and inode: the
// same path, a symbolic link to it, another spelling of its path, a hard link) would replace the
// input once written. WMTK_FILE_ERROR with the error line "Refusing to write <kind> file
// '<output>' over its input '<input>'" then; WMTK_OK otherwise, also for an output that does not
// exist yet and for inputs that are null or cannot be looked up (their own readers say why).
[[nodiscard]] int wmtk_refuse_output_over_input(const char* output, const char* const* inputs, int count,
                                                const char* kind);
