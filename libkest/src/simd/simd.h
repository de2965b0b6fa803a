// The instruction sets the solver's inner loops come in. Every form gives
// the bits of the plain loop: vector additions, multiplications, divisions,
// square roots and conversions round each lane as their scalar forms do,
// and the compiler forms no fused multiply-add of its own
// (-ffp-contract=off); the one the kernels write, in the split product, is
// there for its single rounding. Each vector width needs FMA beside its
// instruction set.
#ifndef KEST_SIMD_H
#define KEST_SIMD_H

namespace kest {

enum class SimdWidth { Portable, Avx2, Avx512 };

bool simdSupported(SimdWidth width);

// The widest form this processor runs.
SimdWidth widestSimd();

}  // namespace kest

#define KEST_INLINE inline __attribute__((always_inline))

// The one choice of width: evaluates the call, in which kernels:: names the
// namespace of the width's kernels (portable, avx2, avx512: see
// each_width.h), for the width given, and gives its value.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KEST_IN_WIDTH(width, ...)             \
    [&] {                                     \
        switch (width) {                      \
            case ::kest::SimdWidth::Avx512: { \
                namespace kernels = avx512;   \
                return __VA_ARGS__;           \
            }                                 \
            case ::kest::SimdWidth::Avx2: {   \
                namespace kernels = avx2;     \
                return __VA_ARGS__;           \
            }                                 \
            default: {                        \
                namespace kernels = portable; \
                return __VA_ARGS__;           \
            }                                 \
        }                                     \
    }()
#else
#define KEST_IN_WIDTH(width, ...)     \
    [&] {                             \
        namespace kernels = portable; \
        return __VA_ARGS__;           \
    }()
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KEST_X86_KERNELS 1
#define KEST_AVX2 __attribute__((target("avx2,fma")))
#define KEST_AVX512 __attribute__((target("avx512f,fma")))

// A kernel is written once and compiled for each width between these two
// marks: every function defined between them, templates included, is built
// for that instruction set, as an attribute on each would have it.
#define KEST_PRAGMA(text) _Pragma(#text)
#ifdef __clang__
#define KEST_TARGET_BEGIN(isa) \
    KEST_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define KEST_TARGET_END KEST_PRAGMA(clang attribute pop)
#else
#define KEST_TARGET_BEGIN(isa) KEST_PRAGMA(GCC push_options) KEST_PRAGMA(GCC target(isa))
#define KEST_TARGET_END KEST_PRAGMA(GCC pop_options)
#endif

#ifdef __clang__
#include <immintrin.h>
#else
// Some of gcc's AVX-512 intrinsics start from an undefined register.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif
#endif

#endif
