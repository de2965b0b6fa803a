// The fast paths against the plain algorithms, bit for bit: the split
// product from the stencils of a compact A (with float products formed
// either way) against the plain column-by-column loop, whole solver runs,
// the model builder, the compact matrices that keep each class of repeated
// columns once, and whole restorations. Images are small but have borders
// and interiors.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "compact_matrix.h"
#include "kernel_fixtures.h"
#include "libkest.h"
#include "model.h"
#include "multiplicative_update.h"
#include "munnqp.h"
#include "psf.h"
#include "simd_packet.h"
#include "sparse_fixtures.h"
#include "split_product.h"
#include "subnormals_flushed.h"

using kest::SparseMatrixT;
using kest::VectorRefT;
using kest::VectorT;
using kest_test::callerPsf;
using kest_test::Column;
using kest_test::dicOfAngle;
using kest_test::makeMatrix;
using kest_test::phaseOfSigma;

namespace {

template <class T>
class FastPaths : public ::testing::Test {};
using ValueTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(FastPaths, ValueTypes);

struct Size {
    int width, height;
};
const Size kSizes[] = {{7, 5}, {16, 9}, {33, 20}};

enum class Kind { Phase, Dic, Psf };
const Kind kKinds[] = {Kind::Phase, Kind::Dic, Kind::Psf};

// An even-sided PSF with zero and negative taps; its absolute values sum
// to 8, so normalising it is exact.
const float kPsf[] = {1, 0, -3, 2, 0.5f, 0, -1, 0.5f};
constexpr int kPsfWidth = 4, kPsfHeight = 2;

template <class Matrix>
void buildModel(Kind kind, Size s, Matrix& H, Matrix& R) {
    switch (kind) {
        case Kind::Phase:
            kest::buildModel(H, R, s.width, s.height, phaseOfSigma(0.7f), 0.5f);
            break;
        case Kind::Dic:
            kest::buildModel(H, R, s.width, s.height, dicOfAngle(45.0f), 0.5f);
            break;
        case Kind::Psf:
            kest::buildModel(H, R, s.width, s.height, callerPsf(kPsf, kPsfWidth, kPsfHeight, true),
                             0.5f);
            break;
    }
}

template <class T>
bool sameBits(const T* a, const T* b, size_t count) {
    return count == 0 || std::memcmp(a, b, count * sizeof(T)) == 0;
}

template <class T>
void expectSameMatrix(const SparseMatrixT<T>& expected, const SparseMatrixT<T>& actual) {
    ASSERT_EQ(expected.m(), actual.m());
    ASSERT_EQ(expected.n(), actual.n());
    ASSERT_EQ(expected.capacity(), actual.capacity());
    ASSERT_EQ(expected.jcArray().size(), actual.jcArray().size());
    EXPECT_TRUE(
        sameBits(expected.jcArray().data(), actual.jcArray().data(), expected.jcArray().size()));
    const size_t entries = expected.n() ? expected.jc(expected.n()) : 0;
    EXPECT_TRUE(sameBits(expected.irArray().data(), actual.irArray().data(), entries));
    EXPECT_TRUE(sameBits(expected.prArray().data(), actual.prArray().data(), entries));
}

template <class T>
SparseMatrixT<T> plainSystemMatrix(const SparseMatrixT<T>& H, const SparseMatrixT<T>& Ht,
                                   const SparseMatrixT<T>& R) {
    return (H * Ht) + (R * R.transpose());
}

template <class T>
SparseMatrixT<T> systemOf(Kind kind, Size s) {
    SparseMatrixT<T> H, R;
    buildModel(kind, s, H, R);
    return plainSystemMatrix(H, H.transpose(), R);
}

/* the system matrix as the drivers form it */
template <class T>
kest::CompactMatrixT<T> compactSystemOf(Kind kind, Size s) {
    kest::CompactMatrixT<T> H, R;
    buildModel(kind, s, H, R);
    return kest::systemMatrixOf(H, kest::transposeOf(H), R);
}

/* xp, xm column by column, each entry's sign taken by a branch */
template <class T>
void plainSplitProduct(const SparseMatrixT<T>& A, const float* x, std::vector<double>& xp,
                       std::vector<double>& xm) {
    for (size_t i = 0; i < A.n(); ++i) {
        xp[i] = 0;
        xm[i] = 0;
        for (size_t k = A.jc(i); k < A.jc(i + 1); ++k) {
            const T a = A.pr(k);
            const double p = static_cast<double>(a * static_cast<T>(x[A.ir(k)]));
            if (a > 0) {
                xp[i] += p;
            } else {
                xm[i] -= p;
            }
        }
    }
}

// Unknowns in [0, 1] among values that test the sums: exact and negative
// zeros, negative, tiny and large values, and with nonFinite NaN and
// infinity too.
std::vector<float> unknowns(size_t n, unsigned seed, bool nonFinite) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) v = uniform(random);
    const float finite[] = {0.0f, -0.0f, -2.5f, 1e-40f, 3e38f};
    for (size_t i = 0; i < n; i += 5) x[i] = finite[(i / 5) % 5];
    if (nonFinite) {
        x[n / 3] = std::numeric_limits<float>::quiet_NaN();
        x[2 * n / 3] = std::numeric_limits<float>::infinity();
    }
    return x;
}

/* the stencils' split product of A in every width the processor has,
   against the plain xp and xm */
template <class T>
void expectSameInEveryWidth(const kest::StencilRunsT<T>& runs, const kest::CompactMatrixT<T>& A,
                            const std::vector<float>& x, const std::vector<double>& xp,
                            const std::vector<double>& xm) {
    const size_t n = x.size();
    std::vector<double> sp(n, 7.0), sm(n, 7.0);
    for (kest::SimdWidth width :
         {kest::SimdWidth::Portable, kest::SimdWidth::Avx2, kest::SimdWidth::Avx512}) {
        if (!kest::simdSupported(width)) continue;
        SCOPED_TRACE(::testing::Message() << "width " << static_cast<int>(width));
        runs.splitProductIn(width, A, x.data(), sp.data(), sm.data());
        EXPECT_TRUE(sameBits(xp.data(), sp.data(), n));
        EXPECT_TRUE(sameBits(xm.data(), sm.data(), n));
    }
}

/* the library's plain loop and the stencils of A in every width against
   the plain sum for x */
template <class T>
void expectSameProducts(const kest::StencilRunsT<T>& runs, const kest::CompactMatrixT<T>& A,
                        const SparseMatrixT<T>& plain, const std::vector<float>& x) {
    const size_t n = A.n();
    std::vector<double> xp(n), xm(n), fp(n), fm(n);
    plainSplitProduct(plain, x.data(), xp, xm);
    kest::splitColumns(plain, x.data(), fp.data(), fm.data());
    EXPECT_TRUE(sameBits(xp.data(), fp.data(), n));
    EXPECT_TRUE(sameBits(xm.data(), fm.data(), n));
    expectSameInEveryWidth(runs, A, x, xp, xm);
}

