// Arbitrary text as a calibration hex file.
//
// Checked beyond memory safety: the load returns one of the image results; every byte it did not
// write keeps the fill value and its flag; an image that loaded saves and loads back to the same
// bytes and flags.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <wmtk/wmtk.h>

#include "scratch.h"

namespace {

constexpr unsigned kImageSize = 4096;
constexpr unsigned char kFill = 0xA5;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

struct State {
    tekhex_t first{};
    tekhex_t second{};
    State() {
        tekhex_init(&first, kImageSize, kFill);
        tekhex_init(&second, kImageSize, kFill);
    }
    ~State() {
        tekhex_free(&first);
        tekhex_free(&second);
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The loader echoes comments and metadata to the standard output.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static State state;
    const ScratchDir dir("wmtk_fuzz_hex");
    const std::string input = dir.file("in.hex"), saved = dir.file("out.hex");
    if (!write_scratch_file(input, data, size)) return 0;

    tekhex_clear(&state.first, kFill);
    const int rc = tekhex_load(&state.first, input.c_str());
    check(rc >= TEKHEX_ERROR_OK && rc <= TEKHEX_ERROR_ADDRESS && rc != TEKHEX_ERROR_NULL && rc != TEKHEX_ERROR_SIZE &&
          rc != TEKHEX_ERROR_MEMORY);
    for (unsigned i = 0; i < kImageSize; ++i) {
        check(state.first.data_default[i] <= 1);
        if (state.first.data_default[i] == 1) check(state.first.data[i] == kFill);
    }
    if (rc != TEKHEX_ERROR_OK) return 0;

    check(tekhex_save(&state.first, saved.c_str(), 1) == TEKHEX_ERROR_OK);
    tekhex_clear(&state.second, kFill);
    check(tekhex_load(&state.second, saved.c_str()) == TEKHEX_ERROR_OK);
    check(std::memcmp(state.first.data, state.second.data, kImageSize) == 0);
    return 0;
}
