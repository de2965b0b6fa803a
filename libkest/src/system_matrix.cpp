#include "system_matrix.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "column_shift.h"

namespace kest {

namespace {

/* the plain expression, for the shapes it rejects or answers specially */
template <class T>
SparseMatrixT<T> plainSystemMatrix(const SparseMatrixT<T>& H, const SparseMatrixT<T>& Ht,
                                   const SparseMatrixT<T>& R) {
    const SparseMatrixT<T> Rt = R.transpose();
    const SparseMatrixT<T> RRt = R * Rt;
    const SparseMatrixT<T> HHt = H * Ht;
    return HHt + RRt;
}

/* column i of Y repeats column i - 1 one row down, and every column e of X
   that it names repeats column e - 1 one row down (shifted[e]) */
template <class T>
bool productColumnRepeats(const SparseMatrixT<T>& Y, std::size_t i,
                          const std::vector<char>& shifted) {
    const std::size_t *Yp = Y.jcArray().data(), *Yi = Y.irArray().data();
    const T* Yx = Y.prArray().data();
    const std::size_t p = Yp[i - 1], q = Yp[i], len = q - p;
    if (Yp[i + 1] - q != len) return false;
    const char* S = shifted.data();
    for (std::size_t k = 0; k < len; ++k) {
        const std::size_t e = Yi[q + k];
        if (e != Yi[p + k] + 1 || !S[e] || !sameBits(Yx[q + k], Yx[p + k])) return false;
    }
    return true;
}

/* shifted[e] = column e of X repeats column e - 1 one row down */
template <class T>
std::vector<char> shiftedColumns(const SparseMatrixT<T>& X) {
    std::vector<char> shifted(X.n(), 0);
    const std::size_t *Xp = X.jcArray().data(), *Xi = X.irArray().data();
    const T* Xx = X.prArray().data();
    for (std::size_t e = 1; e < X.n(); ++e) shifted[e] = shiftsPrevious(Xp, Xi, Xx, e);
    return shifted;
}

/* count of new rows that column i of X*Y adds to the rows tagged stamp */
template <class T>
std::size_t markProductRows(const SparseMatrixT<T>& X, const SparseMatrixT<T>& Y, std::size_t i,
                            std::size_t stamp, std::size_t* tag) {
    const std::size_t *Xp = X.jcArray().data(), *Xi = X.irArray().data();
    const std::size_t *Yp = Y.jcArray().data(), *Yi = Y.irArray().data();
    std::size_t count = 0;
    for (std::size_t kb = Yp[i]; kb < Yp[i + 1]; ++kb) {
        const std::size_t e = Yi[kb];
        for (std::size_t ka = Xp[e]; ka < Xp[e + 1]; ++ka) {
            const std::size_t r = Xi[ka];
            if (tag[r] != stamp) {
                tag[r] = stamp;
                ++count;
            }
        }
    }
    return count;
}

/* column i of X*Y (Gustavson): rows ascending in rows[0 .. count), values
   in col[row], each the products summed in the order the operator meets
   them; returns count */
template <class T>
std::size_t productColumn(const SparseMatrixT<T>& X, const SparseMatrixT<T>& Y, std::size_t i,
                          std::size_t stamp, std::size_t* tag, T* col, std::size_t* rows) {
    const std::size_t *Xp = X.jcArray().data(), *Xi = X.irArray().data();
    const std::size_t *Yp = Y.jcArray().data(), *Yi = Y.irArray().data();
    const T *Xx = X.prArray().data(), *Yx = Y.prArray().data();
    std::size_t count = 0;
    for (std::size_t kb = Yp[i]; kb < Yp[i + 1]; ++kb) {
        const std::size_t e = Yi[kb];
        const T bv = Yx[kb];
        for (std::size_t ka = Xp[e]; ka < Xp[e + 1]; ++ka) {
            const std::size_t r = Xi[ka];
            const T prod = bv * Xx[ka];
            if (tag[r] == stamp) {
                col[r] += prod;
            } else {
                tag[r] = stamp;
                rows[count++] = r;
                col[r] = prod;
            }
        }
    }
    std::sort(rows, rows + count);
    return count;
}

/* A(:, i) = union of two ascending columns, equal rows summed a + b */
template <class T>
void mergeInto(std::size_t* Ai, T* Ax, std::size_t p, const std::size_t* ra, std::size_t na,
               const T* ca, const std::size_t* rb, std::size_t nb, const T* cb) {
    std::size_t a = 0, b = 0;
    while (a < na && b < nb) {
        if (ra[a] < rb[b]) {
            Ai[p] = ra[a];
            Ax[p++] = ca[ra[a++]];
        } else if (ra[a] == rb[b]) {
            Ai[p] = ra[a];
            Ax[p++] = ca[ra[a++]] + cb[rb[b++]];
        } else {
            Ai[p] = rb[b];
            Ax[p++] = cb[rb[b++]];
        }
    }
    for (; a < na; ++a, ++p) {
        Ai[p] = ra[a];
        Ax[p] = ca[ra[a]];
    }
    for (; b < nb; ++b, ++p) {
        Ai[p] = rb[b];
        Ax[p] = cb[rb[b]];
    }
}

}  // namespace

/* A = H*Ht + R*R', two passes: the first counts each column's entries, the
   second fills them. A column whose inputs all repeat their left neighbours
   one row down repeats the column before it: the same arithmetic on the same
   values, every row one further down. It is copied instead of recomputed. */
template <class T>
SparseMatrixT<T> buildSystemMatrix(const SparseMatrixT<T>& H, const SparseMatrixT<T>& Ht,
                                   const SparseMatrixT<T>& R) {
    const std::size_t m = H.m(), n = Ht.n();
    if (m == 0 || H.n() == 0 || n == 0 || R.n() == 0 || Ht.m() != H.n() || R.m() != m || n != m)
        return plainSystemMatrix(H, Ht, R);
    const SparseMatrixT<T> Rt = R.transpose();

    std::vector<char> repeats(n, 0);
    {
        const std::vector<char> shiftedH = shiftedColumns(H), shiftedR = shiftedColumns(R);
        for (std::size_t i = 1; i < n; ++i)
            repeats[i] = productColumnRepeats(Rt, i, shiftedR) &&
                         productColumnRepeats(Ht, i, shiftedH);
    }

    VectorT<std::size_t> jc(n + 1);
    VectorT<std::size_t> tag(m, 0);
    jc[0] = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t count = jc[i] - (i > 0 ? jc[i - 1] : 0);
        if (!repeats[i])
            count = markProductRows(H, Ht, i, i + 1, tag.data()) +
                    markProductRows(R, Rt, i, i + 1, tag.data());
        jc[i + 1] = jc[i] + count;
    }
    if (jc[n] == 0) return plainSystemMatrix(H, Ht, R);