/* the products of A for x with and without NaN and infinity */
template <class T>
void expectSameProducts(const kest::CompactMatrixT<T>& A) {
    const size_t n = A.n();
    kest::StencilRunsT<T> runs;
    runs.build(A);
    EXPECT_EQ(runs.columnsInRuns(), n);
    const SparseMatrixT<T> plain = A.expand();
    for (bool nonFinite : {false, true}) {
        SCOPED_TRACE(nonFinite ? "with NaN and infinity" : "finite");
        expectSameProducts(runs, A, plain, unknowns(n, static_cast<unsigned>(n), nonFinite));
    }
}

TYPED_TEST(FastPaths, SplitProductsOfModelSystemsMatchThePlainSum) {
    using T = TypeParam;
    for (Kind kind : kKinds) {
        for (Size s : kSizes) {
            SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(kind) << ", "
                                              << s.width << " x " << s.height);
            expectSameProducts(compactSystemOf<T>(kind, s));
        }
    }
}

// A 3 x 3 stencil holding stored +0 and -0, negative values and a denormal
// (so that no float product may be a plain multiplication), and with nan a
// NaN tap too, on images whose rows end inside and outside the blocks.
template <class T>
kest::CompactMatrixT<T> stencilMatrix(int width, int height, bool nan) {
    const T taps[] = {T(1.5),
                      T(-0.0),
                      T(0.0),
                      T(2),
                      T(-3),
                      T(-0.75),
                      std::numeric_limits<T>::denorm_min(),
                      nan ? std::numeric_limits<T>::quiet_NaN() : T(0.25),
                      T(1)};
    return kest::compactConvolution(width, height, taps, 3, 3);
}

TYPED_TEST(FastPaths, SplitProductsOfAnyStencilMatchThePlainSum) {
    using T = TypeParam;
    for (Size s : {Size{3, 2}, Size{9, 4}, Size{21, 3}, Size{77, 3}, Size{140, 4}}) {
        for (bool nan : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << s.width << " x " << s.height << (nan ? ", NaN" : ""));
            expectSameProducts(stencilMatrix<T>(s.width, s.height, nan));
        }
    }
}

// A stencil without subnormal taps, so that float matrices take the scaled
// and plain forms, with an infinite or NaN tap among finite ones: its
// products with the rows of +0 and -0 are NaN, beside rows of ordinary
// unknowns and of subnormals.
TYPED_TEST(FastPaths, SplitProductsOfZerosWithInfiniteTapsMatchThePlainSum) {
    using T = TypeParam;
    const int width = 140, height = 9;
    std::vector<float> x(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < x.size(); ++i) {
        const size_t row = i / width;
        x[i] = row == 3   ? 0.5f + 0.001f * static_cast<float>(i % 7)
               : row == 7 ? std::ldexp(static_cast<float>(i % 5), -149)
               : i % 2    ? 0.0f
                          : -0.0f;
    }
    for (T odd : {T(0.25), std::numeric_limits<T>::infinity(), -std::numeric_limits<T>::infinity(),
                  std::numeric_limits<T>::quiet_NaN()}) {
        SCOPED_TRACE(::testing::Message() << "tap " << odd);
        const T taps[] = {T(1.5), T(-0.0), T(0.0), T(2), T(-3), T(-0.75), odd, T(0.5), T(1)};
        const kest::CompactMatrixT<T> A = kest::compactConvolution(width, height, taps, 3, 3);
        kest::StencilRunsT<T> runs;
        runs.build(A);
        const SparseMatrixT<T> plain = A.expand();
        // Twice: the second sweep of the same runs may take another form.
        for (int sweep = 0; sweep < 2; ++sweep) expectSameProducts(runs, A, plain, x);
    }
}

// What a solve leaves in the background late on, each pattern beside exact
// zeros of both signs: unknowns below float's normal range (among them small
// multiples of the least subnormal, whose products with the stencils' few-bit
// values fall exactly halfway between two subnormals), normal unknowns whose
// products with the matrix values are subnormal, all of them mixed with
// ordinary values, and subnormals beside unknowns that leave the sums near
// the least sum that a product with a subnormal cannot change (2^-71 or so),
// on both sides of it.
enum class Tiny { SubnormalUnknowns, SubnormalProducts, Mixed, NearSettled };
const Tiny kTinies[] = {Tiny::SubnormalUnknowns, Tiny::SubnormalProducts, Tiny::Mixed,
                        Tiny::NearSettled};

float tinyUnknown(std::mt19937& random, size_t i, Tiny kind) {
    std::uniform_int_distribution<int> mantissa(1, (1 << 23) - 1), few(1, 7), exponent(-126, -100);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    const float subnormal = i % 2 ? std::ldexp(static_cast<float>(mantissa(random)), -149)
                                  : std::ldexp(static_cast<float>(few(random)), -149);
    const float small = std::ldexp(1.0f + uniform(random), exponent(random));
    const float zero = i % 2 ? 0.0f : -0.0f;
    switch (kind) {
        case Tiny::SubnormalUnknowns:
            return i % 3 ? subnormal : zero;
        case Tiny::SubnormalProducts:
            return i % 3 ? small : zero;
        case Tiny::NearSettled: {
            std::uniform_int_distribution<int> near(-80, -62);
            return i % 3 ? subnormal : std::ldexp(1.0f + uniform(random), near(random));
        }
        case Tiny::Mixed:
            break;
    }
    const float pick[] = {zero, subnormal, small, uniform(random)};
    return pick[random() % 4];
}

std::vector<float> tinyUnknowns(size_t n, Tiny kind) {
    std::mt19937 random(static_cast<unsigned>(n) + static_cast<unsigned>(kind));
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = tinyUnknown(random, i, kind);
    return x;
}

TYPED_TEST(FastPaths, SplitProductsThroughSubnormalsMatchThePlainSum) {
    using T = TypeParam;
    // The tall phase image has rows enough for its edge columns to be summed
    // down the image, eight rows at a time.
    const kest::CompactMatrixT<T> matrices[] = {
        compactSystemOf<T>(Kind::Phase, {33, 20}), compactSystemOf<T>(Kind::Phase, {30, 61}),
        compactSystemOf<T>(Kind::Dic, {33, 20}), stencilMatrix<T>(77, 3, true)};
    for (const kest::CompactMatrixT<T>& A : matrices) {
        const size_t n = A.n();
        kest::StencilRunsT<T> runs;
        runs.build(A);
        const SparseMatrixT<T> plain = A.expand();
        for (Tiny kind : kTinies) {
            SCOPED_TRACE(::testing::Message()
                         << n << " unknowns, pattern " << static_cast<int>(kind));
            // Sums that seldom settle send the following sweeps to the
            // double form, with a settling one now and then: enough sweeps of
            // the same runs to see both and the way back.
            for (int sweep = 0; sweep < 20; ++sweep) {
                SCOPED_TRACE(::testing::Message() << "sweep " << sweep);
                expectSameProducts(runs, A, plain, tinyUnknowns(n, kind));
            }
        }
    }
}

