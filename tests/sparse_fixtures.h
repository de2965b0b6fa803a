// Builds small sparse matrices from their columns, and reads them back.
#ifndef KEST_TESTS_SPARSE_FIXTURES_H
#define KEST_TESTS_SPARSE_FIXTURES_H

#include <utility>
#include <vector>

#include "sparse_matrix.h"

namespace kest_test {

template <class T>
using Column = std::vector<std::pair<size_t, T>>;  // (row, value) in stored order

template <class T>
kest::SparseMatrixT<T> makeMatrix(size_t m, const std::vector<Column<T>>& columns,
                                  size_t capacity = 0) {
    size_t nnz = 0;
    for (const auto& c : columns) nnz += c.size();
    // resize empties a matrix asked for capacity 0, so keep at least one slot.
    kest::SparseMatrixT<T> a(m, columns.size(), capacity ? capacity : (nnz ? nnz : 1));
    size_t k = 0;
    for (size_t j = 0; j < columns.size(); ++j) {
        a.jc(j) = k;
        for (const auto& [row, value] : columns[j]) {
            a.ir(k) = row;
            a.pr(k) = value;
            ++k;
        }
    }
    a.jc(columns.size()) = k;
    return a;
}

template <class T>
std::vector<Column<T>> columnsOf(const kest::SparseMatrixT<T>& a) {
    std::vector<Column<T>> columns(a.n());
    for (size_t j = 0; j < a.n(); ++j)
        for (size_t k = a.jc(j); k < a.jc(j + 1); ++k) columns[j].push_back({a.ir(k), a.pr(k)});
    return columns;
}

}  // namespace kest_test

#endif
