// The kernels the tests build models of, filled by name: the program's
// phase-contrast and DIC defaults with a chosen width, and a caller's PSF.
#ifndef KEST_TESTS_KERNEL_FIXTURES_H
#define KEST_TESTS_KERNEL_FIXTURES_H

#include "kernel.h"

namespace kest_test {

inline kest::PhaseKernel phaseOfSigma(float sigma) {
    kest::PhaseKernel k;
    k.amplitude = 1.0f;
    k.ratio = 0.1f;
    k.sigma = sigma;
    k.sigmaFactor = 1.25f;
    return k;
}

inline kest::DicKernel dicOfAngle(float angleDeg) {
    kest::DicKernel k;
    k.sigma = 1.0f;
    k.angleDeg = angleDeg;
    return k;
}

inline kest::CallerPsf callerPsf(const float* psf, int width, int height, bool negate) {
    kest::CallerPsf k;
    k.psf = psf;
    k.width = width;
    k.height = height;
    k.negate = negate;
    return k;
}

}  // namespace kest_test

#endif