    SparseMatrixT<T> A(m, n, jc[n]);
    std::size_t longest = 0;
    for (std::size_t i = 0; i < n; ++i) longest = std::max(longest, jc[i + 1] - jc[i]);
    for (std::size_t i = 0; i <= n; ++i) A.jc(i) = jc[i];
    std::size_t* Ai = &A.ir(0);
    T* Ax = &A.pr(0);
    // Either product's rows of a column are among the column's rows.
    VectorT<std::size_t> rowsH(longest), rowsR(longest);
    VectorT<T> colH(m), colR(m);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t p = jc[i], len = jc[i + 1] - p;
        if (repeats[i]) {
            const std::size_t* from = Ai + jc[i - 1];
            std::size_t* to = Ai + p;
            for (std::size_t t = 0; t < len; ++t) to[t] = from[t] + 1;
            std::memcpy(Ax + p, Ax + jc[i - 1], len * sizeof(T));
            continue;
        }
        // The first pass left stamps up to n in tag; these go on from there.
        const std::size_t nh =
            productColumn(H, Ht, i, n + 1 + 2 * i, tag.data(), colH.data(), rowsH.data());
        const std::size_t nr =
            productColumn(R, Rt, i, n + 2 + 2 * i, tag.data(), colR.data(), rowsR.data());
        mergeInto(Ai, Ax, p, rowsH.data(), nh, colH.data(), rowsR.data(), nr, colR.data());
    }
    return A;
}

template SparseMatrixT<float> buildSystemMatrix(const SparseMatrixT<float>&,
                                                const SparseMatrixT<float>&,
                                                const SparseMatrixT<float>&);
template SparseMatrixT<double> buildSystemMatrix(const SparseMatrixT<double>&,
                                                 const SparseMatrixT<double>&,
                                                 const SparseMatrixT<double>&);

}  // namespace kest
