#include "smooth.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>

#include "libkest.h"

namespace kest {

namespace {

// f(i) for i = 0..n-1, in blocks of four while i + 4 < n, then singly.
template <class F>
inline void forEachSample(std::ptrdiff_t n, F f) {
    std::ptrdiff_t i = 0;
    for (; i + 4 < n; i += 4) {
        f(i);
        f(i + 1);
        f(i + 2);
        f(i + 3);
    }
    for (; i < n; ++i) f(i);
}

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

/* dst[i] = sum_b K[b] B[i + ks - 1 - b], built in dst one tap at a time */
void convolveLine(const float* kernel, int kernelSize, float* dst, const float* buffer, int n,
                  int stride) {
    const std::ptrdiff_t s = stride;
    const float* B = buffer + kernelSize - 1;
    const float k0 = kernel[0];
    forEachSample(n, [&](std::ptrdiff_t i) { dst[i * s] = B[i] * k0; });
    for (int b = 1; b < kernelSize; ++b) {
        const float kb = kernel[b];
        const float* Bb = B - b;
        forEachSample(n, [&](std::ptrdiff_t i) { dst[i * s] += Bb[i] * kb; });
    }
}

void padLine(float* dst, const float* src, int n, int stride, const float* kernel, int kernelSize,
             float* buffer) {
    const std::ptrdiff_t h = kernelSize / 2, s = stride, m = n;
    for (std::ptrdiff_t k = 0; k < h; ++k) buffer[k] = src[(h - k) * s];
    for (std::ptrdiff_t k = h; k < h + m; ++k) buffer[k] = src[(k - h) * s];
    for (std::ptrdiff_t k = h + m; k < m + 2 * h; ++k) buffer[k] = src[(2 * m + h - k - 1) * s];
    convolveLine(kernel, kernelSize, dst, buffer, n, stride);
}

// The rows go straight into out, so the column pass runs in place; each line
// is copied into the buffer before its results are written, which also makes
// in == out safe.
int convolveSeparable(float* out, const float* in, int width, int height, const float* kernel,
                      int kernelSize) {
    if (kernelSize >= 2 * std::int64_t(width) || kernelSize >= 2 * std::int64_t(height))
        return KEST_ERROR_INVALID_ARGUMENT;
    const std::size_t length = std::size_t(kernelSize) + std::size_t(std::max(width, height)) - 1;
    float* buffer = static_cast<float*>(kestCalloc(length, sizeof(float)));
    if (!buffer) return KEST_ERROR_OUT_OF_MEMORY;
    const std::ptrdiff_t w = width;
    for (std::ptrdiff_t y = 0; y < height; ++y)
        padLine(out + y * w, in + y * w, width, 1, kernel, kernelSize, buffer);
    for (std::ptrdiff_t x = 0; x < width; ++x)
        padLine(out + x, out + x, height, width, kernel, kernelSize, buffer);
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
        status = kest::convolveSeparable(out, in, width, height, kernel, kernelSize);
        kestFree(kernel);
    }
    return status;
}

}  // extern "C"
