// The PSF kernel of a restoration model: one value of three kinds, each kind
// with the fields it needs, filled by name. The smoothness kernel is the same
// for all and is not part of it.
#ifndef KEST_KERNEL_H
#define KEST_KERNEL_H

#include <variant>

namespace kest {

// The phase-contrast kernel: an impulse less an airy-like halo.
struct PhaseKernel {
    bool invert = false;
    float amplitude = 0, ratio = 0, sigma = 0, sigmaFactor = 0;
};

// The DIC kernel: a derivative of a Gaussian along the shear angle.
struct DicKernel {
    bool flip = false;  // turned by 180 degrees
    float sigma = 0, angleDeg = 0;
};

// A caller's PSF, width x height taps row-major, normalised by the sum of
// their absolute values and with negate negated.
struct CallerPsf {
    const float* psf = nullptr;
    int width = 0, height = 0;
    bool negate = false;
};

using Kernel = std::variant<PhaseKernel, DicKernel, CallerPsf>;

}  // namespace kest

#endif
