/*
 * Runs the three whole-image restorations: phase contrast, DIC and a caller-given PSF. Each driver
 * refuses a zero smoothness at once. Then, inside reportingFailures, it derives or takes the
 * kernel, runs the model_limits checks, builds a sparse H and R at precision T, and hands them
 * with the input to solveModel, whose status it returns. Every check only reads, and the checks
 * come before any printing, so a refused call prints nothing and leaves out untouched.
 * std::bad_alloc is a std::exception, so an allocation failure in the checks, the build or the
 * solve is reported through reportException like any other standard exception.
 */
#include "restore.h"

#include <exception>
#include <iostream>

#include "failure_report.h"
#include "linear_system.h"
#include "model.h"
#include "model_limits.h"
#include "psf.h"

namespace kest {

namespace {

// A standard exception ends the call with status 1; any other passes on.
template <class Body>
int reportingFailures(Body body) {
    try {
        // The body's own status, including 3 from a failed check, passes through unchanged.
        return body();
    } catch (const std::exception& e) {
        return reportException(e);
    }
}

}  // namespace

template <class T>
int runPreconditionPhase(float* out, const float* in, int width, int height, int cbInt,
                         bool invert, int maxIter, float tol, float cbDouble, float alpha,
                         float sparsity, float smoothness, float amplitude, float ratio,
                         float sigma, float sigmaFactor, const int* cancel,
                         kestProgressCallback callback) {
    // This is tested before the try, so the refusal never goes through reportingFailures; a NaN
    // smoothness compares unequal to 0 and goes on.
    if (smoothness == 0) return KEST_ERROR_INVALID_ARGUMENT;
    return reportingFailures([&]() -> int {
        // sigma 2 and sigmaFactor 1.5 give trunc(3 + 0.5) = 3, a 7 x 7 kernel, so the image needs
        // at least 4 pixels a side. The radius is never below 1.
        const int r = phasePsfRadius(sigma, sigmaFactor);
        // The short-circuit order matters: the pointers are confirmed before dataUsable reads in,
        // and the radius is bounded before the kernel check allocates (2r + 1)^2 taps.
        if (!imageArgumentsValid(out, in, width, height) || !kernelRadiusFits(width, height, r) ||
            !phaseKernelUsable<T>(r, invert, amplitude, ratio, sigma, sigmaFactor) ||
            !dataUsable(in, width, height) || !weightsUsable(sparsity, alpha))
            return KEST_ERROR_INVALID_ARGUMENT;
        // Passed empty, as the sparse builders expect.
        SparseMatrixT<T> H, R;
        std::cout << "Creating phase contrast linear model..." << std::endl;
        buildPhaseModel(H, R, width, height, invert, smoothness, amplitude, ratio, sigma,
                        sigmaFactor);
        std::cout << "Precomputing matrices..." << std::endl;
        // This driver passes true here, where the PSF driver passes !warmStart, so a phase run
        // never starts from what out already holds.
        return solveModel(H, R, in, out, width, height, true,
                          solverSettings(cbInt, cbDouble, sparsity, alpha, tol, maxIter, cancel,
                                         callback));
    });
}

template <class T>
int runPreconditionDic(float* out, const float* in, int width, int height, int cbInt, bool flip,
                       int maxIter, float tol, float cbDouble, float alpha, float sparsity,
                       float smoothness, float sigma, float angleDeg, const int* cancel,
                       kestProgressCallback callback) {
    if (smoothness == 0) return KEST_ERROR_INVALID_ARGUMENT;
    return reportingFailures([&]() -> int {
        // sigma 1.2 gives trunc(1.7) = 1, a 3 x 3 kernel.
        const int r = dicPsfRadius(sigma);
        if (!imageArgumentsValid(out, in, width, height) || !kernelRadiusFits(width, height, r) ||
            !dicKernelUsable<T>(r, flip, sigma, angleDeg) || !dataUsable(in, width, height) ||
            !weightsUsable(sparsity, alpha))
            return KEST_ERROR_INVALID_ARGUMENT;
        SparseMatrixT<T> H, R;
        std::cout << "Creating DIC linear model..." << std::endl;
        buildDicModel(H, R, width, height, flip, smoothness, sigma, angleDeg);
        std::cout << "Precomputing matrices..." << std::endl;
        // Only this driver substitutes a tolerance of its own: -1 becomes 0.0001, 0 stays 0, while
        // the phase and PSF drivers pass a negative tol on to the solver's default.
        const float dicTol = tol < 0 ? 0.0001f : tol;
        return solveModel(H, R, in, out, width, height, true,
                          solverSettings(cbInt, cbDouble, sparsity, alpha, dicTol, maxIter,
                                         cancel, callback));
    });
}

template <class T>
int runPreconditionWithPsf(float* out, const float* in, int width, int height, int cbInt,
                           const float* psf, int psfWidth, int psfHeight, bool warmStart,
                           bool negatePsf, int maxIter, float tol, float cbDouble, float alpha,
                           float sparsity, float smoothness, const int* cancel,
                           kestProgressCallback callback) {
    if (smoothness == 0 || !out || !in || !psf) return KEST_ERROR_INVALID_ARGUMENT;
    return reportingFailures([&]() -> int {
        // modelFits refuses a non-positive or oversized PSF side before psfNormalisable sums its
        // psfWidth * psfHeight values.
        if (!imageArgumentsValid(out, in, width, height) ||
            !modelFits(width, height, psfWidth, psfHeight) ||
            !psfNormalisable<T>(psf, psfWidth, psfHeight) || !dataUsable(in, width, height) ||
            (warmStart && !startUsable(out, width, height)) || !weightsUsable(sparsity, alpha))
            return KEST_ERROR_INVALID_ARGUMENT;
        SparseMatrixT<T> H, R;
        std::cout << "Creating linear model from PSF..." << std::endl;
        buildPsfModel(H, R, psf, psfWidth, psfHeight, width, height, negatePsf, smoothness);
        std::cout << "Precomputing matrices..." << std::endl;
        return solveModel(H, R, in, out, width, height, !warmStart,
                          solverSettings(cbInt, cbDouble, sparsity, alpha, tol, maxIter, cancel,
                                         callback));
    });
}

// Both precisions of each whole-image driver are instantiated here, because restore.h leaves T
// open.
template int runPreconditionPhase<float>(float*, const float*, int, int, int, bool, int, float,
                                         float, float, float, float, float, float, float, float,
                                         const int*, kestProgressCallback);
template int runPreconditionPhase<double>(float*, const float*, int, int, int, bool, int, float,
                                          float, float, float, float, float, float, float, float,
                                          const int*, kestProgressCallback);
template int runPreconditionDic<float>(float*, const float*, int, int, int, bool, int, float,
                                       float, float, float, float, float, float, const int*,
                                       kestProgressCallback);
template int runPreconditionDic<double>(float*, const float*, int, int, int, bool, int, float,
                                        float, float, float, float, float, float, const int*,
                                        kestProgressCallback);
template int runPreconditionWithPsf<float>(float*, const float*, int, int, int, const float*, int,
                                           int, bool, bool, int, float, float, float, float,
                                           float, const int*, kestProgressCallback);
template int runPreconditionWithPsf<double>(float*, const float*, int, int, int, const float*,
                                            int, int, bool, bool, int, float, float, float, float,
                                            float, const int*, kestProgressCallback);

}  // namespace kest
