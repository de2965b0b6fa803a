#include "multiplicative_update.h"

#include <cfloat>
#include <cmath>

#include "simd_packet.h"
#include "subnormals_flushed.h"

namespace kest {

namespace {

constexpr double eps = 0x1p-52;

struct Weights {
    double lambda;
    double alpha;  // negative: the plain L1 term
    double a;      // alpha, with eps for 0
};

/* the update of unknown j; P[j] becomes its square change, which is added
   to change */
KEST_INLINE void updateOne(float* X, const double* B, const double* BB, double* P, const double* M,
                           std::size_t j, const Weights& k, double& change) {
    const double xj = X[j];
    if (xj == 0) {
        P[j] = 0;
        return;
    }
    const double w = k.alpha < 0 ? k.lambda : k.lambda / (k.a + xj);
    const double c = B[j] + w;
    const double c2 = BB[j] + w * (w + 2 * B[j]);
    double v = (xj * (std::sqrt(c2 + (4 * P[j]) * M[j]) - c)) / ((2 * P[j]) + eps);
    // Rounding can take v a little below 0; a negative unknown would feed
    // the next sweep a negative product under the root (or a vanishing
    // reweighting denominator) and turn the run into NaN. -0 becomes +0
    // too; NaN passes so that the change reports it.
    if (v > 1) {
        v = 1;
    } else if (v <= 0) {
        v = 0;
    }
    const double d = v - xj;
    X[j] = static_cast<float>(v);
    P[j] = d * d;
    change += P[j];
}

/* the plain loop from unknown first on, the change so far given. Never
   inlined: the vector forms hand their NaNs to this very code. */
__attribute__((noinline)) double updateFrom(std::size_t first, float* X, const double* B,
                                            const double* BB, double* P, const double* M,
                                            std::size_t n, const Weights& k, double change) {
    for (std::size_t j = first; j < n; ++j) updateOne(X, B, BB, P, M, j, k, change);
    return change;
}

#define KEST_KERNEL "unknown_updates.h"
#include "each_width.h"

}  // namespace

double updateUnknowns(float* x, const double* b, const double* bb, double* xp, const double* xm,
                      std::size_t n, double lambda, double alpha) {
    return updateUnknownsIn(widestSimd(), x, b, bb, xp, xm, n, lambda, alpha);
}

double updateUnknownsIn(SimdWidth width, float* x, const double* b, const double* bb, double* xp,
                        const double* xm, std::size_t n, double lambda, double alpha) {
    const Weights k{lambda, alpha, alpha == 0 ? eps : alpha};
    if (width == SimdWidth::Portable) return updateFrom(0, x, b, bb, xp, xm, n, k, 0.0);
    // Late in a solve many unknowns are subnormal floats: the vector loop
    // runs with subnormals flushed where the caller's control allows it,
    // reading and writing them by their bits; the plain loop that finishes
    // runs under the caller's control.
    SubnormalsFlushed flushed(true);
    std::size_t j = 0;
    const double change = KEST_IN_WIDTH(width, kernels::updateUnknowns<kernels::Packet>(
                                                   x, b, bb, xp, xm, n, k, flushed.active(), j));
    flushed.restore();
    return updateFrom(j, x, b, bb, xp, xm, n, k, change);
}

// Which of two NaNs an addition passes on is the compiler's choice of
// operand order: the sum stops at its first NaN, the one that the release
// build's sum in the update passed on before.
double changeInOrder(const double* squares, std::size_t n) {
    double change = 0;
    for (std::size_t j = 0; j < n && !std::isnan(change); ++j) change += squares[j];
    return change;
}

bool changeBelow(double tol, double unordered, const double* squares, std::size_t n) {
    // Both sums lie within (n - 1) u of the exact one (u = 2^-53), so within
    // 4 n u of each other; the margin of 16 (n + 2) u also covers its own
    // rounding and that of the bounds. A sum that is not finite is taken
    // in order.
    if (unordered <= DBL_MAX) {
        const double margin = unordered * (static_cast<double>(n + 2) * 0x1p-49);
        if (unordered + margin < tol) return true;
        if (unordered - margin >= tol) return false;
    }
    const double change = changeInOrder(squares, n);
    return change < tol || std::isnan(change);
}

}  // namespace kest
