// One driver for all ten restoration exports: the roads differ only where
// the request says so (kernel, tiles, threshold, warm start), so every
// export takes the same steps with the same messages and statuses, and the
// model, program and solve are built in one place for both passes.
#include <CImg.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <functional>
#include <iostream>
#include <new>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "failure_report.h"
#include "linear_system.h"
#include "model.h"
#include "model_limits.h"
#include "munnqp.h"
#include "psf.h"
#include "restoration.h"
#include "vector_image.h"

namespace kest {

using cimg_library::CImg;

Kernel phaseKernel(bool invert, float amplitude, float ratio, float sigma, float sigmaFactor) {
    PhaseKernel k;
    k.invert = invert;
    k.amplitude = amplitude;
    k.ratio = ratio;
    k.sigma = sigma;
    k.sigmaFactor = sigmaFactor;
    return k;
}

Kernel dicKernel(bool flip, float sigma, float angleDeg) {
    DicKernel k;
    k.flip = flip;
    k.sigma = sigma;
    k.angleDeg = angleDeg;
    return k;
}

Kernel callerKernel(const float* psf, int psfWidth, int psfHeight, bool negatePsf) {
    CallerPsf k;
    k.psf = psf;
    k.width = psfWidth;
    k.height = psfHeight;
    k.negate = negatePsf;
    return k;
}

SolverSettings solverSettings(int cbInt, int maxIter, float tol, float cbDouble, float alpha,
                              float sparsity, const int* cancel, kestProgressCallback callback) {
    SolverSettings s;
    s.lambda = sparsity;
    s.alpha = alpha;
    s.tol = tol;
    s.maxIter = maxIter;
    s.cancel = cancel;
    s.progress.verbose = true;
    s.progress.callback = callback;
    s.progress.cbInt = cbInt;
    s.progress.cbDouble = cbDouble;
    return s;
}

namespace {

// A standard exception ends the call with status 1; a tiled export reports
// a failed allocation apart. Any other exception passes on.
template <class Body>
int reportingFailures(const Restoration& r, Body body) {
    try {
        return body();
    } catch (const std::bad_alloc& e) {
        return r.tiles ? reportOutOfMemory() : reportException(e);
    } catch (const std::exception& e) {
        return reportException(e);
    }
}

bool tiledPassRuns(const Restoration& r) {
    return r.tiles && !r.warmStart && r.tiles->width > 0 && r.tiles->height > 0 &&
           r.width >= r.tiles->width && r.height >= r.tiles->height;
}

bool isDic(const Kernel& k) { return std::holds_alternative<DicKernel>(k); }

// Saturated pixels carry no phase information: they are no data, and
// without a starting estimate of the caller's they are held at 0. Only the
// phase exports give a threshold.
bool saturates(const Restoration& r) {
    const PhaseKernel* phase = std::get_if<PhaseKernel>(&r.kernel);
    return r.threshold && phase && !phase->invert && *r.threshold >= 0;
}

int radiusOf(const PhaseKernel& k) { return phasePsfRadius(k.sigma, k.sigmaFactor); }
int radiusOf(const DicKernel& k) { return dicPsfRadius(k.sigma); }

template <class T>
bool kernelUsable(const Restoration& r, bool tiles) {
    return std::visit(
        [&](const auto& k) {
            using Kind = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<Kind, CallerPsf>) {
                return k.psf && modelFits(r.width, r.height, k.width, k.height) &&
                       psfNormalisable<T>(k.psf, k.width, k.height);
            } else {
                const int radius = radiusOf(k);
                return kernelRadiusFits(r.width, r.height, radius) &&
                       (!tiles || kernelRadiusFits(r.tiles->width, r.tiles->height, radius)) &&
                       kernelUsable<T>(radius, k);
            }
        },
        r.kernel);
}

template <class T>
bool argumentsUsable(const Restoration& r, bool tiles) {
    return imageArgumentsValid(r.out, r.in, r.width, r.height) && kernelUsable<T>(r, tiles) &&
           dataUsable(r.in, r.width, r.height, saturates(r), r.threshold.value_or(0)) &&
           (!r.warmStart || startUsable(r.out, r.width, r.height)) &&
           weightsUsable(r.solver.lambda, r.solver.alpha);
}

const char* modelMessage(const Kernel& kernel) {
    const char* const messages[] = {"Creating phase contrast linear model...",
                                    "Creating DIC linear model...",
                                    "Creating linear model from PSF..."};
    static_assert(std::variant_size_v<Kernel> == 3, "one message per kind of kernel");
    return messages[kernel.index()];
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

// Solves each tile of the data g from all ones, silently, with the tile's
// own model mirrored at its edges, and copies its solution into out (later
// tiles overwrite where they overlap). The progress callback gets iteration
// -1 and change 0 at the end of each row of tiles and, for DIC, after each
// tile of the regular grid. Returns false when the cancel flag stopped the
// pass; the tile just solved is then dropped.
template <class T>
bool solveTiles(const Restoration& r, const float* g) {
    const int bw = r.tiles->width, bh = r.tiles->height, width = r.width, height = r.height;
    CompactMatrixT<T> blkH, blkR;
    buildModel(blkH, blkR, bw, bh, r.kernel, r.smoothness);
    const LinearSystemT<T> blk(blkH, blkR);
    VectorImageT<float> block(bw, bh);
    CImg<float>& imgBlock = block.image();
    const std::size_t nt = static_cast<std::size_t>(bw * bh);
    VectorT<float> blkv(nt);
    VectorT<double> blkxp(nt), blkxm(nt), blkbb(nt);
    SolverSettings s = r.solver;
    s.progress = Progress{};

    const CImg<float> data(g, width, height, 1, 1, true);
    CImg<float> imgOut(r.out, width, height, 1, 1, true);
    const std::vector<int> xs = tileOrigins(width, bw), ys = tileOrigins(height, bh);
    const bool shiftedColumn = width % bw != 0, bottomRow = height % bh != 0;
    const bool reportEachTile = isDic(r.kernel);
    const Progress& caller = r.solver.progress;
    auto report = [&] {
        if (caller.callback)
            caller.callback(r.out, caller.cbDouble, width, height, caller.cbInt, -1, 0.0);
    };
    for (std::size_t row = 0; row < ys.size(); ++row) {
        const bool gridRow = !(bottomRow && row + 1 == ys.size());
        for (std::size_t col = 0; col < xs.size(); ++col) {
            const int x0 = xs[col], y0 = ys[row];
            imgBlock.draw_image(-x0, -y0, data, 1.0f);
            {
                const VectorT<double> blkb = blk.linearTerm(imgBlock.data());
                munnqpCore(blkv, blk.A, blkb, blkbb, blkxp, blkxm, true, s);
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
    // The tiles' seams smoothed over; the smoothness weight is the blur's
    // width (nothing happens for a width that is not positive).
    if (isDic(r.kernel) && r.smoothness > 0) imgOut.blur(r.smoothness, 1u, false);
    return true;
}

// The whole-image solve from the data g, with progress output. With
// warmStart it starts from out as it is; without, from all ones, or from
// the saturation estimate when the request saturates. Returns 0, or 7 when
// the estimate holds a value that is not finite: the solver ends a run at a
// sweep whose change is NaN as if it had converged, and leaves that NaN in
// out (a system that overflowed, a NaN or infinite smoothness).
template <class T>
int solveWholeImage(const Restoration& r, const float* g, bool warmStart) {
    const std::size_t n = static_cast<std::size_t>(r.width * r.height);
    CompactMatrixT<T> H, R;
    std::cout << modelMessage(r.kernel) << std::endl;
    buildModel(H, R, r.width, r.height, r.kernel, r.smoothness);
    std::cout << "Precomputing matrices..." << std::endl;
    if (!warmStart && saturates(r)) {
        for (std::size_t i = 0; i < n; ++i) r.out[i] = r.in[i] >= *r.threshold ? 0.0f : 1.0f;
        warmStart = true;
    }
    const LinearSystemT<T> system(H, R);
    const VectorT<double> b = system.linearTerm(g);
    VectorRefT<float> x(r.out, n);
    std::cout << "Optimizing..." << std::endl;
    SolverSettings s = r.solver;
    if (s.tol < 0 && r.tiles)
        s.tol = kTiledExportTolerance;
    else if (s.tol < 0 && isDic(r.kernel))
        s.tol = kDicTolerance;
    s.progress.width = r.width;
    s.progress.height = r.height;
    munnqp(x, system.A, b, !warmStart, s);
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) return KEST_ERROR_NUMERICAL;
    return KEST_OK;
}

}  // namespace

template <class T>
int restore(const Restoration& r) {
    if (r.smoothness == 0) return KEST_ERROR_INVALID_ARGUMENT;
    const bool tiles = tiledPassRuns(r);
    int status = reportingFailures(
        r, [&] { return argumentsUsable<T>(r, tiles) ? KEST_OK : KEST_ERROR_INVALID_ARGUMENT; });
    if (status != KEST_OK) return status;

    // Made before either pass's handlers: a failure here leaves the driver.
    std::optional<VectorImageT<float>> desat;
    const float* g = r.in;
    if (r.threshold) {
        desat.emplace(r.width, r.height);
        CImg<float>& imgDesat = desat->image();
        std::copy(r.in, r.in + imgDesat.size(), imgDesat.begin());
        if (saturates(r))
            std::replace_if(
                imgDesat.begin(), imgDesat.end(), [&](float p) { return p >= *r.threshold; }, 0.0f);
        g = imgDesat.data();
    }

    bool warmStart = r.warmStart;
    std::vector<float> inCopy;
    if (tiles) {
        warmStart = true;
        bool finished = false;
        status = reportingFailures(r, [&] {
            // The tiles write out while later tiles and the whole-image solve
            // still read the data: data that shares the buffer is set aside.
            const std::size_t n = static_cast<std::size_t>(r.width) * r.height;
            if (buffersOverlap(r.out, g, n)) {
                inCopy.assign(g, g + n);
                g = inCopy.data();
            }
            finished = solveTiles<T>(r, g);
            return KEST_OK;
        });
        if (status != KEST_OK || !finished) return status;
    }
    return reportingFailures(r, [&] { return solveWholeImage<T>(r, g, warmStart); });
}

template int restore<float>(const Restoration&);
template int restore<double>(const Restoration&);

}  // namespace kest
