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
// Late in a solve many unknowns are subnormal floats, and x86 processors
// take a slow assist whenever an instruction meets one. A float matrix's
// products are therefore taken, where the caller left the processor's
// floating-point control as it starts, with subnormals flushed to zero (see
// subnormals_flushed.h) and float multiplications, which then cost the same
// whatever the unknowns hold, and give the exact product wherever it does
// not hang on a subnormal: whenever the unknown is 0 or at least `least`,
// the least |x| whose products with every value of A are normal floats. A
// product with a smaller unknown (a small one) can lose its bits; it can
// change a sum only while the sum is below `settled`:
//
//   such a product is at most 2^(m - 126), 2^m >= max(1, max |a|), and a
//   sum s >= 2^(m - 72) has a half ulp of at least 2^(m - 125): s + p
//   rounds back to s for the exact product and for the flushed one (+-0)
//   alike, with rounding to nearest.
//
// With no unknown below 0 both sums only grow, the positive one adding
// products >= 0 and the other one taking away products <= 0; so each block
// of columns walks its stencil's rows in stored order, and while any of its
// sums is below `settled`, a row whose taps reach a small unknown (looked up
// in the flags set while the unknowns are widened) forms its products
// exactly in double without meeting a subnormal; once every sum of the block
// has reached `settled`, the rest are float multiplications. Both forms give
// the bits of the plain loop, and the choice depends on x and A alone. A
// sweep with no small unknown multiplies throughout; one with an unknown
// below 0, or under a caller's own floating-point control, forms every
// product in double and rounds it to float (the same bits, more slowly); a
// double matrix has only the one form and flags nothing.
#ifndef KEST_SPLIT_PRODUCT_H
#define KEST_SPLIT_PRODUCT_H

#include <cstddef>
#include <vector>

#include "compact_matrix.h"
#include "simd.h"
#include "sparse_matrix.h"

namespace kest {

// The taps of one row of a stencil, consecutive in stored order (the
// positive or the other ones): the unknowns they read for a column lie in
// one span of one row of the image.
struct StencilRow {
    std::size_t end;  // the row's taps end before tap end of their list
    int dy, dxMin, dxMax;
};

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
    // Columns first + i step, i < count, of one stencil: along a row of the
    // image (step 1), or down an image column (step: the image's width),
    // where columns along the left and right edges repeat their neighbours
    // above and below.
    struct Run {
        std::size_t first, count, step;
        std::size_t stencil;
    };
    struct Stencil {
        std::size_t start;            // first entry in offsets/values
        std::size_t positive, other;  // entries with a > 0, then the rest
        // The rows of the positive entries from rows[firstRow], then those
        // of the others.
        std::size_t firstRow, positiveRows, otherRows;
    };

    int imageWidth = 0;
    std::vector<Run> runs;
    std::vector<Stencil> stencils;
    std::vector<StencilRow> rows;
    std::vector<std::ptrdiff_t> offsets;  // row - column of each stencil entry
    std::vector<T> values;
    // Float matrices: whether float multiplications serve at all (every
    // value of A is 0, normal or not finite), the least |x| whose products
    // with every value of A are normal floats, and the least sum that no
    // product with a smaller unknown can change.
    bool plainProducts = false;
    double least = 0, settled = 0;
    // Scratch of each product, sized once by build so that a sweep
    // allocates nothing: the unknowns as doubles, and before each chunk of
    // them the number of chunks that hold a small one.
    mutable std::vector<double> wide;
    mutable std::vector<std::size_t> smallBefore;
};

}  // namespace kest

#endif
