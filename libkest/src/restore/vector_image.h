// An image whose pixels live in a VectorT block, for the images the
// restorations make: a failed allocation then raises std::bad_alloc like
// every other allocation of the library. CImg's own allocation raises its
// exception instead, and when memory is exhausted it can end the process
// while it builds that exception (the first one allocates a static buffer
// for its message, and a failure there recurses into itself). Include only
// where CImg.h is included anyway.
#ifndef KEST_VECTOR_IMAGE_H
#define KEST_VECTOR_IMAGE_H

#include <CImg.h>

#include <cstddef>

#include "vector.h"

namespace kest {

template <class T>
class VectorImageT {
   public:
    VectorImageT(int width, int height)
        : pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)),
          view(pixels.data(), width, height, 1, 1, true) {}

    VectorImageT(const VectorImageT&) = delete;
    VectorImageT& operator=(const VectorImageT&) = delete;

    cimg_library::CImg<T>& image() { return view; }
    const cimg_library::CImg<T>& image() const { return view; }

   private:
    VectorT<T> pixels;
    cimg_library::CImg<T> view;  // shares pixels
};

}  // namespace kest

#endif
