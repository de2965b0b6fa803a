// Small dense linear algebra over CImg images for least-squares fits. A
// matrix is a CImg<double> whose width is its column count and height its
// row count; a vector is any image, its values taken in storage order.
#ifndef KEST_ALGEBRA_H
#define KEST_ALGEBRA_H

#include <CImg.h>

namespace kest {

using cimg_library::CImg;

/* B = A'A; each off-diagonal dot product computed once for both triangles */
void multiplyAtA(CImg<double>& B, const CImg<double>& A);

/* y = A'x, in double */
void multiplyAtx(CImg<double>& y, const CImg<double>& A, const CImg<float>& x);

/* y = A x, in float: both factors rounded to float, summed in float */
void multiplyAx(CImg<float>& y, const CImg<double>& A, const CImg<double>& x);

// Cholesky factor A = L L' of a symmetric positive definite matrix, kept in
// the lower triangle of L. No pivot test: an indefinite or singular matrix
// gives NaN or infinities, never an exception.
class Cholesky {
   public:
    // shared: factorise A's own storage; zeroUpper: clear L's strict upper
    // triangle (otherwise it keeps the input's values).
    Cholesky(CImg<double>& A, bool shared, bool zeroUpper);

    /* x = A \ b; b and x may be the same image */
    void solve(const CImg<double>& b, CImg<double>& x) const;

    const CImg<double>& factor() const { return L; }

   private:
    int n;
    CImg<double> L;
};

/* solves A x = b, overwriting A's lower triangle with its factor; true */
bool solveCholesky(CImg<double>& x, CImg<double>& A, const CImg<double>& b);

}  // namespace kest

#endif
