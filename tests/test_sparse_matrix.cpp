// Sparse matrix: shapes and capacities, transpose, sum, product and norm.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "sparse_fixtures.h"

using kest::SparseMatrixT;
using kest_test::Column;
using kest_test::columnsOf;
using kest_test::makeMatrix;

namespace {

// Runs every test below once with TypeParam float and once with double.
template <class T>
class SparseMatrix : public ::testing::Test {};
using ValueTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(SparseMatrix, ValueTypes);

// Capacity is capped at m * n, so 20 becomes 9; with nothing stored yet, all n + 1 column starts
// jc(0) to jc(3) are 0.
TYPED_TEST(SparseMatrix, SizedConstructionCapsTheCapacity) {
    SparseMatrixT<TypeParam> a(3, 3, 20);
    EXPECT_EQ(a.m(), 3u);
    EXPECT_EQ(a.n(), 3u);
    EXPECT_EQ(a.capacity(), 9u);
    for (size_t j = 0; j <= 3; ++j) EXPECT_EQ(a.jc(j), 0u);

    struct Shape {
        size_t m, n, nz;
    };
    // A zero dimension or a zero capacity gives a fully empty matrix: 0 x 0 with no column starts
    // at all, not even jc(0).
    for (Shape s : {Shape{5, 5, 0}, Shape{0, 4, 8}, Shape{4, 0, 8}}) {
        SparseMatrixT<TypeParam> e(s.m, s.n, s.nz);
        EXPECT_EQ(e.m(), 0u);
        EXPECT_EQ(e.n(), 0u);
        EXPECT_EQ(e.jcArray().size(), 0u);
        EXPECT_EQ(e.capacity(), 0u);
    }
}

TYPED_TEST(SparseMatrix, ResizeChangesNothingOnlyWhenShapeAndCapacityMatch) {
    using T = TypeParam;
    const std::vector<Column<T>> cols = {{{0, 1}, {2, 2}}, {{1, 3}}, {{0, 4}, {1, 5}, {2, 6}}};
    auto a = makeMatrix<T>(3, cols, 9);
    // Resizing to the shape and capacity already held is ignored, null pointers included, so the
    // built columns survive.
    const size_t jc0[4] = {0, 0, 0, 0};
    a.resize(3, 3, 9, nullptr, jc0, nullptr);  // ignored: nothing changes
    EXPECT_EQ(columnsOf(a), cols);

    // Any other capacity empties the matrix even at the same shape: 20 is capped to 9 as in
    // construction, 4 is kept, and every column start drops to 0.
    for (size_t nz : {size_t(20), size_t(4)}) {
        auto b = makeMatrix<T>(3, cols, 9);
        b.resize(3, 3, nz);
        EXPECT_EQ(b.capacity(), nz == 20 ? 9u : 4u);
        for (size_t j = 0; j <= 3; ++j) EXPECT_EQ(b.jc(j), 0u);
    }
}

// Entries (0,0)=1, (1,2)=5 and (0,2)=7 become column 0 rows 0 and 2 and column 1 row 2, so jc is
// 0, 2, 3 and rows come out ascending although the source lists row 1 first. Capacity 5 is kept,
// not shrunk to the 3 stored entries.
TYPED_TEST(SparseMatrix, TransposeSortsRowsAndKeepsTheCapacity) {
    using T = TypeParam;
    auto a = makeMatrix<T>(2, {{{0, 1}}, {}, {{1, 5}, {0, 7}}}, 5);
    auto at = a.transpose();
    EXPECT_EQ(at.m(), 3u);
    EXPECT_EQ(at.n(), 2u);
    EXPECT_EQ(at.capacity(), 5u);
    EXPECT_EQ(at.jc(0), 0u);
    EXPECT_EQ(at.jc(1), 2u);
    EXPECT_EQ(at.jc(2), 3u);
    EXPECT_EQ(columnsOf(at), (std::vector<Column<T>>{{{0, 1}, {2, 7}}, {{2, 5}}}));
    EXPECT_EQ(columnsOf(a), (std::vector<Column<T>>{{{0, 1}}, {}, {{1, 5}, {0, 7}}}));
}

TYPED_TEST(SparseMatrix, TransposeOfAShapedMatrixWithoutCapacity) {
    using T = TypeParam;
    // A sum whose result has no entries is shaped with capacity 0.
    auto a = makeMatrix<T>(2, {{}, {}, {}});
    a += makeMatrix<T>(2, {{}, {}, {}});
    ASSERT_EQ(a.capacity(), 0u);
    // Unlike a capacity-0 construction, which collapses to 0 x 0, this result stays shaped 3 x 2
    // with jc(2) = 0.
    auto at = a.transpose();
    EXPECT_EQ(at.m(), 3u);
    EXPECT_EQ(at.n(), 2u);
    EXPECT_EQ(at.jc(2), 0u);
}

// 1 + -1 stays stored as an explicit zero, and the capacity is the exact merged count, 2.
TYPED_TEST(SparseMatrix, SumKeepsZeroEntriesAndSizesExactly) {
    using T = TypeParam;
    auto a = makeMatrix<T>(2, {{{0, 1}}}, 2);
    a += makeMatrix<T>(2, {{{0, -1}, {1, 2}}});
    EXPECT_EQ(columnsOf(a), (std::vector<Column<T>>{{{0, 0}, {1, 2}}}));
    EXPECT_EQ(a.capacity(), 2u);

    auto b = makeMatrix<T>(3, {{{0, 1}, {2, 3}}, {{1, 4}}});
    auto c = makeMatrix<T>(3, {{{1, 5}, {2, 6}}, {}});
    // Rows 0, 2 of b merge with rows 1, 2 of c into three entries, 3 + 6 = 9 at row 2; with b's
    // second column that makes capacity 4.
    auto s = b + c;
    EXPECT_EQ(columnsOf(s), (std::vector<Column<T>>{{{0, 1}, {1, 5}, {2, 9}}, {{1, 4}}}));
    EXPECT_EQ(s.capacity(), 4u);
    EXPECT_EQ(columnsOf(b), (std::vector<Column<T>>{{{0, 1}, {2, 3}}, {{1, 4}}}));
}

TYPED_TEST(SparseMatrix, SumOfEmptyMatricesIsEmpty) {
    SparseMatrixT<TypeParam> a, b;
    a += b;
    EXPECT_EQ(a.m(), 0u);
    EXPECT_EQ(a.n(), 0u);
}

TYPED_TEST(SparseMatrix, MismatchedDimensionsThrowAndChangeNothing) {
    using T = TypeParam;
    // a is 2 x 2: a 2 x 3 addend differs in shape, and a 3 x 1 factor has 3 rows against a's 2
    // columns. Even the binary product reports the operator*= text.
    auto a = makeMatrix<T>(2, {{{0, 1}}, {{1, 2}}});
    try {
        a += makeMatrix<T>(2, {{}, {}, {}});
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "SparseMatrixT::operator+=: Matrix dimensions must agree.");
    }
    try {
        auto p = a * makeMatrix<T>(3, {{{0, 1}}});
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "SparseMatrixT::operator*=: Matrix dimensions must agree.");
    }
    EXPECT_EQ(columnsOf(a), (std::vector<Column<T>>{{{0, 1}}, {{1, 2}}}));
}

