// The tiled drivers: an optional first pass solves the image tile by tile,
// every tile as an image of its own with one shared tile model, and its
// result starts the whole-image solve.
#include <CImg.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <iostream>
#include <new>
#include <vector>

#include "failure_report.h"
#include "linear_system.h"
#include "model.h"
#include "model_limits.h"
#include "munnqp.h"
#include "psf.h"
#include "restore.h"
#include "vector_image.h"

namespace kest {

using cimg_library::CImg;

namespace {

// Each pass of a tiled driver runs under its own handlers; a caught failure
// ends the call.
template <class Pass>
int runPass(Pass pass) {
    try {
        return pass();
    } catch (const std::bad_alloc&) {
        return reportOutOfMemory();
    } catch (const std::exception& e) {
        return reportException(e);
    }
}

bool tiledPassRuns(bool warmStart, int width, int height, int blockWidth, int blockHeight) {
    return !warmStart && blockWidth > 0 && blockHeight > 0 && width >= blockWidth &&
           height >= blockHeight;
}

// Whether two images of n pixels share memory; std::less orders pointers
// into different arrays too.
bool buffersOverlap(const float* a, const float* b, std::size_t n) {
    const std::less<const float*> before;
    return before(a, b + n) && before(b, a + n);
}

// Origins of the tiles along an axis: 0, block, 2 * block, ... while a whole
// tile fits, then, when block does not divide size, one tile moved inwards
// to end at the far edge, so that every tile has the full size and one
// model serves them all.
std::vector<int> tileOrigins(int size, int block) {
    std::vector<int> origins;
    int origin = 0;
    for (; origin <= size - block; origin += block) origins.push_back(origin);
    if (origin != size) origins.push_back(size - block);
    return origins;
}

// Solves each tile of `data` from all ones, silently, and copies its solution
// into out (later tiles overwrite where they overlap). The progress callback
// gets iteration -1 and change 0 at the end of each row of tiles and, with
// reportEachTile, after each tile of the regular grid. Returns false when
// the cancel flag stopped the pass; the tile just solved is then dropped.
// buildModel(H, R, width, height) builds the model of one tile.
template <class T, class BuildModel>
bool solveTiles(const CImg<float>& data, CImg<float>& imgOut, int blockWidth, int blockHeight,
                bool reportEachTile, BuildModel buildModel, const SolverSettings& s) {
    const int bw = blockWidth, bh = blockHeight;
    SparseMatrixT<T> blkH, blkR;
    buildModel(blkH, blkR, bw, bh);
    const SparseMatrixT<T> blkHt = blkH.transpose();
    const SparseMatrixT<T> blkA = formSystemMatrix(blkH, blkHt, blkR);
    VectorImageT<float> block(bw, bh);
    CImg<float>& imgBlock = block.image();
    const std::size_t nt = static_cast<std::size_t>(bw * bh);
    VectorT<float> blkv(nt);
    VectorT<double> blkxp(nt), blkxm(nt), blkbb(nt);

    const int width = imgOut.width(), height = imgOut.height();
    const std::vector<int> xs = tileOrigins(width, bw), ys = tileOrigins(height, bh);
    const bool shiftedColumn = width % bw != 0, bottomRow = height % bh != 0;
    auto report = [&] {
        if (s.callback) s.callback(imgOut.data(), s.cbDouble, width, height, s.cbInt, -1, 0.0);
    };
    for (std::size_t row = 0; row < ys.size(); ++row) {
        const bool gridRow = !(bottomRow && row + 1 == ys.size());
        for (std::size_t col = 0; col < xs.size(); ++col) {
            const int x0 = xs[col], y0 = ys[row];
            imgBlock.draw_image(-x0, -y0, data, 1.0f);
            {
                const VectorT<double> blkb = formLinearTerm(imgBlock.data(), blkHt);
                munnqpCore(blkv, blkA, blkb, blkbb, blkxp, blkxm, true, bw, bh, s.cbInt,
                           s.cbDouble, s.sparsity, s.alpha, s.tol, s.maxIter, s.cancel, false,
                           nullptr);
            }
            if (s.cancel && *s.cancel) return false;
            const float* v = blkv.data();
            for (int y = y0; y < y0 + bh; ++y)
                for (int x = x0; x < x0 + bw; ++x) imgOut(x, y) = *v++;
            const bool gridTile = gridRow && !(shiftedColumn && col + 1 == xs.size());
            if (reportEachTile && gridTile) report();
        }
        report();
    }
    return true;
}

}  // namespace

template <class T>
int runPreconditionPhaseBlocked(float* out, const float* in, int width, int height,
                                int blockWidth, int blockHeight, int cbInt, bool warmStart,
                                bool invert, int maxIter, float tol, float cbDouble, float alpha,
                                float sparsity, float smoothness, float amplitude, float ratio,
                                float sigma, float sigmaFactor, float threshold,
                                const int* cancel, kestProgressCallback callback) {
    if (smoothness == 0) return KEST_ERROR_INVALID_ARGUMENT;
    const bool tiles = tiledPassRuns(warmStart, width, height, blockWidth, blockHeight);
    // Saturated pixels carry no phase information: they are no data, and
    // without a starting estimate of the caller's they are held at 0.
    const bool thresholding = !invert && threshold >= 0;
    int status = runPass([&] {
        const int r = phasePsfRadius(sigma, sigmaFactor);
        const bool valid = imageArgumentsValid(out, in, width, height) &&
                           kernelRadiusFits(width, height, r) &&
                           (!tiles || kernelRadiusFits(blockWidth, blockHeight, r)) &&
                           phaseKernelUsable<T>(r, invert, amplitude, ratio, sigma, sigmaFactor) &&
                           dataUsable(in, width, height, thresholding, threshold) &&
                           (!warmStart || startUsable(out, width, height)) &&
                           weightsUsable(sparsity, alpha);
        return valid ? KEST_OK : KEST_ERROR_INVALID_ARGUMENT;
    });
    if (status != KEST_OK) return status;

    // Made before either pass's handlers: a failure here leaves the driver.
    CImg<float> imgOut(out, width, height, 1, 1, true);
    VectorImageT<float> desat(width, height);
    CImg<float>& imgDesat = desat.image();
    std::copy(in, in + imgDesat.size(), imgDesat.begin());
    if (thresholding) {
        cimg_for(imgDesat, p, float) if (*p >= threshold) *p = 0;
    }
    SolverSettings settings =
        solverSettings(cbInt, cbDouble, sparsity, alpha, tol, maxIter, cancel, callback);

    if (tiles) {
        warmStart = true;
        bool finished = false;
        status = runPass([&] {
            finished = solveTiles<T>(
                imgDesat, imgOut, blockWidth, blockHeight, false,
                [&](SparseMatrixT<T>& H, SparseMatrixT<T>& R, int w, int h) {
                    buildPhaseModel(H, R, w, h, invert, smoothness, amplitude, ratio, sigma,
                                    sigmaFactor);
                },
                settings);
            return KEST_OK;
        });
        if (status != KEST_OK || !finished) return status;
    }

    return runPass([&] {
        SparseMatrixT<T> H, R;
        std::cout << "Creating phase contrast linear model..." << std::endl;
        buildPhaseModel(H, R, width, height, invert, smoothness, amplitude, ratio, sigma,
                        sigmaFactor);
        std::cout << "Precomputing matrices..." << std::endl;
        if (!warmStart && thresholding) {
            cimg_forXY(imgOut, x, y) imgOut(x, y) = in[y * width + x] >= threshold ? 0.0f : 1.0f;
            warmStart = true;
        }
        if (tol < 0) settings.tol = 0.0005f;
        return solveModel(H, R, imgDesat.data(), out, width, height, !warmStart, settings);
    });
}

template <class T>
int runPreconditionDicBlocked(float* out, const float* in, int width, int height, int blockWidth,
                              int blockHeight, int cbInt, bool warmStart, bool flip, int maxIter,
                              float tol, float cbDouble, float alpha, float sparsity,
                              float smoothness, float sigma, float angleDeg, const int* cancel,
                              kestProgressCallback callback) {
    if (smoothness == 0) return KEST_ERROR_INVALID_ARGUMENT;
    const bool tiles = tiledPassRuns(warmStart, width, height, blockWidth, blockHeight);
    int status = runPass([&] {
        const int r = dicPsfRadius(sigma);
        const bool valid = imageArgumentsValid(out, in, width, height) &&
                           kernelRadiusFits(width, height, r) &&
                           (!tiles || kernelRadiusFits(blockWidth, blockHeight, r)) &&
                           dicKernelUsable<T>(r, flip, sigma, angleDeg) &&
                           dataUsable(in, width, height) &&
                           (!warmStart || startUsable(out, width, height)) &&
                           weightsUsable(sparsity, alpha);
        return valid ? KEST_OK : KEST_ERROR_INVALID_ARGUMENT;
    });
    if (status != KEST_OK) return status;

    SolverSettings settings =
        solverSettings(cbInt, cbDouble, sparsity, alpha, tol, maxIter, cancel, callback);

    std::vector<float> inCopy;
    if (tiles) {
        warmStart = true;
        bool finished = false;
        status = runPass([&] {
            // The tiles write out while later tiles and the whole-image solve
            // still read in: an input that shares the buffer is set aside.
            const std::size_t n = static_cast<std::size_t>(width) * height;
            if (buffersOverlap(out, in, n)) {
                inCopy.assign(in, in + n);
                in = inCopy.data();
            }
            const CImg<float> imgIn(in, width, height, 1, 1, true);
            CImg<float> imgOut(out, width, height, 1, 1, true);
            finished = solveTiles<T>(
                imgIn, imgOut, blockWidth, blockHeight, true,
                [&](SparseMatrixT<T>& H, SparseMatrixT<T>& R, int w, int h) {
                    buildDicModel(H, R, w, h, flip, smoothness, sigma, angleDeg);
                },
                settings);
            // The tiles' seams smoothed over; the smoothness weight is the
            // blur's width (nothing happens for a width that is not positive).
            if (finished && smoothness > 0) imgOut.blur(smoothness, 1u, false);
            return KEST_OK;
        });
        if (status != KEST_OK || !finished) return status;
    }

    return runPass([&] {
        SparseMatrixT<T> H, R;
        std::cout << "Creating DIC linear model..." << std::endl;
        buildDicModel(H, R, width, height, flip, smoothness, sigma, angleDeg);
        std::cout << "Precomputing matrices..." << std::endl;
        if (tol < 0) settings.tol = 0.0005f;
        return solveModel(H, R, in, out, width, height, !warmStart, settings);
    });
}

template int runPreconditionPhaseBlocked<float>(float*, const float*, int, int, int, int, int,
                                                bool, bool, int, float, float, float, float,
                                                float, float, float, float, float, float,
                                                const int*, kestProgressCallback);
template int runPreconditionPhaseBlocked<double>(float*, const float*, int, int, int, int, int,
                                                 bool, bool, int, float, float, float, float,
                                                 float, float, float, float, float, float,
                                                 const int*, kestProgressCallback);
template int runPreconditionDicBlocked<float>(float*, const float*, int, int, int, int, int, bool,
                                              bool, int, float, float, float, float, float, float,
                                              float, const int*, kestProgressCallback);
template int runPreconditionDicBlocked<double>(float*, const float*, int, int, int, int, int,
                                               bool, bool, int, float, float, float, float, float,
                                               float, float, const int*, kestProgressCallback);

}  // namespace kest
