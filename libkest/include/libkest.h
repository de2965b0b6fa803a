/*
 * libkest: restoration of phase-contrast and DIC microscopy images.
 *
 * Images. Every image crosses this interface as a single-plane float array
 * of width x height values, row-major (pixel (x, y) at y * width + x, x to
 * the right, y down the rows), owned by the caller. The library reads `in`,
 * writes `out` and keeps no pointer to either after it returns. Sizes are in
 * pixels; so are all widths (sigma) and radii below.
 *
 * Status. Every function but the three memory functions returns a status
 * code (KEST_OK on success); kestGetErrorString turns it into text. A
 * restoration or flattening that refuses its arguments
 * (KEST_ERROR_INVALID_ARGUMENT) has printed nothing and left out as it was.
 *
 * Threads. The library keeps no state between calls and starts no threads:
 * each call runs on the caller's thread. Any function may run on several
 * threads at once, each call with its own buffers, and gives the same bits
 * as when it runs alone. One restoration uses one core; to use more, restore
 * several images at once. While a restoration runs, it holds process-wide
 * handlers for SIGSEGV, SIGBUS, SIGFPE and SIGILL, so that a fault inside
 * it becomes status KEST_ERROR_ACCESS_VIOLATION; the previous handlers are
 * put back when the last running restoration ends, and a fault on a thread
 * that runs no restoration still goes to them.
 *
 * Console. The restorations, and kestFitSurface, print their progress on
 * standard output (the C++ stream std::cout, which shares the C stdout),
 * each line flushed: for a restoration "Creating DIC linear model..." (or
 * the phase-contrast or PSF text), "Precomputing matrices...",
 * "Optimizing...", the solver's tolerance line and table header, a row of
 * iteration, change and seconds about every 2 s of processor time, and
 * "Converged at iteration ..." or "Cancelled at iteration ...". A failure
 * they report is printed on standard error ("Exception: " and its text, or
 * "Could not allocate memory."). Restorations on several threads interleave
 * their lines. A restoration leaves std::cout with a precision of 6 and
 * clears its left and scientific flags. No other function prints.
 */
#ifndef LIBKEST_H
#define LIBKEST_H

#include <stdbool.h>
#include <stddef.h>

#if defined(_WIN32)
#if defined(KEST_BUILDING_LIBRARY)
#define KEST_API __declspec(dllexport)
#else
#define KEST_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define KEST_API __attribute__((visibility("default")))
#else
#define KEST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes; the values are part of the interface and never change. */
enum kestStatus {
    KEST_OK = 0,                     /* "No error" */
    KEST_ERROR_GENERIC = 1,          /* "Generic failure" */
    KEST_ERROR_NOT_SUPPORTED = 2,    /* "Feature not implemented or not supported" */
    KEST_ERROR_INVALID_ARGUMENT = 3, /* "Invalid function call or argument" */
    KEST_ERROR_FORMAT = 4,           /* "Invalid file or data format" */
    KEST_ERROR_ACCESS_VIOLATION = 5, /* "Access violation (out of memory or system resources)" */
    KEST_ERROR_OUT_OF_MEMORY = 6,    /* "Out of memory" */
    KEST_ERROR_NUMERICAL = 7,        /* "Numerical error" */
    KEST_ERROR_CUDA = 8,             /* "CUDA device error" */
    KEST_ERROR_IO = 9                /* "IO error" */
};

/* Progress callback of the restorations, called on the caller's thread
 * between two solver sweeps, never during one:
 *   x          the caller's out buffer, holding the current estimate
 *              (width x height values in [0, 1]); read it, don't free it;
 *   cbDouble   the restoration's cbDouble, widened to double;
 *   width, height  the restoration's image size;
 *   cbInt      the restoration's cbInt;
 *   iteration  the sweep just finished, counted from 0; -1 after a row of
 *              tiles of a tiled first pass;
 *   change     that sweep's sum over all pixels of the squared change of
 *              the estimate; 0 after a row of tiles.
 * In the whole-image solve it is called with each progress row that the
 * restoration prints (about every 2 s of processor time) and twice at
 * convergence; a cancellation or the iteration limit brings no call of its
 * own. The tiled first pass calls it after each row of tiles (the DIC pass
 * also after each whole tile of the regular grid). The callback may set the
 * cancel flag to stop the restoration. A C++ exception thrown from it ends
 * the restoration with status 1 (a std::exception) or 5 (anything else). */
