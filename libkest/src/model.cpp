#include "model.h"

#include <CImg.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <vector>

#include "psf.h"
#include "vector.h"
#include "vector_image.h"

using cimg_library::CImg;

namespace kest {

namespace {

/* fold(v) = -v for v < 0, 2 size - v - 2 for v >= size: the mirror about the
   edge pixel, applied once */
inline int fold(int v, int size) {
    if (v < 0) return -v;
    if (v >= size) return 2 * size - v - 2;
    return v;
}

/* (X, Y)(u, v) = (u - kw/2, v - kh/2): offset of each tap from the centre;
   X and Y have the size of K */
template <class T>
void tapOffsets(const CImg<T>& K, CImg<int>& X, CImg<int>& Y) {
    const int kw = K.width(), kh = K.height();
    cimg_forXY(X, u, v) {
        X(u, v) = u - kw / 2;
        Y(u, v) = v - kh / 2;
    }
}

/* number of taps with K[i] != 0; a NaN tap counts */
template <class T>
std::size_t nonZeroTaps(const CImg<T>& K) {
    return static_cast<std::size_t>(std::count_if(K.begin(), K.end(), [](T k) { return k != 0; }));
}

/* shape A as n x n with room for min(taps, n) entries per column. A kernel
   without a non-zero tap still gets its column starts (one spare slot),
   so that the build below has them to write. */
template <class T>
void shapeFor(SparseMatrixT<T>& A, std::size_t n, std::size_t taps) {
    A.resize(n, n, std::max<std::size_t>(std::min(taps, n) * n, 1));
}

/* A(:, c) = kernel K centred on pixel c, taps folded into the image and the
   ones landing on the same pixel summed in tap order */
template <class T>
void buildConvolutionMatrix(int width, int height, const CImg<T>& K, const CImg<int>& Kx,
                            const CImg<int>& Ky, SparseMatrixT<T>& A) {
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t n = w * static_cast<std::size_t>(height);
    VectorT<T> row(n, 0);
    VectorT<int> ind(n, -1);
    std::vector<bool> ini(n, false);
    const T* Kv = K.data();
    const int *dx = Kx.data(), *dy = Ky.data();
    const std::size_t taps = K.size();
    // A column whose kernel lies wholly inside the image folds nothing and
    // meets every pixel once: its entries are the taps that are not 0, in
    // tap order, each at its own offset from the column.
    std::vector<std::ptrdiff_t> inside;
    std::vector<T> insideValue;
    for (std::size_t i = 0; i < taps; ++i) {
        if (Kv[i] == 0) continue;
        inside.push_back(static_cast<std::ptrdiff_t>(dy[i]) * width + dx[i]);
        insideValue.push_back(Kv[i]);
    }
    const bool haveTaps = taps > 0;
    const int left = haveTaps ? -dx[0] : 0, right = haveTaps ? dx[taps - 1] : 0;
    const int top = haveTaps ? -dy[0] : 0, bottom = haveTaps ? dy[taps - 1] : 0;
    std::size_t count = 0;
    for (std::size_t c = 0; c < n; ++c) {
        const int y = static_cast<int>(c / w), x = static_cast<int>(c % w);
        A.jc(c) = count;
        if (haveTaps && x >= left && x + right < width && y >= top && y + bottom < height) {
            for (std::size_t t = 0; t < inside.size(); ++t, ++count) {
                A.ir(count) = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(c) + inside[t]);
                A.pr(count) = insideValue[t];
            }
            continue;
        }
        std::size_t k = 0;
        for (std::size_t i = 0; i < taps; ++i) {
            if (Kv[i] == 0) continue;
            const int px = fold(x + dx[i], width), py = fold(y + dy[i], height);
            const std::size_t p = static_cast<std::size_t>(py) * w + px;
            if (ini[p]) {
                row[p] += Kv[i];
            } else {
                row[p] = Kv[i];
                ini[p] = true;
                ind[k++] = static_cast<int>(p);
            }
        }
        for (std::size_t j = 0; j < k; ++j) {
            const std::size_t p = static_cast<std::size_t>(ind[j]);
            A.ir(count) = p;
            A.pr(count) = row[p];
            ini[p] = false;
            row[p] = 0;
            ++count;
        }
    }
    A.jc(n) = count;
}

/* the kernel reaches at most one image width (height) past the edge */
template <class T>
bool fitsOneFold(const CImg<T>& K, int width, int height) {
    return K.width() / 2 <= width - 1 && K.height() / 2 <= height - 1;
}

}  // namespace

