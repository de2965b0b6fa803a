// The quadratic program of a restoration model, formed the same way for a
// whole image and for a tile: from the PSF matrix H and the smoothness
// matrix R, the system matrix A = H*H' + R*R', and the linear term
// b = -(H*g) of any data g. Instantiated for float and double matrices.
#ifndef KEST_LINEAR_SYSTEM_H
#define KEST_LINEAR_SYSTEM_H

#include "compact_matrix.h"
#include "vector.h"

namespace kest {

template <class T>
struct LinearSystemT {
    /* Ht = H', then A = H*Ht + R*R' */
    LinearSystemT(const CompactMatrixT<T>& H, const CompactMatrixT<T>& R);

    /* b = -(H*g) = -(Ht'*g), g of A.n() values; float matrices negate in
       float, then widen */
    VectorT<double> linearTerm(const float* g) const;

    CompactMatrixT<T> Ht;  // kept so that every data image's b reads H by columns
    CompactMatrixT<T> A;
};

}  // namespace kest

#endif
