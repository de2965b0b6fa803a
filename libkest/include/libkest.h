/*
 * libkest: restoration of phase-contrast and DIC microscopy images.
 *
 * Every image crosses this interface as a single-plane float array of
 * width x height values, row-major (pixel (x, y) at y * width + x), owned by
 * the caller. Every function but the three memory functions returns a status
 * code (KEST_OK on success); kestGetErrorString turns it into text.
 */
#ifndef LIBKEST_H
#define LIBKEST_H

#include <stdbool.h>
#include <stddef.h>

#if defined(_WIN32)
#  if defined(KEST_BUILDING_LIBRARY)
#    define KEST_API __declspec(dllexport)
#  else
#    define KEST_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define KEST_API __attribute__((visibility("default")))
#else
#  define KEST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes; the values are part of the interface and never change. */
enum kestStatus {
    KEST_OK = 0,                    /* "No error" */
    KEST_ERROR_GENERIC = 1,         /* "Generic failure" */
    KEST_ERROR_NOT_SUPPORTED = 2,   /* "Feature not implemented or not supported" */
    KEST_ERROR_INVALID_ARGUMENT = 3,/* "Invalid function call or argument" */
    KEST_ERROR_FORMAT = 4,          /* "Invalid file or data format" */
    KEST_ERROR_ACCESS_VIOLATION = 5,/* "Access violation (out of memory or system resources)" */
    KEST_ERROR_OUT_OF_MEMORY = 6,   /* "Out of memory" */
    KEST_ERROR_NUMERICAL = 7,       /* "Numerical error" */
    KEST_ERROR_CUDA = 8,            /* "CUDA device error" */
    KEST_ERROR_IO = 9               /* "IO error" */
};

/* Called by the restorations with the current estimate (the caller's out
 * buffer), the caller's two pass-through values, the image size, the solver
 * iteration (-1 after a row of tiles) and that iteration's change. */
typedef void (*kestProgressCallback)(float* x, double cbDouble, int width, int height,
                                     int cbInt, int iteration, double change);

/* Memory: 16-byte aligned blocks, released with kestFree only. */
KEST_API void* kestAlloc(size_t size);
KEST_API void* kestCalloc(size_t count, size_t size);
KEST_API void kestFree(void* block);

/* Status texts and settings. */
KEST_API int kestGetErrorString(int code, char* buffer, size_t size);
KEST_API int kestSetThreadCount(int count);

/* PSF kernels: square, side 2 * radius + 1, row-major. */
KEST_API int kestGetPhasePsfRadius(int* radius, float sigma, float sigmaFactor);
KEST_API int kestGetPhasePsf(float* psf, int radius, bool invert, float amplitude, float ratio,
                             float sigma, float sigmaFactor);
KEST_API int kestGetDicPsfRadius(int* radius, float sigma);
KEST_API int kestGetDicPsf(float* psf, int radius, bool flip, float sigma, float angleDeg);

/* PSF files; arrays returned by the loaders are released with kestFree. */
KEST_API int kestIsPsfFile(const char* fileName);
KEST_API int kestLoadPsf(int* ndim, int** dims, float** data, const char* fileName);
KEST_API int kestLoadPsf2(int* width, int* height, float** data, const char* fileName);
KEST_API int kestSavePsf(int ndim, const int* dims, const float* data, const char* fileName);
KEST_API int kestSavePsf2(int width, int height, const float* data, const char* fileName);

/* Background flattening: out receives the estimated flat field. */
KEST_API int kestFitSurface(float* out, const float* in, int width, int height, int orderX,
                            int orderY, int orderXY);
KEST_API int kestSmooth(float* out, const float* in, int width, int height, int order,
                        float sigma);

/* Restoration. Names ending in Dbl build their system matrices in double
 * precision; Blocked forms add an optional tiled first pass. */
KEST_API int kestPreconditionPhase(float* out, const float* in, int width, int height, int cbInt,
                                   bool invert, int maxIter, float tol, float cbDouble,
                                   float alpha, float sparsity, float smoothness,
                                   float amplitude, float ratio, float sigma, float sigmaFactor,
                                   int* cancel, kestProgressCallback callback);
