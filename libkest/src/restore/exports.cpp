// The ten restoration exports: each hands its arguments inward as one
// request and runs the driver under the fault guard, so that no exception
// and no processor fault leaves the library; what the driver does not
// report itself comes back as status 5.
#include "fault_guard.h"
#include "libkest.h"
#include "restoration.h"

using kest::Restoration;

namespace {

// Runs restore<T> inside the fault guard; the lambda can hold r by reference because runGuarded
// calls it before returning. After a fault, out keeps whatever the interrupted solve had written,
// and what that solve had built is not freed.
template <class T>
int restoreGuarded(const Restoration& r) {
    return kest::runGuarded([&] { return kest::restore<T>(r); });
}

/* the request every export makes, from the arguments all of them take */
Restoration request(float* out, const float* in, int width, int height, const kest::Kernel& kernel,
                    float smoothness, const kest::SolverSettings& solver) {
    // Fields not set here keep their defaults: no tiles, no threshold and no warm start, so a
    // request left as it is gets only the whole-image solve, started from all ones.
    Restoration r;
    r.out = out;
    r.in = in;
    r.width = width;
    r.height = height;
    // For a caller's PSF the kernel keeps the psf pointer, so the caller's array is read while
    // restore runs.
    r.kernel = kernel;
    // A smoothness of exactly 0 makes restore return 3 before any other check; for the DIC tiled
    // exports it is also the width of the blur over the tile seams.
    r.smoothness = smoothness;
    // Kept as the caller gave them: a negative tol makes the driver use kTiledExportTolerance for
    // tiled requests or kDicTolerance for DIC ones, and cancel stays a pointer, so a non-zero
    // *cancel during the call stops the solve.
    r.solver = solver;
    return r;
}

/* the request of a tiled export */
Restoration tiled(Restoration r, int blockWidth, int blockHeight, bool warmStart) {
    // The tiled pass runs only when both sides are positive, fit the image and no warm start is
    // asked for; a generated kernel must then fit a tile too, or the call returns 3. Width 100
    // with blockWidth 32 gives tile origins 0, 32, 64 and a last one moved in to 68.
    r.tiles = kest::Tiles{blockWidth, blockHeight};
    // A warm start turns the tiled pass off, and the call returns 3 unless every value already in
    // out is finite and not negative.
    r.warmStart = warmStart;
    return r;
}

}  // namespace

