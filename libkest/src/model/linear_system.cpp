/*
 * Builds the model's transposed PSF matrix and system matrix once; each data image's linear term
 * then reads the stored transpose.
 */
#include "linear_system.h"

namespace kest {

// Ht is declared before A, so it is initialised first and is ready when systemMatrixOf reads it.
template <class T>
LinearSystemT<T>::LinearSystemT(const CompactMatrixT<T>& H, const CompactMatrixT<T>& R)
    : Ht(transposeOf(H)), A(systemMatrixOf(H, Ht, R)) {}

template <class T>
VectorT<double> LinearSystemT<T>::linearTerm(const float* g) const {
    return linearTermOf(g, Ht);
}

template struct LinearSystemT<float>;
template struct LinearSystemT<double>;

}  // namespace kest
