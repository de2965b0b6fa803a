// Separable multi-scale smoothing: a one-dimensional kernel, an alternating
// binomial sum of sampled Gaussians of widths sigma * sqrt(i), i = 1..order,
// run along every row and then along every column with mirrored borders.
// Everything is single precision; the kernel and the line buffer are blocks
// of the library's aligned allocator.
#ifndef KEST_SMOOTH_H
#define KEST_SMOOTH_H

#include <cstdint>

namespace kest {

// Orders above this have binomial coefficients beyond 64 bits.
constexpr int kMaxSmoothingOrder = 66;

// Builds the kernel of 2c + 1 taps, c = ceil(3 sqrt(order) sigma), into a
// block that the caller releases with kestFree. Status 3 for an order outside
// 1..kMaxSmoothingOrder, a half-width that is not a positive int with 2c + 1
// an int, or a sigma too small for float to sample; 6 when the block can't
// be had.
int makeSmoothingKernel(float** kernel, int* kernelSize, int order, float sigma);

// C(n, k), exact for every 0 <= k <= n <= kMaxSmoothingOrder.
std::int64_t binomial(int n, int k);

// Rows of in into out, then the columns of out in place. Status 3 when the
// kernel is at least twice the width or the height, 6 when the line buffer
// can't be had; out is untouched then.
int convolveSeparable(float* out, const float* in, int width, int height, const float* kernel,
                      int kernelSize);

// Copies the n samples of src (stride apart) into buffer with kernelSize / 2
// mirrored samples on each side, then convolves them into dst (same stride).
// The start mirrors about the first sample, the end about the line's end:
// a2 a1 | a0 .. a(n-1) | a(n-1) a(n-2).
void padLine(float* dst, const float* src, int n, int stride, const float* kernel, int kernelSize,
             float* buffer);

// dst[i * stride] = sum_b kernel[b] * buffer[i + kernelSize - 1 - b], i < n.
void convolveLine(const float* kernel, int kernelSize, float* dst, const float* buffer, int n,
                  int stride);

}  // namespace kest

#endif
