// Model builders: smoothness kernel, convolution matrices with folded
// borders, and the phase, DIC and caller-PSF models.
#include <CImg.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "kernel_fixtures.h"
#include "model.h"
#include "psf.h"
#include "sparse_fixtures.h"

using cimg_library::CImg;
using kest::SparseMatrixT;
using kest_test::callerPsf;
using kest_test::Column;
using kest_test::columnsOf;

namespace {

// This empty fixture makes each TYPED_TEST run once with float and once with double matrix values.
template <class T>
class Model : public ::testing::Test {};
using ValueTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(Model, ValueTypes);

// taps are laid out row by row, x fastest, and must hold kw * kh values.
template <class T>
CImg<T> kernel(int kw, int kh, std::vector<T> taps) {
    return CImg<T>(taps.data(), kw, kh);
}

// makeSmoothnessKernel replaces whatever D held, so a default image is enough.
template <class T>
CImg<T> smoothness(float s) {
    CImg<T> D;
    kest::makeSmoothnessKernel(D, s);
    return D;
}

// This builds every column and returns one of them; c must be below the column count.
template <class T>
Column<T> columnOf(const SparseMatrixT<T>& A, size_t c) {
    return columnsOf(A)[c];
}

// The loop checks n + 1 column starts, the last being the entry count. All zero therefore means a
// full n x n shape with no stored entries.
template <class T>
void expectAllColumnStartsZero(const SparseMatrixT<T>& A, size_t n) {
    ASSERT_EQ(A.m(), n);
    ASSERT_EQ(A.n(), n);
    for (size_t c = 0; c <= n; ++c) EXPECT_EQ(A.jc(c), 0u) << "column " << c;
}

// The kernel is s at the centre and -s / 8 on each of the eight neighbours. With s = 2 these are 2
// and -0.25, and the taps sum to 0.
TYPED_TEST(Model, SmoothnessKernel) {
    using T = TypeParam;
    CImg<T> D(5, 1, 1, 1, T(9));  // former content and size are dropped
    kest::makeSmoothnessKernel(D, 2);
    ASSERT_EQ(D.width(), 3);
    ASSERT_EQ(D.height(), 3);
    cimg_forXY(D, u, v) EXPECT_EQ(D(u, v), u == 1 && v == 1 ? T(2) : T(-0.25)) << u << "," << v;
    // The double kernel holds the float products, widened.
    CImg<double> Dd;
    kest::makeSmoothnessKernel(Dd, 0.3f);
    // The product is formed in float and then widened, so an exact comparison holds.
    EXPECT_EQ(Dd(0, 0), static_cast<double>(-0.125f * 0.3f));
    EXPECT_EQ(Dd(1, 1), static_cast<double>(0.3f));
}

// Pixel p is (p % 3, p / 3), and an offset past a border folds onto the pixel one inside. For
// pixel 0, the four diagonals all land on pixel 4 (4 x -0.125 = -0.5). The two vertical taps land
// on pixel 3 and the two horizontal ones on pixel 1, at -0.25 each.
TYPED_TEST(Model, SmoothnessMatrixOfThreeByTwoImage) {
    using T = TypeParam;
    SparseMatrixT<T> H, R;
    kest::buildConvolutionMatrices(3, 2, kernel<T>(1, 1, {1}), smoothness<T>(1), H, R);
    ASSERT_EQ(R.m(), 6u);
    ASSERT_EQ(R.n(), 6u);
    EXPECT_EQ(R.capacity(), 36u);  // 9 taps x 6 pixels, capped at 6 x 6
    const size_t jc[] = {0, 4, 10, 14, 18, 24, 28};
    for (size_t c = 0; c <= 6; ++c) EXPECT_EQ(R.jc(c), jc[c]) << "column " << c;
    EXPECT_EQ(columnOf(R, 0), (Column<T>{{4, -0.5}, {3, -0.25}, {1, -0.25}, {0, 1}}));
    EXPECT_EQ(columnOf(R, 1),
              (Column<T>{{3, -0.25}, {4, -0.25}, {5, -0.25}, {0, -0.125}, {1, 1}, {2, -0.125}}));
}

TYPED_TEST(Model, SmoothnessMatrixOfTwoByTwoImage) {
    using T = TypeParam;
    SparseMatrixT<T> H, R;
    kest::buildConvolutionMatrices(2, 2, kernel<T>(1, 1, {1}), smoothness<T>(1), H, R);
    EXPECT_EQ(R.capacity(), 16u);
    // On a 2 x 2 image every pixel's taps fold onto all four pixels, so each column holds every
    // row.
    for (size_t c = 0; c < 4; ++c) EXPECT_EQ(R.jc(c + 1) - R.jc(c), 4u) << "column " << c;
    EXPECT_EQ(columnOf(R, 0), (Column<T>{{3, -0.5}, {2, -0.25}, {1, -0.25}, {0, 1}}));
}

// Pixel 12 is (2, 2), whose whole 3 x 3 neighbourhood lies inside the image, so no tap folds
// there.
TYPED_TEST(Model, SmoothnessMatrixOfFiveByFiveImage) {
    using T = TypeParam;
    const T s = 4;
    SparseMatrixT<T> H, R;
    kest::buildConvolutionMatrices(5, 5, kernel<T>(1, 1, {1}), smoothness<T>(4), H, R);
    EXPECT_EQ(columnOf(R, 12), (Column<T>{{6, -s / 8},
                                          {7, -s / 8},
                                          {8, -s / 8},
                                          {11, -s / 8},
                                          {12, s},
                                          {13, -s / 8},
                                          {16, -s / 8},
                                          {17, -s / 8},
                                          {18, -s / 8}}));
    EXPECT_EQ(columnOf(R, 0), (Column<T>{{6, -s / 2}, {5, -s / 4}, {1, -s / 4}, {0, s}}));
    // Folding moves taps but drops none: every column sums to 0.
    for (const auto& col : columnsOf(R)) {
        T sum = 0;
        for (const auto& e : col) sum += e.second;
        EXPECT_EQ(sum, 0);
    }
}

// The taps {1, 2, 3} sit at offsets -1, 0 and +1 along x, and capacity 30 is 3 taps x 10 pixels.
// Column j holds where pixel j's value goes. At pixel 0 both outer taps land on pixel 1, giving 1
// + 3 = 4.
TYPED_TEST(Model, RowKernelFoldsAtTheBorders) {
    using T = TypeParam;
    SparseMatrixT<T> H, R;
    kest::buildConvolutionMatrices(5, 2, kernel<T>(3, 1, {1, 2, 3}), smoothness<T>(1), H, R);
    EXPECT_EQ(H.capacity(), 30u);
    EXPECT_EQ(columnOf(H, 2), (Column<T>{{1, 1}, {2, 2}, {3, 3}}));
    EXPECT_EQ(columnOf(H, 0), (Column<T>{{1, 4}, {0, 2}}));  // -1 folds onto 1, +1 adds to it
    EXPECT_EQ(columnOf(H, 4), (Column<T>{{3, 4}, {4, 2}}));
    EXPECT_EQ(columnOf(H, 5), (Column<T>{{6, 4}, {5, 2}}));  // second image row

    // H spreads an impulse as the kernel itself; H' gathers it turned round.
    std::vector<float> impulse(10, 0.f);
    impulse[2] = 1;
    // Passing H' gives H times the impulse, which is column 2 of H. Passing H gives row 2 of H,
    // which is met in columns 1, 2 and 3 with taps 3, 2 and 1.
    const auto spread = kest::multiplyTransposed(impulse.data(), H.transpose());
    const auto gathered = kest::multiplyTransposed(impulse.data(), H);
    const T wantSpread[10] = {0, 1, 2, 3, 0, 0, 0, 0, 0, 0};
    const T wantGathered[10] = {0, 3, 2, 1, 0, 0, 0, 0, 0, 0};
    for (size_t p = 0; p < 10; ++p) {
        EXPECT_EQ(spread[p], wantSpread[p]) << "pixel " << p;
        EXPECT_EQ(gathered[p], wantGathered[p]) << "pixel " << p;
    }
}

// The zero tap adds nothing, so capacity is 2 taps x 9 pixels. At pixel 0 the taps 1 and -1 both
// fold onto pixel 1 and are kept as one stored 0, and the same happens for pixel 5 onto pixel 4.
TYPED_TEST(Model, ZeroTapsGiveNoEntriesButCancellingTapsDo) {
    using T = TypeParam;
    SparseMatrixT<T> H, R;
    kest::buildConvolutionMatrices(3, 3, kernel<T>(3, 1, {1, 0, -1}), smoothness<T>(1), H, R);
    EXPECT_EQ(H.capacity(), 18u);
    EXPECT_EQ(columnOf(H, 0), (Column<T>{{1, 0}}));  // outer taps fold together and cancel
    EXPECT_EQ(columnOf(H, 4), (Column<T>{{3, 1}, {5, -1}}));
    EXPECT_EQ(columnOf(H, 5), (Column<T>{{4, 0}}));
}

// A 2 x 2 kernel covers offsets -1 and 0 on each axis. At pixel 0 the -1 taps fold onto 1, so tap
// 1 lands on pixel 4 and tap 4 on pixel 0.
TYPED_TEST(Model, EvenKernelHasOneMoreTapBeforeTheCentre) {
    using T = TypeParam;
    SparseMatrixT<T> H, R;
    kest::buildConvolutionMatrices(3, 3, kernel<T>(2, 2, {1, 2, 3, 4}), smoothness<T>(1), H, R);
    EXPECT_EQ(columnOf(H, 4), (Column<T>{{0, 1}, {1, 2}, {3, 3}, {4, 4}}));
    EXPECT_EQ(columnOf(H, 0), (Column<T>{{4, 1}, {3, 2}, {1, 3}, {0, 4}}));
    EXPECT_EQ(columnOf(H, 8), (Column<T>{{4, 1}, {5, 2}, {7, 3}, {8, 4}}));
}

TYPED_TEST(Model, EveryColumnHoldsTheWholeKernelOnDistinctRows) {
    using T = TypeParam;
    // Asymmetric 5 x 3 kernel reaching the far border of a 3 x 2 image.
    std::vector<T> taps(15);
    T total = 0;
    // Taps with i % 4 == 0 are 0, so total is 105 - 24 = 81 over 11 non-zero taps. Capacity is 11
    // x 6 capped at 6 x 6 = 36. Reaches of 2 along x on width 3 and 1 along y on height 2 force
    // folding, yet each column must merge onto distinct rows that sum to 81.
    for (int i = 0; i < 15; ++i) total += taps[i] = T(i % 4 == 0 ? 0 : i);
    SparseMatrixT<T> H, R;
    kest::buildConvolutionMatrices(3, 2, kernel<T>(5, 3, taps), smoothness<T>(1), H, R);
    EXPECT_EQ(H.capacity(), 36u);
    for (const auto& col : columnsOf(H)) {
        std::set<size_t> rows;
        T sum = 0;
        for (const auto& e : col) {
            EXPECT_LT(e.first, 6u);
            rows.insert(e.first);
            sum += e.second;
        }
        EXPECT_EQ(rows.size(), col.size());
        EXPECT_EQ(sum, total);
    }
}

TYPED_TEST(Model, KernelWithoutNonZeroTapLeavesAnEmptyMatrixOfFullShape) {
    using T = TypeParam;
    SparseMatrixT<T> H, R;
    kest::buildConvolutionMatrices(4, 3, kernel<T>(3, 3, std::vector<T>(9, T(0))), smoothness<T>(0),
                                   H, R);
    expectAllColumnStartsZero(H, 12);
    expectAllColumnStartsZero(R, 12);

    // A DIC kernel whose taps all underflow, with a usable smoothness kernel.
    SparseMatrixT<T> Hd, Rd;
    kest::DicKernel underflowing;
    underflowing.sigma = 0.01f;
    underflowing.angleDeg = 30;
    // Per column, the smoothness kernel reaches 2, 3, 3 and 2 distinct pixels along x on width 4,
    // and 2, 3 and 2 along y on height 3. That gives 10 x 7 = 70 entries.
    kest::buildModel(Hd, Rd, 4, 3, underflowing, 1);
    expectAllColumnStartsZero(Hd, 12);
    EXPECT_EQ(Rd.jc(12), 10u * 7u);  // folded rows collapse at the borders
}

TYPED_TEST(Model, PsfModelNormalisesAndNegates) {
    using T = TypeParam;
    struct Case {
        float tap;
        bool negate;
        T diagonal;
    };
    // The PSF is divided by the sum of its absolute taps: 2 and -2 give 1 and -1, and {1, -3}
    // gives 0.25 and -0.75. Setting negate flips every sign.
    for (const Case& c : {Case{2, false, 1}, Case{-2, false, -1}, Case{2, true, -1}}) {
        SparseMatrixT<T> H, R;
        kest::buildModel(H, R, 3, 2, callerPsf(&c.tap, 1, 1, c.negate), 1);
        ASSERT_EQ(H.n(), 6u);
        EXPECT_EQ(H.capacity(), 6u);
        for (size_t j = 0; j < 6; ++j) {
            EXPECT_EQ(H.jc(j), j);
            EXPECT_EQ(H.ir(j), j);
            EXPECT_EQ(H.pr(j), c.diagonal);
        }
        EXPECT_EQ(H.jc(6), 6u);
    }

    for (bool negate : {false, true}) {
        const float psf[2] = {1, -3};
        SparseMatrixT<T> H, R;
        kest::buildModel(H, R, 3, 3, callerPsf(psf, 2, 1, negate), 1);
        const T s = negate ? -1 : 1;
        EXPECT_EQ(columnOf(H, 4), (Column<T>{{3, s * T(0.25)}, {4, s * T(-0.75)}}));
        // The caller's PSF must be left as it was.
        EXPECT_EQ(psf[0], 1.f);
        EXPECT_EQ(psf[1], -3.f);
        // Pixel 4 is the centre of the 3 x 3 image, so its smoothness column keeps all 9 taps.
        EXPECT_EQ(columnOf(R, 4).size(), 9u);
    }

    // Only the centre of a 3 x 3 PSF set: diagonal, capacity n.
    const float centre[9] = {0, 0, 0, 0, 5, 0, 0, 0, 0};
    SparseMatrixT<T> H, R;
    // A lone centre tap of 5 normalises to 1 and the zero taps add no entries, so H is the
    // identity.
    kest::buildModel(H, R, 4, 4, callerPsf(centre, 3, 3, false), 1);
    EXPECT_EQ(H.capacity(), 16u);
    for (size_t j = 0; j < 16; ++j) EXPECT_EQ(columnOf(H, j), (Column<T>{{j, 1}}));
}

TYPED_TEST(Model, AllZeroPsfGivesNanAtEveryTapReached) {
    using T = TypeParam;
    const float zeros[9] = {};
    SparseMatrixT<T> H, R;
    // With an absolute sum of 0, every tap becomes NaN, and NaN taps are stored where zero taps
    // would not be.
    kest::buildModel(H, R, 4, 4, callerPsf(zeros, 3, 3, false), 1);
    // Distinct pixels reached per column: (2 + 3 + 3 + 2) along x, the same along y.
    EXPECT_EQ(H.jc(16), 10u * 10u);
    for (const auto& col : columnsOf(H))
        for (const auto& e : col) EXPECT_TRUE(std::isnan(e.second));
}

TYPED_TEST(Model, GeneratedModelsCentreTheirKernelOnEachPixel) {
    using T = TypeParam;
    struct Case {
        bool dic;
        int radius;
    };
    for (const Case& c : {Case{false, 2}, Case{true, 2}}) {
        SCOPED_TRACE(c.dic ? "dic" : "phase");
        // Both cases use radius 2, so M is 5 x 5. H's capacity is M's non-zero taps times the 42
        // pixels of the 7 x 6 image.
        const int size = 2 * c.radius + 1;
        std::vector<T> M(size * size);
        SparseMatrixT<T> H, R;
        if (c.dic) {
            ASSERT_EQ(kest::dicPsfRadius(1.6f), c.radius);
            kest::makeDicPsf(M.data(), size, c.radius, true, 1.6f, 20);
            kest::DicKernel dic;
            dic.flip = true;
            dic.sigma = 1.6f;
            dic.angleDeg = 20;
            kest::buildModel(H, R, 7, 6, dic, 3);
        } else {
            ASSERT_EQ(kest::phasePsfRadius(1.1f, 2), c.radius);
            kest::makePhasePsf(M.data(), size, c.radius, false, 1.2f, 0.4f, 1.1f, 2);
            kest::PhaseKernel phase;
            phase.amplitude = 1.2f;
            phase.ratio = 0.4f;
            phase.sigma = 1.1f;
            phase.sigmaFactor = 2;
            kest::buildModel(H, R, 7, 6, phase, 3);
        }
        size_t nonZero = 0;
        for (T m : M) nonZero += m != 0;
        EXPECT_EQ(H.capacity(), nonZero * 42);
        // Pixel (3, 2): the kernel lies inside the image, rows ascending.
        Column<T> want;
        for (int v = 0; v < size; ++v)
            for (int u = 0; u < size; ++u)
                if (M[v * size + u] != 0)
                    want.push_back(
                        {size_t((2 + v - c.radius) * 7 + 3 + u - c.radius), M[v * size + u]});
        EXPECT_EQ(columnOf(H, 17), want);
        EXPECT_EQ(columnOf(R, 17).size(), 9u);
        // Column 17's smoothness rows are 9 to 11, 16 to 18 and 23 to 25. The fifth entry is the
        // centre, which equals the weight 3 passed to buildModel.
        EXPECT_EQ(R.pr(R.jc(17) + 4), T(3));
    }
}

}  // namespace
