// The replacement of the global operator new and delete behind FailingAllocations. Every form
// that may pair with another is replaced (plain, array, nothrow, sized), so that a block is always
// released by the allocator that made it; the aligned forms keep the library's own pair.
#include "support/failing_allocations.h"

#include <cstdlib>
#include <new>

namespace {

// The one failing size while a FailingAllocations lives; tests drive the kit from one thread.
bool g_armed = false;
std::size_t g_bytes = 0;
std::size_t g_refused = 0;

bool refuse(std::size_t size) {
    if (!g_armed || (g_bytes != wmtk_test::FailingAllocations::kEverySize && size != g_bytes)) return false;
    ++g_refused;
    return true;
}

void* allocate_or_null(std::size_t size) noexcept {
    if (refuse(size)) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

void* allocate(std::size_t size) {
    void* p = allocate_or_null(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

namespace wmtk_test {

FailingAllocations::FailingAllocations(std::size_t bytes) {
    g_bytes = bytes;
    g_refused = 0;
    g_armed = true;
}

FailingAllocations::~FailingAllocations() { g_armed = false; }

std::size_t FailingAllocations::refused() const { return g_refused; }

}  // namespace wmtk_test

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
