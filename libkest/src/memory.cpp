#include "memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "libkest.h"

namespace kest {

void* alignedAlloc(std::size_t size) noexcept {
    // A zero-byte request may legally give null; callers need a releasable
    // block, so ask for one byte instead.
    void* block = nullptr;
    if (posix_memalign(&block, kAlignment, size == 0 ? 1 : size) != 0) return nullptr;
    return block;
}

void alignedFree(void* block) noexcept { std::free(block); }

}  // namespace kest

extern "C" {

KEST_API void* kestAlloc(size_t size) { return kest::alignedAlloc(size); }

// An overflowing count * size gives null rather than a short block.
KEST_API void* kestCalloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    void* block = kest::alignedAlloc(count * size);
    if (block) std::memset(block, 0, count * size);
    return block;
}

KEST_API void kestFree(void* block) { kest::alignedFree(block); }

}  // extern "C"
