#include "munnqp.h"

#include <cassert>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <type_traits>

#include "multiplicative_update.h"
#include "split_product.h"

namespace kest {

namespace {

using Clock = std::chrono::steady_clock;

// Taken when the library is loaded; only differences of readings are used.
const Clock::time_point processStart = Clock::now();

/* milliseconds since processStart */
int clockMs() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - processStart);
    return static_cast<int>(ms.count());
}

/* to - from, in milliseconds; modular, so a reading that wrapped still
   gives the true difference */
int msBetween(int from, int to) {
    return static_cast<int>(static_cast<unsigned>(to) - static_cast<unsigned>(from));
}

void printRow(int t, double change, int ms) {
    std::cout << std::setw(12) << t << std::setw(16) << change << std::setw(16)
              << static_cast<float>(ms) / 1000.0f << std::endl;
}

}  // namespace

template <template <class> class Matrix, class T>
void munnqpCore(VectorBaseT<float>& x, const Matrix<T>& A, const VectorBaseT<double>& b,
                VectorBaseT<double>& bb, VectorBaseT<double>& xp, VectorBaseT<double>& xm,
                bool init, const SolverSettings& s) {
    constexpr bool compact = std::is_same_v<Matrix<T>, CompactMatrixT<T>>;
    if constexpr (!compact) assert(A.m() == A.n());
    // Callers always pass matching sizes; checked in debug builds only.
    assert(x.size() == A.n() && b.size() == A.n());
    assert(bb.size() == A.n() && xp.size() == A.n() && xm.size() == A.n());
    const int n = static_cast<int>(A.n());
    const int maxIter = s.maxIter < 0 ? defaultIterationLimit(A.n()) : s.maxIter;
    const double tol = s.tol < 0 ? defaultTolerance(A.norm1(), n) : s.tol;
    const Progress& p = s.progress;
    const bool verbose = p.verbose;
    const auto report = [&](int t, double change) {
        if (p.callback) p.callback(x.data(), p.cbDouble, p.width, p.height, p.cbInt, t, change);
    };
    if (verbose)
        std::cout << "Error tolerance = " << tol << ", maximum iterations = " << maxIter << "."
                  << std::endl;
    // The flags go back however the call ends, also when the callback throws,
    // so that the next caller's numbers print in the stream's usual notation.
    struct FlagReset {
        ~FlagReset() { std::cout.unsetf(std::ios::left | std::ios::scientific); }
    } flagReset;

    if (verbose) {
        std::cout << "ITER        CHANGE          TIME" << std::endl;
        std::cout << std::left << std::scientific << std::setprecision(6);
    }
    // The stencils' scratch is taken before x is first written, so that a
    // failed allocation leaves the caller's unknowns as they were; a run
    // that does no sweep never pays for it.
    StencilRunsT<T> stencil;
    if constexpr (compact) {
        if (maxIter > 0) stencil.build(A);
    }
    if (init) x.fill(1.0f);
    b.squareInto(bb);
    int start = 0, last = 0;
    if (verbose) start = last = clockMs();

    // Another thread may raise the flag while we run: load it afresh each time.
    const volatile int* stop = s.cancel;
    for (int t = 0; t < maxIter; ++t) {
        if (stop && *stop != 0) {
            if (verbose) std::cout << "Cancelled at iteration " << t << "." << std::endl;
            break;
        }
        // A compact A is read from its stencils; a plain one column by
        // column, the reference that the stencils are held to.
        if constexpr (compact) {
            stencil.splitProduct(A, x.data(), xp.data(), xm.data());
        } else {
            splitColumns(A, x.data(), xp.data(), xm.data());
        }
        // xp now holds the squares of the changes.
        const double unordered = updateUnknowns(x.data(), b.data(), bb.data(), xp.data(), xm.data(),
                                                x.size(), s.lambda, s.alpha);
        const bool done = changeBelow(tol, unordered, xp.data(), x.size());
        if (verbose) {
            const int now = clockMs();
            if (done || msBetween(last, now) > 2000) {
                const double change = changeInOrder(xp.data(), x.size());
                printRow(t, change, msBetween(start, now));
                last = now;
                report(t, change);
                if (done) {
                    std::cout << "Converged at iteration " << t << " (" << change << " < " << tol
                              << ")" << std::endl;
                    report(t, change);
                }
            }
        }
        if (done) break;
    }
}

template <template <class> class Matrix, class T>
void munnqp(VectorBaseT<float>& x, const Matrix<T>& A, const VectorBaseT<double>& b, bool init,
            const SolverSettings& settings) {
    VectorT<double> xp(x.size());
    VectorT<double> xm(x.size());
    VectorT<double> bb(b.size());
    munnqpCore(x, A, b, bb, xp, xm, init, settings);
}

#define KEST_INSTANTIATE_MUNNQP(Matrix, T)                                                       \
    template void munnqpCore<Matrix, T>(                                                         \
        VectorBaseT<float>&, const Matrix<T>&, const VectorBaseT<double>&, VectorBaseT<double>&, \
        VectorBaseT<double>&, VectorBaseT<double>&, bool, const SolverSettings&);                \
    template void munnqp<Matrix, T>(VectorBaseT<float>&, const Matrix<T>&,                       \
                                    const VectorBaseT<double>&, bool, const SolverSettings&);

KEST_INSTANTIATE_MUNNQP(SparseMatrixT, float)
KEST_INSTANTIATE_MUNNQP(SparseMatrixT, double)
KEST_INSTANTIATE_MUNNQP(CompactMatrixT, float)
KEST_INSTANTIATE_MUNNQP(CompactMatrixT, double)

#undef KEST_INSTANTIATE_MUNNQP

}  // namespace kest
