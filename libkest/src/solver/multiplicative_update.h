// The second half of a solver sweep: every unknown's multiplicative update
// from the split product xp = A+ x, xm = A- x taken at the start of the
// sweep, and the change the sweep makes.
#ifndef KEST_MULTIPLICATIVE_UPDATE_H
#define KEST_MULTIPLICATIVE_UPDATE_H

#include <cstddef>

#include "simd.h"

namespace kest {

/* x_j <- x_j (sqrt(c^2 + 4 xp_j xm_j) - c) / (2 xp_j + eps), c = b_j + w_j,
   limited to [0, 1], for j = 0 .. n-1; xp_j <- (x_j new - x_j old)^2, the
   square of the change (+0 for a held unknown); returns the sum of those
   squares, added in an order of its own. Unknowns that are exactly 0 are
   held. */
double updateUnknowns(float* x, const double* b, const double* bb, double* xp, const double* xm,
                      std::size_t n, double lambda, double alpha);

// The same in a chosen width, which the processor must support.
double updateUnknownsIn(SimdWidth width, float* x, const double* b, const double* bb, double* xp,
                        const double* xm, std::size_t n, double lambda, double alpha);

// A sweep's change is the sum of its n squares added in j order: a chain of
// n dependent additions, longer than the rest of the update. Whether it is
// below a tolerance, their sum in another order tells wherever the two, each
// within (n - 1) u of the exact sum of terms >= 0, cannot lie on both sides
// of it; the sum in order is taken only where they can, and where the
// change is shown.

/* squares[0] + squares[1] + ... + squares[n - 1], added in that order */
double changeInOrder(const double* squares, std::size_t n);

/* changeInOrder(squares, n) < tol, or NaN; unordered is the squares' sum in
   another order */
bool changeBelow(double tol, double unordered, const double* squares, std::size_t n);

}  // namespace kest

#endif
