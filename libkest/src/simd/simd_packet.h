// Packets of doubles side by side, one struct per width, with the few
// operations the solver's kernels are written in: a kernel is written once
// over Packet and compiled for each width (see KEST_TARGET_BEGIN). Each
// operation rounds every lane as the scalar operation does.
//
// A float product has two forms with the same bits. The float multiplication
// (productWidened) is the cheaper one. The other forms the product in
// double, where the product of two floats is exact, and rounds it to float by
// conversion (roundToFloat). Both round the exact product once, so they agree
// on every value, zeros' signs, infinities and a NaN factor's bits.
// fusedProduct adds an addend to a product below a threshold and takes it
// away again, the sum rounded once, for the split product's scaled unknowns
// (see split_product.h). x86 processors take a slow assist whenever an
// instruction meets a subnormal operand or makes a subnormal result:
// widenExactly and storeFloatExactly move floats to double and back by their
// bits where a subnormal is involved, so that they give the conversion's bits
// with subnormals flushed too.
#ifndef KEST_SIMD_PACKET_H
#define KEST_SIMD_PACKET_H

#include <cmath>
#include <cstdint>
#include <cstring>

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
    static KEST_INLINE V widenExactly(const float* x) {
        std::uint32_t bits;
        std::memcpy(&bits, x, sizeof bits);
        if ((bits & 0x7f800000u) != 0 || (bits & 0x7fffffu) == 0) return *x;
        // A subnormal: its 23-bit mantissa counts steps of 2^-149.
        const double magnitude = std::ldexp(static_cast<double>(bits & 0x7fffffu), -149);
        return bits >> 31 ? -magnitude : magnitude;
    }
    static KEST_INLINE void store(double* p, V v) { *p = v; }
    static KEST_INLINE void storeFloat(float* x, V v) { *x = static_cast<float>(v); }
    static KEST_INLINE void storeFloatExactly(float* x, V v) {
        if (!(std::fabs(v) < 0x1p-126)) {
            *x = static_cast<float>(v);
            return;
        }
        // Below FLT_MIN a float's bits are its sign and its whole number of
        // 2^-149 steps, rounded to nearest by the addition.
        const double steps = std::fabs(v) * 0x1p149 + 0x1.8p52;
        std::uint64_t wide;
        std::memcpy(&wide, &steps, sizeof wide);
        const std::uint32_t bits =
            static_cast<std::uint32_t>(wide) | (std::signbit(v) ? 0x80000000u : 0u);
        std::memcpy(x, &bits, sizeof bits);
    }
    static KEST_INLINE V add(V a, V b) { return a + b; }
    static KEST_INLINE V sub(V a, V b) { return a - b; }
    static KEST_INLINE V mul(V a, V b) { return a * b; }
    static KEST_INLINE V div(V a, V b) { return a / b; }
    static KEST_INLINE V sqrt(V a) { return std::sqrt(a); }
    static KEST_INLINE V abs(V a) { return std::fabs(a); }
    static KEST_INLINE F broadcastFloat(float a) { return a; }
    static KEST_INLINE V productWidened(F a, const float* x) { return a * *x; }
    /* a x where x >= normal, else (a x + c) - c, or with Negative (a x -
       c) + c, the first sum rounded once to float */
    template <bool Negative>
    static KEST_INLINE V fusedProduct(F a, const float* x, F normal, F c) {
        const float add = *x < normal ? c : 0.0f;
        const float t = std::fma(a, *x, Negative ? -add : add);
        return Negative ? t + add : t - add;
    }
    static KEST_INLINE V roundToFloat(V v) {
#ifdef KEST_X86_KERNELS
        // The compiler would turn an exact double product rounded to float
        // back into the float product that this avoids; and gcc 12, when it
        // packs eight such columns into one vector, drops the rounding
        // unless the float is held apart too.
        __asm__("" : "+x"(v));
        float f = static_cast<float>(v);
        __asm__("" : "+x"(f));
        return f;
#else
        return static_cast<float>(v);
#endif
    }
    static KEST_INLINE Mask equal(V a, V b) { return a == b; }
    static KEST_INLINE Mask greater(V a, V b) { return a > b; }
    static KEST_INLINE Mask lessEqual(V a, V b) { return a <= b; }
    static KEST_INLINE Mask isNaN(V a) { return a != a; }
    static KEST_INLINE Mask andNot(Mask a, Mask b) { return !a && b; }
    static KEST_INLINE bool any(Mask m) { return m; }
    static KEST_INLINE bool allOf(Mask m) { return m; }
    static KEST_INLINE bool allAtLeast(V a, V b) { return a >= b; }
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
    KEST_AVX2 static KEST_INLINE V widenExactly(const float* x) {
        const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
        const __m128i magnitude = _mm_and_si128(bits, _mm_set1_epi32(0x7fffffff));
        const __m128i tiny = _mm_cmpgt_epi32(_mm_set1_epi32(0x800000), magnitude);
        // Below FLT_MIN a float's magnitude counts steps of 2^-149; the
        // conversion gives its sign (and with subnormals flushed nothing
        // else), which the steps' bits are added to.
        const V steps = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_and_si128(magnitude, tiny)),
                                      _mm256_set1_pd(0x1p-149));
        return _mm256_or_pd(_mm256_cvtps_pd(_mm_castsi128_ps(bits)), steps);
    }
    KEST_AVX2 static KEST_INLINE void store(double* p, V v) { _mm256_storeu_pd(p, v); }
    KEST_AVX2 static KEST_INLINE void storeFloat(float* x, V v) {
        _mm_storeu_ps(x, _mm256_cvtpd_ps(v));
    }
    KEST_AVX2 static KEST_INLINE void storeFloatExactly(float* x, V v) {
        const V magnitude = abs(v);
        const V tiny = _mm256_cmp_pd(magnitude, _mm256_set1_pd(0x1p-126), _CMP_LT_OQ);
        // Below FLT_MIN a float's bits are its sign, which the conversion
        // gives (and with subnormals flushed nothing else), and its whole
        // number of 2^-149 steps, rounded to nearest.
        const __m128i steps = _mm256_cvtpd_epi32(
            _mm256_and_pd(_mm256_mul_pd(magnitude, _mm256_set1_pd(0x1p149)), tiny));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(x),
                         _mm_or_si128(_mm_castps_si128(_mm256_cvtpd_ps(v)), steps));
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
    template <bool Negative>
    KEST_AVX2 static KEST_INLINE V fusedProduct(F a, const float* x, F normal, F c) {
        const F xs = _mm_loadu_ps(x);
        const F add = _mm_and_ps(_mm_cmp_ps(xs, normal, _CMP_LT_OQ), c);
        const F t = Negative ? _mm_fmsub_ps(a, xs, add) : _mm_fmadd_ps(a, xs, add);
        return _mm256_cvtps_pd(Negative ? _mm_add_ps(t, add) : _mm_sub_ps(t, add));
    }
    /* fusedProduct of the two packets from x, in one vector of floats
       twice as wide */
    template <bool Negative>
    KEST_AVX2 static KEST_INLINE void fusedPair(float a, const float* x, float normal, float c,
                                                V& first, V& second) {
        const __m256 xs = _mm256_loadu_ps(x), av = _mm256_set1_ps(a);
        const __m256 add =
            _mm256_and_ps(_mm256_cmp_ps(xs, _mm256_set1_ps(normal), _CMP_LT_OQ), _mm256_set1_ps(c));
        const __m256 t = Negative ? _mm256_fmsub_ps(av, xs, add) : _mm256_fmadd_ps(av, xs, add);
        const __m256 r = Negative ? _mm256_add_ps(t, add) : _mm256_sub_ps(t, add);
        first = _mm256_cvtps_pd(_mm256_castps256_ps128(r));
        second = _mm256_cvtps_pd(_mm256_extractf128_ps(r, 1));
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
    KEST_AVX2 static KEST_INLINE bool allOf(Mask m) { return _mm256_movemask_pd(m) == 0xf; }
    KEST_AVX2 static KEST_INLINE bool allAtLeast(V a, V b) {
        return _mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_GE_OQ)) == 0xf;
    }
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
    KEST_AVX512 static KEST_INLINE V widenExactly(const float* x) {
        const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
        const __m256i magnitude = _mm256_and_si256(bits, _mm256_set1_epi32(0x7fffffff));
        const __m256i tiny = _mm256_cmpgt_epi32(_mm256_set1_epi32(0x800000), magnitude);
        // Below FLT_MIN a float's magnitude counts steps of 2^-149; the
        // conversion gives its sign (and with subnormals flushed nothing
        // else), which the steps' bits are added to.
        const V steps = _mm512_mul_pd(_mm512_cvtepi32_pd(_mm256_and_si256(magnitude, tiny)),
                                      _mm512_set1_pd(0x1p-149));
        return _mm512_castsi512_pd(
            _mm512_or_si512(_mm512_castpd_si512(_mm512_cvtps_pd(_mm256_castsi256_ps(bits))),
                            _mm512_castpd_si512(steps)));
    }
    KEST_AVX512 static KEST_INLINE void store(double* p, V v) { _mm512_storeu_pd(p, v); }
    KEST_AVX512 static KEST_INLINE void storeFloat(float* x, V v) {
        _mm256_storeu_ps(x, _mm512_cvtpd_ps(v));
    }
    KEST_AVX512 static KEST_INLINE void storeFloatExactly(float* x, V v) {
        const V magnitude = _mm512_abs_pd(v);
        const Mask tiny = _mm512_cmp_pd_mask(magnitude, _mm512_set1_pd(0x1p-126), _CMP_LT_OQ);
        // Below FLT_MIN a float's bits are its sign, which the conversion
        // gives (and with subnormals flushed nothing else), and its whole
        // number of 2^-149 steps, rounded to nearest.
        const __m256i steps =
            _mm512_cvtpd_epi32(_mm512_maskz_mul_pd(tiny, magnitude, _mm512_set1_pd(0x1p149)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(x),
                            _mm256_or_si256(_mm256_castps_si256(_mm512_cvtpd_ps(v)), steps));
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
    template <bool Negative>
    KEST_AVX512 static KEST_INLINE V fusedProduct(F a, const float* x, F normal, F c) {
        const F xs = _mm256_loadu_ps(x);
        const F add = _mm256_and_ps(_mm256_cmp_ps(xs, normal, _CMP_LT_OQ), c);
        const F t = Negative ? _mm256_fmsub_ps(a, xs, add) : _mm256_fmadd_ps(a, xs, add);
        return _mm512_cvtps_pd(Negative ? _mm256_add_ps(t, add) : _mm256_sub_ps(t, add));
    }
    /* fusedProduct of the two packets from x, in one vector of floats
       twice as wide */
    template <bool Negative>
    KEST_AVX512 static KEST_INLINE void fusedPair(float a, const float* x, float normal, float c,
                                                  V& first, V& second) {
        const __m512 xs = _mm512_loadu_ps(x), av = _mm512_set1_ps(a);
        const __m512 add = _mm512_maskz_mov_ps(
            _mm512_cmp_ps_mask(xs, _mm512_set1_ps(normal), _CMP_LT_OQ), _mm512_set1_ps(c));
        const __m512 t = Negative ? _mm512_fmsub_ps(av, xs, add) : _mm512_fmadd_ps(av, xs, add);
        const __m512 r = Negative ? _mm512_add_ps(t, add) : _mm512_sub_ps(t, add);
        first = _mm512_cvtps_pd(_mm512_castps512_ps256(r));
        second = _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(r), 1)));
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
    KEST_AVX512 static KEST_INLINE bool allOf(Mask m) { return m == 0xff; }
    KEST_AVX512 static KEST_INLINE bool allAtLeast(V a, V b) {
        return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ) == 0xff;
    }
    KEST_AVX512 static KEST_INLINE V select(Mask m, V a, V b) {
        return _mm512_mask_blend_pd(m, b, a);
    }
};
#endif

}  // namespace kest

#endif
