// Multi-scale smoothing: kernel, binomials, line padding and convolution,
// and the whole separable pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "libkest.h"
#include "plain_smooth.h"
#include "simd.h"
#include "smooth.h"

namespace {

// Owns a kernel made by makeSmoothingKernel.
struct Kernel {
    float* taps = nullptr;
    int size = -1;
    int status = -1;
    Kernel(int order, float sigma)
        : status(kest::makeSmoothingKernel(&taps, &size, order, sigma)) {}
    ~Kernel() { kestFree(taps); }
    int halfWidth() const { return size / 2; }
};

std::vector<float> noise(std::size_t n, std::uint32_t seed) {
    std::vector<float> v(n);
    for (auto& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    return v;
}

struct KernelCase {
    int order;
    float sigma;
    int halfWidth;
    std::vector<double> fromCentre;  // taps c, c + 1, ...
};

TEST(SmoothingKernel, TapsAndHalfWidths) {
    const KernelCase cases[] = {
        {1, 1.0f, 3, {0.39894, 0.24197, 0.05399, 0.00443}},
        {2, 1.0f, 5, {0.51579, 0.26425, 0.00421, -0.02087, -0.00490, -0.00054}},
        {3, 1.0f, 6, {}},
        {1, 0.5f, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "order " << c.order << " sigma " << c.sigma);
        Kernel k(c.order, c.sigma);
        ASSERT_EQ(k.status, KEST_OK);
        ASSERT_EQ(k.size, 2 * c.halfWidth + 1);
        for (std::size_t i = 0; i < c.fromCentre.size(); ++i)
            EXPECT_NEAR(k.taps[c.halfWidth + i], c.fromCentre[i], 5e-6) << i;
        for (int i = 1; i <= c.halfWidth; ++i)
            EXPECT_EQ(k.taps[c.halfWidth - i], k.taps[c.halfWidth + i]) << i;
    }
}

TEST(SmoothingKernel, RefusesWhatItCannotBuild) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        int order;
        float sigma;
    } cases[] = {
        {0, 1},      {-1, 1},  {1, 0},  {1, -2},
        {1, nan},    {1, inf}, {67, 1},  // binomial coefficients beyond 64 bits
        {1, 1e9f},                       // half-width beyond int
        {1, 5e8f},                       // 2 c + 1 beyond int
        {1, 1e-30f},                     // too narrow for float to sample
    };
    for (const auto& c : cases) {
        Kernel k(c.order, c.sigma);
        EXPECT_EQ(k.status, KEST_ERROR_INVALID_ARGUMENT) << c.order << ' ' << c.sigma;
        EXPECT_EQ(k.taps, nullptr);
    }
}

TEST(SmoothingKernel, HighOrdersAndWideKernelsAreComputedWithoutOverflow) {
    Kernel high(kest::kMaxSmoothingOrder, 1.0f);
    ASSERT_EQ(high.status, KEST_OK);
    for (int i = 0; i < high.size; ++i) EXPECT_TRUE(std::isfinite(high.taps[i])) << i;

    // c = 60000: k * k leaves the int range at the outer taps.
    Kernel wide(1, 20000.0f);
    ASSERT_EQ(wide.status, KEST_OK);
    ASSERT_EQ(wide.halfWidth(), 60000);
    const double peak = 1 / (std::sqrt(2 * std::acos(-1.0)) * 20000);
    EXPECT_NEAR(wide.taps[60000], peak, peak * 1e-5);
    EXPECT_NEAR(wide.taps[0], peak * std::exp(-4.5), peak * std::exp(-4.5) * 1e-3);
    EXPECT_EQ(wide.taps[0], wide.taps[120000]);
}