TYPED_TEST(SparseMatrix, ProductSortsRowsAndKeepsCancelledEntries) {
    using T = TypeParam;
    // Rows 2 then 0, times [3], come out sorted: 2 * 3 = 6 at row 0 and 3 at row 2.
    auto p = makeMatrix<T>(3, {{{2, 1}, {0, 2}}}) * makeMatrix<T>(1, {{{0, 3}}});
    EXPECT_EQ(columnsOf(p), (std::vector<Column<T>>{{{0, 6}, {2, 3}}}));
    EXPECT_EQ(p.capacity(), 2u);

    // 1*1 + (-1)*1 = 0 remains a stored entry.
    auto z = makeMatrix<T>(1, {{{0, 1}}, {{0, -1}}}) * makeMatrix<T>(2, {{{0, 1}, {1, 1}}});
    EXPECT_EQ(columnsOf(z), (std::vector<Column<T>>{{{0, 0}}}));

    // m x k times k x p, including a row repeated inside a column.
    auto a = makeMatrix<T>(3, {{{0, 1}, {1, 2}}, {{1, 3}, {2, 4}}});
    // Column 3 repeats row 0, so both contributions add: 2 times a's column 0 gives (2, 4). Column
    // 0 of c is (1, 2, 0) + (0, 3, 4) = (1, 5, 4).
    auto b = makeMatrix<T>(2, {{{0, 1}, {1, 1}}, {{1, 2}}, {}, {{0, 1}, {0, 1}}});
    auto c = a * b;
    EXPECT_EQ(c.m(), 3u);
    EXPECT_EQ(c.n(), 4u);
    EXPECT_EQ(c.capacity(), c.jc(4));
    EXPECT_EQ(columnsOf(c), (std::vector<Column<T>>{
                                {{0, 1}, {1, 5}, {2, 4}}, {{1, 6}, {2, 8}}, {}, {{0, 2}, {1, 4}}}));
}

