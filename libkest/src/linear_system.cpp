#include "linear_system.h"

#include <cmath>
#include <iostream>

#include "munnqp.h"
#include "system_matrix.h"

namespace kest {

template <class T>
SparseMatrixT<T> formSystemMatrix(const SparseMatrixT<T>& H, const SparseMatrixT<T>& Ht,
                                  const SparseMatrixT<T>& R) {
    return buildSystemMatrix(H, Ht, R);
}

template <class T>
VectorT<double> formLinearTerm(const float* g, const SparseMatrixT<T>& Ht) {
    return VectorT<double>(-multiplyTransposed(g, Ht));
}

template <class T>
int solveModel(const SparseMatrixT<T>& H, const SparseMatrixT<T>& R, const float* g, float* out,
               int width, int height, bool init, const SolverSettings& s) {
    const SparseMatrixT<T> Ht = H.transpose();
    const SparseMatrixT<T> A = formSystemMatrix(H, Ht, R);
    const VectorT<double> b = formLinearTerm(g, Ht);
    VectorRefT<float> x(out, static_cast<std::size_t>(width * height));
    std::cout << "Optimizing..." << std::endl;
    munnqp(x, A, b, init, width, height, s.cbInt, s.cbDouble, s.sparsity, s.alpha, s.tol,
           s.maxIter, s.cancel, true, s.callback);
    for (std::size_t i = 0; i < x.size(); ++i)
        if (!std::isfinite(x[i])) return KEST_ERROR_NUMERICAL;
    return KEST_OK;
}

#define KEST_INSTANTIATE(T)                                                                    \
    template SparseMatrixT<T> formSystemMatrix(const SparseMatrixT<T>&, const SparseMatrixT<T>&, \
                                               const SparseMatrixT<T>&);                       \
    template VectorT<double> formLinearTerm(const float*, const SparseMatrixT<T>&);           \
    template int solveModel(const SparseMatrixT<T>&, const SparseMatrixT<T>&, const float*,    \
                            float*, int, int, bool, const SolverSettings&);
KEST_INSTANTIATE(float)
KEST_INSTANTIATE(double)
#undef KEST_INSTANTIATE

}  // namespace kest
