// A test image: a bright blob on a sloping background, w x h.
#ifndef KEST_TESTS_CLI_BLOB_IMAGE_H
#define KEST_TESTS_CLI_BLOB_IMAGE_H

#include <CImg.h>

#include <cmath>

namespace kest_test {

inline cimg_library::CImg<float> blobImage(int w, int h) {
    cimg_library::CImg<float> img(w, h);
    cimg_forXY(img, x, y) {
        const float dx = x - 0.4f * w, dy = y - 0.6f * h;
        img(x, y) = 10.0f + 0.2f * x + 50.0f * std::exp(-(dx * dx + dy * dy) / 8.0f);
    }
    return img;
}

}  // namespace kest_test

#endif
