#include "compact_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <unordered_map>

#include "sparse_columns.h"

namespace kest {

namespace {

/* classes of the coordinates 0 .. size - 1, coordinates of equal key(c)
   alike, numbered in the order they first occur */
template <class Key>
AxisClasses classify(int size, Key key) {
    AxisClasses a;
    a.of.resize(static_cast<std::size_t>(size));
    std::map<std::vector<int>, int> ids;
    std::vector<int> k;
    for (int c = 0; c < size; ++c) {
        k.clear();
        key(c, k);
        const auto found = ids.emplace(k, a.count());
        if (found.second) a.first.push_back(c);
        a.of[static_cast<std::size_t>(c)] = found.first->second;
    }
    return a;
}

/* the classes of c - reach .. c + reach, -1 outside the axis */
void appendWindow(std::vector<int>& key, const AxisClasses& a, int c, int reach) {
    const int size = static_cast<int>(a.of.size());
    for (int p = c - reach; p <= c + reach; ++p) key.push_back(p >= 0 && p < size ? a.of[p] : -1);
}

/* largest |d| of the entries */
int reachOf(const std::vector<int>& d) {
    int r = 0;
    for (int v : d) r = std::max(r, std::abs(v));
    return r;
}

/* a matrix of the given classes whose stencil of each class is
   column(x, y, M) for the first pixel (x, y) of the class, which appends
   that column's entries to M */
template <class T, class Column>
CompactMatrixT<T> assemble(int width, int height, AxisClasses xs, AxisClasses ys, Column column) {
    CompactMatrixT<T> M;
    M.width = width;
    M.height = height;
    M.xs = std::move(xs);
    M.ys = std::move(ys);
    M.starts.reserve(static_cast<std::size_t>(M.xs.count()) * M.ys.count() + 1);
    for (int cy = 0; cy < M.ys.count(); ++cy) {
        for (int cx = 0; cx < M.xs.count(); ++cx) {
            M.starts.push_back(M.dx.size());
            column(M.xs.first[cx], M.ys.first[cy], M);
        }
    }
    M.starts.push_back(M.dx.size());
    return M;
}

template <class T>
void appendEntry(CompactMatrixT<T>& M, int dx, int dy, T value) {
    M.dx.push_back(dx);
    M.dy.push_back(dy);
    M.values.push_back(value);
}

/* fold(v) = -v for v < 0, 2 size - v - 2 for v >= size: the mirror about the
   edge pixel, applied once */
inline int fold(int v, int size) {
    if (v < 0) return -v;
    if (v >= size) return 2 * size - v - 2;
    return v;
}

/* number of columns of each class along an axis */
std::vector<std::size_t> classSizes(const AxisClasses& a) {
    std::vector<std::size_t> sizes(a.first.size(), 0);
    for (int c : a.of) sizes[static_cast<std::size_t>(c)] += 1;
    return sizes;
}

// The sums of the linear term that meet a NaN are formed again here, in the
// plain loop's order: which of two NaNs a sum passes on depends on the
// order of its operands, which the faster loop leaves to the compiler.
template <class T>
__attribute__((noinline)) T plainTerm(const float* g, std::size_t c, const std::ptrdiff_t* off,
                                      const T* val, std::size_t len) {
    T v = 0;
    for (std::size_t k = 0; k < len; ++k)
        v += static_cast<T>(g[static_cast<std::ptrdiff_t>(c) + off[k]]) * val[k];
    return v;
}

/* v(c) = sum_k g(c + off_k) val_k, k in order, for W columns from c on */
template <class T, int W>
inline void termBlock(const float* g, std::size_t c, const std::ptrdiff_t* off, const T* val,
                      std::size_t len, double* b) {
    T acc[W] = {};
    for (std::size_t k = 0; k < len; ++k) {
        const float* gs = g + static_cast<std::ptrdiff_t>(c) + off[k];
        const T a = val[k];
        for (int w = 0; w < W; ++w) acc[w] += static_cast<T>(gs[w]) * a;
    }
    for (int w = 0; w < W; ++w) b[c + w] = static_cast<double>(-acc[w]);
}

}  // namespace

template <class T>
std::size_t CompactMatrixT<T>::entries() const {
    const std::vector<std::size_t> nx = classSizes(xs), ny = classSizes(ys);
    std::size_t count = 0;
    for (std::size_t cy = 0; cy < ny.size(); ++cy)
        for (std::size_t cx = 0; cx < nx.size(); ++cx) {
            const std::size_t s = cy * nx.size() + cx;
            count += (starts[s + 1] - starts[s]) * nx[cx] * ny[cy];
        }
    return count;
}

template <class T>
double CompactMatrixT<T>::norm1() const {
    double result = 0;
    for (std::size_t s = 0; s < stencils(); ++s) {
        double sum = 0;
        for (std::size_t k = starts[s]; k < starts[s + 1]; ++k)
            sum += static_cast<double>(std::fabs(values[k]));
        if (sum > result) result = sum;
    }
    return result;
}

template <class T>
void CompactMatrixT<T>::expandInto(SparseMatrixT<T>& A, std::size_t capacity) const {
    const std::size_t size = n();
    A.resize(size, size, capacity);
    if (A.n() == 0) return;
    std::size_t count = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t c = static_cast<std::size_t>(y) * width + x, s = stencilAt(x, y);
            A.jc(c) = count;
            for (std::size_t k = starts[s]; k < starts[s + 1]; ++k, ++count) {
                A.ir(count) = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(c) + offset(k));
                A.pr(count) = values[k];
            }
        }
    }
    A.jc(size) = count;
}

