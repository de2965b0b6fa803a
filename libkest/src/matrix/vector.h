// Numeric vectors: VectorBaseT (pointer + length, every element operation),
// VectorRefT (a view of a caller's buffer) and VectorT (owns one 16-byte
// aligned block). No virtual functions: either derived form binds to a
// VectorBaseT reference and is never destroyed through one.
#ifndef KEST_VECTOR_H
#define KEST_VECTOR_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "memory.h"

namespace kest {

namespace detail {
// Element loops run in blocks of eight while i + 8 < length, then singly;
// each element's result depends on that element alone.
template <class F>
inline void forEachIndex(std::size_t length, F f) {
    std::size_t i = 0;
    for (; i + 8 < length; i += 8) {
        f(i);
        f(i + 1);
        f(i + 2);
        f(i + 3);
        f(i + 4);
        f(i + 5);
        f(i + 6);
        f(i + 7);
    }
    for (; i < length; ++i) f(i);
}
}  // namespace detail

template <class T>
class VectorBaseT {
   public:
    VectorBaseT() : elements(nullptr), length(0) {}
    VectorBaseT(T* storage, std::size_t n) : elements(storage), length(n) {}

    void fill(const T& value) {
        T* p = elements;
        detail::forEachIndex(length, [&](std::size_t i) { p[i] = value; });
    }

    VectorBaseT& operator/=(const T& divisor) {
        T* p = elements;
        detail::forEachIndex(length, [&](std::size_t i) { p[i] /= divisor; });
        return *this;
    }

    VectorBaseT& negate() {
        T* p = elements;
        detail::forEachIndex(length, [&](std::size_t i) { p[i] = -p[i]; });
        return *this;
    }

    // out[i] = this[i]^2 for i < size(); out must hold at least size() values.
    void squareInto(VectorBaseT& out) const {
        const T* p = elements;
        T* q = out.elements;
        detail::forEachIndex(length, [&](std::size_t i) { q[i] = p[i] * p[i]; });
    }

    T& operator[](std::size_t i) { return elements[i]; }
    const T& operator[](std::size_t i) const { return elements[i]; }
    std::size_t size() const { return length; }
    T* data() { return elements; }
    const T* data() const { return elements; }

   protected:
    T* elements;
    std::size_t length;
};

template <class T>
class VectorRefT : public VectorBaseT<T> {
   public:
    VectorRefT(T* buffer, std::size_t n) : VectorBaseT<T>(buffer, n) {}
};

template <class T>
class VectorT : public VectorBaseT<T> {
    using Base = VectorBaseT<T>;
    using Base::elements;
    using Base::length;

   public:
    VectorT() = default;

    explicit VectorT(std::size_t n) : Base(allocate(n), n) {}

    VectorT(std::size_t n, const T& value) : Base(allocate(n), n) { this->fill(value); }

    VectorT(const VectorT& other) : Base(allocate(other.length), other.length) {
        T* p = elements;
        const T* q = other.elements;
        detail::forEachIndex(length, [&](std::size_t i) { p[i] = q[i]; });
    }

    // Element-wise conversion (float to double widens exactly).
    template <class U>
    explicit VectorT(const VectorBaseT<U>& other) : Base(allocate(other.size()), other.size()) {
        T* p = elements;
        detail::forEachIndex(length, [&](std::size_t i) { p[i] = static_cast<T>(other[i]); });
    }

    // Ownership moves; the source is left empty without a block.
    VectorT(VectorT&& other) noexcept : Base(other.elements, other.length) {
        other.elements = nullptr;
        other.length = 0;
    }

    // Vectors change storage only through resize.
    VectorT& operator=(const VectorT&) = delete;
    VectorT& operator=(VectorT&&) = delete;

    ~VectorT() {
        if (elements) deallocate(elements);
    }

    // Every change of length takes a fresh block (no spare capacity); with
    // keep, the first min(n, size()) elements are copied over. On failure
    // the vector is unchanged.
    void resize(std::size_t n, bool keep) {
        if (n == length) return;
        T* p = nullptr;
        if (n > 0) {
            p = allocate(n);
            if (keep) {
                const std::size_t k = n < length ? n : length;
                for (std::size_t i = 0; i < k; ++i) p[i] = elements[i];
            }
        }
        if (elements) deallocate(elements);
        elements = p;
        length = n;
    }

    VectorT operator-() const {
        VectorT copy(*this);
        copy.negate();
        return VectorT(static_cast<const Base&>(copy));
    }

    static std::size_t maxSize() { return SIZE_MAX / sizeof(T); }

   private:
    static T* allocate(std::size_t n) {
        if (n > maxSize()) throw std::invalid_argument("Vector length exceeds limits.");
        void* block = alignedAlloc(n * sizeof(T));
        if (!block) throw std::bad_alloc();
        return static_cast<T*>(block);
    }

    static void deallocate(T* block) { alignedFree(block); }
};

}  // namespace kest

#endif
