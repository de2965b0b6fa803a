/*
 * Checks arguments before any model is built, so a driver can refuse a call with a status instead
 * of failing partway. The size checks keep width * height and each kernel's tap count within an
 * int, and keep each kernel's half-width below the image side. The kernel checks build or sum the
 * taps at the model's precision T, and refuse an all-zero kernel or a PSF whose magnitude sum or
 * its reciprocal is not finite.
 */
#include "model_limits.h"

#include <climits>
#include <cmath>
#include <cstddef>

#include "psf.h"
#include "vector.h"

namespace kest {

bool imageArgumentsValid(const float* out, const float* in, int width, int height) {
    // Dividing instead of multiplying keeps the test itself from overflowing: for height 46341,
    // INT_MAX / height is 46340, so a 46341 x 46341 image is refused.
    return out && in && width >= 1 && height >= 1 && width <= INT_MAX / height;
}

bool modelFits(int width, int height, int kernelWidth, int kernelHeight) {
    const int smoothnessHalf = 1;
    // A half-width strictly below the side keeps every tap within one fold, and the 3 x 3
    // smoothness kernel alone demands at least 2 x 2 pixels. A 5-tap kernel (half 2) needs a side
    // of 3 or more.
    return kernelWidth >= 1 && kernelHeight >= 1 && kernelWidth / 2 < width &&
           kernelHeight / 2 < height && smoothnessHalf < width && smoothnessHalf < height;
}

bool kernelRadiusFits(int width, int height, int radius) {
    const int maxRadius = 23169;  // (2 * 23169 + 1)^2 taps still fit an int
    // The cap is tested first, so 2 * radius + 1 cannot overflow before modelFits sees it.
    return radius >= 0 && radius <= maxRadius &&
           modelFits(width, height, 2 * radius + 1, 2 * radius + 1);
}

namespace {

template <class T>
bool anyTapNotZero(const VectorT<T>& kernel) {
    for (std::size_t i = 0; i < kernel.size(); ++i)
        if (kernel[i] != 0) return true;  // a NaN tap counts, as in the builders
    return false;
}

}  // namespace

template <class T>
bool phaseKernelHasTap(int radius, bool invert, float amplitude, float ratio, float sigma,
                       float sigmaFactor) {
    const int size = 2 * radius + 1;
    VectorT<T> kernel(static_cast<std::size_t>(size) * size);
    makePhasePsf(kernel.data(), size, radius, invert, amplitude, ratio, sigma, sigmaFactor);
    return anyTapNotZero(kernel);
}

template <class T>
bool dicKernelHasTap(int radius, bool flip, float sigma, float angleDeg) {
    const int size = 2 * radius + 1;
    VectorT<T> kernel(static_cast<std::size_t>(size) * size);
    makeDicPsf(kernel.data(), size, radius, flip, sigma, angleDeg);
    return anyTapNotZero(kernel);
}

template <class T>
bool psfNormalisable(const float* psf, int psfWidth, int psfHeight) {
    if (!psf || psfWidth < 1 || psfHeight < 1) return false;
    const std::size_t n = static_cast<std::size_t>(psfWidth) * static_cast<std::size_t>(psfHeight);
    T sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += std::fabs(static_cast<T>(psf[i]));
    // A zero sum gives an infinite reciprocal and is refused. In float, a sum of 1e-39 is refused
    // too, because its reciprocal exceeds the float range, while double accepts it.
    const T f = T(1) / sum;
    return std::isfinite(sum) && std::isfinite(f);
}

template bool phaseKernelHasTap<float>(int, bool, float, float, float, float);
template bool phaseKernelHasTap<double>(int, bool, float, float, float, float);
template bool dicKernelHasTap<float>(int, bool, float, float);
template bool dicKernelHasTap<double>(int, bool, float, float);
template bool psfNormalisable<float>(const float*, int, int);
template bool psfNormalisable<double>(const float*, int, int);

}  // namespace kest