typedef void (*kestProgressCallback)(float* x, double cbDouble, int width, int height, int cbInt,
                                     int iteration, double change);

/* Memory: 16-byte aligned blocks, released with kestFree only, and kestFree
 * releases nothing else. The PSF loaders return their arrays in such
 * blocks. kestAlloc: size bytes, contents undefined; kestCalloc: count x size
 * bytes, all 0; both NULL when the block cannot be had (kestCalloc also when
 * count x size does not fit a size_t). kestFree(NULL) does nothing. */
KEST_API void* kestAlloc(size_t size);
KEST_API void* kestCalloc(size_t count, size_t size);
KEST_API void kestFree(void* block);

/* kestGetErrorString: copies the text of a status code into buffer, which
 * holds size bytes, cut to size bytes (a text of size characters or more
 * comes without its terminating 0; 53 bytes hold every text whole) and the
 * rest of the buffer set to 0. Returns KEST_OK, or KEST_ERROR_INVALID_ARGUMENT
 * with the text "Undefined error code" for a code outside 0 to 9, or for a
 * NULL buffer with a size above 0.
 *
 * kestSetThreadCount: accepts a maximum thread count (the program's
 * --nthreads) and ignores it, since every call runs on the caller's thread
 * alone; always returns KEST_ERROR_NOT_SUPPORTED. */
KEST_API int kestGetErrorString(int code, char* buffer, size_t size);
KEST_API int kestSetThreadCount(int count);

/* PSF kernels: the two models of the optics as square kernels of side
 * 2 * radius + 1, row-major, centre at (radius, radius), the element at
 * row i and column j belonging to the offset (j - radius, i - radius). The
 * caller's psf buffer must hold (2 * radius + 1)^2 floats; every element is
 * written. A NULL pointer, or a radius below 0 or above 23169, gives
 * KEST_ERROR_INVALID_ARGUMENT with nothing written. The restorations make
 * these same kernels themselves; these functions are for looking at them
 * or for building a PSF of one's own for kestPreconditionWithPsf.
 *
 * Phase contrast: amplitude * (G(sigma) - ratio * G(sigma * sigmaFactor))
 * minus a unit impulse at the centre, G(s) being the Gaussian of standard
 * deviation s normalised to sum 1 (an impulse for s <= 0); invert negates
 * the whole kernel. Its radius is the integer part of s + 0.5, at least 1,
 * with s = sigma * sigmaFactor when sigmaFactor > 1 and s = sigma
 * otherwise. The parameters are those of kestPreconditionPhase.
 *
 * DIC: the negated derivative of a Gaussian of width sigma along the shear
 * direction (cos angleDeg, sin angleDeg), y down the rows, scaled so that
 * the absolute values of its taps sum to 1; flip turns the direction by 180
 * degrees. Its radius is the integer part of sigma + 0.5, at least 1. The
 * parameters are those of kestPreconditionDic.
 *
 * kestGetPhasePsf returns KEST_ERROR_OUT_OF_MEMORY, the buffer untouched,
 * when its scratch kernel cannot be allocated. */
KEST_API int kestGetPhasePsfRadius(int* radius, float sigma, float sigmaFactor);
KEST_API int kestGetPhasePsf(float* psf, int radius, bool invert, float amplitude, float ratio,
                             float sigma, float sigmaFactor);
KEST_API int kestGetDicPsfRadius(int* radius, float sigma);
KEST_API int kestGetDicPsf(float* psf, int radius, bool flip, float sigma, float angleDeg);

/* PSF files: one float array of one or more dimensions in a little-endian
 * binary file: the 8 bytes 50 53 46 FF 00 00 00 00, the dimension count and
 * each size as 8-byte integers, then the values as 32-bit floats, first
 * dimension fastest (a 2-D PSF: width, then height, then its values row by
 * row, as in memory).
 *
 * kestIsPsfFile: KEST_OK when the file starts with those 8 bytes,
 * KEST_ERROR_FORMAT when it starts with others, KEST_ERROR_IO when it cannot
 * be opened or is shorter.
 * kestLoadPsf: reads a file of any dimension count; on KEST_OK *ndim is the
 * count, *dims its sizes and *data their product of values, both arrays
 * allocated by the library and released by the caller with kestFree.
 * kestLoadPsf2: reads a file of two or more dimensions (KEST_ERROR_INVALID_-
 * ARGUMENT for one); *width and *height are its first two sizes and *data
 * holds all its values, more than width x height for three or more
 * dimensions.
 * kestSavePsf, kestSavePsf2: write ndim sizes (or width and height) and the
 * product of the sizes of values from data. Every count and size must be at
 * least 1 (else KEST_ERROR_INVALID_ARGUMENT before the file is touched). A
 * regular file in a folder that can be written is replaced only once the
 * new one is complete (keeping its permission bits; a symbolic link is
 * followed and stays), so a failed write leaves the old file as it was;
 * anything else (a FIFO, a device, a file in a read-only folder) is written
 * directly, and a failed write there may leave part of the data.
 * After any status but KEST_OK the caller owns nothing: what *dims and *data
 * hold must be neither used nor released. A file that cannot be opened,
 * read or written whole gives KEST_ERROR_IO; sizes whose product, in bytes,
 * overflows 64 bits KEST_ERROR_FORMAT; arrays that cannot be allocated
 * KEST_ERROR_OUT_OF_MEMORY; a NULL pointer
 * KEST_ERROR_INVALID_ARGUMENT. */
