// The solver's split product xp = A+ x, xm = A- x, in two faster forms that
// give the same bits as the column-by-column sum: every column's two sums
// still run through its entries in stored order, in double.
//
// splitColumns reads A itself, several columns side by side. StencilRunsT
// is built once per solve from A: the interior columns of a convolution-like
// system matrix are copies of one column moved down by one row per column,
// so a run of them is summed from one small stencil instead of from A's
// arrays, which leaves the sweep bound by arithmetic rather than memory.
// Late in a solve many unknowns are subnormal floats; the runs read them
// widened to double, and a float matrix forms its float products from exact
// double ones, so that no float multiplication meets a subnormal.
#ifndef KEST_SPLIT_PRODUCT_H
#define KEST_SPLIT_PRODUCT_H

#include <cstddef>
#include <vector>

#include "compact_matrix.h"
#include "simd.h"
#include "sparse_matrix.h"

namespace kest {

/* xp(j) = sum of a x(row) over a > 0, xm(j) = -sum over a <= 0 (or NaN),
   for the columns first <= j < last of A */
template <class T>
void splitColumns(const SparseMatrixT<T>& A, std::size_t first, std::size_t last, const float* x,
                  double* xp, double* xm);

template <class T>
class StencilRunsT {
   public:
    // Finds the runs of A. False when A has none worth using or memory is
    // short; the object then holds nothing and the caller reads A instead.
    bool build(const SparseMatrixT<T>& A) noexcept;
    // Takes the runs straight from a compact A, whose classes are the
    // stencils: every column lies in a run.
    void build(const CompactMatrixT<T>& A);

    /* xp = A+ x, xm = A- x for the A that build was given */
    void splitProduct(const SparseMatrixT<T>& A, const float* x, double* xp, double* xm) const;
    // The same in a chosen width, which the processor must support.
    void splitProductIn(SimdWidth width, const SparseMatrixT<T>& A, const float* x, double* xp,
                        double* xm) const;
    // The same for the compact A that build was given.
    void splitProduct(const CompactMatrixT<T>& A, const float* x, double* xp, double* xm) const;
    void splitProductIn(SimdWidth width, const CompactMatrixT<T>& A, const float* x, double* xp,
                        double* xm) const;

    // Columns covered by runs, for the benchmarks' bookkeeping.
    std::size_t columnsInRuns() const;

   private:
    struct Run {
        std::size_t begin, end;  // columns begin .. end - 1
        std::size_t stencil;
    };
    struct Stencil {
        std::size_t start;            // first entry in offsets/values
        std::size_t positive, other;  // entries with a > 0, then the rest
    };

    std::size_t findStencil(const SparseMatrixT<T>& A, std::size_t column);
    /* the runs' sums; gap(first, last) sums the columns between runs,
       resum(first, last) the columns of a run whose sums met a NaN */
    template <class Gap, class Resum>
    void sweep(SimdWidth width, std::size_t n, const float* x, double* xp, double* xm, Gap gap,
               Resum resum) const;

    std::vector<Run> runs;
    std::vector<Stencil> stencils;
    std::vector<std::ptrdiff_t> offsets;  // row - column of each stencil entry
    std::vector<T> values;
    // The unknowns as doubles, for the runs: scratch of each product, sized
    // once by build so that a sweep allocates nothing.
    mutable std::vector<double> wide;
};

}  // namespace kest

#endif