extern "C" {

// cbInt and cbDouble are handed back unchanged to the progress callback. The kernel's radius comes
// from sigma and sigmaFactor and must fit the image, and the generated kernel needs a tap that is
// not 0 and every tap finite, or the call returns 3.
KEST_API int kestPreconditionPhase(float* out, const float* in, int width, int height, int cbInt,
                                   bool invert, int maxIter, float tol, float cbDouble, float alpha,
                                   float sparsity, float smoothness, float amplitude, float ratio,
                                   float sigma, float sigmaFactor, int* cancel,
                                   kestProgressCallback callback) {
    return restoreGuarded<float>(request(
        out, in, width, height, kest::phaseKernel(invert, amplitude, ratio, sigma, sigmaFactor),
        smoothness,
        kest::solverSettings(cbInt, maxIter, tol, cbDouble, alpha, sparsity, cancel, callback)));
}

// Same as kestPreconditionPhase, but the model, the system matrices and the kernel check are in
// double; in and out stay float.
KEST_API int kestPreconditionPhaseDbl(float* out, const float* in, int width, int height, int cbInt,
                                      bool invert, int maxIter, float tol, float cbDouble,
                                      float alpha, float sparsity, float smoothness,
                                      float amplitude, float ratio, float sigma, float sigmaFactor,
                                      int* cancel, kestProgressCallback callback) {
    return restoreGuarded<double>(request(
        out, in, width, height, kest::phaseKernel(invert, amplitude, ratio, sigma, sigmaFactor),
        smoothness,
        kest::solverSettings(cbInt, maxIter, tol, cbDouble, alpha, sparsity, cancel, callback)));
}

// The DIC kernel comes from flip, sigma and angleDeg, its radius from sigma alone; a negative tol
// gives the whole-image solve kDicTolerance.
KEST_API int kestPreconditionDic(float* out, const float* in, int width, int height, int cbInt,
                                 bool flip, int maxIter, float tol, float cbDouble, float alpha,
                                 float sparsity, float smoothness, float sigma, float angleDeg,
                                 int* cancel, kestProgressCallback callback) {
    return restoreGuarded<float>(request(
        out, in, width, height, kest::dicKernel(flip, sigma, angleDeg), smoothness,
        kest::solverSettings(cbInt, maxIter, tol, cbDouble, alpha, sparsity, cancel, callback)));
}

KEST_API int kestPreconditionDicDbl(float* out, const float* in, int width, int height, int cbInt,
                                    bool flip, int maxIter, float tol, float cbDouble, float alpha,
                                    float sparsity, float smoothness, float sigma, float angleDeg,
                                    int* cancel, kestProgressCallback callback) {
    return restoreGuarded<double>(request(
        out, in, width, height, kest::dicKernel(flip, sigma, angleDeg), smoothness,
        kest::solverSettings(cbInt, maxIter, tol, cbDouble, alpha, sparsity, cancel, callback)));
}

// psf holds psfWidth x psfHeight floats; it must be non-null, half of each side must be smaller
// than the image's side (a PSF 9 wide needs a width of at least 5), and its absolute sum must have
// a finite reciprocal, or the call returns 3.
KEST_API int kestPreconditionWithPsf(float* out, const float* in, int width, int height, int cbInt,
                                     const float* psf, int psfWidth, int psfHeight, bool warmStart,
                                     bool negatePsf, int maxIter, float tol, float cbDouble,
                                     float alpha, float sparsity, float smoothness, int* cancel,
                                     kestProgressCallback callback) {
    Restoration r = request(
        out, in, width, height, kest::callerKernel(psf, psfWidth, psfHeight, negatePsf), smoothness,
        kest::solverSettings(cbInt, maxIter, tol, cbDouble, alpha, sparsity, cancel, callback));
    // Set directly, as there are no tiles here: with warmStart, out is read as the starting
    // estimate instead of being filled with ones.
    r.warmStart = warmStart;
    return restoreGuarded<float>(r);
}

KEST_API int kestPreconditionWithPsfDbl(float* out, const float* in, int width, int height,
                                        int cbInt, const float* psf, int psfWidth, int psfHeight,
                                        bool warmStart, bool negatePsf, int maxIter, float tol,
                                        float cbDouble, float alpha, float sparsity,
                                        float smoothness, int* cancel,
                                        kestProgressCallback callback) {
    Restoration r = request(
        out, in, width, height, kest::callerKernel(psf, psfWidth, psfHeight, negatePsf), smoothness,
        kest::solverSettings(cbInt, maxIter, tol, cbDouble, alpha, sparsity, cancel, callback));
    r.warmStart = warmStart;
    return restoreGuarded<double>(r);
}

// A threshold always makes the driver copy in into its own buffer, leaving in untouched. Only with
// invert false and a threshold not negative are pixels at or above it set to 0 in that copy and,
// without a warm start, held at 0 in the estimate; only those pixels may be infinite.
KEST_API int kestPreconditionPhaseBlocked(float* out, const float* in, int width, int height,
                                          int blockWidth, int blockHeight, int cbInt,
                                          bool warmStart, bool invert, int maxIter, float tol,
                                          float cbDouble, float alpha, float sparsity,
                                          float smoothness, float amplitude, float ratio,
                                          float sigma, float sigmaFactor, float threshold,
                                          int* cancel, kestProgressCallback callback) {
    // tiled sets only tiles and warmStart; every other field stays as request filled it.
    Restoration r = tiled(
        request(
            out, in, width, height, kest::phaseKernel(invert, amplitude, ratio, sigma, sigmaFactor),
            smoothness,
            kest::solverSettings(cbInt, maxIter, tol, cbDouble, alpha, sparsity, cancel, callback)),
        blockWidth, blockHeight, warmStart);
    r.threshold = threshold;
    return restoreGuarded<float>(r);
}

KEST_API int kestPreconditionPhaseBlockedDbl(float* out, const float* in, int width, int height,
                                             int blockWidth, int blockHeight, int cbInt,
                                             bool warmStart, bool invert, int maxIter, float tol,
                                             float cbDouble, float alpha, float sparsity,
                                             float smoothness, float amplitude, float ratio,
                                             float sigma, float sigmaFactor, float threshold,
                                             int* cancel, kestProgressCallback callback) {
    Restoration r = tiled(
        request(
            out, in, width, height, kest::phaseKernel(invert, amplitude, ratio, sigma, sigmaFactor),
            smoothness,
            kest::solverSettings(cbInt, maxIter, tol, cbDouble, alpha, sparsity, cancel, callback)),
        blockWidth, blockHeight, warmStart);
    r.threshold = threshold;
    return restoreGuarded<double>(r);
}

// The tiled DIC pass reports progress after each tile of the regular grid as well as after each
// row, then blurs out with smoothness as the width before the whole-image solve starts from it.
KEST_API int kestPreconditionDicBlocked(float* out, const float* in, int width, int height,
                                        int blockWidth, int blockHeight, int cbInt, bool warmStart,
                                        bool flip, int maxIter, float tol, float cbDouble,
                                        float alpha, float sparsity, float smoothness, float sigma,
                                        float angleDeg, int* cancel,
                                        kestProgressCallback callback) {
    Restoration r = tiled(
        request(
            out, in, width, height, kest::dicKernel(flip, sigma, angleDeg), smoothness,
            kest::solverSettings(cbInt, maxIter, tol, cbDouble, alpha, sparsity, cancel, callback)),
        blockWidth, blockHeight, warmStart);
    return restoreGuarded<float>(r);
}

KEST_API int kestPreconditionDicBlockedDbl(float* out, const float* in, int width, int height,
                                           int blockWidth, int blockHeight, int cbInt,
                                           bool warmStart, bool flip, int maxIter, float tol,
                                           float cbDouble, float alpha, float sparsity,
                                           float smoothness, float sigma, float angleDeg,
                                           int* cancel, kestProgressCallback callback) {
    // Same as kestPreconditionDicBlocked with double matrices; a failed allocation in either pass
    // still returns 6.
    Restoration r = tiled(
        request(
            out, in, width, height, kest::dicKernel(flip, sigma, angleDeg), smoothness,
            kest::solverSettings(cbInt, maxIter, tol, cbDouble, alpha, sparsity, cancel, callback)),
        blockWidth, blockHeight, warmStart);
    return restoreGuarded<double>(r);
}

}  // extern "C"
