// Multiplicative-update solver for  min 1/2 x'Ax + (b + w)'x,  0 <= x <= 1,
// with an L1 term of weight lambda (reweighted by alpha >= 0). A must be
// symmetric. x is a float image the caller owns; the solver's arithmetic is
// double. Instantiated for float and double matrices.
#ifndef KEST_MUNNQP_H
#define KEST_MUNNQP_H

#include "compact_matrix.h"
#include "solver_settings.h"
#include "sparse_matrix.h"
#include "vector.h"

namespace kest {

// Allocates the three work vectors and runs munnqpCore. With init the
// solve starts from all ones, otherwise from x as it is. Matrix is
// SparseMatrixT or CompactMatrixT.
template <template <class> class Matrix, class T>
void munnqp(VectorBaseT<float>& x, const Matrix<T>& A, const VectorBaseT<double>& b, bool init,
            const SolverSettings& settings);

// The iteration itself, with caller-owned work vectors of n values each, so
// that a tiled pass allocates them once for every tile.
template <template <class> class Matrix, class T>
void munnqpCore(VectorBaseT<float>& x, const Matrix<T>& A, const VectorBaseT<double>& b,
                VectorBaseT<double>& bb, VectorBaseT<double>& xp, VectorBaseT<double>& xm,
                bool init, const SolverSettings& settings);

}  // namespace kest

#endif
