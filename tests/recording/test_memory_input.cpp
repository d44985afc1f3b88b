// The in-memory copy of a recording behaves as the disk file it stands for.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "recording/common/wmtk_memory_input.h"

namespace {

using wmtk::recording::MemoryInput;
using wmtk::recording::with_file_in_memory;

struct TempFile {
    FILE* f = std::tmpfile();
    TempFile() {
        for (int i = 0; i < 10000; ++i) std::fputc(i * 7 % 251, f);
        std::fflush(f);
    }
    ~TempFile() { std::fclose(f); }
};

// Each call on the copy gives what it gives on the file: seeks before, inside, at and past the
// end, reads across the end, the size through SEEK_END, and the position afterwards.
TEST(MemoryInput, StepsLikeTheFile) {
    TempFile file;
    ASSERT_EQ(fseeko(file.f, 1234, SEEK_SET), 0);
    MemoryInput memory;
    ASSERT_TRUE(memory.open(file.f, 1 << 20));
    EXPECT_EQ(ftello(file.f), 1234);  // the source keeps its position
    FILE* streams[2] = {file.f, memory.stream()};
    EXPECT_EQ(ftello(memory.stream()), 1234);  // and the copy starts there

    struct Step {
        off_t offset;
        int whence;
        std::size_t read;
    };
    const Step steps[] = {{0, SEEK_SET, 16},      {9990, SEEK_SET, 32}, {-5, SEEK_END, 8}, {0, SEEK_END, 4},
                          {20000, SEEK_SET, 4},   {-1, SEEK_SET, 4},    {-3, SEEK_CUR, 2}, {-20000, SEEK_CUR, 1},
                          {4096, SEEK_SET, 5000}, {10, SEEK_CUR, 100}};
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.offset) + " " + std::to_string(s.whence));
        int seek[2];
        off_t at[2];
        std::size_t got[2];
        std::string bytes[2];
        for (int k = 0; k < 2; ++k) {
            seek[k] = fseeko(streams[k], s.offset, s.whence);
            at[k] = ftello(streams[k]);
            bytes[k].resize(s.read);
            got[k] = std::fread(bytes[k].data(), 1, s.read, streams[k]);
            bytes[k].resize(got[k]);
            std::clearerr(streams[k]);
        }
        EXPECT_EQ(seek[0], seek[1]);
        EXPECT_EQ(at[0], at[1]);
        EXPECT_EQ(got[0], got[1]);
        EXPECT_EQ(bytes[0], bytes[1]);
        EXPECT_EQ(ftello(streams[0]), ftello(streams[1]));
    }
}

// A file larger than allowed, or one that cannot be seeked, is not copied: the work runs on the
// file itself. After a run on the copy the file stands where the run left the copy.
TEST(MemoryInput, FallsBackAndLeavesTheFileWhereTheRunEnded) {
    TempFile file;
    MemoryInput too_small;
    EXPECT_FALSE(too_small.open(file.f, 9999));
    EXPECT_EQ(too_small.stream(), nullptr);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE* pipe_in = fdopen(fds[0], "rb");
    ASSERT_NE(pipe_in, nullptr);
    MemoryInput from_pipe;
    EXPECT_FALSE(from_pipe.open(pipe_in, 1 << 20));
    std::fclose(pipe_in);
    close(fds[1]);

    FILE* f = file.f;
    ASSERT_EQ(fseeko(f, 0, SEEK_SET), 0);
    const bool copied = with_file_in_memory(&f, 1 << 20, [&] {
        char buf[10];
        return f != file.f && fseeko(f, 777, SEEK_SET) == 0 && std::fread(buf, 1, sizeof buf, f) == sizeof buf;
    });
    EXPECT_TRUE(copied);
    EXPECT_EQ(f, file.f);
    EXPECT_EQ(ftello(f), 787);

    const bool on_file = with_file_in_memory(&f, 100, [&] { return f == file.f; });
    EXPECT_TRUE(on_file);
}

}  // namespace
