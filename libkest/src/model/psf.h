// Phase-contrast and DIC point spread functions: radius rules and kernel
// generators. A kernel is square, side size = 2 * radius + 1, row-major,
// centre at (radius, radius).
#ifndef KEST_PSF_H
#define KEST_PSF_H

namespace kest {

int phasePsfRadius(float sigma, float sigmaFactor);
int dicPsfRadius(float sigma);

// amplitude * (G(sigma) - ratio * G(sigma * sigmaFactor)) - delta, negated
// when inverted. Throws std::bad_alloc when its scratch kernel can't be had.
void makePhasePsf(float* kernel, int size, int radius, bool invert, float amplitude, float ratio,
                  float sigma, float sigmaFactor);
void makePhasePsf(double* kernel, int size, int radius, bool invert, float amplitude, float ratio,
                  float sigma, float sigmaFactor);

// Negated derivative of a Gaussian along the shear direction, |taps| summing to 1.
void makeDicPsf(float* kernel, int size, int radius, bool flip, float sigma, float angleDeg);
void makeDicPsf(double* kernel, int size, int radius, bool flip, float sigma, float angleDeg);

}  // namespace kest

#endif
