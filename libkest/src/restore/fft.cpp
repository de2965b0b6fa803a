// Restoration by FFT is not offered: both entry points only report it, so
// callers can tell it apart from a failed restoration.
#include "libkest.h"

extern "C" {

KEST_API int kestPreconditionPhaseFft(float* /*out*/, const float* /*in*/, int /*width*/,
                                      int /*height*/) {
    return KEST_ERROR_NOT_SUPPORTED;
}

KEST_API int kestPreconditionDicFft(float* /*out*/, const float* /*in*/, int /*width*/,
                                    int /*height*/, int /*cbInt*/, bool /*flip*/,
                                    float /*smoothness*/, float /*sigma*/, float /*angleDeg*/) {
    return KEST_ERROR_NOT_SUPPORTED;
}

}  // extern "C"
