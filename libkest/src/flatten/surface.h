// Least-squares polynomial surface in the normalised pixel coordinates
// u = (x + 1) / width - 0.5 and v = (y + 1) / height - 0.5.
#ifndef KEST_SURFACE_H
#define KEST_SURFACE_H

namespace cimg_library {
template <typename T>
struct CImg;
}

namespace kest {

// Design matrix of one row per pixel (pixel order) and one column per
// monomial: 1, u^1..u^orderX, v^1..v^orderY, then u^j v^k for j = 1, 2, ...
// and, inside, k = 1, 2, ... while j + k <= orderXY. Returns its column
// count, 0 for an image without pixels. Orders must not be negative.
int buildSurfaceDesignMatrix(cimg_library::CImg<double>& P, int width, int height, int orderX,
                             int orderY, int orderXY);

}  // namespace kest

#endif
