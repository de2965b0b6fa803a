#include "multiplicative_update.h"

#include <cmath>

namespace kest {

namespace {

constexpr double eps = 0x1p-52;

struct Weights {
    double lambda;
    double alpha;  // negative: the plain L1 term
    double a;      // alpha, with eps for 0
};

/* the update of unknown j; adds its square change to change */
KEST_INLINE void updateOne(float* X, const double* B, const double* BB, const double* P,
                           const double* M, std::size_t j, const Weights& k, double& change) {
    const double xj = X[j];
    if (xj == 0) return;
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
    change += d * d;
}

/* the plain loop from unknown first on, the change so far given. Never
   inlined: the vector forms hand their NaNs to this very code. */
__attribute__((noinline)) double updateFrom(std::size_t first, float* X, const double* B,
                                            const double* BB, const double* P, const double* M,
                                            std::size_t n, const Weights& k, double change) {
    for (std::size_t j = first; j < n; ++j) updateOne(X, B, BB, P, M, j, k, change);
    return change;
}

#ifdef KEST_X86_KERNELS
// Four (eight) unknowns to a register. A held unknown keeps its value and
// changes by +0, which leaves the sum as it is: the sum starts at +0 and
// adds squares, so it is never -0. The squares join the sum one at a time,
// in j order. Which of two NaNs an operation passes on is the compiler's
// choice of operand order, so from the first block with a NaN update on the
// plain loop does the rest: every NaN is then the plain loop's own.

KEST_AVX2 double updateAvx2(float* X, const double* B, const double* BB, const double* P,
                            const double* M, std::size_t n, const Weights& k) {
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1), two = _mm256_set1_pd(2);
    const __m256d four = _mm256_set1_pd(4), epsilon = _mm256_set1_pd(eps);
    const __m256d lambda = _mm256_set1_pd(k.lambda), a = _mm256_set1_pd(k.a);
    double change = 0;
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m256d xj = _mm256_cvtps_pd(_mm_loadu_ps(X + j));
        const __m256d held = _mm256_cmp_pd(xj, zero, _CMP_EQ_OQ);
        const __m256d w = k.alpha < 0 ? lambda : _mm256_div_pd(lambda, _mm256_add_pd(a, xj));
        const __m256d b = _mm256_loadu_pd(B + j), p = _mm256_loadu_pd(P + j);
        const __m256d c = _mm256_add_pd(b, w);
        const __m256d c2 = _mm256_add_pd(_mm256_loadu_pd(BB + j),
                                         _mm256_mul_pd(w, _mm256_add_pd(w, _mm256_mul_pd(two, b))));
        const __m256d root = _mm256_sqrt_pd(
            _mm256_add_pd(c2, _mm256_mul_pd(_mm256_mul_pd(four, p), _mm256_loadu_pd(M + j))));
        __m256d v = _mm256_div_pd(_mm256_mul_pd(xj, _mm256_sub_pd(root, c)),
                                  _mm256_add_pd(_mm256_mul_pd(two, p), epsilon));
        if (_mm256_movemask_pd(_mm256_andnot_pd(held, _mm256_cmp_pd(v, v, _CMP_UNORD_Q)))) break;
        v = _mm256_blendv_pd(v, one, _mm256_cmp_pd(v, one, _CMP_GT_OQ));
        v = _mm256_blendv_pd(v, zero, _mm256_cmp_pd(v, zero, _CMP_LE_OQ));
        v = _mm256_blendv_pd(v, xj, held);
        const __m256d d = _mm256_sub_pd(v, xj);
        _mm_storeu_ps(X + j, _mm256_cvtpd_ps(v));
        double squares[4];
        _mm256_storeu_pd(squares, _mm256_mul_pd(d, d));
        for (double s : squares) change += s;
    }
    return updateFrom(j, X, B, BB, P, M, n, k, change);
}

KEST_AVX512 double updateAvx512(float* X, const double* B, const double* BB, const double* P,
                                const double* M, std::size_t n, const Weights& k) {
    const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1), two = _mm512_set1_pd(2);
    const __m512d four = _mm512_set1_pd(4), epsilon = _mm512_set1_pd(eps);
    const __m512d lambda = _mm512_set1_pd(k.lambda), a = _mm512_set1_pd(k.a);
    double change = 0;
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m512d xj = _mm512_cvtps_pd(_mm256_loadu_ps(X + j));
        const __mmask8 held = _mm512_cmp_pd_mask(xj, zero, _CMP_EQ_OQ);
        const __m512d w = k.alpha < 0 ? lambda : _mm512_div_pd(lambda, _mm512_add_pd(a, xj));
        const __m512d b = _mm512_loadu_pd(B + j), p = _mm512_loadu_pd(P + j);
        const __m512d c = _mm512_add_pd(b, w);
        const __m512d c2 = _mm512_add_pd(_mm512_loadu_pd(BB + j),
                                         _mm512_mul_pd(w, _mm512_add_pd(w, _mm512_mul_pd(two, b))));
        const __m512d root = _mm512_sqrt_pd(
            _mm512_add_pd(c2, _mm512_mul_pd(_mm512_mul_pd(four, p), _mm512_loadu_pd(M + j))));
        __m512d v = _mm512_div_pd(_mm512_mul_pd(xj, _mm512_sub_pd(root, c)),
                                  _mm512_add_pd(_mm512_mul_pd(two, p), epsilon));
        if (_mm512_cmp_pd_mask(v, v, _CMP_UNORD_Q) & ~held) break;
        v = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(v, one, _CMP_GT_OQ), v, one);
        v = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(v, zero, _CMP_LE_OQ), v, zero);
        v = _mm512_mask_blend_pd(held, v, xj);
        const __m512d d = _mm512_sub_pd(v, xj);
        _mm256_storeu_ps(X + j, _mm512_cvtpd_ps(v));
        double squares[8];
        _mm512_storeu_pd(squares, _mm512_mul_pd(d, d));
        for (double s : squares) change += s;
    }
    return updateFrom(j, X, B, BB, P, M, n, k, change);
}
#endif

}  // namespace

double updateUnknowns(float* x, const double* b, const double* bb, const double* xp,
                      const double* xm, std::size_t n, double lambda, double alpha) {
    return updateUnknownsIn(widestSimd(), x, b, bb, xp, xm, n, lambda, alpha);
}

double updateUnknownsIn(SimdWidth width, float* x, const double* b, const double* bb,
                        const double* xp, const double* xm, std::size_t n, double lambda,
                        double alpha) {
    const Weights k{lambda, alpha, alpha == 0 ? eps : alpha};
    switch (width) {
#ifdef KEST_X86_KERNELS
        case SimdWidth::Avx512:
            return updateAvx512(x, b, bb, xp, xm, n, k);
        case SimdWidth::Avx2:
            return updateAvx2(x, b, bb, xp, xm, n, k);
#endif
        default:
            return updateFrom(0, x, b, bb, xp, xm, n, k, 0.0);
    }
}

}  // namespace kest
