#include "split_product.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>

#include "simd_packet.h"

namespace kest {

namespace {

// Unknowns per flag of the widening, a multiple of every width's lanes; and
// columns per choice between the two forms of the float products, the same
// in every width so that the choice is in no way the processor's.
constexpr std::size_t kChunk = 8;
constexpr std::size_t kBlock = 64;

template <class T>
struct StencilView {
    const std::ptrdiff_t* off;
    const T* val;
    std::size_t positive, other;
};

/* the unknowns as a sweep reads them: as given, widened, and flagged per
   chunk of kChunk where one is small */
struct Unknowns {
    const float* x;
    const double* X;
    const unsigned char* small;
};

#define KEST_KERNEL "stencil_sums.h"
#include "each_width.h"

/* a * x as the solver forms it, one term at a time */
template <class T>
KEST_INLINE double product(T a, float x) {
    return portable::productOf<ScalarPacket, T>(a, x);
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

}  // namespace

template <class T>
void splitColumns(const SparseMatrixT<T>& A, const float* x, double* xp, double* xm) {
    const std::size_t *Ap = A.jcArray().data(), *Ai = A.irArray().data();
    const T* Ax = A.prArray().data();
    for (std::size_t j = 0; j < A.n(); ++j)
        plainColumn<T>(
            Ap[j], Ap[j + 1], [&](std::size_t k) { return std::make_pair(Ax[k], x[Ai[k]]); }, j, xp,
            xm);
}

template <class T>
void StencilRunsT<T>::build(const CompactMatrixT<T>& A) {
    imageWidth = A.width;
    runs.clear();
    stencils.clear();
    offsets.clear();
    values.clear();
    wide.resize(A.n());
    small.resize((A.n() + kChunk - 1) / kChunk);
    // Sized once: every entry of A's stencils is copied, in another order.
    offsets.reserve(A.values.size());
    values.reserve(A.values.size());
    stencils.reserve(A.stencils());
    for (std::size_t s = 0; s < A.stencils(); ++s) {
        Stencil S{offsets.size(), 0, 0, 0, 0, 0, 0};
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t k = A.starts[s]; k < A.starts[s + 1]; ++k) {
                if ((A.values[k] > 0) != (pass == 0)) continue;
                offsets.push_back(A.offset(k));
                values.push_back(A.values[k]);
            }
            if (pass == 0) S.positive = offsets.size() - S.start;
        }
        S.other = offsets.size() - S.start - S.positive;
        if (A.starts[s] < A.starts[s + 1]) {
            const auto dx = A.dx.begin() + A.starts[s], dy = A.dy.begin() + A.starts[s];
            const std::size_t len = A.starts[s + 1] - A.starts[s];
            const auto [x0, x1] = std::minmax_element(dx, dx + len);
            const auto [y0, y1] = std::minmax_element(dy, dy + len);
            S.dxMin = *x0;
            S.dxMax = *x1;
            S.dyMin = *y0;
            S.dyMax = *y1;
        }
        stencils.push_back(S);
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
    // A float product of a value of A and an unknown x with |x| >= least is
    // normal, as both factors are, or 0: |a x| >= |a| FLT_MIN / min |a| >=
    // FLT_MIN, least rounded up from that quotient.
    plainProducts = false;
    least = 0;
    if constexpr (sizeof(T) == sizeof(float)) {
        double smallest = std::numeric_limits<double>::infinity();
        plainProducts = true;
        for (const T v : A.values) {
            if (v == 0 || !std::isfinite(v)) continue;
            const double a = std::fabs(static_cast<double>(v));
            plainProducts = plainProducts && a >= FLT_MIN;
            smallest = std::min(smallest, a);
        }
        least = FLT_MIN;
        if (std::isfinite(smallest))
            least = std::max(
                least, std::nextafter(FLT_MIN / smallest, std::numeric_limits<double>::infinity()));
    }
}

template <class T>
bool StencilRunsT<T>::readsSmall(const Stencil& S, std::size_t begin, std::size_t end) const {
    if (S.positive + S.other == 0) return false;
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(begin);
    const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(end) - 1;
    for (int dy = S.dyMin; dy <= S.dyMax; ++dy) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(dy) * imageWidth;
        const std::size_t lo = static_cast<std::size_t>(first + row + S.dxMin) / kChunk;
        const std::size_t hi = static_cast<std::size_t>(last + row + S.dxMax) / kChunk;
        for (std::size_t c = lo; c <= hi; ++c)
            if (small[c]) return true;
    }
    return false;
}

template <class T>
void StencilRunsT<T>::splitProduct(const CompactMatrixT<T>& A, const float* x, double* xp,
                                   double* xm) const {
    splitProductIn(widestSimd(), A, x, xp, xm);
}

template <class T>
void StencilRunsT<T>::splitProductIn(SimdWidth simd, const CompactMatrixT<T>& A, const float* x,
                                     double* xp, double* xm) const {
    double* X = wide.data();
    const std::size_t n = wide.size(), whole = n / kChunk * kChunk;
    const double limit = plainProducts ? least : 0;
    KEST_IN_WIDTH(simd, kernels::widenAndFlag<kernels::Packet>(x, whole, limit, X, small.data()));
    if (whole < n) {
        bool any = false;
        for (std::size_t j = whole; j < n; ++j) {
            X[j] = x[j];
            any = any || (X[j] != 0 && std::fabs(X[j]) < limit);
        }
        small.back() = any;
    }
    const Unknowns u{x, X, small.data()};
    for (const Run& r : runs) {
        const Stencil& S = stencils[r.stencil];
        const StencilView<T> v{offsets.data() + S.start, values.data() + S.start, S.positive,
                               S.other};
        for (std::size_t j = r.begin; j < r.end; j += kBlock) {
            const std::size_t end = std::min(j + kBlock, r.end);
            if constexpr (sizeof(T) == sizeof(float)) {
                if (plainProducts && !readsSmall(S, j, end)) {
                    KEST_IN_WIDTH(simd, kernels::splitSpan<T, true>(v, j, end, u, xp, xm));
                    continue;
                }
            }
            KEST_IN_WIDTH(simd, kernels::splitSpan<T, false>(v, j, end, u, xp, xm));
        }
        // Which of two NaNs a sum passes on is the compiler's choice of
        // operand order, made afresh for every loop: a sum that met a NaN is
        // summed again by the plain loop, in the class's stored order, so
        // that it carries the NaN the plain loop gives. A NaN cannot leave a
        // sum, and the fast forms are exact for every other sum.
        const std::size_t begin = A.starts[r.stencil], end = A.starts[r.stencil + 1];
        for (std::size_t j = r.begin; j < r.end; ++j) {
            if (xp[j] == xp[j] && xm[j] == xm[j]) continue;
            plainColumn<T>(
                begin, end,
                [&](std::size_t k) {
                    return std::make_pair(A.values[k],
                                          x[static_cast<std::ptrdiff_t>(j) + A.offset(k)]);
                },
                j, xp, xm);
        }
    }
}

template <class T>
std::size_t StencilRunsT<T>::columnsInRuns() const {
    std::size_t count = 0;
    for (const Run& r : runs) count += r.end - r.begin;
    return count;
}

template void splitColumns<float>(const SparseMatrixT<float>&, const float*, double*, double*);
template void splitColumns<double>(const SparseMatrixT<double>&, const float*, double*, double*);
template class StencilRunsT<float>;
template class StencilRunsT<double>;

}  // namespace kest
