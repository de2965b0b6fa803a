// The ten restoration exports: each runs its driver under the fault guard,
// so that no exception and no processor fault leaves the library; what the
// driver does not report itself comes back as status 5.
#include "fault_guard.h"
#include "libkest.h"
#include "restore.h"

using kest::runGuarded;

extern "C" {

// Every argument is forwarded in declared order, so adding or moving a parameter means changing
// this signature, the driver call below and the Dbl twin together; otherwise values land in the
// wrong parameters without any warning.
KEST_API int kestPreconditionPhase(float* out, const float* in, int width, int height, int cbInt,
                                   bool invert, int maxIter, float tol, float cbDouble,
                                   float alpha, float sparsity, float smoothness,
                                   float amplitude, float ratio, float sigma, float sigmaFactor,
                                   int* cancel, kestProgressCallback callback) {
    // The lambda captures all parameters by reference, including the out, in and cancel pointers,
    // so it must not be stored or run after this export returns; whatever int the guard yields
    // becomes the export's status.
    return runGuarded([&] {
        // The template argument float selects the driver instantiation; cancel and callback are
        // passed through untouched, so any use of them belongs to the driver.
        return kest::runPreconditionPhase<float>(out, in, width, height, cbInt, invert, maxIter,
                                                 tol, cbDouble, alpha, sparsity, smoothness,
                                                 amplitude, ratio, sigma, sigmaFactor, cancel,
                                                 callback);
    });
}

// Takes the same float buffers and float parameters as kestPreconditionPhase; the only difference
// is the double instantiation of the driver, so a caller switches precision by choosing the
// export, not by changing its data.
KEST_API int kestPreconditionPhaseDbl(float* out, const float* in, int width, int height,
                                      int cbInt, bool invert, int maxIter, float tol,
                                      float cbDouble, float alpha, float sparsity,
                                      float smoothness, float amplitude, float ratio,
                                      float sigma, float sigmaFactor, int* cancel,
                                      kestProgressCallback callback) {
    return runGuarded([&] {
        // double here versus float in kestPreconditionPhase is the sole divergence; keep the
        // remaining argument lists identical so the two exports stay interchangeable for a caller.
        return kest::runPreconditionPhase<double>(out, in, width, height, cbInt, invert, maxIter,
                                                  tol, cbDouble, alpha, sparsity, smoothness,
                                                  amplitude, ratio, sigma, sigmaFactor, cancel,
                                                  callback);
    });
}

// The Dic driver takes flip where the phase driver takes invert, and angleDeg in place of
// amplitude, ratio and sigmaFactor; sigma is still passed, now between smoothness and angleDeg.
KEST_API int kestPreconditionDic(float* out, const float* in, int width, int height, int cbInt,
                                 bool flip, int maxIter, float tol, float cbDouble, float alpha,
                                 float sparsity, float smoothness, float sigma, float angleDeg,
                                 int* cancel, kestProgressCallback callback) {
    return runGuarded([&] {
        // Arguments follow the signature order exactly; the driver receives the tolerance and
        // weights as float, whatever its template argument.
        return kest::runPreconditionDic<float>(out, in, width, height, cbInt, flip, maxIter, tol,
                                               cbDouble, alpha, sparsity, smoothness, sigma,
                                               angleDeg, cancel, callback);
    });
}

// Double counterpart of kestPreconditionDic with an identical parameter list.
KEST_API int kestPreconditionDicDbl(float* out, const float* in, int width, int height,
                                    int cbInt, bool flip, int maxIter, float tol, float cbDouble,
                                    float alpha, float sparsity, float smoothness, float sigma,
                                    float angleDeg, int* cancel, kestProgressCallback callback) {
    return runGuarded([&] {
        // Instantiated with double; everything else, including the cancel pointer and callback,
        // matches kestPreconditionDic.
        return kest::runPreconditionDic<double>(out, in, width, height, cbInt, flip, maxIter,
                                                tol, cbDouble, alpha, sparsity, smoothness, sigma,
                                                angleDeg, cancel, callback);
    });
}

// Adds a caller-supplied psf buffer described by psfWidth and psfHeight, plus warmStart and
// negatePsf flags; the psf pointer is read-only here and goes to the driver with its dimensions
// unchanged.
KEST_API int kestPreconditionWithPsf(float* out, const float* in, int width, int height,
                                     int cbInt, const float* psf, int psfWidth, int psfHeight,
                                     bool warmStart, bool negatePsf, int maxIter, float tol,
                                     float cbDouble, float alpha, float sparsity,
                                     float smoothness, int* cancel,
                                     kestProgressCallback callback) {
    return runGuarded([&] {
        // psf, psfWidth and psfHeight travel as a group right after cbInt; this driver has no
        // counterpart to the sigma and angle parameters of the phase and Dic drivers.
        return kest::runPreconditionWithPsf<float>(out, in, width, height, cbInt, psf, psfWidth,
                                                   psfHeight, warmStart, negatePsf, maxIter, tol,
                                                   cbDouble, alpha, sparsity, smoothness, cancel,
                                                   callback);
    });
}

KEST_API int kestPreconditionWithPsfDbl(float* out, const float* in, int width, int height,
                                        int cbInt, const float* psf, int psfWidth,
                                        int psfHeight, bool warmStart, bool negatePsf,
                                        int maxIter, float tol, float cbDouble, float alpha,
                                        float sparsity, float smoothness, int* cancel,
                                        kestProgressCallback callback) {
    return runGuarded([&] {
        // double instantiation; the argument list is otherwise identical to
        // kestPreconditionWithPsf.
        return kest::runPreconditionWithPsf<double>(out, in, width, height, cbInt, psf, psfWidth,
                                                    psfHeight, warmStart, negatePsf, maxIter,
                                                    tol, cbDouble, alpha, sparsity, smoothness,
                                                    cancel, callback);
    });
}

// Blocked form of the phase export: blockWidth and blockHeight come right after the image size,
// and warmStart and threshold are extra over kestPreconditionPhase, while the remaining phase
// parameters keep their relative order.
KEST_API int kestPreconditionPhaseBlocked(float* out, const float* in, int width, int height,
                                          int blockWidth, int blockHeight, int cbInt,
                                          bool warmStart, bool invert, int maxIter, float tol,
                                          float cbDouble, float alpha, float sparsity,
                                          float smoothness, float amplitude, float ratio,
                                          float sigma, float sigmaFactor, float threshold,
                                          int* cancel, kestProgressCallback callback) {
    return runGuarded([&] {
        // The call is wrapped across lines but still mirrors the signature position by position;
        // threshold is the last value before cancel and callback.
        return kest::runPreconditionPhaseBlocked<float>(
            out, in, width, height, blockWidth, blockHeight, cbInt, warmStart, invert, maxIter,
            tol, cbDouble, alpha, sparsity, smoothness, amplitude, ratio, sigma, sigmaFactor,
            threshold, cancel, callback);
    });
}

KEST_API int kestPreconditionPhaseBlockedDbl(float* out, const float* in, int width, int height,
                                             int blockWidth, int blockHeight, int cbInt,
                                             bool warmStart, bool invert, int maxIter,
                                             float tol, float cbDouble, float alpha,
                                             float sparsity, float smoothness, float amplitude,
                                             float ratio, float sigma, float sigmaFactor,
                                             float threshold, int* cancel,
                                             kestProgressCallback callback) {
    return runGuarded([&] {
        // double instantiation; every other argument matches kestPreconditionPhaseBlocked.
        return kest::runPreconditionPhaseBlocked<double>(
            out, in, width, height, blockWidth, blockHeight, cbInt, warmStart, invert, maxIter,
            tol, cbDouble, alpha, sparsity, smoothness, amplitude, ratio, sigma, sigmaFactor,
            threshold, cancel, callback);
    });
}

// Blocked form of the Dic export: the block size follows the image size and warmStart precedes
// flip, and unlike the blocked phase export there is no threshold argument.
KEST_API int kestPreconditionDicBlocked(float* out, const float* in, int width, int height,
                                        int blockWidth, int blockHeight, int cbInt,
                                        bool warmStart, bool flip, int maxIter, float tol,
                                        float cbDouble, float alpha, float sparsity,
                                        float smoothness, float sigma, float angleDeg,
                                        int* cancel, kestProgressCallback callback) {
    return runGuarded([&] {
        // float instantiation, with sigma and angleDeg in the same places as in
        // kestPreconditionDic.
        return kest::runPreconditionDicBlocked<float>(
            out, in, width, height, blockWidth, blockHeight, cbInt, warmStart, flip, maxIter,
            tol, cbDouble, alpha, sparsity, smoothness, sigma, angleDeg, cancel, callback);
    });
}

KEST_API int kestPreconditionDicBlockedDbl(float* out, const float* in, int width, int height,
                                           int blockWidth, int blockHeight, int cbInt,
                                           bool warmStart, bool flip, int maxIter, float tol,
                                           float cbDouble, float alpha, float sparsity,
                                           float smoothness, float sigma, float angleDeg,
                                           int* cancel, kestProgressCallback callback) {
    return runGuarded([&] {
        // Last of the ten exports; each export pairs a float or double instantiation with one of
        // five drivers, so a new driver needs both wrappers.
        return kest::runPreconditionDicBlocked<double>(
            out, in, width, height, blockWidth, blockHeight, cbInt, warmStart, flip, maxIter,
            tol, cbDouble, alpha, sparsity, smoothness, sigma, angleDeg, cancel, callback);
    });
}

}  // extern "C"
