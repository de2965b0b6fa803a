// The restoration drivers behind the ten restoration exports. Each builds
// the model of its modality, forms the quadratic program and solves it into
// the caller's out buffer, printing its progress on standard output. They
// return a status: 0 after the solve (converged, at maxIter or cancelled),
// 3 for arguments no model can be built for or no finite problem made of
// (nothing is printed or written then: see model_limits.h), 7 when the solve
// still ended with a value that is not finite, 1 after a standard exception
// ("Exception: " and its text on standard error); the tiled drivers report a
// failed allocation as 6 with "Could not allocate memory.". Other exceptions
// pass through.
//
// T is the element type of the model and system matrices (float or double);
// the image solved for is always the caller's float buffer.
#ifndef KEST_RESTORE_H
#define KEST_RESTORE_H

#include "libkest.h"

namespace kest {

template <class T>
int runPreconditionPhase(float* out, const float* in, int width, int height, int cbInt,
                         bool invert, int maxIter, float tol, float cbDouble, float alpha,
                         float sparsity, float smoothness, float amplitude, float ratio,
                         float sigma, float sigmaFactor, const int* cancel,
                         kestProgressCallback callback);

template <class T>
int runPreconditionDic(float* out, const float* in, int width, int height, int cbInt, bool flip,
                       int maxIter, float tol, float cbDouble, float alpha, float sparsity,
                       float smoothness, float sigma, float angleDeg, const int* cancel,
                       kestProgressCallback callback);

template <class T>
int runPreconditionWithPsf(float* out, const float* in, int width, int height, int cbInt,
                           const float* psf, int psfWidth, int psfHeight, bool warmStart,
                           bool negatePsf, int maxIter, float tol, float cbDouble, float alpha,
                           float sparsity, float smoothness, const int* cancel,
                           kestProgressCallback callback);

// With blockWidth and blockHeight positive, no larger than the image, and
// warmStart false, a first pass solves the image tile by tile (one tile
// model for all tiles) and its result starts the whole-image solve.
// Phase: input pixels at or above a non-negative threshold (invert false)
// are 0 in the data and, without warmStart, start and stay at 0.
template <class T>
int runPreconditionPhaseBlocked(float* out, const float* in, int width, int height,
                                int blockWidth, int blockHeight, int cbInt, bool warmStart,
                                bool invert, int maxIter, float tol, float cbDouble, float alpha,
                                float sparsity, float smoothness, float amplitude, float ratio,
                                float sigma, float sigmaFactor, float threshold,
                                const int* cancel, kestProgressCallback callback);

template <class T>
int runPreconditionDicBlocked(float* out, const float* in, int width, int height, int blockWidth,
                              int blockHeight, int cbInt, bool warmStart, bool flip, int maxIter,
                              float tol, float cbDouble, float alpha, float sparsity,
                              float smoothness, float sigma, float angleDeg, const int* cancel,
                              kestProgressCallback callback);

}  // namespace kest

#endif