// A column far enough from the borders folds nothing: all interior pixels
// of an axis are one class, every other coordinate is a class of its own.
template <class T>
CompactMatrixT<T> compactConvolution(int width, int height, const T* K, int kw, int kh) {
    const int left = kw / 2, right = kw - 1 - kw / 2, top = kh / 2, bottom = kh - 1 - kh / 2;
    auto xs = classify(width, [&](int x, std::vector<int>& key) {
        key.push_back(x >= left && x + right < width ? -1 : x);
    });
    auto ys = classify(height, [&](int y, std::vector<int>& key) {
        key.push_back(y >= top && y + bottom < height ? -1 : y);
    });
    std::unordered_map<std::ptrdiff_t, std::size_t> entryAt;
    return assemble<T>(
        width, height, std::move(xs), std::move(ys), [&](int x, int y, CompactMatrixT<T>& M) {
            entryAt.clear();
            // A caller's kernel may hold more taps than an int counts.
            const std::size_t taps = static_cast<std::size_t>(kw) * static_cast<std::size_t>(kh);
            for (std::size_t i = 0; i < taps; ++i) {
                if (K[i] == 0) continue;
                const int px = fold(x + static_cast<int>(i % kw) - left, width);
                const int py = fold(y + static_cast<int>(i / kw) - top, height);
                const std::ptrdiff_t p = static_cast<std::ptrdiff_t>(py) * width + px;
                const auto found = entryAt.emplace(p, M.values.size());
                if (found.second) {
                    appendEntry(M, px - x, py - y, K[i]);
                } else {
                    M.values[found.first->second] += K[i];
                }
            }
        });
}

/* column (x, y) of X' is row (x, y) of X: the entries of X's columns, in
   ascending column order and each column's stored order, that lie in that
   row */
template <class T>
CompactMatrixT<T> transposeOf(const CompactMatrixT<T>& X) {
    const int rx = reachOf(X.dx), ry = reachOf(X.dy);
    auto xs =
        classify(X.width, [&](int x, std::vector<int>& key) { appendWindow(key, X.xs, x, rx); });
    auto ys =
        classify(X.height, [&](int y, std::vector<int>& key) { appendWindow(key, X.ys, y, ry); });
    // Each stencil's entries by their position, then stored order, so that
    // a column's entries in one row are found without a walk over them all.
    struct Place {
        int dy, dx;
        std::size_t k;
        bool operator<(const Place& o) const {
            return dy != o.dy ? dy < o.dy : dx != o.dx ? dx < o.dx : k < o.k;
        }
    };
    std::vector<Place> places(X.values.size());
    for (std::size_t s = 0; s < X.stencils(); ++s) {
        for (std::size_t k = X.starts[s]; k < X.starts[s + 1]; ++k)
            places[k] = {X.dy[k], X.dx[k], k};
        std::sort(places.begin() + X.starts[s], places.begin() + X.starts[s + 1]);
    }
    return assemble<T>(
        X.width, X.height, std::move(xs), std::move(ys), [&](int x, int y, CompactMatrixT<T>& M) {
            for (int cy = std::max(0, y - ry); cy <= std::min(X.height - 1, y + ry); ++cy) {
                for (int cx = std::max(0, x - rx); cx <= std::min(X.width - 1, x + rx); ++cx) {
                    const std::size_t s = X.stencilAt(cx, cy);
                    const auto in = std::equal_range(
                        places.begin() + X.starts[s], places.begin() + X.starts[s + 1],
                        Place{y - cy, x - cx, 0}, [](const Place& a, const Place& b) {
                            return a.dy != b.dy ? a.dy < b.dy : a.dx < b.dx;
                        });
                    for (auto p = in.first; p != in.second; ++p)
                        appendEntry(M, cx - x, cy - y, X.values[p->k]);
                }
            }
        });
}

