// The matrices of an image model without their repeats. In a convolution
// matrix over the pixels of an image, column (x, y) depends only on how far
// pixel (x, y) lies from the borders, and not at all once it lies far
// enough: every interior column is one stencil moved down one row per
// column, every column along an edge repeats its neighbours along that edge.
// The products, transposes and sums of such matrices keep that shape, with
// wider borders. A compact matrix therefore keeps one stencil per class of
// columns, and per image axis the class of each coordinate: column (x, y)
// is the stencil of class (xClass[x], yClass[y]) laid onto pixel (x, y).
// A column that repeats nothing is a class of its own.
//
// Every operation here gives, column for column, the bits that the plain
// SparseMatrixT operations give on the whole matrices: each class's column
// is computed once by the same arithmetic on the same values, in the same
// order, as any column of the class would be.
#ifndef KEST_COMPACT_MATRIX_H
#define KEST_COMPACT_MATRIX_H

#include <cstddef>
#include <vector>

#include "sparse_matrix.h"
#include "vector.h"

namespace kest {

// The classes of the coordinates along one image axis.
struct AxisClasses {
    std::vector<int> of;     // class of each coordinate
    std::vector<int> first;  // first coordinate of each class
    int count() const { return static_cast<int>(first.size()); }
};

template <class T>
struct CompactMatrixT {
    int width = 0, height = 0;
    AxisClasses xs, ys;
    // Stencil s = ys class * xs.count() + xs class holds the entries
    // starts[s] .. starts[s + 1] - 1: entry k lies dx[k], dy[k] pixels away
    // from the column's pixel, with the value values[k], in stored order.
    std::vector<std::size_t> starts;
    std::vector<int> dx, dy;
    std::vector<T> values;

    std::size_t n() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    }
    std::size_t stencils() const { return starts.empty() ? 0 : starts.size() - 1; }
    std::size_t stencilAt(int x, int y) const {
        return static_cast<std::size_t>(ys.of[y]) * xs.count() + xs.of[x];
    }
    /* row - column of entry k */
    std::ptrdiff_t offset(std::size_t k) const {
        return static_cast<std::ptrdiff_t>(dy[k]) * width + dx[k];
    }
    /* stored entries of the whole matrix */
    std::size_t entries() const;
    /* largest column sum of |a|, as SparseMatrixT::norm1 gives it */
    double norm1() const;
    /* A = the whole matrix, A resized to the given capacity (at least
       entries()) */
    void expandInto(SparseMatrixT<T>& A, std::size_t capacity) const;
    SparseMatrixT<T> expand() const {
        SparseMatrixT<T> A;
        expandInto(A, entries());
        return A;
    }
};

/* column (x, y) = the kw x kh kernel K centred on pixel (x, y), taps outside
   the image folded back once and taps meeting on a pixel summed in tap
   order, rows in the order the taps first reach them; taps equal to 0 give
   no entry. The kernel must fit a single fold of the image. */
template <class T>
CompactMatrixT<T> compactConvolution(int width, int height, const T* K, int kw, int kh);

/* X' */
template <class T>
CompactMatrixT<T> transposeOf(const CompactMatrixT<T>& X);

/* A = H*Ht + R*R' */
template <class T>
CompactMatrixT<T> systemMatrixOf(const CompactMatrixT<T>& H, const CompactMatrixT<T>& Ht,
                                 const CompactMatrixT<T>& R);

/* b = -(Ht' g), as -multiplyTransposed(g, Ht) widened to double */
template <class T>
VectorT<double> linearTermOf(const float* g, const CompactMatrixT<T>& Ht);

}  // namespace kest

#endif
