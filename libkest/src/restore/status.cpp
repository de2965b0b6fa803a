#include <cstring>

#include "libkest.h"

namespace {

// Indexed by status code; the last entry serves every code outside 0..9.
const char* const kStatusTexts[] = {
    "No error",
    "Generic failure",
    "Feature not implemented or not supported",
    "Invalid function call or argument",
    "Invalid file or data format",
    "Access violation (out of memory or system resources)",
    "Out of memory",
    "Numerical error",
    "CUDA device error",
    "IO error",
    "Undefined error code",
};
constexpr int kUndefined = 10;

}  // namespace

extern "C" {

// The text is cut at `size` bytes without a terminator when it does not fit.
KEST_API int kestGetErrorString(int code, char* buffer, size_t size) {
    if (!buffer && size > 0) return KEST_ERROR_INVALID_ARGUMENT;
    if (size > 0) std::memset(buffer, 0, size);
    const bool known = code >= 0 && code < kUndefined;
    const char* text = kStatusTexts[known ? code : kUndefined];
    if (size > 0) std::strncpy(buffer, text, size);
    return known ? KEST_OK : KEST_ERROR_INVALID_ARGUMENT;
}

// The library always runs on the caller's thread.
KEST_API int kestSetThreadCount(int count) {
    (void)count;
    return KEST_ERROR_NOT_SUPPORTED;
}

}  // extern "C"
