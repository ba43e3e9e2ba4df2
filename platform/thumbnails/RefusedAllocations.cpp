#include "platform/thumbnails/RefusedAllocations.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
std::atomic<bool> gRefused{false};
}  // namespace

namespace platform::thumbnails {
bool takeRefusedAllocation() { return gRefused.exchange(false); }
}  // namespace platform::thumbnails

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

namespace {
void* noted(void* block, bool wanted) {
    if (!block && wanted) gRefused.store(true, std::memory_order_relaxed);
    return block;
}
}  // namespace

// The C library's own allocation functions, under the names it exports for programs that
// define the standard ones: the definitions below take the standard names for every library of
// the process and hand each request on.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size) noexcept { return noted(__libc_malloc(size), size != 0); }

void* calloc(std::size_t count, std::size_t size) noexcept { return noted(__libc_calloc(count, size), count != 0 && size != 0); }

void* realloc(void* block, std::size_t size) noexcept { return noted(__libc_realloc(block, size), size != 0); }

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    return noted(__libc_memalign(alignment, size), size != 0);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    return noted(__libc_memalign(alignment, size), size != 0);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0) return EINVAL;
    void* block = noted(__libc_memalign(alignment, size), size != 0);
    if (!block && size != 0) return ENOMEM;
    *out = block;
    return 0;
}
}

#endif
