// The solver's split product xp = A+ x, xm = A- x: every column's two sums
// run through its entries in stored order, in double.
//
// splitColumns reads a plain A column by column: the reference that the
// fast form is held to. StencilRunsT is built once per solve from a compact
// A, whose interior columns are copies of one column moved down by one row
// per column: a run of them is summed from one small stencil instead of from
// a whole matrix's arrays, which leaves the sweep bound by arithmetic rather
// than memory.
//
// Late in a solve many unknowns are subnormal floats, and a float
// multiplication that meets one (or makes one) is slow on x86 processors.
// A float matrix's sums are therefore taken per block of kBlock columns:
// where no unknown the block reads is below the least that keeps every
// product with A's values a normal float (or 0), the products are float
// multiplications; elsewhere they are formed in double and rounded to float.
// Both give the same bits; the block's flags come from the widening of the
// unknowns that each sweep makes anyway, and depend on nothing but x and A.
#ifndef KEST_SPLIT_PRODUCT_H
#define KEST_SPLIT_PRODUCT_H

#include <cstddef>
#include <vector>

#include "compact_matrix.h"
#include "simd.h"
#include "sparse_matrix.h"

namespace kest {

/* xp(j) = sum of a x(row) over a > 0, xm(j) = -sum over a <= 0 (or NaN),
   for every column j of A */
template <class T>
void splitColumns(const SparseMatrixT<T>& A, const float* x, double* xp, double* xm);

template <class T>
class StencilRunsT {
   public:
    // Takes the runs straight from a compact A, whose classes are the
    // stencils: every column lies in a run.
    void build(const CompactMatrixT<T>& A);

    /* xp = A+ x, xm = A- x for the A that build was given */
    void splitProduct(const CompactMatrixT<T>& A, const float* x, double* xp, double* xm) const;
    // The same in a chosen width, which the processor must support.
    void splitProductIn(SimdWidth width, const CompactMatrixT<T>& A, const float* x, double* xp,
                        double* xm) const;

    // Columns covered by runs, for the tests' bookkeeping.
    std::size_t columnsInRuns() const;

   private:
    struct Run {
        std::size_t begin, end;  // columns begin .. end - 1
        std::size_t stencil;
    };
    struct Stencil {
        std::size_t start;            // first entry in offsets/values
        std::size_t positive, other;  // entries with a > 0, then the rest
        // The pixels a column reads lie dxMin .. dxMax, dyMin .. dyMax away.
        int dxMin, dxMax, dyMin, dyMax;
    };

    /* whether the columns begin .. end - 1 of a run of S read an unknown
       that the last widening flagged */
    bool readsSmall(const Stencil& S, std::size_t begin, std::size_t end) const;

    int imageWidth = 0;
    std::vector<Run> runs;
    std::vector<Stencil> stencils;
    std::vector<std::ptrdiff_t> offsets;  // row - column of each stencil entry
    std::vector<T> values;
    // Float matrices: the least |x| whose products with every value of A
    // are normal floats, and whether float multiplications serve at all (no
    // value of A is subnormal).
    double least = 0;
    bool plainProducts = false;
    // Scratch of each product, sized once by build so that a sweep
    // allocates nothing: the unknowns as doubles, and per chunk of them
    // whether it holds one below least.
    mutable std::vector<double> wide;
    mutable std::vector<unsigned char> small;
};

}  // namespace kest

#endif
