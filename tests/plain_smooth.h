// Separable smoothing as the library did it before it summed outputs side by
// side: one kernel tap at a time over a whole line, built in the destination
// itself, the columns walked in place at the image's stride. The tests hold
// every width of the library to its bits; the benchmark times it as the
// baseline.
#ifndef KEST_TESTS_PLAIN_SMOOTH_H
#define KEST_TESTS_PLAIN_SMOOTH_H

#include <algorithm>
#include <cstddef>
#include <vector>

namespace plain_smooth {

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

/* dst[i] = sum_b K[b] B[i + ks - 1 - b], built in dst one tap at a time */
inline void convolveLine(const float* kernel, int kernelSize, float* dst, const float* buffer,
                         int n, int stride) {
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

/* a2 a1 | a0 .. a(n-1) | a(n-1) a(n-2), then convolved into dst */
inline void padLine(float* dst, const float* src, int n, int stride, const float* kernel,
                    int kernelSize, float* buffer) {
    const std::ptrdiff_t h = kernelSize / 2, s = stride, m = n;
    for (std::ptrdiff_t k = 0; k < h; ++k) buffer[k] = src[(h - k) * s];
    for (std::ptrdiff_t k = h; k < h + m; ++k) buffer[k] = src[(k - h) * s];
    for (std::ptrdiff_t k = h + m; k < m + 2 * h; ++k) buffer[k] = src[(2 * m + h - k - 1) * s];
    convolveLine(kernel, kernelSize, dst, buffer, n, stride);
}

// Rows of in into out, then the columns of out in place; the kernel must be
// shorter than twice the width and the height.
inline void smooth(float* out, const float* in, int width, int height, const float* kernel,
                   int kernelSize) {
    std::vector<float> buffer(std::size_t(kernelSize) + std::size_t(std::max(width, height)) - 1);
    const std::ptrdiff_t w = width;
    for (std::ptrdiff_t y = 0; y < height; ++y)
        padLine(out + y * w, in + y * w, width, 1, kernel, kernelSize, buffer.data());
    for (std::ptrdiff_t x = 0; x < width; ++x)
        padLine(out + x, out + x, height, width, kernel, kernelSize, buffer.data());
}

}  // namespace plain_smooth

#endif