KEST_API int kestIsPsfFile(const char* fileName);
KEST_API int kestLoadPsf(int* ndim, int** dims, float** data, const char* fileName);
KEST_API int kestLoadPsf2(int* width, int* height, float** data, const char* fileName);
KEST_API int kestSavePsf(int ndim, const int* dims, const float* data, const char* fileName);
KEST_API int kestSavePsf2(int width, int height, const float* data, const char* fileName);

/* Background flattening: each writes into out the estimated flat field
 * (slowly varying background) of in, which the caller then subtracts from
 * the image, or divides it by, before a restoration; in is any range, out
 * is in the same units. out may be the same buffer as in.
 *
 * kestFitSurface: the least-squares polynomial surface in the pixel
 * coordinates, scaled to (-0.5, 0.5] across the image, with the terms 1, x^1 .. x^orderX, y^1 ..
 * y^orderY and the mixed terms x^j y^k with j, k >= 1 and j + k <= orderXY (the program's -F=1 with
 * --xx-order, --yy-order, --xy-order, default 2 each). Orders must be 0 or more, the buffers not
 * NULL (else KEST_ERROR_INVALID_ARGUMENT). Prints "Flattening image..." and the coefficients.
 * Returns KEST_ERROR_NUMERICAL, out untouched, when the image holds a value that is not finite or
 * the orders are too high for its size (x^1 on an image one pixel wide); KEST_ERROR_GENERIC when
 * memory runs out.
 *
 * kestSmooth: separable multi-scale smoothing with the kernel
 * sum over i = 1 .. order of (-1)^(i+1) C(order, i) G(sigma * sqrt(i)),
 * mirrored at the borders; sigma in pixels (the program's -F=2 with
 * --diffuse-it=order above 0 and --diffuse-sigma=sigma, default 50). order
 * must be 1 to 66 and sigma above 0, and the kernel, 2 * ceil(3 *
 * sqrt(order) * sigma) + 1 taps long, shorter than twice the width and the
 * height (else, or for a NULL buffer, KEST_ERROR_INVALID_ARGUMENT);
 * KEST_ERROR_OUT_OF_MEMORY when its buffers cannot be had. Prints nothing. */
KEST_API int kestFitSurface(float* out, const float* in, int width, int height, int orderX,
                            int orderY, int orderXY);
KEST_API int kestSmooth(float* out, const float* in, int width, int height, int order, float sigma);

