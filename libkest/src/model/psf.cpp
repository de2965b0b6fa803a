#include "psf.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <new>

#include "libkest.h"
#include "vector.h"

namespace kest {

namespace {

// Largest radius whose kernel, (2r + 1)^2 values, still counts in an int.
constexpr int kMaxRadius = 23169;

/* r = trunc(v), at least 1 */
int truncatedRadius(double v) {
    if (!(v >= 1)) return 1;  // NaN too
    // Beyond int, the largest int: a radius no image can hold, rather than
    // a wrapped one that might look usable.
    if (v >= 2147483648.0) return INT_MAX;
    return static_cast<int>(v);
}

/* g(x, y) = exp(-(x^2 + y^2) / (2 sigma^2)) / sum, or the unit impulse for sigma <= 0.
   1 / sigma is a float quotient in both precisions. */
template <class T>
void makeGaussian(VectorBaseT<T>& g, int size, int radius, float sigma) {
    if (sigma <= 0) {
        g.fill(0);
        g[static_cast<std::size_t>(radius) * size + radius] = 1;
        return;
    }
    const T inv = 1.0f / sigma;
    T sum = 0;
    for (int i = 0; i < size; ++i) {
        const T v = static_cast<T>(i - radius) * inv;
        for (int j = 0; j < size; ++j) {
            const T u = static_cast<T>(j - radius) * inv;
            const T e = std::exp(T(-0.5) * (u * u + v * v));
            g[static_cast<std::size_t>(i) * size + j] = e;
            sum += e;
        }
    }
    if (sum != 0) g /= sum;
}

/* K = a (G(sigma) - ratio G(sigma sigmaFactor)) - delta, a = amplitude;
   K = -a (...) + delta when inverted */
template <class T>
void makePhase(T* kernel, int size, int radius, bool invert, float amplitude, float ratio,
               float sigma, float sigmaFactor) {
    const std::size_t n = static_cast<std::size_t>(size) * size;
    // The scratch kernel comes first, so a failed allocation leaves the
    // caller's buffer as it was.
    VectorT<T> vtemp(n);
    VectorRefT<T> vdata(kernel, n);
    const float sigma2 = sigma * sigmaFactor;
    makeGaussian(vdata, size, radius, sigma);
    makeGaussian(vtemp, size, radius, sigma2);
    const T wr = ratio;
    for (std::size_t m = 0; m < n; ++m) vdata[m] = vdata[m] - wr * vtemp[m];
    const T a = invert ? -amplitude : amplitude;
    for (std::size_t m = 0; m < n; ++m) vdata[m] *= a;
    vdata[static_cast<std::size_t>(radius) * size + radius] += invert ? 1 : -1;
}

/* K(x, y) = -g (u cos(theta) + v sin(theta)), u = x / sigma, v = y / sigma,
   g = exp(-(u^2 + v^2) / 2), scaled so that sum |K| = 1. theta is formed in
   double and rounded to T; the flip adds T's pi. */
template <class T>
void makeDic(T* kernel, int size, int radius, bool flip, float sigma, float angleDeg) {
    const double pi = 3.141592653589793;
    T theta = static_cast<T>(angleDeg * pi / 180);
    if (flip) theta += static_cast<T>(pi);
    const T c = std::cos(theta), s = std::sin(theta);
    const T scale = sigma == 0 ? 1.0f : 1.0f / sigma;
    T sum = 0;
    for (int i = 0; i < size; ++i) {
        const T v = static_cast<T>(i - radius) * scale;
        for (int j = 0; j < size; ++j) {
            const T u = static_cast<T>(j - radius) * scale;
            const T g = std::exp(T(-0.5) * (u * u + v * v));
            const T k = c * (-u * g) + s * (-v * g);
            kernel[static_cast<std::size_t>(i) * size + j] = k;
            sum += std::fabs(k);
        }
    }
    // All taps underflowed: nothing to scale, the kernel stays zero.
    if (!(sum > 0)) return;
    const T inv = 1 / sum;
    const std::size_t n = static_cast<std::size_t>(size) * size;
    for (std::size_t m = 0; m < n; ++m) kernel[m] *= inv;
}

bool validRadius(int radius) { return radius >= 0 && radius <= kMaxRadius; }

}  // namespace

int phasePsfRadius(float sigma, float sigmaFactor) {
    const float s = sigmaFactor > 1 ? sigma * sigmaFactor : sigma;
    return truncatedRadius(s + 0.5f);
}

int dicPsfRadius(float sigma) { return truncatedRadius(static_cast<double>(sigma) + 0.5); }

void makePhasePsf(float* kernel, int size, int radius, bool invert, float amplitude, float ratio,
                  float sigma, float sigmaFactor) {
    makePhase(kernel, size, radius, invert, amplitude, ratio, sigma, sigmaFactor);
}

void makePhasePsf(double* kernel, int size, int radius, bool invert, float amplitude, float ratio,
                  float sigma, float sigmaFactor) {
    makePhase(kernel, size, radius, invert, amplitude, ratio, sigma, sigmaFactor);
}

void makeDicPsf(float* kernel, int size, int radius, bool flip, float sigma, float angleDeg) {
    makeDic(kernel, size, radius, flip, sigma, angleDeg);
}

void makeDicPsf(double* kernel, int size, int radius, bool flip, float sigma, float angleDeg) {
    makeDic(kernel, size, radius, flip, sigma, angleDeg);
}

}  // namespace kest

extern "C" {

KEST_API int kestGetPhasePsfRadius(int* radius, float sigma, float sigmaFactor) {
    if (!radius) return KEST_ERROR_INVALID_ARGUMENT;
    *radius = kest::phasePsfRadius(sigma, sigmaFactor);
    return KEST_OK;
}

KEST_API int kestGetPhasePsf(float* psf, int radius, bool invert, float amplitude, float ratio,
                             float sigma, float sigmaFactor) {
    if (!psf || !kest::validRadius(radius)) return KEST_ERROR_INVALID_ARGUMENT;
    try {
        kest::makePhasePsf(psf, 2 * radius + 1, radius, invert, amplitude, ratio, sigma,
                           sigmaFactor);
    } catch (const std::bad_alloc&) {
        return KEST_ERROR_OUT_OF_MEMORY;
    } catch (...) {
        return KEST_ERROR_GENERIC;
    }
    return KEST_OK;
}

KEST_API int kestGetDicPsfRadius(int* radius, float sigma) {
    if (!radius) return KEST_ERROR_INVALID_ARGUMENT;
    *radius = kest::dicPsfRadius(sigma);
    return KEST_OK;
}

KEST_API int kestGetDicPsf(float* psf, int radius, bool flip, float sigma, float angleDeg) {
    if (!psf || !kest::validRadius(radius)) return KEST_ERROR_INVALID_ARGUMENT;
    kest::makeDicPsf(psf, 2 * radius + 1, radius, flip, sigma, angleDeg);
    return KEST_OK;
}

}  // extern "C"
