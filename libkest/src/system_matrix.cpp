#include "system_matrix.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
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

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h = (h ^ v) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

template <class T>
std::uint64_t bitsOf(T v) {
    std::uint64_t b = 0;
    std::memcpy(&b, &v, sizeof v);
    return b;
}

/* the columns of X up to a shift: the class of column e is the first
   column met whose entries match e's in order, rows taken relative to
   their column and values to the bit. Found when first asked for. */
template <class T>
class ShiftClasses {
   public:
    explicit ShiftClasses(const SparseMatrixT<T>& X) : X(X), classOf(X.n(), unknown) {}

    std::size_t operator()(std::size_t e) {
        if (classOf[e] != unknown) return classOf[e];
        const std::uint64_t h = hashOf(e);
        const auto found = representatives.equal_range(h);
        for (auto it = found.first; it != found.second; ++it)
            if (sameShape(it->second, e)) return classOf[e] = it->second;
        representatives.emplace(h, e);
        return classOf[e] = e;
    }

   private:
    static constexpr std::size_t unknown = static_cast<std::size_t>(-1);

    std::uint64_t hashOf(std::size_t e) const {
        std::uint64_t h = X.jc(e + 1) - X.jc(e);
        for (std::size_t k = X.jc(e); k < X.jc(e + 1); ++k)
            h = mix(mix(h, X.ir(k) - e), bitsOf(X.pr(k)));
        return h;
    }

    bool sameShape(std::size_t c, std::size_t e) const {
        const std::size_t p = X.jc(c), q = X.jc(e), len = X.jc(c + 1) - p;
        if (X.jc(e + 1) - q != len) return false;
        for (std::size_t k = 0; k < len; ++k)
            if (X.ir(q + k) - e != X.ir(p + k) - c || !sameBits(X.pr(q + k), X.pr(p + k)))
                return false;
        return true;
    }

    const SparseMatrixT<T>& X;
    std::vector<std::size_t> classOf;
    std::unordered_multimap<std::uint64_t, std::size_t> representatives;
};

/* what column i of X*Y is made of, seen from i: column i of Y, rows
   relative to i, and the classes of the columns of X it names */
template <class T>
std::uint64_t inputsHash(const SparseMatrixT<T>& Y, std::size_t i, ShiftClasses<T>& classesX,
                         std::uint64_t h) {
    h = mix(h, Y.jc(i + 1) - Y.jc(i));
    for (std::size_t k = Y.jc(i); k < Y.jc(i + 1); ++k) {
        const std::size_t e = Y.ir(k);
        h = mix(mix(mix(h, e - i), bitsOf(Y.pr(k))), classesX(e));
    }
    return h;
}

/* column i of X*Y is made as column c is, every row i - c further down */
template <class T>
bool sameInputs(const SparseMatrixT<T>& Y, std::size_t i, std::size_t c,
                ShiftClasses<T>& classesX) {
    const std::size_t p = Y.jc(c), q = Y.jc(i), len = Y.jc(c + 1) - p;
    if (Y.jc(i + 1) - q != len) return false;
    for (std::size_t k = 0; k < len; ++k) {
        const std::size_t e = Y.ir(q + k), f = Y.ir(p + k);
        if (e - i != f - c || !sameBits(Y.pr(q + k), Y.pr(p + k)) || classesX(e) != classesX(f))
            return false;
    }
    return true;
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
   second fills them. A column made of the same inputs as an earlier one,
   seen from each column (its column of Ht and of R' the same, and the
   columns of H and R that these name the same up to a shift), goes through
   the same arithmetic on the same values: it is that column with every row
   as many rows further down as columns lie between them, and is copied
   instead of recomputed. In an image model that holds for every column
   but those near a border, and near a border for every image row but the
   first few. */
template <class T>
SparseMatrixT<T> buildSystemMatrix(const SparseMatrixT<T>& H, const SparseMatrixT<T>& Ht,
                                   const SparseMatrixT<T>& R) {
    const std::size_t m = H.m(), n = Ht.n();
    if (m == 0 || H.n() == 0 || n == 0 || R.n() == 0 || Ht.m() != H.n() || R.m() != m || n != m)
        return plainSystemMatrix(H, Ht, R);
    const SparseMatrixT<T> Rt = R.transpose();

    // from[i]: the column that column i copies, i itself when it is computed.
    std::vector<std::size_t> from(n);
    {
        const std::vector<char> shiftedH = shiftedColumns(H), shiftedR = shiftedColumns(R);
        ShiftClasses<T> classesH(H), classesR(R);
        std::unordered_map<std::uint64_t, std::size_t> latest;  // by inputsHash
        for (std::size_t i = 0; i < n; ++i) {
            // The common case first: the column before, checked without classes.
            if (i > 0 && productColumnRepeats(Rt, i, shiftedR) &&
                productColumnRepeats(Ht, i, shiftedH)) {
                from[i] = i - 1;
                continue;
            }
            const std::uint64_t h = inputsHash(Rt, i, classesR, inputsHash(Ht, i, classesH, 0));
            const auto seen = latest.find(h);
            const bool same = seen != latest.end() && sameInputs(Ht, i, seen->second, classesH) &&
                              sameInputs(Rt, i, seen->second, classesR);
            from[i] = same ? seen->second : i;
            latest[h] = i;
        }
    }

    VectorT<std::size_t> jc(n + 1);
    VectorT<std::size_t> tag(m, 0);
    jc[0] = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t c = from[i];
        const std::size_t count = c != i ? jc[c + 1] - jc[c]
                                         : markProductRows(H, Ht, i, i + 1, tag.data()) +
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
        const std::size_t p = jc[i], len = jc[i + 1] - p, c = from[i];
        if (c != i) {
            const std::size_t* rows = Ai + jc[c];
            std::size_t* to = Ai + p;
            const std::size_t shift = i - c;
            for (std::size_t t = 0; t < len; ++t) to[t] = rows[t] + shift;
            std::memcpy(Ax + p, Ax + jc[c], len * sizeof(T));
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
