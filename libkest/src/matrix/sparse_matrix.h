// Compressed-sparse-column matrix over float or double values.
//
// Column j holds the entries jc[j] .. jc[j+1]-1 of ir (rows) and pr (values);
// ir and pr have the same length, the capacity, of which jc[n] are in use.
// Stored zeros are entries like any other. The shape-changing operations
// take every size before they fill anything, and allocate nothing per entry.
#ifndef KEST_SPARSE_MATRIX_H
#define KEST_SPARSE_MATRIX_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "sparse_columns.h"
#include "vector.h"

namespace kest {

template <class T>
class SparseMatrixT {
   public:
    SparseMatrixT() : rows(0), cols(0) {}

    SparseMatrixT(std::size_t m, std::size_t n, std::size_t nzmax) : rows(0), cols(0) {
        resize(m, n, nzmax);
    }

    SparseMatrixT(const SparseMatrixT& a)
        : rows(a.rows), cols(a.cols), jcv(a.jcv), irv(a.irv), prv(a.prv) {}

    SparseMatrixT(SparseMatrixT&& a) noexcept
        : rows(a.rows),
          cols(a.cols),
          jcv(std::move(a.jcv)),
          irv(std::move(a.irv)),
          prv(std::move(a.prv)) {
        a.rows = a.cols = 0;
    }

    SparseMatrixT& operator=(const SparseMatrixT&) = delete;
    SparseMatrixT& operator=(SparseMatrixT&&) = delete;

    // Shape m x n with capacity min(nzmax, m*n). Unless the shape and the
    // capacity already match (then nothing changes), a matrix without jc0
    // ends up with every column empty.
    void resize(std::size_t m, std::size_t n, std::size_t nzmax, const std::size_t* ir0 = nullptr,
                const std::size_t* jc0 = nullptr, const T* pr0 = nullptr) {
        if (m == rows && n == cols && nzmax == prv.size()) return;
        if (m == 0 || n == 0 || nzmax == 0) {
            clear();
            return;
        }
        if (nzmax > m * n) nzmax = m * n;
        prv.resize(nzmax, true);
        irv.resize(nzmax, true);
        jcv.resize(n + 1, true);
        if (jc0) {
            copyBlock(jcv.data(), jc0, n + 1);
        } else {
            jcv.fill(0);
        }
        if (ir0) copyBlock(irv.data(), ir0, nzmax);
        if (pr0) copyBlock(prv.data(), pr0, nzmax);
        rows = m;
        cols = n;
    }

    SparseMatrixT& clear() {
        prv.resize(0, false);
        irv.resize(0, false);
        jcv.resize(0, false);
        cols = 0;
        rows = 0;
        return *this;
    }

    /* C = A' */
    SparseMatrixT transpose() const {
        VectorT<std::size_t> counts(rows, 0);
        SparseMatrixT at(cols, rows, prv.size());
        // A shaped matrix of capacity 0 has no column starts to count with:
        // its transpose is the n x m matrix without entries.
        if (at.jcv.size() == 0) {
            if (rows > 0 && cols > 0) at.shapeWithoutEntries(cols, rows);
            return at;
        }
        const std::size_t *Ap = jcv.data(), *Ai = irv.data();
        const T* Ax = prv.data();
        std::size_t *Cp = at.jcv.data(), *Ci = at.irv.data();
        T* Cx = at.prv.data();
        countRows(Ap, Ai, cols, counts.data());
        for (std::size_t r = 0; r < rows; ++r) Cp[r + 1] = Cp[r] + counts[r];
        // From here on counts[r] is the next free position of row r.
        for (std::size_t r = 0; r < rows; ++r) counts[r] = Cp[r];
        scatterColumns(Ap, Ai, Ax, cols, counts.data(), Ci, Cx);
        return at;
    }

