/*
 * Implements the least-squares helpers declared in algebra.h: the products A'A, A'x and A x, and a
 * Cholesky factorisation with its two-triangle solve. solveCholesky ties these together by
 * factorising A in place and then solving. A(c, r) throughout is column c, row r.
 */
#include "algebra.h"

#include <cassert>
#include <cmath>
#include <stdexcept>

namespace kest {

void multiplyAtA(CImg<double>& B, const CImg<double>& A) {
    assert(B.width() == A.width() && B.width() == B.height());
    const int k = A.width(), m = A.height();
    for (int i = 0; i < k; ++i) {
        double s = 0;
        for (int r = 0; r < m; ++r) s += A(i, r) * A(i, r);
        B(i, i) = s;
        // Only j < i is visited, so a 3-column A needs 6 dot products instead of 9.
        for (int j = 0; j < i; ++j) {
            s = 0;
            for (int r = 0; r < m; ++r) s += A(j, r) * A(i, r);
            B(j, i) = s;
            B(i, j) = s;
        }
    }
}

void multiplyAtx(CImg<double>& y, const CImg<double>& A, const CImg<float>& x) {
    assert(y.size() == static_cast<unsigned long>(A.width()));
    const float* xv = x.data();
    for (int i = 0; i < A.width(); ++i) {
        double s = 0;
        for (int r = 0; r < A.height(); ++r) s += A(i, r) * static_cast<double>(xv[r]);
        y[i] = s;
    }
}

void multiplyAx(CImg<float>& y, const CImg<double>& A, const CImg<double>& x) {
    assert(y.size() == static_cast<unsigned long>(A.height()));
    const double* xv = x.data();
    for (int r = 0; r < A.height(); ++r) {
        // The sum is kept in float, so it can differ from a double sum rounded at the end.
        float s = 0;
        for (int c = 0; c < A.width(); ++c)
            s += static_cast<float>(A(c, r)) * static_cast<float>(xv[c]);
        y[r] = s;
    }
}

Cholesky::Cholesky(CImg<double>& A, bool shared, bool zeroUpper) : n(A.height()), L(A, shared) {
    // A non-square matrix throws before any element is changed.
    if (L.width() != n) throw std::invalid_argument("The input matrix must be square.");
    // L(r, c) below is the element in row r, column c: CImg's (x = c, y = r).
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j)
            for (int k = 0; k < i; ++k) L(i, j) -= L(k, i) * L(k, j);
        // A non-positive pivot gives NaN here, and that NaN spreads into every later column.
        L(i, i) = std::sqrt(L(i, i));
        for (int j = i + 1; j < n; ++j) L(i, j) /= L(i, i);
    }
    if (zeroUpper)
        for (int r = 0; r < n; ++r)
            for (int c = r + 1; c < n; ++c) L(c, r) = 0;
}

void Cholesky::solve(const CImg<double>& b, CImg<double>& x) const {
    const unsigned long un = static_cast<unsigned long>(n);
    if (b.size() != un || x.size() != un) throw std::invalid_argument("Unexpected vector lengths.");
    const double* bv = b.data();
    double* xv = x.data();
    // This is forward substitution with L. bv[i] is read before xv[i] is written, so b and x may
    // share storage.
    for (int i = 0; i < n; ++i) {
        double s = bv[i];
        for (int k = i - 1; k >= 0; --k) s -= L(k, i) * xv[k];
        xv[i] = s / L(i, i);
    }
    // This is back substitution with L', using the lower triangle transposed.
    for (int i = n - 1; i >= 0; --i) {
        double s = xv[i];
        for (int k = i + 1; k < n; ++k) s -= L(i, k) * xv[k];
        xv[i] = s / L(i, i);
    }
}

bool solveCholesky(CImg<double>& x, CImg<double>& A, const CImg<double>& b) {
    // With shared set to true, A's own storage holds the factor afterwards.
    Cholesky chol(A, true, false);
    chol.solve(b, x);
    return true;
}

}  // namespace kest
