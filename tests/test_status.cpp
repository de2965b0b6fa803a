// Status texts, the thread-count entry point and the aligned memory exports.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "libkest.h"

namespace {

// One expected answer: the text written for code and the status returned with it.
struct StatusCase {
    int code;
    const char* text;
    int status;
};

// Codes 0 to 9 each have their own text and return 0; every other code here, 10, -1 and INT32_MIN
// alike, gets the same fallback text and returns 3.
TEST(ErrorString, EveryCodeHasItsText) {
    const StatusCase cases[] = {
        {0, "No error", 0},
        {1, "Generic failure", 0},
        {2, "Feature not implemented or not supported", 0},
        {3, "Invalid function call or argument", 0},
        {4, "Invalid file or data format", 0},
        {5, "Access violation (out of memory or system resources)", 0},
        {6, "Out of memory", 0},
        {7, "Numerical error", 0},
        {8, "CUDA device error", 0},
        {9, "IO error", 0},
        {10, "Undefined error code", 3},
        {-1, "Undefined error code", 3},
        {INT32_MIN, "Undefined error code", 3},
    };
    for (const auto& c : cases) {
        char buffer[1024];
        // Pre-filling with 'x' shows the call clears the tail: a leftover byte would fail the
        // last-byte check.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(kestGetErrorString(c.code, buffer, sizeof buffer), c.status) << c.code;
        EXPECT_STREQ(buffer, c.text) << c.code;
        // The rest of the buffer is cleared, not left as it was.
        EXPECT_EQ(buffer[sizeof buffer - 1], '\0');
    }
}

TEST(ErrorString, TruncatesWithoutTerminator) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // Size 4 copies just the first four bytes with no terminator, so the result is not a C string.
    EXPECT_EQ(kestGetErrorString(1, buffer, 4), 0);
    EXPECT_EQ(std::string(buffer, 4), "Gene");
    EXPECT_EQ(buffer[4], 'x');  // nothing beyond size is touched

    std::memset(buffer, 'x', sizeof buffer);
    // Size 0 writes nothing and still returns 0; a null buffer with a nonzero size is refused.
    EXPECT_EQ(kestGetErrorString(9, buffer, 0), 0);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(kestGetErrorString(2, nullptr, 0), 0);  // a null buffer of size 0 is harmless
    EXPECT_EQ(kestGetErrorString(2, nullptr, 16), KEST_ERROR_INVALID_ARGUMENT);
}

// Code 5's text is 52 characters long, so 53 bytes hold it with its terminator.
TEST(ErrorString, LongestTextFitsFiftyThreeBytes) {
    char buffer[53];
    EXPECT_EQ(kestGetErrorString(5, buffer, sizeof buffer), 0);
    EXPECT_EQ(std::strlen(buffer), 52u);
}

TEST(ThreadCount, AlwaysNotSupported) {
    // Every count, in range or not, returns 2, the not-supported code.
    for (int count : {0, 1, 4, -1, INT32_MAX, INT32_MIN}) EXPECT_EQ(kestSetThreadCount(count), 2);
}

TEST(Memory, BlocksAreAlignedAndCleared) {
    // Even size 0 gives a non-null block; each block is 16-byte aligned.
    for (size_t size : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(4097)}) {
        void* block = kestAlloc(size);
        ASSERT_NE(block, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        kestFree(block);
    }
    auto* bytes = static_cast<unsigned char*>(kestCalloc(3, 5));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % 16, 0u);
    // All 3 * 5 = 15 bytes are zero.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(bytes[i], 0) << i;
    kestFree(bytes);
    kestFree(nullptr);
}

TEST(Memory, CallocRefusesAnOverflowingProduct) {
    // A product past SIZE_MAX gives null in either factor order; 0 * SIZE_MAX does not overflow
    // and yields a usable block.
    EXPECT_EQ(kestCalloc(SIZE_MAX / 2, 3), nullptr);
    EXPECT_EQ(kestCalloc(3, SIZE_MAX / 2), nullptr);
    void* empty = kestCalloc(0, SIZE_MAX);
    EXPECT_NE(empty, nullptr);
    kestFree(empty);
}

}  // namespace
