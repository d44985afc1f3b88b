// Throughput of the byte ring buffer and of CRC-16.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "foundation/crc16.h"
#include "foundation/wmtk_ring_buffer.h"

namespace {

// Enqueue then dequeue runs of state.range(0) bytes; the ring keeps a backlog so that runs wrap.
void BM_RingBufferRoundTrip(benchmark::State& state) {
    // The byte count of each enqueue and of its matching dequeue: 1 or 512 bytes.
    const auto run = static_cast<uint32_t>(state.range(0));
    auto ring = std::make_unique<wmtk_byte_array_ring_buffer_t>();
    std::vector<char> in(run, 'x'), out(run);
    // This 10,000-byte backlog stays in the ring throughout, since each iteration removes as much
    // as it adds. The positions therefore keep advancing and wrap around the buffer's end.
    std::vector<char> backlog(10000, 'b');
    // A nonzero return from init or from the backlog enqueue skips the benchmark.
    if (wmtk_ring_buffer_init(ring.get()) != 0 ||
        wmtk_ring_buffer_enqueue(ring.get(), backlog.data(), static_cast<uint32_t>(backlog.size())) != 0) {
        state.SkipWithError("ring set-up failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(wmtk_ring_buffer_enqueue(ring.get(), in.data(), run));
        benchmark::DoNotOptimize(wmtk_ring_buffer_dequeue(ring.get(), out.data(), run));
        benchmark::DoNotOptimize(out.data());
    }
    // Counts run bytes once per iteration, although each byte is both enqueued and dequeued.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * run);
}
BENCHMARK(BM_RingBufferRoundTrip)->Arg(1)->Arg(512);

void BM_Crc16(benchmark::State& state) {
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
    // Each byte is i * 31 truncated to 8 bits: index 9 gives 279 - 256 = 23.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc16(data.data(), static_cast<uint32_t>(data.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(64)->Arg(16384);

}  // namespace