// After a sweep whose products were nearly all formed exactly, the next
// ones take the double form until one looks at the unknowns again, whatever
// they have become meanwhile: none small any more, some below 0, NaN or
// infinite, all small again.
TYPED_TEST(FastPaths, SplitProductsBetweenLooksMatchThePlainSum) {
    using T = TypeParam;
    const kest::CompactMatrixT<T> A = compactSystemOf<T>(Kind::Dic, {33, 20});
    const size_t n = A.n();
    kest::StencilRunsT<T> runs;
    runs.build(A);
    const SparseMatrixT<T> plain = A.expand();
    std::vector<float> ordinary(n);
    std::mt19937 random(9);
    std::uniform_real_distribution<float> uniform(0.125f, 1.0f);
    for (float& v : ordinary) v = uniform(random);
    const std::vector<float> patterns[] = {tinyUnknowns(n, Tiny::SubnormalUnknowns), ordinary,
                                           unknowns(n, 7, true),
                                           tinyUnknowns(n, Tiny::SubnormalProducts)};
    for (int sweep = 0; sweep < 40; ++sweep) {
        SCOPED_TRACE(::testing::Message() << "sweep " << sweep);
        expectSameProducts(runs, A, plain, patterns[sweep % 4 == 0 ? 0 : 1 + sweep % 3]);
    }
}

// The least sum that a product with a subnormal unknown cannot change,
// 2^(m - 72) with m = 1 here. Every column's first tap gives 2^-74 on every
// other row, and its second tap's product, 2^-127 + 2^-150, is 2^-127 as a
// float: the sum lands halfway between two doubles and stays at 2^-74.
// Taken by a float multiplication of the scaled unknown, exact but for its
// last rounding, the product would carry the sum to the next double; so
// would any bound of 2^-74 or less.
TEST(FastPathsSettling, ProductsWithSubnormalsCountUntilTheSumsSettle) {
    const float taps[] = {1.0f, 1.0f + 0x1p-23f};
    const int width = 75, height = 8;
    const kest::CompactMatrixT<float> A = kest::compactConvolution(width, height, taps, 1, 2);
    std::vector<float> x(A.n());
    for (size_t i = 0; i < x.size(); ++i) x[i] = i / width % 2 ? 0x1p-127f : 0x1p-74f;
    kest::StencilRunsT<float> runs;
    runs.build(A);
    expectSameProducts(runs, A, A.expand(), x);
}

// A float matrix's blocks of columns take float multiplications once their
// sums have settled and in the rows that read no small unknown, and form the
// other rows' products exactly in double. Ordinary unknowns with a patch of
// small ones (each pattern of them, or a single one: a subnormal, a normal
// one whose products are subnormal, or either zero), with NaN and infinity
// beside them, make blocks of both kinds side by side; the patch moves
// between sweeps of one solve's runs, so that blocks change kind, grows over
// many blocks, and goes, so that the whole sweep multiplies in float.
TYPED_TEST(FastPaths, SplitProductsChooseTheirFormPerBlock) {
    using T = TypeParam;
    const Size s{150, 24};
    const kest::CompactMatrixT<T> A = compactSystemOf<T>(Kind::Phase, s);
    const SparseMatrixT<T> plain = A.expand();
    const size_t n = A.n();
    kest::StencilRunsT<T> runs;
    runs.build(A);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> ordinary(0.125f, 1.0f);
    const float singles[] = {std::numeric_limits<float>::denorm_min(), 1e-39f, 0x1p-120f, 0.0f,
                             -0.0f};
    struct Patch {
        int x, y, side;
    };
    const Patch patches[] = {{5, 3, 6},    {20, 2, 60}, {70, 10, 9},
                             {140, 20, 4}, {64, 12, 1}, {0, 0, 0}};
    for (Tiny kind : kTinies) {
        for (const Patch& p : patches) {
            for (float single : singles) {
                SCOPED_TRACE(::testing::Message()
                             << "pattern " << static_cast<int>(kind) << ", patch at " << p.x << ", "
                             << p.y << ", side " << p.side << ", single " << single);
                std::vector<float> x(n);
                for (float& v : x) v = ordinary(random);
                x[n / 2 + 7] = std::numeric_limits<float>::quiet_NaN();
                x[n / 4] = std::numeric_limits<float>::infinity();
                for (int y = p.y; y < std::min(p.y + p.side, s.height); ++y)
                    for (int c = p.x; c < std::min(p.x + p.side, s.width); ++c) {
                        const size_t i = static_cast<size_t>(y) * s.width + c;
                        x[i] = p.side == 1 ? single : tinyUnknown(random, i, kind);
                    }
                expectSameProducts(runs, A, plain, x);
            }
        }
    }
}

#ifdef KEST_X86_KERNELS
// A caller's floating-point control: the split product leaves it as it
// found it (the exception flags aside), and under a control of the caller's
// own (subnormals flushed, or rounding other than to nearest) gives what
// the plain loop gives under it.
TYPED_TEST(FastPaths, SplitProductsKeepTheCallersFloatingPointControl) {
    using T = TypeParam;
    const kest::CompactMatrixT<T> A = compactSystemOf<T>(Kind::Phase, {33, 20});
    const SparseMatrixT<T> plain = A.expand();
    kest::StencilRunsT<T> runs;
    runs.build(A);
    const unsigned start = _mm_getcsr();
    const unsigned flags = 0x3f, rounding = 0x6000, flush = 0x8040;
    const struct {
        const char* name;
        unsigned bits;
    } controls[] = {{"as the processor starts", 0},
                    {"subnormals flushed", flush},
                    {"rounding toward zero", 0x6000},
                    {"rounding upward", 0x4000}};
    for (const auto& c : controls) {
        for (Tiny kind : kTinies) {
            SCOPED_TRACE(::testing::Message() << c.name << ", pattern " << static_cast<int>(kind));
            const std::vector<float> x = tinyUnknowns(A.n(), kind);
            const unsigned control = (start & ~(rounding | flush)) | c.bits;
            _mm_setcsr(control);
            expectSameProducts(runs, A, plain, x);
            const unsigned after = _mm_getcsr();
            _mm_setcsr(start);
            EXPECT_EQ(after & ~flags, control & ~flags);
        }
    }
}
#endif

