/*
 * Tests the byte ring buffer, whose storage of WMTK_RING_BUFFER_SIZE bytes (32768, as the wrap
 * cases show) is read at current_head and written at current_tail. Head equal to tail means empty,
 * so one byte always stays free and the capacity is one less than the storage. Each test gets a
 * fresh heap buffer and a virtual clock, which gives every expected log line the same 1000:
 * prefix. Tests set the indices directly to reach wrapping and damaged states, and a std::deque
 * models the contents under random traffic.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/wmtk_platform.h"
#include "foundation/wmtk_ring_buffer.h"
#include "support/log_capture.h"
#include "foundation/wmtk_internal.h"

using wmtk_test::LogCapture;

namespace {

constexpr uint32_t kCapacity = WMTK_RING_BUFFER_SIZE - 1;

class RingBuffer : public ::testing::Test {
protected:
    void SetUp() override {
        wmtk::platform::install_virtual_clock(1000000u);
        ring = std::make_unique<wmtk_byte_array_ring_buffer_t>();
        ASSERT_EQ(wmtk_ring_buffer_init(ring.get()), WMTK_OK);
    }
    // The clock is removed again so it does not reach tests outside this fixture.
    void TearDown() override { wmtk::platform::remove_virtual_clock(); }

    // Fails the test on a non-OK status but still returns the count so assertions can use it.
    uint32_t size() const {
        uint32_t n = 0;
        EXPECT_EQ(wmtk_ring_buffer_get_size(ring.get(), &n), WMTK_OK);
        return n;
    }
    uint32_t available() const {
        uint32_t n = 0;
        EXPECT_EQ(wmtk_ring_buffer_get_num_available(ring.get(), &n), WMTK_OK);
        return n;
    }
    // Byte i is i*7+seed modulo 256, so differently seeded runs and shifted bytes are told apart.
    static std::vector<char> pattern(size_t n, int seed) {
        std::vector<char> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xFF);
        return v;
    }

    std::unique_ptr<wmtk_byte_array_ring_buffer_t> ring;
};

}  // namespace

TEST_F(RingBuffer, EmptyAfterInit) {
    EXPECT_EQ(size(), 0u);
    EXPECT_EQ(available(), kCapacity);
    char c = 0;
    LogCapture log;
    // An empty buffer refuses a one-byte read and logs the stored size and the request.
    EXPECT_EQ(wmtk_ring_buffer_dequeue(ring.get(), &c, 1), WMTK_INSUFFICIENT_RESOURCES);
    EXPECT_NE(log.text().find("Unable to fulfill request for data from ring buffer, buffer size = 0, num_bytes = 1\n"),
              std::string::npos);
}

TEST_F(RingBuffer, HoldsOneByteLessThanItsSize) {
    const auto data = pattern(kCapacity + 1, 3);
    ASSERT_EQ(wmtk_ring_buffer_enqueue(ring.get(), data.data(), kCapacity), WMTK_OK);
    EXPECT_EQ(size(), kCapacity);
    EXPECT_EQ(available(), 0u);
    LogCapture log;
    // With nothing available a single byte is refused, and the log names both numbers.
    EXPECT_EQ(wmtk_ring_buffer_enqueue(ring.get(), data.data(), 1), WMTK_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(log.text(), "1000:ERR: Insufficient space (0) available in ring buffer, needed 1\n");
    std::vector<char> out(kCapacity);
    ASSERT_EQ(wmtk_ring_buffer_dequeue(ring.get(), out.data(), kCapacity), WMTK_OK);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
    // A full-size enqueue is refused outright, not partly done.
    EXPECT_EQ(wmtk_ring_buffer_enqueue(ring.get(), data.data(), kCapacity + 1), WMTK_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(size(), 0u);
}

// Head 100 and tail 32700 hold 32600 bytes; 100 more put 68 at 32700..32767 and 32 at 0..31,
// leaving the tail at 32 and the size at 32700.
TEST_F(RingBuffer, EnqueueAndDequeueAcrossTheEnd) {
    ring->current_head = 100;
    ring->current_tail = 32700;
    const auto data = pattern(100, 11);
    ASSERT_EQ(wmtk_ring_buffer_enqueue(ring.get(), data.data(), 100), WMTK_OK);
    EXPECT_EQ(ring->current_tail, 32u);
    EXPECT_EQ(size(), 32700u);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 68, ring->data + 32700));
    EXPECT_TRUE(std::equal(data.begin() + 68, data.end(), ring->data));

    // Drain up to the 100 new bytes, then take them in one dequeue that spans the end.
    std::vector<char> skip(32600);
    // Taking 32600 bytes moves the head to 32700, where the new bytes begin; the next 100 end at
    // 32700+100-32768 = 32.
    ASSERT_EQ(wmtk_ring_buffer_dequeue(ring.get(), skip.data(), 32600), WMTK_OK);
    std::vector<char> out(100);
    ASSERT_EQ(wmtk_ring_buffer_dequeue(ring.get(), out.data(), 100), WMTK_OK);
    EXPECT_EQ(out, data);
    EXPECT_EQ(ring->current_head, 32u);
    EXPECT_EQ(size(), 0u);
}

TEST_F(RingBuffer, ZeroAndOversizedRequestsChangeNothing) {
    const auto data = pattern(10, 1);
    ASSERT_EQ(wmtk_ring_buffer_enqueue(ring.get(), data.data(), 10), WMTK_OK);
    // A zero-length write is accepted as a no-op, while a zero-length read is rejected as an
    // invalid parameter.
    EXPECT_EQ(wmtk_ring_buffer_enqueue(ring.get(), data.data(), 0), WMTK_OK);
    char out[11] = {};
    EXPECT_EQ(wmtk_ring_buffer_dequeue(ring.get(), out, 0), WMTK_INVALID_PARAM);
    // Asking for 11 of 10 stored bytes is refused whole; neither index moves.
    EXPECT_EQ(wmtk_ring_buffer_dequeue(ring.get(), out, 11), WMTK_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(size(), 10u);
    EXPECT_EQ(ring->current_head, 0u);
    EXPECT_EQ(ring->current_tail, 10u);
}

TEST_F(RingBuffer, NullArgumentsInParameterOrder) {
    LogCapture log;
    uint32_t n = 0;
    char c = 0;
    EXPECT_EQ(wmtk_ring_buffer_get_size(nullptr, nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_ring_buffer_get_num_available(ring.get(), nullptr), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_ring_buffer_enqueue(ring.get(), nullptr, 1), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_ring_buffer_dequeue(nullptr, &c, 1), WMTK_NULL_PARAMETER_ERROR);
    EXPECT_EQ(wmtk_ring_buffer_get_size(ring.get(), &n), WMTK_OK);
    const std::string text = log.text();
    const char* expected[] = {"parameter 'buff' is null", "parameter 'dest' is null", "parameter 'src_data' is null",
                              "parameter 'buff' is null"};
    // Each search resumes at the previous match, so the four messages must appear in call order;
    // get_size with both pointers null reports the buffer first.
    size_t pos = 0;
    for (const char* e : expected) {
        pos = text.find(e, pos);
        ASSERT_NE(pos, std::string::npos) << e << "\n" << text;
    }
}

// A ring from a damaged or foreign image: an index outside 0 .. 32767 is refused with 41 by
// enqueue and dequeue, nothing moves; the size queries still stay inside the storage.
TEST_F(RingBuffer, DamagedIndicesAreRefused) {
    struct Case {
        uint32_t head, tail;
    };
    // Head out of range, tail out of range, and both far out.
    const Case cases[] = {{40000u, 10u}, {10u, 40000u}, {0xFFFFFFF0u, 0x12345678u}};
    const auto data = pattern(64, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.head << " " << c.tail);
        ring->current_head = c.head;
        ring->current_tail = c.tail;
        std::memcpy(ring->data, data.data(), data.size());
        // A byte copy of the whole ring, indices and storage, to compare after the refused calls.
        const auto before = std::make_unique<wmtk_byte_array_ring_buffer_t>(*ring);
        // Even with bad indices the queries must report no more than the capacity.
        EXPECT_LE(size(), kCapacity);
        EXPECT_LE(available(), kCapacity);
        LogCapture log;
        EXPECT_EQ(wmtk_ring_buffer_enqueue(ring.get(), data.data(), 4), WMTK_UNEXPECTED_STRUCTURE_VALUE);
        std::vector<char> out(4, 'z');
        EXPECT_EQ(wmtk_ring_buffer_dequeue(ring.get(), out.data(), 4), WMTK_UNEXPECTED_STRUCTURE_VALUE);
        // One line from the enqueue and one from the dequeue; c.head + 4 is computed in 32 bits,
        // so the third case prints 0xFFFFFFF4 as -12.
        EXPECT_EQ(log.text(),
                  "1000:ERR: Ring buffer tail is non-zero\n"
                  "1000:ERR: buff->current_head + num_bytes > WMTK_RING_BUFFER_SIZE, " +
                      std::to_string(static_cast<int>(c.head + 4)) + "\n");
        // Nothing in the ring moved, and the destination kept its 'z' bytes.
        EXPECT_EQ(std::memcmp(ring.get(), before.get(), sizeof(*ring)), 0);
        EXPECT_EQ(out, std::vector<char>(4, 'z'));
    }
}

TEST_F(RingBuffer, MatchesADequeUnderRandomTraffic) {
    LogCapture log;  // the refusals are logged; keep them off the console
    // A fixed seed makes any failing step reproducible.
    std::mt19937 rng(20240601);
    std::deque<char> model;
    // Large requests top out at 20000, well under the capacity, so this buffer holds any request.
    std::vector<char> buf(kCapacity + 2);
    std::uniform_int_distribution<int> byte(0, 255);
    // Sizes mix single bytes, USB-sized runs and requests too big to fit.
    std::uniform_int_distribution<uint32_t> small(1, 64), large(65, 20000);
    std::bernoulli_distribution pick_large(0.2), do_enqueue(0.55);
    uint32_t refused_enqueues = 0, refused_dequeues = 0, wraps = 0;
    for (int step = 0; step < 20000; ++step) {
        // One request in five is large (65..20000 bytes), the rest 1..64.
        const uint32_t n = pick_large(rng) ? large(rng) : small(rng);
        const uint32_t head_before = ring->current_head;
        if (do_enqueue(rng)) {
            for (uint32_t i = 0; i < n; ++i) buf[i] = static_cast<char>(byte(rng));
            const int st = wmtk_ring_buffer_enqueue(ring.get(), buf.data(), n);
            // The model accepts a write only if it fits whole; the ring must agree and never write
            // part of it.
            if (model.size() + n <= kCapacity) {
                ASSERT_EQ(st, WMTK_OK);
                model.insert(model.end(), buf.begin(), buf.begin() + n);
            } else {
                ASSERT_EQ(st, WMTK_INSUFFICIENT_RESOURCES);
                ++refused_enqueues;
            }
        } else {
            const int st = wmtk_ring_buffer_dequeue(ring.get(), buf.data(), n);
            if (n <= model.size()) {
                ASSERT_EQ(st, WMTK_OK);
                ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + n, model.begin())) << "step " << step;
                model.erase(model.begin(), model.begin() + n);
                // A head smaller than before a successful read means the read crossed the end of
                // the storage.
                if (ring->current_head < head_before) ++wraps;
            } else {
                ASSERT_EQ(st, WMTK_INSUFFICIENT_RESOURCES);
                ASSERT_EQ(ring->current_head, head_before);
                ++refused_dequeues;
            }
        }
        // After every step the size and the free space both match the model.
        ASSERT_EQ(size(), model.size());
        ASSERT_EQ(available(), kCapacity - model.size());
    }
    // The run must have reached both refusals and wrapped more than ten times, or the comparisons
    // above prove little.
    EXPECT_GT(refused_enqueues, 0u);
    EXPECT_GT(refused_dequeues, 0u);
    EXPECT_GT(wraps, 10u);
}

TEST_F(RingBuffer, PrintAndDump) {
    const char bytes[] = {0x01, static_cast<char>(0xAB), 0x7F};
    // Both indices at 32767 means empty; three bytes go to 32767, 0 and 1, leaving the tail at 2
    // and avail at 32767-3 = 32764.
    ring->current_head = ring->current_tail = 32767;  // printing wraps as well
    ASSERT_EQ(wmtk_ring_buffer_enqueue(ring.get(), bytes, 3), WMTK_OK);
    LogCapture log;
    // Printing 2 shows the first two bytes from the head, and asking for 10 with 3 stored shows
    // only 3; bytes print in hex without leading zeros.
    EXPECT_EQ(wmtk_ring_buffer_print(ring.get(), 2), WMTK_OK);
    EXPECT_EQ(wmtk_ring_buffer_print(ring.get(), 10), WMTK_OK);
    EXPECT_EQ(wmtk_ring_buffer_dump(ring.get()), WMTK_OK);
    EXPECT_EQ(log.text(),
              "1000:DBG: Ring Buffer Data: 0x1 0xAB \n"
              "1000:DBG: Ring Buffer Data: 0x1 0xAB 0x7F \n"
              "1000:DBG: Ring Buffer: current_head = 32767, current_tail=2, size=3, avail=32764\n");
    EXPECT_EQ(size(), 3u);
}
