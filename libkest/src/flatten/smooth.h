// Separable multi-scale smoothing: a one-dimensional kernel, an alternating
// binomial sum of sampled Gaussians of widths sigma * sqrt(i), i = 1..order,
// run along every row and then along every column with mirrored borders.
// Everything is single precision; the kernel and the line buffer are blocks
// of the library's aligned allocator. Many outputs are summed side by side,
// each in its own chain of additions in tap order, so every width gives the
// bits of the plain one-output-at-a-time loop.
#ifndef KEST_SMOOTH_H
#define KEST_SMOOTH_H

#include <cstddef>
#include <cstdint>

#include "simd.h"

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

// Rows of in into out, then the columns of out in place, in the given width,
// which the processor must support. Status 3 when the kernel is at least
// twice the width or the height, 6 when the line buffer can't be had; out is
// untouched then.
int convolveSeparable(float* out, const float* in, int width, int height, const float* kernel,
                      int kernelSize, SimdWidth simd);

// Copies the n samples of src (stride apart) into buffer with h mirrored
// samples on each side; a sample is `lanes` adjacent floats, so that a strip
// of columns is padded as one. The start mirrors about the first sample, the
// end about the line's end: a2 a1 | a0 .. a(n-1) | a(n-1) a(n-2).
void padLine(float* buffer, const float* src, int n, std::ptrdiff_t stride, int h,
             std::ptrdiff_t lanes);

// dst[i] = sum_b kernel[b] * src[i + (kernelSize - 1 - b) * step], i < n: step 1
// for a padded line, step `lanes` for a padded strip.
void convolveLine(SimdWidth width, const float* kernel, int kernelSize, float* dst,
                  const float* src, std::ptrdiff_t n, std::ptrdiff_t step);

}  // namespace kest

#endif
