// The quadratic program of a restoration model: from the PSF matrix H and
// the smoothness matrix R of an image, the system matrix A = H*H' + R*R'
// and the linear term b = -(H*g) of the data g; and its solve into the
// caller's output buffer. Instantiated for float and double matrices.
#ifndef KEST_LINEAR_SYSTEM_H
#define KEST_LINEAR_SYSTEM_H

#include "libkest.h"
#include "sparse_matrix.h"
#include "vector.h"

namespace kest {

// What a restoration hands the solver besides the system itself, widened
// to the solver's double where the caller gave float.
struct SolverSettings {
    int cbInt;
    double cbDouble;
    double sparsity;
    double alpha;
    double tol;
    int maxIter;
    const int* cancel;
    kestProgressCallback callback;
};

inline SolverSettings solverSettings(int cbInt, float cbDouble, float sparsity, float alpha,
                                     float tol, int maxIter, const int* cancel,
                                     kestProgressCallback callback) {
    return {cbInt, cbDouble, sparsity, alpha, tol, maxIter, cancel, callback};
}

/* A = H*Ht + R*R', formed column by column: of the temporaries only the
   transpose of R lives, until A is formed */
template <class T>
SparseMatrixT<T> formSystemMatrix(const SparseMatrixT<T>& H, const SparseMatrixT<T>& Ht,
                                  const SparseMatrixT<T>& R);

/* b = -(H*g) = -(Ht'*g); float matrices negate in float, then widen */
template <class T>
VectorT<double> formLinearTerm(const float* g, const SparseMatrixT<T>& Ht);

// The whole-image solve of a built model: forms A and b from H, R and the
// data g, prints "Optimizing..." and runs the solver with progress output,
// writing the estimate straight into out (width * height values). With init
// the solve starts from all ones, otherwise from out as it is. Returns 0, or
// 7 when the estimate holds a value that is not finite: the solver ends a
// run at a sweep whose change is NaN as if it had converged, and leaves that
// NaN in out (a system that overflowed, a NaN or infinite smoothness).
template <class T>
int solveModel(const SparseMatrixT<T>& H, const SparseMatrixT<T>& R, const float* g, float* out,
                int width, int height, bool init, const SolverSettings& settings);

}  // namespace kest

#endif
