// Pending rows of the HDF5 dataset writers: bytes appended at the end and dropped from the front
// come out in order whatever mix of growth, moving down and emptying the buffer goes through.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "recording/hdf/wmtk_hdf_toolkit.h"

namespace {

TEST(HdfRowBuffer, KeepsThePendingBytesInOrderThroughGrowthMovesAndDrops) {
    struct Case {
        const char* name;
        size_t reserve;    // first room asked for
        size_t most_add;   // largest append
        size_t most_drop;  // largest drop from the front
    };
    const Case cases[] = {
        {"room for many appends: pending bytes move down", 4096, 300, 900},
        {"no reserve: every growth doubles", 0, 200, 150},
        {"drops outpace appends: the buffer empties often", 512, 100, 400},
        {"appends larger than the room", 64, 1000, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(7);
        wmtk_hdf_row_buffer buffer;
        std::deque<uint8_t> model;
        uint8_t next = 0;
        for (int step = 0; step < 2000; ++step) {
            if (rng() % 2 == 0) {
                const size_t n = 1 + rng() % c.most_add;
                unsigned char* room = buffer.extend(n, c.reserve);
                for (size_t k = 0; k < n; ++k, ++next) {
                    room[k] = next;
                    model.push_back(next);
                }
            } else {
                const size_t n = rng() % (c.most_drop + 1);
                buffer.drop_front(n);
                model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(std::min(n, model.size())));
            }
            ASSERT_EQ(buffer.size(), model.size()) << "step " << step;
            if (!model.empty()) {
                ASSERT_EQ(buffer.data()[0], model.front()) << "step " << step;
                ASSERT_EQ(buffer.data()[model.size() - 1], model.back()) << "step " << step;
            }
            if (step % 50 == 0) {
                ASSERT_TRUE(std::equal(model.begin(), model.end(), buffer.data())) << "step " << step;
            }
        }
        buffer.clear();
        EXPECT_EQ(buffer.size(), 0u);
    }
}

}  // namespace