namespace {

/* the columns of X * Y, one at a time: for each entry of Y's column in
   stored order, the products with the entries of X's column it names,
   summed per row. The class of a column is its own class in Y and the
   classes in X of the pixels Y's columns can name. */
template <class T>
class ProductColumns {
   public:
    ProductColumns(const CompactMatrixT<T>& X, const CompactMatrixT<T>& Y)
        : X(X),
          Y(Y),
          ryx(reachOf(Y.dx)),
          ryy(reachOf(Y.dy)),
          gx(reachOf(X.dx) + ryx),
          gy(reachOf(X.dy) + ryy),
          side(2 * static_cast<std::size_t>(gx) + 1),
          sums(side * (2 * static_cast<std::size_t>(gy) + 1)),
          stamp(sums.size(), 0),
          shift(X.values.size()) {
        for (std::size_t k = 0; k < shift.size(); ++k)
            shift[k] =
                static_cast<std::ptrdiff_t>(X.dy[k]) * static_cast<std::ptrdiff_t>(side) + X.dx[k];
    }

    void keyX(int x, std::vector<int>& key) const {
        key.push_back(Y.xs.of[x]);
        appendWindow(key, X.xs, x, ryx);
    }
    void keyY(int y, std::vector<int>& key) const {
        key.push_back(Y.ys.of[y]);
        appendWindow(key, X.ys, y, ryy);
    }

    /* column (x, y): its rows as offsets from the column, ascending, and
       their values */
    void column(int x, int y, std::vector<std::ptrdiff_t>& rows, std::vector<T>& values) {
        ++stamped;
        touched.clear();
        const std::size_t s = Y.stencilAt(x, y);
        for (std::size_t kb = Y.starts[s]; kb < Y.starts[s + 1]; ++kb) {
            const int ex = Y.dx[kb], ey = Y.dy[kb];
            const std::size_t t = X.stencilAt(x + ex, y + ey);
            const std::ptrdiff_t base =
                static_cast<std::ptrdiff_t>(ey + gy) * static_cast<std::ptrdiff_t>(side) +
                (ex + gx);
            addProducts(Y.values[kb], X.values.data(), X.starts[t], X.starts[t + 1],
                        [&](std::size_t ka, bool& first) -> T& {
                            const std::size_t slot = static_cast<std::size_t>(base + shift[ka]);
                            first = stamp[slot] != stamped;
                            if (first) {
                                stamp[slot] = stamped;
                                touched.push_back(slot);
                            }
                            return sums[slot];
                        });
        }
        // Every row is a pixel, less than a width left or right of the
        // column's pixel: the order of the rows is that of (dy, dx), which
        // is the order of the slots.
        std::sort(touched.begin(), touched.end());
        rows.clear();
        values.clear();
        for (std::size_t slot : touched) {
            const std::ptrdiff_t ddx = static_cast<std::ptrdiff_t>(slot % side) - gx;
            const std::ptrdiff_t ddy = static_cast<std::ptrdiff_t>(slot / side) - gy;
            rows.push_back(ddy * Y.width + ddx);
            values.push_back(sums[slot]);
        }
    }

   private:
    const CompactMatrixT<T>& X;
    const CompactMatrixT<T>& Y;
    const int ryx, ryy, gx, gy;
    // The sums of a column by the position of their row relative to the
    // column's pixel; a stamp per column tells which rows are met.
    const std::size_t side;
    std::vector<T> sums;
    std::vector<std::size_t> stamp, touched;
    std::size_t stamped = 0;
    std::vector<std::ptrdiff_t> shift;  // slot of each entry of X, from its column's
};

/* appends column (x, y) of M from its rows as offsets from the column */
template <class T>
void appendColumn(CompactMatrixT<T>& M, int x, int y, const std::ptrdiff_t* rows, const T* values,
                  std::size_t count) {
    // Every row is a pixel of the image: its position follows from it.
    const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(y) * M.width + x;
    for (std::size_t k = 0; k < count; ++k) {
        const std::ptrdiff_t r = c + rows[k];
        appendEntry(M, static_cast<int>(r % M.width) - x, static_cast<int>(r / M.width) - y,
                    values[k]);
    }
}

/* appends the union of two columns with ascending rows, equal rows summed
   a + b */
template <class T>
class MergedColumns {
   public:
    void append(CompactMatrixT<T>& M, int x, int y, const std::vector<std::ptrdiff_t>& rowsA,
                const std::vector<T>& valuesA, const std::vector<std::ptrdiff_t>& rowsB,
                const std::vector<T>& valuesB) {
        rows.resize(rowsA.size() + rowsB.size());
        values.resize(rows.size());
        const std::size_t count =
            mergeColumns(values.data(), rows.data(), 0, valuesA.data(), rowsA.data(), 0,
                         rowsA.size(), valuesB.data(), rowsB.data(), 0, rowsB.size());
        appendColumn(M, x, y, rows.data(), values.data(), count);
    }

