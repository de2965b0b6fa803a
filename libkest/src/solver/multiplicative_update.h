// The second half of a solver sweep: every unknown's multiplicative update
// from the split product xp = A+ x, xm = A- x taken at the start of the
// sweep, and the change the sweep makes.
#ifndef KEST_MULTIPLICATIVE_UPDATE_H
#define KEST_MULTIPLICATIVE_UPDATE_H

#include <cstddef>

#include "simd.h"

namespace kest {

/* x_j <- x_j (sqrt(c^2 + 4 xp_j xm_j) - c) / (2 xp_j + eps), c = b_j + w_j,
   limited to [0, 1], for j = 0 .. n-1; returns sum (x_j new - x_j old)^2,
   summed in j order. Unknowns that are exactly 0 are held. */
double updateUnknowns(float* x, const double* b, const double* bb, const double* xp,
                      const double* xm, std::size_t n, double lambda, double alpha);

// The same in a chosen width, which the processor must support.
double updateUnknownsIn(SimdWidth width, float* x, const double* b, const double* bb,
                        const double* xp, const double* xm, std::size_t n, double lambda,
                        double alpha);

}  // namespace kest

#endif
