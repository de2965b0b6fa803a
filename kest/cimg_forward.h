// The image library's containers by name only, so that the program's
// headers stay free of the library itself.
#ifndef KEST_CIMG_FORWARD_H
#define KEST_CIMG_FORWARD_H

namespace cimg_library {
template <typename T>
struct CImg;
template <typename T>
struct CImgList;
}  // namespace cimg_library

#endif
