// One restoration as the exports hand it inward, and the driver that does
// it: build the model of the image, form the quadratic program, solve it
// into the caller's out buffer, with an optional tiled first pass whose
// result starts the whole-image solve.
//
// The driver returns a status: 0 after the solve (converged, at maxIter or
// cancelled), 3 for arguments no model can be built for or no finite
// problem made of (nothing is printed or written then: see model_limits.h),
// 7 when the solve still ended with a value that is not finite, 1 after a
// standard exception ("Exception: " and its text on standard error); a
// request from a tiled export reports a failed allocation as 6 with "Could
// not allocate memory.". Other exceptions pass through.
#ifndef KEST_RESTORATION_H
#define KEST_RESTORATION_H

#include <optional>

#include "kernel.h"
#include "libkest.h"
#include "solver_settings.h"

namespace kest {

// The kernels the exports hand inward, from their arguments in the exports'
// order.
Kernel phaseKernel(bool invert, float amplitude, float ratio, float sigma, float sigmaFactor);
Kernel dicKernel(bool flip, float sigma, float angleDeg);
Kernel callerKernel(const float* psf, int psfWidth, int psfHeight, bool negatePsf);

struct Tiles {
    int width = 0, height = 0;
};

// Filled by name.
struct Restoration {
    float* out = nullptr;  // the result and, with warmStart, the starting estimate
    const float* in = nullptr;
    int width = 0, height = 0;
    Kernel kernel;
    float smoothness = 0;  // weight of the smoothness kernel; also the DIC tiles' blur width
    // As the caller gave them: tol and maxIter may ask for the defaults;
    // the driver sets what reaches the callback and the printing.
    SolverSettings solver;
    // Given by the tiled exports: the size of the tiles of the first pass,
    // which runs when both sides are positive and fit the image and there
    // is no warm start. Such a request also reports a failed allocation as
    // 6 and has its own default tolerance for the whole-image solve.
    std::optional<Tiles> tiles{};
    // Given by the tiled phase exports, whose data is then the driver's own
    // copy of the input. With the kernel not inverted, input pixels at or
    // above a threshold that is not negative are 0 in that data and,
    // without a warm start, start and stay at 0.
    std::optional<float> threshold{};
    bool warmStart = false;  // out holds the starting estimate
};

/* the caller's solver arguments, in the exports' order, widened to the
   solver's double, with progress printed and reported */
SolverSettings solverSettings(int cbInt, int maxIter, float tol, float cbDouble, float alpha,
                              float sparsity, const int* cancel, kestProgressCallback callback);

// T is the element type of the model and system matrices (float or
// double); the image solved for is always the caller's float buffer.
template <class T>
int restore(const Restoration& r);

}  // namespace kest

#endif
