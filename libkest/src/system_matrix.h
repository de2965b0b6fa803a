// The system matrix of a restoration, A = H*Ht + R*R', formed column by
// column straight into A: the products and their copies never exist, so the
// memory at its peak is H, Ht, R, R' and A. The result is the one of
// (H * Ht) + (R * R.transpose()) to the bit: the same entries in the same
// order, the same values and a capacity equal to the entry count.
#ifndef KEST_SYSTEM_MATRIX_H
#define KEST_SYSTEM_MATRIX_H

#include "sparse_matrix.h"

namespace kest {

template <class T>
SparseMatrixT<T> buildSystemMatrix(const SparseMatrixT<T>& H, const SparseMatrixT<T>& Ht,
                                   const SparseMatrixT<T>& R);

}  // namespace kest

#endif
