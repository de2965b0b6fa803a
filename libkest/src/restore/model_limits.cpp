/*
 * Checks a restoration's arguments before any model is built: buffers present and a pixel count
 * that fits an int, kernels that fit the image, generated kernels that are built once to test
 * their taps, a normalisable caller PSF, and finite data, start and weights. The driver chains
 * these with &&, so the scans over in and out run only after imageArgumentsValid has passed.
 */
#include "model_limits.h"

#include <climits>
#include <cmath>
#include <cstddef>

#include "psf.h"
#include "vector.h"

namespace kest {

bool imageArgumentsValid(const float* out, const float* in, int width, int height) {
    // Dividing rather than multiplying keeps the test itself from overflowing, and height >= 1
    // comes first, so the division never sees 0; with height 2, width may reach 1073741823.
    return out && in && width >= 1 && height >= 1 && width <= INT_MAX / height;
}

bool modelFits(int width, int height, int kernelWidth, int kernelHeight) {
    const int smoothnessHalf = 1;
    // Each half-kernel must be smaller than the image: width 5 takes a 9-wide kernel (4 < 5) but
    // not an 11-wide one (5 < 5 fails); the 3 x 3 smoothness kernel needs both sides at least 2.
    return kernelWidth >= 1 && kernelHeight >= 1 && kernelWidth / 2 < width &&
           kernelHeight / 2 < height && smoothnessHalf < width && smoothnessHalf < height;
}

bool kernelRadiusFits(int width, int height, int radius) {
    const int maxRadius = 23169;  // (2 * 23169 + 1)^2 taps still fit an int
    // The radius is tested before modelFits, so 2 * radius + 1 cannot overflow.
    return radius >= 0 && radius <= maxRadius &&
           modelFits(width, height, 2 * radius + 1, 2 * radius + 1);
}

namespace {

template <class T>
bool usable(const VectorT<T>& kernel) {
    bool tap = false;
    for (std::size_t i = 0; i < kernel.size(); ++i) {
        if (!std::isfinite(kernel[i])) return false;
        tap = tap || kernel[i] != 0;
    }
    // False for an all-zero kernel and for an empty one.
    return tap;
}

std::size_t pixels(int width, int height) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

}  // namespace

template <class T>
bool kernelUsable(int radius, const PhaseKernel& k) {
    const int size = 2 * radius + 1;
    VectorT<T> kernel(static_cast<std::size_t>(size) * size);
    makePhasePsf(kernel.data(), size, radius, k.invert, k.amplitude, k.ratio, k.sigma,
                 k.sigmaFactor);
    return usable(kernel);
}

template <class T>
bool kernelUsable(int radius, const DicKernel& k) {
    const int size = 2 * radius + 1;
    VectorT<T> kernel(static_cast<std::size_t>(size) * size);
    makeDicPsf(kernel.data(), size, radius, k.flip, k.sigma, k.angleDeg);
    return usable(kernel);
}

template <class T>
bool psfNormalisable(const float* psf, int psfWidth, int psfHeight) {
    if (!psf || psfWidth < 1 || psfHeight < 1) return false;
    const std::size_t n = static_cast<std::size_t>(psfWidth) * static_cast<std::size_t>(psfHeight);
    T sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += std::fabs(static_cast<T>(psf[i]));
    // The sum is taken in T, so large floats may overflow it in float yet pass in double; a sum of
    // 0 makes f infinite.
    const T f = T(1) / sum;
    return std::isfinite(sum) && std::isfinite(f);
}

bool dataUsable(const float* in, int width, int height, bool saturate, float threshold) {
    const std::size_t n = pixels(width, height);
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(in[i]) && !(saturate && in[i] >= threshold)) return false;
    return true;
}

bool startUsable(const float* out, int width, int height) {
    const std::size_t n = pixels(width, height);
    for (std::size_t i = 0; i < n; ++i)
        if (!(out[i] >= 0 && std::isfinite(out[i]))) return false;
    return true;
}

bool weightsUsable(double sparsity, double alpha) {
    // alpha may be infinite; only NaN is rejected.
    return std::isfinite(sparsity) && !std::isnan(alpha);
}

template bool kernelUsable<float>(int, const PhaseKernel&);
template bool kernelUsable<double>(int, const PhaseKernel&);
template bool kernelUsable<float>(int, const DicKernel&);
template bool kernelUsable<double>(int, const DicKernel&);
template bool psfNormalisable<float>(const float*, int, int);
template bool psfNormalisable<double>(const float*, int, int);

}  // namespace kest