   private:
    std::vector<std::ptrdiff_t> rows;
    std::vector<T> values;
};

}  // namespace

// Each class of A's columns is formed from the two products' columns of
// the class straight away: neither product is held whole beside A.
template <class T>
CompactMatrixT<T> systemMatrixOf(const CompactMatrixT<T>& H, const CompactMatrixT<T>& Ht,
                                 const CompactMatrixT<T>& R) {
    const CompactMatrixT<T> Rt = transposeOf(R);
    ProductColumns<T> HHt(H, Ht), RRt(R, Rt);
    auto xs = classify(H.width, [&](int x, std::vector<int>& key) {
        HHt.keyX(x, key);
        RRt.keyX(x, key);
    });
    auto ys = classify(H.height, [&](int y, std::vector<int>& key) {
        HHt.keyY(y, key);
        RRt.keyY(y, key);
    });
    std::vector<std::ptrdiff_t> rowsH, rowsR;
    std::vector<T> valuesH, valuesR;
    MergedColumns<T> merged;
    return assemble<T>(H.width, H.height, std::move(xs), std::move(ys),
                       [&](int x, int y, CompactMatrixT<T>& M) {
                           HHt.column(x, y, rowsH, valuesH);
                           RRt.column(x, y, rowsR, valuesR);
                           merged.append(M, x, y, rowsH, valuesH, rowsR, valuesR);
                       });
}

template <class T>
VectorT<double> linearTermOf(const float* g, const CompactMatrixT<T>& Ht) {
    VectorT<double> b(Ht.n());
    std::vector<std::ptrdiff_t> offsets(Ht.dx.size());
    for (std::size_t k = 0; k < offsets.size(); ++k) offsets[k] = Ht.offset(k);
    const std::ptrdiff_t* off = offsets.data();
    const T* val = Ht.values.data();
    for (int y = 0; y < Ht.height; ++y) {
        const std::size_t rowStart = static_cast<std::size_t>(y) * Ht.width;
        for (int x = 0; x < Ht.width;) {
            // Columns of one class side by side: one stencil for all.
            int end = x + 1;
            while (end < Ht.width && Ht.xs.of[end] == Ht.xs.of[x]) ++end;
            const std::size_t s = Ht.stencilAt(x, y), k0 = Ht.starts[s],
                              len = Ht.starts[s + 1] - k0;
            std::size_t c = rowStart + x;
            const std::size_t last = rowStart + end;
            for (; c + 8 <= last; c += 8) termBlock<T, 8>(g, c, off + k0, val + k0, len, b.data());
            for (; c < last; ++c) termBlock<T, 1>(g, c, off + k0, val + k0, len, b.data());
            for (c = rowStart + x; c < last; ++c)
                if (std::isnan(b[c]))
                    b[c] = static_cast<double>(-plainTerm(g, c, off + k0, val + k0, len));
            x = end;
        }
    }
    return b;
}

#define KEST_INSTANTIATE(T)                                                                       \
    template struct CompactMatrixT<T>;                                                            \
    template CompactMatrixT<T> compactConvolution(int, int, const T*, int, int);                  \
    template CompactMatrixT<T> transposeOf(const CompactMatrixT<T>&);                             \
    template CompactMatrixT<T> systemMatrixOf(const CompactMatrixT<T>&, const CompactMatrixT<T>&, \
                                              const CompactMatrixT<T>&);                          \
    template VectorT<double> linearTermOf(const float*, const CompactMatrixT<T>&);
KEST_INSTANTIATE(float)
KEST_INSTANTIATE(double)
#undef KEST_INSTANTIATE

}  // namespace kest
