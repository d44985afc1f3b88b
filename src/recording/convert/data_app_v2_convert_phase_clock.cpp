// The phase clock of timed second-generation conversions: phase switches, and the blocks of the
// decoding pass, each measured or its time shared out by the cost per entry.
#include "recording/convert/data_app_v2_convert_phase_clock.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "foundation/wmtk_platform.h"

uint64_t wmtk_v2_phase_clock::read_clock() {
    ++times->clock_reads;
    return wmtk_v2_phase_clock_now(*times);
}

wmtk_v2_convert_phase wmtk_v2_phase_clock::enter(wmtk_v2_convert_phase phase) {
    if (times == nullptr) return phase;
    const wmtk_v2_convert_phase previous = current;
    if (in_block && !measured) {
        if (measured_entries[phase] != 0) {
            ++block_entries[phase];
            current = phase;
            return previous;
        }
        // A phase not measured yet: the block so far is shared out, the rest of it is measured.
        share_block_time(read_clock());
        start_measuring();
        current = phase;
        ++measured_entries[phase];
        return previous;
    }
    const uint64_t now = read_clock();
    times->ns[current] += now - since_ns;
    since_ns = now;
    current = phase;
    if (in_block) ++measured_entries[phase];
    return previous;
}

void wmtk_v2_phase_clock::start_measuring() {
    if (reading_ns == UINT64_MAX) {
        // The cheapest of a few back-to-back readings.
        uint64_t last = read_clock();
        for (int k = 0; k < 8; ++k) {
            const uint64_t now = read_clock();
            reading_ns = std::min(reading_ns, now - last);
            last = now;
        }
    }
    measured = true;
    std::copy(std::begin(times->ns), std::end(times->ns), std::begin(block_start_ns));
}

void wmtk_v2_phase_clock::finish_measuring() {
    for (int p = 0; p < WMTK_V2_PHASE_COUNT; ++p) measured_ns[p] += times->ns[p] - block_start_ns[p];
}

// Charges the time since the last reading to the phases the block entered, each by its entries
// times its measured cost per entry (all of it to the block's first phase when nothing is known).
void wmtk_v2_phase_clock::share_block_time(uint64_t now) {
    const uint64_t elapsed = now - since_ns;
    since_ns = now;
    double weight[WMTK_V2_PHASE_COUNT] = {};
    double sum = 0;
    for (int p = 0; p < WMTK_V2_PHASE_COUNT; ++p) {
        if (block_entries[p] == 0 || measured_entries[p] == 0) continue;
        const double per_entry = static_cast<double>(measured_ns[p]) / static_cast<double>(measured_entries[p]);
        weight[p] = block_entries[p] * std::max(0.0, per_entry - static_cast<double>(reading_ns));
        sum += weight[p];
    }
    uint64_t charged = 0;
    int largest = block_first;
    if (sum > 0) {
        for (int p = 0; p < WMTK_V2_PHASE_COUNT; ++p) {
            const auto share = static_cast<uint64_t>(static_cast<double>(elapsed) * (weight[p] / sum));
            const uint64_t part = std::min(share, elapsed - charged);
            times->ns[p] += part;
            charged += part;
            if (weight[p] > weight[largest]) largest = p;
        }
    }
    times->ns[largest] += elapsed - charged;  // what rounding left
    std::fill(std::begin(block_entries), std::end(block_entries), 0u);
}

void wmtk_v2_phase_clock::begin_block() {
    if (times == nullptr || in_block) return;
    in_block = true;
    ++blocks;
    pick ^= pick << 13;
    pick ^= pick >> 17;
    pick ^= pick << 5;
    block_first = current;
    if (pick % 16 == 0 || measured_entries[current] == 0) {
        // The time up to here belongs to the phase running before the block.
        const uint64_t now = read_clock();
        times->ns[current] += now - since_ns;
        since_ns = now;
        start_measuring();
        ++measured_entries[current];
    } else {
        measured = false;
        block_entries[current] = 1;
    }
}

void wmtk_v2_phase_clock::end_block() {
    if (times == nullptr || !in_block) return;
    const uint64_t now = read_clock();
    if (measured) {
        times->ns[current] += now - since_ns;
        since_ns = now;
        finish_measuring();
    } else {
        share_block_time(now);
    }
    in_block = false;
    measured = false;
}

uint64_t wmtk_v2_phase_clock_now(const wmtk_convert_raw_2001_times_t& times) {
    return times.thread_cpu_time ? wmtk::platform::thread_cpu_ns() : wmtk::platform::steady_ns();
}
