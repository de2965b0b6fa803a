// What the solver takes besides its problem, in the solver's double, and
// every default tolerance of a restoration, side by side: the solver's own,
// which scales with the system, and the fixed ones that some whole-image
// solves use instead.
#ifndef KEST_SOLVER_SETTINGS_H
#define KEST_SOLVER_SETTINGS_H

#include "libkest.h"

namespace kest {

struct SolverSettings {
    double lambda;       // weight of the L1 term
    double alpha;        // reweighting constant; negative: plain L1
    double tol;          // on the change of a sweep; negative: defaultTolerance
    int maxIter;         // negative: 100 n
    const int* cancel;   // may be null; read once per sweep, never written
    bool verbose;        // print progress and call the callback
    kestProgressCallback callback;  // may be null
    // These reach the callback and nothing else.
    int width, height, cbInt;
    double cbDouble;
};

/* tol = 1000 eps norm1(A) n, eps = 2^-52: a change that small is rounding */
inline double defaultTolerance(double norm1, int n) {
    return ((1000 * 0x1p-52) * norm1) * n;
}

// Fixed tolerances that replace a negative tol in some whole-image solves
// (tile solves keep the solver's own): the DIC exports without tiles, and
// the whole-image pass of every tiled export.
constexpr float kDicTolerance = 0.0001f;
constexpr float kTiledExportTolerance = 0.0005f;

}  // namespace kest

#endif
