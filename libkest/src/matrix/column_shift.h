// Columns that repeat their left neighbour one row further down: the shape
// of a convolution matrix away from the image borders.
#ifndef KEST_COLUMN_SHIFT_H
#define KEST_COLUMN_SHIFT_H

#include <cstddef>
#include <cstring>

namespace kest {

template <class T>
inline bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

/* column j (j >= 1) is column j - 1 moved down one row: as many entries,
   each one row further down than its counterpart, with the same value bits */
template <class T>
inline bool shiftsPrevious(const std::size_t* Ap, const std::size_t* Ai, const T* Ax,
                           std::size_t j) {
    const std::size_t p = Ap[j - 1], q = Ap[j], len = q - p;
    if (Ap[j + 1] - q != len) return false;
    for (std::size_t k = 0; k < len; ++k)
        if (Ai[q + k] != Ai[p + k] + 1 || !sameBits(Ax[q + k], Ax[p + k])) return false;
    return true;
}

}  // namespace kest

#endif
