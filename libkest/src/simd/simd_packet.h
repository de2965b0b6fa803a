// Packets of doubles side by side, one struct per width, with the few
// operations the solver's kernels are written in: a kernel is written once
// over Packet and compiled for each width (see KEST_TARGET_BEGIN). Each
// operation rounds every lane as the scalar operation does.
//
// A float product has two forms with the same bits. The float multiplication
// (productWidened) is the cheaper one, but it costs x86 processors up to a
// hundred cycles whenever a factor or the product is subnormal, as many are
// late in a solve. The other forms the product in double, where the product
// of two floats is exact, and rounds it to float by conversion
// (roundToFloat): double arithmetic on those values, all normal doubles, and
// conversions to and from subnormal floats cost nothing extra. Both round the
// exact product once, so they agree on every value, zeros' signs, infinities
// and a NaN factor's bits.
#ifndef KEST_SIMD_PACKET_H
#define KEST_SIMD_PACKET_H

#include <cmath>

#include "simd.h"

namespace kest {

struct ScalarPacket {
    using V = double;
    using Mask = bool;
    using F = float;
    static constexpr int lanes = 1;

    static KEST_INLINE V zero() { return 0; }
    static KEST_INLINE V broadcast(double a) { return a; }
    static KEST_INLINE V load(const double* p) { return *p; }
    static KEST_INLINE V widen(const float* x) { return *x; }
    static KEST_INLINE void store(double* p, V v) { *p = v; }
    static KEST_INLINE void storeFloat(float* x, V v) { *x = static_cast<float>(v); }
    static KEST_INLINE V add(V a, V b) { return a + b; }
    static KEST_INLINE V sub(V a, V b) { return a - b; }
    static KEST_INLINE V mul(V a, V b) { return a * b; }
    static KEST_INLINE V div(V a, V b) { return a / b; }
    static KEST_INLINE V sqrt(V a) { return std::sqrt(a); }
    static KEST_INLINE V abs(V a) { return std::fabs(a); }
    static KEST_INLINE F broadcastFloat(float a) { return a; }
    static KEST_INLINE V productWidened(F a, const float* x) { return a * *x; }
    static KEST_INLINE V roundToFloat(V v) {
#ifdef KEST_X86_KERNELS
        // The compiler would turn an exact double product rounded to float
        // back into the float product that this avoids.
        __asm__("" : "+x"(v));
#endif
        return static_cast<float>(v);
    }
    static KEST_INLINE Mask equal(V a, V b) { return a == b; }
    static KEST_INLINE Mask greater(V a, V b) { return a > b; }
    static KEST_INLINE Mask lessEqual(V a, V b) { return a <= b; }
    static KEST_INLINE Mask isNaN(V a) { return a != a; }
    static KEST_INLINE Mask andNot(Mask a, Mask b) { return !a && b; }
    static KEST_INLINE bool any(Mask m) { return m; }
    static KEST_INLINE V select(Mask m, V a, V b) { return m ? a : b; }
};

#ifdef KEST_X86_KERNELS
struct Avx2Packet {
    using V = __m256d;
    using Mask = __m256d;
    using F = __m128;
    static constexpr int lanes = 4;

