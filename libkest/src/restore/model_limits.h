// The limits a restoration's arguments must meet before a model is built:
// the model builders fold a kernel's taps back into the image only once and
// need a tap that is not 0, and they index pixels with int; and the solver
// needs a problem without NaN or infinity, or its first sweep turns the
// estimate into NaN.
#ifndef KEST_MODEL_LIMITS_H
#define KEST_MODEL_LIMITS_H

#include "kernel.h"

namespace kest {

// Both buffers given, width and height at least 1, width * height an int.
bool imageArgumentsValid(const float* out, const float* in, int width, int height);

// Whether a width x height image can take a PSF kernel of kernelWidth x
// kernelHeight taps and the 3 x 3 smoothness kernel within a single fold:
// no kernel may reach past the image by its own size.
bool modelFits(int width, int height, int kernelWidth, int kernelHeight);

// Whether a width x height image can take a generated kernel of the given
// radius: modelFits for side 2 * radius + 1, with a tap count that is an int.
bool kernelRadiusFits(int width, int height, int radius);

// Whether the generated kernel of the given radius, in the builder's
// precision T, has a tap that is not 0 and every tap finite. The radius must
// meet kernelRadiusFits.
template <class T>
bool kernelUsable(int radius, const PhaseKernel& kernel);
template <class T>
bool kernelUsable(int radius, const DicKernel& kernel);

// Whether a caller's PSF can be normalised in precision T: the sum of its
// absolute values and the reciprocal of that sum are both finite (so the PSF
// is not all 0 and holds no infinity or NaN).
template <class T>
bool psfNormalisable(const float* psf, int psfWidth, int psfHeight);

// Whether every pixel of the data is finite; with saturate, pixels at or
// above the threshold count as well, since they are 0 in the data. The
// sizes must meet imageArgumentsValid.
bool dataUsable(const float* in, int width, int height, bool saturate = false, float threshold = 0);

// Whether a caller's starting estimate can be updated: every value finite
// and not negative (values above 1 are limited by the first update).
bool startUsable(const float* out, int width, int height);

// Whether the L1 weight is finite and the reweighting constant not NaN.
bool weightsUsable(double sparsity, double alpha);

}  // namespace kest

#endif
