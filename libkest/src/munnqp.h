// Multiplicative-update solver for  min 1/2 x'Ax + (b + w)'x,  0 <= x <= 1,
// with an L1 term of weight lambda (reweighted by alpha >= 0). A must be
// symmetric. x is a float image the caller owns; the solver's arithmetic is
// double. Instantiated for float and double matrices.
#ifndef KEST_MUNNQP_H
#define KEST_MUNNQP_H

#include <cstddef>

#include "compact_matrix.h"
#include "libkest.h"
#include "sparse_matrix.h"
#include "vector.h"

namespace kest {

// Matrix is SparseMatrixT or CompactMatrixT.
// Allocates the three work vectors and runs munnqpCore. width, height,
// cbInt and cbDouble only reach the callback. A negative tol or maxIter
// selects the default. cancel may be null; it is read once per sweep.
template <template <class> class Matrix, class T>
void munnqp(VectorBaseT<float>& x, const Matrix<T>& A, const VectorBaseT<double>& b,
            bool init, int width, int height, int cbInt, double cbDouble, double lambda,
            double alpha, double tol, int maxIter, const int* cancel, bool verbose,
            kestProgressCallback callback);

// The iteration itself, with caller-owned work vectors of n values each, so
// that a tiled pass allocates them once for every tile.
template <template <class> class Matrix, class T>
void munnqpCore(VectorBaseT<float>& x, const Matrix<T>& A, const VectorBaseT<double>& b,
                VectorBaseT<double>& bb, VectorBaseT<double>& xp, VectorBaseT<double>& xm,
                bool init, int width, int height, int cbInt, double cbDouble, double lambda,
                double alpha, double tol, int maxIter, const int* cancel, bool verbose,
                kestProgressCallback callback);

/* limit = 100 n, or INT_MAX where 100 n does not fit an int */
int defaultIterationLimit(std::size_t n);

/* xp = A+ x, xm = A- x (magnitudes of the entries <= 0); A symmetric */
template <class T>
void splitProduct(const SparseMatrixT<T>& A, VectorBaseT<double>& xp, VectorBaseT<double>& xm,
                  const VectorBaseT<float>& x);

}  // namespace kest

#endif
