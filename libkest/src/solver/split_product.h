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
// A float matrix's product is the float multiplication of a value of A and
// an unknown, rounded once. Late in a solve many unknowns are subnormal
// floats, and x86 processors take a slow assist whenever an instruction
// meets a subnormal operand or makes a subnormal result. A sweep with no
// small unknown (0 < |x| < least, the least |x| whose products with every
// value of A are normal floats) multiplies throughout. A sweep with small
// unknowns, none below 0, under the caller's floating-point control as the
// processor starts, settles instead:
//
// - The unknowns are scaled by 2^K, by their bits: every nonzero one and
//   every nonzero product with a value of A is then a normal float, and the
//   sums are taken 2^K times too large, exactly, and scaled back.
// - A float multiplication of a value of A and a scaled unknown gives the
//   product's bits exactly where the product is at least FLT_MIN, and within
//   2^(m - 126) (2^m >= max(1, max |a|), unscaled) where it is not, which
//   changes no sum of at least 2^(m - 72): such a sum's half ulp is at least
//   2^(m - 125), and rounding to nearest brings s + p back to s for the
//   exact product and the approximate one alike.
// - With no unknown below 0 both sums of a column only grow (the positive
//   one adds products >= 0, the other takes away products <= 0). Each block
//   of columns walks its stencil's rows in stored order; while any of its
//   sums is below `settled`, a row whose taps reach a small unknown (looked
//   up in flags set while the unknowns are scaled) forms its products
//   exactly, each by one fused multiply-add: a product below 2^(K - 126)
//   (a subnormal one, scaled) is added to 2^(K - 126), which rounds it onto
//   the subnormals' grid of 2^-149, scaled, and taken away again; a normal
//   one is rounded as it is. Which one it is, each tap's threshold tells:
//   the least scaled unknown whose product with the tap is normal. Once
//   every sum of the block has reached `settled`, the rest are float
//   multiplications.
//
// Where blocks seldom settle (a small stencil over a background of zeros
// and subnormals), the exact products outweigh what settling saves: a sweep
// that finds more than a third of its products exact is followed by sweeps
// that form every product in double and round it to float, without scaling
// or flagging the unknowns, with a settling sweep now and then to look
// again. So does a sweep with an unknown below 0 or too large to scale, or
// under a caller's own floating-point control. A double matrix has only the
// one form. Every form gives the bits of the plain loop, and the choice
// depends on the unknowns and A, never on the processor.
#ifndef KEST_SPLIT_PRODUCT_H
#define KEST_SPLIT_PRODUCT_H

#include <cstddef>
#include <cstdint>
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
    // value of A is 0, normal or not finite); the bounds of the scaled form,
    // as float bits of |x|: the least unknown that is not small, the
    // greatest that scales; the scale K, the addend 2^(K - 126), the scaled
    // `settled`, and for each entry of A the least scaled unknown whose
    // product with it is normal.
    bool plainProducts = false;
    std::uint32_t leastBits = 0, largestBits = 0;
    int scale = 0;
    float addend = 0;
    double settled = 0;
    std::vector<float> below;
    // Scratch of each product, sized once by build so that a sweep
    // allocates nothing: the unknowns widened to double, or scaled, and
    // before each chunk of them the number of chunks that hold a small one.
    mutable std::vector<double> wide;
    mutable std::vector<float> scaled;
    mutable std::vector<std::size_t> smallBefore;
    // A's stored entries; sweeps since the last one that settled and found
    // too many of its products exact, 0 while sweeps settle.
    std::size_t entries = 0;
    mutable int sweepsSinceProbe = 0;
};

}  // namespace kest

#endif
