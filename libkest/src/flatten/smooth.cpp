#include "smooth.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <utility>

#include "libkest.h"

namespace kest {

namespace {

// Columns the column pass smooths side by side: a multiple of every block
// below, and few enough that a strip's padded lines stay in the level-2 cache
// while all its rows are summed.
constexpr std::ptrdiff_t kStripColumns = 64;

// Independent sums a block keeps in registers, so that one addition's latency
// hides behind the others.
constexpr int kChains = 4;

// N floats side by side, loaded from and stored to any float's address.
template <int N>
struct Lanes {
    typedef float V __attribute__((vector_size(4 * N), aligned(4), may_alias));
};
template <>
struct Lanes<1> {
    typedef float V;
};

/* dst[j] = sum_{b=0..ks-1} K[b] src[j + (ks-1-b) step], j < G N: each lane is
   one output's own chain, every product rounded before it is added, b rising,
   which gives the bits of the plain loop; the G packets are spelled out so
   that they stay in registers */
template <int N, std::size_t... g>
KEST_INLINE void convolveBlock(const float* K, int ks, float* dst, const float* src,
                               std::ptrdiff_t step, std::index_sequence<g...>) {
    using V = typename Lanes<N>::V;
    auto at = [](const float* q) -> const V* { return reinterpret_cast<const V*>(q); };
    const float* p = src + (ks - 1) * step;
    V acc[] = {*at(p + g * N) * K[0]...};
    for (int b = 1; b < ks; ++b) {
        p -= step;
        const float kb = K[b];
        ((acc[g] = *at(p + g * N) * kb + acc[g]), ...);
    }
    ((*reinterpret_cast<V*>(dst + g * N) = acc[g]), ...);
}

template <int N>
KEST_INLINE void convolveLanes(const float* K, int ks, float* dst, const float* src,
                               std::ptrdiff_t n, std::ptrdiff_t step) {
    std::ptrdiff_t i = 0;
    for (; i + kChains * N <= n; i += kChains * N)
        convolveBlock<N>(K, ks, dst + i, src + i, step, std::make_index_sequence<kChains>());
    for (; i + N <= n; i += N)
        convolveBlock<N>(K, ks, dst + i, src + i, step, std::index_sequence<0>());
    for (; i < n; ++i) convolveBlock<1>(K, ks, dst + i, src + i, step, std::index_sequence<0>());
}

namespace portable {
void convolve(const float* K, int ks, float* dst, const float* src, std::ptrdiff_t n,
              std::ptrdiff_t step) {
    convolveLanes<4>(K, ks, dst, src, n, step);
}
}  // namespace portable

#ifdef KEST_X86_KERNELS
namespace avx2 {
KEST_AVX2 void convolve(const float* K, int ks, float* dst, const float* src, std::ptrdiff_t n,
                        std::ptrdiff_t step) {
    convolveLanes<8>(K, ks, dst, src, n, step);
}
}  // namespace avx2

namespace avx512 {
KEST_AVX512 void convolve(const float* K, int ks, float* dst, const float* src, std::ptrdiff_t n,
                          std::ptrdiff_t step) {
    convolveLanes<16>(K, ks, dst, src, n, step);
}
}  // namespace avx512
#endif

bool allFinite(const float* x, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

}  // namespace

/* C(n, k) = prod_{i=1..k} (n - k + i) / i; each step divides out the common
   factor first, so no intermediate exceeds the result */
std::int64_t binomial(int n, int k) {
    assert(k <= n);
    k = std::min(k, n - k);
    std::int64_t c = 1;
    for (int i = 1; i <= k; ++i) {
        const std::int64_t g = std::gcd(c, std::int64_t(i));
        c = (c / g) * ((n - k + i) / (i / g));
    }
    return c;
}

/* K[c + k] = sum_{i=1..order} (-1)^(i+1) C(order, i) exp(-k^2 / (2 s_i^2)) / (sqrt(2 pi) s_i),
   s_i = sqrt(i) sigma, summed in float in the order i = 1, 2, ... */
int makeSmoothingKernel(float** kernel, int* kernelSize, int order, float sigma) {
    if (order < 1 || order > kMaxSmoothingOrder) return KEST_ERROR_INVALID_ARGUMENT;
    const float extent = 3 * std::sqrt(static_cast<float>(order)) * sigma;
    const double halfWidth = std::ceil(static_cast<double>(extent));
    if (!(halfWidth >= 1 && halfWidth <= (INT_MAX - 1) / 2)) return KEST_ERROR_INVALID_ARGUMENT;
    const int c = static_cast<int>(halfWidth), size = 2 * c + 1;
    float* K = static_cast<float*>(kestCalloc(static_cast<std::size_t>(size), sizeof(float)));
    if (!K) return KEST_ERROR_OUT_OF_MEMORY;
    const float r = static_cast<float>(std::sqrt(2 * std::acos(-1.0)));
    for (int i = 1; i <= order; ++i) {
        const float s = std::sqrt(static_cast<float>(i)) * sigma;
        const float m = static_cast<float>(binomial(order, i)) / (r * s);
        const float q = static_cast<float>(-0.5 / static_cast<double>(s * s));
        for (int k = -c; k <= c; ++k) {
            const float e = std::exp(static_cast<float>(std::int64_t(k) * k) * q);
            if (i % 2)
                K[k + c] += m * e;
            else
                K[k + c] -= m * e;
        }
    }
    // A sigma too small for float leaves 0 * infinity in the centre tap.
    if (!allFinite(K, size)) {
        kestFree(K);
        return KEST_ERROR_INVALID_ARGUMENT;
    }
    *kernel = K;
    *kernelSize = size;
    return KEST_OK;
}

void convolveLine(SimdWidth width, const float* kernel, int kernelSize, float* dst,
                  const float* src, std::ptrdiff_t n, std::ptrdiff_t step) {
    KEST_IN_WIDTH(width, kernels::convolve(kernel, kernelSize, dst, src, n, step));
}

/* position p of a line of n samples reads sample p, -p before the start and
   2n - 1 - p past the end; position p lands in buffer[(p + h) lanes] */
void padLine(float* buffer, const float* src, int n, std::ptrdiff_t stride, int h,
             std::ptrdiff_t lanes) {
    const std::ptrdiff_t m = n;
    auto put = [&](std::ptrdiff_t p, std::ptrdiff_t sample) {
        std::copy_n(src + sample * stride, lanes, buffer + (p + h) * lanes);
    };
    for (std::ptrdiff_t p = -h; p < 0; ++p) put(p, -p);
    for (std::ptrdiff_t p = 0; p < m; ++p) put(p, p);
    for (std::ptrdiff_t p = m; p < m + h; ++p) put(p, 2 * m - 1 - p);
}

// The rows go straight into out, so the column pass runs in place, a strip of
// columns at a time; a line or strip is copied into the buffer before its
// results are written, which also makes in == out safe.
int convolveSeparable(float* out, const float* in, int width, int height, const float* kernel,
                      int kernelSize, SimdWidth simd) {
    if (kernelSize >= 2 * std::int64_t(width) || kernelSize >= 2 * std::int64_t(height))
        return KEST_ERROR_INVALID_ARGUMENT;
    const int h = kernelSize / 2;
    const std::ptrdiff_t w = width;
    const std::ptrdiff_t strip = std::min(kStripColumns, w);
    const std::uint64_t length =
        std::max(std::uint64_t(kernelSize) + std::uint64_t(width) - 1,
                 std::uint64_t(strip) * (std::uint64_t(kernelSize) + std::uint64_t(height) - 1));
    if (length > SIZE_MAX / sizeof(float)) return KEST_ERROR_OUT_OF_MEMORY;
    float* buffer = static_cast<float*>(kestCalloc(std::size_t(length), sizeof(float)));
    if (!buffer) return KEST_ERROR_OUT_OF_MEMORY;
    for (std::ptrdiff_t y = 0; y < height; ++y) {
        padLine(buffer, in + y * w, width, 1, h, 1);
        convolveLine(simd, kernel, kernelSize, out + y * w, buffer, w, 1);
    }
    for (std::ptrdiff_t x = 0; x < w; x += strip) {
        const std::ptrdiff_t lanes = std::min(strip, w - x);
        padLine(buffer, out + x, height, w, h, lanes);
        for (std::ptrdiff_t y = 0; y < height; ++y)
            convolveLine(simd, kernel, kernelSize, out + y * w + x, buffer + y * lanes, lanes,
                         lanes);
    }
    kestFree(buffer);
    return KEST_OK;
}

}  // namespace kest

extern "C" {

KEST_API int kestSmooth(float* out, const float* in, int width, int height, int order,
                        float sigma) {
    if (!out || !in) return KEST_ERROR_INVALID_ARGUMENT;
    float* kernel = nullptr;
    int kernelSize = 0;
    int status = kest::makeSmoothingKernel(&kernel, &kernelSize, order, sigma);
    if (status == KEST_OK) {
        status =
            kest::convolveSeparable(out, in, width, height, kernel, kernelSize, kest::widestSimd());
        kestFree(kernel);
    }
    return status;
}

}  // extern "C"