    std::size_t m() const { return rows; }
    std::size_t n() const { return cols; }
    std::size_t& jc(std::size_t i) { return jcv[i]; }
    std::size_t& ir(std::size_t k) { return irv[k]; }
    T& pr(std::size_t k) { return prv[k]; }
    std::size_t jc(std::size_t i) const { return jcv[i]; }
    std::size_t ir(std::size_t k) const { return irv[k]; }
    const T& pr(std::size_t k) const { return prv[k]; }

    // Whole arrays, for the numerics that walk them directly.
    const VectorT<std::size_t>& jcArray() const { return jcv; }
    const VectorT<std::size_t>& irArray() const { return irv; }
    const VectorT<T>& prArray() const { return prv; }
    std::size_t capacity() const { return prv.size(); }

    /* largest column sum of |a_ij|; a NaN column sum never wins */
    double norm1() const {
        double result = 0;
        for (std::size_t j = 0; j < cols; ++j) {
            double sum = 0;
            for (std::size_t k = jcv[j]; k < jcv[j + 1]; ++k)
                sum += static_cast<double>(std::fabs(prv[k]));
            if (sum > result) result = sum;
        }
        return result;
    }

    /* A = A + B; rows come out ascending when both operands have them */
    SparseMatrixT& operator+=(const SparseMatrixT& B) {
        if (B.rows != rows || B.cols != cols)
            throw std::invalid_argument("SparseMatrixT::operator+=: Matrix dimensions must agree.");
        // Two empty matrices have no column starts to merge: the sum is empty.
        if (cols == 0) return *this;
        VectorT<T> pr(prv);
        VectorT<std::size_t> ir(irv);
        VectorT<std::size_t> jc(jcv);
        for (std::size_t i = 0; i < cols; ++i)
            jcv[i + 1] =
                unionCount(0, ir.data(), jc[i], jc[i + 1], B.irv.data(), B.jcv[i], B.jcv[i + 1]);
        for (std::size_t i = 0; i < cols; ++i) jcv[i + 1] += jcv[i];
        irv.resize(jcv[cols], false);
        prv.resize(jcv[cols], false);
        for (std::size_t i = 0; i < cols; ++i)
            mergeColumns(prv.data(), irv.data(), jcv[i], pr.data(), ir.data(), jc[i], jc[i + 1],
                         B.prv.data(), B.irv.data(), B.jcv[i], B.jcv[i + 1]);
        return *this;
    }

    /* A = A * B, Gustavson's method: a symbolic pass counts, a numeric pass
       fills; one tag array serves both passes without clearing */
    SparseMatrixT& operator*=(const SparseMatrixT& B) {
        if (B.rows != cols)
            throw std::invalid_argument("SparseMatrixT::operator*=: Matrix dimensions must agree.");
        const std::size_t nB = B.cols;
        const std::size_t *Bp = B.jcv.data(), *Bi = B.irv.data();
        const T* Bx = B.prv.data();
        VectorT<std::size_t> jc(jcv);
        jcv.resize(nB + 1, false);
        jcv[0] = 0;
        VectorT<std::size_t> tag(rows, 0);
        std::size_t* Cp = jcv.data();
        for (std::size_t i = 0; i < nB; ++i) {
            std::size_t count = 0;
            for (std::size_t kb = Bp[i]; kb < Bp[i + 1]; ++kb) {
                const std::size_t e = Bi[kb];
                for (std::size_t ka = jc[e]; ka < jc[e + 1]; ++ka) {
                    const std::size_t g = irv[ka];
                    if (tag[g] <= i) {
                        tag[g] = i + 1;
                        ++count;
                    }
                }
            }
            Cp[i + 1] = count;
        }
        for (std::size_t l = 1; l <= nB; ++l) Cp[l] += Cp[l - 1];
        VectorT<std::size_t> ir(irv);
        VectorT<T> pr(prv);
        irv.resize(Cp[nB], false);
        prv.resize(Cp[nB], false);
        VectorT<T> col(rows);
        const std::size_t* Ai = ir.data();
        const T* Ax = pr.data();
        std::size_t* Ci = irv.data();
        T* Cx = prv.data();
        for (std::size_t i = 0; i < nB; ++i) {
            std::size_t p = Cp[i];
            for (std::size_t kb = Bp[i]; kb < Bp[i + 1]; ++kb) {
                const std::size_t e = Bi[kb];
                const T bv = Bx[kb];
                addProducts(bv, Ax, jc[e], jc[e + 1], [&](std::size_t ka, bool& first) -> T& {
                    const std::size_t r = Ai[ka];
                    first = tag[r] <= nB + i;
                    if (first) {
                        tag[r] = nB + i + 1;
                        Ci[p++] = r;
                    }
                    return col[r];
                });
            }
            std::sort(Ci + Cp[i], Ci + p);
            for (std::size_t k = Cp[i]; k < p; ++k) Cx[k] = col[Ci[k]];
        }
        cols = nB;
        return *this;
    }