// Unlike the empty constructor, the product keeps one column start, jc(0) = 0.
TYPED_TEST(SparseMatrix, ProductOfEmptyMatricesHasOneColumnStart) {
    SparseMatrixT<TypeParam> a, b;
    a *= b;
    EXPECT_EQ(a.n(), 0u);
    EXPECT_EQ(a.jcArray().size(), 1u);
    EXPECT_EQ(a.jc(0), 0u);
}

TYPED_TEST(SparseMatrix, NormPassesOverNaNColumns) {
    using T = TypeParam;
    // Largest column sum of absolute values: 3 + 4 = 7 beats 5; a matrix with no entries gives 0.
    EXPECT_EQ((makeMatrix<T>(2, {{{0, -3}, {1, 4}}, {{0, 5}}}).norm1()), 7.0);
    EXPECT_EQ((makeMatrix<T>(2, {{}, {}}).norm1()), 0.0);
    const T nan = std::numeric_limits<T>::quiet_NaN();
    // A column summing to NaN is passed over; the other column's 2 is returned.
    EXPECT_EQ((makeMatrix<T>(2, {{{0, nan}}, {{0, 2}}}).norm1()), 2.0);
}

TYPED_TEST(SparseMatrix, MultiplyTransposedGathersColumns) {
    using T = TypeParam;
    const float y[3] = {1, 2, 3};
    auto a = makeMatrix<T>(3, {{{0, 1}, {2, 2}}, {}, {{1, -1}}});
    // One value per column of y^T A: 1*1 + 3*2 = 7, 0 for the empty column, and 2*(-1) = -2; y
    // stays float even for a double A.
    auto v = kest::multiplyTransposed(y, a);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], T(7));
    EXPECT_EQ(v[1], T(0));
    EXPECT_EQ(v[2], T(-2));
    auto none = kest::multiplyTransposed(y, makeMatrix<T>(3, {{}, {}}));
    EXPECT_EQ(none[1], T(0));
}

TEST(SparseMatrixPrecision, FloatSumsInFloatDoubleWidensFirst) {
    // 1 + 1e-8 rounds back to 1 in float but not in double.
    const float y[2] = {1.0f, 1e-8f};
    auto f = kest::multiplyTransposed(y, makeMatrix<float>(2, {{{0, 1}, {1, 1}}}));
    // The double version widens each y value before adding, so the 1e-8 term survives.
    auto d = kest::multiplyTransposed(y, makeMatrix<double>(2, {{{0, 1}, {1, 1}}}));
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(d[0], 1.0 + double(1e-8f));
}

}  // namespace