KEST_API int kestPreconditionPhaseDbl(float* out, const float* in, int width, int height,
                                      int cbInt, bool invert, int maxIter, float tol,
                                      float cbDouble, float alpha, float sparsity,
                                      float smoothness, float amplitude, float ratio,
                                      float sigma, float sigmaFactor, int* cancel,
                                      kestProgressCallback callback);
KEST_API int kestPreconditionDic(float* out, const float* in, int width, int height, int cbInt,
                                 bool flip, int maxIter, float tol, float cbDouble, float alpha,
                                 float sparsity, float smoothness, float sigma, float angleDeg,
                                 int* cancel, kestProgressCallback callback);
KEST_API int kestPreconditionDicDbl(float* out, const float* in, int width, int height,
                                    int cbInt, bool flip, int maxIter, float tol, float cbDouble,
                                    float alpha, float sparsity, float smoothness, float sigma,
                                    float angleDeg, int* cancel, kestProgressCallback callback);
KEST_API int kestPreconditionWithPsf(float* out, const float* in, int width, int height,
                                     int cbInt, const float* psf, int psfWidth, int psfHeight,
                                     bool warmStart, bool negatePsf, int maxIter, float tol,
                                     float cbDouble, float alpha, float sparsity,
                                     float smoothness, int* cancel,
                                     kestProgressCallback callback);
KEST_API int kestPreconditionWithPsfDbl(float* out, const float* in, int width, int height,
                                        int cbInt, const float* psf, int psfWidth,
                                        int psfHeight, bool warmStart, bool negatePsf,
                                        int maxIter, float tol, float cbDouble, float alpha,
                                        float sparsity, float smoothness, int* cancel,
                                        kestProgressCallback callback);
KEST_API int kestPreconditionPhaseBlocked(float* out, const float* in, int width, int height,
                                          int blockWidth, int blockHeight, int cbInt,
                                          bool warmStart, bool invert, int maxIter, float tol,
                                          float cbDouble, float alpha, float sparsity,
                                          float smoothness, float amplitude, float ratio,
                                          float sigma, float sigmaFactor, float threshold,
                                          int* cancel, kestProgressCallback callback);
KEST_API int kestPreconditionPhaseBlockedDbl(float* out, const float* in, int width, int height,
                                             int blockWidth, int blockHeight, int cbInt,
                                             bool warmStart, bool invert, int maxIter,
                                             float tol, float cbDouble, float alpha,
                                             float sparsity, float smoothness, float amplitude,
                                             float ratio, float sigma, float sigmaFactor,
                                             float threshold, int* cancel,
                                             kestProgressCallback callback);
KEST_API int kestPreconditionDicBlocked(float* out, const float* in, int width, int height,
                                        int blockWidth, int blockHeight, int cbInt,
                                        bool warmStart, bool flip, int maxIter, float tol,
                                        float cbDouble, float alpha, float sparsity,
                                        float smoothness, float sigma, float angleDeg,
                                        int* cancel, kestProgressCallback callback);
KEST_API int kestPreconditionDicBlockedDbl(float* out, const float* in, int width, int height,
                                           int blockWidth, int blockHeight, int cbInt,
                                           bool warmStart, bool flip, int maxIter, float tol,
                                           float cbDouble, float alpha, float sparsity,
                                           float smoothness, float sigma, float angleDeg,
                                           int* cancel, kestProgressCallback callback);

/* Restoration by FFT is not available: both return KEST_ERROR_NOT_SUPPORTED. */
KEST_API int kestPreconditionPhaseFft(float* out, const float* in, int width, int height);
KEST_API int kestPreconditionDicFft(float* out, const float* in, int width, int height, int cbInt,
                                    bool flip, float smoothness, float sigma, float angleDeg);

#ifdef __cplusplus
}
#endif

#endif /* LIBKEST_H */
