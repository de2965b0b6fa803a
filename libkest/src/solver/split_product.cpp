#include "split_product.h"

#include <cstring>
#include <exception>
#include <utility>

#include "column_shift.h"
#include "simd_packet.h"

namespace kest {

namespace {

template <class T>
struct RunView {
    const std::ptrdiff_t* off;
    const T* val;
    std::size_t len;
    std::size_t begin, end;
};

#define KEST_KERNEL "stencil_sums.h"
#include "each_width.h"

/* a * x as the solver forms it, one term at a time */
template <class T>
KEST_INLINE double product(T a, float x) {
    return portable::productOf<ScalarPacket, T>(a, x);
}

// Both sums start at +0, and a sum is -0 only when it adds -0 to -0 (a
// difference only when it takes +0 from -0), so neither sum is ever -0:
// adding +0 to xp or taking +0 from xm leaves every value, infinities and
// NaNs included, exactly as it is. That lets the sign of an entry pick a
// term instead of a branch.
template <class T>
KEST_INLINE void splitTerm(T a, float x, double& p, double& m) {
    const double v = product(a, x);
    const bool positive = a > 0;
    p += positive ? v : 0.0;
    m -= positive ? 0.0 : v;
}

/* column j in stored order */
template <class T>
KEST_INLINE void splitColumn(const std::size_t* Ap, const std::size_t* Ai, const T* Ax,
                             const float* X, std::size_t j, double* P, double* M) {
    double p = 0, m = 0;
    for (std::size_t k = Ap[j]; k < Ap[j + 1]; ++k) splitTerm(Ax[k], X[Ai[k]], p, m);
    P[j] = p;
    M[j] = m;
}

/* column j with a branch on the sign, as the plain loop has it; entry(k)
   gives the value of entry k and its unknown */
template <class T, class Entry>
void plainColumn(std::size_t begin, std::size_t end, Entry entry, std::size_t j, double* P,
                 double* M) {
    P[j] = 0;
    M[j] = 0;
    for (std::size_t k = begin; k < end; ++k) {
        const std::pair<T, float> e = entry(k);
        const T a = e.first;
        const double p = product(a, e.second);
        if (a > 0) {
            P[j] += p;
        } else {
            M[j] -= p;
        }
    }
}

// Which of two NaNs a sum passes on is the compiler's choice of operand
// order, made afresh for every loop: a sum that met a NaN is summed again
// by the plain loop, so that it carries the NaN the plain loop gives. The
// fast forms are exact for every other sum, and a NaN cannot leave a sum.
template <class T>
void resumNaNColumns(const SparseMatrixT<T>& A, std::size_t first, std::size_t last, const float* X,
                     double* P, double* M) {
    bool any = false;
    for (std::size_t j = first; j < last; ++j) any |= (P[j] != P[j]) | (M[j] != M[j]);
    if (!any) return;
    const std::size_t *Ap = A.jcArray().data(), *Ai = A.irArray().data();
    const T* Ax = A.prArray().data();
    for (std::size_t j = first; j < last; ++j)
        if (P[j] != P[j] || M[j] != M[j])
            plainColumn<T>(
                Ap[j], Ap[j + 1], [&](std::size_t k) { return std::make_pair(Ax[k], X[Ai[k]]); }, j,
                P, M);
}

/* row - column of entry k of column c */
KEST_INLINE std::ptrdiff_t offsetOf(std::size_t row, std::size_t c) {
    return static_cast<std::ptrdiff_t>(row) - static_cast<std::ptrdiff_t>(c);
}

// Runs shorter than this are read from A like any other column.
constexpr std::size_t kMinRun = 8;
// A matrix with more distinct stencils than this is no convolution.
constexpr std::size_t kMaxStencils = 256;

/* one sign's sums of a run in the given width */
template <class T, bool Negative>
void stencilRun(SimdWidth width, const RunView<T>& r, const double* X, double* out) {
    switch (width) {
#ifdef KEST_X86_KERNELS
        case SimdWidth::Avx512:
            avx512::stencilRun<T, Negative>(r, X, out);
            return;
        case SimdWidth::Avx2:
            avx2::stencilRun<T, Negative>(r, X, out);
            return;
#endif
        default:
            portable::stencilRun<T, Negative>(r, X, out);
    }
}

}  // namespace

template <class T>
void splitColumns(const SparseMatrixT<T>& A, std::size_t first, std::size_t last, const float* X,
                  double* P, double* M) {
    const std::size_t *Ap = A.jcArray().data(), *Ai = A.irArray().data();
    const T* Ax = A.prArray().data();
    std::size_t j = first;
    // Four columns at a time: four independent pairs of chains instead of one.
    for (; j + 4 <= last; j += 4) {
        const std::size_t k0 = Ap[j], k1 = Ap[j + 1], k2 = Ap[j + 2], k3 = Ap[j + 3];
        const std::size_t e3 = Ap[j + 4];
        std::size_t common = k1 - k0;
        if (k2 - k1 < common) common = k2 - k1;
        if (k3 - k2 < common) common = k3 - k2;
        if (e3 - k3 < common) common = e3 - k3;
        double p0 = 0, m0 = 0, p1 = 0, m1 = 0, p2 = 0, m2 = 0, p3 = 0, m3 = 0;
        for (std::size_t t = 0; t < common; ++t) {
            splitTerm(Ax[k0 + t], X[Ai[k0 + t]], p0, m0);
            splitTerm(Ax[k1 + t], X[Ai[k1 + t]], p1, m1);
            splitTerm(Ax[k2 + t], X[Ai[k2 + t]], p2, m2);
            splitTerm(Ax[k3 + t], X[Ai[k3 + t]], p3, m3);
        }
        for (std::size_t k = k0 + common; k < k1; ++k) splitTerm(Ax[k], X[Ai[k]], p0, m0);
        for (std::size_t k = k1 + common; k < k2; ++k) splitTerm(Ax[k], X[Ai[k]], p1, m1);
        for (std::size_t k = k2 + common; k < k3; ++k) splitTerm(Ax[k], X[Ai[k]], p2, m2);
        for (std::size_t k = k3 + common; k < e3; ++k) splitTerm(Ax[k], X[Ai[k]], p3, m3);
        P[j] = p0;
        M[j] = m0;
        P[j + 1] = p1;
        M[j + 1] = m1;
        P[j + 2] = p2;
        M[j + 2] = m2;
        P[j + 3] = p3;
        M[j + 3] = m3;
    }
    for (; j < last; ++j) splitColumn(Ap, Ai, Ax, X, j, P, M);
    resumNaNColumns(A, first, last, X, P, M);
}

template <class T>
bool StencilRunsT<T>::build(const SparseMatrixT<T>& A) noexcept {
    runs.clear();
    stencils.clear();
    offsets.clear();
    values.clear();
    wide.clear();
    const std::size_t n = A.n();
    if (n < kMinRun) return false;
    const std::size_t *Ap = A.jcArray().data(), *Ai = A.irArray().data();
    const T* Ax = A.prArray().data();
    try {
        for (std::size_t i = 0; i < n;) {
            std::size_t j = i + 1;
            while (j < n && shiftsPrevious(Ap, Ai, Ax, j)) ++j;
            if (j - i >= kMinRun) {
                const std::size_t s = findStencil(A, i);
                if (s < stencils.size()) runs.push_back({i, j, s});
            }
            i = j;
        }
        if (!runs.empty()) wide.resize(n);
    } catch (const std::exception&) {
        runs.clear();
    }
    if (runs.empty()) {
        stencils.clear();
        offsets.clear();
        values.clear();
        wide.clear();
        return false;
    }
    return true;
}

/* the stencil of column c (entries a > 0 first, then the rest, each in
   stored order), shared with an equal one found before; stencils.size()
   when there are too many */
template <class T>
std::size_t StencilRunsT<T>::findStencil(const SparseMatrixT<T>& A, std::size_t c) {
    const std::size_t *Ap = A.jcArray().data(), *Ai = A.irArray().data();
    const T* Ax = A.prArray().data();
    const std::size_t start = offsets.size();
    std::size_t positive = 0;
    for (std::size_t k = Ap[c]; k < Ap[c + 1]; ++k) {
        if (!(Ax[k] > 0)) continue;
        offsets.push_back(offsetOf(Ai[k], c));
        values.push_back(Ax[k]);
        ++positive;
    }
    for (std::size_t k = Ap[c]; k < Ap[c + 1]; ++k) {
        if (Ax[k] > 0) continue;
        offsets.push_back(offsetOf(Ai[k], c));
        values.push_back(Ax[k]);
    }
    const std::size_t len = offsets.size() - start;
    for (std::size_t s = 0; s < stencils.size(); ++s) {
        const Stencil& S = stencils[s];
        if (S.positive != positive || S.positive + S.other != len) continue;
        bool same = true;
        for (std::size_t k = 0; k < len && same; ++k)
            same = offsets[S.start + k] == offsets[start + k] &&
                   sameBits(values[S.start + k], values[start + k]);
        if (!same) continue;
        offsets.resize(start);
        values.resize(start);
        return s;
    }
    if (stencils.size() == kMaxStencils) {
        offsets.resize(start);
        values.resize(start);
        return stencils.size();
    }
    stencils.push_back({start, positive, len - positive});
    return stencils.size() - 1;
}

template <class T>
void StencilRunsT<T>::splitProduct(const SparseMatrixT<T>& A, const float* x, double* xp,
                                   double* xm) const {
    splitProductIn(widestSimd(), A, x, xp, xm);
}

template <class T>
template <class Gap, class Resum>
void StencilRunsT<T>::sweep(SimdWidth width, std::size_t n, const float* x, double* xp, double* xm,
                            Gap gap, Resum resum) const {
    double* X = wide.data();
    for (std::size_t i = 0; i < wide.size(); ++i) X[i] = x[i];
    std::size_t next = 0;
    for (const Run& r : runs) {
        if (next < r.begin) gap(next, r.begin);
        const Stencil& S = stencils[r.stencil];
        const std::ptrdiff_t* off = offsets.data() + S.start;
        const T* val = values.data() + S.start;
        stencilRun<T, false>(width, {off, val, S.positive, r.begin, r.end}, X, xp);
        stencilRun<T, true>(width, {off + S.positive, val + S.positive, S.other, r.begin, r.end}, X,
                            xm);
        resum(r);
        next = r.end;
    }
    if (next < n) gap(next, n);
}

template <class T>
void StencilRunsT<T>::splitProductIn(SimdWidth width, const SparseMatrixT<T>& A, const float* x,
                                     double* xp, double* xm) const {
    sweep(
        width, A.n(), x, xp, xm,
        [&](std::size_t first, std::size_t last) { splitColumns(A, first, last, x, xp, xm); },
        [&](const Run& r) { resumNaNColumns(A, r.begin, r.end, x, xp, xm); });
}

template <class T>
void StencilRunsT<T>::build(const CompactMatrixT<T>& A) {
    runs.clear();
    stencils.clear();
    offsets.clear();
    values.clear();
    wide.resize(A.n());
    // Sized once: every entry of A's stencils is copied, in another order.
    offsets.reserve(A.values.size());
    values.reserve(A.values.size());
    stencils.reserve(A.stencils());
    for (std::size_t s = 0; s < A.stencils(); ++s) {
        const std::size_t start = offsets.size();
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t k = A.starts[s]; k < A.starts[s + 1]; ++k) {
                if ((A.values[k] > 0) != (pass == 0)) continue;
                offsets.push_back(A.offset(k));
                values.push_back(A.values[k]);
            }
            if (pass == 0) stencils.push_back({start, offsets.size() - start, 0});
        }
        stencils.back().other = offsets.size() - start - stencils.back().positive;
    }
    for (int y = 0; y < A.height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * A.width;
        for (int x = 0; x < A.width;) {
            int end = x + 1;
            while (end < A.width && A.xs.of[end] == A.xs.of[x]) ++end;
            runs.push_back({row + x, row + end, A.stencilAt(x, y)});
            x = end;
        }
    }
}