/* Restoration: finds the non-negative, sparse and smooth image x in [0, 1]
 * whose image through the optics best matches the observed one: it lowers
 * 1/2 |H^T x - in|^2 + 1/2 |R^T x|^2 + sparsity * (reweighted) sum x
 * by multiplicative updates, H being the PSF model and R the smoothness
 * model of the image. Names ending in Dbl build the model and system
 * matrices in double precision, in more memory (the result is still float
 * and close to the plain form's, but not the same bits);
 * Blocked forms add an optional tiled first pass. The command-line program
 * calls kestPreconditionDicBlocked or kestPreconditionPhaseBlocked with
 * block size 0, warmStart false, NULL cancel and callback.
 *
 * Parameters, with the program's option and default where there is one:
 *   out         width x height floats: the result, each value finite and
 *               in [0, 1] (0 where the image holds nothing) on KEST_OK. The
 *               solver writes its estimate into it as it works. out may be
 *               the same buffer as in: the result is the same, to the bit.
 *   in          the observed image, width x height floats, every value
 *               finite. It is expected flattened, the background removed so
 *               that it lies around 0 (the program normalises the image to
 *               [0, 1] and subtracts a flat field); any range is accepted,
 *               but since the result stops at 1, a much larger range
 *               saturates it: scale such an image down first.
 *   width, height  in pixels; the image must take the PSF kernel and the
 *               3 x 3 smoothness kernel (at least 2 x 2, and as wide and high
 *               as half the kernel's side + 1: 4 x 4 for the phase-contrast
 *               defaults), and width * height must fit an int.
 *   cbInt, cbDouble  passed to the callback and to nothing else.
 *   invert      phase contrast: negates the kernel (-I, --invert; off). In
 *               the Blocked form it also switches the threshold off.
 *   flip        DIC: turns the shear by 180 degrees, the same as adding 180
 *               to angleDeg (-I, --invert; off).
 *   maxIter     limit of solver sweeps (-m, --max-it; 10000); negative:
 *               100 x width x height; 0: out holds the starting estimate.
 *   tol         the solver stops once the sum over all pixels of the
 *               squared change of one sweep is below tol (-t, --tol;
 *               1e-6). Negative: a default, for kestPreconditionPhase and
 *               kestPreconditionWithPsf 1000 x 2^-52 x (largest column sum
 *               of |A|) x pixels, for kestPreconditionDic 1e-4, for the
 *               whole-image pass of the Blocked forms 5e-4. NaN: no stop
 *               before maxIter.
 *   alpha       reweighting of the sparsity term: each pixel's weight is
 *               sparsity / (alpha + x) (-l, --alpha; 0.2); negative: the
 *               plain weight sparsity. Not NaN.
 *   sparsity    weight of the sparsity term (-p, --sparsity; 0.001;
 *               the program takes 0 or more); finite.
 *   smoothness  weight s of the 3 x 3 smoothness kernel, s at the centre
 *               and -s/8 around it (-r, --smoothness; 0.5; the program
 *               takes 0.001 or more). 0 is refused. In the tiled first pass
 *               of kestPreconditionDicBlocked also the sigma, in pixels, of
 *               a Gaussian blur of the first estimate.
 *   amplitude   phase contrast: scale of the Gaussian part of the kernel
 *               (-A, --halo-amount; 1.0).
 *   ratio       phase contrast: weight of the wide Gaussian, the halo
 *               (-C, --halo-contrast; 0.1).
 *   sigma       phase contrast: standard deviation in pixels of the narrow
 *               Gaussian (-S, --halo-sigma; 2.0). DIC: width in pixels of
 *               the Gaussian whose derivative is the kernel, its softness
 *               (-s, --softness; 1.0).
 *   sigmaFactor phase contrast: standard deviation of the wide Gaussian
 *               over that of the narrow one (-R, --halo-sigma-ratio; 1.25).
 *   angleDeg    DIC: the shear direction in degrees, counted from the x
 *               axis (to the right) towards y (down the rows), that is
 *               clockwise on the screen; an object looks bright on its edge
 *               towards that direction and dark on the opposite edge
 *               (-a, --angle; 45: bright lower right edges). 180 degrees
 *               more is the opposite shear: a restoration with it gives
 *               dark objects with bright crescents instead of filled
 *               bright ones.
 *   psf, psfWidth, psfHeight  the caller's PSF, row-major, centre at
 *               (psfWidth / 2, psfHeight / 2) in integer division; every
 *               value finite and not all 0. The library divides a copy by
 *               the sum of its absolute values and never writes the
 *               caller's array.
 *   negatePsf   use the caller's PSF with its sign flipped.
 *   warmStart   out already holds the starting estimate, every value
 *               finite and not negative; pixels that are 0 in it stay 0.
 *               In the Blocked forms it also skips the tiled first pass.
 *               False: the solve starts from 1 everywhere (phase contrast
 *               Blocked: see threshold).
 *   blockWidth, blockHeight  tile size of the tiled first pass, which runs
 *               only when both are above 0, the tile fits in the image and
 *               warmStart is false; each tile is solved alone and the
 *               tiles together give the whole-image solve its start. The
 *               program passes 0: no tiled pass.
 *   threshold   phase contrast Blocked: input pixels at or above it count
 *               as saturated: 0 in the data and held at 0 in the result.
 *               Negative, or with invert: no threshold. The program passes
 *               the largest value of the flattened image.
 *   cancel      NULL, or a flag that stops the restoration when non-zero:
 *               the library only reads it, once per solver sweep and after
 *               each tile, so the callback or another thread may set it.
 *               The call then returns KEST_OK with out holding the estimate
 *               of the last complete sweep (after a stop in the tiled pass,
 *               the tiles copied so far over out's former contents).
 *   callback    NULL, or the progress callback above.
 *
 * Status: KEST_OK when the solve ended (converged, at maxIter or
 * cancelled); KEST_ERROR_INVALID_ARGUMENT when an argument is refused (see
 * above), before any work; KEST_ERROR_NUMERICAL when the result holds a
 * value that is not finite (a NaN or infinite smoothness, or a float system
 * that overflows; the Dbl form may then succeed); KEST_ERROR_GENERIC when a
 * failure such as exhausted memory ended the call, with its text on
 * standard error; KEST_ERROR_OUT_OF_MEMORY for exhausted memory in the
 * Blocked forms; KEST_ERROR_ACCESS_VIOLATION for a processor fault or an
 * unknown exception inside the call. After a failure out holds whatever
 * had been written. */
