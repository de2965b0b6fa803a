// The image library's configuration: the same in every translation unit,
// whatever that unit included before the library.
#include <CImg.h>
#include <gtest/gtest.h>

namespace {

using cimg_library::CImg;

// Included first, before anything that defines UINTPTR_MAX: the size limit
// must still be the one for the pointer width, not a wrapped 64-bit one.
TEST(ImageLibrary, ImagesCanBeAllocatedWhereverTheLibraryIsIncludedFirst) {
    const unsigned long long limit = cimg_max_buf_size;
    EXPECT_EQ(limit, sizeof(void*) == 4 ? 3ull << 30 : 16ull << 30);
    CImg<float> image(5, 5);
    EXPECT_EQ(image.size(), 25u);
}

}  // namespace
