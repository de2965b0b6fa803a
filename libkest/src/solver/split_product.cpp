#include "split_product.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "simd_packet.h"
#include "subnormals_flushed.h"

namespace kest {

namespace {

// Unknowns per flag of the scaling, a multiple of every width's lanes.
constexpr std::size_t kChunk = 8;

/* how a sweep forms a float matrix's products: by float multiplication, in
   double, or settling each block's sums (split_product.h) */
enum class Form { Plain, Wide, Settling };

/* how one tap's products are formed: float multiplication, the matrix's own
   double form, or in the settling form's exact rows by fused multiply-add */
enum class Product { Float, Double, Fused };

template <class T>
struct StencilView {
    const std::ptrdiff_t* off;
    const T* val;
    const float* below;  // float matrices: each tap's least scaled unknown
                         // whose product is normal
    std::size_t len;
    const StencilRow* row;
    std::size_t rows;
};

/* the unknowns as a sweep reads them, with what the settling form looks up */
struct Unknowns {
    const float* x;                  // as float multiplications read them: as given, or scaled
    const double* X;                 // widened, for the double form
    const std::size_t* smallBefore;  // chunks holding a small unknown before each chunk
    std::ptrdiff_t width;            // of the image
    double settled;                  // scaled
    double unscale;                  // 2^-K
    float addend;                    // 2^(K - 126)
};

/* whether the columns first .. last, summing the taps of row r, read an
   unknown in a chunk that before[] counts */
KEST_INLINE bool reaches(const std::size_t* before, std::ptrdiff_t width, const StencilRow& r,
                         std::size_t first, std::size_t last) {
    const std::ptrdiff_t shift = static_cast<std::ptrdiff_t>(r.dy) * width;
    const std::size_t lo =
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(first) + shift + r.dxMin) / kChunk;
    const std::size_t hi =
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(last) + shift + r.dxMax) / kChunk;
    return before[hi + 1] != before[lo];
}