TEST(Binomial, ExactUpToTheLargestOrder) {
    const struct {
        int n, k;
        std::int64_t value;
    } cases[] = {
        {0, 0, 1},           {5, 0, 1},
        {5, 5, 1},           {1, 1, 1},
        {12, 6, 924},        {13, 6, 1716},
        {30, 15, 155117520}, {40, 20, 137846528820},
        {66, 1, 66},         {66, 33, 7219428434016265740},
        {66, 65, 66},
    };
    for (const auto& c : cases) EXPECT_EQ(kest::binomial(c.n, c.k), c.value) << c.n << ' ' << c.k;
}

TEST(PadLine, MirrorsAboutTheFirstSampleAndAboutTheLineEnd) {
    const std::vector<float> row = {10, 11, 12, 13, 14};
    const std::vector<float> padded = {13, 12, 11, 10, 11, 12, 13, 14, 14, 13, 12};
    std::vector<float> buffer(12, -1.0f);
    kest::padLine(buffer.data(), row.data(), 5, 1, 3, 1);
    EXPECT_EQ(std::vector<float>(buffer.begin(), buffer.begin() + 11), padded);
    EXPECT_EQ(buffer[11], -1.0f);

    // Columns 1 and 2 of an image 4 wide, padded side by side as one strip.
    std::vector<float> image(20);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 4; ++x) image[4 * y + x] = row[y] + 100.0f * x;
    std::vector<float> strip(23, -1.0f);
    kest::padLine(strip.data(), image.data() + 1, 5, 4, 3, 2);
    for (int k = 0; k < 11; ++k) {
        EXPECT_EQ(strip[2 * k], padded[k] + 100.0f) << k;
        EXPECT_EQ(strip[2 * k + 1], padded[k] + 200.0f) << k;
    }
    EXPECT_EQ(strip[22], -1.0f);
}

std::vector<kest::SimdWidth> supportedWidths() {
    std::vector<kest::SimdWidth> widths;
    for (kest::SimdWidth width :
         {kest::SimdWidth::Portable, kest::SimdWidth::Avx2, kest::SimdWidth::Avx512})
        if (kest::simdSupported(width)) widths.push_back(width);
    return widths;
}

const char* nameOf(kest::SimdWidth width) {
    switch (width) {
        case kest::SimdWidth::Avx512:
            return "AVX-512";
        case kest::SimdWidth::Avx2:
            return "AVX2";
        default:
            return "portable";
    }
}

// Bits, so that -0 differs from 0 and a NaN matches only the same NaN; with
// anyNaN every NaN is one value.
std::uint32_t bitsOf(float x, bool anyNaN) {
    if (anyNaN && std::isnan(x)) return 0x7fc00000u;
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// The first index at which the two differ in bits, -1 when none does.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b,
                     bool anyNaN = false) {
    if (a.size() != b.size()) return 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (bitsOf(a[i], anyNaN) != bitsOf(b[i], anyNaN)) return long(i);
    return -1;
}

// Line lengths across whole blocks, single packets and the lone outputs that
// follow them in every width; step 1 is a padded row, step n a strip of n
// columns side by side.
TEST(ConvolveLine, EveryWidthIsTheTapByTapSum) {
    const float kernel[5] = {0.5f, -0.25f, 2.0f, 0.125f, 3.0f};  // asymmetric
    for (kest::SimdWidth width : supportedWidths())
        for (int n : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 100})
            for (std::ptrdiff_t step : {std::ptrdiff_t(1), std::ptrdiff_t(n)}) {
                SCOPED_TRACE(testing::Message()
                             << nameOf(width) << ", n " << n << ", step " << step);
                const std::vector<float> src = noise(n + 4 * step, 7u + n);
                std::vector<float> dst(n + 1, 99.0f), expected(n + 1, 99.0f);
                kest::convolveLine(width, kernel, 5, dst.data(), src.data(), n, step);
                for (int i = 0; i < n; ++i) {
                    expected[i] = src[i + 4 * step] * kernel[0];
                    for (int b = 1; b < 5; ++b) expected[i] += src[i + (4 - b) * step] * kernel[b];
                }
                EXPECT_EQ(firstDifference(dst, expected), -1);
            }
}

