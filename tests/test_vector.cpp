// Aligned vectors: ownership, allocation rules and the element loops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "vector.h"

using kest::VectorBaseT;
using kest::VectorRefT;
using kest::VectorT;

namespace {

// Compares the data address against 16, the alignment every owning vector's block is expected to
// have.
template <class T>
bool aligned(const VectorT<T>& v) {
    return reinterpret_cast<uintptr_t>(v.data()) % 16 == 0;
}

// The expected limits equal the largest count whose byte size fits in size_t: on 64-bit,
// 0xFFFFFFFFFFFFFFFF divided by 4 rounds down to 0x3FFFFFFFFFFFFFFF and divided by 8 to
// 0x1FFFFFFFFFFFFFFF.
TEST(Vector, LengthLimitsFollowThePointerWidth) {
    if (sizeof(void*) == 8) {
        EXPECT_EQ(VectorT<float>::maxSize(), 0x3FFFFFFFFFFFFFFFull);
        EXPECT_EQ(VectorT<int>::maxSize(), 0x3FFFFFFFFFFFFFFFull);
        EXPECT_EQ(VectorT<double>::maxSize(), 0x1FFFFFFFFFFFFFFFull);
        EXPECT_EQ(VectorT<size_t>::maxSize(), 0x1FFFFFFFFFFFFFFFull);
    } else {
        EXPECT_EQ(VectorT<float>::maxSize(), 0x3FFFFFFFu);
        EXPECT_EQ(VectorT<int>::maxSize(), 0x3FFFFFFFu);
        EXPECT_EQ(VectorT<double>::maxSize(), 0x1FFFFFFFu);
        // On a 32-bit target size_t is four bytes, so it shares the float limit rather than the
        // double one.
        EXPECT_EQ(VectorT<size_t>::maxSize(), 0x3FFFFFFFu);
    }
}

TEST(Vector, TooLongIsRejectedBeforeAllocating) {
    // Were the allocator asked, the request could only fail with bad_alloc.
    try {
        // On 64-bit, maxSize()+1 is 2^61 doubles, and 2^61 times 8 bytes wraps size_t to zero, so
        // the length check must come before any byte count is formed.
        VectorT<double> v(VectorT<double>::maxSize() + 1);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Vector length exceeds limits.");
    }
    VectorT<float> v(4, 1.0f);
    // The resize with keep set to true must throw through the same length check.
    EXPECT_THROW(v.resize(VectorT<float>::maxSize() + 1, true), std::invalid_argument);
    EXPECT_EQ(v.size(), 4u);  // a failed resize leaves the vector as it was
    EXPECT_EQ(v[3], 1.0f);
    // Exactly maxSize() passes the length check, so the failure comes from the allocator instead.
    EXPECT_THROW(VectorT<double>(VectorT<double>::maxSize()), std::bad_alloc);
}

// A default vector has no block, while an explicit length of zero still allocates one.
TEST(Vector, EmptyFormsOwnWhatTheyHold) {
    VectorT<float> none;
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.data(), nullptr);
    VectorT<float> zero(0);
    EXPECT_EQ(zero.size(), 0u);
    EXPECT_NE(zero.data(), nullptr);  // a releasable zero-length block
    VectorT<float> copyOfEmpty(zero);
    EXPECT_EQ(copyOfEmpty.size(), 0u);
    VectorT<int> filledEmpty(0, 7);
    EXPECT_NE(filledEmpty.data(), nullptr);
}

TEST(Vector, ResizeTakesAFreshBlockAndKeepsWhatItShould) {
    VectorT<double> v(5);
    for (size_t i = 0; i < 5; ++i) v[i] = double(i) + 1;
    const double* before = v.data();
    // Resizing to the current length must keep the same block, so the pointer is compared.
    v.resize(5, false);  // same length: nothing changes
    EXPECT_EQ(v.data(), before);
    EXPECT_EQ(v[4], 5.0);

    v.resize(3, true);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], 1.0);
    EXPECT_EQ(v[2], 3.0);
    EXPECT_TRUE(aligned(v));

    // Growing with keep set to true copies the old prefix, and only those three elements are
    // checked.
    v.resize(6, true);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0], 1.0);
    EXPECT_EQ(v[2], 3.0);

    // Unlike the zero-length constructor, resizing to zero releases the block and leaves data()
    // null.
    v.resize(0, true);
    EXPECT_EQ(v.size(), 0u);
    EXPECT_EQ(v.data(), nullptr);
    v.resize(4, false);
    EXPECT_EQ(v.size(), 4u);
    EXPECT_TRUE(aligned(v));
}