struct Row {
    int iteration;
    double change;
};
std::vector<Row> rows;

void recordRow(float*, double, int, int, int, int iteration, double change) {
    rows.push_back({iteration, change});
}

struct Solve {
    std::vector<float> x;
    std::vector<Row> rows;  // what the callback saw
};

/* the sweep and change the solve converged at, which the callback reports
   twice; none for a solve that stopped at its limit. The other rows come
   every two seconds, as fast as the machine is. */
std::optional<Row> convergence(const Solve& s) {
    const std::vector<Row>& r = s.rows;
    if (r.size() < 2 || r[r.size() - 2].iteration != r.back().iteration) return std::nullopt;
    return r.back();
}

template <class Matrix>
Solve solve(const Matrix& A, const std::vector<double>& b, std::vector<float> x, double alpha,
            double tol, int maxIter) {
    rows.clear();
    VectorRefT<float> xv(x.data(), x.size());
    const VectorRefT<double> bv(const_cast<double*>(b.data()), b.size());
    VectorT<double> bb(x.size()), xp(x.size()), xm(x.size());
    testing::internal::CaptureStdout();
    kest::SolverSettings settings;
    settings.lambda = 0.01;
    settings.alpha = alpha;
    settings.tol = tol;
    settings.maxIter = maxIter;
    settings.progress.verbose = true;
    settings.progress.callback = recordRow;
    kest::munnqpCore(xv, A, bv, bb, xp, xm, false, settings);
    testing::internal::GetCapturedStdout();
    return {x, rows};
}

/* the same runs on A and on the plain A, which the solver reads column by
   column */
template <class T>
void expectSameRuns(const kest::CompactMatrixT<T>& A, const SparseMatrixT<T>& plain,
                    const std::vector<double>& b, const std::vector<float>& start, double alpha) {
    const struct {
        double tol;
        int maxIter;
    } runs[] = {{0.0, 1}, {0.0, 4}, {1e-6, 400}};
    for (const auto& r : runs) {
        SCOPED_TRACE(::testing::Message() << "alpha " << alpha << ", tol " << r.tol);
        const Solve fast = solve(A, b, start, alpha, r.tol, r.maxIter);
        const Solve slow = solve(plain, b, start, alpha, r.tol, r.maxIter);
        EXPECT_TRUE(sameBits(fast.x.data(), slow.x.data(), fast.x.size()));
        const std::optional<Row> converged = convergence(fast), reference = convergence(slow);
        ASSERT_EQ(converged.has_value(), reference.has_value());
        if (converged) {
            EXPECT_EQ(converged->iteration, reference->iteration);
            EXPECT_TRUE(sameBits(&converged->change, &reference->change, 1));
        }
        if (r.tol > 0) {
            EXPECT_TRUE(converged) << "the long run should converge";
        }
    }
}

TYPED_TEST(FastPaths, SolverRunsMatchThePlainSplitProduct) {
    using T = TypeParam;
    for (Kind kind : kKinds) {
        for (Size s : {Size{16, 9}, Size{33, 20}}) {
            SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(kind) << ", "
                                              << s.width << " x " << s.height);
            const kest::CompactMatrixT<T> A = compactSystemOf<T>(kind, s);
            const SparseMatrixT<T> plain = A.expand();
            std::vector<double> b(A.n());
            std::mt19937 random(s.width);
            std::uniform_real_distribution<double> uniform(-1.0, 0.5);
            for (double& v : b) v = uniform(random);
            std::vector<float> start = unknowns(A.n(), 11, false);
            for (float& v : start) v = std::isfinite(v) ? std::fabs(std::fmin(v, 1.0f)) : 0.5f;
            for (double alpha : {-1.0, 0.2}) expectSameRuns(A, plain, b, start, alpha);
        }
    }
}

TYPED_TEST(FastPaths, SolverRunsWithNaNInXMatchThePlainSplitProduct) {
    using T = TypeParam;
    const kest::CompactMatrixT<T> A = compactSystemOf<T>(Kind::Phase, {33, 20});
    const SparseMatrixT<T> plain = A.expand();
    const std::vector<double> b(A.n(), -0.25);
    std::vector<float> start(A.n(), 0.5f);
    start[300] = std::numeric_limits<float>::quiet_NaN();
    const Solve fast = solve(A, b, start, -1.0, 0.0, 10),
                slow = solve(plain, b, start, -1.0, 0.0, 10);
    EXPECT_TRUE(sameBits(fast.x.data(), slow.x.data(), fast.x.size()));
    ASSERT_EQ(fast.rows.size(), 2u);
    ASSERT_EQ(slow.rows.size(), 2u);
    EXPECT_TRUE(std::isnan(fast.rows[0].change));
    EXPECT_TRUE(sameBits(&fast.rows[0].change, &slow.rows[0].change, 1));
}

// A solve long enough that the unknowns where the data pushes them down
// sink through float's subnormal range to 0, against the plain algorithm
// sweep by sweep: the split product column by column with float products,
// then the plain update.
TYPED_TEST(FastPaths, LongSolvesIntoSubnormalsMatchThePlainAlgorithm) {
    using T = TypeParam;
    for (Kind kind : {Kind::Phase, Kind::Dic}) {
        SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(kind));
        const kest::CompactMatrixT<T> A = compactSystemOf<T>(kind, {33, 20});
        const SparseMatrixT<T> plainA = A.expand();
        const size_t n = A.n();
        std::vector<double> b(n), bb(n);
        for (size_t j = 0; j < n; ++j) {
            b[j] = 0.2 * std::sin(0.37 * j) - 0.05;
            bb[j] = b[j] * b[j];
        }
        const int sweeps = 300;
        const std::vector<float> start(n, 1.0f);
        const Solve fast = solve(A, b, start, 0.2, 0.0, sweeps);
        std::vector<float> x = start;
        std::vector<double> xp(n), xm(n);
        for (int t = 0; t < sweeps; ++t) {
            plainSplitProduct(plainA, x.data(), xp, xm);
            kest::updateUnknownsIn(kest::SimdWidth::Portable, x.data(), b.data(), bb.data(),
                                   xp.data(), xm.data(), n, 0.01, 0.2);
        }
        EXPECT_TRUE(sameBits(x.data(), fast.x.data(), n));
        size_t zeros = 0, subnormals = 0;
        for (float v : x) {
            zeros += v == 0;
            subnormals += std::fpclassify(v) == FP_SUBNORMAL;
        }
        EXPECT_GT(subnormals, 10u) << "the solve should reach subnormal unknowns";
        EXPECT_GT(zeros, 0u) << "and unknowns that reach 0";
    }
}

