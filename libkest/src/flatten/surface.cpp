#include "surface.h"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "algebra.h"
#include "libkest.h"

namespace kest {

namespace {

/* cols = 1 + orderX + orderY + orderXY (orderXY - 1) / 2 */
std::int64_t surfaceColumnCount(int orderX, int orderY, int orderXY) {
    const std::int64_t xy = orderXY;
    return 1 + std::int64_t(orderX) + orderY + xy * (xy - 1) / 2;
}

bool allFinite(const CImg<double>& x) {
    for (const double c : x)
        if (!std::isfinite(c)) return false;
    return true;
}

/* A = L L', so A(i,i) = sum_k<=i L(i,k)^2; L(i,i)^2 is the part of column i's
   squared norm that the columns before it leave unexplained */
bool rankDeficient(const CImg<double>& L, double tol) {
    for (int i = 0; i < L.width(); ++i) {
        double s = 0;
        for (int k = 0; k <= i; ++k) s += L(k, i) * L(k, i);
        if (!(L(i, i) * L(i, i) > tol * s)) return true;  // NaN pivots included
    }
    return false;
}

// Five values a line, the last line holding the rest each followed by a space.
void printCoefficients(const CImg<double>& c) {
    std::ostream& os = std::cout;
    os << std::scientific << std::showpos;
    os << "Surface coefficients:" << std::endl;
    const int n = static_cast<int>(c.size());
    int k = 0;
    for (; k + 5 < n; k += 5)
        os << c[k] << ' ' << c[k + 1] << ' ' << c[k + 2] << ' ' << c[k + 3] << ' ' << c[k + 4]
           << std::endl;
    for (; k < n; ++k) os << c[k] << ' ';
    os << std::endl;
    os.unsetf(std::ios::scientific | std::ios::showpos);
}

// Statuses 0 or 7; failures of the containers and the algebra throw.
int fitSurface(float* out, const float* in, int width, int height, int orderX, int orderY,
               int orderXY) {
    std::cout << std::endl << "Flattening image..." << std::endl;
    CImg<double> P;
    const int cols = buildSurfaceDesignMatrix(P, width, height, orderX, orderY, orderXY);
    CImg<double> A(cols, cols), x(cols, 1);
    const CImg<float> I(in, width, height, 1, 1, true);
    CImg<float> S(out, width, height, 1, 1, true);
    multiplyAtA(A, P);
    multiplyAtx(x, P, I);
    solveCholesky(x, A, x);
    // Dependent columns (an image narrower than its powers of u, or lower
    // than its powers of v) leave the normal matrix singular; the solver has
    // no pivot test and rounding often leaves such pivots slightly positive.
    // A pivot within the rounding bound of the n-term sums that formed A is
    // taken as zero; the coefficients are then meaningless and must not reach
    // out.
    const double tol = double(P.height() + cols) * std::numeric_limits<double>::epsilon();
    if (!allFinite(x) || rankDeficient(A, tol)) return KEST_ERROR_NUMERICAL;
    multiplyAx(S, P, x);
    printCoefficients(x);
    return KEST_OK;
}

}  // namespace

int buildSurfaceDesignMatrix(CImg<double>& P, int width, int height, int orderX, int orderY,
                             int orderXY) {
    // Every row index and column count must fit the int loops of the algebra.
    const std::int64_t n = std::int64_t(width) * height;
    const std::int64_t cols = surfaceColumnCount(orderX, orderY, orderXY);
    if (n > INT32_MAX || cols > INT32_MAX)
        throw std::length_error("buildSurfaceDesignMatrix: Design matrix exceeds limits.");
    P.assign(static_cast<unsigned>(cols), static_cast<unsigned>(n));
    const double du = 1.0 / width, dv = 1.0 / height;
    for (int p = 0; p < static_cast<int>(n); ++p) {
        const double u = (p % width + 1) * du - 0.5, v = (p / width + 1) * dv - 0.5;
        double* Pp = P.data(0, p);
        int c = 0;
        Pp[c++] = 1;
        for (int j = 1; j <= orderX; ++j) Pp[c++] = std::pow(u, double(j));
        for (int j = 1; j <= orderY; ++j) Pp[c++] = std::pow(v, double(j));
        for (int j = 1; j <= orderXY; ++j)
            for (int k = 1; j + k <= orderXY; ++k)
                Pp[c++] = std::pow(u, double(j)) * std::pow(v, double(k));
    }
    return P.width();
}

}  // namespace kest

extern "C" {

// Writes the fitted surface, not the residual. in and out may be one buffer:
// the input is consumed by the normal equations before out is written.
KEST_API int kestFitSurface(float* out, const float* in, int width, int height, int orderX,
                            int orderY, int orderXY) {
    if (!out || !in || orderX < 0 || orderY < 0 || orderXY < 0 || width < 0 || height < 0)
        return KEST_ERROR_INVALID_ARGUMENT;
    try {
        return kest::fitSurface(out, in, width, height, orderX, orderY, orderXY);
    } catch (...) {
        return KEST_ERROR_GENERIC;
    }
}

}  // extern "C"