KEST_API int kestPreconditionPhase(float* out, const float* in, int width, int height, int cbInt,
                                   bool invert, int maxIter, float tol, float cbDouble, float alpha,
                                   float sparsity, float smoothness, float amplitude, float ratio,
                                   float sigma, float sigmaFactor, int* cancel,
                                   kestProgressCallback callback);
KEST_API int kestPreconditionPhaseDbl(float* out, const float* in, int width, int height, int cbInt,
                                      bool invert, int maxIter, float tol, float cbDouble,
                                      float alpha, float sparsity, float smoothness,
                                      float amplitude, float ratio, float sigma, float sigmaFactor,
                                      int* cancel, kestProgressCallback callback);
KEST_API int kestPreconditionDic(float* out, const float* in, int width, int height, int cbInt,
                                 bool flip, int maxIter, float tol, float cbDouble, float alpha,
                                 float sparsity, float smoothness, float sigma, float angleDeg,
                                 int* cancel, kestProgressCallback callback);
KEST_API int kestPreconditionDicDbl(float* out, const float* in, int width, int height, int cbInt,
                                    bool flip, int maxIter, float tol, float cbDouble, float alpha,
                                    float sparsity, float smoothness, float sigma, float angleDeg,
                                    int* cancel, kestProgressCallback callback);
KEST_API int kestPreconditionWithPsf(float* out, const float* in, int width, int height, int cbInt,
                                     const float* psf, int psfWidth, int psfHeight, bool warmStart,
                                     bool negatePsf, int maxIter, float tol, float cbDouble,
                                     float alpha, float sparsity, float smoothness, int* cancel,
                                     kestProgressCallback callback);
KEST_API int kestPreconditionWithPsfDbl(float* out, const float* in, int width, int height,
                                        int cbInt, const float* psf, int psfWidth, int psfHeight,
                                        bool warmStart, bool negatePsf, int maxIter, float tol,
                                        float cbDouble, float alpha, float sparsity,
                                        float smoothness, int* cancel,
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
                                             bool warmStart, bool invert, int maxIter, float tol,
                                             float cbDouble, float alpha, float sparsity,
                                             float smoothness, float amplitude, float ratio,
                                             float sigma, float sigmaFactor, float threshold,
                                             int* cancel, kestProgressCallback callback);
KEST_API int kestPreconditionDicBlocked(float* out, const float* in, int width, int height,
                                        int blockWidth, int blockHeight, int cbInt, bool warmStart,
                                        bool flip, int maxIter, float tol, float cbDouble,
                                        float alpha, float sparsity, float smoothness, float sigma,
                                        float angleDeg, int* cancel, kestProgressCallback callback);
KEST_API int kestPreconditionDicBlockedDbl(float* out, const float* in, int width, int height,
                                           int blockWidth, int blockHeight, int cbInt,
                                           bool warmStart, bool flip, int maxIter, float tol,
                                           float cbDouble, float alpha, float sparsity,
                                           float smoothness, float sigma, float angleDeg,
                                           int* cancel, kestProgressCallback callback);

/* Restoration by FFT is not available: both return KEST_ERROR_NOT_SUPPORTED
 * for any arguments, NULL included, and touch nothing. */
KEST_API int kestPreconditionPhaseFft(float* out, const float* in, int width, int height);
KEST_API int kestPreconditionDicFft(float* out, const float* in, int width, int height, int cbInt,
                                    bool flip, float smoothness, float sigma, float angleDeg);

#ifdef __cplusplus
}
#endif

#endif /* LIBKEST_H */