    KEST_AVX2 static KEST_INLINE V zero() { return _mm256_setzero_pd(); }
    KEST_AVX2 static KEST_INLINE V broadcast(double a) { return _mm256_set1_pd(a); }
    KEST_AVX2 static KEST_INLINE V load(const double* p) { return _mm256_loadu_pd(p); }
    KEST_AVX2 static KEST_INLINE V widen(const float* x) {
        return _mm256_cvtps_pd(_mm_loadu_ps(x));
    }
    KEST_AVX2 static KEST_INLINE void store(double* p, V v) { _mm256_storeu_pd(p, v); }
    KEST_AVX2 static KEST_INLINE void storeFloat(float* x, V v) {
        _mm_storeu_ps(x, _mm256_cvtpd_ps(v));
    }
    KEST_AVX2 static KEST_INLINE V add(V a, V b) { return _mm256_add_pd(a, b); }
    KEST_AVX2 static KEST_INLINE V sub(V a, V b) { return _mm256_sub_pd(a, b); }
    KEST_AVX2 static KEST_INLINE V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    KEST_AVX2 static KEST_INLINE V div(V a, V b) { return _mm256_div_pd(a, b); }
    KEST_AVX2 static KEST_INLINE V sqrt(V a) { return _mm256_sqrt_pd(a); }
    KEST_AVX2 static KEST_INLINE V abs(V a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
    KEST_AVX2 static KEST_INLINE F broadcastFloat(float a) { return _mm_set1_ps(a); }
    KEST_AVX2 static KEST_INLINE V productWidened(F a, const float* x) {
        return _mm256_cvtps_pd(_mm_mul_ps(a, _mm_loadu_ps(x)));
    }
    KEST_AVX2 static KEST_INLINE V roundToFloat(V v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
    KEST_AVX2 static KEST_INLINE Mask equal(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    KEST_AVX2 static KEST_INLINE Mask greater(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    KEST_AVX2 static KEST_INLINE Mask lessEqual(V a, V b) {
        return _mm256_cmp_pd(a, b, _CMP_LE_OQ);
    }
    KEST_AVX2 static KEST_INLINE Mask isNaN(V a) { return _mm256_cmp_pd(a, a, _CMP_UNORD_Q); }
    KEST_AVX2 static KEST_INLINE Mask andNot(Mask a, Mask b) { return _mm256_andnot_pd(a, b); }
    KEST_AVX2 static KEST_INLINE bool any(Mask m) { return _mm256_movemask_pd(m) != 0; }
    KEST_AVX2 static KEST_INLINE V select(Mask m, V a, V b) { return _mm256_blendv_pd(b, a, m); }
};

struct Avx512Packet {
    using V = __m512d;
    using Mask = __mmask8;
    using F = __m256;
    static constexpr int lanes = 8;

    KEST_AVX512 static KEST_INLINE V zero() { return _mm512_setzero_pd(); }
    KEST_AVX512 static KEST_INLINE V broadcast(double a) { return _mm512_set1_pd(a); }
    KEST_AVX512 static KEST_INLINE V load(const double* p) { return _mm512_loadu_pd(p); }
    KEST_AVX512 static KEST_INLINE V widen(const float* x) {
        return _mm512_cvtps_pd(_mm256_loadu_ps(x));
    }
    KEST_AVX512 static KEST_INLINE void store(double* p, V v) { _mm512_storeu_pd(p, v); }
    KEST_AVX512 static KEST_INLINE void storeFloat(float* x, V v) {
        _mm256_storeu_ps(x, _mm512_cvtpd_ps(v));
    }
    KEST_AVX512 static KEST_INLINE V add(V a, V b) { return _mm512_add_pd(a, b); }
    KEST_AVX512 static KEST_INLINE V sub(V a, V b) { return _mm512_sub_pd(a, b); }
    KEST_AVX512 static KEST_INLINE V mul(V a, V b) { return _mm512_mul_pd(a, b); }
    KEST_AVX512 static KEST_INLINE V div(V a, V b) { return _mm512_div_pd(a, b); }
    KEST_AVX512 static KEST_INLINE V sqrt(V a) { return _mm512_sqrt_pd(a); }
    KEST_AVX512 static KEST_INLINE V abs(V a) { return _mm512_abs_pd(a); }
    KEST_AVX512 static KEST_INLINE F broadcastFloat(float a) { return _mm256_set1_ps(a); }
    KEST_AVX512 static KEST_INLINE V productWidened(F a, const float* x) {
        return _mm512_cvtps_pd(_mm256_mul_ps(a, _mm256_loadu_ps(x)));
    }
    KEST_AVX512 static KEST_INLINE V roundToFloat(V v) {
        return _mm512_cvtps_pd(_mm512_cvtpd_ps(v));
    }
    KEST_AVX512 static KEST_INLINE Mask equal(V a, V b) {
        return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ);
    }
    KEST_AVX512 static KEST_INLINE Mask greater(V a, V b) {
        return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ);
    }
    KEST_AVX512 static KEST_INLINE Mask lessEqual(V a, V b) {
        return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ);
    }
    KEST_AVX512 static KEST_INLINE Mask isNaN(V a) {
        return _mm512_cmp_pd_mask(a, a, _CMP_UNORD_Q);
    }
    KEST_AVX512 static KEST_INLINE Mask andNot(Mask a, Mask b) { return static_cast<Mask>(~a & b); }
    KEST_AVX512 static KEST_INLINE bool any(Mask m) { return m != 0; }
    KEST_AVX512 static KEST_INLINE V select(Mask m, V a, V b) {
        return _mm512_mask_blend_pd(m, b, a);
    }
};
#endif

}  // namespace kest

#endif
