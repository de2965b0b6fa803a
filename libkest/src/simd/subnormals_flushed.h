// The calling thread's floating-point control while the update of the
// unknowns runs: on x86, subnormal operands read as zero and subnormal
// results become zero (DAZ and FTZ), so that no instruction meets a
// subnormal, which costs x86 processors a slow assist of a hundred cycles or
// more for every instruction that does. The update reads and writes
// subnormal unknowns by their bits, so that its results do not depend on it;
// the control is changed only where the caller left it as the processor
// starts (round to nearest, neither flag set), so that a caller's own
// settings never meet a kernel that was not written for them, and it is put
// back on every path.
#ifndef KEST_SUBNORMALS_FLUSHED_H
#define KEST_SUBNORMALS_FLUSHED_H

#include "simd.h"

namespace kest {

#ifdef KEST_X86_KERNELS
// FTZ (bit 15) and DAZ (bit 6); with the rounding control (bits 13-14), the
// bits of the control that a caller may have set for itself.
constexpr unsigned kFlushBits = 0x8040;
constexpr unsigned kOwnControlBits = kFlushBits | 0x6000;
#endif

/* whether the calling thread's floating-point control is as the processor
   starts: rounding to nearest, subnormals kept */
inline bool defaultFloatControl() {
#ifdef KEST_X86_KERNELS
    return (_mm_getcsr() & kOwnControlBits) == 0;
#else
    return true;
#endif
}

class SubnormalsFlushed {
   public:
    // With want false, or where the caller's control is not the default
    // one, nothing is changed and active() is false.
    explicit SubnormalsFlushed(bool want) {
#ifdef KEST_X86_KERNELS
        caller = _mm_getcsr();
        flushed = want && (caller & kOwnControlBits) == 0;
        if (flushed) _mm_setcsr(caller | kFlushBits);
#else
        (void)want;
#endif
    }
    ~SubnormalsFlushed() { restore(); }
    SubnormalsFlushed(const SubnormalsFlushed&) = delete;
    SubnormalsFlushed& operator=(const SubnormalsFlushed&) = delete;

    bool active() const { return flushed; }
    /* the caller's control back, before the guard's end */
    void restore() {
#ifdef KEST_X86_KERNELS
        if (flushed) _mm_setcsr(caller);
#endif
        flushed = false;
    }

   private:
#ifdef KEST_X86_KERNELS
    unsigned caller = 0;
#endif
    bool flushed = false;
};

}  // namespace kest

#endif