// Rows then columns, in double, with the two mirror rules spelled out.
std::vector<double> reference(const std::vector<float>& in, int w, int h, const float* K,
                              int size) {
    const int c = size / 2;
    auto mirror = [](int p, int n) { return p < 0 ? -p : p >= n ? 2 * n - 1 - p : p; };
    std::vector<double> rows(in.size()), out(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int b = 0; b < size; ++b) s += K[b] * in[y * w + mirror(x + c - b, w)];
            rows[y * w + x] = s;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int b = 0; b < size; ++b) s += K[b] * rows[mirror(y + c - b, h) * w + x];
            out[y * w + x] = s;
        }
    return out;
}

TEST(Smooth, MatchesADirectSeparableConvolution) {
    const int w = 11, h = 6;  // kernel of 11 taps: just below twice the height
    const std::vector<float> in = noise(w * h, 1u);
    std::vector<float> out(in.size(), 0.0f), same = in;
    ASSERT_EQ(kestSmooth(out.data(), in.data(), w, h, 2, 1.0f), KEST_OK);
    ASSERT_EQ(kestSmooth(same.data(), same.data(), w, h, 2, 1.0f), KEST_OK);
    Kernel k(2, 1.0f);
    const std::vector<double> expected = reference(in, w, h, k.taps, k.size);
    for (int p = 0; p < w * h; ++p) {
        EXPECT_NEAR(out[p], expected[p], 1e-5) << p;
        EXPECT_EQ(same[p], out[p]) << p;
    }
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Noise in [-0.5, 0.5) with `specials` in turn at the first and last pixel,
// the centre and the two other corners, where they reach the mirrored borders.
std::vector<float> imageWith(int w, int h, const std::vector<float>& specials) {
    std::vector<float> image = noise(std::size_t(w) * h, std::uint32_t(w * 131 + h));
    const std::size_t at[] = {0, image.size() - 1, std::size_t(h / 2) * w + w / 2,
                              std::size_t(w) - 1, std::size_t(h - 1) * w};
    for (std::size_t i = 0; i < 5 && !specials.empty(); ++i)
        image[at[i]] = specials[i % specials.size()];
    return image;
}

// Every sum of zeros is a zero whose sign hangs on the order of the sums.
std::vector<float> signedZeros(int w, int h) {
    std::vector<float> image(std::size_t(w) * h, -0.0f);
    for (std::size_t i = 0; i < image.size(); i += 5) image[i] = 0.0f;
    return image;
}

// The separable pass in every width the processor runs, into a second buffer
// and in place, against the library's old loop, bit for bit. Where a NaN
// meets a NaN of other bits, which one a sum keeps is the compiler's choice
// of operand order, in the old loop as much as in the new: only there does a
// NaN match any NaN.
TEST(Smooth, EveryWidthGivesTheBitsOfThePlainLoop) {
    const struct {
        int width, height, order;
        float sigma;
    } sizes[] = {
        {2, 2, 1, 0.3f},     // the smallest image: 3 taps
        {2, 5, 1, 0.3f},     // one column strip narrower than any packet
        {5, 7, 1, 1.0f},     // 7 taps over 5 samples
        {6, 11, 2, 1.0f},    // 11 taps, the width just over half of them
        {129, 4, 1, 1.0f},   // rows of two strips and one column
        {67, 13, 1, 2.0f},   // odd sizes, a strip of 3 columns at the end
        {130, 90, 3, 1.7f},  // order 3
        {90, 97, 2, 20.0f},  // 171 taps, wider than the image
    };
    const struct {
        const char* what;
        std::vector<float> (*image)(int w, int h);
        bool anyNaN;
    } values[] = {
        {"finite", [](int w, int h) { return imageWith(w, h, {}); }, false},
        {"signed zeros", signedZeros, false},
        {"NaN and -0",
         [](int w, int h) {
             return imageWith(w, h, {kNaN, -0.0f});
         },
         false},
        {"infinities, whose sums make another NaN",
         [](int w, int h) {
             return imageWith(w, h, {kInf, -kInf, -0.0f});
         },
         false},
        {"NaNs of different bits",
         [](int w, int h) {
             return imageWith(w, h, {kNaN, kInf, -kInf});
         },
         true},
    };
    for (const auto& size : sizes) {
        Kernel k(size.order, size.sigma);
        ASSERT_EQ(k.status, KEST_OK);
        for (const auto& v : values) {
            SCOPED_TRACE(testing::Message()
                         << size.width << " x " << size.height << ", order " << size.order
                         << ", sigma " << size.sigma << ", " << v.what);
            const std::vector<float> in = v.image(size.width, size.height);
            std::vector<float> expected(in.size());
            plain_smooth::smooth(expected.data(), in.data(), size.width, size.height, k.taps,
                                 k.size);
            for (kest::SimdWidth width : supportedWidths()) {
                SCOPED_TRACE(nameOf(width));
                std::vector<float> out(in.size(), -8.0f), same = in;
                ASSERT_EQ(kest::convolveSeparable(out.data(), in.data(), size.width, size.height,
                                                  k.taps, k.size, width),
                          KEST_OK);
                ASSERT_EQ(kest::convolveSeparable(same.data(), same.data(), size.width, size.height,
                                                  k.taps, k.size, width),
                          KEST_OK);
                EXPECT_EQ(firstDifference(out, expected, v.anyNaN), -1);
                EXPECT_EQ(firstDifference(same, expected, v.anyNaN), -1);
            }
            std::vector<float> exported(in.size());
            ASSERT_EQ(kestSmooth(exported.data(), in.data(), size.width, size.height, size.order,
                                 size.sigma),
                      KEST_OK);
            EXPECT_EQ(firstDifference(exported, expected, v.anyNaN), -1);
        }
    }
}

TEST(Smooth, ConstantImageIsScaledOncePerPass) {
    const float a = 2.5f;
    std::vector<float> image(9 * 7, a);
    ASSERT_EQ(kestSmooth(image.data(), image.data(), 9, 7, 2, 1.0f), KEST_OK);
    Kernel k(2, 1.0f);
    double S = 0;
    for (int i = 0; i < k.size; ++i) S += k.taps[i];
    for (float value : image) EXPECT_NEAR(value, a * S * S, 1e-5);
}

TEST(Smooth, RefusesKernelsTooLargeForTheImageAndLeavesOutAlone) {
    const struct {
        int width, height, status;
    } cases[] = {
        {3, 4, KEST_ERROR_INVALID_ARGUMENT},
        {4, 3, KEST_ERROR_INVALID_ARGUMENT},
        {4, 4, KEST_OK},
        {1, 1, KEST_ERROR_INVALID_ARGUMENT},
        {0, 4, KEST_ERROR_INVALID_ARGUMENT},
        {-4, 4, KEST_ERROR_INVALID_ARGUMENT},
    };
    for (const auto& c : cases) {
        std::vector<float> in(16, 1.0f), out(16, -8.0f);
        EXPECT_EQ(kestSmooth(out.data(), in.data(), c.width, c.height, 1, 1.0f), c.status)
            << c.width << 'x' << c.height;
        if (c.status != KEST_OK) {
            EXPECT_EQ(out, std::vector<float>(16, -8.0f));
        }
    }
    std::vector<float> in(16, 1.0f), out(16, -8.0f);
    EXPECT_EQ(kestSmooth(out.data(), in.data(), 4, 4, 0, 1.0f), KEST_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(kestSmooth(out.data(), in.data(), 4, 4, 1, 0.0f), KEST_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(out, std::vector<float>(16, -8.0f));
}

}  // namespace
