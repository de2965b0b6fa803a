#include "split_product.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "simd_packet.h"
#include "subnormals_flushed.h"

namespace kest {

namespace {

// Unknowns per flag of the widening, a multiple of every width's lanes.
constexpr std::size_t kChunk = 8;

/* how a sweep forms a float matrix's products: by float multiplication, in
   double, or settling each block's sums as split_product.h tells */
enum class Form { Plain, Wide, Settling };

/* how one tap's products are formed: float multiplication, the matrix's own
   double form, or exactly in double without meeting a subnormal */
enum class Product { Float, Double, Exact };

template <class T>
struct StencilView {
    const std::ptrdiff_t* off;
    const T* val;
    std::size_t len;
    const StencilRow* row;
    std::size_t rows;
};

/* the unknowns as a sweep reads them: as given and widened, with what the
   settling form looks up */
struct Unknowns {
    const float* x;
    const double* X;
    const std::size_t* before;  // flagged chunks before each chunk
    std::ptrdiff_t width;       // of the image
    double settled;
};

/* whether the columns first .. last, summing the taps of row r, read an
   unknown that the widening flagged */
KEST_INLINE bool readsSmall(const Unknowns& u, const StencilRow& r, std::size_t first,
                            std::size_t last) {
    const std::ptrdiff_t shift = static_cast<std::ptrdiff_t>(r.dy) * u.width;
    const std::size_t lo =
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(first) + shift + r.dxMin) / kChunk;
    const std::size_t hi =
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(last) + shift + r.dxMax) / kChunk;
    return u.before[hi + 1] != u.before[lo];
}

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
    rows.clear();
    offsets.clear();
    values.clear();
    wide.resize(A.n());
    smallBefore.assign((A.n() + kChunk - 1) / kChunk + 1, 0);
    // Sized once: every entry of A's stencils is copied, in another order.
    offsets.reserve(A.values.size());
    values.reserve(A.values.size());
    stencils.reserve(A.stencils());
    for (std::size_t s = 0; s < A.stencils(); ++s) {
        Stencil S{offsets.size(), 0, 0, rows.size(), 0, 0};
        for (int pass = 0; pass < 2; ++pass) {
            const std::size_t listStart = offsets.size(), rowStart = rows.size();
            for (std::size_t k = A.starts[s]; k < A.starts[s + 1]; ++k) {
                if ((A.values[k] > 0) != (pass == 0)) continue;
                if (rows.size() == rowStart || rows.back().dy != A.dy[k])
                    rows.push_back({0, A.dy[k], A.dx[k], A.dx[k]});
                StencilRow& r = rows.back();
                r.dxMin = std::min(r.dxMin, A.dx[k]);
                r.dxMax = std::max(r.dxMax, A.dx[k]);
                offsets.push_back(A.offset(k));
                values.push_back(A.values[k]);
                r.end = offsets.size() - listStart;
            }
            (pass == 0 ? S.positive : S.other) = offsets.size() - listStart;
            (pass == 0 ? S.positiveRows : S.otherRows) = rows.size() - rowStart;
        }
        stencils.push_back(S);
    }
    // Runs along the rows; a column that is a run of its own (near the left
    // and right edges) joins the same column of the rows below while they
    // share its stencil.
    const std::size_t width = static_cast<std::size_t>(A.width);
    std::vector<std::size_t> openRun(width, SIZE_MAX);  // column's run from the row above
    for (int y = 0; y < A.height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * width;
        for (int x = 0; x < A.width;) {
            int end = x + 1;
            while (end < A.width && A.xs.of[end] == A.xs.of[x]) ++end;
            const std::size_t stencil = A.stencilAt(x, y);
            std::size_t& above = openRun[static_cast<std::size_t>(x)];
            if (end > x + 1) {
                runs.push_back({row + x, static_cast<std::size_t>(end - x), 1, stencil});
            } else if (above != SIZE_MAX && runs[above].stencil == stencil) {
                runs[above].step = width;
                ++runs[above].count;
            } else {
                above = runs.size();
                runs.push_back({row + x, 1, 1, stencil});
            }
            if (end > x + 1)
                std::fill(openRun.begin() + x, openRun.begin() + end, SIZE_MAX);
            x = end;
        }
    }
    // A float product of a value of A and an unknown x with |x| >= least is
    // normal, as both factors are, or 0: |a x| >= |a| FLT_MIN / min |a| >=
    // FLT_MIN, least rounded up from that quotient.
    plainProducts = false;
    least = 0;
    settled = 0;
    if constexpr (sizeof(T) == sizeof(float)) {
        double smallest = std::numeric_limits<double>::infinity(), largest = 1;
        plainProducts = true;
        for (const T v : A.values) {
            if (v == 0 || !std::isfinite(v)) continue;
            const double a = std::fabs(static_cast<double>(v));
            plainProducts = plainProducts && a >= FLT_MIN;
            smallest = std::min(smallest, a);
            largest = std::max(largest, a);
        }
        least = FLT_MIN;
        if (std::isfinite(smallest))
            least = std::max(
                least, std::nextafter(FLT_MIN / smallest, std::numeric_limits<double>::infinity()));
        int m = 0;
        while (std::ldexp(1.0, m) < largest) ++m;
        settled = std::ldexp(1.0, m - 72);
    }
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
    // Subnormals are flushed, where the caller's control allows it, while
    // the unknowns are widened (by their bits, exactly) and while the float
    // products that are written for it run; a product formed in double
    // under the caller's control, and the plain loop, come after.
    SubnormalsFlushed flushed(true);
    const bool exactly = flushed.active();
    Form form = Form::Wide;
    if (plainProducts) {
        std::size_t* before = smallBefore.data();
        bool negative = KEST_IN_WIDTH(
            simd, kernels::widenAndFlag<kernels::Packet>(x, whole, least, exactly, X, before));
        const std::size_t chunks = smallBefore.size() - 1;
        if (whole < n) {
            bool any = false;
            for (std::size_t j = whole; j < n; ++j) {
                X[j] = exactly ? ScalarPacket::widenExactly(x + j) : x[j];
                any = any || (X[j] != 0 && std::fabs(X[j]) < least);
                negative = negative || X[j] < 0;
            }
            before[chunks] = before[chunks - 1] + any;
        }
        form = before[chunks] == 0        ? Form::Plain
               : exactly && !negative ? Form::Settling
                                          : Form::Wide;
    } else {
        KEST_IN_WIDTH(simd, kernels::widen<kernels::Packet>(x, n, exactly, X));
    }
    if (form == Form::Wide) flushed.restore();
    const Unknowns u{x, X, smallBefore.data(), imageWidth, settled};
    bool nan = false;
    for (const Run& r : runs) {
        const Stencil& S = stencils[r.stencil];
        const StencilView<T> positive{offsets.data() + S.start, values.data() + S.start,
                                      S.positive, rows.data() + S.firstRow, S.positiveRows};
        const StencilView<T> other{offsets.data() + S.start + S.positive,
                                   values.data() + S.start + S.positive, S.other,
                                   rows.data() + S.firstRow + S.positiveRows, S.otherRows};
        switch (form) {
            case Form::Plain:
                if constexpr (sizeof(T) == sizeof(float)) {
                    KEST_IN_WIDTH(simd, kernels::splitSpan<T, Form::Plain>(positive, other, r.first,
                                                                           r.count, r.step, u, xp,
                                                                           xm, nan));
                    break;
                }
                [[fallthrough]];
            case Form::Wide:
                KEST_IN_WIDTH(simd, kernels::splitSpan<T, Form::Wide>(positive, other, r.first,
                                                                      r.count, r.step, u, xp, xm,
                                                                      nan));
                break;
            case Form::Settling:
                if constexpr (sizeof(T) == sizeof(float))
                    KEST_IN_WIDTH(simd, kernels::splitSpan<T, Form::Settling>(
                                            positive, other, r.first, r.count, r.step, u, xp,
                                            xm, nan));
                break;
        }
    }
    flushed.restore();
    if (!nan) return;
    // Which of two NaNs a sum passes on is the compiler's choice of operand
    // order, made afresh for every loop: a sum that met a NaN is summed
    // again by the plain loop, in the class's stored order, so that it
    // carries the NaN the plain loop gives. A NaN cannot leave a sum, and
    // the fast forms are exact for every other sum.
    for (const Run& r : runs) {
        const std::size_t begin = A.starts[r.stencil], end = A.starts[r.stencil + 1];
        for (std::size_t i = 0, j = r.first; i < r.count; ++i, j += r.step) {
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
    for (const Run& r : runs) count += r.count;
    return count;
}

template void splitColumns<float>(const SparseMatrixT<float>&, const float*, double*, double*);
template void splitColumns<double>(const SparseMatrixT<double>&, const float*, double*, double*);
template class StencilRunsT<float>;
template class StencilRunsT<double>;

}  // namespace kest