KEST_INLINE std::uint32_t bitsOf(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

/* what a sweep's sums report: a NaN sum, and the products the settling form
   formed exactly */
struct Tally {
    bool nan = false;
    std::size_t exact = 0;
};

// A sweep settles while at most one product in kExactShare is exact (the
// exact ones cost about twice a float multiplication, the double form about
// a third more); otherwise the next ones take the double form, and every
// kProbe-th of them settles again to see whether that has changed.
constexpr std::size_t kExactShare = 3;
constexpr int kProbe = 16;

/* what the scaling of the unknowns needs of A, as StencilRunsT keeps it */
struct ScaleBounds {
    std::uint32_t leastBits, largestBits;
    int scale;
};

/* what the scaling of the unknowns found */
struct Scaling {
    bool negative = false;  // an unknown below 0
    bool tooLarge = false;  // a finite one too large to scale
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
            if (end > x + 1) std::fill(openRun.begin() + x, openRun.begin() + end, SIZE_MAX);
            x = end;
        }
    }
    entries = A.entries();
    sweepsSinceProbe = 0;
    plainProducts = false;
    scaled.assign(A.n(), 0);
    below.assign(values.size(), 0);
    // A float product of a value of A and an unknown x with |x| >= least is
    // normal, as both factors are, or 0: |a x| >= |a| FLT_MIN / min |a| >=
    // FLT_MIN, least rounded up from that quotient.
    if constexpr (sizeof(T) == sizeof(float)) {
        double smallest = std::numeric_limits<double>::infinity(), largest = 0;
        plainProducts = true;
        for (const T v : A.values) {
            if (v == 0 || !std::isfinite(v)) continue;
            const double a = std::fabs(static_cast<double>(v));
            plainProducts = plainProducts && a >= FLT_MIN;
            smallest = std::min(smallest, a);
            largest = std::max(largest, a);
        }
        if (!std::isfinite(smallest)) smallest = largest = 1;
        const double least = std::max<double>(FLT_MIN, FLT_MIN / smallest);
        float leastF = static_cast<float>(least);
        if (leastF < least) leastF = std::nextafter(leastF, FLT_MAX);
        leastBits = bitsOf(leastF);
        // K makes the least product, min |a| 2^-149 2^K, at least 2^-125.
        int e = 0;
        while (std::ldexp(1.0, -e) > smallest) ++e;
        int m = 0;
        while (std::ldexp(1.0, m) < largest) ++m;
        scale = 24 + e;
        addend = std::ldexp(1.0f, scale - 126);
        settled = std::ldexp(1.0, m - 72 + scale);
        // Scaled unknowns and their products stay below 2^127.
        const int top = 127 - scale - m;
        largestBits = top < -126 ? 0 : bitsOf(std::ldexp(1.0f, top));
        // Each tap's least scaled unknown with a normal product, |a| f >=
        // 2^(K - 126), exactly (the product of two floats is exact in
        // double); for 0 none is, for infinity and NaN every one counts as
        // normal.
        const double normal = std::ldexp(1.0, scale - 126);
        for (std::size_t k = 0; k < values.size(); ++k) {
            const double a = std::fabs(static_cast<double>(values[k]));
            float f = std::numeric_limits<float>::infinity();
            if (!std::isfinite(a)) {
                f = 0;
            } else if (a > 0 && normal / a <= FLT_MAX) {
                f = static_cast<float>(normal / a);
                while (f * a < normal) f = std::nextafter(f, FLT_MAX);
                while (f > 0 && std::nextafter(f, 0.0f) * a >= normal) f = std::nextafter(f, 0.0f);
            }
            below[k] = f;
        }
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
    const std::size_t n = wide.size();
    Form form = Form::Wide;
    // Between probes the double form needs neither the scaled unknowns nor
    // their flags; where no unknown is small any more it gives the bits of
    // the float multiplications all the same.
    if (plainProducts && sweepsSinceProbe > 0 && sweepsSinceProbe < kProbe) {
        ++sweepsSinceProbe;
    } else if (plainProducts) {
        const Scaling found = KEST_IN_WIDTH(
            simd, kernels::scaleAndFlag(x, n, ScaleBounds{leastBits, largestBits, scale},
                                        scaled.data(), smallBefore.data()));
        form = smallBefore.back() == 0                                       ? Form::Plain
               : defaultFloatControl() && !found.negative && !found.tooLarge ? Form::Settling
                                                                             : Form::Wide;
    }
    if (form == Form::Wide) KEST_IN_WIDTH(simd, kernels::widen<kernels::Packet>(x, n, wide.data()));
    const Unknowns u{form == Form::Settling ? scaled.data() : x,
                     wide.data(),
                     smallBefore.data(),
                     imageWidth,
                     settled,
                     std::ldexp(1.0, -scale),
                     addend};
    Tally tally;
    for (const Run& r : runs) {
        const Stencil& S = stencils[r.stencil];
        const std::size_t o = S.start + S.positive;
        const StencilView<T> positive{offsets.data() + S.start, values.data() + S.start,
                                      below.data() + S.start,   S.positive,
                                      rows.data() + S.firstRow, S.positiveRows};
        const StencilView<T> other{offsets.data() + o,
                                   values.data() + o,
                                   below.data() + o,
                                   S.other,
                                   rows.data() + S.firstRow + S.positiveRows,
                                   S.otherRows};
        const auto sums = [&](auto form) {
            KEST_IN_WIDTH(simd, kernels::splitSpan<T, decltype(form)::value>(
                                    positive, other, r.first, r.count, r.step, u, xp, xm, tally));
        };
        if constexpr (sizeof(T) == sizeof(float)) {
            if (form == Form::Plain) {
                sums(std::integral_constant<Form, Form::Plain>());
                continue;
            }
            if (form == Form::Settling) {
                sums(std::integral_constant<Form, Form::Settling>());
                continue;
            }
        }
        sums(std::integral_constant<Form, Form::Wide>());
    }
    if (form == Form::Settling) sweepsSinceProbe = tally.exact * kExactShare > entries ? 1 : 0;
    if (!tally.nan) return;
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
