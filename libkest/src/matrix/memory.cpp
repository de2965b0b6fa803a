#include "memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "libkest.h"

namespace kest {

namespace {

#ifdef MADV_HUGEPAGE
constexpr std::size_t kHugePage = std::size_t(2) << 20;
#endif

}  // namespace

void* alignedAlloc(std::size_t size) noexcept {
    // A zero-byte request may legally give null; callers need a releasable
    // block, so ask for one byte instead.
    void* block = nullptr;
#ifdef MADV_HUGEPAGE
    // The system matrices run to hundreds of megabytes, written once and
    // then read in every sweep, and the work vectors beside them to
    // megabytes: whole huge pages take far fewer page faults to fill and
    // far fewer TLB entries to stream. Only the block itself is advised, so
    // its last partial huge page stays in small pages. The advice may be
    // refused; the block is just as good without it.
    if (size >= kHugePage) {
        if (posix_memalign(&block, kHugePage, size) != 0) return nullptr;
        madvise(block, size, MADV_HUGEPAGE);
        return block;
    }
#endif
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
