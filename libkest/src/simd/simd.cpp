/*
 * Reports which kernel widths this processor can run, asking the CPU only on x86 builds, and picks
 * the widest one once.
 */
#include "simd.h"

namespace kest {

bool simdSupported(SimdWidth width) {
#ifdef KEST_X86_KERNELS
    __builtin_cpu_init();
    if (width == SimdWidth::Avx512)
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("fma");
    if (width == SimdWidth::Avx2)
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#endif
    // Reached only for Portable on x86 builds, so each width but Portable is supported only where
    // its check above passed.
    return width == SimdWidth::Portable;
}

SimdWidth widestSimd() {
    // The static is set on the first call, so the processor is queried once and later calls reuse
    // the answer.
    static const SimdWidth widest = simdSupported(SimdWidth::Avx512) ? SimdWidth::Avx512
                                    : simdSupported(SimdWidth::Avx2) ? SimdWidth::Avx2
                                                                     : SimdWidth::Portable;
    return widest;
}

}  // namespace kest
