// Aligned allocation shared by kestAlloc/kestCalloc/kestFree and VectorT, so
// that a block may be released by either side.
#ifndef KEST_MEMORY_H
#define KEST_MEMORY_H

#include <cstddef>

namespace kest {

constexpr std::size_t kAlignment = 16;

// A 16-byte aligned block of `size` bytes; never null for size 0 unless the
// system is out of memory. Null when the allocator fails.
void* alignedAlloc(std::size_t size) noexcept;

// Releases a block of alignedAlloc; null does nothing.
void alignedFree(void* block) noexcept;

}  // namespace kest

#endif
