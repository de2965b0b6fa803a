// The linear model of the optics over the n = width * height pixels of an
// image: H from a PSF kernel, R from the 3 x 3 smoothness kernel. Column c
// of each is its kernel centred on pixel c, taps outside the image folded
// back once. Instantiated for float and double.
#ifndef KEST_MODEL_H
#define KEST_MODEL_H

#include "compact_matrix.h"
#include "kernel.h"
#include "sparse_matrix.h"

namespace cimg_library {
template <typename T>
struct CImg;
}

namespace kest {

template <class T>
void makeSmoothnessKernel(cimg_library::CImg<T>& D, float smoothness);

// Matrix is SparseMatrixT, whose H and R are passed empty, or CompactMatrixT,
// which keeps each class of repeated columns once. The kernels must fit a
// single fold of the image and have a tap that is not 0; the drivers check
// that before calling.
template <class T, template <class> class Matrix>
void buildConvolutionMatrices(int width, int height, const cimg_library::CImg<T>& M,
                              const cimg_library::CImg<T>& D, Matrix<T>& H, Matrix<T>& R);

/* H of the kernel and R of the smoothness kernel, weighted by smoothness,
   for a width x height image */
template <class T, template <class> class Matrix>
void buildModel(Matrix<T>& H, Matrix<T>& R, int width, int height, const Kernel& kernel,
                float smoothness);

}  // namespace kest

#endif
