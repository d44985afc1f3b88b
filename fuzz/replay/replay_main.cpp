// Runs a fuzz target's entry point once per file named on the command line, so that the plain
// and sanitizer trees replay the corpora as ordinary tests. A failed check inside the target
// traps, which fails the test.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A copy of exactly the input's size, so that a read past it is caught by the sanitizers.
        std::vector<uint8_t> data(bytes.begin(), bytes.end());
        // Named before it runs, so that the last line before a trap names the input that failed.
        std::printf("replaying %s (%zu bytes)\n", argv[i], data.size());
        std::fflush(stdout);
        LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
    }
    return 0;
}
