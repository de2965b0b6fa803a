#include "model.h"

#include <CImg.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <variant>
#include <vector>

#include "compact_matrix.h"
#include "psf.h"
#include "vector.h"
#include "vector_image.h"

using cimg_library::CImg;

namespace kest {

namespace {

/* number of taps with K[i] != 0; a NaN tap counts */
template <class T>
std::size_t nonZeroTaps(const CImg<T>& K) {
    return static_cast<std::size_t>(std::count_if(K.begin(), K.end(), [](T k) { return k != 0; }));
}

/* A(:, c) = kernel K centred on pixel c, taps folded into the image and the
   ones landing on the same pixel summed in tap order; room for min(taps, n)
   entries per column. A kernel without a non-zero tap still gets its column
   starts (one spare slot). */
template <class T>
void buildConvolutionMatrix(int width, int height, const CImg<T>& K, SparseMatrixT<T>& A) {
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t capacity = std::max<std::size_t>(std::min(nonZeroTaps(K), n) * n, 1);
    const CompactMatrixT<T> C = compactConvolution(width, height, K.data(), K.width(), K.height());
    C.expandInto(A, capacity);
}

template <class T>
void buildConvolutionMatrix(int width, int height, const CImg<T>& K, CompactMatrixT<T>& A) {
    A = compactConvolution(width, height, K.data(), K.width(), K.height());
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

template <class T, template <class> class Matrix>
void buildConvolutionMatrices(int width, int height, const CImg<T>& M, const CImg<T>& D,
                              Matrix<T>& H, Matrix<T>& R) {
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // An empty image has an empty model; there are no column starts to write.
    if (n == 0) return;
    assert(fitsOneFold(M, width, height) && fitsOneFold(D, width, height));
    buildConvolutionMatrix(width, height, M, H);
    buildConvolutionMatrix(width, height, D, R);
}

namespace {

/* use(M), M the kernel's taps in precision T */
template <class T, class Use>
void withTaps(const PhaseKernel& k, Use use) {
    const int r = phasePsfRadius(k.sigma, k.sigmaFactor), size = 2 * r + 1;
    VectorImageT<T> M(size, size);
    makePhasePsf(M.image().data(), size, r, k.invert, k.amplitude, k.ratio, k.sigma, k.sigmaFactor);
    use(M.image());
}

template <class T, class Use>
void withTaps(const DicKernel& k, Use use) {
    const int r = dicPsfRadius(k.sigma), size = 2 * r + 1;
    VectorImageT<T> M(size, size);
    makeDicPsf(M.image().data(), size, r, k.flip, k.sigma, k.angleDeg);
    use(M.image());
}

/* M = +-psf / sum |psf|. An all-zero PSF is not caught: its taps become NaN. */
template <class T, class Use>
void withTaps(const CallerPsf& k, Use use) {
    VectorImageT<T> M(k.width, k.height);
    std::copy(k.psf, k.psf + M.image().size(), M.image().begin());
    T sum = 0;
    for (T& m : M.image()) {
        if (k.negate) m = -m;
        sum += std::fabs(m);
    }
    M.image() *= T(1) / sum;
    use(M.image());
}

}  // namespace

template <class T, template <class> class Matrix>
void buildModel(Matrix<T>& H, Matrix<T>& R, int width, int height, const Kernel& kernel,
                float smoothness) {
    VectorImageT<T> D(3, 3);
    makeSmoothnessKernel(D.image(), smoothness);
    std::visit(
        [&](const auto& k) {
            withTaps<T>(k, [&](const CImg<T>& M) {
                buildConvolutionMatrices(width, height, M, D.image(), H, R);
            });
        },
        kernel);
}

#define KEST_INSTANTIATE_MODEL(T, Matrix)                                                       \
    template void buildConvolutionMatrices<T, Matrix>(int, int, const CImg<T>&, const CImg<T>&, \
                                                      Matrix<T>&, Matrix<T>&);                  \
    template void buildModel<T, Matrix>(Matrix<T>&, Matrix<T>&, int, int, const Kernel&, float);

template void makeSmoothnessKernel<float>(CImg<float>&, float);
template void makeSmoothnessKernel<double>(CImg<double>&, float);
KEST_INSTANTIATE_MODEL(float, SparseMatrixT)
KEST_INSTANTIATE_MODEL(double, SparseMatrixT)
KEST_INSTANTIATE_MODEL(float, CompactMatrixT)
KEST_INSTANTIATE_MODEL(double, CompactMatrixT)

#undef KEST_INSTANTIATE_MODEL

}  // namespace kest
