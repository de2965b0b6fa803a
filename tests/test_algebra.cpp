// Dense normal-equation helpers and the Cholesky solver.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "algebra.h"

using kest::CImg;

namespace {

// Takes the matrix row by row, a b over c d; memory holds a, b, c, d in that order, so a[1] is the
// upper and a[2] the lower off-diagonal entry.
CImg<double> rows2(double a, double b, double c, double d) {
    CImg<double> m(2, 2);
    m(0, 0) = a;
    m(1, 0) = b;
    m(0, 1) = c;
    m(1, 1) = d;  // (x = column, y = row)
    return m;
}

TEST(Cholesky, OneByOne) {
    CImg<double> a(1, 1, 1, 1, 4.0), b(1, 1, 1, 1, 2.0), x(1, 1);
    // Factor of 4 is 2; solving 2 · 2 · x = 2 gives x = 0.5.
    kest::Cholesky chol(a, false, true);
    EXPECT_EQ(chol.factor()(0, 0), 2.0);
    chol.solve(b, x);
    EXPECT_EQ(x[0], 0.5);
}

TEST(Cholesky, TwoByTwoOverwritesTheLowerTriangleOnly) {
    CImg<double> a = rows2(4, 2, 2, 5), b(2, 1), x(2, 1);
    b[0] = 2;
    b[1] = 3;
    // For [[4,2],[2,5]], L = [[2,0],[1,2]]: L y = (2,3) gives y = (1,1), then Lᵀ x = y gives x =
    // (0.25,0.5); a becomes 2, 2, 1, 2.
    EXPECT_TRUE(kest::solveCholesky(x, a, b));
    EXPECT_EQ(x[0], 0.25);
    EXPECT_EQ(x[1], 0.5);
    EXPECT_EQ(a[0], 2.0);
    EXPECT_EQ(a[1], 2.0);  // the strict upper triangle keeps the input
    EXPECT_EQ(a[2], 1.0);
    EXPECT_EQ(a[3], 2.0);

    CImg<double> copy = rows2(4, 2, 2, 5);
    kest::Cholesky zeroed(copy, false, true);
    EXPECT_EQ(zeroed.factor()(1, 0), 0.0);
    EXPECT_EQ(copy(1, 0), 2.0);  // a copy leaves the input alone
}

TEST(Cholesky, SolvesInPlace) {
    CImg<double> a = rows2(4, 2, 2, 5), xb(2, 1);
    xb[0] = 2;
    xb[1] = 3;
    // The same vector serves as right-hand side and result.
    kest::solveCholesky(xb, a, xb);
    EXPECT_EQ(xb[0], 0.25);
    EXPECT_EQ(xb[1], 0.5);
}

TEST(Cholesky, IndefiniteGivesNaNWithoutError) {
    // [[1,2],[2,1]] has eigenvalues 3 and -1; the second pivot is sqrt(1 - 4), which is NaN, yet
    // the call still returns true.
    CImg<double> a = rows2(1, 2, 2, 1), b(2, 1, 1, 1, 1.0), x(2, 1);
    EXPECT_TRUE(kest::solveCholesky(x, a, b));
    EXPECT_TRUE(std::isnan(x[0]) || std::isnan(x[1]));
}

TEST(Cholesky, RejectsWrongShapes) {
    CImg<double> tall(2, 3, 1, 1, 1.0);
    try {
        kest::Cholesky c(tall, true, false);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "The input matrix must be square.");
    }
    CImg<double> a = rows2(4, 2, 2, 5), b(3, 1, 1, 1, 1.0), x(2, 1, 1, 1, 7.0);
    kest::Cholesky chol(a, false, false);
    try {
        chol.solve(b, x);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unexpected vector lengths.");
    }
    EXPECT_EQ(x[0], 7.0);
}

TEST(DenseProducts, NormalMatrixIsExactlySymmetric) {
    // Width is the column count, so v fills rows (0.1, 0.7), (1.3, -0.2), (2.9, 0.35).
    CImg<double> a(2, 3);  // 3 rows, 2 columns
    const double v[6] = {0.1, 0.7, 1.3, -0.2, 2.9, 0.35};
    for (int i = 0; i < 6; ++i) a[i] = v[i];
    CImg<double> b(2, 2);
    kest::multiplyAtA(b, a);
    EXPECT_EQ(b(1, 0), b(0, 1));
    EXPECT_DOUBLE_EQ(b(0, 0), 0.1 * 0.1 + 1.3 * 1.3 + 2.9 * 2.9);
    EXPECT_DOUBLE_EQ(b(1, 0), 0.1 * 0.7 + 1.3 * -0.2 + 2.9 * 0.35);

    CImg<float> x(3, 1);
    x[0] = 1;
    x[1] = 2;
    x[2] = 3;
    CImg<double> y(2, 1);
    kest::multiplyAtx(y, a, x);
    // First entry of Aᵀx: 0.1 · 1 + 1.3 · 2 + 2.9 · 3.
    EXPECT_DOUBLE_EQ(y[0], 0.1 + 2.6 + 8.7);
}

TEST(DenseProducts, AxRoundsToFloat) {
    CImg<double> a(2, 1);
    a[0] = 1.0;
    a[1] = 1.0;
    CImg<double> x(2, 1);
    x[0] = 1.0;
    x[1] = 1e-9;  // vanishes against 1 in float
    CImg<float> y(1, 1);
    kest::multiplyAx(y, a, x);
    EXPECT_EQ(y[0], 1.0f);
}

}  // namespace
