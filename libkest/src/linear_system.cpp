/*
 * Keeps the transpose of H and builds the system matrix A from H, Ht and R; linearTerm gives b =
 * -(Ht' g) in double, for float and double matrices.
 */
#include "linear_system.h"

#include "system_matrix.h"

namespace kest {

template <class T>
LinearSystemT<T>::LinearSystemT(const SparseMatrixT<T>& H, const SparseMatrixT<T>& R)
    : Ht(H.transpose()), A(buildSystemMatrix(H, Ht, R)) {}

template <class T>
VectorT<double> LinearSystemT<T>::linearTerm(const float* g) const {
    return VectorT<double>(-multiplyTransposed(g, Ht));
}

template struct LinearSystemT<float>;
template struct LinearSystemT<double>;

}  // namespace kest