// Unknowns held at 0 (both zeros), NaN, subnormal unknowns and values that
// update above 1, below 0 or below float's normal range, with reweighting
// constants below, at and above 0, over a length that leaves a tail after
// the vector blocks.
TEST(FastPathsUpdate, VectorUpdatesMatchThePlainLoop) {
    const size_t n = 203;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<float> start(n);
    std::vector<double> b(n), bb(n), xp(n), xm(n);
    for (size_t j = 0; j < n; ++j) {
        start[j] = static_cast<float>(std::fabs(uniform(random)));
        b[j] = uniform(random);
        bb[j] = b[j] * b[j];
        xp[j] = std::fabs(uniform(random));
        xm[j] = std::fabs(uniform(random)) * (j % 3);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (size_t j : {3u, 40u, 77u}) start[j] = 0.0f;
    for (size_t j : {4u, 41u}) start[j] = -0.0f;
    // Whole packets held, in every width, zeros of both signs.
    for (size_t j = 160; j < 176; ++j) start[j] = j % 3 ? 0.0f : -0.0f;
    start[90] = nan;
    for (size_t j : {10u, 50u, 200u}) {
        xp[j] = 0;  // v far above 1
        b[j] = -0.5;
        bb[j] = 0.25;
    }
    for (size_t j : {11u, 51u, 201u}) {
        xm[j] = 0;  // v at 0
        b[j] = 5;
        bb[j] = 25;
    }
    bb[60] = -4;  // a negative sum under the root: NaN
    // Subnormal unknowns, and updates that land below float's normal range
    // or round to 0 there.
    const float tiny[] = {std::numeric_limits<float>::denorm_min(), 1e-40f, 1.1e-38f, 2e-38f,
                          1e-36f};
    for (size_t t = 0; t < 5; ++t) {
        for (size_t j : {20 + t, 120 + t, 140 + 2 * t}) {
            start[j] = tiny[t];
            b[j] = j < 140 ? 5 : 0.1;
            bb[j] = b[j] * b[j];
            xm[j] = j < 120 ? xm[j] : 1e-4;
        }
    }
    // Each update replaces xp by the squares of the changes: every call
    // gets xp afresh.
    const auto update = [&](kest::SimdWidth width, std::vector<float>& x, double lambda,
                            double alpha) {
        std::vector<double> squares = xp;
        const double unordered = kest::updateUnknownsIn(
            width, x.data(), b.data(), bb.data(), squares.data(), xm.data(), n, lambda, alpha);
        return std::make_pair(unordered, squares);
    };
    for (double alpha : {-1.0, 0.0, 0.2}) {
        for (double lambda : {0.0, 0.01}) {
            std::vector<float> plain = start;
            const auto [sum, expected] = update(kest::SimdWidth::Portable, plain, lambda, alpha);
            // Of two NaN squares (60: the root's default NaN, 90: the
            // unknown's own) the change keeps the first, in every build.
            const double change = kest::changeInOrder(expected.data(), n);
            EXPECT_TRUE(std::isnan(sum));
            EXPECT_TRUE(sameBits(&expected[60], &change, 1));
            EXPECT_FALSE(sameBits(&expected[90], &change, 1));
            for (kest::SimdWidth width : {kest::SimdWidth::Avx2, kest::SimdWidth::Avx512}) {
                if (!kest::simdSupported(width)) continue;
                SCOPED_TRACE(::testing::Message() << "width " << static_cast<int>(width)
                                                  << ", alpha " << alpha << ", lambda " << lambda);
                std::vector<float> x = start;
                const auto [unordered, squares] = update(width, x, lambda, alpha);
                EXPECT_TRUE(sameBits(plain.data(), x.data(), n));
                EXPECT_TRUE(sameBits(expected.data(), squares.data(), n));
                EXPECT_TRUE(std::isnan(unordered));
                // Without the NaNs every square is a number, and the lanes'
                // sum stays within the bound that changeBelow allows.
                x = start;
                x[90] = 0.5f;
                bb[60] = 1;
                std::vector<float> y = x;
                const auto [c1, s1] = update(kest::SimdWidth::Portable, y, lambda, alpha);
                const auto [c2, s2] = update(width, x, lambda, alpha);
                bb[60] = -4;
                EXPECT_FALSE(std::isnan(c1));
                EXPECT_TRUE(sameBits(s1.data(), s2.data(), n));
                EXPECT_LE(std::fabs(c2 - c1), c1 * n * 0x1p-51);
                EXPECT_TRUE(sameBits(y.data(), x.data(), n));
            }
            EXPECT_EQ(plain[3], 0.0f);
            EXPECT_TRUE(std::signbit(plain[4]));
            EXPECT_EQ(plain[10], 1.0f);
            EXPECT_EQ(plain[11], 0.0f);
            EXPECT_TRUE(std::isnan(change));
            const double zero = 0;
            for (size_t j : {3u, 4u, 160u}) EXPECT_TRUE(sameBits(&expected[j], &zero, 1));
        }
    }
}

#ifdef KEST_X86_KERNELS
// A vector width's moves of a packet of floats to double and back by their
// bits, for the update under flushed subnormals.
KEST_TARGET_BEGIN("avx2,fma")
void widenAvx2(const float* x, double* out) {
    kest::Avx2Packet::store(out, kest::Avx2Packet::widenExactly(x));
}
void narrowAvx2(const double* v, float* out) {
    kest::Avx2Packet::storeFloatExactly(out, kest::Avx2Packet::load(v));
}
KEST_TARGET_END

KEST_TARGET_BEGIN("avx512f,fma")
void widenAvx512(const float* x, double* out) {
    kest::Avx512Packet::store(out, kest::Avx512Packet::widenExactly(x));
}
void narrowAvx512(const double* v, float* out) {
    kest::Avx512Packet::storeFloatExactly(out, kest::Avx512Packet::load(v));
}
KEST_TARGET_END

// With subnormals flushed, against the plain conversions under the
// processor's own control: every subnormal float near either end of their
// range and a sample between, the least normal floats, and doubles on,
// between and halfway between the subnormals' steps (ties go to the even
// step), just below FLT_MIN (rounding up to it), zeros, infinities, NaN and
// values beyond float's range, of both signs.
TEST(FastPathsUpdate, ExactConversionsGiveThePlainConversionsBits) {
    const struct {
        kest::SimdWidth width;
        int lanes;
        void (*widen)(const float*, double*);
        void (*narrow)(const double*, float*);
    } widths[] = {{kest::SimdWidth::Avx2, 4, widenAvx2, narrowAvx2},
                  {kest::SimdWidth::Avx512, 8, widenAvx512, narrowAvx512}};
    std::vector<float> floats;
    for (std::uint32_t m = 0; m <= 0x800002u; m += m < 0x1000 || m > 0x7ff000 ? 1 : 97) {
        for (std::uint32_t sign : {0u, 0x80000000u}) {
            float f;
            const std::uint32_t bits = m | sign;
            std::memcpy(&f, &bits, sizeof f);
            floats.push_back(f);
        }
    }
    for (float f :
         {1.0f, -3e38f, std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
        floats.push_back(f);
    std::vector<double> doubles;
    for (std::int64_t k = 0; k <= (1 << 23) + 2; k += k < 64 || k > (1 << 23) - 64 ? 1 : 8191) {
        for (double d : {0.0, 0.5, -0.5, 0.25, 0x1p-20, -0x1p-20}) {
            const double v = std::ldexp(static_cast<double>(k) + d, -149);
            doubles.push_back(v);
            doubles.push_back(-v);
        }
    }
    for (double v :
         {0x1p-126 * (1 - 0x1p-30), 0x1p-126, 1e-300, 1.0, 1e300,
          std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        doubles.push_back(v);
        doubles.push_back(-v);
    }
    // Whole packets of the widest width.
    floats.resize((floats.size() + 7) / 8 * 8, 0.5f);
    doubles.resize((doubles.size() + 7) / 8 * 8, 0.5);
    std::vector<double> wide(floats.size());
    for (size_t i = 0; i < floats.size(); ++i) wide[i] = floats[i];
    std::vector<float> narrow(doubles.size());
    for (size_t i = 0; i < doubles.size(); ++i) narrow[i] = static_cast<float>(doubles[i]);
    for (const auto& w : widths) {
        if (!kest::simdSupported(w.width)) continue;
        SCOPED_TRACE(::testing::Message() << "lanes " << w.lanes);
        const size_t lanes = static_cast<size_t>(w.lanes);
        std::vector<double> widened(floats.size());
        std::vector<float> narrowed(doubles.size());
        kest::SubnormalsFlushed flushed(true);
        ASSERT_TRUE(flushed.active());
        for (size_t i = 0; i < widened.size(); i += lanes) w.widen(&floats[i], &widened[i]);
        for (size_t i = 0; i < narrowed.size(); i += lanes) w.narrow(&doubles[i], &narrowed[i]);
        flushed.restore();
        EXPECT_TRUE(sameBits(wide.data(), widened.data(), wide.size()));
        EXPECT_TRUE(sameBits(narrow.data(), narrowed.data(), narrow.size()));
    }
}
#endif

// Squares whose sum in order and in another order fall on both sides of
// the tolerance, or are not finite: changeBelow gives the answer of the sum
// in order in every case.
TEST(FastPathsUpdate, ChangeBelowAnswersAsTheSumInOrder) {
    const double u = 0x1p-53, inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        std::vector<double> squares;
        double unordered;
    } cases[] = {
        // 1 + u rounds to 1 twice; u + u + 1 is 1 + 2u.
        {{1, u, u}, 1 + 2 * u},
        {{1, u, u, u, u}, 1 + 4 * u},
        {{0x1p-1060, 0x1p-1070, 0x1p-1074}, 0x1p-1060 + 0x1p-1070 + 0x1p-1074},
        {{0, 0, 0}, 0},
        {{2.5}, 2.5},
        {{1, inf, 2}, inf},
        {{1, nan, 2}, nan},
        {{DBL_MAX, DBL_MAX}, inf},
        {{}, 0},
    };
    for (const auto& c : cases) {
        const double inOrder = kest::changeInOrder(c.squares.data(), c.squares.size());
        for (double tol :
             {-inf, -1.0, 0.0, 0x1p-1060, 1.0, 1 + 2 * u, 1 + 4 * u, 2.5, 3.0, inf, nan}) {
            SCOPED_TRACE(::testing::Message() << "squares " << c.squares.size() << ", sum "
                                              << inOrder << ", tol " << tol);
            EXPECT_EQ(kest::changeBelow(tol, c.unordered, c.squares.data(), c.squares.size()),
                      inOrder < tol || std::isnan(inOrder));
        }
    }
}

int fold(int v, int size) { return v < 0 ? -v : (v >= size ? 2 * size - v - 2 : v); }

/* the builder's columns the plain way: every tap folded, taps meeting on a
   pixel summed in tap order */
template <class T>
SparseMatrixT<T> plainConvolution(int width, int height, const std::vector<T>& K, int kw, int kh) {
    const size_t n = static_cast<size_t>(width) * height;
    size_t taps = 0;
    for (T k : K) taps += k != 0;
    std::vector<Column<T>> columns(n);
    for (size_t c = 0; c < n; ++c) {
        const int x = static_cast<int>(c % width), y = static_cast<int>(c / width);
        for (int i = 0; i < kw * kh; ++i) {
            if (K[i] == 0) continue;
            const size_t p = static_cast<size_t>(fold(y + i / kw - kh / 2, height)) * width +
                             fold(x + i % kw - kw / 2, width);
            bool met = false;
            for (auto& [row, value] : columns[c])
                if (row == p) {
                    value += K[i];
                    met = true;
                }
            if (!met) columns[c].push_back({p, K[i]});
        }
    }
    return makeMatrix<T>(n, columns, std::min(taps * n, n * n));
}

TYPED_TEST(FastPaths, ModelsMatchThePlainBuilder) {
    using T = TypeParam;
    const int r = kest::phasePsfRadius(0.7f, 1.25f), d = kest::dicPsfRadius(1.0f);
    std::vector<T> phase((2 * r + 1) * (2 * r + 1)), dic((2 * d + 1) * (2 * d + 1));
    kest::makePhasePsf(phase.data(), 2 * r + 1, r, false, 1.0f, 0.1f, 0.7f, 1.25f);
    kest::makeDicPsf(dic.data(), 2 * d + 1, d, false, 1.0f, 45.0f);
    std::vector<T> psf(kPsf, kPsf + kPsfWidth * kPsfHeight);
    for (T& v : psf) v = -v / 8;
    const T a = static_cast<T>(-0.125f * 0.5f), c = static_cast<T>(1.0f * 0.5f);
    const std::vector<T> smooth = {a, a, a, a, c, a, a, a, a};
    for (Size s : kSizes) {
        SCOPED_TRACE(::testing::Message() << s.width << " x " << s.height);
        const struct {
            Kind kind;
            const std::vector<T>& taps;
            int kw, kh;
        } cases[] = {{Kind::Phase, phase, 2 * r + 1, 2 * r + 1},
                     {Kind::Dic, dic, 2 * d + 1, 2 * d + 1},
                     {Kind::Psf, psf, kPsfWidth, kPsfHeight}};
        for (const auto& k : cases) {
            SparseMatrixT<T> H, R;
            buildModel(k.kind, s, H, R);
            expectSameMatrix(plainConvolution(s.width, s.height, k.taps, k.kw, k.kh), H);
            expectSameMatrix(plainConvolution(s.width, s.height, smooth, 3, 3), R);
        }
    }
}

// Kernels of every kind the drivers build, each with the model builder
// that makes it: odd and even sides, symmetric and not, radii from 0 to 3.
template <class T>
struct KernelCase {
    const char* name;
    std::vector<T> taps;
    int kw, kh;
    std::function<void(kest::CompactMatrixT<T>&, kest::CompactMatrixT<T>&, int, int)> build;
    // The restoration export of this model, with sparsity 0.001, alpha 0.2,
    // tol 0 and the given iteration limit.
    std::function<int(float*, const float*, int, int, int)> restore;
};

constexpr float kSparsity = 0.001f, kAlpha = 0.2f;

template <class T>
std::vector<KernelCase<T>> kernelCases() {
    using C = kest::CompactMatrixT<T>;
    std::vector<KernelCase<T>> cases;
    for (float sigma : {0.7f, 2.0f}) {
        const int r = kest::phasePsfRadius(sigma, 1.25f), side = 2 * r + 1;
        std::vector<T> taps(static_cast<size_t>(side) * side);
        kest::makePhasePsf(taps.data(), side, r, false, 1.0f, 0.1f, sigma, 1.25f);
        cases.push_back({"phase", taps, side, side,
                         [sigma](C& H, C& R, int w, int h) {
                             kest::buildModel(H, R, w, h, phaseOfSigma(sigma), 0.5f);
                         },
                         [sigma](float* out, const float* in, int w, int h, int maxIter) {
                             auto f =
                                 sizeof(T) == 4 ? kestPreconditionPhase : kestPreconditionPhaseDbl;
                             return f(out, in, w, h, 0, false, maxIter, 0.0f, 0.0f, kAlpha,
                                      kSparsity, 0.5f, 1.0f, 0.1f, sigma, 1.25f, nullptr, nullptr);
                         }});
    }
    for (float angle : {45.0f, 100.0f}) {
        const int r = kest::dicPsfRadius(1.0f), side = 2 * r + 1;
        std::vector<T> taps(static_cast<size_t>(side) * side);
        kest::makeDicPsf(taps.data(), side, r, false, 1.0f, angle);
        cases.push_back({"DIC", taps, side, side,
                         [angle](C& H, C& R, int w, int h) {
                             kest::buildModel(H, R, w, h, dicOfAngle(angle), 0.5f);
                         },
                         [angle](float* out, const float* in, int w, int h, int maxIter) {
                             auto f = sizeof(T) == 4 ? kestPreconditionDic : kestPreconditionDicDbl;
                             return f(out, in, w, h, 0, false, maxIter, 0.0f, 0.0f, kAlpha,
                                      kSparsity, 0.5f, 1.0f, angle, nullptr, nullptr);
                         }});
    }
    std::vector<T> psf(kPsf, kPsf + kPsfWidth * kPsfHeight);
    for (T& v : psf) v = -v / 8;
    auto withPsf = [](const float* p, int pw, int ph, bool negate) {
        return [=](float* out, const float* in, int w, int h, int maxIter) {
            auto f = sizeof(T) == 4 ? kestPreconditionWithPsf : kestPreconditionWithPsfDbl;
            return f(out, in, w, h, 0, p, pw, ph, false, negate, maxIter, 0.0f, 0.0f, kAlpha,
                     kSparsity, 0.5f, nullptr, nullptr);
        };
    };
    cases.push_back({"even PSF", psf, kPsfWidth, kPsfHeight,
                     [](C& H, C& R, int w, int h) {
                         kest::buildModel(H, R, w, h, callerPsf(kPsf, kPsfWidth, kPsfHeight, true),
                                          0.5f);
                     },
                     withPsf(kPsf, kPsfWidth, kPsfHeight, true)});
    static const float column[] = {0.5f, -1, 0, 2.5f};  // 1 x 4: reaches 2 up, 1 down
    cases.push_back({"column PSF",
                     {T(0.125), T(-0.25), T(0), T(0.625)},
                     1,
                     4,
                     [](C& H, C& R, int w, int h) {
                         kest::buildModel(H, R, w, h, callerPsf(column, 1, 4, false), 0.5f);
                     },
                     withPsf(column, 1, 4, false)});
    static const float one[] = {-4};
    cases.push_back({"1 x 1 PSF",
                     {T(-1)},
                     1,
                     1,
                     [](C& H, C& R, int w, int h) {
                         kest::buildModel(H, R, w, h, callerPsf(one, 1, 1, false), 0.5f);
                     },
                     withPsf(one, 1, 1, false)});
    return cases;
}

/* an image over the values that test the sums: zeros of both signs, NaN,
   infinity, large and tiny values among smooth ones */
std::vector<float> dataImage(size_t n, bool nonFinite) {
    std::vector<float> g(n);
    for (size_t i = 0; i < n; ++i) g[i] = 0.5f + 0.25f * static_cast<float>((i * 7) % 11) / 11;
    const float special[] = {0.0f, -0.0f, 3e38f, -1e-40f};
    for (size_t i = 0; i < n; i += 3) g[i] = special[(i / 3) % 4];
    if (nonFinite && n > 2) {
        g[n / 2] = std::numeric_limits<float>::quiet_NaN();
        g[n - 1] = -std::numeric_limits<float>::infinity();
    }
    return g;
}

/* the whole of C, as large as a plain matrix of that capacity */
template <class T>
SparseMatrixT<T> expanded(const kest::CompactMatrixT<T>& C, size_t capacity) {
    SparseMatrixT<T> e;
    C.expandInto(e, capacity);
    return e;
}

/* every compact result against the plain operators on the whole matrices */
template <class T>
void expectSameAlgebra(const kest::CompactMatrixT<T>& H, const kest::CompactMatrixT<T>& R,
                       const SparseMatrixT<T>& plainH, const SparseMatrixT<T>& plainR) {
    const kest::CompactMatrixT<T> Ht = kest::transposeOf(H);
    const SparseMatrixT<T> plainHt = plainH.transpose();
    {
        SCOPED_TRACE("H'");
        // A transpose keeps the capacity of its source, slack included.
        expectSameMatrix(plainHt, expanded(Ht, plainHt.capacity()));
    }
    const kest::CompactMatrixT<T> A = kest::systemMatrixOf(H, Ht, R);
    const SparseMatrixT<T> plainA = plainSystemMatrix(plainH, plainHt, plainR);
    {
        SCOPED_TRACE("A");
        expectSameMatrix(plainA, A.expand());
    }
    const double norm = A.norm1(), plainNorm = plainA.norm1();
    EXPECT_TRUE(sameBits(&plainNorm, &norm, 1));
    kest::StencilRunsT<T> runs;
    runs.build(A);
    EXPECT_EQ(runs.columnsInRuns(), A.n());
    for (bool nonFinite : {false, true}) {
        SCOPED_TRACE(nonFinite ? "split product with NaN and infinity" : "finite split product");
        const size_t n = A.n();
        const std::vector<float> x = unknowns(n, static_cast<unsigned>(n), nonFinite && n > 2);
        std::vector<double> xp(n), xm(n);
        plainSplitProduct(plainA, x.data(), xp, xm);
        expectSameInEveryWidth(runs, A, x, xp, xm);
    }
    for (bool nonFinite : {false, true}) {
        SCOPED_TRACE(nonFinite ? "b of data with NaN and infinity" : "b of finite data");
        const std::vector<float> g = dataImage(H.n(), nonFinite);
        const VectorT<T> v = kest::multiplyTransposed(g.data(), plainHt);
        std::vector<double> expected(H.n());
        for (size_t i = 0; i < H.n(); ++i) expected[i] = static_cast<double>(-v[i]);
        const VectorT<double> b = kest::linearTermOf(g.data(), Ht);
        ASSERT_EQ(b.size(), H.n());
        EXPECT_TRUE(sameBits(expected.data(), b.data(), H.n()));
    }
}

TYPED_TEST(FastPaths, CompactModelsMatchThePlainOperators) {
    using T = TypeParam;
    const T a = static_cast<T>(-0.125f * 0.5f), c = static_cast<T>(1.0f * 0.5f);
    const std::vector<T> smooth = {a, a, a, a, c, a, a, a, a};
    const Size sizes[] = {{2, 2}, {3, 4}, {4, 3}, {7, 7}, {9, 16}, {33, 20}, {40, 31}};
    for (const KernelCase<T>& k : kernelCases<T>()) {
        for (Size s : sizes) {
            if (k.kw / 2 > s.width - 1 || k.kh / 2 > s.height - 1) continue;
            SCOPED_TRACE(::testing::Message() << k.name << " " << k.kw << " x " << k.kh << ", "
                                              << s.width << " x " << s.height);
            kest::CompactMatrixT<T> H, R;
            k.build(H, R, s.width, s.height);
            const SparseMatrixT<T> plainH = plainConvolution(s.width, s.height, k.taps, k.kw, k.kh);
            const SparseMatrixT<T> plainR = plainConvolution(s.width, s.height, smooth, 3, 3);
            ASSERT_EQ(H.entries(), plainH.jc(plainH.n()));
            expectSameMatrix(plainH, expanded(H, plainH.capacity()));
            expectSameAlgebra(H, R, plainH, plainR);
        }
    }
}

// Kernels that the model builders never see but the algebra must take:
// single taps on images down to 1 x 1, stored zeros from taps that cancel,
// NaN taps, and a row kernel on a single image row.
TYPED_TEST(FastPaths, CompactMatricesOfAnyKernelMatchThePlainOperators) {
    using T = TypeParam;
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const struct {
        const char* name;
        std::vector<T> taps;
        int kw, kh;
        Size size;
    } cases[] = {
        {"single tap, 1 x 1", {T(2)}, 1, 1, {1, 1}},
        {"single tap, 1 x 5", {T(-0.5)}, 1, 1, {1, 5}},
        {"row, 6 x 1", {T(1), T(0), T(-1)}, 3, 1, {6, 1}},
        {"cancelling taps, 2 x 3", {T(1), T(0), T(-1)}, 3, 1, {2, 3}},
        {"NaN tap, 5 x 4",
         {T(1), nan, T(0.5), T(-0.0), T(3), T(1), T(0), T(2), T(-1)},
         3,
         3,
         {5, 4}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const int w = k.size.width, h = k.size.height;
        const kest::CompactMatrixT<T> H = kest::compactConvolution(w, h, k.taps.data(), k.kw, k.kh);
        const SparseMatrixT<T> plainH = plainConvolution(w, h, k.taps, k.kw, k.kh);
        ASSERT_EQ(H.entries(), plainH.jc(plainH.n()));
        expectSameMatrix(plainH, expanded(H, plainH.capacity()));
        expectSameAlgebra(H, H, plainH, plainH);
    }
}

// Whole restorations through the exports against the plain algorithm:
// the whole matrices from the builder's rule, A and b by the operators, and
// the solver on the plain A. Every pixel of the result is the same bits.
TYPED_TEST(FastPaths, RestorationsMatchThePlainAlgorithm) {
    using T = TypeParam;
    const T a = static_cast<T>(-0.125f * 0.5f), c = static_cast<T>(1.0f * 0.5f);
    const std::vector<T> smooth = {a, a, a, a, c, a, a, a, a};
    const Size sizes[] = {{3, 4}, {7, 7}, {33, 20}};
    const int maxIter = 6;
    for (const KernelCase<T>& k : kernelCases<T>()) {
        for (Size s : sizes) {
            if (k.kw / 2 > s.width - 1 || k.kh / 2 > s.height - 1) continue;
            SCOPED_TRACE(::testing::Message() << k.name << " " << k.kw << " x " << k.kh << ", "
                                              << s.width << " x " << s.height);
            const size_t n = static_cast<size_t>(s.width) * s.height;
            std::vector<float> g = dataImage(n, false);
            for (float& v : g) v = std::fmin(v, 2.0f);
            std::vector<float> out(n, 5.0f);
            testing::internal::CaptureStdout();
            const int status = k.restore(out.data(), g.data(), s.width, s.height, maxIter);
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(status, 0);

            const SparseMatrixT<T> H = plainConvolution(s.width, s.height, k.taps, k.kw, k.kh);
            const SparseMatrixT<T> R = plainConvolution(s.width, s.height, smooth, 3, 3);
            const SparseMatrixT<T> Ht = H.transpose();
            const SparseMatrixT<T> A = plainSystemMatrix(H, Ht, R);
            const VectorT<T> v = kest::multiplyTransposed(g.data(), Ht);
            VectorT<double> b(n);
            for (size_t i = 0; i < n; ++i) b[i] = static_cast<double>(-v[i]);
            std::vector<float> expected(n);
            VectorRefT<float> x(expected.data(), n);
            kest::SolverSettings settings;
            settings.lambda = kSparsity;
            settings.alpha = kAlpha;
            settings.tol = 0;
            settings.maxIter = maxIter;
            kest::munnqp(x, A, b, true, settings);
            EXPECT_TRUE(sameBits(expected.data(), out.data(), n));
        }
    }
}

}  // namespace
