// The arithmetic of one column of a sparse product and of a sparse sum, in
// one place for every form of matrix that forms them: the operators of
// SparseMatrixT and the compact matrices of an image model give equal bits
// because they run this very code.
#ifndef KEST_SPARSE_COLUMNS_H
#define KEST_SPARSE_COLUMNS_H

#include <cstddef>

namespace kest {

/* sum(row of entry k) += bv * Xx[k] for k = begin .. end - 1, in that order;
   sumOf(k) names the sum of entry k's row and tells whether that row is
   met for the first time in the column, in which case the sum starts at
   the product */
template <class T, class SumOf>
inline void addProducts(T bv, const T* Xx, std::size_t begin, std::size_t end, SumOf sumOf) {
    for (std::size_t k = begin; k < end; ++k) {
        const T prod = bv * Xx[k];
        bool first = false;
        T& sum = sumOf(k, first);
        if (first) {
            sum = prod;
        } else {
            sum += prod;
        }
    }
}

/* number of entries of the union of two row runs, plus start */
template <class Row>
inline std::size_t unionCount(std::size_t start, const Row* irA, std::size_t beginA,
                              std::size_t endA, const Row* irB, std::size_t beginB,
                              std::size_t endB) {
    std::size_t a = beginA, b = beginB, count = start;
    while (a < endA && b < endB) {
        if (irA[a] < irB[b]) {
            ++a;
        } else if (irA[a] == irB[b]) {
            ++a;
            ++b;
        } else {
            ++b;
        }
        ++count;
    }
    return count + (endA - a) + (endB - b);
}

/* merge two row runs into position k on, summing equal rows a + b; returns
   the next free position */
template <class T, class Row>
inline std::size_t mergeColumns(T* prOut, Row* irOut, std::size_t k, const T* prA, const Row* irA,
                                std::size_t beginA, std::size_t endA, const T* prB, const Row* irB,
                                std::size_t beginB, std::size_t endB) {
    std::size_t a = beginA, b = beginB;
    while (a < endA && b < endB) {
        if (irA[a] < irB[b]) {
            irOut[k] = irA[a];
            prOut[k] = prA[a++];
        } else if (irA[a] == irB[b]) {
            irOut[k] = irA[a];
            prOut[k] = prA[a++] + prB[b++];
        } else {
            irOut[k] = irB[b];
            prOut[k] = prB[b++];
        }
        ++k;
    }
    for (; a < endA; ++a, ++k) {
        irOut[k] = irA[a];
        prOut[k] = prA[a];
    }
    for (; b < endB; ++b, ++k) {
        irOut[k] = irB[b];
        prOut[k] = prB[b];
    }
    return k;
}

}  // namespace kest

#endif
