// Allocation failure on demand: while a FailingAllocations lives, every allocation through the
// global operator new of the chosen size fails (the throwing forms throw std::bad_alloc, the
// nothrow forms give null), so a test can show that a call of the kit turns the failure into a
// status instead of letting an exception out.
//
//   {
//       wmtk_test::FailingAllocations fail(16000);   // only blocks of exactly 16,000 bytes
//       status = wmtk_some_call(...);
//   }
//   EXPECT_EQ(status, WMTK_MEMORY_ALLOCATION_ERROR);
//
// A program that uses it gets this file's replacement of the global operator new and delete
// (plain malloc and free underneath); allocations of other sizes, and all of them while no
// FailingAllocations lives, behave as usual.
#pragma once

#include <cstddef>

namespace wmtk_test {

class FailingAllocations {
public:
    static constexpr std::size_t kEverySize = 0;

    // `bytes`: the size that fails; kEverySize fails every allocation.
    explicit FailingAllocations(std::size_t bytes);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    // Allocations refused so far by this object.
    std::size_t refused() const;
};

}  // namespace wmtk_test