template <class T>
void makeSmoothnessKernel(CImg<T>& D, float smoothness) {
    const float a = -0.125f * smoothness;
    const float centre = 1.0f * smoothness;
    D.assign(3, 3).fill(static_cast<T>(a));
    D(1, 1) = static_cast<T>(centre);
}

template <class T>
void buildConvolutionMatrices(int width, int height, const CImg<T>& M, const CImg<T>& D,
                              SparseMatrixT<T>& H, SparseMatrixT<T>& R) {
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // An empty image has an empty model; there are no column starts to write.
    if (n == 0) return;
    assert(fitsOneFold(M, width, height) && fitsOneFold(D, width, height));
    shapeFor(H, n, nonZeroTaps(M));
    shapeFor(R, n, nonZeroTaps(D));
    VectorImageT<int> Mx(M.width(), M.height()), My(M.width(), M.height());
    VectorImageT<int> Dx(D.width(), D.height()), Dy(D.width(), D.height());
    tapOffsets(M, Mx.image(), My.image());
    tapOffsets(D, Dx.image(), Dy.image());
    buildConvolutionMatrix(width, height, M, Mx.image(), My.image(), H);
    buildConvolutionMatrix(width, height, D, Dx.image(), Dy.image(), R);
}

template <class T>
void buildPhaseModel(SparseMatrixT<T>& H, SparseMatrixT<T>& R, int width, int height,
                     bool invert, float smoothness, float amplitude, float ratio, float sigma,
                     float sigmaFactor) {
    const int r = phasePsfRadius(sigma, sigmaFactor);
    const int size = 2 * r + 1;
    VectorImageT<T> D(3, 3), M(size, size);
    makeSmoothnessKernel(D.image(), smoothness);
    makePhasePsf(M.image().data(), size, r, invert, amplitude, ratio, sigma, sigmaFactor);
    buildConvolutionMatrices(width, height, M.image(), D.image(), H, R);
}

template <class T>
void buildDicModel(SparseMatrixT<T>& H, SparseMatrixT<T>& R, int width, int height, bool flip,
                   float smoothness, float sigma, float angleDeg) {
    const int r = dicPsfRadius(sigma);
    const int size = 2 * r + 1;
    VectorImageT<T> D(3, 3), M(size, size);
    makeSmoothnessKernel(D.image(), smoothness);
    makeDicPsf(M.image().data(), size, r, flip, sigma, angleDeg);
    buildConvolutionMatrices(width, height, M.image(), D.image(), H, R);
}

/* M = +-psf / sum |psf|. An all-zero PSF is not caught: its taps become NaN. */
template <class T>
void buildPsfModel(SparseMatrixT<T>& H, SparseMatrixT<T>& R, const float* psf, int psfWidth,
                   int psfHeight, int width, int height, bool negatePsf, float smoothness) {
    VectorImageT<T> D(3, 3), M(psfWidth, psfHeight);
    std::copy(psf, psf + M.image().size(), M.image().begin());
    T sum = 0;
    for (T& m : M.image()) {
        if (negatePsf) m = -m;
        sum += std::fabs(m);
    }
    M.image() *= T(1) / sum;
    makeSmoothnessKernel(D.image(), smoothness);
    buildConvolutionMatrices(width, height, M.image(), D.image(), H, R);
}

#define KEST_INSTANTIATE_MODEL(T)                                                             \
    template void makeSmoothnessKernel<T>(CImg<T>&, float);                                   \
    template void buildConvolutionMatrices<T>(int, int, const CImg<T>&, const CImg<T>&,       \
                                              SparseMatrixT<T>&, SparseMatrixT<T>&);          \
    template void buildPhaseModel<T>(SparseMatrixT<T>&, SparseMatrixT<T>&, int, int, bool,    \
                                     float, float, float, float, float);                      \
    template void buildDicModel<T>(SparseMatrixT<T>&, SparseMatrixT<T>&, int, int, bool, float, \
                                   float, float);                                             \
    template void buildPsfModel<T>(SparseMatrixT<T>&, SparseMatrixT<T>&, const float*, int,   \
                                   int, int, int, bool, float);

KEST_INSTANTIATE_MODEL(float)
KEST_INSTANTIATE_MODEL(double)

#undef KEST_INSTANTIATE_MODEL

}  // namespace kest