TEST(Vector, NegateFlipsSignsOfZerosAndKeepsNaN) {
    VectorT<float> v(3);
    v[0] = 0.0f;
    v[1] = std::numeric_limits<float>::quiet_NaN();
    v[2] = 2.5f;
    VectorT<float> n = -v;
    // Negated positive zero equals zero under ==, so only signbit shows the flip.
    EXPECT_TRUE(std::signbit(n[0]));
    EXPECT_TRUE(std::isnan(n[1]));
    EXPECT_EQ(n[2], -2.5f);
    EXPECT_FALSE(std::signbit(v[0]));  // the operand is unchanged
    EXPECT_EQ(v[2], 2.5f);
    v.negate();
    EXPECT_TRUE(std::signbit(v[0]));
}

TEST(Vector, DivisionByZeroGivesInfinitiesAndNaN) {
    VectorT<double> v(2);
    v[0] = 3;
    v[1] = 0;
    // Under IEEE rules 3/0 gives infinity and 0/0 gives NaN, with no exception.
    v /= 0.0;
    EXPECT_TRUE(std::isinf(v[0]));
    EXPECT_TRUE(std::isnan(v[1]));
}

TEST(Vector, CopyIsDeepAndWideningIsExact) {
    VectorT<float> a(3, 0.1f);
    VectorT<float> b(a);
    b[0] = 9;
    EXPECT_EQ(a[0], 0.1f);
    // Casting to the float base picks the converting constructor; the result equals 0.1f widened,
    // not the double 0.1.
    VectorT<double> w(static_cast<const VectorBaseT<float>&>(a));
    EXPECT_EQ(w[1], static_cast<double>(0.1f));
    EXPECT_TRUE(aligned(w));
}

TEST(Vector, MoveLeavesTheSourceEmpty) {
    VectorT<double> a(4, 2.0);
    const double* block = a.data();
    VectorT<double> b(std::move(a));
    EXPECT_EQ(b.data(), block);
    EXPECT_EQ(b.size(), 4u);
    EXPECT_EQ(a.data(), nullptr);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(a.size(), 0u);
}

TEST(Vector, ViewNeverFreesOrCopies) {
    float buffer[4] = {1, 2, 3, 4};
    {
        // The view wraps a stack array, so its destructor at the closing brace must leave the
        // buffer alone.
        VectorRefT<float> view(buffer, 4);
        EXPECT_EQ(view.data(), buffer);
        view[1] = 20;
    }
    EXPECT_EQ(buffer[1], 20);
    EXPECT_EQ(buffer[3], 4);
}

// Every element loop at the lengths around its block of eight.
TEST(Vector, ElementLoopsCoverEveryLength) {
    // Length 0 runs no loop, 7 only the tail, 8 and 16 only whole blocks, 9 and 17 whole blocks
    // plus one element.
    for (size_t len : {0, 1, 7, 8, 9, 16, 17}) {
        VectorT<double> v(len);
        // Values like -3.5 and 2.5 are exact in binary, as are their squares and halves, so exact
        // equality holds.
        for (size_t i = 0; i < len; ++i) v[i] = double(i) - 3.5;
        // Prefilling with -1 makes any element that squareInto skipped show up.
        VectorT<double> sq(len, -1.0);
        v.squareInto(sq);
        VectorT<double> neg = -v;
        VectorT<double> div(v);
        div /= 2.0;
        VectorT<float> narrow(len, 0.5f);
        VectorT<double> wide(static_cast<const VectorBaseT<float>&>(narrow));
        VectorT<int> ints(len, 7);
        for (size_t i = 0; i < len; ++i) {
            const double x = double(i) - 3.5;
            EXPECT_EQ(sq[i], x * x) << len << ' ' << i;
            EXPECT_EQ(neg[i], -x);
            EXPECT_EQ(div[i], x / 2.0);
            EXPECT_EQ(wide[i], 0.5);
            EXPECT_EQ(ints[i], 7);
        }
        v.fill(1.25);
        for (size_t i = 0; i < len; ++i) EXPECT_EQ(v[i], 1.25);
    }
}

TEST(Vector, SquareIntoLeavesTheOutputLengthAlone) {
    VectorT<double> v(2, 3.0);
    VectorT<double> out(5, -1.0);
    // Only the first two elements of out are written; out keeps its length of five and its other
    // values.
    v.squareInto(out);
    EXPECT_EQ(out.size(), 5u);
    EXPECT_EQ(out[1], 9.0);
    EXPECT_EQ(out[2], -1.0);
}

}  // namespace
