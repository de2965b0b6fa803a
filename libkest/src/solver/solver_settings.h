// What the solver takes besides its problem, in the solver's double, and
// its defaults beside the fixed tolerances that some whole-image solves of
// the restorations use instead of the solver's own.
#ifndef KEST_SOLVER_SETTINGS_H
#define KEST_SOLVER_SETTINGS_H

#include <climits>
#include <cstddef>

#include "libkest.h"

namespace kest {

// What a solve shows of itself: progress rows and the caller's callback.
// Apart from the numbers of the solve, which a silent solve shares.
struct Progress {
    bool verbose = false;                     // print progress and call the callback
    kestProgressCallback callback = nullptr;  // may be null
    // These reach the callback and nothing else.
    int width = 0, height = 0, cbInt = 0;
    double cbDouble = 0;
};

// Filled by name; the defaults are the solver's own.
struct SolverSettings {
    double lambda = 0;            // weight of the L1 term
    double alpha = -1;            // reweighting constant; negative: plain L1
    double tol = -1;              // on the change of a sweep; negative: defaultTolerance
    int maxIter = -1;             // negative: defaultIterationLimit
    const int* cancel = nullptr;  // may be null; read once per sweep, never written
    Progress progress;
};

/* limit = 100 n, or INT_MAX where 100 n does not fit an int */
inline int defaultIterationLimit(std::size_t n) {
    return n > static_cast<std::size_t>(INT_MAX / 100) ? INT_MAX : static_cast<int>(100 * n);
}

/* tol = 1000 eps norm1(A) n, eps = 2^-52: a change that small is rounding */
inline double defaultTolerance(double norm1, int n) { return ((1000 * 0x1p-52) * norm1) * n; }

// Fixed tolerances that replace a negative tol in some whole-image solves
// (tile solves keep the solver's own): the DIC exports without tiles, and
// the whole-image pass of every tiled export.
constexpr float kDicTolerance = 0.0001f;
constexpr float kTiledExportTolerance = 0.0005f;

}  // namespace kest

#endif
