// Multi-scale smoothing: kernel, binomials, line padding and convolution,
// and the whole separable pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "libkest.h"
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
        {0, 1}, {-1, 1}, {1, 0}, {1, -2}, {1, nan}, {1, inf},
        {67, 1},     // binomial coefficients beyond 64 bits
        {1, 1e9f},   // half-width beyond int
        {1, 5e8f},   // 2 c + 1 beyond int
        {1, 1e-30f}, // too narrow for float to sample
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
        {0, 0, 1}, {5, 0, 1}, {5, 5, 1}, {1, 1, 1}, {12, 6, 924}, {13, 6, 1716},
        {30, 15, 155117520}, {40, 20, 137846528820}, {66, 1, 66},
        {66, 33, 7219428434016265740}, {66, 65, 66},
    };
    for (const auto& c : cases) EXPECT_EQ(kest::binomial(c.n, c.k), c.value) << c.n << ' ' << c.k;
}

TEST(PadLine, MirrorsAboutTheFirstSampleAndAboutTheLineEnd) {
    const float kernel[7] = {0, 0, 0, 1, 0, 0, 0};
    // Row of 5 samples, then the same samples as a column with stride 3.
    const float row[5] = {10, 11, 12, 13, 14};
    float column[15] = {};
    for (int i = 0; i < 5; ++i) column[3 * i + 1] = row[i];
    const std::vector<float> padded = {13, 12, 11, 10, 11, 12, 13, 14, 14, 13, 12};

    std::vector<float> buffer(11, -1.0f);
    float dst[5];
    kest::padLine(dst, row, 5, 1, kernel, 7, buffer.data());
    EXPECT_EQ(buffer, padded);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(dst[i], row[i]);

    std::fill(buffer.begin(), buffer.end(), -1.0f);
    kest::padLine(column + 1, column + 1, 5, 3, kernel, 7, buffer.data());
    EXPECT_EQ(buffer, padded);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(column[3 * i + 1], row[i]);
    EXPECT_EQ(column[0], 0.0f);
    EXPECT_EQ(column[2], 0.0f);
}

TEST(ConvolveLine, IsATrueConvolutionForEveryLineLength) {
    const float kernel[5] = {0.5f, -0.25f, 2.0f, 0.125f, 3.0f};  // asymmetric
    for (int stride : {1, 3}) {
        for (int n = 1; n <= 9; ++n) {
            SCOPED_TRACE(testing::Message() << "n " << n << " stride " << stride);
            const std::vector<float> buffer = noise(n + 4, 7u + n);
            std::vector<float> dst(static_cast<std::size_t>(n) * stride, 99.0f);
            kest::convolveLine(kernel, 5, dst.data(), buffer.data(), n, stride);
            for (int i = 0; i < n; ++i) {
                // Same float operations in the same order, tap by tap.
                float expected = buffer[i + 4] * kernel[0];
                for (int b = 1; b < 5; ++b) expected += buffer[i + 4 - b] * kernel[b];
                EXPECT_EQ(dst[static_cast<std::size_t>(i) * stride], expected) << i;
                for (int g = 1; g < stride; ++g)
                    EXPECT_EQ(dst[static_cast<std::size_t>(i) * stride + g], 99.0f);
            }
        }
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
        {3, 4, KEST_ERROR_INVALID_ARGUMENT}, {4, 3, KEST_ERROR_INVALID_ARGUMENT},
        {4, 4, KEST_OK}, {0, 4, KEST_ERROR_INVALID_ARGUMENT},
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