   private:
    /* counts[r] += 1 for every stored entry of row r */
    static void countRows(const std::size_t* __restrict Ap, const std::size_t* __restrict Ai,
                          std::size_t cols, std::size_t* __restrict counts) {
        for (std::size_t j = 0; j < cols; ++j)
            for (std::size_t k = Ap[j]; k < Ap[j + 1]; ++k) counts[Ai[k]] += 1;
    }

    /* entry k of column j goes to position next[row]++ of the transpose */
    static void scatterColumns(const std::size_t* __restrict Ap, const std::size_t* __restrict Ai,
                               const T* __restrict Ax, std::size_t cols,
                               std::size_t* __restrict next, std::size_t* __restrict Ci,
                               T* __restrict Cx) {
        for (std::size_t j = 0; j < cols; ++j) {
            for (std::size_t k = Ap[j]; k < Ap[j + 1]; ++k) {
                const std::size_t p = next[Ai[k]]++;
                Ci[p] = j;
                Cx[p] = Ax[k];
            }
        }
    }

    static void copyBlock(std::size_t* dst, const std::size_t* src, std::size_t n) {
        copyBlockOf(dst, src, n);
    }
    template <class U>
    static void copyBlockOf(U* dst, const U* src, std::size_t n) {
        detail::forEachIndex(n, [&](std::size_t i) { dst[i] = src[i]; });
    }
    static void copyBlock(T* dst, const T* src, std::size_t n) { copyBlockOf(dst, src, n); }

    void shapeWithoutEntries(std::size_t m, std::size_t n) {
        jcv.resize(n + 1, false);
        jcv.fill(0);
        rows = m;
        cols = n;
    }

    std::size_t rows;
    std::size_t cols;
    VectorT<std::size_t> jcv;
    VectorT<std::size_t> irv;
    VectorT<T> prv;
};

template <class T>
SparseMatrixT<T> operator*(const SparseMatrixT<T>& a, const SparseMatrixT<T>& b) {
    SparseMatrixT<T> c(a);
    c *= b;
    return c;
}

template <class T>
SparseMatrixT<T> operator+(const SparseMatrixT<T>& a, const SparseMatrixT<T>& b) {
    SparseMatrixT<T> c(a);
    c += b;
    return c;
}

/* v = A' * y, y a float array of at least m values. float matrices multiply
   and sum in float; double matrices widen y first. */
template <class T>
VectorT<T> multiplyTransposed(const float* y, const SparseMatrixT<T>& A) {
    const std::size_t nc = A.n();
    VectorT<T> v(nc);
    const std::size_t *Ap = A.jcArray().data(), *Ai = A.irArray().data();
    const T* Ax = A.prArray().data();
    for (std::size_t i = 0; i < nc; ++i) {
        v[i] = 0;
        for (std::size_t k = Ap[i]; k < Ap[i + 1]; ++k) v[i] += static_cast<T>(y[Ai[k]]) * Ax[k];
    }
    return v;
}

}  // namespace kest

#endif