template <class T>
void StencilRunsT<T>::splitProduct(const CompactMatrixT<T>& A, const float* x, double* xp,
                                   double* xm) const {
    splitProductIn(widestSimd(), A, x, xp, xm);
}

template <class T>
void StencilRunsT<T>::splitProductIn(SimdWidth width, const CompactMatrixT<T>& A, const float* x,
                                     double* xp, double* xm) const {
    sweep(
        width, A.n(), x, xp, xm, [](std::size_t, std::size_t) {},
        [&](const Run& r) {
            const std::size_t begin = A.starts[r.stencil], end = A.starts[r.stencil + 1];
            for (std::size_t j = r.begin; j < r.end; ++j) {
                if (xp[j] == xp[j] && xm[j] == xm[j]) continue;
                // The plain loop's order: the class's entries as stored.
                plainColumn<T>(
                    begin, end,
                    [&](std::size_t k) {
                        return std::make_pair(A.values[k],
                                              x[static_cast<std::ptrdiff_t>(j) + A.offset(k)]);
                    },
                    j, xp, xm);
            }
        });
}

template <class T>
std::size_t StencilRunsT<T>::columnsInRuns() const {
    std::size_t count = 0;
    for (const Run& r : runs) count += r.end - r.begin;
    return count;
}

template void splitColumns<float>(const SparseMatrixT<float>&, std::size_t, std::size_t,
                                  const float*, double*, double*);
template void splitColumns<double>(const SparseMatrixT<double>&, std::size_t, std::size_t,
                                   const float*, double*, double*);
template class StencilRunsT<float>;
template class StencilRunsT<double>;

}  // namespace kest
